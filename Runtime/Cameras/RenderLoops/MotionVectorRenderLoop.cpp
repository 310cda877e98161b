#include "Runtime/Cameras/RenderLoops/MotionVectorRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopContext.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
constexpr int32_t kMotionVectorTextureType = 15;
constexpr int32_t kMotionVectorColorFormat = 13;
constexpr int32_t kMinimumBuiltinPasses = 3;
constexpr int32_t kMinimumMotionRecordsPerJob = 128;
constexpr float kUnmovedTolerance = 9.9999997e-06f;
// Renderer flag bit 9: the node hands its last frame's vertex positions to the shader.
constexpr uint32_t kLastPositionsBit = 1u << 9;

struct MotionNames
{
    ShaderPropertyName hasLastPositionData = kShaderPropertyNameUnset, forceNoMotion = kShaderPropertyNameUnset,
                       previousM = kShaderPropertyNameUnset, previousVP = kShaderPropertyNameUnset, nonJitteredVP = kShaderPropertyNameUnset,
                       depthBias = kShaderPropertyNameUnset, texture = kShaderPropertyNameUnset, stereoPreviousVP = kShaderPropertyNameUnset,
                       stereoNonJitteredVP = kShaderPropertyNameUnset;
};
const MotionNames& MotionPropertyNames()
{
    static const MotionNames names = [] {
        MotionNames n;
        ShaderPropertyNameInit(n.hasLastPositionData, "_HasLastPositionData");
        ShaderPropertyNameInit(n.forceNoMotion, "_ForceNoMotion");
        ShaderPropertyNameInit(n.previousM, "_PreviousM");
        ShaderPropertyNameInit(n.previousVP, "_PreviousVP");
        ShaderPropertyNameInit(n.nonJitteredVP, "_NonJitteredVP");
        ShaderPropertyNameInit(n.stereoPreviousVP, "_StereoPreviousVP");
        ShaderPropertyNameInit(n.stereoNonJitteredVP, "_StereoNonJitteredVP");
        ShaderPropertyNameInit(n.depthBias, "_MotionVectorDepthBias");
        ShaderPropertyNameInit(n.texture, "_CameraMotionVectorsTexture");
        return n;
    }();
    return names;
}

// Moved to another shader when the setting names one (see HeldMaterials.h).
int32_t s_MotionVectorMaterial = 0;

uint32_t RendererFlagBits(const RendererFlags& flags)
{
    uint32_t bits;
    static_assert(sizeof(RendererFlags) == sizeof(bits), "renderer flags are one word");
    memcpy(&bits, &flags, sizeof(bits));
    return bits;
}

uint32_t FloatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

RoziroVerShader* LoadedForm(Shader* shader)
{
    RoziroVerShader* form = shader && shader->IsLoaded() ? shader->GetRuntimeForm() : nullptr;
    return form && form->GetSubShaderCount() > 0 ? form : nullptr;
}

const BuiltinShaderSettings* MotionVectorSetting()
{
    if (!GraphicsSettingsExists())
        return nullptr;
    const BuiltinShaderSettings& setting = GetGraphicsSettings().GetBuiltinShaderSetting(kBuiltinShaderMotionVectors);
    return setting.m_Mode != 0 ? &setting : nullptr;
}

struct MotionVectorRecord
{
    int32_t materialID;
    // A replacement render's shader whose motion pass draws the object over the material's values, with
    // the sub-shader holding it; null: the material's own pass.
    Shader* shader;
    int32_t subShader;
    int32_t pass;
    int32_t entryIndex;
    Matrix4x4f previousViewProjection;
    Matrix4x4f previousWorld;
    Matrix4x4f nonJitteredViewProjection;
    // Both eyes' of single-pass stereo.
    Matrix4x4f stereoPreviousViewProjection[2];
    Matrix4x4f stereoNonJitteredViewProjection[2];
};

