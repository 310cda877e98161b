/*
 * Copies generated vertex streams into managed lists, tests screen points against a rectangle's
 * world corners, and aligns points and rectangles to a canvas's pixel grid. The hit test uses a
 * camera ray or, without a camera, the corners' x and y. For alignment, a climb through the parent
 * canvases picks the one whose grid counts, and Snap carries a point into it, rounds it and
 * carries it back. Where snapping does not apply, the geometry comes back unchanged.
 */
#include <algorithm>
#include <cmath>

#include "Modules/UI/Canvas.h"
#include "Modules/UI/UIBindings.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

void UIVertexStreams::WriteTo(ScriptingObjectPtr positionList, ScriptingObjectPtr normalList, ScriptingObjectPtr colorList,
    ScriptingObjectPtr uv0List, ScriptingObjectPtr uv1List, ScriptingObjectPtr uv2List, ScriptingObjectPtr uv3List,
    ScriptingObjectPtr tangentList) const
{
    ManagedListAccess lists[8] = {ManagedListAccess(positionList), ManagedListAccess(normalList), ManagedListAccess(colorList),
        ManagedListAccess(uv0List), ManagedListAccess(uv1List), ManagedListAccess(uv2List), ManagedListAccess(uv3List),
        ManagedListAccess(tangentList)};
    const int32_t sizes[8] = {12, 12, 4, 8, 8, 8, 8, 16};
    // All eight lists are checked before the first write, so a list of the wrong type is reported
    // before any has been filled.
    for (int k = 0; k < 8; ++k)
        if (!lists[k].IsValid() || lists[k].ElementSize() != sizes[k])
            RaiseArgumentException("A vertex stream list has the wrong element type.");
    // The position count sets the length written for all the streams, so the others must hold at
    // least as many elements.
    const int32_t n = int32_t(positions.size());
    lists[0].Write(positions.data(), n, 12);
    lists[1].Write(normals.data(), n, 12);
    lists[2].Write(colors.data(), n, 4);
    for (int k = 0; k < 4; ++k)
        lists[3 + k].Write(uv[k].data(), n, 8);
    lists[7].Write(tangents.data(), n, 16);
}

namespace
{
bool RayHitsTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    const Vector3f e1 = b - a, e2 = c - a;
    const Vector3f p = Cross(ray.direction, e2);
    const float det = Dot(e1, p);
    // det is zero when the ray runs along the triangle's plane or the triangle has no area. Taking
    // its absolute value lets a ray hit either face.
    if (std::fabs(det) < 1e-6f)
        return false;
    const float inv = 1.0f / det;
    const Vector3f s = ray.origin - a;
    const float u = Dot(s, p) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    const Vector3f q = Cross(s, e1);
    const float v = Dot(ray.direction, q) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    return Dot(e2, q) * inv >= 0.0f;
}

// The projection of p is clamped to the segment's ends. For p (13, 4) and a segment from (0, 0) to
// (10, 0), t is 1.3, clamped to 1, and the result is 5. A zero-length segment gives the distance
// to a.
float SegmentDistance(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    const Vector2f ab(b.x - a.x, b.y - a.y), ap(p.x - a.x, p.y - a.y);
    const float length = ab.x * ab.x + ab.y * ab.y;
    const float t = length > 0.0f ? std::clamp((ap.x * ab.x + ap.y * ab.y) / length, 0.0f, 1.0f) : 0.0f;
    const float dx = ap.x - ab.x * t, dy = ap.y - ab.y * t;
    return std::sqrt(dx * dx + dy * dy);
}

Vector3f TransformWithGuard(const Matrix4x4f& m, const Vector3f& p)
{
    const Vector4f r = m.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
    // A w near zero allows no usable perspective divide, so the origin is returned.
    if (std::fabs(r.w) <= 1e-7f)
        return Vector3f(0, 0, 0);
    return Vector3f(r.x / r.w, r.y / r.w, r.z / r.w);
}

// The highest pixel-perfect canvas from `canvas` up, or null when snapping does not apply.
Canvas* SnappingCanvas(Canvas* canvas)
{
    // A zero scale is turned away here because Snap divides by it.
    if (!canvas || canvas->GetEffectiveRenderMode() == kCanvasRenderModeWorld || canvas->GetScaleFactor() == 0.0f || !canvas->GetEffectivePixelPerfect())
        return nullptr;
    Canvas* top = canvas;
    // The climb ends at the first ancestor that is not pixel perfect, even if one above it is.
    for (Canvas* c = canvas; c && c->GetEffectivePixelPerfect(); c = c->GetParentCanvas())
        top = c;
    return top->GetRectTransform() ? top : nullptr;
}

