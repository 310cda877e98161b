/*
 * Turns parent particles into emission requests for child systems. BuildSubEmitterLists resolves
 * the module's records into the job's children and sorts their indices into birth, collision and
 * death lists, which must be done before SubModuleEmitBirth runs. That stage walks the living
 * particles and emits into the birth children itself, while the request hook installed at the end
 * fills in a request for its caller on a collision or death. Both paths share FillRequest for what
 * a child inherits and SeedFor for the random state.
 */
#include "Modules/Particles/ParticleModules/SubModule.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/EmissionModule.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleScratchList.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

template<class TransferFunction>
void SubEmitterRecord::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    // The record keeps a bare identifier but is transferred as a typed reference. Copying the
    // identifier back afterwards is what makes a read take effect; on a write it changes nothing.
    PPtr<ParticleSystem> emitter(emitterInstanceID);
    transfer.Transfer(emitter, "emitter");
    emitterInstanceID = emitter.GetInstanceID();
    transfer.Transfer(type, "type");
    transfer.Transfer(properties, "properties");
    // Version 1 had no lifetime inheritance; its bit meant nothing then.
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsVersionSmallerOrEqual(1))
            properties &= ~kSubEmitterInheritLifetime;
}

namespace sub_module_detail
{
constexpr uint32_t kSubEmitterRandomDelay = 0x34BFA39Au;

struct SubFields
{
    template<class TransferFunction>
    static void Transfer(SubModule& m, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        if constexpr (TransferFunction::IsConvertingRead())
        {
            if (transfer.IsVersionSmallerOrEqual(1))
            {
                // Six fixed references before the list.
                const char* names[6] = {"subEmitterBirth", "subEmitterBirth1", "subEmitterCollision", "subEmitterCollision1", "subEmitterDeath",
                    "subEmitterDeath1"};
                // The old layout is appended record by record, so earlier contents must go first.
                m.subEmitters.clear();
                for (int i = 0; i < 6; ++i)
                {
                    PPtr<ParticleSystem> emitter;
                    transfer.Transfer(emitter, names[i]);
                    // Halving the index gives the kind: 0 and 1 are birth, 2 and 3 collision, 4
                    // and 5 death. Absent or null references leave no record, and the rest inherit
                    // nothing.
                    if (transfer.DidReadLastProperty() && !emitter.IsNull())
                        m.subEmitters.push_back(SubEmitterRecord{emitter.GetInstanceID(), i / 2, 0});
                }
                if (m.subEmitters.empty())
                    m.subEmitters.push_back(SubEmitterRecord());
                // Old data has no "subEmitters" list, so the normal read below is skipped.
                return;
            }
        }
        transfer.Transfer(m.subEmitters, "subEmitters");
        transfer.Align();
    }
};

// Whatever is neither birth (0) nor collision (1) counts as death: 3 and -1 both give 2.
inline int32_t ListType(int32_t type) { return type == 0 || type == 1 ? type : 2; }

// Sub-emitter lists are built in place on the stack while they fit in 1999 bytes, in temporary memory beyond.
template<class T>
using SubEmitterScratch = ParticleScratchList<T, 1999>;

// A module's children into scratch storage sized by the module's bound.
void CollectInto(const SubModule& sub, SubEmitterScratch<SubEmitterListEntry>& out)
{
    // The count is an upper bound, because collecting drops inactive and repeated children; the
    // second resize cuts the list to what was really written. The size check keeps the collection
    // from running when the storage did not reach the bound.
    const size_t bound = CountSubEmitters(sub);
    out.clear();
    out.resize_uninitialized(bound);
    if (out.size() == bound)
        out.resize_uninitialized(CollectSubEmitters(sub, out.data(), bound));
}

// Whether `target` is reachable from `from` through sub-emitters (a child that would spawn its spawner).
bool Reaches(ParticleSystem* from, const ParticleSystem* target)
{
    // A depth-first walk with its own stack. With A spawning B, B spawning C and C spawning A,
    // asking whether B reaches A visits B, C and A and answers true. A system also reaches itself,
    // which rules out self-emission.
    SubEmitterScratch<ParticleSystem*> pending, visited;
    SubEmitterScratch<SubEmitterListEntry> children;
    pending.push_back(from);
    while (!pending.empty())
    {
        ParticleSystem* system = pending.back();
        pending.pop_back();
        if (system == target)
            return true;
        // Without this, a loop among children that does not include the target would keep the walk
        // going forever.
        if (std::find(visited.begin(), visited.end(), system) != visited.end())
            continue;
        visited.push_back(system);
        CollectInto(system->GetModules().sub, children);
        for (const SubEmitterListEntry& child : children)
            pending.push_back(child.system);
    }
    return false;
}

// The fractional part, rounding downwards: 2.75 gives 0.75 and -0.25 gives 0.75.
inline float SubCarryFraction(float x) { return x - std::floor(x); }

// The request of one parent particle, without the counts: where the children start and what they inherit.
void FillRequest(ParticleUpdateJobData& job, const ParticleStorage& p, size_t i, uint32_t inherit, SubEmitterEmitRequest& r)
{
    // Requests carry world-space positions and velocities, so a parent simulated in another space
    // is converted. The position takes the matrix's translation, the velocity does not.
    const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
    const Matrix4x4f& toWorld = job.state->simulationToWorld;
    Vector3f position(p.positionX[i], p.positionY[i], p.positionZ[i]);
    Vector3f velocity(p.velocityX[i] + p.animatedVelocityX[i], p.velocityY[i] + p.animatedVelocityY[i], p.velocityZ[i] + p.animatedVelocityZ[i]);
    if (!world)
    {
        position = toWorld.MultiplyPoint3(position);
        velocity = toWorld.MultiplyVector3(velocity);
    }
    r.position = position;
    r.velocity = velocity;
    r.color = (inherit & kSubEmitterInheritColor) ? p.color[i] : 0xFFFFFFFFu;
    r.size = Vector3f(1, 1, 1);
    if (inherit & kSubEmitterInheritSize)
    {
        const bool animated = p.hasCurrentSize;
        // The current size is preferred where it exists, so a child inherits the size after the
        // size modules have acted. A single size is copied to all three axes.
        const float x = animated ? p.currentSizeX[i] : p.sizeX[i];
        r.size = p.has3DSize ? Vector3f(x, animated ? p.currentSizeY[i] : p.sizeY[i], animated ? p.currentSizeZ[i] : p.sizeZ[i]) : Vector3f(x, x, x);
    }
    r.rotation = Vector3f::zero;
    r.axis = Vector3f::zero;
    if (inherit & kSubEmitterInheritRotation)
    {
        const float z = p.rotationZ[i];
        r.rotation = p.has3DRotation ? Vector3f(p.rotationX[i], p.rotationY[i], z) : Vector3f(z, z, z);
        if (p.hasRotationAxis)
            r.axis = Vector3f(p.rotationAxisX[i], p.rotationAxisY[i], p.rotationAxisZ[i]);
    }
    // The parent's remaining life in seconds: at 25 percent of a 4 second life the inverse is
    // 0.25, and 0.75 / 0.25 gives 3. Without the inherit bit, or without a positive inverse to
    // divide by, the factor is 1.
    r.lifetimeFactor = (inherit & kSubEmitterInheritLifetime) && p.inverseStartLifetime[i] > 0.0f
        ? (1.0f - 0.01f * p.ageNormalised[i]) / p.inverseStartLifetime[i]
        : 1.0f;
}

inline void SeedFor(ParticleUpdateJobData& job, const ParticleStorage& p, size_t i, ParticleEmissionState& state, float carry)
{
    state.spacing = 0.0f;
    state.carry = carry;
    // Adding the parent's seed to the system's gives each parent its own random sequence,
    // repeatable for the same pair of seeds.
    state.random.Seed(job.state->emissionState.random.x + p.randomSeed[i]);
}
} // namespace sub_module_detail
using namespace sub_module_detail;

