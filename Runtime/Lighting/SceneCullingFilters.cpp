/*
 * Decides which renderer scene nodes a camera or a shadow-casting light keeps. A job either scans
 * a node range and appends survivors to an IndexList, or narrows an existing list in place; the
 * values in a list are node indices, used for both the node and the bounds array. The tests read a
 * shared SceneCullingParameters and never change it, so ranges can be handled apart as long as
 * each has its own output. Caster tests build on one candidate check and add a sphere or light
 * frustum test by light type.
 */
#include "Runtime/Lighting/SceneCullingFilters.h"

#include <limits>

#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Meshes/BaseRenderer.h"

namespace
{
// No mask follows the shift, so the mode must stay the topmost field of flags. Mode 0 casts no
// shadow, and modes above 2 are left out of camera culling.
uint32_t ShadowMode(const SceneNode& node) { return node.flags >> kSceneNodeCastShadowsShift; }

// Keeps the entries the predicate accepts, in order.
template<class Keep>
void Filter(IndexList& list, Keep keep)
{
    // The write position never passes the read position, so no unread entry is overwritten: {4, 7,
    // 9} with 7 rejected becomes {4, 9}. The predicate runs once per entry, in order, which
    // SplitStaticOccludees relies on.
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (keep(list.indices[i]))
            list.indices[kept++] = list.indices[i];
    list.count = kept;
}

// A full list drops the index. The callers here ignore the result, so the output needs room for
// the whole range or list they scan.
bool Append(IndexList& out, int32_t index)
{
    if (out.count >= out.capacity)
        return false;
    out.indices[out.count++] = index;
    return true;
}

bool SphereTouchesBox(const Vector4f& sphere, const AABB& box) { return SphereOverlapsAABB(box, Sphere{Vector3f(sphere.x, sphere.y, sphere.z), sphere.w}); }

// A parameter set's planes in the four-lane form, converted once before a loop over many boxes.
struct PlaneTest
{
    // Three groups of four lanes hold 12 planes, which is why the constructor caps the count at
    // 12.
    PlaneGroupSoA groups[3];
    int32_t rounded;

    PlaneTest(const Plane* planes, int32_t count) { rounded = PlanesToSoA(planes, count < 12 ? count : 12, groups); }
    bool Inside(const AABB& box) const { return AABBInsidePlanesSoA(box, groups, rounded); }
};
} // namespace

bool IsNodeVisible(const SceneNode& node, const SceneCullingParameters& p)
{
    // The layer is a shift count into a 32-bit mask and so must be below 32. A node has to pass
    // both the layer mask and the scene mask.
    if (((1u << node.layer) & p.cullingMask) == 0 || (p.sceneMask & node.cullingMask) == 0 || !node.renderer ||
        (node.flags & kSceneNodePendingRemoval) != 0)
        return false;
    const uint32_t group = node.flags & kSceneNodeLODIndexMask;
    // Group 0 stands for a node without a LOD group, which no LOD mask can hide.
    if (group == 0)
        return true;
    // When there are no LOD bytes to look up, the node counts as visible; these checks also keep
    // the lookup below inside its arrays.
    if (!p.lodMasks || node.lodState >= p.lodDataSetCount || !p.lodMasks[node.lodState] || group >= p.lodGroupCount)
        return true;
    // With an active byte of 2, a node whose lodMask is 3 is kept and one whose lodMask is 4 is
    // hidden.
    return (p.lodMasks[node.lodState][group] & node.lodMask) != 0;
}

// Appends after whatever out already holds, and leaves out nodes that exist only for their
// shadows.
void CullNodeRange(const SceneCullingParameters& p, const SceneNode* nodes, int32_t first, int32_t end, IndexList& out)
{
    for (int32_t i = first; i < end; ++i)
        if (ShadowMode(nodes[i]) <= 2 && IsNodeVisible(nodes[i], p))
            Append(out, i);
}

void CullListByFrustum(const SceneCullingParameters& p, const AABB* bounds, IndexList& list)
{
    const PlaneTest frustum(p.planes, p.planeCount);
    Filter(list, [&](int32_t i) { return frustum.Inside(bounds[i]); });
}

// Gives the same result as CullListByFrustum on a list of the whole range, without needing that
// list first.
void CullRangeByFrustum(IndexList& out, const SceneCullingParameters& p, const AABB* bounds, int32_t first, int32_t end)
{
    const PlaneTest frustum(p.planes, p.planeCount);
    for (int32_t i = first; i < end; ++i)
        if (frustum.Inside(bounds[i]))
            Append(out, i);
}

void CullListByOcclusion(const SceneCullingParameters&, const AABB*, IndexList&) {}

