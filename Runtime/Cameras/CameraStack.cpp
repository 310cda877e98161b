#include "Runtime/Cameras/CameraStack.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
CameraStackState* s_CurrentStackState = nullptr;

// "m_TargetEye" values naming one eye.
enum : int32_t
{
    kTargetEyeLeft = 1,
    kTargetEyeRight = 2,
};

bool IsFullViewport(const Rectf& r)
{
    return std::fabs(r.x) <= 1e-6f && std::fabs(r.y) <= 1e-6f && std::fabs(r.width - 1.0f) <= 1e-6f && std::fabs(r.height - 1.0f) <= 1e-6f;
}

// Formats an HDR camera can keep rendering into directly: the float ones and the few the rule names.
bool KeepsHDR(int32_t format)
{
    switch (format)
    {
    case 1: case 2: case 3: case 9: case 11: case 12: case 13: case 14: case 15: case 22:
        return true;
    default:
        return false;
    }
}

bool TierAllowsHDR() { return GraphicsSettingsExists() && GetGraphicsSettings().GetCurrentTierSettings().useHDR; }

// The eyes of a stereo stack: its last camera when it names one, and the stereo camera before it for
// the other eye.
void FindEyeCameras(const dynamic_array<Camera*>& cameras, Camera*& left, Camera*& right)
{
    left = right = nullptr;
    if (cameras.empty())
        return;
    Camera* last = cameras.back();
    if (last->GetTargetEye() == kTargetEyeLeft)
        left = last;
    else if (last->GetTargetEye() == kTargetEyeRight)
        right = last;
    if (cameras.size() < 2 || !cameras[cameras.size() - 2]->IsStereoEnabled())
        return;
    Camera* previous = cameras[cameras.size() - 2];
    if (left == last)
        right = previous;
    else if (right == last)
        left = previous;
}
} // namespace

bool operator==(const CameraTargetDescription& a, const CameraTargetDescription& b)
{
    if (a.colorBufferCount != b.colorBufferCount || a.depthBuffer != b.depthBuffer)
        return false;
    for (int32_t i = 0; i < a.colorBufferCount; ++i)
        if (a.colorBuffers[i] != b.colorBuffers[i])
            return false;
    return a.viewport == b.viewport && a.targetTexture == b.targetTexture && a.targetDisplay == b.targetDisplay && a.stereo == b.stereo &&
           a.singlePassStereo == b.singlePassStereo && a.nonBackBufferColorBuffers == b.nonBackBufferColorBuffers;
}

CameraTargetDescription CameraGetTargetDescription(const Camera& camera)
{
    CameraTargetDescription d;
    d.viewport = camera.GetNormalizedViewportRect();
    d.targetTexture = camera.HasTargetTexture() ? camera.GetTargetTextureID() : 0;
    d.targetDisplay = camera.GetTargetDisplay();
    d.stereo = camera.IsStereoEnabled() ? 1 : 0;
    d.singlePassStereo = d.stereo ? CameraGetSinglePassStereoMode(camera) : 0;
    if (d.targetTexture == 0)
    {
        d.colorBufferCount = std::clamp(camera.GetTargetColorBufferCount(), 0, CameraTargetDescription::kMaxColorBuffers);
        for (int32_t i = 0; i < d.colorBufferCount; ++i)
        {
            d.colorBuffers[i] = camera.GetTargetColorBuffer(i);
            if (d.colorBuffers[i] != nullptr)
                ++d.nonBackBufferColorBuffers;
        }
        d.depthBuffer = camera.GetTargetDepthBuffer();
    }
    return d;
}

int32_t GetQualityMSAASampleCount()
{
    // Any multisampled render texture will do: the render-to-texture extension only spares the resolve.
    if (!GetGraphicsCaps().hasMSAA)
        return 1;
    QualitySettings* q = GetQualitySettingsIfExists();
    const int32_t samples = q && !q->GetLevels().empty() ? q->GetCurrent().antiAliasing : 1;
    return std::clamp(samples, 1, 8);
}

