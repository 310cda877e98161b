/*
 * Drives the on-screen text entry through the engine's calls and the host's keyboard, then reads
 * back status, text, frames and traits. The fixture launches an application with a key window and
 * creates the one KeyboardDelegate before a test body runs; Open then sets the parameters and
 * shows the entry. Input arrives through host::Keyboard or posted notifications, and results are
 * read from the delegate or from the free Keyboard functions, which report on the same entry. The
 * emoji table needs none of this and runs without the fixture.
 */
#include <gtest/gtest.h>

#include "Classes/UI/KeyboardDelegate.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/TextEncoding.h"
#include "Host/Platform/Tests/PlatformTestSupport.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
using host::Keyboard;
using host::Rect;

// A key window whose root controller's view takes the edit view, as the game view does.
class KeyboardTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ResetDeviceIdentity();
        host::Application::Launch(std::make_unique<host::ApplicationDelegate>(), {}, {});
        window = std::make_shared<host::Window>(host::Screen::Main()->Bounds());
        controller = std::make_shared<host::ViewController>();
        controller->SetView(std::make_shared<host::View>(host::Screen::Main()->Bounds()));
        window->SetRootViewController(controller);
        window->AddSubview(controller->GetView());
        window->MakeKeyAndVisible();
        KeyboardDelegate::Initialize();
        keyboard = KeyboardDelegate::Instance();
    }
    // Destroy is what lets the next SetUp call Initialize again: creating a second delegate while
    // one exists ends the process. The window and controller are released only after the delegate
    // is gone.
    void TearDown() override
    {
        KeyboardDelegate::Destroy();
        Keyboard::Get().Reset();
        window.reset();
        controller.reset();
        ResetDeviceIdentity();
        HostTest::TearDown();
    }
    // Opens an entry as the engine does: parameters now, shown at the next repaint.
    void Open(int32_t type, bool multiline, const char* text = "start")
    {
        ShowKeyboard(type, true, multiline, false, false, text, "hint");
        KeyboardShow();
    }

    std::shared_ptr<host::Window> window;
    std::shared_ptr<host::ViewController> controller;
    // Borrowed from KeyboardDelegate, whose Initialize and Destroy bound its life; the fixture
    // never deletes it.
    KeyboardDelegate* keyboard = nullptr;
};

TEST_F(KeyboardTest, ASingleLineEntrySitsAboveTheKeyboardAndCancelGivesBackTheInitialText)
{
    Open(0, false);
    ASSERT_TRUE(Keyboard::Get().IsVisible());
    EXPECT_EQ(Keyboard::Get().Input(), keyboard->GetTextField());
    EXPECT_TRUE(KeyboardIsActive());
    EXPECT_FALSE(KeyboardIsDone());
    EXPECT_EQ(keyboard->GetTextField()->Placeholder(), "hint");
    // The system keyboard is 216 points high on this phone; the toolbar rides on it, the field leaves
    // room for the two buttons.
    EXPECT_EQ(keyboard->FieldToolbar()->Superview(), controller->GetView().get());
    EXPECT_FALSE(keyboard->FieldToolbar()->IsHidden());
    EXPECT_EQ(keyboard->FieldToolbar()->Frame(), Rect(0, 411, 375, 40));
    EXPECT_EQ(keyboard->GetTextField()->Frame().size.width, 375 - 174);
    // The area joins the toolbar and the keyboard under it: 40 points from 411 to 451, then 216
    // down to the view's bottom at 667, so 256 in all.
    EXPECT_EQ(keyboard->QueryArea(), Rect(0, 411, 375, 256));

    EXPECT_TRUE(Keyboard::Get().TypeText(" typed"));
    EXPECT_EQ(KeyboardGetText(), "start typed");
    // Starting from -1 shows that both values are written. The caret stands after the 11
    // characters of "start typed" with nothing selected.
    int32_t location = -1, length = -1;
    KeyboardGetSelection(&location, &length);
    EXPECT_EQ(location, 11);
    EXPECT_EQ(length, 0);

    // A cancel counts as done as well as canceled, so a caller that polls KeyboardIsDone alone
    // would take it for an accepted entry. The typed text is dropped in favor of the one the entry
    // opened with.
    Keyboard::Get().PressCancel();
    EXPECT_TRUE(KeyboardIsDone());
    EXPECT_TRUE(KeyboardWasCanceled());
    EXPECT_EQ(KeyboardGetText(), "start");
    EXPECT_FALSE(KeyboardIsActive());
    EXPECT_FALSE(Keyboard::Get().IsVisible());
    EXPECT_EQ(keyboard->FieldToolbar()->Superview(), nullptr);
    EXPECT_EQ(keyboard->QueryArea(), Rect());
}

