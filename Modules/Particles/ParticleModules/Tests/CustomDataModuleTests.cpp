#include <gtest/gtest.h>

#include "Modules/Particles/ParticleModules/CustomDataModule.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Testing/LogCapture.h"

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

TEST_F(CustomDataFixture, ColorStreamsEvaluateTheGradientTheStateNames)
{
    m.mode[0] = kCustomDataColor;
    MinMaxGradient& g = m.colors[0];
    g.maxColor = ColorRGBA(0, 0, 0, 0);
    // Red 2 throughout, or a ramp from red 0 to red 2, which a fixed gradient reads as 2 half way and a
    // blending one as 1.
    enum Keys { kNone, kFlat, kRamp };
    struct Case
    {
        uint16_t state;
        Keys maxKeys, minKeys;
        bool maxFixed, minFixed;
        float red; // of every particle, all half way through their life
    } cases[] = {
        {kMinMaxGradientGradient, kFlat, kFlat, false, false, 2.0f}, // keys above 1 stay above 1
        {kMinMaxGradientGradient, kNone, kNone, false, false, 1.0f}, // no stored gradient: the default, white
        {kMinMaxGradientRandomColor, kFlat, kFlat, false, false, 2.0f},
        {kMinMaxGradientRandomBetweenGradients, kNone, kNone, false, false, 1.0f},
        {kMinMaxGradientGradient, kRamp, kNone, false, false, 1.0f},
        {kMinMaxGradientGradient, kRamp, kNone, true, false, 2.0f},
        {kMinMaxGradientRandomBetweenGradients, kFlat, kRamp, false, true, 2.0f}, // each gradient in its own mode
        {kMinMaxGradientRandomBetweenGradients, kRamp, kFlat, true, false, 2.0f},
    };
    const GradientColorKey flat[2] = {{ColorRGBA(2, 0, 0, 1), 0.0f}, {ColorRGBA(2, 0, 0, 1), 1.0f}};
    const GradientColorKey ramp[2] = {{ColorRGBA(0, 0, 0, 1), 0.0f}, {ColorRGBA(2, 0, 0, 1), 1.0f}};
    auto store = [](Gradient& gradient, Keys keys, bool fixed, const GradientColorKey* flatKeys, const GradientColorKey* rampKeys) {
        GradientSetColorKeys(gradient, keys == kFlat ? flatKeys : rampKeys, 2);
        gradient.m_Mode = fixed ? kGradientModeFixed : kGradientModeBlend;
    };
    for (const Case& c : cases)
    {
        MinMaxGradientDestroy(g);
        g.mode = c.state;
        if (c.maxKeys != kNone)
            store(MinMaxGradientGetMaxGradient(g), c.maxKeys, c.maxFixed, flat, ramp);
        if (c.minKeys != kNone)
            store(MinMaxGradientGetMinGradient(g), c.minKeys, c.minFixed, flat, ramp);
        CustomDataModuleUpdate(m, particles, 0, 8);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(At(0, 0, i), c.red) << "state " << c.state << " keys " << c.maxKeys << "/" << c.minKeys << " fixed "
                                                << c.maxFixed << "/" << c.minFixed << " particle " << i;
    }
}

TEST(CustomDataModuleSystem, TheRunningSystemMakesAndFillsOnlyTheStreamsInUse)
{
    for (bool enabled : {false, true})
    {
        LogCapture quiet; // the renderer the reset asks for is not linked here
        const char* components[] = {"Transform", "ParticleSystem", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Custom", components);
        ParticleSystem* s = go->QueryComponent<ParticleSystem>();
        ParticleSystemModuleSet& m = s->GetModules();
        s->GetSettings().startDelay.scalar = 0.0f;
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 10.0f);
        m.emission.enabled = true;
        ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, 20.0f);
        m.customData.enabled = enabled;
        m.customData.mode[0] = kCustomDataVector;
        m.customData.vectorComponentCount[0] = 2;
        ResetMinMaxCurve(m.customData.vectors[0][0], kMinMaxCurveScalar, 3.0f);
        ResetMinMaxCurve(m.customData.vectors[0][2], kMinMaxCurveScalar, 9.0f);
        ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 0.5f);

        const ParticleStorage& p = s->GetParticles();
        ASSERT_GT(p.GetParticleCount(), 4u);
        EXPECT_EQ(p.hasCustomData[0], enabled);
        EXPECT_FALSE(p.hasCustomData[1]) << "a stream in mode 0 gets no arrays";
        if (enabled)
            for (size_t i = 0; i < p.GetParticleCount(); ++i)
            {
                EXPECT_EQ(p.customData[0][0][i], 3.0f) << "particle " << i;
                EXPECT_EQ(p.customData[0][2][i], 0.0f) << "beyond the component count, particle " << i;
            }
        DestroyGameObjectHierarchy(*go);
    }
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
