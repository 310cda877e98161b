// Reflection probe refreshes: requests become steps (faces, two filter passes, finish) queued one per
// frame or run at once; a step renders with the hidden probe camera into a pooled pair of cube targets,
// and the finish copies the result into the probe's own texture or its target.
#include <algorithm>
#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CubemapFilters.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TextureCopy.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
int32_t s_RenderDepth = 0;

constexpr uint32_t kProbeHideFlags = 61;
constexpr int32_t kReflectionCameraType = 16;
constexpr int32_t kMinProbeResolution = 16;
constexpr int32_t kMaxProbeResolution = 2048;
constexpr int32_t kTrilinearFilter = 2;

// Frame 0 stands in when there is no time manager. Refresh IDs are taken from this number, so
// requests made in the same frame share an ID.
int32_t CurrentFrame()
{
    TimeManager* time = GetTimeManagerPtr();
    return time ? time->GetFrameCount() : 0;
}

int32_t ReflectionBounces()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    return settings ? settings->GetReflectionBounces() : 1;
}

// The level list is checked first because asking for the current level needs one to exist. Callers
// treat null as having no quality settings to read or change.
QualitySetting* CurrentQuality()
{
    QualitySettings* quality = GetQualitySettingsIfExists();
    return quality && !quality->GetLevels().empty() ? &quality->GetCurrentForWrite() : nullptr;
}

RenderTexture* ResolveRenderTexture(int32_t instanceID)
{
    return instanceID != 0 ? dynamic_object_cast<RenderTexture>(PPtrGetObject(instanceID)) : nullptr;
}
Texture* ResolveTargetTexture(int32_t instanceID) { return instanceID != 0 ? dynamic_object_cast<Texture>(PPtrGetObject(instanceID)) : nullptr; }

// Filtered mips are drawn level by level and sampled within a level range; OpenGL ES 2 needs an
// extension for each, the other devices have rendering into mips built in.
bool ProbeTexturesMipmapped()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    GfxDevice* device = GetGfxDevicePtr();
    if (device && device->GetRenderer() == kGfxRendererOpenGLES2)
        return caps.gles.hasFramebufferRenderMipmap && caps.hasMipLevelRange;
    return caps.hasMipLevelRange != 0;
}

// The shadow distance is the probe's while it renders.
struct ShadowDistanceScope
{
    explicit ShadowDistanceScope(float distance)
    {
        if (QualitySetting* q = CurrentQuality())
        {
            saved = q->shadowDistance;
            // A negative distance is raised to 0.
            q->shadowDistance = distance < 0.0f ? 0.0f : distance;
            active = true;
        }
    }
    ~ShadowDistanceScope()
    {
        if (active)
            CurrentQuality()->shadowDistance = saved;
    }
    float saved = 0.0f;
    bool active = false;
};

// The colour as 8-bit channels give it back, alpha opaque.
ColorRGBA QuantizedBackground(const ColorRGBA& c)
{
    // The clamp comes before the cast, since a value outside the range of a byte has no defined
    // conversion. For example 0.5 becomes 127.5 + 0.5 = 128, and then 128 / 255, about 0.502.
    const auto q = [](float v) {
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        return static_cast<float>(static_cast<uint8_t>(v * 255.0f + 0.5f)) / 255.0f;
    };
    return ColorRGBA(q(c.r), q(c.g), q(c.b), 1.0f);
}

// One camera serves all probes, so each of these settings is written before every render; one left
// out would carry over from the probe drawn before.
void SetupProbeCamera(Camera& camera, const ReflectionProbe& probe)
{
    camera.SetBackgroundColor(QuantizedBackground(probe.backgroundColor));
    camera.SetNearClipPlane(probe.nearClip);
    camera.SetFarClipPlane(probe.farClip);
    camera.SetCullingMask(probe.cullingMask);
    camera.SetClearFlags(probe.clearFlags);
}

void DestroyTexture(RenderTexture* texture)
{
    if (texture)
        DestroyObjectAndFree(texture);
}
} // namespace

// The depth is above 0 while a scope is alive. It is a counter and not a flag, so that the end of
// an inner scope does not hide an outer one.
int32_t GetReflectionProbeRenderDepth() { return s_RenderDepth; }
ReflectionProbeRenderScope::ReflectionProbeRenderScope() { ++s_RenderDepth; }
ReflectionProbeRenderScope::~ReflectionProbeRenderScope() { --s_RenderDepth; }

