// The capabilities the Metal device reports, and compute programs with their dispatches.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

namespace
{
MetalCaps s_MetalCaps = {};

// The handle type is the OpenGL ES device's too: this device's record is its own type behind it.
struct ComputeProgramMetal
{
    host::Strong<host::MTLComputePipelineState> pipeline;
    uint32_t threads[3];
};
ComputeProgramMetal* AsMetal(ComputeProgramHandle program) { return reinterpret_cast<ComputeProgramMetal*>(program); }
} // namespace

MetalCaps& GetMetalCaps() { return s_MetalCaps; }

void InitMetalCaps(host::MTLDevice& device, int32_t osVersion, float videoMemoryMB)
{
    ConsolePrint("Initializing Metal device caps: %s\n", device.name().c_str());
    const bool f2 = device.supportsFeatureSet(host::MTLFeatureSet_iOS_GPUFamily2_v1);
    const bool f3 = device.supportsFeatureSet(host::MTLFeatureSet_iOS_GPUFamily3_v1);
    const bool f3b = device.supportsFeatureSet(host::MTLFeatureSet_iOS_GPUFamily3_v2);

    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererText = CoreString(device.name().c_str());
    caps.vendorText = CoreString("Apple");
    caps.versionText = caps.apiVersionText = caps.driverText = CoreString("Metal");
    caps.shaderFeatureBits = 0xCFF7u | (f2 ? 0x200000u : 0u);
    caps.videoMemoryMB = videoMemoryMB;
    caps.graphicsTier = 1;
    caps.usesOpenGLClipSpace = 0;
    caps.vertexChannelMask = 134;
    for (int32_t f = 0; f < kVertexFormatCount; ++f)
        caps.vertexFormatMasks[f] = (f == 0 || f == 11) ? 15 : 14;
    caps.maxAnisotropy = 16;
    caps.maxTextureUnits = 31;
    caps.maxTextureSize = caps.maxCubeMapSize = caps.maxRenderbufferSize = 4096;
    caps.maxTextureArraySlices = 2048;
    caps.maxColorAttachments = caps.simultaneousRenderTargets = f2 ? 8 : 4;
    caps.maxRandomWriteTargets = 8;
    caps.hasAnisotropicFiltering = caps.hasMipLevelRange = caps.hasMSAA = caps.hasBlendPerTarget = 1;
    caps.hasMirrorOnce = 0;
    caps.has3DTextures = caps.has3DAndArrayTextures = 1;
    caps.npotSupport = caps.npotSupportCopy = 2;
    caps.hasSRGB = caps.hasDepthTextures = caps.hasDepthStencilTextures = 1;
    caps.copyTextureMask = 31;
    caps.metalDeferredShading = f2 ? 1 : 0;
    // Texture formats by the engine's numbering.
    auto setFormats = [&](int32_t from, int32_t to, bool value) {
        for (int32_t f = from; f <= to && f < kTextureFormatSupportCount; ++f)
            caps.textureFormatSupport[f] = value ? 1 : 0;
    };
    setFormats(1, 9, true);
    setFormats(13, 22, true);
    setFormats(30, 33, true);
    setFormats(41, 47, true);
    setFormats(62, 70, true);
    setFormats(72, 72, true);
    setFormats(74, 79, true);
    setFormats(48, 59, f2);
    setFormats(10, 12, false);
    setFormats(24, 27, false);
    for (int32_t f = 0; f < kRenderTextureFormatSupportCount; ++f)
        caps.renderTextureFormatSupport[f] = GetMetalRenderTexturePixelFormat(f, false) != 0 ? 1 : 0;

    MetalCaps& m = s_MetalCaps;
    m.storeAndResolve = f3b;
    m.clearResolvedFlags = !f3 && !f3b;
    m.depthResolve = f3;
    m.indirectDraws = f3;
    m.exchangeStencilFaces = osVersion < 80100;
    m.offsetOnlyBinding = device.instancesRespondToSelector("MTLRenderCommandEncoder", "setVertexBufferOffset:atIndex:");
    m.textureViewsWithLevels = device.instancesRespondToSelector("MTLTexture", "newTextureViewWithPixelFormat:textureType:levels:slices:");
    m.descriptorUsage = device.classHasProperty("MTLTextureDescriptor", "usage");
    m.memoryless = osVersion >= 100000;
    m.memorylessMSAA = m.memoryless && f3b;
    // Sample counts: bit n for n samples; every count when the device cannot be asked.
    m.sampleCounts = 0;
    const bool asks = device.respondsToSelector("supportsTextureSampleCount:");
    for (uint32_t n = 1; n <= 32; ++n)
        if (!asks || device.supportsTextureSampleCount(n))
            m.sampleCounts |= 1ull << n;
}

