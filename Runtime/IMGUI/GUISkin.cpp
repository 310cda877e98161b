/*
 * Defines the stored style names, the font lookup and the class registration of the GUI skin.
 */
#include "Runtime/IMGUI/GUISkin.h"

#include "Modules/Text/Font.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/ClassTypes.h"

// Indexed by GUISkinStyle while transferring, so both orders must agree: kGUISkinTextInput is 5
// and picks "m_TextField".
const char* const kGUISkinStyleNames[kGUISkinStyleCount] = {"m_Box", "m_Button", "m_Toggle", "m_Label", "m_Window", "m_TextField",
    "m_TextArea", "m_HorizontalSlider", "m_HorizontalSliderThumb", "m_VerticalSlider", "m_VerticalSliderThumb", "m_HorizontalScrollbar",
    "m_HorizontalScrollbarThumb", "m_HorizontalScrollbarLeftButton", "m_HorizontalScrollbarRightButton", "m_VerticalScrollbar",
    "m_VerticalScrollbarThumb", "m_VerticalScrollbarUpButton", "m_VerticalScrollbarDownButton", "m_ScrollView"};

GUISkin::GUISkin(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_CustomStyles(label) {}

GUISkin::~GUISkin() = default;

// Looks the font up by its stored instance ID on each call instead of caching a pointer.
Font* GUISkin::GetFont() const { return Font::FromInstanceID(m_Font.instanceID); }

ORVIX_IMPLEMENT_CLASS(GUISkin, false)
ORVIX_REGISTER_OBJECT_TRANSFER(GUISkin)
