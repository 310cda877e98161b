// The capabilities the Metal device reports, and compute programs with their dispatches.
#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// Fills the tables of what the Metal device can do, and creates and runs compute programs.
// InitMetalCaps writes the shared GraphicsCaps and s_MetalCaps, which later code reads to choose
// its path, as the indirect dispatch does. A dispatch has a fixed order: BeginComputeDispatch
// opens an encoder and makes the program current, the update methods bind constants and resources,
// and a dispatch method records the work and closes the encoder. The update and dispatch methods
// rely on EnsureComputeState, which sets the pipeline but opens no encoder, so without a begin
// they do nothing.
MetalCaps s_MetalCaps = {};

// The handle type is the OpenGL ES device's too: this device's record is its own type behind it.
struct alignas(16) ComputeProgramMetal
{
    // A second strong reference beside the one in m_ComputePipelines; DestroyComputeProgram
    // compares the two to find the cache entry.
    host::Strong<host::MTLComputePipelineState> pipeline;
    // Threads per threadgroup in x, y and z, taken from the last 12 bytes of the program's code
    // and passed along with each dispatch.
    uint32_t threads[3];
};
// A plain cast, so a null handle gives a null pointer, and the callers test for that before they
// use it.
ComputeProgramMetal* AsMetal(ComputeProgramHandle program) { return reinterpret_cast<ComputeProgramMetal*>(program); }
// Adds 63 and clears the low six bits: 0 stays 0, 1 becomes 64, 64 stays 64 and 65 becomes 128.
size_t RoundUpTo64(size_t value) { return (value + 63) & ~size_t(63); }
} // namespace

// Hands out the one shared record itself, not a copy. Until InitMetalCaps has run, its flags are
// all zero.
MetalCaps& GetMetalCaps() { return s_MetalCaps; }

// The per-format words the texture and render-texture layers ask (graphics format numbering), from the
// texture and render-texture support tables: a format is sampled when its texture format is supported,
// rendered (and written by shaders, sRGB and packed formats apart) when its render-texture format is.
void FillMetalFormatCaps(GraphicsCaps& caps)
{
    // Starts at 1, so the entry for format 0 is left as it was. The support tables and
    // hasDepthTextures must be filled before this runs, because each entry is worked out from
    // them.
    for (int32_t g = 1; g < kGLFormatCount; ++g)
    {
        const GfxFormat format = static_cast<GfxFormat>(g);
        const TextureFormatDesc& desc = GetTextureFormatDescription(format);
        int32_t bits = 0;
        // Depth formats skip the support tables: they can all be sampled and rendered, or not at
        // all, as hasDepthTextures says.
        if (IsDepthFormat(format))
            bits = caps.hasDepthTextures ? kFormatCapSample | kFormatCapRender : 0;
        else
        {
            // Texture format 0 counts as having no texture format, and the upper bound keeps the
            // index inside the support table.
            if (desc.textureFormat > 0 && desc.textureFormat < static_cast<uint32_t>(kTextureFormatSupportCount) &&
                caps.textureFormatSupport[desc.textureFormat])
                bits |= kFormatCapSample;
            // Being renderable also grants sampling, even if the test above did not. The
            // conditional covers both the sRGB and the packed test, so either one is enough to
            // withhold random write.
            if (desc.renderTextureFormat < static_cast<uint32_t>(kRenderTextureFormatSupportCount) &&
                caps.renderTextureFormatSupport[desc.renderTextureFormat] && !IsCompressedFormat(format))
                bits |= kFormatCapSample | kFormatCapRender | (IsSRGBFormat(format) || (desc.flags & kFormatFlagPacked) ? 0 : kFormatCapRandomWrite);
        }
        // Assigned rather than merged, so a second run leaves no bits from the first.
        caps.formatCaps[g] = bits;
    }
}

