#pragma once
// The half of a renderer that culling and the render loops read: transform data, bounds, lighting and
// sorting values, and the packed flags word.
#include <cstdint>

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"

class ShaderPropertySheet;
struct CameraRenderData;

enum RendererType : uint32_t
{
    kRendererMesh = 1,
    kRendererSprite = 3,
    kRendererTrail = 6,
    kRendererParticleSystem = 8,
    kRendererTypeCount = 12,
};

enum : uint32_t
{
    kDefaultSortKey = 0x80008000u,
    kSortGroupNone = 0xFFFFFu,
    // The group key: the sort group's index in bits 12-31, the order inside the group in bits 0-11.
    kSortGroupIndexShift = 12,
    kSortGroupOrderMask = 0xFFFu,
    kDefaultGroupKey = kSortGroupNone << kSortGroupIndexShift,
    // Types above this one belong to no component and have no instance id.
    kLastComponentRendererType = 10,
};

// Flags word, lowest bits first.
struct RendererFlags
{
    uint32_t type : 6;
    uint32_t castShadows : 2;
    uint32_t receiveShadows : 1;
    uint32_t reserved0 : 1;
    uint32_t motionVectors : 2;
    uint32_t visible : 1;
    uint32_t reserved1 : 1;
    uint32_t reflectionProbeUsage : 2;
    uint32_t lightProbeUsage : 2;
    uint32_t dynamicOccludee : 1;
    uint32_t reserved2 : 5;
};

struct StaticBatchInfo
{
    uint16_t firstSubMesh = 0;
    uint16_t subMeshCount = 0;
};

class BaseRenderer
{
public:
    explicit BaseRenderer(uint32_t type);
    virtual ~BaseRenderer();

    virtual void BecameVisible() = 0;
    virtual void BecameInvisible() = 0;
    virtual uint32_t GetLayer() const = 0;
    virtual int32_t GetMaterialCount() const = 0;
    virtual int32_t GetMaterialInstanceID(int32_t index) const = 0;
    virtual int32_t GetSubMeshIndexForMaterial(int32_t index) const = 0;
    // The deferred addition's refresh, called by the scene when culling ends.
    virtual void RefreshSceneNode() = 0;
    // The scene moved the renderer's node.
    virtual void SetSceneHandle(int32_t handle) = 0;
    // "OnWillRenderObject" to the renderer's object, for a camera that culled it in view.
    virtual void SendWillRenderMessage() {}
    // The component's instance id; renderers without a component have none.
    virtual int32_t GetRendererInstanceID() const { return 0; }
    // What identifies the geometry of a statically batched renderer; 0 for a renderer not batched.
    virtual int32_t GetStaticBatchData() const { return 0; }
    // The scale-offset the renderer keeps of its own inside its realtime GI system; none by default.
    virtual bool GetOwnDynamicLightmapST(Vector4f& scaleOffset) const
    {
        (void)scaleOffset;
        return false;
    }
    // The will-render callbacks of the renderer's type for this one renderer, as culling runs them for a
    // camera's visible renderers of that type.
    void InvokeWillRenderCallbacks(const CameraRenderData& camera);

    uint32_t GetRendererType() const { return m_RendererFlags.type; }
    const RendererFlags& GetRendererFlags() const { return m_RendererFlags; }
    RendererFlags& GetRendererFlagsForWrite() { return m_RendererFlags; }
    uint32_t GetSortKey() const { return m_SortKey; }
    uint32_t GetSortGroupIndex() const { return m_SortGroup >> kSortGroupIndexShift; }
    void SetSortGroupIndex(uint32_t index) { m_SortGroup = (m_SortGroup & kSortGroupOrderMask) | ((index & kSortGroupNone) << kSortGroupIndexShift); }
    uint32_t GetSortGroupOrder() const { return m_SortGroup & kSortGroupOrderMask; }
    void SetSortGroupOrder(uint32_t order) { m_SortGroup = (m_SortGroup & ~kSortGroupOrderMask) | (order & kSortGroupOrderMask); }
    // The sort key in the low half, the group key in the high half.
    uint64_t GetSortingWords() const { return (static_cast<uint64_t>(m_SortGroup) << 32) | m_SortKey; }
    void SetSortingWords(uint64_t words)
    {
        m_SortKey = static_cast<uint32_t>(words);
        m_SortGroup = static_cast<uint32_t>(words >> 32);
    }
    const StaticBatchInfo& GetStaticBatchInfo() const { return m_StaticBatchInfo; }

    const Matrix4x4f& GetCachedWorldMatrix() const { return m_WorldMatrix; }
    Matrix4x4f m_WorldMatrix = Matrix4x4f::identity;
    Matrix4x4f m_PreviousWorldMatrix = Matrix4x4f::identity;
    int32_t m_UpdateFrame = -1;
    AABB m_WorldAABB = ZeroAABB;
    AABB m_LocalAABB = ZeroAABB;
    // The scale kind of the world matrix (TransformScaleKind bits; 4: an odd number of negative scales).
    uint32_t m_TransformType = 0;
    StaticBatchInfo m_StaticBatchInfo;
    uint32_t m_SortKey = kDefaultSortKey;
    uint32_t m_SortGroup = kDefaultGroupKey;
    ShaderPropertySheet* m_PropertySheet = nullptr;
    Vector4f m_LightmapST = Vector4f(1, 1, 0, 0);
    Vector4f m_DynamicLightmapST = Vector4f(1, 1, 0, 0);
    uint16_t m_LightmapIndex = 0xFFFF;
    uint16_t m_DynamicLightmapIndex = 0xFFFF;
    int32_t m_ProbeCellCache = -1;
    RendererFlags m_RendererFlags;
    int32_t m_LightProbeVolumeOverride = 0; // a GameObject
    int32_t m_ProbeAnchor = 0;              // a Transform
};
