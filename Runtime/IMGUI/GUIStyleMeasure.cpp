// How big styled content will be and where its characters lie, for the layout code and the text editor.
#include <algorithm>

#include "Modules/Text/Font.h"
#include "Modules/Text/TextMeshCache.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/Textures/Texture.h"

namespace
{

// The data size of the content's image when it resolves, else (0, 0).
Vector2f ImageSize(const NativeGUIContent& content)
{
    Texture* image = content.image ? dynamic_object_cast<Texture>(PPtrGetObject(content.image)) : nullptr;
    return image ? Vector2f(static_cast<float>(image->GetDataWidth()), static_cast<float>(image->GetDataHeight())) : Vector2f(0, 0);
}

// Kept apart from ImageSize because a texture whose data size is 0 yields (0, 0) there, the same
// answer as no image at all.
bool HasImage(const NativeGUIContent& content) { return content.image && dynamic_object_cast<Texture>(PPtrGetObject(content.image)) != nullptr; }

// Takes the padding off first and rounds to device pixels second. The result can be null, so
// callers test it before reading a size or position from it.
TextMeshCacheEntry* MeasureGenerator(GUIStyle& style, DisplayGUIState& state, const Rectf& rect, const NativeGUIContent& content)
{
    return MakeTextGenerator(style, state, AlignRectToDevicePixels(state, ShrinkByOffset(rect, style.padding)), content, MeasurementTextColor(style, state));
}
} // namespace

Vector2f CalcStyleSize(GUIStyle& style, const NativeGUIContent& content) { return CalcStyleSizeWithConstraints(style, content, Vector2f(0, 0)); }

// Measures text and image, shrinks the image to fit the constraints and then adds the padding. A
// constraint of 0 means no limit on that axis, which is how CalcStyleSize gets the natural size.
// The measured text is not reduced, so text alone can still exceed the limits.
Vector2f CalcStyleSizeWithConstraints(GUIStyle& style, const NativeGUIContent& content, const Vector2f& constraints)
{
    // With both sides fixed the content cannot matter, so this leaves before the display state or
    // a text generator is needed.
    if (style.fixedWidth != 0.0f && style.fixedHeight != 0.0f)
        return Vector2f(style.fixedWidth, style.fixedHeight);
    DisplayGUIState& state = CurrentDisplayGUIState();
    const float cw = constraints.x, ch = constraints.y;
    float tw = 0, th = 0;
    if (!content.text.empty() && style.imagePosition != 2)
        if (TextMeshCacheEntry* g = MeasureGenerator(style, state, Rectf(0, 0, 0, 0), content))
        {
            tw = g->GetWidth();
            th = g->GetHeight();
        }
    float iw = 0, ih = 0;
    if (style.imagePosition != 3)
    {
        const Vector2f image = ImageSize(content);
        iw = image.x;
        ih = image.y;
    }
    Vector2f size(0, 0);
    switch (style.imagePosition)
    {
        case 0:
            // The width is a divisor below, so content without an image has to skip the scaling.
            if (iw > 0)
            {
                if (ch > 0 && ih > ch)
                {
                    if (cw > 0 && tw + iw > cw)
                    {
                        // Both limits are exceeded, so the smaller factor decides. A 200 x 100
                        // image without text under limits of 100 x 25 has factors 0.5 for the
                        // width and 0.25 for the height, and becomes 50 x 25.
                        if (ch / ih < cw / iw)
                        {
                            iw = iw * ch / ih;
                            ih = ch;
                        }
                        else
                        {
                            const float w = cw - tw;
                            ih = ih * w / iw;
                            iw = w;
                        }
                    }
                    else
                    {
                        iw = iw * ch / ih;
                        ih = ch;
                    }
                }
                else if (cw > 0 && tw + iw > cw)
                {
                    // The image gets the width the text leaves over, and its height is scaled
                    // before iw is overwritten because the ratio needs the old width. With text 40
                    // wide, a 100 x 50 image and a width limit of 100, w is 60 and the image
                    // becomes 60 x 30.
                    const float w = cw - tw;
                    ih = ih * w / iw;
                    iw = w;
                }
            }
            size = Vector2f(tw + iw, std::max(th, ih));
            break;
        case 1:
            if (ih > 0 && ch > 0)
            {
                if (th + ih > ch && cw > 0 && iw > cw)
                {
                    if (ch / ih < cw / iw)
                    {
                        const float h = ch - th;
                        iw = iw * h / ih;
                        ih = h;
                    }
                    else
                    {
                        ih = ih * cw / iw;
                        iw = cw;
                    }
                }
                else if (th + ih > ch)
                {
                    // Stacked content shares the height instead. With text 20 high, a 100 x 50
                    // image and a height limit of 50, h is 30 and the image becomes 60 x 30.
                    const float h = ch - th;
                    iw = iw * h / ih;
                    ih = h;
                }
                else if (cw > 0 && tw > cw)
                    iw = cw;
            }
            else if (cw > 0 && tw > cw)
                iw = cw;
            size = Vector2f(std::max(tw, iw), th + ih);
            break;
        case 2:
            size = Vector2f(iw, ih);
            break;
        case 3:
            size = Vector2f(tw, th);
            break;
        default:
            break;
    }
    // Empty content keeps the height of one text line instead of collapsing to its padding.
    // Image-only styles are left out of this.
    if (style.imagePosition != 2 && !HasImage(content) && content.text.empty())
        size.y = StyleLineHeight(style);
    size.x += static_cast<float>(style.padding.left + style.padding.right);
    size.y += static_cast<float>(style.padding.top + style.padding.bottom);
    // Fixed sides replace the sum after the padding went in, so a fixed size is the outer size
    // with padding included.
    if (style.fixedWidth != 0.0f)
        size.x = style.fixedWidth;
    if (style.fixedHeight != 0.0f)
        size.y = style.fixedHeight;
    return size;
}

