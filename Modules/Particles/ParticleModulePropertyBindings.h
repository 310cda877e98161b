#pragma once
// What a module's property bindings register and serve: one record per animatable property, and the
// interface every module's bindings implement.
#include <cstdint>
#include <vector>

#include "Runtime/Objects/GameObjects/AnimationBinding.h"

class ParticleSystem;
class IParticleSystemModulePropertyBindings;

struct ModulePropertyBindingRecord
{
    uint32_t hash;
    const IParticleSystemModulePropertyBindings* bindings;
    const AnimationValueType* valueType;
    int32_t index;
};
static_assert(sizeof(ModulePropertyBindingRecord) == 32, "a binding record is 32 bytes: hash, module bindings, value type, 32-bit index");

typedef std::vector<ModulePropertyBindingRecord> ModulePropertyBindingList;

// One per module class: registers its properties and reads and writes them by index.
class IParticleSystemModulePropertyBindings
{
public:
    virtual ~IParticleSystemModulePropertyBindings() = default;
    virtual void RegisterBindings(ModulePropertyBindingList& list) const = 0;
    virtual float GetFloatValue(ParticleSystem& system, int32_t index) const = 0;
    virtual void SetFloatValue(ParticleSystem& system, int32_t index, float value) const = 0;
};

void AddPropertyBinding(ModulePropertyBindingList& list, uint32_t hash, const IParticleSystemModulePropertyBindings* bindings,
    const AnimationValueType* valueType, int32_t index);

