/*
 * Sorts the spheres of culling groups into visible or not and into distance bands, then reports
 * the changes to each group's managed object. Enabled groups sit in one shared list, which exists
 * between the runtime's initialize and cleanup steps. Once per camera, CullCullingGroups captures
 * what each group needs, cuts the spheres into ranges, and lets jobs write one state byte per
 * sphere. It waits for them before it compares those bytes with the last reported ones and sends
 * the differences, so spheres and limits must stay unchanged while the jobs run.
 */
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Lighting/CullingGroups.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Lighting/RendererSceneHelpers.h"
#include "Runtime/Lighting/SceneCullingFilters.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// The managed group's static SendEvents(group, events, count) hears each delivery.
void SendEventsToManagedGroup(CullingGroup& group, const CullingGroupEvent* events, int32_t count)
{
    // managedObject points to a handle, not to the object. If the handle no longer leads to an
    // object, the delivery is dropped.
    ScriptingObjectPtr managed = ScriptingObjectHandleGetObject(*static_cast<ScriptingObjectHandle*>(group.managedObject));
    ScriptingMethodPtr method = managed ? FindManagedMethod("OrvixEngine.CoreModule.dll", "OrvixEngine", "CullingGroup", "SendEvents") : nullptr;
    if (method == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallAddObject(call, managed);
    // The events are passed as a plain address into the caller's temporary array, so the managed
    // side can read them only during this call.
    ScriptCallAddIntPtr(call, reinterpret_cast<intptr_t>(events));
    ScriptCallAddInt(call, count);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

void ReleaseManagedHandle(void* handle) { ScriptingObjectHandleRelease(*static_cast<ScriptingObjectHandle*>(handle)); }

const CullingGroupScriptingOps kManagedDelivery = {&SendEventsToManagedGroup, &ReleaseManagedHandle};

// The list does not own its groups. A listed group keeps its position in listIndex, and a negative
// listIndex means it is not listed.
dynamic_array<CullingGroup*>* s_Groups = nullptr;
const CullingGroupScriptingOps* s_ScriptingOps = &kManagedDelivery;

void InitializeCullingGroups(void*)
{
    if (!s_Groups)
        s_Groups = OrvixNew<dynamic_array<CullingGroup*>>(kMemCulling, kMemDynamicArray);
}

void CleanupCullingGroups(void*)
{
    // This frees the list but none of the groups. With the pointer back at null, enabling, culling
    // and the index lookups do nothing.
    OrvixDelete(s_Groups, kMemCulling);
    s_Groups = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_Registrar(&InitializeCullingGroups, &CleanupCullingGroups);

// Visibility and distance are bits that can be combined: 3 asks for both. Clearing is the absence
// of both, so it is tested by equality.
enum WorkKind : int32_t
{
    kWorkClearVisibility = 0,
    kWorkVisibility = 1,
    kWorkDistance = 2,
};

// Captured before the jobs run, so they read nothing the main thread may change.
struct GroupWork
{
    CullingGroup* group;
    int32_t kind;
    // Filled in only when kind has the distance bit.
    Vector3f reference;
};

// A half-open range [first, end) of one group's spheres; work is an index into CullJob::groups.
// Ranges never overlap, so workers can write the state bytes without a lock.
struct WorkItem
{
    int32_t work;
    int32_t first;
    int32_t end;
};

struct CullJob
{
    SceneCullingParameters params;
    dynamic_array<GroupWork> groups{kMemTempJobAlloc};
    dynamic_array<WorkItem> items{kMemTempJobAlloc};
};

// Band = number of limits the squared distance (less the squared radius) is beyond; bit 7 cleared.
void UpdateDistanceBands(const GroupWork& work, int32_t first, int32_t end)
{
    // Works on squares to avoid a root. With limits 10 and 20, stored as 100 and 400, a sphere of
    // radius 2 at distance 15 has 225 - 4 = 221, which is beyond one limit: band 1.
    CullingGroup& g = *work.group;
    const Vector4f* s = g.spheres.data();
    uint8_t* states = g.states.data();
    const Vector4f* limits = g.thresholds.data();
    const int32_t limitCount = static_cast<int32_t>(g.thresholds.size());
    const Vector3f r = work.reference;
    int32_t i = first;
    // Four spheres at a time, with the remainder done singly below. Both loops must give the same
    // band, since where a range starts decides which of them handles a sphere.
    for (; i + 4 <= end; i += 4)
    {
        float t[4];
        for (int32_t k = 0; k < 4; ++k)
        {
            const Vector4f& c = s[i + k];
            const float dx = c.x - r.x, dy = c.y - r.y, dz = c.z - r.z;
            t[k] = dx * dx + dy * dy + dz * dz - c.w * c.w;
        }
        int32_t bands[4] = {0, 0, 0, 0};
        for (int32_t b = 0; b < limitCount; ++b)
        {
            const Vector4f& l = limits[b];
            // Each comparison adds 0 or 1. It is strict, so a sphere exactly on a limit stays in
            // the nearer band.
            bands[0] += t[0] > l.x;
            bands[1] += t[1] > l.y;
            bands[2] += t[2] > l.z;
            bands[3] += t[3] > l.w;
        }
        for (int32_t k = 0; k < 4; ++k)
            states[i + k] = static_cast<uint8_t>(bands[k] & kCullingGroupDistanceMask);
    }
    for (; i < end; ++i)
    {
        const Vector4f& c = s[i];
        const float dx = c.x - r.x, dy = c.y - r.y, dz = c.z - r.z;
        const float t = dx * dx + dy * dy + dz * dz - c.w * c.w;
        int32_t band = 0;
        for (int32_t b = 0; b < limitCount; ++b)
            band += t > limits[b].x;
        // The whole byte is replaced, which also drops the visible bit.
        states[i] = static_cast<uint8_t>(band & kCullingGroupDistanceMask);
    }
}

void CullWorkItem(void* userData, uint32_t index)
{
    CullJob& job = *static_cast<CullJob*>(userData);
    const WorkItem& item = job.items[index];
    const GroupWork& work = job.groups[static_cast<size_t>(item.work)];
    CullingGroup& g = *work.group;
    uint8_t* states = g.states.data();
    // The group has no bands and belongs to another camera. Only the visible bit goes;
    // previousStates is untouched, so nothing counts as reported.
    if (work.kind == kWorkClearVisibility)
    {
        for (int32_t i = item.first; i < item.end; ++i)
            states[i] &= static_cast<uint8_t>(~kCullingGroupVisibleBit);
        return;
    }
    // Bands come first because they overwrite the whole byte; run after the visibility step, they
    // would erase its result.
    if (work.kind & kWorkDistance)
        UpdateDistanceBands(work, item.first, item.end);
    if (work.kind & kWorkVisibility)
    {
        // No occlusion module exists: the planes answer alone.
        UpdateVisibilityBits(job.params, g.spheres.data(), item.first, item.end, states, kCullingGroupVisibleBit, true);
    }
    // Only a group with bands has a last band to be beyond.
    if ((work.kind & kWorkDistance) && !g.keepVisibilityBeyondLastBand)
    {
        // With two limits the bands are 0, 1 and 2, and 2 means beyond both. This has to follow
        // the visibility step, whose bit it takes back.
        const int32_t limitCount = static_cast<int32_t>(g.thresholds.size());
        for (int32_t i = item.first; i < item.end; ++i)
            if ((states[i] & kCullingGroupDistanceMask) >= limitCount)
                states[i] &= static_cast<uint8_t>(~kCullingGroupVisibleBit);
    }
}

void FreeCullJob(void* userData)
{
    OrvixDelete(static_cast<CullJob*>(userData), kMemTempJobAlloc);
}

Vector3f ReferencePoint(const CullingGroup& g)
{
    // ID 0 means no transform. An ID that no longer resolves to a Transform falls back to the
    // fixed position.
    if (g.referenceTransformInstanceID != 0)
        if (Transform* t = dynamic_object_cast<Transform>(ResolveInstanceIdFast(g.referenceTransformInstanceID)))
            return TransformGetWorldPosition(*t);
    return g.referencePosition;
}

// Spheres visible now first (one call even when empty), then every other change; what is reported
// becomes the previous state.
void DeliverEvents(CullingGroup& g)
{
    const int32_t count = g.GetSphereCount();
    dynamic_array<CullingGroupEvent> events(kMemTempAlloc);
    events.reserve(static_cast<size_t>(count));
    for (int pass = 0; pass < 2; ++pass)
    {
        events.clear();
        for (int32_t i = 0; i < count; ++i)
        {
            const uint8_t now = g.states[static_cast<size_t>(i)];
            const uint8_t before = g.previousStates[static_cast<size_t>(i)];
            // Pass 0 takes changed spheres that are visible now, including those that only moved
            // to another band; pass 1 takes changed spheres that are not.
            if (now == before || ((now & kCullingGroupVisibleBit) != 0) != (pass == 0))
                continue;
            events.push_back(CullingGroupEvent{i, before, now, {0, 0}});
            g.previousStates[static_cast<size_t>(i)] = now;
        }
        SendCullingGroupEvents(g, events.data(), static_cast<int32_t>(events.size()));
    }
}
} // namespace

CullingGroup* CullingGroupCreate(void* managedObject, void* managedHandle)
{
    CullingGroup* group = OrvixNew<CullingGroup>(kMemCulling);
    // The group takes over both handles, and CullingGroupDestroy releases them.
    group->managedObject = managedObject;
    group->managedHandle = managedHandle;
    return group;
}

void CullingGroupSetEnabled(CullingGroup& group, bool enabled)
{
    // A repeated call with the same value changes nothing, so a group is never listed twice.
    if (!s_Groups || enabled == (group.listIndex >= 0))
        return;
    if (enabled)
    {
        group.listIndex = static_cast<int32_t>(s_Groups->size());
        s_Groups->push_back(&group);
        return;
    }
    // The last group fills the gap, so removal is quick but order is not kept: taking A out of A,
    // B, C leaves C, B.
    CullingGroup* last = s_Groups->back();
    (*s_Groups)[static_cast<size_t>(group.listIndex)] = last;
    last->listIndex = group.listIndex;
    s_Groups->pop_back();
    // This must come last: if the group is itself the last one, the lines above have just given it
    // its old index again.
    group.listIndex = -1;
}

void CullingGroupDestroy(CullingGroup* group)
{
    if (!group)
        return;
    // Unlisting comes first, so the list never holds a freed group.
    CullingGroupSetEnabled(*group, false);
    if (group->managedObject)
        s_ScriptingOps->releaseHandle(group->managedObject);
    if (group->managedHandle)
        s_ScriptingOps->releaseHandle(group->managedHandle);
    OrvixDelete(group, kMemCulling);
}

void CullingGroupFinalizerFailure(CullingGroup* group)
{
    ErrorString("Culling group was not disposed. You have to call Dispose explicitly from the main thread. This will likely result in a crash.");
    CullingGroupDestroy(group);
}

void CullingGroupSetSpheres(CullingGroup& group, const Vector4f* spheres, int32_t count)
{
    // A negative count is treated as zero. Old spheres keep their state by index and added ones
    // start at 0, band 0 and not visible: going from 3 to 5 zeroes entries 3 and 4. Both state
    // arrays must stay as long as the spheres, as the jobs index them alike.
    count = std::max(count, 0);
    group.spheres.assign(spheres, spheres + count);
    group.states.resize(static_cast<size_t>(count), 0);
    group.previousStates.resize(static_cast<size_t>(count), 0);
}

void CullingGroupSetDistances(CullingGroup& group, const float* distances, int32_t count)
{
    group.thresholds.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        // Squared once here to match the squared distances, and repeated in four lanes for the
        // loop that takes four spheres: 10 becomes 100 in each. A count of zero removes the bands.
        const float d = distances[i] * distances[i];
        group.thresholds.push_back(Vector4f(d, d, d, d));
    }
}

void CullCullingGroups(int32_t cameraInstanceID, const SceneCullingParameters& params, JobCompletionFence dependency)
{
    if (!s_Groups || s_Groups->empty())
        return;
    CullJob* job = OrvixNew<CullJob>(kMemTempJobAlloc);
    job->params = params;
    int32_t total = 0;
    for (CullingGroup* g : *s_Groups)
    {
        // Every listed group gets an entry, also those of other cameras.
        GroupWork work{g, kWorkClearVisibility, Vector3f()};
        if (g->targetCameraInstanceID == cameraInstanceID)
            work.kind |= kWorkVisibility;
        if (!g->thresholds.empty())
        {
            work.kind |= kWorkDistance;
            work.reference = ReferencePoint(*g);
        }
        job->groups.push_back(work);
        total += g->GetSphereCount();
    }
    if (total == 0)
    {
        FreeCullJob(job);
        return;
    }
    const int32_t jobCount = std::max(CalculateJobCountForItems(total, 256), 1);
    // Rounded up so that nothing is left over. An item never spans two groups, so there can be
    // more items than jobs: with 250 per item, groups of 300 and 700 give 2 + 3 = 5.
    const int32_t perItem = (total + jobCount - 1) / jobCount;
    for (size_t w = 0; w < job->groups.size(); ++w)
    {
        const int32_t count = job->groups[w].group->GetSphereCount();
        for (int32_t first = 0; first < count; first += perItem)
            job->items.push_back(WorkItem{static_cast<int32_t>(w), first, std::min(first + perItem, count)});
    }
    JobCompletionFence fence = {};
    const uint32_t itemCount = static_cast<uint32_t>(job->items.size());
    // Without a queue, or if scheduling fails, the items run here after the dependency is done.
    // The job is freed once either way: by the scheduler's completion callback or by the call
    // below.
    if (!IsJobQueueCreated() || !ScheduleJobForEachDepends(fence, &CullWorkItem, job, itemCount, &FreeCullJob, dependency))
    {
        SyncFence(dependency);
        for (uint32_t i = 0; i < itemCount; ++i)
            CullWorkItem(job, i);
        FreeCullJob(job);
    }
    SyncFence(fence);
    // The loop goes by index and rereads the size, because a handler may enable or disable groups
    // and so change the list during delivery.
    for (size_t i = 0; i < s_Groups->size(); ++i)
    {
        CullingGroup& g = *(*s_Groups)[i];
        if (g.targetCameraInstanceID == cameraInstanceID)
            DeliverEvents(g);
    }
}

void SetCullingGroupScriptingOps(const CullingGroupScriptingOps* ops)
{
    // The table is kept by address, so it must outlive its use. Null brings back the managed
    // delivery.
    s_ScriptingOps = ops ? ops : &kManagedDelivery;
}

void SendCullingGroupEvents(CullingGroup& group, const CullingGroupEvent* events, int32_t count)
{
    if (group.managedObject)
        s_ScriptingOps->sendEvents(group, events, count);
}

int32_t GetCullingGroupCount()
{
    return s_Groups ? static_cast<int32_t>(s_Groups->size()) : 0;
}

CullingGroup* GetCullingGroup(int32_t index)
{
    return s_Groups && index >= 0 && static_cast<size_t>(index) < s_Groups->size() ? (*s_Groups)[static_cast<size_t>(index)] : nullptr;
}

namespace
{
// The managed wrapper's first field is its group.
CullingGroup*& ManagedGroupField(ScriptingObjectPtr self)
{
    // A reference to the field itself, so that callers can clear it.
    return *reinterpret_cast<CullingGroup**>(reinterpret_cast<char*>(self) + kScriptingCachedPtrOffset);
}

void CullingGroup_Dispose(ScriptingObjectPtr self)
{
    CullingGroup*& group = ManagedGroupField(self);
    if (group == nullptr)
        return;
    CullingGroupDestroy(group);
    // Clearing the field makes a second Dispose, or a later FinalizerFailure, do nothing.
    group = nullptr;
}

void CullingGroup_FinalizerFailure(ScriptingObjectPtr self)
{
    CullingGroup*& group = ManagedGroupField(self);
    if (group == nullptr)
        return;
    CullingGroupFinalizerFailure(group);
    group = nullptr;
}

void RegisterCullingGroupBindings()
{
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.CullingGroup::Dispose", CullingGroup_Dispose),
        ORVIX_ICALL("OrvixEngine.CullingGroup::FinalizerFailure", CullingGroup_FinalizerFailure),
    };
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterCullingGroupBindings)
} // namespace
