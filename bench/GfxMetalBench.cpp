// The Metal device's cost over the stand-in (checks and the call record off): a frame of 1,000 draws, each
// setting programs with a 16-byte constant and drawing a quad, against the encoder calls such a frame needs
// made directly on the stand-in; and 256-byte constant blocks from the scratch buffer against a bump
// pointer into one preallocated buffer. Both measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

namespace
{
// Sizes both draw loops and the direct path's constant buffer, so the two sides always issue the
// same number of draws.
constexpr int32_t kMetalDraws = 1000;

// Both benchmarks build their device from this, so neither side's time includes validation or
// trace recording.
host::MTLDeviceConfig QuietConfig()
{
    host::MTLDeviceConfig c;
    c.validation = false;
    c.recordTrace = false;
    return c;
}

// Packs a program blob: a 4-byte offset to the text, the NUL-terminated entry name, then the text
// without a terminator. For "vmain" the text starts at 4 + 5 + 1 = 10, so the first four bytes
// hold 10.
std::vector<uint8_t> Code(const char* entry, const char* text)
{
    // The first four bytes are only reserved here, because the offset is not known until the name
    // has been appended.
    std::vector<uint8_t> code(4);
    code.insert(code.end(), entry, entry + strlen(entry) + 1);
    const uint32_t offset = static_cast<uint32_t>(code.size());
    memcpy(code.data(), &offset, 4);
    code.insert(code.end(), text, text + strlen(text));
    return code;
}

// Set-up happens once; each iteration then times one frame through the device and one straight on
// the encoder. The framework's own time covers both halves, so the comparison is in the counters.
void BM_GfxMetalFrame(benchmark::State& state)
{
    ExecuteRuntimeInitializations(); // the graphics caps the device's set-up fills
    host::Strong<host::MTLDevice> mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(QuietConfig()));
    host::Strong<host::MTLCommandQueue> queue = mtl->newCommandQueue();
    InitMetalCaps(*mtl, 120000, 256.0f);
    CreateTextureIdMap();
    LookupMetalClasses();
    // The device is given raw pointers. mtl and queue are locals that outlive it, since it is
    // deleted before they go out of scope.
    GfxDeviceMetal* device = new GfxDeviceMetal(mtl.get(), queue.get());
    SetRenderThreadGfxDevice(device);
    RenderSurfaceMetal* color = NewMetalDisplaySurface(true, 64, 64);
    // The device's display surface and the direct pass both render into this one texture, so the
    // target is the same on both sides.
    host::Strong<host::MTLTexture> target =
        mtl->newTextureWithDescriptor(host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatBGRA8Unorm, 64, 64, false));
    SetMetalSurfaceTexture(color, target.get());
    // Called once, ahead of the loop. Iterations call only PresentFrame, so every frame after the
    // first starts from the state PresentFrame leaves.
    device->StartFrame(color, nullptr);

    const char* text = "vertex float4 vmain() {}\nfragment half4 fmain() {}\n";
    const std::vector<uint8_t> vs = Code("vmain", text), fs = Code("fmain", text);
    GpuProgramMetal* vp = new GpuProgramMetal();
    GpuProgramMetal* fp = new GpuProgramMetal();
    vp->CreateFromCode(kGpuProgramMetalVS, vs.data(), vs.size(), nullptr);
    fp->CreateFromCode(kGpuProgramMetalFS, fs.data(), fs.size(), nullptr);
    vp->channelBindings[0] = 0;
    GpuProgramParameters vparams, fparams;
    vparams.AddConstantBuffer("VGlobals", 128, 0);
    // The inner AddConstantBuffer runs first and its result ties _Color to FGlobals. The block is
    // 16 bytes, the same amount the direct loop copies per draw.
    fparams.AddVectorParam("_Color", 0, 0, 0, 4, fparams.AddConstantBuffer("FGlobals", 16, 0), nullptr);
    vparams.MakeReady();
    fparams.MakeReady();
    // Words 2 to 5 are the colour as float bits, (1, 0, 0, 1). The direct loop copies those same
    // 16 bytes from values + 2, so moving them means changing that offset too.
    const uint32_t values[] = {0xFFFF, 0u | (1u << 16), 0x3F800000, 0, 0, 0x3F800000, 0xFFFF, 0, 0xFFFFFFFFu};
    ShaderPrograms programs = {};
    programs.programs[kShaderVertex] = vp;
    programs.programs[kShaderFragment] = fp;
    programs.parameters[kShaderVertex] = &vparams;
    programs.parameters[kShaderFragment] = &fparams;
    programs.parameterValues[kShaderFragment] = reinterpret_cast<const uint8_t*>(values);
    programs.parameterValueSizes[kShaderFragment] = sizeof(values);
    const float quad[18] = {};
    // The stride is 12 bytes, three floats per vertex, so the 72 bytes of quad hold the six
    // vertices that each draw uses.
    GfxBufferDesc desc = {sizeof(quad), kGfxBufferVertex, 0, 12};
    GfxBuffer* buffer = device->CreateBuffer(desc, quad, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    const VertexStreamSource stream = {buffer, 12, 0};
    DrawBuffersRange range = {};
    range.vertexCount = 6;

    // The reference: the same calls for the same frame, straight on the encoder.
    host::MTLRenderPipelineDescriptor pd;
    // The pipeline takes its functions from the programs created above, so both sides draw with
    // the same shaders.
    pd.vertexFunction = host::Strong<host::MTLFunction>(vp->GetFunction(kMetalNoRemap));
    pd.fragmentFunction = host::Strong<host::MTLFunction>(fp->GetFunction(kMetalNoRemap));
    pd.colorAttachments[0].pixelFormat = host::MTLPixelFormatBGRA8Unorm;
    host::Strong<host::MTLRenderPipelineState> pipeline = mtl->newRenderPipelineStateWithDescriptor(pd, nullptr);
    // Each draw owns 512 bytes: a 256-byte vertex block, then a 256-byte fragment block. 1,000
    // draws need 512,000 bytes, and the last draw ends exactly there.
    host::Strong<host::MTLBuffer> constants = mtl->newBufferWithLength(kMetalDraws * 2 * 256, 0);
    host::Strong<host::MTLBuffer> vertices = mtl->newBufferWithBytes(quad, sizeof(quad), 0);

    double deviceSeconds = 0, directSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < kMetalDraws; ++i)
        {
            // Programs are set again for every draw although they never change, so the cost of
            // setting them is counted 1,000 times a frame.
            device->SetShadersThreadable(programs);
            device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, 1);
        }
        // Presenting is inside the timed span, to stand against the endEncoding and commit of the
        // direct path.
        device->PresentFrame();
        auto t1 = std::chrono::steady_clock::now();
        host::Strong<host::MTLCommandBuffer> cb = queue->commandBuffer();
        host::MTLRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = host::MTLLoadActionClear;
        pass.colorAttachments[0].storeAction = host::MTLStoreActionStore;
        host::Strong<host::MTLRenderCommandEncoder> encoder = cb->renderCommandEncoderWithDescriptor(pass);
        encoder->setRenderPipelineState(pipeline.get());
        uint8_t* bytes = static_cast<uint8_t*>(constants->contents());
        for (int32_t i = 0; i < kMetalDraws; ++i)
        {
            // Only the fragment block is written, as only the fragment program has parameter
            // values on the device side. Draw 3 binds its vertex block at 1536 and its fragment
            // block at 1792.
            memcpy(bytes + i * 512 + 256, values + 2, 16);
            encoder->setVertexBuffer(constants.get(), static_cast<size_t>(i) * 512, 0);
            encoder->setFragmentBuffer(constants.get(), static_cast<size_t>(i) * 512 + 256, 0);
            encoder->setVertexBuffer(vertices.get(), 0, 1);
            encoder->drawPrimitives(host::MTLPrimitiveTypeTriangle, 0, 6, 1);
        }
        encoder->endEncoding();
        cb->commit();
        auto t2 = std::chrono::steady_clock::now();
        deviceSeconds += std::chrono::duration<double>(t1 - t0).count();
        directSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Placed after t2, so its cost falls in neither total.
        mtl->CompleteAll();
    }
    // Direct time over device time: 100 us direct against 200 us through the device gives 0.5, so
    // higher is better for the device.
    state.counters["ratio_vs_direct"] = deviceSeconds > 0 ? directSeconds / deviceSeconds : 0;
    const double iterations = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["device_us"] = deviceSeconds * 1e6 / iterations;
    state.counters["direct_us"] = directSeconds * 1e6 / iterations;
    // The buffer and programs are destroyed through the device, so these calls must come before it
    // is deleted.
    device->DeleteBuffer(buffer);
    device->DestroyGpuProgram(vp);
    device->DestroyGpuProgram(fp);
    delete device;
    SetRenderThreadGfxDevice(nullptr);
    DeleteMetalDisplaySurface(color);
    DestroyTextureIdMap();
}
BENCHMARK(BM_GfxMetalFrame)->Unit(benchmark::kMicrosecond);

