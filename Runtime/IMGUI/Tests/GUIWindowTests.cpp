#include <gtest/gtest.h>

#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/Tests/IMGUITestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

using imguitest::IMGUITest;
using imguitest::MakeEvent;

namespace
{
// Any managed object stands for a window's function delegate.
ScriptingObjectPtr Function() { return reinterpret_cast<ScriptingObjectPtr>(ScriptingStringFromUtf8("window function")); }

class GUIWindowTest : public IMGUITest
{
protected:
    DisplayGUIState& S() { return *GetDisplayGUIState(0); }
    Rectf Declare(int32_t id, const Rectf& rect, bool modal = false)
    {
        NativeGUIContent title;
        return DeclareWindow(S(), id, 0, rect, Function(), title, nullptr, nullptr, modal ? 0x101 : 0);
    }
    // One event as the dispatcher runs it for windows: routed first, then the clients declare, then the
    // windows are finished.
    std::vector<int32_t> Run(int32_t type, float x = 0, float y = 0, std::function<void()> declare = [] {}, bool noModal = true)
    {
        std::vector<int32_t> ran;
        WindowFunction() = [&ran](int32_t id) { ran.push_back(id); };
        *S().event = MakeEvent(type, x, y);
        RouteEventToWindows(S(), true, noModal);
        declare();
        BeginClip(S().clip, *S().event);
        FinishWindows(S(), noModal);
        EndClip(S().clip, *S().event);
        return ran;
    }
    std::vector<int32_t> Order()
    {
        std::vector<int32_t> ids;
        for (GUIWindowRecord* w : S().windows->windows)
            ids.push_back(w->id);
        return ids;
    }
};
} // namespace

TEST_F(GUIWindowTest, AWindowLivesWhileDeclaredInEveryLayoutPassAndAPressFocusesAndRaisesIt)
{
    auto both = [this] {
        Declare(1, Rectf(0, 0, 50, 50));
        Declare(2, Rectf(100, 0, 50, 50));
    };
    EXPECT_EQ(Run(kGUILayoutPass, 0, 0, both), (std::vector<int32_t>{1, 2})) << "layout runs every window from the front";
    // A press on window 2 focuses it and brings it to the front; it alone runs for the press.
    const std::vector<int32_t> pressed = Run(kGUIPointerDown, 110, 10);
    EXPECT_EQ(pressed.front(), 2);
    EXPECT_EQ(S().windows->focusedId, 2);
    EXPECT_EQ(Order(), (std::vector<int32_t>{2, 1}));
    // Handles to the functions last one event: each event starts with a layout pass that declares again.
    EXPECT_TRUE(Run(kGUIPaint).empty());
    Run(kGUILayoutPass, 0, 0, both);
    EXPECT_EQ(Run(kGUIPaint), (std::vector<int32_t>{1, 2})) << "painting goes from the back";

    // Window 2 not declared in the next layout pass: gone, and its focus with it.
    Run(kGUILayoutPass, 0, 0, [this] { Declare(1, Rectf(0, 0, 50, 50)); });
    EXPECT_EQ(Order(), (std::vector<int32_t>{1}));
    EXPECT_EQ(S().windows->focusedId, -1);
    EXPECT_EQ(GetWindowRect(S(), 2), Rectf(0, 0, 0, 0));

    // A press outside every window removes window focus.
    Run(kGUIPointerDown, 1, 1);
    EXPECT_EQ(S().windows->focusedId, 1);
    Run(kGUIPointerDown, 500, 500);
    EXPECT_EQ(S().windows->focusedId, -1);
}

TEST_F(GUIWindowTest, AMovedWindowKeepsItsRectangleForOneDeclaration)
{
    Declare(4, Rectf(0, 0, 10, 10));
    MoveWindow(S(), 4, Rectf(5, 5, 10, 10));
    EXPECT_EQ(Declare(4, Rectf(0, 0, 10, 10)), Rectf(5, 5, 10, 10));
    EXPECT_EQ(Declare(4, Rectf(0, 0, 10, 10)), Rectf(0, 0, 10, 10));
    MoveWindow(S(), 4, Rectf(0, 0, 10, 10)); // the same rectangle is no move
    EXPECT_EQ(Declare(4, Rectf(1, 1, 10, 10)), Rectf(1, 1, 10, 10));
    MoveWindow(S(), 99, Rectf(1, 2, 3, 4)); // no such window
    EXPECT_EQ(GetWindowRect(S(), 99), Rectf(0, 0, 0, 0));
}

TEST_F(GUIWindowTest, OneModalWindowTakesEveryPressAndWhatIsBehindItIgnoresThem)
{
    LogCapture log;
    Declare(1, Rectf(0, 0, 50, 50));
    EXPECT_EQ(Declare(7, Rectf(200, 200, 40, 40), true), Rectf(200, 200, 40, 40));
    ASSERT_NE(S().windows->modal, nullptr);
    EXPECT_EQ(Declare(8, Rectf(9, 9, 9, 9), true), Rectf(9, 9, 9, 9));
    EXPECT_TRUE(log.Has("You cannot show two modal windows at once"));
    EXPECT_EQ(S().windows->Find(8), nullptr);
    Declare(1, Rectf(0, 0, 50, 50), true);
    EXPECT_TRUE(log.Has("Attempting to show modal windows at once; the newer windows will not be modal"));
    EXPECT_NE(S().windows->modal->id, 1);

    // With the modal window up (noModal false): a press on window 1 goes to the modal window and then
    // reads as ignored for everything behind it.
    std::vector<int32_t> ran;
    WindowFunction() = [&ran](int32_t id) { ran.push_back(id); };
    *S().event = MakeEvent(kGUIPointerDown, 10, 10);
    RouteEventToWindows(S(), true, false);
    EXPECT_EQ(ran, std::vector<int32_t>{7});
    EXPECT_EQ(S().event->type, kGUIIgnored);
    // Pointer moves behind it are ignored too, unless a control holds the pointer.
    for (int32_t hot : {0, 5})
    {
        S().shared->hotControl = hot;
        *S().event = MakeEvent(kGUIPointerDrag, 10, 10);
        RouteEventToWindows(S(), true, false);
        EXPECT_EQ(S().event->type, hot ? kGUIPointerDrag : kGUIIgnored) << hot;
    }
    S().shared->hotControl = 0;
}

TEST_F(GUIWindowTest, AWindowDeclaredInsideAWindowFunctionIsRefused)
{
    LogCapture log;
    Declare(1, Rectf(0, 0, 50, 50));
    Rectf inner(1, 1, 1, 1);
    WindowFunction() = [&](int32_t) { inner = Declare(2, Rectf(5, 5, 5, 5)); };
    *S().event = MakeEvent(kGUILayoutPass);
    FinishWindows(S(), true);
    EXPECT_EQ(inner, Rectf(0, 0, 0, 0));
    EXPECT_TRUE(log.Has("GUI Error: You called GUI.Window inside a another window's function. Ensure to call it in a OnGUI code path."));
    EXPECT_EQ(S().windows->Find(2), nullptr);
}
