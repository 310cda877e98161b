#pragma once
// The behaviour the particle core asks of its modules, generated from the one operations table
// (ParticleModuleOps.def): the hooks record a module fills, the stage and setting enums, and the
// dispatchers the core calls, which fall back to each row's default while an entry is empty. A system with
// every module unfilled runs on the core alone. Tests install small fakes.
#include <cstddef>
#include <cstdint>

class ParticleSystem;
class ParticleStorage;
class ParticleSystemModule;
class InitialModule;
class ShapeModule;
class NoiseModule;
class LightsModule;
class Transform;
class BinaryStreamReader;
class BinaryStreamWriter;
class TypeTreeBuilder;
class ConvertingReader;
class PPtrRemapper;
struct ParticleSystemModuleSet;
struct ParticleSystemMainSettings;
struct ParticleUpdateJobData;
struct DeferredEmitBatch;
struct ParticleJobSubEmitter;
struct SubEmitterEmitRequest;
struct Matrix4x4f;
struct Vector3f;
struct MinMaxBox;
struct FloatRange;
struct GradientSampleTable;
struct ParticleRecord;
struct LightCameraPlane;
struct LightCullingCamera;
struct ActiveLightList;

#define PARTICLE_MODULE_UNPAREN(...) __VA_ARGS__

// The module classes, in memory order.
enum ParticleModuleId : int32_t
{
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) kParticleModule##Class,
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE
    kParticleModuleCount
};

enum ParticleModuleSetting : int32_t
{
#define PARTICLE_MODULE_SETTING(name, defaultValue) kParticleSetting##name,
#include "Modules/Particles/ParticleModuleOps.def"
    kParticleSettingCount
};

enum ParticleRangeStage : int32_t
{
#define PARTICLE_MODULE_RANGE_STAGE(name, when, fallback) kParticleStage##name,
#include "Modules/Particles/ParticleModuleOps.def"
    kParticleRangeStageCount
};

enum ParticleSizeStage : int32_t
{
#define PARTICLE_MODULE_SIZE_STAGE(name, when) kParticleSizeStage##name,
#include "Modules/Particles/ParticleModuleOps.def"
    kParticleSizeStageCount
};

// A per-particle pass over [from, to): `laneDt` gives each lane its own time (four lanes from `from`),
// else every particle takes `dt`.
typedef void (*ParticleRangeFunction)(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt,
    float dt);
// A size pass over [from, to); `multiply` once an earlier size pass wrote currentSize this time.
typedef void (*ParticleSizeFunction)(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, bool multiply);

template<class TransferFunction>
using ParticleModuleTransferFunction = void (*)(ParticleSystemModule& module, TransferFunction& transfer);

struct ParticleModuleHooks
{
#define PARTICLE_MODULE_OP(name, Return, params, args, fallback) Return(*name) params;
#define PARTICLE_MODULE_EACH(name, params, args) void (*name[kParticleModuleCount]) params;
#define PARTICLE_MODULE_TRANSFER_KIND(Kind) ParticleModuleTransferFunction<Kind> transfer##Kind[kParticleModuleCount];
#include "Modules/Particles/ParticleModuleOps.def"
    ParticleRangeFunction stage[kParticleRangeStageCount];
    ParticleSizeFunction size[kParticleSizeStageCount];
};

// What the update and the bounds read of the system's renderer (the defaults without one).
struct ParticleRendererInfo
{
    bool hasRenderer = false;
    int32_t renderMode = 0; // 1 stretched billboards, 4 meshes
    float velocityScale = 0.0f;
    float lengthScale = 2.0f;
    float largestPivot = 0.0f;
    float largestMeshSize = 0.0f;
    bool noiseSumStream = false;
    bool noiseValueStream = false;
};

// The hooks in use; every entry starts empty.
ParticleModuleHooks& GetParticleModuleHooks();
// Test seam: installs `hooks` (null: the base hooks again).
void SetParticleModuleHooks(const ParticleModuleHooks* hooks);
// The hooks the modules fill at start-up, in use from now on and whenever a test's hooks are removed.
void SetParticleModuleBaseHooks(const ParticleModuleHooks& hooks);

// The dispatchers: the installed entry, else the row's default.
namespace ParticleModuleOps
{
#define PARTICLE_MODULE_OP(name, Return, params, args, fallback) Return name params;
#define PARTICLE_MODULE_EACH(name, params, args) void name(ParticleModuleId id, PARTICLE_MODULE_UNPAREN params);
#include "Modules/Particles/ParticleModuleOps.def"
// Whether the stage runs for these modules, and the stage itself (its fallback while empty).
bool StageOn(const ParticleSystemModuleSet& m, ParticleRangeStage stage);
void Stage(ParticleRangeStage stage, ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt,
    float dt);
bool SizeStageOn(const ParticleSystemModuleSet& m, ParticleSizeStage stage);
// Runs the size stage; false while it is empty (nothing written).
bool SizeStage(ParticleSizeStage stage, ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, bool multiply);
// Whether a module filled an entry, for callers that skip work around an empty one.
template<class Entry>
bool IsFilled(Entry ParticleModuleHooks::*entry)
{
    return GetParticleModuleHooks().*entry != nullptr;
}
#define PARTICLE_MODULE_TRANSFER_KIND(Kind) \
    inline ParticleModuleTransferFunction<Kind> TransferEntry(ParticleModuleId id, Kind&) { return GetParticleModuleHooks().transfer##Kind[id]; }
#include "Modules/Particles/ParticleModuleOps.def"
// Any other transfer (a size count, a test's own writer) moves "enabled" alone.
template<class TransferFunction>
ParticleModuleTransferFunction<TransferFunction> TransferEntry(ParticleModuleId, TransferFunction&)
{
    return nullptr;
}
} // namespace ParticleModuleOps

// Fills a module's transfer entries in every kind from Fields::Transfer(module, transfer), a template over
// the transfer kinds; include the transfer headers where it is used.
template<class Module, class Fields>
void SetParticleModuleTransfer(ParticleModuleHooks& hooks)
{
#define PARTICLE_MODULE_TRANSFER_KIND(Kind) \
    hooks.transfer##Kind[Module::kModuleId] = [](ParticleSystemModule& module, Kind& transfer) { \
        Fields::Transfer(static_cast<Module&>(module), transfer); \
    };
#include "Modules/Particles/ParticleModuleOps.def"
}

// A plain module setting: the installed reader's value, else the module's default.
float ParticleModuleSettingValue(const ParticleSystemModuleSet& modules, ParticleModuleSetting which);
float ParticleModuleSettingDefault(ParticleModuleSetting which);
inline bool ParticleModuleFlag(const ParticleSystemModuleSet& modules, ParticleModuleSetting which)
{
    return ParticleModuleSettingValue(modules, which) != 0.0f;
}