bool PassesLayerDistance(const SceneNode& node, const AABB& bounds, const LayerDistances& d)
{
    // The mask keeps the index inside the 32 distances.
    const float distance = d.distances[node.layer & 31];
    // A distance of 0 means no limit here. The box's centre is measured, not its nearest point:
    // with a limit of 50, a box centred 60 away fails (3600 > 2500) however large it is.
    if (d.mode == kLayerDistanceSpherical)
        return distance == 0.0f || SqrMagnitude(bounds.m_Center - d.centre) <= distance * distance;
    if (d.mode == kLayerDistancePlanar)
    {
        // Planar mode tests the box against one plane, so a box can pass by its extent and not
        // just by its centre.
        const Plane plane(d.planeNormal, distance);
        return AABBInsidePlanes(bounds, &plane, 1);
    }
    return true;
}

void CullListByLayerDistance(const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    Filter(list, [&](int32_t i) { return PassesLayerDistance(nodes[i], bounds[i], p.layerDistances); });
}

// The cheap flag and mask tests come first, so the distance is worked out only for nodes that pass
// them. requireCastMode adds the shadow mode limit that CullNodeRange applies.
void CullListVisibleAndInDistance(const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, IndexList& list, bool requireCastMode)
{
    Filter(list, [&](int32_t i) {
        return (!requireCastMode || ShadowMode(nodes[i]) <= 2) && IsNodeVisible(nodes[i], p) && PassesLayerDistance(nodes[i], bounds[i], p.layerDistances);
    });
}

void SplitStaticOccludees(const SceneNode* nodes, IndexList& list, IndexList& other)
{
    // The node's occludee flag marks the ones the occlusion query takes; the rest go to the frustum.
    Filter(list, [&](int32_t i) {
        if (nodes[i].dynamicOccludee != 0)
            return true;
        // The predicate itself moves the rejected node, so other must be a separate list; its
        // earlier entries stay in front.
        Append(other, i);
        return false;
    });
}

// The box starts inside out, so the first bounds replace both corners. An empty list returns it
// that way, with minimum +infinity and maximum -infinity, and callers must expect this.
MinMaxBox UnionOfBounds(const AABB* bounds, const IndexList& list)
{
    const float inf = std::numeric_limits<float>::infinity();
    MinMaxBox box(Vector3f(inf, inf, inf), Vector3f(-inf, -inf, -inf));
    for (int32_t k = 0; k < list.count; ++k)
    {
        const AABB& b = bounds[list.indices[k]];
        const Vector3f lo = b.GetMin(), hi = b.GetMax();
        for (int i = 0; i < 3; ++i)
        {
            box.m_Min[i] = lo[i] < box.m_Min[i] ? lo[i] : box.m_Min[i];
            box.m_Max[i] = hi[i] > box.m_Max[i] ? hi[i] : box.m_Max[i];
        }
    }
    return box;
}

// bit is a mask, not a bit number, and the other bits of a state are left alone. For a sphere
// outside the planes, state 5 with bit 4 becomes 1 when clear is set and stays 5 otherwise, so
// several calls can gather their results in one bit.
void UpdateVisibilityBits(const SceneCullingParameters& p, const Vector4f* spheres, int32_t first, int32_t end, uint8_t* states, uint8_t bit, bool clear)
{
    PlaneGroupSoA groups[3];
    const int32_t planeCount = p.planeCount < 12 ? p.planeCount : 12;
    PlanesToSoA(p.planes, planeCount, groups);
    for (int32_t i = first; i < end; ++i)
    {
        const Vector4f& s = spheres[i];
        if (SphereInsidePlanesSoA(Sphere{Vector3f(s.x, s.y, s.z), s.w}, groups, planeCount))
            states[i] |= bit;
        else if (clear)
            states[i] &= static_cast<uint8_t>(~bit);
    }
}

bool IsShadowCasterCandidate(const SceneCullingParameters& p, const SceneNode& node, const AABB& bounds)
{
    if (ShadowMode(node) == 0)
        return false;
    // 0xFFFF means no lightmap, so any other index marks a renderer whose casting this option
    // turns off.
    if (p.excludeLightmapped && node.renderer && node.renderer->m_LightmapIndex != 0xFFFF)
        return false;
    if (((1u << node.layer) & p.casterCullingMask) == 0)
        return false;
    const LayerDistances& d = p.shadowLayerDistances;
    const float distance = d.distances[node.layer & 31];
    // A distance of 0 means the layer has no shadow limit, in either mode.
    if (distance == 0.0f)
        return true;
    if (d.mode == kLayerDistanceSpherical)
        return SqrMagnitude(bounds.m_Center - d.centre) <= distance * distance;
    if (d.mode == kLayerDistancePlanar)
    {
        // The offset moves the limit along the normal: a distance of 40 with an offset of 10
        // builds the plane with 50. Spherical mode does not use it.
        const Plane plane(d.planeNormal, distance + p.shadowPlaneOffset);
        return AABBInsidePlanes(bounds, &plane, 1);
    }
    return true;
}