// Records of the opaque list; the comparator reads their entries and nodes.
struct RecordOrder
{
    const dynamic_array<RenderObjectEntry>* entries;
    const RenderNodeQueue* queue;
    bool operator()(const MotionVectorRecord& a, const MotionVectorRecord& b) const
    {
        const RenderObjectEntry& ea = (*entries)[static_cast<size_t>(a.entryIndex)];
        const RenderObjectEntry& eb = (*entries)[static_cast<size_t>(b.entryIndex)];
        const RenderNode& na = queue->GetNode(ea.nodeIndex);
        const RenderNode& nb = queue->GetNode(eb.nodeIndex);
        // The entry's key: its node's, or its sorting group's.
        if (ea.sortingKey != eb.sortingKey)
            return ea.sortingKey < eb.sortingKey;
        const int16_t qa = static_cast<int16_t>(ea.renderQueue), qb = static_cast<int16_t>(eb.renderQueue);
        if (qa != qb)
            return qa < qb;
        const uint32_t ta = FloatBits(ea.sortDistance) >> 24, tb = FloatBits(eb.sortDistance) >> 24;
        if (ta != tb)
            return ta < tb;
        const uint32_t ga = ea.geometryOrderKey, gb = eb.geometryOrderKey;
        if (ga != gb)
            return ga > gb;
        if (ea.sortDistance != eb.sortDistance)
            return ea.sortDistance > eb.sortDistance;
        if (na.canvasOrder != nb.canvasOrder)
            return na.canvasOrder > nb.canvasOrder;
        return a.entryIndex < b.entryIndex;
    }
};

struct MotionSortJob
{
    dynamic_array<MotionVectorRecord>* records;
    RecordOrder order;
    static void Run(void* userData)
    {
        MotionSortJob& job = *static_cast<MotionSortJob*>(userData);
        std::sort(job.records->begin(), job.records->end(), job.order);
    }
};

// The first motion-vector pass of a sub-shader, -1 when it has none.
int32_t FirstMotionPass(RoziroVerSubShader& sub)
{
    for (int32_t i = 0; i < sub.GetPassCount(); ++i)
        if (sub.GetPass(i)->passType == kLightModeMotionVectors)
            return i;
    return -1;
}

bool Unmoved(const Matrix4x4f& a, const Matrix4x4f& b)
{
    for (int32_t i = 0; i < 16; ++i)
        if (std::fabs(a[i] - b[i]) > kUnmovedTolerance)
            return false;
    return true;
}

// The loop of one camera's pass, shared with the device's jobs by reference count: in job memory with its
// own copy of the opaque list and its records, which the jobs read; the last holder's release frees them.
struct MotionVectorRenderLoop : GfxDeviceAsyncCommandArg
{
    MotionVectorRenderLoop(const RenderNodeQueue& q, const ShaderPropertySheet& g, bool stereo, int32_t material, SharedMaterialData* data)
        : queue(&q), globals(&g), singlePassStereo(stereo), materialID(material), materialData(data)
    {
    }
    ~MotionVectorRenderLoop() override
    {
        if (materialData != nullptr)
            materialData->Release();
    }
    MotionVectorRenderLoop(const MotionVectorRenderLoop&) = delete;
    MotionVectorRenderLoop& operator=(const MotionVectorRenderLoop&) = delete;
    // The render context's parts the jobs use, not counted.
    const RenderNodeQueue* queue;
    const ShaderPropertySheet* globals;
    bool singlePassStereo;
    // Records are freed before the entries they name.
    dynamic_array<RenderObjectEntry> entries{kMemTempJobAlloc};
    dynamic_array<MotionVectorRecord> records{kMemTempJobAlloc};
    int32_t materialID;
    // The built-in material's data, one reference held for as long as the jobs may draw with it.
    SharedMaterialData* materialData;
};

// One draw job's range of the sorted records, with its own copy of the pass keywords (the deferred flag
// clear) and a reference on the camera's render context, which the job may outlive the render with; the
// device that runs the job writes itself in.
struct MotionVectorRenderLoopScratch : GfxDeviceAsyncCommandArg
{
    MotionVectorRenderLoopScratch(const ShaderKeywordSet& keywordSet, RenderLoopContext* renderContext, size_t f, size_t e)
        : keywords(keywordSet), context(renderContext), first(f), end(e)
    {
        if (context)
            context->AddRef();
    }
    // A scratch whose job never ran does not keep the context alive.
    ~MotionVectorRenderLoopScratch() override { ReleaseScratch(); }
    MotionVectorRenderLoopScratch(const MotionVectorRenderLoopScratch&) = delete;
    MotionVectorRenderLoopScratch& operator=(const MotionVectorRenderLoopScratch&) = delete;
    // The job is done with the context; the last reference destroys it.
    void ReleaseScratch() override
    {
        if (context)
            GfxReleaseAsyncCommandArg(context);
        context = nullptr;
    }
    ShaderKeywordSet keywords;
    bool stencilStateAllowed = false;
    // The pass context's graphics-jobs byte when the job was handed out.
    bool jobified = GetDefaultPassContext().jobified;
    RenderLoopContext* context;
    size_t first, end;
};

