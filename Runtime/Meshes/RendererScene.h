#pragma once
// The renderer scene as renderers see it: a node per registered renderer, with a bounds array parallel
// to the nodes. Additions and removals asked for while the scene is being culled are deferred. The
// cameras' culling owns the scene; this is the part renderers rely on.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"

class BaseRenderer;

// The scene mask of a node new to the scene: the default scene's bit only, until its renderer says more.
constexpr uint64_t kSceneNodeDefaultSceneMask = 1ull << 63;

struct SceneNode
{
    uint64_t cullingMask = kSceneNodeDefaultSceneMask;
    BaseRenderer* renderer = nullptr;
    uint32_t layer = 0;
    uint16_t lodState = 0;
    uint8_t dynamicOccludee = 1;
    uint8_t lodMask = 0;
    // The renderer's type, so culling jobs need not reach into renderers.
    uint8_t rendererType = 0;
    // LOD group record index (bits 0-27), wants-OnWillRenderObject (28), pending removal (29), cast shadows (30-31).
    uint32_t flags = 0;
};

enum : uint32_t
{
    kSceneNodeLODIndexMask = 0x0FFFFFFFu,
    kSceneNodeWantsWillRender = 1u << 28,
    kSceneNodePendingRemoval = 1u << 29,
    kSceneNodeCastShadowsShift = 30,
};

// A culling pass's list of visible nodes: indices into its list source's node array.
struct VisibleIndexList
{
    int32_t* indices = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

// What a culling pass reads for one list: its boxes and nodes, parallel, and how many.
struct CullingListSource
{
    const AABB* bounds = nullptr;
    const SceneNode* nodes = nullptr;
    uint32_t count = 0;
};

class RendererScene
{
public:
    // Every scene hears the engine's after-culling list while it exists.
    RendererScene();
    virtual ~RendererScene();
    RendererScene(const RendererScene&) = delete;
    RendererScene& operator=(const RendererScene&) = delete;
    // The node's index, or -1 while culling (the renderer is refreshed when culling ends).
    virtual int32_t Add(BaseRenderer* renderer);
    // The removed node's renderer, or null for a handle outside the scene. While culling the node stays,
    // marked, until culling ends; a handle is recorded once however often it is removed.
    virtual BaseRenderer* Remove(int32_t handle);
    virtual void WithdrawPending(BaseRenderer* renderer);

    SceneNode& GetNode(int32_t handle) { return m_Nodes[static_cast<size_t>(handle)]; }
    AABB& GetBounds(int32_t handle) { return m_Bounds[static_cast<size_t>(handle)]; }
    // Parallel to the nodes; valid until a node is added.
    AABB* GetBoundsArray() { return m_Bounds.data(); }
    int32_t GetNodeCount() const { return static_cast<int32_t>(m_Nodes.size()); }

    // Visibility of the node in this frame (bit 0), the previous frame (bit 1), and whether it was told it
    // became visible this frame (bit 2).
    uint8_t GetVisibility(int32_t handle) const { return m_Visibility[static_cast<size_t>(handle)]; }
    // After a culling pass: marks the visible nodes and tells those that were not visible before.
    void NotifyVisible(const int32_t* handles, size_t count);
    // The same for a pass's visible lists: list 0 holds static nodes, list 1 nodes counted from the end of
    // the static part (sources[0].count). Lists culled from another scene's nodes are not this scene's.
    void NotifyVisible(const VisibleIndexList* lists, const CullingListSource* sources);
    // End of a rendered frame: renderers seen last frame and not in this one are told, and this frame's
    // visibility becomes the previous frame's.
    void EndFrameVisibility();

    void BeginCulling() { m_Culling = true; }
    // Applies what was deferred: the renderers waiting to be added are refreshed, then the pending removals
    // go, then the renderers whose earlier node was among them are refreshed (they come back with new nodes).
    void EndCulling();
    bool IsCulling() const { return m_Culling; }
    // Whether the renderer left the scene while it was held: lists made from the nodes before may still
    // name it, though it may be freed already.
    bool IsRemovalPending(const BaseRenderer* renderer) const;
    // The previous world matrix becomes the current one for renderers not updated since frame.
    void CopyPreviousMatrices(int32_t frame);

private:
    void FreeNode(int32_t handle);

    dynamic_array<SceneNode> m_Nodes{kMemDynamicArray};
    dynamic_array<AABB> m_Bounds{kMemDynamicArray};
    dynamic_array<uint8_t> m_Visibility{kMemDynamicArray};
    struct PendingAdd
    {
        BaseRenderer* renderer; // null: withdrawn
        bool addNow;            // false: its earlier node goes first
    };
    struct PendingRemoval
    {
        int32_t handle;
        const BaseRenderer* renderer; // only compared: the node no longer holds it
    };
    dynamic_array<PendingAdd> m_PendingAdd{kMemDynamicArray};
    dynamic_array<PendingRemoval> m_PendingRemove{kMemDynamicArray};
    bool m_Culling = false;
};

// The scene's entry of the after-culling list (user data: the scene).
void RendererSceneNotifyVisible(void* scene, const VisibleIndexList* lists, const CullingListSource* sources);

// The scene renderers register with; a test or the render loop may install another.
RendererScene& GetRendererScene();
void SetRendererScene(RendererScene* scene);
