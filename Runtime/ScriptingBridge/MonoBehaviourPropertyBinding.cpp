#include "Runtime/ScriptingBridge/MonoBehaviourPropertyBinding.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"

namespace
{
// Values this close to zero count as "off", as for every animated bool.
constexpr float kEnabledThreshold = 0.001f;

class MonoBehaviourPropertyBinding final : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundCurve& bound) const override
    {
        const MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(bound.targetObject);
        return behaviour && behaviour->GetEnabled() ? 1.0f : 0.0f;
    }
    void SetFloatValue(const BoundCurve& bound, float value) const override
    {
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(bound.targetObject))
            behaviour->SetEnabled(value > kEnabledThreshold || value < -kEnabledThreshold);
    }
    void SetObjectReferenceValue(const BoundCurve&, int32_t) const override {}
    // The bound curve is left as the caller made it: the one property needs no index.
    bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve&) const override
    {
        return !isObjectReference && attributePath != nullptr && std::strcmp(attributePath, "m_Enabled") == 0;
    }
    const AnimationValueType* BindValue(BoundCurve&) const override { return &kAnimationBoolValue; }
};
// Made by the class initialiser only when an animation system exists; one instance serves every registration.
MonoBehaviourPropertyBinding* s_Binding = nullptr;
} // namespace

const IAnimationBinding* GetMonoBehaviourPropertyBinding() { return s_Binding; }

void RegisterMonoBehaviourAnimationBinding(IAnimation* animation)
{
    if (animation == nullptr)
        return;
    if (s_Binding == nullptr)
        s_Binding = OrvixNew<MonoBehaviourPropertyBinding>(kMemAnimation);
    animation->RegisterCustomBinding(TypeOf(MonoBehaviour), kMonoBehaviourBindingKind, s_Binding);
}

void ReleaseMonoBehaviourAnimationBinding()
{
    OrvixDelete(s_Binding, kMemAnimation);
    s_Binding = nullptr;
}
