/*
 * Works out how many particles a step owes, from a rate over time, a rate over distance moved and
 * timed bursts. The hooks CountDue and DistanceDue call EmitCountForTime and EmitCountForDistance
 * and narrow their results to 32 bits. Both functions work on the system's ParticleEmissionState,
 * which holds the random stream, the fraction of a particle carried over and the spacing. Since
 * draws advance that one stream, the number and order of calls decide later results. The rest of
 * the code loads the module, converts older layouts, and resets, bounds and binds its fields.
 */
#include "Modules/Particles/ParticleModules/EmissionModule.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleTransfer.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Foundation/Math/Vector3.h"

namespace
{
// Advances the shared stream by one, so adding or dropping a call shifts the draws that follow it.
float EmissionRandom(ParticleEmissionState& state) { return ParticleRandomBitsToFloat(state.random.Next()); }

void SetBurstCount(ParticleBurst& burst, int32_t low, int32_t high)
{
    // Equal ends make a constant, which DrawBurstCount returns without touching the random stream.
    ResetMinMaxCurve(burst.count, low == high ? kMinMaxCurveScalar : kMinMaxCurveRandomBetweenScalars, static_cast<float>(high));
    burst.count.minScalar = static_cast<float>(low);
    burst.count.Rebuild();
}

struct EmissionModuleFields
{
    template<class TransferFunction>
    static void Transfer(EmissionModule& m, TransferFunction& transfer)
    {
        // ConvertOldLayouts compares against this number: data of versions 1 to 3 is converted,
        // version 4 is not.
        transfer.SetVersion(4);
        transfer.Transfer(m.rateOverTime, "rateOverTime");
        transfer.Transfer(m.rateOverDistance, "rateOverDistance");
        transfer.Transfer(m.burstCount, "m_BurstCount");
        transfer.Align();

        // The slots in use travel as an array; a stored array longer than the slots is read whole and its
        // extra elements dropped.
        dynamic_array<ParticleBurst> stored(kMemTempAlloc);
        // The burst count has to be transferred before this, since on a read the count just loaded
        // is used here. The clamp stops a bad count from indexing past the slots.
        const int32_t inUse = std::clamp(m.burstCount, 0, static_cast<int32_t>(EmissionModule::kMaxBursts));
        if constexpr (!TransferFunction::IsReading())
            for (int32_t i = 0; i < inUse; ++i)
                stored.push_back(m.bursts[i]);
        // The array starts with the current slots, so their values remain if the transfer leaves
        // it untouched.
        if constexpr (TransferFunction::IsConvertingRead())
            for (int32_t i = 0; i < inUse; ++i)
                stored.push_back(m.bursts[i]);
        transfer.Transfer(stored, "m_Bursts");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
        {
            const size_t n = std::min<size_t>(stored.size(), EmissionModule::kMaxBursts);
            for (size_t i = 0; i < n; ++i)
                m.bursts[i] = stored[i];
            // Slots past the stored elements give up their count curves; their times, cycles and
            // intervals stay as they were.
            for (size_t i = n; i < EmissionModule::kMaxBursts; ++i)
                MinMaxCurveDestroy(m.bursts[i].count);
        }
        else if constexpr (!std::is_same_v<TransferFunction, TypeTreeBuilder>)
        {
            // The remapper may have visited references of the copies.
            for (int32_t i = 0; i < inUse; ++i)
                m.bursts[i] = stored[i];
        }

        if constexpr (TransferFunction::IsConvertingRead())
            ConvertOldLayouts(m, transfer);
    }

