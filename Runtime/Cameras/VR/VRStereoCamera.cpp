// What cameras and render loops ask the device while they render in stereo: eye matrices, the culling
// frustum around both eyes, eye rectangles and aspect, eye bracketing and the occlusion mesh.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Cameras/VR/VREyeTextures.h"
#include "Runtime/Cameras/VR/VRTracking.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
float FovRadians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

Transform* CameraTransform(Camera& camera)
{
    GameObject* go = camera.GetGameObjectPtr();
    return go ? go->QueryComponent<Transform>() : nullptr;
}

// The inverse of the rigid transform (position, rotation), with the third row negated: the camera looks
// along -z.
Matrix4x4f ViewFromPose(const Vector3f& position, const Quaternionf& rotation)
{
    // With the camera at (0, 0, 2) and no rotation, a world point at (0, 0, 5) comes out of the
    // inverse at z 3 and, after the negation, at z -3, in front of the camera.
    Matrix4x4f pose;
    Matrix4x4SetTR(pose, position, rotation);
    Matrix4x4f view;
    if (!InvertAffineMatrix(pose, view))
        view = Matrix4x4f::identity;
    for (int c = 0; c < 4; ++c)
        view.Get(2, c) = -view.Get(2, c);
    return view;
}

// Zooms one frustum edge by angle, not by length: the edge's angle from the view axis is divided
// by the zoom and projected back onto the near plane. With near 1 and an edge at 1 (45 degrees),
// zoom 2 gives tan(22.5 degrees), about 0.414. The sign is kept, so left and bottom edges work as
// well.
void ApplyZoom(float& value, float nearPlane, float zoom) { value = nearPlane * std::tan(std::atan2(value, nearPlane) / zoom); }
} // namespace

float VRDevice::GetEyeSeparation() const { return m_Tracking ? m_Tracking->GetTrackedEyeSeparation() : 0.064f; }

// Matrix mode 1 puts the camera's own separation ahead of the device's. In other modes the
// device's value is used if it supplies one, and the camera's is the fallback.
float VRDevice::GetEffectiveSeparation(Camera& camera)
{
    if (camera.GetStereoMatrixMode() == 1)
        return camera.GetStereoSeparation();
    if (DeviceSuppliesEyeSeparation())
        return GetEyeSeparation();
    return camera.GetStereoSeparation();
}

Rectf VRDevice::GetEyeViewportRect(int32_t eye)
{
    if (m_Block.GetEyeViewportRect)
    {
        // Preset to the full rectangle, so an entry that writes nothing leaves a usable value.
        float r[4] = {0, 0, 1, 1};
        m_Block.GetEyeViewportRect(this, eye, r);
        // The origin is kept for eye 0 alone; the other eyes take just the size from the device.
        if (eye != 0)
            r[0] = r[1] = 0.0f;
        return Rectf(r[0], r[1], r[2], r[3]);
    }
    const float s = GetEyeViewportScale();
    return Rectf(0, 0, s, s);
}

float VRDevice::GetEyeViewportScale()
{
    if (m_Block.GetEyeViewportRect)
    {
        float r[4] = {0, 0, 1, 1};
        m_Block.GetEyeViewportRect(this, 0, r);
        // The width of eye 0's rectangle serves as the scale for both directions.
        return r[2];
    }
    return m_RenderViewportScale;
}

// Places a camera's normalized rectangle inside the eye's viewport and, where both eyes share one
// target side by side, inside that eye's half. Eye 0's viewport is the base for either eye,
// because the halving below adds the eye's offset itself.
Rectf VRDevice::GetEyeRect(const Rectf& r, int32_t eye, int32_t passIndex) const
{
    const Rectf d = const_cast<VRDevice*>(this)->GetEyeViewportRect(0);
    Rectf out(d.x + r.x * d.width, d.y + r.y * d.height, d.width * r.width, d.height * r.height);
    const VREyeTextureSet* set = m_EyeTextures ? m_EyeTextures->GetCurrentSet() : nullptr;
    const bool doubleWide = set && set->layout == kVRLayoutDoubleWide;
    // With a full viewport, a rectangle at x 0.2 and width 0.6 becomes x 0.6 and width 0.3 for eye
    // 1. Pass index 1 skips this, as that pass covers the whole target.
    if ((doubleWide || (!ManagesEyeTargets() && m_Block.setCount == 0)) && passIndex != 1)
    {
        out.x = static_cast<float>(eye) * 0.5f + 0.5f * out.x;
        out.width *= 0.5f;
    }
    return out;
}

