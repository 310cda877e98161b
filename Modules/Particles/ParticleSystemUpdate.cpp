/*
 * Runs the main update of one particle system. ParticleSystemUpdateBody derives the emitter
 * velocity, makes sure the optional arrays exist, emits over distance and hands the accumulated
 * time to the step loop. UpdateParticlesStep is the unit of work for one step: modules change
 * velocities, then particles age, move and die, then sizes, collisions, sub-emitters and trails
 * work on the result. Job data has to be initialised and prepared before the body runs, and the
 * body releases the shape and job data and empties the job's lists at its end.
 */
#include "Modules/Particles/ParticleSystemUpdate.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemTiming.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"

// Adds gravity to the velocities of [from, to). It handles only a constant modifier and returns
// without effect for curve modes or a modifier of 0.
void ParticleGravityPass(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float* laneDt, float dt)
{
    const float modifier = job.modules->initial.gravityModifier.scalar;
    if (modifier == 0.0f || job.modules->initial.gravityModifier.mode != kMinMaxCurveScalar)
        return;
    Vector3f g = ParticleSystemGravity(*job.modules) * modifier;
    // Gravity is a world vector while velocities are in simulation space. Only its direction and
    // scale are converted, so the position of the system plays no part.
    if (job.settings->simulationSpace != kParticleSimulationWorld)
        g = job.state->worldToSimulation.MultiplyVector3(g);
    for (size_t i = from; i < to; ++i)
    {
        // laneDt holds four time steps that repeat from `from` on: particle from + 5 takes
        // laneDt[1]. Without it every particle takes dt.
        const float t = laneDt != nullptr ? laneDt[(i - from) & 3] : dt;
        p.velocityX[i] += g.x * t;
        p.velocityY[i] += g.y * t;
        p.velocityZ[i] += g.z * t;
    }
}

