/*
 * Gives new particles their start values and runs the opening part of the update, which applies
 * gravity and clears what later modules add to. Particles are started in two ways: one fills slots
 * that begin at age 0, the other works through a batch emitted in the past and writes particles
 * already partly aged. Both draw from the module's one generator in groups of four, so the order
 * and number of draws decide the result, and an extra draw shifts the ones after it. Values
 * inherited from a sub-emitter request are stored in the module beforehand and are read by the
 * first way only. The install function connects all this to the hooks.
 */
#include "Modules/Particles/ParticleModules/InitialModule.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleTransfer.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

namespace
{
// The rotation modules flip a particle's turn by the same draw.
constexpr uint32_t kRotationDirectionSalt = 0xFF2BB1A4u;
// A salt of its own keeps the gravity draw apart from the rotation draw, though both start from
// the same particle seed.
constexpr uint32_t kGravityModifierSalt = 0xE2B7C3C3u;

// Reads and writes the module's saved fields; the inherited values and the generator are left out,
// as they are state of the running system.
struct InitialModuleFields
{
    template<class TransferFunction>
    static void Transfer(InitialModule& m, TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        transfer.Transfer(m.startLifetime, "startLifetime");
        transfer.Transfer(m.startSpeed, "startSpeed");
        transfer.Transfer(m.startColor, "startColor");
        // The X size is saved under the plain name, and so is the Z rotation below: these are the
        // axes that count when the 3D switches are off.
        transfer.Transfer(m.startSizeX, "startSize");
        transfer.Transfer(m.startSizeY, "startSizeY");
        transfer.Transfer(m.startSizeZ, "startSizeZ");
        transfer.Transfer(m.startRotationX, "startRotationX");
        transfer.Transfer(m.startRotationY, "startRotationY");
        transfer.Transfer(m.startRotationZ, "startRotation");
        transfer.Transfer(m.randomizeRotationDirection, "randomizeRotationDirection");
        transfer.Transfer(m.maxNumParticles, "maxNumParticles");
        transfer.Transfer(m.size3D, "size3D");
        transfer.Transfer(m.rotation3D, "rotation3D");
        // The two bools take single bytes, so the stream is brought back to its alignment before
        // the curve that follows.
        transfer.Align();
        if constexpr (TransferFunction::IsConvertingRead())
        {
            // Up to version 2 the modifier was one float.
            if (transfer.IsVersionSmallerOrEqual(2))
            {
                // The float and the curve share one name, so an old value has to be read as a
                // float and the function left before the curve's own transfer. An old 0.5 becomes
                // a constant curve of 0.5; an absent value becomes 0.
                float modifier = 0.0f;
                transfer.Transfer(modifier, "gravityModifier");
                ResetMinMaxCurve(m.gravityModifier, kMinMaxCurveScalar, transfer.DidReadLastProperty() ? modifier : 0.0f);
                return;
            }
        }
        transfer.Transfer(m.gravityModifier, "gravityModifier");
    }
};

// Stores what a parent particle hands down to the particles started next. The values stay in the
// module until the next call, so a request has to be followed by a call with null before ordinary
// emission.
void InheritStartValues(InitialModule& m, const SubEmitterEmitRequest* request)
{
    if (request == nullptr)
    {
        // Without a request each value is the neutral one for its use: white, size and lifetime
        // are multiplied in, rotation is added. The zero axis makes the start code fall back to Z.
        m.inheritedColor = 0xFFFFFFFFu;
        for (int a = 0; a < 3; ++a)
        {
            m.inheritedSize[a] = 1.0f;
            m.inheritedRotation[a] = 0.0f;
            m.inheritedRotationAxis[a] = 0.0f;
        }
        m.lifetimeMultiplier = 1.0f;
        return;
    }
    m.inheritedColor = request->color;
    const Vector3f* values[3] = {&request->size, &request->rotation, &request->axis};
    // Sources and targets are paired by position, so the two arrays must keep the same order.
    float* targets[3] = {m.inheritedSize, m.inheritedRotation, m.inheritedRotationAxis};
    for (int v = 0; v < 3; ++v)
    {
        targets[v][0] = values[v]->x;
        targets[v][1] = values[v]->y;
        targets[v][2] = values[v]->z;
    }
    m.lifetimeMultiplier = request->lifetimeFactor;
}

void ResetInitialModule(ParticleSystemModule& module)
{
    InitialModule& m = static_cast<InitialModule&>(module);
    // Unlike the inherit-velocity and external-forces modules, this one is on after a reset.
    m.enabled = true;
    ResetMinMaxCurve(m.startLifetime, kMinMaxCurveScalar, 5.0f);
    ResetMinMaxCurve(m.startSpeed, kMinMaxCurveScalar, 5.0f);
    MinMaxGradientReset(m.startColor, kMinMaxGradientColor);
    // Both ends are set to white, so switching the gradient to a pair of colours does not bring up
    // a stale one.
    m.startColor.minColor = m.startColor.maxColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    for (MinMaxCurve* size : {&m.startSizeX, &m.startSizeY, &m.startSizeZ})
        ResetMinMaxCurve(*size, kMinMaxCurveScalar, 1.0f);
    for (MinMaxCurve* rotation : {&m.startRotationX, &m.startRotationY, &m.startRotationZ})
        ResetMinMaxCurve(*rotation, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(m.gravityModifier, kMinMaxCurveScalar, 0.0f);
    m.randomizeRotationDirection = 0.0f;
    m.maxNumParticles = 1000;
    m.size3D = m.rotation3D = false;
    // The inherited values are reset too; otherwise a reset module would go on tinting and scaling
    // by the last request.
    InheritStartValues(m, nullptr);
}

void CheckInitialModule(ParticleSystemModule& module, const ParticleSystemMainSettings&)
{
    InitialModule& m = static_cast<InitialModule&>(module);
    // The spawning code divides by the lifetime, and it also puts its own small floor under the
    // evaluated value.
    ClampParticleCurveScalar(m.startLifetime, 0.05f, 100000.0f);
    ClampParticleCurveScalar(m.startSpeed, -100000.0f, 100000.0f);
    ClampParticleCurveScalar(m.startSizeX, 0.0f, 100000.0f);
    ClampParticleCurveScalar(m.startSizeY, 0.0f, 100000.0f);
    ClampParticleCurveScalar(m.startSizeZ, 0.0f, 100000.0f);
    ClampParticleCurveScalar(m.gravityModifier, -100000.0f, 100000.0f);
    m.randomizeRotationDirection = ClampParticleSetting(m.randomizeRotationDirection, 0.0f, 1.0f);
    // A negative limit becomes 0; there is no upper bound here.
    m.maxNumParticles = std::max(m.maxNumParticles, 0);
}

// a * b / 255, rounded, per 8-bit channel.
uint32_t MultiplyColorBytes(uint32_t a, uint32_t b)
{
    // Adding 128 and folding the high byte back in divides by 255 without a division. For 255 *
    // 255: 65025 + 128 = 65153, plus 254 is 65407, and the shift gives 255. For 128 * 255: 32768
    // plus 128 is 32896, giving 128. A white factor therefore leaves a colour unchanged.
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const uint32_t p = ((a >> shift) & 0xFFu) * ((b >> shift) & 0xFFu) + 128u;
        out |= (((p + (p >> 8)) >> 8) & 0xFFu) << shift;
    }
    return out;
}

// What a new particle starts without: turning, noise, sub-emitter carries, light and trigger marks, trail
// points and custom data; its axis of rotation and the emitter velocity it was born with.
void ClearNewParticleState(ParticleStorage& p, size_t i, const Vector3f& axis, const Vector3f& emitterVelocity)
{
    // The flags tell which optional columns the storage has, so each write is guarded by its own.
    // The clearing matters because a slot can still hold the values of an earlier particle.
    if (p.hasAngularVelocity)
    {
        p.angularVelocityZ[i] = 0.0f;
        if (p.has3DRotation)
            p.angularVelocityX[i] = p.angularVelocityY[i] = 0.0f;
    }
    if (p.hasBirthEmitterVelocity)
    {
        p.birthEmitterVelocityX[i] = emitterVelocity.x;
        p.birthEmitterVelocityY[i] = emitterVelocity.y;
        p.birthEmitterVelocityZ[i] = emitterVelocity.z;
    }
    if (p.hasNoiseSum)
        p.noiseSumX[i] = p.noiseSumY[i] = p.noiseSumZ[i] = 0.0f;
    if (p.hasNoiseValue)
        p.noiseValueX[i] = p.noiseValueY[i] = p.noiseValueZ[i] = 0.0f;
    if (p.hasRotationAxis)
    {
        p.rotationAxisX[i] = axis.x;
        p.rotationAxisY[i] = axis.y;
        p.rotationAxisZ[i] = axis.z;
    }
    // The storage may report more accumulators than the two handled here, so the loop is bounded
    // by both.
    for (int a = 0; a < p.subEmitterAccumulatorCount && a < 2; ++a)
        p.subEmitterAccumulator[a][i] = 0.0f;
    // The bit sets are also checked by size, as the flag alone does not promise an entry for this
    // index.
    if (p.hasLightBits && i < p.lightBits.size())
        p.lightBits.Set(i, false);
    if (p.hasTriggerBits && i < p.insideTriggerBits.size())
        p.insideTriggerBits.Set(i, false);
    // With 8 columns the head starts at 7, so one step forward with wrap-around lands on 0, which
    // is also the start set below.
    if (p.hasTrails && i < p.trailCount.size())
    {
        // A reused slot keeps its last owner's head: the first point must land where the oldest is read.
        p.trailHead[i] = p.trailColumns != 0 ? p.trailColumns - 1 : 0;
        p.trailCount[i] = 0;
        p.trailStart[i] = 0;
    }
    for (int stream = 0; stream < 2; ++stream)
        if (p.hasCustomData[stream])
            for (int c = 0; c < 4; ++c)
                p.customData[stream][c][i] = 0.0f;
}

// The start values of the particles [first, count): every draw is one step of all four lanes of the
// module's generator, in a fixed order per group.
void InitialStartValues(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, const Matrix4x4f& emission, float normalisedTime)
{
    InitialModule& m = job.modules->initial;
    // The particles must already be counted in the storage: this only fills the slots from `first`
    // up to that count, and does nothing when there are none.
    const size_t count = p.GetParticleCount();
    const Vector3f origin = emission.GetPosition();
    Vector3f direction = emission.GetAxisZ();
    const float lengthSq = SqrMagnitude(direction);
    // A matrix with a collapsed Z axis gives a zero direction, where a plain division would give
    // NaN.
    direction = lengthSq > 1e-30f ? direction / std::sqrt(lengthSq) : Vector3f(0.0f, 0.0f, 0.0f);
    const Vector3f inheritedAxis(m.inheritedRotationAxis[0], m.inheritedRotationAxis[1], m.inheritedRotationAxis[2]);
    // A missing or almost zero inherited axis is replaced by Z, so the particle has a usable axis
    // to turn about.
    const Vector3f axis = SqrMagnitude(inheritedAxis) > 1e-5f ? inheritedAxis : Vector3f(0.0f, 0.0f, 1.0f);
    // The start curves are evaluated at the system's time, not at a particle's age, so the four
    // lanes share one value and differ only by their random draw.
    const float times[4] = {normalisedTime, normalisedTime, normalisedTime, normalisedTime};
    // Needs both the columns and the switch. When either is missing, the Y and Z draws are left
    // out entirely, so turning the switch on changes the random sequence that follows.
    const bool drawSize3D = p.has3DSize && m.size3D;
    const bool drawRotation3D = p.has3DRotation && m.rotation3D;

    for (size_t g = first; g < count; g += 4)
    {
        // The last group may be short, but the generator still steps all four lanes: first = 10
        // and count = 15 give a group of four and a group of one, and use up two whole groups of
        // draws.
        const size_t lanes = std::min<size_t>(4, count - g);
        uint32_t seeds[4];
        ParticleRandom4Next(m.random, seeds);
        float sign[4], r[4], v[4], size[4];
        // Comes from the particle's seed and costs the generator no step. With a setting of 0.25
        // about a quarter of the particles turn the other way.
        for (int k = 0; k < 4; ++k)
            sign[k] = DrawParticleRandom(seeds[k], kRotationDirectionSalt) > m.randomizeRotationDirection ? 1.0f : -1.0f;

        ParticleRandom4Floats(m.random, r);
        EvaluateMinMaxCurve(m.startLifetime, times, r, v);
        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = g + k;
            p.randomSeed[i] = seeds[k];
            p.positionX[i] = origin.x;
            p.positionY[i] = origin.y;
            p.positionZ[i] = origin.z;
            // Only the unit direction is stored; the start speed is not applied in this function.
            p.velocityX[i] = direction.x;
            p.velocityY[i] = direction.y;
            p.velocityZ[i] = direction.z;
            p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
            p.ageNormalised[i] = 0.0f;
            // What is stored is the inverse, so ageing can multiply. A drawn lifetime of 4 with a
            // multiplier of 0.5 gives 2 and stores 0.5; the floor keeps a zero lifetime from
            // dividing by zero.
            p.inverseStartLifetime[i] = 1.0f / std::max(1e-5f, m.lifetimeMultiplier * v[k]);
        }

        ParticleRandom4Floats(m.random, r);
        EvaluateMinMaxCurve(m.startSizeX, times, r, size);
        float sizeY[4], sizeZ[4];
        if (drawSize3D)
        {
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startSizeY, times, r, sizeY);
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startSizeZ, times, r, sizeZ);
        }
        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = g + k;
            // A curve can evaluate below zero, so the size is cut at 0 before scaling.
            const float e = std::max(0.0f, size[k]);
            p.sizeX[i] = m.inheritedSize[0] * e;
            if (p.has3DSize)
            {
                // Without separate draws, Y and Z reuse the X draw but keep their own inherited
                // factor: a draw of 2 with factors 1, 0.5 and 1 gives 2, 1 and 2.
                p.sizeY[i] = m.inheritedSize[1] * (drawSize3D ? std::max(0.0f, sizeY[k]) : e);
                p.sizeZ[i] = m.inheritedSize[2] * (drawSize3D ? std::max(0.0f, sizeZ[k]) : e);
            }
            if (p.hasCurrentSize)
            {
                // The current size starts as a copy, so it is valid even before anything has
                // changed the size.
                p.currentSizeX[i] = p.sizeX[i];
                if (p.has3DSize)
                {
                    p.currentSizeY[i] = p.sizeY[i];
                    p.currentSizeZ[i] = p.sizeZ[i];
                }
            }
        }

        // Z is drawn before X and Y because it is needed in both cases; the catch-up path keeps
        // the same order.
        ParticleRandom4Floats(m.random, r);
        EvaluateMinMaxCurve(m.startRotationZ, times, r, v);
        float rotationX[4], rotationY[4];
        if (drawRotation3D)
        {
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startRotationX, times, r, rotationX);
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startRotationY, times, r, rotationY);
        }
        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = g + k;
            // The sign flips the sum of inherited and drawn angle: 10 inherited and 30 drawn with
            // sign -1 give -40.
            p.rotationZ[i] = sign[k] * (m.inheritedRotation[2] + v[k]);
            if (p.has3DRotation)
            {
                p.rotationX[i] = drawRotation3D ? sign[k] * (m.inheritedRotation[0] + rotationX[k]) : 0.0f;
                p.rotationY[i] = drawRotation3D ? sign[k] * (m.inheritedRotation[1] + rotationY[k]) : 0.0f;
            }
        }

        ParticleRandom4Floats(m.random, r);
        uint32_t colors[4];
        EvaluateMinMaxGradient4(m.startColor, times, r, colors);
        for (size_t k = 0; k < lanes; ++k)
        {
            p.color[g + k] = MultiplyColorBytes(colors[k], m.inheritedColor);
            // The velocity at birth is recorded as zero on this path, while the catch-up path
            // passes the emitter's.
            ClearNewParticleState(p, g + k, axis, Vector3f::zero);
        }
    }
}

