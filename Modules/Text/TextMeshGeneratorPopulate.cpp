// The managed TextGenerator's layout: best-fit sizing, then the text placed in its rectangle with y up.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Modules/Text/TextFormat.h"
#include "Modules/Text/TextMeshGenerator.h"

namespace
{

// Toward minus infinity and at most the size limit.
int32_t FloorSize(float v)
{
    // NaN would slip past both range tests below, and converting it to an integer is undefined.
    if (std::isnan(v))
        return 0;
    double f = std::floor(static_cast<double>(v));
    if (f >= kMaxFontSize)
        return kMaxFontSize;
    if (f <= INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(f);
}

int32_t ColumnOfAnchor(int32_t anchor)
{
    switch (anchor)
    {
    case 1:
    case 4:
    case 7: return 1;
    case 2:
    case 5:
    case 8: return 2;
    default: return 0;
    }
}
} // namespace

// Works in the layout's y-down space. For a 200 by 100 rectangle, anchor 4, pivot (0.5, 0.5) and
// bounds at y 0 with height 20, x is 100 - 100 = 0 and y is 40 - 50 = -10; the caller's flip then
// puts the text's top at 10 and its bottom at -10.
Vector2f GetAnchorOffset(const Vector2f& size, const Rectf& bounds, int32_t anchor, const Vector2f& pivot)
{
    float x = 0.0f;
    // Lines are already aligned around x = 0, so only that zero line moves, to the rectangle's
    // left edge, middle or right edge.
    if (anchor >= 0 && anchor <= 8)
        x = ColumnOfAnchor(anchor) == 0 ? 0.0f : (ColumnOfAnchor(anchor) == 1 ? size.x * 0.5f : size.x);
    x -= pivot.x * size.x;
    float y = 0.0f;
    if (anchor >= 0 && anchor <= 2)
        y = -bounds.y;
    else if (anchor >= 3 && anchor <= 5)
        y = (size.y - bounds.height) * 0.5f - bounds.y;
    else if (anchor >= 6 && anchor <= 8)
        y = size.y - (bounds.y + bounds.height);
    // The pivot counts from the bottom while y runs downward here, hence 1 - pivot.y.
    y -= (1.0f - pivot.y) * size.y;
    return Vector2f(std::floor(x + 0.5f), std::floor(y + 0.5f));
}

bool TextGeneratorPopulate(NativeTextGenerator& generator, const TextGeneratorPopulateSettings& settings, uint32_t& errorBits)
{
    errorBits = 0;
    generator.valid = false;
    if (!settings.font)
    {
        errorBits = 4;
        return false;
    }
    const int32_t alignment = ColumnOfAnchor(settings.anchor);
    const float scale = std::isfinite(settings.scaleFactor) ? settings.scaleFactor : 1.0f;
    // The small addition keeps a zero extent above 0, which the generator would take as no
    // wrapping.
    const float width = settings.extents.x * scale + 0.0001f;
    const float height = settings.extents.y * scale + 0.0001f;
    const bool horizontalOverflow = settings.horizontalOverflow == 1;
    const bool verticalOverflow = settings.verticalOverflow == 1;

    int32_t fontSize = settings.fontSize;
    if (fontSize == 0 && settings.dynamicFont)
        fontSize = settings.font->GetMetrics().fontSize;
    // With both limits lifted no try could fail, and the search would just climb to the largest
    // size.
    const bool bestFit = settings.bestFit && !(horizontalOverflow && verticalOverflow);
    int32_t upper = FloorSize(static_cast<float>(std::max(settings.bestFitMinSize, settings.bestFitMaxSize)) * scale);
    int32_t lower = FloorSize(static_cast<float>(settings.bestFitMinSize) * scale);
    int32_t start = FloorSize(static_cast<float>(fontSize) * scale);
    if (bestFit)
        start = std::clamp(start, std::min(lower, upper), upper);

    const int32_t length = std::max(settings.length, 0);
    // The generator lays out at most its character limit; a longer text needs no more vertices.
    const int32_t laidOut = std::min(length, kTextMeshMaxCharacters + 1);
    int32_t size = start;
    Rectf bounds;
    int32_t vertexCount = 0;
    // Sized once for every best-fit try: each layout writes every vertex below its count, and the count of
    // the last one cuts the rest.
    generator.vertices.clear();
    // The generator below keeps a pointer into this array, so it must not be resized again until
    // the last layout is done.
    generator.vertices.resize(4 * static_cast<size_t>(laidOut + 1));
    TextMeshGeneratorSettings s;
    s.text = settings.text;
    s.length = length;
    s.font = settings.font;
    s.color = settings.color;
    s.fontSize = start;
    s.scaleFactor = scale;
    s.wrapWidth = horizontalOverflow ? FLT_MAX : width;
    s.maxHeight = verticalOverflow ? FLT_MAX : height;
    s.richText = settings.richText;
    s.fontStyle = settings.fontStyle;
    s.lineSpacing = settings.lineSpacing;
    s.glyphScale = 1.0f;
    s.alignment = alignment;
    s.tabSize = 4;
    s.pixelSnap = true;
    s.keepLinesBeyondHeight = settings.keepLinesBeyondHeight;
    s.alignByGeometry = settings.alignByGeometry;
    // One generator for every try: only the size ratio changes from one to the next.
    TextMeshGenerator layout(s, generator.vertices.data(), static_cast<int32_t>(generator.vertices.size()));
    for (;;)
    {
        // Without best fit, or once the range has closed, this pass is the final one and its
        // results are kept.
        const bool trying = bestFit && lower < upper;
        layout.SetSizeRatio(start != 0 ? static_cast<float>(size) / static_cast<float>(start) : 1.0f);
        layout.SetFitTestOnly(trying);
        layout.Prepare();
        bool fits = layout.Generate();
        if (!trying)
        {
            errorBits = layout.GetErrorBits();
            bounds = layout.GetGeneratedBounds();
            vertexCount = layout.GetVertexCount();
            const float rectWidth = settings.updateBounds && horizontalOverflow ? bounds.width : width;
            const float rectHeight = settings.updateBounds && verticalOverflow ? bounds.height : height;
            const Vector2f offset = GetAnchorOffset(Vector2f(rectWidth, rectHeight), bounds, settings.anchor, settings.pivot);
            generator.vertices.resize(static_cast<size_t>(vertexCount));
            for (UIVertex& v : generator.vertices)
            {
                v.position.x += offset.x;
                // The offset is y-down as well, so it is added before the sign turns. Cursors and
                // line tops below take the same offset and flip, which keeps them on their glyphs.
                v.position.y = -(offset.y + v.position.y);
            }
            const int32_t characters = layout.GetCharacterCount();
            generator.characters.resize_uninitialized(static_cast<size_t>(characters));
            for (int32_t i = 0; i < characters; ++i)
            {
                const Vector2f& cursor = layout.GetCursorPositions()[static_cast<size_t>(i)];
                UICharInfo& info = generator.characters[static_cast<size_t>(i)];
                info.cursorPos = Vector2f(cursor.x + offset.x, -(offset.y + cursor.y));
                info.charWidth = layout.GetAdvances()[static_cast<size_t>(i)];
            }
            generator.lines.assign(layout.GetLines().begin(), layout.GetLines().end());
            for (UILineInfo& line : generator.lines)
                line.topY = -(line.topY + offset.y);
            generator.rectWidth = rectWidth;
            generator.rectHeight = rectHeight;
            break;
        }
        // With a range of 10 to 40 and a start of 14, a fit makes lower 14 and the next size 27; a
        // miss there makes upper 26 and the next size 20.
        if (fits)
            lower = size;
        else
            upper = size - 1;
        // Rounding up keeps the next size above lower while the range is open, so a fit there
        // narrows it. If even a minimum of 10 fails, upper becomes 9 and (9 + 10 + 1) / 2 gives 10
        // for the last pass.
        size = (upper + lower + 1) / 2;
    }
    // This size includes the scale factor: 14 at scale 2 is recorded as 28.
    generator.fontSizeUsed = size;
    generator.vertexCount = vertexCount;
    // Valid says the text was laid out, not that it fitted.
    generator.valid = true;
    return true;
}
