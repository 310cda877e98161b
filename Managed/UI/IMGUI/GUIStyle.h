/*
 * Declares the argument record for selection drawing, the view of a style's state, and the style
 * itself. A style creates its native record through Init and gives it up through Cleanup in its
 * destructor; the views only point into that record and hold a reference to the style. Public
 * methods are thin layers over static or instance calls into the native side, which mostly take
 * the raw handle and return structures through references. Field offsets that the native side
 * relies on are asserted at compile time, so a changed layout stops the build.
 */
#pragma once
// The script side of immediate-mode GUI styles: a handle to the native style record that draws and
// measures content, and views of its normal state and of its margin and padding offsets.
#include <cstddef>

#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Text/Text.h"
#include "Managed/UI/IMGUI/GUIContent.h"

namespace OrvixEngine
{
// Needed because the state view refers to its style and the style caches the view, so one of them
// has to be named before it is defined.
class GUIStyle;

// Handed by reference to the native selection drawing; field for field its record.
struct Internal_DrawWithTextSelectionArguments
{
    // With 8-byte pointers the handle fills bytes 0 to 7, the four floats of position 8 to 23, the
    // two selection indices 24 to 31, and the colours 32 to 47 and 48 to 63. No padding falls
    // between the fields.
    void* styleHandle;
    Rect position;
    int32_t firstSelected;
    int32_t lastSelected;
    Color cursorColor;
    Color selectionColor;
    // The flags are 32-bit integers and not bool, so they take four bytes each: hover at 64,
    // active at 68, on at 72, keyboardFocus at 76 and asComposition at 80. Changing one to bool
    // would shift those after it.
    int32_t hover;
    int32_t active;
    int32_t on;
    int32_t keyboardFocus;
    int32_t asComposition;
};
// The native selection drawing reads this record field for field.
static_assert(offsetof(Internal_DrawWithTextSelectionArguments, position) == 8 && offsetof(Internal_DrawWithTextSelectionArguments, firstSelected) == 24 &&
        offsetof(Internal_DrawWithTextSelectionArguments, cursorColor) == 32 && offsetof(Internal_DrawWithTextSelectionArguments, selectionColor) == 48 &&
        offsetof(Internal_DrawWithTextSelectionArguments, hover) == 64 && offsetof(Internal_DrawWithTextSelectionArguments, asComposition) == 80,
    "the selection drawing's argument record");

// A view, not an owner: it has no destructor and frees nothing, and its handle is usable only as
// long as the style's native record exists.
class GUIStyleState : public System::Object
{
    MR_CLASS(GUIStyleState, System::Object)
    void* m_Handle;
    // Keeps the style, and with it the native state, alive while this view is reachable.
    Ref<GUIStyle> m_SourceStyle;
    // Keeps the texture alive while the native state draws it.
    Ref<Texture2D> m_Background;

    void ctor(Ref<GUIStyle> sourceStyle, void* handle);
    // The usual way to get a state: it also loads the current background into the view, which the
    // constructor does not.
    static Ref<GUIStyleState> FromStyle(Ref<GUIStyle> style, void* handle);
    void set_background(Ref<Texture2D> value);

    void SetBackgroundInternal(Ref<Texture2D> texture) { MR_INTERNAL_CALL(SetBackgroundInternal, this, texture); }
    Ref<Texture2D> GetBackgroundInternal() { MR_INTERNAL_CALL(GetBackgroundInternal, this); }
};
// Fixes the handle at byte 16 of the object. A field added ahead of it fails the build here, so
// new fields belong after it.
MR_ASSERT_OFFSET(GUIStyleState, m_Handle, 16);

class GUIStyle : public System::Object
{
    MR_CLASS(GUIStyle, System::Object)
    void* m_Handle;
    // This and the two offset caches stay null until their getter is first called, so code should
    // go through the getters and not read the fields.
    Ref<GUIStyleState> m_Normal;
    Ref<RectOffset> m_Padding;
    Ref<RectOffset> m_Margin;

