/*
 * Turns a camera's settings into the view, projection and culling matrices that drawing and
 * culling use, and converts points between screen, viewport, camera and world space. The
 * projection is cached until a setting marks it dirty, while the view follows the transform on
 * each read unless a matrix was set by hand. AddToManager and RemoveFromManager list the camera
 * with the render manager, and a new depth or target makes it leave and rejoin so that it lands in
 * the right place. A separate list of constructed cameras, enabled or not, lets a render texture
 * that goes away find the cameras drawing into it.
 */
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Meshes/CommandBufferEvents.h"

#include "Runtime/Cameras/DepthTextures.h"
#include "Runtime/Cameras/IntermediateRenderers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/CullingParameters.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Filled by the constructor and emptied by ReleaseBeforeDestroy or the destructor, so disabled
// cameras are in it too. Its order means nothing, because a removal moves the last entry into the
// gap.
struct AllCameras
{
    dynamic_array<Camera*> cameras{kMemDynamicArray};
};
RuntimeStatic<AllCameras> s_AllCameras(kMemPermanent, "Camera", "AllCameras");

const float kDegToRad = 3.14159265358979323846f / 180.0f;

// One row of a matrix times the point (x, y, z, w). Callers pass w = 1 and divide by the result of
// row 3 themselves.
float Dot4(const Vector4f& a, float x, float y, float z, float w) { return a.x * x + a.y * y + a.z * z + a.w * w; }
} // namespace

// The right-hand matrix applies to a point first, so projection times view takes world space to
// clip space.
Matrix4x4f MultiplyMatrices(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f r = a;
    Matrix4x4MultiplyInPlace(r, b);
    return r;
}

// The camera joins the list of all cameras here, well before it is added to the render manager.
// Without shadow cache hooks m_ShadowMapCache keeps its initial value, and the release step checks
// for that.
Camera::Camera(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_RenderEventCallbacks(label)
{
    m_CommandBuffers = CreateCommandBufferEvents(kCameraCommandBufferEventCount);
    m_RenderLoop = CreateCameraRenderLoop();
    s_AllCameras->cameras.push_back(this);
    if (const ShadowMapCacheOps* ops = GetShadowMapCacheOps(); ops && ops->create)
        m_ShadowMapCache = ops->create();
}

namespace
{
// The cache's maps go back to the pool with it.
void FreeShadowMapCache(Camera& camera)
{
    // Both ReleaseBeforeDestroy and the destructor come here; clearing the pointer below makes the
    // second call do nothing.
    if (!camera.m_ShadowMapCache)
        return;
    if (const ShadowMapCacheOps* ops = GetShadowMapCacheOps(); ops && ops->destroy)
        ops->destroy(camera);
    camera.m_ShadowMapCache = nullptr;
}

// A camera that isn't listed is left alone, so the destructor can call this again after
// ReleaseBeforeDestroy.
void RemoveFromAllCameras(Camera* camera)
{
    dynamic_array<Camera*>& all = s_AllCameras->cameras;
    for (size_t i = 0; i < all.size(); ++i)
    {
        if (all[i] == camera)
        {
            all[i] = all.back();
            all.pop_back();
            return;
        }
    }
}
} // namespace

Camera::~Camera()
{
    DestroyCameraRenderLoop(m_RenderLoop);
    DestroyCommandBufferEvents(m_CommandBuffers);
    // Its flare brightness goes with it, whatever order its object's components are destroyed in.
    GetFlareManager().RemoveCamera(this);
    // A camera destroyed without its release step leaves the list here.
    RemoveFromAllCameras(this);
    FreeShadowMapCache(*this);
}

// Cuts the camera's ties to other systems while its instance ID can still be used: the LOD data
// and the intermediate renderers are looked up by that ID.
void Camera::ReleaseBeforeDestroy()
{
    Super::ReleaseBeforeDestroy();
    DestroyCommandBufferEvents(m_CommandBuffers);
    // The target's surfaces go with the camera that drew into them; a later user creates them again.
    if (RenderTexture* target = dynamic_object_cast<RenderTexture>(PPtrGetObject(m_TargetTexture)))
        target->Release();
    CameraReleaseDepthTextures(*this);
    if (LODGroupManager* lod = GetLODGroupManagerPtr())
        lod->RemoveCamera(GetInstanceID());
    RemoveFromAllCameras(this);
    FreeShadowMapCache(*this);
    RemoveCameraIntermediateRenderers(GetInstanceID());
}

void Camera::Reset()
{
    Super::Reset();
    m_ClearFlags = kCameraClearSkybox;
    m_BackGroundColor = ColorRGBA(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f);
    m_NormalizedViewPortRect = Rectf(0, 0, 1, 1);
    m_Depth = 0.0f;
    m_NearClipPlane = 0.3f;
    m_FarClipPlane = 1000.0f;
    m_RenderingPath = kRenderingPathUseTier;
    m_Aspect = 1.0f;
    m_Orthographic = false;
    m_HDR = true;
    m_AllowMSAA = true;
    m_ForceIntoRT = false;
    m_OrthographicSize = 5.0f;
    m_FieldOfView = 60.0f;
    m_SavedFieldOfView = 0.0f;
    // The fields above are written directly and not through their setters, so the cached
    // projection has to be marked here.
    MarkProjectionDirty();
    m_TargetDisplay = 0;
    m_TargetEye = 3;
}

void Camera::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_RenderingPath < -1)
        m_RenderingPath = -1;
    else if (m_RenderingPath > 3)
        m_RenderingPath = 3;
    // Stored data outside the four clear modes clears like a new camera.
    if (m_ClearFlags < kCameraClearSkybox || m_ClearFlags > kCameraClearNothing)
        m_ClearFlags = kCameraClearSkybox;
    // Written so that stored NaNs end up in range too.
    if (!m_Orthographic && !(m_NearClipPlane >= 0.01f))
        m_NearClipPlane = 0.01f;
    // Comes after the near plane's clamp because it builds on that value: a perspective camera
    // stored with near 0.001 and far 0.005 ends with 0.01 and 0.02. An orthographic near plane may
    // be zero or negative.
    if (!(m_FarClipPlane >= m_NearClipPlane + 0.01f))
        m_FarClipPlane = m_NearClipPlane + 0.01f;
}

namespace
{
// A script's OnRenderImage as one of the camera's filters.
void RunScriptImageFilter(Component* target, RenderTexture* source, RenderTexture* destination)
{
    // The filter entry stores a plain Component, so the script type is recovered here; a target of
    // another type draws nothing.
    if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(target))
        MonoBehaviourRenderImage(*behaviour, source, destination);
}

