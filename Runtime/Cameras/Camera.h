#pragma once
// The scene component that looks into the world and renders it: what the scene stores for a camera, the
// lazily derived view, projection and culling matrices, the pixel rectangle and the conversions between
// screen, viewport and world. Only added cameras (enabled on an active game object) are in the render
// manager's lists; every camera is in the list of all cameras from construction to destruction.
#include <cmath>

#include "Runtime/Cameras/RenderLoops/CameraRenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Ray.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"

class GfxDevice;
class RenderTexture;
class Shader;
struct CullingCameraView;
struct CullingResults;
struct ShadowMapCache;

enum CameraClearFlags : uint32_t
{
    kCameraClearSkybox = 1,
    kCameraClearSolidColor = 2,
    kCameraClearDepth = 3,
    kCameraClearNothing = 4,
};

enum : uint32_t
{
    kDepthTextureModeDepth = 1,
    kDepthTextureModeDepthNormals = 2,
    kDepthTextureModeMotionVectors = 4,
};

enum RenderingPath : int32_t
{
    kRenderingPathUseTier = -1,
    kRenderingPathVertexLit = 0,
    kRenderingPathForward = 1,
    kRenderingPathLegacyDeferred = 2,
    kRenderingPathDeferred = 3,
};
inline bool IsDeferredPath(int32_t path) { return path == kRenderingPathDeferred || path == kRenderingPathLegacyDeferred; }

inline constexpr char kRenderTextureReferenceType[] = "PPtr<RenderTexture>";

