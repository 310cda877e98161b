// The step loop, emission into whole groups of four and the deferred spawn of closed-form systems.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleSystemTiming.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
// Gives the particle limit as a count. The value is capped at 1e9 while still a float, so the cast
// to size_t stays in range, and then at the storage's own maximum. Zero, negative and NaN settings
// fail the first test and give 0, which means no emission.
size_t MaxParticles(const ParticleSystemModuleSet& modules)
{
    const float v = ParticleModuleSettingValue(modules, kParticleSettingMaxParticles);
    return v > 0.0f ? std::min(static_cast<size_t>(std::min(v, 1e9f)), ParticleStorage::kMaxParticles) : 0;
}

// Declared early because the spawn code calls it, while its definition stands near the end with
// the default start values.
void Initialize(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, const Matrix4x4f& emission, float normalisedTime);

// Copies one system's particles into the caller's scratch array and hands that to the lights hook.
// The array is resized to the particle count before the export, so its earlier contents do not
// matter and one array can serve a whole walk over renderers.
void CollectSystemLights(const ParticleSystemRenderer& renderer, dynamic_array<ParticleRecord>& records, const LightCameraPlane& plane,
    const LightCullingCamera& camera, ActiveLightList& list, int32_t& counter, int32_t lightType)
{
    ParticleSystem* system = renderer.GetParticleSystem();
    if (system == nullptr || !system->GetModules().lights.enabled)
        return;
    const ParticleStorage& particles = system->GetParticles();
    if (particles.GetParticleCount() == 0)
        return;
    records.resize_uninitialized(particles.GetParticleCount());
    particles.ExportParticles(records.data(), records.size(), 0);
    ParticleModuleOps::lightsCollect(system->GetModules().lights, records.data(), records.size(), plane, camera, list, counter, lightType);
}

