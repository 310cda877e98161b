// The input field's edits through the touch keyboard: how editing begins and ends, the keyboard's text
// and caret flowing back every late update, the kept highlight, the caret blink on unscaled time, and the
// label's visible window, caret quads and pointer placement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/Tests/ScriptedInput.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace InputFieldFocusTests
{
using namespace OrvixEngine::UI;
using namespace UITests;
using OrvixEngine::Vector2;

namespace
{
Ref<System::String> Text16(std::u16string_view text) { return System::String::FromUtf16(text); }
// A null string reads "none", which keeps it apart from an empty one in the journal and in the
// checks.
std::string Utf8(Ref<System::String> s) { return s ? s->ToUtf8() : std::string("none"); }

// The shell's one keyboard as the test drives it.
struct FakeKeyboard
{
    // The callbacks below are lambdas that capture nothing, so what they share with the test has
    // to be static.
    static inline std::string opened;
    static inline std::string text;
    static inline bool active, done, cancelled, hidden;
    // A start below 0 stands for a keyboard that reports no selection.
    static inline int32_t selStart = -1, selLength;
    static void Install(ShellCallbacks& c)
    {
        // Static state outlives a test, so the keyboard is put back to an open, empty one before
        // the next test uses it.
        opened.clear();
        text.clear();
        active = true;
        done = cancelled = hidden = false;
        selStart = -1;
        c.keyboardSetParams = [](int32_t type, bool autocorrect, bool multiline, bool secure, bool, const char* initial, const char*) {
            // The request is packed into one string that a test can compare whole: the type, then
            // a letter for autocorrection, multiline and secure entry, upper case when on, then
            // the initial text. "0AMs [hello]" is type 0 with correction, several lines, not
            // secure. The two unnamed parameters are not recorded.
            opened = std::to_string(type) + (autocorrect ? "A" : "a") + (multiline ? "M" : "m") + (secure ? "S" : "s") + " [" + initial + "]";
            text = initial;
            active = true;
        };
        // What the field writes back lands in the same string the test types into, so the test can
        // read what the keyboard shows afterwards.
        c.keyboardSetText = [](const char* t) { text = t; };
        c.keyboardText = [](size_t* length) {
            *length = text.size();
            // The pointer leads into the static string and holds until the text is next changed.
            return text.c_str();
        };
        c.keyboardIsActive = [] { return active; };
        c.keyboardIsDone = [] { return done; };
        c.keyboardWasCanceled = [] { return cancelled; };
        // This answer hangs on the selection start, so a test switches the keyboard's selection
        // reports on by setting selStart to 0 or more.
        c.keyboardExists = [] { return selStart >= 0; };
        c.keyboardSelection = [](int32_t* start, int32_t* length) {
            *start = selStart;
            *length = selLength;
        };
        c.keyboardLostFocus = [] { active = false; };
        c.showKeyboard = [] { active = true; };
        c.keyboardSetInputHidden = [](bool hide) { hidden = hide; };
    }
};

// An input source with an IME composition the test sets, recording the composition mode asked of it.
class ComposingInput : public ScriptedInput
{
    MR_CLASS(ComposingInput, ScriptedInput)
    Ref<System::String> composition;
    OrvixEngine::IMECompositionMode mode;
    void ctor() { Super::ctor(); }
    // With nothing set the answer is an empty string, so the field can take its length without a
    // null check.
    Ref<System::String> get_compositionString() override { return composition ? composition : Text16(u""); }
    OrvixEngine::IMECompositionMode get_imeCompositionMode() override { return mode; }
    void set_imeCompositionMode(OrvixEngine::IMECompositionMode value) override { mode = value; }
};

// The fixture puts a field of 300 x 30 on an overlay canvas, with the fake keyboard in place of
// the shell's. Nothing updates the field on its own here: the tests call LateUpdate and the event
// system's Update by hand, and read what the field raised from the journal.
class InputFieldFocusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The whole set of callbacks is copied before the fake ones go in, so TearDown can put
        // them all back with one assignment.
        saved = GetShellCallbacks();
        FakeKeyboard::Install(GetShellCallbacks());
        Ref<OrvixEngine::GameObject> go = scene.Make("EventSystem");
        system = UIScene::Add<EventSystem>(go);
        EventSystem::set_currentSystem(system);
        Ref<OrvixEngine::GameObject> canvas = layout.MakeCanvas("Canvas", OrvixEngine::RenderMode::ScreenSpaceOverlay);
        Ref<OrvixEngine::GameObject> fieldObject = layout.MakeElement("Field", canvas, Vector2{300, 30});
        Ref<Text> label = LayoutTests::LayoutScene::Add<Text>(layout.MakeElement("Label", fieldObject, Vector2{300, 30}));
        label->set_font(font.font);
        field = LayoutTests::LayoutScene::Add<InputField>(fieldObject);
        field->m_TextDisplay = label;
        // The field was enabled when it was added, before it had a display. Disabling and enabling
        // it again attaches its listeners to the label that was assigned since.
        field->OnDisable();
        field->OnEnable();
        field->get_onValueChanged()->AddListener(TextChangeEvent::Action::Create([](Ref<System::String> v) { s_Journal.push_back("changed " + Utf8(v)); }));
        field->get_onEditEnd()->AddListener(EditEndEvent::Action::Create([](Ref<System::String> v) { s_Journal.push_back("end " + Utf8(v)); }));
        s_Journal.clear();
    }
    void TearDown() override
    {
        // The key queue is shared by the whole process, and a test may end with events still in
        // it, as the escape test does.
        GUIEventQueueClear();
        GetShellCallbacks() = saved;
    }
    // The event system's one input module, reading `source`; the first update makes it active.
    Ref<ComposingInput> AddInputModule()
    {
        Ref<ComposingInput> source = UIScene::Add<ComposingInput>(system->get_gameObject());
        Ref<StandaloneInputModule> module = UIScene::Add<StandaloneInputModule>(system->get_gameObject());
        module->m_InputReplacement = source;
        system->Update();
        return source;
    }
    void Begin()
    {
        // Activation only leaves a request; the late update opens the keyboard and takes the
        // focus. The journal is cleared afterwards, so a test sees what happens from the start of
        // the edit.
        field->ActivateEditing();
        field->LateUpdate();
        ASSERT_TRUE(field->get_hasFocus());
        s_Journal.clear();
    }
    // The keyboard shows `typed` at the next late update.
    void Type(const char* typed)
    {
        // The keyboard's text is replaced as a whole, as a shell would report it, and not extended
        // by what is typed.
        FakeKeyboard::text = typed;
        field->LateUpdate();
    }

    ShellCallbacks saved;
    ScriptedClock clock;
    UIScene scene;
    LayoutTests::LayoutScene layout;
    LayoutTests::DynamicTestFont font;
    Ref<EventSystem> system;
    Ref<InputField> field;
};
InputEvent QueuedKey(int32_t keyCode)
{
    InputEvent e;
    e.type = 4; // key press
    // The codes the tests pass are 8 for backspace, 27 for escape and 127 for delete.
    e.keyCode = static_cast<uint16_t>(keyCode);
    return e;
}
} // namespace

