#pragma once
// Renderers without a game object that live for one frame: code that wants something drawn by the camera
// pipeline fills one in and adds it to the scene-wide list (every camera culls it) or to one camera's
// list. A list owns its renderers and deletes them when it is cleared.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Meshes/RendererScene.h"

class ShaderPropertySheet;
struct FixedSizeBlockAllocator;

class IntermediateRenderer : public BaseRenderer
{
public:
    explicit IntermediateRenderer(uint32_t type) : BaseRenderer(type) {}
    ~IntermediateRenderer() override;

    void BecameVisible() override { m_RendererFlags.visible = 1; }
    void BecameInvisible() override { m_RendererFlags.visible = 0; }
    uint32_t GetLayer() const override { return static_cast<uint32_t>(m_Layer); }
    int32_t GetMaterialCount() const override { return 1; }
    int32_t GetMaterialInstanceID(int32_t) const override { return m_Material; }
    int32_t GetSubMeshIndexForMaterial(int32_t index) const override { return index; }
    void RefreshSceneNode() override {}
    void SetSceneHandle(int32_t) override {}

    uint32_t GetLayerMask() const { return 1u << (static_cast<uint32_t>(m_Layer) % 32u); }
    uint64_t GetSceneMask() const { return m_SceneMask; }
    // Values of this renderer alone, over its material's; a reference is taken and given back when the
    // renderer goes (null drops the present one).
    void SetCustomProperties(ShaderPropertySheet* sheet);
    ShaderPropertySheet* GetCustomProperties() const { return m_CustomProperties; }

    int32_t m_Material = 0;
    int32_t m_Layer = 0;
    uint64_t m_SceneMask = 1ull << 63;

private:
    ShaderPropertySheet* m_CustomProperties = nullptr;
};

// Material, layer (0 when outside 0..31), scene mask, shadow switches, matrix and bounds; the renderer
// is visible from here on.
void IntermediateRendererInit(IntermediateRenderer& renderer, const Matrix4x4f& matrix, const AABB& localBounds, int32_t material, int32_t layer,
    uint64_t sceneMask, uint32_t castShadows, bool receiveShadows);

struct SharedGfxBuffer;
class VertexDeclaration;
class CanvasBatchIntermediateRenderer;

enum : uint32_t
{
    kRendererCanvasBatch = 11,
};

// The batch renderers a canvas made, so that it can take its buffers back from them before it rebuilds
// or drops its geometry. The owner must outlive no renderer unlinked: it releases them all first.
struct CanvasBatchRendererLinks
{
    CanvasBatchRendererLinks() = default;
    ~CanvasBatchRendererLinks() { ReleaseAll(); }
    CanvasBatchRendererLinks(const CanvasBatchRendererLinks&) = delete;
    CanvasBatchRendererLinks& operator=(const CanvasBatchRendererLinks&) = delete;

    // Every linked renderer drops its batch data (it then draws nothing) and leaves the list.
    void ReleaseAll();
    bool IsEmpty() const { return first == nullptr; }

    CanvasBatchIntermediateRenderer* first = nullptr;
};

// Told when the asset it draws from changes or goes away.
class IAssetUser
{
public:
    virtual void OnAssetChanged() = 0;
    virtual void OnAssetDeleted() = 0;

protected:
    ~IAssetUser() = default;
};

// One draw batch of a canvas that cameras draw: a reference on each of the canvas's vertex and index buffers
// and the batch's draw ranges, each with its property sheet. Its queued render nodes hold references of
// their own, so they draw even after the renderer or the canvas's geometry is gone.
// Batch renderers come from a pool of fixed-size blocks, made at start-up and freed at shutdown.
class CanvasBatchIntermediateRenderer : public IntermediateRenderer, public IAssetUser
{
public:
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    struct Range
    {
        DrawBuffersRange range;
        ShaderPropertySheet* sheet; // one reference held; may be null
    };

