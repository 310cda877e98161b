/*
 * Tests what a display keeps between events: control ids, keyboard focus, and the filter that
 * decides which events a control sees. A client's pass is bracketed by EnterClientGUI and
 * LeaveClientGUI, and the ControlIDList handed to the first is what carries ids from one pass to
 * the next. GetControlID looks up hints in that list in order, and for a key press it also notes
 * the neighbours of the focused control, which CycleKeyboardFocus then uses. The hot control, the
 * id counter and the suspended flag are shared by all displays, so tests that touch them have to
 * put them back or count relative to them.
 */
#include <gtest/gtest.h>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/Tests/IMGUITestSupport.h"

using imguitest::IMGUITest;
using imguitest::MakeEvent;

namespace
{
// One pass of a client over the hints, in a fresh bracket.
std::vector<int32_t> Pass(DisplayGUIState& state, ControlIDList& list, std::initializer_list<int32_t> hints, int32_t type = kGUIPaint)
{
    state.event->type = type;
    // Entering starts the matching from the top of the list again; the list itself belongs to the
    // caller and keeps its entries between passes.
    EnterClientGUI(state, list);
    std::vector<int32_t> ids;
    for (int32_t hint : hints)
        ids.push_back(GetControlID(state, hint, 1, nullptr));
    LeaveClientGUI(state);
    return ids;
}
} // namespace

TEST_F(IMGUITest, ControlIDsReplayAcrossPassesAndANewControlRenumbersTheRest)
{
    DisplayGUIState& state = *GetDisplayGUIState(0);
    ControlIDList list;
    // The list is empty, so all three hints get new ids; the passes below find them again.
    const std::vector<int32_t> first = Pass(state, list, {10, 20, 30});
    EXPECT_EQ(Pass(state, list, {10, 20, 30}), first);
    EXPECT_EQ(Pass(state, list, {10, 20, 30}, kGUILayoutPass), first) << "every event type replays the same ids";

    // A control with a new hint in the middle: it and every control after it get new ids this pass.
    const std::vector<int32_t> inserted = Pass(state, list, {10, 99, 20, 30});
    EXPECT_EQ(inserted[0], first[0]);
    // Hint 99 is not in the list, so it is appended behind the old entries. Hints 20 and 30 are
    // then looked for after that point, where they do not occur, and are appended too.
    for (int i = 1; i < 4; ++i)
        for (int32_t old : first)
            EXPECT_NE(inserted[i], old) << i;
    // The list now holds 10, 20, 30, 99, 20, 30. The next pass matches the first entry, passes
    // over two, and goes on from the fourth.
    EXPECT_EQ(list.entries.size(), 6u) << "the passed-over entries stay";
    // The same sequence again matches the entries appended last time.
    EXPECT_EQ(Pass(state, list, {10, 99, 20, 30})[1], inserted[1]);
}

TEST_F(IMGUITest, IDsOutsideAnyClientAreFreshAndAConsumedEventGetsMinusOne)
{
    DisplayGUIState& state = *GetDisplayGUIState(0);
    // Without an entered client there is no list to match against, so the same hint takes the next
    // number from the counter each time.
    const int32_t a = GetControlID(state, 5, 1, nullptr);
    const int32_t b = GetControlID(state, 5, 1, nullptr);
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, a + 1);

    ControlIDList list;
    // Set before entering, so the whole pass runs with an event that is already used.
    state.event->type = kGUIConsumed;
    EnterClientGUI(state, list);
    EXPECT_EQ(GetControlID(state, 5, 1, nullptr), -1);
    LeaveClientGUI(state);
    // Had the -1 been stored, later passes would replay it. It does not take a number from the
    // counter either: the next id below is b + 1.
    EXPECT_TRUE(list.entries.empty());
    // Ids are shared by all displays.
    EXPECT_EQ(GetControlID(*GetDisplayGUIState(3), 5, 1, nullptr), b + 1);
}