MR_DESCRIBE(ComposingInput, "TestScripts.dll", "UITests")
{
    MR_FIELD(composition);
    MR_CTOR();
}

TEST_F(InputFieldFocusTest, AClickOrSelectionBeginsEditingAtTheNextLateUpdateWithTheKeyboardOpen)
{
    field->set_text(Text16(u"hello"));
    s_Journal.clear();
    Ref<PointerEventRecord> right = PointerEventRecord::New(system);
    right->pointerButton = PointerButton::Right;
    // The button is looked at when the click arrives: a right click leaves no request behind, so
    // the late update after it starts nothing.
    field->ReceivePointerClick(right);
    field->LateUpdate();
    EXPECT_FALSE(field->get_hasFocus()) << "a right click";

    Ref<PointerEventRecord> left = PointerEventRecord::New(system);
    left->pointerButton = PointerButton::Left;
    field->ReceivePointerClick(left);
    EXPECT_FALSE(field->get_hasFocus()) << "not before the late update";
    field->LateUpdate();
    ASSERT_TRUE(field->get_hasFocus());
    EXPECT_EQ(NameOf(system->get_selection()), "Field");
    EXPECT_EQ(FakeKeyboard::opened, "0ams [hello]");
    EXPECT_EQ(field->get_caretIndex(), 5) << "the caret goes to the end";

    field->ReceiveSubmit(nullptr);
    // The field already has the focus, so a submit must not leave a request that would begin a new
    // edit once this one ends. The same call after the edit does leave one.
    EXPECT_FALSE(field->m_ActivatePending) << "submit while editing";

    // A hidden keyboard comes back with the field's text.
    FakeKeyboard::active = false;
    FakeKeyboard::text = "other";
    // The field already has the focus, so this call brings the existing keyboard back without
    // waiting for a late update. The field's own text replaces "other", which the field has not
    // taken.
    field->ActivateEditing();
    EXPECT_TRUE(FakeKeyboard::active);
    EXPECT_EQ(FakeKeyboard::text, "hello");

    field->DeactivateEditing();
    // There is no "changed" entry, because the text "other" never reached the field.
    EXPECT_EQ(s_Journal, (std::vector<std::string>{"end hello"}));
    EXPECT_EQ(NameOf(system->get_selection()), "Field") << "ending an edit keeps the selection";
    field->ReceiveSubmit(nullptr);
    EXPECT_TRUE(field->m_ActivatePending);

    // A masked field opens a secure keyboard without correction.
    field->DeactivateEditing();
    field->set_inputType(InputKind::Masked);
    field->ActivateEditing();
    field->LateUpdate();
    // The type is still 0; masking shows in the secure flag alone.
    EXPECT_EQ(FakeKeyboard::opened, "0amS [hello]");
    field->DeactivateEditing();
    field->set_inputType(InputKind::Corrected);
    field->set_lineMode(LineMode::MultiLineReturnBreaks);
    field->ActivateEditing();
    field->LateUpdate();
    EXPECT_EQ(FakeKeyboard::opened, "0AMs [hello]");
}