namespace
{
bool CurveModeIsCurve(const MinMaxCurve& c) { return c.mode == kMinMaxCurveCurve || c.mode == kMinMaxCurveRandomBetweenCurves; }

const Type* RigidbodyType()
{
    // The lookup by name runs once, and its result is kept, null included.
    static const Type* type = FindTypeByName("Rigidbody");
    return type;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Job data

void InitParticleUpdateJobData(ParticleUpdateJobData& job, ParticleSystem& system)
{
    job.system = &system;
    job.settings = &system.GetSettings();
    job.state = &system.GetState();
    job.modules = &system.GetModules();
    job.particles = &system.GetParticles();
}

ParticleUpdateJobData* CreateParticleUpdateJobData(ParticleSystem& system)
{
    // Has to be freed through DestroyParticleUpdateJobData, which uses the same allocator label.
    ParticleUpdateJobData* job = OrvixNew<ParticleUpdateJobData>(kMemTempJobAlloc);
    InitParticleUpdateJobData(*job, system);
    return job;
}

void DestroyParticleUpdateJobData(ParticleUpdateJobData* job)
{
    if (job != nullptr)
        OrvixDelete(job, kMemTempJobAlloc);
}

// Takes the velocity and position of the rigid body that carries the system, for the emitter
// velocity in the update body. It needs a playing world and a body that is not kinematic;
// otherwise hasRigidbodyVelocity drops to 0 and the emitter's own movement is used.
void UpdateRigidbodyVelocity(ParticleSystem& system)
{
    ParticlePlaybackState& state = system.GetState();
    const ParticleSystemMainSettings& settings = system.GetSettings();
    GameObject* go = system.GetGameObjectPtr();
    bool taken = false;
    Component* body = nullptr;
    if (GetWorldPlayingFlag() && settings.useRigidbodyForVelocity && go != nullptr && RigidbodyType() != nullptr)
    {
        // A body on the same object wins over one further up the hierarchy.
        body = go->QueryComponentByType(RigidbodyType());
        if (body == nullptr)
            body = FindComponentInParents(*go, RigidbodyType());
        IPhysics* physics = GetPhysicsInterface();
        if (body != nullptr && physics != nullptr && !physics->IsRigidbodyKinematic(body))
        {
            physics->GetRigidbodyVelocity(body, state.rigidbodyVelocity);
            taken = true;
        }
    }
    if (taken)
    {
        const Transform* t = body->GetGameObject().QueryComponent<Transform>();
        const Vector3f p = t != nullptr ? TransformGetLocalToWorldMatrix(*t).GetPosition() : Vector3f::zero;
        // On the first update, or when no body was used last time, there is no valid old position.
        // Taking the current one makes the body's displacement zero instead of a jump from a stale
        // point.
        state.previousRigidbodyPosition = !state.firstUpdate && state.hasRigidbodyVelocity ? state.rigidbodyPosition : p;
        state.rigidbodyPosition = p;
        state.hasRigidbodyVelocity = 1;
    }
    else
        state.hasRigidbodyVelocity = 0;
    // Only a curve needs each particle's birth velocity later; a constant is applied at birth.
    const InheritVelocityModule& inherit = system.GetModules().inheritVelocity;
    if (inherit.enabled && inherit.mode == 0 && CurveModeIsCurve(inherit.curve))
        system.GetParticles().EnsureBirthEmitterVelocity();
}

void PrepareUpdateJobData(ParticleUpdateJobData& job)
{
    UpdateRigidbodyVelocity(*job.system);
    ParticleModuleOps::prepareJob(job);
}

// ---------------------------------------------------------------------------------------------------------
// Update body

float ParticleSimulationStepSize(bool fixedStep, bool useUnscaledTime, float dt)
{
    const TimeManager* time = GetTimeManagerPtr();
    if (fixedStep)
    {
        // Outside a playing world, or without a time manager, the fixed step is 0.02 s whatever dt
        // is.
        if (!GetWorldPlayingFlag() || time == nullptr)
            return 0.02f;
        return useUnscaledTime ? time->GetFixedTime().unscaledDeltaTime : time->GetFixedDeltaTime();
    }
    const float maximum = time != nullptr ? time->GetMaximumParticleDeltaTime() : 0.03f;
    // Splits dt into equal parts no longer than the maximum: dt 0.1 with a maximum of 0.03 needs 4
    // parts, so the step is 0.025. A maximum of 0 or less turns the splitting off.
    if (maximum > 0.0f && maximum < dt)
        return dt / std::ceil(dt / maximum);
    return dt;
}

// Allocates the per-particle arrays that the enabled modules and the renderer will use. It has to
// run before emission and the step loop, whose stages work on these arrays directly.
void EnsureOptionalArrays(ParticleSystem& system)
{
    ParticleStorage& p = system.GetParticles();
    ParticleSystemModuleSet& m = system.GetModules();
    const ParticleRendererInfo renderer = ParticleRendererInfoOf(system);
    bool want3DRotation = false, want3DSize = false;
    if (renderer.renderMode == 4)
        p.EnsureRotationAxis();
    if (ParticleModuleFlag(m, kParticleSettingRotation3D))
        want3DRotation = true;
    if (ParticleModuleFlag(m, kParticleSettingSize3D))
        want3DSize = true;
    if (m.shape.enabled && ParticleModuleFlag(m, kParticleSettingShapeAlignToDirection))
        want3DRotation = true;
    if (m.rotation.enabled && m.rotation.separateAxes)
        want3DRotation = true;
    if (m.rotationBySpeed.enabled && ParticleModuleFlag(m, kParticleSettingRotationBySpeedSeparateAxes))
        want3DRotation = true;
    if (m.size.enabled && m.size.separateAxes)
        want3DSize = true;
    if (m.sizeBySpeed.enabled && ParticleModuleFlag(m, kParticleSettingSizeBySpeedSeparateAxes))
        want3DSize = true;
    if (want3DRotation)
        p.Ensure3DRotation();
    if (want3DSize)
        p.Ensure3DSize();
    if (m.rotation.enabled || m.rotationBySpeed.enabled)
        p.EnsureAngularVelocity();
    // The size modules write a current size beside the start size, so the start size stays
    // available as their input.
    if (m.size.enabled || m.sizeBySpeed.enabled)
        p.EnsureCurrentSize();
    // Birth velocities are kept only while an initial-mode curve reads them over the lifetime.
    if (m.inheritVelocity.enabled && m.inheritVelocity.mode == 0 && CurveModeIsCurve(m.inheritVelocity.curve))
        p.EnsureBirthEmitterVelocity();
    else
        p.ReleaseBirthEmitterVelocity();
    if (m.noise.enabled)
    {
        if (renderer.noiseSumStream)
            p.EnsureNoiseSum();
        if (renderer.noiseValueStream)
            p.EnsureNoiseValue();
        // Noise that changes the size needs its noise value kept per particle, even if the
        // renderer does not ask for it.
        if (m.noise.sizeAmount.scalar > 0.0f)
        {
            p.EnsureNoiseValue();
            p.EnsureCurrentSize();
        }
    }
    if (m.trail.enabled)
        p.EnsureTrails();
    else
        p.hasTrails = false;
    if (m.lights.enabled)
        p.EnsureLightBits();
    if (m.customData.enabled)
    {
        if (ParticleModuleSettingValue(m, kParticleSettingCustomData0Mode) != 0.0f)
            p.EnsureCustomData(0);
        if (ParticleModuleSettingValue(m, kParticleSettingCustomData1Mode) != 0.0f)
            p.EnsureCustomData(1);
    }
    ParticlePlaybackState& state = system.GetState();
    // The 3D flags drop only when no module wants them and the keep flags in the playback state
    // are clear, so 3D values that were asked for elsewhere survive a module being turned off.
    if (!want3DSize && !state.keep3DSize)
        p.has3DSize = false;
    if (!want3DRotation && !state.keep3DRotation)
        p.has3DRotation = false;
}

// Whether something inside a step reads the current particle size: drag by size, collision,
// triggers, light range, trail lifetime or sub-emitter inheritance. If nothing does, the step
// skips the size chain.
bool SizeNeededDuringStep(const ParticleUpdateJobData& job)
{
    const ParticleSystemModuleSet& m = *job.modules;
    if (m.clampVelocity.enabled && m.clampVelocity.drag.scalar != 0.0f && ParticleModuleFlag(m, kParticleSettingClampMultiplyDragBySize))
        return true;
    if (m.collision.enabled || m.trigger.enabled)
        return true;
    if (m.lights.enabled && ParticleModuleFlag(m, kParticleSettingLightsRange))
        return true;
    if (m.trail.enabled && ParticleModuleFlag(m, kParticleSettingTrailSizeAffectsLifetime))
        return true;
    if (m.sub.enabled && ParticleModuleFlag(m, kParticleSettingSubEmitterInheritsSize))
        return true;
    return false;
}

void SizeChain(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to)
{
    const ParticleSystemModuleSet& m = *job.modules;
    // Tells each stage whether an earlier one has already written sizes. It is set only when a
    // stage that is on reports that it wrote.
    bool wrote = false;
    for (int s = 0; s < kParticleSizeStageCount; ++s)
    {
        const ParticleSizeStage stage = static_cast<ParticleSizeStage>(s);
        if (ParticleModuleOps::SizeStageOn(m, stage) && ParticleModuleOps::SizeStage(stage, job, particles, from, to, wrote))
            wrote = true;
    }
}

// Runs the modules that change velocities and other values before the particles move. isStep marks
// a regular step of the whole system; only then does the shape advance, and it does so even when
// the range is empty.
void ModuleUpdateChain(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt, bool isStep)
{
    const ParticleSystemModuleSet& m = *job.modules;
    if (isStep && m.shape.enabled)
        ParticleModuleOps::shapeStep(job, dt);
    if (from == to)
    {
        // The noise field scrolls with every regular step of the system, whether or not particles live.
        if (isStep && ParticleModuleOps::StageOn(m, kParticleStageNoise))
            ParticleModuleOps::Stage(kParticleStageNoise, job, particles, from, to, laneDt, dt);
        return;
    }
    // The initial module goes first and the others follow in the order of the stage enum, so
    // reordering the enum changes the result of the simulation.
    ParticleModuleOps::initialUpdate(job, particles, from, to, laneDt, dt);
    for (int s = kParticleStageRotation; s <= kParticleStageCustomData; ++s)
        if (ParticleModuleOps::StageOn(m, static_cast<ParticleRangeStage>(s)))
            ParticleModuleOps::Stage(static_cast<ParticleRangeStage>(s), job, particles, from, to, laneDt, dt);
}

// Runs the stages that need the particles at their new positions, after the dead ones are gone.
void ModulePostUpdateChain(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, float dt)
{
    const size_t count = particles.GetParticleCount();
    // Sizes cover the whole buffer whatever range the step moved.
    if (SizeNeededDuringStep(job))
        SizeChain(job, particles, 0, count);
    const ParticleSystemModuleSet& m = *job.modules;
    for (int s = kParticleStageSubEmitters; s <= kParticleStageTrail; ++s)
    {
        if (!ParticleModuleOps::StageOn(m, static_cast<ParticleRangeStage>(s)))
            continue;
        // The collision entry appends the hits of its range to the event list, which records them only while
        // collision messages are on, and keeps it ordered by body for the messages.
        const bool collision = s == kParticleStageCollision && first < particles.GetParticleCount();
        if (collision)
            particles.SetRecordCollisionEvents(ParticleModuleFlag(m, kParticleSettingCollisionMessages));
        // The count is read again for each stage, so a stage that adds or removes particles does
        // not leave the next one with a stale range.
        ParticleModuleOps::Stage(static_cast<ParticleRangeStage>(s), job, particles, first, particles.GetParticleCount(), nullptr, dt);
        if (collision && particles.recordCollisionEvents && !particles.collisionEvents.empty())
            particles.SortCollisionEvents();
    }
    // When the trail module has been turned off, trail data left from earlier steps is dropped
    // here.
    if (!m.trail.enabled && particles.trailColumns != 0)
        particles.ClearAllTrails();
}

// Removes one particle by moving the last one into its slot: with count 5 and index 1, particle 4
// takes slot 1 and count becomes 4. The order of particles is not kept, and the storage keeps its
// old size until the caller resizes it.
void KillParticle(ParticleUpdateJobData& job, ParticleStorage& particles, size_t index, size_t& count)
{
    // The hook has to run first, while the slot still holds the dying particle's data.
    ParticleModuleOps::particleDies(job, particles, index);
    --count;
    if (index != count)
        particles.CopyParticle(index, count);
}

namespace
{
// Bit k set when lane k of the group at `group` (below `count`) is dead.
inline uint32_t DeadLanes(const float* age, size_t group, size_t count)
{
    const size_t lanes = std::min<size_t>(count - group, 4);
#if defined(__SSE__)
    // Only a full group is loaded at once; a shorter one at the end of the buffer goes through the
    // loop below. Dead lanes 1 and 3 give the mask 1010, which is 10.
    if (lanes == 4)
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(age + group), _mm_set1_ps(100.0f))));
#endif
    uint32_t mask = 0;
    for (size_t k = 0; k < lanes; ++k)
        mask |= (age[group + k] > 100.0f ? 1u : 0u) << k;
    return mask;
}

