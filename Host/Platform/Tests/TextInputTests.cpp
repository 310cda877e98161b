/*
 * Drives text editing, width constraints and accelerometer delivery through the host's emulated
 * platform and checks what comes back. The editing tests launch an application, put a text input
 * in a key window, and feed it through the shared Keyboard, either directly or from a parsed
 * automation script. Delegate, notification and button callbacks append strings to local vectors,
 * which are then compared whole, so order counts as well as content. The scripted tests parse
 * their commands, hand them to an AutomationScheduler and run a frame. The keyboard is shared by
 * the whole process, so it is reset after each test.
 */
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/AutomationScript.h"
#include "Host/Platform/MotionManager.h"
#include "Host/Platform/OperationQueue.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/TextInput.h"
#include "PlatformTestSupport.h"

using namespace host;

class TextInputTest : public HostTest
{
protected:
    // The reset comes before the base teardown, so a test that leaves a field in editing does not
    // pass its keyboard state on to the next one.
    void TearDown() override
    {
        Keyboard::Get().Reset();
        HostTest::TearDown();
    }
};

TEST_F(TextInputTest, EditingBringsTheKeyboardAndTypingGoesThroughTheDelegate)
{
    Application::Launch(std::make_unique<ApplicationDelegate>(), {}, {});
    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    window->MakeKeyAndVisible();
    auto field = std::make_shared<TextField>(Rect(0, 0, 120, 30));
    window->AddSubview(field);

    std::vector<std::string> notes;
    // One callback records four notifications with the y origin and height of the keyboard's end
    // frame. A notification without a frame falls back to an empty Rect, hence the "0 0" expected
    // for the end of editing.
    for (const char* name : {kKeyboardDidShowNotification, kKeyboardWillHideNotification, kKeyboardDidChangeFrameNotification,
                             kTextFieldTextDidEndEditingNotification})
        NotificationCenter::Default().AddObserver(&notes, name, nullptr, [&](const Notification& n) {
            const Value* frame = n.userInfo.Find(kKeyboardFrameEndUserInfoKey);
            Rect r = frame ? RectFromValue(*frame) : Rect();
            notes.push_back(n.name + " " + std::to_string(static_cast<int>(r.origin.y)) + " " + std::to_string(static_cast<int>(r.size.height)));
        });

    auto delegate = std::make_shared<TextInputDelegate>();
    std::vector<std::string> changes;
    bool returned = false;
    // Logs each proposed edit as location+length:text before it is applied and refuses text with a
    // '!'. A refused edit therefore still shows up in the list.
    delegate->shouldChangeText = [&](TextInputView&, TextRange range, const std::string& text) {
        changes.push_back(std::to_string(range.location) + "+" + std::to_string(range.length) + ":" + text);
        return text.find('!') == std::string::npos;
    };
    // The handler ends editing itself, and the hide and end-editing notifications checked at the
    // bottom follow from that.
    delegate->shouldReturn = [&](TextInputView& input) {
        returned = true;
        input.EndEditing();
        return true;
    };
    field->delegate = delegate;
    // The text is three UTF-8 bytes but two UTF-16 units. The caret lands at 2, so ranges count
    // UTF-16 units, not bytes.
    field->SetText("h\xC3\xA9");
    EXPECT_EQ(field->SelectedRange(), (TextRange{2, 0}));

    EXPECT_FALSE(Keyboard::Get().TypeText("x")); // nothing is being edited
    ASSERT_TRUE(field->BeginEditing());
    EXPECT_TRUE(field->IsFirstResponder());
    EXPECT_EQ(Keyboard::Get().Frame(), Rect(0, 451, 375, 216));
    EXPECT_TRUE(Keyboard::Get().TypeText("llo \xF0\x9F\x98\x80"));
    EXPECT_FALSE(Keyboard::Get().TypeText("no!"));
    EXPECT_EQ(field->Text(), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    // The emoji is a surrogate pair: two units, and one backspace.
    EXPECT_EQ(field->EndOfDocument(), 8u);
    // The range reaches past the end and is clamped: 8 units less the location 1 leaves a length
    // of 7.
    field->SetSelectedRange({1, 100});
    EXPECT_EQ(field->SelectedRange(), (TextRange{1, 7}));
    // A direct insertion also asks the delegate, which gives the third entry "1+7:ey". It replaces
    // the selection, so "h" and "ey" make "hey".
    EXPECT_TRUE(field->InsertText("ey"));
    EXPECT_EQ(field->Text(), "hey");
    EXPECT_EQ(changes, (std::vector<std::string>{"2+0:llo \xF0\x9F\x98\x80", "8+0:no!", "1+7:ey"}));

    // Rotating moves the keyboard.
    Application::Shared()->RotateInterface(kOrientationLandscapeRight, false);
    Keyboard::Get().PressReturn();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(Keyboard::Get().IsVisible());
    // The keyboard sits at the bottom in both orientations: 451 + 216 = 667 in portrait, 213 + 162
    // = 375 in landscape. The hide reports the landscape frame because the rotation came first.
    EXPECT_EQ(notes, (std::vector<std::string>{std::string(kKeyboardDidShowNotification) + " 451 216",
                                               std::string(kKeyboardDidChangeFrameNotification) + " 213 162",
                                               std::string(kKeyboardWillHideNotification) + " 213 162",
                                               std::string(kTextFieldTextDidEndEditingNotification) + " 0 0"}));
}

TEST_F(TextInputTest, ScriptedDoneAndCancelPressTheVisibleToolbar)
{
    Application::Launch(std::make_unique<ApplicationDelegate>(), {}, {});
    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    window->MakeKeyAndVisible();
    auto view = std::make_shared<TextView>(Rect(0, 480, 480, 30));
    auto toolbar = std::make_shared<Toolbar>(Rect(0, 160, 320, 40));
    std::vector<std::string> pressed;
    toolbar->SetItems({std::make_shared<BarButtonItem>(BarButtonItem::kDone, [&] { pressed.push_back("done"); }),
                       std::make_shared<BarButtonItem>(BarButtonItem::kCancel, [&] { pressed.push_back("cancel"); })});
    // The toolbar's height of 40 is added to the keyboard's 216, which makes the 256 checked
    // below.
    view->SetInputAccessoryView(toolbar);
    window->AddSubview(view);
    ASSERT_TRUE(view->BeginEditing());
    // The accessory rides on top of the keyboard.
    EXPECT_EQ(Keyboard::Get().Frame().size.height, 256);

    std::vector<ScriptCommand> commands;
    std::string error;
    // The leading number is the frame a command belongs to. These three share frame 1 and run in
    // text order within one RunFrame call.
    ASSERT_TRUE(ParseAutomationScript("1 keyboard text line one\n1 keyboard done\n1 keyboard cancel\n", commands, error));
    AutomationScheduler scheduler(commands, {});
    scheduler.RunFrame(1);
    EXPECT_EQ(view->Text(), "line one");
    EXPECT_EQ(pressed, (std::vector<std::string>{"done", "cancel"}));
    // A text view's return key types a line break.
    Keyboard::Get().PressReturn();
    EXPECT_EQ(view->Text(), "line one\n");
}

TEST_F(TextInputTest, WidthConstraintsHoldThroughLayout)
{
    auto parent = std::make_shared<View>(Rect(0, 0, 300, 40));
    auto field = std::make_shared<TextField>(Rect(10, 5, 120, 30));
    parent->AddSubview(field);
    auto width = std::make_shared<LayoutConstraint>(120);
    field->AddConstraint(width);
    field->RemoveConstraint(width);
    // The constant changes while the constraint is detached. Adding it again applies 80 at once,
    // before any layout pass.
    width->constant = 80;
    field->AddConstraint(width);
    EXPECT_EQ(field->Frame(), Rect(10, 5, 80, 30));
    // A frame set by hand does not beat the constraint: after the layout the width is 80 again,
    // not 200.
    field->SetFrame(Rect(10, 5, 200, 30));
    parent->LayoutIfNeeded();
    EXPECT_EQ(field->Frame().size.width, 80);
}

TEST_F(TextInputTest, ConcurrentAccelerometerSamplesReachRunningManagersOnTheirQueue)
{
    OperationQueue queue("com.skivdorn.sensors", 1);
    MotionManager running, stopped;
    std::mutex mutex;
    std::vector<double> xs;
    double stamp = -1;
    running.StartAccelerometerUpdates(&queue, [&](const Acceleration& a) {
        EXPECT_TRUE(queue.IsCurrent());
        std::lock_guard<std::mutex> lock(mutex);
        xs.push_back(a.x);
        stamp = a.timestamp;
    });
    stopped.StartAccelerometerUpdates(&queue, [&](const Acceleration&) { ADD_FAILURE() << "stopped manager got a sample"; });
    stopped.StopAccelerometerUpdates();
    // Puts the clock at a quarter of a second, in nanoseconds, before the samples are sent. The
    // samples carry this as their timestamp, 0.25.
    HostClock::Get().AdvanceBy(250000000);

    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(ParseAutomationScript("1 accelerometer 0.5 -1 0\n2 accelerometer 0.25 -1 0\n", commands, error));
    AutomationScheduler scheduler(commands, {});
    // Running frame 2 also runs the command of frame 1, so both samples go out, oldest first.
    scheduler.RunFrame(2);
    // The handlers run on the queue, so the test waits for them here before it reads xs and stamp
    // without the lock.
    queue.WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(xs, (std::vector<double>{0.5, 0.25}));
    EXPECT_DOUBLE_EQ(stamp, 0.25);
    // The polled value is the latest sample, while the stopped manager still reads zero.
    EXPECT_EQ(running.AccelerometerData().x, 0.25);
    EXPECT_EQ(stopped.AccelerometerData().x, 0);
    EXPECT_FALSE(running.IsGyroAvailable());
}