// Replaces the probe's refresh state and queues its steps, without rendering anything itself. The
// result is the frame number of the request; a call that is ignored returns the ID of the earlier
// request.
int32_t ReflectionProbeManager::RequestProbeRefresh(ReflectionProbe& probe, int32_t timeSlicing, int32_t targetTexture, bool force)
{
    if (!HasProbe(&probe))
    {
        WarningStringObject("Attempting to update a disabled Reflection Probe. Action will be ignored.", probe.instanceID);
        return probe.renderID;
    }
    // A refresh still under way is left to finish unless the caller forces a new one. Without
    // this, a probe refreshed every frame would start over each time and never reach its finish
    // step.
    if (probe.refreshScheduled && !force)
        return probe.renderID;
    probe.refreshScheduled = false;
    // A slot held by an interrupted refresh goes back to the pool.
    if (probe.renderSlot)
        probe.renderSlot->free = true;
    // Dropping the slot makes the first render step acquire another, chosen by the target stored
    // on the next line, as the target's size is part of the slot's key.
    probe.renderSlot = nullptr;
    probe.targetTexture = targetTexture;
    probe.refreshing = true;
    switch (timeSlicing)
    {
    // Six face steps, a filter step and a finish step make eight in all. One is run per
    // ProcessRefreshQueue call, so the refresh takes at least eight frames when that is called
    // once a frame.
    case kReflectionProbeIndividualFaces:
        for (uint32_t face = 0; face < 6; ++face)
            ScheduleProbeStep(probe, kProbeStepRenderFaces, 1u << face);
        ScheduleProbeStep(probe, kProbeStepFilter, kProbeAllFaces);
        ScheduleProbeStep(probe, kProbeStepFinish, kProbeAllFaces);
        probe.refreshScheduled = true;
        break;
    case kReflectionProbeNoTimeSlicing:
        ScheduleProbeStep(probe, kProbeStepWhole, kProbeAllFaces);
        break;
    // Drawing all faces in one step leaves three steps in all. Unknown time slicing values end up
    // here as well.
    default:
        ScheduleProbeStep(probe, kProbeStepRenderFaces, kProbeAllFaces);
        ScheduleProbeStep(probe, kProbeStepFilter, kProbeAllFaces);
        ScheduleProbeStep(probe, kProbeStepFinish, kProbeAllFaces);
        probe.refreshScheduled = true;
        break;
    }
    probe.renderID = CurrentFrame();
    return probe.renderID;
}

void ReflectionProbeManager::ScheduleProbeStep(ReflectionProbe& probe, int32_t step, uint32_t faceMask)
{
    if (!HasProbe(&probe))
        return;
    // Scheduling is closed while ProcessRefreshQueue runs, so a script or callback that asks for a
    // refresh from inside a probe render cannot change the lists being worked through or set off
    // endless rendering.
    if (!m_SchedulingAllowed)
    {
        WarningStringFormat("Reflection Probe '%s' cannot schedule a refresh at this point. Recursive rendering has been detected.", GetProbeName(probe));
        return;
    }
    if (step == kProbeStepWhole)
    {
        // A whole refresh does everything at once, so a second entry for the same probe would only
        // repeat the work.
        const bool queued = std::any_of(m_Immediate.begin(), m_Immediate.end(),
            [&](const ProbeRefreshRequest& r) { return r.probe == &probe && r.step == kProbeStepWhole; });
        if (!queued)
        {
            m_Immediate.push_back({&probe, faceMask, step});
            probe.refreshScheduled = true;
        }
        return;
    }
    // One queue is shared by all probes and worked through in order. A probe's steps must go in as
    // render, filter, finish, because each one uses what the step before left in the slot.
    m_TimeSliced.push_back({&probe, faceMask, step});
}

void ReflectionProbeManager::ScheduleEveryFrameProbes()
{
    // A request may not change the list, but walking a copy keeps that true for any caller.
    dynamic_array<ReflectionProbe*> probes(m_Probes);
    // Nothing is forced here, so a probe whose steps are still queued is skipped until its finish
    // step clears refreshScheduled.
    for (ReflectionProbe* probe : probes)
        if (probe->refreshMode == kReflectionProbeRefreshEveryFrame && probe->mode == kReflectionProbeRealtime)
            RequestProbeRefresh(*probe, probe->timeSlicing, 0, false);
}

