#pragma once
// The sub-emitters module: child systems that a parent's particles start while they live, when they
// collide and when they die, with what the children's particles inherit.
#include <cstddef>
#include <cstdint>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Runtime/Objects/Core/PPtr.h"

class ParticleSystem;
class ParticleStorage;
struct ParticleUpdateJobData;

enum SubEmitterInherit : int32_t
{
    kSubEmitterInheritColor = 1,
    kSubEmitterInheritSize = 2,
    kSubEmitterInheritRotation = 4,
    kSubEmitterInheritLifetime = 8,
};

// A sub-emitter as the sub-emitter module lists it.
struct SubEmitterRecord
{
    ORVIX_DECLARE_SERIALIZE(SubEmitterData)
    int32_t emitterInstanceID = 0;
    int32_t type = 0; // 0 birth, 1 collision, 2 (and above) death
    int32_t properties = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class SubModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(SubModule)
    SubModule();
    dynamic_array<SubEmitterRecord> subEmitters;
};

// One distinct child of a module, as the per-update lists hold it.
struct SubEmitterListEntry
{
    ParticleSystem* system;
    int32_t type; // 0 birth, 1 collision, 2 death
    int32_t properties;
};

// An upper bound on CollectSubEmitters' entries, for sizing its arrays: the list's length, but 0 for a
// list of one entry whose child does not exist (the empty entry old records convert to).
size_t CountSubEmitters(const SubModule& sub);
// The module's distinct existing children on active game objects, ordered by stored type then instance id,
// a child kept once per stored type; types above 2 then count as death. None while the module is off.
size_t CollectSubEmitters(const SubModule& sub, dynamic_array<SubEmitterListEntry>& out);
// The same into `out`, at most `capacity` entries (CountSubEmitters' bound holds them all); asks for no memory.
size_t CollectSubEmitters(const SubModule& sub, SubEmitterListEntry* out, size_t capacity);
// Main thread: the job's birth, collision and death lists, without the system itself and without any child
// that reaches the system back through sub-emitters.
void BuildSubEmitterLists(ParticleUpdateJobData& job);
// The birth emission of particles [from, to) over their step.
void SubModuleEmitBirth(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt);