float VRDevice::GetEyeAspect(const Rectf& rect, int32_t eye, int32_t passIndex)
{
    // The device's own aspect counts just while stereo is active; otherwise the aspect follows
    // from the pixel size of the eye's rectangle.
    if (m_StereoActive && m_Block.suppliesEyeAspect)
        return m_Block.aspect;
    const Rectf r = GetEyeRect(rect, eye, passIndex);
    const float h = r.height * static_cast<float>(GetEyeTextureHeight());
    // An empty rectangle or a texture without height gives 1, which keeps the projection built
    // from it finite.
    return h > 0.0f ? (r.width * static_cast<float>(GetEyeTextureWidth())) / h : 1.0f;
}

// With tracking, the eye's pose relative to the centre eye is put on top of the camera's
// transform. Without it, the camera's own view matrix is shifted sideways by half the separation.
// An eye other than 0 or 1, such as the 2 that culling asks for, gets no sideways shift in the
// second case.
Matrix4x4f VRDevice::GetEyeViewMatrix(Camera& camera, int32_t eye)
{
    if (m_Tracking)
    {
        const dynamic_array<VRNodeState>& nodes = m_Tracking->GetNodes();
        const VRNodeState* centre = nullptr;
        const VRNodeState* own = nullptr;
        for (const VRNodeState& n : nodes)
        {
            if (n.type == kVRNodeCenterEye)
                centre = &n;
            // The eye index is compared with the node type directly, so the two numberings have to
            // agree.
            if (n.type == eye)
                own = &n;
        }
        Vector3f position(0, 0, 0);
        Quaternionf rotation = Quaternionf::identity;
        // If either node is missing the offset stays zero and the eye sits exactly at the camera.
        if (centre && own)
        {
            const Quaternionf centreRotation(centre->rotation[0], centre->rotation[1], centre->rotation[2], centre->rotation[3]);
            const Quaternionf eyeRotation(own->rotation[0], own->rotation[1], own->rotation[2], own->rotation[3]);
            const Quaternionf inverse = Inverse(centreRotation);
            // Just the difference between the two nodes is used, turned into the centre eye's
            // frame; where the head is comes from the camera's transform. With the centre at (0,
            // 1.7, 0), the eye at (-0.032, 1.7, 0) and no rotation, the offset is (-0.032, 0, 0).
            position = RotateVectorByQuat(inverse,
                Vector3f(own->position[0] - centre->position[0], own->position[1] - centre->position[1], own->position[2] - centre->position[2]));
            rotation = Normalize(inverse * eyeRotation);
        }
        if (Transform* t = CameraTransform(camera))
        {
            // The full matrix is applied to the position, so scale on the camera or its parents
            // also scales the distance between the eyes. The rotation is combined without scale.
            position = TransformGetLocalToWorldMatrix(*t).MultiplyPoint3(position);
            rotation = Normalize(TransformGetWorldRotation(*t) * rotation);
        }
        return ViewFromPose(position, rotation);
    }
    Matrix4x4f view = camera.GetWorldToCameraMatrix();
    if (eye == 0 || eye == 1)
    {
        const float separation = GetEffectiveSeparation(camera);
        // This moves the world, not the eye: for eye 0 and a separation of 0.064 the scene shifts
        // by +0.032, which is the view from 0.032 to the camera's left.
        float x = eye == 0 ? separation * 0.5f : -0.5f * separation;
        if (m_Block.swapEyeOffsetSign)
            x = -x;
        Matrix4x4f shift;
        Matrix4x4SetTranslate(shift, Vector3f(x, 0, 0));
        // The shift stands on the left so that it acts after the view, along the camera's own x
        // axis and not the world's.
        view = MultiplyMatrices(shift, view);
    }
    return view;
}