void InitMetalCaps(host::MTLDevice& device, int32_t osVersion, float videoMemoryMB)
{
    ConsolePrint("Initializing Metal device caps: %s\n", device.name().c_str());
    // The three feature sets are asked for once here, and most of the device-dependent values
    // below are derived from these flags.
    const bool f2 = device.supportsFeatureSet(host::MTLFeatureSet_iOS_GPUFamily2_v1);
    const bool f3 = device.supportsFeatureSet(host::MTLFeatureSet_iOS_GPUFamily3_v1);
    const bool f3b = device.supportsFeatureSet(host::MTLFeatureSet_iOS_GPUFamily3_v2);

    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererText = CoreString(device.name().c_str());
    caps.vendorText = CoreString("Apple");
    caps.versionText = caps.apiVersionText = caps.driverText = CoreString("Metal");
    // Family 2 adds bit 21 to the fixed set. Bit 14 (0x4000) is part of 0xCFF7, and
    // CreateComputeProgram refuses to work without it.
    caps.shaderFeatureBits = 0xCFF7u | (f2 ? 0x200000u : 0u);
    caps.videoMemoryMB = videoMemoryMB;
    caps.graphicsTier = 1;
    // Metal's clip space and texture origin differ from OpenGL's, so both OpenGL conventions are
    // switched off.
    caps.usesOpenGLClipSpace = 0;
    caps.usesGLTextureOrigin = 0;
    caps.vertexChannelMask = 134;
    // Format 0 and the formats from 11 up get all four bits (15); formats 1 to 10 get 14, which
    // lacks bit 0.
    for (int32_t f = 0; f < kVertexFormatCount; ++f)
        caps.vertexFormatMasks[f] = (f == 0 || f >= 11) ? 15 : 14;
    caps.maxAnisotropy = 16;
    caps.maxTextureUnits = 31;
    caps.maxTextureSize = caps.maxCubeMapSize = caps.maxRenderbufferSize = 4096;
    caps.maxTextureArraySlices = 2048;
    caps.maxColorAttachments = caps.simultaneousRenderTargets = f2 ? 8 : 4;
    caps.maxRandomWriteTargets = 8;
    caps.hasAnisotropicFiltering = caps.hasMipLevelRange = caps.hasMSAA = caps.hasBlendPerTarget = 1;
    caps.hasMirrorOnce = 0;
    caps.has3DTextures = caps.has3DAndArrayTextures = 1;
    caps.hasRenderToCubemap = caps.hasRenderTo3D = caps.hasMipMappedRenderTextures = 1;
    // Multisampled surfaces resolve into plain textures; only a memoryless one keeps its samples in tile memory.
    caps.hasMSAATextureArrays = caps.hasMSAASampling = caps.hasMSAAArraySampling = 0;
    caps.npotSupport = caps.npotSupportCopy = 2;
    caps.hasSRGB = caps.hasDepthTextures = caps.hasDepthStencilTextures = 1;
    // Depth textures sample with a compare function, so shadow maps are native depth textures.
    caps.hasShadowSamplers = caps.hasShadowSamplersCopy = caps.hasShadowSamplersThirdCopy = 1;
    caps.copyTextureMask = 31;
    caps.metalDeferredShading = f2 ? 1 : 0;
    // Texture formats by the engine's numbering.
    auto setFormats = [&](int32_t from, int32_t to, bool value) {
        // Both ends are included, and the table size cuts the range short, so a range reaching
        // past the last known format writes nothing outside the array.
        for (int32_t f = from; f <= to && f < kTextureFormatSupportCount; ++f)
            caps.textureFormatSupport[f] = value ? 1 : 0;
    };
    // The ranges from here on do not overlap, so their order is free. A number that is in none of
    // them, such as 23 or 71, keeps what the table already held.
    setFormats(1, 9, true);
    setFormats(13, 22, true);
    setFormats(30, 33, true);
    setFormats(41, 47, true);
    setFormats(62, 70, true);
    setFormats(72, 72, true);
    setFormats(74, 83, true);
    setFormats(86, 89, true);
    // These two ranges depend on the GPU: 48 to 59 need family 2, and 90 and 91 need the second
    // version of family 3.
    setFormats(48, 59, f2);
    setFormats(90, 91, f3b);
    setFormats(10, 12, false);
    setFormats(24, 27, false);
    // The depth and shadow-map formats (1 and 3) have no colour pixel format: their depth surface is the texture.
    for (int32_t f = 0; f < kRenderTextureFormatSupportCount; ++f)
        caps.renderTextureFormatSupport[f] = f == 1 || f == 3 || GetMetalRenderTexturePixelFormat(f, false) != 0 ? 1 : 0;

    MetalCaps& m = s_MetalCaps;
    m.storeAndResolve = f3b;
    // Set only when neither family 3 feature set is there.
    m.clearResolvedFlags = !f3 && !f3b;
    m.depthResolve = f3;
    m.indirectDraws = f3;
    m.exchangeStencilFaces = osVersion < 80100;
    // The next three flags ask the runtime whether the method or property exists, not which system
    // version is running, so code can test the flag before it uses one of them.
    m.offsetOnlyBinding = device.instancesRespondToSelector("MTLRenderCommandEncoder", "setVertexBufferOffset:atIndex:");
    m.textureViewsWithLevels = device.instancesRespondToSelector("MTLTexture", "newTextureViewWithPixelFormat:textureType:levels:slices:");
    m.descriptorUsage = device.classHasProperty("MTLTextureDescriptor", "usage");
    m.memoryless = osVersion >= 100000;
    // Needs both the system version behind memoryless and the newer GPU feature set; either one
    // alone leaves it off.
    m.memorylessMSAA = m.memoryless && f3b;
    // Sample counts: bit n for n samples; every count when the device cannot be asked.
    m.sampleCounts = 0;
    std::string lowerName = device.name();
    // Lower case makes the vendor searches below ignore case. The lambda takes unsigned char
    // because tolower is undefined for negative values other than EOF.
    std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    m.vendorAMD = lowerName.find("amd") != std::string::npos;
    m.vendorApple = lowerName.find("apple") != std::string::npos;
    m.vendorIntel = lowerName.find("intel") != std::string::npos;
    m.vendorNVIDIA = lowerName.find("nvidia") != std::string::npos;
    caps.hasWideColor = f3b ? 1 : 0;
    caps.hasNativeRenderPasses = 1;
    const bool asks = device.respondsToSelector("supportsTextureSampleCount:");
    // A device that takes 1, 2 and 4 samples gets bits 1, 2 and 4, which is 0x16. The shift is
    // done in 64 bits because bit 32 would not fit in 32.
    for (uint32_t n = 1; n <= 32; ++n)
        if (!asks || device.supportsTextureSampleCount(n))
            m.sampleCounts |= 1ull << n;
    // One mask serves sRGB, linear and depth surfaces alike, since the device is asked by count
    // and not by format.
    std::fill(std::begin(caps.sampleCountsSRGB), std::end(caps.sampleCountsSRGB), m.sampleCounts);
    std::fill(std::begin(caps.sampleCountsLinear), std::end(caps.sampleCountsLinear), m.sampleCounts);
    std::fill(std::begin(caps.sampleCountsDepth), std::end(caps.sampleCountsDepth), m.sampleCounts);
    // Surfaces asked to be memoryless are made so, and must then neither load nor store.
    caps.hasMemorylessRenderTargets = m.memoryless ? 1 : 0;
    caps.hasMemorylessMSAA = m.memorylessMSAA ? 1 : 0;
    // Must follow the texture and render-texture tables and hasDepthTextures set above, as the
    // per-format words are built from them.
    FillMetalFormatCaps(caps);
    // Render textures take the powers of two up to the record's maximum: the largest run the device renders.
    caps.gles.maxSamples = 1;
    // Stops at the first missing power of two: a mask with 1, 2 and 4 gives 4, and one with 1, 2
    // and 8 gives 2, because 4 is absent.
    for (uint32_t n = 2; n <= 32 && (m.sampleCounts & (1ull << n)); n *= 2)
        caps.gles.maxSamples = static_cast<int32_t>(n);
    // Stereo eye targets: 2D ones multisample with any count above 1; arrays are never made multisampled.
    caps.hasMSAADoubleWideEyeTargets = (m.sampleCounts & ~3ull) != 0 ? 1 : 0;
    caps.hasMSAAArrayEyeTargets = 0;
}

