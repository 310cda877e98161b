#pragma once
// Per-frame geometry (canvases, particles, immediate drawing) straight from the device-wide scratch pool:
// a chunk's vertices and indices are regions of the frame's scratch chunk, valid for that frame only.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"

class GfxDeviceMetal;

struct DynamicChunkRecord : DynamicVBOChunkInfo
{
    BufferRegion vertices;
    BufferRegion indices;
};

class MetalDynamicVBO final : public DynamicVBO
{
public:
    // Used on the thread that owns the device; every handle is valid in the frame it was obtained in.
    MetalDynamicVBO(GfxDeviceMetal& device, MetalScratchBuffer& pool);
    ~MetalDynamicVBO() override;

    // The frame that ended: handles restart and every record lets go of its memory.
    void ResetFrameUsage(uint32_t frame) override;
    // A chunk taken again under the same handle starts from a fresh record.
    DynamicChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& handle, bool create) override;
    void* AllocateVertexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) override;
    void* AllocateIndexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) override;
    void DrawChunkRanges(const DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
        DrawBuffersRange* ranges, int32_t count, uint32_t stride) override;
    // The pool's regions need no closing.
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    size_t GetRecordCount() const { return m_Records.size(); }

private:
    uint8_t* Allocate(uint32_t bytes, const DynamicVBOChunkHandle& handle, bool vertices);

    GfxDeviceMetal& m_Device;
    MetalScratchBuffer& m_Pool;
    dynamic_array<DynamicChunkRecord> m_Records{kMemRenderer};
};
