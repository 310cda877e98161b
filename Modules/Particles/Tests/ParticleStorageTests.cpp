/*
 * Exercises the structure-of-arrays particle storage: optional attributes, removal, trail rings,
 * export, tail padding, events and reference counting. Fill gives a storage a known number of
 * particles with values derived from their index, so a test can tell which particle ended up in
 * which slot. Optional arrays exist after their Ensure call, so the tests make that call before
 * touching them.
 */
#include <gtest/gtest.h>

#include "Modules/Particles/ParticleStorage.h"
#include "Testing/LogCapture.h"

namespace
{
// Fills n particles whose attributes all derive from their index.
void Fill(ParticleStorage& s, size_t n)
{
    // Capacity comes before the size, since the tests below rely on 32 slots being there. A failed
    // assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(s.Reserve(32));
    ASSERT_TRUE(s.Resize(n));
    for (size_t i = 0; i < n; ++i)
    {
        float f = static_cast<float>(i);
        s.positionX[i] = f, s.positionY[i] = f + 0.1f, s.positionZ[i] = f + 0.2f;
        s.velocityX[i] = s.velocityY[i] = s.velocityZ[i] = -f;
        s.animatedVelocityX[i] = s.animatedVelocityY[i] = s.animatedVelocityZ[i] = 0.0f;
        s.rotationZ[i] = f * 10.0f;
        s.sizeX[i] = f + 1.0f;
        // The factor repeats the index in each of the four bytes: particle 3 gets 0x03030303.
        s.color[i] = 0x01010101u * static_cast<uint32_t>(i);
        s.randomSeed[i] = static_cast<uint32_t>(100 + i);
        s.ageNormalised[i] = f;
        s.inverseStartLifetime[i] = 1.0f;
    }
}

TEST(ParticleStorage, SwitchedOnAttributesFillLiveParticles)
{
    ParticleStorage s;
    Fill(s, 5);
    // Switching on an attribute late has to give sensible values to particles that already live:
    // the extra sizes copy sizeX, the rotation axis becomes (0, 1, 0), and noise, custom data and
    // accumulators start at zero.
    s.Ensure3DSize();
    s.EnsureRotationAxis();
    s.EnsureNoiseValue();
    s.EnsureCustomData(1);
    s.EnsureSubEmitterAccumulators(2);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(s.sizeY[i], s.sizeX[i]);
        EXPECT_EQ(s.sizeZ[i], s.sizeX[i]);
        EXPECT_EQ(s.rotationAxisX[i], 0.0f);
        EXPECT_EQ(s.rotationAxisY[i], 1.0f);
        EXPECT_EQ(s.rotationAxisZ[i], 0.0f);
        EXPECT_EQ(s.noiseValueY[i], 0.0f);
        EXPECT_EQ(s.customData[1][3][i], 0.0f);
        EXPECT_EQ(s.subEmitterAccumulator[1][i], 0.0f);
    }
    EXPECT_GE(s.sizeY.capacity(), 32u);
    EXPECT_EQ(s.GetCapacity(), 32u);
}

// The update asks for its optional attributes every step: asking again must keep what the modules wrote.
TEST(ParticleStorage, SwitchingOnAgainKeepsTheValues)
{
    ParticleStorage s;
    Fill(s, 4);
    s.EnsureRotationAxis();
    s.Ensure3DSize();
    s.EnsureNoiseValue();
    s.EnsureLightBits();
    s.EnsureCustomData(0);
    // Particle 2 gets values that differ from the defaults, so a second Ensure call that filled
    // the arrays again would be noticed.
    s.rotationAxisY[2] = -1.0f;
    s.sizeZ[2] = 7.0f;
    s.noiseValueX[2] = 3.0f;
    s.lightBits.Set(2, true);
    s.customData[0][1][2] = 5.0f;
    s.EnsureRotationAxis();
    s.Ensure3DSize();
    s.EnsureNoiseValue();
    s.EnsureLightBits();
    s.EnsureCustomData(0);
    EXPECT_EQ(s.rotationAxisY[2], -1.0f);
    EXPECT_EQ(s.sizeZ[2], 7.0f);
    EXPECT_EQ(s.noiseValueX[2], 3.0f);
    EXPECT_TRUE(s.lightBits.Test(2));
    EXPECT_EQ(s.customData[0][1][2], 5.0f);
}