    template<class TransferFunction>
    static void ConvertOldLayouts(EmissionModule& m, TransferFunction& transfer)
    {
        // These steps add up: version 3 data passes through the second block, version 2 through
        // the first two, and version 1 through all three, in this order.
        if (transfer.IsVersionSmallerOrEqual(2))
        {
            int32_t type = 0;
            MinMaxCurve rate;
            transfer.Transfer(type, "m_Type");
            transfer.Transfer(rate, "rate");
            // Without a stored rate, the local defaults must not overwrite the two rates already
            // in the module.
            if (transfer.DidReadLastProperty())
            {
                // One rate used to serve both purposes, with the type choosing which. A non-zero
                // type means distance, and bursts are then switched off as well.
                if (type != 0)
                {
                    m.rateOverDistance = rate;
                    ResetMinMaxCurve(m.rateOverTime, kMinMaxCurveScalar, 0.0f);
                    m.burstCount = 0;
                }
                else
                {
                    m.rateOverTime = rate;
                    ResetMinMaxCurve(m.rateOverDistance, kMinMaxCurveScalar, 0.0f);
                }
            }
        }
        if (transfer.IsVersionSmallerOrEqual(3))
        {
            static const char* const kCount[] = {"cnt0", "cnt1", "cnt2", "cnt3"};
            static const char* const kCountMax[] = {"cntmax0", "cntmax1", "cntmax2", "cntmax3"};
            static const char* const kTime[] = {"time0", "time1", "time2", "time3"};
            for (int i = 0; i < 4; ++i)
            {
                int32_t low = 0, high = 0;
                float time = 0.0f;
                transfer.Transfer(low, kCount[i]);
                transfer.Transfer(high, kCountMax[i]);
                transfer.Transfer(time, kTime[i]);
                SetBurstCount(m.bursts[i], low, high);
                m.bursts[i].time = time;
            }
        }
        // Has to follow the block above, which also sets the burst times. There a lone count of 30
        // would be paired with a maximum of 0 and become a random range; here 30 is used for both
        // ends, giving a constant.
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            static const char* const kCount[] = {"cnt0", "cnt1", "cnt2", "cnt3"};
            for (int i = 0; i < 4; ++i)
            {
                int32_t count = 0;
                transfer.Transfer(count, kCount[i]);
                SetBurstCount(m.bursts[i], count, count);
            }
        }
    }
};

void ResetEmissionModule(ParticleSystemModule& module)
{
    EmissionModule& m = static_cast<EmissionModule&>(module);
    m.enabled = true;
    ResetMinMaxCurve(m.rateOverTime, kMinMaxCurveScalar, 10.0f);
    ResetMinMaxCurve(m.rateOverDistance, kMinMaxCurveScalar, 0.0f);
    // The slots are filled although none is in use, so raising the burst count gives a working
    // burst: 30 particles at time 0, fired once.
    for (ParticleBurst& burst : m.bursts)
    {
        burst.time = 0.0f;
        ResetMinMaxCurve(burst.count, kMinMaxCurveScalar, 30.0f);
        burst.cycleCount = 1;
        burst.repeatInterval = 0.01f;
    }
    m.burstCount = 0;
}

// Makes the later casts to an integer well defined: 2.9 becomes 2, -3 and NaN become 0, and
// infinity becomes 1e9.
float WholeCount(float value) { return std::isnan(value) ? 0.0f : std::max(0.0f, std::trunc(std::min(value, 1e9f))); }

void CheckEmissionModule(ParticleSystemModule& module, const ParticleSystemMainSettings& main)
{
    EmissionModule& m = static_cast<EmissionModule&>(module);
    ClampParticleCurveScalar(m.rateOverTime, 0.0f, INFINITY);
    ClampParticleCurveScalar(m.rateOverDistance, 0.0f, INFINITY);
    m.burstCount = ClampParticleSetting(m.burstCount, 0, EmissionModule::kMaxBursts);
    for (int32_t i = 0; i < m.burstCount; ++i)
    {
        ParticleBurst& burst = m.bursts[i];
        burst.time = ClampParticleSetting(burst.time, 0.0f, main.duration);
        burst.count.scalar = WholeCount(burst.count.scalar);
        burst.count.Rebuild();
        burst.count.minScalar = WholeCount(burst.count.minScalar);
        // Seen as a signed number, a count with its top bit set is negative. It becomes 0, which
        // CountBurstsInInterval takes as repeating without end.
        if (static_cast<int32_t>(burst.cycleCount) < 0)
            burst.cycleCount = 0;
        // The lower limit also keeps the divisor in CountBurstsInInterval above zero.
        burst.repeatInterval = ClampParticleSetting(burst.repeatInterval, 0.01f, INFINITY);
    }
}

