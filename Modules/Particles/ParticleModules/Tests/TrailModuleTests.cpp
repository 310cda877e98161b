/*
 * Checks how trail points are recorded, expired and cleared, using particles held in plain arrays.
 * The fixture wires settings, state, modules and storage into one update job; a test then spawns
 * particles, moves them by writing positions directly, runs the update and reads the rings back.
 * Points are read through TrailIndex, which takes a particle and a place counted from its oldest
 * point. The record tests need no job and pin clamped ranges, binding rows and the stored field
 * order.
 */
#include <gtest/gtest.h>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleModules/TrailModule.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemUpdate.h"

namespace
{
struct TrailFixture : ::testing::Test
{
    void SetUp() override
    {
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
        TrailModuleResetToDefaults(modules.trail);
        modules.trail.enabled = true;
    }
    // Age runs to 100, so 10 means alive. Nothing here writes the trail rings, so a test that
    // spawns again over used slots has to empty them itself.
    void Spawn(size_t n)
    {
        ASSERT_TRUE(particles.Resize(n));
        for (size_t i = 0; i < n; ++i)
        {
            particles.positionX[i] = particles.positionY[i] = particles.positionZ[i] = 0.0f;
            particles.sizeX[i] = 1.0f;
            particles.ageNormalised[i] = 10.0f;
            particles.inverseStartLifetime[i] = 0.1f; // ten seconds
            particles.randomSeed[i] = uint32_t(i * 7919);
        }
    }
    void Step(float dt = 0.1f) { TrailModuleUpdate(job, particles, 0, particles.GetParticleCount(), dt); }
    uint64_t Points(size_t i) const { return particles.trailCount[i]; }

    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;
};
} // namespace

TEST_F(TrailFixture, PointsFollowMovementAndTheFifthGrowsEveryRing)
{
    modules.trail.minVertexDistance = 0.0f;
    Spawn(2);
    for (int s = 0; s < 5; ++s)
    {
        particles.positionX[0] = float(s);
        Step();
    }
    EXPECT_EQ(Points(0), 5u);
    EXPECT_EQ(Points(1), 1u) << "a particle at rest records its first point only";
    EXPECT_EQ(particles.trailColumns, 8u);
    // The points stay in order across the growth: oldest first.
    for (size_t j = 0; j < 5; ++j)
        EXPECT_EQ(particles.trailPoints[particles.TrailIndex(0, j)].x, float(j));
    // Dead particles record nothing.
    particles.ageNormalised[0] = 100.0f;
    // This move would earn a live particle a sixth point, so the unchanged count shows that age
    // 100 stops the recording.
    particles.positionX[0] = 9.0f;
    Step();
    EXPECT_EQ(Points(0), 5u);
}

TEST_F(TrailFixture, ExpiryRatioAndWorldSpaceRestart)
{
    // With lifetime 0 the first point is gone by the second step. The emptied ring then takes a
    // first point again although the particle has not moved, so the count is 1, not 0 or 2.
    ResetMinMaxCurve(modules.trail.lifetime, kMinMaxCurveScalar, 0.0f);
    Spawn(1);
    Step();
    EXPECT_EQ(Points(0), 1u);
    particles.positionX[0] = 0.0f;
    Step();
    EXPECT_EQ(Points(0), 1u) << "lifetime 0: the old point expired, the new one is in";

    ResetMinMaxCurve(modules.trail.lifetime, kMinMaxCurveScalar, 1.0f);
    modules.trail.ratio = 0.5f;
    Spawn(400);
    // Empties the rings by hand: count 0, start at column 0, and head on the last column, which in
    // ring order is the one just before the start.
    for (size_t i = 0; i < particles.trailCount.size(); ++i)
        particles.trailCount[i] = 0, particles.trailStart[i] = 0, particles.trailHead[i] = particles.trailColumns - 1;
    Step();
    size_t with = 0;
    for (size_t i = 0; i < 400; ++i)
        with += Points(i) > 0;
    // Half of 400 is 200; the margin of 50 either way allows for an uneven split.
    EXPECT_GT(with, 150u);
    EXPECT_LT(with, 250u);
    std::vector<uint64_t> first(particles.trailCount.begin(), particles.trailCount.begin() + 400);
    // Moving them all gives the particles without a trail a reason to start one, so a choice made
    // afresh at this step would show.
    for (size_t i = 0; i < 400; ++i)
        particles.positionY[i] = 5.0f;
    Step();
    for (size_t i = 0; i < 400; ++i)
        EXPECT_EQ(Points(i) > 0, first[i] > 0) << "always the same particles";

    // A read that changes worldSpace clears every trail at the next update.
    TrailModule stored = modules.trail;
    stored.worldSpace = true;
    ASSERT_TRUE(ParticleTestReadModule(modules.trail, ParticleTestModuleBytes(stored)));
    EXPECT_TRUE(modules.trail.restart);
    // Ratio 0 keeps new points out. Otherwise the update that clears the rings could put a first
    // point straight back, and the zero counts would prove nothing.
    modules.trail.ratio = 0.0f;
    Step();
    EXPECT_EQ(Points(0) + Points(1) + Points(2), 0u);
    EXPECT_FALSE(modules.trail.restart);
}

