#pragma once
// The geometry job: one job index per visible particle renderer writes that system's vertices (and mesh
// indices) straight into the camera's dynamic vertex buffer chunk, plus one index that writes the shared
// quad index list. Each index picks a generator specialised by render mode, alignment and the particle
// data present, so the per-particle loops carry no tests on settings.
#include <cstdint>

#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Modules/Particles/ParticleSorting.h"
#include "Modules/Particles/ParticleVertexStreams.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/GfxDevice/DynamicVBO.h"

class ParticleStorage;
struct ParticleSystemModuleSet;
struct SharedMeshData;

enum ParticleRenderMode : uint16_t
{
    kParticleRenderBillboard = 0,
    kParticleRenderStretched = 1,
    kParticleRenderHorizontal = 2,
    kParticleRenderVertical = 3,
    kParticleRenderMesh = 4,
    kParticleRenderNone = 5,
};

enum ParticleRenderAlignment : int32_t
{
    kParticleAlignView = 0,
    kParticleAlignWorld = 1,
    kParticleAlignLocal = 2,
    kParticleAlignFacing = 3,
    kParticleAlignVelocity = 4,
};

// The renderer's settings as a geometry job reads them.
struct ParticleRendererSettings
{
    uint16_t renderMode = 0;
    uint16_t sortMode = 0;
    float minParticleSize = 0.0f;
    float maxParticleSize = 0.5f;
    float cameraVelocityScale = 0.0f;
    float velocityScale = 0.0f;
    float lengthScale = 2.0f;
    float sortingFudge = 0.0f;
    float normalDirection = 1.0f;
    int32_t renderAlignment = 0;
    Vector3f pivot = Vector3f(0, 0, 0);
    bool useCustomVertexStreams = false;
    uint8_t storedStreams[kParticleStreamListBytes] = {};
    uint8_t activeStreams[kParticleStreamListBytes] = {};
    uint16_t customStride = 0;
    uint16_t uvChannelCount = 0;
};

struct MeshParticleEntry
{
    int32_t indexCount = 0;
    const uint16_t* indices = nullptr;
    SharedMeshData* sharedData = nullptr; // one reference held for the job
};

struct SheetSpriteFrame; // ParticleModules.h

// What the vertex writers read of the texture-sheet module.
struct ParticleSheetData
{
    bool enabled = false;
    int32_t mode = 0; // 0 grid, 1 sprites
    float flipU = 0.0f, flipV = 0.0f;
    int32_t spriteCount = 0;
    const SheetSpriteFrame* sprites = nullptr;
};

enum : uint32_t
{
    kSheetTilesXMask = 0xFFFu,
    kSheetTilesYShift = 12,
    kSheetChannelShift = 24,
    kSheetChannelMask = 0x3Fu << 24,
    kSheetHasFrames = 1u << 30,
    kSheetFlips = 1u << 31,
};

// One system's job input; filled on the main thread by the renderer preparation.
struct GeometryJobRecord
{
    Matrix4x4f viewMatrix;
    Matrix4x4f cameraToWorld;
    Matrix4x4f simulationToWorld;
    Matrix4x4f simulationToCamera;
    Matrix4x4f systemRotation;
    Vector3f cameraVelocity;
    uint32_t sheetWord = 0;
    float depthRow[4] = {};
    float sizeClampPerspective[2] = {};
    float sizeClampConstant[2] = {};
    float frameCount = 1.0f;
    float inverseTilesX = 1.0f, inverseTilesY = 1.0f;
    Vector3f planeAxisA, planeAxisB;
    float normalBlend = 0.0f;
    Vector3f baseNormal;
    Vector3f systemScale = Vector3f(1, 1, 1);
    uint16_t meshCount = 0;
    MeshParticleEntry meshes[4];
    ParticleRendererSettings settings;
    // The renderer's layout: the job writes fields where the draw reads them.
    ParticleVertexLayout layout;
    // 2 when the shape module aligns particles to their direction (mesh rotations are negated then).
    int32_t alignmentMode = 0;
    ParticleSheetData sheet;
    ParticleStorage* storage = nullptr;           // one reference held for the job
    ParticleSystemModuleSet* modules = nullptr;   // kept alive by the same reference
};