void DrawRecords(void* scratchData, const void* loopData)
{
    const MotionVectorRenderLoopScratch& scratch =
        *static_cast<const MotionVectorRenderLoopScratch*>(static_cast<GfxDeviceAsyncCommandArg*>(scratchData));
    const MotionVectorRenderLoop& loop = *static_cast<const MotionVectorRenderLoop*>(static_cast<const GfxDeviceAsyncCommandArg*>(loopData));
    const dynamic_array<MotionVectorRecord>& records = loop.records;
    const dynamic_array<RenderObjectEntry>& entries = loop.entries;
    const RenderNodeQueue& queue = *loop.queue;
    const ShaderPropertySheet& globals = *loop.globals;
    GfxDevice& device = *scratch.device;
    const MotionNames& names = MotionPropertyNames();
    BatchRenderer batches(queue, device, false, false, scratch.jobified);
    // The job draws with the scratch's keywords; the shared pass context comes back afterwards.
    ShaderPassContext& context = GetDefaultPassContext();
    ShaderKeywordSet& keywords = context.keywords;
    const ShaderKeywordSet savedKeywords = keywords;
    const bool savedFlag = context.stencilStateAllowed;
    keywords = scratch.keywords;
    context.stencilStateAllowed = scratch.stencilStateAllowed;
    const BuildSettings* build = GetBuildSettingsPtr();
    const float depthBias = build && build->enableDynamicBatching ? -0.001f : 0.0f;
    for (size_t i = scratch.first; i < scratch.end; ++i)
    {
        const MotionVectorRecord& r = records[i];
        batches.Flush();
        const RenderObjectEntry& e = entries[static_cast<size_t>(r.entryIndex)];
        const RenderNode& node = queue.GetNode(e.nodeIndex);
        SetLODFadeImmediate(device, keywords, node.lodFade == 0.0f ? 0.0f : std::copysign(1.0f, node.lodFade));
        ShaderPropertySheet& values = batches.GetPerDrawProperties();
        values.SetFloat(names.hasLastPositionData, 0, (RendererFlagBits(node.rendererFlags) & kLastPositionsBit) ? 1.0f : 0.0f);
        values.SetFloat(names.forceNoMotion, 0, node.rendererFlags.motionVectors == kMotionVectorForceNoMotion ? 1.0f : 0.0f);
        values.SetFloat(names.depthBias, 0, depthBias);
        if (loop.singlePassStereo)
        {
            values.SetArray(names.stereoNonJitteredVP, kShaderPropMatrix, r.stereoNonJitteredViewProjection, 2);
            values.SetArray(names.stereoPreviousVP, kShaderPropMatrix, r.stereoPreviousViewProjection, 2);
        }
        else
        {
            values.SetMatrix(names.nonJitteredVP, r.nonJitteredViewProjection, 0);
            values.SetMatrix(names.previousVP, r.previousViewProjection, 0);
        }
        values.SetMatrix(names.previousM, r.previousWorld, 0);
        // Nodes that hand over their last positions draw themselves.
        const bool customDraw = (RendererFlagBits(node.rendererFlags) & kLastPositionsBit) != 0;
        if (r.shader)
            batches.DrawSingleShaderPass(r.materialID, r.shader, r.subShader, r.pass, globals, e.nodeIndex, e.subsetIndex, nullptr, -1, customDraw);
        else
            batches.DrawSingle(r.materialID, r.pass, globals, e.nodeIndex, e.subsetIndex, nullptr, -1, customDraw);
    }
    batches.Flush();
    keywords = savedKeywords;
    context.stencilStateAllowed = savedFlag;
}
} // namespace

bool MotionVectorsSupported()
{
    const BuiltinShaderSettings* setting = MotionVectorSetting();
    return setting && LoadedForm(GetBuiltinShaderSettingShader(*setting)) && GetGraphicsCaps().renderTextureFormatSupport[kMotionVectorColorFormat] != 0;
}