// Null when the script has no game object or the object has no camera; the two functions below
// then do nothing.
Camera* CameraOfScript(MonoBehaviour& behaviour)
{
    GameObject* go = behaviour.GetGameObjectPtr();
    return go ? static_cast<Camera*>(go->QueryComponentByType(TypeOf(Camera))) : nullptr;
}

void AddScriptImageFilter(MonoBehaviour& behaviour, bool transformsToLDR, bool opaque)
{
    if (Camera* camera = CameraOfScript(behaviour))
    {
        ImageFilterEntry entry;
        // The target and callback together identify the entry, and RemoveScriptImageFilter passes
        // the same pair to find it again.
        entry.target = &behaviour;
        entry.callback = &RunScriptImageFilter;
        entry.transformsToLDR = transformsToLDR;
        entry.opaque = opaque;
        ImageFiltersAdd(camera->GetImageFilters(), entry);
    }
}

void RemoveScriptImageFilter(MonoBehaviour& behaviour)
{
    if (Camera* camera = CameraOfScript(behaviour))
        ImageFiltersRemove(camera->GetImageFilters(), &behaviour, &RunScriptImageFilter);
}

// The scripting side reaches the two functions through this table. The class registration near the
// end of the file installs it at start-up and takes it away at clean-up.
const ScriptCameraHooks kScriptCameraHooks = {&AddScriptImageFilter, &RemoveScriptImageFilter};
void InstallScriptCameraHooks() { SetScriptCameraHooks(&kScriptCameraHooks); }
void RemoveScriptCameraHooks() { SetScriptCameraHooks(nullptr); }
} // namespace

void Camera::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Values may have changed without their setters, depth among them, so a listed camera leaves
    // and rejoins to be sorted by what it now holds.
    if ((mode & kDidLoadFromDisk) == 0 && IsAddedToManager())
    {
        GetRenderManager().RemoveCamera(this);
        GetRenderManager().AddCamera(this);
    }
    // Scripts that joined before a camera made or instantiated at run time put their filters in now.
    if ((mode & kAwakeFromLoadQueue) != 0)
        if (GameObject* go = GetGameObjectPtr())
            for (size_t i = 0; i < go->GetComponentCount(); ++i)
                if (MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(go->GetComponentAtIndex(i)))
                    if (script->GetEnabled() && script->IsAddedToManager())
                        MonoBehaviourRegisterImageFilter(*script);
    if (IsStereoEnabled())
        if (VRDevice* vr = GetCurrentVRDevice())
            vr->AddTrackedCamera(*this);
    // Near, far, field of view and the rest may have been read straight into the fields, so the
    // cached projection can't be trusted. The aspect is worked out afresh too, unless it was set
    // by hand.
    MarkProjectionDirty();
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::AddToManager()
{
    m_IsAdded = true;
    GetRenderManager().AddCamera(this);
    if (m_ImplicitAspect)
        ResetAspect();
    // Velocity is measured from the last position. Starting it here keeps the distance moved while
    // the camera was disabled out of the first UpdateVelocity.
    m_LastPosition = GetPosition();
    m_Velocity = Vector3f(0, 0, 0);
    // A newly enabled camera has no motion in its first frame.
    GfxDevice* device = GetGfxDevicePtr();
    // Has to follow the aspect reset above, because the projection read here depends on the
    // aspect.
    m_CurrentViewProjection = MotionVectorViewProjection(device, GetProjectionMatrix(), GetWorldToCameraMatrix());
    m_PreviousViewProjection = m_CurrentViewProjection;
    if (!IsStereoEnabled())
        return;
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        m_CurrentStereoViewProjection[eye] = MotionVectorViewProjection(device, GetStereoProjectionMatrix(eye), GetStereoViewMatrix(eye));
        m_PreviousStereoViewProjection[eye] = m_CurrentStereoViewProjection[eye];
    }
}

void Camera::RemoveFromManager()
{
    m_IsAdded = false;
    // What was made for this camera alone would wait for its next render otherwise.
    ClearCameraIntermediateRenderers(GetInstanceID());
    GetRenderManager().RemoveCamera(this);
}

// Create runs first so that the texture has surfaces to hand over. Null means the device's back
// buffer, and without a device both surfaces stay null.
void Camera::SetTargetTexture(RenderTexture* texture)
{
    RenderSurfaceHandle color = nullptr, depth = nullptr;
    if (texture)
    {
        texture->Create();
        color = texture->GetColorSurface();
        depth = texture->GetDepthSurface();
    }
    else if (GfxDevice* device = GetGfxDevicePtr())
    {
        color = device->GetBackBufferColorSurface();
        depth = device->GetBackBufferDepthSurface();
    }
    RenderTexture* const owners[1] = {texture};
    SetTargetBuffers(texture, 1, &color, depth, owners);
}

// The one place where the camera's target changes. It stores the target, brings an implicit aspect
// up to date and then moves the camera within the render manager, or within the running stack if
// it is being drawn. The owners array may be null; each owner's ID is kept so that the code can
// tell later whether the buffer's texture still exists.
void Camera::SetTargetBuffers(RenderTexture* texture, int32_t count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture* const* owners)
{
    count = std::clamp(count, 0, kMaxTargetColorBuffers);
    const int32_t id = texture ? texture->GetInstanceID() : 0;
    // The same texture means nothing to do. With no texture both IDs are 0 although the buffers
    // may differ, so count, depth and colours are compared as well.
    if (id == m_TargetTexture)
    {
        if (texture)
            return;
        if (count == m_TargetColorBufferCount && depth == m_TargetDepthBuffer &&
            std::memcmp(colors, m_TargetColorBuffers, sizeof(RenderSurfaceHandle) * static_cast<size_t>(count)) == 0)
            return;
    }
    RenderManager& manager = GetRenderManager();
    const bool current = m_IsAdded && manager.GetCurrentCamera() == this;
    // Worked out before the fields below are overwritten, since it asks about the old target.
    const bool hadTarget = HasTargetTexture() || PPtrGetObject(m_TargetBufferOwners[0]) != nullptr;

    m_TargetTexture = id;
    m_CurrentTargetTexture = texture;
    // Slots past count are cleared too, so that a handle from an earlier, larger set can't be
    // matched later.
    for (int32_t i = 0; i < kMaxTargetColorBuffers; ++i)
    {
        m_TargetColorBuffers[i] = i < count ? colors[i] : nullptr;
        m_TargetBufferOwners[i] = i < count && owners && owners[i] ? owners[i]->GetInstanceID() : 0;
    }
    m_TargetColorBufferCount = count;
    m_TargetDepthBuffer = depth;
    if (m_ImplicitAspect)
        ResetAspect();
    if (!m_IsAdded)
        return;
    // Mid-render the stack keeps its cameras and only draws where this one now does.
    CameraStackState* stack = GetCurrentCameraStackState();
    // Holds only if this camera is being drawn right now and both its old and new targets are off
    // the screen. In other cases it leaves and rejoins below, because the manager keeps on-screen
    // and off-screen cameras in separate lists.
    if (current && m_IsRendering && hadTarget && (texture || m_TargetBufferOwners[0] != 0) && stack)
    {
        stack->Retarget(texture);
        return;
    }
    manager.RemoveCamera(this);
    manager.AddCamera(this);
}