    // Has no initial value of its own and is therefore false until cctor sets it to true.
    // DrawSelectedText reads it to decide whether focus is reported to the native side.
    static inline bool s_ShowKeyboardFocus;
    static inline Ref<GUIStyle> s_EmptyStyle;
    static void cctor() { s_ShowKeyboardFocus = true; }

    void ctor()
    {
        Super::ctor();
        // Runs after the base constructor and before anything else uses the style, because drawing
        // and measuring hand m_Handle on without checking it.
        Init();
    }
    // Destructors are noexcept by default, and an exception leaving Cleanup would then end the
    // process; noexcept(false) lets it travel on.
    ~GUIStyle() noexcept(false) { Cleanup(); }

    static Ref<GUIStyle> get_emptyStyle();
    Ref<String> get_name() { MR_INTERNAL_CALL(get_name, this); }
    int32_t get_imagePosition() { MR_INTERNAL_CALL(get_imagePosition, this); }
    bool get_wordWrap() { MR_INTERNAL_CALL(get_wordWrap, this); }
    Vector2 get_contentOffset()
    {
        // Starts at zero and is filled by the native call through the reference, as structures are
        // not returned directly by these calls.
        Vector2 value{0, 0};
        INTERNAL_get_contentOffset(value);
        return value;
    }
    // The by-value parameter gives the native call a local variable to bind its non-const
    // reference to, so the caller may pass a temporary and its own value is out of reach.
    void set_contentOffset(Vector2 value) { INTERNAL_set_contentOffset(value); }
    void set_Internal_clipOffset(Vector2 value) { INTERNAL_set_Internal_clipOffset(value); }
    float get_fixedWidth() { MR_INTERNAL_CALL(get_fixedWidth, this); }
    float get_fixedHeight() { MR_INTERNAL_CALL(get_fixedHeight, this); }
    bool get_stretchWidth() { MR_INTERNAL_CALL(get_stretchWidth, this); }
    void set_stretchWidth(bool value) { MR_INTERNAL_CALL(set_stretchWidth, this, value); }
    bool get_stretchHeight() { MR_INTERNAL_CALL(get_stretchHeight, this); }
    Ref<Font> get_font() { return GetFontInternal(); }
    Ref<GUIStyleState> get_normal();
    Ref<RectOffset> get_margin();
    Ref<RectOffset> get_padding();
    float get_roundedLineHeight();
    bool get_heightDependsOnWidth();

    // A null content is logged, not raised.
    void DrawContent(Rect rect, Ref<GUIContent> content, int32_t controlId) { DrawContent(rect, content, controlId, false); }
    void DrawContent(Rect rect, Ref<GUIContent> content, int32_t controlId, bool on);
    void DrawTextCursor(Rect rect, Ref<GUIContent> content, int32_t controlId, int32_t characterIndex);
    // Draws an ordinary selection; the longer overload is for callers that need the text marked as
    // input-method composition.
    void DrawSelectedText(Rect rect, Ref<GUIContent> content, int32_t controlId, int32_t first, int32_t last)
    {
        DrawSelectedText(rect, content, controlId, first, last, false);
    }
    void DrawSelectedText(Rect rect, Ref<GUIContent> content, int32_t controlId, int32_t first, int32_t last, bool asComposition);
    Vector2 CursorPixelPosition(Rect rect, Ref<GUIContent> content, int32_t characterIndex);
    int32_t CursorStringIndex(Rect rect, Ref<GUIContent> content, Vector2 pixelPosition);
    Vector2 MeasureSize(Ref<GUIContent> content);
    Vector2 MeasureSizeWithin(Ref<GUIContent> content, Vector2 maximumSize);
    float HeightForWidth(Ref<GUIContent> content, float width);
    // Gives both widths in one native call, through the caller's variables.
    void MeasureMinMaxWidth(Ref<GUIContent> content, float& minWidth, float& maxWidth);
    Ref<String> ToString() override;
    // The cursor colour of the current skin's settings in the shown half of the flash period, else clear.
    static Color CursorColorAt(float now);

