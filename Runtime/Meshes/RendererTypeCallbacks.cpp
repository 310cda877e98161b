/*
 * Keeps two kinds of callbacks per renderer type: lists run before a type is rendered, and a table
 * entry of transform-change functions tied to a system in the transform change dispatch. Types
 * registered with the same functions share one system, and one entry owns it. The table exists
 * only between start-up and clean-up; outside that span registering transform callbacks fails and
 * the getters fall back to null, -1 or 0. The before-render lists are static and do not depend on
 * the table.
 */
#include "Runtime/Meshes/RendererTypeCallbacks.h"

#include <cmath>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
constexpr uint32_t kTypeSlots = kRendererTypeCount;
FixedCallbackList<void(BaseRenderer* const*, int32_t, const CameraRenderData&)> s_Callbacks[kTypeSlots];
// Moves, turns, scales and owner marks.
constexpr uint32_t kRendererTransformKinds = kTransformKindsTRS | (1u << kTransformChangeOwnerMarked);
} // namespace

bool RegisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback)
{
    if (rendererType >= kTypeSlots || callback == nullptr)
        return false;
    // Registering again keeps the one entry: a callback hears a type's renderers once.
    return s_Callbacks[rendererType].IsRegistered(callback) || s_Callbacks[rendererType].Register(callback);
}

void UnregisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback)
{
    if (rendererType < kTypeSlots)
        s_Callbacks[rendererType].Unregister(callback);
}

bool HasRendererBeforeRender(uint32_t rendererType) { return rendererType < kTypeSlots && !s_Callbacks[rendererType].IsEmpty(); }

// The range check comes first, inside HasRendererBeforeRender, so an out-of-range type never
// indexes the lists. A count of zero or less calls nobody.
void InvokeRendererBeforeRender(uint32_t rendererType, BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera)
{
    if (HasRendererBeforeRender(rendererType) && count > 0)
        s_Callbacks[rendererType].Invoke(renderers, count, camera);
}

CameraRenderData MakeCameraRenderData(const Matrix4x4f& worldToCamera, const Matrix4x4f& projection, bool orthographic, const Vector3f& velocity)
{
    CameraRenderData data;
    data.worldToCamera = worldToCamera;
    data.velocity = velocity;
    data.orthographic = orthographic;
    // The vertical scale of the projection. For a perspective view it is 1 / tan(half the field of
    // view), so 60 degrees gives 1 / tan(30) = 1.7320508; for an orthographic one, 2 divided by it
    // is the view's full height, so 0.2 gives 10. The sign is dropped, so a vertically flipped
    // projection gives the same factors. Only the factor matching the camera kind is written.
    const float vertical = projection.Get(1, 1);
    // A projection that cannot be read leaves a 60 degree view (or a size of 1).
    if (orthographic)
        data.sizeFactor = vertical != 0.0f && std::isfinite(vertical) ? 2.0f / std::fabs(vertical) : 2.0f;
    else
        data.projectionFactor = vertical != 0.0f && std::isfinite(vertical) ? std::fabs(vertical) : 1.7320508f;
    return data;
}

namespace
{
RendererTypeCallbackTable* s_Table = nullptr;

// Asks the dispatch for the systems listening to owner marks, a kind each system made here asks
// for. It must run again whenever a system is registered or unregistered.
void RecomputeUnionMask(RendererTypeCallbackTable& table)
{
    table.unionMask = TransformChangeDispatchGetSystemsMask(1u << kTransformChangeOwnerMarked);
}

// createForOne is not compared, so types differing only there still share a system.
bool SameFunctions(const RendererTypeCallbackEntry& a, const RendererTypeCallbackEntry& b)
{
    return a.transformChanged == b.transformChanged && a.create == b.create && a.release == b.release;
}

void CreateTypeCallbackTable(void*)
{
    if (s_Table == nullptr)
        s_Table = OrvixNew<RendererTypeCallbackTable>(kMemRenderer);
}

void DestroyTypeCallbackTable(void*)
{
    if (s_Table == nullptr)
        return;
    // Borrowers are skipped, so a shared system is unregistered once, through its owner.
    for (RendererTypeCallbackEntry& entry : s_Table->entries)
        if (entry.ownsSystem && entry.system >= 0)
            TransformChangeDispatchUnregisterSystem(entry.system);
    OrvixDelete(s_Table, kMemRenderer);
    s_Table = nullptr;
}

// After the transform change dispatch, which its systems live in.
RuntimeInitializeAndCleanupRegistrar s_TableRegistrar(&CreateTypeCallbackTable, &DestroyTypeCallbackTable);
} // namespace

