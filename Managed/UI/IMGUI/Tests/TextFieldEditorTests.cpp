// The GUI text editor: word and paragraph moves, focus, deletion at the ends, pasting into one line, key
// bindings that ignore caps lock, indices that never split a surrogate pair, and the desktop text field.
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/Invoke.h"
#include "Managed/UI/IMGUI/TextFieldEditor.h"
#include "Managed/UI/IMGUI/Tests/ReportedPlatform.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"

namespace IMGUITests
{
using mr::Ref;
using namespace OrvixEngine;
using O = EditOperation;

namespace
{
// Builds an editor holding the text with the caret and anchor where a case wants them. Without an
// anchor argument nothing is selected.
Ref<TextFieldEditor> Editor(const char16_t* text, int32_t caret = 0, int32_t anchor = -1)
{
    Ref<TextFieldEditor> e = mr::New<TextFieldEditor>();
    // The text goes in first because the editor holds its indices inside the current text; a caret
    // set on a still empty editor would end up at 0.
    e->set_text(mr::Str(text));
    e->set_caretIndex(caret);
    // A negative anchor stands for "same as the caret", so a negative index cannot be tried
    // through this helper; the index test calls the setters itself.
    e->set_anchorIndex(anchor < 0 ? caret : anchor);
    return e;
}
// Copies the characters, so the result stays valid when the editor's text is replaced afterwards.
std::u16string Text(const Ref<TextFieldEditor>& e) { return std::u16string(e->get_text()->View()); }
} // namespace

// The next word start lies past the blanks after a word: in "ab  cd" 0 leads to 4. Punctuation
// stops the move, so "ab, cd" gives 2, yet an apostrophe belongs to its word, so "it's x" gives 5,
// past the space. A tab or line feed is a stop of its own: in "a\tb" 1 leads to 2.
TEST(TextFieldEditor, WordMovesFollowCharacterClasses)
{
    struct Case
    {
        const char16_t* text;
        // The index both questions are asked from. It is passed as an argument; the editor's own
        // caret stays where the helper put it, at 0.
        int32_t from;
        int32_t next, previous;
    } cases[] = {
        {u"ab  cd", 0, 4, 0},
        {u"ab  cd", 4, 6, 0},
        {u"ab  ", 4, 4, 0},
        {u"ab", 1, 2, 0},
        {u"a\tb", 1, 2, 0},
        {u"a\nb", 1, 2, 0},
        {u"ab, cd", 0, 2, 0},
        {u"it's x", 0, 5, 0},
        {u"\u0628\u0628-x", 0, 2, 0}, // letters of a script without case are word characters
        {u"\u0663\u0663.", 0, 2, 0},  // so are decimal digits of any script
        {u"x-\u0628\u0628", 4, 4, 2},
    };
    for (const Case& c : cases)
    {
        Ref<TextFieldEditor> e = Editor(c.text);
        // The message narrows each UTF-16 unit to a char, so the Arabic rows do not read properly
        // in a failure report; the comparison itself is not affected.
        EXPECT_EQ(e->NextWordStart(c.from), c.next) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) << " " << c.from;
        EXPECT_EQ(e->PreviousWordStart(c.from), c.previous) << c.from;
    }
}

// A script building its own field on the editor reaches its focus, word and line helpers by name.
TEST(TextFieldEditor, ScriptsReachTheFocusWordAndLineHelpersByName)
{
    mr::Class* klass = TextFieldEditor::StaticClass();
    const struct
    {
        const char* name;
        // Part of the lookup: a method is found by its name together with its number of arguments,
        // so adding a parameter to a helper breaks scripts just as renaming it does.
        int arguments;
    } helpers[] = {{"GainFocus", 0}, {"LoseFocus", 0}, {"EndOfClass", 2}, {"NextWordStart", 1}, {"PreviousWordStart", 1}, {"NextSeparator", 1},
        {"PreviousSeparator", 1}, {"EndOfLine", 1}, {"VisualLineStart", 1}, {"VisualLineEnd", 1}};
    for (const auto& helper : helpers)
        EXPECT_NE(klass->FindMethod(helper.name, helper.arguments), nullptr) << helper.name;
    Ref<TextFieldEditor> e = Editor(u"ab  cd");
    int32_t from = 0;
    // A value argument is handed over by its address, so the variable must live until the call
    // returns.
    void* args[] = {&from};
    // Receives what the managed method raises; it is checked before the result is touched.
    mr::Exception* raised = nullptr;
    mr::Object* result = mr::Invoke(klass->FindMethod("NextWordStart", 1), e.Get(), args, &raised);
    ASSERT_EQ(raised, nullptr);
    ASSERT_NE(result, nullptr);
    // The returned integer comes boxed in an object, so its value is read through the address
    // inside the box. From 0 in "ab  cd" the next word starts at 4.
    EXPECT_EQ(*static_cast<int32_t*>(mr::UnboxAddress(result)), 4);
}

