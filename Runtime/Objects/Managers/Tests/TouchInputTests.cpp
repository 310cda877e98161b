#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/Platform/PlatformInput.h"

namespace
{
// The platform's touch table, scripted per frame.
struct ScriptedTouches
{
    static inline std::vector<PlatformTouchRecord> table;
    static int32_t Active() { return static_cast<int32_t>(table.size()); }
    static int32_t Down()
    {
        int32_t n = 0;
        for (const PlatformTouchRecord& r : table)
            n += r.phase != kTouchEnded && r.phase != kTouchCanceled && r.kind != 1;
        return n;
    }
    static bool Copy(int32_t i, PlatformTouchRecord& out)
    {
        if (i >= Active())
            return false;
        out = table[static_cast<size_t>(i)];
        return true;
    }
    static int32_t Height() { return 1000; }
};
const PlatformInputSource kTouches = {&ScriptedTouches::Active, &ScriptedTouches::Down, &ScriptedTouches::Copy, nullptr, nullptr, &ScriptedTouches::Height};

PlatformTouchRecord Touch(float x, float y, int32_t phase = kTouchMoved, int32_t kind = 0, int32_t taps = 1)
{
    PlatformTouchRecord r;
    r.positionX = x;
    r.positionY = y;
    r.phase = phase;
    r.kind = kind;
    r.tapCount = taps;
    return r;
}

struct TouchInputTest : ::testing::Test
{
    void SetUp() override
    {
        input = ObjectProduce<InputManager>();
        SetGameManager(kInputManagerSlot, input);
        SetPlatformInputSource(&kTouches);
        ResetTouchMouseState();
        GUIEventQueueClear();
    }
    void TearDown() override
    {
        SetPlatformInputSource(nullptr);
        ScriptedTouches::table.clear();
        GUIEventQueueClear();
        DestroyObjectAndFree(input);
    }
    // One frame: the touches, then the events queued for it; the end-of-frame clears follow.
    std::vector<InputEvent> Frame(std::vector<PlatformTouchRecord> touches)
    {
        ScriptedTouches::table = std::move(touches);
        SimulateMouseWithTouches(0);
        std::vector<InputEvent> events;
        InputEvent e;
        while (GUIEventQueuePop(e))
            events.push_back(e);
        return events;
    }
    void EndFrame() { input->ClearFrameState(); }

    InputManager* input = nullptr;
};
} // namespace

