#pragma once
// What native classes hand the animation system so that clips can animate their fields: the binding
// interface it resolves curve paths through and reads and writes values with, and the bound-curve record
// it passes. The animation module registers bindings per class; until it exists nothing calls them.
#include <cstdint>

class Object;

// Descriptor of an animated value's type; the animation system compares these by address.
struct AnimationValueType
{
    const char* name;
};
extern const AnimationValueType kAnimationFloatValue;
extern const AnimationValueType kAnimationBoolValue;

struct BoundCurve
{
    uint32_t attribute = 0;   // CRC-32 of the property path
    int32_t customIndex = -1; // the binding's entry index
    Object* targetObject = nullptr;
    bool isObjectReference = false;
};

class IAnimationBinding
{
public:
    virtual float GetFloatValue(const BoundCurve& bound) const = 0;
    virtual void SetFloatValue(const BoundCurve& bound, float value) const = 0;
    // Takes the instance id as the clip names it: the object need not be loaded or alive.
    virtual void SetObjectReferenceValue(const BoundCurve&, int32_t /*instanceID*/) const {}
    // The instance id the bound curve's target holds in the bound property; 0 for none.
    virtual int32_t GetObjectReferenceValue(const BoundCurve&) const { return 0; }
    virtual bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const = 0;
    virtual const AnimationValueType* BindValue(BoundCurve& bound) const = 0;
    // Declared last so that the destructor takes the last slots, after the value and binding operations.
    virtual ~IAnimationBinding() {}
    // Path of a curve attribute (empty when unknown), and the animatable paths (count; fills up to max).
    virtual const char* CurveAttributeToPath(const char*) const { return ""; }
    virtual int32_t ListAnimatablePaths(const char** out, int32_t max) const
    {
        (void)out;
        (void)max;
        return 0;
    }
};

uint32_t AnimationPropertyHash(const char* path);
