/*
 * Keeps the cached matrices and scales of particle systems in step with their transforms. The
 * change dispatch reports moved transforms, and UpdateFromChanged maps each one back to its
 * ParticleSystem and recomputes the cached values in its playback state. The query at the start of
 * an update replaces simulationToWorld; the one after the update refreshes latestSimulationToWorld
 * but leaves simulationToWorld alone. Registration has to come before interest is set, because the
 * interest is stored per registered system.
 */
#include "Modules/Particles/ParticleSystemTransforms.h"

#include <algorithm>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
// -1 means not registered. There are two movement registrations because a query reports moves
// since that registration's last query: a move picked up after the update still has to reach the
// next start query, which brings simulationToWorld along.
int32_t s_MovedSystem = -1;        // queried at the start of the update
int32_t s_MovedAfterUpdate = -1;   // queried after it
int32_t s_HierarchySystem = -1;

ParticleSystem* SystemOf(Transform* transform)
{
    if (transform == nullptr || transform->GetGameObjectPtr() == nullptr)
        return nullptr;
    return transform->GetGameObject().QueryComponent<ParticleSystem>();
}

void OnHierarchyChanged(const TransformAccess* nodes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (ParticleSystem* system = SystemOf(nodes[i].hierarchy->transforms[nodes[i].index]))
            system->PropagatePlayOnAwake();
}

// The transform that stands in for the system's own one, or null when the system uses its own. The
// shape hook has to be filled before it can be asked.
Transform* ShapeRendererTransform(ParticleSystem& system)
{
    if (!system.GetModules().shape.enabled || !ParticleModuleOps::IsFilled(&ParticleModuleHooks::shapeRendererTransform))
        return nullptr;
    const float type = ParticleModuleSettingValue(system.GetModules(), kParticleSettingShapeType);
    if (type != 13.0f && type != 14.0f)
        return nullptr;
    return ParticleModuleOps::shapeRendererTransform(system);
}

// Groups accesses by hierarchy and then by index, which puts duplicates side by side for
// std::unique.
bool AccessLess(const TransformAccess& a, const TransformAccess& b)
{
    return a.hierarchy != b.hierarchy ? a.hierarchy < b.hierarchy : a.index < b.index;
}

void UpdateFromChanged(dynamic_array<TransformAccess>& changed, bool keepPrevious)
{
    for (const TransformAccess& access : changed)
        if (ParticleSystem* system = SystemOf(access.hierarchy->transforms[access.index]))
        {
            ParticlePlaybackState& state = system->GetState();
            // Read before the recomputation, which can replace simulationToWorld.
            state.previousEmitterPosition = state.simulationToWorld.GetPosition();
            ParticleSystemUpdateCachedTransforms(*system, *access.hierarchy->transforms[access.index], keepPrevious);
        }
}
} // namespace

void RegisterParticleTransformSystems()
{
    // A second call finds the first id already set and does nothing, so the callback is not
    // registered twice.
    if (GetTransformChangeDispatch() == nullptr || s_MovedSystem >= 0)
        return;
    s_MovedSystem = TransformChangeDispatchRegisterSystem(7);
    s_MovedAfterUpdate = TransformChangeDispatchRegisterSystem(7);
    s_HierarchySystem = TransformHierarchyChangeDispatchRegisterSystem(2, &OnHierarchyChanged);
}

void UnregisterParticleTransformSystems()
{
    if (GetTransformChangeDispatch() == nullptr)
        return;
    if (s_MovedSystem >= 0)
        TransformChangeDispatchUnregisterSystem(s_MovedSystem);
    if (s_MovedAfterUpdate >= 0)
        TransformChangeDispatchUnregisterSystem(s_MovedAfterUpdate);
    if (s_HierarchySystem >= 0)
        TransformHierarchyChangeDispatchUnregisterSystem(s_HierarchySystem);
    // Back to -1, so that a later registration is accepted again.
    s_MovedSystem = s_MovedAfterUpdate = s_HierarchySystem = -1;
}

void ParticleSystemSetTransformInterest(ParticleSystem& system, bool on)
{
    if (s_HierarchySystem < 0 || system.GetGameObjectPtr() == nullptr)
        return;
    Transform* transform = system.GetGameObject().QueryComponent<Transform>();
    if (transform == nullptr)
        return;
    const TransformAccess access = TransformGetHierarchyAccess(*transform);
    // The hierarchy registration stands for all three in this test, so the three interests must be
    // switched together. If one were changed alone, the early return could leave the others out of
    // step.
    if (access.hierarchy == nullptr || TransformHierarchyChangeDispatchIsInterested(*access.hierarchy, access.index, s_HierarchySystem) == on)
        return;
    TransformHierarchySetSystemInterested(*access.hierarchy, access.index, s_MovedSystem, on);
    TransformHierarchySetSystemInterested(*access.hierarchy, access.index, s_MovedAfterUpdate, on);
    TransformHierarchyChangeDispatchSetInterested(*access.hierarchy, access.index, s_HierarchySystem, on);
}

