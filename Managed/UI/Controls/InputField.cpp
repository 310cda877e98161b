/*
 * Implements the settings, value and validation side of a text-entry control, and describes its
 * types to the managed runtime. Choosing a content kind writes several settings at once, while
 * changing one of them alone can move the kind to Tailored. A new value goes through set_text,
 * which strips, validates and shortens it, settles the selection, then raises the change event and
 * refreshes the label. ValidateChar judges one character against the text accepted so far and also
 * reads the selection indices, so these must be in place before it is called. The descriptions at
 * the end have to agree with the header in member names and enum numbers.
 */
#include "Managed/UI/Controls/InputField.h"

#include <string>

#include "Host/ManagedRuntime/Library.h"
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/InputModules.h"
#include "Managed/UI/Graphics/UIText.h"

namespace OrvixEngine::UI
{
namespace
{
// Punctuation an address may hold besides letters, digits, one at sign and single full stops.
constexpr std::u16string_view kFurtherMailChars = u"!#$%&'*+-/=?^_`{|}~";

// A high surrogate is the first half of a two-unit UTF-16 character. Finding one at the end of a
// string means that its second half is absent.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Covers ASCII only, so an accented letter such as é fails here, although the name rule accepts it
// through System::Char::IsLetter.
bool IsAsciiLetterOrDigit(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); }
// IndexOf gives -1 when the character is absent, and index 0 counts as found. The text must not be
// null.
bool Holds(Ref<String> text, char16_t c) { return text->IndexOf(c) >= 0; }
} // namespace

// The defaults are written before the base constructor runs, in the order managed field
// initialisers follow, so base code that reaches this object finds them set.
void InputField::ctor()
{
    m_ContentKind = ContentKind::PlainText;
    m_InputKind = InputKind::Plain;
    m_MaskChar = u'*';
    m_KeyboardKind = TouchScreenKeyboardType::Default;
    m_LineMode = LineMode::OneLine;
    m_ValidationKind = ValidationKind::AnyChar;
    // Zero stands for no limit; set_text applies the limit only when it is above zero.
    m_MaxChars = 0;
    m_OnEditEnd = mr::New<EditEndEvent>();
    m_TextChangeEvent = mr::New<TextChangeEvent>();
    m_CaretTint = Color{50.0f / 255.0f, 50.0f / 255.0f, 50.0f / 255.0f, 1.0f};
    m_SelectionTint = Color{168.0f / 255.0f, 206.0f / 255.0f, 1.0f, 192.0f / 255.0f};
    // The value starts as an empty string rather than null, because set_text and ValidateChar read
    // its length without a null test.
    m_Value = mr::Str("");
    m_BlinkRate = 0.85f;
    m_CaretThickness = 1;
    m_TextAtFocus = mr::Str("");
    m_PolledEvent = mr::New<Event>();
    Super::ctor();
    // No text display has been assigned by this constructor, so the call relies on
    // ApplyLineWrapping accepting a missing one.
    ApplyLineWrapping();
}

void InputField::set_contentKind(ContentKind value)
{
    if (m_ContentKind == value)
        return;
    m_ContentKind = value;
    // Runs only after the new kind is stored, because ApplyContentKind picks its preset from
    // m_ContentKind.
    ApplyContentKind();
}

void InputField::set_lineMode(LineMode value)
{
    if (m_LineMode == value)
        return;
    m_LineMode = value;
    // The plain and corrected presets do not dictate a line mode, so those kinds survive the
    // change. Any other preset, such as Secret, forces one line and has to give way to Tailored.
    // The new mode must already be stored; the Tailored kind has no preset that would overwrite
    // it.
    SetTailoredUnlessKind(ContentKind::PlainText, ContentKind::CorrectedText);
    // Still needed after the call above, which returns early for plain, corrected and Tailored
    // kinds without touching the display.
    ApplyLineWrapping();
}

