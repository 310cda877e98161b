#pragma once
// The animatable properties of a module, declared as one table of rows per module. A row names the
// property's full path, what kind of value it is, where the value lives in a system and, rarely, a filter
// that corrects or refuses a value on its way in. The table's order is the properties' index order; every
// module but the sub-emitter module has one, served by ParticleTableBindings.
#include <cstddef>
#include <cmath>
#include <cstdint>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Modules/Particles/ParticleModulePropertyBindings.h"

class ParticleSystem;

enum ParticleBindingKind : uint8_t
{
    kParticleBindingBool,           // on beyond 0.001 either side of zero; reads 1 or 0
    kParticleBindingFloat,          // stored as it comes
    kParticleBindingInt,            // int32, truncated toward zero; non-finite values are refused
    kParticleBindingUInt,           // uint32, truncated toward zero; negative values store 0
    kParticleBindingCurveScalar,    // a MinMaxCurve's scale; its polynomials are rebuilt at once
    kParticleBindingCurveMinScalar, // a MinMaxCurve's lower constant; nothing rebuilt
    kParticleBindingGradientColor,  // a MinMaxGradient's colour channel: component 0-3 minColor, 4-7 maxColor
};

enum ParticleBindingFlags : uint8_t
{
    kParticleBindingNoSync = 1, // writes without waiting for the system's update job
};

// Where a row's value lives: a bool, float, int32_t, uint32_t, MinMaxCurve or MinMaxGradient of `system`.
typedef void* (*ParticleBindingField)(ParticleSystem& system);
// Sees a value before it is stored; may change it; false: the value is dropped.
typedef bool (*ParticleBindingFilter)(ParticleSystem& system, float& value);

struct ParticleBindingRow
{
    const char* path;
    ParticleBindingKind kind;
    uint8_t component;
    uint8_t flags;
    ParticleBindingField field;
    ParticleBindingFilter filter;
};

// One module's bindings over its table of rows.
class ParticleTableBindings final : public IParticleSystemModulePropertyBindings
{
public:
    constexpr ParticleTableBindings() : m_Rows(nullptr), m_Count(0) {}
    template<size_t N>
    explicit constexpr ParticleTableBindings(const ParticleBindingRow (&rows)[N]) : m_Rows(rows), m_Count(N)
    {
    }
    void RegisterBindings(ModulePropertyBindingList& list) const override;
    float GetFloatValue(ParticleSystem& system, int32_t index) const override;
    void SetFloatValue(ParticleSystem& system, int32_t index, float value) const override;

    const ParticleBindingRow* GetRows() const { return m_Rows; }
    size_t GetRowCount() const { return m_Count; }

private:
    const ParticleBindingRow* m_Rows;
    size_t m_Count;
};

// A row's value as the binding reads it, and the store of a value as the binding writes it (no wait, no
// filter): shared with the rows that need their own handling.
float ReadParticleBindingValue(const ParticleBindingRow& row, ParticleSystem& system);
void StoreParticleBindingValue(const ParticleBindingRow& row, ParticleSystem& system, float value);

// Row builders. `member` is an expression on the system's module set (for example emission.rateOverTime),
// or on the system itself for PARTICLE_BIND_SYSTEM_*.
#define PARTICLE_BINDING_MODULE_FIELD(member) [](ParticleSystem& s) -> void* { return &(s.GetModules().member); }
#define PARTICLE_BIND_BOOL(path, member) {path, kParticleBindingBool, 0, 0, PARTICLE_BINDING_MODULE_FIELD(member), nullptr}
#define PARTICLE_BIND_FLOAT(path, member) {path, kParticleBindingFloat, 0, 0, PARTICLE_BINDING_MODULE_FIELD(member), nullptr}
#define PARTICLE_BIND_FLOAT_FILTERED(path, member, filter) \
    {path, kParticleBindingFloat, 0, 0, PARTICLE_BINDING_MODULE_FIELD(member), filter}
#define PARTICLE_BIND_INT(path, member) {path, kParticleBindingInt, 0, 0, PARTICLE_BINDING_MODULE_FIELD(member), nullptr}
#define PARTICLE_BIND_INT_FILTERED(path, member, filter) \
    {path, kParticleBindingInt, 0, 0, PARTICLE_BINDING_MODULE_FIELD(member), filter}
