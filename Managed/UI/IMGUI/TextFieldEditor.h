/*
 * Models one editable text field as a text buffer plus two indices, a caret and an anchor, whose
 * span is the selection. Keyboard editing is expressed as EditOperation values, held against key
 * events in one static table, while pointer placement and dragging have their own entry points.
 * Both work on the same caret and anchor, so a collapsed selection is just the two being equal.
 * The text lives inside a GUIContent, so that buffer must be set before the text is read.
 */
#pragma once
// The editing state of one GUI text field: its text, caret and selection anchor (UTF-16 indices that never
// leave the text nor fall inside a surrogate pair), scroll, focus, multi-click drag selection, the open
// on-screen keyboard, and the editing operations that key bindings run.
#include "Managed/Engine/Core/TouchScreenKeyboard.h"
#include "Managed/UI/IMGUI/GUI.h"

namespace OrvixEngine
{
enum class DragSelectUnit : int32_t
{
    Words = 0,
    Paragraphs = 1,
};

enum class EditOperation : int32_t
{
    // Numbers run on from each explicit value: this row is 0 to 7, the next starts at 10, and
    // ExpandToVisualLineStart restarts at 26 after ExtendTextEnd at 23. Inserting a name mid-list
    // renumbers those after it up to the next explicit value.
    CaretLeft = 0, CaretRight, CaretUp, CaretDown, CaretLineStart, CaretLineEnd, CaretTextStart, CaretTextEnd,
    CaretVisualLineStart = 10, CaretVisualLineEnd, CaretWordLeft, CaretWordRight, CaretParagraphForward, CaretParagraphBackward,
    CaretNextWordStart, CaretPreviousWordStart, ExtendLeft, ExtendRight, ExtendUp, ExtendDown, ExtendTextStart, ExtendTextEnd,
    ExpandToVisualLineStart = 26, ExpandToVisualLineEnd, ExtendVisualLineStart, ExtendVisualLineEnd, ExtendWordLeft, ExtendWordRight,
    ExtendPreviousWordStart, ExtendNextWordStart, ExtendParagraphBackward, ExtendParagraphForward, DeleteForward, DeleteBackward,
    DeletePreviousWord, DeleteNextWord, DeleteToLineStart, CutToCopyBuffer, CopyToCopyBuffer, PasteFromCopyBuffer, SelectWholeText,
    ClearSelection,
};

class TextFieldEditor : public System::Object
{
    MR_CLASS(TextFieldEditor, System::Object)
    Ref<TouchScreenKeyboard> m_TouchKeyboard;
    int32_t m_ControlId;
    Ref<GUIStyle> m_Style;
    bool m_Multiline;
    bool m_Focused;
    Vector2 m_ScrollOffset;
    Ref<GUIContent> m_Buffer;
    Rect m_FieldRect;
    int32_t m_CaretIndex;
    int32_t m_AnchorIndex;
    bool m_RevealCaret;
    Vector2 m_CaretPixelPos;
    Vector2 m_AnchorPixelPos;
    bool m_DragByWholeUnits;
    int32_t m_DragOrigin;
    DragSelectUnit m_DragUnit;
    bool m_JustSelectedWord;

    // Static, so a changed binding affects every editor, not one field.
    static inline Ref<System::Collections::Generic::Dictionary<Event, EditOperation>> keyBindings;

    void ctor();

    Ref<String> get_text() { return m_Buffer->m_Label; }
    void set_text(Ref<String> value);
    virtual Rect get_fieldRect() { return m_FieldRect; }
    void set_fieldRect(Rect value);
    int32_t get_caretIndex() { return m_CaretIndex; }
    void set_caretIndex(int32_t value);
    int32_t get_anchorIndex() { return m_AnchorIndex; }
    void set_anchorIndex(int32_t value);
    // Compares for inequality because the caret may stand on either side of the anchor; code that
    // needs a start and an end has to order the two first.
    bool get_hasSelection() { return m_CaretIndex != m_AnchorIndex; }

    virtual void CheckFocus();
    void GainFocus();
    void LoseFocus();
    void PlaceAtPointer(Vector2 point, bool extend);
    void SelectToPointer(Vector2 point);
    void SelectWordAtCaret();
    void SelectParagraphAtCaret();
    // Takes the current caret as the drag's origin, so the caret must be placed before this call.
    // Turning the mode off records the origin as well.
    void DragByWholeUnits(bool on)
    {
        m_DragByWholeUnits = on;
        m_DragOrigin = m_CaretIndex;
    }
    void SetDragUnit(DragSelectUnit unit) { m_DragUnit = unit; }
    bool RemoveSelectedText();
    void ReplaceSelectedText(Ref<String> text);
    void Insert(char16_t character);

    int32_t EndOfClass(int32_t p, int32_t step);
    int32_t NextWordStart(int32_t p);
    int32_t PreviousWordStart(int32_t p);
    int32_t NextSeparator(int32_t p);
    int32_t PreviousSeparator(int32_t p);
    int32_t EndOfLine(int32_t p);
    int32_t VisualLineStart(int32_t p);
    int32_t VisualLineEnd(int32_t p);

    void UpdateScroll();
    void UpdateScrollUnlessPaint(Ref<Event> e);
    void DrawWithCaret(Ref<String> newText);

    static bool TryKeyBinding(Ref<TextFieldEditor> editor, Ref<Event> keyEvent);
    static bool RunOperation(Ref<TextFieldEditor> editor, EditOperation operation);
    static void BuildKeyBindings();
    static void Bind(Ref<String> key, EditOperation operation);

private:
    std::u16string_view View();
    void SetText(std::u16string_view text);
    // Clamped into the text and moved off the middle of a surrogate pair, away from where it came from.
    int32_t Fit(int32_t index, int32_t from);
    void SetCaret(int32_t value);
    void SetAnchor(int32_t value);
    // The anchor is given the caret as stored, not the raw value. Fitting depends on where an
    // index came from, so fitting the raw value twice could leave the two on opposite sides of a
    // surrogate pair and produce a selection.
    void Collapse(int32_t value)
    {
        SetCaret(value);
        SetAnchor(m_CaretIndex);
    }
    void Remove(int32_t from, int32_t to);
    int32_t IndexAt(Vector2 point);
    Vector2 PixelOf(int32_t index);
    int32_t AfterLastLineFeed(int32_t atOrBefore);
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::DragSelectUnit)
MR_DECLARE_VALUE_TYPE(OrvixEngine::EditOperation)