TEST_F(KeyboardTest, EachWayOfEndingAnEntryLeavesItsStatus)
{
    struct Case
    {
        const char* name;
        void (*end)(KeyboardDelegate&);
        int32_t status;
    };
    // The last two rows end an entry twice and fix which status wins: done does not overwrite lost
    // focus, but cancel does overwrite done.
    const Case cases[] = {
        {"done button", [](KeyboardDelegate&) { Keyboard::Get().PressDone(); }, kKeyboardDone},
        {"return key", [](KeyboardDelegate&) { Keyboard::Get().PressReturn(); }, kKeyboardDone},
        {"lost focus", [](KeyboardDelegate&) { KeyboardLostFocus(); }, kKeyboardLostFocus},
        {"done after lost focus", [](KeyboardDelegate& k) { KeyboardLostFocus(); k.TextInputDone(); }, kKeyboardLostFocus},
        {"cancel after done", [](KeyboardDelegate& k) { Keyboard::Get().PressDone(); k.TextInputCancel(); }, kKeyboardCanceled},
    };
    // The rows share one delegate, so each Open also has to replace the final status the row
    // before it left.
    for (const Case& c : cases)
    {
        Open(0, false);
        c.end(*keyboard);
        EXPECT_EQ(keyboard->Status(), c.status) << c.name;
        EXPECT_FALSE(Keyboard::Get().IsVisible()) << c.name;
        EXPECT_EQ(KeyboardGetText(), "start") << c.name;
    }
    // A new entry starts over.
    Open(0, false);
    EXPECT_EQ(keyboard->Status(), kKeyboardVisible);
}

TEST_F(KeyboardTest, EngineIndicesMapToTraitsAndHidingTheInputDependsOnTheKeyboardType)
{
    // Parameters reach the field without KeyboardShow, and null text reads back as empty. Engine
    // index 8 is not a system keyboard type: it becomes type 0 with word capitalization (2), while
    // index 7 below keeps its number and turns capitalization off.
    ShowKeyboard(8, false, false, true, true, nullptr, nullptr);
    // Held as a reference on purpose: the checks after the second ShowKeyboard read the same
    // field's new traits through it.
    const host::TextInputTraits& traits = keyboard->GetTextField()->Traits();
    EXPECT_EQ(traits.keyboardType, 0);
    EXPECT_EQ(traits.autocorrectionType, 1);
    EXPECT_EQ(traits.keyboardAppearance, 1);
    EXPECT_TRUE(traits.secureTextEntry);
    EXPECT_EQ(traits.autocapitalizationType, 2);
    EXPECT_EQ(KeyboardGetText(), "");
    ShowKeyboard(7, true, false, false, false, "a@b", "");
    EXPECT_EQ(traits.keyboardType, 7);
    EXPECT_EQ(traits.autocapitalizationType, 0);
    EXPECT_EQ(traits.autocorrectionType, 0);

    // A number pad has no return key: its field stays in sight whatever the engine asks.
    KeyboardSetInputHidden(true);
    Open(4, false);
    EXPECT_FALSE(keyboard->FieldToolbar()->IsHidden());
    EXPECT_EQ(keyboard->GetTextField()->Traits().returnKeyType, 0);
    KeyboardLostFocus();

    // The hidden flag set before the number pad entry is still in force here, as it belongs to the
    // delegate and not to one entry. With type 0 it does take effect: the return key becomes Done
    // (9), since no toolbar button is in sight to end the entry, and the area shrinks to the
    // keyboard's own 216 points.
    Open(0, false);
    EXPECT_TRUE(keyboard->FieldToolbar()->IsHidden());
    EXPECT_EQ(keyboard->GetTextField()->Traits().returnKeyType, 9);
    EXPECT_EQ(keyboard->QueryArea(), Rect(0, 451, 375, 216));
    // Showing it again while the keyboard is up takes effect at once.
    KeyboardSetInputHidden(false);
    EXPECT_FALSE(keyboard->FieldToolbar()->IsHidden());
    EXPECT_EQ(keyboard->GetTextField()->Traits().returnKeyType, 0);
}

