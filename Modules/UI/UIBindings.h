#pragma once
// What the canvas internal calls do beyond forwarding: managed list access, the UI vertex stream split
// and assembly, the rectangle hit test and the pixel snapping of points and rectangles.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Modules/Text/UIVertex.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class Camera;
class Canvas;
class RectTransform;
class Transform;

// A managed List<T>: its backing array, element count and version.
class ManagedListAccess
{
public:
    explicit ManagedListAccess(ScriptingObjectPtr managedList);
    bool IsValid() const { return items != nullptr && elementClass != nullptr; }
    int32_t Count() const;
    int32_t ElementSize() const { return elementSize; }
    const void* Element(int32_t index) const;
    // Grows the backing array to exactly `count` when it is shorter, copies, sets the count and bumps
    // the version; false (the list unchanged) when the element size is not the expected one.
    bool Write(const void* elements, int32_t count, int32_t expectedElementSize);

private:
    ScriptingObjectPtr list;
    ScriptingArrayPtr* items = nullptr;
    int32_t* size = nullptr;
    int32_t* version = nullptr;
    ScriptingClassPtr elementClass = nullptr;
    int32_t elementSize = 0;
};

// The eight streams of a vertex list, split out.
struct UIVertexStreams
{
    std::vector<Vector3f> positions, normals;
    std::vector<ColorRGBA32> colors;
    std::vector<Vector2f> uv[4];
    std::vector<Vector4f> tangents;

    void Append(const UIVertex& v)
    {
        positions.push_back(v.position);
        normals.push_back(v.normal);
        colors.push_back(v.color);
        uv[0].push_back(v.uv0);
        uv[1].push_back(v.uv1);
        uv[2].push_back(v.uv2);
        uv[3].push_back(v.uv3);
        tangents.push_back(v.tangent);
    }
    // Every list is checked before any is written, so a wrong one leaves them all unchanged (the managed
    // argument exception is raised).
    void WriteTo(ScriptingObjectPtr positions, ScriptingObjectPtr normals, ScriptingObjectPtr colors, ScriptingObjectPtr uv0,
        ScriptingObjectPtr uv1, ScriptingObjectPtr uv2, ScriptingObjectPtr uv3, ScriptingObjectPtr tangents) const;
};

// Vertices in index order from the streams. Every index is checked against every stream's count first:
// the message of the first problem, or null with `out` filled. `View` has Count(), ElementSize() and
// Element(i).
template<class View>
const char* BuildUIVertexStream(const View& positions, const View& normals, const View& colors, const View& uv0, const View& uv1,
    const View& uv2, const View& uv3, const View& tangents, const View& indices, std::vector<UIVertex>& out)
{
    const View* streams[8] = {&positions, &normals, &colors, &uv0, &uv1, &uv2, &uv3, &tangents};
    const int32_t sizes[8] = {12, 12, 4, 8, 8, 8, 8, 16};
    for (int k = 0; k < 8; ++k)
        if (streams[k]->ElementSize() != sizes[k])
            return "A vertex stream list has the wrong element type.";
    if (indices.ElementSize() != 4)
        return "The index list must be a list of int.";
    const int32_t count = indices.Count();
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t index;
        std::memcpy(&index, indices.Element(i), 4);
        for (const View* stream : streams)
            if (index < 0 || index >= stream->Count())
                return "An index of the index list is outside a vertex stream list.";
    }
    out.assign(size_t(count), UIVertex());
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t index;
        std::memcpy(&index, indices.Element(i), 4);
        UIVertex& v = out[size_t(i)];
        std::memcpy(&v.position, positions.Element(index), 12);
        std::memcpy(&v.normal, normals.Element(index), 12);
        std::memcpy(&v.color, colors.Element(index), 4);
        std::memcpy(&v.uv0, uv0.Element(index), 8);
        std::memcpy(&v.uv1, uv1.Element(index), 8);
        std::memcpy(&v.uv2, uv2.Element(index), 8);
        std::memcpy(&v.uv3, uv3.Element(index), 8);
        std::memcpy(&v.tangent, tangents.Element(index), 16);
    }
    return nullptr;
}

// False for a null rect transform. With a camera, its ray through the point against the rectangle's two
// triangles; without, the point against the corner quadrilateral (its border counts as inside).
bool RectTransformContainsScreenPoint(RectTransform* rect, const Vector2f& point, Camera* camera);
// The point (in the element's space) snapped to whole pixels of the highest pixel-perfect canvas.
Vector2f CanvasPixelAdjustPoint(const Vector2f& point, Transform* element, Canvas* canvas);
Rectf CanvasPixelAdjustRect(RectTransform* rect, Canvas* canvas);
// The bounds (min x, min y, max x, max y) of the rect's world corners: beyond them no screen point without a
// camera is contained. Empty for no rect. False when the bounds may change without the geometry change count
// growing (a transform outside any hierarchy).
bool RectTransformKeptCornerBounds(RectTransform* rect, Vector4f& bounds);
