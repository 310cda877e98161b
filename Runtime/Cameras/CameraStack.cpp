#include "Runtime/Cameras/CameraStack.h"

#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
CameraStackState* s_Current = nullptr;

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

int32_t QualityAntiAliasing()
{
    QualitySettings* q = GetQualitySettingsIfExists();
    return q && !q->GetLevels().empty() ? q->GetCurrent().antiAliasing : 0;
}
} // namespace

uint32_t ChooseCameraTargetType(const CameraStackOptions& o, const RenderTexture* target, bool stereo, const Rectf& viewport,
    int32_t nonBackBufferColorBuffers)
{
    if (stereo)
    {
        // Without a VR device describing multisampled eye targets, a full plain stack renders into its eyes.
        const bool plain = IsFullViewport(viewport) && !o.forceIntoTexture && !o.hdr && !o.deferred && !o.hasCommandBuffers && o.firstStack;
        return plain ? kCameraTargetStereoDevice : kCameraTargetStereoIntermediate;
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
    m_Current = m_First = m_Last = nullptr;
    m_Viewport = Rectf();
    m_TargetTexture = nullptr;
    m_Options = CameraStackOptions();
}

void CameraStackState::BeginLoneCamera(Camera& camera)
{
    Reset();
    const int32_t path = CameraGetRenderingPath(camera);
    m_Options.forceIntoTexture = camera.GetForceIntoRenderTexture() || !camera.GetImageFilters().Empty();
    m_Options.hdr = camera.GetAllowHDR() && GraphicsSettingsExists() && GetGraphicsSettings().GetCurrentTierSettings().useHDR;
    m_Options.deferred = path == kRenderingPathDeferred || path == kRenderingPathLegacyDeferred;
    m_Options.msaa = !m_Options.deferred && camera.GetAllowMSAA() && QualityAntiAliasing() > 1;
    m_Options.firstStack = true;
    m_Viewport = camera.GetNormalizedViewportRect();
    m_TargetTexture = dynamic_object_cast<RenderTexture>(PPtrGetObject(camera.GetTargetTextureID()));
    m_TargetType = ChooseCameraTargetType(m_Options, m_TargetTexture, false, m_Viewport, 0);
    m_Current = m_First = m_Last = &camera;
}

RenderTexture* CameraStackState::GetIntermediateTarget()
{
    if (m_Intermediate == nullptr)
    {
        const int32_t format = m_Options.hdr ? GetDefaultHDRRenderTextureFormat() : GetDefaultRenderTextureFormat();
        const int32_t samples = m_Options.msaa ? QualityAntiAliasing() : 1;
        m_Intermediate = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), -1, -1, kDepthFormat24Stencil, format, 0, 1, 0, samples, 0);
        if (m_Intermediate)
            m_Intermediate->SetName("CameraStack Intermediate");
    }
    return m_Intermediate;
}

RenderTexture* CameraStackState::GetTarget(bool forceIntermediate)
{
    switch (m_TargetType)
    {
    case kCameraTargetBackBuffer:
        return nullptr;
    case kCameraTargetDirect:
        return m_TargetTexture;
    case kCameraTargetIntermediate:
        if (!forceIntermediate && IsLastCamera())
            return GetOutputTarget();
        return GetIntermediateTarget();
    default:
        // No VR device: the stereo types have no eye textures to draw into.
        ErrorStringFormat("Unknown camera stack stereo target type: %d.", static_cast<int32_t>(m_TargetType));
        return nullptr;
    }
}

RenderTexture* CameraStackState::GetOutputTarget() const
{
    if (m_TargetType == kCameraTargetBackBuffer || m_Current == nullptr)
        return nullptr;
    // Stereo stacks would end in the VR device's eye textures; there is none here.
    return dynamic_object_cast<RenderTexture>(PPtrGetObject(m_Current->GetTargetTextureID()));
}

RenderTexture* CameraStackState::GetTemporaryBuiltinRenderTexture(int32_t type, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
    uint32_t flags, int32_t readWrite, int32_t antiAliasing)
{
    if (type == kBuiltinRenderTextureActive)
        return RenderTextureGetActive(0);
    if (type < 0 || type >= kBuiltinRenderTextureTypeCount)
        return nullptr;
    if (m_Temporaries[type])
        return m_Temporaries[type];
    RenderTexture* texture =
        GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), width, height, depthFormat, colorFormat, flags, 1, readWrite, antiAliasing, 0);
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
}

CameraStackState* GetCurrentCameraStackState() { return s_Current; }
void SetCurrentCameraStackState(CameraStackState* state) { s_Current = state; }
