#pragma once
// Drawing and measuring styled content: the state a control shows, its background with the 9-slice
// border, image and text placed inside the padding, text through the text module's cached generators,
// and the text cursor, selection and composition underline. Drawing happens in Paint events only.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class Font;
struct DisplayGUIState;
struct TextMeshCacheEntry;

// Style records the managed side made (GUIStyle.Init) and has not freed; a pointer from managed code is
// used only while it is one of them.
void RegisterLiveGUIStyle(GUIStyle* style);
void UnregisterLiveGUIStyle(GUIStyle* style);
bool IsLiveGUIStyle(const void* style);
// The live record behind a managed GUIStyle (its first field), or null.
GUIStyle* LiveGUIStyleOf(ScriptingObjectPtr managedStyle);

// The font SetDefaultFont chose, by instance id (0 = none).
void SetGUIDefaultFontID(int32_t instanceID);
int32_t GetGUIDefaultFontID();

Font* ResolveStyleFont(const GUIStyle& style);
float StyleLineHeight(const GUIStyle& style);
// The state record shown for these flags, with the display's enabled flag.
const GUIStyleState& SelectStyleState(const GUIStyle& style, bool hover, bool active, bool on, bool keyboardFocus, bool guiEnabled);

struct GUIContentRects
{
    Rectf imageRect;
    Rectf textRect;
    float totalWidth = 0.0f;
    float totalHeight = 0.0f;
};
// imageSize is shrunk in place as the placement shrinks the image.
GUIContentRects CalcContentRects(const Rectf& contentRect, Vector2f& imageSize, const Vector2f& textSize, int32_t imagePosition, int32_t alignment,
    const Vector2f& contentOffset);

// Rounds through the display's GUI matrix and pixel scale, so edges fall on device pixels.
Rectf AlignRectToDevicePixels(const DisplayGUIState& state, const Rectf& rect);
Vector2f AlignPointToDevicePixels(const DisplayGUIState& state, const Vector2f& point);

// A cached generator for the content's text inside the padded rectangle, or null (no text module, or a
// wrapping style with an image-only layout). forMeasure picks the measurement colour.
TextMeshCacheEntry* MakeTextGenerator(const GUIStyle& style, DisplayGUIState& state, const Rectf& paddedRect, const NativeGUIContent& content,
    const ColorRGBA& color);
ColorRGBA MeasurementTextColor(const GUIStyle& style, const DisplayGUIState& state);

void DrawStyleControl(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, int32_t controlID, bool on);
void DrawStyle(GUIStyle& style, DisplayGUIState& state, const Rectf& rect, const NativeGUIContent& content, bool hover, bool active, bool on,
    bool keyboardFocus);
struct GUITextSelectionDraw
{
    Rectf rect;
    int32_t firstIndex = 0;
    int32_t lastIndex = 0;
    ColorRGBA cursorColor;
    ColorRGBA selectionColor;
    bool hover = false, active = false, on = false, keyboardFocus = false, composition = false;
};
void DrawStyleWithTextSelection(GUIStyle& style, const NativeGUIContent& content, const GUITextSelectionDraw& args);
void DrawStyleCursor(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, int32_t index, const ColorRGBA& cursorColor);

// Measurement (current display's state).
Vector2f CalcStyleSize(GUIStyle& style, const NativeGUIContent& content);
Vector2f CalcStyleSizeWithConstraints(GUIStyle& style, const NativeGUIContent& content, const Vector2f& constraints);
float CalcStyleHeight(GUIStyle& style, const NativeGUIContent& content, float width);
void CalcStyleMinMaxWidth(GUIStyle& style, const NativeGUIContent& content, float& minWidth, float& maxWidth);
Vector2f GetCursorPixelPosition(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, int32_t index);
int32_t GetCursorStringIndex(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, const Vector2f& point);

inline Rectf ShrinkByOffset(const Rectf& r, const GUIRectOffset& o)
{
    return Rectf(r.x + o.left, r.y + o.top, r.width - o.left - o.right, r.height - o.top - o.bottom);
}
inline ColorRGBA MultiplyColors(const ColorRGBA& a, const ColorRGBA& b) { return ColorRGBA(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a); }
ColorRGBA32 GUIColorTo32(const ColorRGBA& c);
