#pragma once
// The dynamic vertex buffer's chunks, and the records of geometry jobs.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

class VertexDeclaration;
struct SharedMeshData;
class GfxBuffer;
class GfxDevice;
struct DrawBuffersRange;
struct DynamicBatchVertexData;
struct Matrix4x4f;

struct DynamicVBOChunkHandle
{
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    int32_t chunk = -1; // -1: none
    uint32_t frame = 0; // bits 0-30: the frame taken in; bit 31: a render-thread buffer's chunk
};

// One draw of part of a chunk, in bytes from the chunk's start; the whole chunk is
// {stride, 0, vertices written, 0, indices written}.
struct DynamicVBODrawRange
{
    uint32_t stride;
    uint32_t firstVertexByte;
    uint32_t vertexCount;
    uint32_t firstIndexByte;
    uint32_t indexCount;
};
static_assert(sizeof(DynamicVBODrawRange) == 20, "draw range records are 20 bytes");

// What the shared chunk operations keep of a chunk; each buffer extends it with where the chunk lies.
struct DynamicVBOChunkInfo
{
    bool indexed = false; // requested with indices
    uint32_t stride = 0;
    uint32_t vertexCount = 0; // the maximum until release, then the count written
    uint32_t indexCount = 0;
    int32_t topology = -1;
};

// Geometry made anew every frame: a caller takes a chunk for at most N vertices and M indices, writes it,
// releases it with what it wrote and draws it. Chunks live until the end of their frame. Taking, releasing
// and drawing are shared; a buffer supplies the memory and the draw through the hooks after them.
class DynamicVBO
{
public:
    virtual ~DynamicVBO();
    // False, with both pointers null, when the buffer cannot give the space.
    virtual bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle);
    virtual void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten);
    // No parameters (or a count of 0) draw the whole released chunk.
    virtual void DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels,
        VertexDeclaration* declaration, const DynamicVBODrawRange* params, int32_t paramCount);
    // The main frame that ended: the render thread's handles move past it.
    virtual void ResetFrameUsage(uint32_t frame);
    // The chunk's record of a handle handed out this frame; none when the buffer keeps no records.
    virtual DynamicVBOChunkInfo* GetChunkRecord(const DynamicVBOChunkHandle& handle, bool create);
    virtual void* AllocateVertexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) = 0;
    virtual void* AllocateIndexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) = 0;
    // Ranges hold chunk-relative vertex numbers and index bytes; the buffer moves them to where the chunk lies.
    virtual void DrawChunkRanges(const DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels,
        VertexDeclaration* declaration, DrawBuffersRange* ranges, int32_t count, uint32_t stride) = 0;
    virtual void ReleaseChunkSpace(const DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t indices) = 0;

    // A chunk number stamped with the current frame of this buffer's frame set.
    bool IsChunkValid(const DynamicVBOChunkHandle& handle) const;
    bool LastChunkSucceeded() const { return m_LastChunkSucceeded; }

protected:
    // Handles of the creating thread's frame set; without a device no immediate-mode chunk is ended.
    explicit DynamicVBO(GfxDevice* device = nullptr);
    // A buffer used on the render thread whatever thread makes it.
    DynamicVBO(GfxDevice* device, bool renderThreadUser);
    bool UsesRenderThreadFrames() const { return m_OffMainThread; }
    // A handle with no memory, numbered in this buffer's frame set.
    DynamicVBOChunkHandle NewChunkHandle();

private:
    void ConvertQuadList(DynamicVBOChunkHandle& handle, DynamicVBOChunkInfo& record);

    GfxDevice* m_Device;
    // Quad lists the device cannot draw are gathered here and written out as triangles on release.
    dynamic_array<uint16_t> m_QuadScratch{kMemTempAlloc};
    bool m_LastChunkSucceeded = false;
    bool m_OffMainThread;
};

// Called once a frame has been rendered, on the main thread: the main thread's handles move to the next
// frame, and the frame that ended is returned for the device's SetDynamicVBOFrame.
uint32_t DynamicVBOBeginMainFrame();
// A handle with no memory in the main thread's numbering.
DynamicVBOChunkHandle NewMainThreadChunkHandle();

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
// number written. The destination holds count + 3 indices for strips. The join repeats destination[-1], so
// it is made only after indices the same batch wrote (afterEarlierIndices): geometry before this mesh
// may have had none, and the index before a chunk's first is not the batch's.
// Inline: batches call it once per mesh, mostly for a few indices.
inline uint32_t CopyIndicesRebased(uint16_t* destination, const uint16_t* source, uint32_t count, uint32_t firstVertex, uint32_t baseVertex,
    bool isStrip, bool afterEarlierIndices)
{
    if (count == 0)
        return 0;
    const uint16_t delta = static_cast<uint16_t>(baseVertex - firstVertex);
    uint16_t* out = destination;
    if (baseVertex != 0 && isStrip && afterEarlierIndices)
    {
        out[0] = destination[-1];
        out[1] = static_cast<uint16_t>(source[0] + delta);
        out += 2;
    }
    for (uint32_t i = 0; i < count; ++i)
        *out++ = static_cast<uint16_t>(source[i] + delta);
    if ((count & 1) != 0 && isStrip)
    {
        *out = out[-1];
        ++out;
    }
    return static_cast<uint32_t>(out - destination);
}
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

// The vertex copy of a dynamic batch that takes options and a packed colour (mirroring, a baked colour,
// made-up normals and tangents) belongs to the vertex utilities above the device, which register it at
// start-up. It writes vertexCount vertices of outputStride bytes each from firstVertex on, and answers false,
// writing nothing, when its vertices would have another size.
typedef bool (*BatchVertexTransformHook)(uint8_t* destination, uint32_t outputStride, const Matrix4x4f& world, const DynamicBatchVertexData& vertices,
    uint32_t firstVertex, uint32_t vertexCount, uint32_t transformFlags, uint32_t color);
void SetBatchVertexTransformHook(BatchVertexTransformHook hook);