void InputField::set_inputType(InputKind value)
{
    if (m_InputKind == value)
        return;
    m_InputKind = value;
    // The other content kinds promise a fixed input kind, so a change made by hand ends the
    // preset. The setters for keyboard and validation follow the same pattern.
    SetTailored();
}

void InputField::set_keyboardType(TouchScreenKeyboardType value)
{
    // Tested before the equality check, so the warning appears even when the same value is set
    // again. The value is stored all the same.
    if (static_cast<int32_t>(value) == 8)
        Debug::LogWarning(mr::Str("Input fields do not offer keyboard type 8 on this platform; the default keyboard is shown."), this);
    if (m_KeyboardKind == value)
        return;
    m_KeyboardKind = value;
    SetTailored();
}

void InputField::set_validation(ValidationKind value)
{
    if (m_ValidationKind == value)
        return;
    m_ValidationKind = value;
    SetTailored();
}

void InputField::set_characterLimit(int32_t value)
{
    // Negative limits become 0, so -5 and 0 both mean no limit and count as equal in the next
    // test.
    value = value < 0 ? 0 : value;
    if (m_MaxChars == value)
        return;
    m_MaxChars = value;
    // This method leaves m_Value alone. With "hello" stored and a new limit of 3, the value is
    // still "hello" afterwards; set_text applies the limit to the next value it receives.
    RefreshLabel();
}

void InputField::set_asteriskChar(char16_t value)
{
    if (m_MaskChar == value)
        return;
    m_MaskChar = value;
    RefreshLabel();
}

bool InputField::get_hideMobileInput()
{
    const int32_t platform = Application::get_platform();
    // The stored flag counts only for these platform codes. Elsewhere the getter answers true
    // whatever was set.
    if (platform == 8 || platform == 11 || platform == 23 || platform == 31)
        return m_HideTouchInput;
    return true;
}

// Writes the fields directly instead of calling their setters, since those would call SetTailored
// and replace the kind that is being applied.
void InputField::ApplyContentKind()
{
    struct Preset
    {
        InputKind input;
        int32_t keyboard;
        ValidationKind validation;
        bool oneLine;
    };
    // Rows stand in the numeric order of ContentKind, so a new kind needs its row at the matching
    // position. MailAddress is 6 and takes the seventh row: plain input, keyboard 7, the mail rule
    // and one line.
    static const Preset kPresets[] = {
        {InputKind::Plain, 0, ValidationKind::AnyChar, false},
        {InputKind::Corrected, 0, ValidationKind::AnyChar, false},
        {InputKind::Plain, 4, ValidationKind::WholeNumberChars, true},
        {InputKind::Plain, 2, ValidationKind::FractionNumberChars, true},
        {InputKind::Plain, 1, ValidationKind::LetterDigitChars, true},
        {InputKind::Plain, 6, ValidationKind::NameChars, true},
        {InputKind::Plain, 7, ValidationKind::MailChars, true},
        {InputKind::Masked, 0, ValidationKind::AnyChar, true},
        {InputKind::Masked, 4, ValidationKind::WholeNumberChars, true},
    };
    const int32_t kind = static_cast<int32_t>(m_ContentKind);
    // Tailored is 9 and the table has rows 0 to 8, so it falls outside and every setting keeps its
    // current value. SetTailored depends on this. The test also keeps an unknown number from
    // reading past the table.
    if (kind >= 0 && kind < static_cast<int32_t>(std::size(kPresets)))
    {
        const Preset& p = kPresets[kind];
        m_InputKind = p.input;
        m_KeyboardKind = static_cast<TouchScreenKeyboardType>(p.keyboard);
        m_ValidationKind = p.validation;
        // Rows with false leave the line mode as it is, so a multi-line field stays multi-line
        // when it becomes plain or corrected.
        if (p.oneLine)
            m_LineMode = LineMode::OneLine;
    }
    ApplyLineWrapping();
}

