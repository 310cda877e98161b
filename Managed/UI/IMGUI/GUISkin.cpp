/*
 * Fills in the default text-editing settings and describes both types to the runtime, with their
 * private fields marked for serialization. A new skin builds its own settings object; GUIStyle
 * later reads cursor and selection colours from it, and the text field reads its click rules. The
 * flash period is the one setting worked out on reading, because a stored negative value sends the
 * call to the native side.
 */
#include "Managed/UI/IMGUI/GUISkin.h"

#include <cmath>

#include "Managed/Engine/Core/EngineAttributes.h"

namespace OrvixEngine
{
void GUISettings::ctor()
{
    Super::ctor();
    m_WordOnDoubleClick = true;
    m_LineOnTripleClick = true;
    m_CursorColor = Color{1, 1, 1, 1};
    // Negative on purpose: get_cursorFlashSpeed then asks the native side, whereas 0 would be
    // returned as it stands and give a cursor that does not flash.
    m_CursorFlashSpeed = -1;
    m_SelectionColor = Color{0.5f, 0.5f, 1, 1};
}

float GUISettings::get_cursorFlashSpeed()
{
    // Zero passes this test, so a stored 0 is returned and only a negative or NaN value falls
    // through. For example 0.8 gives 0.8, while the constructor's -1 gives the native period.
    if (m_CursorFlashSpeed >= 0)
        return m_CursorFlashSpeed;
    return Internal_GetCursorFlashSpeed();
}

void GUISkin::ctor()
{
    // Made before the base constructor runs, so the settings are already in place if that
    // constructor reaches back into this object.
    m_Settings = mr::New<GUISettings>();
    Super::ctor();
    m_CustomStyles = mr::NewArray<GUIStyle>(1);
}

MR_DESCRIBE(GUISettings, kIMGUIImage, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_WordOnDoubleClick, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_LineOnTripleClick, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CursorColor, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CursorFlashSpeed, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_SelectionColor, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_wordOnDoubleClick);
    MR_METHOD(get_lineOnTripleClick);
    MR_METHOD(get_cursorColor);
    MR_METHOD(get_selectionColor);
    MR_METHOD(get_cursorFlashSpeed);
    MR_METHOD(Internal_GetCursorFlashSpeed, mr::kMethodPrivate | mr::kMethodStatic);
}

MR_DESCRIBE(GUISkin, kIMGUIImage, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Font, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Box, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Button, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Toggle, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Label, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Window, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_TextField, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_TextArea, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalSlider, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalSliderThumb, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalSlider, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalSliderThumb, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalScrollbar, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalScrollbarThumb, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalScrollbarLeftButton, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalScrollbarRightButton, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalScrollbar, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalScrollbarThumb, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalScrollbarUpButton, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalScrollbarDownButton, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_ScrollView, mr::kFieldPrivate).Attr<SerializeField>();
    // The attribute records customStyles as an earlier name of this field, so data stored under
    // that name can still be matched; dropping it would cut that link.
    MR_FIELD(m_CustomStyles, mr::kFieldPrivate)
        .Attr<SerializeField>()
        .Attr<Serialization::FormerlySerializedAsAttribute>([](Serialization::FormerlySerializedAsAttribute* a) { a->m_oldName = mr::Lit<"customStyles">(); });
    MR_FIELD(m_Settings, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_font);
    MR_METHOD(get_settings);
    MR_METHOD(get_buttonStyle);
    MR_METHOD(get_labelStyle);
    MR_METHOD(get_textInputStyle);
    MR_METHOD(ApplySkinFont);
}
} // namespace OrvixEngine