int32_t CameraGetIntermediateColorFormat(bool hdr, int32_t mode, uint32_t flags)
{
    const uint8_t* support = GetGraphicsCaps().renderTextureFormatSupport;
    GfxDevice* device = GetGfxDevicePtr();
    const bool gles2 = device && device->GetRenderer() == kGfxRendererOpenGLES2;
    if (hdr && TierAllowsHDR() && !(gles2 && mode == 1))
    {
        if (GetGraphicsSettings().GetCurrentTierSettings().hdrMode == 2 && support[kRTFormatRGB111110Float])
            return kRTFormatRGB111110Float;
        if (support[kRTFormatRGBA16SFloat])
            return kRTFormatRGBA16SFloat;
    }
    if ((flags & 1u) == 0 && support[kRTFormatARGB2101010])
        return kRTFormatARGB2101010;
    const VRDevice* vr = GetActiveVRDevice();
    const RenderTexture* eye = vr ? vr->GetEyeTexture(0) : nullptr;
    return eye ? eye->GetColorFormat() : kRTFormatDefault;
}

void BuildCameraStacks(const dynamic_array<int32_t>& cameras, dynamic_array<CameraStack>& stacks)
{
    // The records already in the output are emptied and filled again, keeping their camera lists' storage:
    // a caller that builds into one list every frame allocates nothing once its stacks have been seen.
    size_t used = 0;
    CameraTargetDescription previous;
    for (int32_t id : cameras)
    {
        Camera* camera = dynamic_object_cast<Camera>(PPtrGetObject(id));
        if (camera == nullptr || !camera->GetEnabled())
            continue;
        const CameraTargetDescription target = CameraGetTargetDescription(*camera);
        if (used == 0 || !(target == previous))
        {
            if (used == stacks.size())
                stacks.emplace_back();
            CameraStack& opened = stacks[used++];
            opened.cameras.clear();
            opened.target = target;
            opened.options = CameraStackOptions();
        }
        previous = target;
        CameraStack& stack = stacks[used - 1];
        stack.cameras.push_back(id);
        CameraStackOptions& o = stack.options;
        o.forceIntoTexture = o.forceIntoTexture || !camera->GetImageFilters().Empty() || camera->GetForceIntoRenderTexture();
        o.hdr |= camera->GetAllowHDR();
        o.msaa |= camera->GetAllowMSAA();
        o.hasCommandBuffers |= CommandBufferEventsCount(camera->m_CommandBuffers) != 0;
        o.deferred |= IsDeferredPath(CameraGetRenderingPath(*camera));
    }
    while (stacks.size() > used)
        stacks.pop_back();
    const bool tierHDR = TierAllowsHDR();
    const int32_t samples = GetQualityMSAASampleCount();
    for (CameraStack& stack : stacks)
    {
        if (stack.options.deferred || samples <= 1)
            stack.options.msaa = false;
        stack.options.hdr = stack.options.hdr && tierHDR;
    }
}

uint32_t ChooseCameraTargetType(const CameraStackOptions& o, const RenderTexture* target, bool stereo, const Rectf& viewport,
    int32_t nonBackBufferColorBuffers)
{
    if (stereo)
    {
        // A full plain stack renders into the eye textures, unless they cannot take its multisampling: then it
        // renders into multisampled copies that are resolved into them at the end.
        const bool plain = IsFullViewport(viewport) && !o.forceIntoTexture && !o.hdr && !o.deferred && !o.hasCommandBuffers && o.firstStack;
        if (!plain)
            return kCameraTargetStereoIntermediate;
        const VRDevice* vr = o.msaa ? GetActiveVRDevice() : nullptr;
        const int32_t dimension = vr ? vr->GetEyeTextureDimension() : 0;
        const GraphicsCaps& caps = GetGraphicsCaps();
        if ((dimension == 5 && !caps.hasMSAAArrayEyeTargets) || (dimension == 2 && !caps.hasMSAADoubleWideEyeTargets))
            return kCameraTargetStereoCopied;
        return kCameraTargetStereoDevice;
    }
    if (target)
    {
        if (!KeepsHDR(target->GetColorFormat()) && o.hdr)
            return kCameraTargetIntermediate;
        return o.deferred && target->GetAntiAliasing() > 1 ? kCameraTargetIntermediate : kCameraTargetDirect;
    }
    if (!o.deferred && nonBackBufferColorBuffers > 0)
        return kCameraTargetDirect;
    if (!o.forceIntoTexture && !o.hdr)
        return o.deferred ? kCameraTargetIntermediate : kCameraTargetBackBuffer;
    return kCameraTargetIntermediate;
}

void CameraStackState::Reset()
{
    ReleaseTemporaries();
    m_TargetType = kCameraTargetBackBuffer;
    m_Current = m_First = m_Last = m_LeftEye = m_RightEye = nullptr;
    m_Description = CameraTargetDescription();
    m_TargetTexture = nullptr;
    m_Eye = 0;
    m_Options = CameraStackOptions();
}

