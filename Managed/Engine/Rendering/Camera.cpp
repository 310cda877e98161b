/*
 * Describes Camera, its two enums and its nested callback type to the managed runtime, so that
 * they can be found there by name. The bodies hold no behaviour of their own: each entry ties a
 * name to a member declared in Camera.h, with flags where it gives them.
 */
#include "Managed/Engine/Rendering/Camera.h"

#include "Managed/Engine/Core/CoreModule.h"

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::CameraClearFlags, kCoreModule, "OrvixEngine")
{
    // These numbers repeat the enum in Camera.h by hand, so a value changed there must be changed
    // here too.
    b.EnumValues({{"Skybox", 1}, {"SolidColor", 2}, {"Depth", 3}, {"Nothing", 4}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::DepthTextureMode, kCoreModule, "OrvixEngine")
{
    // The values are separate bits and can be combined: Depth with MotionVectors is 1 | 4 = 5.
    b.EnumValues({{"None", 0}, {"Depth", 1}, {"DepthNormals", 2}, {"MotionVectors", 4}});
}

namespace OrvixEngine
{
MR_DESCRIBE(Camera, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(onPreCull, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(onPreRender, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(onPostRender, mr::kFieldPublic | mr::kFieldStatic);
    MR_CTOR();
    // Marked private for managed code though public in C++; the engine raises the notifications
    // through these names, so renaming one breaks that call.
    MR_METHOD(FireOnPreCull, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(FireOnPreRender, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(FireOnPostRender, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(get_fieldOfView);
    MR_METHOD(get_nearClipPlane);
    MR_METHOD(get_farClipPlane);
    MR_METHOD(get_depth);
    MR_METHOD(get_cullingMask);
    MR_METHOD(get_eventMask);
    MR_METHOD(get_clearFlags);
    MR_METHOD(get_targetDisplay);
    MR_METHOD(get_depthTextureMode);
    MR_METHOD(set_depthTextureMode);
    MR_METHOD(get_pixelRect);
    MR_METHOD(get_targetTexture);
    MR_METHOD(set_targetTexture);
    MR_METHOD(Render);
    MR_METHOD(RaycastTry, mr::kMethodPrivate);
    MR_METHOD(RaycastTry2D, mr::kMethodPrivate);
    MR_METHOD(ScreenToWorldPoint);
    MR_METHOD(ScreenToViewportPoint);
    MR_METHOD(ScreenPointToRay);
    MR_METHOD(get_main);
    MR_METHOD(get_allCamerasCount);
    MR_METHOD(GetAllCameras);
    MR_METHOD(INTERNAL_get_pixelRect);
    MR_METHOD(INTERNAL_CALL_ScreenToWorldPoint);
    MR_METHOD(INTERNAL_CALL_ScreenToViewportPoint);
    MR_METHOD(INTERNAL_CALL_ScreenPointToRay);
    MR_METHOD(INTERNAL_CALL_RaycastTry, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_RaycastTry2D, mr::kMethodPrivate | mr::kMethodStatic);
}
// Naming Camera as the outer type makes the callback a nested type of it.
MR_DESCRIBE_NESTED(Camera::CameraEventCallback, Camera)
{
    DescribeInvoke(b);
}
} // namespace OrvixEngine
