/*
 * Keeps lists of one-frame renderers, one for the scene and one per camera, and implements the
 * canvas batch renderer that fills them. A batch takes a pool block, is linked to its canvas,
 * filled in and handed to a list, which deletes it when cleared; for drawing, a prepare function
 * turns it into a render node with references of its own. The pools, the scene list and the count
 * of live blocks are file-wide state without locks. Shutdown has to empty the lists before the
 * pools go, because the batch renderers' memory lies in a pool.
 */
#include "Runtime/Cameras/IntermediateRenderers.h"

#include <cstring>
#include <new>

#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/PerCameraCache.h"

namespace
{
IntermediateRendererList* s_SceneList = nullptr;

// A camera's list is one entry of the camera's per-camera cache, found by its tag; releasing the entry
// (a trim of the cache, or the camera's removal) deletes the list's renderers with it.
constexpr uint64_t kIntermediateRendererCacheTag = 0x49524C53; // 'IRLS'

struct CameraRendererList final : PerCameraCachedObject
{
    IntermediateRendererList list;
    // Deletes the object itself, so the cache's pointer to it is dead after this call. The list
    // member's destructor runs Resize(0), which deletes the renderers still in it.
    void Release() override
    {
        CameraRendererList* self = this;
        OrvixDelete(self, kMemRenderer);
    }
};

// The texture module makes the registry at graphics start-up; a canvas or a render before that (a tool,
// a test) makes it here rather than lose the camera's renderers.
PerCameraCacheRegistry& Registry()
{
    if (GetPerCameraCacheRegistry() == nullptr)
        CreatePerCameraCacheRegistry();
    return *GetPerCameraCacheRegistry();
}

// The tag alone vouches for the type: the cast holds because GetCameraIntermediateRenderers stores
// a CameraRendererList under it. An entry with a null object counts as absent.
IntermediateRendererList* FindInCache(PerCameraCache& cache)
{
    for (const PerCameraCacheEntry& entry : cache.entries)
        if (entry.tag == kIntermediateRendererCacheTag && entry.object)
            return &static_cast<CameraRendererList*>(entry.object)->list;
    return nullptr;
}

constexpr size_t kPoolBlockSize = 64 * 1024;
constexpr size_t kPoolAlignment = 16;
FixedBlockAllocator* s_CanvasBatchPool = nullptr;
FixedBlockAllocator* s_MeshPool = nullptr;
// The pools of instanced and indirect mesh renderers: blocks of 64 renderers (rounded up to whole pages).
FixedBlockAllocator* s_InstancedMeshPool = nullptr;
FixedBlockAllocator* s_IndirectMeshPool = nullptr;
size_t s_CanvasBatchCount = 0;

FixedBlockAllocator* CreatePool(const char* name, size_t elementSize, size_t blockSize = kPoolBlockSize)
{
    FixedBlockAllocator* pool = OrvixNew<FixedBlockAllocator>(kMemPoolAlloc);
    FixedBlockAllocatorInit(*pool, kMemPoolAlloc, name, elementSize, blockSize, kPoolAlignment);
    return pool;
}

void DestroyPool(FixedBlockAllocator*& pool)
{
    if (pool == nullptr)
        return;
    FixedBlockAllocatorDestroy(*pool);
    OrvixDelete(pool, kMemPoolAlloc);
    pool = nullptr;
}

void CreatePools(void*) { CreateIntermediateRendererPools(); }

void DestroyListsAndPools(void*)
{
    // The lists hand their renderers back to the pool first.
    if (s_SceneList)
        OrvixDelete(s_SceneList, kMemRenderer);
    s_SceneList = nullptr;
    // Trimming releases the cameras' lists, whose batch renderers still occupy pool blocks. If the
    // pools went first, their destruction would be refused because the block count was still above
    // zero.
    if (PerCameraCacheRegistry* registry = GetPerCameraCacheRegistry())
        PerCameraCacheTrimAll(*registry);
    DestroyIntermediateRendererPools();
}
// Before the modules whose renderers live in the pools, and cleaned up after them.
RuntimeInitializeAndCleanupRegistrar s_Cleanup(&CreatePools, &DestroyListsAndPools, -1);
} // namespace