// Start values of one batch emitted in closed form, written from `spawned` on: candidates are drawn in
// groups of four, and a group whose four lanes would already have died is dropped after its lifetime draw.
// `ages`, when given, receives each spawned particle's time since its emission: after a dropped group a
// particle's slot no longer tells which candidate it was.
void InitialCatchUpStartValues(ParticleUpdateJobData& job, ParticleStorage& p, const Matrix4x4f& emission, const Vector3f& emitterVelocity,
    const DeferredEmitBatch& batch, size_t& spawned, float* ages)
{
    InitialModule& m = job.modules->initial;
    const float length = job.settings->duration;
    // A duration of 0 evaluates the curves at their start instead of dividing by zero.
    const float t = length > 0.0f ? batch.time / length : 0.0f;
    const float times[4] = {t, t, t, t};
    const Vector3f origin = emission.GetPosition();
    Vector3f direction = emission.GetAxisZ();
    const float lengthSq = SqrMagnitude(direction);
    direction = lengthSq > 1e-30f ? direction / std::sqrt(lengthSq) : Vector3f(0.0f, 0.0f, 0.0f);
    // No request plays a part in a catch-up batch, so the axis is plain Z and neither sizes,
    // angles nor colours are combined with inherited values.
    const Vector3f axis(0.0f, 0.0f, 1.0f);
    const bool drawSize3D = p.has3DSize && m.size3D;
    const bool drawRotation3D = p.has3DRotation && m.rotation3D;
    // The storage holds room for the batch rounded up to whole groups from the batch's first index.
    const size_t end = p.GetParticleCount();

    // A negative count is treated as an empty batch.
    const uint32_t count = static_cast<uint32_t>(std::max(batch.count, 0));
    // Two positions advance separately: j0 over the candidates and `spawned` over the slots.
    // `spawned` is handed back, so the next batch can continue where this one stopped.
    for (uint32_t j0 = 0; j0 < count && spawned < end; j0 += 4)
    {
        const size_t lanes = std::min<size_t>({4, count - j0, end - spawned});
        float r[4], lifetime[4], remaining[4], age[4];
        // The lifetime is drawn before the seeds, the reverse of InitialStartValues, so that a
        // dropped group costs one generator step only. The same generator state therefore gives
        // different particles on the two paths.
        ParticleRandom4Floats(m.random, r);
        EvaluateMinMaxCurve(m.startLifetime, times, r, lifetime);
        bool anyAlive = false;
        for (int k = 0; k < 4; ++k)
        {
            const uint32_t j = j0 + static_cast<uint32_t>(k);
            lifetime[k] = std::max(1e-6f, lifetime[k]);
            const bool spaced = j < batch.spacedCount;
            // The first spacedCount candidates lie apart in time, the others share the batch's
            // age. With spacing 0.125, first index 0 and j = 2 the extra age is 0.25; a batch age
            // of 1 then gives 1.25, and a lifetime of 5 leaves 3.75.
            const float spacedAge = spaced ? batch.spacing * (batch.firstSpacingIndex + static_cast<float>(j)) : 0.0f;
            remaining[k] = lifetime[k] - batch.age - spacedAge;
            age[k] = spaced ? batch.age + spacedAge : batch.age;
            anyAlive |= remaining[k] > 0.0f;
        }
        // `spawned` has not moved yet, so the next surviving group takes these slots and the
        // written range has no holes.
        if (!anyAlive)
            continue;

        // Slots are counted from here, not from j0, since the two part as soon as a group is
        // dropped.
        const size_t g = spawned;
        spawned += lanes;
        uint32_t seeds[4];
        ParticleRandom4Next(m.random, seeds);
        float sign[4], size[4], sizeY[4], sizeZ[4], rotationZ[4], rotationX[4], rotationY[4];
        for (int k = 0; k < 4; ++k)
            sign[k] = DrawParticleRandom(seeds[k], kRotationDirectionSalt) > m.randomizeRotationDirection ? 1.0f : -1.0f;
        ParticleRandom4Floats(m.random, r);
        EvaluateMinMaxCurve(m.startSizeX, times, r, size);
        if (drawSize3D)
        {
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startSizeY, times, r, sizeY);
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startSizeZ, times, r, sizeZ);
        }
        ParticleRandom4Floats(m.random, r);
        EvaluateMinMaxCurve(m.startRotationZ, times, r, rotationZ);
        if (drawRotation3D)
        {
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startRotationX, times, r, rotationX);
            ParticleRandom4Floats(m.random, r);
            EvaluateMinMaxCurve(m.startRotationY, times, r, rotationY);
        }
        ParticleRandom4Floats(m.random, r);
        uint32_t colors[4];
        EvaluateMinMaxGradient4(m.startColor, times, r, colors);

        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = g + k;
            p.randomSeed[i] = seeds[k];
            p.positionX[i] = origin.x;
            p.positionY[i] = origin.y;
            p.positionZ[i] = origin.z;
            p.velocityX[i] = direction.x;
            p.velocityY[i] = direction.y;
            p.velocityZ[i] = direction.z;
            p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
            p.inverseStartLifetime[i] = 1.0f / lifetime[k];
            // Turns the remaining time into a percentage of the life already spent: 3.75 left of 5
            // gives 25. A kept group can include a lane whose time has run out, and its value is
            // then 100 or more.
            p.ageNormalised[i] = (1.0f - remaining[k] / lifetime[k]) * 100.0f;
            const float e = std::max(0.0f, size[k]);
            p.sizeX[i] = e;
            if (p.has3DSize)
            {
                p.sizeY[i] = drawSize3D ? std::max(0.0f, sizeY[k]) : e;
                p.sizeZ[i] = drawSize3D ? std::max(0.0f, sizeZ[k]) : e;
            }
            if (p.hasCurrentSize)
            {
                p.currentSizeX[i] = p.sizeX[i];
                if (p.has3DSize)
                {
                    p.currentSizeY[i] = p.sizeY[i];
                    p.currentSizeZ[i] = p.sizeZ[i];
                }
            }
            p.rotationZ[i] = sign[k] * rotationZ[k];
            if (p.has3DRotation)
            {
                p.rotationX[i] = drawRotation3D ? sign[k] * rotationX[k] : 0.0f;
                p.rotationY[i] = drawRotation3D ? sign[k] * rotationY[k] : 0.0f;
            }
            // Written as drawn, without the inherited tint.
            p.color[i] = colors[k];
            ClearNewParticleState(p, i, axis, emitterVelocity);
            if (ages != nullptr)
                ages[i] = age[k];
        }
    }
}

