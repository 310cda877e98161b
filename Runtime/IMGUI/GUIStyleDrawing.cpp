/*
 * Draws immediate-mode GUI styles: background, text, image, and the cursor, selection and
 * composition underline of a text control. The control entry points work out hover, active and
 * focus flags from the current display's state or take them from the caller; SelectStyleState
 * turns them into one style state, and the background is drawn before the content. Sizes flow from
 * the padded rectangle through MakeTextGenerator and CalcContentRects into pixel-aligned
 * rectangles. The clip texture rectangle is shared drawing state, so helpers that narrow it put
 * the display's visible rectangle back before they return. A locked set of record addresses lets
 * other code ask whether a style pointer is still registered.
 */
#include "Runtime/IMGUI/GUIStyleDrawing.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Modules/Text/Font.h"
#include "Modules/Text/TextMeshCache.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/GUITexture.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/SimpleLock.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// Holds bare addresses and owns nothing: a record has to be taken out by UnregisterLiveGUIStyle
// before its memory goes, or a stale address would still count as live.
std::unordered_set<const void*>& LiveStyles()
{
    static std::unordered_set<const void*> styles;
    return styles;
}
// Script styles free their records from the finalizer thread while the main thread makes and draws others.
SimpleLock& LiveStylesLock()
{
    static SimpleLock lock;
    return lock;
}

// Instance identifier of the font tried when a style's own font doesn't resolve; 0 means none is
// set.
int32_t s_DefaultFont = 0;

// Gives null for identifier 0, for an object that can't be found and for one that isn't a texture,
// so callers need a single null test.
Texture* ResolveTexture(int32_t instanceID) { return instanceID ? dynamic_object_cast<Texture>(PPtrGetObject(instanceID)) : nullptr; }

// A state counts as usable through its background alone. One that sets just a text colour is
// passed over by SelectStyleState in favour of the normal state.
bool Usable(const GUIStyleState& state) { return ResolveTexture(state.background.instanceID) != nullptr; }


// Rectangles that don't meet give a size of exactly zero, which DrawStyleContent tests for. Spans
// 0..10 and 20..30 give x = 20 and right = 10, and the width of -10 is raised to 0.
Rectf Intersect(const Rectf& a, const Rectf& b)
{
    const float x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    return Rectf(x, y, std::max(right - x, 0.0f), std::max(bottom - y, 0.0f));
}

Rectf Moved(const Rectf& r, const Vector2f& a, const Vector2f& b) { return Rectf(r.x + a.x + b.x, r.y + a.y + b.y, r.width, r.height); }


// A fixed size of 0 means "not fixed" and keeps the caller's size. The top-left corner stays put,
// so a fixed size grows or shrinks the rectangle to the right and down.
Rectf FixedSizeRect(const GUIStyle& style, const Rectf& rect)
{
    Rectf r = rect;
    if (style.fixedWidth != 0.0f)
        r.width = style.fixedWidth;
    if (style.fixedHeight != 0.0f)
        r.height = style.fixedHeight;
    return r;
}

void HalveAlphaWhenDisabled(const DisplayGUIState& state, ColorRGBA& c)
{
    if (state.enabled == 0)
        c.a *= 0.5f;
}

// A null border draws the texture with four zero borders. With no texture or no graphics device
// nothing is drawn, so callers may pass an unresolved texture.
void DrawClipTexture(const Rectf& rect, Texture* texture, const ColorRGBA& color, const GUIRectOffset* border)
{
    if (texture == nullptr || GetGfxDevicePtr() == nullptr)
        return;
    Material* material = GetGUITextureClipMaterial();
    if (border)
        DrawGUITextureWithBorders(rect, texture, border->left, border->right, border->top, border->bottom, GUIColorTo32(color), material, 1.0f, -1);
    else
        DrawGUITextureWithBorders(rect, texture, 0, 0, 0, 0, GUIColorTo32(color), material, 1.0f, -1);
}