TEST_F(InputFieldFocusTest, KeyboardTextIsValidatedCutAndShownBackEveryLateUpdate)
{
    struct Case
    {
        ContentKind kind;
        LineMode mode;
        int32_t limit;
        bool readOnly;
        const char* typed;
        const char* value;
        // This column is compared only while the edit goes on. In the rows where a line break
        // submits the text, the edit is over and the keyboard is no longer looked at.
        const char* keyboard;
        bool editing;
        const char* why;
    } cases[] = {
        {ContentKind::PlainText, LineMode::OneLine, 0, false, "abc", "abc", "abc", true, "plain text"},
        {ContentKind::WholeNumber, LineMode::OneLine, 0, false, "1a2", "12", "12", true, "validated, the keyboard shows the result"},
        {ContentKind::PlainText, LineMode::OneLine, 3, false, "abcdef", "abc", "abc", true, "cut at the limit"},
        {ContentKind::PlainText, LineMode::OneLine, 2, false, "a\xF0\x9F\x98\x80", "a", "a", true, "the cut keeps a pair whole"},
        {ContentKind::PlainText, LineMode::OneLine, 0, true, "xyz", "", "", true, "read-only undoes typing"},
        {ContentKind::PlainText, LineMode::MultiLineReturnBreaks, 0, false, "a\rb", "a\nb", "a\nb", true, "a return breaks the line"},
        {ContentKind::PlainText, LineMode::MultiLineReturnSubmits, 2, false, "abcd\ne", "ab", "", false, "what is submitted keeps to the limit"},
        {ContentKind::PlainText, LineMode::MultiLineReturnSubmits, 0, false, "ab\ncd", "ab", "", false, "a line feed submits the text before it"},
    };
    for (const Case& c : cases)
    {
        field->set_contentKind(c.kind);
        field->set_lineMode(c.mode);
        field->set_characterLimit(c.limit);
        // An earlier row may have left the field read-only, so that is lifted before the text is
        // emptied and a new edit begins.
        field->set_isReadOnly(false);
        field->set_text(Text16(u""));
        Begin();
        // Read-only is switched on after the edit has begun, so the row tests typing into an open
        // keyboard.
        field->set_isReadOnly(c.readOnly);
        Type(c.typed);
        // In the row with the limit of 2 the typed text is three UTF-16 units: the letter and a
        // surrogate pair. A cut after two units would split the pair, so the pair is dropped whole
        // and "a" remains.
        EXPECT_EQ(Utf8(field->get_text()), c.value) << c.why;
        EXPECT_EQ(field->get_hasFocus(), c.editing) << c.why;
        if (c.editing)
        {
            EXPECT_EQ(FakeKeyboard::text, c.keyboard) << c.why;
            // The caret goes behind the text that was accepted, not behind what was typed: "1a2"
            // becomes "12" and leaves it at 2.
            EXPECT_EQ(field->get_caretIndex(), field->get_text()->get_Length()) << c.why;
        }
        field->DeactivateEditing();
    }

    // Where the keyboard reports its selection, the caret follows it, inside the text.
    field->set_lineMode(LineMode::OneLine);
    field->set_text(Text16(u"abcd"));
    Begin();
    // From now on the fake keyboard reports a selection. Start 1 and length 2 become an anchor at
    // 1 and a focus at 1 + 2 = 3.
    FakeKeyboard::selStart = 1;
    FakeKeyboard::selLength = 2;
    field->LateUpdate();
    EXPECT_EQ(field->get_anchorIndex(), 1);
    EXPECT_EQ(field->get_focusIndex(), 3);
    // The end would be 1 + 40 = 41, so the focus is held at 4, the length of the text.
    FakeKeyboard::selLength = 40;
    field->LateUpdate();
    EXPECT_EQ(field->get_focusIndex(), 4);
}