// Each iteration hands out 4,096 blocks of 256 bytes, 1 MiB in all, first from the scratch buffer
// and then by bumping an offset.
void BM_GfxMetalScratch(benchmark::State& state)
{
    constexpr int32_t kBlocks = 4096;
    host::Strong<host::MTLDevice> mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(QuietConfig()));
    MetalScratchContext context;
    context.device = mtl.get();
    MetalScratchBuffer scratch(context, 0, 4u << 20, 16, 4);
    host::Strong<host::MTLBuffer> flat = mtl->newBufferWithLength(kBlocks * 256, 0);
    uint32_t frame = 1;
    double scratchSeconds = 0, bumpSeconds = 0;
    uintptr_t sink = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        // Both frame numbers are set before NewFrame. The last completed frame is always the one
        // just before, so no earlier frame counts as still in flight.
        context.frameNumber = static_cast<int32_t>(frame);
        context.lastCompletedFrame = static_cast<int32_t>(frame - 1);
        scratch.NewFrame();
        for (int32_t i = 0; i < kBlocks; ++i)
            sink += reinterpret_cast<uintptr_t>(scratch.Allocate(256, nullptr, 64));
        ++frame;
        auto t1 = std::chrono::steady_clock::now();
        uint8_t* base = static_cast<uint8_t*>(flat->contents());
        size_t position = 0;
        for (int32_t i = 0; i < kBlocks; ++i)
        {
            // Rounds up to a multiple of 64. Steps of 256 are already aligned, so the position
            // never changes, but the bump path still pays for the arithmetic.
            position = (position + 63) & ~static_cast<size_t>(63);
            sink += reinterpret_cast<uintptr_t>(base + position);
            // Without this in the loop, the compiler could reduce the whole sum to a formula and
            // leave nothing to time.
            benchmark::DoNotOptimize(sink);
            position += 256;
        }
        auto t2 = std::chrono::steady_clock::now();
        scratchSeconds += std::chrono::duration<double>(t1 - t0).count();
        bumpSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ratio_vs_bump"] = scratchSeconds > 0 ? bumpSeconds / scratchSeconds : 0;
}
BENCHMARK(BM_GfxMetalScratch)->Unit(benchmark::kMicrosecond);
} // namespace
