// The device client's cost: a frame of 1,000 draws (four state sets, programs with 256 bytes of
// parameters, a world matrix and a draw each) recorded on the main thread and replayed by the render
// thread onto a device with nothing behind it, against the same calls made on that device directly,
// measured in the same run up to the last fence. Recording copies every call's record into the ring, so
// against a device whose calls cost nothing the recording alone bounds the ratio (ratio_recording_only).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

namespace
{
constexpr int32_t kDeviceDraws = 1000;
std::atomic<int64_t> s_WorkerSleeps{0};

// A device with nothing behind it: the calls of the frame reach no back end and log nothing, but the base
// state every device keeps (the world matrix) is kept, on the direct road as on the render thread.
struct NullGfxDevice : TraceGfxDevice
{
    int64_t work = 0;
    void SetBlendState(const DeviceBlendState*) override { ++work; }
    void SetDepthState(const DeviceDepthState*) override { ++work; }
    void SetRasterState(const DeviceRasterState*) override { ++work; }
    void SetStencilState(const DeviceStencilState*, int32_t) override { ++work; }
    void SetShadersMainThread(const ShaderPrograms& p, const ShaderPropertySheet*, const ShaderPropertySheet*) override { work += p.parameterValueSizes[1]; }
    void SetWorldMatrix(const Matrix4x4f& m) override
    {
        GfxDevice::SetWorldMatrix(m);
        work += static_cast<int64_t>(m[12]);
    }
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t streams, const DrawBuffersRange*, int32_t ranges, VertexDeclaration*, uint32_t) override
    {
        work += streams + ranges;
    }
    uint32_t InsertCPUFence() override { return 0; }
};

void Frame(GfxDevice& device, const DeviceBlendState* blend, const DeviceDepthState* depth, const DeviceRasterState* raster, const DeviceStencilState* stencil)
{
    static uint8_t values[256];
    ShaderPrograms programs = {};
    programs.programs[1] = reinterpret_cast<GpuProgram*>(values);
    programs.parameterValues[1] = values;
    programs.parameterValueSizes[1] = sizeof(values);
    VertexStreamSource stream = {nullptr, 32, 0};
    DrawBuffersRange range = {0, 0, 36, 0, 0, 24, 1, 0};
    Matrix4x4f world = Matrix4x4f::identity;
    for (int32_t i = 0; i < kDeviceDraws; ++i)
    {
        device.SetBlendState(blend);
        device.SetDepthState(depth);
        device.SetRasterState(raster);
        device.SetStencilState(stencil, 0);
        device.SetShadersMainThread(programs, nullptr, nullptr);
        world[12] = static_cast<float>(i & 1);
        device.SetWorldMatrix(world);
        device.DrawBuffers(nullptr, &stream, 1, &range, 1, nullptr, 0x81);
    }
}

void BM_GfxClientRecordReplay(benchmark::State& state)
{
    NullGfxDevice direct;
    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, kMemGfxDevice, 0u, 0x800000u);
    NullGfxDevice* real = OrvixNew<NullGfxDevice>(kMemGfxDevice);
    client->AttachRealDevice(real);
    client->CurrentStream().SetReaderBlockingCallback([](bool blocking) {
        if (blocking)
            s_WorkerSleeps.fetch_add(1);
    });
    client->StartWorkerThread();
    const GfxBlendStateDesc blendDesc = {};
    const GfxDepthStateDesc depthDesc = {1, 4};
    const GfxRasterStateDesc rasterDesc = {2, 0, 0, 1, {}};
    const GfxStencilStateDesc stencilDesc = {};
    const DeviceBlendState* blend = client->CreateBlendState(blendDesc);
    const DeviceDepthState* depth = client->CreateDepthState(depthDesc);
    const DeviceRasterState* raster = client->CreateRasterState(rasterDesc);
    const DeviceStencilState* stencil = client->CreateStencilState(stencilDesc);
    double directSeconds = 0, threadedSeconds = 0, recordSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        Frame(direct, blend, depth, raster, stencil);
        auto t1 = std::chrono::steady_clock::now();
        Frame(*client, blend, depth, raster, stencil);
        auto tr = std::chrono::steady_clock::now();
        client->WaitOnCPUFence(client->InsertCPUFence());
        auto t2 = std::chrono::steady_clock::now();
        recordSeconds += std::chrono::duration<double>(tr - t1).count();
        directSeconds += std::chrono::duration<double>(t1 - t0).count();
        threadedSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(direct.work);
    state.counters["ratio_vs_direct"] = threadedSeconds > 0 ? directSeconds / threadedSeconds : 0;
    const double iterations = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["direct_us"] = directSeconds * 1e6 / iterations;
    state.counters["threaded_us"] = threadedSeconds * 1e6 / iterations;
    state.counters["record_us"] = recordSeconds * 1e6 / iterations;
    // The ratio a render thread that replayed in no time would reach: recording alone bounds it.
    state.counters["ratio_recording_only"] = recordSeconds > 0 ? directSeconds / recordSeconds : 0;
    // How often the render thread ran dry and slept a frame: each sleep costs a wake-up.
    state.counters["worker_sleeps"] = static_cast<double>(s_WorkerSleeps.exchange(0)) / iterations;
    OrvixDelete(client, kMemGfxDevice);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}