TEST(TextFieldEditor, OperationsMoveDeleteAndPasteWithinTheText)
{
    struct Case
    {
        const char* what;
        const char16_t* text;
        // The caret comes first: 3, 1 is a selection of units 1 to 3 with the caret at its end,
        // and 1, 3 is the same selection with the caret at its start.
        int32_t caret, anchor;
        O operation;
        // False in every row, and the moves still treat a line feed in the text as the end of a
        // line: in "ab\ncd" the line end from 1 is 2.
        bool multiline;
        const char16_t* textAfter;
        // Counted in UTF-16 units. The emoji in "a\U0001F600b" takes units 1 and 2, so one step
        // right from 1 ends at 3, and deleting it backward from 3 ends at 1.
        int32_t caretAfter, anchorAfter;
        // True in exactly the rows whose text changes. Moving, selecting and a deletion that finds
        // nothing to delete answer false.
        bool result;
    } cases[] = {
        {"left at the start stays", u"abc", 0, 0, O::CaretLeft, false, u"abc", 0, 0, false},
        {"left with a selection collapses to its start", u"abc", 3, 1, O::CaretLeft, false, u"abc", 1, 1, false},
        {"right with a selection collapses to its end", u"abc", 1, 3, O::CaretRight, false, u"abc", 3, 3, false},
        {"backspace at the start", u"abc", 0, 0, O::DeleteBackward, false, u"abc", 0, 0, false},
        {"delete at the end", u"abc", 3, 3, O::DeleteForward, false, u"abc", 3, 3, false},
        {"backspace", u"abc", 2, 2, O::DeleteBackward, false, u"ac", 1, 1, true},
        {"delete the selection", u"abcd", 1, 3, O::DeleteForward, false, u"ad", 1, 1, true},
        {"delete the previous word", u"ab cd", 5, 5, O::DeletePreviousWord, false, u"ab ", 3, 3, true},
        {"delete to the line start", u"ab\ncd", 5, 5, O::DeleteToLineStart, false, u"ab\n", 3, 3, true},
        {"delete next word where no word starts", u"a\rb", 1, 1, O::DeleteNextWord, false, u"a\rb", 1, 1, false},
        {"line start after a line feed", u"ab\ncd", 4, 4, O::CaretLineStart, false, u"ab\ncd", 3, 3, false},
        {"line end", u"ab\ncd", 1, 1, O::CaretLineEnd, false, u"ab\ncd", 2, 2, false},
        {"paragraph forward", u"ab\ncd\nef", 2, 2, O::CaretParagraphForward, false, u"ab\ncd\nef", 5, 5, false},
        {"paragraph backward", u"ab\ncd\nef", 6, 6, O::CaretParagraphBackward, false, u"ab\ncd\nef", 3, 3, false},
        {"paragraph forward at the end moves only the caret", u"ab\ncd", 5, 1, O::CaretParagraphForward, false, u"ab\ncd", 5, 1, false},
        {"paragraph forward to the end collapses there", u"ab\ncd", 1, 5, O::CaretParagraphForward, false, u"ab\ncd", 5, 5, false},
        {"word right to the separator", u"ab cd", 0, 0, O::CaretWordRight, false, u"ab cd", 2, 2, false},
        {"word left to the separator", u"ab cd", 5, 5, O::CaretWordLeft, false, u"ab cd", 3, 3, false},
        {"select all", u"abc", 1, 1, O::SelectWholeText, false, u"abc", 0, 3, false},
        {"an operation without action", u"abc", 1, 1, static_cast<O>(8), false, u"abc", 1, 1, false},
        // A pair is stepped over and deleted whole.
        {"right over a pair", u"a\U0001F600b", 1, 1, O::CaretRight, false, u"a\U0001F600b", 3, 3, false},
        {"left over a pair", u"a\U0001F600b", 3, 3, O::CaretLeft, false, u"a\U0001F600b", 1, 1, false},
        {"backspace a pair", u"a\U0001F600b", 3, 3, O::DeleteBackward, false, u"ab", 1, 1, true},
        {"delete a pair", u"a\U0001F600b", 1, 1, O::DeleteForward, false, u"ab", 1, 1, true},
        {"extend left over a pair", u"\U0001F600", 2, 2, O::ExtendLeft, false, u"\U0001F600", 0, 2, false},
        // Growing by words or paragraphs keeps the anchor, and a caret that would cross it stops on it.
        {"extend word left keeps the anchor", u"ab cd", 5, 0, O::ExtendWordLeft, false, u"ab cd", 3, 0, false},
        {"extend word left stops at the anchor", u"ab cd", 5, 4, O::ExtendWordLeft, false, u"ab cd", 4, 4, false},
        {"extend word right stops at the anchor", u"ab cd", 0, 1, O::ExtendWordRight, false, u"ab cd", 1, 1, false},
        {"extend paragraph backward stops at the anchor", u"ab\ncd\nef", 8, 7, O::ExtendParagraphBackward, false, u"ab\ncd\nef", 7, 7, false},
        {"extend paragraph backward near the start collapses", u"ab\ncd", 1, 4, O::ExtendParagraphBackward, false, u"ab\ncd", 0, 0, false},
        {"extend paragraph forward stops at the anchor", u"ab\ncd\nef", 0, 1, O::ExtendParagraphForward, false, u"ab\ncd\nef", 1, 1, false},
    };
    for (const Case& c : cases)
    {
        // Each row gets its own editor, since an operation changes the text and both indices.
        Ref<TextFieldEditor> e = Editor(c.text, c.caret, c.anchor);
        e->m_Multiline = c.multiline;
        EXPECT_EQ(TextFieldEditor::RunOperation(e, c.operation), c.result) << c.what;
        EXPECT_TRUE(Text(e) == c.textAfter) << c.what;
        EXPECT_EQ(e->get_caretIndex(), c.caretAfter) << c.what;
        EXPECT_EQ(e->get_anchorIndex(), c.anchorAfter) << c.what;
    }
    // Right after a word was selected, the first extension turns the selection round so that the caret
    // moves from the end it points to; the flag is then spent.
    for (const bool left : {true, false})
    {
        // The word is "cd", units 3 to 5, with the caret at the end the extension points away
        // from. Going left, caret 5 and anchor 3 are exchanged first and the caret then steps from
        // 3 to 2. Without the exchange it would step from 5 to 4 and shrink the selection.
        Ref<TextFieldEditor> e = left ? Editor(u"ab cd ef", 5, 3) : Editor(u"ab cd ef", 3, 5);
        // Set by hand, so the case depends on the flag and not on how a word came to be selected.
        e->m_JustSelectedWord = true;
        TextFieldEditor::RunOperation(e, left ? O::ExtendLeft : O::ExtendRight);
        EXPECT_EQ(e->get_caretIndex(), left ? 2 : 6) << left;
        EXPECT_EQ(e->get_anchorIndex(), left ? 5 : 3) << left;
        EXPECT_FALSE(e->m_JustSelectedWord) << left;
    }
}