TEST_F(InputFieldFocusTest, EndingTheEditNotifiesInOrder)
{
    field->set_text(Text16(u"start"));
    // Done: the keyboard's text is applied, then the edit ends and the field is deselected.
    Begin();
    // Text and the done flag arrive together, so one late update has to take the text first and
    // end the edit second. The journal keeps that order.
    FakeKeyboard::text = "done";
    FakeKeyboard::done = true;
    field->LateUpdate();
    EXPECT_EQ(s_Journal, (std::vector<std::string>{"changed done", "end done"}));
    EXPECT_FALSE(field->get_hasFocus());

    // Cancelled: applied, then the text editing began with comes back.
    FakeKeyboard::done = false;
    Begin();
    FakeKeyboard::text = "typed";
    // A cancelled keyboard also counts as done. The typed text is applied first, so listeners hear
    // of two changes: "typed", then the return to "done", the value the first part of this test
    // left.
    FakeKeyboard::done = FakeKeyboard::cancelled = true;
    field->LateUpdate();
    EXPECT_EQ(s_Journal, (std::vector<std::string>{"changed typed", "changed done", "end done"}));
    EXPECT_TRUE(field->get_editCancelled());

    // A keyboard that went away ends the edit without taking text.
    FakeKeyboard::done = FakeKeyboard::cancelled = false;
    Begin();
    FakeKeyboard::text = "lost";
    // Without a keyboard object the late update ends the edit before it reads any text, so "lost"
    // leaves no "changed" entry.
    field->m_OpenKeyboard = nullptr;
    field->LateUpdate();
    EXPECT_EQ(s_Journal, (std::vector<std::string>{"end done"}));

    // Disabling while editing ends the edit.
    Begin();
    // Disabling ends the edit inside this call, with no late update in between, and the listeners
    // still hear of it.
    field->set_enabled(false);
    EXPECT_EQ(s_Journal, (std::vector<std::string>{"end done"}));
    EXPECT_FALSE(field->get_hasFocus());
}

TEST_F(InputFieldFocusTest, APressKeepsTheHighlightUntilTheEditEnds)
{
    using OrvixEngine::Color;
    // Each state tints the label its own colour.
    const Color normal{1, 0, 0, 1}, highlighted{0, 1, 0, 1}, pressed{0, 0, 1, 1}, disabled{0, 0, 0, 1};
    TransitionColors colors = field->get_colors();
    colors.m_Normal = normal;
    colors.m_Highlighted = highlighted;
    colors.m_Pressed = pressed;
    colors.m_Disabled = disabled;
    // With a multiplier of 1 the label shows the state's colour itself, so the colours can be
    // compared exactly.
    colors.m_TintMultiplier = 1.0f;
    field->set_colors(colors);
    // The label is made the target of the tint, so the colour can be read from its canvas
    // renderer.
    field->set_targetGraphic(field->m_TextDisplay);
    const auto shown = [&] { return field->m_TextDisplay->get_ownCanvasRenderer()->GetColor(); };
    // The steps build on one another within a single edit. Before the press a normal state shows
    // as normal; after it, both the normal and the disabled state are shown as highlighted.
    const struct
    {
        SelectionState asked;
        Color shown;
    } steps[] = {
        {SelectionState::Normal, normal},
        {SelectionState::Pressed, pressed},
        {SelectionState::Normal, highlighted},
        {SelectionState::Disabled, highlighted},
    };
    Begin();
    for (const auto& s : steps)
    {
        // The second argument makes the change instant, so the colour can be read at once without
        // moving the clock.
        field->DoStateTransition(s.asked, true);
        EXPECT_TRUE(shown() == s.shown) << static_cast<int32_t>(s.asked);
    }
    field->DeactivateEditing();
    field->DoStateTransition(SelectionState::Normal, true);
    EXPECT_TRUE(shown() == normal) << "the edit is over";
}