TEST_F(IMGUITest, KeyPressPassesRecordFocusNeighboursAndRectanglesOnlyForFocusableControls)
{
    DisplayGUIState& state = *GetDisplayGUIState(0);
    ControlIDList list;
    // An ordinary paint pass first, to learn the ids that the key press pass will replay.
    const std::vector<int32_t> ids = Pass(state, list, {1, 2, 3, 4});
    state.keyboardControl = ids[2];
    // Focus has to be set and the type changed before entering, because the neighbours are
    // collected while the ids are handed out.
    state.event->type = kGUIKeyPress;
    EnterClientGUI(state, list);
    const Rectf rect(1, 2, 3, 4);
    GetControlID(state, 1, 1, &rect);
    GetControlID(state, 2, 0, &rect); // not focusable: keeps no rectangle and is no neighbour
    GetControlID(state, 3, 1, nullptr);
    GetControlID(state, 4, 1, nullptr);
    LeaveClientGUI(state);
    EXPECT_TRUE(list.hasFocused);
    // The third control is focused. Going back from it, the second is not focusable, so the first
    // counts as its neighbour; going forward, the fourth is both the next and the last.
    EXPECT_EQ(list.firstFocusable, ids[0]);
    EXPECT_EQ(list.beforeFocused, ids[0]);
    EXPECT_EQ(list.afterFocused, ids[3]);
    EXPECT_EQ(list.lastFocusable, ids[3]);
    EXPECT_EQ(list.entries[0].rect, rect);
    // Four times -1 is what an entry holds when no rectangle was recorded.
    EXPECT_EQ(list.entries[1].rect, Rectf(-1, -1, -1, -1));
}

TEST(GUIFocusCycle, TabAndShiftTabWalkTheListsAndWrap)
{
    // In these lists -1 means none: no focusable control for first and last, no neighbour on that
    // side for before and after.
    auto list = [](int32_t first, int32_t last, int32_t before, int32_t after, bool focused) {
        ControlIDList l;
        l.firstFocusable = first;
        l.lastFocusable = last;
        l.beforeFocused = before;
        l.afterFocused = after;
        l.hasFocused = focused;
        return l;
    };
    const ControlIDList none = list(-1, -1, -1, -1, false);
    const struct
    {
        const char* what;
        std::vector<ControlIDList> lists;
        // 1 is tab and -1 is shift-tab. The expected result is the id to focus, or 0 when no list
        // has a focusable control.
        int32_t direction;
        int32_t expected;
    } cases[] = {
        {"tab without focus: first of the first list that has one", {none, list(5, 7, -1, -1, false), list(8, 9, -1, -1, false)}, 1, 5},
        {"shift-tab without focus: last of the last such list", {list(5, 7, -1, -1, false), list(8, 9, -1, -1, false), none}, -1, 9},
        {"no focusable control anywhere", {none, none}, 1, 0},
        {"no focusable control anywhere, backward", {none, none}, -1, 0},
        {"the control after the focused one", {list(5, 7, 5, 6, true)}, 1, 6},
        {"the control before the focused one", {list(5, 7, 5, 6, true)}, -1, 5},
        {"last of a list: first of the next", {list(5, 7, 6, -1, true), list(8, 9, -1, -1, false)}, 1, 8},
        {"last of the last list wraps to the first", {list(5, 7, -1, -1, false), list(8, 9, 8, -1, true)}, 1, 5},
        {"first of a list: last of the previous", {list(5, 7, -1, -1, false), list(8, 9, -1, 9, true)}, -1, 7},
        {"first of the first list wraps to the last", {list(5, 7, -1, 6, true), none, list(8, 9, -1, -1, false)}, -1, 9},
        {"the focused list alone is examined last", {list(5, 7, -1, -1, true)}, 1, 5},
    };
    for (const auto& c : cases)
    {
        // The function takes pointers to lists it may change while the table is const, so it works
        // on copies. The copies are complete before their addresses are taken, as growing that
        // vector would move them.
        std::vector<ControlIDList*> pointers;
        std::vector<ControlIDList> copies = c.lists;
        for (ControlIDList& l : copies)
            pointers.push_back(&l);
        EXPECT_EQ(CycleKeyboardFocus(pointers.data(), static_cast<int32_t>(pointers.size()), c.direction), c.expected) << c.what;
    }
}