// Each pool is tested on its own, so a repeated call makes only the missing ones. Both start-up
// and a batch allocation that finds no pool come through here.
void CreateIntermediateRendererPools()
{
    if (s_CanvasBatchPool == nullptr)
        s_CanvasBatchPool = CreatePool("CanvasBatchIntermediateRenderer", sizeof(CanvasBatchIntermediateRenderer));
    // Kept for renderers of meshes drawn without a game object; none are made yet.
    if (s_MeshPool == nullptr)
        s_MeshPool = CreatePool("MeshIntermediateRenderer", sizeof(IntermediateRenderer));
    // Instanced and indirect draws go through the device directly; these pools stay empty.
    if (s_InstancedMeshPool == nullptr)
        s_InstancedMeshPool = CreatePool("InstancedMeshIntermediateRenderer", sizeof(IntermediateRenderer), 64 * sizeof(IntermediateRenderer));
    if (s_IndirectMeshPool == nullptr)
        s_IndirectMeshPool = CreatePool("IndirectMeshIntermediateRenderer", sizeof(IntermediateRenderer), 64 * sizeof(IntermediateRenderer));
}

void DestroyIntermediateRendererPools()
{
    // Blocks still handed out would be freed under their renderers.
    if (s_CanvasBatchCount != 0)
    {
        ErrorString("Canvas batch renderers are still alive when their pool is destroyed; the pool is kept.");
        return;
    }
    DestroyPool(s_CanvasBatchPool);
    DestroyPool(s_MeshPool);
    DestroyPool(s_InstancedMeshPool);
    DestroyPool(s_IndirectMeshPool);
}

const FixedSizeBlockAllocator* FindIntermediateRendererPool(const char* name)
{
    for (const FixedBlockAllocator* pool : {s_CanvasBatchPool, s_MeshPool, s_InstancedMeshPool, s_IndirectMeshPool})
        if (pool != nullptr && strcmp(pool->name, name) == 0)
            return pool;
    return nullptr;
}

size_t GetCanvasBatchRendererPoolCount() { return s_CanvasBatchCount; }

// A derived type larger than a pool element gets no block, and the request ends in std::bad_alloc
// like a failed pool allocation. The count rises only after success, so a throw leaves it right.
void* CanvasBatchIntermediateRenderer::operator new(size_t size)
{
    // Before start-up (or after a shutdown) the pool is made on first use.
    if (s_CanvasBatchPool == nullptr)
        CreateIntermediateRendererPools();
    void* block = size <= s_CanvasBatchPool->elementSize ? FixedBlockAllocatorAllocate(*s_CanvasBatchPool) : nullptr;
    if (block == nullptr)
        throw std::bad_alloc();
    ++s_CanvasBatchCount;
    return block;
}

// Also reached when a list deletes through IntermediateRenderer*, because the virtual destructor
// selects the operator delete of the object's real class. Null is ignored so that the count
// matches the live blocks.
void CanvasBatchIntermediateRenderer::operator delete(void* pointer)
{
    if (pointer == nullptr)
        return;
    --s_CanvasBatchCount;
    FixedBlockAllocatorFree(*s_CanvasBatchPool, pointer);
}

IntermediateRenderer::~IntermediateRenderer()
{
    m_RendererFlags.visible = 0;
    SetCustomProperties(nullptr);
}

// The new sheet gains its reference before the old one loses its own. Otherwise, setting the sheet
// already held could drop its last reference and keep a pointer to a dead object.
void IntermediateRenderer::SetCustomProperties(ShaderPropertySheet* sheet)
{
    if (sheet)
        sheet->AddRef();
    if (m_CustomProperties)
        m_CustomProperties->Release();
    m_CustomProperties = sheet;
}