// A removal leaves both indices at the lower end of the selection. With the caret at 4 and the
// anchor at 1 the caret moves to 1 and has to be revealed; with the caret already at 1 just the
// anchor moves, and the view can stay where it is.
TEST(TextFieldEditor, RemovingTheSelectionRevealsTheCaretOnlyWhenTheCaretMoves)
{
    for (const bool caretHigher : {false, true})
    {
        Ref<TextFieldEditor> e = caretHigher ? Editor(u"abcdef", 4, 1) : Editor(u"abcdef", 1, 4);
        // Cleared after the editor is set up, so a true value seen below can come from nothing but
        // the removal.
        e->m_RevealCaret = false;
        EXPECT_TRUE(e->RemoveSelectedText());
        EXPECT_EQ(Text(e), u"aef");
        EXPECT_EQ(e->get_caretIndex(), 1);
        EXPECT_EQ(e->get_anchorIndex(), 1);
        EXPECT_EQ(e->m_RevealCaret, caretHigher) << caretHigher;
    }
}

// In a one-line field a carriage return followed by a line feed counts as one break:
// "a\nb\rc\r\nd" becomes "a b c d" with a single space before the d. A field of many lines takes
// the same text unchanged.
TEST(TextFieldEditor, PasteTurnsLineBreaksIntoSpacesOnlyInOneLineFields)
{
    struct Case
    {
        bool multiline;
        const char16_t* expected;
    } cases[] = {{false, u"xa b c dy"}, {true, u"xa\nb\rc\r\ndy"}};
    for (const Case& c : cases)
    {
        GUIUtility::set_systemCopyBuffer(mr::Str(u"a\nb\rc\r\nd"));
        Ref<TextFieldEditor> e = Editor(u"xy", 1);
        // Has to be set before the paste, which decides by it what happens to the breaks.
        e->m_Multiline = c.multiline;
        EXPECT_TRUE(TextFieldEditor::RunOperation(e, O::PasteFromCopyBuffer));
        EXPECT_TRUE(Text(e) == c.expected) << c.multiline;
    }
    // A recognisable text, to show that a cut with nothing selected leaves the copy buffer alone
    // and does not overwrite it.
    GUIUtility::set_systemCopyBuffer(mr::Str("kept"));
    Ref<TextFieldEditor> e = Editor(u"abc", 1);
    EXPECT_FALSE(TextFieldEditor::RunOperation(e, O::CutToCopyBuffer)) << "nothing selected";
    EXPECT_EQ(GUIUtility::get_systemCopyBuffer()->ToUtf8(), "kept");
    GUIUtility::set_systemCopyBuffer(mr::Str(""));
    EXPECT_FALSE(TextFieldEditor::RunOperation(e, O::PasteFromCopyBuffer));
}

