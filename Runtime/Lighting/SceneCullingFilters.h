#pragma once
// Per-node tests and list filters the culling jobs run over the renderer scene (camera culling, shadow
// caster culling, culling groups). Filters keep the surviving indices in order, in place, and hold no
// state; each job filters its own range or list.
#include <cstdint>

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Meshes/RendererScene.h"

struct IndexList
{
    int32_t* indices;
    int32_t count;
    int32_t capacity;
};

enum LayerDistanceMode : int32_t
{
    kLayerDistanceNone = 0,
    kLayerDistancePlanar = 1,
    kLayerDistanceSpherical = 2,
};

struct LayerDistances
{
    float distances[32] = {};
    int32_t mode = kLayerDistanceNone;
    Vector3f planeNormal;
    Vector3f centre;
};

struct SceneCullingParameters
{
    Plane planes[12];
    int32_t planeCount = 0;
    uint32_t cullingMask = 0xFFFFFFFFu;
    uint64_t sceneMask = ~0ull;
    LayerDistances layerDistances;
    // Per LOD data set: one active-LOD byte per LOD group; null without LOD groups.
    const uint8_t* const* lodMasks = nullptr;
    int32_t lodDataSetCount = 0;
    // Groups each set has bytes for; a node of a later group is not tested.
    uint32_t lodGroupCount = 0xFFFFFFFFu;
    // Shadow casters.
    uint32_t casterCullingMask = 0xFFFFFFFFu;
    bool excludeLightmapped = false;
    LayerDistances shadowLayerDistances;
    float shadowPlaneOffset = 0.0f;
    Vector4f cullingSphere = {};          // the pass's sphere (centre, radius)
    Plane casterWorldPlanes[12];
    int32_t casterWorldPlaneCount = 0;
    Matrix4x4f lightSpaceMatrix = Matrix4x4f::identity;
    // Shadow distance test of a camera: a sphere (with an inner radius) or a single plane.
    bool shadowDistanceSpherical = false;
    Vector4f shadowSphere = {};
    float shadowInnerRadiusSquared = 0.0f;
    Plane shadowPlane;
};

bool IsNodeVisible(const SceneNode& node, const SceneCullingParameters& p);
void CullNodeRange(const SceneCullingParameters& p, const SceneNode* nodes, int32_t first, int32_t end, IndexList& out);
void CullListByFrustum(const SceneCullingParameters& p, const AABB* bounds, IndexList& list);
void CullRangeByFrustum(IndexList& out, const SceneCullingParameters& p, const AABB* bounds, int32_t first, int32_t end);
// No occlusion-culling module exists: the list stays as it is.
void CullListByOcclusion(const SceneCullingParameters& p, const AABB* bounds, IndexList& list);
bool PassesLayerDistance(const SceneNode& node, const AABB& bounds, const LayerDistances& d);
void CullListByLayerDistance(const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, IndexList& list);
void CullListVisibleAndInDistance(const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, IndexList& list, bool requireCastMode);
// Nodes flagged as occludees stay for the occlusion query; the others move, in order, to other.
void SplitStaticOccludees(const SceneNode* nodes, IndexList& list, IndexList& other);
MinMaxBox UnionOfBounds(const AABB* bounds, const IndexList& list);
void UpdateVisibilityBits(const SceneCullingParameters& p, const Vector4f* spheres, int32_t first, int32_t end, uint8_t* states, uint8_t bit, bool clear);
bool IsShadowCasterCandidate(const SceneCullingParameters& p, const SceneNode& node, const AABB& bounds);
// Light kinds of the caster tests (the light types' numbers): spot casters must lie in the light's
// frustum, point casters touch its sphere, every other kind takes the candidate test alone.
enum : int32_t
{
    kCasterLightSpot = 0,
    kCasterLightDirectional = 1,
    kCasterLightPoint = 2,
};
bool IsCasterForLight(const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, int32_t index, int32_t lightType);
// The casters of a node range for one light: frustum, visibility, distance and the light's caster test;
// grows casterBounds (when given) by each caster's box.
void CullCasterRange(IndexList& out, const SceneCullingParameters& p, const SceneNode* nodes, const AABB* bounds, int32_t first, int32_t end,
    int32_t lightType, MinMaxBox* casterBounds = nullptr);
void CullCastersByCandidate(IndexList& list, const SceneNode* nodes, const AABB* bounds, const SceneCullingParameters& p);
void CullCastersBySphere(IndexList& list, const SceneNode* nodes, const AABB* bounds, const SceneCullingParameters& p);
void CullCastersByLightSpace(IndexList& list, const SceneNode* nodes, const AABB* bounds, const SceneCullingParameters& p);
bool IsInShadowDistance(const SceneCullingParameters& p, const AABB& bounds);