// ---- compute

host::MTLComputePipelineState* GfxDeviceMetal::GetComputePipeline(host::MTLFunction* function)
{
    // The cache is keyed by the function's address. Each entry also holds a strong reference to
    // the function, so the address cannot be reused by another function while the entry exists.
    auto found = m_ComputePipelines.find(function);
    if (found != m_ComputePipelines.end())
        return found->second.pipeline.get();
    // The descriptor can come back null. The error text is then filled in by hand below, so that
    // the message that follows still has a reason to print.
    std::unique_ptr<host::MTLComputePipelineDescriptor> d = NewMetalDescriptor<host::MTLComputePipelineDescriptor>(kMetalClassComputePipelineDescriptor);
    host::NSError error;
    ComputePipelineEntry entry;
    entry.function = host::Strong<host::MTLFunction>(function);
    if (d)
    {
        d->computeFunction = entry.function;
        entry.pipeline = m_MTLDevice->newComputePipelineStateWithDescriptor(*d, &error);
    }
    else
        error.localizedDescription = "no compute pipeline descriptor class";
    if (!entry.pipeline)
        ConsolePrint("Metal: Error creating compute pipeline state: %s\n%s\n", error.localizedDescription.c_str(), error.localizedFailureReason.c_str());
    // Failures are cached too: the function would fail again.
    return m_ComputePipelines.emplace(function, std::move(entry)).first->second.pipeline.get();
}

