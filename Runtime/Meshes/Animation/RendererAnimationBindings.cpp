/*
 * Lets animation curves drive a renderer's material slots, its material properties and its
 * receive-shadows flag. GenerateBinding turns an attribute path into a data word when a curve is
 * bound, and the Get and Set methods later use that word, so no path is parsed during playback.
 * For material properties the word first carries a hash, which BindValue must replace with the
 * runtime property name before values are read or written. The binding objects are shared by all
 * renderers, hold no per-renderer state, and live from registration until release.
 */
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/Meshes/TrailRenderer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Shaders/Material.h"

const AnimationValueType kAnimationMaterialValue = {"Material"};

namespace
{
// Paths have the form "m_Materials.Array.data[2]", where the number is the material slot.
const char kMaterialsPrefix[] = "m_Materials.Array.data[";
const char kMaterialPrefix[] = "material.";

// Gives null when the bound object is missing or no renderer; every caller checks for that.
Renderer* TargetOf(const BoundCurve& bound) { return dynamic_object_cast<Renderer>(bound.targetObject); }

// Goes to unsigned before any shifting. A kind of 2 or 3 sets the top bit and makes customIndex
// negative, and a signed shift would drag that sign along.
uint32_t DataOf(const BoundCurve& bound) { return static_cast<uint32_t>(bound.customIndex); }
// The top two bits hold the kind and the next two the component: in 0x90000000 the kind is 2 and
// the component 1. The property sits in the low bits.
uint32_t Kind(uint32_t data) { return data >> 30; }
int32_t ComponentOf(uint32_t data) { return static_cast<int32_t>((data >> 28) & 3u); }
ShaderPropertyName PropertyOf(uint32_t data) { return static_cast<ShaderPropertyName>(data & kMaterialBindingPropertyMask); }

// Reads from the first material that has the property, in slot order; empty slots are passed over.
// On false, out is left untouched.
bool FindMaterialValue(Renderer& renderer, uint32_t data, float& out)
{
    const ShaderPropertyName name = PropertyOf(data);
    for (int32_t slot = 0; slot < renderer.GetMaterialCount(); ++slot)
    {
        Material* material = dynamic_object_cast<Material>(PPtrGetObject(renderer.GetMaterial(slot).GetInstanceID()));
        if (material == nullptr || !MaterialHasProperty(*material, name))
            continue;
        if (Kind(data) == kMaterialBindingFloat)
            out = MaterialGetFloat(*material, name);
        else
        {
            const ColorRGBA c = MaterialGetColor(*material, name);
            // Indexes from r across the four floats, so component 2 reads b. Vectors take the same
            // route, with x, y, z, w in the places of r, g, b, a.
            out = (&c.r)[ComponentOf(data)];
        }
        return true;
    }
    return false;
}
} // namespace

void RendererAnimationBinding::SetObjectReferenceValue(const BoundCurve& bound, int32_t instanceID) const
{
    Renderer* renderer = TargetOf(bound);
    // The slot is checked on every write because the number of materials can change after the
    // curve was bound; a curve for a missing slot does nothing.
    if (renderer && bound.customIndex >= 0 && bound.customIndex < renderer->GetMaterialCount())
        renderer->SetMaterial(bound.customIndex, PPtr<Material>(instanceID));
}

int32_t RendererAnimationBinding::GetObjectReferenceValue(const BoundCurve& bound) const
{
    Renderer* renderer = TargetOf(bound);
    if (renderer && bound.customIndex >= 0 && bound.customIndex < renderer->GetMaterialCount())
        return renderer->GetMaterial(bound.customIndex).GetInstanceID();
    // ID 0 stands for no material; a missing renderer and a slot out of range both end here.
    return 0;
}

bool RendererAnimationBinding::GenerateBinding(const char* attribute, bool isPPtrCurve, BoundCurve& out) const
{
    // sizeof counts the terminating zero, so one is taken off to compare just the prefix. Only
    // object-reference curves are accepted.
    if (!isPPtrCurve || attribute == nullptr || strncmp(attribute, kMaterialsPrefix, sizeof(kMaterialsPrefix) - 1) != 0 ||
        strchr(attribute, ']') == nullptr)
        return false;
    // The first bracket is the one that ends the prefix, and atoi stops at the closing one:
    // "data[2]" gives 2.
    const int32_t index = atoi(strchr(attribute, '[') + 1);
    if (index == -1)
        return false;
    // The slot is the binding's data word: a clip stores it as the binding's attribute.
    out.customIndex = index;
    out.attribute = static_cast<uint32_t>(index);
    out.isObjectReference = true;
    return true;
}