// Overflow widens the drawn background beyond the control's rectangle without affecting content
// layout. With r = (10, 10, 100, 20) and overflow left 2, right 3, top 1, bottom 4, the texture
// covers (8, 9, 105, 25).
void DrawStyleBackground(GUIStyle& style, DisplayGUIState& state, const Rectf& r, const GUIStyleState& chosen)
{
    SetClipTextureRect(state.clip.visibleRect);
    Texture* background = ResolveTexture(chosen.background.instanceID);
    if (background == nullptr)
        return;
    ColorRGBA color = MultiplyColors(state.color, state.backgroundColor);
    HalveAlphaWhenDisabled(state, color);
    const GUIRectOffset& o = style.overflow;
    const Rectf drawn(r.x - o.left, r.y - o.top, r.width + o.left + o.right, r.height + o.top + o.bottom);
    DrawClipTexture(drawn, background, color, &style.border);
}

// Draws a generated text mesh by moving the view to the text's anchor. The clip rectangle must
// already be set, as DrawStyleContent does just before the call.
void DrawGeneratedText(DisplayGUIState& state, const GUIStyle& style, const Rectf& textRect, TextMeshCacheEntry& generator)
{
    GfxDevice* device = GetGfxDevicePtr();
    Mesh* mesh = generator.GetMesh();
    Material* material = GetGUITextureClipTextMaterial();
    if (device == nullptr || mesh == nullptr || material == nullptr)
        return;
    // The two property names are looked up on the first draw and kept. They are filled together,
    // so testing one of them is enough.
    static ShaderPropertyName colorName = kShaderPropertyNameUnset, mainTexName = kShaderPropertyNameUnset;
    if (colorName == kShaderPropertyNameUnset)
    {
        ShaderPropertyNameInit(colorName, "_Color");
        ShaderPropertyNameInit(mainTexName, "_MainTex");
    }
    material->EnsureUnique();
    // The text colour was already given to the generator in MakeTextGenerator, so the material's
    // own colour is set to plain white.
    MaterialSetColor(*material, colorName, ColorRGBA(1, 1, 1, 1));
    if (Font* font = ResolveStyleFont(style))
        MaterialSetTexture(*material, mainTexName, font->FontGetTexture());
    const Matrix4x4f savedView = device->GetViewMatrix();
    const Matrix4x4f savedWorld = device->GetWorldMatrix();
    // The anchor is snapped to device pixels so that the mesh doesn't start between two pixels.
    const Vector2f anchor = AlignPointToDevicePixels(state, GetTextAnchorPoint(generator, textRect));
    Matrix4x4f view;
    Matrix4x4SetTranslate(view, Vector3f(anchor.x, anchor.y, 0.0f));
    device->SetViewMatrix(view);
    const int32_t passes = MaterialGetPassCount(*material);
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        // A result of -1 means the pass can't be drawn and is skipped; other values are the vertex
        // channels handed to DrawMesh.
        const int32_t channels = MaterialSetPass(*material, pass, GetDefaultPassContext());
        if (channels != -1)
            DrawMesh(*device, *mesh, static_cast<uint32_t>(channels), 0);
    }
    // Both matrices go back to their saved values, because later GUI drawing on this device relies
    // on the ones set before the text.
    device->SetViewMatrix(savedView);
    device->SetWorldMatrix(savedWorld);
}