Vector2f Snap(const Vector3f& point, Transform& element, Canvas& top, float scale)
{
    RectTransform& rect = *top.GetRectTransform();
    Matrix4x4f m = TransformGetWorldToLocalMatrix(rect);
    Matrix4x4MultiplyInPlace(m, TransformGetLocalToWorldMatrix(element));
    Matrix4x4f inverse;
    InvertMatrixFull(m, inverse);
    const Vector3f local = TransformWithGuard(m, point);
    const Rectf r = rect.GetRect();
    // Rounds to whole pixels counted from the rectangle's corner. With scale 2, r.x -50 and
    // local.x 10.3, 120.6 rounds to 121, which is 60.5 from the corner, so x is 10.5.
    const float x = r.x + std::floor(scale * (local.x - r.x) + 0.5f) / scale;
    const float y = r.y + std::floor(scale * (local.y - r.y) + 0.5f) / scale;
    const Vector3f back = TransformWithGuard(inverse, Vector3f(x, y, local.z));
    return Vector2f(back.x, back.y);
}
} // namespace

bool RectTransformContainsScreenPoint(RectTransform* rect, const Vector2f& point, Camera* camera)
{
    if (!rect)
        return false;
    const Vector3f* world = rect->GetWorldCorners();
    if (camera)
    {
        const Ray ray = camera->ScreenPointToRay(point.x, point.y);
        return RayHitsTriangle(ray, world[0], world[1], world[2]) || RayHitsTriangle(ray, world[0], world[2], world[3]);
    }
    // Beyond the corners' bounds the point is neither inside nor on an edge; most tested rectangles end here.
    const float minX = std::min(std::min(world[0].x, world[1].x), std::min(world[2].x, world[3].x));
    const float maxX = std::max(std::max(world[0].x, world[1].x), std::max(world[2].x, world[3].x));
    const float minY = std::min(std::min(world[0].y, world[1].y), std::min(world[2].y, world[3].y));
    const float maxY = std::max(std::max(world[0].y, world[1].y), std::max(world[2].y, world[3].y));
    if (point.x < minX || point.x > maxX || point.y < minY || point.y > maxY)
        return false;
    bool inside = false;
    for (int i = 0, j = 3; i < 4; j = i++)
    {
        const Vector3f& a = world[i];
        const Vector3f& b = world[j];
        // Even-odd crossing test. An edge counts only when its ends lie on different sides of the
        // point's height, which skips horizontal edges and keeps the divisor from being zero.
        if ((a.y > point.y) != (b.y > point.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    if (inside)
        return true;
    // The crossing test may put a point on the border either way, so zero distance from an edge
    // counts as inside.
    float distance = INFINITY;
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f& a = world[i];
        const Vector3f& b = world[(i + 1) % 4];
        distance = std::min(distance, SegmentDistance(point, Vector2f(a.x, a.y), Vector2f(b.x, b.y)));
    }
    return distance == 0.0f;
}

// Fills bounds with min x, min y, max x and max y, the limits the hit test without a camera
// rejects by. A null rect gives an inverted box that holds no point, matching that test's false.
bool RectTransformKeptCornerBounds(RectTransform* rect, Vector4f& bounds)
{
    if (!rect)
    {
        bounds = Vector4f(INFINITY, INFINITY, -INFINITY, -INFINITY);
        return true;
    }
    const Vector3f* world = rect->GetWorldCorners();
    bounds.x = std::min(std::min(world[0].x, world[1].x), std::min(world[2].x, world[3].x));
    bounds.y = std::min(std::min(world[0].y, world[1].y), std::min(world[2].y, world[3].y));
    bounds.z = std::max(std::max(world[0].x, world[1].x), std::max(world[2].x, world[3].x));
    bounds.w = std::max(std::max(world[0].y, world[1].y), std::max(world[2].y, world[3].y));
    return rect->GetHierarchy() != nullptr;
}

Vector2f CanvasPixelAdjustPoint(const Vector2f& point, Transform* element, Canvas* canvas)
{
    Canvas* top = element ? SnappingCanvas(canvas) : nullptr;
    if (!top)
        return point;
    return Snap(Vector3f(point.x, point.y, 0), *element, *top, canvas->GetScaleFactor());
}

Rectf CanvasPixelAdjustRect(RectTransform* rect, Canvas* canvas)
{
    if (!rect)
        return Rectf();
    const Rectf r = rect->GetRect();
    Canvas* top = SnappingCanvas(canvas);
    if (!top)
        return r;
    const float scale = canvas->GetScaleFactor();
    // Each edge is snapped at its midpoint, and only the coordinate across it is kept. On an
    // unrotated, unscaled canvas at scale 1 with its corner at 0, x 0.3 and width 10.4 give edges
    // 0 and 11, so the width becomes 11.
    const Vector2f left = Snap(Vector3f(r.x, r.y + r.height * 0.5f, 0), *rect, *top, scale);
    const Vector2f bottom = Snap(Vector3f(r.x + r.width * 0.5f, r.y, 0), *rect, *top, scale);
    const Vector2f right = Snap(Vector3f(r.x + r.width, r.y + r.height * 0.5f, 0), *rect, *top, scale);
    const Vector2f topEdge = Snap(Vector3f(r.x + r.width * 0.5f, r.y + r.height, 0), *rect, *top, scale);
    return Rectf(left.x, bottom.y, right.x - left.x, topEdge.y - bottom.y);
}
