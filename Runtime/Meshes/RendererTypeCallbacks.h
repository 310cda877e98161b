#pragma once
// Work a renderer type does once per camera, after culling and before render nodes are prepared, with the
// visible renderers of that type (trails lay out their camera-facing geometry there); types 0..11 are called.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Foundation/Math/Vector3.h"

class BaseRenderer;
class RendererScene;
class Transform;
struct TransformAccess;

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
    // Set when the renderers are a shadowed light's casters: that light's world-to-light matrix.
    const Matrix4x4f* worldToLight = nullptr;
};
// From a camera's projection matrix (column-major, looking down -z).
CameraRenderData MakeCameraRenderData(const Matrix4x4f& worldToCamera, const Matrix4x4f& projection, bool orthographic, const Vector3f& velocity);

typedef void (*RendererBeforeRenderCallback)(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera);

// A list of callbacks per type (0..11), run in the order they registered; false for a type outside or a full
// list.
bool RegisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback);
void UnregisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback);
bool HasRendererBeforeRender(uint32_t rendererType);
// The type's callbacks with its visible renderers, when it has any.
void InvokeRendererBeforeRender(uint32_t rendererType, BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera);

// What a renderer type's transform-changed callback writes into: the scene's bounds array and the frame
// counter value the update runs under. A renderer outside the scene writes the scratch record instead.
struct RendererJobData
{
    AABB* bounds = nullptr;
    int32_t frameCounter = -1;
    AABB scratch = ZeroAABB;
    AABB& BoundsOf(int32_t sceneHandle) { return sceneHandle >= 0 && bounds ? bounds[sceneHandle] : scratch; }
};

// The job data of a whole update, and of one renderer's update on demand.
typedef RendererJobData* (*RendererJobDataCreateFunction)(RendererScene& scene);
typedef RendererJobData* (*RendererJobDataCreateForOneFunction)(RendererScene& scene, BaseRenderer& renderer);
typedef void (*RendererJobDataReleaseFunction)(RendererJobData* data);
// Changed transforms with their changed-system bits (at most kTransformChangeBatchSize a call); a call writes
// only the renderers and bounds entries of its own transforms.
typedef void (*RendererTransformChangedCallback)(RendererJobData& data, const TransformAccess* nodes, const uint64_t* bits, uint32_t count);

RendererJobData* RendererJobDataCreate(RendererScene& scene);
RendererJobData* RendererJobDataCreateForOne(RendererScene& scene, BaseRenderer& renderer);
void RendererJobDataRelease(RendererJobData* data);

// Each renderer class at start-up. Types whose three functions match another type's share its
// transform-change system; the others get a system of their own. False for a type outside 0..11 or
// before the table exists.
bool RendererSceneRegisterTypeCallbacks(uint32_t rendererType, RendererTransformChangedCallback changed, RendererJobDataCreateFunction create,
    RendererJobDataCreateForOneFunction createForOne, RendererJobDataReleaseFunction release);
// Clears the type's entry; a system it owned passes to a type still sharing it, else it goes.
void RendererSceneUnregisterTypeCallbacks(uint32_t rendererType);

struct RendererTypeCallbackEntry
{
    int32_t system = -1;
    RendererJobDataCreateFunction create = nullptr;
    RendererJobDataCreateForOneFunction createForOne = nullptr;
    RendererJobDataReleaseFunction release = nullptr;
    RendererTransformChangedCallback transformChanged = nullptr;
    bool ownsSystem = false;
};

// One for the engine, from the runtime initialisation to the clean-up (null outside).
struct RendererTypeCallbackTable
{
    RendererTypeCallbackEntry entries[kRendererTypeCount];
    // The systems interested in owner marks: the ones a renderer's mark of its transform reaches.
    uint64_t unionMask = 0;
    int32_t lastProcessedFrame = 0;
    // Advanced by the render loop once per rendered frame.
    int32_t currentFrame = 0;
};
RendererTypeCallbackTable* GetRendererTypeCallbackTable();
// The type's entry, null outside 0..11 or without the table.
const RendererTypeCallbackEntry* GetRendererTypeCallbacks(uint32_t rendererType);
// -1 for a type without a system.
int32_t GetRendererTypeTransformSystem(uint32_t rendererType);
uint64_t GetRendererSystemsUnionMask();
int32_t RendererSceneGetFrameCounter();
void RendererSceneAdvanceFrameCounter();

// The frame's transform step, run by the render loop and again by culling: each owned system's changed
// transforms go to its callback; renderers that did not move since the last step take their current matrix
// as the previous one, once per frame.
void RendererSceneUpdateTransforms(RendererScene& scene);
