#pragma once
// A small table of (property path hash, getter, setter, value type) through which native components have
// a few fields animated without a binding class of their own.
#include "Runtime/Objects/GameObjects/AnimationBinding.h"

typedef float (*GenericPropertyGetter)(Object* target, const BoundCurve& bound);
typedef void (*GenericPropertySetter)(Object* target, const BoundCurve& bound, float value);

class GenericPropertyBinding : public IAnimationBinding
{
public:
    enum : int32_t
    {
        kMaxEntries = 16,
    };
    GenericPropertyBinding() = default;

    // False when the table is full.
    bool Register(const char* propertyPath, const AnimationValueType* valueType, GenericPropertyGetter getter, GenericPropertySetter setter);
    int32_t GetCount() const { return m_Count; }

    float GetFloatValue(const BoundCurve& bound) const override;
    void SetFloatValue(const BoundCurve& bound, float value) const override;
    bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const override;
    const AnimationValueType* BindValue(BoundCurve& bound) const override;

private:
    int32_t Find(uint32_t hash) const;

    int32_t m_Count = 0;
    uint32_t m_Hashes[kMaxEntries] = {};
    GenericPropertyGetter m_Getters[kMaxEntries] = {};
    GenericPropertySetter m_Setters[kMaxEntries] = {};
    const AnimationValueType* m_Types[kMaxEntries] = {};
};

GenericPropertyBinding* CreateGenericPropertyBinding();
void DestroyGenericPropertyBinding(GenericPropertyBinding* binding);
inline bool GenericPropertyBindingRegister(GenericPropertyBinding& binding, const char* path, const AnimationValueType* type,
    GenericPropertyGetter getter, GenericPropertySetter setter)
{
    return binding.Register(path, type, getter, setter);
}
