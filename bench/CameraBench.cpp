// Camera renders against plain loops doing the same work, measured in the same run:
// - a forward render of 2000 mesh renderers under eight materials (cull, node preparation, sort, draw into a
//   counting device) against a loop over arrays of the same bounds, matrices and materials doing the same
//   work: the same box test, the loop's opaque order, a pass applied per material change and the same draws
//   (render_vs_plain_loop >= 0.6), and the allocations a frame asks for outside the temporary labels
//   (allocations_per_frame == 0);
// - culling 10 000 renderers of the renderer scene against the same frustum test over an AABB array, with
//   the culling jobs inline on one thread and on four job system workers (cull_vs_plain_loop >= 0.9 on
//   one worker, >= 2.5 on four).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Counts the calls a frame makes instead of logging them, and otherwise does a real device's work without
// its GPU: it makes and serves a dynamic vertex buffer over buffers with memory behind them, so dynamic
// batches are written and drawn as in the game. Every operation a frame calls for each draw is overridden,
// so neither the engine's loop nor the plain one pays the trace's wrapper for it.
class CountingDevice : public TraceGfxDevice
{
public:
    // Every call then counts as nested inside another, which the trace leaves out of its log: the operations
    // this device does not override cost their dispatch, not a formatted line each.
    CountingDevice() { ++m_Depth; }
    // The dynamic buffer's own buffers go while this device's buffer operations still answer.
    ~CountingDevice() override { DeleteDynamicVBO(); }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void*, uint32_t) override { return new CountingBuffer(desc); }
    void DeleteBuffer(GfxBuffer* buffer) override { delete static_cast<CountingBuffer*>(buffer); }
    void UpdateBuffer(GfxBuffer*, const void*, uint32_t) override {}
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        CountingBuffer* own = static_cast<CountingBuffer*>(buffer);
        return own && offset <= own->bytes.size() && size <= own->bytes.size() - offset ? own->bytes.data() + offset : nullptr;
    }
    void EndBufferWrite(GfxBuffer*, size_t) override {}
    void SetBufferName(GfxBuffer*, const char*) override {}
    // Chunks packed or one buffer each, as the OpenGL ES device chooses from the capabilities.
    DynamicVBO* CreateDynamicVBO() override
    {
        if (GetGraphicsCaps().packsDynamicBufferChunks)
            return OrvixNew<GenericDynamicVBO>(kMemGfxDevice, *this, 2, 1024u * 1024u, 64u * 1024u);
        return OrvixNew<GenericDynamicVBO>(kMemGfxDevice, *this, 1, 0u, 0u);
    }
    void ScheduleDynamicVBOGeometryJobs(GeometryJobFunction function, GeometryJobReleaseFunction release, void* userData, DynamicVBOJobData* jobs,
        int32_t count, int32_t primitiveType, DynamicVBOChunkHandle* chunk) override
    {
        GfxDevice::ScheduleDynamicVBOGeometryJobs(function, release, userData, jobs, count, primitiveType, chunk);
    }
    bool UsesAsyncGeometryJobRelease() override { return GfxDevice::UsesAsyncGeometryJobRelease(); }
    void ReleaseSharedMeshData(SharedMeshData* data) override { GfxDevice::ReleaseSharedMeshData(data); }
    void SetBatchMode(int32_t mode) override { GfxDevice::SetBatchMode(mode); }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo&) override { return reinterpret_cast<VertexDeclaration*>(&m_Declaration); }
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange* ranges, int32_t, VertexDeclaration*, uint32_t) override
    {
        draws += ranges[0].indexCount != 0;
    }
    void SetWorldMatrixAndType(const Matrix4x4f& m, int32_t transformType) override { GfxDevice::SetWorldMatrixAndType(m, transformType); }
    void SetWorldMatrix(const Matrix4x4f& m) override { GfxDevice::SetWorldMatrix(m); }
    void SetMirroredWorld(bool mirrored) override { this->mirrored = mirrored; }
    void SetViewMatrix(const Matrix4x4f& m) override { GfxDevice::SetViewMatrix(m); }
    void SetProjectionMatrix(const Matrix4x4f& m) override { GfxDevice::SetProjectionMatrix(m); }
    void CalculateDeviceProjectionMatrix(Matrix4x4f& m, bool usesOpenGLClipSpace, bool invertY) override
    {
        GfxDevice::CalculateDeviceProjectionMatrix(m, usesOpenGLClipSpace, invertY);
    }
    void SetStereoMatrix(int32_t, int32_t, const Matrix4x4f&) override {}
    void SetSRGBWrite(bool) override {}
    void SetWireframe(bool) override {}
    bool GetWireframe() override { return false; }
    void SetShaderPropertiesCopied(const ShaderPropertySheet&) override {}
    int32_t GetParallelJobCount(int32_t itemCount) override { return GfxDevice::GetParallelJobCount(itemCount); }
    int32_t GetParallelJobBatchSize() override { return GfxDevice::GetParallelJobBatchSize(); }
    void SetViewport(const RectInt&) override {}
    void SetScissorRect(const RectInt&) override {}
    void DisableScissor() override {}
    void Clear(uint32_t, const ColorRGBA&, float, int32_t) override { ++clears; }
    void SetRenderTargetsImpl(const RenderTargetSetup&) override {}
    RenderSurfaceHandle GetBackBufferColorSurface() override { return TraceGfxDevice::OwnGetActiveRenderColorSurface(0); }
    RenderSurfaceHandle GetBackBufferDepthSurface() override { return TraceGfxDevice::OwnGetActiveRenderDepthSurface(); }
    // The player loop's end of a frame: the last batch job is waited for and the dynamic buffer's chunks
    // of the frame are given back, so the next frame reuses them.
    void EndPlayerFrame()
    {
        WaitOnAllGeometryJobs();
        SetDynamicVBOFrame(DynamicVBOBeginMainFrame());
    }
    uint64_t draws = 0;
    uint64_t clears = 0;
    bool mirrored = false;

