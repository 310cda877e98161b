#pragma once
// The geometry behind the image's meshes: the drawing rectangle, borders fitted to a rectangle, the
// nine-sliced, repeated and part-filled quadrangles and the arc cut. It reads nothing of the engine: the
// image gathers what it needs of its sprite and rect transform into ImageShape, and the builders write into
// any buffer with the vertex helper's Clear, get_currentVertCount, AddVert (position, colour, uv) and
// AddTriangle, so the same code fills the canvas mesh and can be driven from plain data.
#include <cstdint>

#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine::UI
{
enum class ImageDrawMode : int32_t
{
    Whole = 0,
    NineSliced = 1,
    Repeated = 2,
    PartFilled = 3,
};

enum class ImageFillKind : int32_t
{
    Horizontal = 0,
    Vertical = 1,
    Arc90 = 2,
    Arc180 = 3,
    Arc360 = 4,
};

// What the builders read of the shown sprite; all zero (present false) without one.
struct ImageSpriteData
{
    bool present = false;
    Vector4 outerUV{};  // uMin, vMin, uMax, vMax
    Vector4 innerUV{};
    Vector4 padding{};  // left, bottom, right, top in sprite pixels
    Vector4 border{};   // left, bottom, right, top in sprite pixels
    Vector2 size{};     // the sprite rectangle's width and height in pixels
    bool packed = false;
    bool textureWrapsRepeat = false;
    bool HasSliceBorder() const { return present && border.get_sqrMagnitude() > 0.0f; }
};

// Everything one mesh build of an image depends on.
struct ImageShape
{
    Rect alignedRect{};  // the pixel-aligned rectangle the mesh covers
    Rect ownRect{};      // the rect transform's rectangle, not aligned
    Vector2 pivot{0.5f, 0.5f};
    float pixelsPerUnitRatio = 1.0f;
    Color32 color{255, 255, 255, 255};
    // When set, the colour is read from its source again for every quadrangle (an image's tint getter can be
    // overridden); otherwise `color` serves.
    Color32 (*readColor)(void* source) = nullptr;
    void* colorSource = nullptr;
    Color32 QuadColor() const { return readColor != nullptr ? readColor(colorSource) : color; }
    ImageSpriteData sprite;
    ImageDrawMode drawMode = ImageDrawMode::Whole;
    bool keepAspect = false;
    bool drawCenter = true;
    ImageFillKind fillKind = ImageFillKind::Arc360;
    float fillFraction = 1.0f;
    bool arcClockwise = true;
    int32_t fillStart = 0;
};

// The largest vertex count a canvas mesh takes from one repeated image.
inline constexpr double kRepeatedVertexLimit = 65000.0;

// Where a build keeps its corners and texture coordinates while it works: four each for the nine-slice grid
// and for the fill quadrangle being cut. The image hands in its statics, shared by every image; plain-data
// callers use an ImageScratchStore.
struct ImageScratch
{
    Vector2* sliceCorners;
    Vector2* sliceUVs;
    Vector3* fillCorners;
    Vector3* fillUVs;
};
struct ImageScratchStore
{
    Vector2 sliceCorners[4]{};
    Vector2 sliceUVs[4]{};
    Vector3 fillCorners[4]{};
    Vector3 fillUVs[4]{};
    ImageScratch View() { return ImageScratch{sliceCorners, sliceUVs, fillCorners, fillUVs}; }
};

// Sprite pixels per rect unit as the builders use it: a ratio that cannot divide (zero, negative, not
// finite) counts as 1 so that borders and tiles stay finite.
float UsableRatio(float ratio);
// (x0, y0, x1, y1): the rectangle a whole or part-filled image draws into, shrunk to the sprite's aspect
// when asked and moved in by the sprite's packing padding.
Vector4 ComputeDrawRect(const ImageShape& shape, bool keepAspect);
// Borders scaled with the pixel alignment and shrunk in proportion where they do not fit the rectangle.
Vector4 FitBorders(Vector4 border, Rect r, Rect ownRect);
// Cuts one quadrangle (corners and uvs) down to the part an arc of `fill` (0..1 of 90 degrees) around
// corner `corner` covers; false when nothing of it remains. A corner number out of 0..3 (a fill start set
// by code out of its range) is taken modulo 4 so that it still names a corner.
bool CutArc(Vector3 corners[4], Vector3 uvs[4], float fill, bool invert, int32_t corner);
void CutArcCorners(Vector3 points[4], float cos, float sin, bool invert, int32_t corner);
// A point in the image's rectangle (origin at its lower-left corner) in the sprite's pixels, following the
// slicing or tiling of the draw mode.
Vector2 MapToSpritePixels(const ImageShape& shape, Vector2 point, Rect r);

// Tile plan of a repeated image: counts and sizes after the vertex cap.
struct RepeatedPlan
{
    float xMin, xMax, yMin, yMax;  // the tiled region, relative to the rectangle's lower-left corner
    float tileW, tileH;
    int64_t columns, rows;
    Vector4 border;  // fitted borders in rect units
    bool useQuads;   // false: one quad and the texture's own wrapping repeats the tile
    bool capped;     // the tile counts were reduced to keep under the vertex limit
};
RepeatedPlan PlanRepeated(const ImageShape& shape);
// The share of a tile that is left inside the region; a tile that rounding made empty keeps none.
inline float CutFraction(float inside, float tile) { return tile > 0.0f ? Mathf::Clamp01(inside / tile) : 0.0f; }

// A row's or column's extent along its axis and the texture coordinate it is cut to.
struct TileSpan
{
    float from, to, clippedUV;
};
struct TileSpans
{
    float regionMin, regionMax, tile, uvMin, uvMax;
    TileSpan At(int64_t k) const
    {
        TileSpan span{regionMin + static_cast<float>(k) * tile, regionMin + static_cast<float>(k + 1) * tile, uvMax};
        if (span.to > regionMax)
        {
            span.clippedUV = uvMin + (uvMax - uvMin) * CutFraction(regionMax - span.from, span.to - span.from);
            span.to = regionMax;
        }
        return span;
    }
};

template<class H>
void AppendQuad(H& helper, Vector2 min, Vector2 max, Color32 color, Vector2 uvMin, Vector2 uvMax)
{
    const int32_t n = helper.get_currentVertCount();
    helper.AddVert(Vector3{min.x, min.y, 0.0f}, color, Vector2{uvMin.x, uvMin.y});
    helper.AddVert(Vector3{min.x, max.y, 0.0f}, color, Vector2{uvMin.x, uvMax.y});
    helper.AddVert(Vector3{max.x, max.y, 0.0f}, color, Vector2{uvMax.x, uvMax.y});
    helper.AddVert(Vector3{max.x, min.y, 0.0f}, color, Vector2{uvMax.x, uvMin.y});
    helper.AddTriangle(n, n + 1, n + 2);
    helper.AddTriangle(n + 2, n + 3, n);
}

template<class H>
void AppendQuad(H& helper, const Vector3 corners[4], Color32 color, const Vector3 uvs[4])
{
    const int32_t n = helper.get_currentVertCount();
    for (int32_t i = 0; i < 4; ++i)
        helper.AddVert(corners[i], color, Vector2{uvs[i].x, uvs[i].y});
    helper.AddTriangle(n, n + 1, n + 2);
    helper.AddTriangle(n + 2, n + 3, n);
}

template<class H>
void BuildWholeMesh(H& helper, const ImageShape& shape, bool keepAspect)
{
    const Vector4 d = ComputeDrawRect(shape, keepAspect);
    const Vector4 uv = shape.sprite.present ? shape.sprite.outerUV : Vector4{};
    const Color32 color = shape.QuadColor();
    helper.Clear();
    helper.AddVert(Vector3{d.x, d.y, 0.0f}, color, Vector2{uv.x, uv.y});
    helper.AddVert(Vector3{d.x, d.w, 0.0f}, color, Vector2{uv.x, uv.w});
    helper.AddVert(Vector3{d.z, d.w, 0.0f}, color, Vector2{uv.z, uv.w});
    helper.AddVert(Vector3{d.z, d.y, 0.0f}, color, Vector2{uv.z, uv.y});
    helper.AddTriangle(0, 1, 2);
    helper.AddTriangle(2, 3, 0);
}

template<class H>
void BuildNineSlicedMesh(H& helper, const ImageShape& shape, ImageScratch scratch)
{
    if (!shape.sprite.HasSliceBorder())
    {
        BuildWholeMesh(helper, shape, false);
        return;
    }
    const float ratio = UsableRatio(shape.pixelsPerUnitRatio);
    const Rect r = shape.alignedRect;
    const Vector4 a = FitBorders(shape.sprite.border / ratio, r, shape.ownRect);
    const Vector4 p = shape.sprite.padding / ratio;
    const Vector4 outer = shape.sprite.outerUV;
    const Vector4 inner = shape.sprite.innerUV;
    Vector2* corner = scratch.sliceCorners;
    corner[0] = Vector2{p.x, p.y};
    corner[3] = Vector2{r.get_width() - p.z, r.get_height() - p.w};
    corner[1] = Vector2{a.x, a.y};
    corner[2] = Vector2{r.get_width() - a.z, r.get_height() - a.w};
    for (int32_t i = 0; i < 4; ++i)
        corner[i] = corner[i] + Vector2{r.get_x(), r.get_y()};
    Vector2* uv = scratch.sliceUVs;
    uv[0] = Vector2{outer.x, outer.y};
    uv[1] = Vector2{inner.x, inner.y};
    uv[2] = Vector2{inner.z, inner.w};
    uv[3] = Vector2{outer.z, outer.w};
    helper.Clear();
    for (int32_t x = 0; x < 3; ++x)
    {
        for (int32_t y = 0; y < 3; ++y)
        {
            if (!shape.drawCenter && x == 1 && y == 1)
                continue;
            AppendQuad(helper, Vector2{corner[x].x, corner[y].y}, Vector2{corner[x + 1].x, corner[y + 1].y}, shape.QuadColor(), Vector2{uv[x].x, uv[y].y},
                Vector2{uv[x + 1].x, uv[y + 1].y});
        }
    }
}

// Returns true when the tile counts had to be capped (the caller logs it).
template<class H>
bool BuildRepeatedMesh(H& helper, const ImageShape& shape)
{
    const RepeatedPlan plan = PlanRepeated(shape);
    const Rect r = shape.alignedRect;
    const Vector4 outer = shape.sprite.outerUV;
    const Vector4 inner = shape.sprite.innerUV;
    const Vector2 uvMin{inner.x, inner.y};
    const Vector2 uvMax{inner.z, inner.w};
    const Vector2 origin{r.get_x(), r.get_y()};
    helper.Clear();

    if (!plan.useQuads)
    {
        if (shape.drawCenter)
        {
            // A tile of no size only happens over a region of no size; its quad has no area either.
            const Vector2 scale{plan.tileW != 0.0f ? (plan.xMax - plan.xMin) / plan.tileW : 1.0f,
                plan.tileH != 0.0f ? (plan.yMax - plan.yMin) / plan.tileH : 1.0f};
            AppendQuad(helper, Vector2{plan.xMin, plan.yMin} + origin, Vector2{plan.xMax, plan.yMax} + origin, shape.QuadColor(), Vector2::Scale(uvMin, scale),
                Vector2::Scale(uvMax, scale));
        }
        return plan.capped;
    }

    // Only the last row and column run past the region. The spans are worked out on copies of the plan, not
    // through references to it: a tiled mesh asks for thousands of them.
    const TileSpans rowsOf{plan.yMin, plan.yMax, plan.tileH, uvMin.y, uvMax.y};
    const TileSpans columnsOf{plan.xMin, plan.xMax, plan.tileW, uvMin.x, uvMax.x};
    if (shape.drawCenter)
    {
        for (int64_t j = 0; j < plan.rows; ++j)
        {
            const TileSpan row = rowsOf.At(j);
            for (int64_t i = 0; i < plan.columns; ++i)
            {
                const TileSpan column = columnsOf.At(i);
                AppendQuad(helper, Vector2{column.from, row.from} + origin, Vector2{column.to, row.to} + origin, shape.QuadColor(), uvMin,
                    Vector2{column.clippedUV, row.clippedUV});
            }
        }
    }
    if (shape.sprite.HasSliceBorder())
    {
        const float width = r.get_width();
        const float height = r.get_height();
        for (int64_t j = 0; j < plan.rows; ++j)
        {
            const TileSpan row = rowsOf.At(j);
            AppendQuad(helper, Vector2{0.0f, row.from} + origin, Vector2{plan.xMin, row.to} + origin, shape.QuadColor(), Vector2{outer.x, uvMin.y},
                Vector2{uvMin.x, row.clippedUV});
            AppendQuad(helper, Vector2{plan.xMax, row.from} + origin, Vector2{width, row.to} + origin, shape.QuadColor(), Vector2{uvMax.x, uvMin.y},
                Vector2{outer.z, row.clippedUV});
        }
        for (int64_t i = 0; i < plan.columns; ++i)
        {
            const TileSpan column = columnsOf.At(i);
            AppendQuad(helper, Vector2{column.from, 0.0f} + origin, Vector2{column.to, plan.yMin} + origin, shape.QuadColor(), Vector2{uvMin.x, outer.y},
                Vector2{column.clippedUV, uvMin.y});
            AppendQuad(helper, Vector2{column.from, plan.yMax} + origin, Vector2{column.to, height} + origin, shape.QuadColor(), Vector2{uvMin.x, uvMax.y},
                Vector2{column.clippedUV, outer.w});
        }
        AppendQuad(helper, Vector2{0.0f, 0.0f} + origin, Vector2{plan.xMin, plan.yMin} + origin, shape.QuadColor(), Vector2{outer.x, outer.y}, uvMin);
        AppendQuad(helper, Vector2{plan.xMax, 0.0f} + origin, Vector2{width, plan.yMin} + origin, shape.QuadColor(), Vector2{uvMax.x, outer.y},
            Vector2{outer.z, uvMin.y});
        AppendQuad(helper, Vector2{0.0f, plan.yMax} + origin, Vector2{plan.xMin, height} + origin, shape.QuadColor(), Vector2{outer.x, uvMax.y},
            Vector2{uvMin.x, outer.w});
        AppendQuad(helper, Vector2{plan.xMax, plan.yMax} + origin, Vector2{width, height} + origin, shape.QuadColor(), uvMax, Vector2{outer.z, outer.w});
    }
    return plan.capped;
}

// The quadrangle of the fractions (fx0..fx1, fy0..fy1) of the drawing rectangle d and texture range t.
void SetFillQuad(Vector3 corners[4], Vector3 uvs[4], Vector4 d, Vector4 t, float fx0, float fx1, float fy0, float fy1);
// The whole of d and t, corners taken as they are (an interpolation to the far end can miss it by a bit).
void SetWholeFillQuad(Vector3 corners[4], Vector3 uvs[4], Vector4 d, Vector4 t);

template<class H>
void BuildPartFilledMesh(H& helper, const ImageShape& shape, bool keepAspect, ImageScratch scratch)
{
    helper.Clear();
    const float f = shape.fillFraction;
    if (!(f >= 0.001f))
        return;
    Vector4 d = ComputeDrawRect(shape, keepAspect);
    Vector4 t = shape.sprite.present ? shape.sprite.outerUV : Vector4{};
    const int32_t start = shape.fillStart;
    if (shape.fillKind == ImageFillKind::Horizontal)
    {
        const float w = (t.z - t.x) * f;
        if (start == 1)
        {
            d.x = d.z - (d.z - d.x) * f;
            t.x = t.z - w;
        }
        else
        {
            d.z = d.x + (d.z - d.x) * f;
            t.z = t.x + w;
        }
    }
    else if (shape.fillKind == ImageFillKind::Vertical)
    {
        const float h = (t.w - t.y) * f;
        if (start == 1)
        {
            d.y = d.w - (d.w - d.y) * f;
            t.y = t.w - h;
        }
        else
        {
            d.w = d.y + (d.w - d.y) * f;
            t.w = t.y + h;
        }
    }
    Vector3* corners = scratch.fillCorners;
    Vector3* uvs = scratch.fillUVs;
    SetWholeFillQuad(corners, uvs, d, t);
    if (f >= 1.0f || shape.fillKind == ImageFillKind::Horizontal || shape.fillKind == ImageFillKind::Vertical)
    {
        AppendQuad(helper, corners, shape.QuadColor(), uvs);
        return;
    }
    const bool clockwise = shape.arcClockwise;
    switch (shape.fillKind)
    {
    case ImageFillKind::Arc90:
        if (CutArc(corners, uvs, f, clockwise, start))
            AppendQuad(helper, corners, shape.QuadColor(), uvs);
        break;
    case ImageFillKind::Arc180:
        for (int32_t s = 0; s < 2; ++s)
        {
            const int32_t e = start > 1 ? 1 : 0;
            float fx0, fx1, fy0, fy1;
            if (start == 0 || start == 2)
            {
                fy0 = 0.0f;
                fy1 = 1.0f;
                fx0 = s == e ? 0.0f : 0.5f;
                fx1 = s == e ? 0.5f : 1.0f;
            }
            else
            {
                fx0 = 0.0f;
                fx1 = 1.0f;
                fy0 = s == e ? 0.5f : 0.0f;
                fy1 = s == e ? 1.0f : 0.5f;
            }
            SetFillQuad(corners, uvs, d, t, fx0, fx1, fy0, fy1);
            const float v = clockwise ? f * 2.0f - static_cast<float>(s) : f * 2.0f - static_cast<float>(1 - s);
            const int32_t corner = static_cast<int32_t>((static_cast<int64_t>(s) + start + 3) % 4);
            if (CutArc(corners, uvs, Mathf::Clamp01(v), clockwise, corner))
                AppendQuad(helper, corners, shape.QuadColor(), uvs);
        }
        break;
    case ImageFillKind::Arc360:
        for (int32_t quarter = 0; quarter < 4; ++quarter)
        {
            const float fx0 = quarter < 2 ? 0.0f : 0.5f;
            const float fx1 = quarter < 2 ? 0.5f : 1.0f;
            const float fy0 = (quarter == 0 || quarter == 3) ? 0.0f : 0.5f;
            const float fy1 = (quarter == 0 || quarter == 3) ? 0.5f : 1.0f;
            SetFillQuad(corners, uvs, d, t, fx0, fx1, fy0, fy1);
            const int32_t k = static_cast<int32_t>((static_cast<int64_t>(quarter) + start) % 4);
            const float v = clockwise ? f * 4.0f - static_cast<float>(k) : f * 4.0f - static_cast<float>(3 - k);
            if (CutArc(corners, uvs, Mathf::Clamp01(v), clockwise, (quarter + 2) % 4))
                AppendQuad(helper, corners, shape.QuadColor(), uvs);
        }
        break;
    default:
        break;
    }
}

// Fills the helper for the shape's draw mode; true when a repeated image's tiles were capped.
template<class H>
bool BuildImageMesh(H& helper, const ImageShape& shape, ImageScratch scratch)
{
    switch (shape.drawMode)
    {
    case ImageDrawMode::Whole:
        BuildWholeMesh(helper, shape, shape.keepAspect);
        return false;
    case ImageDrawMode::NineSliced:
        BuildNineSlicedMesh(helper, shape, scratch);
        return false;
    case ImageDrawMode::Repeated:
        return BuildRepeatedMesh(helper, shape);
    case ImageDrawMode::PartFilled:
        BuildPartFilledMesh(helper, shape, shape.keepAspect, scratch);
        return false;
    }
    helper.Clear();
    return false;
}
} // namespace OrvixEngine::UI