// Makes the camera forget surfaces about to go. It acts when the surface is one of the camera's
// buffers or when the texture is its target; m_TargetTexture itself keeps its ID.
void Camera::OnTargetSurfaceReleased(RenderSurfaceHandle surface, const RenderTexture& texture)
{
    // A null surface never counts as a match, or it would equal the empty slots.
    bool explicitBuffer = surface != nullptr && surface == m_TargetDepthBuffer;
    for (int32_t i = 0; i < m_TargetColorBufferCount && !explicitBuffer; ++i)
        explicitBuffer = surface != nullptr && m_TargetColorBuffers[i] == surface;
    if (explicitBuffer || texture.GetInstanceID() == m_TargetTexture)
    {
        // One lost surface clears the whole set, leaving one null colour buffer.
        // GetRenderTargetSize then falls through to the eye textures, display or screen unless the
        // target texture still exists.
        for (int32_t i = 0; i < kMaxTargetColorBuffers; ++i)
        {
            m_TargetColorBuffers[i] = nullptr;
            m_TargetBufferOwners[i] = 0;
        }
        m_TargetColorBufferCount = 1;
        m_TargetDepthBuffer = nullptr;
    }
    if (m_CurrentTargetTexture.GetInstanceID() == texture.GetInstanceID())
        m_CurrentTargetTexture = PPtr<RenderTexture>();
    // Reported only for an enabled camera whose buffers were given without a target texture. A
    // released target texture passes without a message here.
    if (explicitBuffer && m_TargetTexture == 0 && GetEnabled())
        ErrorStringObject("Releasing render texture whose render buffer is set as Camera's target buffer with Camera.SetTargetBuffers!", GetInstanceID());
}

// The ID can outlive the texture, so the object is looked up as well.
bool Camera::HasTargetTexture() const { return m_TargetTexture != 0 && PPtrGetObject(m_TargetTexture) != nullptr; }

void Camera::SetFieldOfView(float degrees)
{
    if (IsFieldOfViewLockedByVR())
    {
        WarningStringObject("Cannot set field of view on this camera while VR is enabled.", GetInstanceID());
        return;
    }
    m_FieldOfView = degrees;
    MarkProjectionDirty();
}

// Sets the angle and the saved one together, without the VR check that SetFieldOfView makes.
void Camera::OverrideFieldOfView(float degrees, float saved)
{
    m_FieldOfView = degrees;
    m_SavedFieldOfView = saved;
    MarkProjectionDirty();
}

void Camera::SetNearClipPlane(float value)
{
    m_NearClipPlane = value;
    MarkProjectionDirty();
}

void Camera::SetFarClipPlane(float value)
{
    m_FarClipPlane = value;
    MarkProjectionDirty();
}

void Camera::SetOrthographicSize(float value)
{
    m_OrthographicSize = value;
    MarkProjectionDirty();
}

void Camera::SetOrthographic(bool value)
{
    m_Orthographic = value;
    MarkProjectionDirty();
}

// From here on changes of target or viewport leave the aspect alone, until ResetAspect makes it
// implicit again.
void Camera::SetAspect(float aspect)
{
    m_Aspect = aspect;
    MarkProjectionDirty();
    m_ImplicitAspect = false;
}

// Takes the aspect from the viewport in pixels: the left half of a 1920 by 1080 target gives 960 /
// 1080, about 0.89. A viewport without height gives 1 in place of a division by zero.
void Camera::ResetAspect()
{
    const Rectf r = GetScreenViewportRect();
    m_Aspect = r.height != 0.0f ? r.width / r.height : 1.0f;
    MarkProjectionDirty();
    m_ImplicitAspect = true;
}

void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    m_NormalizedViewPortRect = rect;
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::SetDepth(float depth)
{
    m_Depth = depth;
    // The lists are ordered by depth.
    if (IsAddedToManager())
    {
        GetRenderManager().RemoveCamera(this);
        GetRenderManager().AddCamera(this);
    }
}

// Null when no shader is set, when it has been destroyed, or when the ID names something other
// than a shader.
Shader* Camera::GetReplacementShader() const
{
    return m_ReplacementShader != 0 ? dynamic_object_cast<Shader>(PPtrGetObject(m_ReplacementShader)) : nullptr;
}

void Camera::SetDepthTextureMode(uint32_t mode)
{
    if ((mode & kDepthTextureModeMotionVectors) && !(mode & kDepthTextureModeDepth))
    {
        WarningStringObject("Motion vectors require depth texture. Adding this flag to depthTexureMode", GetInstanceID());
        mode |= kDepthTextureModeDepth;
    }
    m_DepthTextureMode = mode;
}

// A camera without a transform counts as being at the origin.
Vector3f Camera::GetPosition() const
{
    GameObject* go = GetGameObjectPtr();
    Transform* t = go ? go->QueryComponent<Transform>() : nullptr;
    return t ? TransformGetWorldPosition(*t) : Vector3f(0, 0, 0);
}

// Unless set by hand, the matrix is rebuilt on each call, because a moving transform gives the
// camera no notice. The returned reference is to a member that the next call writes again.
const Matrix4x4f& Camera::GetWorldToCameraMatrix()
{
    if (m_ImplicitWorldToCamera)
    {
        GameObject* go = GetGameObjectPtr();
        Transform* t = go ? go->QueryComponent<Transform>() : nullptr;
        Matrix4x4f flip = Matrix4x4f::identity;
        // In view space the camera looks along -z, while its transform faces +z. A point 5 units
        // ahead therefore gets view z -5. The transform's scale is left out, so it doesn't stretch
        // the picture.
        flip.Get(2, 2) = -1.0f;
        m_WorldToCameraMatrix = t ? MultiplyMatrices(flip, TransformGetWorldToLocalMatrixNoScale(*t)) : flip;
    }
    return m_WorldToCameraMatrix;
}

void Camera::SetWorldToCameraMatrix(const Matrix4x4f& m)
{
    m_WorldToCameraMatrix = m;
    m_ImplicitWorldToCamera = false;
}