private:
    // A buffer with memory behind it, which the dynamic buffer's writes fill.
    struct CountingBuffer : GfxBuffer
    {
        explicit CountingBuffer(const GfxBufferDesc& desc) : GfxBuffer(desc), bytes(static_cast<size_t>(desc.size)) {}
        std::vector<uint8_t> bytes;
    };
    int m_Declaration = 0;
};

uint64_t s_Passes = 0;
int32_t Queue(int32_t) { return 2000; }
int32_t Passes(int32_t, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (lightMode != kLightModeForwardBase || capacity < 1)
        return 0;
    out[0] = 0;
    return 1;
}
bool Apply(int32_t, int32_t, GfxDevice&, const ShaderPropertySheet&)
{
    ++s_Passes;
    return true;
}
const RenderMaterialOps kBenchMaterials = {&Queue, &Passes, &Apply, nullptr};

GpuProgram* MakeBenchProgram(int32_t, const ProgramSource&, CreateGpuProgramOutput&)
{
    GpuProgram* program = new GpuProgram();
    program->implKind = kGpuProgramImplGLES;
    return program;
}

// The game's materials at render time: one shader, each material with its own colour, each with its shared
// data built.
Shader* MakeBenchShader()
{
    SerializedShader* form = OrvixNew<SerializedShader>(kMemShader);
    form->m_Name = "Bench/Coloured";
    SerializedProperty colour;
    colour.m_Name = "_Color";
    colour.m_Type = kSerializedPropColor;
    form->m_PropInfo.m_Props.push_back(colour);
    SerializedSubProgram sub;
    sub.m_GpuProgramType = 4;
    const char code[] = "bench";
    sub.programCode.assign(reinterpret_cast<const uint8_t*>(code), reinterpret_cast<const uint8_t*>(code) + sizeof(code));
    sub.AddVectorParam(CoreString("_Color"), 0, 0, 0, 4);
    SerializedPass pass;
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    pass.programs[1].m_SubPrograms.push_back(sub);
    pass.programs[2].m_SubPrograms.push_back(sub);
    form->m_SubShaders.emplace_back().m_Passes.push_back(pass);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(form, dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    return shader;
}

struct BenchScene
{
    CountingDevice device;
    RendererScene scene;
    Mesh* mesh = nullptr;
    Shader* shader = nullptr;
    std::vector<Material*> materials;
    std::vector<GameObject*> objects;
    GameObject* cameraObject = nullptr;
    ScreenRecord saved;

    explicit BenchScene(int count)
    {
        EnsureBenchLoading();
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 640;
        GetScreenRecord().screenHeight = 480;
        CreateScreenManager();
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        SetRenderMaterialOps(&kBenchMaterials);
        mesh = ObjectProduce<Mesh>();
        const float positions[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
        ResetGraphicsCaps();
        GetGraphicsCaps().gles.acceptedProgramTypes[0] = 4;
        GetGraphicsCaps().gles.acceptedProgramTypeCount = 1;
        SetGpuProgramFactory(kGpuProgramFamilyGL, &MakeBenchProgram);
        shader = MakeBenchShader();
        ShaderPropertyName colour = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(colour, "_Color");
        for (int m = 0; m < 8; ++m)
        {
            Material* material = MaterialCreate(shader);
            MaterialSetColor(*material, colour, ColorRGBA(static_cast<float>(m) / 8.0f, 0.5f, 0.5f, 1.0f));
            materials.push_back(material);
        }
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        // A grid wider than the view: about half of it is culled.
        const int side = 1;
        for (int i = 0; i < count; ++i)
        {
            GameObject* go = CreateGameObjectWithComponents("R", classes);
            const float x = static_cast<float>(i % 100) - 50.0f, z = static_cast<float>(i / 100) * side + 5.0f;
            TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(x, 0, z));
            go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
            MeshRenderer& r = *go->QueryComponent<MeshRenderer>();
            r.SetMaterialCount(1);
            r.SetMaterial(0, PPtr<Material>(materials[static_cast<size_t>(i % 8)]));
            objects.push_back(go);
        }
        const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
        cameraObject = CreateGameObjectWithComponents("Camera", cameraClasses);
        Camera& camera = *cameraObject->QueryComponent<Camera>();
        camera.SetRenderingPath(kRenderingPathForward);
        camera.SetClearFlags(kCameraClearSolidColor);
        Renderer::UpdateSceneTransforms();
    }
    ~BenchScene()
    {
        for (GameObject* go : objects)
            DestroyGameObjectHierarchy(*go);
        DestroyGameObjectHierarchy(*cameraObject);
        DestroyObjectAndFree(mesh);
        for (Material* material : materials)
            DestroyObjectAndFree(material);
        DestroyObjectAndFree(shader);
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        ResetGraphicsCaps();
        SetRenderMaterialOps(nullptr);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    Camera& GetCamera() { return *cameraObject->QueryComponent<Camera>(); }
};

// Larger values order later, as the forward loop's keys order distances.
uint32_t OrderedBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

void BM_ForwardRenderVsPlainLoop(benchmark::State& state)
{
    BenchScene bench(2000);
    Camera& camera = bench.GetCamera();
    // The reference keeps the same bounds, matrices and materials in arrays. Per frame it culls them with the
    // scene culling's own box test, orders the visible ones by the forward loop's opaque key with one sort of
    // 64-bit keys, applies a pass whenever the material changes in that order and draws each. The key's
    // words alike for every object here (sorting key, queue, first pass, no static batch, no lightmaps, one
    // pass) are left out; what differs from object to object is, in the loop's order: the distance's
    // coarse bucket, the rank of the state an object draws with (shader id, batch key, then geometry order
    // descending), the distance, nearer first, and the place.
    std::vector<AABB> bounds;
    std::vector<Matrix4x4f> matrices;
    std::vector<int32_t> materials;
    std::vector<std::pair<uint64_t, uint32_t>> states;
    for (GameObject* go : bench.objects)
    {
        MeshRenderer& r = *go->QueryComponent<MeshRenderer>();
        bounds.push_back(r.GetWorldAABB());
        matrices.push_back(r.GetWorldMatrix());
        materials.push_back(r.GetMaterialInstanceID(0));
        SharedMaterialData* data = MaterialGetSharedData(*r.GetMaterial(0));
        // The batch key's low bits are the renderer's own property words, none here.
        const uint64_t shaderID = static_cast<uint32_t>(data->shader->GetInstanceID()) ^ 0x80000000u;
        const uint64_t batchKey = data->stateKey & 0xFFF00000u;
        data->Release();
        const uint32_t geometry = bench.mesh->GetOrCreateMeshID() << 16;
        states.emplace_back(shaderID << 32 | batchKey, ~geometry);
    }
    // Ranks of the states present, so the key holds only as many bits as they need.
    std::vector<std::pair<uint64_t, uint32_t>> distinct(states);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<uint32_t> stateRanks;
    for (const auto& s : states)
        stateRanks.push_back(static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), s) - distinct.begin()));
    uint32_t stateBits = 0;
    while ((size_t{1} << stateBits) < distinct.size())
        ++stateBits;
    std::vector<int32_t> visible(bounds.size());
    std::vector<uint64_t> keys(bounds.size());
    uint32_t placeBits = 0;
    while ((size_t{1} << placeBits) < bounds.size())
        ++placeBits;
    MeshDrawBinding binding;
    MeshGetDrawBinding(*bench.mesh, binding, bench.mesh->GetChannelMask());
    const VertexStreamSource stream = {binding.streams[0].buffer, binding.streams[0].stride, 0};
    DrawBuffersRange range = {};
    range.indexCount = 3;
    range.vertexCount = 3;
    double oursSeconds = 0, referenceSeconds = 0;
    uint64_t referenceDraws = 0, referencePasses = 0, oursPasses = 0, oursDraws = 0;
    // The first frames size what later frames reuse: the dynamic buffer keeps its chunks' records for two
    // frames, and its buffers settle once a frame has been given back.
    for (int warm = 0; warm < 3; ++warm)
    {
        GetRenderManager().RenderCameras(0);
        bench.device.EndPlayerFrame();
    }
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        const uint64_t passesBefore = s_Passes;
        const uint64_t oursDrawsBefore = bench.device.draws;
        const uint64_t allocationsBefore = GetThreadLastingAllocationCount();
        auto t0 = Clock::now();
        GetRenderManager().RenderCameras(0);
        auto t1 = Clock::now();
        allocations += GetThreadLastingAllocationCount() - allocationsBefore;
        oursPasses = s_Passes - passesBefore;
        oursDraws = bench.device.draws - oursDrawsBefore;
        const uint64_t drawsBefore = bench.device.draws;
        Plane planes[6];
        ExtractFrustumPlanes(camera.GetCullingMatrix(), planes);
        const int32_t found = CollectBoxesInsideFrustum(planes, 6, bounds.data(), static_cast<int32_t>(bounds.size()), visible.data());
        const Vector3f position = camera.GetCameraToWorldMatrix().GetPosition();
        for (int32_t k = 0; k < found; ++k)
        {
            const int32_t i = visible[k];
            const float distance = -SqrMagnitude(bounds[i].m_Center - position);
            uint32_t bits;
            std::memcpy(&bits, &distance, sizeof(bits));
            const uint64_t bucket = bits >> 24;
            keys[k] = (((bucket << stateBits | stateRanks[i]) << 32) | ~OrderedBits(distance)) << placeBits | static_cast<uint64_t>(k);
        }
        std::sort(keys.begin(), keys.begin() + found);
        bench.device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        int32_t held = 0;
        for (int32_t k = 0; k < found; ++k)
        {
            const int32_t i = visible[keys[k] & ((uint64_t{1} << placeBits) - 1)];
            if (materials[i] != held)
            {
                held = materials[i];
                Apply(held, 0, bench.device, GetCameraShaderProperties());
            }
            bench.device.SetWorldMatrix(matrices[i]);
            bench.device.DrawBuffers(binding.indexBuffer, &stream, 1, &range, 1, binding.declaration, 1);
        }
        auto t2 = Clock::now();
        referenceDraws = bench.device.draws - drawsBefore;
        referencePasses = s_Passes - passesBefore - oursPasses;
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
        bench.device.EndPlayerFrame();
    }
    state.counters["draws_per_frame"] = static_cast<double>(oursDraws);
    state.counters["reference_draws_per_frame"] = static_cast<double>(referenceDraws);
    state.counters["passes_per_frame"] = static_cast<double>(oursPasses);
    state.counters["reference_passes_per_frame"] = static_cast<double>(referencePasses);
    state.counters["render_vs_plain_loop"] = referenceSeconds / oursSeconds;
    state.counters["ours_us"] = 1e6 * oursSeconds / static_cast<double>(state.iterations());
    state.counters["plain_us"] = 1e6 * referenceSeconds / static_cast<double>(state.iterations());
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ForwardRenderVsPlainLoop)->Unit(benchmark::kMicrosecond);