TEST_F(KeyboardTest, MultiLineEditViewHeightFollowsTheScreenDensity)
{
    struct Case
    {
        const char* model;
        double height;
    };
    // Both profiles differ from the default in the model alone, so the screen stays 375 points
    // wide and only the height of the edit view changes. The identity is reset after the profile
    // is set so that the new model is the one looked up.
    for (const Case& c : {Case{"iPhone10,4", 75}, Case{"iPad2,1", 100}})
    {
        host::DeviceProfile profile;
        profile.model = c.model;
        host::Device::Current().SetProfile(profile);
        ResetDeviceIdentity();
        Open(0, true, "one\ntwo");
        ASSERT_EQ(Keyboard::Get().Input(), keyboard->GetTextView()) << c.model;
        // The accessory toolbar came with the text view and rides on the keyboard.
        EXPECT_EQ(keyboard->GetTextView()->InputAccessoryView().get(), keyboard->ViewToolbar());
        const Rect keyboardFrame = Keyboard::Get().Frame();
        // The view's bottom edge touches the keyboard's top edge. With that top at 451, a height
        // of 75 puts the view at y 376 and a height of 100 at y 351.
        EXPECT_EQ(keyboard->EditView()->Frame(), Rect(0, keyboardFrame.origin.y - c.height, 375, c.height)) << c.model;
        Keyboard::Get().PressDone();
        EXPECT_EQ(keyboard->Status(), kKeyboardDone) << c.model;
        EXPECT_EQ(KeyboardGetText(), "one\ntwo");
    }
}

TEST_F(KeyboardTest, AKeyboardMovedBelowTheViewCountsAsHiddenButARotationKeepsIt)
{
    Open(0, false);
    // The view ends at 667, so a keyboard starting at 700 is wholly out of sight. The frame is
    // only announced through the notification; the host's keyboard itself is not moved.
    const Rect below(0, 700, 375, 216);
    host::Dictionary info;
    info.Set(host::kKeyboardFrameEndUserInfoKey, host::MakeRectValue(below));
    host::NotificationCenter::Default().Post(host::kKeyboardDidChangeFrameNotification, nullptr, info);
    EXPECT_FALSE(keyboard->Active());
    EXPECT_EQ(keyboard->QueryArea(), Rect());
    KeyboardLostFocus();

    Open(0, false);
    // Between StartReorientation and FinishReorientation a hide notification is ignored, because
    // the system hides and shows the keyboard around a turn while the entry goes on. The same
    // notification posted after the finish ends the active state, which shows that the bracket
    // alone made the difference.
    KeyboardDelegate::StartReorientation();
    host::NotificationCenter::Default().Post(host::kKeyboardWillHideNotification, nullptr, info);
    EXPECT_TRUE(keyboard->Active());
    EXPECT_EQ(keyboard->QueryArea(), Rect(0, 411, 375, 256));
    KeyboardDelegate::FinishReorientation();
    host::NotificationCenter::Default().Post(host::kKeyboardWillHideNotification, nullptr, info);
    EXPECT_FALSE(keyboard->Active());
}

