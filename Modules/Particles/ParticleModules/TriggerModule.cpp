/*
 * Tests particles against a few collider volumes and, depending on whether they are inside,
 * outside, entering or leaving, lists them for a callback or kills them. Colliders are resolved
 * from the module's references into the job data beforehand, and the update reads them from there.
 * The update packs particles in fours as swept spheres, hands the packets to the physics interface
 * in one batch, then applies the actions from the results. Entering and leaving are found by
 * comparing the result with a bit per particle kept in storage from the previous test.
 */
#include "Modules/Particles/ParticleModules/TriggerModule.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace trigger_module_detail
{
const ParticleBindingRow kTriggerModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(TriggerModule, trigger),
    PARTICLE_BIND_FLOAT("TriggerModule.radiusScale", trigger.radiusScale),
};

// Must hold as many names as kMaxShapes: if that constant grew, the added entries would be null
// and would be passed to Transfer as names.
const char* const kShapeNames[TriggerModule::kMaxShapes] = {
    "collisionShape0", "collisionShape1", "collisionShape2", "collisionShape3", "collisionShape4", "collisionShape5"};

struct TriggerFields
{
    template<class TransferFunction>
    static void Transfer(TriggerModule& m, TransferFunction& transfer)
    {
        for (int i = 0; i < TriggerModule::kMaxShapes; ++i)
            transfer.Transfer(m.shapes[i], kShapeNames[i]);
        transfer.Transfer(m.inside, "inside");
        transfer.Transfer(m.outside, "outside");
        transfer.Transfer(m.enter, "enter");
        transfer.Transfer(m.exit, "exit");
        transfer.Transfer(m.radiusScale, "radiusScale");
    }
};

inline float TriggerParticleSize(const ParticleStorage& p, size_t i)
{
    const bool animated = p.hasCurrentSize;
    const float x = animated ? p.currentSizeX[i] : p.sizeX[i];
    if (!p.has3DSize)
        return x;
    return std::max(x, std::max(animated ? p.currentSizeY[i] : p.sizeY[i], animated ? p.currentSizeZ[i] : p.sizeZ[i]));
}

// The physics module's collider base class, looked up by name: the particles never link physics.
const Type* ColliderType()
{
    // Looked up once and kept, even when the result is null, so the first call has to come after
    // the collider type is registered.
    static const Type* type = FindTypeByName("Collider");
    return type;
}

// Grows the list by doubling, so repeated appends don't reallocate each time. The floor of 1 is
// needed because doubling a capacity of 0 stays at 0: 0, 1, 2, 4.
inline void TriggerListAppend(ParticleTriggerList& list, size_t index)
{
    if (list.size() == list.capacity())
        list.reserve(std::max<size_t>(list.capacity() * 2, 1));
    list.push_back(static_cast<uint32_t>(index));
}
} // namespace trigger_module_detail
using namespace trigger_module_detail;

PARTICLE_DEFINE_MODULE_BINDINGS(TriggerModule, kTriggerModuleBindingRows)

void TriggerModuleResetToDefaults(TriggerModule& m)
{
    m.enabled = false;
    m.inside = kParticleTriggerKill;
    m.outside = m.enter = m.exit = kParticleTriggerIgnore;
    m.radiusScale = 1.0f;
    for (PPtr<Component>& shape : m.shapes)
        shape = PPtr<Component>();
}

// Turns the references into plain collider pointers for the update. Empty or unresolved slots are
// skipped, so positions in the result don't match slot numbers, and two slots naming the same
// object add its collider twice.
void TriggerModuleResolveVolumes(const TriggerModule& m, ParticleModuleJobData& data)
{
    // Cleared before the early return, so a missing collider type leaves an empty list, which the
    // update treats as having no volumes.
    data.triggerColliders.clear();
    const Type* collider = ColliderType();
    if (collider == nullptr)
        return;
    for (const PPtr<Component>& reference : m.shapes)
    {
        Component* component = reference.Get();
        GameObject* go = component != nullptr ? component->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        // The reference serves to find the object; the first collider in component order is taken,
        // and the break limits a slot to one collider.
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
        {
            Component* candidate = go->GetComponentAtIndex(c);
            if (candidate != nullptr && candidate->GetType()->IsDerivedFrom(collider))
            {
                data.triggerColliders.push_back(candidate);
                break;
            }
        }
    }
}

void TriggerModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t end, const float* laneDt, float dt)
{
    const TriggerModule& m = job.modules->trigger;
    ParticleTriggerList* lists = p.triggerLists;
    if (first == 0)
    {
        lists[kParticleTriggerInside].clear();
        lists[kParticleTriggerOutside].clear();
    }
    const size_t count = p.GetParticleCount();
    end = std::min(end, count);
    if (first >= end)
        return;
    if (m.inside == 0 && m.outside == 0 && m.enter == 0 && m.exit == 0)
        return;
    // Past state matters only for these actions. Killing on entry needs no bit, because a particle
    // found inside is killed below whether or not it was inside before.
    const bool remember = m.enter == kParticleTriggerCallback || m.exit == kParticleTriggerKill || m.exit == kParticleTriggerCallback;
    if (remember != p.hasTriggerBits)
        p.SetTriggerBits(remember);

    const ParticleModuleJobData* data = FindParticleModuleJobData(job);
    IRaycast* raycast = GetRaycastInterface();
    if (data == nullptr || data->triggerColliders.empty() || raycast == nullptr)
    {
        // No volume: every particle remembered as inside has left.
        if (p.hasTriggerBits)
        {
            // Walks the whole storage rather than [first, end), then clears the bits, so a later
            // range in the same state finds nothing set and an exit isn't handled twice.
            for (size_t i = 0; i < count; ++i)
            {
                if (!p.insideTriggerBits.Test(i))
                    continue;
                if (m.exit == kParticleTriggerCallback)
                    TriggerListAppend(lists[kParticleTriggerExit], i);
                else if (m.exit == kParticleTriggerKill)
                    p.ageNormalised[i] = 100.0f;
            }
            p.insideTriggerBits.ClearAll();
        }
        return;
    }

    const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
    const Matrix4x4f& toWorld = job.state->simulationToWorld;
    // Size is a diameter, so half of it is the radius: size 2 with a scale of 1 gives radius 1.
    const float radiusFactor = m.radiusScale * 0.5f;
    // Rounds up to whole packets of four: 10 particles need 3 packets, leaving 2 spare lanes.
    const size_t groups = (end - first + 3) / 4;
    dynamic_array<ParticleIntersectPacket> packets(groups, ParticleIntersectPacket{}, kMemTempJobAlloc);
    for (size_t g = 0; g < groups; ++g)
        for (int k = 0; k < 4; ++k)
        {
            const size_t i = first + g * 4 + k;
            // Spare lanes copy the first particle of their packet so that they hold valid numbers
            // without reading past the range. With 10 particles from 0, lanes 10 and 11 repeat
            // particle 8.
            const size_t source = i < end ? i : first + g * 4;
            // Lanes are counted from first, not from 0, so laneDt must be laid out relative to the
            // start of the range.
            const float moved = laneDt != nullptr ? laneDt[(source - first) & 3] : dt;
            Vector3f current(p.positionX[source], p.positionY[source], p.positionZ[source]);
            // Steps back along the total velocity to where the particle began this step, so the
            // test covers the path and not just the end point. At speed 10 and a step of 0.02,
            // that is 0.2 behind.
            Vector3f previous = current - Vector3f(p.velocityX[source] + p.animatedVelocityX[source], p.velocityY[source] + p.animatedVelocityY[source],
                                              p.velocityZ[source] + p.animatedVelocityZ[source]) * moved;
            if (!world)
            {
                // Both ends are moved, since a segment with one end in simulation space and the
                // other in world space would be meaningless.
                previous = toWorld.MultiplyPoint3(previous);
                current = toWorld.MultiplyPoint3(current);
            }
            ParticleIntersectPacket& packet = packets[g];
            // A spare lane carries the particle count, one past the last valid index, which tells
            // it apart from a real particle.
            packet.particleIndex[k] = static_cast<int32_t>(i < end ? i : count);
            packet.previousX[k] = previous.x, packet.previousY[k] = previous.y, packet.previousZ[k] = previous.z;
            packet.currentX[k] = current.x, packet.currentY[k] = current.y, packet.currentZ[k] = current.z;
            packet.radius[k] = TriggerParticleSize(p, source) * radiusFactor;
            packet.result[k] = 0;
        }
    raycast->BatchIntersectColliders(packets.data(), static_cast<uint32_t>(groups), data->triggerColliders.data(),
        static_cast<uint32_t>(data->triggerColliders.size()));

    // Undoes the packing above: the particle at first + 9 is in packet 2, lane 1. Valid only after
    // the batch call has filled the results.
    auto inside = [&](size_t i) { return packets[(i - first) / 4].result[(i - first) % 4] != 0; };
    for (size_t i = first; i < end; ++i)
    {
        const bool in = inside(i);
        // Read before the bit is overwritten further down. Without stored bits it is false, which
        // does no harm because the actions that look at it cause the bits to be kept.
        const bool was = p.hasTriggerBits && p.insideTriggerBits.Test(i);
        // The tests are independent, so a particle that just entered can go on both the inside and
        // the enter list.
        if (in && m.inside == kParticleTriggerCallback)
            TriggerListAppend(lists[kParticleTriggerInside], i);
        if (!in && m.outside == kParticleTriggerCallback)
            TriggerListAppend(lists[kParticleTriggerOutside], i);
        if (in && !was && m.enter == kParticleTriggerCallback)
            TriggerListAppend(lists[kParticleTriggerEnter], i);
        if (!in && was && m.exit == kParticleTriggerCallback)
            TriggerListAppend(lists[kParticleTriggerExit], i);
        // A kill writes exactly 100: the particle goes at its next step.
        if (!in && was && m.exit == kParticleTriggerKill)
            p.ageNormalised[i] = 100.0f;
        // Stored even for particles killed in this pass, so the bit reflects this step's result
        // for the next comparison.
        if (p.hasTriggerBits)
            p.insideTriggerBits.Set(i, in);
        // Comes after the lists are filled, so a particle can be reported and killed in one step.
        // The kill changes just the age and removes nothing, so the listed indices still match the
        // storage when the loop ends.
        if (in && (m.inside == kParticleTriggerKill || m.enter == kParticleTriggerKill))
            p.ageNormalised[i] = 100.0f;
        if (!in && m.outside == kParticleTriggerKill)
            p.ageNormalised[i] = 100.0f;
    }
}

void InstallTriggerModule(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleTriggerModule] = [](ParticleSystemModule& m) { TriggerModuleResetToDefaults(static_cast<TriggerModule&>(m)); };
    hooks.checkConsistency[kParticleModuleTriggerModule] = [](ParticleSystemModule& module, const ParticleSystemMainSettings&) {
        TriggerModule& m = static_cast<TriggerModule&>(module);
        // Keeps the scale at 0.01 or more, with NaN also becoming 0.01, so the scale alone can't
        // reduce the test radius to zero or make it negative.
        m.radiusScale = std::isnan(m.radiusScale) ? 0.01f : std::max(0.01f, m.radiusScale);
    };
    SetParticleModuleTransfer<TriggerModule, TriggerFields>(hooks);
    // Installed directly because the signature matches the stage hook, including the per-lane time
    // steps that the sweep uses when they are given.
    hooks.stage[kParticleStageTrigger] = TriggerModuleUpdate;
}