// Per-job arrays; n = particle count rounded up to 4.
struct GeometryScratch
{
    uint32_t* colors = nullptr;
    float* frames = nullptr;
    ParticleSortRecord* sortEntries = nullptr;
    uint32_t count = 0;
    uint32_t slots = 0;
    void* block = nullptr;
};

// The job data the device hands each index: its entry (the device's vertex and index pointers), with the
// entry's spare word holding the index into the records. Index-only entries have no record (-1).
class ParticleGeometryFence;
struct GeometryJobBatch
{
    DynamicVBOJobData* entries;
    GeometryJobRecord* records;
    int32_t count;
    ParticleGeometryFence* fence; // completed by the batch's release once scheduled; null before
};

// Billboards share one index list of at most this many quads.
constexpr uint32_t kMaxQuadsPerIndexList = 16384;
// 16-bit indices: a mesh batch never reaches this vertex count; at most 8 batches.
constexpr uint32_t kMeshBatchVertexLimit = 65535;
constexpr uint32_t kMaxMeshBatches = 8;

// Indices 4q, 4q+1, 4q+2, 4q, 4q+2, 4q+3 for quads q = 0 .. quads - 1.
void WriteQuadIndexPattern(uint16_t* indices, uint32_t quads);

// The job body for one system (or the index-only job when record is null); vertices null writes nothing
// but still releases what the record holds.
void RunParticleGeometryJob(const GeometryJobRecord* record, void* vertices, uint16_t* indices, uint32_t indexCount, uint32_t vertexLimit);
// Drops the record's mesh references and its storage reference; the last holder destroys storage and
// module set.
void ReleaseGeometryJobRecord(GeometryJobRecord& record);
// The device job function over a GeometryJobBatch block.
void ParticleGeometryJob(void* entry);

// Camera-dependent values computed inside the job: camera velocity in camera space, sort, colours and
// frames, sheet constants, plane axes, normal factors, sheet word high bits.
void PrepareGeometryJob(const ParticleSystemModuleSet* modules, GeometryScratch& scratch, const ParticleStorage& storage, GeometryJobRecord& record);

// Quads are built four particles at a time where the processor has the vector unit (the default); off,
// they are built one at a time, the portable form that tests and benchmarks hold the four-wide one against.
void SetParticleQuadsFourWide(bool fourWide);
bool ParticleQuadsFourWide();

// The generator a record selects, by name (tests and tools check the choice).
const char* SelectedParticleGenerator(const GeometryJobRecord& record, const ParticleStorage& storage);

// The mesh of a particle when a renderer draws several: the first c with c/n <= r <= (c+1)/n.
uint32_t ChooseParticleMesh(uint32_t randomSeed, uint32_t meshCount);

// Fills one record's part of the per-particle block (WriteParticleStreams): every per-particle stream
// of the list for particles 0 .. count-1, and slot offsets of the per-vertex ones (-1 when absent).
struct StreamSlotTable
{
    int32_t offset[kParticleStreamCount];
};
void WriteParticleStreams(const uint8_t* list, uint8_t* blockBase, uint32_t stride, bool rotation3D, const GeometryJobRecord& record,
    const ParticleStorage& storage, const GeometryScratch& scratch, StreamSlotTable& slots);

// Byte colour blend (c * (g + 1)) >> 8 per channel.
inline uint32_t MultiplyColorBytes(uint32_t c, uint32_t g)
{
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8)
        out |= ((((c >> s) & 0xFFu) * (((g >> s) & 0xFFu) + 1u)) >> 8) << s;
    return out;
}

// The batch block a job entry belongs to: the batch header, then the entries, then the records. An entry's
// spare word is its index; the entry after the last record's is the index-only job.
constexpr size_t kGeometryBatchHeaderBytes = (sizeof(GeometryJobBatch) + 15) & ~size_t(15);
inline const GeometryJobBatch* GetGeometryJobBatch(const DynamicVBOJobData* entry)
{
    return reinterpret_cast<const GeometryJobBatch*>(reinterpret_cast<const uint8_t*>(entry - entry->padding) - kGeometryBatchHeaderBytes);
}
