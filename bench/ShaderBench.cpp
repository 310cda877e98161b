// Pass application and property sheets against plain loops doing the same work, measured in the same run:
// - MaterialSetPass of a material with 8 properties (variant cached, a recording device) against a loop
//   writing the same values and the program handle into a buffer (plain_loop_vs_set_pass >= 0.25);
// - set and find of 64 names in a property sheet against a dense hash map of int to float
//   (sheet_vs_dense_hash >= 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <sparsehash/dense_hash_map>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "bench/BenchObjectModel.h"

namespace
{
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int32_t kProperties = 8;

// Keeps what a pass hands over instead of logging it.
class RecordingDevice : public TraceGfxDevice
{
public:
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet*, const ShaderPropertySheet*) override
    {
        program = programs.programs[kShaderVertex];
        const int32_t size = programs.parameterValueSizes[kShaderVertex];
        if (size > 0 && static_cast<size_t>(size) <= sizeof(values))
            memcpy(values, programs.parameterValues[kShaderVertex], static_cast<size_t>(size));
    }
    const DeviceBlendState* CreateBlendState(const GfxBlendStateDesc&) override { return &m_Blend; }
    const DeviceDepthState* CreateDepthState(const GfxDepthStateDesc&) override { return &m_Depth; }
    const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc&) override { return &m_Stencil; }
    const DeviceRasterState* CreateRasterState(const GfxRasterStateDesc&) override { return &m_Raster; }
    void SetBlendState(const DeviceBlendState* s) override { blend = s; }
    void SetDepthState(const DeviceDepthState* s) override { depth = s; }
    void SetRasterState(const DeviceRasterState* s) override { raster = s; }
    void SetStencilState(const DeviceStencilState* s, int32_t) override { stencil = s; }
    GpuProgram* program = nullptr;
    const void* blend = nullptr;
    const void* depth = nullptr;
    const void* raster = nullptr;
    const void* stencil = nullptr;
    uint8_t values[1024];

private:
    DeviceBlendState m_Blend = {};
    DeviceDepthState m_Depth = {};
    DeviceStencilState m_Stencil = {};
    DeviceRasterState m_Raster = {};
};

GpuProgram* MakeProgram(int32_t, const ProgramSource&, CreateGpuProgramOutput&)
{
    GpuProgram* program = new GpuProgram();
    program->implKind = kGpuProgramImplGLES;
    return program;
}

const char* const kNames[kProperties] = {"_C0", "_C1", "_C2", "_C3", "_F0", "_F1", "_F2", "_F3"};

// One pass reading four colours and four floats.
SerializedShader* MakeForm()
{
    SerializedShader* form = OrvixNew<SerializedShader>(kMemShader);
    form->m_Name = "Bench/Eight";
    SerializedSubProgram sub;
    sub.m_GpuProgramType = 4;
    sub.programType = 4;
    const char code[] = "bench";
    sub.programCode.assign(reinterpret_cast<const uint8_t*>(code), reinterpret_cast<const uint8_t*>(code) + sizeof(code));
    for (int32_t i = 0; i < kProperties; ++i)
    {
        SerializedProperty prop;
        prop.m_Name = kNames[i];
        prop.m_Type = i < 4 ? kSerializedPropColor : kSerializedPropFloat;
        prop.m_DefValue[0] = 0.5f;
        form->m_PropInfo.m_Props.push_back(prop);
        sub.AddVectorParam(CoreString(kNames[i]), i * 16, 0, 0, i < 4 ? 4 : 1);
    }
    SerializedPass pass;
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    pass.programs[1].m_SubPrograms.push_back(sub);
    pass.programs[2].m_SubPrograms.push_back(sub);
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(pass);
    form->m_SubShaders.push_back(subShader);
    return form;
}

void BM_MaterialSetPassVsPlainLoop(benchmark::State& state)
{
    EnsureBenchObjectModel();
    ResetGraphicsCaps();
    GetGraphicsCaps().gles.acceptedProgramTypes[0] = 4;
    GetGraphicsCaps().gles.acceptedProgramTypeCount = 1;
    RecordingDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &MakeProgram);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(MakeForm(), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = MaterialCreate(shader);
    ShaderPassContext& context = GetDefaultPassContext();
    MaterialSetPass(*material, 0, context); // the variant is chosen and cached

    float reference[kProperties * 4] = {};
    uint8_t buffer[sizeof(reference) + sizeof(void*)];
    GpuProgram* handle = device.program;
    double oursSeconds = 0, referenceSeconds = 0;
    constexpr int32_t kRounds = 256;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int32_t i = 0; i < kRounds; ++i)
            benchmark::DoNotOptimize(MaterialSetPass(*material, 0, context));
        auto t1 = Clock::now();
        for (int32_t i = 0; i < kRounds; ++i)
        {
            for (int32_t p = 0; p < kProperties * 4; ++p)
                reference[p] = static_cast<float>(p + i);
            memcpy(buffer, reference, sizeof(reference));
            memcpy(buffer + sizeof(reference), &handle, sizeof(handle));
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    state.counters["plain_loop_vs_set_pass"] = referenceSeconds / oursSeconds;
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    SetGfxDevice(nullptr);
    SetRenderThreadGfxDevice(nullptr);
}
BENCHMARK(BM_MaterialSetPassVsPlainLoop)->Unit(benchmark::kMicrosecond);

void BM_SheetSetFindVsDenseHash(benchmark::State& state)
{
    EnsureBenchObjectModel();
    constexpr int32_t kNames64 = 64;
    std::vector<ShaderPropertyName> names;
    for (int32_t i = 0; i < kNames64; ++i)
    {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(id, ("_Bench" + std::to_string(i)).c_str());
        names.push_back(id);
    }
    ShaderPropertySheet sheet(kMemTempAlloc);
    google::dense_hash_map<int, float> map;
    map.set_empty_key(-1);
    double oursSeconds = 0, referenceSeconds = 0;
    float sum = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int32_t i = 0; i < kNames64; ++i)
            sheet.SetFloat(names[i], 0, static_cast<float>(i));
        for (int32_t i = 0; i < kNames64; ++i)
            sum += sheet.GetFloat(sheet.Find(names[i], kShaderPropFloat));
        auto t1 = Clock::now();
        for (int32_t i = 0; i < kNames64; ++i)
            map[names[i]] = static_cast<float>(i);
        for (int32_t i = 0; i < kNames64; ++i)
            sum += map.find(names[i])->second;
        auto t2 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["sheet_vs_dense_hash"] = referenceSeconds / oursSeconds;
}
BENCHMARK(BM_SheetSetFindVsDenseHash)->Unit(benchmark::kMicrosecond);
} // namespace