uint32_t CountDue(ParticleSystem& system, uint32_t& overTime, float before, float after, float duration)
{
    uint64_t rate = 0;
    const uint64_t total = EmitCountForTime(system.GetState().emissionState, rate, system.GetModules().emission, before, after, duration);
    // overTime receives the rate's share and the return value is the total with bursts. The rate
    // count can reach 1e18, so both are capped where a plain cast would wrap round to a small
    // number.
    overTime = static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

uint32_t DistanceDue(ParticleSystem& system, const Vector3f& emitterVelocity, float, float timeAfter, float dt, float duration)
{
    const uint64_t n = EmitCountForDistance(system.GetState().emissionState, system.GetModules().emission, emitterVelocity, timeAfter, dt, duration);
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

// The burst count stays within the slots whatever an animation writes.
bool BurstCountFilter(ParticleSystem&, float& value)
{
    // std::clamp would let NaN through, so it is turned down first.
    if (std::isnan(value))
        return false;
    value = std::clamp(value, 0.0f, static_cast<float>(EmissionModule::kMaxBursts));
    return true;
}

#define EMISSION_BURST_COUNT(i) PARTICLE_BIND_CURVE("EmissionModule.m_Bursts.Array.data[" #i "].countCurve", emission.bursts[i].count)
#define EMISSION_BURST_TIME(i) PARTICLE_BIND_FLOAT("EmissionModule.m_Bursts.Array.data[" #i "].time", emission.bursts[i].time)
#define EMISSION_BURST_CYCLES(i) \
    {"EmissionModule.m_Bursts.Array.data[" #i "].cycleCount", kParticleBindingUInt, 0, 0, PARTICLE_BINDING_MODULE_FIELD(emission.bursts[i].cycleCount), nullptr}
#define EMISSION_BURST_INTERVAL(i) PARTICLE_BIND_FLOAT("EmissionModule.m_Bursts.Array.data[" #i "].repeatInterval", emission.bursts[i].repeatInterval)
// The index is pasted into the binding path, as in "EmissionModule.m_Bursts.Array.data[2].time",
// so the slots are spelled out as literals. The list must grow along with kMaxBursts.
#define EMISSION_EACH_BURST(X) X(0), X(1), X(2), X(3), X(4), X(5), X(6), X(7)

const ParticleBindingRow kEmissionModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(EmissionModule, emission),
    PARTICLE_BIND_CURVE("EmissionModule.rateOverTime", emission.rateOverTime),
    PARTICLE_BIND_CURVE("EmissionModule.rateOverDistance", emission.rateOverDistance),
    EMISSION_EACH_BURST(EMISSION_BURST_COUNT),
    EMISSION_EACH_BURST(EMISSION_BURST_TIME),
    EMISSION_EACH_BURST(EMISSION_BURST_CYCLES),
    EMISSION_EACH_BURST(EMISSION_BURST_INTERVAL),
    PARTICLE_BIND_INT_FILTERED("EmissionModule.m_BurstCount", emission.burstCount, &BurstCountFilter),
};
} // namespace

uint64_t DrawBurstCount(ParticleEmissionState& state, const MinMaxCurve& count, float normalizedTime)
{
    if (count.mode == kMinMaxCurveScalar)
        return static_cast<uint64_t>(WholeCount(count.scalar));
    if (count.mode == kMinMaxCurveRandomBetweenScalars)
    {
        // The ends are sorted, so a range entered backwards works and the divisor below is at
        // least 1. Both ends can come up: with 3 and 5, a draw of 10 gives 3 + 10 % 3 = 4.
        const uint64_t lo = static_cast<uint64_t>(WholeCount(std::min(count.minScalar, count.scalar)));
        const uint64_t hi = static_cast<uint64_t>(WholeCount(std::max(count.minScalar, count.scalar)));
        const uint32_t w = state.random.Next();
        return lo + w % (hi - lo + 1);
    }
    return static_cast<uint64_t>(WholeCount(EvaluateMinMaxCurve(count, normalizedTime, EmissionRandom(state))));
}

uint64_t CountBurstsInInterval(ParticleEmissionState& state, const EmissionModule& module, bool checkRepeats, float length, float t0, float t1)
{
    const float u = length > 0.0f ? t1 / length : 0.0f;
    const int32_t n = std::clamp(module.burstCount, 0, static_cast<int32_t>(EmissionModule::kMaxBursts));
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const ParticleBurst& burst = module.bursts[i];
        // The start counts and the end does not, so a burst on the border of two steps fires once:
        // at time 1 it is left out of 0.5 to 1 and taken in 1 to 1.5.
        bool fires = burst.time >= t0 && burst.time < t1;
        // Repeats concern bursts whose first time lies before this step. A cycle count of 1 means
        // no repeat and 0 means no limit.
        if (!fires && checkRepeats && burst.time < t0 && burst.cycleCount != 1 && burst.repeatInterval > 0.0f)
        {
            // k0 is the number of intervals passed at the start of the step; a repeat is due when
            // the whole part grows by the end. With time 1, interval 0.5 and 3 cycles, a step from
            // 1.4 to 1.6 goes from 0.8 to 1.2 and fires. From time 2 on, k0 reaches 2 and the
            // burst is finished. A repeat landing exactly on t1 belongs to the step that ends
            // there.
            const float k0 = (t0 - burst.time) / burst.repeatInterval;
            const bool finished = burst.cycleCount != 0 && k0 >= static_cast<float>(burst.cycleCount) - 1.0f;
            fires = !finished && std::trunc((t1 - burst.time) / burst.repeatInterval) > std::trunc(k0);
        }
        if (fires)
            total += DrawBurstCount(state, burst.count, u);
    }
    return total;
}