TEST_F(InputFieldFocusTest, TheCaretBlinksOnUnscaledTimeFromTheLastRestart)
{
    // The blink is a coroutine and needs these frames to run. They are set up before the edit
    // begins.
    LayoutTests::CoroutineFrames frames;
    field->set_blinkRate(0.0f);
    Begin();
    EXPECT_TRUE(field->m_CaretShown);
    EXPECT_FALSE(field->m_BlinkRoutine) << "no blinking at rate 0";

    clock.Set(10.0);
    // Changing the rate during an edit starts the routine at once, with no need for a new edit.
    field->set_blinkRate(2.0f); // a period of half a second
    EXPECT_TRUE(field->m_BlinkRoutine);
    // The blink is counted from this moment, 10.0 on the clock.
    field->RestartBlink();
    const struct
    {
        double at;
        bool shown;
    } ticks[] = {{10.1, true}, {10.3, false}, {10.49, false}, {10.6, true}, {10.8, false}};
    for (const auto& t : ticks)
    {
        // The time moves before the step, because the routine reads the clock while it runs.
        clock.Set(t.at);
        frames.Step();
        EXPECT_EQ(field->m_CaretShown, t.shown) << t.at;
    }
    field->DeactivateEditing();
    // One more step gives the routine the chance to see that the edit is over.
    frames.Step();
    EXPECT_FALSE(field->m_BlinkRoutine) << "the routine ends with the edit";
}

