#pragma once
// Work a renderer type does once per camera, after culling and before render nodes are prepared, with the
// visible renderers of that type (trails lay out their camera-facing geometry there); types 0..11 are called.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

class BaseRenderer;
class RendererScene;
class Transform;

// What that work reads of the camera. The two size terms turn a share of the screen height into a size at a
// depth: orthographic cameras give 2 x their size and a projection factor of 1; perspective ones give 2 and
// the projection's vertical focal term (cot of half the field of view), so share x 2 x depth / factor.
struct CameraRenderData
{
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    Vector3f velocity = Vector3f(0, 0, 0);
    bool orthographic = false;
    float sizeFactor = 2.0f;
    float projectionFactor = 1.0f;
};
// From a camera's projection matrix (column-major, looking down -z).
CameraRenderData MakeCameraRenderData(const Matrix4x4f& worldToCamera, const Matrix4x4f& projection, bool orthographic, const Vector3f& velocity);

typedef void (*RendererBeforeRenderCallback)(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera);

// One callback per type (0..11); false for a type outside, or when the slot is taken by another.
bool RegisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback);
void UnregisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback);
bool HasRendererBeforeRender(uint32_t rendererType);
// The type's callback with its visible renderers, when it has one.
void InvokeRendererBeforeRender(uint32_t rendererType, BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera);

// A type whose world matrix and bounds do not follow from its transform and a local box (particle renderers
// take their box from the system and their frame from its scaling mode) computes them itself when the
// renderer's transform data is brought up to date, the scene's bounds entry included.
typedef void (*RendererTransformChangedCallback)(RendererScene& scene, Transform* const* transforms, int32_t count);
bool RegisterRendererTransformChanged(uint32_t rendererType, RendererTransformChangedCallback callback);
void UnregisterRendererTransformChanged(uint32_t rendererType, RendererTransformChangedCallback callback);
RendererTransformChangedCallback GetRendererTransformChanged(uint32_t rendererType);
// Each type with its own callback has its own transform-change system (-1 for the others, and while the
// dispatch does not exist); the others share one, made by the renderer class.
int32_t GetRendererTypeTransformSystem(uint32_t rendererType);
int32_t RegisterRendererDefaultTransformSystem();