TEST(TextFieldEditor, IndicesStayInsideTheTextAndOffSurrogatePairs)
{
    Ref<TextFieldEditor> e = Editor(u"abcdef", 6, 2);
    // The shorter text pulls the caret back from 6 to its end, 2, while the anchor at 2 still fits
    // and stays.
    e->set_text(mr::Str("ab"));
    EXPECT_EQ(e->get_caretIndex(), 2);
    EXPECT_EQ(e->get_anchorIndex(), 2);
    // A null text is accepted and reads back as an empty one, with the caret at 0.
    e->set_text(nullptr);
    EXPECT_TRUE(Text(e).empty());
    EXPECT_EQ(e->get_caretIndex(), 0);
    // Two pairs make four units, so 0, 2 and 4 are valid positions while 1 and 3 lie inside a
    // pair.
    e->set_text(mr::Str(u"\U0001F600\U0001F600"));
    e->set_caretIndex(-5);
    EXPECT_EQ(e->get_caretIndex(), 0);
    e->set_caretIndex(1);
    EXPECT_EQ(e->get_caretIndex(), 2) << "moving forward into a pair lands after it";
    // The caret stands at 2, so asking for 3 is a forward move into the second pair and lands
    // after it, at 4.
    e->set_caretIndex(3);
    EXPECT_EQ(e->get_caretIndex(), 4);
    e->set_anchorIndex(1);
    EXPECT_EQ(e->get_anchorIndex(), 2) << "from 0 the anchor moves forward past the pair";
}