// Job data lives for one update, which every rendered frame runs a few times: it is temporary memory that
// any thread may free.
RendererJobData* RendererJobDataCreate(RendererScene& scene)
{
    RendererJobData* data = OrvixNew<RendererJobData>(kMemTempJobAlloc);
    // Points straight into the scene's bounds array, so the data must not be used across an
    // addition to the scene.
    data->bounds = scene.GetBoundsArray();
    data->frameCounter = -1;
    return data;
}

// The renderer is ignored: the data covers the whole scene, and the same release function fits
// both.
RendererJobData* RendererJobDataCreateForOne(RendererScene& scene, BaseRenderer&) { return RendererJobDataCreate(scene); }

void RendererJobDataRelease(RendererJobData* data)
{
    if (data != nullptr)
        OrvixDelete(data, kMemTempJobAlloc);
}

bool RendererSceneRegisterTypeCallbacks(uint32_t rendererType, RendererTransformChangedCallback changed, RendererJobDataCreateFunction create,
    RendererJobDataCreateForOneFunction createForOne, RendererJobDataReleaseFunction release)
{
    if (s_Table == nullptr || rendererType >= kTypeSlots)
        return false;
    RendererTypeCallbackEntry& entry = s_Table->entries[rendererType];
    // Letting go of the old system first hands it to another type still using it, before this
    // entry's functions are overwritten.
    if (entry.system >= 0 && entry.transformChanged != nullptr)
        RendererSceneUnregisterTypeCallbacks(rendererType);
    entry.transformChanged = changed;
    entry.create = create;
    entry.createForOne = createForOne;
    entry.release = release;
    for (uint32_t other = 0; other < kTypeSlots; ++other)
    {
        const RendererTypeCallbackEntry& candidate = s_Table->entries[other];
        // Slots without a system are passed over, so empty entries never match. Borrowing leaves
        // the set of systems as it was, so the union mask needs no update.
        if (other != rendererType && candidate.system >= 0 && SameFunctions(candidate, entry))
        {
            entry.system = candidate.system;
            entry.ownsSystem = false;
            return true;
        }
    }
    entry.system = TransformChangeDispatchRegisterSystem(kRendererTransformKinds);
    entry.ownsSystem = entry.system >= 0;
    RecomputeUnionMask(*s_Table);
    return true;
}

void RendererSceneUnregisterTypeCallbacks(uint32_t rendererType)
{
    if (s_Table == nullptr || rendererType >= kTypeSlots)
        return;
    RendererTypeCallbackEntry& entry = s_Table->entries[rendererType];
    if (entry.ownsSystem)
    {
        // A system outlives its owner while another type uses it. If types 2, 5 and 7 share system
        // 3 owned by 2, unregistering 2 makes 5 the owner, and the system goes only when the last
        // of them does.
        RendererTypeCallbackEntry* heir = nullptr;
        for (RendererTypeCallbackEntry& other : s_Table->entries)
            if (&other != &entry && other.system == entry.system && heir == nullptr)
                heir = &other;
        if (heir)
            heir->ownsSystem = true;
        else
        {
            TransformChangeDispatchUnregisterSystem(entry.system);
            RecomputeUnionMask(*s_Table);
        }
    }
    // Cleared last, since the steps above still read the entry's system. A borrower needs nothing
    // more than this.
    entry = RendererTypeCallbackEntry();
}

RendererTypeCallbackTable* GetRendererTypeCallbackTable() { return s_Table; }

// A type in range yields its entry even if nothing is registered for it. The pointer leads into
// the table, so it lasts only until clean-up.
const RendererTypeCallbackEntry* GetRendererTypeCallbacks(uint32_t rendererType)
{
    return s_Table && rendererType < kTypeSlots ? &s_Table->entries[rendererType] : nullptr;
}

int32_t GetRendererTypeTransformSystem(uint32_t rendererType)
{
    const RendererTypeCallbackEntry* entry = GetRendererTypeCallbacks(rendererType);
    return entry ? entry->system : -1;
}

uint64_t GetRendererSystemsUnionMask() { return s_Table ? s_Table->unionMask : 0; }

int32_t RendererSceneGetFrameCounter() { return s_Table ? s_Table->currentFrame : 0; }

void RendererSceneAdvanceFrameCounter()
{
    if (s_Table)
        ++s_Table->currentFrame;
}