void IntermediateRendererInit(IntermediateRenderer& renderer, const Matrix4x4f& matrix, const AABB& localBounds, int32_t material, int32_t layer,
    uint64_t sceneMask, uint32_t castShadows, bool receiveShadows)
{
    renderer.m_Material = material;
    renderer.m_Layer = layer < 0 || layer > 31 ? 0 : layer;
    renderer.m_SceneMask = sceneMask;
    renderer.m_RendererFlags.castShadows = castShadows & 3u;
    renderer.m_RendererFlags.receiveShadows = receiveShadows ? 1 : 0;
    // Both matrices start equal, so the renderer shows no movement against a previous frame.
    renderer.m_WorldMatrix = renderer.m_PreviousWorldMatrix = matrix;
    renderer.m_TransformType = static_cast<uint32_t>(MatrixHasUniformScale(matrix, 1e-5f));
    renderer.m_LocalAABB = localBounds;
    // The world box has to be ready before IntermediateRendererList::Add, which copies it.
    TransformAABB(localBounds, matrix, renderer.m_WorldAABB);
    renderer.BecameVisible();
}

// The node is a snapshot: layer, scene mask, type, shadow bits and world bounds are copied now,
// and later changes to the renderer don't reach them. Entry i of nodes and entry i of bounds
// describe the same renderer, so the arrays grow and shrink together.
void IntermediateRendererList::Add(IntermediateRenderer* renderer)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.cullingMask = renderer->GetSceneMask();
    node.rendererType = static_cast<uint8_t>(renderer->GetRendererType());
    node.flags = static_cast<uint32_t>(renderer->GetRendererFlags().castShadows) << kSceneNodeCastShadowsShift;
    nodes.push_back(node);
    bounds.push_back(renderer->m_WorldAABB);
}

void IntermediateRendererList::Resize(size_t count)
{
    if (count >= nodes.size())
    {
        nodes.resize(count);
        bounds.resize(count);
        return;
    }
    // With 5 entries and a count of 2, the renderers at 2, 3 and 4 are deleted here and their
    // entries dropped below. A batch renderer's destructor also unlinks it, so its canvas keeps no
    // pointer to it.
    for (size_t i = count; i < nodes.size(); ++i)
        delete static_cast<IntermediateRenderer*>(nodes[i].renderer);
    nodes.resize(count);
    bounds.resize(count);
}

IntermediateRendererList& GetSceneIntermediateRenderers()
{
    if (s_SceneList == nullptr)
        s_SceneList = OrvixNew<IntermediateRendererList>(kMemRenderer);
    return *s_SceneList;
}

// The returned reference lives as long as the camera's cache entry; a trim of the caches or the
// camera's removal ends it. Instance ids are cast to unsigned, -2 becoming 4294967294, and the
// find and remove functions cast alike so that they reach the same cache.
IntermediateRendererList& GetCameraIntermediateRenderers(int32_t cameraInstanceID)
{
    PerCameraCache& cache = PerCameraCacheGetOrCreate(Registry(), static_cast<uint32_t>(cameraInstanceID));
    if (IntermediateRendererList* list = FindInCache(cache))
        return *list;
    CameraRendererList* entry = OrvixNew<CameraRendererList>(kMemRenderer);
    cache.entries.push_back({kIntermediateRendererCacheTag, entry});
    cache.companions.push_back(0);
    return entry->list;
}

IntermediateRendererList* FindCameraIntermediateRenderers(int32_t cameraInstanceID)
{
    PerCameraCacheRegistry* registry = GetPerCameraCacheRegistry();
    PerCameraCache* cache = registry ? PerCameraCacheFind(*registry, static_cast<uint32_t>(cameraInstanceID)) : nullptr;
    return cache ? FindInCache(*cache) : nullptr;
}

// Deletes the renderers but keeps the list and its cache entry, so references to the list stay
// good; RemoveCameraIntermediateRenderers drops the whole entry.
void ClearCameraIntermediateRenderers(int32_t cameraInstanceID)
{
    if (IntermediateRendererList* list = FindCameraIntermediateRenderers(cameraInstanceID))
        list->Resize(0);
}

void RemoveCameraIntermediateRenderers(int32_t cameraInstanceID)
{
    if (PerCameraCacheRegistry* registry = GetPerCameraCacheRegistry())
        PerCameraCacheRemove(*registry, static_cast<uint32_t>(cameraInstanceID));
}

void ClearSceneIntermediateRenderers()
{
    if (s_SceneList)
        s_SceneList->Resize(0);
}

void ClearAllIntermediateRenderers()
{
    ClearSceneIntermediateRenderers();
    if (PerCameraCacheRegistry* registry = GetPerCameraCacheRegistry())
        PerCameraCacheTrimAll(*registry);
}