void ReflectionProbeManager::RefreshAllProbes()
{
    dynamic_array<ReflectionProbe*> probes(m_Probes);
    // Forced, so probes in the middle of a time-sliced refresh are included. The work is only
    // queued here and is done by the next ProcessRefreshQueue.
    for (ReflectionProbe* probe : probes)
        RequestProbeRefresh(*probe, kReflectionProbeNoTimeSlicing, 0, true);
}

// Runs the immediate requests that are ready and then at most one time-sliced step. The result
// tells whether a finish step was among them; whole refreshes complete their probes without being
// counted.
bool ReflectionProbeManager::ProcessRefreshQueue()
{
    QualitySetting* quality = CurrentQuality();
    const bool realtimeProbes = quality && quality->realtimeReflectionProbes;
    m_LastQualityFlag = realtimeProbes ? 1 : 0;
    // With realtime probes switched off both lists are left as they are, so the requests wait
    // until the setting is turned on.
    if (!realtimeProbes)
        return false;
    m_SchedulingAllowed = false;
    bool finished = false;
    EnlightenRuntimeManager* gi = GetEnlightenRuntimeManager();
    const bool giReady = gi == nullptr || gi->IsOutputComplete();
    for (size_t i = 0; i < m_Immediate.size();)
    {
        // Copied, because the erase below would leave a reference pointing at the next request.
        // That request moves into position i, which is why i grows only when a request is kept.
        const ProbeRefreshRequest request = m_Immediate[i];
        finished = finished || request.step == kProbeStepFinish;
        // A probe refreshed on awake would otherwise capture the scene before its realtime
        // lighting is complete, and it does not schedule itself again as an every-frame probe
        // does. It stays in the list and is tried again on the next call.
        if (request.probe->refreshMode == kReflectionProbeRefreshOnAwake && !giReady)
        {
            ++i;
            continue;
        }
        m_Immediate.erase(m_Immediate.begin() + static_cast<std::ptrdiff_t>(i));
        HandleRefreshRequest(request);
    }
    if (!m_TimeSliced.empty())
    {
        // Eight-step refreshes of two probes that were queued together need sixteen calls, since
        // the limit of one step holds for the queue and not for each probe.
        const ProbeRefreshRequest request = m_TimeSliced.front();
        m_TimeSliced.pop_front();
        HandleRefreshRequest(request);
        finished = finished || request.step == kProbeStepFinish;
    }
    m_SchedulingAllowed = true;
    return finished;
}

// Requests have to be made before ProcessRefreshQueue, which refuses new ones while it runs. The
// probe data is rebuilt in between, so that rendering reads current entries.
void ReflectionProbeManager::Update()
{
    ScheduleEveryFrameProbes();
    RebuildProbeData();
    ProcessRefreshQueue();
}

void ReflectionProbeManager::HandleRefreshRequest(const ProbeRefreshRequest& request)
{
    ReflectionProbe& probe = *request.probe;
    switch (request.step)
    {
    case kProbeStepRenderFaces:
        RenderProbeFaces(probe, request.faceMask);
        break;
    case kProbeStepFilter:
        FilterProbe(probe, false);
        break;
    // The second filter pass belongs to the finish step, so the copy in CompleteProbeRefresh takes
    // the fully filtered result.
    case kProbeStepFinish:
        FilterProbe(probe, true);
        CompleteProbeRefresh(probe);
        break;
    case kProbeStepWhole:
        // Each bounce is carried through to the probe's texture before the next begins, so with a
        // count of 2 the second render can show the first one's result in reflections. Completing
        // gives the slot back, and the next bounce takes a free one with the same key from the
        // pool.
        for (int32_t bounce = 0, bounces = ReflectionBounces(); bounce < bounces; ++bounce)
        {
            RenderProbeFaces(probe, kProbeAllFaces);
            FilterProbe(probe, false);
            FilterProbe(probe, true);
            CompleteProbeRefresh(probe);
        }
        break;
    default:
        break;
    }
}

