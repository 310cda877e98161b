/*
 * Turns an image's plain shape data into the rectangles, borders, cut corners and tile counts that
 * the mesh builder templates draw from, and maps points back to sprite pixels. Border fitting is
 * shared by the tile plan and the point mapping, so both place the slices by the same rule. For an
 * arc, a quad is first laid out in the scratch arrays and then cut in place, positions and texture
 * coordinates alike. Nothing is kept between calls: results are returned or written into the
 * caller's arrays.
 */
#include "Managed/UI/Graphics/ImageGeometry.h"

#include <cmath>

namespace OrvixEngine::UI
{
namespace
{
// A tile count from a quotient: NaN and negatives give 0, and a count past what any mesh could hold is cut
// there, so that nothing downstream converts an unrepresentable double.
int64_t TileCount(double value)
{
    // The negated test also catches NaN, for which every ordered comparison is false.
    if (!(value > 0.0))
        return 0;
    // The bound is compared as a double before the cast, so infinity ends here too. The cast drops
    // fractions, which is why callers apply ceil or floor first.
    constexpr double kMaxCount = 1 << 24;
    return value > kMaxCount ? static_cast<int64_t>(kMaxCount) : static_cast<int64_t>(value);
}

float AxisOf(Vector2 v, int32_t axis) { return axis == 0 ? v.x : v.y; }
} // namespace

float UsableRatio(float ratio) { return std::isfinite(ratio) && ratio > 0.0f ? ratio : 1.0f; }

Vector4 ComputeDrawRect(const ImageShape& shape, bool keepAspect)
{
    // Without a sprite the padding and size are zero, so the fractions below become 0 and 1 and
    // the whole rectangle is returned.
    const Vector4 p = shape.sprite.present ? shape.sprite.padding : Vector4{};
    const Vector2 s = shape.sprite.present ? shape.sprite.size : Vector2{};
    Rect r = shape.alignedRect;
    const int32_t w = Mathf::RoundToInt(s.x);
    const int32_t h = Mathf::RoundToInt(s.y);
    // A sprite less than half a pixel across has no padding to take off.
    const float fx0 = w != 0 ? p.x / static_cast<float>(w) : 0.0f;
    const float fy0 = h != 0 ? p.y / static_cast<float>(h) : 0.0f;
    const float fx1 = w != 0 ? static_cast<float>(w - p.z) / static_cast<float>(w) : 1.0f;
    const float fy1 = h != 0 ? static_cast<float>(h - p.w) / static_cast<float>(h) : 1.0f;
    if (keepAspect && s.x * s.x + s.y * s.y > 0.0f)
    {
        // The wider of sprite and rectangle decides which side shrinks. A 100 by 50 sprite (ratio
        // 2) in a 200 by 200 rectangle (ratio 1) keeps the width and gets a height of 100.
        const float spriteRatio = s.x / s.y;
        const float rectRatio = r.get_width() / r.get_height();
        // A sprite of no height is flat: it loses its height even where the rectangle has none either, which
        // would otherwise give an infinite ratio times zero. One of no width loses its width, also in a
        // rectangle of negative width whose ratio is below zero: its height would be divided by nothing.
        if ((spriteRatio > rectRatio && spriteRatio != 0.0f) || std::isinf(spriteRatio))
        {
            // The old height must be read before it is overwritten. The freed space is shared out
            // by the pivot: shrinking from 200 to 100 with pivot 0.5 raises y by 50.
            const float old = r.get_height();
            r.set_height(r.get_width() * (1.0f / spriteRatio));
            r.set_y(r.get_y() + (old - r.get_height()) * shape.pivot.y);
        }
        else
        {
            const float old = r.get_width();
            r.set_width(r.get_height() * spriteRatio);
            r.set_x(r.get_x() + (old - r.get_width()) * shape.pivot.x);
        }
    }
    // Padding is applied last and as fractions, so it scales with the shrunk rectangle: 10 pixels
    // of left padding on a 100 pixel sprite drawn 200 wide moves the left edge in by 20.
    return Vector4{r.get_x() + r.get_width() * fx0, r.get_y() + r.get_height() * fy0, r.get_x() + r.get_width() * fx1,
        r.get_y() + r.get_height() * fy1};
}

// The border must already be in rect units, so callers divide by the pixel ratio first. Each axis
// is fitted on its own.
Vector4 FitBorders(Vector4 border, Rect r, Rect ownRect)
{
    float* low[2] = {&border.x, &border.y};
    float* high[2] = {&border.z, &border.w};
    for (int32_t axis = 0; axis < 2; ++axis)
    {
        const float rSize = AxisOf(r.get_size(), axis);
        const float oSize = AxisOf(ownRect.get_size(), axis);
        if (oSize != 0.0f)
        {
            // Follows the pixel alignment: a rectangle aligned from 100 to 101 turns a border of
            // 10 into 10.1.
            const float k = rSize / oSize;
            *low[axis] *= k;
            *high[axis] *= k;
        }
        const float c = *low[axis] + *high[axis];
        if (c != 0.0f && rSize < c)
        {
            // Both sides shrink by one factor and then meet without overlapping: 30 and 30 in a
            // size of 40 become 20 and 20.
            const float k = rSize / c;
            *low[axis] *= k;
            *high[axis] *= k;
        }
    }
    return border;
}

// Moves corners so that the quad ends at the ray from the given corner. Dividing the smaller of
// cos and sin by the larger gives the point where that ray meets a far side, as a fraction from 0
// to 1. The first step changes one axis and the last step the other, so the last still
// interpolates over an uncut extent.
void CutArcCorners(Vector3 p[4], float cos, float sin, bool invert, int32_t corner)
{
    const int32_t i0 = corner;
    const int32_t i1 = (corner + 1) % 4;
    const int32_t i2 = (corner + 2) % 4;
    const int32_t i3 = (corner + 3) % 4;
    if ((corner & 1) == 1)
    {
        if (sin > cos)
        {
            cos /= sin;
            sin = 1.0f;
            if (invert)
            {
                p[i1].x = Mathf::Lerp(p[i0].x, p[i2].x, cos);
                p[i2].x = p[i1].x;
            }
        }
        else if (cos > sin)
        {
            sin /= cos;
            cos = 1.0f;
            if (!invert)
            {
                p[i2].y = Mathf::Lerp(p[i0].y, p[i2].y, sin);
                p[i3].y = p[i2].y;
            }
        }
        else
        {
            cos = 1.0f;
            sin = 1.0f;
        }
        if (!invert)
            p[i3].x = Mathf::Lerp(p[i0].x, p[i2].x, cos);
        else
            p[i1].y = Mathf::Lerp(p[i0].y, p[i2].y, sin);
    }
    else
    {
        if (cos > sin)
        {
            // At 22.5 degrees this gives about 0.414. For corner 0 without inversion, corners 1
            // and 2 both drop to that height and corner 1 then moves across onto corner 2, leaving
            // a triangle.
            sin /= cos;
            cos = 1.0f;
            if (!invert)
            {
                p[i1].y = Mathf::Lerp(p[i0].y, p[i2].y, sin);
                p[i2].y = p[i1].y;
            }
        }
        else if (sin > cos)
        {
            cos /= sin;
            sin = 1.0f;
            if (invert)
            {
                p[i2].x = Mathf::Lerp(p[i0].x, p[i2].x, cos);
                p[i3].x = p[i2].x;
            }
        }
        else
        {
            // At 45 degrees the ray runs to the opposite corner, so one neighbour collapses onto
            // it and half the quad remains.
            cos = 1.0f;
            sin = 1.0f;
        }
        if (invert)
            p[i3].y = Mathf::Lerp(p[i0].y, p[i2].y, sin);
        else
            p[i1].x = Mathf::Lerp(p[i0].x, p[i2].x, cos);
    }
}

bool CutArc(Vector3 corners[4], Vector3 uvs[4], float fill, bool invert, int32_t corner)
{
    // Written as a negated comparison so that a NaN fill also draws nothing.
    if (!(fill >= 0.001f))
        return false;
    // The remainder of a negative number is negative in C++, hence the added 4: corner -1 becomes
    // 3.
    corner = ((corner % 4) + 4) % 4;
    // CutArcCorners expects the flag with this flip for odd corners already applied.
    if ((corner & 1) == 1)
        invert = !invert;
    // A full arc leaves the quad untouched. Inverted, it needs no exit, since it becomes angle 0,
    // which moves no corner.
    if (!invert && fill > 0.999f)
        return true;
    // Clamping comes before the inversion, so the angle stays within 0 to 90 degrees. An inverted
    // fill of 0.25 is cut at 67.5 degrees.
    float a = Mathf::Clamp01(fill);
    if (invert)
        a = 1.0f - a;
    const float angle = a * 1.5707964f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Positions and texture coordinates get the same cut, so the picture is trimmed and not
    // squeezed. The cosine and sine are passed by value, so the rescaling in the first call does
    // not reach the second.
    CutArcCorners(corners, c, s, invert, corner);
    CutArcCorners(uvs, c, s, invert, corner);
    return true;
}

// Corners run lower left, upper left, upper right, lower right. CutArcCorners finds neighbours by
// stepping through this order, and uvs must match it index by index.
void SetFillQuad(Vector3 corners[4], Vector3 uvs[4], Vector4 d, Vector4 t, float fx0, float fx1, float fy0, float fy1)
{
    const float x0 = Mathf::Lerp(d.x, d.z, fx0);
    const float x1 = Mathf::Lerp(d.x, d.z, fx1);
    const float y0 = Mathf::Lerp(d.y, d.w, fy0);
    const float y1 = Mathf::Lerp(d.y, d.w, fy1);
    corners[0] = Vector3{x0, y0, 0.0f};
    corners[1] = Vector3{x0, y1, 0.0f};
    corners[2] = Vector3{x1, y1, 0.0f};
    corners[3] = Vector3{x1, y0, 0.0f};
    const float u0 = Mathf::Lerp(t.x, t.z, fx0);
    const float u1 = Mathf::Lerp(t.x, t.z, fx1);
    const float v0 = Mathf::Lerp(t.y, t.w, fy0);
    const float v1 = Mathf::Lerp(t.y, t.w, fy1);
    uvs[0] = Vector3{u0, v0, 0.0f};
    uvs[1] = Vector3{u0, v1, 0.0f};
    uvs[2] = Vector3{u1, v1, 0.0f};
    uvs[3] = Vector3{u1, v0, 0.0f};
}

void SetWholeFillQuad(Vector3 corners[4], Vector3 uvs[4], Vector4 d, Vector4 t)
{
    corners[0] = Vector3{d.x, d.y, 0.0f};
    corners[1] = Vector3{d.x, d.w, 0.0f};
    corners[2] = Vector3{d.z, d.w, 0.0f};
    corners[3] = Vector3{d.z, d.y, 0.0f};
    uvs[0] = Vector3{t.x, t.y, 0.0f};
    uvs[1] = Vector3{t.x, t.w, 0.0f};
    uvs[2] = Vector3{t.z, t.w, 0.0f};
    uvs[3] = Vector3{t.z, t.y, 0.0f};
}

RepeatedPlan PlanRepeated(const ImageShape& shape)
{
    RepeatedPlan plan{};
    const float ratio = UsableRatio(shape.pixelsPerUnitRatio);
    const Vector4 border = shape.sprite.border;
    const Vector2 s = shape.sprite.size;
    const Rect r = shape.alignedRect;
    // A tile is the sprite without its borders, in rect units: 64 pixels with borders of 10 at
    // ratio 2 give 22.
    plan.tileW = (s.x - border.x - border.z) / ratio;
    plan.tileH = (s.y - border.y - border.w) / ratio;
    plan.border = FitBorders(border / ratio, r, shape.ownRect);
    plan.xMin = plan.border.x;
    plan.xMax = r.get_width() - plan.border.z;
    plan.yMin = plan.border.y;
    plan.yMax = r.get_height() - plan.border.w;
    // A sprite with no middle left between its borders gets one tile as large as the region.
    if (!(plan.tileW > 0.0f))
        plan.tileW = plan.xMax - plan.xMin;
    if (!(plan.tileH > 0.0f))
        plan.tileH = plan.yMax - plan.yMin;

    const bool hasBorder = shape.sprite.HasSliceBorder();
    // Texture wrapping repeats the whole texture, so it can stand in for tiles only without
    // borders or packing. In that case the counts stay zero.
    plan.useQuads = hasBorder || shape.sprite.packed || !shape.sprite.textureWrapsRepeat;
    if (!plan.useQuads)
        return plan;

    const float regionW = plan.xMax - plan.xMin;
    const float regionH = plan.yMax - plan.yMin;
    // Sizes follow from the counts, so both counts must be set first: 50 columns over a width of
    // 1000 make tiles 20 wide.
    auto resizeTiles = [&]() {
        plan.tileW = regionW / static_cast<float>(plan.columns);
        plan.tileH = regionH / static_cast<float>(plan.rows);
    };
    if (shape.drawCenter)
    {
        // Rounding up keeps the partial last tile: a region of 100 with tiles of 30 needs 4
        // columns. An empty region gives 0 or NaN, and so no tiles.
        plan.columns = TileCount(std::ceil(regionW / plan.tileW));
        plan.rows = TileCount(std::ceil(regionH / plan.tileH));
        const double w = static_cast<double>(plan.columns);
        const double h = static_cast<double>(plan.rows);
        // Four vertices per quad, with borders adding two rows and two columns: 50 by 20 tiles
        // need 52 * 22 * 4 = 4576.
        const double estimate = hasBorder ? (w + 2.0) * (h + 2.0) * 4.0 : w * h * 4.0;
        if (estimate > kRepeatedVertexLimit)
        {
            plan.capped = true;
            const double q = hasBorder ? (w + 2.0) / (h + 2.0) : w / h;
            double targetW = std::sqrt(16250.0 / q);
            double targetH = targetW * q;
            if (hasBorder)
            {
                targetW -= 2.0;
                targetH -= 2.0;
            }
            plan.columns = TileCount(std::floor(targetW));
            plan.rows = TileCount(std::floor(targetH));
            resizeTiles();
        }
    }
    else if (hasBorder)
    {
        // With the centre left out, only edge tiles and the four corners are drawn, so 50 by 20
        // tiles need (50 + 20 + 2) * 2 * 4 = 576 vertices.
        plan.columns = TileCount(std::ceil(regionW / plan.tileW));
        plan.rows = TileCount(std::ceil(regionH / plan.tileH));
        const double w = static_cast<double>(plan.columns);
        const double h = static_cast<double>(plan.rows);
        if ((w + h + 2.0) * 2.0 * 4.0 > kRepeatedVertexLimit)
        {
            plan.capped = true;
            const double q = w / h;
            const double targetW = 16246.0 / ((q + 1.0) * 2.0);
            const double targetH = targetW * q;
            plan.columns = TileCount(std::floor(targetW));
            plan.rows = TileCount(std::floor(targetH));
            resizeTiles();
        }
    }
    return plan;
}

Vector2 MapToSpritePixels(const ImageShape& shape, Vector2 point, Rect r)
{
    const Vector2 s = shape.sprite.size;
    // These modes stretch evenly: x = 50 in a rectangle 200 wide is pixel 16 of a 64 pixel sprite.
    if (shape.drawMode == ImageDrawMode::Whole || shape.drawMode == ImageDrawMode::PartFilled)
        return Vector2{point.x * s.x / r.get_width(), point.y * s.y / r.get_height()};
    const Vector4 b = shape.sprite.border;
    const Vector4 a = FitBorders(b / UsableRatio(shape.pixelsPerUnitRatio), r, shape.ownRect);
    const float bLow[2] = {b.x, b.y};
    const float bHigh[2] = {b.z, b.w};
    const float aLow[2] = {a.x, a.y};
    const float aHigh[2] = {a.z, a.w};
    float pt[2] = {point.x, point.y};
    for (int32_t i = 0; i < 2; ++i)
    {
        const float sizeR = AxisOf(r.get_size(), i);
        const float sizeS = AxisOf(s, i);
        // The axes are independent, so a point may lie in a border on one and in the middle on the
        // other.
        if (pt[i] <= aLow[i])
            continue;
        if (sizeR - pt[i] <= aHigh[i])
        {
            // Keeps the distance to the far edge: 195 of 200 becomes 59 of 64.
            pt[i] -= sizeR - sizeS;
            continue;
        }
        if (shape.drawMode == ImageDrawMode::NineSliced)
        {
            // The middle is stretched. With borders of 10 at ratio 1, point 100 of 200 lies
            // halfway and lands on pixel 32 of 64.
            const float f = Mathf::InverseLerp(aLow[i], sizeR - aHigh[i], pt[i]);
            pt[i] = Mathf::Lerp(bLow[i], sizeS - bHigh[i], f);
        }
        else
        {
            // The middle repeats instead: with the same numbers, 90 past the border wraps over 44
            // to 2, giving pixel 12.
            pt[i] = Mathf::Repeat(pt[i] - aLow[i], sizeS - bLow[i] - bHigh[i]) + bLow[i];
        }
    }
    return Vector2{pt[0], pt[1]};
}
} // namespace OrvixEngine::UI