// Unlink moves first on to the next renderer, which is what ends the loop. The emptied renderers
// stay in their lists, where PrepareCanvasBatchNode rejects them for having no ranges.
void CanvasBatchRendererLinks::ReleaseAll()
{
    while (first)
    {
        CanvasBatchIntermediateRenderer* renderer = first;
        renderer->OnAssetChanged();
        renderer->Unlink();
    }
}

CanvasBatchIntermediateRenderer::CanvasBatchIntermediateRenderer() : IntermediateRenderer(kRendererCanvasBatch) {}

CanvasBatchIntermediateRenderer::~CanvasBatchIntermediateRenderer()
{
    ReleaseBatchData();
    Unlink();
}

void CanvasBatchIntermediateRenderer::AddDrawRange(const DrawBuffersRange& range, ShaderPropertySheet* sheet)
{
    if (sheet)
        sheet->AddRef();
    m_Ranges.push_back(Range{range, sheet});
}

void CanvasBatchIntermediateRenderer::ReleaseBatchData()
{
    for (Range& r : m_Ranges)
        if (r.sheet)
            r.sheet->Release();
    m_Ranges.clear();
    SharedGfxBufferRelease(m_VertexBuffer);
    SharedGfxBufferRelease(m_IndexBuffer);
    // Cleared so that a second call, such as the destructor's after OnAssetChanged, doesn't give
    // the same references back twice. The declaration is a plain pointer with no reference to
    // return.
    m_VertexBuffer = m_IndexBuffer = nullptr;
    m_Declaration = nullptr;
}

// Pushes at the front. m_Prev holds the address of whichever pointer leads here: after linking A
// and then B, first points to B and B to A, with B's m_Prev at &links.first and A's at &B.m_Next.
// The links object must therefore stay at its address.
void CanvasBatchIntermediateRenderer::Link(CanvasBatchRendererLinks& links)
{
    Unlink();
    m_Next = links.first;
    if (m_Next)
        m_Next->m_Prev = &m_Next;
    links.first = this;
    m_Prev = &links.first;
}

// Writing through m_Prev removes the head and a middle element alike. A null m_Prev marks an
// unlinked renderer, so a second call returns at once.
void CanvasBatchIntermediateRenderer::Unlink()
{
    if (!m_Prev)
        return;
    *m_Prev = m_Next;
    if (m_Next)
        m_Next->m_Prev = m_Prev;
    m_Next = nullptr;
    m_Prev = nullptr;
}

// The list owns the result; the caller's pointer is valid until that list is cleared. Ranges may
// be added after this returns, because the scene node points at the renderer and copies none of
// them.
CanvasBatchIntermediateRenderer* CreateCanvasBatchIntermediateRenderer(
    const CanvasBatchRendererDesc& desc, CanvasBatchRendererLinks& links, int32_t cameraInstanceID)
{
    CanvasBatchIntermediateRenderer* renderer = new CanvasBatchIntermediateRenderer();
    renderer->Link(links);
    renderer->m_SortDepth = desc.sortDepth;
    renderer->m_ClipRect = desc.clipRect;
    for (SharedGfxBuffer* buffer : {desc.vertexBuffer, desc.indexBuffer})
        if (buffer)
            buffer->AddRef();
    renderer->m_VertexBuffer = desc.vertexBuffer;
    renderer->m_IndexBuffer = desc.indexBuffer;
    renderer->m_Stride = desc.stride;
    renderer->m_Declaration = desc.declaration;
    renderer->m_ChannelMask = desc.channelMask;
    // UI geometry neither casts nor receives shadows.
    IntermediateRendererInit(*renderer, desc.matrix, desc.localBounds, desc.material, desc.layer, 1ull << 63, 0, false);
    IntermediateRendererList& list = cameraInstanceID != 0 ? GetCameraIntermediateRenderers(cameraInstanceID) : GetSceneIntermediateRenderers();
    list.Add(renderer);
    return renderer;
}

