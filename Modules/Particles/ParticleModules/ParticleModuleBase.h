#pragma once
// What every particle module shares: the base record with its "enabled" flag, the module's stored-form
// entry point ("enabled", then its own fields through the operations table), the per-particle random
// draws, and the random generators modules keep.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

struct ParticleSystemMainSettings;

// xorshift128 state; seeding: x = seed, then y, z, w each the previous times 1812433253 plus 1.
struct ParticleRandom
{
    uint32_t x, y, z, w;
    void Seed(uint32_t seed);
    uint32_t Next();
    // A float in [0, 1) from the top 23 bits of the next value.
    float NextFloat();
};

// Four xorshift128 lanes, stored word by word (the four x, then the four y, ...); lane k is seeded with the
// seed plus 367 k.
struct ParticleRandom4
{
    uint32_t x[4], y[4], z[4], w[4];
    void Seed(uint32_t seed);
    // Every lane seeded with `seed` itself: the state a module's generator holds from construction until
    // its owner seeds it.
    void SeedLanesAlike(uint32_t seed);
};

// Construction for a module set whose every module is reset right after: a module whose own construction
// builds its defaults (the noise module) leaves that to the reset.
struct ParticleModulesResetNext
{
};

class ParticleSystemModule
{
public:
    ParticleSystemModule() = default;
    virtual ~ParticleSystemModule() = default;
    ParticleSystemModule(const ParticleSystemModule&) = default;
    ParticleSystemModule& operator=(const ParticleSystemModule&) = default;

    bool GetEnabled() const { return enabled; }
    void SetEnabled(bool on) { enabled = on; }

    bool enabled = false;
};

// What ParticleModules.def says of each module class.
template<ParticleModuleId>
struct ParticleModuleTraits;
#define PARTICLE_MODULE(Class, member, position, validating, awaking, restarting) \
    template<> \
    struct ParticleModuleTraits<kParticleModule##Class> \
    { \
        static constexpr int listPosition = position; \
        static constexpr bool validates = validating != 0, awakes = awaking != 0, restarts = restarting != 0; \
    };
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE

// "enabled", then the module's own stored fields when its transfer entry for this kind is filled.
template<class TransferFunction>
void TransferParticleModule(ParticleSystemModule& module, ParticleModuleId id, TransferFunction& transfer)
{
    transfer.Transfer(module.enabled, "enabled");
    transfer.Align();
    if (ParticleModuleTransferFunction<TransferFunction> fields = ParticleModuleOps::TransferEntry(id, transfer))
        fields(module, transfer);
}

#define PARTICLE_MODULE_IDENTITY(Class) \
    ORVIX_DECLARE_SERIALIZE(Class) \
    static const char* GetModuleName() { return #Class; } \
    static constexpr ParticleModuleId kModuleId = kParticleModule##Class; \
    static constexpr bool kRestartsForPlay = ParticleModuleTraits<kModuleId>::restarts;
#define PARTICLE_MODULE_RECORD(Class) \
    PARTICLE_MODULE_IDENTITY(Class) \
    template<class TransferFunction> \
    void Transfer(TransferFunction& transfer) \
    { \
        TransferParticleModule(*this, kModuleId, transfer); \
    }

// A particle's random value for one use: the first output of a generator seeded with its seed plus the
// use's salt, so a particle draws the same value in every step.
inline float DrawParticleRandom(uint32_t seed, uint32_t salt) { return RandomFromSeed(seed + salt); }
// Whether a curve's value depends on the particle's random (the two random-between forms).
inline bool MinMaxCurveUsesRandom(const MinMaxCurve& curve) { return curve.mode == kMinMaxCurveRandomBetweenCurves || curve.mode == kMinMaxCurveRandomBetweenScalars; }
// The first three outputs of that generator (the first equals DrawParticleRandom), one per axis.
void DrawParticleRandom3(uint32_t seed, uint32_t salt, float out[3]);

// The clamps of the modules' checks after a transfer: NaN from damaged data reads as the lower bound.
float ClampParticleSetting(float value, float low, float high);
int32_t ClampParticleSetting(int32_t value, int32_t low, int32_t high);
// Clamps a curve's scale and rebuilds its polynomials.
void ClampParticleCurveScalar(MinMaxCurve& curve, float low, float high);

// Four-lane random values as the modules draw them: one step of every lane, 23 bits each, scaled to [0, 1].
void ParticleRandom4Next(ParticleRandom4& random, uint32_t out[4]);
void ParticleRandom4Floats(ParticleRandom4& random, float out[4]);
inline float ParticleRandomBitsToFloat(uint32_t bits) { return static_cast<float>(bits & 0x7FFFFFu) * 1.192093e-7f; }

// The speeds the by-speed modules map to curve time 0 (x) and 1 (y); stored as a Vector2f.
struct ParticleSpeedRange
{
    ORVIX_DECLARE_SERIALIZE(Vector2f)
    float x = 0.0f, y = 1.0f;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
    }
};
// scale and offset with speed * scale + offset mapping x to 0 and y to 1.
void ComputeSpeedRange(const ParticleSpeedRange& range, float& scale, float& offset);
class ParticleStorage;
// |velocity + animated velocity| of particle i.
float ParticleSpeed(const ParticleStorage& particles, size_t i);
// The curve time of a speed through (scale, offset), within [0, 1] (NaN reads 0).
float SpeedCurveTime(float speed, float scale, float offset);