void CameraStackState::BeginStack(const CameraStack& stack, bool isFirstStack)
{
    Reset();
    m_Options = stack.options;
    m_Options.firstStack = isFirstStack;
    m_Description = stack.target;
    m_TargetTexture = dynamic_object_cast<RenderTexture>(PPtrGetObject(m_Description.targetTexture));
    dynamic_array<Camera*> cameras(kMemTempAlloc);
    cameras.reserve(stack.cameras.size());
    for (int32_t id : stack.cameras)
        if (Camera* camera = dynamic_object_cast<Camera>(PPtrGetObject(id)))
            cameras.push_back(camera);
    FindEyeCameras(cameras, m_LeftEye, m_RightEye);
    m_TargetType = ChooseCameraTargetType(m_Options, m_TargetTexture, m_Description.stereo != 0, m_Description.viewport,
        m_Description.nonBackBufferColorBuffers);
    if (!cameras.empty())
    {
        m_First = cameras.front();
        m_Last = cameras.back();
    }
}

void CameraStackState::Retarget(RenderTexture* texture)
{
    m_Description.targetTexture = texture ? texture->GetInstanceID() : 0;
    m_TargetTexture = texture;
    if (m_Current)
    {
        // Explicit buffers come with the camera's new target; a texture target has none.
        const CameraTargetDescription now = CameraGetTargetDescription(*m_Current);
        std::copy(std::begin(now.colorBuffers), std::end(now.colorBuffers), std::begin(m_Description.colorBuffers));
        m_Description.colorBufferCount = now.colorBufferCount;
        m_Description.depthBuffer = now.depthBuffer;
        m_Description.nonBackBufferColorBuffers = now.nonBackBufferColorBuffers;
    }
    m_TargetType = ChooseCameraTargetType(m_Options, m_TargetTexture, m_Description.stereo != 0, m_Description.viewport,
        m_Description.nonBackBufferColorBuffers);
}

void CameraStackState::BeginLoneCamera(Camera& camera)
{
    Reset();
    const bool deferred = IsDeferredPath(CameraGetRenderingPath(camera));
    m_Options.forceIntoTexture = camera.GetForceIntoRenderTexture() || !camera.GetImageFilters().Empty();
    m_Options.hdr = camera.GetAllowHDR() && TierAllowsHDR();
    m_Options.deferred = deferred;
    m_Options.msaa = !deferred && camera.GetAllowMSAA() && GetQualityMSAASampleCount() > 1;
    m_Options.firstStack = true;
    m_Options.hasCommandBuffers = CommandBufferEventsCount(camera.m_CommandBuffers) != 0;
    m_Description = CameraGetTargetDescription(camera);
    m_TargetTexture = dynamic_object_cast<RenderTexture>(PPtrGetObject(m_Description.targetTexture));
    m_TargetType = ChooseCameraTargetType(m_Options, m_TargetTexture, m_Description.stereo != 0, m_Description.viewport,
        m_Description.nonBackBufferColorBuffers);
    m_Current = m_First = m_Last = &camera;
    if (camera.GetTargetEye() == kTargetEyeLeft)
        m_LeftEye = &camera;
    else if (camera.GetTargetEye() == kTargetEyeRight)
        m_RightEye = &camera;
    // What the camera drew into last is no guide: it draws where this stack puts it.
    camera.m_CurrentTargetTexture = GetCameraTarget();
}

RenderTexture* CameraStackState::GetIntermediateTarget()
{
    if (m_TargetType >= kCameraTargetStereoIntermediate && GetActiveVRDevice())
        return GetStereoSetTexture(static_cast<int32_t>(m_Eye));
    if (m_Intermediate == nullptr)
    {
        const int32_t format = CameraGetIntermediateColorFormat(m_Options.hdr, 0, 0);
        const int32_t samples = m_Options.msaa ? GetQualityMSAASampleCount() : 1;
        m_Intermediate = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), -1, -1, kDepthFormat24Stencil, format, 0, 1, 0, samples, 0);
        if (m_Intermediate)
            m_Intermediate->SetName("CameraStack Intermediate");
    }
    return m_Intermediate;
}