namespace
{
// What a queued canvas node draws with; it keeps its own buffer and sheet references, so a node outlives its
// renderer and the canvas geometry it was made from.
struct CanvasBatchNodeData
{
    SharedGfxBuffer* vertexBuffer;
    SharedGfxBuffer* indexBuffer;
    uint32_t stride;
    VertexDeclaration* declaration;
    uint32_t channelMask;
    uint32_t rangeCount;
    CanvasBatchIntermediateRenderer::Range* ranges;
};

void DrawCanvasBatchNode(const RenderNode& node, int32_t, GfxDevice& device)
{
    const CanvasBatchNodeData* data = static_cast<const CanvasBatchNodeData*>(node.customData);
    if (!data || !data->vertexBuffer || !data->indexBuffer)
        return;
    const VertexStreamSource stream{data->vertexBuffer->buffer, data->stride, 0};
    for (uint32_t i = 0; i < data->rangeCount; ++i)
    {
        const CanvasBatchIntermediateRenderer::Range& r = data->ranges[i];
        // The sub-batch's textures and clip values land on the pass the loop applied.
        if (r.sheet)
            device.SetShaderPropertiesCopied(*r.sheet);
        device.DrawBuffers(data->indexBuffer->buffer, &stream, 1, &r.range, 1, data->declaration, data->channelMask);
    }
}

// Gives back what PrepareCanvasBatchNode took. The node data itself came from the queue's
// allocator and isn't freed here; nulling customData makes a second call do nothing.
void CleanupCanvasBatchNode(RenderNode& node)
{
    CanvasBatchNodeData* data = static_cast<CanvasBatchNodeData*>(node.customData);
    if (!data)
        return;
    SharedGfxBufferRelease(data->vertexBuffer);
    SharedGfxBufferRelease(data->indexBuffer);
    for (uint32_t i = 0; i < data->rangeCount; ++i)
        if (data->ranges[i].sheet)
            data->ranges[i].sheet->Release();
    node.customData = nullptr;
}

// Returning false means no node for this batch: it has no ranges or buffers (as after
// ReleaseBatchData), its material id finds no material, or an allocation failed.
bool PrepareCanvasBatchNode(BaseRenderer& base, RenderNode& node, RenderNodeJobContext& queue)
{
    CanvasBatchIntermediateRenderer& renderer = static_cast<CanvasBatchIntermediateRenderer&>(base);
    if (renderer.m_Ranges.empty() || !renderer.m_VertexBuffer || !renderer.m_IndexBuffer)
        return false;
    Material* material = dynamic_object_cast<Material>(FindRegisteredObject(renderer.m_Material));
    if (!material)
        return false;
    if (renderer.m_ClipRect)
        MaterialEnableKeyword(*material, "ORVIX_UI_CLIP_RECT");
    else
        MaterialDisableKeyword(*material, "ORVIX_UI_CLIP_RECT");
    CanvasBatchNodeData* data = static_cast<CanvasBatchNodeData*>(queue.Allocate(sizeof(CanvasBatchNodeData)));
    const size_t count = renderer.m_Ranges.size();
    auto* ranges = static_cast<CanvasBatchIntermediateRenderer::Range*>(queue.Allocate(sizeof(CanvasBatchIntermediateRenderer::Range) * count));
    // Tested before any AddRef, so this exit has no references to undo.
    if (!data || !ranges)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        ranges[i] = renderer.m_Ranges[i];
        if (ranges[i].sheet)
            ranges[i].sheet->AddRef();
    }
    renderer.m_VertexBuffer->AddRef();
    renderer.m_IndexBuffer->AddRef();
    *data = CanvasBatchNodeData{renderer.m_VertexBuffer, renderer.m_IndexBuffer, renderer.m_Stride, renderer.m_Declaration, renderer.m_ChannelMask,
        static_cast<uint32_t>(count), ranges};
    node.customData = data;
    node.canvasOrder = static_cast<uint16_t>(renderer.m_SortDepth);
    node.drawCallback = &DrawCanvasBatchNode;
    node.cleanupCallback = &CleanupCanvasBatchNode;
    return true;
}
} // namespace

void RegisterCanvasBatchRenderNodes() { RegisterRenderNodePrepareFunction(kRendererCanvasBatch, &PrepareRenderNodesOnMainThread<&PrepareCanvasBatchNode>); }