// Lays the text out in the given width less the padding. The image counts with its full data
// height, not scaled to the width, and a fixed height is returned as it is, without added padding.
float CalcStyleHeight(GUIStyle& style, const NativeGUIContent& content, float width)
{
    if (style.fixedHeight != 0.0f)
        return style.fixedHeight;
    DisplayGUIState& state = CurrentDisplayGUIState();
    const float ih = ImageSize(content).y;
    float th = 0;
    if (TextMeshCacheEntry* g = MeasureGenerator(style, state, Rectf(0, 0, width, 1000), content))
        th = g->GetHeight();
    float height = 0;
    switch (style.imagePosition)
    {
        case 0: height = std::max(th, ih); break;
        case 1: height = ih + th; break;
        case 2: height = ih; break;
        case 3: height = th; break;
        default: break;
    }
    return height + static_cast<float>(style.padding.top + style.padding.bottom);
}

void CalcStyleMinMaxWidth(GUIStyle& style, const NativeGUIContent& content, float& minWidth, float& maxWidth)
{
    if (style.fixedWidth != 0.0f)
    {
        minWidth = maxWidth = style.fixedWidth;
        return;
    }
    ITextRendering* text = GetTextRenderingInterface();
    // Without the text module both outputs keep the values the caller passed in.
    if (text == nullptr)
        return;
    DisplayGUIState& state = CurrentDisplayGUIState();
    float w = 0;
    // Asks the text module directly, not through MeasureGenerator, so neither a rectangle nor the
    // style's wordWrap takes part in this width.
    if (TextMeshCacheEntry* g = text->GetTextMeshGenerator(content.text.text, content.text.length, ResolveStyleFont(style), style.alignment, 3, style.richText,
            true, ColorRGBA32(255, 255, 255, 255), 0.0f, 16.0f, 1.0f, state.pixelsPerPoint, style.fontSize, style.fontStyle))
        w = g->GetWidth();
    maxWidth = w;
    // A wrapping style accepts a narrower box, down to 32 units. Text 200 wide gives 32 to 200,
    // while text 20 wide gives 20 for both.
    minWidth = style.wordWrap ? std::min(w, 32.0f) : w;
    if (HasImage(content))
    {
        const float iw = ImageSize(content).x;
        // With text 80 wide, no wrapping, an image 16 wide and 4 of padding on either side,
        // position 0 gives 104, position 1 gives 88 and position 2 gives 24. Position 3 ignores
        // the image.
        switch (style.imagePosition)
        {
            case 2: minWidth = maxWidth = iw; break;
            case 1:
                minWidth = std::max(minWidth, iw);
                maxWidth = std::max(maxWidth, iw);
                break;
            case 0:
                minWidth += iw;
                maxWidth += iw;
                break;
            default: break;
        }
    }
    const float padding = static_cast<float>(style.padding.left + style.padding.right);
    minWidth += padding;
    maxWidth += padding;
}

// Finds the position within the padded rectangle, then adds contentOffset and clipOffset. Without
// a generator or the text module the answer is (0, 0).
Vector2f GetCursorPixelPosition(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, int32_t index)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    ITextRendering* text = GetTextRenderingInterface();
    TextMeshCacheEntry* g = MeasureGenerator(style, state, rect, content);
    if (g == nullptr || text == nullptr)
        return Vector2f(0, 0);
    const Vector2f p = text->GetCursorPosition(*g, ShrinkByOffset(rect, style.padding), index);
    return Vector2f(p.x + style.contentOffset.x + style.clipOffset.x, p.y + style.contentOffset.y + style.clipOffset.y);
}

int32_t GetCursorStringIndex(GUIStyle& style, const Rectf& rect, const NativeGUIContent& content, const Vector2f& point)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    ITextRendering* text = GetTextRenderingInterface();
    TextMeshCacheEntry* g = MeasureGenerator(style, state, rect, content);
    if (g == nullptr || text == nullptr)
        return 0;
    // The reverse of GetCursorPixelPosition: the offsets added there come off before the lookup.
    // With a clipOffset of -10 in x, a point at 50 is looked up at 60.
    const Vector2f local(point.x - style.contentOffset.x - style.clipOffset.x, point.y - style.contentOffset.y - style.clipOffset.y);
    return text->GetCursorIndexAtPosition(*g, ShrinkByOffset(rect, style.padding), local);
}
