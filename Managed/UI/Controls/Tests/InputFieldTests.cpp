// The input field's model: the content-kind presets, the per-character validation of each kind, and the
// text setter's cleaning, limit, validation and index clamping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace UITests
{
using namespace OrvixEngine::UI;

namespace
{
// The view carries its own length, so a text with a null character inside reaches the managed
// string by length and not by terminator. The setter test's first case depends on this.
Ref<System::String> U(std::u16string_view text) { return System::String::FromUtf16(text); }
// Copies get_Length() units instead of stopping at a null, so a stray null in a stored text shows
// up as a mismatch. The string is dereferenced at once, so callers must pass a real one.
std::u16string Read(Ref<System::String> s) { return std::u16string(s->Chars(), static_cast<size_t>(s->get_Length())); }
} // namespace

// Calls ValidateChar directly. The result is the character to insert, possibly in another case,
// and 0 means the character is refused.
TEST(InputField, EachValidationKindAcceptsItsCharacters)
{
    UIScene scene;
    Ref<InputField> field = UIScene::Add<InputField>(scene.Make("Field"));
    struct Case
    {
        ContentKind kind;
        std::u16string_view text;
        // The insertion index in the text handed to ValidateChar. It is separate from the
        // selection below, which lives on the field.
        int32_t pos;
        // Selected characters are about to be replaced, so validation must look past them. With
        // "-5" and the caret at 0, a '1' would land before the minus and is refused; with 0 to 2
        // selected the minus goes away and the '1' is accepted.
        int32_t anchor, focus;
        char16_t typed;
        char16_t expected;
        const char* why;
    } cases[] = {
        {ContentKind::WholeNumber, u"-5", 0, 0, 0, u'1', 0, "a digit before the minus"},
        {ContentKind::WholeNumber, u"-5", 0, 0, 2, u'1', u'1', "the minus is selected"},
        {ContentKind::WholeNumber, u"5", 0, 0, 0, u'-', u'-', "a minus at the start"},
        {ContentKind::WholeNumber, u"5", 1, 1, 1, u'-', 0, "a minus after a digit"},
        {ContentKind::WholeNumber, u"5", 1, 1, 1, u'.', 0, "no full stop in a whole number"},
        {ContentKind::FractionNumber, u"5", 1, 1, 1, u'.', u'.', "one full stop"},
        {ContentKind::FractionNumber, u"5.2", 3, 3, 3, u'.', 0, "a second full stop"},
        {ContentKind::FractionNumber, u"5", 1, 1, 1, u'x', 0, "a letter"},
        {ContentKind::LettersDigits, u"", 0, 0, 0, u'Q', u'Q', "an ASCII letter"},
        {ContentKind::LettersDigits, u"", 0, 0, 0, u'\u00e9', 0, "a letter outside ASCII"},
        {ContentKind::PersonName, u"", 0, 0, 0, u'a', u'A', "a first letter rises"},
        {ContentKind::PersonName, u"Jo", 2, 2, 2, u'E', u'e', "a capital after a letter falls"},
        {ContentKind::PersonName, u"O'", 2, 2, 2, u'B', u'B', "a capital after an apostrophe stays"},
        {ContentKind::PersonName, u"Ann ", 4, 4, 4, u'b', u'B', "a letter after a space rises"},
        {ContentKind::PersonName, u"O'B", 3, 3, 3, u'\'', 0, "a second apostrophe"},
        {ContentKind::PersonName, u"Ann ", 4, 4, 4, u' ', 0, "a space after a space"},
        {ContentKind::PersonName, u"Ann", 3, 3, 3, u'1', 0, "a digit"},
        {ContentKind::MailAddress, u"a@b", 3, 3, 3, u'@', 0, "a second at sign"},
        {ContentKind::MailAddress, u"ab", 2, 2, 2, u'@', u'@', "the first at sign"},
        {ContentKind::MailAddress, u"a.", 2, 2, 2, u'.', 0, "a full stop after a full stop"},
        {ContentKind::MailAddress, u"ab", 2, 2, 2, u'.', u'.', "a full stop after a letter"},
        {ContentKind::MailAddress, u"", 0, 0, 0, u'.', u'.', "a full stop in an empty text"},
        {ContentKind::MailAddress, u"a", 1, 1, 1, u'+', u'+', "punctuation of addresses"},
        {ContentKind::MailAddress, u"a", 1, 1, 1, u' ', 0, "a space"},
        {ContentKind::PlainText, u"", 0, 0, 0, u'\u0007', u'\u0007', "anything"},
    };
    for (const Case& c : cases)
    {
        field->set_contentKind(c.kind);
        // The text under test is passed as an argument and the field's own text is not set here,
        // so the selection is written straight to the members.
        field->m_SelAnchor = c.anchor;
        field->m_SelFocus = c.focus;
        EXPECT_EQ(static_cast<int32_t>(field->ValidateChar(U(c.text), c.pos, c.typed)), static_cast<int32_t>(c.expected)) << c.why;
    }
    // A disabled field validates nothing.
    field->set_contentKind(ContentKind::WholeNumber);
    // The kind is set to WholeNumber first, which drops an 'x' while the field is enabled. Getting
    // the 'x' back unchanged therefore shows that the enabled state takes precedence over the
    // kind.
    field->set_enabled(false);
    EXPECT_EQ(field->ValidateChar(U(u""), 0, u'x'), u'x');
}

// The steps build on each other: each one starts from the settings the previous one left, so
// reordering them changes what is being checked.
TEST(InputField, ContentKindsSetTheirPresetsAndOtherSettingsMakeItTailored)
{
    UIScene scene;
    Ref<InputField> field = UIScene::Add<InputField>(scene.Make("Field"));
    field->set_lineMode(LineMode::MultiLineReturnBreaks);
    EXPECT_EQ(field->get_contentKind(), ContentKind::PlainText) << "plain text may be multi-line";
    // The line mode is still multi-line at this point, so the OneLine check below proves that the
    // preset resets it.
    field->set_contentKind(ContentKind::SecretDigits);
    EXPECT_EQ(field->get_inputType(), InputKind::Masked);
    EXPECT_EQ(field->get_validation(), ValidationKind::WholeNumberChars);
    EXPECT_EQ(static_cast<int32_t>(field->get_keyboardType()), 4);
    EXPECT_EQ(field->get_lineMode(), LineMode::OneLine);
    field->set_contentKind(ContentKind::MailAddress);
    // Mail addresses are single-line by preset, so this change breaks the preset. The kind becomes
    // Tailored, but the mail validation stays because moving to Tailored applies no preset of its
    // own.
    field->set_lineMode(LineMode::MultiLineReturnSubmits);
    EXPECT_EQ(field->get_contentKind(), ContentKind::Tailored);
    EXPECT_EQ(field->get_validation(), ValidationKind::MailChars) << "tailored keeps the settings";
    // Returns to a named kind first; the field is already Tailored, and the next check could not
    // otherwise tell whether set_validation switched it.
    field->set_contentKind(ContentKind::PlainText);
    field->set_validation(ValidationKind::NameChars);
    EXPECT_EQ(field->get_contentKind(), ContentKind::Tailored);
    // A negative limit is stored as 0, which means no limit: the setter test stores texts of
    // several characters whole under 0.
    field->set_characterLimit(-3);
    EXPECT_EQ(field->get_characterLimit(), 0);

    // Keyboard code 8 has no keyboard here: each setting warns, naming the field, and is still stored.
    field->set_contentKind(ContentKind::PlainText);
    const auto eight = static_cast<OrvixEngine::TouchScreenKeyboardType>(8);
    // The second round stores the value the field already holds. It must still warn, so the
    // warning may not sit behind a check for a changed value.
    for (int32_t round = 1; round <= 2; ++round)
    {
        // A fresh capture for each round keeps the expected count at one in both.
        LogCapture log;
        field->set_keyboardType(eight);
        // Stops the test here on a wrong count, because the lines below index the first message.
        ASSERT_EQ(log.Count(), 1u) << "round " << round;
        EXPECT_EQ(log.Messages()[0].type, kLogTypeWarning);
        EXPECT_EQ(log.Messages()[0].instanceID, ScriptingObjectInstanceID(field.Get())) << "the field is the warning's context";
        // Equality alone would also pass if both ids were zero, so this rules out a warning
        // without a context object.
        EXPECT_NE(log.Messages()[0].instanceID, 0);
        EXPECT_EQ(field->get_keyboardType(), eight);
        EXPECT_EQ(field->get_contentKind(), ContentKind::Tailored);
    }
}

TEST(InputField, TheTextSetterCleansLimitsAndValidates)
{
    UIScene scene;
    Ref<InputField> field = UIScene::Add<InputField>(scene.Make("Field"));
    std::vector<std::u16string> heard;
    std::vector<std::u16string>* sink = &heard;
    // The listener holds a plain pointer to the local vector, so it may fire only while the test
    // body is running.
    field->get_onValueChanged()->AddListener(TextChangeEvent::Action::Create([sink](Ref<System::String> v) { sink->push_back(Read(v)); }));

    // Null counts as a change and notifies once, though the text reads back as empty. Setting an
    // empty text after it is no change, so the count stays at one.
    field->set_text(nullptr);
    EXPECT_EQ(heard.size(), 1u) << "none is not the empty text";
    EXPECT_EQ(Read(field->get_text()), u"");
    field->set_text(U(u""));
    EXPECT_EQ(heard.size(), 1u) << "the same text";

    struct Case
    {
        ContentKind kind;
        LineMode lineMode;
        int32_t limit;
        // A view with an explicit length is needed when the input holds a null: the first case is
        // six units long, and a plain literal would end at the null and lose the 'c'.
        std::u16string_view input;
        // The limit cuts before validation: "1x2y34" under 4 becomes "1x2y" and then "12", and the
        // dropped characters free no room for "34". Lengths are in UTF-16 units, so 'a' plus an
        // emoji is three, and a limit of 2 has to fall back to "a". For a name, the second space
        // is refused and the letter after the first one rises, giving "Ann O'neil".
        std::u16string_view stored;
    } cases[] = {
        {ContentKind::PlainText, LineMode::OneLine, 0, std::u16string_view(u"a\nb\r\0c", 6), u"abc"},
        {ContentKind::PlainText, LineMode::MultiLineReturnBreaks, 0, u"a\nb", u"a\nb"},
        {ContentKind::PlainText, LineMode::OneLine, 3, u"abcdef", u"abc"},
        {ContentKind::PlainText, LineMode::OneLine, 2, u"a\U0001F600", u"a"},    // the pair is not cut in two
        {ContentKind::WholeNumber, LineMode::OneLine, 4, u"1x2y34", u"12"},      // only the first four are tested
        {ContentKind::WholeNumber, LineMode::OneLine, 0, u"-12-3", u"-123"},
        {ContentKind::PersonName, LineMode::OneLine, 0, u"ann  o'neil", u"Ann O'neil"},
    };
    for (const Case& c : cases)
    {
        // The kind goes first because its preset can overwrite the line mode, as the presets test
        // shows; the case's own mode must be applied afterwards.
        field->set_contentKind(c.kind);
        field->set_lineMode(c.lineMode);
        field->set_characterLimit(c.limit);
        // Setting a text equal to the current one is treated as no change, so a different text
        // goes in first and the case's input really passes through the setter.
        field->set_text(U(u"~"));
        field->set_text(U(c.input));
        EXPECT_EQ(Read(field->get_text()), std::u16string(c.stored)) << "kind " << static_cast<int32_t>(c.kind) << ", limit " << c.limit;
        // The new text may be shorter than the old one, and an index left past its end would point
        // outside the text.
        EXPECT_LE(field->get_anchorIndex(), field->get_text()->get_Length());
        EXPECT_LE(field->get_focusIndex(), field->get_text()->get_Length());
    }

    // A validator of the caller's replaces the built-in one.
    field->set_contentKind(ContentKind::PlainText);
    field->set_characterLimit(0);
    // The validator follows the same rule as ValidateChar: 0 drops the character and anything else
    // is stored in its place. From "abc", 'a' becomes 'A', 'b' is dropped and 'c' becomes 'C'.
    field->set_onValidateInput(CharValidator::Create([](Ref<System::String>, int32_t, char16_t c) -> char16_t { return c == u'b' ? 0 : mr::ToUpperChar(c); }));
    field->set_text(U(u"abc"));
    EXPECT_EQ(Read(field->get_text()), u"AC");
}

// The caret and selection tints take a change of any one channel, however small.
TEST(InputField, TintSettersStoreTheSmallestChannelChange)
{
    UIScene scene;
    Ref<InputField> field = UIScene::Add<InputField>(scene.Make("Field"));
    // Switched on before the tint is read, so the read, the write and the final check all happen
    // in the same mode.
    field->set_useCaretTint(true);
    OrvixEngine::Color selection = field->get_selectionColor();
    OrvixEngine::Color caret = field->get_caretTint();
    // A setter that compared colours with a tolerance wider than this step would take the new
    // colour for the old one and skip the store. The step is still far above float spacing for
    // values up to 1, so the sum does differ.
    selection.a += 5.0e-6f;
    caret.r += 5.0e-6f;
    field->set_selectionColor(selection);
    field->set_caretTint(caret);
    // Compared exactly: a near-equality check with a wide tolerance would pass even if the store
    // had been skipped.
    EXPECT_EQ(field->get_selectionColor().a, selection.a);
    EXPECT_EQ(field->get_caretTint().r, caret.r);
}

// Scripts read the display and placeholder, and the former name of the change event still answers,
// marked with the name that replaced it.
TEST(InputField, ScriptsReachTheDisplaysAndTheRenamedChangeEvent)
{
    const mr::Class* klass = mr::ManagedClassOf<InputField>();
    struct Member
    {
        const char* name;
        // Methods are looked up by name and parameter count together, so a setter has to be asked
        // for with 1.
        int32_t parameters;
        const char* obsolete; // null: no mark
    } members[] = {
        {"get_textDisplay", 0, nullptr},
        {"get_placeholderGraphic", 0, nullptr},
        {"get_onValueChanged", 0, nullptr},
        {"get_onValueChange", 0, "onValueChange has been renamed to onValueChanged"},
        {"set_onValueChange", 1, "onValueChange has been renamed to onValueChanged"},
    };
    for (const Member& m : members)
    {
        const mr::Method* method = klass->FindMethod(m.name, m.parameters);
        // The method is dereferenced next, so a missing one must end the test.
        ASSERT_NE(method, nullptr) << m.name;
        std::string text;
        // An attribute's class is compared before the cast, since the list can hold attributes of
        // other types. With no match the text stays empty, which is what an unmarked member
        // expects.
        for (const mr::CustomAttribute& a : method->attributes)
            if (a.classGetter && a.classGetter() == mr::ManagedClassOf<System::ObsoleteAttribute>())
                text = static_cast<System::ObsoleteAttribute*>(a.GetInstance())->get_Message()->ToUtf8();
        EXPECT_EQ(text, m.obsolete ? m.obsolete : "") << m.name;
    }
}

// The authoring tools bound the blink rate and the caret thickness by the ranges stored with the fields.
TEST(InputField, CaretFieldsCarryTheirEditingRanges)
{
    const mr::Class* klass = mr::ManagedClassOf<InputField>();
    struct Case
    {
        // Looked up by this string at run time, so renaming the member means changing it here too.
        const char* field;
        float min, max;
    } cases[] = {
        {"m_BlinkRate", 0.0f, 4.0f},
        {"m_CaretThickness", 1.0f, 5.0f},
    };
    for (const Case& c : cases)
    {
        const mr::Field* field = klass->FindField(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        // Starts as null so that a field without a range fails the assertion below instead of
        // being read through.
        const OrvixEngine::RangeAttribute* range = nullptr;
        for (const mr::CustomAttribute& a : field->attributes)
            if (a.classGetter && a.classGetter() == mr::ManagedClassOf<OrvixEngine::RangeAttribute>())
                range = static_cast<const OrvixEngine::RangeAttribute*>(a.GetInstance());
        ASSERT_NE(range, nullptr) << c.field;
        EXPECT_EQ(range->min, c.min) << c.field;
        EXPECT_EQ(range->max, c.max) << c.field;
    }
}
} // namespace UITests

namespace UITests
{
namespace
{
// Builds a key press from a numeric code. The character defaults to 0, so a test that passes just
// a code exercises the command keys and types nothing.
Ref<OrvixEngine::Event> Key(int32_t keyCode, OrvixEngine::EventModifiers mods = OrvixEngine::EventModifiers::None, char16_t character = 0)
{
    Ref<OrvixEngine::Event> e = mr::New<OrvixEngine::Event>();
    e->set_type(OrvixEngine::EventType::KeyPress);
    e->set_keyCode(static_cast<OrvixEngine::KeyCode>(keyCode));
    e->set_modifiers(mods);
    e->set_character(character);
    return e;
}
} // namespace

// Runs each key on a known text and selection, then checks the text, both ends of the selection
// and whether editing goes on.
TEST(InputFieldEditing, KeysMoveTheCaretAndEditTheTextInsideIt)
{
    using M = OrvixEngine::EventModifiers;
    const M shift = M::ShiftKey, word = M::ControlKey;
    UIScene scene;
    Ref<InputField> field = UIScene::Add<InputField>(scene.Make("Field"));
    // A key's character is drawable only in a display's font.
    field->m_TextDisplay = UIScene::Add<Text>(scene.Make("Label"));
    struct Case
    {
        std::u16string_view text;
        // Indices count UTF-16 units. In 'a', emoji, 'b' the pair fills 1 and 2, so stepping right
        // from 1 must give 3, and backspace from 3 must remove two units and land on 1.
        int32_t anchor, focus;
        int32_t key;
        M mods;
        LineMode mode;
        std::u16string_view expected;
        // With shift the anchor stays and the focus moves; a plain move puts both at one place.
        // Either end may be the larger: from anchor 3 and focus 1, right collapses to 3. Select
        // all leaves the anchor at the end and the focus at 0.
        int32_t expectedAnchor, expectedFocus;
        KeyOutcome outcome;
        const char* why;
    } cases[] = {
        {u"abc", 2, 2, 276, shift, LineMode::OneLine, u"abc", 2, 1, KeyOutcome::KeepEditing, "shift+left extends to the left"},
        {u"abcd", 1, 3, 276, M::None, LineMode::OneLine, u"abcd", 1, 1, KeyOutcome::KeepEditing, "left collapses to the start"},
        {u"abcd", 3, 1, 275, M::None, LineMode::OneLine, u"abcd", 3, 3, KeyOutcome::KeepEditing, "right collapses to the end"},
        {u"ab cd", 1, 1, 276, word, LineMode::OneLine, u"ab cd", 0, 0, KeyOutcome::KeepEditing, "word left near the start"},
        {u"ab cd ef", 7, 7, 276, word, LineMode::OneLine, u"ab cd ef", 6, 6, KeyOutcome::KeepEditing, "word left to the word's start"},
        {u"ab cd", 0, 0, 275, word, LineMode::OneLine, u"ab cd", 3, 3, KeyOutcome::KeepEditing, "word right past the breaker"},
        {u"ab cd", 4, 4, 275, word, LineMode::OneLine, u"ab cd", 5, 5, KeyOutcome::KeepEditing, "word right near the end"},
        {u"abc", 2, 2, 273, M::None, LineMode::OneLine, u"abc", 0, 0, KeyOutcome::KeepEditing, "up in one line"},
        {u"abc", 1, 1, 274, M::None, LineMode::OneLine, u"abc", 3, 3, KeyOutcome::KeepEditing, "down in one line"},
        {u"abc", 1, 1, 279, shift, LineMode::OneLine, u"abc", 1, 3, KeyOutcome::KeepEditing, "shift+end"},
        {u"abc", 2, 2, 278, M::None, LineMode::OneLine, u"abc", 0, 0, KeyOutcome::KeepEditing, "home"},
        {u"abc", 0, 0, 8, M::None, LineMode::OneLine, u"abc", 0, 0, KeyOutcome::KeepEditing, "backspace at the start"},
        {u"abc", 3, 3, 127, M::None, LineMode::OneLine, u"abc", 3, 3, KeyOutcome::KeepEditing, "delete at the end"},
        {u"abc", 2, 2, 8, M::None, LineMode::OneLine, u"ac", 1, 1, KeyOutcome::KeepEditing, "backspace"},
        {u"abcd", 3, 1, 127, M::None, LineMode::OneLine, u"ad", 1, 1, KeyOutcome::KeepEditing, "delete a selection"},
        {u"a\U0001F600b", 3, 3, 8, M::None, LineMode::OneLine, u"ab", 1, 1, KeyOutcome::KeepEditing, "backspace takes a whole pair"},
        {u"a\U0001F600b", 1, 1, 127, M::None, LineMode::OneLine, u"ab", 1, 1, KeyOutcome::KeepEditing, "delete takes a whole pair"},
        {u"a\U0001F600b", 1, 1, 275, M::None, LineMode::OneLine, u"a\U0001F600b", 3, 3, KeyOutcome::KeepEditing, "right steps over a pair"},
        {u"a\U0001F600b", 3, 3, 276, shift, LineMode::OneLine, u"a\U0001F600b", 3, 1, KeyOutcome::KeepEditing, "left steps over a pair"},
        {u"abc", 1, 1, 97, word, LineMode::OneLine, u"abc", 3, 0, KeyOutcome::KeepEditing, "select all"},
        {u"abc", 1, 1, 13, M::None, LineMode::OneLine, u"abc", 1, 1, KeyOutcome::EndEditing, "return ends one line"},
        {u"abc", 1, 1, 271, M::None, LineMode::MultiLineReturnSubmits, u"abc", 1, 1, KeyOutcome::EndEditing, "enter submits"},
        {u"abc", 1, 1, 13, M::None, LineMode::MultiLineReturnBreaks, u"abc", 1, 1, KeyOutcome::KeepEditing, "return breaks the line"},
    };
    for (const Case& c : cases)
    {
        field->set_lineMode(c.mode);
        // The text is set before the indices because the setter clamps them to the new text; in
        // the other order a case's selection could be altered before the key arrives.
        field->set_text(U(c.text));
        field->set_anchorIndex(c.anchor);
        field->set_focusIndex(c.focus);
        EXPECT_EQ(field->ApplyKeyEvent(Key(c.key, c.mods)), c.outcome) << c.why;
        EXPECT_EQ(Read(field->get_text()), std::u16string(c.expected)) << c.why;
        EXPECT_EQ(field->get_anchorIndex(), c.expectedAnchor) << c.why;
        EXPECT_EQ(field->get_focusIndex(), c.expectedFocus) << c.why;
    }
    // Escape gives the same outcome as return in a one-line field, so the cancelled flag is what
    // tells the two apart.
    EXPECT_EQ(field->ApplyKeyEvent(Key(27)), KeyOutcome::EndEditing);
    EXPECT_TRUE(field->get_editCancelled()) << "escape cancels";
}

TEST(InputFieldEditing, ClipboardAndNotificationsFollowTheField)
{
    UIScene scene;
    Ref<InputField> field = UIScene::Add<InputField>(scene.Make("Field"));
    field->m_TextDisplay = UIScene::Add<Text>(scene.Make("Label"));
    int32_t changes = 0;
    int32_t* counter = &changes;
    field->get_onValueChanged()->AddListener(TextChangeEvent::Action::Create([counter](Ref<System::String>) { ++*counter; }));
    field->set_text(U(u"secret"));
    // Setting the text has just notified, so the count restarts here and covers the key events
    // alone.
    changes = 0;

    field->set_caretIndex(0);
    field->ApplyKeyEvent(Key(8));
    EXPECT_EQ(changes, 0) << "nothing behind the caret";

    // Selects units 0 to 3, "sec". The copies and the cut below all work on this selection.
    field->set_anchorIndex(0);
    field->set_focusIndex(3);
    field->ApplyKeyEvent(Key(99, OrvixEngine::EventModifiers::ControlKey));
    EXPECT_EQ(Read(InputField::get_systemClipboard()), u"sec");

    // Copying now replaces the clipboard with an empty text instead of leaving "sec" there.
    field->set_inputType(InputKind::Masked);
    field->ApplyKeyEvent(Key(99, OrvixEngine::EventModifiers::ControlKey));
    EXPECT_EQ(Read(InputField::get_systemClipboard()), u"") << "a masked field copies nothing";
    // Back to plain before the cut, because a masked field would put nothing on the clipboard and
    // hide the read-only behaviour.
    field->set_inputType(InputKind::Plain);

    field->set_isReadOnly(true);
    field->ApplyKeyEvent(Key(120, OrvixEngine::EventModifiers::ControlKey));
    EXPECT_EQ(Read(InputField::get_systemClipboard()), u"sec") << "cut on a read-only field still copies";
    EXPECT_EQ(Read(field->get_text()), u"secret");
    // The count has run since the reset, so 1 also shows that neither copy notified.
    EXPECT_EQ(changes, 1) << "and still notifies";
    // Lifted before the typing checks, so that read-only is not the reason the text stays as it
    // is.
    field->set_isReadOnly(false);

    // The player has a touch keyboard: typed and pasted characters do not come through the keys.
    field->ApplyKeyEvent(Key(0, OrvixEngine::EventModifiers::None, u'x'));
    field->ApplyKeyEvent(Key(118, OrvixEngine::EventModifiers::ControlKey));
    EXPECT_EQ(Read(field->get_text()), u"secret");
    EXPECT_NO_THROW(field->AppendText(nullptr)) << "nothing to append here, so nothing is read";

    // The limit equals the length of "secret", so the field is exactly full and one more character
    // at the end is refused.
    field->set_characterLimit(6);
    field->set_caretIndex(6);
    // Called directly, because characters sent as key events do not reach the text here.
    field->InsertChar(u'!');
    EXPECT_EQ(Read(field->get_text()), u"secret") << "the limit holds";
    // With all six units selected, removing the selection brings the length to 0 before the limit
    // is tested, so the '!' fits and the caret ends after it, at 1.
    field->set_anchorIndex(0);
    field->set_focusIndex(6);
    field->InsertChar(u'!');
    EXPECT_EQ(Read(field->get_text()), u"!") << "the selection goes first";
    EXPECT_EQ(field->get_caretIndex(), 1);
}
} // namespace UITests
