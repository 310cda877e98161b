/*
 * Lets the animation system read and write particle module properties by the hash of their path.
 * The constructor has each module add its records to one table and sorts it; binding a path checks
 * that a record exists, and each later get or set finds the record again by hash and forwards to
 * the module's bindings object with the record's index. One process-wide instance is created on
 * demand, handed to the animation module and destroyed explicitly. An unknown hash or a target of
 * another type yields zero on reads and does nothing on writes.
 */
#include "Modules/Particles/ParticleSystemPropertyBinding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Core/ClassTypes.h"

namespace
{
// Hashes the characters without the terminating zero; the path must not be null.
uint32_t PathHash(const char* path) { return CRC32Compute(path, std::strlen(path)); }

ParticleSystemPropertyBinding* s_PropertyBinding = nullptr;

// Accepts derived types as well. The type test comes before the static cast, which checks nothing
// itself.
ParticleSystem* TargetSystem(const BoundCurve& bound)
{
    Object* target = bound.targetObject;
    if (target == nullptr || !target->GetType()->IsDerivedFrom(TypeOf(ParticleSystem)))
        return nullptr;
    return static_cast<ParticleSystem*>(target);
}
} // namespace

void AddPropertyBinding(ModulePropertyBindingList& list, uint32_t hash, const IParticleSystemModulePropertyBindings* bindings,
    const AnimationValueType* valueType, int32_t index)
{
    list.push_back(ModulePropertyBindingRecord{hash, bindings, valueType, index});
}

ParticleSystemPropertyBinding::ParticleSystemPropertyBinding()
{
// A record holds a plain pointer to a bindings object, so the object is put in its member, its
// final place, before it registers.
#define PARTICLE_REGISTER_MODULE_BINDINGS(Class) \
    m_##Class = Class##PropertyBindings(); \
    m_##Class.RegisterBindings(m_Records);
    PARTICLE_BINDABLE_MODULES(PARTICLE_REGISTER_MODULE_BINDINGS)
#undef PARTICLE_REGISTER_MODULE_BINDINGS
    std::stable_sort(m_Records.begin(), m_Records.end(), [](const ModulePropertyBindingRecord& a, const ModulePropertyBindingRecord& b) {
        // The order is that of signed numbers: 0xFFFFFFFF counts as -1 and sorts before
        // 0x00000001. The binary search must compare in the same way or it would miss records.
        return static_cast<int32_t>(a.hash) < static_cast<int32_t>(b.hash);
    });
}

ParticleSystemPropertyBinding::~ParticleSystemPropertyBinding() = default;

const ModulePropertyBindingRecord* ParticleSystemPropertyBinding::FindModulePropertyBinding(uint32_t hash) const
{
    auto it = std::lower_bound(m_Records.begin(), m_Records.end(), static_cast<int32_t>(hash),
        [](const ModulePropertyBindingRecord& r, int32_t h) { return static_cast<int32_t>(r.hash) < h; });
    // The search stops at the first hash not below the wanted one, so equality still has to be
    // tested. Should two records share a hash, the stable sort makes the one registered first win.
    return it != m_Records.end() && it->hash == hash ? &*it : nullptr;
}

float ParticleSystemPropertyBinding::GetFloatValue(const BoundCurve& bound) const
{
    const ModulePropertyBindingRecord* record = FindModulePropertyBinding(bound.attribute);
    ParticleSystem* system = TargetSystem(bound);
    if (record == nullptr || system == nullptr)
        return 0.0f;
    return record->bindings->GetFloatValue(*system, record->index);
}

void ParticleSystemPropertyBinding::SetFloatValue(const BoundCurve& bound, float value) const
{
    const ModulePropertyBindingRecord* record = FindModulePropertyBinding(bound.attribute);
    ParticleSystem* system = TargetSystem(bound);
    if (record != nullptr && system != nullptr)
        record->bindings->SetFloatValue(*system, record->index, value);
}

bool ParticleSystemPropertyBinding::GenerateBinding(const char* attributePath, bool, BoundCurve& out) const
{
    out.attribute = PathHash(attributePath);
    const ModulePropertyBindingRecord* record = FindModulePropertyBinding(out.attribute);
    // A record without a value type counts as not bindable, although its hash has been stored.
    return record != nullptr && record->valueType != nullptr;
}

const AnimationValueType* ParticleSystemPropertyBinding::BindValue(BoundCurve& bound) const
{
    if (bound.isObjectReference)
        return nullptr;
    // The cast keeps all 32 bits of the hash, so large hashes appear as negative indices.
    bound.customIndex = static_cast<int32_t>(bound.attribute);
    const ModulePropertyBindingRecord* record = FindModulePropertyBinding(bound.attribute);
    return record ? record->valueType : nullptr;
}

const ParticleSystemPropertyBinding* GetParticleSystemPropertyBinding() { return s_PropertyBinding; }

void CreateParticleSystemPropertyBinding()
{
    if (s_PropertyBinding)
        return;
    void* memory = AllocateWithLabel(sizeof(ParticleSystemPropertyBinding), 16, kMemParticles, kAllocateOptionNone, __FILE__, __LINE__);
    // A failed allocation leaves the pointer null, and a later call tries again.
    if (memory)
        s_PropertyBinding = new (memory) ParticleSystemPropertyBinding();
}

void DestroyParticleSystemPropertyBinding()
{
    if (s_PropertyBinding == nullptr)
        return;
    // The object was built by placement new in labelled memory, so it is destroyed by hand and
    // freed under the same label.
    s_PropertyBinding->~ParticleSystemPropertyBinding();
    FreeWithLabel(s_PropertyBinding, kMemParticles);
    s_PropertyBinding = nullptr;
}

void RegisterParticleSystemAnimationBinding(IAnimation* animation)
{
    if (animation == nullptr)
        return;
    CreateParticleSystemPropertyBinding();
    // Creation may have failed for lack of memory; then nothing is registered.
    if (s_PropertyBinding)
        animation->RegisterCustomBinding(TypeOf(ParticleSystem), kParticleSystemBindingKind, s_PropertyBinding);
}