TEST(ParticleStorage, RemovalMovesTheLastParticleWithItsTrail)
{
    ParticleStorage s;
    Fill(s, 4);
    s.EnsureTrails();
    ASSERT_EQ(s.trailColumns, 4u);
    // Row 3 holds three points whose ring starts at column 2.
    s.trailStart[3] = 2;
    s.trailCount[3] = 3;
    s.trailHead[3] = 0;
    const float values[3] = {7.0f, 8.0f, 9.0f};
    for (size_t j = 0; j < 3; ++j)
        s.trailPoints[s.TrailIndex(3, j)] = {values[j], 0, 0, 0};

    s.RemoveParticle(3);
    EXPECT_EQ(s.GetParticleCount(), 3u);
    EXPECT_EQ(s.positionX[1], 1.0f) << "removing the last particle leaves the others alone";

    // The storage is back at four particles, and the ring of row 3 is written again before the
    // second removal.
    Fill(s, 4);
    s.trailStart[3] = 2, s.trailCount[3] = 3, s.trailHead[3] = 0;
    for (size_t j = 0; j < 3; ++j)
        s.trailPoints[s.TrailIndex(3, j)] = {values[j], 0, 0, 0};
    // The last particle, 3, moves into slot 1, while particle 2 stays where it was. Order is not
    // kept, so an index held across a removal may name another particle.
    s.RemoveParticle(1);
    EXPECT_EQ(s.GetParticleCount(), 3u);
    EXPECT_EQ(s.positionX[1], 3.0f);
    EXPECT_EQ(s.randomSeed[1], 103u);
    EXPECT_EQ(s.positionX[2], 2.0f);
    ASSERT_EQ(s.trailCount[1], 3u);
    for (size_t j = 0; j < 3; ++j)
        EXPECT_EQ(s.trailPoints[s.TrailIndex(1, j)].x, values[j]) << "point " << j << " keeps its ring order";
}

TEST(ParticleStorage, ShrinkingKeepsCapacityAndTrailRelayoutKeepsPointOrder)
{
    ParticleStorage s;
    Fill(s, 6);
    s.Resize(2);
    EXPECT_EQ(s.GetParticleCount(), 2u);
    EXPECT_EQ(s.positionX.capacity(), 32u);

    s.EnsureTrails();
    // The ring starts in the last of four columns, so its points lie in columns 3, 0 and 1. The
    // new layout unrolls them to columns 0, 1 and 2, which puts the head at 2.
    s.trailStart[0] = 3, s.trailCount[0] = 3;
    for (size_t j = 0; j < 3; ++j)
        s.trailPoints[s.TrailIndex(0, j)] = {static_cast<float>(j), 0, 0, 0};
    s.ResizeTrails(32, 8);
    EXPECT_EQ(s.trailColumns, 8u);
    EXPECT_EQ(s.trailStart[0], 0u);
    EXPECT_EQ(s.trailHead[0], 2u);
    for (size_t j = 0; j < 3; ++j)
        EXPECT_EQ(s.trailPoints[j].x, static_cast<float>(j));
    EXPECT_EQ(s.trailHead[5], 7u) << "rows without points have their head at the last column";
}

TEST(ParticleStorage, TrailRingIsCapped)
{
    LogCapture log;
    ParticleStorage s;
    ASSERT_TRUE(s.Reserve(1024));
    s.EnsureTrails();
    s.ResizeTrails(1024, ParticleStorage::kMaxTrailPoints);
    // Each request asks for far more points than the cap. The rows are kept, so the columns have
    // to give way, and the second request adds no further warning.
    s.ResizeTrails(2048, ParticleStorage::kMaxTrailPoints);
    EXPECT_LE(s.trailRows * s.trailColumns, ParticleStorage::kMaxTrailPoints);
    EXPECT_EQ(s.trailRows, 2048u);
    EXPECT_EQ(log.Count(), 1u) << "one warning per storage";
}

