#include <gtest/gtest.h>

#include "Modules/Particles/ParticleModules/CustomDataModule.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"

namespace
{
struct CustomDataFixture : ::testing::Test
{
    void SetUp() override
    {
        CustomDataModuleResetToDefaults(m);
        m.enabled = true;
        ASSERT_TRUE(particles.Resize(8));
        for (size_t i = 0; i < 8; ++i)
        {
            particles.ageNormalised[i] = 50.0f;
            particles.randomSeed[i] = i < 2 ? 5u : uint32_t(100 + i);
        }
        particles.EnsureCustomData(0);
        particles.EnsureCustomData(1);
    }
    float At(int s, int c, size_t i) const { return particles.customData[s][c][i]; }

    CustomDataModule m;
    ParticleStorage particles;
};
} // namespace

TEST_F(CustomDataFixture, VectorStreamsWriteTheirComponentsOverTheRange)
{
    m.mode[0] = kCustomDataVector;
    m.vectorComponentCount[0] = 2;
    ResetMinMaxCurve(m.vectors[0][0], kMinMaxCurveScalar, 3.0f);
    ResetMinMaxCurve(m.vectors[0][1], kMinMaxCurveRandomBetweenScalars, 4.0f);
    m.vectors[0][1].minScalar = 0.0f;
    ResetMinMaxCurve(m.vectors[0][2], kMinMaxCurveScalar, 9.0f);
    CustomDataModuleUpdate(m, particles, 0, 4);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(At(0, 0, i), 3.0f);
        EXPECT_GE(At(0, 1, i), 0.0f);
        EXPECT_LE(At(0, 1, i), 4.0f);
        EXPECT_EQ(At(0, 2, i), 0.0f) << "beyond the component count nothing is written";
    }
    EXPECT_EQ(At(0, 0, 4), 0.0f) << "outside the range";
    EXPECT_EQ(At(0, 1, 0), At(0, 1, 1)) << "equal seeds draw equally";
    EXPECT_NE(At(0, 1, 2), At(0, 1, 3));
    // Equal ends give that value whatever the seed.
    m.vectors[0][1].minScalar = 4.0f;
    CustomDataModuleUpdate(m, particles, 0, 8);
    EXPECT_EQ(At(0, 1, 7), 4.0f);
}

TEST_F(CustomDataFixture, ColorStreamsCoverEveryLiveParticleUnclamped)
{
    m.mode[1] = kCustomDataColor;
    m.colors[1].maxColor = ColorRGBA(2.0f, 0.5f, 0.25f, 1.0f);
    m.mode[0] = 7; // unknown: nothing written
    CustomDataModuleUpdate(m, particles, 0, 4);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(At(1, 0, i), 2.0f);
        EXPECT_EQ(At(1, 2, i), 0.25f);
        EXPECT_EQ(At(0, 0, i), 0.0f);
    }
    m.colors[1].mode = 2;
    m.colors[1].minColor = ColorRGBA(0, 0, 0, 0);
    CustomDataModuleUpdate(m, particles, 0, 8);
    EXPECT_EQ(At(1, 0, 0), At(1, 0, 1));
    EXPECT_GE(At(1, 0, 5), 0.0f);
    EXPECT_LE(At(1, 0, 5), 2.0f);
}

TEST(CustomDataModuleRecord, CountsClampAndBindings)
{
    CustomDataModule m;
    CustomDataModuleResetToDefaults(m);
    EXPECT_EQ(m.vectorComponentCount[1], 4);
    EXPECT_EQ(m.colors[0].maxColor.r, 1.0f);
    m.vectorComponentCount[0] = 0;
    m.vectorComponentCount[1] = 7;
    m.mode[1] = 2;
    CustomDataModule read;
    ASSERT_TRUE(ParticleTestReadModule(read, ParticleTestModuleBytes(m)));
    EXPECT_EQ(read.vectorComponentCount[0], 1);
    EXPECT_EQ(read.vectorComponentCount[1], 4);
    EXPECT_EQ(read.mode[1], 2);

    const ParticleTableBindings& b = CustomDataModulePropertyBindings();
    ASSERT_EQ(b.GetRowCount(), 33u);
    EXPECT_STREQ(b.GetRows()[1].path, "CustomDataModule.vector0_0.scalar");
    EXPECT_STREQ(b.GetRows()[16].path, "CustomDataModule.vector1_3.minScalar");
    EXPECT_STREQ(b.GetRows()[32].path, "CustomDataModule.color1.maxColor.a");
}