// Removes the dead particles from `first` on (four-lane groups, highest lane first, each group examined
// again until it holds no dead particle). With keepTrails a dead particle whose trail has points stays.
void RemoveDead(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, int64_t* counter, bool keepTrails)
{
    size_t count = p.GetParticleCount();
    const float* age = p.ageNormalised.data();
    for (size_t group = first; group < count;)
    {
        uint32_t dead = DeadLanes(age, group, count);
        bool removed = false;
        // Going from the highest lane down means that a lane filled from the end of the buffer is
        // not met again in this pass. With count 6 and lanes 1 and 3 dead, particle 5 moves to
        // slot 3 and particle 4 to slot 1.
        for (size_t k = 4; dead != 0 && k-- > 0;)
        {
            const size_t i = group + k;
            if (!(dead & (1u << k)) || i >= count)
                continue;
            // A kept particle does not count as removed. Otherwise the group would be examined
            // again without end.
            if (keepTrails && p.hasTrails && i < p.trailCount.size() && p.trailCount[i] != 0)
                continue;
            KillParticle(job, p, i, count);
            // The caller's counter follows each removal but stops at zero.
            if (counter != nullptr && *counter > 0)
                --*counter;
            removed = true;
        }
        // After a removal the same group is checked again, because a particle moved in from the
        // end can be dead itself.
        if (!removed)
            group += 4;
    }
    p.Resize(count);
}

