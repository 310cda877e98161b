#pragma once
// What one draw of a mesh holds on to while its render node lives (a frame): references on the mesh's
// shared data and device buffers, and on those of a second mesh whose vertex streams are added to the
// draw; and the step that turns them into the buffers, declaration and range of one sub-mesh draw.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"

struct DrawBuffersRange;

// A device buffer held by several records at once; the last holder releases it through the device.
struct SharedGfxBuffer
{
    MemoryLabel label = kMemGeometry;
    std::atomic<int32_t> refCount{1};
    GfxBuffer* buffer = nullptr;

    void AddRef() { refCount.fetch_add(1); }
};
void SharedGfxBufferRelease(SharedGfxBuffer* shared);
// The existing record when it is held by its caller alone and its buffer matches the description (or,
// with allowLarger, is at least as large); else the caller's reference is dropped and a record with a
// new, empty buffer of that description is returned. Null when no device can create it.
SharedGfxBuffer* SharedBufferAcquire(SharedGfxBuffer* existing, const GfxBufferDesc& desc, bool allowLarger);

struct MeshRenderData
{
    SharedMeshData* sharedData = nullptr;
    SharedMeshData* additionalSharedData = nullptr;
    MeshBuffers* buffers = nullptr;
    MeshBuffers* additionalBuffers = nullptr;
    int32_t rendererInstanceID = 0;
    // Stands in for the main mesh's first stream (its stride kept) when set.
    SharedGfxBuffer* stream0Replacement = nullptr;
    SharedGfxBuffer* extraBuffer = nullptr;

    // Takes one reference on each record; additional and the two buffers may be null.
    void Init(Mesh& mesh, Mesh* additional, int32_t rendererID, SharedGfxBuffer* replacement = nullptr, SharedGfxBuffer* extra = nullptr);
    // Drops them (the last holder frees a record) and clears the fields.
    void Release() { Release(1); }
    // The same for holds records that are each held that many times over: holders of one record share
    // one atomic step each way.
    void AddHolds(int32_t holds);
    void Release(int32_t holds);
};

// The main mesh's index buffer and streams, then the second mesh's streams, then the device's default
// streams for requested channels neither mesh has, and the declaration for the requested channels. False,
// with the binding cleared, when the main mesh was never uploaded or has no vertices; else true when
// anything is bound. Without the defaults, neither the default streams nor the declaration are set.
bool MeshRenderDataGetStreams(const MeshRenderData& data, uint32_t channels, MeshDrawBinding& binding, bool withDefaults = true);
// The binding and the draw range of one sub-mesh (an index past the last, -1 among them, draws the
// last); false when nothing can be bound or the mesh has no sub-meshes.
bool MeshRenderDataGetDrawSetup(const MeshRenderData& data, uint32_t channels, int32_t subMeshIndex, MeshDrawBinding& binding, DrawBuffersRange& range);
