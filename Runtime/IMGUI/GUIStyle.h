#pragma once
// The engine-side record of an immediate-mode GUI style: the fields a style stores and their defaults, with
// the one Transfer every kind uses (the JSON reader fills a fresh record of defaults from it). Drawing,
// layout and the style's managed side belong with the immediate-mode GUI.
#include <cstdint>
#include <type_traits>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class JsonTransferReader;
class JsonTransferWriter;

// A font or texture a style names, by instance identifier. In JSON it is an object with one "instanceID"
// member, read into a local that starts at 0 (so an object without the member names nothing); every other
// kind stores it as any object reference (file and path identifiers, remapped on load).
template<const char* TypeName>
struct GUIStyleReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return TypeName; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (std::is_same_v<TransferFunction, JsonTransferReader> || std::is_same_v<TransferFunction, JsonTransferWriter>)
        {
            int32_t id = TransferFunction::IsReading() ? 0 : instanceID;
            transfer.Transfer(id, "instanceID");
            if constexpr (TransferFunction::IsReading())
                instanceID = id;
        }
        else
        {
            TransferPPtrInstanceID(instanceID, transfer);
        }
    }
};
inline constexpr char kGUIStyleFontType[] = "PPtr<Font>";
inline constexpr char kGUIStyleTextureType[] = "PPtr<Texture2D>";
typedef GUIStyleReference<kGUIStyleFontType> GUIStyleFontRef;
typedef GUIStyleReference<kGUIStyleTextureType> GUIStyleTextureRef;

struct GUIRectOffset
{
    ORVIX_DECLARE_SERIALIZE(RectOffset)
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(left, "m_Left");
        transfer.Transfer(right, "m_Right");
        transfer.Transfer(top, "m_Top");
        transfer.Transfer(bottom, "m_Bottom");
    }
};

// A state's text colour: its channels are internal parts of the stored description.
struct GUIStyleColor
{
    ORVIX_DECLARE_SERIALIZE(ColorRGBA)
    ColorRGBA value;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.r, "r", kTransferInternalPart);
        transfer.Transfer(value.g, "g", kTransferInternalPart);
        transfer.Transfer(value.b, "b", kTransferInternalPart);
        transfer.Transfer(value.a, "a", kTransferInternalPart);
    }
};

struct GUIStyleState
{
    ORVIX_DECLARE_SERIALIZE(GUIStyleState)
    GUIStyleTextureRef background;
    ColorRGBA textColor{0.0f, 0.0f, 0.0f, 1.0f};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAnyStoredType(transfer, background, "m_Background");
        GUIStyleColor color{textColor};
        TransferAnyStoredType(transfer, color, "m_TextColor", kJsonSmallRecordMetaFlag);
        textColor = color.value;
    }
};

enum GUIStyleStateIndex : int32_t
{
    kGUIStyleNormal,
    kGUIStyleHover,
    kGUIStyleActive,
    kGUIStyleFocused,
    kGUIStyleOnNormal,
    kGUIStyleOnHover,
    kGUIStyleOnActive,
    kGUIStyleOnFocused,
    kGUIStyleStateCount
};

struct GUIStyle
{
    ORVIX_DECLARE_SERIALIZE(GUIStyle)
    CoreString name;
    GUIStyleState states[kGUIStyleStateCount];
    GUIRectOffset border, margin, padding, overflow;
    GUIStyleFontRef font;
    int32_t alignment = 0;
    bool wordWrap = false;
    bool richText = true;
    int32_t textClipping = 0;
    int32_t imagePosition = 0;
    Vector2f contentOffset{0.0f, 0.0f};
    // Extra offset of clipped content, set by scrolling text fields; never stored.
    Vector2f clipOffset{0.0f, 0.0f};
    float fixedWidth = 0.0f;
    float fixedHeight = 0.0f;
    int32_t fontSize = 0;
    int32_t fontStyle = 0;
    bool stretchWidth = true;
    bool stretchHeight = false;

    GUIStyle() = default;
    // A style whose name text lives under the label (TempAlloc for a style that lasts one command).
    explicit GUIStyle(MemoryLabel nameLabel) : name(nameLabel) {}

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kStateNames[kGUIStyleStateCount] = {"m_Normal", "m_Hover", "m_Active", "m_Focused", "m_OnNormal", "m_OnHover",
            "m_OnActive", "m_OnFocused"};
        transfer.Transfer(name, "m_Name");
        transfer.Align();
        for (int32_t i = 0; i < kGUIStyleStateCount; ++i)
            TransferAnyStoredType(transfer, states[i], kStateNames[i]);
        TransferAnyStoredType(transfer, border, "m_Border");
        TransferAnyStoredType(transfer, margin, "m_Margin");
        TransferAnyStoredType(transfer, padding, "m_Padding");
        TransferAnyStoredType(transfer, overflow, "m_Overflow");
        TransferAnyStoredType(transfer, font, "m_Font");
        transfer.Transfer(fontSize, "m_FontSize");
        transfer.Transfer(fontStyle, "m_FontStyle");
        transfer.Transfer(alignment, "m_Alignment");
        transfer.Transfer(wordWrap, "m_WordWrap");
        transfer.Transfer(richText, "m_RichText");
        transfer.Align();
        transfer.Transfer(textClipping, "m_TextClipping");
        transfer.Transfer(imagePosition, "m_ImagePosition");
        StoredVector2f offset{contentOffset};
        TransferAnyStoredType(transfer, offset, "m_ContentOffset", kJsonSmallRecordMetaFlag);
        contentOffset = offset.value;
        transfer.Transfer(fixedWidth, "m_FixedWidth");
        transfer.Transfer(fixedHeight, "m_FixedHeight");
        transfer.Transfer(stretchWidth, "m_StretchWidth");
        transfer.Transfer(stretchHeight, "m_StretchHeight");
        transfer.Align();
    }
};
