#pragma once
// What the stand-in's files share and nobody else sees.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/Metal/Metal.h"

namespace host
{
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);
void ReadTexelBytes(uint32_t format, const uint8_t* p, float rgba[4]);
void WriteTexelBytes(uint32_t format, uint8_t* p, const float rgba[4]);

struct MTLTexture::Storage
{
    MTLTextureDescriptor desc; // of the texture that made the storage
    uint32_t blockWidth = 1, blockHeight = 1, blockBytes = 4;
    std::vector<std::vector<uint8_t>> planes; // (level * slices + slice) * samples + sample
};

// Threads that take the bands of one draw at a time, started on first use; one device's GPU thread uses them.
class MTLRasterWorkers
{
public:
    ~MTLRasterWorkers();
    // threads: as MTLDeviceConfig::rasterThreads; the workers are started on the first call with more than one band.
    void Run(uint32_t threads, uint32_t bands, const std::function<void(uint32_t)>& work);

private:
    void Work();
    std::mutex m_Lock;
    std::condition_variable m_Wake, m_Done;
    std::vector<std::thread> m_Threads;
    const std::function<void(uint32_t)>* m_Work = nullptr;
    uint32_t m_Bands = 0;
    std::atomic<uint32_t> m_Next{0};
    uint32_t m_Wanted = 0; // workers the current draw may still take in
    uint32_t m_Inside = 0; // workers inside the current draw
    uint64_t m_Draw = 0;
    bool m_Stop = false;
};

// Everything a queued draw needs, captured when it was encoded.
struct MTLDrawSnapshot
{
    MTLRenderPassDescriptor pass;
    Strong<MTLRenderPipelineState> pipeline;
    Strong<MTLDepthStencilState> depthStencil;
    uint32_t stencilReference = 0;
    uint32_t cullMode = MTLCullModeNone;
    uint32_t winding = MTLWindingClockwise;
    MTLViewport viewport = {};
    MTLScissorRect scissor = {};
    bool hasScissor = false;
    Strong<MTLBuffer> buffers[2][31];
    size_t offsets[2][31] = {};
    Strong<MTLTexture> textures[2][31];
    Strong<MTLSamplerState> samplers[2][16];
    uint32_t primitive = MTLPrimitiveTypeTriangle;
    uint32_t first = 0, count = 0, instances = 1;
    int32_t baseVertex = 0;
    Strong<MTLBuffer> indices;
    size_t indexOffset = 0;
    uint32_t indexType = MTLIndexTypeUInt16;
};
// Runs a draw whose functions are both native.
void RasterizeDraw(const MTLDrawSnapshot& draw);

// Pass begin and end: load actions, store actions and resolves.
void ExecuteLoadActions(const MTLRenderPassDescriptor& pass);
void ExecuteStoreActions(const MTLRenderPassDescriptor& pass);
constexpr uint8_t kMTLPoisonByte = 0xCD;
} // namespace host
