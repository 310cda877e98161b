/*
 * Forwards shader and material work from managed objects to bound internal calls. A Material call
 * made by property name asks Shader::PropertyToID for the identifier and then joins the path of
 * its identifier overload, so both forms end in the same Impl method or bound call. Keywords are
 * the exception: their strings are passed on as they are. A material has to be constructed from a
 * shader or from another material, and the matching create call fills it in.
 */
#pragma once
// The managed faces of shaders and materials: shader lookup and property identifiers, and the material
// calls the game recolours its tower and ball with. Names convert to identifiers first; colours and
// vectors cross by reference.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Textures/Textures.h"

namespace OrvixEngine
{
class Shader : public Object
{
    MR_CLASS(Shader, Object)
    static Ref<Shader> Find(Ref<String> name) { MR_INTERNAL_CALL(Find, name); }
    bool get_isSupported() { MR_INTERNAL_CALL(get_isSupported, this); }
    // Static, so a name can be turned into an identifier without a shader at hand; Material relies
    // on this in its name overloads.
    static int32_t PropertyToID(Ref<String> name) { MR_INTERNAL_CALL(PropertyToID, name); }
};

class Material : public Object
{
    MR_CLASS(Material, Object)
    void ctor(Ref<Shader> shader)
    {
        // The base constructor runs first, so the object part is set up before the create call
        // receives this material.
        Super::ctor();
        Internal_CreateWithShader(this, shader);
    }
    void ctor(Ref<Material> source)
    {
        Super::ctor();
        Internal_CreateWithMaterial(this, source);
    }
    // The create calls are static and take the new material as an explicit first argument, which
    // puts it in the bound signature.
    static void Internal_CreateWithShader(Ref<Material> self, Ref<Shader> shader) { MR_INTERNAL_CALL(Internal_CreateWithShader, self, shader); }
    static void Internal_CreateWithMaterial(Ref<Material> self, Ref<Material> source) { MR_INTERNAL_CALL(Internal_CreateWithMaterial, self, source); }

    void SetFloat(Ref<String> name, float value) { SetFloatImpl(Shader::PropertyToID(name), value); }
    void SetFloat(int32_t id, float value) { SetFloatImpl(id, value); }
    void SetInt(Ref<String> name, int32_t value) { SetIntImpl(Shader::PropertyToID(name), value); }
    void SetInt(int32_t id, int32_t value) { SetIntImpl(id, value); }
    void SetColor(Ref<String> name, Color value) { SetColorImpl(Shader::PropertyToID(name), value); }
    void SetColor(int32_t id, Color value) { SetColorImpl(id, value); }
    void SetVector(Ref<String> name, Vector4 value) { SetVectorImpl(Shader::PropertyToID(name), value); }
    void SetVector(int32_t id, Vector4 value) { SetVectorImpl(id, value); }
    Color GetColor(Ref<String> name) { return GetColorImpl(Shader::PropertyToID(name)); }
    Color GetColor(int32_t id) { return GetColorImpl(id); }
    // PropertyToID returns an int32_t, so this picks the overload below and does not call itself.
    bool HasProperty(Ref<String> name) { return HasProperty(Shader::PropertyToID(name)); }
    // Both HasProperty overloads share a name, so the bound one is singled out through the
    // HasPropertyById pointer type.
    bool HasProperty(int32_t id) { MR_INTERNAL_CALL_OVERLOAD(HasPropertyById, HasProperty, this, id); }
    void EnableKeyword(Ref<String> keyword) { MR_INTERNAL_CALL(EnableKeyword, this, keyword); }
    void DisableKeyword(Ref<String> keyword) { MR_INTERNAL_CALL(DisableKeyword, this, keyword); }

    void SetFloatImpl(int32_t id, float value) { MR_INTERNAL_CALL(SetFloatImpl, this, id, value); }
    void SetIntImpl(int32_t id, int32_t value) { MR_INTERNAL_CALL(SetIntImpl, this, id, value); }
    // The value parameter is a local copy, which gives the by-reference call something to bind to
    // and keeps the caller's colour out of its reach.
    void SetColorImpl(int32_t id, Color value) { INTERNAL_CALL_SetColorImpl(this, id, value); }
    void SetVectorImpl(int32_t id, Vector4 value) { INTERNAL_CALL_SetVectorImpl(this, id, value); }
    Color GetColorImpl(int32_t id)
    {
        // Starts zeroed and is filled through the reference, because the bound call returns
        // nothing; if the call leaves it untouched, the caller gets an all-zero colour.
        Color value{};
        INTERNAL_CALL_GetColorImpl(this, id, value);
        return value;
    }
    static void INTERNAL_CALL_SetColorImpl(Ref<Material> self, int32_t id, Color& value) { MR_INTERNAL_CALL(INTERNAL_CALL_SetColorImpl, self, id, value); }
    static void INTERNAL_CALL_SetVectorImpl(Ref<Material> self, int32_t id, Vector4& value) { MR_INTERNAL_CALL(INTERNAL_CALL_SetVectorImpl, self, id, value); }
    static void INTERNAL_CALL_GetColorImpl(Ref<Material> self, int32_t id, Color& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetColorImpl, self, id, value); }
    // The texture in the material's main slot, read by UI graphics that draw with a material's texture.
    Ref<Texture> get_mainTexture() { return GetTextureImpl(Shader::PropertyToID(mr::Lit<"_MainTex">())); }
    Ref<Texture> GetTexture(Ref<String> name) { return GetTextureImpl(Shader::PropertyToID(name)); }
    Ref<Texture> GetTexture(int32_t id) { return GetTextureImpl(id); }
    void SetTexture(Ref<String> name, Ref<Texture> texture) { SetTextureImpl(Shader::PropertyToID(name), texture); }
    void SetTexture(int32_t id, Ref<Texture> texture) { SetTextureImpl(id, texture); }
    Ref<Texture> GetTextureImpl(int32_t id) { MR_INTERNAL_CALL(GetTextureImpl, this, id); }
    // Textures pass as object references, so they need no by-reference wrapper as colours do.
    void SetTextureImpl(int32_t id, Ref<Texture> texture) { MR_INTERNAL_CALL(SetTextureImpl, this, id, texture); }

private:
    // Matches just the int32_t form of HasProperty. It can stand after its use because member
    // function bodies see the whole class.
    typedef bool (Material::*HasPropertyById)(int32_t);
};
} // namespace OrvixEngine
