#pragma once
// The emission module: particles over time, over distance and in up to eight bursts, each of which may
// repeat; and the counting through which rates become whole particles with a carried fraction.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

struct ParticleEmissionState;
struct Vector3f;

struct ParticleBurst
{
    ORVIX_DECLARE_SERIALIZE(ParticleSystemEmissionBurst)
    ParticleBurst() { ResetMinMaxCurve(count, kMinMaxCurveScalar, 30.0f); }
    float time = 0.0f;
    MinMaxCurve count;
    // 0 repeats for ever.
    uint32_t cycleCount = 1;
    float repeatInterval = 0.01f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Version 1 kept the count as two whole numbers.
template<class TransferFunction>
void ParticleBurst::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(time, "time");
    transfer.Transfer(count, "countCurve");
    transfer.Transfer(cycleCount, "cycleCount");
    transfer.Transfer(repeatInterval, "repeatInterval");
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            uint32_t minCount = 0, maxCount = 0;
            transfer.Transfer(minCount, "minCount");
            transfer.Transfer(maxCount, "maxCount");
            ResetMinMaxCurve(count, minCount == maxCount ? kMinMaxCurveScalar : kMinMaxCurveRandomBetweenScalars, static_cast<float>(maxCount));
            count.minScalar = static_cast<float>(minCount);
            count.Rebuild();
        }
    }
}

class EmissionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(EmissionModule)
    static constexpr int kMaxBursts = 8;
    EmissionModule();
    MinMaxCurve rateOverTime, rateOverDistance;
    // The slots in place; the first burstCount are in use.
    ParticleBurst bursts[kMaxBursts];
    int32_t burstCount = 0;
};

// The particles due for the system time interval [t0, t1) (t1 < t0 when a looping cycle wrapped): rate
// plus bursts, the rate's part in `rateCount`. Steps the state's generator once even at rate 0.
uint64_t EmitCountForTime(ParticleEmissionState& state, uint64_t& rateCount, const EmissionModule& module, float t0, float t1, float length);
// The particles due for the distance the emitter moved in one step, evaluated at system time t.
uint64_t EmitCountForDistance(ParticleEmissionState& state, const EmissionModule& module, const Vector3f& emitterVelocity, float t,
    float deltaTime, float length);
// The particles of the bursts in use that fire in [t0, t1); repeats only with checkRepeats.
uint64_t CountBurstsInInterval(ParticleEmissionState& state, const EmissionModule& module, bool checkRepeats, float length, float t0, float t1);
// One burst's whole count at normalised time u.
uint64_t DrawBurstCount(ParticleEmissionState& state, const MinMaxCurve& count, float normalizedTime);