RenderTexture* CameraStackState::GetStereoSetTexture(int32_t eyeIndex)
{
    const VRDevice* vr = GetActiveVRDevice();
    if (vr)
    {
        const int32_t format = CameraGetIntermediateColorFormat(m_Options.hdr, 0, 0);
        const int32_t samples = m_Options.msaa ? GetQualityMSAASampleCount() : 1;
        if (StereoRenderTextureIsEmpty(m_StereoTargets))
        {
            // The stack's share of the eye textures, in their layout: a texture per eye when they are
            // separate, one for both (an eye a slice for arrays) otherwise.
            const RenderTextureDesc eye = vr->GetEyeTextureDescriptor();
            RenderTextureDesc desc;
            desc.width = static_cast<int32_t>(std::floor(static_cast<float>(eye.width) * m_Description.viewport.width + 0.5f));
            desc.height = static_cast<int32_t>(std::floor(static_cast<float>(eye.height) * m_Description.viewport.height + 0.5f));
            desc.antiAliasing = samples;
            desc.colorFormat = format;
            desc.depthFormat = kDepthFormat24Stencil;
            desc.dimension = eye.dimension == 5 ? 5 : 2;
            desc.volumeDepth = eye.dimension == 5 ? 2 : 1;
            desc.vrUsage = eye.vrUsage;
            desc.flags = kRTFlagsDefault | kRTFlagSRGB;
            if (m_StereoTargets.allocated)
                StereoRenderTextureRelease(m_StereoTargets);
            StereoRenderTextureAllocate(m_StereoTargets, desc);
            for (RenderTexture* texture : {m_StereoTargets.first, m_StereoTargets.second})
                if (texture)
                    texture->SetName("CameraStack Intermediate");
        }
    }
    return StereoRenderTextureGet(m_StereoTargets, eyeIndex);
}

bool CameraStackState::GetTargetBuffers(const CameraTargetDescription** out) const
{
    if (m_TargetType != kCameraTargetDirect || m_TargetTexture != nullptr || m_Description.nonBackBufferColorBuffers == 0)
        return false;
    *out = &m_Description;
    return true;
}

RenderTexture* CameraStackState::GetTarget(bool forceIntermediate)
{
    switch (m_TargetType)
    {
    case kCameraTargetBackBuffer:
        return nullptr;
    case kCameraTargetDirect:
        // A camera before the last of a stack drawn into explicit buffers draws into the texture of the first.
        if (m_TargetTexture == nullptr && m_Current && !IsLastCamera())
            return dynamic_object_cast<RenderTexture>(PPtrGetObject(m_Current->GetTargetColorBufferOwner(0)));
        return m_TargetTexture;
    case kCameraTargetIntermediate:
        if (!forceIntermediate && IsLastCamera())
            return GetOutputTarget();
        return GetIntermediateTarget();
    default:
        break;
    }
    return GetStereoTarget(static_cast<int32_t>(m_Eye), forceIntermediate);
}

RenderTexture* CameraStackState::GetStereoTarget(int32_t eye, bool forceIntermediate)
{
    // The stack's set where it renders through one (type 5 always, type 3 for the cameras before the eye
    // and last cameras), else the device's eye texture.
    VRDevice* vr = GetActiveVRDevice();
    switch (m_TargetType)
    {
    case kCameraTargetStereoDevice:
        return vr ? vr->GetEyeTexture(eye) : nullptr;
    case kCameraTargetStereoIntermediate:
        if (!forceIntermediate && (m_Current == m_LeftEye || m_Current == m_RightEye || IsLastCamera()))
            return vr ? vr->GetEyeTexture(eye) : nullptr;
        [[fallthrough]];
    case kCameraTargetStereoCopied:
        return GetStereoSetTexture(eye);
    default:
        break;
    }
    ErrorStringFormat("Unknown camera stack stereo target type: %d.", static_cast<int32_t>(m_TargetType));
    return nullptr;
}

void CameraStackState::EndStack()
{
    if (m_TargetType < kCameraTargetStereoIntermediate || m_Current == nullptr)
        return;
    VRDevice* vr = GetActiveVRDevice();
    if (!vr)
        return;
    // Each eye's copy goes into that eye's texture; a set with one texture for both eyes is copied once.
    if (m_TargetType == kCameraTargetStereoCopied && !StereoRenderTextureIsEmpty(m_StereoTargets))
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            RenderTexture* source = StereoRenderTextureGet(m_StereoTargets, eye);
            RenderTexture* destination = vr->GetEyeTexture(eye);
            if (eye == 1 && source == StereoRenderTextureGet(m_StereoTargets, 0) && destination == vr->GetEyeTexture(0))
                break;
            if (source && destination && destination != source)
                source->ResolveInto(*destination);
        }
    vr->OnCameraRendered(*m_Current);
    vr->DrawMirrorView();
}

