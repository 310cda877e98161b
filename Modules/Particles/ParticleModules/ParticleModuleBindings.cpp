/*
 * Lets animated properties read and write particle settings through tables of rows.
 * RegisterBindings files each row under the CRC32 of its path together with its table index, and
 * that index later leads GetFloatValue and SetFloatValue back to the row. The row's kind decides
 * how the field is converted to or from a float.
 */
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"

#include <cmath>
#include <cstring>

#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Foundation/Config/CRC32.h"

float ReadParticleBindingValue(const ParticleBindingRow& row, ParticleSystem& system)
{
    void* field = row.field(system);
    switch (row.kind)
    {
    case kParticleBindingBool:
        return *static_cast<bool*>(field) ? 1.0f : 0.0f;
    case kParticleBindingFloat:
        return *static_cast<float*>(field);
    case kParticleBindingInt:
        return static_cast<float>(*static_cast<int32_t*>(field));
    case kParticleBindingUInt:
        return static_cast<float>(*static_cast<uint32_t*>(field));
    case kParticleBindingCurveScalar:
        return static_cast<MinMaxCurve*>(field)->scalar;
    case kParticleBindingCurveMinScalar:
        return static_cast<MinMaxCurve*>(field)->minScalar;
    case kParticleBindingGradientColor:
    {
        const MinMaxGradient& gradient = *static_cast<MinMaxGradient*>(field);
        // Components 0 to 3 address the minimum colour and 4 to 7 the maximum, so 6 is
        // maxColor[2].
        return row.component < 4 ? gradient.minColor[row.component] : gradient.maxColor[(row.component - 4) & 3];
    }
    }
    return 0.0f;
}

void StoreParticleBindingValue(const ParticleBindingRow& row, ParticleSystem& system, float value)
{
    void* field = row.field(system);
    switch (row.kind)
    {
    case kParticleBindingBool:
        *static_cast<bool*>(field) = value < -0.001f || value > 0.001f;
        break;
    case kParticleBindingFloat:
        *static_cast<float*>(field) = value;
        break;
    case kParticleBindingInt:
        // Converting a value outside int32 is undefined: such a value is not an integer setting.
        if (std::isfinite(value) && value > -2147483648.0f && value < 2147483648.0f)
            *static_cast<int32_t*>(field) = static_cast<int32_t>(value);
        break;
    case kParticleBindingUInt:
        // Out-of-range values saturate, so -5 stores 0 and 5e9 stores UINT32_MAX; NaN and
        // infinities leave the field as it was.
        if (std::isfinite(value))
            *static_cast<uint32_t*>(field) = value <= 0.0f ? 0u : (value >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(value));
        break;
    case kParticleBindingCurveScalar:
    {
        MinMaxCurve& curve = *static_cast<MinMaxCurve*>(field);
        curve.scalar = value;
        // A new scalar needs a rebuild before the curve is evaluated again.
        curve.Rebuild();
        break;
    }
    case kParticleBindingCurveMinScalar:
        static_cast<MinMaxCurve*>(field)->minScalar = value;
        break;
    case kParticleBindingGradientColor:
    {
        MinMaxGradient& gradient = *static_cast<MinMaxGradient*>(field);
        (row.component < 4 ? gradient.minColor[row.component] : gradient.maxColor[(row.component - 4) & 3]) = value;
        break;
    }
    }
}

void ParticleTableBindings::RegisterBindings(ModulePropertyBindingList& list) const
{
    for (size_t i = 0; i < m_Count; ++i)
    {
        const ParticleBindingRow& row = m_Rows[i];
        // Only bool rows are registered as bools; integer rows are animated as floats and
        // converted when stored.
        const AnimationValueType* type = row.kind == kParticleBindingBool ? &kAnimationBoolValue : &kAnimationFloatValue;
        AddPropertyBinding(list, CRC32Compute(row.path, std::strlen(row.path)), this, type, static_cast<int32_t>(i));
    }
}

float ParticleTableBindings::GetFloatValue(ParticleSystem& system, int32_t index) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= m_Count)
        return 0.0f;
    return ReadParticleBindingValue(m_Rows[index], system);
}

void ParticleTableBindings::SetFloatValue(ParticleSystem& system, int32_t index, float value) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= m_Count)
        return;
    const ParticleBindingRow& row = m_Rows[index];
    // The sync comes before both the filter and the store, since each is handed the system. Rows
    // flagged kParticleBindingNoSync skip it.
    if ((row.flags & kParticleBindingNoSync) == 0)
        system.SyncJob(true);
    // A filter takes the value by reference: it may replace it, as the noise damping filter does,
    // or return false to drop the write.
    if (row.filter != nullptr && !row.filter(system, value))
        return;
    StoreParticleBindingValue(row, system, value);
}