// Gravity over the range, the animated velocity cleared for the modules after, and the angular velocity
// cleared while a rotation module adds to it.
void InitialUpdate(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float* laneDt, float dt)
{
    const InitialModule& m = job.modules->initial;
    const ParticleSystemMainSettings& settings = *job.settings;
    const Vector3f g = ParticleSystemGravity(*job.modules);
    // This is the system's place in its cycle, so at a given moment particles of different ages
    // read the same point of the gravity curve.
    const float T = settings.duration > 0.0f ? job.state->time / settings.duration : 0.0f;
    const bool world = settings.simulationSpace == kParticleSimulationWorld;
    // Lane steps repeat every four particles counted from `from`; a null pointer means one step
    // for all.
    auto laneStep = [&](size_t i) { return laneDt != nullptr ? laneDt[(i - from) & 3] : dt; };
    // Gravity is a world direction, so it is turned into simulation space as a vector, without the
    // translation a point would get.
    auto toSystem = [&](const Vector3f& k) { return world ? k : job.state->worldToSimulation.MultiplyVector3(k); };

    if (m.gravityModifier.mode == kMinMaxCurveRandomBetweenCurves || m.gravityModifier.mode == kMinMaxCurveRandomBetweenScalars)
    {
        for (size_t i = from; i < to; ++i)
        {
            const Vector3f k = toSystem(g * laneStep(i));
            // Each particle needs its own modifier here. Taking it from the stored seed gives the
            // same draw in every step, so a particle does not flicker between light and heavy.
            const float modifier = EvaluateMinMaxCurve(m.gravityModifier, T, DrawParticleRandom(p.randomSeed[i], kGravityModifierSalt));
            p.velocityX[i] += k.x * modifier;
            p.velocityY[i] += k.y * modifier;
            p.velocityZ[i] += k.z * modifier;
        }
    }
    else if (SqrMagnitude(g) > 1e-8f)
    {
        // The remaining modes do not differ between particles, so one evaluation serves the whole
        // range. Gravity of -9.81 with modifier 2 and a step of 0.1 changes the velocity by
        // -1.962.
        const float modifier = EvaluateMinMaxCurve(m.gravityModifier, T, 1.0f);
        for (size_t i = from; i < to; ++i)
        {
            const Vector3f k = toSystem(g * (modifier * laneStep(i)));
            p.velocityX[i] += k.x;
            p.velocityY[i] += k.y;
            p.velocityZ[i] += k.z;
        }
    }
    // Modules such as inherit velocity add to this afterwards, so it must be zeroed in each step
    // and before they run.
    for (size_t i = from; i < to; ++i)
        p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
    const ParticleSystemModuleSet& modules = *job.modules;
    // Without an enabled rotation module nothing is cleared, and the column keeps what it holds.
    if (p.hasAngularVelocity && (modules.rotation.enabled || modules.rotationBySpeed.enabled))
        for (size_t i = from; i < to; ++i)
        {
            p.angularVelocityZ[i] = 0.0f;
            if (p.has3DRotation)
                p.angularVelocityX[i] = p.angularVelocityY[i] = 0.0f;
        }
}