void BM_CullVsPlainLoop(benchmark::State& state)
{
    // Argument 1: culling on four job system workers, whatever the machine; 0: its jobs run inline on this
    // thread.
    const bool jobs = state.range(0) != 0 && !IsJobQueueCreated();
    if (jobs)
    {
        SetProcessorCountOverride(5);
        InitializeJobSystem();
        SetProcessorCountOverride(0);
    }
    BenchScene bench(10000);
    Camera& camera = bench.GetCamera();
    std::vector<AABB> bounds;
    for (int32_t i = 0; i < bench.scene.GetNodeCount(); ++i)
        bounds.push_back(bench.scene.GetBounds(i));
    std::vector<int32_t> visible;
    visible.reserve(bounds.size());
    double oursSeconds = 0, referenceSeconds = 0;
    for (auto _ : state)
    {
        CullingResults results;
        auto t0 = Clock::now();
        CameraCullForFrame(camera, results);
        auto t1 = Clock::now();
        visible.clear();
        Plane planes[6];
        ExtractFrustumPlanes(camera.GetCullingMatrix(), planes);
        for (size_t i = 0; i < bounds.size(); ++i)
            if (AABBInsideFrustum(bounds[i], planes))
                visible.push_back(static_cast<int32_t>(i));
        benchmark::DoNotOptimize(visible.data());
        auto t2 = Clock::now();
        bench.scene.EndCulling();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
        state.counters["visible"] = static_cast<double>(results.visibleLists[kVisibleListDynamic].count);
    }
    state.counters["cull_vs_plain_loop"] = referenceSeconds / oursSeconds;
    state.counters["ours_us"] = 1e6 * oursSeconds / static_cast<double>(state.iterations());
    state.counters["plain_us"] = 1e6 * referenceSeconds / static_cast<double>(state.iterations());
    state.counters["workers"] = IsJobQueueCreated() ? GetJobQueueWorkerCount() : 0;
    if (jobs)
        ShutdownJobSystem();
}
BENCHMARK(BM_CullVsPlainLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