bool RenderCameraMotionVectors(Camera& camera, CameraStackState& stack, RenderTexture* target, const RenderNodeQueue& queue,
    const dynamic_array<RenderObjectEntry>& opaque, GfxDevice& device, ShaderPropertySheet& globals)
{
    const uint32_t wanted = kDepthTextureModeDepth | kDepthTextureModeMotionVectors;
    if ((camera.GetDepthTextureMode() & wanted) != wanted || !MotionVectorsSupported())
        return false;
    Shader* shader = GetBuiltinShaderSettingShader(*MotionVectorSetting());
    RoziroVerShader* form = LoadedForm(shader);
    if (form == nullptr || form->GetActiveSubShader().GetPassCount() < kMinimumBuiltinPasses)
        return false;
    Material* material = HeldBuiltinShaderMaterial(&GraphicsSettings::m_MotionVectors, s_MotionVectorMaterial, kMinimumBuiltinPasses);
    if (material == nullptr)
        return false;
    const int32_t builtinPass = FirstMotionPass(form->GetActiveSubShader());
    if (builtinPass < 0)
        return false;

    // This frame's matrices, carried by every record so that drawing needs no camera.
    MotionVectorRecord templ;
    templ.materialID = material->GetInstanceID();
    templ.shader = nullptr;
    templ.subShader = -1;
    templ.pass = builtinPass;
    templ.entryIndex = -1;
    // A multi-pass stereo camera moves from the previous frame of the eye being drawn; single-pass
    // stereo carries both eyes'.
    const bool singlePassStereo = device.GetSinglePassStereo() != 0;
    const VRDevice* vr = camera.IsStereoEnabled() ? GetActiveVRDevice() : nullptr;
    const int32_t currentEye = vr && vr->GetCurrentEye() == 1 ? 1 : 0;
    templ.previousViewProjection = vr ? camera.GetPreviousStereoViewProjection(currentEye) : camera.GetPreviousViewProjection();
    // A script's non-jittered projection is taken as given, its depth terms included. The matrices are in
    // the conventions the objects draw into the motion-vector texture with, which do not hang on what the
    // device drew before.
    const Matrix4x4f& projection = camera.HasImplicitNonJitteredProjection() ? camera.GetProjectionMatrix() : camera.GetExplicitNonJitteredProjection();
    templ.nonJitteredViewProjection = MotionVectorViewProjection(&device, projection, camera.GetWorldToCameraMatrix());
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        templ.stereoPreviousViewProjection[eye] = camera.GetPreviousStereoViewProjection(eye);
        templ.stereoNonJitteredViewProjection[eye] =
            MotionVectorViewProjection(&device, camera.m_StereoProjectionMatrices[eye], camera.m_StereoViewMatrices[eye]);
    }
    templ.previousWorld = Matrix4x4f::identity;

    // The texture carries its own depth unless it can share the target's (a target without multisampling).
    const bool ownDepth = target == nullptr || target->GetAntiAliasing() >= 2;
    RenderTexture* texture = stack.GetTemporaryBuiltinRenderTexture(kMotionVectorTextureType, -1, -1, ownDepth ? kDepthFormat24Stencil : kDepthFormatNone,
        kMotionVectorColorFormat, 0, 0, 1);
    if (texture == nullptr)
        return false;
    // A camera drawing into buffers of its own tests against its own depth buffer.
    const CameraTargetDescription* buffers = nullptr;
    const bool explicitBuffers = target == nullptr && stack.GetTargetBuffers(&buffers);
    if ((ownDepth && !explicitBuffers) || RenderTextureGetIfCreated(texture) == nullptr || (target && RenderTextureGetIfCreated(target) == nullptr))
        RenderTextureSetActive(texture, 0, -1, 0, 0);
    else
    {
        // Depth-tested against what the camera drew, without writing it.
        RenderSurfaceHandle color = texture->GetColorSurface();
        RenderTexture* textures[1] = {texture};
        SetActiveRenderTargets(1, &color, explicitBuffers ? buffers->depthBuffer : target->GetDepthSurface(), textures, 0, -1, 0, 0);
    }
    device.SetViewport(RectInt{0, 0, texture->GetWidth(), texture->GetHeight()});

    const MotionNames& names = MotionPropertyNames();
    {
        DeviceViewProjectionState saved(device);
        LoadOrthoMatrix(device, 0.0f, camera.GetProjectionFar());
        if (singlePassStereo)
        {
            MaterialSetSheetArray(*material, names.stereoPreviousVP, kShaderPropMatrix, templ.stereoPreviousViewProjection, 2);
            MaterialSetSheetArray(*material, names.stereoNonJitteredVP, kShaderPropMatrix, templ.stereoNonJitteredViewProjection, 2);
        }
        else
        {
            MaterialSetSheetMatrix(*material, names.previousVP, templ.previousViewProjection);
            MaterialSetSheetMatrix(*material, names.nonJitteredVP, templ.nonJitteredViewProjection);
        }
        const RenderMaterialOps* materials = GetRenderMaterialOps();
        if (materials && materials->setPass(templ.materialID, ownDepth ? 2 : 1, device, globals))
            DrawFrustumQuad(device, camera, Rectf(0, 0, 1, 1), camera.GetNearClipPlane(), 0);
    }

    // The material's data is taken once its camera-motion values are set: a reference held before would
    // make each frame's values copy the data.
    MotionVectorRenderLoop* loop =
        OrvixNew<MotionVectorRenderLoop>(kMemTempJobAlloc, queue, globals, singlePassStereo, templ.materialID, MaterialGetSharedData(*material));
    // The jobs read the loop's own copy; the transparent list is never drawn here.
    loop->entries.assign(opaque.begin(), opaque.end());
    dynamic_array<MotionVectorRecord>& records = loop->records;
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    const RenderReplacementOps* shaders = GetRenderReplacementOps();
    for (size_t k = 0; k < loop->entries.size() && materials; ++k)
    {
        const RenderObjectEntry& e = loop->entries[k];
        const RenderNode& node = queue.GetNode(e.nodeIndex);
        const uint32_t mode = node.rendererFlags.motionVectors;
        if (mode == kMotionVectorCamera)
            continue;
        // The motion pass of the entry's shader, when its active sub-shader has one, always draws the
        // object. That shader is a replacement render's, or the material's own (which the forward loop may
        // name there too, with its choice of sub-shader).
        Shader* replacement = EntryChosenShader(e);
        if (replacement && shaders && shaders->getMaterialShader && shaders->getMaterialShader(e.materialID) == replacement)
            replacement = nullptr;
        int32_t ownPass = -1, ownSubShader = -1;
        bool hasOwnPass = false;
        if (replacement)
        {
            if (RoziroVerShader* replacementForm = LoadedForm(replacement))
            {
                ownSubShader = replacementForm->activeSubShader;
                ownPass = FirstMotionPass(replacementForm->GetActiveSubShader());
                hasOwnPass = ownPass >= 0;
            }
        }
        else
            hasOwnPass = materials->findPasses(e.materialID, kLightModeMotionVectors, &ownPass, 1) > 0;
        if (!(RendererFlagBits(node.rendererFlags) & kLastPositionsBit) && !hasOwnPass && mode != kMotionVectorForceNoMotion &&
            Unmoved(node.worldMatrix, node.previousWorldMatrix))
            continue;
        MotionVectorRecord r = templ;
        r.entryIndex = static_cast<int32_t>(k);
        r.previousWorld = node.previousWorldMatrix;
        if (hasOwnPass)
        {
            r.materialID = e.materialID;
            r.shader = replacement;
            r.subShader = ownSubShader;
            r.pass = ownPass;
        }
        records.push_back(r);
    }

    MotionSortJob sort{&records, RecordOrder{&loop->entries, &queue}};
    JobCompletionFence sorted = {};
    if (!IsJobQueueCreated() || !ScheduleJob(sorted, &MotionSortJob::Run, &sort))
        MotionSortJob::Run(&sort);
    // Ranges of at least 128 records; with no record one empty range still runs. The device runs them
    // once the sort is done; then each scratch and the loop drop their references.
    const size_t jobs = static_cast<size_t>(std::max(1, GetJobQueueWorkerCount()));
    const size_t perJob = std::max(records.size() / jobs + 1, size_t(kMinimumMotionRecordsPerJob));
    const ShaderKeywordSet& sharedKeywords = GetDefaultPassContext().keywords;
    RenderLoopContext* renderContext = camera.GetRenderLoop().currentContext;
    dynamic_array<GfxDeviceAsyncCommandArg*> scratches(kMemTempAlloc);
    size_t start = 0;
    do
    {
        const size_t end = std::min(start + perJob, records.size());
        scratches.push_back(OrvixNew<MotionVectorRenderLoopScratch>(kMemTempJobAlloc, sharedKeywords, renderContext, start, end));
        start = end;
    } while (start < records.size());
    device.ExecuteAsync(static_cast<int32_t>(scratches.size()), &DrawRecords, scratches.data(), static_cast<const GfxDeviceAsyncCommandArg*>(loop), sorted);
    for (GfxDeviceAsyncCommandArg* scratch : scratches)
        GfxReleaseAsyncCommandArg(scratch);
    GfxReleaseAsyncCommandArg(loop);

    texture->SetProperty(names.texture, globals);
    if (singlePassStereo)
        for (int32_t eye = 0; eye < 2; ++eye)
            camera.SetCurrentStereoViewProjection(eye, templ.stereoNonJitteredViewProjection[eye]);
    else if (vr)
        camera.SetCurrentStereoViewProjection(currentEye, templ.nonJitteredViewProjection);
    else
        camera.SetCurrentViewProjection(templ.nonJitteredViewProjection);
    return true;
}