// The first three rows reach into the system's main settings and carry no module prefix; the
// others use the saved names, so plain startSize means X and plain startRotation means Z.
const ParticleBindingRow kInitialModuleBindingRows[] = {
    PARTICLE_BIND_SETTINGS("looping", kParticleBindingBool, looping),
    PARTICLE_BIND_SETTINGS("simulationSpeed", kParticleBindingFloat, simulationSpeed),
    PARTICLE_BIND_SETTINGS("startDelay", kParticleBindingCurveScalar, startDelay),
    PARTICLE_BIND_CURVE("InitialModule.startLifetime", initial.startLifetime),
    PARTICLE_BIND_CURVE("InitialModule.startSpeed", initial.startSpeed),
    PARTICLE_BIND_CURVE("InitialModule.startSize", initial.startSizeX),
    PARTICLE_BIND_CURVE("InitialModule.startSizeY", initial.startSizeY),
    PARTICLE_BIND_CURVE("InitialModule.startSizeZ", initial.startSizeZ),
    PARTICLE_BIND_CURVE("InitialModule.startRotationX", initial.startRotationX),
    PARTICLE_BIND_CURVE("InitialModule.startRotationY", initial.startRotationY),
    PARTICLE_BIND_CURVE("InitialModule.startRotation", initial.startRotationZ),
    PARTICLE_BIND_GRADIENT("InitialModule.startColor", initial.startColor),
    PARTICLE_BIND_FLOAT("InitialModule.randomizeRotationDirection", initial.randomizeRotationDirection),
    PARTICLE_BIND_CURVE("InitialModule.gravityModifier", initial.gravityModifier),
};
} // namespace