// Lays out and draws text and image inside the padding. An imagePosition of 2 leaves out the text
// and 3 leaves out the image; the part left out keeps size zero through the layout.
void DrawStyleContent(GUIStyle& style, DisplayGUIState& state, const Rectf& r, const NativeGUIContent& content, const GUIStyleState& chosen)
{
    ColorRGBA imageColor = MultiplyColors(state.color, state.contentColor);
    // The text colour is derived before either alpha is halved. Halving imageColor first would dim
    // disabled text twice, to a quarter instead of a half.
    ColorRGBA textColor = MultiplyColors(chosen.textColor, imageColor);
    HalveAlphaWhenDisabled(state, imageColor);
    HalveAlphaWhenDisabled(state, textColor);

    TextMeshCacheEntry* generator = nullptr;
    Vector2f textSize(0, 0);
    if (style.imagePosition != 2 && !content.text.empty())
    {
        generator = MakeTextGenerator(style, state, AlignRectToDevicePixels(state, ShrinkByOffset(r, style.padding)), content, textColor);
        if (generator)
            textSize = Vector2f(generator->GetWidth(), generator->GetHeight());
    }
    Texture* image = style.imagePosition != 3 ? ResolveTexture(content.image) : nullptr;
    Vector2f imageSize(0, 0);
    if (image)
        imageSize = Vector2f(static_cast<float>(image->GetDataWidth()), static_cast<float>(image->GetDataHeight()));
    const Rectf contentRect = ShrinkByOffset(r, style.padding);
    // imageSize is passed by reference and comes back scaled down to fit, while the text keeps the
    // size its generator reported.
    GUIContentRects rects = CalcContentRects(contentRect, imageSize, textSize, style.imagePosition, style.alignment, style.contentOffset);
    rects.textRect = AlignRectToDevicePixels(state, rects.textRect);

    bool clipped = false;
    // Clipping to the content rectangle is needed just when the content is larger than it in one
    // direction; content that fits uses the display's visible rectangle.
    if (style.textClipping != 0 && (rects.totalWidth > contentRect.width || rects.totalHeight > contentRect.height))
    {
        const Rectf k = Intersect(Moved(contentRect, style.contentOffset, style.clipOffset), state.clip.visibleRect);
        // Nothing of the content would be visible. The clip rectangle hasn't been narrowed yet, so
        // this return has nothing to restore.
        if (k.width == 0.0f || k.height == 0.0f)
            return;
        SetClipTextureRect(k);
        clipped = true;
    }
    else
        SetClipTextureRect(state.clip.visibleRect);

    if (generator && rects.textRect.width != 0.0f)
        DrawGeneratedText(state, style, rects.textRect, *generator);
    if (rects.imageRect.width != 0.0f)
        DrawClipTexture(rects.imageRect, image, imageColor, nullptr);
    if (clipped)
        SetClipTextureRect(state.clip.visibleRect);
}

// The filled rectangles of the cursor, selection and underline.
void DrawWhite(const Rectf& rect, const ColorRGBA& color) { DrawClipTexture(rect, GetWhiteTexture(), color, nullptr); }

// Cursor, selection and underline all take their positions from here, so the style's clipOffset is
// removed in one place and the three stay in line with each other.
Vector2f CursorPosition(GUIStyle& style, const Rectf& r, const NativeGUIContent& content, int32_t index)
{
    const Vector2f p = GetCursorPixelPosition(style, r, content, index);
    return Vector2f(p.x - style.clipOffset.x, p.y - style.clipOffset.y);
}