uint64_t EmitCountForTime(ParticleEmissionState& state, uint64_t& rateCount, const EmissionModule& module, float t0, float t1, float length)
{
    // Drawn even when the rate is zero, so the burst draws below come from the same place in the
    // stream whatever the rate.
    const float r = EmissionRandom(state);
    // Time before zero emits nothing: a step from -0.1 to 0.2 counts as 0.2.
    const float a = std::max(t0, 0.0f), b = std::max(t1, 0.0f);
    float g = 0.0f;
    if (module.rateOverTime.scalar > 0.0f && length > 0.0f)
    {
        // An end before the start means the system looped. With length 5, a step from 4.9 to 0.1
        // takes 0.1 at the rate for the new loop's time plus 0.1 at the rate for the curve's end.
        if (b < a)
            g = b * std::max(0.0f, EvaluateMinMaxCurve(module.rateOverTime, b / length, r)) +
                (length - a) * std::max(0.0f, EvaluateMinMaxCurve(module.rateOverTime, 1.0f, r));
        else
            g = (b - a) * std::max(0.0f, EvaluateMinMaxCurve(module.rateOverTime, b / length, r));
    }
    uint64_t head = 0, tail = 0;
    if (b < a)
    {
        // The new loop's bursts are counted before the old loop's; swapping the calls would change
        // which draws each burst gets.
        head = CountBurstsInInterval(state, module, true, length, 0.0f, b);
        // Reaches slightly past the length because the interval leaves out its end, and a burst
        // may be set at exactly the duration.
        tail = CountBurstsInInterval(state, module, false, length, a, length + 0.0001f);
    }
    else
        tail = CountBurstsInInterval(state, module, true, length, a, b);
    // The fraction left over is kept for later. At 10 per second and steps of 0.25, g is 2.5: the
    // first step gives 2 and carries 0.5, the next gives 3 and carries 0. A g that is not finite
    // adds nothing and leaves the carry in place.
    const float due = std::isfinite(g) ? g + state.carry : state.carry;
    const float whole = std::trunc(std::min(due, 1e18f));
    rateCount = static_cast<uint64_t>(std::max(whole, 0.0f));
    state.carry = due - whole;
    // The share of the step between two particles: 4 due gives 0.25. Almost none due gives 1,
    // which avoids dividing by zero.
    state.spacing = g < 0.0001f ? 1.0f : 1.0f / g;
    return rateCount + head + tail;
}

uint64_t EmitCountForDistance(ParticleEmissionState& state, const EmissionModule& module, const Vector3f& emitterVelocity, float t,
    float deltaTime, float length)
{
    // Leaves before the draw, so a zero rate changes neither the random stream nor the carry and
    // spacing that EmitCountForTime left.
    if (module.rateOverDistance.scalar == 0.0f)
        return 0;
    const float r = EmissionRandom(state);
    const float u = length > 0.0f ? t / length : 0.0f;
    // Rate times distance, the distance being speed times step: 2 per unit at speed 3 for 0.5
    // gives 3.
    float g = std::max(0.0f, EvaluateMinMaxCurve(module.rateOverDistance, u, r)) * deltaTime * Magnitude(emitterVelocity);
    if (!std::isfinite(g))
        g = 0.0f;
    // The carry is the one EmitCountForTime uses, so fractions from time and distance add up to
    // whole particles together. The spacing set below replaces the one from the time count.
    const float due = g + state.carry;
    const float whole = std::trunc(std::min(due, 1e18f));
    state.carry = due - whole;
    state.spacing = g < 0.0001f ? 1.0f : 1.0f / g;
    return static_cast<uint64_t>(std::max(whole, 0.0f));
}

PARTICLE_DEFINE_MODULE_BINDINGS(EmissionModule, kEmissionModuleBindingRows)

void InstallEmissionModule(ParticleModuleHooks& hooks)
{
    SetParticleModuleTransfer<EmissionModule, EmissionModuleFields>(hooks);
    hooks.reset[kParticleModuleEmissionModule] = &ResetEmissionModule;
    hooks.checkConsistency[kParticleModuleEmissionModule] = &CheckEmissionModule;
    hooks.emissionCountDue = &CountDue;
    hooks.emissionDistanceCount = &DistanceDue;
}