// Being disabled comes first and hides input even from the hot control, while painting, layout and
// used events still pass. With the pointer outside the clip, a hot control keeps the pointer
// events for itself; with the pointer inside, another control still sees the drag. With no hot
// control, a drag passes outside the clip although a press or release does not.
TEST_F(IMGUITest, ControlsSeeEventsFilteredByEnabledClipAndHotControl)
{
    DisplayGUIState& state = *GetDisplayGUIState(0);
    NativeGUIEvent& e = *state.event;
    const struct
    {
        int32_t enabled;
        // -1 stands for a pointer inside the top clip, 0 for one outside.
        int32_t inside;
        int32_t hot;
        int32_t type;
        int32_t control;
        int32_t expected;
    } cases[] = {
        {0, -1, 0, kGUIPointerDown, 1, kGUIIgnored},
        {0, -1, 0, kGUIKeyPress, 1, kGUIIgnored},
        {0, -1, 0, kGUIPaint, 1, kGUIPaint},
        {0, -1, 0, kGUILayoutPass, 1, kGUILayoutPass},
        {0, -1, 0, kGUIConsumed, 1, kGUIConsumed},
        {1, -1, 0, kGUIPointerDown, 1, kGUIPointerDown},
        {1, 0, 0, kGUIPointerDown, 1, kGUIIgnored},
        {1, 0, 0, kGUIPointerUp, 1, kGUIIgnored},
        {1, 0, 0, 16, 1, kGUIIgnored},
        {1, 0, 0, kGUIPointerDrag, 1, kGUIPointerDrag},
        {1, 0, 0, kGUIKeyPress, 1, kGUIKeyPress},
        // A hot control held with the pointer outside the clip: pointer events only for it, keys for it
        // and the keyboard control (7).
        {1, 0, 3, kGUIPointerDrag, 3, kGUIPointerDrag},
        {1, 0, 3, kGUIPointerDrag, 4, kGUIIgnored},
        {1, 0, 3, kGUIPointerUp, 3, kGUIPointerUp},
        {1, 0, 3, kGUIKeyPress, 7, kGUIKeyPress},
        {1, 0, 3, kGUIKeyPress, 4, kGUIIgnored},
        {1, -1, 3, kGUIPointerDrag, 4, kGUIPointerDrag},
        {0, -1, 3, kGUIPointerDrag, 3, kGUIIgnored},
        {1, 0, 3, kGUIPaint, 4, kGUIPaint},
    };
    state.keyboardControl = 7;
    for (const auto& c : cases)
    {
        // Every row sets all of its inputs again, so the rows do not depend on their order; the
        // keyboard control stays 7 throughout.
        state.enabled = c.enabled;
        state.clip.pointerInsideTop = c.inside;
        state.shared->hotControl = c.hot;
        e.type = c.type;
        EXPECT_EQ(GetEventTypeForControl(state, e, c.control), c.expected)
            << "enabled " << c.enabled << " inside " << c.inside << " hot " << c.hot << " type " << c.type << " control " << c.control;
    }
    // The shared state outlives this test, and the last row left control 3 hot.
    state.shared->hotControl = 0;
}

