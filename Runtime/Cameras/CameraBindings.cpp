// The internal calls of the managed Camera. Value types cross by address; an instance call's camera is
// required (a missing one raises NullReferenceException with an empty message).
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Turns the managed reference into the native camera. The instance calls below go through it
// before they use an argument or write a result, so with a missing camera they raise and leave the
// caller's memory untouched.
Camera& Self(ScriptingObjectPtr self) { return NativeSelf<Camera>(self); }

// Not always the stored value: a playing stereo game camera gets the VR device's field of view
// while the device supplies one.
float Camera_get_fieldOfView(ScriptingObjectPtr self) { return Self(self).GetFieldOfView(); }
float Camera_get_nearClipPlane(ScriptingObjectPtr self) { return Self(self).GetNearClipPlane(); }
float Camera_get_farClipPlane(ScriptingObjectPtr self) { return Self(self).GetFarClipPlane(); }
float Camera_get_depth(ScriptingObjectPtr self) { return Self(self).GetDepth(); }
// The cast keeps the bits and changes only the sign reading: the default mask ~0u, with all 32
// layers, reaches the script as -1.
int32_t Camera_get_cullingMask(ScriptingObjectPtr self) { return static_cast<int32_t>(Self(self).GetCullingMask()); }
int32_t Camera_get_eventMask(ScriptingObjectPtr self) { return static_cast<int32_t>(Self(self).GetEventMask()); }
int32_t Camera_get_clearFlags(ScriptingObjectPtr self) { return static_cast<int32_t>(Self(self).GetClearFlags()); }
int32_t Camera_get_targetDisplay(ScriptingObjectPtr self) { return Self(self).GetTargetDisplay(); }
int32_t Camera_get_depthTextureMode(ScriptingObjectPtr self) { return static_cast<int32_t>(Self(self).GetDepthTextureMode()); }
// Modes are bits that combine: depth (1) with motion vectors (4) arrives as 5.
void Camera_set_depthTextureMode(ScriptingObjectPtr self, int32_t mode) { Self(self).SetDepthTextureMode(static_cast<uint32_t>(mode)); }
void Camera_INTERNAL_get_pixelRect(ScriptingObjectPtr self, Rectf* out) { *out = Self(self).GetScreenViewportRect(); }

void Camera_INTERNAL_CALL_ScreenToWorldPoint(ScriptingObjectPtr self, const Vector3f* position, Vector3f* out)
{
    // The camera is resolved on its own line first, so a missing one raises before position is
    // read. The result comes back by value, so position and out may point to the same vector.
    Camera& camera = Self(self);
    *out = camera.ScreenToWorldPoint(*position);
}
void Camera_INTERNAL_CALL_ScreenToViewportPoint(ScriptingObjectPtr self, const Vector3f* position, Vector3f* out)
{
    Camera& camera = Self(self);
    *out = camera.ScreenToViewportPoint(*position);
}
void Camera_INTERNAL_CALL_ScreenPointToRay(ScriptingObjectPtr self, const Vector3f* position, Ray* out)
{
    // Only x and y pick the ray; the z of the passed position is ignored.
    Camera& camera = Self(self);
    *out = camera.ScreenPointToRay(position->x, position->y);
}

// A texture that is not a render texture (or is gone) clears the target.
void Camera_set_targetTexture(ScriptingObjectPtr self, ScriptingObjectPtr texture)
{
    Camera& camera = Self(self);
    // Null here means no target texture: the camera then takes the back buffer's surfaces and, if
    // added, moves to the on-screen list.
    camera.SetTargetTexture(NativeOrNull<RenderTexture>(texture));
}

void Camera_Render(ScriptingObjectPtr self) { CameraStandaloneRender(Self(self)); }

ScriptingObjectPtr Camera_get_main() { return ScriptingObjectForNative(FindMainCamera()); }
// Counts the render manager's two lists, so a disabled camera is left out although it is still in
// GetAllCamerasList.
int32_t Camera_get_allCamerasCount() { return GetAllCamerasCount(); }

