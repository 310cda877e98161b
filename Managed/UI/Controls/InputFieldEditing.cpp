// The input field's editing core: the caret and selection model, the key events it polls while editing,
// the copy buffer, typed and pasted characters, and moves by character, word and line.
#include <string>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/Library.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/InputModules.h"
#include "Managed/UI/Graphics/UIText.h"

namespace OrvixEngine::UI
{
namespace
{
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Index i lies between the two halves of a surrogate pair.
bool InsidePair(const Ref<String>& text, int32_t i)
{
    // The bounds test comes first, so callers may pass an index just outside the text and get
    // false, as they do for an empty string. In "a" + pair + "b" (length 4) only index 2 is
    // inside.
    return i > 0 && i < text->get_Length() && IsHigh(text->get_Chars(i - 1)) && IsLow(text->get_Chars(i));
}

// The copy buffer is the engine's own string, shared with the immediate-mode GUI's.
typedef System::String* (*CopyBufferGet)();
typedef void (*CopyBufferSet)(System::String*);

Ref<String> SelectAllCommandName() { return mr::Lit<"SelectAll">(); }

// AppendChar refuses only above this length, so a value of exactly 16381 units still takes one
// more.
constexpr int32_t kMaxEditableLength = 16381;
} // namespace

// NextWordStart and PrevWordStart search for these characters only; other punctuation, such as a
// hyphen, does not end a word.
void InputField::cctor() { s_WordBreakers = mr::NewArray<char16_t>({u' ', u'.', u',', u'\t', u'\r', u'\n'}); }

Ref<TextGenerator> InputField::get_labelGenerator()
{
    // Made on first use, then kept: the up and down moves read their line and character positions
    // from it.
    if (!m_LabelGenerator)
        m_LabelGenerator = mr::New<TextGenerator>(50);
    return m_LabelGenerator;
}

int32_t InputField::CompositionLength()
{
    Ref<String> composition = get_currentComposition();
    return composition ? composition->get_Length() : 0;
}

// Outside the value is clamped; between the halves of a pair is taken back to the pair's start.
int32_t InputField::ClampCaret(int32_t index)
{
    const int32_t length = m_Value->get_Length();
    if (index < 0)
        return 0;
    if (index > length)
        return length;
    // With a pair at 1 and 2, index 2 becomes 1, so nothing is inserted or cut between the halves.
    return InsidePair(m_Value, index) ? index - 1 : index;
}

void InputField::set_anchorIndex(int32_t value)
{
    // Ignored while an input method composition is open. The moves and deletions in this file go
    // through set_anchorInternal instead, which has no such test here.
    if (CompositionLength() == 0)
        set_anchorInternal(value);
}

void InputField::set_focusIndex(int32_t value)
{
    if (CompositionLength() == 0)
        set_focusInternal(value);
}

void InputField::set_caretIndex(int32_t value)
{
    set_anchorIndex(value);
    set_focusIndex(value);
}

Ref<InputSource> InputField::get_currentInputSource()
{
    // Null without an event system or active module; get_currentComposition then falls back to the
    // global Input.
    Ref<EventSystem> system = EventSystem::get_currentSystem();
    if (Exists(system) && Exists(system->get_activeModule()))
        return system->get_activeModule()->get_inputSource();
    return nullptr;
}

Ref<String> InputField::get_currentComposition()
{
    Ref<InputSource> source = get_currentInputSource();
    return Exists(source) ? source->get_compositionString() : Input::get_compositionString();
}

// False where a touch keyboard is supported. AppendChar and AppendText then do nothing, and
// LateUpdate takes the text from the keyboard instead.
bool InputField::EditsInPlace() { return !TouchScreenKeyboard::get_isSupported(); }

Ref<String> InputField::get_systemClipboard()
{
    // Found by name once: each copy, cut and paste asks, and the look-up builds a string to search with.
    static const void* const get = mr::ResolveInternalCall("OrvixEngine.GUIUtility::get_systemCopyBuffer");
    return mr::CallInternal<CopyBufferGet>(get);
}

void InputField::set_systemClipboard(Ref<String> value)
{
    static const void* const set = mr::ResolveInternalCall("OrvixEngine.GUIUtility::set_systemCopyBuffer");
    mr::CallInternal<CopyBufferSet>(set, value.Get());
}

// Steps over a whole surrogate pair: with a pair at 1 and 2, index 3 goes left to 1 and index 1
// goes right to 3. Neither step clamps; from 0 the left step gives -1.
int32_t InputField::StepLeft(int32_t index) { return InsidePair(m_Value, index - 1) ? index - 2 : index - 1; }
int32_t InputField::StepRight(int32_t index) { return InsidePair(m_Value, index + 1) ? index + 2 : index + 1; }

void InputField::SelectAllText()
{
    // The anchor goes to the end and the focus to the start, so the anchor is the larger index
    // here. Code using a selection must accept its ends in either order.
    set_anchorInternal(m_Value->get_Length());
    set_focusInternal(0);
}

void InputField::MoveToStart(bool shift)
{
    if (shift)
        set_focusInternal(0);
    else
    {
        set_anchorInternal(0);
        // Read back from the anchor, so both ends hold the index as the setter stored it and no
        // selection remains.
        set_focusInternal(get_anchorInternal());
    }
    RefreshLabel();
}

void InputField::MoveToEnd(bool shift)
{
    const int32_t length = m_Value->get_Length();
    if (shift)
        set_focusInternal(length);
    else
    {
        set_anchorInternal(length);
        set_focusInternal(get_anchorInternal());
    }
    RefreshLabel();
}

// Returns the index just after the next breaker, or the length if there is none. The search starts
// one past the focus, so a breaker right at the caret is passed over: in "ab cd", 0 gives 3 and 2
// gives 5.
int32_t InputField::NextWordStart()
{
    const int32_t from = get_focusInternal() + 1;
    const int32_t length = m_Value->get_Length();
    if (from >= length)
        return length;
    const std::u16string_view breakers(s_WordBreakers->Data(), static_cast<size_t>(s_WordBreakers->get_Length()));
    const size_t at = m_Value->View().find_first_of(breakers, static_cast<size_t>(from));
    return at == std::u16string_view::npos ? length : static_cast<int32_t>(at) + 1;
}

// Returns the index just after the previous breaker, or 0. The search starts two before the focus,
// so the breaker directly behind the caret does not stop it: in "ab cd", 5 gives 3 and 3 gives 0.
int32_t InputField::PrevWordStart()
{
    const int32_t from = get_focusInternal() - 2;
    if (from < 0)
        return 0;
    const std::u16string_view breakers(s_WordBreakers->Data(), static_cast<size_t>(s_WordBreakers->get_Length()));
    const std::u16string_view text = m_Value->View();
    // The focus can lie past the value while a composition is open, hence the limit. For an empty
    // value size() - 1 wraps to a huge number, min keeps from, and the search finds nothing.
    const size_t at = text.find_last_of(breakers, std::min(static_cast<size_t>(from), text.size() - 1));
    return at == std::u16string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

void InputField::MoveCaretLeft(bool shift, bool word)
{
    // Without shift a selection only collapses to its left edge and no step is taken: anchor 5 and
    // focus 2 both become 2.
    if (get_hasSelectionRange() && !shift)
    {
        const int32_t p = std::min(get_anchorInternal(), get_focusInternal());
        set_focusInternal(p);
        set_anchorInternal(p);
        return;
    }
    // Worked out before either end moves, because both kinds of step start from the current focus.
    const int32_t p = word ? PrevWordStart() : StepLeft(get_focusInternal());
    if (shift)
        set_focusInternal(p);
    else
    {
        set_anchorInternal(p);
        set_focusInternal(p);
    }
}

void InputField::MoveCaretRight(bool shift, bool word)
{
    // Mirror of the left move: anchor 5 and focus 2 both become 5, with no further step.
    if (get_hasSelectionRange() && !shift)
    {
        const int32_t p = std::max(get_anchorInternal(), get_focusInternal());
        set_focusInternal(p);
        set_anchorInternal(p);
        return;
    }
    const int32_t p = word ? NextWordStart() : StepRight(get_focusInternal());
    if (shift)
        set_focusInternal(p);
    else
    {
        set_anchorInternal(p);
        set_focusInternal(p);
    }
}

void InputField::MoveCaretUp(bool shift, bool toFirst)
{
    // Unlike the sideways moves this does not return after collapsing: the caret goes to the
    // selection's start and then moves up from there.
    if (get_hasSelectionRange() && !shift)
    {
        const int32_t p = std::min(get_anchorInternal(), get_focusInternal());
        set_focusInternal(p);
        set_anchorInternal(p);
    }
    // A single-line field has no line above, so the caret jumps to the start.
    const int32_t p = get_isMultiLine() ? CharAboveCaret(get_focusInternal(), toFirst) : 0;
    if (!shift)
        set_anchorInternal(p);
    set_focusInternal(p);
}

void InputField::MoveCaretDown(bool shift, bool toLast)
{
    if (get_hasSelectionRange() && !shift)
    {
        const int32_t p = std::max(get_anchorInternal(), get_focusInternal());
        set_focusInternal(p);
        set_anchorInternal(p);
    }
    // A single-line field jumps to the end of the value, as the move up jumps to its start.
    const int32_t p = get_isMultiLine() ? CharBelowCaret(get_focusInternal(), toLast) : m_Value->get_Length();
    set_focusInternal(p);
    if (!shift)
        set_anchorInternal(p);
}

// The composition counts in the internal indices but is not part of the value, so every cut is clamped.
void InputField::RemoveSelection()
{
    // Neither reports the change nor refreshes the label; that is left to the callers, which often
    // have more to do to the value first.
    if (m_IsReadOnly || !get_hasSelectionRange())
        return;
    const int32_t length = m_Value->get_Length();
    const int32_t a = std::min(get_anchorInternal(), length);
    const int32_t f = std::min(get_focusInternal(), length);
    const int32_t from = std::min(a, f);
    const int32_t to = std::max(a, f);
    m_Value = m_Value->Remove(from, to - from);
    // Only the end lying further right is moved, onto the other one. In "hello" with anchor 1 and
    // focus 4, Remove(1, 3) leaves "ho" and the focus goes to 1.
    if (a < f)
        set_focusInternal(a);
    else
        set_anchorInternal(f);
}

Ref<String> InputField::SelectedText()
{
    if (!get_hasSelectionRange())
        return mr::Str("");
    // Both ends are limited to the value, as in RemoveSelection, so the composition's length never
    // reaches Substring.
    const int32_t length = m_Value->get_Length();
    const int32_t from = std::min(std::min(get_anchorInternal(), get_focusInternal()), length);
    const int32_t to = std::min(std::max(get_anchorInternal(), get_focusInternal()), length);
    return m_Value->Substring(from, to - from);
}

void InputField::DeleteBehind()
{
    if (m_IsReadOnly)
        return;
    if (get_hasSelectionRange())
        RemoveSelection();
    else
    {
        const int32_t at = std::min(get_anchorInternal(), m_Value->get_Length());
        // Nothing lies behind the caret, so the method leaves without reporting a change.
        if (at <= 0)
            return;
        // Removes a pair as one character: with a pair at 1 and 2 and the caret at 3, from is 1
        // and two units go.
        const int32_t from = StepLeft(at);
        m_Value = m_Value->Remove(from, at - from);
        set_anchorInternal(from);
        set_focusInternal(from);
    }
    FireTextChanged();
    RefreshLabel();
}

void InputField::DeleteAhead()
{
    if (m_IsReadOnly)
        return;
    if (get_hasSelectionRange())
        RemoveSelection();
    else
    {
        const int32_t at = get_anchorInternal();
        if (at >= m_Value->get_Length())
            return;
        // The caret stays put, since the removed text lies after it. StepRight makes this two
        // units when a pair follows.
        m_Value = m_Value->Remove(at, StepRight(at) - at);
    }
    FireTextChanged();
    RefreshLabel();
}

void InputField::InsertChar(char16_t c)
{
    if (m_IsReadOnly)
        return;
    // Removed before the limit is tested, so a full field can still have its selection replaced:
    // with a limit of 3, "abc" with "b" selected shrinks to "ac" and has room for the new
    // character.
    RemoveSelection();
    // A limit of 0 or less means no limit.
    if (m_MaxChars > 0 && m_Value->get_Length() >= m_MaxChars)
        return;
    const int32_t at = std::min(m_SelAnchor, m_Value->get_Length());
    m_Value = m_Value->Insert(at, String::FromUtf16(std::u16string_view(&c, 1)));
    const int32_t p = get_anchorInternal() + 1;
    set_anchorInternal(p);
    set_focusInternal(p);
    FireTextChanged();
}

void InputField::AppendChar(char16_t ch)
{
    if (m_IsReadOnly || m_Value->get_Length() > kMaxEditableLength || !EditsInPlace())
        return;
    // The lower end of the selection is where InsertChar will put the character. The validator
    // still sees the value with the selected text in it.
    const int32_t insertion = std::min(get_focusIndex(), get_anchorIndex());
    // A custom validator takes the place of the built-in rules; the two are not combined. Either
    // may replace the character.
    if (m_CharValidator)
        ch = m_CharValidator->Invoke(m_Value, insertion, ch);
    else if (m_ValidationKind != ValidationKind::AnyChar)
        ch = ValidateChar(m_Value, insertion, ch);
    // A validator rejects by returning 0. InsertChar is then not reached, so the selection also
    // stays.
    if (ch != 0)
        InsertChar(ch);
}

void InputField::AppendText(Ref<String> text)
{
    if (m_IsReadOnly || !EditsInPlace())
        return;
    const int32_t length = text->get_Length();
    for (int32_t i = 0; i < length; ++i)
    {
        const char16_t c = text->get_Chars(i);
        // Control characters are dropped, except tab and the two line break characters.
        if (c < 32 && c != u'\t' && c != u'\n' && c != u'\r')
            continue;
        // A pair that the character limit would cut in two is left out whole.
        if (IsHigh(c) && i + 1 < length && IsLow(text->get_Chars(i + 1)) && m_MaxChars > 0)
        {
            // The selection is about to be replaced, so its length is taken off first. With a
            // limit of 5 and "abcd", a pair needs 4 - 0 + 2 = 6 and is skipped; with one character
            // selected it needs 5 and fits.
            const int32_t selected = std::abs(std::min(get_anchorInternal(), m_Value->get_Length()) - std::min(get_focusInternal(), m_Value->get_Length()));
            if (m_Value->get_Length() - selected + 2 > m_MaxChars)
            {
                // Steps past the low half; the loop's own increment then moves to the next
                // character.
                ++i;
                continue;
            }
        }
        AppendChar(c);
    }
}

bool InputField::IsDrawableChar(char16_t c)
{
    if (c == 127)
        return false;
    // Accepted without asking the font, which need not have a glyph for them.
    if (c == u'\t' || c == u'\n')
        return true;
    Ref<Font> font = m_TextDisplay->get_font();
    return Exists(font) && font->HasCharacter(c);
}

// A case that returns has used up the key; one that breaks lets the event go on to the character
// handling at the end. EndEditing tells ReceiveUpdateSelected to close the edit.
KeyOutcome InputField::ApplyKeyEvent(Ref<Event> event)
{
    const int32_t mods = static_cast<int32_t>(event->get_modifiers());
    const int32_t shortcut = static_cast<int32_t>(SystemInfo::get_operatingSystemFamily()) == 1 ? static_cast<int32_t>(EventModifiers::CommandKey)
                                                                          : static_cast<int32_t>(EventModifiers::ControlKey);
    const bool cmd = (mods & shortcut) != 0;
    const bool shift = (mods & static_cast<int32_t>(EventModifiers::ShiftKey)) != 0;
    // Shift or Alt rules out the letter shortcuts, so Ctrl+Alt, which some keyboard layouts use to
    // type characters, still goes on as text.
    const bool cmdOnly = cmd && (mods & (static_cast<int32_t>(EventModifiers::ShiftKey) | static_cast<int32_t>(EventModifiers::AltKey))) == 0;
    // A masked field never hands its selected text to the clipboard.
    auto copySelection = [this] { set_systemClipboard(m_InputKind == InputKind::Masked ? mr::Str("") : SelectedText()); };

    switch (static_cast<int32_t>(event->get_keyCode()))
    {
    case 8:
        DeleteBehind();
        return KeyOutcome::KeepEditing;
    case 127:
        DeleteAhead();
        return KeyOutcome::KeepEditing;
    case 278:
        MoveToStart(shift);
        return KeyOutcome::KeepEditing;
    case 279:
        MoveToEnd(shift);
        return KeyOutcome::KeepEditing;
    case 97:
        if (cmdOnly)
        {
            SelectAllText();
            return KeyOutcome::KeepEditing;
        }
        break;
    case 99:
        if (cmdOnly)
        {
            copySelection();
            return KeyOutcome::KeepEditing;
        }
        break;
    case 118:
        if (cmdOnly)
        {
            AppendText(get_systemClipboard());
            return KeyOutcome::KeepEditing;
        }
        break;
    case 120:
        if (cmdOnly)
        {
            // Copied first, because RemoveSelection discards the text. In a read-only field the
            // copy still works and the removal does nothing.
            copySelection();
            RemoveSelection();
            FireTextChanged();
            RefreshLabel();
            return KeyOutcome::KeepEditing;
        }
        break;
    case 276:
        MoveCaretLeft(shift, cmd);
        return KeyOutcome::KeepEditing;
    case 275:
        MoveCaretRight(shift, cmd);
        return KeyOutcome::KeepEditing;
    case 273:
        MoveCaretUp(shift, true);
        return KeyOutcome::KeepEditing;
    case 274:
        MoveCaretDown(shift, true);
        return KeyOutcome::KeepEditing;
    case 13:
    case 271:
        // Only MultiLineReturnBreaks lets the key go on and type a line break; the other line
        // modes finish the edit.
        if (m_LineMode != LineMode::MultiLineReturnBreaks)
            return KeyOutcome::EndEditing;
        break;
    case 27:
        // DeactivateEditing reads this flag and puts back the text held when editing began.
        m_Cancelled = true;
        return KeyOutcome::EndEditing;
    default:
        break;
    }

    char16_t c = event->get_character();
    // A single-line field swallows tabs and line breaks, so they are never typed into the value.
    if (!get_isMultiLine() && (c == u'\t' || c == u'\n' || c == u'\r' || c == 3))
        return KeyOutcome::KeepEditing;
    // Typed returns are stored as a single '\n', the same folding LateUpdate applies to touch
    // keyboard text.
    if (c == u'\r' || c == 3)
        c = u'\n';
    if (IsDrawableChar(c))
        AppendChar(c);
    // A key event without a character may still have altered the open composition, which the label
    // has to show.
    if (c == 0 && CompositionLength() > 0)
        RefreshLabel();
    return KeyOutcome::KeepEditing;
}

void InputField::ReceiveUpdateSelected(Ref<UIEventRecord> record)
{
    if (!m_EditActive)
        return;
    bool consumed = false;
    // Drains the whole queue through one reused event object, so nothing read from it may be kept
    // past the next pop.
    while (Event::PopEvent(m_PolledEvent))
    {
        const EventType raw = m_PolledEvent->get_rawType();
        if (raw == EventType::KeyPress)
        {
            consumed = true;
            if (ApplyKeyEvent(m_PolledEvent) == KeyOutcome::EndEditing)
            {
                DeactivateEditing();
                RefreshLabel();
                // The label has just been refreshed, so the refresh after the loop is skipped.
                // Events still queued are left there.
                consumed = false;
                break;
            }
        }
        const EventType type = m_PolledEvent->get_type();
        // The query is answered the same way as the command itself: both select everything.
        if ((type == EventType::CommandQuery || type == EventType::CommandRun) && String::Equals(m_PolledEvent->get_commandName(), SelectAllCommandName()))
        {
            SelectAllText();
            consumed = true;
        }
    }
    // One refresh covers all the events of this call, however many keys were handled.
    if (consumed)
        RefreshLabel();
    record->MarkUsed();
}

int32_t InputField::LineOfChar(int32_t index, Ref<TextGenerator> g)
{
    Ref<TextGenerator::LineList> lines = g->get_lines();
    const int32_t count = g->get_lineCount();
    for (int32_t i = 0; i + 1 < count; ++i)
        if (lines->get_Item(i + 1).startCharIdx > index)
            return i;
    return count - 1;
}

int32_t InputField::LineStartIndex(Ref<TextGenerator> g, int32_t line)
{
    Ref<TextGenerator::LineList> lines = g->get_lines();
    line = Mathf::Clamp(line, 0, lines->get_Count() - 1);
    return lines->get_Item(line).startCharIdx;
}

int32_t InputField::LineEndIndex(Ref<TextGenerator> g, int32_t line)
{
    Ref<TextGenerator::LineList> lines = g->get_lines();
    line = std::max(line, 0);
    if (line + 1 < lines->get_Count())
        return lines->get_Item(line + 1).startCharIdx - 1;
    return g->get_characterCountVisible();
}

int32_t InputField::CharAboveCaret(int32_t orig, bool toFirst)
{
    Ref<TextGenerator> g = get_labelGenerator();
    Ref<TextGenerator::CharacterList> chars = g->get_characters();
    if (orig >= g->get_characterCount() || orig >= chars->get_Count())
        return 0;
    const float x = chars->get_Item(orig).cursorPos.x;
    const int32_t line = LineOfChar(orig, g);
    // On the first line the caret goes to the start or stays, as toFirst says.
    if (line <= 0)
        return toFirst ? 0 : orig;
    Ref<TextGenerator::LineList> lines = g->get_lines();
    const int32_t end = lines->get_Item(line).startCharIdx - 1;
    // Takes the first character at or right of the caret's x. If the line above is too short to
    // reach that far, the caret lands on its last index.
    for (int32_t i = lines->get_Item(line - 1).startCharIdx; i < end && i < chars->get_Count(); ++i)
        if (chars->get_Item(i).cursorPos.x >= x)
            return i;
    return end;
}

int32_t InputField::CharBelowCaret(int32_t orig, bool toLast)
{
    Ref<TextGenerator> g = get_labelGenerator();
    Ref<TextGenerator::CharacterList> chars = g->get_characters();
    // The caret is past the laid-out characters, so there is no x position to carry down.
    if (orig >= g->get_characterCountVisible() || orig >= chars->get_Count())
        return m_Value->get_Length();
    const float x = chars->get_Item(orig).cursorPos.x;
    const int32_t line = LineOfChar(orig, g);
    // Also true when no lines exist, as LineOfChar then gives -1.
    if (line + 1 >= g->get_lineCount())
        return toLast ? m_Value->get_Length() : orig;
    Ref<TextGenerator::LineList> lines = g->get_lines();
    const int32_t end = LineEndIndex(g, line + 1);
    for (int32_t i = lines->get_Item(line + 1).startCharIdx; i < end && i < chars->get_Count(); ++i)
        if (chars->get_Item(i).cursorPos.x >= x)
            return i;
    return end;
}
} // namespace OrvixEngine::UI
