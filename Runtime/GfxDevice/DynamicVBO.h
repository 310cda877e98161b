#pragma once
// The dynamic vertex buffer's chunk interface as the device layer uses it, and the records of geometry
// jobs. The mesh layer owns the real buffers behind it.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/ScratchArray.h"

class VertexDeclaration;
struct SharedMeshData;
class GfxBuffer;

struct DynamicVBOChunkHandle
{
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    int32_t chunk = -1; // -1: none
    uint32_t frame = 0;
};

// One draw of a chunk: the default record is {stride, 0, vertices written, 0, indices written}.
struct DrawParams
{
    uint32_t value;
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t firstIndex;
    uint32_t indexCount;
};
static_assert(sizeof(DrawParams) == 20, "draw parameter records are 20 bytes");

class DynamicVBO
{
public:
    virtual ~DynamicVBO() = default;
    // False, with a handle that has no chunk, when the buffer cannot give one.
    virtual bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle) = 0;
    virtual void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten) = 0;
    virtual void DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels,
        VertexDeclaration* declaration, const DrawParams* params, int32_t paramCount) = 0;
    virtual void NewFrame(uint32_t frameFence) = 0;
};

// The fence of the next frame the dynamic VBOs start, one numbering for every caller that ends a frame.
uint32_t NextDynamicVBOFrameFence();

// Input of ScheduleGeometryJobs: the ranges a job writes, and where its mapped pointers go.
struct GeometryJobOutput
{
    void* vertices;
    size_t vertexSize;
    void* indices;
    size_t indexSize;
};
struct GeometryJobInstruction
{
    uint32_t fence; // the index is the low 24 bits
    GfxBuffer* vertexBuffer;
    uint32_t vertexOffset;
    uint32_t vertexSize;
    GfxBuffer* indexBuffer;
    uint32_t indexOffset;
    uint32_t indexSize;
    GeometryJobOutput* output; // the job function's data
};
// The command stream carries instructions as they are.
static_assert(sizeof(GeometryJobInstruction) == 48, "geometry job instructions are 48 bytes");
// The fence handles of geometry jobs, from the device layer's pool; a handle goes back once its job has
// been ended (PutGeometryJobFence) and is then handed out again. Any thread.
uint32_t GfxDeviceAllocGeometryJobHandle();
void GfxDeviceFreeGeometryJobHandle(uint32_t handle);

// One job of ScheduleDynamicVBOGeometryJobs; the device fills the two output pointers, which stay null
// when the dynamic VBO gave no chunk or the job writes nothing of that kind.
struct DynamicVBOJobData
{
    void* vertices;
    uint16_t* indices;
    uint32_t vertexCount;
    uint32_t indexCount;
    uint32_t stride;
    uint32_t padding; // free for the caller (batch jobs keep their index here)
};
static_assert(sizeof(DynamicVBOJobData) == 32, "dynamic VBO job records are 32 bytes");

// Writes count indices plus (baseVertex - firstVertex), joining triangle strips with two degenerate
// indices after earlier geometry and keeping each strip's winding with a repeated last index; returns the
// number written. The destination holds count + 3 indices for strips.
uint32_t CopyIndicesRebased(uint16_t* destination, const uint16_t* source, uint32_t count, uint32_t firstVertex,
    uint32_t baseVertex, bool isStrip);
// Quadrilaterals a, b, c, d as the triangles a, b, c, a, c, d; the destination holds count / 4 * 6.
uint32_t ExpandQuadIndices(uint16_t* destination, const uint16_t* source, uint32_t count);
// Room for expanded quadrilateral indices: up to 2,000 bytes on the stack, more in temporary memory.
class QuadIndexScratch
{
public:
    uint16_t* Take(size_t count) { return m_Indices.Take(count, count <= kStackIndices); }

private:
    static constexpr size_t kStackIndices = 1000;
    ScratchArray<uint16_t, kStackIndices> m_Indices;
};

// The primitives of n indices of the type (triangles n / 3, strips n - 2, quads n / 4 * 2, ...).
uint32_t BatchPrimitiveCount(int32_t primitiveType, uint32_t indices);

// The mesh layer's counted references on its shared mesh data, which batch jobs hold while they read it;
// without hooks no reference is taken or dropped.
typedef void (*SharedMeshDataHook)(SharedMeshData* data);
void SetSharedMeshDataHooks(SharedMeshDataHook retain, SharedMeshDataHook release);
void RetainSharedMeshData(SharedMeshData* data);