// age = min(age + ageStep / lifetime, 100.00001); position += (velocity + animated velocity) x dt, over
// [from, to), four at a time where the arrays have room for whole groups.
void AgeAndMove(ParticleStorage& p, size_t from, size_t to, float ageStep, float dt)
{
    float* age = p.ageNormalised.data();
    const float* inv = p.inverseStartLifetime.data();
    float* pos[3] = {p.positionX.data(), p.positionY.data(), p.positionZ.data()};
    const float* vel[3] = {p.velocityX.data(), p.velocityY.data(), p.velocityZ.data()};
    const float* anim[3] = {p.animatedVelocityX.data(), p.animatedVelocityY.data(), p.animatedVelocityZ.data()};
    auto one = [&](size_t i) {
        // Age runs from 0 to 100. In float the cap lies just above 100, so a capped particle still
        // passes the age > 100 test for death.
        age[i] = std::min(age[i] + ageStep * inv[i], 100.00001f);
        for (int c = 0; c < 3; ++c)
            pos[c][i] += (vel[c][i] + anim[c][i]) * dt;
    };
    size_t i = from;
#if defined(__SSE__)
    for (; i < to && (i & 3) != 0; ++i)
        one(i);
    // The last group may take in unused slots when the capacity has room: 10 particles with
    // capacity 12 end at 12, with capacity 10 at 8. `to` therefore has to be the particle count,
    // or live particles beyond it would move as well.
    const size_t end = ParticleRoundUp4(to) <= p.GetCapacity() ? ParticleRoundUp4(to) : (to & ~size_t(3));
    const __m128 step = _mm_set1_ps(ageStep), limit = _mm_set1_ps(100.00001f), t = _mm_set1_ps(dt);
    for (; i < end; i += 4)
    {
        _mm_storeu_ps(age + i, _mm_min_ps(_mm_add_ps(_mm_loadu_ps(age + i), _mm_mul_ps(step, _mm_loadu_ps(inv + i))), limit));
        for (int c = 0; c < 3; ++c)
            _mm_storeu_ps(pos[c] + i, _mm_add_ps(_mm_loadu_ps(pos[c] + i), _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(vel[c] + i), _mm_loadu_ps(anim[c] + i)), t)));
    }
