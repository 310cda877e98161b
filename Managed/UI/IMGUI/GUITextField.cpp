// The editable GUI text field: on devices with an on-screen keyboard it edits through the keyboard, on
// others through its editor's pointer selection, key bindings and typed characters.
#include "Managed/UI/IMGUI/GUILayout.h"
#include "Managed/UI/IMGUI/TextFieldEditor.h"

namespace OrvixEngine
{
namespace
{
// Limits text to maxLength UTF-16 units: "hello" with 3 becomes "hel", and 0 gives an empty
// string. A negative limit means no limit, and must be ruled out before the cast to size_t, where
// it would turn into a huge number. Null and short texts come back as the same reference.
Ref<String> Cut(Ref<String> text, int32_t maxLength)
{
    if (maxLength >= 0 && text && text->get_Length() > maxLength)
        return String::FromUtf16(text->View().substr(0, static_cast<size_t>(maxLength)));
    return text;
}

// Looks up the editor by type and control id, so what it holds, such as an open keyboard, is found
// again on a later event as long as the control keeps its id.
Ref<TextFieldEditor> EditorOf(int32_t id)
{
    return mr::Cast<TextFieldEditor>(GUIUtility::GetControlState(TextFieldEditor::StaticClass()->GetTypeObject(), id));
}

void TouchTextField(Rect rect, int32_t id, Ref<GUIContent> content, bool multiline, int32_t maxLength, Ref<GUIStyle> style, Ref<String> secretText,
    char16_t maskCharacter, Ref<TextFieldEditor> editor)
{
    Ref<Event> e = Event::get_currentEvent();
    switch (e->get_type())
    {
    case EventType::Paint:
    {
        // While a keyboard is open its text is fetched on each Paint, as typing there does not
        // come through the key events handled for desktops. The change is reported only once the
        // keyboard is done, and dropping it then stops later paints from overwriting the text.
        if (Ref<TouchScreenKeyboard> keyboard = editor->m_TouchKeyboard)
        {
            content->m_Label = Cut(keyboard->get_text(), maxLength);
            if (keyboard->get_done())
            {
                editor->m_TouchKeyboard = nullptr;
                GUI::set_changed(true);
            }
        }
        // The mask goes into the label just for drawing. Without restoring the kept text, the
        // caller would get the mask characters back as the field's value.
        Ref<String> kept = content->m_Label;
        if (secretText)
            content->m_Label = GUI::MaskedText(kept, maskCharacter);
        style->DrawContent(rect, content, id, false);
        content->m_Label = kept;
        break;
    }
    case EventType::PointerDown:
    {
        if (!rect.Contains(e->get_mousePosition()))
            break;
        GUIUtility::set_hotControl(id);
        // Drops the keyboard of the field that had it before, so two editors don't both copy from
        // one; -1 means that no field owns a keyboard.
        if (GUI::keyboardOwnerField != -1 && GUI::keyboardOwnerField != id)
            EditorOf(GUI::keyboardOwnerField)->m_TouchKeyboard = nullptr;
        GUI::keyboardOwnerField = id;
        if (GUIUtility::get_keyboardControl() != id)
            GUIUtility::set_keyboardControl(id);
        editor->m_TouchKeyboard = TouchScreenKeyboard::Open(secretText ? secretText : content->m_Label, TouchScreenKeyboardType::Default, true, multiline,
            static_cast<bool>(secretText));
        e->Use();
        break;
    }
    default:
        break;
    }
}

// Handles one event. A break leads on to the common ending, which marks text input and publishes a
// change, while a return skips it and leaves the event unused for others.
void DesktopTextField(Rect rect, int32_t id, Ref<GUIContent> content, bool multiline, int32_t maxLength, Ref<GUIStyle> style, Ref<TextFieldEditor> editor)
{
    Ref<Event> e = Event::get_currentEvent();
    bool changed = false;
    const bool shift = (static_cast<int32_t>(e->get_modifiers()) & static_cast<int32_t>(EventModifiers::ShiftKey)) != 0;
    switch (e->get_type())
    {
    case EventType::PointerDown:
    {
        if (!rect.Contains(e->get_mousePosition()))
            break;
        GUIUtility::set_hotControl(id);
        GUIUtility::set_keyboardControl(id);
        editor->m_Focused = true;
        // Has to come before the word or paragraph selection below, since those start from the
        // caret. With shift held the existing selection is extended.
        editor->PlaceAtPointer(e->get_mousePosition(), shift);
        Ref<GUISettings> settings = GUI::Skin()->get_settings();
        // If the setting for the click count is off, the press simply places the caret. Otherwise
        // dragging goes on in whole words or paragraphs until the button is released.
        if (e->get_clickCount() == 2 && settings->get_wordOnDoubleClick())
        {
            editor->SelectWordAtCaret();
            editor->DragByWholeUnits(true);
            editor->SetDragUnit(DragSelectUnit::Words);
        }
        else if (e->get_clickCount() == 3 && settings->get_lineOnTripleClick())
        {
            editor->SelectParagraphAtCaret();
            editor->DragByWholeUnits(true);
            editor->SetDragUnit(DragSelectUnit::Paragraphs);
        }
        e->Use();
        break;
    }
    case EventType::PointerUp:
        // Only the field that took the press ends the drag, wherever the pointer is by then; the
        // hot control is set back to 0 so that others can take it.
        if (GUIUtility::get_hotControl() != id)
            break;
        editor->DragByWholeUnits(false);
        GUIUtility::set_hotControl(0);
        e->Use();
        break;
    case EventType::PointerDrag:
        if (GUIUtility::get_hotControl() != id)
            break;
        if (shift)
            editor->PlaceAtPointer(e->get_mousePosition(), true);
        else
            editor->SelectToPointer(e->get_mousePosition());
        e->Use();
        break;
    case EventType::KeyPress:
    {
        if (GUIUtility::get_keyboardControl() != id)
            return;
        if (TextFieldEditor::TryKeyBinding(editor, e))
        {
            e->Use();
            changed = true;
            content->m_Label = editor->get_text();
            break;
        }
        const char16_t c = e->get_character();
        // Tab is neither inserted nor used up, whether it arrives as a key code or as a character.
        if (static_cast<int32_t>(e->get_keyCode()) == 9 || c == u'\t')
            return;
        const bool alt = (static_cast<int32_t>(e->get_modifiers()) & static_cast<int32_t>(EventModifiers::AltKey)) != 0;
        // In a single-line field a newline is left unused, so that other code can react to it,
        // unless Alt is held.
        if (c == u'\n' && !multiline && !alt)
            return;
        Ref<Font> font = style->get_font();
        if (!font)
            font = GUI::Skin()->get_font();
        // Characters the font can't show are ignored. Newline is let through without a glyph, and
        // with no font at all it is the only character accepted.
        if (c != 0 && ((font && font->HasCharacter(c)) || c == u'\n'))
        {
            editor->Insert(c);
            changed = true;
        }
        else if (c == 0)
        {
            Ref<String> composition = Input::get_compositionString();
            // A key event without a character can mean that composition is under way; the selected
            // text is then removed to make room for it.
            if (composition && composition->get_Length() > 0)
            {
                editor->ReplaceSelectedText(mr::Str(""));
                changed = true;
            }
            e->Use();
        }
        break;
    }
    case EventType::Paint:
        if (GUIUtility::get_keyboardControl() == id)
            editor->DrawWithCaret(content->m_Label);
        else
            style->DrawContent(rect, content, id, false);
        break;
    default:
        break;
    }
    if (GUIUtility::get_keyboardControl() == id)
        GUIUtility::set_textFieldInput(true);
    if (changed)
    {
        GUI::set_changed(true);
        // The limit is applied after the edit: with a limit of 5, typing "!" after "hello" gives
        // "hello!" in the editor and "hello" in the label. The next call loads the label back into
        // the editor.
        content->m_Label = Cut(editor->get_text(), maxLength);
        e->Use();
    }
}
} // namespace

void GUI::TextFieldControl(Rect rect, int32_t id, Ref<GUIContent> content, bool multiline, int32_t maxLength, Ref<GUIStyle> style, Ref<String> secretText,
    char16_t maskCharacter)
{
    MR_STATICS();
    GUIUtility::RequireGUIPass();
    if (!content || !style)
        mr::ThrowNullReference();
    // A null label becomes an empty string here, so the code below can count on having a text
    // within the limit.
    content->m_Label = Cut(content->m_Label ? content->m_Label : mr::Str(""), maxLength);
    Ref<TextFieldEditor> editor = EditorOf(id);
    // The editor is loaded afresh from the caller's arguments for every event, before CheckFocus
    // and the handlers use it; the caller's text is the one that counts, not what the editor last
    // held.
    editor->set_text(content->m_Label);
    editor->set_fieldRect(rect);
    editor->m_Style = style;
    editor->m_Multiline = multiline;
    editor->m_ControlId = id;
    editor->CheckFocus();
    if (TouchScreenKeyboard::get_isSupported())
        TouchTextField(rect, id, content, multiline, maxLength, style, secretText, maskCharacter, editor);
    else
        DesktopTextField(rect, id, content, multiline, maxLength, style, editor);
    // Runs after either path, including their early returns, so scrolling follows the caret even
    // when a key was ignored.
    editor->UpdateScrollUnlessPaint(Event::get_currentEvent());
}

Ref<String> GUIAutoLayout::LayoutTextField(Ref<String> text, Ref<GUIStyle> style, Options options)
{
    const int32_t id = GUIUtility::GetControlID(FocusType::Keyboard);
    const bool focused = GUIUtility::get_keyboardControl() == id;
    // While focused, the space is measured with the unfinished composition appended, so the field
    // has room for it as it is typed.
    Ref<GUIContent> content = GUIContent::Scratch(focused ? String::Concat(text, Input::get_compositionString()) : text);
    const Rect rect = GUILayoutUtility::ReserveRect(content, style, options);
    // Goes back to the bare text before editing; otherwise the composition would become part of
    // the returned value.
    if (focused)
        content = GUIContent::Scratch(text);
    GUI::TextFieldControl(rect, id, content, false, -1, style);
    return content->get_text();
}
} // namespace OrvixEngine
