/*
 * Tests the wind update against small zones whose sums can be worked out by hand. The fixture
 * rebuilds the process-wide tree-wind manager and its pool before each test, while the zone
 * registry is shared and has to be emptied again afterwards. Tests put states from the pool into
 * the manager's lists, run an update with a chosen time and read the states back. TearDown returns
 * the blocks, so a manager must exist when a test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <new>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/TreeWind.h"
#include "Runtime/Objects/Player/WindManager.h"

namespace
{
// The tolerance is absolute and per component; it absorbs the rounding from dividing by square
// roots such as that of 10.
void ExpectVector(const Vector3f& actual, const Vector3f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// Shared by all states, so it shows that some state was advanced and to what time, but not which
// one.
float s_AdvancedTo = -1.0f;
void RecordAdvance(TreeWindState&, float now) { s_AdvancedTo = now; }

class TreeWindTest : public ::testing::Test
{
protected:
    // A fresh manager each time: the runtime initialisation made one for the whole executable.
    void SetUp() override
    {
        // Clean-up has to come first, because initialisation returns at once while a manager
        // exists.
        TreeWindCleanup(nullptr);
        TreeWindInitialize(nullptr);
        s_AdvancedTo = -1.0f;
    }
    void TearDown() override
    {
        // The registry holds the addresses of these fixture members, so they must leave it before
        // the fixture is destroyed. Removing a zone that was never added does nothing, so all
        // three can be passed after any test.
        for (const WindZone* zone : {&east, &north, &sphere})
            GetWindManager().RemoveZone(zone);
        TreeWindManager* manager = GetTreeWindManager();
        // The states are freed through the lists, so a state that was never listed would not be
        // returned to the pool.
        for (TreeWindStateEntry& entry : manager->windStates)
            FixedBlockAllocatorFree(*GetTreeWindStatePool(), entry.state);
        for (TreeLocalWind* local : manager->localWinds)
            FixedBlockAllocatorFree(*GetTreeWindStatePool(), local->state);
        // The manager lives on after the test and must not keep pointers to the freed blocks.
        manager->windStates.clear();
        manager->localWinds.clear();
    }
    // Builds the state in a raw pool block. Direction (0, 0, 1) and strength 5 differ from every
    // wind used here, so an untouched state can be recognised.
    TreeWindState* NewState()
    {
        void* block = FixedBlockAllocatorAllocate(*GetTreeWindStatePool());
        return new (block) TreeWindState{Vector3f(0, 0, 1), 5.0f, 0.0f, &RecordAdvance};
    }

    // A local wind the manager holds until TearDown, which reads it: the fixture owns it, not a test body.
    TreeLocalWind& AddLocalWind(const Vector3f& position)
    {
        // The manager keeps this address, and elements of a fixed array never move. There is room
        // for four local winds per test.
        TreeLocalWind& local = m_LocalWinds[m_LocalWindCount++];
        // Starts dirty, so the next update applies the wind to it.
        local = {NewState(), position, true};
        GetTreeWindManager()->localWinds.push_back(&local);
        return local;
    }

    TreeLocalWind m_LocalWinds[4] = {};
    int m_LocalWindCount = 0;
    WindZone east = {kWindZoneDirectional, Vector3f::zero, 0.0f, Vector3f(3, 0, 0), 1.0f};
    // Placed at x = 100 with radius 0 to show that neither matters for a directional zone.
    WindZone north = {kWindZoneDirectional, Vector3f(100, 0, 0), 0.0f, Vector3f(0, 0, 2), 0.5f};
    // Reaches from x = 8 to x = 12 along the x axis, which takes in the local wind at 11 and
    // leaves out the one at 20.
    WindZone sphere = {kWindZoneSpherical, Vector3f(10, 0, 0), 2.0f, Vector3f(0, 4, 0), 0.5f};
};

TEST_F(TreeWindTest, InitialisationMakesThePoolTheManagerAndTheWindStep)
{
    TreeWindManager* manager = GetTreeWindManager();
    ASSERT_NE(manager, nullptr);
    FixedBlockAllocator* pool = GetTreeWindStatePool();
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->name, "SpeedTreeLocalWind");
    EXPECT_EQ(pool->label, kMemTerrain);
    EXPECT_EQ(pool->blockAlignment, 16u);
    // At least the state's size, since a pool may round its blocks up.
    EXPECT_GE(pool->elementSize, sizeof(TreeWindState));
    EXPECT_EQ(manager->windStates.get_label(), kMemTerrain);
    EXPECT_EQ(manager->lastUpdateTime, 0.0f);
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopWindUpdate), nullptr);

    TreeWindCleanup(nullptr);
    EXPECT_EQ(GetTreeWindManager(), nullptr);
    EXPECT_EQ(GetTreeWindStatePool(), nullptr);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopWindUpdate), nullptr);
    // Without a manager an update does nothing.
    TreeWindUpdateAll(1.0f);
    // TearDown reads the manager and the pool, so both must be there again.
    TreeWindInitialize(nullptr);
}

TEST_F(TreeWindTest, FirstUpdateWithoutZonesLeavesNoGlobalWind)
{
    TreeWindManager* manager = GetTreeWindManager();
    // A leftover value that only a real recomputation can turn into zero.
    manager->globalWind = Vector3f(7, 7, 7);
    TreeWindUpdateAll(0.5f);
    ExpectVector(manager->globalWind, Vector3f::zero);
    EXPECT_EQ(manager->lastUpdateTime, 0.5f);
}

TEST_F(TreeWindTest, StatesFeelTheDirectionalZonesAndLocalWindsAlsoTheSpheresAroundThem)
{
    GetWindManager().AddZone(&east);
    GetWindManager().AddZone(&north);
    GetWindManager().AddZone(&sphere);
    // The second east must be ignored. Counted twice, it would make the global wind (6, 0, 1)
    // instead of (3, 0, 1).
    GetWindManager().AddZone(&east);
    EXPECT_EQ(GetWindManager().GetZoneCount(), 3);

    TreeWindManager* manager = GetTreeWindManager();
    TreeWindState* dirty = NewState();
    TreeWindState* clean = NewState();
    manager->windStates.push_back({dirty, true});
    manager->windStates.push_back({clean, false});
    TreeLocalWind& inside = AddLocalWind(Vector3f(11, 0, 0));
    TreeLocalWind& outside = AddLocalWind(Vector3f(20, 0, 0));

    TreeWindUpdateAll(2.0f);
    // (3, 0, 0) x 1 + (0, 0, 2) x 0.5; the sphere is not directional.
    ExpectVector(manager->globalWind, Vector3f(3, 0, 1));
    // The magnitude of (3, 0, 1): the square root of 9 + 0 + 1.
    const float length = std::sqrt(10.0f);
    ExpectVector(dirty->direction, Vector3f(3, 0, 1) / length);
    EXPECT_NEAR(dirty->strength, length, 1e-5f);
    EXPECT_EQ(dirty->lastTime, 2.0f);
    EXPECT_FALSE(manager->windStates[0].dirty);
    EXPECT_EQ(s_AdvancedTo, 2.0f);
    // A clean state only follows the clock.
    ExpectVector(clean->direction, Vector3f(0, 0, 1));
    EXPECT_EQ(clean->strength, 5.0f);
    EXPECT_EQ(clean->lastTime, 2.0f);
    // Inside the sphere: global plus (0, 4, 0) x 0.5.
    const Vector3f local(3, 2, 1);
    ExpectVector(inside.state->direction, local / Magnitude(local));
    EXPECT_NEAR(inside.state->strength, Magnitude(local), 1e-5f);
    ExpectVector(outside.state->direction, Vector3f(3, 0, 1) / length);
    EXPECT_FALSE(inside.dirty);

    // Calm: a dirty state keeps its direction and loses its strength.
    GetWindManager().RemoveZone(&east);
    GetWindManager().RemoveZone(&north);
    // The first update cleared the flag; without setting it again the state would keep its old
    // strength.
    manager->windStates[0].dirty = true;
    TreeWindUpdateAll(3.0f);
    ExpectVector(manager->globalWind, Vector3f::zero);
    ExpectVector(dirty->direction, Vector3f(3, 0, 1) / length);
    EXPECT_EQ(dirty->strength, 0.0f);
    EXPECT_EQ(dirty->lastTime, 3.0f);
}

TEST_F(TreeWindTest, WindStepRunsWithTheTimeManagersClock)
{
    PlayerLoopStep step = GetPlayerLoopStep(kPlayerLoopWindUpdate);
    ASSERT_NE(step, nullptr);
    // With an empty slot the step must return before updating, which leaves the manager's time at
    // 0.
    SetGameManager(kTimeManagerSlot, nullptr);
    step();
    EXPECT_EQ(GetTreeWindManager()->lastUpdateTime, 0.0f);

    TimeManager* time = ObjectProduce<TimeManager>();
    time->Reset();
    time->ResetTime(true);
    SetGameManager(kTimeManagerSlot, time);
    time->Update();
    step();
    // Exact equality works because the step converts the same double to float in the same way.
    EXPECT_EQ(GetTreeWindManager()->lastUpdateTime, static_cast<float>(time->GetCurTimeDouble()));
    // Empties the slot before the object is destroyed, so the slot never points at freed memory.
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

} // namespace