size_t CountSubEmitters(const SubModule& sub)
{
    const size_t n = sub.subEmitters.size();
    // A lone record whose emitter is unset or cannot be resolved counts as no children. Longer
    // lists are not checked here, so the result is a capacity for CollectSubEmitters and not an
    // exact count.
    const int32_t only = n == 1 ? sub.subEmitters[0].emitterInstanceID : 0;
    if (n == 1 && (only == 0 || PPtr<ParticleSystem>(only).Get() == nullptr))
        return 0;
    return n;
}

size_t CollectSubEmitters(const SubModule& sub, SubEmitterListEntry* out, size_t capacity)
{
    if (!sub.enabled)
        return 0;
    size_t n = 0;
    for (const SubEmitterRecord& record : sub.subEmitters)
    {
        if (record.emitterInstanceID == 0 || n == capacity)
            continue;
        ParticleSystem* system = PPtr<ParticleSystem>(record.emitterInstanceID).Get();
        const GameObject* go = system != nullptr ? system->GetGameObjectPtr() : nullptr;
        // Children without a game object, or with their own object switched off, are left out.
        if (go == nullptr || !go->IsSelfActive())
            continue;
        out[n++] = SubEmitterListEntry{system, record.type, record.properties};
    }
    // Ordered and made distinct by the stored kind, so a child listed as death and as kind 3 fires twice;
    // only then do the kinds above 2 become death. An insertion sort: the lists are short and it asks for no
    // memory.
    const auto before = [](const SubEmitterListEntry& a, const SubEmitterListEntry& b) {
        if (a.type != b.type)
            return a.type < b.type;
        return a.system->GetInstanceID() < b.system->GetInstanceID();
    };
    // Equal entries keep their listed order, so when a child appears twice under one kind, the
    // properties of the first record survive the removal below.
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && before(out[j], out[j - 1]); --j)
            std::swap(out[j], out[j - 1]);
    // std::unique compares neighbours only, which is why the sort has to come first.
    const size_t distinct = static_cast<size_t>(std::unique(out, out + n, [](const SubEmitterListEntry& a, const SubEmitterListEntry& b) {
        return a.system == b.system && a.type == b.type;
    }) - out);
    for (size_t i = 0; i < distinct; ++i)
        out[i].type = ListType(out[i].type);
    return distinct;
}

