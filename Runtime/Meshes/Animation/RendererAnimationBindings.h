#pragma once
// What animation clips can drive on a renderer: its material slots ("m_Materials.Array.data[i]", object
// reference curves), shader values written into its own property sheet ("material.<name>[.<component>]",
// float curves), and its receive-shadows switch. The bound curve's custom index holds each binding's data.
#include "Runtime/Objects/GameObjects/GenericPropertyBinding.h"

// The value type of material slot curves.
extern const AnimationValueType kAnimationMaterialValue;

class RendererAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const BoundCurve&, float) const override {}
    // Stores the instance id in the slot (the list only); slots past the count are ignored.
    void SetObjectReferenceValue(const BoundCurve& bound, int32_t instanceID) const override;
    // The slot's material instance id; 0 past the count.
    int32_t GetObjectReferenceValue(const BoundCurve& bound) const override;
    bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const override;
    const AnimationValueType* BindValue(BoundCurve&) const override { return &kAnimationMaterialValue; }
};

enum : uint32_t
{
    kMaterialBindingVector = 0,
    kMaterialBindingColor = 1,
    kMaterialBindingFloat = 2,
    kMaterialBindingNone = 3,
    kMaterialBindingPropertyMask = 0x0FFFFFFFu,
};

// Custom data: kind (2 bits: 0 vector component, 1 colour component, 2 float, 3 none), component (2 bits),
// then the property in 28 bits: its name's hash after binding, its identifier once bound to the runtime.
class RendererMaterialAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundCurve& bound) const override;
    void SetFloatValue(const BoundCurve& bound, float value) const override;
    bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const override;
    const AnimationValueType* BindValue(BoundCurve& bound) const override;
};

// The "m_ReceiveShadows" property of renderers.
void AddRendererGenericProperties(GenericPropertyBinding& binding);

// Binding kinds of the three renderer handlers.
constexpr int32_t kRendererBindingKind = 21;
constexpr int32_t kRendererMaterialBindingKind = 22;
constexpr int32_t kRendererGenericBindingKind = 26;

class IAnimation;
// Registers the three handlers for renderers and the trail renderers' width multiplier with the animation
// interface (nothing without one). The renderer handlers are made on the first call, under the animation
// label, and freed by the release at shutdown.
void RegisterRendererAnimationBindings(IAnimation* animation);
void ReleaseRendererAnimationBindings();
// The registered receive-shadows handler; null before start-up, after shutdown or without an animation module.
const IAnimationBinding* GetRendererGenericAnimationBinding();
