#pragma once
// A stored GUI skin: the default font, the built-in styles of the standard controls in their fixed order,
// any custom styles and the text-editing settings. The built-in resources hold the default one.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"

class Font;

struct GUISettings
{
    ORVIX_DECLARE_SERIALIZE(GUISettings)
    bool wordOnDoubleClick = true;
    bool lineOnTripleClick = true;
    ColorRGBA cursorColor{1.0f, 1.0f, 1.0f, 1.0f};
    // Seconds; negative means the native default period.
    float cursorFlashSpeed = -1.0f;
    ColorRGBA selectionColor{0.5f, 0.5f, 1.0f, 1.0f};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(wordOnDoubleClick, "m_WordOnDoubleClick");
        transfer.Transfer(lineOnTripleClick, "m_LineOnTripleClick");
        transfer.Align();
        StoredColorRGBA cursor{cursorColor};
        transfer.Transfer(cursor, "m_CursorColor");
        cursorColor = cursor.value;
        transfer.Transfer(cursorFlashSpeed, "m_CursorFlashSpeed");
        StoredColorRGBA selection{selectionColor};
        transfer.Transfer(selection, "m_SelectionColor");
        selectionColor = selection.value;
    }
};

// The built-in styles in stored order; the GUI reads the button, label and text-input ones.
enum GUISkinStyle : int32_t
{
    kGUISkinBox,
    kGUISkinButton,
    kGUISkinToggle,
    kGUISkinLabel,
    kGUISkinWindow,
    kGUISkinTextInput,
    kGUISkinTextArea,
    kGUISkinHorizontalSlider,
    kGUISkinHorizontalSliderThumb,
    kGUISkinVerticalSlider,
    kGUISkinVerticalSliderThumb,
    kGUISkinHorizontalScrollbar,
    kGUISkinHorizontalScrollbarThumb,
    kGUISkinHorizontalScrollbarLeftButton,
    kGUISkinHorizontalScrollbarRightButton,
    kGUISkinVerticalScrollbar,
    kGUISkinVerticalScrollbarThumb,
    kGUISkinVerticalScrollbarUpButton,
    kGUISkinVerticalScrollbarDownButton,
    kGUISkinScrollView,
    kGUISkinStyleCount
};
static_assert(kGUISkinButton == 1 && kGUISkinLabel == 3 && kGUISkinTextInput == 5, "the GUI reads these three by position");

// The stored field name of each built-in style.
extern const char* const kGUISkinStyleNames[kGUISkinStyleCount];

class GUISkin : public NamedObject
{
    ORVIX_DECLARE_OBJECT(GUISkin, NamedObject)
    ~GUISkin() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Font, "m_Font");
        for (int32_t i = 0; i < kGUISkinStyleCount; ++i)
            transfer.Transfer(m_Styles[i], kGUISkinStyleNames[i]);
        transfer.Transfer(m_CustomStyles, "m_CustomStyles");
        transfer.Transfer(m_Settings, "m_Settings");
    }

    // The skin's default font, or null.
    Font* GetFont() const;
    int32_t GetFontInstanceID() const { return m_Font.instanceID; }
    void SetFont(int32_t instanceID) { m_Font.instanceID = instanceID; }

    GUIStyle& GetStyle(GUISkinStyle which) { return m_Styles[which]; }
    const GUIStyle& GetStyle(GUISkinStyle which) const { return m_Styles[which]; }
    dynamic_array<GUIStyle>& GetCustomStyles() { return m_CustomStyles; }
    const dynamic_array<GUIStyle>& GetCustomStyles() const { return m_CustomStyles; }
    GUISettings& GetSettings() { return m_Settings; }
    const GUISettings& GetSettings() const { return m_Settings; }

private:
    GUIStyleFontRef m_Font;
    GUIStyle m_Styles[kGUISkinStyleCount];
    dynamic_array<GUIStyle> m_CustomStyles;
    GUISettings m_Settings;
};