#define PARTICLE_BIND_CURVE_FILTERED(path, member, scalarFilter, minScalarFilter) \
    {path ".scalar", kParticleBindingCurveScalar, 0, 0, PARTICLE_BINDING_MODULE_FIELD(member), scalarFilter}, \
        {path ".minScalar", kParticleBindingCurveMinScalar, 0, 0, PARTICLE_BINDING_MODULE_FIELD(member), minScalarFilter}
#define PARTICLE_BIND_CURVE(path, member) PARTICLE_BIND_CURVE_FILTERED(path, member, nullptr, nullptr)
#define PARTICLE_BIND_GRADIENT_CHANNEL(path, member, c) \
    {path, kParticleBindingGradientColor, c, 0, PARTICLE_BINDING_MODULE_FIELD(member), nullptr}
#define PARTICLE_BIND_GRADIENT(path, member) \
    PARTICLE_BIND_GRADIENT_CHANNEL(path ".minColor.r", member, 0), PARTICLE_BIND_GRADIENT_CHANNEL(path ".minColor.g", member, 1), \
        PARTICLE_BIND_GRADIENT_CHANNEL(path ".minColor.b", member, 2), PARTICLE_BIND_GRADIENT_CHANNEL(path ".minColor.a", member, 3), \
        PARTICLE_BIND_GRADIENT_CHANNEL(path ".maxColor.r", member, 4), PARTICLE_BIND_GRADIENT_CHANNEL(path ".maxColor.g", member, 5), \
        PARTICLE_BIND_GRADIENT_CHANNEL(path ".maxColor.b", member, 6), PARTICLE_BIND_GRADIENT_CHANNEL(path ".maxColor.a", member, 7)
// A module's switch, index 0 of every module table but the main module's.
#define PARTICLE_BIND_ENABLED(Class, member) PARTICLE_BIND_BOOL(#Class ".enabled", member.enabled)

// The modules with bindings, in the order their tables register (the sub-emitter module has none).
#define PARTICLE_BINDABLE_MODULES(X) \
    X(ClampVelocityModule) \
    X(CollisionModule) \
    X(ColorBySpeedModule) \
    X(ColorModule) \
    X(CustomDataModule) \
    X(ExternalForcesModule) \
    X(EmissionModule) \
    X(ForceModule) \
    X(InheritVelocityModule) \
    X(InitialModule) \
    X(LightsModule) \
    X(NoiseModule) \
    X(RotationBySpeedModule) \
    X(RotationModule) \
    X(ShapeModule) \
    X(SizeBySpeedModule) \
    X(SizeModule) \
    X(TrailModule) \
    X(TriggerModule) \
    X(UVModule) \
    X(VelocityModule)

// Each module's table, defined next to its rows in the module's source; the process's property binding
// holds a copy of each as its own field.
#define PARTICLE_DECLARE_MODULE_BINDINGS(Class) const ParticleTableBindings& Class##PropertyBindings();
PARTICLE_BINDABLE_MODULES(PARTICLE_DECLARE_MODULE_BINDINGS)
#undef PARTICLE_DECLARE_MODULE_BINDINGS

// Defines Class##PropertyBindings() over the row array `rows`.
#define PARTICLE_DEFINE_MODULE_BINDINGS(Class, rows) \
    const ParticleTableBindings& Class##PropertyBindings() \
    { \
        static const ParticleTableBindings bindings(rows); \
        return bindings; \
    }

// A row over a system-level setting (the main module's), which writes without waiting.
#define PARTICLE_BINDING_SETTINGS_FIELD(member) [](ParticleSystem& s) -> void* { return &(s.GetSettings().member); }
#define PARTICLE_BIND_SETTINGS(path, kind, member) {path, kind, 0, kParticleBindingNoSync, PARTICLE_BINDING_SETTINGS_FIELD(member), nullptr}

// A by-speed module's speed range: both ends stored as they come, like every float row. Ends that meet (or
// NaN) give an infinite or NaN scale, which the speed mapping reads as curve time 0 or 1.
#define PARTICLE_BIND_SPEED_RANGE(Class, member) \
    PARTICLE_BIND_FLOAT(#Class ".range.x", member.range.x), PARTICLE_BIND_FLOAT(#Class ".range.y", member.range.y)