class Camera : public Behaviour
{
    ORVIX_DECLARE_OBJECT(Camera, Behaviour)
public:
    ~Camera() override;
    void ReleaseBeforeDestroy() override;
    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Properties; setters of projection parameters mark the projection dirty.
    // A playing stereo game camera under a VR device that supplies the field of view reads the device's;
    // the user's value is kept to be given back when stereo ends.
    float GetFieldOfView() const;
    bool IsFieldOfViewLockedByVR() const;
    // Refused with a warning while a VR device supplies the field of view.
    void SetFieldOfView(float degrees);
    // Stores the value and the user's saved one whatever drives the field of view: for renders that need
    // a fixed field of view for their own duration (cubemap faces), which put both back with it too.
    void OverrideFieldOfView(float degrees, float saved = 0.0f);
    float GetSavedFieldOfView() const { return m_SavedFieldOfView; }
    float GetNearClipPlane() const { return m_NearClipPlane; }
    float GetFarClipPlane() const { return m_FarClipPlane; }
    void SetNearClipPlane(float value);
    void SetFarClipPlane(float value);
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float value);
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool value);
    float GetAspect() const { return m_Aspect; }
    void SetAspect(float aspect);
    void ResetAspect();
    bool HasImplicitAspect() const { return m_ImplicitAspect; }
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewPortRect; }
    void SetNormalizedViewportRect(const Rectf& rect);
    const ColorRGBA& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBA& color) { m_BackGroundColor = color; }
    uint32_t GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(uint32_t flags) { m_ClearFlags = flags; }
    uint32_t GetCullingMask() const { return m_CullingMask; }
    void SetCullingMask(uint32_t mask) { m_CullingMask = mask; }
    uint32_t GetEventMask() const { return m_EventMask; }
    float GetDepth() const { return m_Depth; }
    void SetDepth(float depth);
    int32_t GetRenderingPath() const { return m_RenderingPath; }
    void SetRenderingPath(int32_t path) { m_RenderingPath = path; }
    uint32_t GetDepthTextureMode() const { return m_DepthTextureMode; }
    void SetDepthTextureMode(uint32_t mode);
    int32_t GetTargetDisplay() const { return m_TargetDisplay; }
    void SetTargetDisplay(int32_t display) { m_TargetDisplay = display; }
    int32_t GetTargetEye() const { return m_TargetEye; }
    // Bits: 1 left, 2 right; 0 renders no eye (a flat camera while a VR device renders stereo).
    // A VR device starts or stops following the camera with the head.
    void SetTargetEye(int32_t eyes);
    int32_t GetTargetTextureID() const { return m_TargetTexture; }
    // An added camera moves between the render manager's on-screen and off-screen lists. Takes the
    // texture's surfaces (the back buffer's for none) as the camera's buffers.
    void SetTargetTexture(RenderTexture* texture);
    // Up to 8 colour surfaces and a depth surface, with the render textures that hold them (null for the
    // back buffer); the texture becomes the target. A camera rendering into a stack keeps its place and
    // retargets the stack; any other added camera is placed in the manager's lists anew.
    void SetTargetBuffers(RenderTexture* texture, int32_t count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture* const* owners);
    int32_t GetTargetColorBufferCount() const { return m_TargetColorBufferCount; }
    RenderSurfaceHandle GetTargetColorBuffer(int32_t index) const { return m_TargetColorBuffers[index]; }
    RenderSurfaceHandle GetTargetDepthBuffer() const { return m_TargetDepthBuffer; }
    // The instance id of the render texture that owns colour buffer index (0 for none).
    int32_t GetTargetColorBufferOwner(int32_t index) const { return m_TargetBufferOwners[index]; }
    // A render texture's surface goes: buffers of it are forgotten.
    void OnTargetSurfaceReleased(RenderSurfaceHandle surface, const RenderTexture& texture);
    // Whether the target texture reference resolves to a live object.
    bool HasTargetTexture() const;
    bool GetAllowHDR() const { return m_HDR; }
    void SetAllowHDR(bool allow) { m_HDR = allow; }
    // Every render of this camera draws each material with the sub-shader of this shader whose tag
    // carries the material's value of it (tag 0: the shader's first sub-shader). Not stored.
    void SetReplacementShader(int32_t shaderID, int32_t tagName)
    {
        m_ReplacementShader = shaderID;
        m_ReplacementTag = tagName;
    }
    // Null when none is set or it no longer resolves.
    Shader* GetReplacementShader() const;
    int32_t GetReplacementTag() const { return m_ReplacementTag; }
    bool GetAllowMSAA() const { return m_AllowMSAA; }
    void SetAllowMSAA(bool allow) { m_AllowMSAA = allow; }
    bool GetForceIntoRenderTexture() const { return m_ForceIntoRT; }
    void SetForceIntoRenderTexture(bool force) { m_ForceIntoRT = force; }
    bool GetOcclusionCulling() const { return m_OcclusionCulling; }
    void SetOcclusionCulling(bool use) { m_OcclusionCulling = use; }
    int32_t GetCameraType() const { return m_CameraType; }
    void SetCameraType(int32_t type) { m_CameraType = type; }
    const Vector3f& GetVelocity() const { return m_Velocity; }

    // Matrices.
    const Matrix4x4f& GetWorldToCameraMatrix();
    void SetWorldToCameraMatrix(const Matrix4x4f& m);
    // Back to the view its transform gives.
    void ResetWorldToCameraMatrix() { m_ImplicitWorldToCamera = true; }
    bool HasImplicitWorldToCamera() const { return m_ImplicitWorldToCamera; }
    bool HasImplicitProjection() const { return m_ImplicitProjection; }
    Matrix4x4f GetCameraToWorldMatrix();
    const Matrix4x4f& GetProjectionMatrix();
    void SetProjectionMatrix(const Matrix4x4f& m);
    void ResetProjectionMatrix();
    const Matrix4x4f& GetWorldToClipMatrix();
    const Matrix4x4f& GetCullingMatrix();
    // The camera's quantities as its culling parameters are filled from.
    CullingCameraView GetCullingView();
    Matrix4x4f GetNonJitteredProjectionWithNear(float nearPlane);
    // The eye's stored projection (0 left, 1 right) with its depth terms made for (near, far clip plane).
    Matrix4x4f GetStereoProjectionWithNear(int32_t eye, float nearPlane) const;
    // An eye's matrices (0 left, 1 right): taken anew from the VR device while stereo is enabled, else the
    // ones the last stereo render left.
    const Matrix4x4f& GetStereoViewMatrix(int32_t eye);
    const Matrix4x4f& GetStereoProjectionMatrix(int32_t eye);
    const Matrix4x4f& GetStereoWorldToClipMatrix(int32_t eye);
    void CalculateProjection(Matrix4x4f& out, float nearPlane, float farPlane, float fov, float aspect) const;
    float GetProjectionNear();
    float GetProjectionFar();
    // This frame's view-projection becomes the previous one; a stereo camera's both eyes' too.
    void ShiftViewProjection()
    {
        m_PreviousViewProjection = m_CurrentViewProjection;
        if (IsStereoEnabled())
            for (int32_t eye = 0; eye < 2; ++eye)
                m_PreviousStereoViewProjection[eye] = m_CurrentStereoViewProjection[eye];
    }
    void SetCurrentViewProjection(const Matrix4x4f& m) { m_CurrentViewProjection = m; }
    const Matrix4x4f& GetPreviousViewProjection() const { return m_PreviousViewProjection; }
    const Matrix4x4f& GetCurrentViewProjection() const { return m_CurrentViewProjection; }
    void SetCurrentStereoViewProjection(int32_t eye, const Matrix4x4f& m) { m_CurrentStereoViewProjection[eye == 1 ? 1 : 0] = m; }
    const Matrix4x4f& GetPreviousStereoViewProjection(int32_t eye) const { return m_PreviousStereoViewProjection[eye == 1 ? 1 : 0]; }
    const Matrix4x4f& GetCurrentStereoViewProjection(int32_t eye) const { return m_CurrentStereoViewProjection[eye == 1 ? 1 : 0]; }
    // False once a script gave the camera its non-jittered projection.
    bool HasImplicitNonJitteredProjection() const { return m_ImplicitNonJitteredProjection; }
    // As the script gave it; only meaningful while not implicit.
    const Matrix4x4f& GetExplicitNonJitteredProjection() const { return m_NonJitteredProjectionMatrix; }
    // What a render that borrows the camera (a stereo eye) changes and puts back, stored values as they are.
    struct SavedMatrices
    {
        Matrix4x4f view, projection, nonJitteredProjection;
        bool implicitView, implicitProjection, implicitNonJitteredProjection;
    };
    SavedMatrices SaveMatrices() const;
    // The projection is derived anew afterwards.
    void RestoreMatrices(const SavedMatrices& saved);

    // Pixel rectangle and conversions.
    Vector2f GetRenderTargetSize() const;
    Rectf GetScreenViewportRect() const;
    RectInt GetScreenViewportRectInt() const;
    // The rectangle the viewport and clears take: the whole of an intermediate texture drawn in place of the
    // camera's target, else the pixel rectangle (StereoRender.cpp: eye textures keep it unless a plug-in says).
    RectInt GetCameraTargetRect() const;
    bool IsValidToRender() const;
    Vector3f WorldToScreenPoint(const Vector3f& p, bool* visible = nullptr);
    Vector3f WorldToViewportPoint(const Vector3f& p);
    Vector3f ScreenToViewportPoint(const Vector3f& p) const;
    Vector3f ViewportToWorldPoint(const Vector3f& p);
    Vector3f ScreenToWorldPoint(const Vector3f& p);
    Ray ScreenPointToRay(float x, float y);
    Vector3f ViewportToCameraPoint(const Vector3f& p);
    // Camera-space corners of the viewport rectangle at the view distance, bottom-left, top-left, top-right,
    // bottom-right; eye 0 or 1 takes that eye's stereo projection, any other the camera's.
    void CalculateFrustumCorners(const Rectf& viewport, int32_t eye, float distance, Vector3f corners[4]);
    // World width of the pixel rectangle's bottom edge at the far plane.
    float GetFarPlaneWorldWidth();
    Vector3f GetPosition() const;

    void UpdateVelocity();
    // A VR device renders stereo and the camera looks through at least one eye (StereoRender.cpp).
    bool IsStereoEnabled() const;
    // Stereo values the VR device reads; matrix mode 0 lets the device drive the eyes, 1 keeps the
    // camera's own separation.
    float GetStereoSeparation() const { return m_StereoSeparation; }
    float GetStereoConvergence() const { return m_StereoConvergence; }
    int32_t GetStereoMatrixMode() const { return m_StereoMatrixMode; }
    void SetStereoMatrixMode(int32_t mode) { m_StereoMatrixMode = mode; }
    // The field of view a VR device had locked goes back to the user's.
    void RestoreUserFieldOfView()
    {
        if (std::fabs(m_SavedFieldOfView) > 1e-6f)
        {
            SetFieldOfView(m_SavedFieldOfView);
            m_SavedFieldOfView = 0.0f;
        }
    }

    // Native callbacks at render-loop events, in insertion order; a triple is held once. The forward
    // loop's events run these kinds.
    enum RenderEventKind : int32_t
    {
        kCameraRenderEventBeforeTransparent = 0,
        kCameraRenderEventBeforeOpaque = 1,
        kCameraRenderEventAfterTransparent = 2,
    };
    typedef void (*RenderEventCallback)(Camera* camera, void* userData);
    void AddRenderEventCallback(RenderEventCallback callback, void* userData, int32_t event);
    void RemoveRenderEventCallback(RenderEventCallback callback, void* userData, int32_t event);
    void InvokeRenderEventCallbacks(int32_t event);

    // The image effects of the camera's scripts, added and removed as they are enabled and disabled.
    ImageFilters& GetImageFilters() { return CameraRenderLoopImageFilters(*m_RenderLoop); }
    const ImageFilters& GetImageFilters() const { return CameraRenderLoopImageFilters(*m_RenderLoop); }
    CameraRenderLoop& GetRenderLoop() { return *m_RenderLoop; }

    // What a camera render hands its culled frame to once targets, matrices and values are set.
    class PerformRenderFunction
    {
    public:
        virtual void operator()(Camera* camera, int32_t renderingPath, CullingResults* results) = 0;
        virtual ~PerformRenderFunction() = default;
    };
    // The frame's: the rendering-path dispatch with the camera's render loop and shadow map cache. It has no
    // state, so every render shares the one instance.
    class DefaultPerformRenderFunction : public PerformRenderFunction
    {
    public:
        // Missing camera or culling results draw nothing.
        void operator()(Camera* camera, int32_t renderingPath, CullingResults* results) override;
        static DefaultPerformRenderFunction& GetInstance();
    };
    // What a stereo render calls for each eye, or once for both.
    class PerformEyeRenderFunction
    {
    public:
        virtual void operator()(Camera* camera, CullingResults* results, uint32_t renderFlags) = 0;
        virtual ~PerformEyeRenderFunction() = default;
    };

    // Render state the render entries keep.
    bool m_IsRendering = false;
    bool m_IsStandaloneRendering = false;
    bool m_IsRenderingStereo = false;
    // Set while lighting ends the camera's objects: its shadow maps (and their records) stay in its cache for
    // the rest of the render, which gives them back at its end, or for a stereo camera's next eye.
    bool m_KeepsShadowMaps = false;
    // The shadow maps its render drew, by light, for its later loops and a stereo camera's second eye.
    ShadowMapCache* m_ShadowMapCache = nullptr;
    // The depth and depth-normals textures of its last render (from the temporary pool), none when it asked
    // for none. By identifier: the pool or a script may destroy them before the camera gives them back.
    PPtr<RenderTexture> m_DepthTexture;
    PPtr<RenderTexture> m_DepthNormalsTexture;
    // What the camera draws into at this step of its render (none: the back buffer or its own target).
    PPtr<RenderTexture> m_CurrentTargetTexture;
    // That target holds floating-point colour: passes write light into it as it is (the HDR keyword's state).
    bool m_UsingHDR = false;
    // Each eye's matrices for the stereo render under way, taken from the VR device while the camera still
    // holds its own (the render then gives it one eye's).
    Matrix4x4f m_StereoViewMatrices[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    Matrix4x4f m_StereoProjectionMatrices[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    bool m_IsCulling = false;
    bool m_IsAdded = false;
    // Command buffers attached to the camera's events: made with the camera (on the first attachment
    // when the command buffers' library started after it).
    struct CommandBufferEventLists* m_CommandBuffers = nullptr;

private:
    CameraRenderLoop* m_RenderLoop = nullptr;
    void MarkProjectionDirty() { m_ProjectionDirty = m_NonJitteredProjectionDirty = true; }
    bool Unproject(const Vector3f& screen, Vector3f& out);

    Matrix4x4f m_WorldToCameraMatrix = Matrix4x4f::identity;
    Matrix4x4f m_ProjectionMatrix = Matrix4x4f::identity;
    Matrix4x4f m_WorldToClipMatrix = Matrix4x4f::identity;
    Matrix4x4f m_NonJitteredProjectionMatrix = Matrix4x4f::identity;
    Matrix4x4f m_CullingMatrix = Matrix4x4f::identity;
    Matrix4x4f m_StereoWorldToClipMatrices[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    Matrix4x4f m_PreviousViewProjection = Matrix4x4f::identity;
    Matrix4x4f m_CurrentViewProjection = Matrix4x4f::identity;
    Matrix4x4f m_PreviousStereoViewProjection[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    Matrix4x4f m_CurrentStereoViewProjection[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    mutable float m_FieldOfView = 60.0f;
    mutable float m_SavedFieldOfView = 0.0f;
    int32_t m_TargetTexture = 0;
    int32_t m_TargetDisplay = 0;
    int32_t m_TargetEye = 3;
    int32_t m_ReplacementShader = 0;
    int32_t m_ReplacementTag = 0;
    uint32_t m_ClearFlags = kCameraClearSkybox;
    ColorRGBA m_BackGroundColor = ColorRGBA(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f);
    Rectf m_NormalizedViewPortRect = Rectf(0, 0, 1, 1);
    uint32_t m_CullingMask = ~0u;
    uint32_t m_EventMask = ~0u;
    float m_Depth = 0.0f;
    Vector3f m_Velocity = Vector3f(0, 0, 0);
    Vector3f m_LastPosition = Vector3f(0, 0, 0);
    float m_OrthographicSize = 5.0f;
    float m_NearClipPlane = 0.3f;
    float m_FarClipPlane = 1000.0f;
    int32_t m_RenderingPath = kRenderingPathUseTier;
    float m_Aspect = 1.0f;
    uint32_t m_DepthTextureMode = 0;
    bool m_ProjectionDirty = true;
    bool m_NonJitteredProjectionDirty = true;
    bool m_ImplicitWorldToCamera = true;
    bool m_ImplicitProjection = true;
    bool m_ImplicitNonJitteredProjection = true;
    bool m_ImplicitCullingMatrix = true;
    bool m_ImplicitAspect = true;
    bool m_Orthographic = false;
    bool m_OcclusionCulling = true;
    bool m_HDR = true;
    bool m_AllowMSAA = true;
    bool m_ForceIntoRT = false;
    float m_StereoSeparation = 0.022f;
    float m_StereoConvergence = 10.0f;
    int32_t m_StereoMatrixMode = 0;
    int32_t m_CameraType = 1;

    static constexpr int32_t kMaxTargetColorBuffers = 8;
    RenderSurfaceHandle m_TargetColorBuffers[kMaxTargetColorBuffers] = {};
    int32_t m_TargetBufferOwners[kMaxTargetColorBuffers] = {}; // render texture instance ids
    RenderSurfaceHandle m_TargetDepthBuffer = nullptr;
    int32_t m_TargetColorBufferCount = 1;

    struct RenderEventEntry
    {
        RenderEventCallback callback;
        void* userData;
        int32_t event;
    };
    dynamic_array<RenderEventEntry> m_RenderEventCallbacks;
};

// Every camera, added or not; removal swaps in the last one, so the order is arbitrary.
const dynamic_array<Camera*>& GetAllCamerasList();
// Every camera rendering into the colour handle or the depth handle renders to the screen again: done
// before those buffers go or stop standing for a frame.
void DetachRenderBuffersFromCameras(RenderSurfaceHandle color, RenderSurfaceHandle depth);
// Cameras on the render manager's on-screen and off-screen lists together.
int32_t GetAllCamerasCount();
// Fills out with the on-screen then the off-screen cameras and nulls the rest; -1 when out is too small.
int32_t GetAllCameras(Camera** out, int32_t capacity);

// A render texture freed its surfaces: cameras drawing into it right now stop doing so.
void CameraOnRenderTextureReleased(const RenderTexture& texture);
// A render texture is destroyed: cameras that had it as their target render to the screen from now on
// (an enabled one reports it).
void CameraOnRenderTextureDestroyed(const RenderTexture& texture);
// Rounds to whole pixels: the left and bottom edges to nearest, the right and top edges after them.
RectInt RectfRoundToRectInt(const Rectf& r);
Rectf RectfIntersect(const Rectf& a, const Rectf& b);
// Rebuilds the depth terms of a perspective or orthographic projection for (near, far).
void ProjectionSetDepthRange(Matrix4x4f& m, float nearPlane, float farPlane);
Matrix4x4f MultiplyMatrices(const Matrix4x4f& a, const Matrix4x4f& b);
// Projection × view as the motion-vector pass keeps it: in the device's clip space and depth, and turned
// over where render textures are drawn upside down, as its texture is. A camera enabled where it stands
// stores the same, so that its first motion frame finds no motion. Without a device, as given.
Matrix4x4f MotionVectorViewProjection(GfxDevice* device, Matrix4x4f projection, const Matrix4x4f& view);

template<class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    StoredReference<kRenderTextureReferenceType> target{m_TargetTexture};
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        transfer.Transfer(target, "m_TargetTexture");
        m_TargetTexture = target.instanceID;
        return;
    }
    else
    {
        transfer.Transfer(m_ClearFlags, "m_ClearFlags");
        StoredColorRGBA color{m_BackGroundColor};
        transfer.Transfer(color, "m_BackGroundColor");
        m_BackGroundColor = color.value;
        StoredRectf viewport{m_NormalizedViewPortRect};
        transfer.Transfer(viewport, "m_NormalizedViewPortRect");
        m_NormalizedViewPortRect = viewport.value;
        transfer.Transfer(m_NearClipPlane, "near clip plane");
        transfer.Transfer(m_FarClipPlane, "far clip plane");
        transfer.Transfer(m_FieldOfView, "field of view");
        transfer.Transfer(m_Orthographic, "orthographic");
        transfer.Align();
        transfer.Transfer(m_OrthographicSize, "orthographic size");
        transfer.Transfer(m_Depth, "m_Depth");
        StoredBitField mask{m_CullingMask};
        transfer.Transfer(mask, "m_CullingMask");
        m_CullingMask = mask.bits;
        transfer.Transfer(m_RenderingPath, "m_RenderingPath");
        transfer.Transfer(target, "m_TargetTexture");
        m_TargetTexture = target.instanceID;
        transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
        int32_t eye = m_TargetEye;
        transfer.Transfer(eye, "m_TargetEye");
        m_TargetEye = eye;
        transfer.Transfer(m_HDR, "m_HDR");
        transfer.Transfer(m_AllowMSAA, "m_AllowMSAA");
        transfer.Transfer(m_ForceIntoRT, "m_ForceIntoRT");
        transfer.Transfer(m_OcclusionCulling, "m_OcclusionCulling");
        transfer.Align();
        transfer.Transfer(m_StereoConvergence, "m_StereoConvergence");
        transfer.Transfer(m_StereoSeparation, "m_StereoSeparation");
    }
}
