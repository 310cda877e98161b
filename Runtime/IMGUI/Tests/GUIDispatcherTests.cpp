/*
 * Sends events through the whole dispatcher, directly, by repainting or from the queue, to fake
 * clients that note the event types they receive in seenTypes. A client has to be registered
 * before a dispatch to be called, and answers by changing the shared DisplayGUIState, for instance
 * by setting the event type to kGUIConsumed. Keyboard focus is kept in a saved state that is moved
 * in and out around a dispatch, so the tests read it from inside a client's call. Windows, clients
 * that vanish during a walk and the module's style interface are covered as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/IMGUI/Tests/IMGUITestSupport.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

using imguitest::FunctionClient;
using imguitest::IMGUITest;
using imguitest::MakeEvent;

namespace
{
// A client with two focusable controls (hints 1 and 2); the first uses presses inside (0, 0, 10, 10).
struct TwoControls
{
    // The callback captures this and writes to ids, so an object of this type has to stay where it
    // was built. Registering in the constructor's body means both members are ready before the
    // first call.
    TwoControls()
        : client([this](DisplayGUIState& s) {
              // The ids are asked for in every pass, layout included, so that they are matched
              // again by hint and stay the same from event to event.
              ids[0] = GetControlID(s, 1, 1, nullptr);
              ids[1] = GetControlID(s, 2, 1, nullptr);
              if (s.event->type == kGUIPointerDown && GUIRectContains(Rectf(0, 0, 10, 10), s.event->mousePosition))
                  s.event->type = kGUIConsumed;
          })
    {
        RegisterGUIClient(client);
    }
    FunctionClient client;
    int32_t ids[2] = {0, 0};
};

// The character code decides what the key does here: 9 is tab. A modifiers value of 1 is shift.
NativeGUIEvent Key(uint16_t character, int32_t modifiers = 0)
{
    NativeGUIEvent e = MakeEvent(kGUIKeyPress);
    e.character = character;
    e.modifiers = modifiers;
    return e;
}
} // namespace

TEST_F(IMGUITest, EveryEventIsPrecededByALayoutPassOfTheLayoutClients)
{
    FunctionClient layout([](DisplayGUIState&) {});
    FunctionClient plain([](DisplayGUIState&) {}, false);
    RegisterGUIClient(layout);
    RegisterGUIClient(plain);
    NativeGUIEvent e = MakeEvent(kGUIPointerDown, 3, 3);
    DispatchGUIEvent(e, true);
    // The layout client is called twice for one event, the plain one, built with false, just once.
    EXPECT_EQ(layout.seenTypes, (std::vector<int32_t>{kGUILayoutPass, kGUIPointerDown}));
    EXPECT_EQ(plain.seenTypes, (std::vector<int32_t>{kGUIPointerDown}));
    // A client of another display is not called.
    FunctionClient other([](DisplayGUIState&) {}, true, 1u << 2);
    RegisterGUIClient(other);
    DispatchGUIEvent(e, true);
    EXPECT_TRUE(other.seenTypes.empty());
}

TEST_F(IMGUITest, WithoutClientsADispatchOnlyShuttlesTheSavedState)
{
    DisplayGUIState& s = *GetDisplayGUIState(0);
    // Written straight into the live state, so the saved state does not know it; the dispatch puts
    // the saved value over it.
    s.keyboardControl = 42;
    NativeGUIEvent e = MakeEvent(kGUIPointerDown);
    DispatchGUIEvent(e, true);
    EXPECT_EQ(s.keyboardControl, 0) << "the saved state (none yet) was moved in and out";
    EXPECT_EQ(e.type, kGUIPointerDown);
}

TEST_F(IMGUITest, TabMovesFocusUnlessAControlUsedTheKey)
{
    TwoControls gui;
    DisplayGUIState& s = *GetDisplayGUIState(0);
    NativeGUIEvent tab = Key(9);
    DispatchGUIEvent(tab, true);
    s.keyboardControl = -7; // the dispatch moves the saved value in: this one is overwritten
    NativeGUIEvent probe = MakeEvent(kGUILayoutPass);
    // Reads the focus the way a client sees it. A key release is sent because it does not move
    // focus, and the reader has no controls of its own, so it does not alter the tab order. It is
    // unlinked before the return, as it and the variable it writes to are local. A result of -1
    // would mean that the reader was not called.
    auto focused = [&] {
        int32_t seen = -1;
        FunctionClient reader([&](DisplayGUIState& state) { seen = state.keyboardControl; });
        RegisterGUIClient(reader);
        NativeGUIEvent e = MakeEvent(kGUIKeyRelease);
        DispatchGUIEvent(e, true);
        reader.Unlink();
        return seen;
    };
    // With nothing focused, tab goes to the first focusable control.
    EXPECT_EQ(focused(), gui.ids[0]);
    NativeGUIEvent again = Key(9);
    DispatchGUIEvent(again, true);
    EXPECT_EQ(focused(), gui.ids[1]);
    NativeGUIEvent back = Key(9, 1);
    DispatchGUIEvent(back, true);
    EXPECT_EQ(focused(), gui.ids[0]) << "shift-tab goes back";

    // A control that uses the tab key keeps focus where it is.
    FunctionClient eater([](DisplayGUIState& state) {
        // Uses the key press alone and leaves the layout pass that precedes it untouched.
        if (state.event->type == kGUIKeyPress)
            state.event->type = kGUIConsumed;
    });
    RegisterGUIClient(eater);
    NativeGUIEvent used = Key(9);
    DispatchGUIEvent(used, true);
    eater.Unlink();
    EXPECT_EQ(used.type, kGUIConsumed);
    // Had the dispatcher acted on the tab in spite of its use, focus would have moved on to
    // ids[1].
    EXPECT_EQ(focused(), gui.ids[0]);
    (void)probe;
}

TEST_F(IMGUITest, APressNothingUsedClearsKeyboardFocusAndAReleaseDoesNot)
{
    TwoControls gui;
    NativeGUIEvent tab = Key(9);
    DispatchGUIEvent(tab, true);
    int32_t seen = -1;
    FunctionClient reader([&](DisplayGUIState& state) { seen = state.keyboardControl; });
    RegisterGUIClient(reader);
    NativeGUIEvent release = MakeEvent(kGUIPointerUp, 100, 100);
    DispatchGUIEvent(release, true);
    EXPECT_EQ(seen, gui.ids[0]);
    // Inside the first control's 10 by 10 rectangle, so the control consumes it.
    NativeGUIEvent usedPress = MakeEvent(kGUIPointerDown, 5, 5);
    DispatchGUIEvent(usedPress, true);
    // Whether a press was used is known only after the clients have run, so its effect on focus
    // shows in the next event. This key release changes nothing itself and can be sent again
    // further down.
    NativeGUIEvent check = MakeEvent(kGUIKeyRelease);
    DispatchGUIEvent(check, true);
    EXPECT_EQ(seen, gui.ids[0]) << "a used press leaves focus";
    // Outside the rectangle: no client uses it, and the following check sees 0.
    NativeGUIEvent press = MakeEvent(kGUIPointerDown, 100, 100);
    DispatchGUIEvent(press, true);
    DispatchGUIEvent(check, true);
    EXPECT_EQ(seen, 0);
}

TEST_F(IMGUITest, TheQueueLosesTheEventsTheGUIUsedAndKeepsTheRestInOrder)
{
    TwoControls gui;
    const NativeGUIEvent events[] = {MakeEvent(kGUIPointerDown, 5, 5), MakeEvent(kGUIPointerMove, 5, 5), MakeEvent(kGUIPointerDown, 50, 50),
        MakeEvent(kGUIPointerUp, 5, 5), MakeEvent(kGUIPointerDown, 1, 1)};
    for (NativeGUIEvent e : events)
    {
        // The button field serves as a tag here: with an empty queue at the start, the events are
        // numbered 0 to 4 in the order they are pushed.
        e.button = GUIEventQueueCount();
        GUIEventQueuePush(e);
    }
    ProcessQueuedGUIEvents();
    std::vector<int32_t> left;
    for (int32_t i = 0; i < GUIEventQueueCount(); ++i)
        left.push_back(GUIEventQueueGet(i)->button);
    // The presses at (5, 5) and (1, 1), numbers 0 and 4, hit the control and are taken out. The
    // press at (50, 50) misses it, and the release is not something this control uses.
    EXPECT_EQ(left, (std::vector<int32_t>{1, 2, 3})) << "the move never reached the GUI and stays";
    EXPECT_EQ(std::count(gui.client.seenTypes.begin(), gui.client.seenTypes.end(), kGUIPointerMove), 0);
    EXPECT_GT(GetGUILastInputTime(0), -1.0f);
}

TEST_F(IMGUITest, AClientThatLeavesDuringItsCallDoesNotDisturbTheWalk)
{
    std::unique_ptr<FunctionClient> leaving;
    int32_t lastCalls = 0;
    // The callback reaches its own client through the captured pointer, which is set by the time a
    // dispatch calls it. Built with false, the client gets no layout pass, so it unlinks during
    // the event itself.
    leaving = std::make_unique<FunctionClient>([&](DisplayGUIState&) { leaving->Unlink(); }, false);
    FunctionClient last([&](DisplayGUIState&) { ++lastCalls; }, false);
    RegisterGUIClient(*leaving);
    RegisterGUIClient(last);
    NativeGUIEvent e = MakeEvent(kGUIKeyPress);
    DispatchGUIEvent(e, true);
    // The client after the one that unlinked is still reached: the walk must not depend on the
    // links of a node that has just left the list.
    EXPECT_EQ(lastCalls, 1);
    EXPECT_FALSE(leaving->IsLinked());
    DispatchGUIEvent(e, true);
    EXPECT_EQ(lastCalls, 2);
    EXPECT_EQ(leaving->seenTypes.size(), 1u);
}

TEST_F(IMGUITest, AControlUnderThePointerInPaintMarksTheNextEventAndTellsTheMouseEvents)
{
    bool sawUsed = false;
    FunctionClient gui([&](DisplayGUIState& s) {
        if (s.event->type == kGUIPaint)
            s.mouseUsed = 1;
        if (s.event->type == kGUIKeyPress)
            sawUsed = s.mouseUsed != 0;
    });
    RegisterGUIClient(gui);
    // One repaint makes two passes, layout and then paint; mouseUsed is set in the second.
    RepaintDisplayGUI(0);
    EXPECT_EQ(gui.seenTypes, (std::vector<int32_t>{kGUILayoutPass, kGUIPaint}));
    EXPECT_EQ(imguitest::ManagedCalls(), std::vector<std::string>{"SetMouseMoved"});
    NativeGUIEvent key = MakeEvent(kGUIKeyPress);
    DispatchGUIEvent(key, true);
    // The mark set while painting has to outlast that pass, since the key press is a separate
    // dispatch with a layout pass of its own.
    EXPECT_TRUE(sawUsed);
}

TEST_F(IMGUITest, WindowsRunBetweenTheClientsInFrontAndBehindThem)
{
    std::vector<std::string> order;
    WindowFunction() = [&](int32_t) {
        // The layout pass would add entries of its own, so only the real event is noted.
        if (CurrentDisplayGUIState().event->type != kGUILayoutPass)
            order.push_back("window");
    };
    FunctionClient front([&](DisplayGUIState& s) {
        // The window is declared in the layout pass, before the paint or press that follows, so
        // the dispatcher knows it by the time that event is handed out.
        if (s.event->type == kGUILayoutPass)
        {
            NativeGUIContent title;
            DeclareWindow(s, 1, 0, Rectf(0, 0, 10, 10), reinterpret_cast<ScriptingObjectPtr>(ScriptingStringFromUtf8("f")), title, nullptr, nullptr, 0);
        }
        else
            order.push_back("client");
    });
    RegisterGUIClient(front);
    RepaintDisplayGUI(0);
    // Painting goes from back to front, so what is drawn last ends up on top.
    EXPECT_EQ(order, (std::vector<std::string>{"client", "window"})) << "painting: clients at depth 1 lie behind the windows";
    order.clear();
    // The window covers (0, 0) to (10, 10), so the press at (50, 50) goes to the client alone.
    NativeGUIEvent press = MakeEvent(kGUIPointerDown, 50, 50);
    DispatchGUIEvent(press, true);
    EXPECT_EQ(order, (std::vector<std::string>{"client"})) << "a press outside the window does not run it";
}

// The layout walk's list takes its nodes from a pool of its own, kept for the process.
TEST_F(IMGUITest, TheLayoutWalkTakesItsNodesFromItsOwnPool)
{
    FunctionClient gui([](DisplayGUIState&) {});
    RegisterGUIClient(gui);
    // A repaint includes a layout pass, and that pass is what puts the pool to use.
    RepaintDisplayGUI(0);
    const FixedSizeBlockAllocator* pool = GetGUIDispatcherNodePool();
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->name, "mempoolalloc");
    EXPECT_EQ(pool->label, kMemPoolAlloc);
    EXPECT_EQ(pool->blockSize, 32768u);
    EXPECT_EQ(pool->blockAlignment, 16u);
    // The walk is over by now, yet the pool still holds its memory, ready for the next one.
    EXPECT_FALSE(pool->blocks.empty());
}

namespace
{
// A client whose behaviour is gone: the dispatcher skips it.
class GoneClient : public FunctionClient
{
public:
    GoneClient() : FunctionClient([](DisplayGUIState&) {}) {}
    // An id that belongs to no object in this test, so looking it up finds nothing.
    int32_t GetGUIClientInstanceID() override { return 0x7ffffff0; }
};
} // namespace

// A press that a window used keeps the keyboard focus its control took, even when the client the windows
// ran beside is gone and so cannot report the use.
TEST_F(IMGUITest, APressAWindowUsedKeepsFocusWhenTheClientBesideTheWindowsIsGone)
{
    const int32_t windowControl = 77;
    WindowFunction() = [&](int32_t) {
        DisplayGUIState& s = CurrentDisplayGUIState();
        if (s.event->type == kGUIPointerDown)
        {
            // The focus is set by hand with a number that no client hands out, so finding it later
            // proves that it came from here.
            s.keyboardControl = windowControl;
            s.event->type = kGUIConsumed;
        }
    };
    // In front of the windows (depth 0), declaring one; the gone client comes last, so the windows run there.
    FunctionClient front([](DisplayGUIState& s) {
        s.depth = 0;
        if (s.event->type == kGUILayoutPass)
        {
            NativeGUIContent title;
            // The window is 50 by 50, so the press at (10, 10) falls inside it.
            DeclareWindow(s, 1, 0, Rectf(0, 0, 50, 50), reinterpret_cast<ScriptingObjectPtr>(ScriptingStringFromUtf8("f")), title, nullptr, nullptr, 0);
        }
    });
    GoneClient gone;
    RegisterGUIClient(front);
    // The order of registration matters: the gone client has to be the last one for the windows to
    // run at its place.
    RegisterGUIClient(gone);
    NativeGUIEvent press = MakeEvent(kGUIPointerDown, 10, 10);
    DispatchGUIEvent(press, true);
    EXPECT_EQ(press.type, kGUIConsumed);
    // The press was used although the gone client was not called, so the use was the window's.
    EXPECT_TRUE(gone.seenTypes.empty());
    int32_t seen = -1;
    FunctionClient reader([&](DisplayGUIState& s) { seen = s.keyboardControl; });
    // Registered after the press, since an earlier registration would have changed which client
    // comes last. A press taken for unused would have reset the focus to 0.
    RegisterGUIClient(reader);
    NativeGUIEvent check = MakeEvent(kGUIKeyRelease);
    DispatchGUIEvent(check, true);
    EXPECT_EQ(seen, windowControl);
}

// A client destroyed by another client's layout call is skipped by the instance id it had when the walk
// collected it; the dispatcher never asks the freed client (here its memory holds another client) anything.
TEST_F(IMGUITest, AClientDestroyedDuringTheLayoutPassIsSkippedByItsCollectedId)
{
    // Raw storage lets the test end the client's life at a chosen moment and build another at the
    // same address.
    alignas(GoneClient) unsigned char storage[sizeof(GoneClient)];
    GoneClient* gone = new (storage) GoneClient();
    FunctionClient* reused = nullptr;
    FunctionClient destroyer([&](DisplayGUIState&) {
        // The callback runs for the layout pass and again for the press; without this check the
        // second call would destroy an object that is already gone.
        if (reused)
            return;
        gone->~GoneClient();
        // GoneClient adds no fields to FunctionClient, so the new object fits. It is not
        // registered, and it would answer with an id other than 0x7ffffff0 if it were asked.
        reused = new (storage) FunctionClient([](DisplayGUIState&) {});
    });
    // Registered first, so its layout call comes while the other client is collected but not yet
    // called.
    RegisterGUIClient(destroyer);
    RegisterGUIClient(*gone);
    NativeGUIEvent press = MakeEvent(kGUIPointerDown, 5, 5);
    DispatchGUIEvent(press, true);
    ASSERT_NE(reused, nullptr);
    // A call through the old address would have landed in this object and left an entry.
    EXPECT_TRUE(reused->seenTypes.empty());
    EXPECT_EQ(destroyer.seenTypes, (std::vector<int32_t>{kGUILayoutPass, kGUIPointerDown}));
    // Objects built with placement new are not destroyed with their storage, so the destructor is
    // called by hand.
    reused->~FunctionClient();
}

namespace
{
// A managed side that knows only the module's style class.
const ScriptingClassPtr kStyleClass = reinterpret_cast<ScriptingClassPtr>(0x5100);
// Matches on all three names and answers null for anything else. The class it returns is a made-up
// address that is compared but not dereferenced here.
ScriptingClassPtr FindStyleClassOnly(const char* assembly, const char* nameSpace, const char* name)
{
    return std::string(assembly) == "OrvixEngine.IMGUIModule.dll" && std::string(nameSpace) == "OrvixEngine" && std::string(name) == "GUIStyle"
        ? kStyleClass
        : nullptr;
}
} // namespace

// The module answers the style class of its own managed class table, which set-up keeps up to date.
TEST_F(IMGUITest, TheModuleGivesTheStyleClassOfItsManagedClassTable)
{
    const ScriptingLookupOps ops = {&FindStyleClassOnly, nullptr, nullptr, nullptr};
    // Empties the table first, so that the answer has to come from the lookup installed next and
    // not from an earlier fill.
    FreeIMGUIModuleScriptingClasses();
    SetScriptingLookupOps(&ops);
    const ScriptingClassPtr answered = GetIMGUIInterface()->GetGUIStyleClass();
    // The ops are a local variable, so they are taken out again, and the table with the made-up
    // class is dropped, before the result is checked.
    SetScriptingLookupOps(nullptr);
    FreeIMGUIModuleScriptingClasses();
    EXPECT_EQ(answered, kStyleClass);
}

// The style records the managed field commands ask the module for live for one command: scratch storage,
// made with a style's defaults.
TEST_F(IMGUITest, TheModulesStyleRecordsForFieldCommandsAreTemporary)
{
    IIMGUI* imgui = GetIMGUIInterface();
    ASSERT_TRUE(imgui);
    // The counters are running totals for the thread, so the checks look at differences from these
    // starting values.
    const uint64_t temporary = GetThreadTempAllocationCount();
    const uint64_t lasting = GetThreadLastingAllocationCount();
    void* record = imgui->NewGUIStyleRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(GetThreadTempAllocationCount() - temporary, 1u);
    EXPECT_EQ(GetThreadLastingAllocationCount(), lasting);
    GUIStyle& style = *static_cast<GUIStyle*>(record);
    EXPECT_TRUE(style.richText);
    // A short name would sit inside the string object itself and allocate nothing; this one forces
    // an allocation.
    style.name = "a name too long to be kept inline";
    EXPECT_EQ(GetThreadTempAllocationCount() - temporary, 2u) << "its name's text is scratch too";
    EXPECT_EQ(GetThreadLastingAllocationCount(), lasting);
    // The record goes back through the interface that made it, because it came from scratch memory
    // and not from the ordinary heap.
    imgui->DeleteGUIStyleRecord(record);
}
