/*
 * Records a history of positions for a share of the particles and drops points once they grow too
 * old. Particle storage keeps a ring of points per particle, with a start, a head and a count, and
 * an update first expires from the start and then appends at the head. Point stamps and expiry
 * both use the module's own running clock, so the clock must advance before the particles are
 * visited. A read that flips the point space raises a flag, and the next update answers it by
 * clearing the stored points. The install function hooks reset, checking, serialization and the
 * update stage into the particle system.
 */
#include "Modules/Particles/ParticleModules/TrailModule.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace trail_module_detail
{
// Passed to DrawParticleRandom with the particle's seed. The two values differ so that the
// lifetime pick and the ratio pick are separate draws from one seed.
enum : uint32_t
{
    kTrailRandomLifetime = 0x34BBAB1Bu,
    kTrailRandomRatio = 0x8ABFF360u,
};

const ParticleBindingRow kTrailModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(TrailModule, trail),
    PARTICLE_BIND_FLOAT("TrailModule.ratio", trail.ratio),
    PARTICLE_BIND_CURVE("TrailModule.lifetime", trail.lifetime),
    PARTICLE_BIND_FLOAT("TrailModule.minVertexDistance", trail.minVertexDistance),
    PARTICLE_BIND_BOOL("TrailModule.dieWithParticles", trail.dieWithParticles),
    PARTICLE_BIND_BOOL("TrailModule.sizeAffectsWidth", trail.sizeAffectsWidth),
    PARTICLE_BIND_BOOL("TrailModule.sizeAffectsLifetime", trail.sizeAffectsLifetime),
    PARTICLE_BIND_BOOL("TrailModule.inheritParticleColor", trail.inheritParticleColor),
    PARTICLE_BIND_GRADIENT("TrailModule.colorOverLifetime", trail.colorOverLifetime),
    PARTICLE_BIND_CURVE("TrailModule.widthOverTrail", trail.widthOverTrail),
    PARTICLE_BIND_GRADIENT("TrailModule.colorOverTrail", trail.colorOverTrail),
};

struct TrailFields
{
    template<class TransferFunction>
    static void Transfer(TrailModule& m, TransferFunction& transfer)
    {
        // Taken before the fields are transferred, because a read overwrites worldSpace and the
        // change could not be detected afterwards.
        const bool worldSpaceBefore = m.worldSpace;
        transfer.Transfer(m.ratio, "ratio");
        transfer.Transfer(m.lifetime, "lifetime");
        transfer.Transfer(m.minVertexDistance, "minVertexDistance");
        transfer.Transfer(m.textureMode, "textureMode");
        transfer.Transfer(m.worldSpace, "worldSpace");
        transfer.Transfer(m.dieWithParticles, "dieWithParticles");
        transfer.Transfer(m.sizeAffectsWidth, "sizeAffectsWidth");
        transfer.Transfer(m.sizeAffectsLifetime, "sizeAffectsLifetime");
        transfer.Transfer(m.inheritParticleColor, "inheritParticleColor");
        transfer.Transfer(m.generateLightingData, "generateLightingData");
        // Closes the run of bools before the structured fields. Readers and writers share this
        // body, so the order of calls is the stored layout.
        transfer.Align();
        transfer.Transfer(m.colorOverLifetime, "colorOverLifetime");
        transfer.Transfer(m.widthOverTrail, "widthOverTrail");
        transfer.Transfer(m.colorOverTrail, "colorOverTrail");
        // Points already stored are in the old space and can't be joined to new ones. The flag is
        // raised but not lowered here, so a second read before the next update can't cancel a
        // pending clear.
        if constexpr (TransferFunction::IsReading())
            if (m.worldSpace != worldSpaceBefore)
                m.restart = true;
    }
};