// Call it after storing the changed setting. The switch to Tailored applies no preset, so the new
// setting remains and only the line wrapping is applied again.
void InputField::SetTailored()
{
    if (m_ContentKind != ContentKind::Tailored)
        set_contentKind(ContentKind::Tailored);
}

// The two kinds passed in are those whose presets are compatible with the changed setting, and
// they are left in place.
void InputField::SetTailoredUnlessKind(ContentKind a, ContentKind b)
{
    if (m_ContentKind == ContentKind::Tailored || m_ContentKind == a || m_ContentKind == b)
        return;
    set_contentKind(ContentKind::Tailored);
}

void InputField::ApplyLineWrapping()
{
    // A field may have no text display, or one that was destroyed; the line mode is then stored
    // without being shown.
    if (!Exists(m_TextDisplay))
        return;
    m_TextDisplay->set_horizontalOverflow(m_LineMode == LineMode::OneLine ? 1 : 0);
}

// Null is treated like an empty string. The caret and selection are settled before the event
// fires, so a listener that reads them sees indices that fit the new value.
void InputField::set_text(Ref<String> value)
{
    // Compares the raw input with the stored value, which also stops a listener that assigns the
    // same text again from looping. Input that differs only by stripped characters gets past it:
    // "a\nb" on a one-line field holding "ab" yields "ab" again and still raises the event.
    if (String::Equals(value, m_Value))
        return;
    // NUL never enters the value; a one-line field holds no line break.
    std::u16string cleaned;
    if (value)
        for (int32_t i = 0; i < value->get_Length(); ++i)
        {
            const char16_t c = value->get_Chars(i);
            if (c == u'\0' || (m_LineMode == LineMode::OneLine && (c == u'\n' || c == u'\r')))
                continue;
            cleaned.push_back(c);
        }

    const bool builtIn = m_ValidationKind != ValidationKind::AnyChar;
    // Even a field that accepts any character takes the checked path when a script validator is
    // set.
    if (m_CharValidator || builtIn)
    {
        // The validator receives the text accepted so far, so the old value has to be cleared
        // before the loop starts.
        m_Value = mr::Str("");
        // Both indices go to the end so that no old selection affects the number rules. For "1-2"
        // as a whole number the minus arrives at position 1 with no index at 0, is refused, and
        // the result is "12".
        m_SelAnchor = m_SelFocus = static_cast<int32_t>(cleaned.size());
        // The limit bounds the characters examined, not those accepted. With limit 3 and the
        // whole-number rule, "a1b2" is read as far as "b" and gives "1".
        const size_t n = m_MaxChars > 0 && static_cast<size_t>(m_MaxChars) < cleaned.size() ? static_cast<size_t>(m_MaxChars) : cleaned.size();
        std::u16string accepted;
        for (size_t i = 0; i < n; ++i)
        {
            // A script validator replaces the built-in rule; the two are not combined. The
            // position passed is the count accepted so far, so refused characters leave no gap.
            // The result may differ from the input character, as when a name letter changes case.
            const char16_t c = m_CharValidator ? m_CharValidator->Invoke(m_Value, static_cast<int32_t>(accepted.size()), cleaned[i])
                                               : ValidateChar(m_Value, static_cast<int32_t>(accepted.size()), cleaned[i]);
            if (c != 0)
            {
                accepted.push_back(c);
                // Updated inside the loop because the next call must see this character, for
                // example to refuse a second at sign.
                m_Value = String::FromUtf16(accepted);
            }
        }
    }
    else
    {
        if (m_MaxChars > 0 && cleaned.size() > static_cast<size_t>(m_MaxChars))
            cleaned.resize(static_cast<size_t>(m_MaxChars));
        m_Value = String::FromUtf16(cleaned);
    }
    // A cut at the limit must not leave half a surrogate pair behind.
    const int32_t length = m_Value->get_Length();
    // With limit 3, "ab" followed by a two-unit character is cut after its first half, and this
    // step brings it back to "ab". The length comparison limits the step to input that lost
    // something, so text that arrived whole with a lone half at its end is kept.
    if (length > 0 && IsHighSurrogate(m_Value->get_Chars(length - 1)) && (!value || value->get_Length() > length))
        m_Value = m_Value->Substring(0, length - 1);

    // The open keyboard receives the cleaned value, so it does not go on holding characters that
    // were stripped or refused.
    if (m_OpenKeyboard)
        m_OpenKeyboard->set_text(m_Value);
    const int32_t newLength = m_Value->get_Length();
    // An anchor past the end collapses the selection, while a focus past the end is only pulled
    // back. On the validated path both stood at the cleaned length: "12x" as a whole number leaves
    // them at 3, and both become 2, the end of "12".
    if (m_SelAnchor > newLength)
        m_SelAnchor = m_SelFocus = newLength;
    else if (m_SelFocus > newLength)
        m_SelFocus = newLength;
    // An index within the length can still fall between the halves of a surrogate pair, which
    // ClampCaret prevents.
    m_SelAnchor = ClampCaret(m_SelAnchor);
    m_SelFocus = ClampCaret(m_SelFocus);
    FireTextChanged();
    RefreshLabel();
}