// Splits "material._Color.g" into the property "_Color" and component 1. A name without a dot is a
// float. The out parameter is written only on success.
bool RendererMaterialAnimationBinding::GenerateBinding(const char* attribute, bool isPPtrCurve, BoundCurve& out) const
{
    if (isPPtrCurve || attribute == nullptr || strncmp(attribute, kMaterialPrefix, sizeof(kMaterialPrefix) - 1) != 0)
        return false;
    const std::string name(attribute + sizeof(kMaterialPrefix) - 1);
    uint32_t kind = kMaterialBindingFloat, component = 0;
    std::string property = name;
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
    {
        // Exactly one character must follow the first dot. "_Color.g" has its dot at 6 and size 8,
        // which fits; "_Color.rg" has size 9 and is refused.
        if (name.size() != dot + 2)
            return false;
        property = name.substr(0, dot);
        static const char kColors[] = "rgba", kVectors[] = "xyzw";
        const char c = name[dot + 1];
        // strchr also finds the terminating zero of the set, hence the separate test for a zero
        // character. The two sets share no letter, so the order of the checks does not affect the
        // result.
        if (const char* at = strchr(kColors, c); at && c != 0)
        {
            kind = kMaterialBindingColor;
            component = static_cast<uint32_t>(at - kColors);
        }
        else if (const char* at2 = strchr(kVectors, c); at2 && c != 0)
        {
            kind = kMaterialBindingVector;
            component = static_cast<uint32_t>(at2 - kVectors);
        }
        else
            return false;
    }
    // Called to enter the name in the property table; the local is not read afterwards. The word
    // carries the hash, which does not depend on the order in which names were registered and so
    // suits stored clips.
    ShaderPropertyName registered = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(registered, property.c_str());
    // For component g or y the component part is 1 << 28, or 0x10000000. The mask keeps the hash
    // from running into the kind and component bits.
    const uint32_t data = (kind << 30) | (component << 28) | (ShaderPropertyNameHash(property.c_str()) & kMaterialBindingPropertyMask);
    // The packed word is the binding's data: a clip stores it as the binding's attribute.
    out.customIndex = static_cast<int32_t>(data);
    out.attribute = data;
    out.isObjectReference = false;
    return true;
}

// Swaps the hash in the word for the runtime property name. It must run once per freshly generated
// or loaded word: afterwards the low bits hold a name, and a second call would look that up as a
// hash.
const AnimationValueType* RendererMaterialAnimationBinding::BindValue(BoundCurve& bound) const
{
    const uint32_t data = DataOf(bound);
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameFindByHash(name, data & kMaterialBindingPropertyMask);
    // An unknown hash leaves a negative name; all property bits are set instead, so the bound word
    // no longer holds the hash.
    const uint32_t property = name < 0 ? kMaterialBindingPropertyMask : static_cast<uint32_t>(name) & kMaterialBindingPropertyMask;
    // Kind and component pass through unchanged.
    bound.customIndex = static_cast<int32_t>((data & ~kMaterialBindingPropertyMask) | property);
    return &kAnimationFloatValue;
}

void RendererMaterialAnimationBinding::SetFloatValue(const BoundCurve& bound, float value) const
{
    Renderer* renderer = TargetOf(bound);
    if (renderer == nullptr)
        return;
    const uint32_t data = DataOf(bound);
    // Writes go to the renderer's own property sheet, so materials shared with other renderers
    // keep their values.
    ShaderPropertySheet& sheet = renderer->GetWritablePropertySheet();
    const ShaderPropertyName name = PropertyOf(data);
    switch (Kind(data))
    {
        // Vectors and colours are written one component at a time, as each component has its own
        // curve. They differ only in the option that marks the value as a colour.
        case kMaterialBindingVector: sheet.SetVectorComponent(name, ComponentOf(data), Vector4f(0, 0, 0, 0), 0, value); break;
        case kMaterialBindingColor: sheet.SetVectorComponent(name, ComponentOf(data), Vector4f(0, 0, 0, 0), kSheetOptionColor, value); break;
        case kMaterialBindingFloat: sheet.SetFloat(name, 0, value); break;
        default: break;
    }
    // Recomputed after the write, so the sheet's hash matches its new contents.
    sheet.ComputeHash();
    // An emission colour reaches realtime GI at once, without re-rendering the renderer's system.
    IEnlighten* gi = GetEnlightenInterface();
    // Only a write to component 2, b or z, goes on, so curves for r, g and b cause one update
    // instead of three. Float curves have component 0 and stop here, as do renderers whose dynamic
    // lightmap index is 0xFFFE or 0xFFFF.
    if (gi == nullptr || ComponentOf(data) != 2 || renderer->m_DynamicLightmapIndex > 0xFFFD)
        return;
    // Resolved on the first call that gets this far and reused afterwards.
    static const ShaderPropertyName emission = [] {
        ShaderPropertyName n = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(n, "_EmissionColor");
        return n;
    }();
    // Other properties get -1 without a search of the sheet.
    const int32_t index = name == emission ? sheet.Find(name, kShaderPropVector) : -1;
    if (index < 0)
        return;
    const Vector4f v = sheet.GetVector(index);
    // Sends all four components as they now stand in the sheet, not just the one this curve wrote.
    gi->SetRendererEmission(renderer->GetInstanceID(), ColorRGBA(v.x, v.y, v.z, v.w));
}