TEST_F(TouchInputTest, OneFingerDownMoveAndUp)
{
    std::vector<InputEvent> events = Frame({Touch(100, 200, kTouchBegan, 0, 2)});
    EXPECT_TRUE(input->GetMouseButtonDown(0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kInputEventMouseMove); // from (0, 0) to the finger
    EXPECT_EQ(events[1].type, kInputEventMouseDown);
    EXPECT_EQ(events[1].button, 0);
    EXPECT_EQ(events[1].mousePosition.y, 800.0f); // GUI y grows downwards
    EXPECT_EQ(events[1].clickCount, 2);
    EXPECT_EQ(events[1].pressure, 1.0f);
    EndFrame();

    events = Frame({Touch(110, 200)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kInputEventMouseDrag);
    EXPECT_EQ(events[0].delta.x, 10.0f);
    EndFrame();

    // The finger lifts: still in the table this frame, no longer down.
    events = Frame({Touch(110, 200, kTouchEnded)});
    EXPECT_TRUE(input->GetMouseButtonUp(0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kInputEventMouseUp);
    EXPECT_EQ(events[1].type, kInputEventMouseUp);
    EXPECT_EQ(events[1].mousePosition.x, FLT_MAX);
    EndFrame();

    // No touches at all: the delta was cleared at the end of the frame and nothing is queued.
    EXPECT_TRUE(Frame({}).empty());
    EXPECT_EQ(input->GetMouseDelta()[0], 0.0f);
}

TEST_F(TouchInputTest, SeveralFingersAndIgnoredKinds)
{
    Frame({Touch(0, 0, kTouchBegan), Touch(0, 0, kTouchBegan), Touch(0, 0, kTouchBegan)});
    EXPECT_TRUE(input->GetMouseButton(2)); // code 325 follows the third finger
    EndFrame();
    std::vector<InputEvent> events = Frame({Touch(0, 0, kTouchEnded), Touch(0, 0, kTouchEnded), Touch(0, 0, kTouchEnded)});
    // Up events for buttons 0 and 1, each followed by the far-away one; none ever for button 2.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].button, 0);
    EXPECT_EQ(events[2].button, 1);
    EXPECT_FALSE(input->GetMouseButton(2));
    EndFrame();

    // A record of kind 1 neither presses a button nor moves the mouse.
    events = Frame({Touch(500, 500, kTouchBegan, 1)});
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(input->GetMouseButton(0));
    EXPECT_EQ(input->GetMouseX(), 0.0f);

    // With the simulation off the keys stay, the pointer and events still follow the touch.
    input->SetSimulateMouseWithTouches(false);
    events = Frame({Touch(40, 50, kTouchBegan)});
    EXPECT_FALSE(input->GetMouseButton(0));
    EXPECT_EQ(input->GetMouseX(), 40.0f);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, kInputEventMouseDown);
}

TEST_F(TouchInputTest, EventQueueOperations)
{
    for (int32_t display : {0, 1, 0})
    {
        InputEvent e(display);
        e.button = GUIEventQueueCount();
        GUIEventQueuePush(e);
    }
    EXPECT_EQ(GUIEventQueueFindLastForDisplay(0)->button, 2);
    EXPECT_EQ(GUIEventQueueFindLastForDisplay(3), nullptr);
    GUIEventQueueRemoveAt(1);
    EXPECT_EQ(GUIEventQueueCount(), 2);
    EXPECT_EQ(GUIEventQueueGet(1)->button, 2);
    EXPECT_EQ(GUIEventQueueGet(2), nullptr);
    GUIEventQueueClear();
    InputEvent untouched(7);
    EXPECT_FALSE(GUIEventQueuePop(untouched));
    EXPECT_EQ(untouched.displayIndex, 7);
    EXPECT_EQ(untouched.type, kInputEventIgnore);

    // Events copy their command name.
    InputEvent named;
    named.SetCommandName("Copy");
    GUIEventQueuePush(named);
    named.SetCommandName("Paste");
    ASSERT_TRUE(GUIEventQueuePop(untouched));
    EXPECT_STREQ(untouched.GetCommandName(), "Copy");
}

// Events sit inline in blocks of 64: a block's events are contiguous, the ends move without moving the
// others, and removal in the middle keeps the order across block boundaries.
TEST_F(TouchInputTest, EventQueueBlocksOf64)
{
    for (int32_t i = 0; i < 200; ++i)
    {
        InputEvent e(0);
        e.button = i;
        GUIEventQueuePush(e);
    }
    const InputEvent* first = GUIEventQueueGet(0);
    for (int32_t i = 1; i < 64; ++i)
        EXPECT_EQ(GUIEventQueueGet(i), first + i) << i;
    const InputEvent* kept = GUIEventQueueGet(150);

    InputEvent out;
    for (int32_t i = 0; i < 70; ++i)
        ASSERT_TRUE(GUIEventQueuePop(out));
    EXPECT_EQ(out.button, 69);
    InputEvent e(1);
    e.button = 200;
    GUIEventQueuePush(e);
    EXPECT_EQ(GUIEventQueueGet(80), kept);
    EXPECT_EQ(kept->button, 150);

    GUIEventQueueRemoveAt(0); // 70 goes; 71.. shift forward across the block edge at 128
    ASSERT_EQ(GUIEventQueueCount(), 130);
    for (int32_t i = 0; i < 129; ++i)
        ASSERT_EQ(GUIEventQueueGet(i)->button, 71 + i) << i;
    EXPECT_EQ(GUIEventQueueFindLastForDisplay(1)->button, 200);
    while (GUIEventQueuePop(out))
    {
    }
    EXPECT_EQ(out.button, 200);
    EXPECT_EQ(GUIEventQueueCount(), 0);
}
