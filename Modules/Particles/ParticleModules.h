#pragma once
// The 22 particle modules as records: the members each one owns, their construction (curves as the
// constant 1, gradients opaque white, arrays empty, random states seeded with 0) and destruction. What a
// module does with its members (its defaults, its stored fields beyond "enabled", its checks and its
// per-step work) are entries of the operations table (ParticleModuleOps.def); an empty entry does
// nothing.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleModuleHooks.h"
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

// Four xorshift128 lanes, stored word by word (the four x, then the four y, ...).
struct ParticleRandom4
{
    uint32_t x[4], y[4], z[4], w[4];
    void Seed(uint32_t seed);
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

class InitialModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_IDENTITY(InitialModule)
    InitialModule();
    MinMaxCurve startLifetime, startSpeed;
    MinMaxGradient startColor;
    MinMaxCurve startSizeX, startSizeY, startSizeZ;
    MinMaxCurve startRotationX, startRotationY, startRotationZ;
    MinMaxCurve gravityModifier;
    ParticleRandom4 random;
    // The inherit-velocity value that stored version 1 kept here (moved to its own module on read).
    float legacyInheritVelocity = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferParticleModule(*this, kModuleId, transfer);
        if constexpr (TransferFunction::IsConvertingRead())
        {
            float inheritVelocity = 0.0f;
            transfer.Transfer(inheritVelocity, "inheritVelocity");
            if (transfer.DidReadLastProperty())
                legacyInheritVelocity = inheritVelocity;
        }
    }
};

class ShapeModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ShapeModule)
    ShapeModule();
    MinMaxCurve radiusSpeed, arcSpeed;
    dynamic_array<float> meshPositions, meshNormals, meshTriangleAreas;
    // Read by the geometry jobs: mesh particles aligned to their direction turn the other way.
    bool alignToDirection = false;
};

struct ParticleBurst
{
    float time = 0.0f;
    MinMaxCurve count;
    int32_t cycleCount = 1;
    float repeatInterval = 0.01f;
};

class EmissionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(EmissionModule)
    static constexpr int kMaxBursts = 8;
    EmissionModule();
    MinMaxCurve rateOverTime, rateOverDistance;
    ParticleBurst bursts[kMaxBursts];
    int32_t burstCount = 0;
};

class SizeModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(SizeModule)
    MinMaxCurve x, y, z;
    bool separateAxes = false;
};

class RotationModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(RotationModule)
    MinMaxCurve x, y, z;
    bool separateAxes = false;
};

class ColorModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ColorModule)
    MinMaxGradient gradient;
};

// One entry of the texture sheet's sprite list (a sprite reference, none when 0).
struct UVModuleSprite
{
    int32_t spriteInstanceID = 0;
};

// One frame of sprite mode as the vertex writers read it: the sprite's rectangle in its texture, its pivot
// offset and its size relative to the first sprite's width.
struct SheetSpriteFrame
{
    float uMin, vMin, uMax, vMax;
    float pivotX, pivotY;
    float sizeFactorX, sizeFactorY;
};

class UVModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(UVModule)
    UVModule();
    MinMaxCurve frameOverTime, startFrame;
    dynamic_array<UVModuleSprite> sprites;
    // Run-time: the frames of the usable sprites, rebuilt at each camera set-up in sprite mode, and whether
    // the first sprite's texture was put on the renderer's property sheet.
    dynamic_array<SheetSpriteFrame> spriteFrames;
    bool spriteTextureSet = false;
    int32_t mode = 0; // 0 grid, 1 sprites
    int32_t tilesX = 1, tilesY = 1;
    int32_t uvChannelMask = -1;
    float flipU = 0.0f, flipV = 0.0f;
};

class VelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(VelocityModule)
    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
};

class InheritVelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(InheritVelocityModule)
    MinMaxCurve curve;
    int32_t mode = 0;
};

class ForceModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ForceModule)
    ForceModule();
    MinMaxCurve x, y, z;
    ParticleRandom4 random;
    bool inWorldSpace = false;
    bool randomizePerFrame = false;
};

class ExternalForcesModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ExternalForcesModule)
    float multiplier = 1.0f;
};

class ClampVelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ClampVelocityModule)
    MinMaxCurve x, y, z, magnitude, drag;
};

class NoiseModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(NoiseModule)
    NoiseModule();
    MinMaxCurve strengthX, strengthY, strengthZ, scrollSpeed, remapX, remapY, remapZ, positionAmount, rotationAmount, sizeAmount;
    float frequency = 0.5f;
    float octaveMultiplier = 0.5f;
    float octaveScale = 2.0f;
    int32_t octaves = 1;
    int32_t quality = 2; // 0, 1, 2: one-, two-, three-dimensional noise
    bool separateAxes = false;
    bool damping = true;
    bool remapEnabled = false;
    // Run-time: how far the field has scrolled since the last restart.
    float scrollOffset = 0.0f;
};

class SizeBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(SizeBySpeedModule)
    MinMaxCurve x, y, z;
};

class RotationBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(RotationBySpeedModule)
    MinMaxCurve x, y, z;
};

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ColorBySpeedModule)
    MinMaxGradient gradient;
};

class CollisionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(CollisionModule)
    CollisionModule();
    void* colliderCache = nullptr;
    MinMaxCurve dampen, bounce, lifetimeLoss;
    uint64_t state[3] = {0, 0, 0};
    ParticleRandom4 random;
    int32_t quality = 0;
};

class TrailModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(TrailModule)
    MinMaxCurve lifetime;
    MinMaxGradient colorOverLifetime;
    MinMaxCurve widthOverTrail;
    MinMaxGradient colorOverTrail;
    // Read by the trail geometry job.
    int32_t textureMode = 0;
    bool generateLightingData = false;
    bool sizeAffectsWidth = true;
    bool inheritParticleColor = true;
    bool worldSpace = false;
};

class TriggerModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(TriggerModule)
    void* state[3] = {nullptr, nullptr, nullptr};
};

// A sub-emitter as the sub-emitter module lists it.
struct SubEmitterRecord
{
    int32_t emitterInstanceID = 0;
    int32_t type = 0; // 0 birth, 1 collision, 2 death
    int32_t properties = 0;
};

class SubModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(SubModule)
    SubModule();
    dynamic_array<SubEmitterRecord> subEmitters;
};

class LightsModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(LightsModule)
    LightsModule();
    MinMaxCurve intensity, range;
    ParticleRandom random;
    void* lightListHead[2] = {nullptr, nullptr};
    uintptr_t sharedLightData = 0;
};

class CustomDataModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(CustomDataModule)
    MinMaxCurve vectors[2][4];
    MinMaxGradient colors[2];
};

// The modules by value, in memory order.
struct ParticleSystemModuleSet
{
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) Class member;
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE

    // Calls f(module, validates) for every module in module-list order (the order of resets and transfers).
    template<class F>
    void ForEachInListOrder(F&& f);
    // Every module's reset entry, in module-list order.
    void Reset();
    // The awake entries of the modules that have one, when the system awakes alive (the initial module is
    // seeded by the system itself), and the noise module's clear.
    void AwakeModules();
    // The restart entries of the modules with per-play state, and the noise module's clear.
    void RestartModules();
};

namespace particle_modules_detail
{
constexpr int kModuleCount = 0
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) +1
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE
    ;
static_assert(kModuleCount == 22 && kModuleCount == kParticleModuleCount, "a particle system has 22 modules");
} // namespace particle_modules_detail

template<class F>
void ParticleSystemModuleSet::ForEachInListOrder(F&& f)
{
    for (int position = 0; position < particle_modules_detail::kModuleCount; ++position)
    {
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) \
    if (position == listPosition) \
        f(member, std::integral_constant<bool, validates != 0>());
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE
    }
}
