// The internal calls of the managed Shader and Material classes. Materials are named by the property
// identifiers Shader.PropertyToID hands out; colours and vectors cross by address.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Shaders/Bindings/ShaderBindings.h"

#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"

int32_t ShaderPropertyIDFromManagedString(ScriptingStringPtr name)
{
    // Answered before the conversion, so a null string never reaches the name table.
    if (name == nullptr)
        return -1;
    ShaderPropertyName id = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(id, ScriptingStringToCore(name).c_str());
    return id;
}

namespace
{
// Scripts pass a pointer to this layout, so the order of the fields matters as much as the size
// checked below. The vector call uses it too, its four components landing in r, g, b and a in that
// order.
struct ManagedColor
{
    float r, g, b, a;
};
static_assert(sizeof(ManagedColor) == 16, "a managed colour is four floats");

// A null name and a name no shader has both reach the script as null.
ScriptingObjectPtr Shader_Find(ScriptingStringPtr name)
{
    if (name == nullptr)
        return nullptr;
    return ScriptingObjectForNative(FindShaderByName(ScriptingStringToCore(name).c_str()));
}
// Answers from the loaded state alone; nothing about the graphics device is asked here.
bool Shader_get_isSupported(ScriptingObjectPtr self) { return NativeSelf<Shader>(self).IsLoaded(); }
int32_t Shader_PropertyToID(ScriptingStringPtr name) { return ShaderPropertyIDFromManagedString(name); }

// The managed object exists before its native half. The material is made first and then connected
// to self, and only after that can the other Material calls resolve self to it.
void Material_Internal_CreateWithShader(ScriptingObjectPtr self, ScriptingObjectPtr shader)
{
    Material* material = MaterialCreate(&NativeSelf<Shader>(shader));
    ConnectScriptingWrapper(self, material);
}
void Material_Internal_CreateWithMaterial(ScriptingObjectPtr self, ScriptingObjectPtr source)
{
    // The new material starts from the source's values and keywords, then gets its own wrapper
    // connection as above.
    Material* material = MaterialCreateCopy(NativeSelf<Material>(source));
    ConnectScriptingWrapper(self, material);
}
void Material_SetFloatImpl(ScriptingObjectPtr self, int32_t id, float value) { MaterialSetFloat(NativeSelf<Material>(self), id, value); }
// Integers have no storage of their own: 3 is kept as 3.0f. Beyond 2^24 neighbouring values merge,
// so 16777217 is kept as 16777216.
void Material_SetIntImpl(ScriptingObjectPtr self, int32_t id, int32_t value) { MaterialSetFloat(NativeSelf<Material>(self), id, static_cast<float>(value)); }
void Material_SetColorImpl(ScriptingObjectPtr self, int32_t id, const ManagedColor* value)
{
    // Reads straight through the script's pointer, which must therefore be valid for the length of
    // the call; the material receives a converted value, not the pointer.
    MaterialSetColor(NativeSelf<Material>(self), id, ColorRGBA(value->r, value->g, value->b, value->a));
}
void Material_GetColorImpl(ScriptingObjectPtr self, int32_t id, ManagedColor* out)
{
    const ColorRGBA c = MaterialGetColor(NativeSelf<Material>(self), id);
    *out = ManagedColor{c.r, c.g, c.b, c.a};
}
ScriptingObjectPtr Material_GetTextureImpl(ScriptingObjectPtr self, int32_t id)
{
    return ScriptingObjectForNative(MaterialGetTexture(NativeSelf<Material>(self), id));
}
// Null, a destroyed texture or an object that is no texture clears the slot.
void Material_SetTextureImpl(ScriptingObjectPtr self, int32_t id, ScriptingObjectPtr texture)
{
    // NativeOrNull is used for the argument and NativeSelf for the target: an unusable texture is
    // a legal way to empty the slot, while the call has no meaning without a material.
    MaterialSetTexture(NativeSelf<Material>(self), id, NativeOrNull<Texture>(texture));
}
bool Material_HasProperty(ScriptingObjectPtr self, int32_t id) { return MaterialHasProperty(NativeSelf<Material>(self), id); }
void Material_EnableKeyword(ScriptingObjectPtr self, ScriptingStringPtr keyword)
{
    // Resolved in a statement of its own, so self comes before the keyword's conversion; as
    // arguments of one call the two would have no fixed order.
    Material& material = NativeSelf<Material>(self);
    MaterialEnableKeyword(material, ScriptingStringToCore(keyword).c_str());
}
void Material_DisableKeyword(ScriptingObjectPtr self, ScriptingStringPtr keyword)
{
    Material& material = NativeSelf<Material>(self);
    MaterialDisableKeyword(material, ScriptingStringToCore(keyword).c_str());
}

void RegisterShaderBindings()
{
    // Each string must match the managed method's full name exactly, since calls are looked up by
    // it. The INTERNAL_CALL_ names are those whose colour or vector crosses by address. A new
    // binding needs a row here as well as its function. The table is static, so its entries
    // outlive this function.
    static const InternalCallEntry kShaderCalls[] = {
        ORVIX_ICALL("OrvixEngine.Shader::Find", Shader_Find),
        ORVIX_ICALL("OrvixEngine.Shader::get_isSupported", Shader_get_isSupported),
        ORVIX_ICALL("OrvixEngine.Shader::PropertyToID", Shader_PropertyToID),
        ORVIX_ICALL("OrvixEngine.Material::Internal_CreateWithShader", Material_Internal_CreateWithShader),
        ORVIX_ICALL("OrvixEngine.Material::Internal_CreateWithMaterial", Material_Internal_CreateWithMaterial),
        ORVIX_ICALL("OrvixEngine.Material::SetFloatImpl", Material_SetFloatImpl),
        ORVIX_ICALL("OrvixEngine.Material::SetIntImpl", Material_SetIntImpl),
        ORVIX_ICALL("OrvixEngine.Material::INTERNAL_CALL_SetColorImpl", Material_SetColorImpl),
        // Vectors and colours share the property storage.
        ORVIX_ICALL("OrvixEngine.Material::INTERNAL_CALL_SetVectorImpl", Material_SetColorImpl),
        ORVIX_ICALL("OrvixEngine.Material::INTERNAL_CALL_GetColorImpl", Material_GetColorImpl),
        ORVIX_ICALL("OrvixEngine.Material::HasProperty", Material_HasProperty),
        ORVIX_ICALL("OrvixEngine.Material::GetTextureImpl", Material_GetTextureImpl),
        ORVIX_ICALL("OrvixEngine.Material::SetTextureImpl", Material_SetTextureImpl),
        ORVIX_ICALL("OrvixEngine.Material::EnableKeyword", Material_EnableKeyword),
        ORVIX_ICALL("OrvixEngine.Material::DisableKeyword", Material_DisableKeyword),
    };
    RegisterInternalCallTable(kShaderCalls);
}
// The function is local to this unnamed namespace and nothing here calls it directly, so this
// registrar is what gets the table registered.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterShaderBindings)
} // namespace