// Equal indices draw a cursor one unit wide; different ones draw a selection, and their order
// doesn't matter because the smaller is taken as the start. A disabled GUI draws neither.
void DrawSelection(GUIStyle& style, DisplayGUIState& state, const Rectf& r, const NativeGUIContent& content, int32_t first, int32_t last,
    const ColorRGBA& cursorColor, const ColorRGBA& selectionColor)
{
    if (state.enabled == 0)
        return;
    const float lineHeight = StyleLineHeight(style);
    // A style that lets its text overflow lets the cursor and selection overflow with it.
    SetClipTextureRect(state.clip.visibleRect);
    Rectf k = ShrinkByOffset(r, style.padding);
    if (style.textClipping != 0)
    {
        k = Intersect(Moved(k, style.contentOffset, style.clipOffset), state.clip.visibleRect);
        SetClipTextureRect(k);
    }
    if (first == last)
    {
        Vector2f p = CursorPosition(style, r, content, first);
        // A cursor after the last character that lands on or past the right edge of the control is
        // pulled back by its own width of one unit, which keeps it visible when it sits exactly on
        // the edge.
        if (last == content.text.length && p.x >= r.x + r.width)
            p.x -= 1.0f;
        DrawWhite(Rectf(p.x, p.y, 1.0f, lineHeight), MultiplyColors(cursorColor, state.color));
    }
    else
    {
        const ColorRGBA color = MultiplyColors(selectionColor, state.color);
        const Vector2f a = CursorPosition(style, r, content, std::min(first, last));
        const Vector2f b = CursorPosition(style, r, content, std::max(first, last));
        // Equal heights mean both ends are on one line, and one rectangle is enough. Otherwise the
        // selection is three pieces: the first line to the right edge, a full-width block for the
        // lines between, and the last line from the left edge.
        if (a.y == b.y)
            DrawWhite(Rectf(a.x, a.y, b.x - a.x + 1.0f, lineHeight), color);
        else
        {
            DrawWhite(Rectf(a.x, a.y, k.x + k.width - a.x, lineHeight), color);
            // With a line height of 10, a.y = 0 and b.y = 30, the block starts at 10 and is 20
            // high, covering the two middle lines. For two adjacent lines its height comes out as
            // 0.
            DrawWhite(Rectf(k.x, a.y + lineHeight, k.width, b.y - a.y - lineHeight), color);
            // A selection that ends at the very start of a line would otherwise leave a sliver one
            // unit wide there.
            if (b.x != k.x)
                DrawWhite(Rectf(k.x, b.y, b.x - k.x + 1.0f, lineHeight), color);
        }
    }
    SetClipTextureRect(state.clip.visibleRect);
}

// Underlines the text between two indices, in either order, with one strip per line. The colour is
// the chosen state's text colour with the GUI tints applied, and a disabled GUI draws nothing.
void DrawUnderline(GUIStyle& style, DisplayGUIState& state, const Rectf& r, const NativeGUIContent& content, int32_t first, int32_t last,
    const GUIStyleState& chosen)
{
    if (state.enabled == 0)
        return;
    const float lineHeight = StyleLineHeight(style);
    SetClipTextureRect(state.clip.visibleRect);
    Rectf k = ShrinkByOffset(r, style.padding);
    if (style.textClipping != 0)
    {
        k = Moved(Intersect(k, state.clip.visibleRect), style.contentOffset, style.clipOffset);
        SetClipTextureRect(k);
    }
    const ColorRGBA color = MultiplyColors(MultiplyColors(chosen.textColor, state.color), state.contentColor);
    // The strip is 3% of the line height but at least one unit, and its lower edge sits at 95% of
    // the line. A line height of 20 gives 0.6, raised to 1, and an offset of 19 - 1 = 18.
    const float thickness = std::max(0.03f * lineHeight, 1.0f);
    const float offset = 0.95f * lineHeight - thickness;
    const Vector2f a = CursorPosition(style, r, content, std::min(first, last));
    const Vector2f b = CursorPosition(style, r, content, std::max(first, last));
    // The tolerance of 0.01 keeps tiny float differences between two positions on one line from
    // being taken for a line break.
    if (!(a.y < b.y - 0.01f))
        DrawWhite(Rectf(a.x, a.y + offset, b.x - a.x + 1.0f, thickness), color);
    else
    {
        float y = a.y;
        DrawWhite(Rectf(a.x, y + offset, k.x + k.width - a.x + 1.0f, thickness), color);
        // A line height of zero or less (no font, a negative font size) or a position past float precision
        // would never reach the last line: the walk ends where a step no longer moves down.
        const float step = std::ceil(lineHeight);
        for (float next = y + step; next > y; next = y + step)
        {
            y = next;
            // y has reached the last line here, so the loop stops before drawing a full-width
            // strip; the shorter strip after the loop ends at b.x instead.
            if (!(y < b.y - 0.01f))
                break;
            DrawWhite(Rectf(k.x, y + offset, k.width + 1.0f, thickness), color);
        }
        DrawWhite(Rectf(k.x, y + offset, b.x - k.x + 1.0f, thickness), color);
    }
    SetClipTextureRect(state.clip.visibleRect);
}
} // namespace

