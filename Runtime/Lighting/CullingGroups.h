#pragma once
// Culling groups: spheres handed over by managed code whose visibility (for one target camera) and distance
// band (for every camera) are worked out when a camera culls; the target camera's cull reports the spheres
// whose state changed to the group's managed owner.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Threads/JobQueue.h"

struct SceneCullingParameters;

// Handed to managed code in one array; the layout is the managed record's.
struct CullingGroupEvent
{
    int32_t index;
    uint8_t prevState;
    uint8_t thisState;
    uint8_t padding[2];
};
static_assert(sizeof(CullingGroupEvent) == 8, "the managed event record is 8 bytes");

enum : uint8_t
{
    kCullingGroupVisibleBit = 0x80,
    kCullingGroupDistanceMask = 0x7F,
};

struct CullingGroup
{
    // Handle records (ScriptingObjectHandle) of the managed owner, target of the events, and of a second
    // object released with the group; the records belong to whoever made the group.
    void* managedObject = nullptr;
    void* managedHandle = nullptr;
    int32_t listIndex = -1;
    int32_t targetCameraInstanceID = 0;
    // Centre and radius.
    dynamic_array<Vector4f> spheres{kMemCulling};
    dynamic_array<uint8_t> states{kMemCulling};
    dynamic_array<uint8_t> previousStates{kMemCulling};
    // Distances are measured from the transform when it resolves, else from the stored position.
    int32_t referenceTransformInstanceID = 0;
    Vector3f referencePosition;
    // Squared band limits, each splatted over four lanes.
    dynamic_array<Vector4f> thresholds{kMemCulling};
    bool keepVisibilityBeyondLastBand = false;

    int32_t GetSphereCount() const { return static_cast<int32_t>(spheres.size()); }
};

CullingGroup* CullingGroupCreate(void* managedObject, void* managedHandle);
// Lists or unlists the group; a call that changes nothing does nothing.
void CullingGroupSetEnabled(CullingGroup& group, bool enabled);
// Unlists the group, releases both managed handles and frees it.
void CullingGroupDestroy(CullingGroup* group);
// The managed finaliser found the group still alive.
void CullingGroupFinalizerFailure(CullingGroup* group);

// What the managed configuration calls fill. States start at 0 for new spheres.
void CullingGroupSetSpheres(CullingGroup& group, const Vector4f* spheres, int32_t count);
// Band limits as distances, in increasing order; stored squared.
void CullingGroupSetDistances(CullingGroup& group, const float* distances, int32_t count);

// Culls every listed group for the camera, then reports the target groups' changes on the calling thread.
void CullCullingGroups(int32_t cameraInstanceID, const SceneCullingParameters& params, JobCompletionFence dependency = JobCompletionFence());

// How events reach managed code and handles are released: by default the managed group's static
// "SendEvents" (looked up by name) and the scripting bridge's handle release.
typedef void (*CullingGroupEventSender)(CullingGroup& group, const CullingGroupEvent* events, int32_t count);
typedef void (*CullingGroupHandleRelease)(void* handle);
struct CullingGroupScriptingOps
{
    CullingGroupEventSender sendEvents;
    CullingGroupHandleRelease releaseHandle;
};
// Test seam: tests watch the events and releases here; null puts the managed delivery back.
void SetCullingGroupScriptingOps(const CullingGroupScriptingOps* ops);
void SendCullingGroupEvents(CullingGroup& group, const CullingGroupEvent* events, int32_t count);

// The listed groups (made at runtime initialisation, gone at clean-up).
int32_t GetCullingGroupCount();
CullingGroup* GetCullingGroup(int32_t index);