// The code is Metal source text followed by three 32-bit thread counts. Returns null on any
// failure, having kept no program object.
ComputeProgramHandle GfxDeviceMetal::CreateComputeProgram(const uint8_t* code, size_t size)
{
    if (!(GetGraphicsCaps().shaderFeatureBits & (1u << 14)) || !code || size < 12)
        return nullptr;
    // The text stops before the 12-byte tail, and the size test above keeps this subtraction from
    // wrapping.
    const std::string text(reinterpret_cast<const char*>(code), size - 12);
    host::Strong<host::MTLLibrary> library = CompileMetalLibrary(*m_MTLDevice, text, true, kMetalNoRemap);
    if (!library)
    {
        ConsolePrint("Metal: Failed to create compute library\n");
        return nullptr;
    }
    // The kernel must be called computeMain in the source; no other entry name is looked up.
    host::Strong<host::MTLFunction> function = library->newFunctionWithName("computeMain");
    if (!function)
    {
        ConsolePrint("Metal: Failed to get shader entry point\n");
        return nullptr;
    }
    // This pointer is borrowed from the cache. The program takes its own reference below, before
    // anything can remove the entry.
    host::MTLComputePipelineState* pipeline = GetComputePipeline(function.get());
    if (!pipeline)
        return nullptr;
    // The allocation label must be the same one that DestroyComputeProgram passes to OrvixDelete.
    ComputeProgramMetal* program = OrvixNew<ComputeProgramMetal>(kMemGfxDevice);
    program->pipeline = host::Strong<host::MTLComputePipelineState>(pipeline);
    // Copied byte by byte because the tail follows text of any length and may not be aligned for
    // uint32_t.
    memcpy(program->threads, code + size - 12, 12);
    // Multiplied in 64 bits: 65536 x 65536 x 1 would wrap to 0 in 32 bits and pass the limit test.
    const uint64_t threads = uint64_t(program->threads[0]) * program->threads[1] * program->threads[2];
    if (threads > pipeline->maxTotalThreadsPerThreadgroup())
    {
        ConsolePrint("Metal: Compute shader has %d threads in a threadgroup which is more than the supported max of %d in this device\n",
            static_cast<int32_t>(std::min<uint64_t>(threads, INT_MAX)), static_cast<int32_t>(pipeline->maxTotalThreadsPerThreadgroup()));
        ComputeProgramHandle handle = reinterpret_cast<ComputeProgramHandle>(program);
        // Going through the normal destroy path also drops the pipeline that GetComputePipeline
        // has just cached.
        DestroyComputeProgram(handle);
        return nullptr;
    }
    return reinterpret_cast<ComputeProgramHandle>(program);
}

void GfxDeviceMetal::DestroyComputeProgram(ComputeProgramHandle& handle)
{
    ComputeProgramMetal* program = AsMetal(handle);
    if (!program)
        return;
    // Runs before the program is deleted, since it compares against the program's own pipeline.
    // erase returns the next iterator, so the loop has no increment of its own.
    for (auto it = m_ComputePipelines.begin(); it != m_ComputePipelines.end();)
        it = it->second.pipeline.get() == program->pipeline.get() ? m_ComputePipelines.erase(it) : std::next(it);
    // Forgets the current program if it is this one, so that EnsureComputeState returns false
    // instead of following a freed pointer.
    if (m_ComputeProgram == handle)
        m_ComputeProgram = nullptr;
    OrvixDelete(program, kMemGfxDevice);
    handle = nullptr;
}