// Adding an address twice keeps one entry, so a single unregister call removes it however often it
// was registered.
void RegisterLiveGUIStyle(GUIStyle* style)
{
    SimpleLock::AutoLock lock(LiveStylesLock());
    LiveStyles().insert(style);
}
void UnregisterLiveGUIStyle(GUIStyle* style)
{
    SimpleLock::AutoLock lock(LiveStylesLock());
    LiveStyles().erase(style);
}
// Compares the address without reading through it, so a pointer to a record that has already been
// freed may be passed.
bool IsLiveGUIStyle(const void* style)
{
    if (style == nullptr)
        return false;
    SimpleLock::AutoLock lock(LiveStylesLock());
    return LiveStyles().count(style) != 0;
}

// Turns a managed style into its native record, or null when the object is null, holds no record,
// or holds one that isn't registered. The cast is made after the address has been found in the
// set.
GUIStyle* LiveGUIStyleOf(ScriptingObjectPtr managedStyle)
{
    void* record = managedStyle ? ScriptingObjectCachedPtr(managedStyle) : nullptr;
    return IsLiveGUIStyle(record) ? static_cast<GUIStyle*>(record) : nullptr;
}

void SetGUIDefaultFontID(int32_t instanceID) { s_DefaultFont = instanceID; }
int32_t GetGUIDefaultFontID() { return s_DefaultFont; }

// The engine's own byte conversion, rounding to the nearest byte, as every other 32-bit colour is made.
ColorRGBA32 GUIColorTo32(const ColorRGBA& c) { return ColorRGBAToColorRGBA32(c); }

// Tries the style's font, then the GUI default font, then the built-in one. An identifier that no
// longer resolves falls through to the next choice. Callers still check for null.
Font* ResolveStyleFont(const GUIStyle& style)
{
    if (Font* font = style.font.instanceID ? Font::FromInstanceID(style.font.instanceID) : nullptr)
        return font;
    if (Font* font = s_DefaultFont ? Font::FromInstanceID(s_DefaultFont) : nullptr)
        return font;
    return GetDefaultGUIFont();
}

// Scales the font's line spacing to the style's size. A font of size 13 with spacing 16 and a
// style size of 26 gives 26 * 16 / 13 = 32. A style size of 0 uses the font's own spacing, and no
// font gives 0.
float StyleLineHeight(const GUIStyle& style)
{
    Font* font = ResolveStyleFont(style);
    if (font == nullptr)
        return 0.0f;
    if (style.fontSize != 0 && font->GetFontSize() != 0)
        return static_cast<float>(std::min(style.fontSize, kMaxFontSize)) * font->GetLineSpacing() / static_cast<float>(font->GetFontSize());
    return font->GetLineSpacing();
}

// Picks the look for a set of flags, with later tests overriding earlier ones: hover, then
// keyboard focus, then active. The result is a reference into the style, so it must not outlive
// it.
const GUIStyleState& SelectStyleState(const GUIStyle& style, bool hover, bool active, bool on, bool keyboardFocus, bool guiEnabled)
{
    const GUIStyleState& normal = style.states[kGUIStyleNormal];
    const int32_t base = on ? kGUIStyleOnNormal : kGUIStyleNormal;
    // Relies on the enum order: hover, active and focused follow normal in both groups. With on
    // set, base is 4 and base + 3 is 7, kGUIStyleOnFocused.
    const GUIStyleState& h = style.states[base + 1];
    const GUIStyleState& a = style.states[base + 2];
    const GUIStyleState& f = style.states[base + 3];
    const GUIStyleState* c = nullptr;
    if (hover && Usable(h))
        c = &h;
    if (keyboardFocus)
    {
        // Focus without a usable focused state borrows the hover look, even when the pointer is
        // elsewhere.
        if (Usable(f))
            c = &f;
        else if (Usable(h))
            c = &h;
    }
    // A pressed control looks active just while it is also hovered, and that look wins over focus.
    if (hover && active && Usable(a))
        c = &a;
    if (!on)
    {
        if (!guiEnabled)
            c = &normal;
        // The normal state is the last resort even without a background, so there is a text colour
        // to draw with in every case.
        return c && Usable(*c) ? *c : normal;
    }
    const GUIStyleState& onNormal = style.states[kGUIStyleOnNormal];
    // A disabled control that is on ignores hover, active and focus but still shows its on look if
    // that has a background.
    if (!guiEnabled)
        return Usable(onNormal) ? onNormal : normal;
    if (c && Usable(*c))
        return *c;
    return Usable(onNormal) ? onNormal : normal;
}