TEST_F(KeyboardTest, TypingOrPastingAnEmojiAnywhereIsRefusedWhole)
{
    Open(0, false, "");
    // The accented letter comes once as a single code point and once as a plain e with the
    // combining mark U+0301; neither form may be taken for an emoji.
    EXPECT_TRUE(Keyboard::Get().TypeText("caf\xC3\xA9 e\xCC\x81"));                 // marks, not emoji
    EXPECT_FALSE(Keyboard::Get().TypeText("a\xF0\x9F\x98\x80z"));                    // U+1F600 inside
    EXPECT_FALSE(Keyboard::Get().TypeText(std::string(200000, 'x') + "\xE2\x98\x80")); // U+2600 at the end of a long paste
    // Nothing of a refused insertion stays, not even the plain letters before the emoji, so the
    // text is what the first call left.
    EXPECT_EQ(KeyboardGetText(), "caf\xC3\xA9 e\xCC\x81");
}

TEST(EmojiTest, SequencesThatCountAsEmoji)
{
    struct Case
    {
        std::u16string text;
        bool emoji;
    };
    // The rows sit on both sides of the limits: U+2199 counts and U+219A does not, U+3299 counts
    // and U+3298 does not. Text is UTF-16, so characters above U+FFFF are surrogate pairs. In the
    // unpaired case the units are D83D D83D DE00: the scan must drop the first unit alone, for
    // taking the first two together would leave DE00 on its own and miss U+1F600.
    const Case cases[] = {
        {u"", false},
        {u"plain text, 123", false},
        {u"\u00A9", true},
        {u"\u00AA", false},
        {u"\u2194\u2199\u219A", true},
        {u"x\u219A", false},
        {u"\u3299", true},
        {u"\u3298", false},
        {u"1\u20E3", true},                 // keycap
        {u"\U0001D000", true},              // first of the range
        {u"\U0001F9FF", true},              // last of the range
        {u"\U0001FA70", false},             // past it
        {u"\U0001CFFF", false},
        {u"\U0001F44D\U0001F3FD", true},    // with a skin-tone modifier
        {std::u16string(1, u'\xD83D'), false},                  // a lone high surrogate
        {std::u16string(u"ab") + char16_t(0xDE00) + u"c", false}, // a lone low surrogate
        {std::u16string(1, u'\xD83D') + u"\U0001F600", true},   // unpaired, then a real one
        {u"e\u0301\u2122", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringContainsEmoji(c.text), c.emoji) << host::UTF16ToUTF8(c.text);
}

TEST_F(KeyboardTest, TheEngineReachesTheKeyboardThroughTheShellRecord)
{
    InstallKeyboardCallbacks();
    ShellCallbacks& c = GetShellCallbacks();
    c.keyboardSetParams(0, true, false, false, false, "abc", "");
    c.showKeyboard();
    EXPECT_TRUE(c.keyboardIsActive());
    c.keyboardSetText("xyz");
    // The length comes back through the pointer beside the text. keyboardSetText replaced "abc" as
    // a whole, hence 3 and not 6.
    size_t length = 0;
    EXPECT_STREQ(c.keyboardText(&length), "xyz");
    EXPECT_EQ(length, 3u);
    c.keyboardLostFocus();
    EXPECT_TRUE(c.keyboardIsDone());
    EXPECT_FALSE(c.keyboardWasCanceled());
    EXPECT_TRUE(c.keyboardExists());
    // The record is shared by the whole process, so it is emptied again to keep these callbacks
    // from reaching later tests.
    c = ShellCallbacks{};
}

TEST_F(KeyboardTest, ASecondKeyboardIsAProgrammingError)
{
    // In this style the child process runs the test from its start, SetUp included, so the
    // delegate already exists there and the call below is the second creation.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(KeyboardDelegate::Initialize(), "called after creating keyboard");
}
} // namespace