TEST(TextFieldEditor, ADeletionThatJoinsLoneSurrogatesLeavesTheCaretBeforeThePair)
{
    // A lone high surrogate, one unit, a lone low surrogate: taking the unit out makes a pair of the two.
    const std::u16string joined = u"a\xD83D\xDE00" u"b";
    struct Case
    {
        const char* what;
        // The literals are broken up after an escape because a hexadecimal escape goes on for as
        // long as hexadecimal digits follow, and would take the letter b as one more digit.
        const char16_t* text;
        int32_t caret, anchor;
        O operation;
    } cases[] = {
        {"delete forward", u"a\xD83D" u"x\xDE00" u"b", 2, 2, O::DeleteForward},
        {"delete backward", u"a\xD83D" u"x\xDE00" u"b", 3, 3, O::DeleteBackward},
        {"delete next word", u"a\xD83D \xDE00" u"b", 2, 2, O::DeleteNextWord},
        {"delete the selection", u"a\xD83D" u"x\xDE00" u"b", 3, 2, O::DeleteForward},
        {"cut the selection", u"a\xD83D" u"x\xDE00" u"b", 2, 3, O::CutToCopyBuffer},
    };
    for (const Case& c : cases)
    {
        Ref<TextFieldEditor> e = Editor(c.text, c.caret, c.anchor);
        ASSERT_TRUE(TextFieldEditor::RunOperation(e, c.operation)) << c.what;
        EXPECT_EQ(Text(e), joined) << c.what;
        // Deleting the x forward from 2 leaves the caret between the two halves, which now form
        // the pair at units 1 and 2. Index 2 would split it, so both indices go back to 1.
        EXPECT_EQ(e->get_caretIndex(), 1) << c.what;
        EXPECT_EQ(e->get_anchorIndex(), 1) << c.what;
    }
}

TEST(TextFieldEditor, KeyBindingsMatchWhateverCapsLockSaysAndLeaveTheEventAlone)
{
    Ref<TextFieldEditor> e = Editor(u"abc", 2);
    Ref<Event> key = Event::FromKeyString(mr::Str("left"));
    // Caps lock is added to the modifiers the key string already gave the event, so those still
    // take part in the match.
    const int32_t withCaps = static_cast<int32_t>(key->get_modifiers()) | static_cast<int32_t>(EventModifiers::CapsLockOn);
    key->set_modifiers(static_cast<EventModifiers>(withCaps));
    EXPECT_TRUE(TextFieldEditor::TryKeyBinding(e, key));
    EXPECT_EQ(e->get_caretIndex(), 1);
    // The caller's event must come back unchanged, since the same event can be looked at again
    // after the binding was tried.
    EXPECT_EQ(static_cast<int32_t>(key->get_modifiers()), withCaps);
    Ref<Event> typed = Event::FromKeyString(mr::Str("q"));
    EXPECT_FALSE(TextFieldEditor::TryKeyBinding(e, typed)) << "a plain character is typed text";

    // An operation that raises still gives the event its modifiers back.
    Ref<TextFieldEditor> broken = Editor(u"abc", 2);
    // Without its buffer the operation fails after the binding has matched, which is the moment
    // when the event's modifiers could be left altered.
    broken->m_Buffer = nullptr;
    EXPECT_THROW(TextFieldEditor::TryKeyBinding(broken, key), mr::ManagedException);
    EXPECT_EQ(static_cast<int32_t>(key->get_modifiers()), withCaps);
}