#endif
    for (; i < to; ++i)
        one(i);
}
} // namespace

// Ages, moves and removes the particles from `first` on, then turns those that remain. Rotation
// comes after the removal, so no work is spent on particles that are gone.
void AgeAndKillParticles(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, float dt, int64_t* newCountCounter)
{
    // Age is in hundredths of the lifetime: dt 0.02 gives 2, and a particle living 2 s gains 2 x
    // 0.5 = 1 per step and lasts 100 steps.
    const float ageStep = dt * 100.0f;
    const size_t count = p.GetParticleCount();
    const bool trailsOutlive = job.modules->trail.enabled && !ParticleModuleFlag(*job.modules, kParticleSettingTrailDieWithParticles);
    if (trailsOutlive)
    {
        // Dead particles stop where they died while their trail runs out.
        float* age = p.ageNormalised.data();
        const float* inv = p.inverseStartLifetime.data();
        for (size_t i = first; i < count; ++i)
        {
            // Ageing is done here and not in AgeAndMove, because the velocities of newly dead
            // particles have to be zero before anything moves.
            age[i] = std::min(age[i] + ageStep * inv[i], 100.00001f);
            if (age[i] > 100.0f)
            {
                p.velocityX[i] = p.velocityY[i] = p.velocityZ[i] = 0.0f;
                p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
            }
        }
        // An age step of 0 leaves the ages as they are, so this call only moves the particles.
        AgeAndMove(p, first, count, 0.0f, dt);
    }
    else
        AgeAndMove(p, first, count, ageStep, dt);
    RemoveDead(job, p, first, newCountCounter, trailsOutlive);
    if (p.hasAngularVelocity)
    {
        const size_t left = p.GetParticleCount();
        for (size_t i = first; i < left; ++i)
            p.rotationZ[i] += p.angularVelocityZ[i] * dt;
        if (p.has3DRotation)
            for (size_t i = first; i < left; ++i)
            {
                p.rotationX[i] += p.angularVelocityX[i] * dt;
                p.rotationY[i] += p.angularVelocityY[i] * dt;
            }
    }
}

void UpdateParticlesStep(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, int64_t* newCountCounter, float dt)
{
    // The order is fixed: velocities must be final before the move, and collisions, sub-emitters
    // and trails must see the positions after it.
    ModuleUpdateChain(job, particles, first, particles.GetParticleCount(), nullptr, dt, true);
    AgeAndKillParticles(job, particles, first, dt, newCountCounter);
    ModulePostUpdateChain(job, particles, first, dt);
}