PARTICLE_DEFINE_MODULE_BINDINGS(InitialModule, kInitialModuleBindingRows)

void InstallInitialModule(ParticleModuleHooks& hooks)
{
    // The reset, check, seeding and spawning hooks have to be in place before a system uses this
    // module.
    SetParticleModuleTransfer<InitialModule, InitialModuleFields>(hooks);
    hooks.reset[kParticleModuleInitialModule] = &ResetInitialModule;
    hooks.checkConsistency[kParticleModuleInitialModule] = &CheckInitialModule;
    // The awake and a new play start the start values over from the system's seed of that moment.
    auto seed = [](ParticleSystemModule& m, uint32_t s) { static_cast<InitialModule&>(m).random.Seed(s); };
    // Awake and restart share one function, so a replay with the same seed begins with the same
    // sequence of draws.
    hooks.awake[kParticleModuleInitialModule] = seed;
    hooks.restart[kParticleModuleInitialModule] = seed;
    hooks.initialize = &InitialStartValues;
    hooks.spawnBatch = &InitialCatchUpStartValues;
    hooks.initialUpdate = &InitialUpdate;
    hooks.initialInherit = &InheritStartValues;
    // The readers hand everything over as a float: switches become 1 or 0, and a whole number is
    // exact up to 16777216.
    RegisterParticleSettingReader(kParticleSettingMaxParticles,
        [](const ParticleSystemModuleSet& m) { return static_cast<float>(m.initial.maxNumParticles); });
    RegisterParticleSettingReader(kParticleSettingSize3D, [](const ParticleSystemModuleSet& m) { return m.initial.size3D ? 1.0f : 0.0f; });
    RegisterParticleSettingReader(kParticleSettingRotation3D, [](const ParticleSystemModuleSet& m) { return m.initial.rotation3D ? 1.0f : 0.0f; });
    RegisterParticleSettingReader(kParticleSettingRandomizeRotationDirection,
        [](const ParticleSystemModuleSet& m) { return m.initial.randomizeRotationDirection; });
}
