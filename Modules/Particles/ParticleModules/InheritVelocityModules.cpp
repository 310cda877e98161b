/*
 * Moves particles by influences from outside the system: the velocity of the emitter and the wind
 * zones of the scene. The emitter's part is added to the animated velocity, which the initial
 * update clears beforehand, while wind is added to the velocity itself and so builds up from step
 * to step. Wind takes two stages: a gather copies the zones into the job data, and the update then
 * reads that snapshot alone until it is released. The install function at the end ties both
 * modules to their hooks.
 */
#include "Modules/Particles/ParticleModules/InheritVelocityModules.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/WindManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace inherit_velocity_detail
{
const ParticleBindingRow kInheritVelocityModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(InheritVelocityModule, inheritVelocity),
    PARTICLE_BIND_CURVE("InheritVelocityModule.m_Curve", inheritVelocity.curve),
};

const ParticleBindingRow kExternalForcesModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ExternalForcesModule, externalForces),
    PARTICLE_BIND_FLOAT("ExternalForcesModule.multiplier", externalForces.multiplier),
};

struct InheritVelocityFields
{
    template<class TransferFunction>
    static void Transfer(InheritVelocityModule& m, TransferFunction& transfer)
    {
        // The names and their order belong to the saved form, so changing either affects data
        // already written.
        transfer.Transfer(m.mode, "m_Mode");
        transfer.Transfer(m.curve, "m_Curve");
    }
};

struct ExternalForcesFields
{
    template<class TransferFunction>
    static void Transfer(ExternalForcesModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.multiplier, "multiplier");
    }
};
} // namespace inherit_velocity_detail
using namespace inherit_velocity_detail;

PARTICLE_DEFINE_MODULE_BINDINGS(InheritVelocityModule, kInheritVelocityModuleBindingRows)
PARTICLE_DEFINE_MODULE_BINDINGS(ExternalForcesModule, kExternalForcesModuleBindingRows)

InheritVelocityModule::InheritVelocityModule() { InheritVelocityModuleResetToDefaults(*this); }

void InheritVelocityModuleResetToDefaults(InheritVelocityModule& m)
{
    m.enabled = false;
    m.mode = 0;
    // With mode 0 and a constant curve the update returns early, so switching on a freshly reset
    // module changes no animated velocity.
    ResetMinMaxCurve(m.curve, kMinMaxCurveScalar, 0.0f);
}

// Adds to the animated velocity and does not assign it, so it needs that velocity cleared earlier
// in the step; otherwise the emitter's share would pile up.
void InheritVelocityModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to)
{
    const InheritVelocityModule& m = job.modules->inheritVelocity;
    if (job.settings->simulationSpace != kParticleSimulationWorld)
        return;
    // Mode 1 goes on even with a constant curve, since the emitter's current velocity can differ
    // at each step.
    const bool constant = m.curve.mode == kMinMaxCurveScalar || m.curve.mode == kMinMaxCurveRandomBetweenScalars;
    // Initial mode with a constant was applied at birth; a mode other than initial and current does nothing.
    if ((m.mode == 0 && constant) || (m.mode != 0 && m.mode != 1))
        return;
    // The birth columns may be read only while this flag is set; mode 1 does not touch them.
    if (m.mode == 0 && !p.hasBirthEmitterVelocity)
        return;
    const Vector3f current = job.state->emitterVelocity;
    const size_t end = std::min(to, p.GetParticleCount());
    // Works in groups of four counted from `from`: for 0 to 6 the first group has four lanes and
    // the second has two.
    for (size_t g = from; g < end; g += 4)
    {
        const size_t lanes = std::min<size_t>(end - g, 4);
        float t[4], r[4], k[4];
        for (size_t l = 0; l < 4; ++l)
        {
            // Spare lanes repeat the last real particle, so a short group does not read past the
            // end. With two lanes, l = 3 reads g + 1.
            const size_t i = g + std::min(l, lanes - 1);
            // The stored age is a percentage of the lifetime: 25 becomes curve time 0.25.
            t[l] = p.ageNormalised[i] * 0.01f;
            // Drawn from the particle's stored seed and not from a running generator, so a
            // particle keeps its place between two curves for its whole life.
            r[l] = RandomFromSeed(p.randomSeed[i] + kParticleRandomInheritVelocity);
        }
        EvaluateMinMaxCurve(m.curve, t, r, k);
        for (size_t l = 0; l < lanes; ++l)
        {
            const size_t i = g + l;
            const Vector3f e = m.mode == 1 ? current : Vector3f(p.birthEmitterVelocityX[i], p.birthEmitterVelocityY[i], p.birthEmitterVelocityZ[i]);
            p.animatedVelocityX[i] += e.x * k[l];
            p.animatedVelocityY[i] += e.y * k[l];
            p.animatedVelocityZ[i] += e.z * k[l];
        }
    }
}