void ParticleSystemUpdateBody(ParticleUpdateJobData& job, uint32_t flags, int64_t raycastBudget, float dt)
{
    ParticleSystem& system = *job.system;
    ParticlePlaybackState& state = *job.state;
    const ParticleSystemMainSettings& settings = *job.settings;
    ParticleSystemModuleSet& modules = *job.modules;
    ParticleStorage& particles = *job.particles;

    if (modules.sub.enabled && !job.birth.empty())
        particles.EnsureSubEmitterAccumulators(static_cast<int>(std::min<size_t>(job.birth.size(), 2)));
    // Rounded up to a multiple of four, with negative budgets taken as 0: 5 becomes 8, and 0 stays
    // 0.
    state.raycastBudget = static_cast<uint64_t>((std::max<int64_t>(raycastBudget, 0) + 3) & ~int64_t(3));
    const Vector3f emitter = state.simulationToWorld.GetPosition();
    if (state.firstUpdate)
    {
        // A new system has no earlier position. Using the current one keeps the first emitter
        // velocity at zero instead of measuring a jump.
        state.previousEmitterPosition = emitter;
        // The delay is drawn only for a system that starts at time 0 and was never culled. It
        // depends on the seed alone, so the same seed gives the same delay.
        if (state.time == 0.0f && state.cullTime == 0.0)
            state.startDelayRemaining = EvaluateMinMaxCurve(settings.startDelay, 0.0f, RandomFromSeed(settings.randomSeed));
        state.firstUpdate = 0;
    }
    // A very small dt would blow up the division, so the last velocity is kept. This uses the
    // unscaled dt: simulation speed does not change how fast the emitter moves.
    if (dt > 1e-4f && state.playState == kParticleStatePlaying)
    {
        if (state.hasRigidbodyVelocity)
            state.emitterVelocity = (emitter - state.previousEmitterPosition - (state.rigidbodyPosition - state.previousRigidbodyPosition)) / dt +
                                    state.rigidbodyVelocity;
        else
            state.emitterVelocity = (emitter - state.previousEmitterPosition) / dt;
    }
    // The events of the previous update stay readable until here.
    particles.collisionEvents.clear();
    EnsureOptionalArrays(system);
    if (modules.collision.enabled)
        ParticleModuleOps::collisionPrepareUpdate(job);

    // A negative speed counts as 0. Without the fixed step flag that makes the step 0, and the
    // simulation below is skipped.
    const float scaledDt = std::max(settings.simulationSpeed, 0.0f) * dt;
    const float step = ParticleSimulationStepSize((flags & kParticleUpdateFixedStep) != 0, settings.useUnscaledTime, scaledDt);
    if (step >= 1e-5f)
    {
        if (state.playState == kParticleStatePlaying)
        {
            state.accumulatedTime += scaledDt;
            if (!state.stopEmitting && modules.emission.enabled && modules.emission.rateOverDistance.scalar > 0.0f &&
                ParticleModuleOps::IsFilled(&ParticleModuleHooks::emissionDistanceCount))
            {
                // Emission over distance is counted once for the whole update, not per step. The
                // end time wraps for a looping system, so 4.9 + 0.2 with duration 5 ends at 0.1;
                // otherwise it stops at the duration.
                const float T = state.accumulatedTime + state.time;
                const float tEnd = settings.looping ? std::fmod(T, settings.duration) : std::min(settings.duration, T);
                const uint32_t count = ParticleModuleOps::emissionDistanceCount(system, state.emitterVelocity, state.time, tEnd, scaledDt, settings.duration);
                EmitParticles(job, particles, count, count, tEnd, scaledDt, 0.0f);
            }
            ParticleSystemStepLoop(job, particles, flags, step);
            // In closed-form mode the batches are held back during the loop and become particles
            // here, so this has to follow the loop.
            if (flags & kParticleUpdateClosedForm)
                SpawnDeferredEmitBatches(job, particles);
        }
        // Bounds come last, from the final positions. They are recomputed for a paused system too.
        ComputeParticleSystemBounds(system);
        if (modules.trail.enabled)
            particles.UpdateTrailVertexTotal();
    }
    // The release runs on every path, also when the step was too small to simulate. A new early
    // return above would leave the shape data held and the lists filled for the next use of the
    // job.
    for (const ParticleJobSubEmitter& sub : job.subEmitters)
        if (sub.system != nullptr)
            ParticleModuleOps::shapeReleaseJobData(job, sub.system->GetModules().shape);
    ParticleModuleOps::shapeReleaseJobData(job, modules.shape);
    ParticleModuleOps::releaseJob(job);
    job.subEmitters.clear();
    job.birth.clear();
    job.collision.clear();
    job.death.clear();
}