// Places image and text in c: side by side (0), image above text (1), image alone (2) or text
// alone (3). The image parameter is also an output and receives the scaled size. Another
// imagePosition returns the untouched default result.
GUIContentRects CalcContentRects(const Rectf& c, Vector2f& image, const Vector2f& text, int32_t imagePosition, int32_t alignment, const Vector2f& offset)
{
    GUIContentRects out;
    float& iw = image.x;
    float& ih = image.y;
    // Rounds the scaled image to whole units, so a small enough scale can bring it to zero and
    // drop the image from the layout.
    auto scaleImage = [&](float s) {
        iw = std::floor(iw * s + 0.5f);
        ih = std::floor(ih * s + 0.5f);
    };
    switch (imagePosition)
    {
        case 0:
            // Text keeps its width and the image takes what is left. For c 100 x 20, a 40 x 40
            // image and text 70 wide, the scales are 0.5 by height and 0.75 by width, so the image
            // becomes 20 x 20. The clamp prevents enlargement, and a negative scale when the text
            // alone is too wide.
            if (iw > 0)
                scaleImage(std::clamp(std::min(c.height / ih, (c.width - text.x) / iw), 0.0f, 1.0f));
            out.totalWidth = iw + text.x;
            out.totalHeight = std::max(ih, text.y);
            break;
        case 1:
            if (iw > 0)
                scaleImage(std::clamp(std::min(c.width / iw, (c.height - text.y) / ih), 0.0f, 1.0f));
            out.totalWidth = std::max(iw, text.x);
            out.totalHeight = ih + text.y;
            break;
        case 2:
            if (iw > 0)
                scaleImage(std::min(std::min(c.width / iw, c.height / ih), 1.0f));
            out.totalWidth = iw;
            out.totalHeight = ih;
            break;
        case 3:
            out.totalWidth = text.x;
            out.totalHeight = text.y;
            break;
        default:
            return out;
    }
    float hx = 0.0f, vy = 0.0f;
    // Alignment counts the nine anchors row by row from the top left. Value 5 gives 5 % 3 = 2, so
    // hx = 1 (right), and 5 / 3 = 1, so vy = 0.5 (middle). Values outside 0..8 behave as top left.
    if (alignment >= 0 && alignment <= 8)
    {
        hx = (alignment % 3) * 0.5f;
        vy = (alignment / 3) * 0.5f;
    }
    // When the content is larger than c the difference is negative, so centred content sticks out
    // equally on both sides and right-aligned content sticks out to the left.
    const float ex = offset.x + c.x + hx * (c.width - out.totalWidth);
    const float fy = offset.y + c.y + vy * (c.height - out.totalHeight);
    switch (imagePosition)
    {
        case 0:
            if (iw > 0)
                out.imageRect = Rectf(ex, fy + (out.totalHeight - ih) * 0.5f, iw, ih);
            if (text.x > 0)
                out.textRect = Rectf(iw > 0 ? ex + iw + 1.0f : ex, fy + (out.totalHeight - text.y) * 0.5f, text.x, text.y);
            break;
        case 1:
            // The centred image is moved to a whole unit here because DrawStyleContent
            // pixel-aligns just the text rectangle afterwards.
            if (iw > 0)
                out.imageRect = Rectf(std::floor(ex + (out.totalWidth - iw) * 0.5f + 0.5f), fy, iw, ih);
            if (text.x > 0)
                out.textRect = Rectf(ex + (out.totalWidth - text.x) * 0.5f, fy + ih, text.x, text.y);
            break;
        case 2:
            if (iw > 0)
                out.imageRect = Rectf(std::floor(ex + (out.totalWidth - iw) * 0.5f + 0.5f), fy, iw, ih);
            break;
        default:
            if (text.x > 0)
                out.textRect = Rectf(ex, fy, text.x, text.y);
            break;
    }
    return out;
}