TEST_F(InputFieldFocusTest, TheLabelShowsAWindowAroundTheCaretAndTheCaretIsDrawnInTheLatePass)
{
    field->set_hideMobileInput(true); // the field draws its own caret
    field->set_text(Text16(u"the quick brown fox jumps over the lazy dog and keeps on running far away"));
    Begin();
    Ref<Text> label = field->m_TextDisplay;
    const int32_t length = field->get_text()->get_Length();
    EXPECT_EQ(field->m_VisibleEnd, length) << "the caret at the end is in view";
    EXPECT_GT(field->m_VisibleStart, 0) << "the text is longer than the label";
    // The label holds the part of the value from the window's start. It runs to the end of the
    // value here because the window ends there too.
    EXPECT_EQ(Utf8(label->get_text()), Utf8(field->get_text()->Substring(field->m_VisibleStart)));
    // The window follows the caret within this call, so the new bounds can be read without a
    // frame.
    field->MoveToStart(false);
    EXPECT_EQ(field->m_VisibleStart, 0);
    EXPECT_LT(field->m_VisibleEnd, length);

    OrvixEngine::Canvas::ForceUpdateCanvases(); // the label lays out, then the caret is drawn
    ASSERT_TRUE(field->m_CaretRenderer);
    EXPECT_EQ(NameOf(field->m_CaretRect->get_gameObject()), "Field Input Caret");
    EXPECT_EQ(field->get_caretMesh()->get_vertices()->get_Length(), 4) << "one caret quad";
    // As soon as anchor and focus differ, a highlight over the selected characters takes the place
    // of the caret. It is also a single quad on one line, so the vertex count stays at 4.
    field->set_anchorIndex(0);
    field->set_focusIndex(3);
    OrvixEngine::Canvas::ForceUpdateCanvases(); // the label lays out, then the caret is drawn
    EXPECT_EQ(field->get_caretMesh()->get_vertices()->get_Length(), 4) << "one selection rectangle on one line";

    // A press while editing puts the caret at the nearest character boundary.
    Ref<OrvixEngine::TextGenerator> g = label->get_generator();
    const float ppu = label->get_pixelsPerUnit();
    const OrvixEngine::UICharInfo third = g->get_characters()->get_Item(2);
    // The generator measures in pixels and the label in units, hence the division. One unit below
    // the top of the first line is safely within that line.
    const float y = g->get_lines()->get_Item(0).topY / ppu - 1.0f;
    // A point 0.2 units right of the third character's left edge is nearer to that edge than to
    // its right one, so it gives index 2 and not 3.
    EXPECT_EQ(field->CharIndexAtPoint(Vector2{third.cursorPos.x / ppu + 0.2f, y}), 2);
    // A point far to the right gives the end of the line. The index counts from the start of the
    // visible text, so the start of the window has to be added to place it in the whole value.
    EXPECT_EQ(field->CharIndexAtPoint(Vector2{1.0e4f, y}), field->m_VisibleEnd - field->m_VisibleStart);

    field->set_inputType(InputKind::Masked);
    field->set_text(Text16(u"pin"));
    // Masking affects what the label shows, one asterisk for each of the three characters.
    EXPECT_EQ(Utf8(label->get_text()), "***");
}
TEST_F(InputFieldFocusTest, AMultiLineWindowHoldsTheLinesThatFitAndASelectionDrawsOneRectanglePerLine)
{
    field->set_hideMobileInput(true);
    field->set_lineMode(LineMode::MultiLineReturnBreaks);
    Ref<Text> label = field->m_TextDisplay;
    // A single line is laid out first to measure the line height, because the sizes below are
    // given as multiples of it.
    field->set_text(Text16(u"l0"));
    const float lineHeight = static_cast<float>(field->get_labelGenerator()->get_lines()->get_Item(0).height) / label->get_pixelsPerUnit();
    ASSERT_GT(lineHeight, 0.0f);
    // Room for two lines and a half.
    label->get_ownRect()->set_sizeDelta(Vector2{300.0f, 2.5f * lineHeight});
    // Six lines of two characters and five breaks make a length of 17, with line n beginning at
    // index 3n.
    field->set_text(Text16(u"l0\nl1\nl2\nl3\nl4\nl5"));
    Begin();
    const int32_t length = field->get_text()->get_Length();
    // The field's own generator lays out the whole value, all six lines, while the label gets the
    // visible part only.
    ASSERT_EQ(field->get_labelGenerator()->get_lineCount(), 6);
    EXPECT_EQ(field->m_VisibleEnd, length) << "the caret at the end is in view";
    // Two and a half lines have room for two whole ones. The window ends with the last line and
    // starts at "l4", at index 4 x 3 = 12.
    EXPECT_EQ(field->m_VisibleStart, 12) << "the window grows upward from the caret's line while lines fit";
    EXPECT_EQ(Utf8(label->get_text()), "l4\nl5");

    field->MoveToStart(false);
    EXPECT_EQ(field->m_VisibleStart, 0);
    // The window ends before the break that follows "l1", so its end is 5 and not 6.
    EXPECT_EQ(field->m_VisibleEnd, 5) << "down from the first line until the next would not fit";
    EXPECT_EQ(Utf8(label->get_text()), "l0\nl1");

    // Taller: three lines fit; a selection across them is three rectangles.
    label->get_ownRect()->set_sizeDelta(Vector2{300.0f, 3.5f * lineHeight});
    field->set_anchorIndex(1);
    // The third line begins at index 6, so a selection from 1 to 7 takes the end of the first
    // line, all of the second and the first character of the third.
    field->set_focusIndex(7);
    // Changing the label's size alone is not relied on to move the window; this call works it out
    // again for the new height.
    field->ForceRefreshLabel();
    ASSERT_EQ(Utf8(label->get_text()), "l0\nl1\nl2");
    OrvixEngine::Canvas::ForceUpdateCanvases();
    // Three rectangles of four corners make 12 vertices, and two triangles for each make 3 x 6 =
    // 18 indices.
    EXPECT_EQ(field->get_caretMesh()->get_vertices()->get_Length(), 12);
    EXPECT_EQ(field->get_caretMesh()->GetIndices(0)->get_Length(), 18);
}

TEST_F(InputFieldFocusTest, TheSelectedFieldTakesQueuedKeysOnlyWhileEditing)
{
    Ref<ComposingInput> source = AddInputModule();
    field->set_hideMobileInput(true);
    field->set_text(Text16(u"hello"));
    s_Journal.clear();
    // Selecting the field only asks for an edit, as a click does. The key is already waiting when
    // the first update runs, and the field must leave it in the queue until a late update has
    // begun the edit.
    system->Select(field->get_gameObject());
    GUIEventQueuePush(QueuedKey(8));
    system->Update();
    EXPECT_EQ(GUIEventQueueCount(), 1) << "not editing yet: the queue is left to others";
    EXPECT_EQ(Utf8(field->get_text()), "hello");

    field->LateUpdate();
    ASSERT_TRUE(field->get_hasFocus());
    EXPECT_TRUE(FakeKeyboard::hidden) << "a touch source hides the keyboard's own entry line";
    system->Update();
    EXPECT_EQ(GUIEventQueueCount(), 0);
    EXPECT_EQ(Utf8(field->get_text()), "hell") << "backspace at the caret, which begins at the end";

    // Select-all by command, delete, then escape: the edit ends there and what follows stays queued.
    InputEvent selectAll;
    selectAll.type = 14; // command run
    selectAll.SetCommandName("SelectAll");
    GUIEventQueuePush(selectAll);
    GUIEventQueuePush(QueuedKey(127));
    // Escape ends the edit and brings back "hello", the text it began with. The backspace pushed
    // after it is then no longer the field's to take, which leaves one event in the queue.
    GUIEventQueuePush(QueuedKey(27));
    GUIEventQueuePush(QueuedKey(8));
    // The mode is set to a value that ending the edit has to change, or the last check would prove
    // nothing.
    source->mode = OrvixEngine::IMECompositionMode::On;
    system->Update();
    // The first entry comes from the backspace before this batch, as the journal was not cleared
    // since. "changed " with nothing behind it is the delete of the whole selection.
    EXPECT_EQ(s_Journal, (std::vector<std::string>{"changed hell", "changed ", "changed hello", "end hello"}));
    EXPECT_FALSE(field->get_hasFocus());
    EXPECT_EQ(GUIEventQueueCount(), 1);
    EXPECT_EQ(source->mode, OrvixEngine::IMECompositionMode::Auto) << "ending the edit hands the IME back";
}