void ReflectionProbeManager::RenderProbeFaces(ReflectionProbe& probe, uint32_t faceMask)
{
    const bool oneBounce = ReflectionBounces() == 1;
    // With one bounce probes do not see each other: every probe shows black while this one renders.
    if (oneBounce)
        for (ReflectionProbe* other : m_Probes)
            SetProbeDataTexture(*other, nullptr);
    // Only the first face step acquires a slot. Later steps find it on the probe, which is how
    // faces drawn in different frames gather in one target.
    if (!probe.renderSlot)
        probe.renderSlot = AcquireProbeRenderSlot(probe);
    if (probe.renderSlot && probe.renderSlot->result)
    {
        if (probe.type == kReflectionProbeCube)
            RenderCubeProbe(probe, *probe.renderSlot->result, faceMask);
        else if (probe.type == kReflectionProbeCard)
            RenderCardProbe(probe, *probe.renderSlot->result);
    }
    // Puts back the textures that were blanked above. It runs even when no slot could be used, or
    // the other probes would stay black.
    if (oneBounce)
        RebuildProbeData();
}

void ReflectionProbeManager::RenderCubeProbe(ReflectionProbe& probe, RenderTexture& target, uint32_t faceMask)
{
    Camera* camera = GetProbeCamera();
    if (!camera)
        return;
    // Tells the target whether all six faces are drawn in this pass or only some of them, as
    // happens when faces are spread over frames.
    target.SetAllCubeFaces(faceMask == kProbeAllFaces);
    Transform* transform = camera->GetGameObject().QueryComponent<Transform>();
    // HDR follows the format the target really has and not the probe's wish, because ProbeUsesHDR
    // can fall back to an ordinary format.
    camera->SetAllowHDR(IsFloatRenderTextureFormat(target.GetColorFormat()));
    {
        // The scope covers the whole render, so code called from it can see through the depth that
        // a probe is being drawn.
        const ReflectionProbeRenderScope depth;
        ShadowDistanceScope shadows(probe.shadowDistance);
        if (transform)
            TransformSetPositionAndRotation(*transform, GetProbeWorldPosition(probe), Quaternionf::identity);
        SetupProbeCamera(*camera, probe);
        camera->SetAspect(1.0f);
        // The camera is shared with card probes, which leave it orthographic; cube faces are perspective views.
        camera->SetOrthographic(false);
        camera->SetOcclusionCulling(probe.cameraFlag != 0);
        CameraRenderToCubemap(*camera, target, faceMask, nullptr, nullptr, 1);
    }
}

void ReflectionProbeManager::RenderCardProbe(ReflectionProbe& probe, RenderTexture& target)
{
    Camera* camera = GetProbeCamera();
    if (!camera)
        return;
    const Matrix4x4f localToWorld = GetProbeLocalToWorld(probe);
    const Vector3f forward = Normalize(localToWorld.GetAxisZ());
    const Vector3f up = Normalize(localToWorld.GetAxisY());
    Quaternionf rotation = Quaternionf::identity;
    // The camera looks back at the card, against the card's forward axis, with up reversed as
    // well.
    LookRotationToQuaternion(-forward, -up, &rotation);
    ShadowDistanceScope shadows(probe.shadowDistance);
    if (Transform* transform = camera->GetGameObject().QueryComponent<Transform>())
        TransformSetPositionAndRotation(*transform, GetProbeWorldPosition(probe) + forward * probe.nearClip, rotation);
    SetupProbeCamera(*camera, probe);
    camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    camera->SetOrthographic(true);
    const Vector3f scale = GetProbeWorldScale(probe);
    // The lower bound keeps a flattened probe from giving a zero size and a division by zero in
    // the aspect. A scale of 4 by 2 gives size 2 and aspect 2.
    const float size = std::max(scale.y, 0.01f);
    camera->SetOrthographicSize(size);
    camera->SetAspect(std::max(scale.x, 0.01f) / size);
    camera->SetOcclusionCulling(probe.cameraFlag != 0);
    camera->SetTargetTexture(&target);
    CameraStandaloneRender(*camera);
    // The camera outlives this render while the target goes back to a pool and may be destroyed,
    // so the camera must not keep hold of it.
    camera->SetTargetTexture(nullptr);
}