// Snaps a point to the nearest device pixel and returns it in GUI coordinates. At 2 pixels per
// point and an identity matrix, x = 10.3 becomes 20.6 pixels, rounds to 21 and comes back as 10.5.
Vector2f AlignPointToDevicePixels(const DisplayGUIState& state, const Vector2f& p)
{
    const Matrix4x4f& m = state.clip.guiMatrix;
    const float ppp = state.pixelsPerPoint;
    // Without scaling or a GUI matrix the round trip reduces to plain rounding, so the matrix work
    // is skipped.
    if (ppp == 1.0f && std::memcmp(&m, &Matrix4x4f::identity, sizeof(m)) == 0)
        return Vector2f(std::floor(p.x + 0.5f), std::floor(p.y + 0.5f));
    const Vector3f device = m.MultiplyPoint3(Vector3f(p.x, p.y, 0.0f));
    const Vector3f rounded(std::floor(device.x * ppp + 0.5f) / ppp, std::floor(device.y * ppp + 0.5f) / ppp, 0.0f);
    const Vector3f back = state.clip.inverseGuiMatrix.MultiplyPoint3(rounded);
    return Vector2f(back.x, back.y);
}

// Aligns two corners instead of a corner and a size, so rectangles that share an edge still share
// it afterwards. The size may change: x = 0.4 with width 10.3 ends at 10.7, giving 0..11 at one
// pixel per point.
Rectf AlignRectToDevicePixels(const DisplayGUIState& state, const Rectf& r)
{
    const Vector2f a = AlignPointToDevicePixels(state, Vector2f(r.x, r.y));
    const Vector2f b = AlignPointToDevicePixels(state, Vector2f(r.x + r.width, r.y + r.height));
    return Rectf(a.x, a.y, b.x - a.x, b.y - a.y);
}

// Yields the colour DrawStyleContent computes for text in the normal state, including the halved
// alpha when the GUI is disabled.
ColorRGBA MeasurementTextColor(const GUIStyle& style, const DisplayGUIState& state)
{
    ColorRGBA c = MultiplyColors(MultiplyColors(state.color, state.contentColor), style.states[kGUIStyleNormal].textColor);
    HalveAlphaWhenDisabled(state, c);
    return c;
}

// Asks the text module for a laid-out mesh. Returns null when the module is absent or when word
// wrap is on for a style that shows just its image, so callers must check.
TextMeshCacheEntry* MakeTextGenerator(const GUIStyle& style, DisplayGUIState& state, const Rectf& r, const NativeGUIContent& content, const ColorRGBA& color)
{
    ITextRendering* text = GetTextRenderingInterface();
    if (text == nullptr)
        return nullptr;
    // The wrap width stays 0 for styles without word wrap.
    float wrapWidth = 0.0f;
    if (style.wordWrap)
    {
        if (style.imagePosition == 2)
            return nullptr;
        wrapWidth = r.width;
        if (style.imagePosition == 0)
            if (Texture* image = ResolveTexture(content.image))
            {
                const float iw = static_cast<float>(image->GetDataWidth()), ih = static_cast<float>(image->GetDataHeight());
                // An image beside the text takes its scaled width from the wrapping space. The
                // text's width isn't known yet, so the image is fitted to the whole rectangle: 40
                // x 40 in 100 x 20 scales by 0.5 to 20, leaving 80 for text.
                if (iw > 0 && ih > 0)
                    wrapWidth -= std::floor(iw * std::clamp(std::min(r.height / ih, r.width / iw), 0.0f, 1.0f) + 0.5f);
            }
    }
    const float scale = state.pixelsPerPoint * TopClipScale(state.clip);
    return text->GetTextMeshGenerator(content.text.text, content.text.length, ResolveStyleFont(style), style.alignment, 3, style.richText, true,
        GUIColorTo32(color), wrapWidth, 16.0f, 1.0f, scale, style.fontSize, style.fontStyle);
}