// Gives the identity when the view matrix has no inverse, which a matrix set by hand may not have.
Matrix4x4f Camera::GetCameraToWorldMatrix()
{
    Matrix4x4f inverse;
    if (!InvertMatrixFull(GetWorldToCameraMatrix(), inverse))
        inverse = Matrix4x4f::identity;
    return inverse;
}

// Builds a projection with clip depth from -1 at the near plane to 1 at the far plane; conversion
// to the device's own range is done elsewhere, as in MotionVectorViewProjection.
void Camera::CalculateProjection(Matrix4x4f& out, float nearPlane, float farPlane, float fov, float aspect) const
{
    out = Matrix4x4f::zero;
    if (m_Orthographic)
    {
        // The size is half the visible height. With size 5 and aspect 2 the view spans -10 to 10
        // by -5 to 5, giving scales of 0.1 and 0.2. The centre terms come out as zero because the
        // box is symmetric.
        const float s = m_OrthographicSize, a = m_Aspect;
        const float l = -s * a, r = s * a, b = -s, t = s;
        out.Get(0, 0) = 2.0f / (r - l);
        out.Get(0, 3) = -(l + r) / (r - l);
        out.Get(1, 1) = 2.0f / (t - b);
        out.Get(1, 3) = -(b + t) / (t - b);
        out.Get(2, 2) = -2.0f / (farPlane - nearPlane);
        out.Get(2, 3) = -(nearPlane + farPlane) / (farPlane - nearPlane);
        out.Get(3, 3) = 1.0f;
        return;
    }
    // The angle is vertical, so only x is divided by the aspect. At 60 degrees c is 1 / tan(30),
    // about 1.73. The -1 in the last row puts the distance ahead of the camera into w.
    const float c = 1.0f / std::tan(fov * 0.5f * kDegToRad);
    out.Get(0, 0) = c / aspect;
    out.Get(1, 1) = c;
    out.Get(2, 2) = (nearPlane + farPlane) / (nearPlane - farPlane);
    out.Get(2, 3) = 2.0f * nearPlane * farPlane / (nearPlane - farPlane);
    out.Get(3, 2) = -1.0f;
}

// Recalculated only when a setting changed and no matrix was set by hand. One set by hand is
// returned as it is, whatever the clip planes or angle say.
const Matrix4x4f& Camera::GetProjectionMatrix()
{
    if (m_ProjectionDirty && m_ImplicitProjection)
    {
        CalculateProjection(m_ProjectionMatrix, m_NearClipPlane, m_FarClipPlane, GetFieldOfView(), m_Aspect);
        m_ProjectionDirty = false;
    }
    return m_ProjectionMatrix;
}

void Camera::SetProjectionMatrix(const Matrix4x4f& m)
{
    m_ProjectionMatrix = m;
    // Later changes to the field of view, planes or aspect no longer reach this matrix, until
    // ResetProjectionMatrix hands it back to the settings.
    m_ImplicitProjection = false;
    if (m.Get(2, 0) == 0.0f && m.Get(2, 1) == 0.0f)
    {
        m_NonJitteredProjectionMatrix = m;
        m_ImplicitNonJitteredProjection = false;
    }
}

void Camera::ResetProjectionMatrix()
{
    m_ImplicitProjection = m_ImplicitNonJitteredProjection = true;
    MarkProjectionDirty();
}

// Multiplied anew on each call, since the view may have moved. Copy the result if it must survive
// another call.
const Matrix4x4f& Camera::GetWorldToClipMatrix()
{
    m_WorldToClipMatrix = MultiplyMatrices(GetProjectionMatrix(), GetWorldToCameraMatrix());
    return m_WorldToClipMatrix;
}

// Copies what culling needs into one plain structure, so that it works from a single moment's
// values.
CullingCameraView Camera::GetCullingView()
{
    CullingCameraView view;
    // Starts from zero so that a field not filled in below has a known value. The cast to void*
    // lets memset accept the class type.
    memset(static_cast<void*>(&view), 0, sizeof(view));
    view.canRender = IsValidToRender();
    view.instanceID = GetInstanceID();
    view.cullingMask = m_CullingMask;
    view.occlusionCulling = m_OcclusionCulling;
    view.pixelRect = GetScreenViewportRect();
    view.nearClip = m_NearClipPlane;
    view.farClip = m_FarClipPlane;
    view.aspect = m_Aspect;
    view.projectionNear = GetProjectionNear();
    view.projectionFar = GetProjectionFar();
    view.orthographic = m_Orthographic;
    view.orthographicSize = m_OrthographicSize;
    view.fieldOfView = GetFieldOfView();
    view.cameraToWorld = GetCameraToWorldMatrix();
    view.worldToCamera = GetWorldToCameraMatrix();
    view.projection = GetProjectionMatrix();
    GameObject* go = GetGameObjectPtr();
    Transform* t = go ? go->QueryComponent<Transform>() : nullptr;
    view.position = t ? TransformGetWorldPosition(*t) : Vector3f(0, 0, 0);
    view.rotation = t ? TransformGetWorldRotation(*t) : Quaternionf(0, 0, 0, 1);
    // Each of the 32 layers gets the camera's far distance.
    for (int32_t i = 0; i < 32; ++i)
        view.layerCullDistances[i] = m_FarClipPlane;
    // Uses the stored eye matrices as they are; only the stereo getters ask the VR device for new
    // ones.
    for (int32_t eye = 0; eye < 2; ++eye)
        view.stereoViewProjection[eye] = MultiplyMatrices(m_StereoProjectionMatrices[eye], m_StereoViewMatrices[eye]);
    view.scriptablePipelineActive = IsScriptablePipelineActive();
    view.qualityShadowDistance = QualitySettingsGetShadowDistance();
    return view;
}

const Matrix4x4f& Camera::GetCullingMatrix()
{
    // The frustum culled is the one drawn, off-centre or oblique as a script made it; culling rebuilds the
    // near and far planes from the clip distances itself.
    if (m_ImplicitCullingMatrix)
        m_CullingMatrix = GetWorldToClipMatrix();
    return m_CullingMatrix;
}

// The projection comes by value because the device call rewrites it to its own depth range and
// vertical direction. Without a device it is used unchanged.
Matrix4x4f MotionVectorViewProjection(GfxDevice* device, Matrix4x4f projection, const Matrix4x4f& view)
{
    // The motion-vector texture is a temporary one, with the orientation temporaries take.
    if (device)
        device->CalculateDeviceProjectionMatrix(projection, GetGraphicsCaps().usesOpenGLClipSpace != 0, RenderTextureFlagsAreFlipped(kRTFlagsDefault));
    return MultiplyMatrices(projection, view);
}