BENCHMARK(BM_GfxClientRecordReplay)->Unit(benchmark::kMicrosecond);

// A draw's own properties: 1,000 draws, each handing the device a sheet of two vectors and a float that the
// caller changes before the next draw, threaded against direct. The threaded client must not wait for the
// render thread on any of them (per_draw_threaded_us against per_draw_direct_us).
struct SheetNullDevice : NullGfxDevice
{
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override { work += sheet.GetCount(); }
};

void PropertyFrame(GfxDevice& device, ShaderPropertySheet& sheet, ShaderPropertyName colour, ShaderPropertyName offset, ShaderPropertyName fade)
{
    VertexStreamSource stream = {nullptr, 32, 0};
    DrawBuffersRange range = {0, 0, 36, 0, 0, 24, 1, 0};
    for (int32_t i = 0; i < kDeviceDraws; ++i)
    {
        const float f = static_cast<float>(i);
        sheet.SetVector(colour, Vector4f(f, 1, 1, 1), 0);
        sheet.SetVector(offset, Vector4f(0, f, 0, 0), 0);
        sheet.SetFloat(fade, 0, f);
        device.SetShaderPropertiesCopied(sheet);
        device.DrawBuffers(nullptr, &stream, 1, &range, 1, nullptr, 0x81);
    }
}

void BM_GfxClientPerDrawProperties(benchmark::State& state)
{
    SheetNullDevice direct;
    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, kMemGfxDevice, 0u, 0x800000u);
    SheetNullDevice* real = OrvixNew<SheetNullDevice>(kMemGfxDevice);
    client->AttachRealDevice(real);
    client->StartWorkerThread();
    ShaderPropertySheet sheet(kMemShader);
    ShaderPropertyName colour = kShaderPropertyNameUnset, offset = kShaderPropertyNameUnset, fade = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(colour, "_BenchColor");
    ShaderPropertyNameInit(offset, "_BenchOffset");
    ShaderPropertyNameInit(fade, "_BenchFade");
    double directSeconds = 0, threadedSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        PropertyFrame(direct, sheet, colour, offset, fade);
        auto t1 = std::chrono::steady_clock::now();
        PropertyFrame(*client, sheet, colour, offset, fade);
        client->WaitOnCPUFence(client->InsertCPUFence());
        auto t2 = std::chrono::steady_clock::now();
        directSeconds += std::chrono::duration<double>(t1 - t0).count();
        threadedSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(direct.work);
    const double draws = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1) * kDeviceDraws;
    state.counters["per_draw_direct_us"] = directSeconds * 1e6 / draws;
    state.counters["per_draw_threaded_us"] = threadedSeconds * 1e6 / draws;
    OrvixDelete(client, kMemGfxDevice);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}
BENCHMARK(BM_GfxClientPerDrawProperties)->Unit(benchmark::kMicrosecond);
} // namespace
