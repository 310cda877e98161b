#pragma once
// The transition condition table over one parameter's value.
#include <cstdint>

#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/ValueArray.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

namespace kinetra
{
// One parameter's value as read from the array of its type (kFloatType, kIntType, kBoolType, kTriggerType).
struct ParameterReading
{
    uint32_t type = kLastType;
    float floatValue = 0.0f;
    int32_t intValue = 0;
    bool boolValue = false;
};

// A mode that does not fit the parameter's type never passes, nor does an unknown mode. Integers are
// compared as floats.
inline bool ConditionPasses(uint32_t mode, const ParameterReading& value, float threshold)
{
    const bool isBool = value.type == kBoolType || value.type == kTriggerType;
    switch (mode)
    {
    case kConditionModeIf:
        return isBool && value.boolValue;
    case kConditionModeIfNot:
        return isBool && !value.boolValue;
    case kConditionModeGreater:
    case kConditionModeLess:
    {
        float x;
        if (value.type == kFloatType)
            x = value.floatValue;
        else if (value.type == kIntType)
            x = float(value.intValue);
        else
            return false;
        return mode == kConditionModeGreater ? x > threshold : x < threshold;
    }
    case kConditionModeEquals:
    case kConditionModeNotEqual:
        if (value.type != kIntType)
            return false;
        return mode == kConditionModeEquals ? float(value.intValue) == threshold : float(value.intValue) != threshold;
    default:
        return false;
    }
}
} // namespace kinetra

namespace kinetra
{
// The first entry of the constant with this key, or null.
inline const ValueConstant* FindParameter(const ValueArrayConstant* values, uint32_t key)
{
    const int32_t index = FindValueIndex(values, key);
    return index < 0 ? nullptr : &values->m_ValueArray[index];
}

// The parameter's value; a reading of type kLastType when it is missing or its index lies outside its array.
[[gnu::always_inline]] inline ParameterReading ReadParameter(const ValueArrayConstant* values, const ValueArray* array, uint32_t key)
{
    ParameterReading r;
    const ValueConstant* entry = FindParameter(values, key);
    if (entry == nullptr || array == nullptr)
        return r;
    switch (entry->m_Type)
    {
    case kFloatType:
        if (entry->m_Index < array->m_FloatCount)
            r = {kFloatType, array->m_FloatValues[entry->m_Index], 0, false};
        break;
    case kIntType:
        if (entry->m_Index < array->m_IntCount)
            r = {kIntType, 0.0f, array->m_IntValues[entry->m_Index], false};
        break;
    case kBoolType:
    case kTriggerType:
        if (entry->m_Index < array->m_BoolCount)
            r = {entry->m_Type, 0.0f, 0, array->m_BoolValues[entry->m_Index]};
        break;
    default:
        break;
    }
    return r;
}

// A float parameter, or false when there is none of that key and type.
inline bool ReadFloatParameter(const ValueArrayConstant* values, const ValueArray* array, uint32_t key, float& out)
{
    const ParameterReading r = ReadParameter(values, array, key);
    if (r.type != kFloatType)
        return false;
    out = r.floatValue;
    return true;
}
} // namespace kinetra