size_t CollectSubEmitters(const SubModule& sub, dynamic_array<SubEmitterListEntry>& out)
{
    out.resize(CountSubEmitters(sub));
    out.resize(CollectSubEmitters(sub, out.data(), out.size()));
    return out.size();
}

void BuildSubEmitterLists(ParticleUpdateJobData& job)
{
    job.subEmitters.clear();
    job.birth.clear();
    job.collision.clear();
    job.death.clear();
    SubEmitterScratch<SubEmitterListEntry> entries;
    CollectInto(job.modules->sub, entries);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const SubEmitterListEntry& entry = entries[i];
        // A system never emits into itself or into a system that spawns it.
        if (Reaches(entry.system, job.system))
            continue;
        // The index counts the children kept, not the entries looked at: if the first entry is
        // skipped as a loop, the second one gets index 0.
        const uint32_t k = static_cast<uint32_t>(job.subEmitters.size());
        job.subEmitters.push_back(ParticleJobSubEmitter{entry.system, entry.type, static_cast<uint32_t>(entry.properties)});
        (entry.type == 0 ? job.birth : entry.type == 1 ? job.collision : job.death).push_back(k);
    }
}

void SubModuleEmitBirth(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float* laneDt, float dt)
{
    const size_t end = std::min(to, p.GetParticleCount());
    if (from >= end || job.birth.empty())
        return;
    for (size_t b = 0; b < job.birth.size(); ++b)
    {
        const ParticleJobSubEmitter& sub = job.subEmitters[job.birth[b]];
        ParticleSystem& child = *sub.system;
        const ParticleSystemMainSettings& childSettings = child.GetSettings();
        const EmissionModule& childEmission = child.GetModules().emission;
        // A looping child has no end to its emission, so its length is the largest float.
        const float length = childSettings.looping ? 3.4028235e38f : childSettings.duration;
        // Just the first two birth children can have a stored carry per particle, and then only as
        // far as the storage has accumulators. For the others the carry is rebuilt from the
        // elapsed time.
        const bool stored = b < 2 && static_cast<int32_t>(b) < p.subEmitterAccumulatorCount;
        for (size_t i = from; i < end; ++i)
        {
            // Lanes count from the start of the range, not from particle 0: with from 8, particle
            // 13 uses laneDt[1].
            const float step = laneDt != nullptr ? laneDt[(i - from) & 3] : dt;
            const float inverse = p.inverseStartLifetime[i];
            // Written as a negation so that a NaN is skipped too; the divisions below rely on a
            // positive inverse.
            if (!(inverse > 0.0f))
                continue;
            // Drawn from the parent's own seed with a fixed salt, so a random delay stays the same
            // on each step of that parent's life.
            const float delay = EvaluateMinMaxCurve(childSettings.startDelay, 0.0f, DrawParticleRandom(p.randomSeed[i], kSubEmitterRandomDelay));
            // The parent's normalised age less the delay as a share of its life. With a 4 second
            // life, a 1 second delay and an age of 50 percent, this is 0.5 - 0.25 = 0.25. Below 0
            // the delay is still running.
            const float o = p.ageNormalised[i] * 0.01f - inverse * delay;
            if (!(o >= 0.0f && o < 1.0f))
                continue;
            // Seconds since the delay ran out, at the end (t1) and start (t0) of the step.
            // Continuing the example, t1 is 0.25 / 0.25 = 1; a step of 0.1 puts the earlier age at
            // 47.5 percent, so t0 is 0.225 / 0.25 = 0.9.
            const float t1 = o / inverse;
            const float t0 = ((p.ageNormalised[i] - inverse * step * 100.0f) * 0.01f - inverse * delay) / inverse;
            // With t1 at 1 second and rates adding up to 2.5, the rebuilt carry is 0.5.
            const float carry = stored ? p.subEmitterAccumulator[b][i]
                                       : SubCarryFraction(t1 * (childEmission.rateOverTime.scalar + childEmission.rateOverDistance.scalar));
            ParticleEmissionState state;
            SeedFor(job, p, i, state, carry);
            SubEmitterEmitRequest request = {};
            FillRequest(job, p, i, sub.inherit, request);
            request.subEmitterIndex = static_cast<int32_t>(job.birth[b]);
            request.normalisedTime = o;
            request.interval = t1 - t0;
            // Along the parent's path first, then over time, each its own emission spread over the step by
            // the spacing and carry its count left.
            const SubEmitterEmitRequest filled = request;
            request.count = request.spreadCount = EmitCountForDistance(state, childEmission, request.velocity, t1, t1 - t0, length);
            request.spacing = state.spacing;
            request.offset = state.carry;
            if (request.count > 0)
                EmitFromSubEmitterRequest(child, request);
            // Starts again from the copy so the distance count, spacing and offset do not leak
            // into the second request. The emission state is not reset: the time count goes on
            // from where the distance count left it.
            request = filled;
            uint64_t rate = 0;
            // In the step where the delay runs out t0 is negative, and clamping it keeps the time
            // before that from emitting: -0.04 to 0.06 counts as 0 to 0.06.
            request.count = EmitCountForTime(state, rate, childEmission, std::max(t0, 0.0f), t1, length);
            // Only this part of the count is spread over the step, whereas the distance request
            // spreads its whole count.
            request.spreadCount = rate;
            request.spacing = state.spacing;
            request.offset = state.carry;
            // Saved even when nothing was emitted, so that fractions of a particle carry over to
            // the next step.
            if (stored)
                p.subEmitterAccumulator[b][i] = state.carry;
            if (request.count > 0)
                EmitFromSubEmitterRequest(child, request);
        }
    }
}

