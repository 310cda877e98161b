/*
 * Passes drawing and measuring on to a native style record through m_Handle, and keeps managed
 * views into that record. The normal state, margin and padding are fetched on first use and cached
 * in the style. Methods that take a content check it before the native call. Cursor and selection
 * drawing also read the current skin's settings, and share one flash calculation so that both show
 * the caret in the same phase. The descriptions at the end register the types, their fields and
 * the native entry points with the runtime.
 */
#include "Managed/UI/IMGUI/GUIStyle.h"

#include <cmath>

#include "Managed/Engine/Core/Debug.h"
#include "Managed/UI/IMGUI/GUI.h"

namespace OrvixEngine
{
namespace
{
// Two separate index spaces: kNormalState goes to GetStyleStatePtr, the two offset indices to
// GetRectOffsetPtr. The native side picks the sub-record by these numbers, so they can't be
// renumbered here alone.
constexpr int32_t kNormalState = 0, kMarginOffsets = 1, kPaddingOffsets = 2;
constexpr int32_t kImageOnly = 2;

// Only DrawContent forgives a null content; the others raise before the native side sees it.
void RequireContent(const Ref<GUIContent>& content)
{
    if (!content)
        mr::ThrowNullReference();
}
} // namespace

// Only stores the handle and the owning style. It does not read the native background, so code
// that needs m_Background filled goes through FromStyle.
void GUIStyleState::ctor(Ref<GUIStyle> sourceStyle, void* handle)
{
    Super::ctor();
    m_SourceStyle = sourceStyle;
    m_Handle = handle;
}

Ref<GUIStyleState> GUIStyleState::FromStyle(Ref<GUIStyle> style, void* handle)
{
    Ref<GUIStyleState> state = mr::New<GUIStyleState>(style, handle);
    // Must follow construction, because the native getter is called on the state object and needs
    // its handle set. Storing the result gives the texture a managed reference from the start, not
    // just after set_background.
    state->m_Background = state->GetBackgroundInternal();
    return state;
}

void GUIStyleState::set_background(Ref<Texture2D> value)
{
    // The native state switches to the new texture first; until then m_Background still holds the
    // old one, so the texture in use is not released in between.
    SetBackgroundInternal(value);
    m_Background = value;
}

// Creates one shared style on the first call and returns that same object afterwards, so a change
// made through one caller's reference is seen by the others.
Ref<GUIStyle> GUIStyle::get_emptyStyle()
{
    MR_STATICS();
    if (!s_EmptyStyle)
        s_EmptyStyle = mr::New<GUIStyle>();
    return s_EmptyStyle;
}

Ref<GUIStyleState> GUIStyle::get_normal()
{
    // The view is built once and reused, so repeated calls return the same object and a background
    // set through it stays referenced. The handle points to state belonging to this style, which
    // is why the style itself is passed along as the source.
    if (!m_Normal)
    {
        void* state = nullptr;
        INTERNAL_CALL_GetStyleStatePtr(this, kNormalState, state);
        m_Normal = GUIStyleState::FromStyle(this, state);
    }
    return m_Normal;
}

Ref<RectOffset> GUIStyle::get_margin()
{
    if (!m_Margin)
    {
        void* offsets = nullptr;
        INTERNAL_CALL_GetRectOffsetPtr(this, kMarginOffsets, offsets);
        // The style is handed over together with the raw pointer as the owner of the offsets,
        // since the pointer leads into the style's native record and is not a separate allocation
        // made here.
        m_Margin = mr::New<RectOffset>(Ref<System::Object>(this), offsets);
    }
    return m_Margin;
}

Ref<RectOffset> GUIStyle::get_padding()
{
    // Same caching as get_margin, but with index 2; mixing up the two indices would make changes
    // to the padding land in the margin.
    if (!m_Padding)
    {
        void* offsets = nullptr;
        INTERNAL_CALL_GetRectOffsetPtr(this, kPaddingOffsets, offsets);
        m_Padding = mr::New<RectOffset>(Ref<System::Object>(this), offsets);
    }
    return m_Padding;
}

// Rounds to a whole number in the current rounding mode. In the default mode ties go to the even
// neighbour, so 12.5 becomes 12 and 13.5 becomes 14.
float GUIStyle::get_roundedLineHeight() { return std::nearbyint(Internal_GetLineHeight(m_Handle)); }

bool GUIStyle::get_heightDependsOnWidth()
{
    // A fixed height wins over wrapping. With height 0, wrapping on and image position 0 the
    // result is true; with height 20, or with image position 2, it is false.
    if (get_fixedHeight() != 0)
        return false;
    return get_wordWrap() && get_imagePosition() != kImageOnly;
}

void GUIStyle::DrawContent(Rect rect, Ref<GUIContent> content, int32_t controlId, bool on)
{
    if (!content)
    {
        Debug::LogError(mr::Str("A GUIStyle cannot draw a null GUIContent."));
        // Returning here lets the rest of the GUI pass go on, where the measuring methods would
        // raise for the same content.
        return;
    }
    INTERNAL_CALL_Internal_Draw2(m_Handle, rect, content, controlId, on);
}

Color GUIStyle::CursorColorAt(float now)
{
    Ref<GUISettings> settings = GUI::get_currentSkin()->get_settings();
    const float speed = settings->get_cursorFlashSpeed();
    // Time elapsed within the current flash period. With offset 10 and period 1, a time of 11.3
    // gives phase 0.3 and the cursor shows; 11.7 gives 0.7 and it is hidden. If the time lies
    // before the offset, fmod keeps the negative sign and the cursor shows.
    const float phase = std::fmod(now - Internal_GetCursorFlashOffset(), speed);
    // The zero test has to come first: fmod by zero yields NaN, which would fail the comparison
    // and hide the cursor for good. With it, a period of 0 means a steady cursor.
    if (speed == 0 || phase / speed < 0.5f)
        return settings->get_cursorColor();
    return Color{0, 0, 0, 0};
}

void GUIStyle::DrawTextCursor(Rect rect, Ref<GUIContent> content, int32_t, int32_t characterIndex)
{
    // Outside Paint the call does nothing, and a null content is not even noticed, because the
    // check comes after this return. The unnamed parameter, the control id, has no influence on
    // the result.
    if (Event::get_currentEvent()->get_type() != EventType::Paint)
        return;
    RequireContent(content);
    Color color = CursorColorAt(Time::get_realtimeSinceStartup());
    INTERNAL_CALL_Internal_DrawCursor(m_Handle, rect, content, characterIndex, color);
}

// Unlike DrawTextCursor this does not look at the event type, so the caller must call it during
// Paint. The selection ends are passed on as given, without being sorted or clamped to the text
// length.
void GUIStyle::DrawSelectedText(Rect rect, Ref<GUIContent> content, int32_t controlId, int32_t first, int32_t last, bool asComposition)
{
    MR_STATICS();
    RequireContent(content);
    Internal_DrawWithTextSelectionArguments arguments{};
    arguments.styleHandle = m_Handle;
    arguments.position = rect;
    arguments.firstSelected = first;
    arguments.lastSelected = last;
    // Uses the same flash calculation as DrawTextCursor, so the caret does not change rhythm when
    // a selection appears or goes away.
    arguments.cursorColor = CursorColorAt(Time::get_realtimeSinceStartup());
    arguments.selectionColor = GUI::get_currentSkin()->get_settings()->get_selectionColor();
    Ref<Event> current = Event::get_currentEvent();
    if (!current)
        mr::ThrowNullReference();
    // The flags are written as 1 or 0 because the native record holds 32-bit integers. Hover is
    // tested against the pointer position of the current event, which is why a missing event
    // raises just above.
    arguments.hover = rect.Contains(current->get_mousePosition()) ? 1 : 0;
    arguments.active = controlId == GUIUtility::get_hotControl() ? 1 : 0;
    arguments.on = 0;
    // The comparison and the switch are joined before the conditional applies, so the flag is 1
    // only if this control has keyboard focus and focus display is turned on.
    arguments.keyboardFocus = controlId == GUIUtility::get_keyboardControl() && s_ShowKeyboardFocus ? 1 : 0;
    arguments.asComposition = asComposition ? 1 : 0;
    Internal_DrawWithTextSelection(content, arguments);
}

Vector2 GUIStyle::CursorPixelPosition(Rect rect, Ref<GUIContent> content, int32_t characterIndex)
{
    RequireContent(content);
    // Zeroed first and then filled by the native call through the reference; the same pattern
    // serves the other methods here that return a Vector2.
    Vector2 value{0, 0};
    INTERNAL_CALL_Internal_GetCursorPixelPosition(m_Handle, rect, content, characterIndex, value);
    return value;
}

// The reverse of CursorPixelPosition: takes a point and gives back an index into the text. Both
// need the same rect and content for their results to agree.
int32_t GUIStyle::CursorStringIndex(Rect rect, Ref<GUIContent> content, Vector2 pixelPosition)
{
    RequireContent(content);
    return INTERNAL_CALL_Internal_GetCursorStringIndex(m_Handle, rect, content, pixelPosition);
}

Vector2 GUIStyle::MeasureSize(Ref<GUIContent> content)
{
    RequireContent(content);
    Vector2 value{0, 0};
    Internal_CalcSize(m_Handle, content, value);
    return value;
}

Vector2 GUIStyle::MeasureSizeWithin(Ref<GUIContent> content, Vector2 maximumSize)
{
    RequireContent(content);
    Vector2 value{0, 0};
    INTERNAL_CALL_Internal_CalcSizeWithConstraints(m_Handle, content, maximumSize, value);
    return value;
}

float GUIStyle::HeightForWidth(Ref<GUIContent> content, float width)
{
    RequireContent(content);
    return Internal_CalcHeight(m_Handle, content, width);
}

// Both results are written straight to the caller's variables. A null content raises before the
// native call, leaving them as they were.
void GUIStyle::MeasureMinMaxWidth(Ref<GUIContent> content, float& minWidth, float& maxWidth)
{
    RequireContent(content);
    Internal_CalcMinMaxWidth(m_Handle, content, minWidth, maxWidth);
}

Ref<String> GUIStyle::ToString() { return String::Format(mr::Str("GUIStyle '{0}'"), get_name()); }

MR_DESCRIBE(GUIStyleState, kIMGUIImage, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    // Left out of serialization because a native pointer has no meaning outside the running
    // process; the same goes for the cached views of a style, which their getters rebuild when
    // asked.
    MR_FIELD(m_Handle, mr::kFieldAssembly | mr::kFieldNotSerialized);
    MR_FIELD(m_SourceStyle, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Background, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR_OVERLOAD(Ref<GUIStyle>, void*);
    MR_METHOD(FromStyle, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(set_background);
    MR_METHOD(SetBackgroundInternal, mr::kMethodPrivate);
    MR_METHOD(GetBackgroundInternal, mr::kMethodPrivate);
}

MR_DESCRIBE(GUIStyle, kIMGUIImage, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Handle, mr::kFieldAssembly | mr::kFieldNotSerialized);
    MR_FIELD(m_Normal, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Padding, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Margin, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_STATIC_FIELD(s_ShowKeyboardFocus, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(s_EmptyStyle, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(get_emptyStyle, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_name);
    MR_METHOD(get_imagePosition);
    MR_METHOD(get_wordWrap);
    MR_METHOD(get_contentOffset);
    MR_METHOD(set_contentOffset);
    MR_METHOD(set_Internal_clipOffset);
    MR_METHOD(get_fixedWidth);
    MR_METHOD(get_fixedHeight);
    MR_METHOD(get_stretchWidth);
    MR_METHOD(set_stretchWidth);
    MR_METHOD(get_stretchHeight);
    MR_METHOD(get_font);
    MR_METHOD(get_normal);
    MR_METHOD(get_margin);
    MR_METHOD(get_padding);
    MR_METHOD(get_roundedLineHeight);
    MR_METHOD(get_heightDependsOnWidth);
    // Overloaded names are registered with their full signature, since the name alone does not
    // tell which function is meant. A changed parameter list has to be changed here too.
    MR_OVERLOAD(DrawContent, void(Rect, Ref<GUIContent>, int32_t));
    MR_OVERLOAD(DrawContent, void(Rect, Ref<GUIContent>, int32_t, bool));
    MR_METHOD(DrawTextCursor);
    MR_OVERLOAD(DrawSelectedText, void(Rect, Ref<GUIContent>, int32_t, int32_t, int32_t));
    MR_OVERLOAD(DrawSelectedText, void(Rect, Ref<GUIContent>, int32_t, int32_t, int32_t, bool));
    MR_METHOD(CursorPixelPosition);
    MR_METHOD(CursorStringIndex);
    MR_METHOD(MeasureSize);
    MR_METHOD(MeasureSizeWithin);
    MR_METHOD(HeightForWidth);
    MR_METHOD(MeasureMinMaxWidth);
    MR_VIRTUAL(ToString);
    MR_METHOD(Init, mr::kMethodPrivate);
    MR_METHOD(Cleanup, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_get_contentOffset, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_set_contentOffset, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_set_Internal_clipOffset, mr::kMethodPrivate);
    MR_METHOD(GetFontInternal, mr::kMethodPrivate);
    MR_METHOD(INTERNAL_CALL_GetStyleStatePtr, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_GetRectOffsetPtr, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetLineHeight, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_Draw2, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetCursorFlashOffset, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_DrawCursor, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_DrawWithTextSelection, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(SetDefaultFont, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_GetCursorPixelPosition, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_GetCursorStringIndex, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_CalcSize, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_CalcSizeWithConstraints, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_CalcHeight, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_CalcMinMaxWidth, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

// Stands outside the namespace, so the names are fully qualified. The fields are listed in the
// order in which the record lays them out.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Internal_DrawWithTextSelectionArguments, OrvixEngine::kIMGUIImage, "OrvixEngine")
{
    MR_FIELD(styleHandle);
    MR_FIELD(position);
    MR_FIELD(firstSelected);
    MR_FIELD(lastSelected);
    MR_FIELD(cursorColor);
    MR_FIELD(selectionColor);
    MR_FIELD(hover);
    MR_FIELD(active);
    MR_FIELD(on);
    MR_FIELD(keyboardFocus);
    MR_FIELD(asComposition);
}
