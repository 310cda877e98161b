#pragma once
// What one draw of a mesh holds on to while its render node lives (a frame): references on the mesh's
// shared data and device buffers, and on those of a second mesh whose vertex streams are added to the
// draw; and the step that turns them into the buffers, declaration and range of one sub-mesh draw.
#include "Runtime/Meshes/Mesh.h"

struct DrawBuffersRange;

struct MeshRenderData
{
    SharedMeshData* sharedData = nullptr;
    SharedMeshData* additionalSharedData = nullptr;
    MeshBuffers* buffers = nullptr;
    MeshBuffers* additionalBuffers = nullptr;
    int32_t rendererInstanceID = 0;

    // Takes one reference on each record; additional may be null.
    void Init(Mesh& mesh, Mesh* additional, int32_t rendererID);
    // Drops them (the last holder frees a record) and clears the fields.
    void Release();
};

// The main mesh's index buffer and streams, then the second mesh's streams, then the device's default
// streams for requested channels neither mesh has, and the declaration for the requested channels. False,
// with the binding cleared, when the main mesh was never uploaded or has no vertices; else true when
// anything is bound.
bool MeshRenderDataGetStreams(const MeshRenderData& data, uint32_t channels, MeshDrawBinding& binding);
// The binding and the draw range of one sub-mesh (an index past the last, -1 among them, draws the
// last); false when nothing can be bound or the mesh has no sub-meshes.
bool MeshRenderDataGetDrawSetup(const MeshRenderData& data, uint32_t channels, int32_t subMeshIndex, MeshDrawBinding& binding, DrawBuffersRange& range);