// Comes before the updates and the dispatch. A null handle changes nothing, not even the open
// pass.
void GfxDeviceMetal::BeginComputeDispatch(ComputeProgramHandle handle)
{
    ComputeProgramMetal* program = AsMetal(handle);
    if (!program)
        return;
    // A Metal command buffer can have only one encoder open at a time, so the pass and any earlier
    // compute encoder are ended before a new one is made.
    EndCurrentPass(true);
    if (m_ComputeEncoder)
        m_ComputeEncoder->endEncoding();
    m_ComputeEncoder.reset();
    EnsureCommandBuffer();
    m_ComputeEncoder = m_CommandBuffer->computeCommandEncoder();
    // A new encoder has nothing bound, so what was remembered about earlier bindings no longer
    // holds. Clearing m_ComputePipelineSet below makes the next EnsureComputeState set the
    // pipeline again.
    InvalidateState();
    m_ComputeProgram = handle;
    m_ComputePipelineSet = nullptr;
}

bool GfxDeviceMetal::EnsureComputeState()
{
    ComputeProgramMetal* program = AsMetal(m_ComputeProgram);
    if (!program)
        return false;
    if (!m_CommandBuffer)
        EnsureCommandBuffer();
    if (!m_ComputeEncoder)
        return false;
    // The pipeline is sent once per encoder, although the updates and the dispatch each come
    // through here.
    if (m_ComputePipelineSet != program->pipeline.get())
    {
        m_ComputeEncoder->setComputePipelineState(program->pipeline.get());
        m_ComputePipelineSet = program->pipeline.get();
    }
    return true;
}

void GfxDeviceMetal::UpdateComputeConstantBuffers(int32_t count, ComputeConstantBuffer**, uint32_t, size_t dataSize, const uint8_t* data,
    const uint32_t* sizes, const uint32_t* offsets, const int32_t* bindPoints)
{
    if (!EnsureComputeState() || count <= 0 || !data || !sizes || !offsets || !bindPoints)
        return;
    // The constants go through the draws' uploader in its compute row; a region the GPU reads is never rewritten.
    bool reserved = false;
    for (int32_t i = 0; i < count; ++i)
    {
        // Metal has 31 buffer slots, 0 to 30. The copy loop below repeats this test so that both
        // loops skip the same entries.
        if (bindPoints[i] < 0 || bindPoints[i] >= 31)
            continue;
        // The new region is taken at the first valid bind point only, so a call without one uses
        // no constant memory.
        if (!reserved)
            NewConstantRegion();
        reserved = true;
        m_ConstantOffsets[0][bindPoints[i]] = static_cast<uint32_t>(m_ConstantRegionSize);
        // Each block starts on a 64-byte boundary. From size 0, blocks of 20 and 100 bytes get
        // offsets 0 and 64, and the region ends at 192.
        m_ConstantRegionSize = RoundUpTo64(m_ConstantRegionSize + sizes[i]);
    }
    if (!reserved)
        return;
    // All the offsets must be set before this call, and the copies wait until after it, when a
    // missing block can be detected.
    FinishConstantLayout();
    if (!m_ConstantBlock)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        if (bindPoints[i] < 0 || bindPoints[i] >= 31)
            continue;
        uint8_t* destination = ConstantDestination(0, bindPoints[i]);
        // Bytes the caller's block lacks stay zero rather than being read past it.
        const size_t available = offsets[i] < dataSize ? std::min<size_t>(sizes[i], dataSize - offsets[i]) : 0;
        // With a size of 64, an offset of 100 and 120 bytes of data, 20 bytes are copied and the
        // other 44 stay zero.
        memset(destination, 0, sizes[i]);
        memcpy(destination, data + offsets[i], available);
        BindBuffer(0, m_ConstantBlock, m_ConstantBlockOffset + m_ConstantPosition + m_ConstantOffsets[0][bindPoints[i]], static_cast<uint32_t>(bindPoints[i]));
    }
}

