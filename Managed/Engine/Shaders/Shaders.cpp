/*
 * Registers the members of Shader and Material with the managed runtime under the core module.
 * Each block lists the constructors, the public calls and the bound entry points behind them, so a
 * member that has to be found by name belongs here as well as in the class.
 */
#include "Managed/Engine/Shaders/Shaders.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
MR_DESCRIBE(Shader, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(Find);
    MR_METHOD(get_isSupported);
    MR_METHOD(PropertyToID);
}
MR_DESCRIBE(Material, kCoreModule, "OrvixEngine")
{
    MR_CTOR_OVERLOAD(Ref<Shader>);
    MR_CTOR_OVERLOAD(Ref<Material>);
    MR_METHOD(Internal_CreateWithShader);
    MR_METHOD(Internal_CreateWithMaterial);
    // The signature picks one of two functions sharing a name; the name alone would be ambiguous
    // between the string and the int32_t form.
    MR_OVERLOAD(SetFloat, void(Ref<String>, float));
    MR_OVERLOAD(SetFloat, void(int32_t, float));
    MR_OVERLOAD(SetInt, void(Ref<String>, int32_t));
    MR_OVERLOAD(SetInt, void(int32_t, int32_t));
    MR_OVERLOAD(SetColor, void(Ref<String>, Color));
    MR_OVERLOAD(SetColor, void(int32_t, Color));
    MR_OVERLOAD(SetVector, void(Ref<String>, Vector4));
    MR_OVERLOAD(SetVector, void(int32_t, Vector4));
    MR_OVERLOAD(GetColor, Color(Ref<String>));
    MR_OVERLOAD(GetColor, Color(int32_t));
    MR_OVERLOAD(HasProperty, bool(Ref<String>));
    MR_OVERLOAD(HasProperty, bool(int32_t));
    MR_METHOD(EnableKeyword);
    MR_METHOD(DisableKeyword);
    MR_METHOD(SetFloatImpl);
    MR_METHOD(SetIntImpl);
    // Colours and vectors are listed by their static by-reference calls, while floats, ints and
    // textures are listed by the Impl methods that are themselves bound.
    MR_METHOD(INTERNAL_CALL_SetColorImpl);
    MR_METHOD(INTERNAL_CALL_SetVectorImpl);
    MR_METHOD(INTERNAL_CALL_GetColorImpl);
    MR_METHOD(get_mainTexture);
    MR_OVERLOAD(GetTexture, Ref<Texture>(Ref<String>));
    MR_OVERLOAD(GetTexture, Ref<Texture>(int32_t));
    MR_OVERLOAD(SetTexture, void(Ref<String>, Ref<Texture>));
    MR_OVERLOAD(SetTexture, void(int32_t, Ref<Texture>));
    MR_METHOD(GetTextureImpl);
    MR_METHOD(SetTextureImpl);
}
} // namespace OrvixEngine
