/*
 * Checks that the module slots start out null, that the audio slot hands back the registered
 * object until null is stored, and that AnyBoxOverlapsQuad compares a list of boxes with four
 * boxes held component-wise, counting mere contact as overlap.
 */
#include <gtest/gtest.h>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Testing/NeutralAudio.h"

namespace
{
struct TestAudio : NeutralAudio
{
    bool paused = false;
    void SetPause(bool value) override { paused = value; }
};
} // namespace

TEST(ModuleInterfaces, SlotsAreEmptyUntilAModuleRegisters)
{
    EXPECT_EQ(GetPhysicsInterface(), nullptr);
    EXPECT_EQ(GetAudioInterface(), nullptr);
    EXPECT_EQ(GetPhysics2DInterface(), nullptr);
    EXPECT_EQ(GetPlayerLoopOptionalInterface(), nullptr);
    TestAudio audio;
    SetAudioInterface(&audio);
    if (IAudio* module = GetAudioInterface())
        module->SetPause(true);
    EXPECT_TRUE(audio.paused);
    // The slot points at a local object, so it must be emptied before the test returns.
    SetAudioInterface(nullptr);
    EXPECT_EQ(GetAudioInterface(), nullptr);
}

TEST(ModuleInterfaces, BoxOverlapAgainstFourBoxes)
{
    // Four unit boxes along x at 0, 10, 20, 30.
    const float cx[4] = {0, 10, 20, 30}, cy[4] = {0, 0, 0, 0}, cz[4] = {0, 0, 0, 0};
    const float ex[4] = {1, 1, 1, 1}, ey[4] = {1, 1, 1, 1}, ez[4] = {1, 1, 1, 1};
    struct Case
    {
        float box[6];
        bool overlaps;
    };
    const Case cases[] = {
        {{2, 0, 0, 1, 1, 1}, true},      // touches the first box on a face
        {{2.01f, 0, 0, 1, 1, 1}, false}, // just clear of it
        {{25, 0, 0, 4, 0.5f, 0.5f}, true}, // reaches the fourth lane
        {{10, 2.5f, 0, 1, 1, 1}, false}, // apart on y only
        {{10, 0, -2, 1, 1, 1}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnyBoxOverlapsQuad(cx, cy, cz, ex, ey, ez, c.box, 1), c.overlaps) << c.box[0] << " " << c.box[1];
    EXPECT_FALSE(AnyBoxOverlapsQuad(cx, cy, cz, ex, ey, ez, nullptr, 0));
    // Each box is a centre, then half-sizes. The first misses all four; the second, a point at x =
    // 29, lies exactly 1 from the centre at 30, so both the second box and the last lane must be
    // examined.
    const float two[12] = {50, 50, 50, 1, 1, 1, 29, 0, 0, 0, 0, 0};
    EXPECT_TRUE(AnyBoxOverlapsQuad(cx, cy, cz, ex, ey, ez, two, 2));
}