// The bindings of this platform's family, by what each key does to "ab cd\nef" (no geometry needed).
TEST(TextFieldEditor, KeysOfThisPlatformRunTheirOperations)
{
    struct Case
    {
        // The mark before the key name belongs to the binding: "right" from 1 takes caret and
        // anchor to 2, while "#right" takes the caret alone and leaves the anchor at 1.
        const char* key;
        // The text has eight units: the space is at 2, "cd" starts at 3, the line feed is at 5 and
        // "ef" starts at 6.
        int32_t caret, anchor;
        const char16_t* textAfter;
        // The word keys differ in where they stop: from 0, "^right" ends at 2, where the word
        // ends, and "&right" at 3, where the next one starts. The extending "#^right" also goes to
        // 3.
        int32_t caretAfter, anchorAfter;
    } cases[] = {
        {"right", 1, 1, u"ab cd\nef", 2, 2},
        {"#right", 1, 1, u"ab cd\nef", 2, 1},
        {"#backspace", 2, 2, u"a cd\nef", 1, 1},
        {"delete", 0, 0, u"b cd\nef", 0, 0},
        {"^left", 5, 5, u"ab cd\nef", 3, 3},
        {"^right", 0, 0, u"ab cd\nef", 2, 2},
        {"&left", 5, 5, u"ab cd\nef", 3, 3},
        {"&right", 0, 0, u"ab cd\nef", 3, 3},
        {"^down", 0, 0, u"ab cd\nef", 5, 5},
        {"&up", 8, 8, u"ab cd\nef", 6, 6},
        {"#^right", 0, 0, u"ab cd\nef", 3, 0},
        {"#^up", 8, 8, u"ab cd\nef", 6, 8},
        {"^delete", 0, 0, u"cd\nef", 0, 0},
        {"^backspace", 5, 5, u"ab \nef", 3, 3},
        {"%backspace", 8, 8, u"ab cd\n", 6, 6},
        {"^a", 2, 2, u"ab cd\nef", 0, 8},
        {"^x", 0, 2, u" cd\nef", 0, 0},
        {"#delete", 0, 2, u" cd\nef", 0, 0},
    };
    for (const Case& c : cases)
    {
        Ref<TextFieldEditor> e = Editor(u"ab cd\nef", c.caret, c.anchor);
        e->m_Multiline = true;
        EXPECT_TRUE(TextFieldEditor::TryKeyBinding(e, Event::FromKeyString(mr::Str(c.key)))) << c.key;
        EXPECT_TRUE(Text(e) == c.textAfter) << c.key;
        EXPECT_EQ(e->get_caretIndex(), c.caretAfter) << c.key;
        EXPECT_EQ(e->get_anchorIndex(), c.anchorAfter) << c.key;
    }
    // Copy and paste keys go through the copy buffer.
    Ref<TextFieldEditor> e = Editor(u"ab cd", 0, 2);
    // Copies the selected "ab"; the paste below adds it at the end, giving "ab cdab".
    ASSERT_TRUE(TextFieldEditor::TryKeyBinding(e, Event::FromKeyString(mr::Str("^insert"))));
    e->set_caretIndex(5);
    // The anchor has to follow the caret. Left at 2 it would make a selection of units 2 to 5, and
    // the paste would no longer be a plain insertion at the end.
    e->set_anchorIndex(5);
    ASSERT_TRUE(TextFieldEditor::TryKeyBinding(e, Event::FromKeyString(mr::Str("#insert"))));
    EXPECT_TRUE(Text(e) == u"ab cdab");
    GUIUtility::set_systemCopyBuffer(mr::Str(""));
}

// Gaining focus ignores the old caret at 2: one line gets the caret at 0 and the anchor at 5, the
// whole of "hello", and a field of many lines gets both at 0. Selecting a word must also cope with
// a caret that has no character after it, in an empty text or at the end.
TEST(TextFieldEditor, FocusSelectsAllOfOneLineButNotOfManyAndWordSelectionHandlesTheEnds)
{
    for (bool multiline : {false, true})
    {
        Ref<TextFieldEditor> e = Editor(u"hello", 2);
        e->m_Multiline = multiline;
        e->GainFocus();
        EXPECT_EQ(e->get_caretIndex(), 0);
        EXPECT_EQ(e->get_anchorIndex(), multiline ? 0 : 5);
    }
    Ref<TextFieldEditor> empty = Editor(u"");
    empty->SelectWordAtCaret();
    EXPECT_EQ(empty->get_caretIndex(), 0);
    Ref<TextFieldEditor> end = Editor(u"ab cd", 5);
    end->SelectWordAtCaret();
    // The lower and higher index are compared because the test leaves open which end of the word
    // holds the caret. With the caret past the last character, the word before it is taken: units
    // 3 to 5.
    EXPECT_EQ(std::min(end->get_caretIndex(), end->get_anchorIndex()), 3);
    EXPECT_EQ(std::max(end->get_caretIndex(), end->get_anchorIndex()), 5);
}