// Rewrites only the two depth entries, so an off-centre or jittered picture keeps its x and y
// terms. With n = 1 and f = 3 a perspective matrix gets -2 and -3: a point at z = -1 has clip z -1
// and w 1, and one at z = -3 has 3 and 3, which are depths -1 and 1.
void ProjectionSetDepthRange(Matrix4x4f& m, float n, float f)
{
    // An orthographic matrix has 0, 0, 0, 1 as its last row; any other last row divides by depth.
    const bool perspective = !(m.Get(3, 0) == 0.0f && m.Get(3, 1) == 0.0f && m.Get(3, 2) == 0.0f && m.Get(3, 3) == 1.0f);
    if (perspective)
    {
        m.Get(2, 2) = -(n + f) / (f - n);
        m.Get(2, 3) = -2.0f * f * n / (f - n);
    }
    else
    {
        m.Get(2, 2) = -2.0f / (f - n);
        m.Get(2, 3) = -(n + f) / (f - n);
    }
}

Matrix4x4f Camera::GetNonJitteredProjectionWithNear(float nearPlane)
{
    if (m_ImplicitNonJitteredProjection && m_NonJitteredProjectionDirty)
    {
        CalculateProjection(m_NonJitteredProjectionMatrix, m_NearClipPlane, m_FarClipPlane, GetFieldOfView(), m_Aspect);
        m_NonJitteredProjectionDirty = false;
    }
    // The depth range is changed on a copy, so the cached matrix keeps the camera's own near
    // plane.
    Matrix4x4f m = m_NonJitteredProjectionMatrix;
    ProjectionSetDepthRange(m, nearPlane, m_FarClipPlane);
    return m;
}

// An eye index other than 1 means eye 0. With stereo on the matrix is fetched from the VR device
// on each call; otherwise the last stored one is returned.
const Matrix4x4f& Camera::GetStereoViewMatrix(int32_t eye)
{
    eye = eye == 1 ? 1 : 0;
    if (IsStereoEnabled())
        m_StereoViewMatrices[eye] = GetActiveVRDevice()->GetEyeViewMatrix(*this, eye);
    return m_StereoViewMatrices[eye];
}

const Matrix4x4f& Camera::GetStereoProjectionMatrix(int32_t eye)
{
    eye = eye == 1 ? 1 : 0;
    if (IsStereoEnabled())
        m_StereoProjectionMatrices[eye] = GetActiveVRDevice()->GetEyeProjectionMatrix(*this, eye);
    return m_StereoProjectionMatrices[eye];
}

const Matrix4x4f& Camera::GetStereoWorldToClipMatrix(int32_t eye)
{
    eye = eye == 1 ? 1 : 0;
    const Matrix4x4f projection = GetStereoProjectionMatrix(eye);
    m_StereoWorldToClipMatrices[eye] = MultiplyMatrices(projection, GetStereoViewMatrix(eye));
    return m_StereoWorldToClipMatrices[eye];
}

// Works from the stored eye projection without asking the device, so GetStereoProjectionMatrix has
// to run first when a current one is needed.
Matrix4x4f Camera::GetStereoProjectionWithNear(int32_t eye, float nearPlane) const
{
    Matrix4x4f m = m_StereoProjectionMatrices[eye == 1 ? 1 : 0];
    ProjectionSetDepthRange(m, nearPlane, m_FarClipPlane);
    return m;
}

// Reads the near distance back out of a projection set by hand. An implicit matrix, or one with
// any of the tested off-diagonal terms, gives the camera's own setting.
float Camera::GetProjectionNear()
{
    const Matrix4x4f& m = GetProjectionMatrix();
    if (m_ImplicitProjection || m.Get(0, 1) != 0 || m.Get(0, 2) != 0 || m.Get(1, 0) != 0 || m.Get(1, 2) != 0 || m.Get(2, 0) != 0 || m.Get(2, 1) != 0)
        return m_NearClipPlane;
    // The near plane is row 3 plus row 2 of the matrix, and dividing by the normal's length gives
    // its distance. For n = 1 and f = 3 the sum is (0, 0, -3, -3), so the result is 3 / 3 = 1.
    const Vector3f v(m.Get(3, 0) + m.Get(2, 0), m.Get(3, 1) + m.Get(2, 1), m.Get(3, 2) + m.Get(2, 2));
    return -(m.Get(3, 3) + m.Get(2, 3)) / Magnitude(v);
}

float Camera::GetProjectionFar()
{
    const Matrix4x4f& m = GetProjectionMatrix();
    if (m_ImplicitProjection || m.Get(0, 1) != 0 || m.Get(0, 2) != 0 || m.Get(1, 0) != 0 || m.Get(1, 2) != 0 || m.Get(2, 0) != 0 || m.Get(2, 1) != 0)
        return m_FarClipPlane;
    // The far plane is row 3 minus row 2. For n = 1 and f = 3 that is (0, 0, 1, 3), which gives 3.
    const Vector3f v(m.Get(3, 0) - m.Get(2, 0), m.Get(3, 1) - m.Get(2, 1), m.Get(3, 2) - m.Get(2, 2));
    return (m.Get(3, 3) - m.Get(2, 3)) / Magnitude(v);
}