// Fixed size is applied before pixel alignment, and background and content then share the same
// rectangle. Hover also depends on the shared hoverAllowed flag, which can suppress it for all
// displays.
void DrawStyle(GUIStyle& style, DisplayGUIState& state, const Rectf& rect, const NativeGUIContent& content, bool hover, bool active, bool on,
    bool keyboardFocus)
{
    const Rectf r = AlignRectToDevicePixels(state, FixedSizeRect(style, rect));
    const GUIStyleState& chosen = SelectStyleState(style, hover && state.shared->hoverAllowed, active, on, keyboardFocus, state.enabled != 0);
    DrawStyleBackground(style, state, r, chosen);
    DrawStyleContent(style, state, r, content, chosen);
}

// Derives the flags from the current display's pointer, hot control and keyboard control. The
// state's current event must be set, since its pointer position is read. The pointer is tested
// against the caller's rectangle, before fixed size and alignment.
void DrawStyleControl(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, int32_t controlID, bool on)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    const int32_t hot = state.shared->hotControl;
    const bool inRect = GUIRectContains(rect, state.event->mousePosition);
    bool hover = false;
    if (inRect && state.clip.pointerInsideTop != 0)
    {
        // While another control is hot this one shows no hover, but the pointer is still recorded
        // as used.
        hover = hot == controlID || hot == 0;
        state.mouseUsed = 1;
    }
    // Dragging the pointer off a pressed control drops the active look, though the control stays
    // hot.
    const bool active = hot == controlID && state.enabled != 0 && inRect;
    const bool focus = state.keyboardControl == controlID && state.enabled != 0 && state.windowFocus != 0;
    DrawStyle(style, state, rect, content, hover, active, on, focus);
}

// Selection and underline are drawn between background and content, so the glyphs stay on top of
// the highlight. Unlike DrawStyle, it takes the hover flag as given without consulting
// hoverAllowed.
void DrawStyleWithTextSelection(GUIStyle& style, const NativeGUIContent& content, const GUITextSelectionDraw& args)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    const Rectf r = AlignRectToDevicePixels(state, FixedSizeRect(style, args.rect));
    const GUIStyleState& chosen = SelectStyleState(style, args.hover, args.active, args.on, args.keyboardFocus, state.enabled != 0);
    DrawStyleBackground(style, state, r, chosen);
    if (args.keyboardFocus)
    {
        if (args.composition)
        {
            // During composition the range is underlined rather than highlighted. Passing
            // lastIndex twice makes DrawSelection draw a plain cursor at the end of that range.
            DrawUnderline(style, state, r, content, args.firstIndex, args.lastIndex, chosen);
            DrawSelection(style, state, r, content, args.lastIndex, args.lastIndex, args.cursorColor, args.selectionColor);
        }
        else
            DrawSelection(style, state, r, content, args.firstIndex, args.lastIndex, args.cursorColor, args.selectionColor);
    }
    DrawStyleContent(style, state, r, content, chosen);
}

// Draws just the cursor, using the rectangle as given, with no fixed size or alignment applied. It
// sets no clip rectangle, so the one last set stays in force.
void DrawStyleCursor(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, int32_t index, const ColorRGBA& cursorColor)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    if (state.enabled == 0)
        return;
    const Vector2f p = CursorPosition(style, rect, content, index);
    DrawWhite(Rectf(p.x, p.y, 1.0f, StyleLineHeight(style)), MultiplyColors(cursorColor, state.color));
}