RenderTexture* CameraStackState::GetCameraTarget()
{
    switch (m_TargetType)
    {
    case kCameraTargetBackBuffer:
        return nullptr;
    case kCameraTargetDirect:
        // A camera before the last of a stack drawn into explicit buffers draws into the texture of the first.
        if (m_TargetTexture == nullptr && m_Current && !IsLastCamera())
            return dynamic_object_cast<RenderTexture>(PPtrGetObject(m_Current->GetTargetColorBufferOwner(0)));
        return m_TargetTexture;
    case kCameraTargetIntermediate:
        return GetIntermediateTarget();
    default:
        // The stack's eye set for every camera of a copied stack, the last and the eye cameras included:
        // their final effects hand it on to the eye textures.
        return GetTarget(true);
    }
}

RenderTexture* CameraStackState::GetOutputTarget() const
{
    if (m_TargetType == kCameraTargetBackBuffer || m_Current == nullptr)
        return nullptr;
    if (m_TargetType >= kCameraTargetStereoIntermediate)
        if (VRDevice* vr = GetActiveVRDevice())
            return vr->GetEyeTexture(static_cast<int32_t>(m_Eye));
    return dynamic_object_cast<RenderTexture>(PPtrGetObject(m_Current->GetTargetTextureID()));
}

RenderTexture* CameraStackState::GetTemporaryBuiltinRenderTexture(int32_t type, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
    uint32_t flags, int32_t readWrite, int32_t antiAliasing)
{
    if (type == kBuiltinRenderTextureActive)
        return RenderTextureGetActive(0);
    if (type < 0 || type >= kBuiltinRenderTextureTypeCount)
        return nullptr;
    int32_t slices = 1;
    VRDevice* vr = GetActiveVRDevice();
    if (m_TargetType == kCameraTargetStereoIntermediate && vr)
    {
        // The stack's share of the eye textures it is copied into, with an eye per slice for arrays.
        const RenderTextureDesc eye = vr->GetEyeTextureDescriptor();
        if (width == -1)
            width = static_cast<int32_t>(std::floor(static_cast<float>(eye.width) * m_Description.viewport.width + 0.5f));
        if (height == -1)
            height = static_cast<int32_t>(std::floor(static_cast<float>(eye.height) * m_Description.viewport.height + 0.5f));
        if (eye.dimension == 5)
        {
            slices = 2;
            flags |= kTempRT2DArray;
        }
    }
    RenderTextureDesc desc = MakeTemporaryRenderTextureDesc(width, height, depthFormat, colorFormat, flags, slices, readWrite, antiAliasing, 0);
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    if (RenderTexture* cached = m_Temporaries[type])
    {
        // A type serves requests of more than one shape (the light buffer and its 16 x 16 stand-in, cameras
        // of other sizes or ranges): the cached one answers only a request it fits, else goes back.
        if (pool.Fits(*cached, desc))
            return cached;
        pool.Release(cached);
        m_Temporaries[type] = nullptr;
    }
    RenderTexture* texture = pool.Get(desc);
    if (texture == nullptr)
        WarningStringFormat("Failed to create temporary builtin render texture (type %i size %ix%i color format %i depth format %i)", type, width, height,
            colorFormat, depthFormat);
    m_Temporaries[type] = texture;
    return texture;
}

void CameraStackState::ReleaseTemporaries()
{
    TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
    for (RenderTexture*& texture : m_Temporaries)
    {
        if (texture && pool)
            pool->Release(texture);
        texture = nullptr;
    }
    if (m_Intermediate && pool)
        pool->Release(m_Intermediate);
    m_Intermediate = nullptr;
    if (m_StereoTargets.allocated)
        StereoRenderTextureRelease(m_StereoTargets);
}

CameraStackState* GetCurrentCameraStackState() { return s_CurrentStackState; }

RenderTexture* CameraGetCommandBufferTarget(const Camera& camera, int32_t type)
{
    // The camera's current target: its own texture, or the stack's intermediate while it draws there. The
    // depth ids name the camera's own depth textures only, none when this render made none.
    if (type == 2)
        return camera.m_CurrentTargetTexture;
    if (type == 3)
        return camera.m_DepthTexture;
    if (type == 4)
        return camera.m_DepthNormalsTexture;
    // The stack's textures, and the one bound, belong to the camera rendering now.
    const CameraStackState* stack = GetCurrentCameraStackState();
    if (stack == nullptr || stack->GetCurrentCamera() != &camera)
        return nullptr;
    return type == kBuiltinRenderTextureActive ? RenderTextureGetActive(0) : stack->PeekTemporaryBuiltinRenderTexture(type);
}
void SetCurrentCameraStackState(CameraStackState* state) { s_CurrentStackState = state; }
