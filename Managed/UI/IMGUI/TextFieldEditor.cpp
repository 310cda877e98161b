/*
 * Keeps a text field's string, caret and anchor, and turns key presses, pointer positions and
 * clipboard requests into changes to them. Both indices count UTF-16 units and pass through Fit,
 * which holds them inside the text and out of the middle of a surrogate pair. A key event goes
 * through TryKeyBinding, which looks it up in a static table, to RunOperation, which combines
 * searches in the text with hit tests done by the style. A caret move sets m_RevealCaret; the next
 * UpdateScroll uses up that flag to shift the scroll offset, and DrawWithCaret paints with the
 * result. Style, field rect and text must therefore be current before a pointer or scroll call.
 */
#include "Managed/UI/IMGUI/TextFieldEditor.h"

#include <algorithm>

#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/Debug.h"

namespace OrvixEngine
{
namespace
{
// The word searches compare these classes for equality and nothing else, so their numeric order
// carries no meaning.
constexpr int32_t kWord = 0, kOther = 1, kSpace = 3;

// Judges one UTF-16 unit at a time, so the two halves of a surrogate pair are classed separately.
// The apostrophe counts as a word character, which keeps "don't" in one run.
int32_t ClassOf(char16_t c)
{
    if (System::Char::IsWhiteSpace(c) || c == 0x85 || c == 0x205f)
        return kSpace;
    if (System::Char::IsLetterOrDigit(c) || c == u'\'')
        return kWord;
    return kOther;
}
bool IsWordChar(char16_t c) { return ClassOf(c) == kWord; }
int32_t Len(std::u16string_view t) { return static_cast<int32_t>(t.size()); }
} // namespace

void TextFieldEditor::ctor()
{
    Super::ctor();
    m_Style = GUIStyle::get_emptyStyle();
    m_Buffer = mr::New<GUIContent>();
    m_DragUnit = DragSelectUnit::Words;
}

// The view borrows the characters of the current label. SetText puts another string there, so
// fetch a new view after an edit; Remove and ReplaceSelectedText copy the text before they change
// it.
std::u16string_view TextFieldEditor::View()
{
    Ref<String> text = m_Buffer->m_Label;
    // A null label raises here instead of passing as empty text, which is why set_text stores an
    // empty string for null.
    if (!text)
        mr::ThrowNullReference();
    return text->View();
}

// Leaves caret and anchor as they are. The caller has to refit them afterwards, since they may now
// lie past the end or inside a surrogate pair.
void TextFieldEditor::SetText(std::u16string_view text) { m_Buffer->m_Label = String::FromUtf16(text); }

// Clamps the index to the text and moves it off the middle of a surrogate pair, in the direction
// of travel from the old position. With the units a, high, low, b, index 2 coming from 1 becomes
// 3, and coming from 3 becomes 1. When index and from are equal it goes to the front of the pair.
int32_t TextFieldEditor::Fit(int32_t index, int32_t from)
{
    std::u16string_view t = View();
    index = std::clamp(index, 0, Len(t));
    if (index > 0 && index < Len(t) && System::Char::IsLowSurrogate(t[index]) && System::Char::IsHighSurrogate(t[index - 1]))
        index += index > from ? 1 : -1;
    return index;
}

void TextFieldEditor::SetCaret(int32_t value)
{
    const int32_t fitted = Fit(value, m_CaretIndex);
    // The flag is set only on a real change, so assigning the same position again does not make
    // the view jump back to the caret.
    if (fitted != m_CaretIndex)
        m_RevealCaret = true;
    m_CaretIndex = fitted;
}

void TextFieldEditor::SetAnchor(int32_t value) { m_AnchorIndex = Fit(value, m_AnchorIndex); }

// Setting both indices to their own values looks idle but runs them through Fit against the new
// text: a caret at 8 comes down to 5 when the new text has five units.
void TextFieldEditor::set_text(Ref<String> value)
{
    m_Buffer->m_Label = value ? value : mr::Str("");
    SetCaret(m_CaretIndex);
    SetAnchor(m_AnchorIndex);
}

void TextFieldEditor::set_fieldRect(Rect value)
{
    if (value == m_FieldRect)
        return;
    // The new rect must be stored first, because UpdateScroll reads it back through get_fieldRect.
    m_FieldRect = value;
    UpdateScroll();
}

void TextFieldEditor::set_caretIndex(int32_t value) { SetCaret(value); }
void TextFieldEditor::set_anchorIndex(int32_t value) { SetAnchor(value); }

// Brings m_Focused in line with the control that holds the keyboard. At most one of the two
// branches runs per call, as their tests on the control id exclude each other.
void TextFieldEditor::CheckFocus()
{
    const int32_t keyboard = GUIUtility::get_keyboardControl();
    if (m_Focused && m_ControlId != keyboard)
        LoseFocus();
    if (!m_Focused && m_ControlId == keyboard)
        GainFocus();
}

// A single-line field starts with its whole text selected, caret at 0 and anchor at the end; a
// multiline field starts with both at 0 and nothing selected. Any earlier selection is replaced.
void TextFieldEditor::GainFocus()
{
    if (m_Multiline)
    {
        SetAnchor(0);
        SetCaret(0);
    }
    else
    {
        SetCaret(0);
        SetAnchor(Len(View()));
    }
    m_Focused = true;
}

void TextFieldEditor::LoseFocus()
{
    m_Focused = false;
    // With the offset at zero, an unfocused field shows its text from the beginning. Caret and
    // anchor keep their values.
    m_ScrollOffset = Vector2{0, 0};
}

// The text is drawn shifted back by the scroll offset, so the offset is added before the hit test.
// With a horizontal scroll of 30, a pointer at x 12 is looked up at x 42.
int32_t TextFieldEditor::IndexAt(Vector2 point)
{
    return m_Style->CursorStringIndex(get_fieldRect(), m_Buffer, Vector2{point.x + m_ScrollOffset.x, point.y + m_ScrollOffset.y});
}

// The position does not include the scroll offset. It can go straight back into CursorStringIndex
// with the same rect, as the vertical moves do, but not into IndexAt, which would add the offset.
Vector2 TextFieldEditor::PixelOf(int32_t index) { return m_Style->CursorPixelPosition(get_fieldRect(), m_Buffer, index); }

// With extend set, it is the anchor that goes to the pointer while the caret stays. Without it the
// caret copies the already fitted anchor, so both ends agree. The focus check comes last, so a
// call that gains focus ends with the selection GainFocus makes.
void TextFieldEditor::PlaceAtPointer(Vector2 point, bool extend)
{
    SetAnchor(IndexAt(point));
    if (!extend)
        SetCaret(m_AnchorIndex);
    CheckFocus();
}

// Searches backwards from the given index, that index included. In "ab\ncd", 4 gives 3, the unit
// after the line feed, and 1 gives 0. A negative index skips the loop and gives 0, so callers may
// subtract without checking.
int32_t TextFieldEditor::AfterLastLineFeed(int32_t atOrBefore)
{
    std::u16string_view t = View();
    for (int32_t i = std::min(atOrBefore, Len(t) - 1); i >= 0; --i)
        if (t[i] == u'\n')
            return i + 1;
    return 0;
}

// Returns the index of the line feed itself, or the text length when none follows. In "ab\ncd", 0
// gives 2 and 3 gives 5. A position already on a line feed is returned unchanged, so a caller that
// wants the next paragraph must start one further on.
int32_t TextFieldEditor::EndOfLine(int32_t p)
{
    std::u16string_view t = View();
    for (int32_t i = std::max(p, 0); i < Len(t); ++i)
        if (t[i] == u'\n')
            return i;
    return Len(t);
}

// Walks from p by step, 1 or -1, through units of one class and returns the edge of that run: the
// exclusive end going forward, the first unit going back. In "foo bar", 5 gives 7 forward and 4
// backward. A position outside the text comes back as it is.
int32_t TextFieldEditor::EndOfClass(int32_t p, int32_t step)
{
    std::u16string_view t = View();
    const int32_t n = Len(t);
    if (p < 0 || p >= n)
        return p;
    const int32_t k = ClassOf(t[p]);
    for (;;)
    {
        p += step;
        if (p < 0)
            return 0;
        if (p >= n)
            return n;
        if (ClassOf(t[p]) != k)
            return step > 0 ? p : p + 1;
    }
}

// Passes the run under p and then the white space behind it, if that starts with a space. In "foo
// bar", 0 gives 5; in "foo.bar", 0 gives 3, because a change of class also ends the run.
int32_t TextFieldEditor::NextWordStart(int32_t p)
{
    std::u16string_view t = View();
    const int32_t n = Len(t);
    p = std::clamp(p, 0, n);
    if (p == n)
        return p;
    const int32_t k = ClassOf(t[p]);
    // A tab or line feed under p is a step of its own. One that follows a word is not skipped
    // either: "foo\tbar" goes from 0 to 3, and the next call goes on to 4.
    if (k != kSpace)
        while (p < n && ClassOf(t[p]) == k)
            ++p;
    else if (t[p] == u'\t' || t[p] == u'\n')
        return p + 1;
    if (p == n)
        return n;
    if (t[p] == u' ')
    {
        // The test is on the class, so tabs and line feeds that come after the first space are
        // passed along with it.
        while (p < n && ClassOf(t[p]) == kSpace)
            ++p;
        return p;
    }
    return p;
}

// Skips plain spaces to the left, then the run before them. In "foo  bar", 5 gives 0 and 8 gives
// 5. Other white space is not merged: from behind a tab the result is the tab itself. For any p
// above 0 the result is smaller than p.
int32_t TextFieldEditor::PreviousWordStart(int32_t p)
{
    std::u16string_view t = View();
    p = std::clamp(p, 0, Len(t));
    if (p == 0)
        return 0;
    int32_t i = p - 1;
    while (i > 0 && t[i] == u' ')
        --i;
    const int32_t k = ClassOf(t[i]);
    if (k != kSpace)
        while (i > 0 && ClassOf(t[i - 1]) == k)
            --i;
    return i;
}

// Finds the end of the next word, not its start: first over non-word units, then over the word. In
// "foo, bar", 3 gives 8.
int32_t TextFieldEditor::NextSeparator(int32_t p)
{
    std::u16string_view t = View();
    const int32_t n = Len(t);
    p = std::clamp(p, 0, n);
    while (p < n && !IsWordChar(t[p]))
        ++p;
    while (p < n && IsWordChar(t[p]))
        ++p;
    return p;
}

// Mirror of NextSeparator, ending at the start of a word. In "foo, bar", 5 walks back over the
// space and comma, then over the word, and gives 0. With p at 0 neither loop runs and the result
// is 0.
int32_t TextFieldEditor::PreviousSeparator(int32_t p)
{
    std::u16string_view t = View();
    int32_t i = std::min(p, Len(t)) - 1;
    while (i > 0 && !IsWordChar(t[i]))
        --i;
    while (i >= 0 && IsWordChar(t[i]))
        --i;
    return i + 1;
}

// Asks the style which index lies at the left edge at the same height. This respects wrapped rows,
// while AfterLastLineFeed knows only real line feeds.
int32_t TextFieldEditor::VisualLineStart(int32_t p)
{
    Vector2 at = PixelOf(p);
    at.x = 0;
    return m_Style->CursorStringIndex(get_fieldRect(), m_Buffer, at);
}

int32_t TextFieldEditor::VisualLineEnd(int32_t p)
{
    Vector2 at = PixelOf(p);
    // The point is pushed far to the right so that the hit test lands on the row's last position.
    // The shift has to exceed what is left of the row.
    at.x += 5000;
    return m_Style->CursorStringIndex(get_fieldRect(), m_Buffer, at);
}

// Selects the run of one class around the caret. In "foo bar" with the caret at 5, the caret goes
// to 7 and the anchor to 4. An empty text returns early with the flag untouched.
void TextFieldEditor::SelectWordAtCaret()
{
    SetAnchor(m_CaretIndex);
    const int32_t n = Len(View());
    if (n == 0)
        return;
    // At the text end there is no unit under the index to classify, so the last unit stands in for
    // it.
    if (m_CaretIndex >= n)
        SetCaret(n - 1);
    if (m_AnchorIndex >= n)
        SetAnchor(n - 1);
    if (m_CaretIndex < m_AnchorIndex)
    {
        const int32_t caret = EndOfClass(m_CaretIndex, -1), anchor = EndOfClass(m_AnchorIndex, 1);
        SetCaret(caret);
        SetAnchor(anchor);
    }
    else
    {
        const int32_t caret = EndOfClass(m_CaretIndex, 1), anchor = EndOfClass(m_AnchorIndex, -1);
        SetCaret(caret);
        SetAnchor(anchor);
    }
    // The next ExtendLeft or ExtendRight reads this flag to decide which end of the selection it
    // moves.
    m_JustSelectedWord = true;
}

// The caret goes one past the line feed, so the break belongs to the selection; on the last
// paragraph Fit clamps the extra one away. In "ab\ncd\nef" with both ends at 4, the caret goes to
// 6 and the anchor to 3.
void TextFieldEditor::SelectParagraphAtCaret()
{
    const int32_t n = Len(View());
    if (m_CaretIndex < n)
        SetCaret(EndOfLine(m_CaretIndex) + 1);
    if (m_AnchorIndex != 0)
        SetAnchor(AfterLastLineFeed(m_AnchorIndex - 1));
}

// Without whole units only the caret follows the pointer. Otherwise both ends are recomputed from
// m_DragOrigin on each call, so the unit where the drag began stays selected when the pointer
// crosses to its other side.
void TextFieldEditor::SelectToPointer(Vector2 point)
{
    int32_t i = IndexAt(point);
    const int32_t n = Len(View());
    if (!m_DragByWholeUnits)
    {
        SetCaret(i);
        return;
    }
    if (m_DragUnit == DragSelectUnit::Words)
    {
        if (i >= m_DragOrigin)
        {
            if (i >= n)
                i = n - 1;
            // The unit before the origin is examined, because an origin at the end of a word would
            // otherwise pick up what follows. In "one two six" with origin 7 and pointer 9, the
            // caret becomes 11 and the anchor 4.
            const int32_t caret = EndOfClass(i, 1), anchor = EndOfClass(m_DragOrigin - 1, -1);
            SetCaret(caret);
            SetAnchor(anchor);
        }
        else
        {
            const int32_t caret = EndOfClass(i, -1), anchor = EndOfClass(m_DragOrigin, 1);
            SetCaret(caret);
            SetAnchor(anchor);
        }
        return;
    }
    if (i >= m_DragOrigin)
    {
        SetCaret(i < n ? EndOfLine(i) : n);
        // An origin just past a line feed has that feed at origin minus 1, so the search starts at
        // minus 2 to find the paragraph's own start. In "ab\ncd\nef", origin 6 gives anchor 3.
        SetAnchor(AfterLastLineFeed(std::max(m_DragOrigin - 2, 0)));
    }
    else
    {
        SetCaret(i < 1 ? 0 : AfterLastLineFeed(std::max(i - 2, 0)));
        // The end of the paragraph that was triple-clicked; an origin at the text end closes the last one.
        SetAnchor(m_DragOrigin < n ? AfterLastLineFeed(m_DragOrigin) - 1 : n);
    }
}

// Deletes the range from from up to, but not including, to and collapses the selection there. Both
// bounds are clamped, with to never below from, so a reversed range deletes nothing. It writes the
// indices directly and leaves m_RevealCaret to its callers.
void TextFieldEditor::Remove(int32_t from, int32_t to)
{
    std::u16string t(View());
    from = std::clamp(from, 0, Len(t));
    to = std::clamp(to, from, Len(t));
    t.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    SetText(t);
    // Cutting out what lay between a lone high and a lone low surrogate makes them a pair: the caret goes before it.
    m_CaretIndex = m_AnchorIndex = Fit(from, from + 1);
}

bool TextFieldEditor::RemoveSelectedText()
{
    if (!get_hasSelection())
        return false;
    // The old caret is saved because Remove overwrites it. With caret 7 and anchor 4 the caret
    // ends at 4 and must be revealed; with the two swapped it stays at 4.
    const int32_t lo = std::min(m_CaretIndex, m_AnchorIndex), hi = std::max(m_CaretIndex, m_AnchorIndex), caret = m_CaretIndex;
    Remove(lo, hi);
    // As any caret move: only a caret that moved must be brought into view.
    if (m_CaretIndex != caret)
        m_RevealCaret = true;
    return true;
}

// Removing the selection first makes the caret the insertion point. Replacing units 1 to 3 of
// "hello" with "XYZ" gives "hXYZlo" and a caret at 4. A null text inserts nothing but still
// removes the selection.
void TextFieldEditor::ReplaceSelectedText(Ref<String> text)
{
    RemoveSelectedText();
    std::u16string t(View());
    std::u16string_view add = text ? text->View() : std::u16string_view();
    t.insert(static_cast<size_t>(m_CaretIndex), add);
    // The text must be stored before the caret moves, because Fit clamps to the stored length and
    // would stop the caret short.
    SetText(t);
    SetCaret(m_CaretIndex + Len(add));
    SetAnchor(m_CaretIndex);
}

// Takes a single UTF-16 unit, so a character outside the basic plane needs two calls, one per
// surrogate.
void TextFieldEditor::Insert(char16_t character) { ReplaceSelectedText(String::FromUtf16(&character, 1)); }

// Recomputes the caret's pixel position and the scroll offset. An axis on which the text fits goes
// back to 0; on an axis where it does not, the offset follows the caret only while m_RevealCaret
// is set.
void TextFieldEditor::UpdateScroll()
{
    const Rect field = get_fieldRect();
    // Measuring in a rect at the origin keeps the caret position relative to the field, the same
    // space as the scroll offset.
    const Rect local{0, 0, field.m_Width, field.m_Height};
    const Vector2 p = m_Style->CursorPixelPosition(local, m_Buffer, m_CaretIndex);
    m_CaretPixelPos = p;
    Ref<RectOffset> padding = m_Style->get_padding();
    const float padLeft = static_cast<float>(padding->get_left()), padTop = static_cast<float>(padding->get_top());
    const float padBottom = static_cast<float>(padding->get_bottom());
    const Rect r = padding->Remove(field);
    const float contentWidth = m_Style->MeasureSize(m_Buffer).x;
    const float contentHeight = m_Style->HeightForWidth(m_Buffer, field.m_Width);
    if (contentWidth < field.m_Width)
        m_ScrollOffset.x = 0;
    else if (m_RevealCaret)
    {
        // Scrolls just far enough. With an inner width of 100 and no scroll, a caret at 130 gives
        // offset 30; going back to 20 with a left padding of 4 then gives 16.
        if (p.x + 1 > m_ScrollOffset.x + r.m_Width)
            m_ScrollOffset.x = p.x - r.m_Width;
        if (p.x < m_ScrollOffset.x + padLeft)
            m_ScrollOffset.x = p.x - padLeft;
    }
    if (contentHeight < r.m_Height)
        m_ScrollOffset.y = 0;
    else
    {
        if (m_RevealCaret)
        {
            const float line = m_Style->get_roundedLineHeight();
            // The whole caret row has to fit, hence the added line height. With inner height 60,
            // top padding 2, row height 15 and no scroll, a caret at 80 gives 95 against 62, and
            // the offset becomes 33.
            if (p.y + line > m_ScrollOffset.y + r.m_Height + padTop)
                m_ScrollOffset.y = p.y - r.m_Height - padTop + line;
            if (p.y < m_ScrollOffset.y + padTop)
                m_ScrollOffset.y = p.y - padTop;
        }
        // After text is deleted the offset may point past the end, so it is pulled back. A content
        // height of 200, an inner height of 60, an offset of 170 and paddings of 2 give 136.
        if (m_ScrollOffset.y > 0 && contentHeight - m_ScrollOffset.y < r.m_Height)
            m_ScrollOffset.y = contentHeight - r.m_Height - padTop - padBottom;
    }
    // Subtracting the padding above can give a value below zero when the content barely exceeds
    // the inner height.
    if (m_ScrollOffset.y < 0)
        m_ScrollOffset.y = 0;
    // Used up here, so later calls keep the current offset until the caret moves again or an
    // operation runs.
    m_RevealCaret = false;
}

// The offset stays put during layout and paint. m_RevealCaret also survives those events and takes
// effect at the next event of another type.
void TextFieldEditor::UpdateScrollUnlessPaint(Ref<Event> e)
{
    const EventType type = e->get_type();
    if (type != EventType::Paint && type != EventType::LayoutPass)
        UpdateScroll();
}

// Paints newText, which may differ from the stored text, together with any input-method
// composition. Label, content offset and clip offset are swapped for the drawing and put back
// afterwards.
void TextFieldEditor::DrawWithCaret(Ref<String> newText)
{
    Ref<String> kept = m_Buffer->m_Label;
    int32_t c = m_CaretIndex;
    Ref<String> composition = Input::get_compositionString();
    std::u16string_view s = composition ? composition->View() : std::u16string_view();
    std::u16string_view shown = newText ? newText->View() : std::u16string_view();
    if (s.empty())
        m_Buffer->m_Label = newText;
    else
    {
        // The indices belong to the stored text, and the shown one may be shorter, so both cuts
        // are limited to its length. With "abcd", both indices at 2 and composition "xy", the
        // label becomes "abxycd" and the measured caret 4.
        const size_t head = std::min(static_cast<size_t>(c), shown.size());
        const size_t tail = std::min(static_cast<size_t>(std::max(m_AnchorIndex, 0)), shown.size());
        std::u16string joined(shown.substr(0, head));
        joined += s;
        joined += shown.substr(tail);
        m_Buffer->m_Label = String::FromUtf16(joined);
        c += Len(s);
    }
    const Rect local{0, 0, m_FieldRect.m_Width, m_FieldRect.m_Height};
    m_CaretPixelPos = m_Style->CursorPixelPosition(local, m_Buffer, c);
    const Vector2 offset = m_Style->get_contentOffset();
    // Scrolling is done by moving the content the opposite way inside the field.
    m_Style->set_contentOffset(Vector2{offset.x - m_ScrollOffset.x, offset.y - m_ScrollOffset.y});
    m_Style->set_Internal_clipOffset(m_ScrollOffset);
    // Converts the field-relative caret to the coordinates of the field rect and goes down one
    // row, to the lower edge of the caret's row. A caret at (40, 0), a field at (100, 50), row
    // height 15 and a horizontal scroll of 10 give (130, 65).
    Input::set_compositionCursorPos(Vector2{m_CaretPixelPos.x + m_FieldRect.m_XMin - m_ScrollOffset.x,
        m_CaretPixelPos.y + m_FieldRect.m_YMin + m_Style->get_roundedLineHeight() - m_ScrollOffset.y});
    if (!s.empty())
        m_Style->DrawSelectedText(m_FieldRect, m_Buffer, m_ControlId, m_CaretIndex, m_CaretIndex + Len(s), true);
    else
        m_Style->DrawSelectedText(m_FieldRect, m_Buffer, m_ControlId, m_CaretIndex, m_AnchorIndex);
    // Without this the next draw would start from the shifted offset and subtract the scroll a
    // second time.
    m_Style->set_contentOffset(offset);
    m_Style->set_Internal_clipOffset(Vector2{0, 0});
    m_Buffer->m_Label = kept;
}

// Assigns through set_Item, so binding the same key again replaces the earlier operation.
void TextFieldEditor::Bind(Ref<String> key, EditOperation operation) { keyBindings->set_Item(Event::FromKeyString(key), operation); }

// Fills the static table on first use. The count test makes later calls cheap, which lets
// TryKeyBinding call this for each key event.
void TextFieldEditor::BuildKeyBindings()
{
    using O = EditOperation;
    if (!keyBindings)
        keyBindings = mr::New<System::Collections::Generic::Dictionary<Event, EditOperation>>();
    if (keyBindings->get_Count() > 0)
        return;
    Bind(mr::Str("left"), O::CaretLeft);
    Bind(mr::Str("right"), O::CaretRight);
    Bind(mr::Str("up"), O::CaretUp);
    Bind(mr::Str("down"), O::CaretDown);
    Bind(mr::Str("#left"), O::ExtendLeft);
    Bind(mr::Str("#right"), O::ExtendRight);
    Bind(mr::Str("#up"), O::ExtendUp);
    Bind(mr::Str("#down"), O::ExtendDown);
    Bind(mr::Str("delete"), O::DeleteForward);
    Bind(mr::Str("backspace"), O::DeleteBackward);
    Bind(mr::Str("#backspace"), O::DeleteBackward);
    // The two platform sets give some keys different meanings: "^left" goes to the row start here
    // and one word left below. The return at the end of this branch matters, as the second set
    // would overwrite such entries.
    if (static_cast<int32_t>(SystemInfo::get_operatingSystemFamily()) == 1)
    {
        Bind(mr::Str("&left"), O::CaretVisualLineStart);
        Bind(mr::Str("&right"), O::CaretVisualLineEnd);
        Bind(mr::Str("%&left"), O::CaretWordLeft);
        Bind(mr::Str("%&right"), O::CaretWordRight);
        Bind(mr::Str("%&up"), O::CaretParagraphBackward);
        Bind(mr::Str("%&down"), O::CaretParagraphForward);
        Bind(mr::Str("^left"), O::CaretVisualLineStart);
        Bind(mr::Str("^right"), O::CaretVisualLineEnd);
        Bind(mr::Str("^up"), O::CaretTextStart);
        Bind(mr::Str("^down"), O::CaretTextEnd);
        Bind(mr::Str("#home"), O::ExtendTextStart);
        Bind(mr::Str("#end"), O::ExtendTextEnd);
        Bind(mr::Str("#^left"), O::ExpandToVisualLineStart);
        Bind(mr::Str("#^right"), O::ExpandToVisualLineEnd);
        Bind(mr::Str("#^up"), O::ExtendParagraphBackward);
        Bind(mr::Str("#^down"), O::ExtendParagraphForward);
        Bind(mr::Str("#&left"), O::ExtendWordLeft);
        Bind(mr::Str("#&right"), O::ExtendWordRight);
        Bind(mr::Str("#&up"), O::ExtendParagraphBackward);
        Bind(mr::Str("#&down"), O::ExtendParagraphForward);
        Bind(mr::Str("#%left"), O::ExpandToVisualLineStart);
        Bind(mr::Str("#%right"), O::ExpandToVisualLineEnd);
        Bind(mr::Str("#%up"), O::ExtendTextStart);
        Bind(mr::Str("#%down"), O::ExtendTextEnd);
        Bind(mr::Str("%a"), O::SelectWholeText);
        Bind(mr::Str("%x"), O::CutToCopyBuffer);
        Bind(mr::Str("%c"), O::CopyToCopyBuffer);
        Bind(mr::Str("%v"), O::PasteFromCopyBuffer);
        Bind(mr::Str("^d"), O::DeleteForward);
        Bind(mr::Str("^h"), O::DeleteBackward);
        Bind(mr::Str("^b"), O::CaretLeft);
        Bind(mr::Str("^f"), O::CaretRight);
        Bind(mr::Str("^a"), O::CaretLineStart);
        Bind(mr::Str("^e"), O::CaretLineEnd);
        Bind(mr::Str("&delete"), O::DeleteNextWord);
        Bind(mr::Str("&backspace"), O::DeletePreviousWord);
        Bind(mr::Str("%backspace"), O::DeleteToLineStart);
        return;
    }
    Bind(mr::Str("home"), O::CaretVisualLineStart);
    Bind(mr::Str("end"), O::CaretVisualLineEnd);
    Bind(mr::Str("^left"), O::CaretWordLeft);
    Bind(mr::Str("^right"), O::CaretWordRight);
    Bind(mr::Str("^up"), O::CaretParagraphBackward);
    Bind(mr::Str("^down"), O::CaretParagraphForward);
    Bind(mr::Str("&left"), O::CaretPreviousWordStart);
    Bind(mr::Str("&right"), O::CaretNextWordStart);
    Bind(mr::Str("&up"), O::CaretParagraphBackward);
    Bind(mr::Str("&down"), O::CaretParagraphForward);
    Bind(mr::Str("#^left"), O::ExtendPreviousWordStart);
    Bind(mr::Str("#^right"), O::ExtendNextWordStart);
    Bind(mr::Str("#^up"), O::ExtendParagraphBackward);
    Bind(mr::Str("#^down"), O::ExtendParagraphForward);
    Bind(mr::Str("#home"), O::ExtendVisualLineStart);
    Bind(mr::Str("#end"), O::ExtendVisualLineEnd);
    Bind(mr::Str("^delete"), O::DeleteNextWord);
    Bind(mr::Str("^backspace"), O::DeletePreviousWord);
    Bind(mr::Str("%backspace"), O::DeleteToLineStart);
    Bind(mr::Str("^a"), O::SelectWholeText);
    Bind(mr::Str("^x"), O::CutToCopyBuffer);
    Bind(mr::Str("^c"), O::CopyToCopyBuffer);
    Bind(mr::Str("^v"), O::PasteFromCopyBuffer);
    Bind(mr::Str("#delete"), O::CutToCopyBuffer);
    Bind(mr::Str("^insert"), O::CopyToCopyBuffer);
    Bind(mr::Str("#insert"), O::PasteFromCopyBuffer);
}

// The result says whether a binding was found, not whether the text changed; the value
// RunOperation returns is dropped.
bool TextFieldEditor::TryKeyBinding(Ref<TextFieldEditor> editor, Ref<Event> keyEvent)
{
    MR_STATICS();
    BuildKeyBindings();
    // The modifiers come back after the operation has run, and also when it raises.
    struct KeptModifiers
    {
        Ref<Event> e;
        EventModifiers kept;
        ~KeptModifiers() { e->set_modifiers(kept); }
    } keep{keyEvent, keyEvent->get_modifiers()};
    // The event itself is the lookup key, so its caps lock bit is cleared first; otherwise an
    // arrow key pressed with caps lock on would not match its entry.
    keyEvent->set_modifiers(static_cast<EventModifiers>(static_cast<int32_t>(keep.kept) & ~static_cast<int32_t>(EventModifiers::CapsLockOn)));
    EditOperation operation{};
    if (!keyBindings->TryGetValue(keyEvent, operation))
        return false;
    RunOperation(editor, operation);
    return true;
}

// Carries out one operation. True means that text was removed or pasted; moves, selections and
// copying give false.
bool TextFieldEditor::RunOperation(Ref<TextFieldEditor> e, EditOperation operation)
{
    using O = EditOperation;
    e->m_RevealCaret = true;
    // These values are a snapshot from before the operation. The setters below change the members,
    // so code that needs the new caret reads m_CaretIndex again.
    const int32_t c = e->m_CaretIndex, a = e->m_AnchorIndex, lo = std::min(c, a), hi = std::max(c, a);
    const int32_t n = Len(e->View());
    const bool selection = c != a;
    auto lineHeight = [&] { return e->m_Style->get_roundedLineHeight(); };
    switch (operation)
    {
    case O::CaretLeft:
        // With a selection the caret goes to the near end of it, without a further step.
        e->Collapse(selection ? lo : c - 1);
        break;
    case O::CaretRight:
        // The anchor copies the caret after fitting. Stepping right from 1 over a surrogate pair
        // puts the caret at 3, and the anchor must land there too.
        selection ? e->Collapse(hi) : (e->SetCaret(c + 1), e->SetAnchor(e->m_CaretIndex));
        break;
    case O::CaretUp:
    {
        e->Collapse(hi);
        Vector2 p = e->PixelOf(e->m_CaretIndex);
        // The position is the top of the caret's row, so one pixel higher already belongs to the
        // row above.
        p.y -= 1;
        e->Collapse(e->m_Style->CursorStringIndex(e->get_fieldRect(), e->m_Buffer, p));
        break;
    }
    case O::CaretDown:
    {
        e->Collapse(lo);
        Vector2 p = e->PixelOf(e->m_CaretIndex);
        // Going down has to cross the whole current row first, hence its height plus a margin.
        p.y += lineHeight() + 5;
        e->Collapse(e->m_Style->CursorStringIndex(e->get_fieldRect(), e->m_Buffer, p));
        break;
    }
    case O::CaretLineStart:
        // Searching from lo minus 1 finds the feed directly before a caret at the line start, so
        // that caret stays. CaretParagraphBackward uses minus 2 to pass over that feed: in
        // "ab\ncd", 3 stays 3 here and becomes 0 there.
        e->Collapse(lo > 0 ? e->AfterLastLineFeed(lo - 1) : 0);
        break;
    case O::CaretLineEnd:
        e->Collapse(e->EndOfLine(hi));
        break;
    case O::CaretTextStart:
        e->Collapse(0);
        break;
    case O::CaretTextEnd:
        e->Collapse(n);
        break;
    case O::CaretVisualLineStart:
        e->Collapse(e->VisualLineStart(lo));
        break;
    case O::CaretVisualLineEnd:
        e->Collapse(e->VisualLineEnd(hi));
        break;
    case O::CaretWordLeft:
        e->Collapse(e->PreviousSeparator(lo));
        break;
    case O::CaretWordRight:
        e->Collapse(e->NextSeparator(hi));
        break;
    case O::CaretParagraphForward:
        // At the text end only the caret moves to the selection's end; the anchor stays.
        if (hi < n)
            e->Collapse(e->EndOfLine(hi + 1));
        else
            e->SetCaret(hi);
        break;
    case O::CaretParagraphBackward:
        e->Collapse(lo > 1 ? e->AfterLastLineFeed(lo - 2) : 0);
        break;
    case O::CaretNextWordStart:
        selection ? e->Collapse(hi) : e->Collapse(e->NextWordStart(c));
        break;
    case O::CaretPreviousWordStart:
        selection ? e->Collapse(lo) : e->Collapse(e->PreviousWordStart(c));
        break;
    case O::ExtendLeft:
    case O::ExtendRight:
    {
        const bool left = operation == O::ExtendLeft;
        // After a word selection the first shifted arrow extends outwards. With caret 7 and anchor
        // 4, ExtendLeft swaps them and moves the caret to 3, instead of shrinking the word to 6.
        if (e->m_JustSelectedWord && (left ? a < c : c < a))
            std::swap(e->m_CaretIndex, e->m_AnchorIndex);
        e->m_JustSelectedWord = false;
        e->SetCaret(e->m_CaretIndex + (left ? -1 : 1));
        break;
    }
    case O::ExtendUp:
    case O::ExtendDown:
    {
        Vector2 p = e->PixelOf(c);
        p.y += operation == O::ExtendUp ? -1 : lineHeight() + 5;
        e->SetCaret(e->m_Style->CursorStringIndex(e->get_fieldRect(), e->m_Buffer, p));
        break;
    }
    case O::ExtendTextStart:
        e->SetCaret(0);
        break;
    case O::ExtendTextEnd:
        e->SetCaret(n);
        break;
    case O::ExpandToVisualLineStart:
        // The outer end on this side is the one that grows, so the selection does not shrink. With
        // caret 8, anchor 5 and a row start at 0, the caret becomes 0 and the anchor 8.
        // ExtendVisualLineStart moves the caret alone.
        if (c < a)
            e->SetCaret(e->VisualLineStart(c));
        else
        {
            e->SetCaret(e->VisualLineStart(a));
            e->SetAnchor(c);
        }
        break;
    case O::ExpandToVisualLineEnd:
        if (c > a)
            e->SetCaret(e->VisualLineEnd(c));
        else
        {
            e->SetCaret(e->VisualLineEnd(a));
            e->SetAnchor(c);
        }
        break;
    case O::ExtendVisualLineStart:
        e->SetCaret(e->VisualLineStart(c));
        break;
    case O::ExtendVisualLineEnd:
        e->SetCaret(e->VisualLineEnd(c));
        break;
    case O::ExtendWordLeft:
        e->SetCaret(e->PreviousSeparator(c));
        // A caret right of the anchor stops at the anchor before it can pass to the other side. In
        // "foo bar" with anchor 5 and caret 7, the word start is 4, but the caret stops at 5.
        if (c > a)
            e->SetCaret(std::max(e->m_CaretIndex, a));
        break;
    case O::ExtendWordRight:
        e->SetCaret(e->NextSeparator(c));
        if (c < a)
            e->SetCaret(std::min(e->m_CaretIndex, a));
        break;
    case O::ExtendPreviousWordStart:
        e->SetCaret(e->PreviousWordStart(c));
        break;
    case O::ExtendNextWordStart:
        e->SetCaret(e->NextWordStart(c));
        break;
    case O::ExtendParagraphBackward:
        if (c > 1)
        {
            int32_t to = e->AfterLastLineFeed(c - 2);
            // Same stop at the anchor as for words: a jump that would cross it ends there.
            if (c > a && to < a)
                to = a;
            e->SetCaret(to);
        }
        else
            e->Collapse(0);
        break;
    case O::ExtendParagraphForward:
        if (c < n)
        {
            int32_t to = e->EndOfLine(c + 1);
            if (c < a && to > a)
                to = a;
            e->SetCaret(to);
        }
        break;
    case O::DeleteForward:
        if (e->RemoveSelectedText())
            return true;
        if (c < n)
        {
            // Fit widens the end over a surrogate pair, so both halves go together and no lone
            // half is left.
            e->Remove(c, e->Fit(c + 1, c));
            return true;
        }
        return false;
    case O::DeleteBackward:
        if (e->RemoveSelectedText())
            return true;
        if (c > 0)
        {
            const int32_t from = e->Fit(c - 1, c);
            e->Remove(from, c);
            return true;
        }
        return false;
    case O::DeletePreviousWord:
    {
        if (e->RemoveSelectedText())
            return true;
        const int32_t p = e->PreviousWordStart(c);
        // Equal only at the start of the text, where there is nothing to delete.
        if (p == c)
            return false;
        e->Remove(p, c);
        return true;
    }
    case O::DeleteNextWord:
    {
        if (e->RemoveSelectedText())
            return true;
        if (c >= n)
            return false;
        // Before a break other than a space, tab or line feed no word starts: nothing goes, and nothing changed.
        const int32_t to = e->NextWordStart(c);
        if (to == c)
            return false;
        e->Remove(c, to);
        return true;
    }
    case O::DeleteToLineStart:
    {
        if (e->RemoveSelectedText())
            return true;
        // At the start of a line this equals the caret, so the line feed before it is kept and the
        // call reports no change.
        const int32_t p = c > 0 ? e->AfterLastLineFeed(c - 1) : 0;
        if (p == c)
            return false;
        e->Remove(p, c);
        return true;
    }
    case O::CutToCopyBuffer:
        // Copying has to come first, since removal destroys the selection. Without a selection
        // neither step does anything.
        RunOperation(e, O::CopyToCopyBuffer);
        return e->RemoveSelectedText();
    case O::CopyToCopyBuffer:
        // The test keeps a bare caret from replacing the clipboard with an empty string.
        if (selection)
            GUIUtility::set_systemCopyBuffer(String::FromUtf16(e->View().substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo))));
        break;
    case O::PasteFromCopyBuffer:
    {
        Ref<String> pasted = GUIUtility::get_systemCopyBuffer();
        // An empty clipboard leaves the selected text in place instead of deleting it.
        if (!pasted || pasted->get_Length() == 0)
            return false;
        if (!e->m_Multiline)
        {
            std::u16string t(pasted->View());
            // A CR LF pair becomes one space, then every remaining line break becomes a space.
            for (size_t at; (at = t.find(u"\r\n")) != std::u16string::npos;)
                t.replace(at, 2, u" ");
            std::replace(t.begin(), t.end(), u'\n', u' ');
            std::replace(t.begin(), t.end(), u'\r', u' ');
            pasted = String::FromUtf16(t);
        }
        e->ReplaceSelectedText(pasted);
        return true;
    }
    case O::SelectWholeText:
        e->SetCaret(0);
        e->SetAnchor(n);
        break;
    case O::ClearSelection:
        e->SetAnchor(c);
        break;
    default:
        // Each value described at the end of the file has its own case, so only a number outside
        // that list gets here.
        Debug::Log(String::Format(mr::Str("The edit operation {0} has no action."), mr::Box(static_cast<int32_t>(operation))));
        break;
    }
    return false;
}