// Three cosines of different speeds are averaged so that the pulse does not look like a plain
// wave. At time 0 they add up to 3, so weight 2 and magnitude 0.5 give 2 * (1 + 0.5 * 0.999),
// about 3. Magnitude 0 leaves the bare weight.
float PulsedWindStrength(const WindZone& zone, float windTime)
{
    const float a = windTime * 3.1415927f * zone.pulseFrequency;
    return zone.weight * (1.0f + zone.pulseMagnitude * ((std::cos(a) + std::cos(0.375f * a) + std::cos(0.05f * a)) * 0.333f));
}

void ExternalForcesGatherWindZones(ParticleModuleJobData& data)
{
    // Drops an earlier snapshot first, so a second gather neither leaks its buffer nor appends to
    // its count.
    ExternalForcesReleaseWindZones(data);
    // The pulse runs on the clock the shaders' time follows: game time plus its scene-load offset.
    const TimeManager* clock = GetTimeManagerPtr();
    data.windTime = clock != nullptr ? static_cast<float>(clock->GetTimeSinceSceneLoad()) : 0.0f;
    const WindManager& winds = GetWindManager();
    const size_t count = static_cast<size_t>(std::max(winds.GetZoneCount(), 0));
    // Sized for the registered count; null zones are skipped below, so windZoneCount, not this
    // size, tells how many entries are filled.
    data.windZoneSamples = static_cast<WindZoneSample*>(
        AllocateWithLabel(count * sizeof(WindZoneSample), 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__));
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i)
    {
        const WindZone* zone = winds.GetZone(i);
        if (zone == nullptr)
            continue;
        // A zone without an owning transform carries its place and wind vector itself.
        Vector3f position = zone->position, direction = zone->windVector;
        // A transform replaces both values together; without one the zone's own pair stays.
        if (const Transform* transform = zone->gameObject != nullptr ? zone->gameObject->QueryComponent<Transform>() : nullptr)
        {
            const Matrix4x4f localToWorld = TransformGetLocalToWorldMatrix(*transform);
            position = localToWorld.GetPosition();
            direction = localToWorld.GetAxisZ();
        }
        // The pulse is evaluated once here, so the particles of a step see the same strength.
        // Counting up only on a write keeps the entries free of gaps.
        data.windZoneSamples[data.windZoneCount++] =
            WindZoneSample{position, direction, zone->kind, zone->radius, PulsedWindStrength(*zone, data.windTime)};
    }
}

void ExternalForcesReleaseWindZones(ParticleModuleJobData& data)
{
    FreeWithLabel(data.windZoneSamples, kMemTempJobAlloc);
    // Pointer and count are cleared together: the update tests the count and so does not reach
    // freed memory.
    data.windZoneSamples = nullptr;
    data.windZoneCount = 0;
}

void ExternalForcesModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float* laneDt, float dt)
{
    const ParticleModuleJobData* data = FindParticleModuleJobData(job);
    if (data == nullptr || data->windZoneCount == 0)
        return;
    const ExternalForcesModule& m = job.modules->externalForces;
    const ParticlePlaybackState& state = *job.state;
    const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
    // Zones are gathered in world space but particles live in simulation space, so each zone is
    // converted once instead of each particle.
    const Matrix4x4f& toSimulation = world ? Matrix4x4f::identity : state.worldToSimulation;
    const size_t end = std::min(to, p.GetParticleCount());
    // The system's box as last computed, as centre and extents.
    const AABB box = MinMaxBoxToAABB(MinMaxBox(state.boundsMin, state.boundsMax));
    for (size_t z = 0; z < data->windZoneCount; ++z)
    {
        const WindZoneSample& zone = data->windZoneSamples[z];
        const Vector3f centre = toSimulation.MultiplyPoint3(zone.position);
        const Vector3f direction = toSimulation.MultiplyVector3(zone.direction);
        // A zone of mode 1 has a limited reach, and one that misses the system's box is skipped
        // without visiting its particles.
        if (zone.mode == 1 && !SphereOverlapsAABB(box, Sphere{centre, zone.radius}))
            continue;
        if (zone.mode != 0 && zone.mode != 1)
            continue;
        const float inverseRadius = 1.0f / zone.radius;
        for (size_t i = from; i < end; ++i)
        {
            // The lane is counted from `from`, not from 0: with from = 8, particle 13 uses
            // laneDt[1]. Without lane steps, dt serves the whole range.
            const float s = (laneDt != nullptr ? laneDt[(i - from) & 3] : dt) * zone.strength * m.multiplier;
            if (zone.mode == 0)
            {
                p.velocityX[i] += direction.x * s;
                p.velocityY[i] += direction.y * s;
                p.velocityZ[i] += direction.z * s;
                continue;
            }
            const Vector3f v(centre.x - p.positionX[i], centre.y - p.positionY[i], centre.z - p.positionZ[i]);
            const float q = v.x * v.x + v.y * v.y + v.z * v.z;
            const float dist = q > 0.0f ? std::sqrt(q) : 0.0f;
            const float u = std::min(1.0f, std::max(0.0f, dist * inverseRadius));
            // The effect fades with the square of the distance: full at the centre, 0.75 at half
            // the radius, 0 from the radius outwards.
            const float w = s * (1.0f - u * u);
            // At the centre there is no direction to normalise, and dividing by a distance of 0
            // would put NaN into the velocity.
            if (q > 1e-30f)
            {
                p.velocityX[i] += v.x / dist * w;
                p.velocityY[i] += v.y / dist * w;
                p.velocityZ[i] += v.z / dist * w;
            }
        }
    }
}

void InstallInheritVelocityModules(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleInheritVelocityModule] = [](ParticleSystemModule& module) {
        InheritVelocityModuleResetToDefaults(static_cast<InheritVelocityModule&>(module));
    };
    hooks.checkConsistency[kParticleModuleInheritVelocityModule] = [](ParticleSystemModule& module, const ParticleSystemMainSettings&) {
        MinMaxCurve& c = static_cast<InheritVelocityModule&>(module).curve;
        c.scalar = c.scalar < -100000.0f ? -100000.0f : std::min(c.scalar, 100000.0f);
        // Rebuilt after the clamp, since the scalar it depends on may just have changed.
        c.Rebuild();
    };
    SetParticleModuleTransfer<InheritVelocityModule, InheritVelocityFields>(hooks);
    // The time steps are dropped because this stage adds a velocity, not an acceleration to
    // integrate.
    hooks.stage[kParticleStageInheritVelocity] = [](ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float) {
        InheritVelocityModuleUpdate(job, p, from, to);
    };

    hooks.reset[kParticleModuleExternalForcesModule] = [](ParticleSystemModule& module) {
        ExternalForcesModule& m = static_cast<ExternalForcesModule&>(module);
        m.enabled = false;
        m.multiplier = 1.0f;
    };
    SetParticleModuleTransfer<ExternalForcesModule, ExternalForcesFields>(hooks);
    hooks.stage[kParticleStageExternalForces] = ExternalForcesModuleUpdate;
}