// The light culling's call for one camera: each particle renderer the camera sees whose system has its
// lights module on hands that system's particles to the module, which adds their lights. The renderers, not
// the update list, are walked: a paused system is out of the list but still shows its lights.
void CollectParticleLights(const LightCameraPlane& plane, const LightCullingCamera& camera, ActiveLightList& list, int32_t& counter,
    int32_t lightType)
{
    // Without an installed hook the walk over renderers could add nothing, so it is skipped.
    if (!ParticleModuleOps::IsFilled(&ParticleModuleHooks::lightsCollect))
        return;
    dynamic_array<ParticleRecord> records(kMemTempAlloc);
    // A camera's culling lists the particle renderers it sees, since their geometry callback has the
    // visible-list split gather them.
    if (camera.results && HasRendererBeforeRender(kRendererParticleSystem))
    {
        for (BaseRenderer* renderer : camera.results->perType[kRendererParticleSystem])
            CollectSystemLights(static_cast<const ParticleSystemRenderer&>(*renderer), records, plane, camera, list, counter, lightType);
        return;
    }
    // Outside a camera's culling: the renderers the last culling saw.
    RendererScene& scene = GetRendererScene();
    for (int32_t n = 0; n < scene.GetNodeCount(); ++n)
    {
        // A scene node can be without a renderer or be waiting for removal. Both tests must come
        // before the renderer's type is read and the cast relies on it.
        const SceneNode& node = scene.GetNode(n);
        if (node.renderer == nullptr || (node.flags & kSceneNodePendingRemoval) != 0 ||
            node.renderer->GetRendererType() != kRendererParticleSystem)
            continue;
        const ParticleSystemRenderer& renderer = static_cast<const ParticleSystemRenderer&>(*node.renderer);
        if (renderer.IsVisibleInScene())
            CollectSystemLights(renderer, records, plane, camera, list, counter, lightType);
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Step loop

void ParticleSystemStepLoop(ParticleUpdateJobData& job, ParticleStorage& particles, uint32_t flags, float step)
{
    // Spends the accumulated time in steps of h. A step advances playback time, moves the existing
    // particles or ages the queued batches, and then emits. Emission comes last because a new
    // particle gets its own share of the step when it is spawned; emitted earlier, it would be
    // moved twice.
    ParticleSystem& system = *job.system;
    ParticlePlaybackState& state = *job.state;
    const ParticleSystemMainSettings& settings = *job.settings;
    const ParticleSystemModuleSet& modules = *job.modules;
    const bool procedural = (flags & kParticleUpdateClosedForm) != 0;
    const float d = settings.duration;
    // Worked on as a local copy. What is left after the last whole step is written back once the
    // loop ends and counts towards the next call.
    float A = state.accumulatedTime;
    if (A >= step && step > 0.0f)
    {
        // Read before the first step and not renewed, so a call that starts at time zero charges
        // the start delay in all of its steps, even after the clock has moved on.
        const float t0 = state.time;
        float h = step;
        for (;;)
        {
            // The step length is fed back in, so it may change from one step to the next. The test
            // after it leaves the loop when the remaining time no longer covers the step, or when
            // h is zero, negative or NaN, which would otherwise loop without end.
            h = ParticleCatchUpStep(A, h, step, d);
            if (A < h || !(h > 0.0f))
                break;
            // The times before and after the advance form the window in which rates and bursts
            // fall due. The clock stands still while start delay remains.
            const float before = state.time;
            if (state.startDelayRemaining == 0.0f)
                AdvancePlaybackTime(state, settings, h);
            const float after = state.time;
            // Ending a system that does not loop comes before the emission test below, so that
            // test sees the state the stop leaves behind.
            if (!settings.looping && after >= d && !state.stopEmitting)
                system.StopAtEndOfDuration(true);

            // Closed-form systems keep no stepped particles: their batches just grow older. This
            // happens before this step's batch is queued, so the new batch starts at age zero.
            if (procedural)
                for (DeferredEmitBatch& batch : state.deferredEmitBatches)
                    batch.age += h;
            else
                UpdateParticlesStep(job, particles, 0, nullptr, h);

            if (!state.stopEmitting)
            {
                // The part of the step left for emission. The start delay is charged against it,
                // and nothing is emitted when none remains.
                float e = h;
                if (t0 == 0.0f)
                    ConsumeStartDelay(state.startDelayRemaining, e);
                if (e > 0.0f && modules.emission.enabled)
                {
                    uint32_t overTime = 0;
                    const uint32_t total = ParticleEmissionCountDue(system, overTime, before, after, d);
                    // The last argument is the number of steps still to come after this one, since
                    // A has not yet been reduced. With A = 0.05 and h = 0.02 it is 1.5, so this
                    // step ended 0.03 s before the accumulated time runs out. The spawn moves
                    // births back along the emitter's velocity by that much.
                    if (procedural)
                        AddDeferredEmitBatch(system, overTime, total, after, e);
                    else
                        EmitParticles(job, particles, overTime, total, after, e, std::max(A / h - 1.0f, 0.0f));
                }
            }
            A -= h;
            // The bounds are renewed between steps when external forces are on, and only if the
            // time left still covers a step of the present length.
            if (!procedural && A >= h && modules.externalForces.enabled)
                ComputeParticleSystemBounds(system);
            if (A < h)
                break;
        }
        state.accumulatedTime = A;
    }
    // Sizes that no step depends on are worked out once here for the whole buffer, also when no
    // step was taken. Otherwise the steps have already done it.
    if (!SizeNeededDuringStep(job))
        SizeChain(job, particles, 0, particles.GetParticleCount());
}

// ---------------------------------------------------------------------------------------------------------
// Emission

FloatRange MinMaxCurveValueRange(const MinMaxCurve& curve)
{
    // A single scalar's range is widened to include zero: 5 gives 0 to 5 and -2 gives -2 to 0. Two
    // scalars are merely put in order, and curves take the extremes of their keys' curve times the
    // scalar.
    switch (curve.mode)
    {
        case kMinMaxCurveScalar:
            return FloatRange{std::min(curve.scalar, 0.0f), std::max(curve.scalar, 0.0f)};
        case kMinMaxCurveRandomBetweenScalars:
            return FloatRange{std::min(curve.minScalar, curve.scalar), std::max(curve.minScalar, curve.scalar)};
        default:
            break;
    }
    // Starts inverted, so the first value found sets both ends. If no curve supplies a value the
    // range stays inverted and is returned as it is, before the multiplication could turn infinity
    // times zero into NaN. Callers must expect infinite ends.
    FloatRange range{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    if (curve.maxCurve != nullptr)
        CurveExtendValueRange(range, curve.maxCurve->curve);
    if (curve.mode == kMinMaxCurveRandomBetweenCurves && curve.minCurve != nullptr)
        CurveExtendValueRange(range, curve.minCurve->curve);
    if (!(range.min <= range.max))
        return range;
    // A negative scalar swaps the ends, so they are sorted again: 1 to 3 times -2 becomes -6 to
    // -2.
    const float a = range.min * curve.scalar, b = range.max * curve.scalar;
    return FloatRange{std::min(a, b), std::max(a, b)};
}

// Estimates the peak from the settings: the longest lifetime times the highest rates, plus the
// largest group of bursts that can be alive together. With a lifetime of 5, a rate of 10 and
// bursts of 30 at time 0 and 20 at time 4, that is 50 + 50 = 100. The rate over distance is added
// as if the emitter moved one unit per second.
uint32_t EstimateMaxParticleCount(const ParticleSystemModuleSet& m)
{
    // The upper end of a curve, with negative values and the infinite ends of an empty range
    // turned into 0.
    auto top = [](const MinMaxCurve& c) {
        const float v = MinMaxCurveValueRange(c).max;
        return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f;
    };
    const float L = top(m.initial.startLifetime);
    const float R = top(m.emission.rateOverTime);
    const float D = top(m.emission.rateOverDistance);
    const double steady = std::ceil(static_cast<double>(L) * (static_cast<double>(R) + D));
    double bursts = 0.0;
    const int32_t n = std::clamp(m.emission.burstCount, 0, static_cast<int32_t>(EmissionModule::kMaxBursts));
    // Takes burst i as the start of a window one lifetime long and adds up the bursts from i
    // onwards that fall within it. The largest such sum counts. Burst counts are cut to whole
    // particles.
    for (int32_t i = 0; i < n; ++i)
    {
        double sum = 0.0;
        for (int32_t j = i; j < n; ++j)
            if (j == i || m.emission.bursts[j].time <= m.emission.bursts[i].time + L)
                sum += std::trunc(std::max(m.emission.bursts[j].count.scalar, 0.0f));
        bursts = std::max(bursts, sum);
    }
    const double total = steady + bursts;
    // Summed in double and capped at four thousand million so that the conversion to 32 bits
    // cannot overflow.
    return total >= 4e9 ? 4000000000u : static_cast<uint32_t>(total);
}

// Makes room for new particles from a group boundary on, so they can be processed four at a time
// without touching older ones. With 5 particles and 6 to emit, the buffer grows to 8 + 8 = 16 and
// the new ones start at 8. The gap at 5 to 7 lasts until CommitEmission, which must follow. count
// is lowered to what fits.
size_t ReserveEmission(ParticleUpdateJobData& job, ParticleStorage& particles, uint32_t& count, size_t& keptCount)
{
    const size_t n = particles.GetParticleCount();
    // If the limit has fallen below the present number, count becomes 0 and keptCount the limit,
    // so the surplus at the end is dropped when the emission is committed.
    const size_t limit = std::min(MaxParticles(*job.modules), n + count);
    count = limit > n ? static_cast<uint32_t>(std::min<size_t>(count, limit - n)) : 0;
    size_t total = ParticleRoundUp4(n) + ParticleRoundUp4(count);
    if (!particles.Reserve(ParticleRoundUp32(total)))
    {
        // Short of memory: emit only what the arrays already hold room for.
        const size_t capacity = particles.GetCapacity();
        // Counts whole groups of free room behind the rounded-up old particles. A capacity of 32
        // with 5 particles leaves 24.
        const size_t room = capacity > ParticleRoundUp4(n) ? (capacity - ParticleRoundUp4(n)) & ~size_t(3) : 0;
        count = static_cast<uint32_t>(std::min<size_t>(count, room));
        total = ParticleRoundUp4(n) + ParticleRoundUp4(count);
    }
    // If the resize fails the returned start may lie at or past the end of the buffer.
    // SpawnParticles checks for that and reports nothing emitted.
    if (!particles.Resize(total))
    {
        count = 0;
        total = n;
    }
    keptCount = std::min(limit, n);
    return ParticleRoundUp4(keptCount);
}

// Closes the gap left by ReserveEmission by moving the last new particles into it, then cuts off
// the padding. With 5 kept, a start of 8 and 6 emitted, slots 11 to 13 go to 5 to 7 and 11
// particles remain. The copies cannot overlap, because the targets lie below first and the sources
// do not. The order of the new particles is not kept.
void CommitEmission(ParticleStorage& particles, size_t first, size_t keptCount, uint32_t emitted)
{
    if (first != keptCount)
    {
        const size_t gap = first - keptCount;
        const size_t moved = std::min<size_t>(gap, emitted);
        const size_t count = particles.GetParticleCount();
        for (size_t j = 0; j < moved; ++j)
        {
            const size_t from = first + emitted - moved + j;
            if (from < count)
                particles.CopyParticle(keptCount + j, from);
        }
    }
    particles.Resize(keptCount + emitted);
}

// Expects the velocity arrays to hold directions and multiplies them by the start speed, so it
// must run once, after placement has settled the directions. The emitter's velocity is added
// afterwards and is therefore not scaled by the speed.
void ApplyStartSpeed(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t end, const Vector3f& emitterVelocity,
    float normalisedTime, bool applySpeed, bool worldSpace)
{
    const ParticleSystemModuleSet& m = *job.modules;
    const float times[4] = {normalisedTime, normalisedTime, normalisedTime, normalisedTime};
    if (applySpeed)
        for (size_t g = first; g < end; g += 4)
        {
            float randoms[4], speed[4];
            // In a group cut short by the end, the unused lanes repeat the last particle's seed
            // instead of reading past the end. Adding a constant for the purpose gives the same
            // number again for the same particle; the closed-form spawn draws its speed in this
            // way too.
            for (int k = 0; k < 4; ++k)
                randoms[k] = RandomFromSeed(p.randomSeed[std::min(g + k, end - 1)] + kParticleRandomStartSpeed);
            EvaluateMinMaxCurve(m.initial.startSpeed, times, randoms, speed);
            for (size_t k = 0; k < 4 && g + k < end; ++k)
            {
                p.velocityX[g + k] *= speed[k];
                p.velocityY[g + k] *= speed[k];
                p.velocityZ[g + k] *= speed[k];
            }
        }
    if (!worldSpace || !m.inheritVelocity.enabled || m.inheritVelocity.mode != 0)
        return;
    const MinMaxCurve& curve = m.inheritVelocity.curve;
    // A constant share of the emitter's velocity can be added once, at birth. With a curve nothing
    // is added here; the emitter's velocity is stored with the particle instead.
    if (curve.mode == kMinMaxCurveScalar || curve.mode == kMinMaxCurveRandomBetweenScalars)
    {
        for (size_t i = first; i < end; ++i)
        {
            const float k = EvaluateMinMaxCurve(curve, normalisedTime, RandomFromSeed(p.randomSeed[i] + kParticleRandomInheritVelocity));
            p.velocityX[i] += emitterVelocity.x * k;
            p.velocityY[i] += emitterVelocity.y * k;
            p.velocityZ[i] += emitterVelocity.z * k;
        }
    }
    else
    {
        // Must come before the writes below, which need the three arrays to exist.
        p.EnsureBirthEmitterVelocity();
        for (size_t i = first; i < end; ++i)
        {
            p.birthEmitterVelocityX[i] = emitterVelocity.x;
            p.birthEmitterVelocityY[i] = emitterVelocity.y;
            p.birthEmitterVelocityZ[i] = emitterVelocity.z;
        }
    }
}

// Fills the slots from first to the end of the buffer: start values, shape, lights and speed, then
// for each group the share of the step its particles have already lived. emitted is the number of
// real particles, while the buffer may also hold padding. On return it is reduced by those that
// died during that share.
void SpawnParticles(ParticleUpdateJobData& job, float spacing, float offset, bool worldSpace, const Vector3f& velocitySource,
    const Matrix4x4f& emission, ParticleStorage& p, size_t first, float normalisedTime, float dt, float subStepOffset, uint64_t spreadCount,
    uint32_t& emitted, uint32_t shapeFlags)
{
    const size_t end = p.GetParticleCount();
    if (first >= end)
    {
        emitted = 0;
        return;
    }
    // The order matters: start values first, then the shape, which works on them, and the speed
    // last, because it scales the direction found by then.
    Initialize(job, p, first, emission, normalisedTime);
    if (job.modules->shape.enabled)
        ParticleModuleOps::shapePlace(job, p, first, emitted, emission, shapeFlags, spacing, offset);
    // Limited to the real particles, so that padding slots take no part in the assignment.
    if (job.modules->lights.enabled)
        ParticleModuleOps::lightsAssign(job.modules->lights, p, first, std::min<size_t>(emitted, end - first));
    ApplyStartSpeed(job, p, first, end, velocitySource, normalisedTime, true, worldSpace);
    const bool needSizes = SizeNeededDuringStep(job);
    for (size_t g = first; g < end; g += 4)
    {
        float f[4], a[4];
        for (size_t k = 0; k < 4; ++k)
        {
            // The first spreadCount particles are spread over the step; the rest, from bursts, are
            // born at its end with f = 0. f is the fraction of the step lived since birth. If 2.5
            // particles were due, with spacing 0.4 and carry 0.5, the two get 0.2 and 0.6, which
            // means births at 0.8 and 0.4 of the step.
            const size_t lane = g - first + k;
            f[k] = lane < spreadCount ? std::clamp((offset + static_cast<float>(lane)) * spacing, 0.0f, 1.0f) : 0.0f;
            a[k] = dt * f[k];
        }
        const size_t groupEnd = std::min(g + 4, end);
        // Runs before the movement below, which uses the velocities and angular velocities as they
        // stand after it. The lanes carry different times, hence the array.
        ModuleUpdateChain(job, p, g, groupEnd, a, dt, false);
        for (size_t i = g; i < groupEnd; ++i)
        {
            const size_t k = i - g;
            // Moves the particle back to where the emitter was at its birth, counting both its
            // share of this step and the steps still to come. Its own velocity then carries it
            // forward, but only for its share.
            const float back = (subStepOffset + f[k]) * dt;
            p.positionX[i] -= back * velocitySource.x;
            p.positionY[i] -= back * velocitySource.y;
            p.positionZ[i] -= back * velocitySource.z;
            // Age is kept as a percentage of the lifetime. A share of 0.01 s with a lifetime of 2
            // s adds 0.5, and above 100 the particle is dead.
            p.ageNormalised[i] += a[k] * 100.0f * p.inverseStartLifetime[i];
            p.positionX[i] += (p.velocityX[i] + p.animatedVelocityX[i]) * a[k];
            p.positionY[i] += (p.velocityY[i] + p.animatedVelocityY[i]) * a[k];
            p.positionZ[i] += (p.velocityZ[i] + p.animatedVelocityZ[i]) * a[k];
            if (p.hasAngularVelocity)
            {
                p.rotationZ[i] += p.angularVelocityZ[i] * a[k];
                if (p.has3DRotation)
                {
                    p.rotationX[i] += p.angularVelocityX[i] * a[k];
                    p.rotationY[i] += p.angularVelocityY[i] * a[k];
                }
            }
        }
        // Sizes are brought up to date before the stages below run on the same group.
        if (needSizes)
            SizeChain(job, p, g, groupEnd);
        // Births come from the new particles alone, not from the padding of their last group.
        if (ParticleModuleOps::StageOn(*job.modules, kParticleStageSubEmitters) && g < first + emitted)
            ParticleModuleOps::Stage(kParticleStageSubEmitters, job, p, g, std::min<size_t>(groupEnd, first + emitted), a, dt);
        // New particles collide over their share of the step, before the trigger sees where they end up.
        if (ParticleModuleOps::StageOn(*job.modules, kParticleStageCollision) && g < first + emitted)
            ParticleModuleOps::Stage(kParticleStageCollision, job, p, g, std::min<size_t>(groupEnd, first + emitted), a, dt);
        // New particles meet the trigger volumes on the path of their share of the step.
        if (ParticleModuleOps::StageOn(*job.modules, kParticleStageTrigger) && g < first + emitted)
            ParticleModuleOps::Stage(kParticleStageTrigger, job, p, g, std::min<size_t>(groupEnd, first + emitted), a, dt);
        // Their first trail point is where their share of the step left them, stamped with the trail clock
        // as it stands: the step's time went into that clock with the pass over all particles.
        if (ParticleModuleOps::StageOn(*job.modules, kParticleStageTrail) && g < first + emitted)
            ParticleModuleOps::Stage(kParticleStageTrail, job, p, g, std::min<size_t>(groupEnd, first + emitted), a, 0.0f);
    }
    // The size step after a pass covers the whole buffer: the older particles take the sizes of what this
    // step's collisions did to their speed and age. Nothing above moves them, so once is enough.
    if (needSizes && first > 0)
        SizeChain(job, p, 0, first);
    // Particles whose catch-up outlived them die before they are counted.
    size_t live = first + std::min<size_t>(emitted, end - first);
    for (size_t i = first; i < live;)
    {
        if (p.ageNormalised[i] > 100.0f)
        {
            // i stays where it is, because another particle may now occupy the slot and has to be
            // tested as well. emitted goes down too, so that CommitEmission keeps just the
            // survivors.
            KillParticle(job, p, i, live);
            if (emitted > 0)
                --emitted;
        }
        else
            ++i;
    }
}

void EmitParticles(ParticleUpdateJobData& job, ParticleStorage& particles, uint32_t spreadCount, uint32_t count, float t, float dt,
    float subStepOffset)
{
    // The ordinary emission of one step: reserve, spawn, commit. count is lowered first by the
    // limit or lack of memory and then by early deaths, and the commit needs that final number.
    if (count == 0)
        return;
    size_t keptCount = 0;
    const size_t first = ReserveEmission(job, particles, count, keptCount);
    const ParticlePlaybackState& state = *job.state;
    const int32_t space = job.settings->simulationSpace;
    // In local space particles start from the identity matrix. In other spaces the emitter's
    // matrix places them, but its velocity is taken into account only in world space.
    const Matrix4x4f& emission = space == kParticleSimulationLocal ? Matrix4x4f::identity : state.emitterToSimulation;
    const Vector3f velocity = space == kParticleSimulationWorld ? state.emitterVelocity : Vector3f::zero;
    const float normalisedTime = t / job.settings->duration;
    SpawnParticles(job, state.emissionState.spacing, state.emissionState.carry, space == kParticleSimulationWorld, velocity, emission,
        particles, first, normalisedTime, dt, subStepOffset, spreadCount, count, 1);
    CommitEmission(particles, first, keptCount, count);
}

// Queues a batch for SpawnDeferredEmitBatches instead of creating particles. The limit applies to
// the sum of the queued counts: with a maximum of 100 and 90 queued, a request for 25 is cut to
// 10. Once the queue is full nothing is added.
void AddDeferredEmitBatch(ParticleSystem& system, uint32_t spacedCount, uint32_t n, float t, float dt)
{
    ParticlePlaybackState& state = system.GetState();
    uint64_t queued = 0;
    for (const DeferredEmitBatch& b : state.deferredEmitBatches)
        queued += static_cast<uint64_t>(std::max(b.count, 0));
    const uint64_t limit = std::min<uint64_t>(MaxParticles(system.GetModules()), queued + n);
    if (limit <= queued)
        return;
    DeferredEmitBatch batch;
    batch.time = t;
    batch.age = 0.0f;
    batch.firstSpacingIndex = state.emissionState.carry;
    // Turned from a fraction of the step into seconds, as the batch's age is in seconds: 0.4 of a
    // 0.02 s step is 0.008 s.
    batch.spacing = state.emissionState.spacing * dt;
    batch.count = static_cast<int32_t>(limit - queued);
    batch.spacedCount = spacedCount;
    state.deferredEmitBatches.push_back(batch);
}

void ParticleTriggerSubEmitters(ParticleUpdateJobData& job, const ParticleStorage& particles, const dynamic_array<uint32_t>& list,
    size_t index, float dt)
{
    // Asks the hook for each listed sub-emitter whether this particle sets it off. If so, the
    // filled-in request is carried out at once on the other system. Indices outside the job's
    // table are skipped.
    for (uint32_t k : list)
    {
        if (k >= job.subEmitters.size())
            continue;
        const ParticleJobSubEmitter& sub = job.subEmitters[k];
        // The walk that built the list drops cycles; a system never emits into itself.
        if (sub.system == nullptr || sub.system == job.system)
            continue;
        // Built anew for each sub-emitter, since the emission changes the request's age and count.
        SubEmitterEmitRequest request = {};
        request.subEmitterIndex = static_cast<int32_t>(k);
        request.lifetimeFactor = 1.0f;
        if (ParticleModuleOps::subEmitterRequest(job, particles, sub, index, dt, request))
            EmitFromSubEmitterRequest(*sub.system, request);
    }
}

void ParticleSubEmitterBirths(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt)
{
    if (job.birth.empty())
        return;
    // from must be the first slot of the group that laneDt describes, because the lane is counted
    // from there. Without lane times the same dt serves for all. The particle count is read again
    // on each pass, so the walk stays within the buffer.
    for (size_t i = from; i < to && i < particles.GetParticleCount(); ++i)
        ParticleTriggerSubEmitters(job, particles, job.birth, i, laneDt != nullptr ? laneDt[(i - from) & 3] : dt);
}

void ParticleSubEmitterDeaths(ParticleUpdateJobData& job, ParticleStorage& particles, size_t index)
{
    // A death has no share of a step to spread births over, so the time passed on is zero.
    if (job.modules != nullptr && job.modules->sub.enabled)
        ParticleTriggerSubEmitters(job, particles, job.death, index, 0.0f);
}

// Emits into another system on behalf of a particle: builds an emission matrix from the particle's
// position and direction, spawns into that system, and then steps the new particles through the
// age in the request. request.count returns the number that survived.
void EmitFromSubEmitterRequest(ParticleSystem& subSystem, SubEmitterEmitRequest& request)
{
    ParticleSystemModuleSet& modules = subSystem.GetModules();
    // A request at least as old as the start lifetime's scalar would yield particles that are
    // already dead.
    if (request.count == 0 || request.age >= modules.initial.startLifetime.scalar)
        return;
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, subSystem);
    ParticlePlaybackState& state = subSystem.GetState();
    const ParticleSystemMainSettings& settings = subSystem.GetSettings();

    Vector3f dir = request.velocity;
    const float length = Magnitude(dir);
    // A particle that hardly moves has no usable direction. It is set to zero rather than divided
    // by a tiny length, and the identity stands in if no rotation can be made from it.
    dir = length > 1e-5f ? dir / length : Vector3f::zero;
    // Picks an up vector that is not parallel to the direction. Along the z axis m is 1 and up is
    // y; at right angles to it m is 0 and up is z.
    const float m = std::fabs(Dot(dir, Vector3f(0.0f, 0.0f, 1.0f)));
    const Vector3f up = m * Vector3f(0.0f, 1.0f, 0.0f) + (1.0f - m) * Vector3f(0.0f, 0.0f, 1.0f);
    Matrix3x3f look = Matrix3x3f::identity;
    if (!LookRotationToMatrix(dir, up, &look))
        look = Matrix3x3f::identity;
    Matrix3x3f rotation = look;
    Matrix3x3MultiplyInPlace(rotation, state.emitterLocalRotation);
    Matrix4x4f E;
    Matrix4x4FromMatrix3x3(rotation, E);
    E.SetPosition(request.position);
    Vector3f velocity = request.velocity;
    // The request is in world space. For other simulation spaces the matrix is converted whole,
    // but the velocity as a vector, without the translation.
    if (settings.simulationSpace != kParticleSimulationWorld)
    {
        MultiplyAffineMatrices(state.worldToSimulation, E, E);
        velocity = state.worldToSimulation.MultiplyVector3(velocity);
    }
    Matrix4x4ApplyScale(E, state.systemScale);

    float w = ParticleSimulationStepSize(true, settings.useUnscaledTime, request.age);
    // Old requests are caught up in coarser steps to limit the work, though no longer than the
    // duration. An age of 12 s at 0.2 s would take 60 steps; at 1 s it takes 12.
    if (request.age > 10.0f && w <= 1.0f)
        w = std::min(settings.duration, 1.0f);
    else if (request.age > 5.0f && w <= 0.2f)
        w = std::min(settings.duration, 0.2f);

    // The initial module works with this request during the spawn below. The call with null
    // afterwards ends that, so the system's own later emissions do not use it.
    ParticleModuleOps::initialInherit(modules.initial, &request);
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(request.count, 0xFFFFFFFFu));
    size_t keptCount = 0;
    ParticleStorage& particles = subSystem.GetParticles();
    const size_t first = ReserveEmission(job, particles, count, keptCount);
    const float axisLength = SqrMagnitude(request.axis);
    // worldSpace is passed as true whatever the space, so the inherited velocity applies here too;
    // it was converted above where needed. An axis of almost no length selects shape flag 1,
    // otherwise 0.
    SpawnParticles(job, request.spacing, request.offset, true, velocity, E, particles, first, request.normalisedTime, request.interval, 0.0f,
        request.spreadCount, count, axisLength < 1e-5f ? 1u : 0u);
    ParticleModuleOps::initialInherit(modules.initial, nullptr);
    // The catch-up steps see only the new particles, not the padding of their last group.
    particles.Resize(first + count);
    // A tiny step is refused because it could loop almost without end. The loop also stops as soon
    // as no new particle is left. Age smaller than one step remains in the request.
    if (w > 1e-4f)
        while (request.age >= w && particles.GetParticleCount() > first)
        {
            UpdateParticlesStep(job, particles, first, nullptr, w);
            request.age -= w;
        }
    // Deaths in the catch-up steps shrink the buffer, so the survivors are counted again from
    // first before the gap is closed.
    const size_t survivors = particles.GetParticleCount() > first ? particles.GetParticleCount() - first : 0;
    count = static_cast<uint32_t>(std::min<size_t>(count, survivors));
    CommitEmission(particles, first, keptCount, count);
    request.count = count;
}

// ---------------------------------------------------------------------------------------------------------
// Deferred spawn

void SpawnDeferredEmitBatches(ParticleUpdateJobData& job, ParticleStorage& p)
{
    // Rebuilds the whole buffer from the queued batches. Each particle's state follows from its
    // age alone, with no stepping: start values and shape first, then ages, motion, deaths,
    // closed-form stages and sizes. Earlier contents are discarded, so a repeated call does not
    // pile up particles.
    ParticlePlaybackState& state = *job.state;
    dynamic_array<DeferredEmitBatch>& batches = state.deferredEmitBatches;
    if (batches.empty())
        return;
    const ParticleSystemMainSettings& settings = *job.settings;
    const ParticleSystemModuleSet& m = *job.modules;
    const bool world = settings.simulationSpace == kParticleSimulationWorld;
    Vector3f gravity = ParticleSystemGravity(*job.modules) * m.initial.gravityModifier.scalar;
    if (!world)
        gravity = state.worldToSimulation.MultiplyVector3(gravity);

    size_t total = 0;
    for (const DeferredEmitBatch& b : batches)
        total += static_cast<size_t>(std::max(b.count, 0));
    // Rounds up to a multiple of 32 with three slots to spare: 29 asks for 32, but 30 already for
    // 64. If memory is short, the total is cut to the whole groups that fit.
    if (!p.Reserve((total + 34) & ~size_t(31)))
        total = std::min(total, p.GetCapacity() & ~size_t(3));
    p.Resize(0);
    const Matrix4x4f& emission = world ? state.emitterToSimulation : Matrix4x4f::identity;
    const Vector3f velocity = world ? state.emitterVelocity : Vector3f::zero;
    dynamic_array<size_t> starts(kMemTempJobAlloc);
    starts.resize_uninitialized(batches.size());
    // Ages and emission times, per particle, padded to whole groups; a batch's last group may reach three
    // slots past the total.
    dynamic_array<float> age(kMemTempJobAlloc), emitTime(kMemTempJobAlloc);
    age.resize_uninitialized(ParticleRoundUp4(total) + 8);
    emitTime.resize_uninitialized(ParticleRoundUp4(total) + 8);
    // The main module tells each particle's age itself: it skips groups of candidates that died, so the
    // place within the batch is not the candidate's.
    const bool agesFromSpawn = ParticleModuleOps::IsFilled(&ParticleModuleHooks::spawnBatch);
    size_t spawned = 0;
    for (size_t b = 0; b < batches.size(); ++b)
    {
        // Where this batch begins. The next batch's start marks its end, so batches may yield
        // fewer particles than they asked for.
        starts[b] = spawned;
        const size_t n = std::min<size_t>(static_cast<size_t>(std::max(batches[b].count, 0)), total - spawned);
        if (agesFromSpawn)
        {
            p.Resize(spawned + ParticleRoundUp4(n));
            ParticleModuleOps::spawnBatch(job, p, emission, velocity, batches[b], spawned, age.data());
        }
        else if (n != 0)
        {
            // The start values are written from the given slot to the end of the buffer, so
            // growing it by one batch at a time gives that batch its own emission time.
            p.Resize(spawned + n);
            Initialize(job, p, spawned, emission, batches[b].time / settings.duration);
            spawned += n;
        }
    }
    p.Resize(spawned);
    if (m.shape.enabled)
    {
        // Placement draws from a generator started at the system's seed, not from the module's running one:
        // every rebuild from the same batches places the same particles, and the module's sequence is left
        // where it was.
        ShapeModule& shape = job.modules->shape;
        const ParticleRandom4 running = shape.random;
        shape.random.Seed(settings.randomSeed);
        ParticleModuleOps::shapePlace(job, p, 0, spawned, emission, 1, job.state->emissionState.spacing, job.state->emissionState.carry);
        shape.random = running;
    }
    if (m.lights.enabled)
        ParticleModuleOps::lightsAssign(m.lights, p, 0, spawned);

    for (size_t b = 0; b < batches.size(); ++b)
    {
        const size_t start = starts[b];
        const size_t stop = b + 1 < batches.size() ? starts[b + 1] : spawned;
        const DeferredEmitBatch& batch = batches[b];
        for (size_t i = start; i < stop; ++i)
        {
            if (!agesFromSpawn)
            {
                const float index = batch.firstSpacingIndex + static_cast<float>(i - start);
                // Only the particles emitted over time are spread; later ones, from bursts, have
                // the batch's age. With a carry of 0.5 and two spaced particles, the indices are
                // 0.5 and 1.5, both below 2, while the third, at 2.5, is a burst particle.
                age[i] = index < static_cast<float>(batch.spacedCount) ? batch.age + index * batch.spacing : batch.age;
            }
            emitTime[i] = batch.time / settings.duration;
        }
    }
    // Drops the batches at the tail that yielded nothing. Starts do not decrease, so those equal
    // to the final count stand together at the end. An empty batch followed by a productive one
    // stays. This must wait until the ages have been computed from the batches.
    for (size_t b = batches.size(); b-- > 0;)
        if (starts[b] == spawned)
        {
            batches[b] = batches.back();
            batches.pop_back();
        }
    // Repeats the last values up to the next multiple of four, so a whole group can be read
    // without meeting uninitialised memory.
    for (size_t i = spawned; i < ParticleRoundUp4(spawned); ++i)
    {
        age[i] = spawned ? age[spawned - 1] : 0.0f;
        emitTime[i] = spawned ? emitTime[spawned - 1] : 0.0f;
    }

    for (size_t i = 0; i < spawned; ++i)
    {
        // Constant acceleration in closed form. With an upward speed of 5, gravity of -9.81 and an
        // age of 2 s, the height changes by 10 - 19.62 = -9.62 and the velocity becomes -14.62.
        const float a = age[i];
        const float speed = EvaluateMinMaxCurve(m.initial.startSpeed, emitTime[i], RandomFromSeed(p.randomSeed[i] + kParticleRandomStartSpeed));
        const Vector3f v(p.velocityX[i] * speed, p.velocityY[i] * speed, p.velocityZ[i] * speed);
        p.positionX[i] += v.x * a + 0.5f * gravity.x * a * a;
        p.positionY[i] += v.y * a + 0.5f * gravity.y * a * a;
        p.positionZ[i] += v.z * a + 0.5f * gravity.z * a * a;
        p.velocityX[i] = v.x + gravity.x * a;
        p.velocityY[i] = v.y + gravity.y * a;
        p.velocityZ[i] = v.z + gravity.z * a;
        // Capped just above 100, so an expired particle still passes the test for death below,
        // however old its batch is.
        p.ageNormalised[i] = std::min(a * 100.0f * p.inverseStartLifetime[i], 100.00001f);
    }
    size_t count = spawned;
    for (size_t i = 0; i < count;)
    {
        // As in the ordinary spawn, i is not advanced after a kill, since the slot may hold
        // another particle.
        if (p.ageNormalised[i] > 100.0f)
            KillParticle(job, p, i, count);
        else
            ++i;
    }
    p.Resize(count);
    // Goes through the stages by number, so the closed-form ones must stay next to each other in
    // the enumeration. They run on the survivors, with no lane times and no step.
    for (int s = kParticleStageRotationClosedForm; s <= kParticleStageForceClosedForm; ++s)
        if (ParticleModuleOps::StageOn(m, static_cast<ParticleRangeStage>(s)))
            ParticleModuleOps::Stage(static_cast<ParticleRangeStage>(s), job, p, 0, count, nullptr, 0.0f);
    SizeChain(job, p, 0, count);
}

// ---------------------------------------------------------------------------------------------------------
// Gravity, lights, physics queries

Vector3f ParticleSystemGravity(const ParticleSystemModuleSet& modules)
{
    // With a zero modifier gravity would have no effect, so physics is not asked and the
    // missing-module warning is not raised. The modifier itself is not applied here; the caller
    // multiplies by it.
    if (modules.initial.gravityModifier.scalar == 0.0f)
        return Vector3f::zero;
    if (IPhysics* physics = GetPhysicsInterface())
    {
        Vector3f g;
        physics->GetSceneGravity(g);
        return g;
    }
    // Update jobs of several systems ask at once; one of them warns.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true, std::memory_order_relaxed))
    {
        WarningString("The ParticleSystem uses a gravityModifier, but the Physics Module is stripped, so using a default value  of 9.81m/sec/sec "
                      "for gravity. Disable stripping in Player Settings to fix this.");
    }
    return Vector3f(0.0f, -9.81f, 0.0f);
}

void RegisterParticleLightCollection()
{
    LightProviderCallbacks& callbacks = GetLightProviderCallbacks();
    // Checked first so that repeated calls do not register the callback twice, which would add the
    // same lights twice.
    if (!callbacks.IsRegistered(&CollectParticleLights))
        callbacks.Register(&CollectParticleLights);
}

void UnregisterParticleLightCollection()
{
    LightProviderCallbacks& callbacks = GetLightProviderCallbacks();
    if (callbacks.IsRegistered(&CollectParticleLights))
        callbacks.Unregister(&CollectParticleLights);
}

void FlushParticlePhysicsQueries(ParticleUpdateManager& manager)
{
    for (size_t i = 0; i < manager.GetSystemCount(); ++i)
    {
        ParticleSystem& system = *manager.GetSystem(i);
        dynamic_array<uint8_t>& batch = system.GetState().physicsQueryBatch;
        if (batch.empty())
            continue;
        // The flush must come before the clear, since the queries are still in the system's state
        // at that point.
        ParticleModuleOps::flushPhysicsQueries(system);
        batch.clear();
    }
}

uint32_t ParticleEmissionCountDue(ParticleSystem& system, uint32_t& overTime, float before, float after, float duration)
{
    // The count comes from the installed hook. overTime tells the caller how many of the total are
    // to be spread over the step.
    return ParticleModuleOps::emissionCountDue(system, overTime, before, after, duration);
}

// Counts what falls due between two playback times and leaves the carry and spacing for the spawn
// that follows. It advances both the random generator and the carry, so calling it twice for one
// step would change the emission.
uint32_t ParticleEmissionCountFromRates(ParticleSystem& system, uint32_t& overTime, float before, float after, float duration)
{
    ParticlePlaybackState& state = system.GetState();
    const EmissionModule& emission = system.GetModules().emission;
    ParticleEmissionState& es = state.emissionState;
    const float r = RandomFromSeed(es.random.Next());
    // When the time has wrapped round, the window covers the end and the beginning of the loop:
    // from 4.9 to 0.1 with a duration of 5 it is 0.2 long.
    const float length = after >= before ? after - before : after + duration - before;
    const float rate = std::max(EvaluateMinMaxCurve(emission.rateOverTime, before / duration, r), 0.0f);
    const float amount = rate * length;
    // Fractions are saved for the next step. A rate of 125 over 0.02 s is 2.5: two particles now
    // and 0.5 carried, so the next such step gives three.
    const float due = amount + es.carry;
    const float whole = std::floor(due);
    es.carry = due - whole;
    // The distance between births as a fraction of the step, 0.4 for an amount of 2.5. A tiny
    // amount gets 1 instead of a huge quotient.
    es.spacing = amount >= 0.0001f ? 1.0f / amount : 1.0f;
    overTime = static_cast<uint32_t>(std::min(whole, 1e9f));
    uint32_t total = overTime;
    const int32_t n = std::clamp(emission.burstCount, 0, static_cast<int32_t>(EmissionModule::kMaxBursts));
    for (int32_t b = 0; b < n; ++b)
    {
        const float t = emission.bursts[b].time;
        // The window excludes its start and includes its end, so a burst on the border of two
        // steps fires once. A burst at time 0 would be missed by that rule, hence the exception
        // for a window starting at 0. After a wrap, either part of the window is enough.
        const bool inside = after >= before ? ((t > before || (before == 0.0f && t == 0.0f)) && t <= after) : (t > before || t <= after);
        // Bursts raise the total but not overTime, so they come after the spread particles and are
        // born at the end of the step.
        if (inside)
            total += static_cast<uint32_t>(std::clamp(emission.bursts[b].count.scalar, 0.0f, 1e6f));
    }
    return total;
}

namespace
{
// The initial module's start values when no module behaviour is installed: the start curves at the
// emission time, one straight-ahead direction from the emission matrix.
void DefaultInitialize(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, const Matrix4x4f& emission, float normalisedTime)
{
    InitialModule& initial = job.modules->initial;
    ParticleEmissionState& es = job.state->emissionState;
    const Vector3f origin = emission.GetPosition();
    // Kept at unit length because the start speed is multiplied in later. A matrix that flattens
    // the z axis to nothing falls back to plain z.
    Vector3f direction = emission.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
    const float length = Magnitude(direction);
    direction = length > 1e-5f ? direction / length : Vector3f(0.0f, 0.0f, 1.0f);
    const size_t count = p.GetParticleCount();
    // Runs to the end of the buffer, padding included, so later work on whole groups meets
    // initialised values.
    for (size_t i = first; i < count; ++i)
    {
        // One seed per particle, stored with it. The start values use fixed offsets from it, so
        // they are independent of each other yet can be derived again.
        const uint32_t seed = es.random.Next();
        const float lifetime = EvaluateMinMaxCurve(initial.startLifetime, normalisedTime, RandomFromSeed(seed + 1));
        p.positionX[i] = origin.x;
        p.positionY[i] = origin.y;
        p.positionZ[i] = origin.z;
        p.velocityX[i] = direction.x;
        p.velocityY[i] = direction.y;
        p.velocityZ[i] = direction.z;
        p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
        p.rotationZ[i] = EvaluateMinMaxCurve(initial.startRotationZ, normalisedTime, RandomFromSeed(seed + 2));
        if (p.has3DRotation)
            p.rotationX[i] = p.rotationY[i] = 0.0f;
        // Optional arrays are written only when their flag is set. Their slots need a value
        // because a reused slot may still hold that of an earlier particle.
        if (p.hasAngularVelocity)
        {
            p.angularVelocityZ[i] = 0.0f;
            if (p.has3DRotation)
                p.angularVelocityX[i] = p.angularVelocityY[i] = 0.0f;
        }
        if (p.hasRotationAxis)
        {
            p.rotationAxisX[i] = 0.0f;
            p.rotationAxisY[i] = 1.0f;
            p.rotationAxisZ[i] = 0.0f;
        }
        p.sizeX[i] = EvaluateMinMaxCurve(initial.startSizeX, normalisedTime, RandomFromSeed(seed + 3));
        if (p.has3DSize)
            p.sizeY[i] = p.sizeZ[i] = p.sizeX[i];
        if (p.hasCurrentSize)
        {
            p.currentSizeX[i] = p.sizeX[i];
            if (p.has3DSize)
                p.currentSizeY[i] = p.currentSizeZ[i] = p.sizeX[i];
        }
        if (p.hasBirthEmitterVelocity)
            p.birthEmitterVelocityX[i] = p.birthEmitterVelocityY[i] = p.birthEmitterVelocityZ[i] = 0.0f;
        p.color[i] = EvaluateMinMaxGradient(initial.startColor, normalisedTime, RandomFromSeed(seed + 4));
        p.randomSeed[i] = seed;
        p.ageNormalised[i] = 0.0f;
        // The inverse saves a division in each step. A lifetime of zero gets a huge value, so the
        // slightest age takes the particle past 100 without a division by zero.
        p.inverseStartLifetime[i] = lifetime > 0.0f ? 1.0f / lifetime : 1e30f;
    }
}

void Initialize(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, const Matrix4x4f& emission, float normalisedTime)
{
    // Goes through the hook table, so an installed initial module decides the start values.
    ParticleModuleOps::initialize(job, p, first, emission, normalisedTime);
}
} // namespace

void ParticleInitialStartValues(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, const Matrix4x4f& emission, float normalisedTime)
{
    // Makes the default start values reachable from outside, as the function that does the work is
    // local to this translation unit.
    DefaultInitialize(job, p, first, emission, normalisedTime);
}