void InputField::FireTextChanged()
{
    UISystemProfilerApi::AddMarker(mr::Lit<"InputField.onValueChanged">(), this);
    // The event can be null, since its setter accepts anything; the change then passes without
    // listeners.
    if (m_TextChangeEvent)
        m_TextChangeEvent->Invoke(m_Value);
}

// Passes on the value as it stands. Nothing is validated here, because set_text has already
// filtered what it stored.
void InputField::FireEditEnd()
{
    UISystemProfilerApi::AddMarker(mr::Lit<"InputField.onEditEnd">(), this);
    if (m_OnEditEnd)
        m_OnEditEnd->Invoke(m_Value);
}

void InputField::FireTextChangedAndRefresh()
{
    FireTextChanged();
    RefreshLabel();
}

// Returns the character to insert, possibly in another case, or 0 to refuse it. The text must not
// be null, and pos is the insertion index, equal to the length when appending.
char16_t InputField::ValidateChar(Ref<String> text, int32_t pos, char16_t ch)
{
    // A disabled field applies no built-in rule, so text assigned to it by a script is not
    // filtered here.
    if (m_ValidationKind == ValidationKind::AnyChar || !get_enabled())
        return ch;
    const int32_t length = text->get_Length();
    switch (m_ValidationKind)
    {
    case ValidationKind::WholeNumberChars:
    case ValidationKind::FractionNumberChars:
    {
        const bool startsWithMinus = length > 0 && text->get_Chars(0) == u'-';
        const bool cursorBeforeMinus = pos == 0 && startsWithMinus;
        // The indices as scripts read them: an IME composition counts in both.
        const int32_t anchor = get_anchorIndex();
        const int32_t focus = get_focusIndex();
        // The selection may run in either direction, so both orders are tested. For "-5" with
        // anchor 0 and focus 1, or the reverse, the minus is about to be replaced.
        const bool minusInSelection = startsWithMinus && ((anchor == 0 && focus > 0) || (focus == 0 && anchor > 0));
        const bool selectionAtStart = anchor == 0 || focus == 0;
        // Nothing may go in front of a leading minus. With "-5" and the caret at 0, typing 3 would
        // give "3-5" and is refused, unless the minus itself is selected.
        if (cursorBeforeMinus && !minusInSelection)
            return 0;
        if (ch >= u'0' && ch <= u'9')
            return ch;
        // A selection touching index 0 also admits a minus, because the replacement then begins at
        // the start of the text.
        if (ch == u'-' && (pos == 0 || selectionAtStart))
            return ch;
        // One decimal point per text, and only for fractions: "1.5" refuses another point, and a
        // whole number refuses the first.
        if (ch == u'.' && m_ValidationKind == ValidationKind::FractionNumberChars && !Holds(text, u'.'))
            return ch;
        return 0;
    }
    case ValidationKind::LetterDigitChars:
        return IsAsciiLetterOrDigit(ch) ? ch : 0;
    case ValidationKind::NameChars:
    {
        // NUL stands in for a missing neighbour at either end of the text, so the comparisons
        // below need no separate range tests.
        const char16_t before = pos > 0 && pos <= length ? text->get_Chars(pos - 1) : u'\0';
        const char16_t at = pos >= 0 && pos < length ? text->get_Chars(pos) : u'\0';
        if (System::Char::IsLetter(ch))
        {
            // Letters are fixed up rather than refused. "anna O'BRIEN" entered from the start
            // becomes "Anna O'Brien": the first letter is raised, B keeps its case after the
            // apostrophe, and the letters after it are lowered.
            if (System::Char::IsLower(ch) && (pos == 0 || before == u' '))
                return mr::ToUpperChar(ch);
            if (System::Char::IsUpper(ch) && pos > 0 && before != u' ' && before != u'\'')
                return mr::ToLowerChar(ch);
            return ch;
        }
        // A name holds at most one apostrophe. This is tested before the neighbour rule, which
        // only sees the characters beside pos.
        if (ch == u'\'' && Holds(text, u'\''))
            return 0;
        if (ch == u' ' || ch == u'\'')
        {
            // Separators may not touch, so a second space, or a space next to an apostrophe, is
            // refused on either side of the insertion point.
            if (before == u' ' || before == u'\'' || at == u' ' || at == u'\'')
                return 0;
            return ch;
        }
        return 0;
    }
    case ValidationKind::MailChars:
    {
        if (IsAsciiLetterOrDigit(ch))
            return ch;
        if (ch == u'@' && !Holds(text, u'@'))
            return ch;
        if (kFurtherMailChars.find(ch) != std::u16string_view::npos)
            return ch;
        if (ch == u'.')
        {
            // With no text the upper bound of the clamps below would be -1, so the empty case must
            // leave first.
            if (length == 0)
                return ch;
            // Clamping keeps both reads inside the text. When appending to "a." both land on index
            // 1, find the full stop and refuse another.
            const char16_t near = text->get_Chars(Mathf::Clamp(pos, 0, length - 1));
            const char16_t next = text->get_Chars(Mathf::Clamp(pos + 1, 0, length - 1));
            return near == u'.' || next == u'.' ? 0 : ch;
        }
        return 0;
    }
    default:
        // A validation number outside the enum refuses every character.
        return 0;
    }
}