// Gives the largest axis of the particle's size, from the animated arrays when they exist. Y and Z
// are read only when has3DSize is set; sizes 1, 3, 2 give 3.
inline float TrailSize(const ParticleStorage& p, size_t i)
{
    const bool animated = p.hasCurrentSize;
    const float x = animated ? p.currentSizeX[i] : p.sizeX[i];
    if (!p.has3DSize)
        return x;
    return std::max(x, std::max(animated ? p.currentSizeY[i] : p.sizeY[i], animated ? p.currentSizeZ[i] : p.sizeZ[i]));
}
} // namespace trail_module_detail
using namespace trail_module_detail;

PARTICLE_DEFINE_MODULE_BINDINGS(TrailModule, kTrailModuleBindingRows)

void TrailModuleResetToDefaults(TrailModule& m)
{
    m.enabled = false;
    m.ratio = 1.0f;
    ResetMinMaxCurve(m.lifetime, kMinMaxCurveScalar, 1.0f);
    m.minVertexDistance = 0.2f;
    m.textureMode = 0;
    m.worldSpace = false;
    m.dieWithParticles = true;
    m.sizeAffectsWidth = true;
    m.sizeAffectsLifetime = false;
    m.inheritParticleColor = true;
    m.generateLightingData = false;
    MinMaxGradientReset(m.colorOverLifetime, 0);
    ResetMinMaxCurve(m.widthOverTrail, kMinMaxCurveScalar, 1.0f);
    MinMaxGradientReset(m.colorOverTrail, 0);
}

void TrailModuleCheckConsistency(TrailModule& m)
{
    // NaN is tested first because std::clamp would let it through, and a NaN ratio would make the
    // "draw above ratio" test false for all particles.
    m.ratio = std::isnan(m.ratio) ? 0.0f : std::clamp(m.ratio, 0.0f, 1.0f);
    m.lifetime.scalar = std::isnan(m.lifetime.scalar) ? 0.0f : std::clamp(m.lifetime.scalar, 0.0f, 1.0f);
    // Comes after the clamp so that the curve is rebuilt from the corrected scalar.
    m.lifetime.Rebuild();
    m.minVertexDistance = std::isnan(m.minVertexDistance) ? 0.0f : std::max(0.0f, m.minVertexDistance);
    m.widthOverTrail.scalar = std::isnan(m.widthOverTrail.scalar) ? 0.0f : std::max(0.0f, m.widthOverTrail.scalar);
    m.widthOverTrail.Rebuild();
}

void TrailModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t end, float dt)
{
    TrailModule& m = job.modules->trail;
    p.EnsureTrails();
    if (m.restart)
    {
        // Clears the whole storage, not just [first, end), since the space changed for the other
        // particles too.
        p.ClearAllTrails();
        m.restart = false;
    }
    // The clock is shared by all particles, so a step split over several calls must pass its dt
    // once; repeating it would age the points too fast.
    m.runningTime += dt;
    const float now = m.runningTime;
    const size_t count = std::min(std::min(end, p.GetParticleCount()), p.trailHead.size());
    // With world simulation the positions are already in world space, and transforming them again
    // would misplace the points.
    const bool toWorld = m.worldSpace && job.settings->simulationSpace != kParticleSimulationWorld;
    const Matrix4x4f& simulationToWorld = job.state->simulationToWorld;
    const float minDistance2 = m.minVertexDistance * m.minVertexDistance;
    for (size_t i = first; i < count; ++i)
    {
        const uint32_t seed = p.randomSeed[i];
        float life = EvaluateMinMaxCurve(m.lifetime, p.ageNormalised[i] * 0.01f, DrawParticleRandom(seed, kTrailRandomLifetime));
        if (m.sizeAffectsLifetime)
            life *= TrailSize(p, i);
        // Turns a fraction of the particle's life into seconds: a life of 0.5 with an inverse of
        // 0.25 (4 s) gives 2 s. A zero inverse gives 0 instead of a division by zero.
        const float lifeSeconds = p.inverseStartLifetime[i] > 0.0f ? life / p.inverseStartLifetime[i] : 0.0f;
        size_t columns = static_cast<size_t>(p.trailColumns);
        // Stamps rise from start to head, so the loop can stop at the first point still alive.
        // With 2 s of life, a point stamped 3.0 stays at 5.0 and goes at 5.1. This runs before the
        // skips below, so particles that no longer record still lose their old points.
        while (p.trailCount[i] > 0)
        {
            const ParticleTrailPoint& oldest = p.trailPoints[i * columns + p.trailStart[i]];
            if (now <= lifeSeconds + oldest.w)
                break;
            p.trailStart[i] = (p.trailStart[i] + 1) % columns;
            --p.trailCount[i];
        }
        // Zero is tested on its own because a draw of exactly 0 is not above a ratio of 0. Age is
        // a percentage, so 100 means the particle's life is over.
        if (m.ratio == 0.0f || DrawParticleRandom(seed, kTrailRandomRatio) > m.ratio || p.ageNormalised[i] >= 100.0f)
            continue;
        Vector3f point(p.positionX[i], p.positionY[i], p.positionZ[i]);
        if (toWorld)
            point = simulationToWorld.MultiplyPoint3(point);
        if (p.trailCount[i] > 0)
        {
            const ParticleTrailPoint& newest = p.trailPoints[i * columns + p.trailHead[i]];
            const Vector3f d(point.x - newest.x, point.y - newest.y, point.z - newest.z);
            // Compares squares to avoid a root: a minimum of 0.2 gives 0.04, so a move of 0.15
            // (0.0225) adds nothing. The negated form also rejects a NaN distance, and a particle
            // at rest when the minimum is 0.
            if (!(SqrMagnitude(d) > minDistance2))
                continue;
        }
        if (p.trailCount[i] == columns)
        {
            p.ResizeTrails(p.trailHead.size(), columns * 2);
            // Must be read again, since the row offset i * columns and the wrap below depend on
            // the new width.
            columns = static_cast<size_t>(p.trailColumns);
            // At the ring's cap the oldest point gives way.
            if (p.trailCount[i] == columns)
            {
                p.trailStart[i] = (p.trailStart[i] + 1) % columns;
                --p.trailCount[i];
            }
        }
        // The head moves before the write, keeping head = start + count - 1, wrapped. With 4
        // columns, start 0 and head 3, dropping the oldest moves start to 1 and the new point
        // takes slot 0. In a drained ring start is already one past the head, so the new point
        // lands on it.
        p.trailHead[i] = (p.trailHead[i] + 1) % columns;
        p.trailPoints[i * columns + p.trailHead[i]] = ParticleTrailPoint{point.x, point.y, point.z, now};
        ++p.trailCount[i];
    }
}

void InstallTrailModule(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleTrailModule] = [](ParticleSystemModule& m) { TrailModuleResetToDefaults(static_cast<TrailModule&>(m)); };
    hooks.checkConsistency[kParticleModuleTrailModule] = [](ParticleSystemModule& m, const ParticleSystemMainSettings&) {
        TrailModuleCheckConsistency(static_cast<TrailModule&>(m));
    };
    SetParticleModuleTransfer<TrailModule, TrailFields>(hooks);
    // The unnamed pointer is the per-lane time step; it is ignored because one clock stamps all
    // points.
    hooks.stage[kParticleStageTrail] = [](ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t end, const float*, float dt) {
        TrailModuleUpdate(job, p, first, end, dt);
    };
    RegisterParticleSettingReader(kParticleSettingTrailDieWithParticles, [](const ParticleSystemModuleSet& m) { return m.trail.dieWithParticles ? 1.0f : 0.0f; });
    RegisterParticleSettingReader(kParticleSettingTrailSizeAffectsLifetime,
        [](const ParticleSystemModuleSet& m) { return m.trail.sizeAffectsLifetime ? 1.0f : 0.0f; });
}