TEST(ParticleStorage, ExportGivesLifetimesAndDefaultsForAbsentAttributes)
{
    ParticleStorage s;
    Fill(s, 2);
    // An inverse lifetime of 0.5 means 2 s in total, and an age of 50 percent leaves 1 s of it.
    s.ageNormalised[1] = 50.0f;
    s.inverseStartLifetime[1] = 0.5f;
    ParticleRecord r[2];
    s.ExportParticles(r, 2, 0);
    EXPECT_FLOAT_EQ(r[1].remainingLifetime, 1.0f);
    EXPECT_FLOAT_EQ(r[1].startLifetime, 2.0f);
    EXPECT_EQ(r[1].rotationAxis[1], 1.0f);
    EXPECT_EQ(r[1].size[2], r[1].size[0]);
    EXPECT_EQ(r[1].subEmitterAccumulator[1], 0.0f);
}

TEST(ParticleStorage, TailFillRepeatsTheLastParticle)
{
    ParticleStorage s;
    Fill(s, 5);
    // The padding fills slots 5 to 7, up to the next multiple of four, without changing the count.
    // The checks go through data() because these slots lie past the particle count.
    s.FillTail();
    EXPECT_EQ(s.GetParticleCount(), 5u);
    for (size_t i = 5; i < 8; ++i)
    {
        EXPECT_EQ(s.positionX.data()[i], 4.0f);
        EXPECT_EQ(s.ageNormalised.data()[i], 4.0f);
    }
}

TEST(ParticleStorage, EventsAndBits)
{
    ParticleStorage s;
    Fill(s, 3);
    const float v[3] = {0, 0, 0};
    s.SetRecordCollisionEvents(true);
    // The last two arguments are the collider and the body. Bodies 9, 2, 9 sort to 2, 9, 9, and
    // collider 10 comes before 12 within body 9.
    s.AddCollisionEvent(v, v, v, 10, 9);
    s.AddCollisionEvent(v, v, v, 11, 2);
    s.AddCollisionEvent(v, v, v, 12, 9);
    s.SortCollisionEvents();
    EXPECT_EQ(s.collisionEvents[0].bodyInstanceID, 2) << "ordered by body, not by collider";
    EXPECT_EQ(s.collisionEvents[0].colliderInstanceID, 11);
    EXPECT_EQ(s.collisionEvents[1].colliderInstanceID, 10);
    s.SetRecordCollisionEvents(false);
    EXPECT_TRUE(s.collisionEvents.empty());

    s.SetTriggerBits(true);
    s.insideTriggerBits.Set(2, true);
    // The first argument is the target and the second the source, so particle 0 takes over the
    // trigger bit of particle 2.
    s.CopyParticle(0, 2);
    EXPECT_TRUE(s.insideTriggerBits.Test(0));
    s.triggerLists[2].push_back(1);
    s.ClearEvents();
    EXPECT_TRUE(s.triggerLists[2].empty());
    s.SetTriggerBits(false);
    EXPECT_EQ(s.insideTriggerBits.size(), 0u);
}

// Memory reports count particle arrays, the event lists among them, under one label.
TEST(ParticleStorage, EveryArrayIsMadeUnderTheDynamicArrayLabel)
{
    ParticleStorage s;
    Fill(s, 3);
    s.EnsureTrails();
    s.EnsureCustomData(1);
    s.SetRecordCollisionEvents(true);
    const float v[3] = {0, 0, 0};
    s.AddCollisionEvent(v, v, v, 0, 9);
    const MemoryLabel labels[] = {s.positionX.get_label(), s.color.get_label(), s.collisionEvents.get_label(), s.triggerLists[3].get_label(),
        s.trailPoints.get_label(), s.trailHead.get_label(), s.customData[1][3].get_label()};
    for (size_t i = 0; i < sizeof(labels) / sizeof(labels[0]); ++i)
        EXPECT_EQ(labels[i], kMemDynamicArray) << "array " << i;
}

TEST(ParticleStorage, ReferenceCountReleasesOnce)
{
    ParticleStorage s;
    // A new storage already holds one reference. Adding one makes two, so the first release
    // reports false and the second, the last, reports true.
    s.AddReference();
    EXPECT_FALSE(s.ReleaseReference());
    EXPECT_TRUE(s.ReleaseReference());
}
} // namespace
