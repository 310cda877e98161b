#pragma once
// What the immediate-mode GUI draws with: a default font, the built-in styles of the standard controls,
// custom styles and the text-editing settings.
#include "Managed/UI/IMGUI/GUIStyle.h"

namespace OrvixEngine
{
class GUISettings : public System::Object
{
    MR_CLASS(GUISettings, System::Object)
    bool m_WordOnDoubleClick;
    bool m_LineOnTripleClick;
    Color m_CursorColor;
    float m_CursorFlashSpeed;
    Color m_SelectionColor;

    void ctor();
    bool get_wordOnDoubleClick() { return m_WordOnDoubleClick; }
    bool get_lineOnTripleClick() { return m_LineOnTripleClick; }
    Color get_cursorColor() { return m_CursorColor; }
    Color get_selectionColor() { return m_SelectionColor; }
    // A negative (or not-a-number) period stands for the native default.
    float get_cursorFlashSpeed();

    static float Internal_GetCursorFlashSpeed() { MR_INTERNAL_CALL(Internal_GetCursorFlashSpeed); }
};

class GUISkin : public ScriptableObject
{
    MR_CLASS(GUISkin, ScriptableObject)
    Ref<Font> m_Font;
    // The built-in styles in stored order; the second, fourth and sixth are the ones the controls read.
    Ref<GUIStyle> m_Box;
    Ref<GUIStyle> m_Button;
    Ref<GUIStyle> m_Toggle;
    Ref<GUIStyle> m_Label;
    Ref<GUIStyle> m_Window;
    Ref<GUIStyle> m_TextField;
    Ref<GUIStyle> m_TextArea;
    Ref<GUIStyle> m_HorizontalSlider;
    Ref<GUIStyle> m_HorizontalSliderThumb;
    Ref<GUIStyle> m_VerticalSlider;
    Ref<GUIStyle> m_VerticalSliderThumb;
    Ref<GUIStyle> m_HorizontalScrollbar;
    Ref<GUIStyle> m_HorizontalScrollbarThumb;
    Ref<GUIStyle> m_HorizontalScrollbarLeftButton;
    Ref<GUIStyle> m_HorizontalScrollbarRightButton;
    Ref<GUIStyle> m_VerticalScrollbar;
    Ref<GUIStyle> m_VerticalScrollbarThumb;
    Ref<GUIStyle> m_VerticalScrollbarUpButton;
    Ref<GUIStyle> m_VerticalScrollbarDownButton;
    Ref<GUIStyle> m_ScrollView;
    Ref<System::Array<GUIStyle>> m_CustomStyles;
    Ref<GUISettings> m_Settings;

    void ctor();
    Ref<Font> get_font() { return m_Font; }
    Ref<GUISettings> get_settings() { return m_Settings; }
    Ref<GUIStyle> get_buttonStyle() { return m_Button; }
    Ref<GUIStyle> get_labelStyle() { return m_Label; }
    Ref<GUIStyle> get_textInputStyle() { return m_TextField; }
    // Styles without a font of their own draw and measure with the skin's font.
    void ApplySkinFont() { GUIStyle::SetDefaultFont(m_Font); }
};
} // namespace OrvixEngine