// The order of the tests matters. A living target texture wins, then a buffer that isn't the back
// buffer, then the eye textures of a stereo camera, and only then the back buffer, another display
// or the screen. With none of these the size is zero.
Vector2f Camera::GetRenderTargetSize() const
{
    if (const RenderTexture* target = dynamic_object_cast<RenderTexture>(PPtrGetObject(m_TargetTexture)))
        return Vector2f(static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    const RenderSurfaceBase* color = m_TargetColorBuffers[0];
    if (color && !color->backBuffer)
        return Vector2f(static_cast<float>(color->width), static_cast<float>(color->height));
    // A stereo camera on the screen draws into the eye textures, whatever the screen's size.
    if (IsStereoEnabled())
        if (const VRDevice* vr = GetActiveVRDevice())
            return Vector2f(static_cast<float>(vr->GetEyeTextureWidth()), static_cast<float>(vr->GetEyeTextureHeight()));
    if (color)
        return Vector2f(static_cast<float>(color->width), static_cast<float>(color->height));
    ScreenManager* screen = GetScreenManagerPtr();
    // If the display can't be had, the main screen's size is used below.
    if (m_TargetDisplay != 0 && screen)
        if (const EngineDisplayEntry* display = EngineActivateDisplay(m_TargetDisplay))
            return Vector2f(static_cast<float>(display->renderingWidth), static_cast<float>(display->renderingHeight));
    if (screen)
        return Vector2f(static_cast<float>(screen->GetWidth()), static_cast<float>(screen->GetHeight()));
    return Vector2f(0, 0);
}

// Rectangles that don't meet give a width or height of 0, never a negative one: x from 0 to 10
// against x from 12 to 17 gives x = 12 and width 0.
Rectf RectfIntersect(const Rectf& a, const Rectf& b)
{
    const float x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const float w = std::max(0.0f, std::min(a.x + a.width, b.x + b.width) - x);
    const float h = std::max(0.0f, std::min(a.y + a.height, b.y + b.height) - y);
    return Rectf(x, y, w, h);
}

// Rounds the edges and not the size, so neighbours still meet. One from 0.4 to 10.6 becomes 0 to
// 11, and one that starts at 10.6 also starts at 11.
RectInt RectfRoundToRectInt(const Rectf& r)
{
    const int32_t x0 = static_cast<int32_t>(std::floor(r.x + 0.5f));
    const int32_t y0 = static_cast<int32_t>(std::floor(r.y + 0.5f));
    const float right = r.x + r.width + 0.5f, top = r.y + r.height + 0.5f;
    // Converting a negative float to unsigned is undefined, so right and top edges below zero
    // become 0 first.
    const int32_t x1 = right > 0.0f ? static_cast<int32_t>(static_cast<uint32_t>(right)) : 0;
    const int32_t y1 = top > 0.0f ? static_cast<int32_t>(static_cast<uint32_t>(top)) : 0;
    return RectInt{x0, y0, x1 - x0, y1 - y0};
}

Rectf Camera::GetScreenViewportRect() const
{
    const Vector2f size = GetRenderTargetSize();
    const Rectf& v = m_NormalizedViewPortRect;
    return RectfIntersect(Rectf(size.x * v.x, size.y * v.y, size.x * v.width, size.y * v.height), Rectf(0, 0, size.x, size.y));
}

RectInt Camera::GetScreenViewportRectInt() const { return RectfRoundToRectInt(GetScreenViewportRect()); }

bool Camera::IsValidToRender() const
{
    const Rectf& v = m_NormalizedViewPortRect;
    // Negated comparisons so that NaNs count as invalid.
    if (!(v.width > 1e-5f) || !(v.height > 1e-5f))
        return false;
    // The viewport must overlap the target somewhere; lying partly outside is allowed.
    if (!(v.x < 1.0f) || !(v.x + v.width > 0.0f) || !(v.y < 1.0f) || !(v.y + v.height > 0.0f))
        return false;
    if (!(m_FarClipPlane > m_NearClipPlane))
        return false;
    if (!m_Orthographic && !(m_NearClipPlane > 0.0f))
        return false;
    // Checks the size that the current projection type uses. Only its magnitude counts, so a
    // negative one passes.
    const float size = m_Orthographic ? m_OrthographicSize : m_FieldOfView;
    if (!(std::fabs(size) >= 1e-6f))
        return false;
    // A matrix with a NaN or infinity never reaches the device.
    const float checks[] = {m_NearClipPlane, m_FarClipPlane, m_Aspect, size};
    for (float c : checks)
        if (!std::isfinite(c))
            return false;
    return true;
}

// Finds the world point under a pixel, where screen.z is the distance ahead of the camera in world
// units. It takes some point on the pixel's line of sight through the inverse matrix and then
// slides it to the wanted distance. On failure out isn't written.
bool Camera::Unproject(const Vector3f& screen, Vector3f& out)
{
    const RectInt r = GetScreenViewportRectInt();
    Matrix4x4f clipToWorld;
    if (r.width == 0 || r.height == 0 || !InvertMatrixFull(GetWorldToClipMatrix(), clipToWorld))
        return false;
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    const Vector3f p0 = cameraToWorld.GetPosition(), z = cameraToWorld.GetAxisZ();
    // Maps the viewport's pixels to -1 to 1: in one 200 wide starting at 0, pixel 150 gives 0.5.
    // The depth 0.95 only picks a point on the line, and the last step replaces it.
    const float nx = (screen.x - r.x) * 2.0f / r.width - 1.0f, ny = (screen.y - r.y) * 2.0f / r.height - 1.0f, nz = 0.95f;
    const float w = Dot4(clipToWorld.GetRow(3), nx, ny, nz, 1.0f);
    if (std::fabs(w) <= 1e-7f)
        return false;
    const Vector3f p = Vector3f(Dot4(clipToWorld.GetRow(0), nx, ny, nz, 1), Dot4(clipToWorld.GetRow(1), nx, ny, nz, 1), Dot4(clipToWorld.GetRow(2), nx, ny, nz, 1)) / w;
    // The camera's z axis points backwards here, so the minus makes d positive in front of the
    // camera.
    const float d = -Dot(p - p0, z);
    if (std::fabs(d) < 1e-6f)
        return false;
    const Vector4f bottom = clipToWorld.GetRow(3);
    const bool perspective = !(bottom.x == 0 && bottom.y == 0 && bottom.z == 0 && bottom.w == 1);
    // Perspective scales the line from the camera: with d = 20 and a wanted distance of 5 the
    // factor is 0.25. Orthographic lines are parallel, so the point instead moves 15 units back
    // along z.
    out = perspective ? p0 + (p - p0) * (screen.z / d) : p + z * (d - screen.z);
    return true;
}

// A point that can't be unprojected logs an error and returns the origin, so callers can't tell it
// from a real result at the origin.
Vector3f Camera::ScreenToWorldPoint(const Vector3f& p)
{
    Vector3f out;
    if (Unproject(p, out))
        return out;
    const RectInt r = GetScreenViewportRectInt();
    char text[256];
    snprintf(text, sizeof(text), "Screen position out of view frustum (screen pos %f, %f, %f) (Camera rect %d %d %d %d)", p.x, p.y, p.z, r.x, r.y,
        r.width, r.height);
    ErrorString(text);
    return Vector3f(0, 0, 0);
}

// The ray starts on the near plane, not at the camera.
Ray Camera::ScreenPointToRay(float x, float y)
{
    Vector3f p1, p2;
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    bool ok = Unproject(Vector3f(x, y, m_NearClipPlane), p1);
    // Orthographic lines of sight all run along the view direction, so no second point is needed.
    if (ok && m_Orthographic)
        return Ray(p1, -Normalize(cameraToWorld.GetAxisZ()));
    // The second point lies 1000 units past the first, which gives a direction between two well
    // separated points.
    ok = ok && Unproject(Vector3f(x, y, m_NearClipPlane + 1000.0f), p2);
    if (ok)
        return Ray(p1, Normalize(p2 - p1));
    const RectInt r = GetScreenViewportRectInt();
    // An empty viewport at the origin fails without a message. The caller still gets a ray, from
    // the camera's position along world +z.
    if (r.x > 0 || r.y > 0 || r.width > 0 || r.height > 0)
    {
        char text[256];
        snprintf(text, sizeof(text), "Screen position out of view frustum (screen pos %f, %f) (Camera rect %d %d %d %d)", x, y, r.x, r.y, r.width, r.height);
        ErrorString(text);
    }
    return Ray(GetPosition(), Vector3f(0, 0, 1));
}

// The z returned is the distance along the view direction in world units, the same measure
// ScreenToWorldPoint takes, so the two undo each other.
Vector3f Camera::WorldToScreenPoint(const Vector3f& p, bool* visible)
{
    const RectInt r = GetScreenViewportRectInt();
    const Matrix4x4f& m = GetWorldToClipMatrix();
    const float w = Dot4(m.GetRow(3), p.x, p.y, p.z, 1.0f);
    // Tells only that the division by w is possible. A point behind a perspective camera also
    // counts as visible and comes back with a negative z.
    if (visible)
        *visible = std::fabs(w) > 1e-7f;
    if (std::fabs(w) <= 1e-7f)
        return Vector3f(0, 0, 0);
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    const float sx = r.x + (Dot4(m.GetRow(0), p.x, p.y, p.z, 1.0f) / w + 1.0f) * r.width * 0.5f;
    const float sy = r.y + (Dot4(m.GetRow(1), p.x, p.y, p.z, 1.0f) / w + 1.0f) * r.height * 0.5f;
    return Vector3f(sx, sy, -Dot(p - cameraToWorld.GetPosition(), cameraToWorld.GetAxisZ()));
}

Vector3f Camera::WorldToViewportPoint(const Vector3f& p)
{
    const Vector3f s = WorldToScreenPoint(p);
    return ScreenToViewportPoint(s);
}

Vector3f Camera::ScreenToViewportPoint(const Vector3f& p) const
{
    const Rectf r = GetScreenViewportRect();
    return Vector3f((p.x - r.x) / r.width, (p.y - r.y) / r.height, p.z);
}

// Only x and y are scaled; z is already a world distance and passes through.
Vector3f Camera::ViewportToWorldPoint(const Vector3f& p)
{
    const Rectf r = GetScreenViewportRect();
    return ScreenToWorldPoint(Vector3f(r.x + p.x * r.width, r.y + p.y * r.height, p.z));
}

Vector3f Camera::ViewportToCameraPoint(const Vector3f& p)
{
    Matrix4x4f inverse;
    if (!InvertMatrixFull(GetProjectionMatrix(), inverse))
        return Vector3f(0, 0, p.z);
    const float vx = 2 * p.x - 1, vy = 2 * p.y - 1, vz = 2 * (p.z - m_NearClipPlane) / m_FarClipPlane - 1;
    const float w = Dot4(inverse.GetRow(3), vx, vy, vz, 1);
    // Without a usable w, or without an inverse above, the result is a point on the view axis at
    // the given depth.
    if (std::fabs(w) <= 1e-7f)
        return Vector3f(0, 0, p.z);
    return Vector3f(Dot4(inverse.GetRow(0), vx, vy, vz, 1) / w, Dot4(inverse.GetRow(1), vx, vy, vz, 1) / w, p.z);
}

// Measures between the two bottom corners of the viewport at the far distance. A 60 degree
// perspective camera with aspect 1 and far 1000 gives about 1154.7.
float Camera::GetFarPlaneWorldWidth()
{
    const Rectf r = GetScreenViewportRect();
    const Vector3f left = ScreenToWorldPoint(Vector3f(r.x, r.y, m_FarClipPlane));
    const Vector3f right = ScreenToWorldPoint(Vector3f(r.x + r.width, r.y, m_FarClipPlane));
    return Magnitude(right - left);
}

// Gives the corners of a 0 to 1 viewport at a distance from the camera, in camera space with z
// positive ahead. Eye 0 or 1 uses that eye's projection, and any other value the camera's own.
void Camera::CalculateFrustumCorners(const Rectf& viewport, int32_t eye, float distance, Vector3f corners[4])
{
    const Matrix4x4f projection = eye == 0 || eye == 1 ? GetStereoProjectionMatrix(eye) : GetProjectionMatrix();
    Matrix4x4f inverse;
    if (!InvertMatrixFull(projection, inverse))
    {
        for (int32_t i = 0; i < 4; ++i)
            corners[i] = Vector3f(0, 0, 0);
        return;
    }
    const float x0 = 2 * viewport.x - 1, y0 = 2 * viewport.y - 1;
    const float x1 = x0 + 2 * viewport.width, y1 = y0 + 2 * viewport.height;
    // The order is bottom left, top left, top right, bottom right.
    const float xs[4] = {x0, x0, x1, x1}, ys[4] = {y0, y1, y1, y0};
    for (int32_t i = 0; i < 4; ++i)
    {
        const float w = Dot4(inverse.GetRow(3), xs[i], ys[i], 0.95f, 1);
        if (std::fabs(w) <= 1e-7f)
        {
            corners[i] = Vector3f(0, 0, 0);
            continue;
        }
        // As in Unproject, 0.95 is just a depth to start from. Scaling by distance / p.z then puts
        // the corner at the wanted depth: a corner found at 20 is halved for a distance of 10.
        Vector3f p(Dot4(inverse.GetRow(0), xs[i], ys[i], 0.95f, 1) / w, Dot4(inverse.GetRow(1), xs[i], ys[i], 0.95f, 1) / w,
            -Dot4(inverse.GetRow(2), xs[i], ys[i], 0.95f, 1) / w);
        // A corner in the camera's plane has no depth to scale to the distance.
        corners[i] = std::fabs(p.z) > 1e-7f ? p * (distance / p.z) : Vector3f(0, 0, 0);
    }
}

// Copies the matrices with their implicit flags and evaluates nothing. RestoreMatrices needs both
// to tell matrices set by hand from derived ones.
Camera::SavedMatrices Camera::SaveMatrices() const
{
    return SavedMatrices{m_WorldToCameraMatrix, m_ProjectionMatrix, m_NonJitteredProjectionMatrix, m_ImplicitWorldToCamera, m_ImplicitProjection,
        m_ImplicitNonJitteredProjection};
}

void Camera::RestoreMatrices(const SavedMatrices& saved)
{
    m_WorldToCameraMatrix = saved.view;
    m_ProjectionMatrix = saved.projection;
    m_NonJitteredProjectionMatrix = saved.nonJitteredProjection;
    m_ImplicitWorldToCamera = saved.implicitView;
    m_ImplicitProjection = saved.implicitProjection;
    m_ImplicitNonJitteredProjection = saved.implicitNonJitteredProjection;
    // The settings may have changed since the save, so derived matrices are calculated again;
    // those set by hand stay as saved.
    MarkProjectionDirty();
}

// Meant for one call per frame, because it divides the move since the last call by a single
// frame's time. Moving 0.5 units in a 0.02 second frame gives 25 units per second. Without a time
// manager the velocity is zero.
void Camera::UpdateVelocity()
{
    const Vector3f position = GetPosition();
    TimeManager* time = GetTimeManagerPtr();
    m_Velocity = (position - m_LastPosition) * (time ? time->GetInverseDeltaTime() : 0.0f);
    m_LastPosition = position;
}

// Callback, user data and event together identify an entry. Adding the same three again changes
// nothing, so one removal is enough to undo it.
void Camera::AddRenderEventCallback(RenderEventCallback callback, void* userData, int32_t event)
{
    for (const RenderEventEntry& e : m_RenderEventCallbacks)
        if (e.callback == callback && e.userData == userData && e.event == event)
            return;
    m_RenderEventCallbacks.push_back({callback, userData, event});
}

void Camera::RemoveRenderEventCallback(RenderEventCallback callback, void* userData, int32_t event)
{
    for (size_t i = 0; i < m_RenderEventCallbacks.size(); ++i)
    {
        const RenderEventEntry& e = m_RenderEventCallbacks[i];
        if (e.callback == callback && e.userData == userData && e.event == event)
        {
            m_RenderEventCallbacks.erase(m_RenderEventCallbacks.begin() + i);
            return;
        }
    }
}

// Goes by index and reads the size at each step, so a callback may add another entry even if the
// array moves in memory.
void Camera::InvokeRenderEventCallbacks(int32_t event)
{
    for (size_t i = 0; i < m_RenderEventCallbacks.size(); ++i)
        if (m_RenderEventCallbacks[i].event == event)
            m_RenderEventCallbacks[i].callback(this, m_RenderEventCallbacks[i].userData);
}

const dynamic_array<Camera*>& GetAllCamerasList() { return s_AllCameras->cameras; }

void DetachRenderBuffersFromCameras(RenderSurfaceHandle color, RenderSurfaceHandle depth)
{
    // Work already queued for the buffers finishes before they can go (only an OpenGL ES device has any).
    GfxDeviceFinish();
    for (Camera* camera : GetAllCamerasList())
    {
        // Null handles never match; they would otherwise equal a camera's empty buffers.
        bool renders = depth != nullptr && camera->GetTargetDepthBuffer() == depth;
        for (int32_t i = 0; i < camera->GetTargetColorBufferCount() && !renders; ++i)
            renders = color != nullptr && camera->GetTargetColorBuffer(i) == color;
        // Sends the camera back to the screen. That only touches the render manager's lists, so
        // the list being walked here stays whole.
        if (renders)
            camera->SetTargetTexture(nullptr);
    }
}

void CameraOnRenderTextureReleased(const RenderTexture& texture)
{
    const RenderSurfaceHandle surfaces[3] = {texture.GetColorSurface(), texture.GetResolveSurface(), texture.GetDepthSurface()};
    // A texture that never made its surfaces still stops being the target of cameras that name it.
    const bool anySurface = surfaces[0] || surfaces[1] || surfaces[2];
    for (Camera* camera : s_AllCameras->cameras)
    {
        if (!anySurface)
            camera->OnTargetSurfaceReleased(nullptr, texture);
        // A camera may hold any one of the texture's surfaces, so each is offered in turn.
        for (RenderSurfaceHandle surface : surfaces)
            if (surface)
                camera->OnTargetSurfaceReleased(surface, texture);
    }
}

void CameraOnRenderTextureDestroyed(const RenderTexture& texture)
{
    // Moving a camera between the manager's lists leaves the list of all cameras as it is.
    for (Camera* camera : s_AllCameras->cameras)
    {
        // Only cameras that name the texture as their target are handled; the release path above
        // deals with separate buffers.
        if (camera->GetTargetTextureID() != texture.GetInstanceID())
            continue;
        camera->SetTargetTexture(nullptr);
        if (camera->GetEnabled())
            ErrorStringObject("Releasing render texture that is set as Camera.targetTexture!", camera->GetInstanceID());
    }
}

// Counts the cameras listed with the render manager, so disabled ones are left out, unlike in
// GetAllCamerasList.
int32_t GetAllCamerasCount()
{
    RenderManager& manager = GetRenderManager();
    return static_cast<int32_t>(manager.GetOnscreenCameras().size() + manager.GetOffscreenCameras().size());
}

// Returns -1 and writes nothing when the array is too small. Otherwise on-screen cameras come
// first, then off-screen ones, each list in the manager's order.
int32_t GetAllCameras(Camera** out, int32_t capacity)
{
    RenderManager& manager = GetRenderManager();
    if (capacity < GetAllCamerasCount())
        return -1;
    int32_t written = 0;
    for (const dynamic_array<int32_t>* list : {&manager.GetOnscreenCameras(), &manager.GetOffscreenCameras()})
        for (int32_t id : *list)
            out[written++] = dynamic_object_cast<Camera>(PPtrGetObject(id));
    // Managed callers expect the tail past the cameras to be cleared.
    for (int32_t i = written; i < capacity; ++i)
        out[i] = nullptr;
    return written;
}

ORVIX_IMPLEMENT_CLASS_WITH(Camera, &InstallScriptCameraHooks, nullptr, &RemoveScriptCameraHooks, true)

bool Camera::IsFieldOfViewLockedByVR() const
{
    // The angle is locked only if the device supplies one, the camera is stereo, its type is 1 and
    // the world is playing. When one of these stops holding, the stored angle counts again.
    const VRDevice* vr = GetCurrentVRDevice();
    return vr && vr->DeviceSuppliesFieldOfView() && IsStereoEnabled() && m_CameraType == 1 && GetWorldPlayingFlag();
}

float Camera::GetFieldOfView() const
{
    if (!IsFieldOfViewLockedByVR())
        return m_FieldOfView;
    const float device = GetCurrentVRDevice()->GetFieldOfView();
    // Reading can write: when the device's angle differs, the camera's own is saved and replaced.
    // With 60 stored and 95 from the device, 60 goes to m_SavedFieldOfView and 95 is returned.
    if (m_FieldOfView != device)
    {
        m_SavedFieldOfView = m_FieldOfView;
        m_FieldOfView = device;
    }
    return m_FieldOfView;
}

void Camera::SetTargetEye(int32_t eyes)
{
    if (eyes == m_TargetEye)
        return;
    m_TargetEye = eyes;
    if (VRDevice* vr = GetCurrentVRDevice())
    {
        // No eyes means the device stops tracking the camera; any other choice has it tracked.
        if (eyes != 0)
            vr->AddTrackedCamera(*this);
        else
            vr->RemoveTrackedCamera(*this);
    }
}