// The passes have to run in order, first and then second, on the same slot. A result with a single
// mip level has nothing to filter and is kept as rendered.
void ReflectionProbeManager::FilterProbe(ReflectionProbe& probe, bool secondPass)
{
    ProbeRenderSlot* slot = probe.renderSlot;
    if (!slot || !slot->result || !slot->scratch || slot->result->CountMipmaps() <= 1)
        return;
    if (secondPass)
        CubemapConvolve(slot->result, slot->scratch, 1, kProbeAllFaces, 2, -1, true);
    else
        CubemapConvolve(slot->result, slot->scratch, 1, kProbeAllFaces, 1, 1, false);
}

void ReflectionProbeManager::CompleteProbeRefresh(ReflectionProbe& probe)
{
    ProbeRenderSlot* slot = probe.renderSlot;
    // With a target the caller's texture receives the result, and the probe's own texture is
    // destroyed as no longer needed. Otherwise the probe keeps its own texture, made on first use
    // and filled again by later refreshes.
    if (Texture* target = ResolveTargetTexture(probe.targetTexture))
    {
        if (slot && slot->result)
            CopyTextureWhole(slot->result, target);
        DestroyTexture(ResolveRenderTexture(probe.realtimeTexture));
        probe.realtimeTexture = 0;
    }
    else
    {
        RenderTexture* own = ResolveRenderTexture(probe.realtimeTexture);
        if (!own)
        {
            own = CreateProbeTexture(probe, ProbeTexturesMipmapped());
            probe.realtimeTexture = own ? own->GetInstanceID() : 0;
        }
        if (own && slot && slot->result)
            CopyTextureWhole(slot->result, own);
    }
    probe.hasResult = true;
    probe.refreshScheduled = false;
    probe.lastRenderedFrame = CurrentFrame();
    // The entry is updated only after the copy and the change of realtimeTexture, so it does not
    // pick up a texture that was just destroyed.
    UpdateProbeDataEntry(probe, probe.dataIndex);
    probe.refreshing = false;
    // The slot is freed last, after its result has been copied; another probe may take it from
    // then on and draw over it.
    if (slot)
        slot->free = true;
    probe.renderSlot = nullptr;
}

bool ReflectionProbeManager::ProbeUsesHDR(const ReflectionProbe& probe) const
{
    if (!probe.hdr)
        return false;
    const int32_t format = GetDefaultHDRRenderTextureFormat();
    // The default format is used as an index, so its range is checked before the support table is
    // read.
    return format >= 0 && format < kRenderTextureFormatSupportCount && GetGraphicsCaps().renderTextureFormatSupport[format] != 0;
}

// Hands out a free slot whose key matches, or makes a new one, so the pool grows to the number of
// refreshes in progress at once. The caller holds the slot until it sets free again.
ProbeRenderSlot* ReflectionProbeManager::AcquireProbeRenderSlot(ReflectionProbe& probe)
{
    GfxDevice* device = GetGfxDevicePtr();
    const Texture* target = ResolveTargetTexture(probe.targetTexture);
    const bool hdr = ProbeUsesHDR(probe);
    const int32_t colorSpace = GetActiveColorSpace();
    // The key: what fixes the targets' format, in a fixed byte layout.
    uint8_t bytes[8 + 4 + 4 + 1 + 4 + 1];
    const uint64_t identity = device ? static_cast<uint64_t>(device->GetRenderer()) : 0;
    // The target's width replaces the probe's resolution here just as in CreateProbeTexture, so
    // the slot has the size of the texture it is copied into.
    const int32_t faceSize = target ? target->GetDataWidth() : probe.resolution;
    const uint8_t hdrByte = hdr, srgbByte = !hdr && colorSpace == 1;
    uint8_t* p = bytes;
    std::memcpy(p, &identity, 8), p += 8;
    std::memcpy(p, &probe.type, 4), p += 4;
    std::memcpy(p, &faceSize, 4), p += 4;
    *p++ = hdrByte;
    std::memcpy(p, &colorSpace, 4), p += 4;
    *p++ = srgbByte;
    uint64_t key[2] = {0, 0};
    SpookyHash128(bytes, sizeof(bytes), &key[0], &key[1]);
    for (ProbeRenderSlot* slot : m_SlotPool)
        if (slot->free && slot->key[0] == key[0] && slot->key[1] == key[1])
        {
            slot->free = false;
            return slot;
        }
    // Slots come from the global new, under its own label.
    ProbeRenderSlot* slot = new ProbeRenderSlot();
    slot->key[0] = key[0];
    slot->key[1] = key[1];
    slot->free = false;
    slot->ownsTextures = true;
    const bool mipmapped = ProbeTexturesMipmapped();
    // Filtering needs a second texture beside the result, and both are made by the same call so
    // that they agree in size, format and mip levels.
    slot->result = CreateProbeTexture(probe, mipmapped);
    slot->scratch = CreateProbeTexture(probe, mipmapped);
    m_SlotPool.push_back(slot);
    return slot;
}