TEST_F(IMGUITest, TheNativeButtonCapturesThePointerAndClicksOnlyWhenReleasedInside)
{
    DisplayGUIState& state = *GetDisplayGUIState(0);
    // One list for all calls: the button has to get the same id on release as on press, or it
    // would not recognise itself as the hot control.
    ControlIDList list;
    GUIStyle style;
    NativeGUIContent content;
    const Rectf rect(10, 10, 50, 20);
    // Plays one event against the button. The clip opens before the client is entered and closes
    // after it is left, since the button reads the pointer in clip coordinates; the changed flag
    // is read before leaving.
    auto press = [&](int32_t type, float x, float y) {
        *state.event = MakeEvent(type, x, y);
        BeginClip(state.clip, *state.event);
        EnterClientGUI(state, list);
        const bool clicked = DoButtonNative(rect, content, style);
        const int32_t changed = state.changed;
        LeaveClientGUI(state);
        EndClip(state.clip, *state.event);
        return std::make_pair(clicked, changed);
    };
    EXPECT_FALSE(press(kGUIPointerDown, 20, 15).first);
    EXPECT_EQ(state.event->type, kGUIConsumed);
    EXPECT_NE(GetHotControl(), 0);
    // Far outside the button, yet still its own, because the press made it the hot control.
    EXPECT_FALSE(press(kGUIPointerDrag, 200, 200).first);
    EXPECT_EQ(state.event->type, kGUIConsumed) << "a drag of the hot control is used";
    const auto outside = press(kGUIPointerUp, 200, 200);
    EXPECT_FALSE(outside.first);
    EXPECT_EQ(outside.second, 0);
    EXPECT_EQ(GetHotControl(), 0) << "released outside, the capture still ends";
    // Captured once and given back once; the drag in between makes no further call.
    EXPECT_EQ(imguitest::ManagedCalls(), (std::vector<std::string>{"TakeCapture", "RemoveCapture"}));

    press(kGUIPointerDown, 20, 15);
    // The button covers x from 10 up to 60 and y from 10 up to 30, with the far edges left out. So
    // (59, 29) is still inside, while the press at x = 60 below misses.
    const auto inside = press(kGUIPointerUp, 59, 29);
    EXPECT_TRUE(inside.first);
    EXPECT_EQ(inside.second, 1);
    // A press outside is not the button's.
    EXPECT_FALSE(press(kGUIPointerDown, 60, 15).first);
    EXPECT_EQ(state.event->type, kGUIPointerDown);
    EXPECT_EQ(GetHotControl(), 0);
}

TEST_F(IMGUITest, SpaceClicksTheButtonWithKeyboardFocus)
{
    DisplayGUIState& state = *GetDisplayGUIState(0);
    ControlIDList list;
    GUIStyle style;
    NativeGUIContent content;
    *state.event = MakeEvent(kGUILayoutPass);
    EnterClientGUI(state, list);
    // Asks with the hint the button uses itself, so that DoButtonNative finds this same entry in
    // the list and gets the same id.
    const int32_t id = GetControlID(state, kGUIButtonHint, 0, nullptr);
    LeaveClientGUI(state);
    // Set after the first pass, because the id is not known before it.
    state.keyboardControl = id;
    *state.event = MakeEvent(kGUIKeyPress);
    // 32 is the space character. The pointer's position plays no part in this click.
    state.event->character = 32;
    BeginClip(state.clip, *state.event);
    EnterClientGUI(state, list);
    EXPECT_TRUE(DoButtonNative(Rectf(0, 0, 1, 1), content, style));
    LeaveClientGUI(state);
    EndClip(state.clip, *state.event);
    EXPECT_EQ(state.event->type, kGUIConsumed);
}

TEST_F(IMGUITest, ASuspendedGUIRefusesEveryClient)
{
    // The flag is shared by all tests, so it gets a known value first; otherwise the check after
    // the callback could pass on a leftover true.
    GetSharedGUIState().suspended = false;
    // The test invokes the engine's callback and does not set the flag itself, which also shows
    // that the GUI is registered for it.
    GetEngineCallbacks().beforeObjectCleanup.Invoke();
    EXPECT_TRUE(GetSharedGUIState().suspended);
    ControlIDList list;
    // With the GUI suspended, the call returns false and does not run the client; the matching
    // callback after the cleanup lifts the ban.
    EXPECT_FALSE(RunOnGUI(0, list, true, 0, nullptr, 0));
    GetEngineCallbacks().afterObjectCleanup.Invoke();
    EXPECT_FALSE(GetSharedGUIState().suspended);
}
