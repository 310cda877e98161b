#pragma once
// The culling parameters a camera hands its culling, shadows and renderers: filled from the camera's
// quantities, with the culling matrix rebuilt as a plain perspective (or orthographic) projection when the
// camera's own view-projection is not one from the camera's position (oblique or off-centre projections),
// and the shadow planes clamped to the shadow distance. The camera side gathers its quantities into a
// CullingCameraView; this step does not reach into the camera.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector3.h"

struct CullingCameraView
{
    bool canRender;
    int32_t instanceID;
    uint32_t cullingMask;
    bool occlusionCulling;
    bool hasSceneMask;
    uint64_t sceneMask;
    Rectf pixelRect;
    float nearClip, farClip, aspect;
    float projectionNear, projectionFar; // what the projection matrix implies (the clip planes when it is implicit)
    bool orthographic;
    float orthographicSize;
    float fieldOfView; // degrees
    Matrix4x4f cameraToWorld;
    Matrix4x4f worldToCamera;
    Matrix4x4f projection;
    Vector3f position;
    Quaternionf rotation;
    float layerCullDistances[32];
    bool layerCullSpherical;
    Matrix4x4f stereoViewProjection[2];
    float cameraValues[2]; // carried unchanged
    bool scriptablePipelineActive;
    float qualityShadowDistance;
};

struct ShadowCullingData
{
    Plane planes[6]; // left, right, bottom, top, near, and the far plane at the shadow distance
    float shadowDistance;
};

struct CameraCullingRecord
{
    float shadowFarDistance;
    uint32_t flags; // 4, plus 2 with occlusion culling
    uint32_t identityCullingMask;
    int32_t identityInstanceID;
    int32_t identityReserved;
    uint32_t cullingMask;
    uint64_t sceneMask;
    Rectf pixelRect;
    Vector3f viewDirection;
    float projectionNear, projectionFar;
    float nearClip, farClip, aspect;
    Matrix4x4f cameraToWorld;
    Matrix4x4f worldToClip;
    Matrix4x4f worldToCamera;
    Vector3f up, right, forward;
    Vector3f eulerAngles;
    float farPlaneWidth;
    float cameraValues[2];
    Matrix4x4f clipToWorld;
    Matrix4x4f cullingMatrix;
    Matrix4x4f implicitProjection;
    ShadowCullingData shadow;
    Plane shadowPlanes[6];
    float layerCullDistances[32];
    bool layerCullSpherical;
    Matrix4x4f stereoViewProjection[2];
};

// False, writing nothing, when the camera cannot render.
bool CameraGetCullingParameters(const CullingCameraView& camera, CameraCullingRecord& out);
// Only the identity fields.
void CameraGetCullingIdentity(const CullingCameraView& camera, CameraCullingRecord& out);
// The camera's implicit projection for a near and far distance: perspective from field of view and aspect,
// or orthographic over the orthographic size.
Matrix4x4f CullingImplicitProjection(const CullingCameraView& camera, float nearPlane, float farPlane);