void InstallSubModule(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleSubModule] = [](ParticleSystemModule& module) {
        SubModule& m = static_cast<SubModule&>(module);
        m.enabled = false;
        m.subEmitters.clear();
    };
    SetParticleModuleTransfer<SubModule, SubFields>(hooks);
    // Lists each child system once, whatever number of kinds it is listed under, and stops at the
    // caller's capacity.
    hooks.subEmitters = [](ParticleSystem& system, ParticleSystem** out, size_t capacity) -> size_t {
        SubEmitterScratch<SubEmitterListEntry> entries;
        CollectInto(system.GetModules().sub, entries);
        size_t n = 0;
        for (size_t i = 0; i < entries.size() && n < capacity; ++i)
            if (n == 0 || std::find(out, out + n, entries[i].system) == out + n)
                out[n++] = entries[i].system;
        return n;
    };
    hooks.stage[kParticleStageSubEmitters] = SubModuleEmitBirth;
    // Collisions and deaths emit the child's first burst once, at the parent's place.
    hooks.subEmitterRequest = [](ParticleUpdateJobData& job, const ParticleStorage& p, const ParticleJobSubEmitter& sub, size_t index, float,
                                  SubEmitterEmitRequest& request) {
        const EmissionModule& childEmission = sub.system->GetModules().emission;
        // Birth children are served by the stage above. A false result means there is nothing to
        // emit and the request may be unfilled or have no particles.
        if (sub.type == 0 || childEmission.burstCount <= 0 || index >= p.GetParticleCount())
            return false;
        ParticleEmissionState state;
        // Must precede DrawBurstCount, which takes this state. The carry is 0 because no rate is
        // counted here.
        SeedFor(job, p, index, state, 0.0f);
        FillRequest(job, p, index, sub.inherit, request);
        // A death is at the end of the parent's life by definition; a collision uses the age
        // reached, so 40 percent gives 0.4.
        request.normalisedTime = sub.type == 2 ? 1.0f : std::clamp(p.ageNormalised[index] * 0.01f, 0.0f, 1.0f);
        request.count = DrawBurstCount(state, childEmission.bursts[0].count, request.normalisedTime);
        // None are spread: the burst belongs to a single instant.
        request.spreadCount = 0;
        return request.count > 0;
    };
    RegisterParticleSettingReader(kParticleSettingSubEmitterInheritsSize, [](const ParticleSystemModuleSet& m) {
        // One record with the bit is enough, whether or not the module is enabled or the emitter
        // resolves.
        for (const SubEmitterRecord& record : m.sub.subEmitters)
            if (record.properties & kSubEmitterInheritSize)
                return 1.0f;
        return 0.0f;
    });
}