// Looks in the property sheet first, where SetFloatValue writes, and falls back to the materials.
// An animated value thus takes precedence over the material's own.
float RendererMaterialAnimationBinding::GetFloatValue(const BoundCurve& bound) const
{
    Renderer* renderer = TargetOf(bound);
    const uint32_t data = DataOf(bound);
    if (renderer == nullptr || Kind(data) == kMaterialBindingNone)
        return 0.0f;
    if (const ShaderPropertySheet* sheet = renderer->GetPropertySheet())
    {
        const bool isFloat = Kind(data) == kMaterialBindingFloat;
        // Colours and vectors are both stored as vectors, so two searches by type cover the three
        // kinds.
        const int32_t index = sheet->Find(PropertyOf(data), isFloat ? kShaderPropFloat : kShaderPropVector);
        if (index >= 0)
        {
            if (isFloat)
                return sheet->GetFloat(index);
            const Vector4f v = sheet->GetVector(index);
            return (&v.x)[ComponentOf(data)];
        }
    }
    float value = 0.0f;
    // Also 0 when no material has the property, which a caller cannot tell from a real value of 0.
    return FindMaterialValue(*renderer, data, value) ? value : 0.0f;
}

void AddRendererGenericProperties(GenericPropertyBinding& binding)
{
    // The flag is exposed as a float: it reads as 1 or 0, and writing counts anything further than
    // 0.001 from zero as on. So 0.5 and -1 switch it on, while 0.0005 switches it off.
    binding.Register(
        "m_ReceiveShadows", &kAnimationBoolValue,
        [](Object* target, const BoundCurve&) {
            Renderer* renderer = dynamic_object_cast<Renderer>(target);
            return renderer && renderer->GetRendererFlags().receiveShadows ? 1.0f : 0.0f;
        },
        [](Object* target, const BoundCurve&, float value) {
            if (Renderer* renderer = dynamic_object_cast<Renderer>(target))
                renderer->GetRendererFlagsForWrite().receiveShadows = (value > 0.001f || value < -0.001f) ? 1u : 0u;
        });
}

namespace
{
// Made at start-up and freed at shutdown; null without an animation module.
RendererAnimationBinding* s_RendererBinding = nullptr;
RendererMaterialAnimationBinding* s_MaterialBinding = nullptr;
// Needs AddRendererGenericProperties before it is registered, as it starts without any property.
GenericPropertyBinding* s_GenericBinding = nullptr;
} // namespace

// Null before the first registration and again after the release, so a caller has to check.
const IAnimationBinding* GetRendererGenericAnimationBinding() { return s_GenericBinding; }

// Without an animation module nothing is created, and the three pointers stay null.
void RegisterRendererAnimationBindings(IAnimation* animation)
{
    if (!animation)
        return;
    // The three objects are made and released together, so testing one speaks for all. A repeated
    // call reuses them and only registers again.
    if (s_RendererBinding == nullptr)
    {
        s_RendererBinding = OrvixNew<RendererAnimationBinding>(kMemAnimation);
        s_MaterialBinding = OrvixNew<RendererMaterialAnimationBinding>(kMemAnimation);
        s_GenericBinding = OrvixNew<GenericPropertyBinding>(kMemAnimation);
        AddRendererGenericProperties(*s_GenericBinding);
    }
    // The module receives bare pointers while ownership stays here, so it must not use the
    // bindings after ReleaseRendererAnimationBindings.
    animation->RegisterCustomBinding(TypeOf(Renderer), kRendererBindingKind, s_RendererBinding);
    animation->RegisterCustomBinding(TypeOf(Renderer), kRendererMaterialBindingKind, s_MaterialBinding);
    animation->RegisterCustomBinding(TypeOf(Renderer), kRendererGenericBindingKind, s_GenericBinding);
    RegisterTrailRendererAnimationBinding(animation);
}

void ReleaseRendererAnimationBindings()
{
    OrvixDelete(s_RendererBinding, kMemAnimation);
    OrvixDelete(s_MaterialBinding, kMemAnimation);
    OrvixDelete(s_GenericBinding, kMemAnimation);
    // Cleared so that a later registration builds new bindings instead of passing on freed ones.
    s_RendererBinding = nullptr;
    s_MaterialBinding = nullptr;
    s_GenericBinding = nullptr;
}