TEST(TrailModuleRecord, ClampsAndBindings)
{
    TrailModule m;
    TrailModuleResetToDefaults(m);
    m.ratio = 3.0f;
    m.lifetime.scalar = -1.0f;
    m.minVertexDistance = -2.0f;
    // NaN fails every ordered comparison, so a clamp built only from less-than tests could let it
    // through.
    m.widthOverTrail.scalar = NAN;
    TrailModuleCheckConsistency(m);
    EXPECT_EQ(m.ratio, 1.0f);
    EXPECT_EQ(m.lifetime.scalar, 0.0f);
    EXPECT_EQ(m.minVertexDistance, 0.0f);
    EXPECT_EQ(m.widthOverTrail.scalar, 0.0f);

    const ParticleTableBindings& b = TrailModulePropertyBindings();
    // Rows are reached by number, so one inserted in the middle shifts those after it. Rows 9 to
    // 16 fit two colours of four channels, which puts the width scalar at 17.
    ASSERT_EQ(b.GetRowCount(), 27u);
    EXPECT_STREQ(b.GetRows()[9].path, "TrailModule.colorOverLifetime.minColor.r");
    EXPECT_STREQ(b.GetRows()[17].path, "TrailModule.widthOverTrail.scalar");
    EXPECT_STREQ(b.GetRows()[26].path, "TrailModule.colorOverTrail.maxColor.a");
}

TEST_F(TrailFixture, APassOverNewParticlesTouchesOnlyItsRangeAndKeepsTheClock)
{
    Spawn(3);
    Step();
    const float clock = modules.trail.runningTime;
    for (size_t i = 0; i < 3; ++i)
        particles.trailCount[i] = 0, particles.trailStart[i] = 0, particles.trailHead[i] = particles.trailColumns - 1;
    // The end of the range is exclusive, so only particle 1 is visited. Zero elapsed time leaves
    // runningTime alone, and the new point carries that clock value in w.
    TrailModuleUpdate(job, particles, 1, 2, 0.0f);
    EXPECT_EQ(Points(0), 0u);
    ASSERT_EQ(Points(1), 1u);
    EXPECT_EQ(Points(2), 0u);
    EXPECT_EQ(modules.trail.runningTime, clock);
    EXPECT_EQ(particles.trailPoints[particles.TrailIndex(1, 0)].w, clock);
}

TEST_F(TrailFixture, ANewParticleStartsAnEmptyRingInAReusedSlot)
{
    modules.trail.minVertexDistance = 0.0f;
    Spawn(1);
    // Leaves points at x = 0, 1 and 2 in the slot, so leftovers would show as a wrong count or a
    // wrong oldest x.
    for (int s = 0; s < 3; ++s)
    {
        particles.positionX[0] = float(s);
        Step();
    }
    ASSERT_EQ(Points(0), 3u);
    // A particle born into the slot: its first point must be the ring's oldest, not the last occupant's.
    ParticleModuleOps::initialize(job, particles, 0, Matrix4x4f::identity, 0.0f);
    EXPECT_EQ(Points(0), 0u);
    particles.positionX[0] = 7.0f;
    Step();
    ASSERT_EQ(Points(0), 1u);
    EXPECT_EQ(particles.trailPoints[particles.TrailIndex(0, 0)].x, 7.0f);
}

// The stored layout: no version of its own, one alignment point after the run of bools.
TEST(TrailModuleRecord, StoredLayoutNamesItsFieldsInOrder)
{
    TrailModule m;
    TrailModuleResetToDefaults(m);
    const TypeTree tree = ParticleTestModuleTree(m);
    EXPECT_EQ(TypeTreeIterator(&tree, 0).Version(), 1);
    std::string fields;
    // Walks only the direct children of the root, so a curve or gradient gives one line without
    // its inner fields.
    for (TypeTreeIterator node = TypeTreeIterator(&tree, 0).FirstChild(); node; node = node.Next())
        fields += std::string(node.Name()) + " " + node.Type() + ((node.MetaFlags() & kAlignBytesFlag) ? " align" : "") + "\n";
    EXPECT_EQ(fields,
        "enabled bool align\n"
        "ratio float\n"
        "lifetime MinMaxCurve\n"
        "minVertexDistance float\n"
        "textureMode int\n"
        "worldSpace bool\n"
        "dieWithParticles bool\n"
        "sizeAffectsWidth bool\n"
        "sizeAffectsLifetime bool\n"
        "inheritParticleColor bool\n"
        "generateLightingData bool align\n"
        "colorOverLifetime MinMaxGradient\n"
        "widthOverTrail MinMaxCurve\n"
        "colorOverTrail MinMaxGradient\n");
}