// Checked before anything is written; the elements after the cameras keep what the caller put there.
int32_t Camera_GetAllCameras(ScriptingArrayPtr cameras)
{
    // Must come before the length is read below.
    if (cameras == nullptr)
        RaiseNullReferenceFormatted("(null)");
    const int32_t count = GetAllCamerasCount();
    // An array of exactly the right size passes. With 3 cameras a length of 2 raises, while a
    // length of 5 gets elements 0 to 2 filled.
    if (ScriptingArrayLength(cameras) < count)
        RaiseArgumentException("Passed in array to fill with cameras is to small to hold the number of cameras. Use Camera.allCamerasCount to get the needed size.");
    // The managed array holds script objects, not native pointers, so the cameras are gathered
    // here first. The buffer can start uninitialized because the loop reads only the entries
    // GetAllCameras reports as written.
    dynamic_array<Camera*> natives(kMemTempAlloc);
    natives.resize_uninitialized(static_cast<size_t>(count));
    // On-screen cameras come first, then off-screen ones. A result of -1 would skip the loop and
    // go back to the script as it is.
    const int32_t written = GetAllCameras(natives.data(), count);
    for (int32_t i = 0; i < written; ++i)
        ScriptingArraySetRef(cameras, i, ScriptingObjectForNative(natives[static_cast<size_t>(i)]));
    return written;
}

void RegisterCameraBindings()
{
    // Pairs the managed type and method name with its native function. A new call needs a row here
    // as well as its function above.
    static const InternalCallEntry kCameraCalls[] = {
        ORVIX_ICALL("OrvixEngine.Camera::get_fieldOfView", Camera_get_fieldOfView),
        ORVIX_ICALL("OrvixEngine.Camera::get_nearClipPlane", Camera_get_nearClipPlane),
        ORVIX_ICALL("OrvixEngine.Camera::get_farClipPlane", Camera_get_farClipPlane),
        ORVIX_ICALL("OrvixEngine.Camera::get_depth", Camera_get_depth),
        ORVIX_ICALL("OrvixEngine.Camera::get_cullingMask", Camera_get_cullingMask),
        ORVIX_ICALL("OrvixEngine.Camera::get_eventMask", Camera_get_eventMask),
        ORVIX_ICALL("OrvixEngine.Camera::get_clearFlags", Camera_get_clearFlags),
        ORVIX_ICALL("OrvixEngine.Camera::get_targetDisplay", Camera_get_targetDisplay),
        ORVIX_ICALL("OrvixEngine.Camera::get_depthTextureMode", Camera_get_depthTextureMode),
        ORVIX_ICALL("OrvixEngine.Camera::set_depthTextureMode", Camera_set_depthTextureMode),
        ORVIX_ICALL("OrvixEngine.Camera::INTERNAL_get_pixelRect", Camera_INTERNAL_get_pixelRect),
        ORVIX_ICALL("OrvixEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint", Camera_INTERNAL_CALL_ScreenToWorldPoint),
        ORVIX_ICALL("OrvixEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint", Camera_INTERNAL_CALL_ScreenToViewportPoint),
        ORVIX_ICALL("OrvixEngine.Camera::INTERNAL_CALL_ScreenPointToRay", Camera_INTERNAL_CALL_ScreenPointToRay),
        ORVIX_ICALL("OrvixEngine.Camera::set_targetTexture", Camera_set_targetTexture),
        ORVIX_ICALL("OrvixEngine.Camera::Render", Camera_Render),
        ORVIX_ICALL("OrvixEngine.Camera::get_main", Camera_get_main),
        ORVIX_ICALL("OrvixEngine.Camera::get_allCamerasCount", Camera_get_allCamerasCount),
        ORVIX_ICALL("OrvixEngine.Camera::GetAllCameras", Camera_GetAllCameras),
    };
    RegisterInternalCallTable(kCameraCalls);
}
// Has to stand in this file, since the anonymous namespace hides RegisterCameraBindings from
// others.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterCameraBindings)
} // namespace