Matrix4x4f VRDevice::GetEyeProjectionMatrix(Camera& camera, int32_t eye)
{
    const float nearPlane = camera.GetNearClipPlane();
    const float farPlane = camera.GetFarClipPlane();
    Matrix4x4f m;
    // The device's answer wins if the entry returns true. After false, whatever it wrote into m is
    // replaced by the frustum built below.
    if (m_Block.GetEyeProjection && m_Block.GetEyeProjection(eye, m.GetPtr(), nearPlane, farPlane))
        return m;
    const float fov = DeviceSuppliesFieldOfView() ? GetFieldOfView() : camera.GetFieldOfView();
    // A double-wide pass that draws both eyes at once spans the whole eye texture: its aspect is the eye's.
    const float aspect = GetEyeAspect(camera.GetNormalizedViewportRect(), eye, CameraGetSinglePassStereoMode(camera));
    float top = nearPlane * std::tan(FovRadians(fov) * 0.5f);
    float bottom = -top;
    float right = aspect * top;
    float left = -right;
    if (eye == 0 || eye == 1)
    {
        const float separation = GetEffectiveSeparation(camera);
        const float convergence = camera.GetStereoConvergence();
        // Both side edges move by the same amount, which skews the frustum without changing its
        // width, so that the two eyes' frusta meet at the convergence distance. With near 0.1,
        // separation 0.064 and convergence 10, v is -0.00032 for eye 0 and both edges move by
        // +0.00032.
        const float v = eye == 0 ? nearPlane * (-0.5f * separation) / convergence : nearPlane * (0.5f * separation) / convergence;
        left -= v;
        right -= v;
    }
    // The zoom comes after the skew, so it acts on the final, uneven edges. At zoom 1 the
    // trigonometry is skipped and the edges stay exact.
    if (std::fabs(m_FieldOfViewZoom - 1.0f) > 1e-6f)
        for (float* value : {&left, &right, &bottom, &top})
            ApplyZoom(*value, nearPlane, m_FieldOfViewZoom);
    Matrix4x4SetFrustum(m, left, right, bottom, top, nearPlane, farPlane);
    return m;
}

// Builds one view and projection that cover both eyes, so that culling can run once for the pair.
// The separation is filled in before the device is asked for its own projection, so the caller
// gets it on either path.
void VRDevice::GetStereoCullingMatrices(Camera& camera, Matrix4x4f& view, Matrix4x4f& projection, float& separation)
{
    view = GetEyeViewMatrix(camera, 2);
    separation = m_Tracking ? m_Tracking->GetTrackedEyeSeparation() : GetEffectiveSeparation(camera);
    if (m_Block.GetCameraProjection && m_Block.GetCameraProjection(view.GetPtr(), projection.GetPtr()))
        return;
    const float fov = DeviceSuppliesFieldOfView() ? GetFieldOfView() : camera.GetFieldOfView();
    // The distance to step back until the widened frustum's sides pass through both eyes: for a
    // field of view of 90 degrees and a separation of 0.064 it is 0.032.
    const float o = separation * 0.5f / std::tan(FovRadians(fov) * 0.5f);
    Vector3f scale(1, 1, 1);
    if (Transform* t = CameraTransform(camera))
        scale = TransformGetLossyScale(*t);
    // The view's third row is the camera's backward direction in world space: stepping the eye point that
    // way moves it behind both eyes, so one frustum holds what either eye sees.
    Matrix4x4Translate(view, Vector3f(-view.Get(2, 0) * o * scale.x, -view.Get(2, 1) * o * scale.y, -view.Get(2, 2) * o * scale.z));
    const float d = std::fabs(o);
    // The planes move out by the same distance the eye point moved back, so at scale 1 they stay
    // where they were in the world: a near plane of 0.1 becomes 0.132.
    const float nearPlane = camera.GetNearClipPlane() + d;
    const float farPlane = camera.GetFarClipPlane() + d;
    // Eye 2 would give a rectangle beyond the target, but the aspect uses just its width and
    // height.
    const float aspect = GetEyeAspect(camera.GetNormalizedViewportRect(), 2, CameraGetSinglePassStereoMode(camera));
    float top = nearPlane * std::tan(FovRadians(fov) * 0.5f);
    float bottom = -top;
    float right = aspect * top;
    float left = -right;
    if (std::fabs(m_FieldOfViewZoom - 1.0f) > 1e-6f)
        for (float* value : {&left, &right, &bottom, &top})
            ApplyZoom(*value, nearPlane, m_FieldOfViewZoom);
    Matrix4x4SetFrustum(projection, left, right, bottom, top, nearPlane, farPlane);
}