// Describes the class to the managed runtime, fields with their access level and methods by name.
// Internal helpers such as Fit, Remove and IndexAt are not listed.
MR_DESCRIBE(TextFieldEditor, kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(m_TouchKeyboard, mr::kFieldAssembly);
    MR_FIELD(m_ControlId, mr::kFieldAssembly);
    MR_FIELD(m_Style, mr::kFieldAssembly);
    MR_FIELD(m_Multiline, mr::kFieldAssembly);
    MR_FIELD(m_Focused, mr::kFieldAssembly);
    MR_FIELD(m_ScrollOffset, mr::kFieldAssembly);
    MR_FIELD(m_Buffer, mr::kFieldAssembly);
    MR_FIELD(m_FieldRect, mr::kFieldPrivate);
    MR_FIELD(m_CaretIndex, mr::kFieldPrivate);
    MR_FIELD(m_AnchorIndex, mr::kFieldPrivate);
    MR_FIELD(m_RevealCaret, mr::kFieldAssembly);
    MR_FIELD(m_CaretPixelPos, mr::kFieldAssembly);
    MR_FIELD(m_AnchorPixelPos, mr::kFieldAssembly);
    MR_FIELD(m_DragByWholeUnits, mr::kFieldPrivate);
    MR_FIELD(m_DragOrigin, mr::kFieldPrivate);
    MR_FIELD(m_DragUnit, mr::kFieldPrivate);
    MR_FIELD(m_JustSelectedWord, mr::kFieldPrivate);
    MR_STATIC_FIELD(keyBindings, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR();
    MR_METHOD(get_text);
    MR_METHOD(set_text);
    // Hit tests and UpdateScroll obtain the rect through this getter, while DrawWithCaret reads
    // m_FieldRect directly.
    b.template Method<&TextFieldEditor::get_fieldRect>("get_fieldRect", mr::kMethodPublic | mr::kMethodVirtual);
    MR_METHOD(set_fieldRect);
    MR_METHOD(get_caretIndex);
    MR_METHOD(set_caretIndex);
    MR_METHOD(get_anchorIndex);
    MR_METHOD(set_anchorIndex);
    MR_METHOD(get_hasSelection);
    MR_VIRTUAL(CheckFocus);
    MR_METHOD(GainFocus);
    MR_METHOD(LoseFocus);
    MR_METHOD(PlaceAtPointer);
    MR_METHOD(SelectToPointer);
    MR_METHOD(SelectWordAtCaret);
    MR_METHOD(SelectParagraphAtCaret);
    MR_METHOD(DragByWholeUnits);
    MR_METHOD(SetDragUnit);
    MR_METHOD(RemoveSelectedText);
    MR_METHOD(ReplaceSelectedText);
    MR_METHOD(Insert);
    MR_METHOD(EndOfClass);
    MR_METHOD(NextWordStart);
    MR_METHOD(PreviousWordStart);
    MR_METHOD(NextSeparator);
    MR_METHOD(PreviousSeparator);
    MR_METHOD(EndOfLine);
    MR_METHOD(VisualLineStart);
    MR_METHOD(VisualLineEnd);
    MR_METHOD(UpdateScroll);
    MR_METHOD(UpdateScrollUnlessPaint);
    MR_METHOD(DrawWithCaret);
    MR_METHOD(TryKeyBinding, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(RunOperation, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildKeyBindings, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Bind, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::DragSelectUnit, OrvixEngine::kIMGUIImage, "OrvixEngine")
{
    b.EnumValues({{"Words", 0}, {"Paragraphs", 1}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::EditOperation, OrvixEngine::kIMGUIImage, "OrvixEngine")
{
    // The numbers are written out because they have gaps, from 7 to 10 and from 23 to 26, so a
    // value cannot be derived from its place in the list.
    b.EnumValues({{"CaretLeft", 0}, {"CaretRight", 1}, {"CaretUp", 2}, {"CaretDown", 3}, {"CaretLineStart", 4}, {"CaretLineEnd", 5},
        {"CaretTextStart", 6}, {"CaretTextEnd", 7}, {"CaretVisualLineStart", 10}, {"CaretVisualLineEnd", 11}, {"CaretWordLeft", 12},
        {"CaretWordRight", 13}, {"CaretParagraphForward", 14}, {"CaretParagraphBackward", 15}, {"CaretNextWordStart", 16},
        {"CaretPreviousWordStart", 17}, {"ExtendLeft", 18}, {"ExtendRight", 19}, {"ExtendUp", 20}, {"ExtendDown", 21}, {"ExtendTextStart", 22},
        {"ExtendTextEnd", 23}, {"ExpandToVisualLineStart", 26}, {"ExpandToVisualLineEnd", 27}, {"ExtendVisualLineStart", 28},
        {"ExtendVisualLineEnd", 29}, {"ExtendWordLeft", 30}, {"ExtendWordRight", 31}, {"ExtendPreviousWordStart", 32}, {"ExtendNextWordStart", 33},
        {"ExtendParagraphBackward", 34}, {"ExtendParagraphForward", 35}, {"DeleteForward", 36}, {"DeleteBackward", 37}, {"DeletePreviousWord", 38},
        {"DeleteNextWord", 39}, {"DeleteToLineStart", 40}, {"CutToCopyBuffer", 41}, {"CopyToCopyBuffer", 42}, {"PasteFromCopyBuffer", 43},
        {"SelectWholeText", 44}, {"ClearSelection", 45}});
}