RenderTexture* ReflectionProbeManager::CreateProbeTexture(const ReflectionProbe& probe, bool mipmapped)
{
    const bool hdr = ProbeUsesHDR(probe);
    const int32_t format = hdr ? GetDefaultHDRRenderTextureFormat() : GetDefaultRenderTextureFormat();
    int32_t size = probe.resolution;
    if (const Texture* target = ResolveTargetTexture(probe.targetTexture))
    {
        size = target->GetDataWidth();
        // Mip levels are made only if both the device and the target have them.
        mipmapped = mipmapped && target->HasMipMap();
    }
    // Sizes are limited to 16 through 2048: a request for 8 becomes 16 and one for 4096 becomes
    // 2048, each with a warning.
    if (size < kMinProbeResolution)
    {
        WarningStringFormat("The minimum cubemap resolution is %d. The reflection probe '%s' will use this resolution instead when baking the cubemap.",
            kMinProbeResolution, GetProbeName(probe));
        size = kMinProbeResolution;
    }
    else if (size > kMaxProbeResolution)
    {
        WarningStringFormat("The maximum cubemap resolution is %d. The reflection probe '%s' will use this resolution instead when baking the cubemap.",
            kMaxProbeResolution, GetProbeName(probe));
        size = kMaxProbeResolution;
    }
    RenderTexture* texture = ObjectProduce<RenderTexture>(kMemBaseObject);
    texture->Reset();
    texture->SetHideFlags(kProbeHideFlags);
    texture->SetName(GetProbeName(probe));
    texture->SetWidth(size);
    texture->SetHeight(size);
    texture->SetColorFormat(format);
    texture->SetDepthFormat(kDepthFormatNone);
    texture->SetDimension(probe.type == kReflectionProbeCard ? kTexDim2D : kTexDimCube);
    // HDR targets hold linear values, so sRGB conversion is used only for ordinary formats in
    // linear colour space.
    texture->SetSRGBReadWrite(!hdr && GetActiveColorSpace() == 1);
    texture->SetUseMipMap(mipmapped);
    // The mip levels are filled by the filter passes, and automatic generation would overwrite
    // them with plain downsampled ones.
    texture->SetMipMapGeneration(false);
    if (mipmapped)
        texture->SetFilterMode(kTrilinearFilter);
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    texture->Create();
    return texture;
}

void ReflectionProbeManager::ReleaseSlotPool(bool destroyTextures)
{
    for (size_t i = 0; i < m_SlotPool.size();)
    {
        ProbeRenderSlot* slot = m_SlotPool[i];
        // A busy slot is still pointed to by a probe in the middle of its refresh, so it is kept
        // for a later call to release.
        if (!slot->free)
        {
            ++i;
            continue;
        }
        if (destroyTextures && slot->ownsTextures)
        {
            DestroyTexture(slot->result);
            DestroyTexture(slot->scratch);
        }
        delete slot;
        // The erase moves the next slot into position i, so the index stays where it is.
        m_SlotPool.erase(m_SlotPool.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

Camera* ReflectionProbeManager::GetProbeCamera()
{
    // The camera is remembered by instance ID, so if it has been destroyed the lookup fails and a
    // new one is made below.
    if (Camera* camera = m_ProbeCamera != 0 ? dynamic_object_cast<Camera>(PPtrGetObject(m_ProbeCamera)) : nullptr)
        return camera;
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithFlags("Reflection Probes Camera", true, kProbeHideFlags, classes);
    Camera* camera = go ? go->QueryComponent<Camera>() : nullptr;
    if (!camera)
        return nullptr;
    m_ProbeCamera = camera->GetInstanceID();
    // Disabled, so that the normal camera loop leaves it alone and it draws only when a probe
    // render calls it directly.
    camera->SetEnabled(false);
    camera->SetCameraType(kReflectionCameraType);
    return camera;
}
