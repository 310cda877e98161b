#pragma once
// The condition modes of transitions and the value types they apply to.
#include <cstdint>

namespace kinetra
{
enum ConditionMode : uint32_t
{
    kConditionIf = 1,       // boolean or trigger is true
    kConditionIfNot = 2,    // boolean or trigger is false
    kConditionGreater = 3,  // float or integer above the threshold
    kConditionLess = 4,     // float or integer below the threshold
    kConditionEquals = 6,   // integer equals the threshold
    kConditionNotEqual = 7, // integer differs from the threshold
};

// Parameter value types of a controller's value array that conditions read.
enum ParameterType : uint32_t
{
    kParameterFloat = 1,
    kParameterInt = 3,
    kParameterBool = 4,
    kParameterTrigger = 9,
};

// One parameter's value as read from the array of its type.
struct ParameterReading
{
    uint32_t type = 0;
    float floatValue = 0.0f;
    int32_t intValue = 0;
    bool boolValue = false;
};

// The condition table: a mode that does not fit the parameter's type never passes, nor does an unknown mode.
// Integers are compared as floats.
inline bool ConditionPasses(uint32_t mode, const ParameterReading& value, float threshold)
{
    const bool isBool = value.type == kParameterBool || value.type == kParameterTrigger;
    switch (mode)
    {
    case kConditionIf:
        return isBool && value.boolValue;
    case kConditionIfNot:
        return isBool && !value.boolValue;
    case kConditionGreater:
    case kConditionLess:
    {
        float x;
        if (value.type == kParameterFloat)
            x = value.floatValue;
        else if (value.type == kParameterInt)
            x = float(value.intValue);
        else
            return false;
        return mode == kConditionGreater ? x > threshold : x < threshold;
    }
    case kConditionEquals:
    case kConditionNotEqual:
        if (value.type != kParameterInt)
            return false;
        return mode == kConditionEquals ? float(value.intValue) == threshold : float(value.intValue) != threshold;
    default:
        return false;
    }
}
} // namespace kinetra