// Recomputes the scales, the emitter matrix and the simulation matrices from one transform. With a
// parent scale of 2 and an own scale of 3, without rotation, hierarchy mode gives system scale 6
// and shape scale 1, shape mode gives 1 and 6, and local mode gives 3 and 1.
void ParticleSystemUpdateCachedTransforms(ParticleSystem& system, Transform& ownTransform, bool keepPrevious)
{
    ParticlePlaybackState& state = system.GetState();
    const ParticleSystemMainSettings& settings = system.GetSettings();
    Transform* shapeTransform = ShapeRendererTransform(system);
    Transform& transform = shapeTransform != nullptr ? *shapeTransform : ownTransform;
    const int32_t mode = shapeTransform != nullptr ? kParticleScalingHierarchy : settings.scalingMode;
    const Vector3f lossy = TransformGetLossyScale(transform);
    switch (mode)
    {
        case kParticleScalingHierarchy:
            state.shapeOnlyScale = Vector3f::one;
            state.latestSimulationToWorld = TransformGetLocalToWorldMatrix(transform);
            state.systemScale = lossy;
            break;
        case kParticleScalingShape:
            state.systemScale = Vector3f::one;
            state.latestSimulationToWorld = TransformGetLocalToWorldMatrixNoScale(transform);
            state.shapeOnlyScale = lossy;
            break;
        case kParticleScalingLocal:
        default:
            state.systemScale = TransformGetLocalScale(transform);
            state.shapeOnlyScale = Vector3f::one;
            state.latestSimulationToWorld = TransformGetLocalToWorldMatrixNoScale(transform);
            // The matrix was fetched without scale, so only the transform's own scale goes in and
            // the scale of its parents stays out.
            Matrix4x4ApplyScale(state.latestSimulationToWorld, state.systemScale);
            break;
    }
    state.emitterToSimulation = state.latestSimulationToWorld;
    if (settings.simulationSpace == kParticleSimulationCustom)
    {
        const Transform* custom = settings.customSimulationSpace.Get();
        // Without a custom transform the space falls back to identity, which is world space.
        const Matrix4x4f C = custom != nullptr ? TransformGetLocalToWorldMatrix(*custom) : Matrix4x4f::identity;
        Matrix4x4f inverse;
        InvertAffineMatrix(C, inverse);
        // latestSimulationToWorld still holds the emitter's matrix here. It has to be combined
        // with the inverse of the custom space before the next line overwrites it with that space.
        MultiplyAffineMatrices(inverse, state.latestSimulationToWorld, state.emitterToSimulation);
        state.latestSimulationToWorld = C;
    }
    Matrix4x4f rotation;
    QuaternionToMatrix(TransformGetLocalRotation(transform), rotation);
    Matrix3x3FromMatrix4x4(rotation, state.emitterLocalRotation);
    if (!keepPrevious)
        state.simulationToWorld = state.latestSimulationToWorld;
    // Inverts simulationToWorld and not the latest matrix, so the two stay an exact pair even when
    // keepPrevious holds the old one.
    InvertAffineMatrix(state.simulationToWorld, state.worldToSimulation);
}

void ParticleSystemUpdateCachedTransforms(ParticleSystem& system, bool keepPrevious)
{
    if (system.GetGameObjectPtr() == nullptr)
        return;
    if (Transform* transform = system.GetGameObject().QueryComponent<Transform>())
        ParticleSystemUpdateCachedTransforms(system, *transform, keepPrevious);
}

void ParticleProcessTransformChanges()
{
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    dynamic_array<uint64_t> bits(kMemTempAlloc);
    // One query for both registrations, so a move is handled here once and is not reported again
    // after the update unless the transform moves again.
    if (s_MovedSystem >= 0 && GetTransformChangeDispatch() != nullptr)
        TransformChangeDispatchGetChangedForSystems((uint64_t(1) << s_MovedSystem) | (uint64_t(1) << s_MovedAfterUpdate), changed, bits);
    bool added = false;
    if (ParticleUpdateManager* manager = GetParticleUpdateManagerPtr())
        for (size_t i = 0; i < manager->GetSystemCount(); ++i)
        {
            ParticleSystem& system = *manager->GetSystem(i);
            ParticlePlaybackState& state = system.GetState();
            // Done for each registered system, moved or not. One that stands still then has equal
            // old and new positions and gets a velocity of zero, where a stale position would keep
            // it moving.
            state.previousEmitterPosition = state.simulationToWorld.GetPosition();
            const bool follows = ShapeRendererTransform(system) != nullptr || system.GetSettings().simulationSpace == kParticleSimulationCustom ||
                                 state.forceTransformUpdate;
            // The request counts for one update only.
            state.forceTransformUpdate = 0;
            if (!follows || system.GetGameObjectPtr() == nullptr)
                continue;
            if (Transform* transform = system.GetGameObject().QueryComponent<Transform>())
            {
                const TransformAccess access = TransformGetHierarchyAccess(*transform);
                if (access.hierarchy != nullptr)
                {
                    // The system's own access goes in, not that of the followed transform, because
                    // UpdateFromChanged finds the system through it.
                    changed.push_back(access);
                    added = true;
                }
            }
        }
    if (added)
    {
        // A system can be in the list twice, once as moved and once as a follower. Sorting and
        // removing duplicates keeps it to one recomputation; a list with nothing added is used as
        // it came.
        std::sort(changed.begin(), changed.end(), AccessLess);
        changed.resize_uninitialized(static_cast<size_t>(
            std::unique(changed.begin(), changed.end(), [](const TransformAccess& a, const TransformAccess& b) { return a.hierarchy == b.hierarchy && a.index == b.index; }) -
            changed.begin()));
    }
    UpdateFromChanged(changed, false);
}

void ParticleProcessTransformChangesAfterUpdate()
{
    if (s_MovedAfterUpdate < 0 || GetTransformChangeDispatch() == nullptr)
        return;
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    TransformChangeDispatchGetChangedForSystem(s_MovedAfterUpdate, changed);
    UpdateFromChanged(changed, true);
}