void GfxDeviceMetal::UpdateComputeResources(const ComputeResourceBindings& bindings)
{
    if (!EnsureComputeState())
        return;
    for (int32_t i = 0; i < bindings.textureCount; ++i)
        if (bindings.textures[i] != 0)
        {
            // Two 16-bit numbers in one word: 0x00020005 gives texture index 5 and 2 as the next
            // argument. Unsigned arithmetic keeps the shift from dragging down a sign bit.
            const uint32_t packed = static_cast<uint32_t>(bindings.textureBindings[i]);
            BindTexture(0, static_cast<int32_t>(packed & 0xFFFFu), static_cast<int32_t>(packed >> 16), bindings.textures[i]);
        }
    // A kernel may change the counter of any buffer that has one, read-only or not.
    for (int32_t i = 0; i < bindings.bufferCount; ++i)
    {
        const BufferMetal* b = FindComputeBuffer(bindings.buffers[i]);
        BindComputeBuffer(0, bindings.buffers[i], static_cast<uint32_t>(bindings.bufferBindings[i]), b && b->HasCounter());
    }
    for (int32_t i = 0; i < bindings.uavCount; ++i)
    {
        // The top bit tells textures from buffers: 0x80000003 is a texture at index 3, and
        // 0x00000003 is a buffer at index 3.
        const uint32_t index = static_cast<uint32_t>(bindings.uavBindings[i]);
        if (index & 0x80000000u)
            BindTexture(0, static_cast<int32_t>(index & 0x7FFFFFFFu), -1, static_cast<TextureID>(bindings.uavs[i]));
        else
            BindComputeBuffer(0, bindings.uavs[i], index, true);
    }
}

// The pipeline comes from the program given to BeginComputeDispatch but the thread counts from
// this handle, so both calls must be given the same program.
void GfxDeviceMetal::DispatchComputeProgram(ComputeProgramHandle handle, int32_t x, int32_t y, int32_t z)
{
    ComputeProgramMetal* program = AsMetal(handle);
    // Each dispatch runs on the encoder its own BeginComputeDispatch opened, with the resources bound there.
    if (!program || !EnsureComputeState())
        return;
    // A count of zero or less records no dispatch, yet the encoder is still closed below.
    if (x > 0 && y > 0 && z > 0)
        m_ComputeEncoder->dispatchThreadgroups({static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)},
            {program->threads[0], program->threads[1], program->threads[2]});
    EndComputeEncoder();
}

void GfxDeviceMetal::DispatchComputeProgramIndirect(ComputeProgramHandle handle, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    ComputeProgramMetal* program = AsMetal(handle);
    BufferMetal* args = FindComputeBuffer(argsBuffer);
    if (!program || !args)
        return;
    host::MTLBuffer* a = args->GetMTLBuffer();
    // The three group counts must lie inside the buffer's data, for the GPU as for the CPU.
    if (argsOffset > args->GetDataSize() || args->GetDataSize() - argsOffset < 12)
        return;
    // The CPU reads the three counts here and takes the direct route. A count above INT_MAX turns
    // negative in the cast and is dropped there.
    if (!GetMetalCaps().indirectDraws)
    {
        uint32_t groups[3];
        memcpy(groups, args->region.contents + args->GetDataBindOffset() + argsOffset, 12);
        DispatchComputeProgram(handle, static_cast<int32_t>(groups[0]), static_cast<int32_t>(groups[1]), static_cast<int32_t>(groups[2]));
        return;
    }
    if (!EnsureComputeState())
        return;
    // The GPU reads the arguments itself and they pass through no bind call, so their use by this
    // command buffer is recorded here.
    args->RecordGpuUse(m_CommandBuffer.get(), false);
    m_ComputeEncoder->dispatchThreadgroupsWithIndirectBuffer(a, args->GetDataBindOffset() + argsOffset, {program->threads[0], program->threads[1], program->threads[2]});
    EndComputeEncoder();
}

void GfxDeviceMetal::EndComputeEncoder()
{
    if (m_ComputeEncoder)
        m_ComputeEncoder->endEncoding();
    m_ComputeEncoder.reset();
    // The next encoder starts without a pipeline, so the remembered one must go too.
    m_ComputePipelineSet = nullptr;
}
