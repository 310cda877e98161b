#pragma once
// The managed face of cameras: their values and target, the screen conversions, the ray casts under the
// pointer, the main camera and the list of every camera the engine renders, each a bound call; and the
// three notifications scripts assign, which the engine raises around every camera's culling and render.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Textures/Textures.h"

namespace OrvixEngine
{
enum class CameraClearFlags : int32_t
{
    Skybox = 1,
    SolidColor = 2,
    Depth = 3,
    Nothing = 4,
};

enum class DepthTextureMode : int32_t
{
    None = 0,
    Depth = 1,
    DepthNormals = 2,
    MotionVectors = 4,
};

class Camera : public Behaviour
{
    MR_CLASS(Camera, Behaviour)
    class CameraEventCallback : public mr::DelegateOf<CameraEventCallback, void, Ref<Camera>>
    {
        MR_CLASS(CameraEventCallback, System::MulticastDelegate)
    };
    static inline Ref<CameraEventCallback> onPreCull;
    static inline Ref<CameraEventCallback> onPreRender;
    static inline Ref<CameraEventCallback> onPostRender;

    // Called by the engine by name, before the camera culls, before it renders and after it rendered.
    static void FireOnPreCull(Ref<Camera> cam)
    {
        if (Ref<CameraEventCallback> callback = onPreCull)
            callback->Invoke(cam);
    }
    static void FireOnPreRender(Ref<Camera> cam)
    {
        if (Ref<CameraEventCallback> callback = onPreRender)
            callback->Invoke(cam);
    }
    static void FireOnPostRender(Ref<Camera> cam)
    {
        if (Ref<CameraEventCallback> callback = onPostRender)
            callback->Invoke(cam);
    }

    float get_fieldOfView() { MR_INTERNAL_CALL(get_fieldOfView, this); }
    float get_nearClipPlane() { MR_INTERNAL_CALL(get_nearClipPlane, this); }
    float get_farClipPlane() { MR_INTERNAL_CALL(get_farClipPlane, this); }
    float get_depth() { MR_INTERNAL_CALL(get_depth, this); }
    int32_t get_cullingMask() { MR_INTERNAL_CALL(get_cullingMask, this); }
    int32_t get_eventMask() { MR_INTERNAL_CALL(get_eventMask, this); }
    CameraClearFlags get_clearFlags() { MR_INTERNAL_CALL(get_clearFlags, this); }
    int32_t get_targetDisplay() { MR_INTERNAL_CALL(get_targetDisplay, this); }
    DepthTextureMode get_depthTextureMode() { MR_INTERNAL_CALL(get_depthTextureMode, this); }
    void set_depthTextureMode(DepthTextureMode value) { MR_INTERNAL_CALL(set_depthTextureMode, this, value); }
    Rect get_pixelRect()
    {
        Rect value{};
        INTERNAL_get_pixelRect(value);
        return value;
    }
    Vector3 ScreenToWorldPoint(Vector3 position)
    {
        Vector3 value{};
        INTERNAL_CALL_ScreenToWorldPoint(this, position, value);
        return value;
    }
    Vector3 ScreenToViewportPoint(Vector3 position)
    {
        Vector3 value{};
        INTERNAL_CALL_ScreenToViewportPoint(this, position, value);
        return value;
    }
    Ray ScreenPointToRay(Vector3 position)
    {
        Ray value{};
        INTERNAL_CALL_ScreenPointToRay(this, position, value);
        return value;
    }
    // Culls and renders the camera now, outside the frame's walk over the cameras.
    void Render() { MR_INTERNAL_CALL(Render, this); }
    // The texture the camera renders into; null for the screen.
    Ref<RenderTexture> get_targetTexture() { MR_INTERNAL_CALL(get_targetTexture, this); }
    void set_targetTexture(Ref<RenderTexture> texture) { MR_INTERNAL_CALL(set_targetTexture, this, texture); }
    // The game object hit along the ray within the distance, or null.
    Ref<GameObject> RaycastTry(Ray ray, float distance, int32_t layerMask) { return INTERNAL_CALL_RaycastTry(this, ray, distance, layerMask); }
    Ref<GameObject> RaycastTry2D(Ray ray, float distance, int32_t layerMask) { return INTERNAL_CALL_RaycastTry2D(this, ray, distance, layerMask); }
    static Ref<Camera> get_main() { MR_INTERNAL_CALL(get_main); }
    static int32_t get_allCamerasCount() { MR_INTERNAL_CALL(get_allCamerasCount); }
    static int32_t GetAllCameras(Ref<System::Array<Camera>> cameras) { MR_INTERNAL_CALL(GetAllCameras, cameras); }

    void INTERNAL_get_pixelRect(Rect& value) { MR_INTERNAL_CALL(INTERNAL_get_pixelRect, this, value); }
    static void INTERNAL_CALL_ScreenToWorldPoint(Ref<Camera> self, Vector3& position, Vector3& value)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ScreenToWorldPoint, self, position, value);
    }
    static void INTERNAL_CALL_ScreenToViewportPoint(Ref<Camera> self, Vector3& position, Vector3& value)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ScreenToViewportPoint, self, position, value);
    }
    static void INTERNAL_CALL_ScreenPointToRay(Ref<Camera> self, Vector3& position, Ray& value)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ScreenPointToRay, self, position, value);
    }
    static Ref<GameObject> INTERNAL_CALL_RaycastTry(Ref<Camera> self, Ray& ray, float distance, int32_t layerMask)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_RaycastTry, self, ray, distance, layerMask);
    }
    static Ref<GameObject> INTERNAL_CALL_RaycastTry2D(Ref<Camera> self, Ray& ray, float distance, int32_t layerMask)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_RaycastTry2D, self, ray, distance, layerMask);
    }
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::CameraClearFlags)
MR_DECLARE_VALUE_TYPE(OrvixEngine::DepthTextureMode)