    void Init() { MR_INTERNAL_CALL(Init, this); }
    void Cleanup() { MR_INTERNAL_CALL(Cleanup, this); }
    void INTERNAL_get_contentOffset(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_contentOffset, this, value); }
    void INTERNAL_set_contentOffset(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_contentOffset, this, value); }
    void INTERNAL_set_Internal_clipOffset(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_Internal_clipOffset, this, value); }
    Ref<Font> GetFontInternal() { MR_INTERNAL_CALL(GetFontInternal, this); }
    // This and the next call take the style object and not its handle, and return the address of a
    // sub-record through out. Callers set out to null beforehand.
    static void INTERNAL_CALL_GetStyleStatePtr(Ref<GUIStyle> self, int32_t index, void*& out) { MR_INTERNAL_CALL(INTERNAL_CALL_GetStyleStatePtr, self, index, out); }
    static void INTERNAL_CALL_GetRectOffsetPtr(Ref<GUIStyle> self, int32_t index, void*& out) { MR_INTERNAL_CALL(INTERNAL_CALL_GetRectOffsetPtr, self, index, out); }
    static float Internal_GetLineHeight(void* handle) { MR_INTERNAL_CALL(Internal_GetLineHeight, handle); }
    // The rect is a non-const reference, so callers need a variable and can't pass a temporary;
    // the public methods pass their own by-value copy.
    static void INTERNAL_CALL_Internal_Draw2(void* handle, Rect& rect, Ref<GUIContent> content, int32_t controlId, bool on)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_Draw2, handle, rect, content, controlId, on);
    }
    static float Internal_GetCursorFlashOffset() { MR_INTERNAL_CALL(Internal_GetCursorFlashOffset); }
    static void INTERNAL_CALL_Internal_DrawCursor(void* handle, Rect& rect, Ref<GUIContent> content, int32_t index, Color& color)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_DrawCursor, handle, rect, content, index, color);
    }
    static void Internal_DrawWithTextSelection(Ref<GUIContent> content, Internal_DrawWithTextSelectionArguments& arguments)
    {
        MR_INTERNAL_CALL(Internal_DrawWithTextSelection, content, arguments);
    }
    static void SetDefaultFont(Ref<Font> font) { MR_INTERNAL_CALL(SetDefaultFont, font); }
    static void INTERNAL_CALL_Internal_GetCursorPixelPosition(void* handle, Rect& rect, Ref<GUIContent> content, int32_t index, Vector2& out)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_GetCursorPixelPosition, handle, rect, content, index, out);
    }
    static int32_t INTERNAL_CALL_Internal_GetCursorStringIndex(void* handle, Rect& rect, Ref<GUIContent> content, Vector2& point)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_GetCursorStringIndex, handle, rect, content, point);
    }
    static void Internal_CalcSize(void* handle, Ref<GUIContent> content, Vector2& out) { MR_INTERNAL_CALL(Internal_CalcSize, handle, content, out); }
    static void INTERNAL_CALL_Internal_CalcSizeWithConstraints(void* handle, Ref<GUIContent> content, Vector2& maximum, Vector2& out)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_CalcSizeWithConstraints, handle, content, maximum, out);
    }
    static float Internal_CalcHeight(void* handle, Ref<GUIContent> content, float width) { MR_INTERNAL_CALL(Internal_CalcHeight, handle, content, width); }
    static void Internal_CalcMinMaxWidth(void* handle, Ref<GUIContent> content, float& minWidth, float& maxWidth)
    {
        MR_INTERNAL_CALL(Internal_CalcMinMaxWidth, handle, content, minWidth, maxWidth);
    }
};
// The same rule as for the state view: the handle comes first among the fields, at byte 16.
MR_ASSERT_OFFSET(GUIStyle, m_Handle, 16);
} // namespace OrvixEngine

// Placed at global scope after the namespace closes, hence the qualified name.
MR_DECLARE_VALUE_TYPE(OrvixEngine::Internal_DrawWithTextSelectionArguments)