// Gives an eye's half of a target shared side by side, which applies to single-pass kind 1. A full
// rectangle for eye 1 becomes x 0.5 and width 0.5; y and height pass through. For other kinds it
// returns false and leaves out unwritten.
bool VRDevice::MapEyeViewport(int32_t eye, int32_t singlePassKind, const Rectf& in, Rectf& out) const
{
    if (singlePassKind != 1)
        return false;
    out = in;
    out.x = (static_cast<float>(eye) + in.x) * 0.5f;
    out.width = 0.5f * in.width;
    return true;
}

void VRDevice::BeginCameraRender(Camera& camera, bool singlePass)
{
    (void)camera;
    if (m_StereoActive)
        SendEvent(kVREventBeginCameraRender, singlePass ? 1 : 0);
}

void VRDevice::BeginEye(Camera* camera, int32_t eye, int32_t passIndex)
{
    if (!m_StereoActive)
        return;
    // Runs for the first eye after the flag was set: the scale and the frame number go out both as
    // direct events and as render events, and clearing the flag stops the second eye from sending
    // them again.
    if (m_ViewportScaleUnlocked)
    {
        SendEvent(kVREventViewportScale, VREventDataFromFloat(m_RenderViewportScale));
        SendEvent(kVREventFirstEye, static_cast<intptr_t>(m_Block.frameCounter));
        SendRenderEvent(kVRRenderFirstEyeScale, VREventDataFromFloat(m_RenderViewportScale));
        SendRenderEvent(kVRRenderFirstEyeFrame, static_cast<intptr_t>(m_Block.frameCounter));
        m_ViewportScaleUnlocked = false;
    }
    m_CurrentEye = eye;
    GfxDevice* device = GetGfxDevicePtr();
    if (device)
        device->SetStereoEyeIndex(eye);
    // When the device has texture sets and a camera is rendering, the eye is chosen through the
    // camera stack. Otherwise a device that manages eye targets has its target set directly.
    if (camera && m_Block.setCount >= 1)
    {
        if (CameraStackState* stack = GetCurrentCameraStackState())
            stack->SetEye(static_cast<uint32_t>(eye));
    }
    else if (ManagesEyeTargets() && device)
        device->SetStereoTarget(eye);
    // The result is written back over the rectangle it was computed from, so the camera's full
    // rectangle has to be in place before each call. In a side-by-side target, a width already cut
    // to 0.5 would be cut again to 0.25.
    if (camera)
        camera->SetNormalizedViewportRect(GetEyeRect(camera->GetNormalizedViewportRect(), eye, passIndex));
}

void VRDevice::EndEye(Camera* camera, int32_t eye)
{
    (void)camera;
    if (!m_StereoActive)
        return;
    // With -1 here, DrawOcclusionMesh draws nothing until the next BeginEye.
    m_CurrentEye = -1;
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        device->PresentFrameForEye(eye);
        device->SetStereoEyeIndex(0);
    }
    SendRenderEvent(kVRRenderEndEye, eye);
}

void VRDevice::OnCameraRendered(Camera& camera)
{
    CameraStackState* stack = GetCurrentCameraStackState();
    if (!m_StereoActive || !camera.GetAllowMSAA() || !stack || stack->GetTargetType() != 4 || !m_EyeTextures)
        return;
    // Without quality settings or levels the wanted count is 1, and a setting of 0 is raised to 1
    // so that it compares equal to a texture without multisampling.
    int32_t aa = 1;
    if (QualitySettings* q = GetQualitySettingsIfExists(); q && !q->GetLevels().empty())
        aa = std::max(1, q->GetCurrent().antiAliasing);
    // The textures are just marked here, not rebuilt while the camera is still finishing with
    // them.
    if (aa != m_EyeTextures->GetSampleCount())
        m_EyeTexturesDirty = true;
}