float InputField::get_preferredWidth()
{
    if (!Exists(m_TextDisplay))
        return 0.0f;
    const TextGenerationSettings settings = m_TextDisplay->MakeGenerationSettings(Vector2{0.0f, 0.0f});
    // Measures the stored value, not the placeholder. The generator's result is divided by the
    // pixels per unit to give layout units, so 200 at 2 pixels per unit is 100.
    return m_TextDisplay->get_layoutGenerator()->GetPreferredWidth(m_Value, settings) / m_TextDisplay->get_pixelsPerUnit();
}

float InputField::get_preferredHeight()
{
    if (!Exists(m_TextDisplay))
        return 0.0f;
    // The present width of the display is passed in because the height depends on where lines
    // wrap. The width therefore has to be settled before the height is asked for.
    const TextGenerationSettings settings = m_TextDisplay->MakeGenerationSettings(Vector2{m_TextDisplay->get_rectTransform()->get_rect().get_width(), 0.0f});
    return m_TextDisplay->get_layoutGenerator()->GetPreferredHeight(m_Value, settings) / m_TextDisplay->get_pixelsPerUnit();
}

MR_DESCRIBE(EditEndEvent, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

MR_DESCRIBE(TextChangeEvent, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

// The body is empty because the delegate adds no members of its own to describe.
MR_DESCRIBE(CharValidator, kUIImage, kUINamespace) {}

namespace
{
// Shared by the getter and setter of the old property name, so both carry the same message.
void MarkValueChangeRenamed(System::ObsoleteAttribute* a) { a->_message = mr::Lit<"onValueChange has been renamed to onValueChanged">(); }
} // namespace

MR_DESCRIBE(InputField, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Input Field", 31);
    // Must name the same interfaces as the base list of the class in the header.
    b.Implements<ILayoutElement, IUpdateSelectedReceiver, IPointerClickReceiver, ISubmitReceiver, IBeginDragReceiver, IDragReceiver, IEndDragReceiver,
                 ICanvasRebuildable>();
    // A former name links a field to a name it was saved under earlier, so older saved data still
    // finds it. Keep these entries when renaming a field, and add the name that is being replaced.
    MR_FIELD(m_TextDisplay, mr::kFieldFamily).Attr<SerializeField>().UI_FORMER_NAME("text");
    MR_FIELD(m_PlaceholderGraphic, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_ContentKind, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_InputKind, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("inputType");
    MR_FIELD(m_MaskChar, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("asteriskChar");
    MR_FIELD(m_KeyboardKind, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("keyboardType");
    MR_FIELD(m_LineMode, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HideTouchInput, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("hideMobileInput");
    MR_FIELD(m_ValidationKind, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("validation");
    MR_FIELD(m_MaxChars, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("characterLimit");
    MR_FIELD(m_OnEditEnd, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("onSubmit").UI_FORMER_NAME("m_OnSubmit").UI_FORMER_NAME("m_EndEdit");
    MR_FIELD(m_TextChangeEvent, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("onValueChange").UI_FORMER_NAME("m_OnValueChange");
    MR_FIELD(m_CharValidator, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("onValidateInput");
    MR_FIELD(m_CaretTint, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_UseCaretTint, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_SelectionTint, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("selectionColor");
    MR_FIELD(m_Value, mr::kFieldFamily).Attr<SerializeField>().UI_FORMER_NAME("mValue");
    // The default rate of 0.85 lies inside this range. The attribute describes the field and does
    // not clamp values assigned in code.
    MR_FIELD(m_BlinkRate, mr::kFieldPrivate).Attr<SerializeField>().Attr<RangeAttribute>([](RangeAttribute* a) {
        a->min = 0.0f;
        a->max = 4.0f;
    });
    MR_FIELD(m_CaretThickness, mr::kFieldPrivate).Attr<SerializeField>().Attr<RangeAttribute>([](RangeAttribute* a) {
        a->min = 1.0f;
        a->max = 5.0f;
    });
    MR_FIELD(m_IsReadOnly, mr::kFieldPrivate).Attr<SerializeField>();
    // From here on the fields hold the state of a running edit and are kept out of saved data.
    MR_FIELD(m_OpenKeyboard, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_SelAnchor, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_SelFocus, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_CaretRect, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_CaretQuad, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_LabelGenerator, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_CaretRenderer, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_InLabelUpdate, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_CaretMesh, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_EditActive, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ActivatePending, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Dragging, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_DragOutside, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_CaretShown, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_BlinkRoutine, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_BlinkOrigin, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_VisibleStart, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_VisibleEnd, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_EdgeScrollRoutine, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_TextAtFocus, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Cancelled, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_KeepHighlight, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_PolledEvent, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_CCTOR();
    MR_METHOD(get_text);
    MR_METHOD(set_text);
    MR_METHOD(get_textDisplay);
    MR_METHOD(get_placeholderGraphic);
    MR_METHOD(get_contentKind);
    MR_METHOD(set_contentKind);
    MR_METHOD(get_lineMode);
    MR_METHOD(set_lineMode);
    MR_METHOD(get_inputType);
    MR_METHOD(set_inputType);
    MR_METHOD(get_keyboardType);
    MR_METHOD(set_keyboardType);
    MR_METHOD(get_validation);
    MR_METHOD(set_validation);
    MR_METHOD(get_characterLimit);
    MR_METHOD(set_characterLimit);
    MR_METHOD(get_asteriskChar);
    MR_METHOD(set_asteriskChar);
    MR_METHOD(get_isReadOnly);
    MR_METHOD(set_isReadOnly);
    MR_METHOD(get_isMultiLine);
    MR_METHOD(get_hideMobileInput);
    MR_METHOD(set_hideMobileInput);
    MR_METHOD(get_onEditEnd);
    MR_METHOD(set_onEditEnd);
    MR_METHOD(get_onValueChanged);
    MR_METHOD(set_onValueChanged);
    MR_METHOD(get_onValueChange).Attr<System::ObsoleteAttribute>(&MarkValueChangeRenamed);
    MR_METHOD(set_onValueChange).Attr<System::ObsoleteAttribute>(&MarkValueChangeRenamed);
    MR_METHOD(get_onValidateInput);
    MR_METHOD(set_onValidateInput);
    MR_METHOD(get_hasFocus);
    MR_METHOD(get_editCancelled);
    MR_METHOD(ValidateChar);
    MR_METHOD(get_labelGenerator);
    MR_METHOD(ClampCaret);
    MR_METHOD(get_anchorInternal);
    MR_METHOD(set_anchorInternal);
    MR_METHOD(get_focusInternal);
    MR_METHOD(set_focusInternal);
    MR_METHOD(get_hasSelectionRange);
    MR_METHOD(get_anchorIndex);
    MR_METHOD(set_anchorIndex);
    MR_METHOD(get_focusIndex);
    MR_METHOD(set_focusIndex);
    MR_METHOD(get_caretIndex);
    MR_METHOD(set_caretIndex);
    MR_METHOD(get_currentInputSource);
    MR_METHOD(get_currentComposition);
    MR_METHOD(EditsInPlace);
    MR_METHOD(get_systemClipboard);
    MR_METHOD(set_systemClipboard);
    MR_METHOD(SelectAllText);
    MR_METHOD(MoveToStart);
    MR_METHOD(MoveToEnd);
    MR_METHOD(MoveCaretLeft);
    MR_METHOD(MoveCaretRight);
    MR_METHOD(MoveCaretUp);
    MR_METHOD(MoveCaretDown);
    MR_METHOD(DeleteBehind);
    MR_METHOD(DeleteAhead);
    MR_METHOD(RemoveSelection);
    MR_METHOD(SelectedText);
    MR_METHOD(InsertChar);
    // MR_VIRTUAL is used for the methods that the header declares virtual or override, and
    // MR_METHOD for the others. The private helpers of the class are not listed.
    MR_VIRTUAL(AppendText);
    MR_VIRTUAL(AppendChar);
    MR_METHOD(IsDrawableChar);
    MR_METHOD(ApplyKeyEvent);
    MR_METHOD(ProcessKeyEvent);
    MR_VIRTUAL(ReceiveUpdateSelected);
    MR_METHOD(get_caretMesh);
    MR_METHOD(get_blinkRate);
    MR_METHOD(set_blinkRate);
    MR_METHOD(get_caretThickness);
    MR_METHOD(set_caretThickness);
    MR_METHOD(get_caretTint);
    MR_METHOD(set_caretTint);
    MR_METHOD(get_useCaretTint);
    MR_METHOD(set_useCaretTint);
    MR_METHOD(get_selectionColor);
    MR_METHOD(set_selectionColor);
    MR_METHOD(ActivateEditing);
    MR_METHOD(DeactivateEditing);
    MR_METHOD(BeginEditingNow);
    MR_METHOD(LateUpdate);
    MR_METHOD(SyncCaretFromKeyboard);
    MR_VIRTUAL(ReceivePointerClick);
    MR_VIRTUAL(OnSelect);
    MR_VIRTUAL(OnDeselect);
    MR_VIRTUAL(ReceiveSubmit);
    MR_VIRTUAL(DoStateTransition);
    MR_VIRTUAL(OnDisable);
    MR_METHOD(RestartBlink);
    MR_METHOD(EnsureBlinking);
    MR_METHOD(BlinkSteps);
    MR_METHOD(MarkCaretDirty);
    MR_METHOD(RefreshLabel);
    MR_METHOD(ForceRefreshLabel);
    MR_METHOD(KeepCaretVisible);
    MR_METHOD(LineAtHeight);
    MR_METHOD(CharIndexAtPoint);
    MR_VIRTUAL(PerformRebuild);
    MR_VIRTUAL(NotifyLayoutDone);
    MR_VIRTUAL(NotifyGraphicDone);
    MR_VIRTUAL(get_transform);
    MR_VIRTUAL(HasBeenDestroyed);
    MR_METHOD(BuildCaretGeometry);
    MR_METHOD(RefreshCaretMaterial);
    MR_METHOD(AlignCaretRect);
    MR_METHOD(FillCaretMesh);
    MR_METHOD(PrepareCaretQuad);
    MR_METHOD(DrawCaretQuad);
    MR_METHOD(DrawSelectionRects);
    MR_METHOD(CanDragSelect);
    MR_VIRTUAL(OnPointerDown);
    MR_VIRTUAL(ReceiveBeginDrag);
    MR_VIRTUAL(ReceiveDrag);
    MR_VIRTUAL(ReceiveEndDrag);
    MR_METHOD(EdgeScrollSteps);
    MR_METHOD(ScreenPointToLabelSpace).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"This function is no longer used. Please use RectTransformUtility.ScreenPointToLocalPointInRectangle() instead.">();
    });
    MR_METHOD(FireTextChanged);
    MR_METHOD(FireEditEnd);
    MR_METHOD(FireTextChangedAndRefresh);
    MR_METHOD(LineOfChar);
    MR_METHOD(LineStartIndex);
    MR_METHOD(LineEndIndex);
    MR_METHOD(CharAboveCaret);
    MR_METHOD(CharBelowCaret);
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(get_minWidth);
    MR_VIRTUAL(get_preferredWidth);
    MR_VIRTUAL(get_flexibleWidth);
    MR_VIRTUAL(get_minHeight);
    MR_VIRTUAL(get_preferredHeight);
    MR_VIRTUAL(get_flexibleHeight);
    MR_VIRTUAL(get_layoutPriority);
    MR_VIRTUAL(OnEnable);
}
} // namespace OrvixEngine::UI

// Names and numbers repeat the enum in the header and must change together with it. The number
// also selects the preset row, so renumbering would give a field another preset.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ContentKind, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"PlainText", 0}, {"CorrectedText", 1}, {"WholeNumber", 2}, {"FractionNumber", 3}, {"LettersDigits", 4}, {"PersonName", 5},
        {"MailAddress", 6}, {"Secret", 7}, {"SecretDigits", 8}, {"Tailored", 9}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::LineMode, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"OneLine", 0}, {"MultiLineReturnSubmits", 1}, {"MultiLineReturnBreaks", 2}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::InputKind, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Plain", 0}, {"Corrected", 1}, {"Masked", 2}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::KeyOutcome, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"KeepEditing", 0}, {"EndEditing", 1}});
}
// ValidateChar needs a matching case for each rule added here; without one its default refuses all
// input.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ValidationKind, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"AnyChar", 0}, {"WholeNumberChars", 1}, {"FractionNumberChars", 2}, {"LetterDigitChars", 3}, {"NameChars", 4}, {"MailChars", 5}});
}