namespace
{
// Holds a GUI pass open round each test, with one text field's skin, style and content, and lets a
// test press the pointer at a point and learn whether the field took it.
class TextFieldPass : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeIMGUIModule();
        Event::Internal_MakeMasterEventCurrent(0);
        // The pass is entered before the skin is set, because setting the current skin outside a
        // pass raises an argument error.
        EnterClientGUI(CurrentDisplayGUIState(), ids);
        skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
        GUI::set_currentSkin(skin);
        style = mr::New<OrvixEngine::GUIStyle>();
        content = mr::New<GUIContent>(mr::Str("abc"));
    }
    void TearDown() override
    {
        // Gives up the focus a test may have taken while the pass is still open; the steps after
        // it close the pass before the skin is destroyed and the module is cleaned up.
        GUIUtility::set_keyboardControl(0);
        LeaveClientGUI(CurrentDisplayGUIState());
        OrvixEngine::Object::DestroyImmediate(skin);
        CleanupIMGUIModule();
    }
    // Runs the field once with a pointer press at the given point and answers whether the field
    // consumed it. The field covers 0 to 200 across and 0 to 20 down.
    bool Press(float x, float y, Ref<String> secret = nullptr)
    {
        Ref<Event> e = Event::get_currentEvent();
        // Set on each call, since a press that was taken leaves the event marked as consumed.
        e->set_type(EventType::PointerDown);
        NativeGUIEvent& record = *static_cast<NativeGUIEvent*>(e->m_Ptr);
        record.mousePosition = Vector2f(x, y);
        // The control runs inside a clip opened for this event record, and the clip is closed with
        // the same record before the result is read.
        BeginClip(CurrentDisplayGUIState().clip, record);
        GUI::TextFieldControl(Rect{0, 0, 200, 20}, kId, content, false, 4, style, secret);
        EndClip(CurrentDisplayGUIState().clip, record);
        return e->get_rawType() == EventType::Consumed;
    }
    // One fixed id for every call, so that the field finds its focus and editor again and a test
    // can fetch that editor by the same number.
    static constexpr int32_t kId = 7301;
    ControlIDList ids;
    Ref<OrvixEngine::GUISkin> skin;
    Ref<OrvixEngine::GUIStyle> style;
    Ref<GUIContent> content;
};
} // namespace

TEST_F(TextFieldPass, APressInsideATouchFieldOpensItsKeyboardAndTheShownTextFollowsIt)
{
    // With no ReportedPlatformScope alive the stored value is negative and managed code is told
    // the player's own platform; the steps below need that one to have a touch keyboard.
    ASSERT_TRUE(TouchScreenKeyboard::get_isSupported()) << "the device has an on-screen keyboard";
    // Comes before the press inside, which takes the focus and would make the next check
    // meaningless.
    EXPECT_FALSE(Press(500, 500)) << "outside the field";
    EXPECT_NE(GUIUtility::get_keyboardControl(), kId);
    EXPECT_TRUE(Press(10, 10));
    EXPECT_EQ(GUIUtility::get_keyboardControl(), kId);
    // The state is kept by id and type. Asking with the editor's own type returns the object the
    // field used; another type would replace it.
    Ref<TextFieldEditor> editor = mr::Cast<TextFieldEditor>(GUIUtility::GetControlState(TextFieldEditor::StaticClass()->GetTypeObject(), kId));
    ASSERT_TRUE(editor->m_TouchKeyboard);
    editor->m_TouchKeyboard->set_text(mr::Str("typed on the keyboard"));
    // Read back from the keyboard instead of repeating the literal, so the check compares the
    // field with what the keyboard really holds.
    const std::string shown = editor->m_TouchKeyboard->get_text()->ToUtf8();
    Event::get_currentEvent()->set_type(EventType::Paint);
    // The paint run copies the keyboard's text into the content. With a maximum length of 4,
    // "typed on the keyboard" would show as "type".
    GUI::TextFieldControl(Rect{0, 0, 200, 20}, kId, content, false, 4, style);
    EXPECT_EQ(content->get_text()->ToUtf8(), shown.substr(0, 4)) << "the keyboard's text, cut to the maximum length";
    EXPECT_EQ(GUI::MaskedText(mr::Str("abc"), u'*')->ToUtf8(), "***") << "masked while painting";
    // Masking depends on the current event: outside painting the same call returns the real text,
    // so a key press works on "abc" and not on the stars.
    Event::get_currentEvent()->set_type(EventType::KeyPress);
    EXPECT_EQ(GUI::MaskedText(mr::Str("abc"), u'*')->ToUtf8(), "abc");
}