// Masks the pixels the lens hides, before they cost any shading. It needs an eye opened by
// BeginEye, and it leaves the work alone if the native plugin reports that it draws the mesh
// itself.
void VRDevice::DrawOcclusionMesh(const Rectf& viewport)
{
    if (!m_StereoActive || m_CurrentEye < 0 || !m_OcclusionMeshEnabled || NativePluginGraphicsQuery(kVRQueryPluginDrawsOcclusionMesh, 1))
        return;
    const Rectf full = GetEyeViewportRect(0);
    // The mesh is laid out for the whole eye, so a camera that covers part of it would get the
    // mask in the wrong place.
    if (std::fabs(viewport.x - full.x) > 1e-6f || std::fabs(viewport.y - full.y) > 1e-6f || std::fabs(viewport.width - full.width) > 1e-6f
        || std::fabs(viewport.height - full.height) > 1e-6f)
        return;
    if (m_Block.SetOcclusionEye)
        m_Block.SetOcclusionEye(m_CurrentEye);
    if (!m_Block.GetOcclusionMesh)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    // The clear shader's eighth pass writes the mask: depth at the near plane where no pixel is seen.
    Shader* shader = GetClearShader();
    RoziroVerShader* form = shader && shader->IsLoaded() ? shader->GetRuntimeForm() : nullptr;
    // Anything but exactly eight passes leaves this null, and drawMesh then draws nothing.
    RoziroVerPass* pass = form && form->GetSubShaderCount() > 0 && form->GetActiveSubShader().GetPassCount() == 8
        ? form->GetActiveSubShader().GetPass(7)
        : nullptr;
    auto drawMesh = [&](int32_t eye) {
        const float* vertices = nullptr;
        const uint16_t* indices = nullptr;
        int32_t count = 0;
        m_Block.GetOcclusionMesh(eye, &vertices, &indices, &count);
        if (count <= 0 || !vertices || !indices || !pass)
            return;
        ShaderPropertySheet none(kMemTempAlloc);
        if (ApplyShaderPass(*pass, 0, none, GetDefaultPassContext(), shader, 7) == -1)
            return;
        // Black: what lies outside the lens shows nothing, also in a mirror view of the eye.
        device->ImmediateBegin(kPrimitiveTriangles, -1);
        device->ImmediateColor(0.0f, 0.0f, 0.0f, 1.0f);
        // The count is of indices, not triangles, and vertices are packed as x, y pairs: index 3
        // reads floats 6 and 7.
        for (int32_t i = 0; i < count; ++i)
            device->ImmediateVertex(vertices[indices[i] * 2], vertices[indices[i] * 2 + 1], 1.0f);
        device->ImmediateEnd();
    };
    Matrix4x4f ortho;
    // Maps mesh coordinates from 0 to 1 onto the whole viewport. The view looks along -z, so a
    // near value of -1 puts the near plane at z 1, the depth drawMesh gives its vertices.
    Matrix4x4SetOrtho(ortho, 0, 1, 0, 1, -1, 100);
    // The mesh is in eye coordinates: no object's transform left on the device may move it.
    DeviceMatrixState matrices(*device);
    device->SetWorldMatrix(Matrix4x4f::identity);
    if (device->GetSinglePassStereo() != 0)
    {
        device->SaveStereoConstants();
        // Each eye's viewport is its share of the whole target, not of the viewport the other eye left.
        const RectInt viewport = device->GetViewport();
        const RenderSurfaceBase* surface = device->GetActiveRenderColorSurface(0);
        // Without a colour surface to measure, the current viewport stands for the whole target.
        const RectInt target = surface ? RectInt{0, 0, surface->width, surface->height} : viewport;
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            device->SetStereoMatrix(eye, kStereoMatrixProjection, ortho);
            device->SetStereoMatrix(eye, kStereoMatrixView, Matrix4x4f::identity);
            Rectf r;
            // On a 2000 x 1000 target, eye 0 gets x 0 and eye 1 gets x 1000, each 1000 wide. For
            // other single-pass kinds the viewport stays as it was and both meshes are drawn into
            // it.
            if (MapEyeViewport(eye, device->GetSinglePassStereo(), Rectf(0, 0, 1, 1), r))
                device->SetViewport(RectInt{target.x + static_cast<int32_t>(r.x * static_cast<float>(target.width)), target.y,
                    static_cast<int32_t>(r.width * static_cast<float>(target.width)), target.height});
            drawMesh(eye);
        }
        // The viewport and the stereo constants are put back, because the camera's own drawing
        // goes on with them after the mask.
        device->SetViewport(viewport);
        device->RestoreStereoConstants();
        return;
    }
    device->SetProjectionMatrix(ortho);
    device->SetViewMatrix(Matrix4x4f::identity);
    drawMesh(m_CurrentEye);
}