TEST_F(InputFieldFocusTest, ACompositionShiftsEveryIndexAndFreezesThePublicSetters)
{
    Ref<ComposingInput> source = AddInputModule();
    field->set_text(Text16(u"abc"));
    field->set_caretIndex(1);
    source->composition = Text16(u"xy");
    // The getters add the length of the composition to the stored index: 1 + 2 = 3.
    EXPECT_EQ(field->get_anchorIndex(), 3);
    EXPECT_EQ(field->get_focusIndex(), 3);
    EXPECT_EQ(field->get_caretIndex(), 3);
    field->set_anchorIndex(0);
    field->set_focusIndex(0);
    field->set_caretIndex(0);
    // The anchor is written while the composition is still set, and reads 2 once it is gone. The
    // focus still reads the 1 from before, so the three public calls above changed nothing.
    field->set_anchorInternal(2); // the internal setter stores the raw index
    source->composition = nullptr;
    EXPECT_EQ(field->get_anchorIndex(), 2);
    EXPECT_EQ(field->get_focusIndex(), 1) << "the public setters did nothing";
}

TEST_F(InputFieldFocusTest, DisablingDropsTheDisplayListenersAndTheCaretMesh)
{
    Ref<Text> label = field->m_TextDisplay;
    field->set_text(Text16(u"shown"));
    // The test keeps its own reference to the mesh, so it can tell a destroyed mesh from one the
    // field has merely let go of.
    Ref<OrvixEngine::Mesh> mesh = field->get_caretMesh();
    field->OnDisable();
    EXPECT_FALSE(Exists(mesh)) << "destroyed at once";
    EXPECT_FALSE(field->m_CaretMesh);
    // The value is written past its setter, which would refresh the label itself. Only the field's
    // listener on the label could bring the new value over now.
    field->m_Value = Text16(u"hidden");
    label->MarkGeometryDirty();
    EXPECT_EQ(Utf8(label->get_text()), "shown") << "no label refresh from a disabled field";

    field->OnEnable();
    // Enabling the field works out its window again from the present value: "hidden" has six
    // characters.
    EXPECT_EQ(field->m_VisibleEnd, 6);
    field->m_Value = Text16(u"again");
    label->MarkGeometryDirty();
    EXPECT_EQ(Utf8(label->get_text()), "again") << "the listeners are back";
}
// The sign rules of the number kinds read the indices as scripts do, with an IME composition counted.
TEST_F(InputFieldFocusTest, NumberSignRulesCountTheCompositionInTheSelection)
{
    Ref<StandaloneInputModule> module = UIScene::Add<StandaloneInputModule>(system->get_gameObject());
    Ref<ScriptedInput> input = UIScene::Add<ScriptedInput>(system->get_gameObject());
    module->m_InputReplacement = input;
    // The module is made the active one directly, so no update of the event system runs in this
    // test.
    system->m_ActiveModule = module;
    field->set_contentKind(ContentKind::WholeNumber);
    field->m_SelAnchor = 0;
    field->m_SelFocus = 1;
    // The stored selection covers index 0 to 1. The composition "ab" moves both ends by 2, so the
    // rules see 2 to 3, which no longer touches the minus or the start.
    for (const char16_t* composing : {static_cast<const char16_t*>(nullptr), u"ab"})
    {
        input->composition = composing ? Text16(composing) : nullptr;
        const bool plain = composing == nullptr;
        // A return of 0 means the character is refused. A digit may not go in front of a minus
        // unless the minus is selected and so about to be replaced.
        EXPECT_EQ(field->ValidateChar(Text16(u"-5"), 0, u'1'), plain ? u'1' : 0) << "the minus is in the selection only without a composition";
        EXPECT_EQ(field->ValidateChar(Text16(u"5"), 1, u'-'), plain ? u'-' : 0) << "the selection starts at 0 only without a composition";
    }
    // The composition and the active module were set by hand, so they are taken back by hand
    // before the fixture is torn down.
    input->composition = nullptr;
    system->m_ActiveModule = nullptr;
}
// The old screen-to-label conversion stays callable by scripts, marked obsolete with its replacement named;
// on an overlay canvas it is the label's inverse transform of the screen point.
TEST_F(InputFieldFocusTest, TheOldScreenToLabelConversionIsMarkedObsoleteAndStillAnswers)
{
    // The method is looked up by name and parameter count, the way a script would reach it.
    const mr::Method* method = InputField::StaticClass()->FindMethod("ScreenPointToLabelSpace", 1);
    ASSERT_NE(method, nullptr);
    std::string text = "none";
    // The attribute is found by its class. If the method did not carry it, the text would stay
    // "none" and the comparison below would show that.
    for (const mr::CustomAttribute& a : method->attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<System::ObsoleteAttribute>())
            text = static_cast<System::ObsoleteAttribute*>(a.GetInstance())->get_Message()->ToUtf8();
    EXPECT_EQ(text, "This function is no longer used. Please use RectTransformUtility.ScreenPointToLocalPointInRectangle() instead.");

    Ref<OrvixEngine::Transform> label = field->m_TextDisplay->get_transform();
    const OrvixEngine::Vector3 at = label->get_position();
    const OrvixEngine::Vector3 expected = label->InverseTransformPoint(OrvixEngine::Vector3{at.x + 6.0f, at.y - 4.0f, 0.0f});
    // On an overlay canvas screen and world positions agree, so the label's own position can serve
    // as the screen point. The offset of 6 to the right and 4 down must keep its signs in label
    // space.
    const Vector2 local = field->ScreenPointToLabelSpace(Vector2{at.x + 6.0f, at.y - 4.0f});
    EXPECT_NEAR(local.x, expected.x, 1e-3f);
    EXPECT_NEAR(local.y, expected.y, 1e-3f);
    EXPECT_GT(local.x, 0.0f);
    EXPECT_LT(local.y, 0.0f);
}
// The field sizes itself from its value: unbounded in width, and wrapped to its display's width in height.
TEST_F(InputFieldFocusTest, TheFieldSizesItselfFromItsValueThroughItsDisplay)
{
    field->set_lineMode(LineMode::MultiLineReturnBreaks);
    field->set_text(Text16(u"ab"));
    // The sizes of the short text are kept as the measure for the long one, so the test does not
    // depend on the metrics of the font.
    const float shortWidth = field->get_preferredWidth();
    const float shortHeight = field->get_preferredHeight();
    EXPECT_GT(shortWidth, 0.0f);
    EXPECT_GT(shortHeight, 0.0f);
    std::u16string words;
    // Sixty words of five characters give 300 characters, far too many for one line of the 300
    // units wide display.
    for (int i = 0; i < 60; ++i)
        words += u"word ";
    field->set_text(Text16(words));
    const float wideHeight = field->get_preferredHeight();
    EXPECT_GT(field->get_preferredWidth(), 300.0f) << "the width ignores the display's extent";
    EXPECT_GT(wideHeight, 2.0f * shortHeight) << "the height wraps within the display's width";
    // Halving the width changes the display and not the value, so the greater height must come
    // from measuring against the new width.
    field->m_TextDisplay->get_rectTransform()->set_sizeDelta(Vector2{150, 30});
    EXPECT_GT(field->get_preferredHeight(), wideHeight) << "a narrower display wraps into more lines";
    EXPECT_EQ(field->get_flexibleWidth(), -1.0f);
    EXPECT_EQ(field->get_flexibleHeight(), -1.0f);
    EXPECT_EQ(field->get_layoutPriority(), 1);

    // Without a display there is no font or width to measure with, and both preferred sizes are 0.
    field->m_TextDisplay = nullptr;
    EXPECT_EQ(field->get_preferredWidth(), 0.0f);
    EXPECT_EQ(field->get_preferredHeight(), 0.0f);
}
} // namespace InputFieldFocusTests