// On a device without an on-screen keyboard the field takes typed keys itself: what it keeps, what it
// inserts and when it consumes the key; drawing with the caret leaves the text as it was.
TEST_F(TextFieldPass, ADesktopFieldTakesTypedKeysByItsRules)
{
    // Declared first, so it is undone last, after the managers below are gone; its destructor
    // brings back the player's own platform.
    ReportedPlatformScope desktop(2);
    ASSERT_FALSE(TouchScreenKeyboard::get_isSupported());
    // The focused field asks the input method for its composition and the clock for the caret's flash.
    struct Managers
    {
        // Member initialisers run before the constructor's body, so both objects exist when they
        // are put into their slots.
        InputManager* input = ObjectProduce<InputManager>();
        TimeManager* time = ObjectProduce<TimeManager>();
        Managers()
        {
            SetGameManager(kInputManagerSlot, input);
            SetGameManager(kTimeManagerSlot, time);
            time->ResetTime(true);
        }
        ~Managers()
        {
            // The slots are emptied before the objects are freed, so the manager table does not
            // point to freed memory.
            SetGameManager(kInputManagerSlot, nullptr);
            SetGameManager(kTimeManagerSlot, nullptr);
            DestroyObjectAndFree(input);
            DestroyObjectAndFree(time);
        }
    } managers;
    const int32_t kAlt = static_cast<int32_t>(EventModifiers::AltKey), kFunction = static_cast<int32_t>(EventModifiers::FunctionKeyFlag);
    struct Case
    {
        const char* what;
        bool multiline;
        // A row sets either the key code or the character and leaves the other at 0, so each shows
        // how the field treats that one kind of key press.
        uint16_t keyCode;
        char16_t character;
        int32_t modifiers;
        // The text after the key. Focus selects all of a one-line field, so an accepted line feed
        // replaces "ab cd" and the bound key empties it; in many lines the caret starts at 0 with
        // nothing selected, which gives "\nab cd".
        const char16_t* text;
        bool used;
    } cases[] = {
        {"tab key", false, 9, 0, 0, u"ab cd", false},
        {"tab character", true, 0, u'\t', 0, u"ab cd", false},
        {"line feed in one line", false, 0, u'\n', 0, u"ab cd", false},
        {"line feed in one line with alt", false, 0, u'\n', kAlt, u"\n", true},
        {"line feed in many lines", true, 0, u'\n', 0, u"\nab cd", true},
        {"character without a glyph", false, 0, u'x', 0, u"ab cd", false},
        {"bound key", false, 8, 0, kFunction, u"", true},
    };
    int32_t id = 7400;
    for (const Case& c : cases)
    {
        // A new id for each row gives it an editor of its own, so selection and text do not carry
        // over from the row before.
        ++id;
        // The field writes its text back into the content, so each row needs a fresh one.
        content = mr::New<GUIContent>(mr::Str("ab cd"));
        GUIUtility::set_keyboardControl(id);
        Ref<Event> e = Event::get_currentEvent();
        NativeGUIEvent& record = *static_cast<NativeGUIEvent*>(e->m_Ptr);
        e->set_type(EventType::LayoutPass);
        // Runs the focused field once before the key arrives. The -1 sets no maximum length, so
        // "\nab cd" keeps all six characters.
        GUI::TextFieldControl(Rect{0, 0, 200, 20}, id, content, c.multiline, -1, style);
        e->set_type(EventType::KeyPress);
        // Written straight into the native record behind the managed event, which is where the
        // field's run finds the key.
        record.keyCode = c.keyCode;
        record.character = c.character;
        record.modifiers = c.modifiers;
        GUI::TextFieldControl(Rect{0, 0, 200, 20}, id, content, c.multiline, -1, style);
        EXPECT_EQ(std::u16string(content->get_text()->View()), c.text) << c.what;
        EXPECT_EQ(e->get_rawType() == EventType::Consumed, c.used) << c.what;
        // The key is taken out of the record again, so neither the paint run nor the next row sees
        // it.
        record.keyCode = 0;
        record.character = 0;
        record.modifiers = 0;
        e->set_type(EventType::Paint);
        GUI::TextFieldControl(Rect{0, 0, 200, 20}, id, content, c.multiline, -1, style);
        EXPECT_EQ(std::u16string(content->get_text()->View()), c.text) << c.what << ": drawn with the caret";
        // The editor outlives the test in the state cache: leave it without focus, as a second run expects.
        GUIUtility::set_keyboardControl(0);
        e->set_type(EventType::LayoutPass);
        // Setting the keyboard control changes just the focused id; the field has to run once more
        // for its editor to notice that the focus is gone.
        GUI::TextFieldControl(Rect{0, 0, 200, 20}, id, content, c.multiline, -1, style);
    }
}
} // namespace IMGUITests