namespace
{
// Takes planes that are already converted, so loops pay for the conversion once. They are read
// only for spot lights; other types may pass an empty set.
bool IsCasterForLightWith(const SceneCullingParameters& p, const PlaneTest& worldPlanes, const SceneNode* nodes, const AABB* bounds, int32_t i,
    int32_t lightType)
{
    if (!IsShadowCasterCandidate(p, nodes[i], bounds[i]))
        return false;
    if (lightType == kCasterLightPoint)
        return SphereTouchesBox(p.cullingSphere, bounds[i]);
    if (lightType != kCasterLightSpot)
        return true;
    // The world box is tested before the matrix work below, which is needed only for the nodes
    // that remain.
    if (!worldPlanes.Inside(bounds[i]))
        return false;
    const BaseRenderer* renderer = nodes[i].renderer;
    if (!renderer)
        return false;
    // Joining the light's matrix with the renderer's world matrix gives frustum planes in the
    // renderer's own space. Its local box can then be tested directly, which is tighter than the
    // world box of a rotated renderer.
    Matrix4x4f m = p.lightSpaceMatrix;
    Matrix4x4MultiplyInPlace(m, renderer->GetCachedWorldMatrix());
    Plane planes[6];
    ExtractFrustumPlanes(m, planes);
    return AABBInsidePlanes(renderer->m_LocalAABB, planes, 6);
}
} // namespace

// Converts the spot planes on each call, so it suits single queries; loops over spot casters
// should build one PlaneTest and use the function above.
bool IsCasterForLight(const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, int32_t i, int32_t lightType)
{
    const PlaneTest worldPlanes(p.casterWorldPlanes, lightType == kCasterLightSpot ? p.casterWorldPlaneCount : 0);
    return IsCasterForLightWith(p, worldPlanes, nodes, bounds, i, lightType);
}

void CullCastersByCandidate(IndexList& list, const SceneNode* nodes, const AABB* bounds, const SceneCullingParameters& p)
{
    Filter(list, [&](int32_t i) { return IsCasterForLight(p, nodes, bounds, i, kCasterLightDirectional); });
}

void CullCastersBySphere(IndexList& list, const SceneNode* nodes, const AABB* bounds, const SceneCullingParameters& p)
{
    Filter(list, [&](int32_t i) { return IsCasterForLight(p, nodes, bounds, i, kCasterLightPoint); });
}

void CullCastersByLightSpace(IndexList& list, const SceneNode* nodes, const AABB* bounds, const SceneCullingParameters& p)
{
    const PlaneTest worldPlanes(p.casterWorldPlanes, p.casterWorldPlaneCount);
    Filter(list, [&](int32_t i) { return IsCasterForLightWith(p, worldPlanes, nodes, bounds, i, kCasterLightSpot); });
}

// The caller must set casterBounds to a starting box, such as the inside-out one UnionOfBounds
// begins with, because this only widens it. That lets one box gather the casters of several
// ranges, one call after another.
void CullCasterRange(IndexList& out, const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, int32_t first, int32_t end,
    int32_t lightType, MinMaxBox* casterBounds)
{
    // One pass, the cheap tests first: the same survivors as the frustum, visibility and caster filters
    // run one after another.
    const PlaneTest frustum(p.planes, p.planeCount);
    // Other light types never read these planes, so none are converted for them.
    const PlaneTest worldPlanes(p.casterWorldPlanes, lightType == kCasterLightSpot ? p.casterWorldPlaneCount : 0);
    for (int32_t i = first; i < end; ++i)
    {
        const SceneNode& node = nodes[i];
        // Shadows-only nodes are casters too: only the cameras leave them out.
        if (ShadowMode(node) == 0 || !IsNodeVisible(node, p) || !PassesLayerDistance(node, bounds[i], p.layerDistances))
            continue;
        if (!frustum.Inside(bounds[i]) || !IsCasterForLightWith(p, worldPlanes, nodes, bounds, i, lightType))
            continue;
        Append(out, i);
        if (casterBounds)
        {
            const Vector3f lo = bounds[i].GetMin(), hi = bounds[i].GetMax();
            for (int k = 0; k < 3; ++k)
            {
                casterBounds->m_Min[k] = lo[k] < casterBounds->m_Min[k] ? lo[k] : casterBounds->m_Min[k];
                casterBounds->m_Max[k] = hi[k] > casterBounds->m_Max[k] ? hi[k] : casterBounds->m_Max[k];
            }
        }
    }
}

bool IsInShadowDistance(const SceneCullingParameters& p, const AABB& bounds)
{
    if (p.shadowDistanceSpherical)
    {
        const Vector3f centre(p.shadowSphere.x, p.shadowSphere.y, p.shadowSphere.z);
        // A centre inside the inner radius passes without the box test: with a squared radius of
        // 100, a centre 9 away gives 81 and is accepted. Farther boxes pass only if they touch the
        // outer sphere.
        return SqrMagnitude(bounds.m_Center - centre) < p.shadowInnerRadiusSquared || SphereTouchesBox(p.shadowSphere, bounds);
    }
    return AABBInsidePlanes(bounds, &p.shadowPlane, 1);
}
