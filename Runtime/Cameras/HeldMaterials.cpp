/*
 * Turns a held instance id into a material on entry and stores the resulting id on exit, so no
 * pointer outlives a call and an id whose object is gone reads as null.
 */
#include "Runtime/Cameras/HeldMaterials.h"

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// Hidden, not saved, kept through scene changes and unused-asset unloading.
constexpr uint32_t kHeldMaterialHideFlags = 61;
} // namespace

Material* HeldMaterial(int32_t id) { return id ? dynamic_object_cast<Material>(PPtrGetObject(id)) : nullptr; }

Material* HeldBuiltinShaderMaterial(const BuiltinShaderSettings GraphicsSettings::*setting, int32_t& held, int32_t minPasses)
{
    Material* cached = HeldMaterial(held);
    Material* material = GetBuiltinShaderMaterial(setting, cached, minPasses);
    // The id follows the cache, not the answer: a null answer can leave the cached material in
    // place.
    held = cached ? cached->GetInstanceID() : 0;
    return material;
}

Material* HeldMaterialOfShader(int32_t& held, const char* shaderName)
{
    Material* material = HeldMaterial(held);
    if (material == nullptr)
        if (Shader* shader = FindShaderByName(shaderName))
            material = MaterialCreate(shader, kHeldMaterialHideFlags);
    held = material ? material->GetInstanceID() : 0;
    return material;
}
