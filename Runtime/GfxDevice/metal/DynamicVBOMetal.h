#pragma once
// Per-frame geometry (canvases, particles, immediate drawing) straight from the device-wide scratch pool:
// a chunk's vertices and indices are regions of the frame's scratch chunk, valid for that frame only.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"

class GfxDeviceMetal;

struct DynamicChunkRecord
{
    bool hasIndices = false;
    uint32_t stride = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    int32_t primitiveMode = -1;
    BufferRegion vertices;
    BufferRegion indices;
};

class MetalDynamicVBO final : public DynamicVBO
{
public:
    // Used on the thread that owns the device; every handle is valid in the frame it was obtained in.
    MetalDynamicVBO(GfxDeviceMetal& device, MetalScratchBuffer& pool);
    ~MetalDynamicVBO() override;

    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten) override;
    void DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
        const DrawParams* params, int32_t paramCount) override;
    void NewFrame(uint32_t frameFence) override { ResetFrameUsage(frameFence); }

    // The frame that ended: handles restart and every record lets go of its memory.
    void ResetFrameUsage(uint32_t frame);
    // Null for a handle of another frame, or one never created when create is false.
    DynamicChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& handle, bool create);
    size_t GetRecordCount() const { return m_Records.size(); }

private:
    uint8_t* AllocateVertices(uint32_t bytes, DynamicChunkRecord& record);
    uint8_t* AllocateIndices(uint32_t bytes, DynamicChunkRecord& record);
    uint8_t* Allocate(uint32_t bytes, uint32_t alignment, BufferRegion& region);

    GfxDeviceMetal& m_Device;
    MetalScratchBuffer& m_Pool;
    uint32_t m_FrameTag;
    uint32_t m_NextChunk = 0;
    // Quad lists the device cannot draw are gathered here and written out as triangles on release.
    dynamic_array<uint16_t> m_QuadScratch{kMemTempAlloc};
    dynamic_array<DynamicChunkRecord> m_Records{kMemRenderer};
};