// ---- compute

ComputeProgramHandle GfxDeviceMetal::CreateComputeProgram(const uint8_t* code, size_t size)
{
    if (!(GetGraphicsCaps().shaderFeatureBits & (1u << 14)) || !code || size < 12)
        return nullptr;
    const std::string text(reinterpret_cast<const char*>(code), size - 12);
    host::Strong<host::MTLLibrary> library = CompileMetalLibrary(*m_MTLDevice, text, true, kMetalNoRemap);
    if (!library)
    {
        ConsolePrint("Metal: Failed to create compute library\n");
        return nullptr;
    }
    host::Strong<host::MTLFunction> function = library->newFunctionWithName("computeMain");
    if (!function)
    {
        ConsolePrint("Metal: Failed to get shader entry point\n");
        return nullptr;
    }
    host::MTLComputePipelineDescriptor d;
    d.computeFunction = function;
    host::NSError error;
    host::Strong<host::MTLComputePipelineState> pipeline = m_MTLDevice->newComputePipelineStateWithDescriptor(d, &error);
    if (!pipeline)
    {
        ConsolePrint("Metal: Error creating compute pipeline state: %s\n%s\n", error.localizedDescription.c_str(), error.localizedFailureReason.c_str());
        return nullptr;
    }
    ComputeProgramMetal* program = new ComputeProgramMetal();
    program->pipeline = pipeline;
    memcpy(program->threads, code + size - 12, 12);
    return reinterpret_cast<ComputeProgramHandle>(program);
}

void GfxDeviceMetal::DestroyComputeProgram(ComputeProgramHandle& program)
{
    delete AsMetal(program);
    program = nullptr;
}

void GfxDeviceMetal::DispatchComputeProgram(ComputeProgramHandle handle, int32_t x, int32_t y, int32_t z)
{
    ComputeProgramMetal* program = AsMetal(handle);
    if (!program || x <= 0 || y <= 0 || z <= 0)
        return;
    EndCurrentPass(true);
    EnsureCommandBuffer();
    if (m_ComputeEncoder)
        m_ComputeEncoder->endEncoding();
    m_ComputeEncoder = m_CommandBuffer->computeCommandEncoder();
    if (!m_ComputeEncoder)
        return;
    m_ComputeEncoder->setComputePipelineState(program->pipeline.get());
    m_ComputeEncoder->dispatchThreadgroups({static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)},
        {program->threads[0], program->threads[1], program->threads[2]});
    m_ComputeEncoder->endEncoding();
    m_ComputeEncoder.reset();
}

void GfxDeviceMetal::DispatchComputeProgramIndirect(ComputeProgramHandle handle, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    ComputeProgramMetal* program = AsMetal(handle);
    auto args = m_ComputeBuffers.find(argsBuffer);
    if (!program || args == m_ComputeBuffers.end() || !args->second)
        return;
    host::MTLBuffer* a = args->second.get();
    if (!GetMetalCaps().indirectDraws)
    {
        if (argsOffset > a->length() || a->length() - argsOffset < 12)
            return;
        uint32_t groups[3];
        memcpy(groups, static_cast<const uint8_t*>(a->contents()) + argsOffset, 12);
        DispatchComputeProgram(handle, static_cast<int32_t>(groups[0]), static_cast<int32_t>(groups[1]), static_cast<int32_t>(groups[2]));
        return;
    }
    EndCurrentPass(true);
    EnsureCommandBuffer();
    m_ComputeEncoder = m_CommandBuffer->computeCommandEncoder();
    if (!m_ComputeEncoder)
        return;
    m_ComputeEncoder->setComputePipelineState(program->pipeline.get());
    m_ComputeEncoder->dispatchThreadgroupsWithIndirectBuffer(a, argsOffset, {program->threads[0], program->threads[1], program->threads[2]});
    m_ComputeEncoder->endEncoding();
    m_ComputeEncoder.reset();
}
