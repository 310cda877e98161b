#pragma once
// The animatable properties of every particle module in one table sorted by the CRC-32 of their paths
// ("<ModuleClass>.<field path>"), so that the animation system resolves a path once and each get or set
// is one binary search and one call into the module that owns the property.
#include "Modules/Particles/ParticleModulePropertyBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Runtime/Objects/GameObjects/AnimationBinding.h"

class IAnimation;

class ParticleSystemPropertyBinding final : public IAnimationBinding
{
public:
    // Registers the modules' properties and sorts them; the table never changes afterwards.
    ParticleSystemPropertyBinding();
    ~ParticleSystemPropertyBinding() override;

    float GetFloatValue(const BoundCurve& bound) const override;
    void SetFloatValue(const BoundCurve& bound, float value) const override;
    void SetObjectReferenceValue(const BoundCurve&, int32_t) const override {}
    // Stores the path's hash in `out` whether or not a property has it.
    bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const override;
    const AnimationValueType* BindValue(BoundCurve& bound) const override;

    // The record with exactly this hash, or null.
    const ModulePropertyBindingRecord* FindModulePropertyBinding(uint32_t hash) const;
    const ModulePropertyBindingList& GetRecords() const { return m_Records; }

private:
    ModulePropertyBindingList m_Records;
    // One bindings object per module, in registration order; each carries only its table.
#define PARTICLE_MODULE_BINDINGS_FIELD(Class) ParticleTableBindings m_##Class;
    PARTICLE_BINDABLE_MODULES(PARTICLE_MODULE_BINDINGS_FIELD)
#undef PARTICLE_MODULE_BINDINGS_FIELD
};

constexpr int32_t kParticleSystemBindingKind = 27;
// The process's binding, made at class start-up; null before.
const ParticleSystemPropertyBinding* GetParticleSystemPropertyBinding();
void CreateParticleSystemPropertyBinding();
void DestroyParticleSystemPropertyBinding();
// Makes the binding animatable through the animation module; nothing happens without one.
void RegisterParticleSystemAnimationBinding(IAnimation* animation);