    CanvasBatchIntermediateRenderer();
    ~CanvasBatchIntermediateRenderer() override;

    void AddDrawRange(const DrawBuffersRange& range, ShaderPropertySheet* sheet);
    // Drops the ranges with their sheets and the buffer references.
    void ReleaseBatchData();
    // The canvas's geometry changed under the batch: it draws nothing until the canvas makes it anew.
    void OnAssetChanged() override { ReleaseBatchData(); }
    void OnAssetDeleted() override {}
    void Link(CanvasBatchRendererLinks& links);
    void Unlink();

    SharedGfxBuffer* m_VertexBuffer = nullptr; // one reference held
    SharedGfxBuffer* m_IndexBuffer = nullptr;  // one reference held
    uint32_t m_Stride = 0;
    VertexDeclaration* m_Declaration = nullptr;
    uint32_t m_ChannelMask = 0;
    int16_t m_SortDepth = 0;
    bool m_ClipRect = false;
    dynamic_array<Range> m_Ranges{kMemDynamicArray};

private:
    CanvasBatchIntermediateRenderer* m_Next = nullptr;
    CanvasBatchIntermediateRenderer** m_Prev = nullptr;
    friend struct CanvasBatchRendererLinks;
};

struct CanvasBatchRendererDesc
{
    SharedGfxBuffer* vertexBuffer; // the renderer takes a reference on each
    SharedGfxBuffer* indexBuffer;
    uint32_t stride;
    VertexDeclaration* declaration;
    uint32_t channelMask;
    Matrix4x4f matrix;
    int16_t sortDepth;
    AABB localBounds;
    int32_t material;
    int32_t layer;
    bool clipRect;
};

struct IntermediateRendererList
{
    IntermediateRendererList() = default;
    ~IntermediateRendererList() { Resize(0); }
    IntermediateRendererList(const IntermediateRendererList&) = delete;
    IntermediateRendererList& operator=(const IntermediateRendererList&) = delete;

    // Takes over a renderer made with new.
    void Add(IntermediateRenderer* renderer);
    // Shrinking deletes the renderers of the removed entries, in order.
    void Resize(size_t count);
    size_t Size() const { return nodes.size(); }

    dynamic_array<SceneNode> nodes{kMemDynamicArray};
    dynamic_array<AABB> bounds{kMemDynamicArray};
};

IntermediateRendererList& GetSceneIntermediateRenderers();
// Created on first use.
IntermediateRendererList& GetCameraIntermediateRenderers(int32_t cameraInstanceID);
// Null when the camera has none.
IntermediateRendererList* FindCameraIntermediateRenderers(int32_t cameraInstanceID);
void ClearCameraIntermediateRenderers(int32_t cameraInstanceID);
// A camera that goes takes its list with it.
void RemoveCameraIntermediateRenderers(int32_t cameraInstanceID);
void ClearSceneIntermediateRenderers();
// The scene-wide list and every camera's.
void ClearAllIntermediateRenderers();

// A batch renderer linked to the canvas's links and added to the camera's list (the scene-wide list for
// camera id 0); the caller sets its sorting values and adds its ranges.
CanvasBatchIntermediateRenderer* CreateCanvasBatchIntermediateRenderer(
    const CanvasBatchRendererDesc& desc, CanvasBatchRendererLinks& links, int32_t cameraInstanceID);
// The block pools of the batch renderers, of mesh renderers of this kind and of instanced and indirect mesh
// renderers (nothing makes those three yet).
void CreateIntermediateRendererPools();
void DestroyIntermediateRendererPools();
// A live pool by its name, or null.
const FixedSizeBlockAllocator* FindIntermediateRendererPool(const char* name);
// Batch renderers living in the pool.
size_t GetCanvasBatchRendererPoolCount();

// The render-node preparation of batch renderers (renderer type 11), registered with the built-in types.
void RegisterCanvasBatchRenderNodes();
