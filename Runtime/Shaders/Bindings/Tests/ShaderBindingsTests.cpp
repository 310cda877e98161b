/*
 * Drives the Shader and Material bindings from the script side and checks the outcome on the
 * native objects behind the managed ones. Values are written by property name and read back by
 * identifier, or the other way round, so both routes have to reach the same slot. One test covers
 * lookup, colours, numbers, keywords and copying; the other covers texture slots, including the
 * ways to empty them.
 */
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Shaders/Shaders.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Shaders/Bindings/ShaderBindings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);

class ShaderBindingsTest : public ShaderTest
{
};

TEST_F(ShaderBindingsTest, ScriptsFindShadersAndSetMaterialValuesByNameOrIdentifier)
{
    PassSpec pass;
    // Declares only _Color; the _Count used further down is left out of the form on purpose of the
    // check there, which needs no declaration.
    Shader* shader = MakeShader(MakeForm("Test/Scripted", {{pass}}, {{"_Color", kSerializedPropColor, {1, 1, 1, 1}}}));
    EXPECT_EQ(OrvixEngine::Shader::PropertyToID(mr::Str("_Color")), Name("_Color"));
    EXPECT_EQ(ShaderPropertyIDFromManagedString(nullptr), -1);

    mr::Ref<OrvixEngine::Shader> found = OrvixEngine::Shader::Find(mr::Str("Test/Scripted"));
    ASSERT_TRUE(found);
    // The wrapper must lead back to the very shader made above, not to an equal one.
    EXPECT_EQ(ScriptingObjectCachedPtr(found.Get()), shader);
    EXPECT_TRUE(found->get_isSupported());
    EXPECT_FALSE(OrvixEngine::Shader::Find(mr::Str("Test/Nowhere")));

    mr::Ref<OrvixEngine::Material> material = mr::New<OrvixEngine::Material>(found);
    Material* native = static_cast<Material*>(ScriptingObjectCachedPtr(material.Get()));
    ASSERT_NE(native, nullptr);
    Track(native);
    // 0.25, 0.5 and 0.75 are exact in binary floating point, so the equality checks on them need
    // no tolerance.
    material->SetColor(mr::Str("_Color"), OrvixEngine::Color{0.25f, 0.5f, 0.75f, 1.0f});
    EXPECT_EQ(material->GetColor(Name("_Color")).g, 0.5f);
    material->SetInt(mr::Str("_Count"), 3);
    // Set as the integer 3 and read as a float, because SetIntImpl converts before storing.
    EXPECT_EQ(MaterialGetFloat(*native, Name("_Count")), 3.0f);
    EXPECT_TRUE(material->HasProperty(mr::Str("_Color")));
    material->EnableKeyword(mr::Str("FOG_LINEAR"));
    EXPECT_STREQ(native->m_ShaderKeywords.c_str(), "FOG_LINEAR");

    // Copied only after the colour and keyword are set, so the checks below show that both came
    // across.
    mr::Ref<OrvixEngine::Material> copy = mr::New<OrvixEngine::Material>(material);
    Material* copied = static_cast<Material*>(ScriptingObjectCachedPtr(copy.Get()));
    ASSERT_NE(copied, nullptr);
    Track(copied);
    EXPECT_EQ(copy->GetColor(mr::Str("_Color")).b, 0.75f);
    EXPECT_STREQ(copied->m_ShaderKeywords.c_str(), "FOG_LINEAR");
}

TEST_F(ShaderBindingsTest, ScriptsSetAndReadTexturesByNameOrIdentifier)
{
    PassSpec pass;
    Shader* shader = MakeShader(MakeForm("Test/Textured", {{pass}}, {{"_MainTex", kSerializedPropTexture, {}}, {"_Detail", kSerializedPropTexture, {}}}));
    // Wraps the native shader directly instead of finding it by name, so this test does not depend
    // on Shader.Find.
    mr::Ref<OrvixEngine::Material> material = mr::New<OrvixEngine::Material>(mr::Ref<OrvixEngine::Shader>(
        static_cast<OrvixEngine::Shader*>(ScriptingObjectForNative(shader))));
    Material* native = Track(static_cast<Material*>(ScriptingObjectCachedPtr(material.Get())));
    ASSERT_NE(native, nullptr);
    Texture2D* texture = Track(ObjectProduce<Texture2D>());
    mr::Ref<OrvixEngine::Texture> managed(static_cast<OrvixEngine::Texture*>(ScriptingObjectForNative(texture)));
    ASSERT_TRUE(managed);

    material->SetTexture(mr::Str("_Detail"), managed);
    EXPECT_EQ(MaterialGetTexture(*native, Name("_Detail")), texture);
    EXPECT_EQ(ScriptingObjectCachedPtr(material->GetTexture(Name("_Detail")).Get()), texture);
    EXPECT_FALSE(material->get_mainTexture()) << "only the named slot changes";
    material->SetTexture(Name("_MainTex"), managed);
    // The main texture is the _MainTex slot, here filled through its identifier.
    EXPECT_EQ(ScriptingObjectCachedPtr(material->get_mainTexture().Get()), texture);
    // The saved properties refer to the texture by instance id, so ids are compared rather than
    // pointers.
    EXPECT_EQ(native->m_SavedProperties.m_TexEnvs.Find(Name("_MainTex"))->m_Texture.GetInstanceID(), texture->GetInstanceID()) << "saved with the material";

    // Null, or an engine object that is no texture (only the bound call itself can be handed one), empties
    // the slot.
    material->SetTexture(mr::Str("_Detail"), nullptr);
    EXPECT_EQ(MaterialGetTexture(*native, Name("_Detail")), nullptr);
    // The function type must match Material_SetTextureImpl parameter for parameter, as the lookup
    // by name cannot check it.
    auto setTexture = mr::InternalCallAs<void (*)(ScriptingObjectPtr, int32_t, ScriptingObjectPtr)>(
        mr::FindInternalCall("OrvixEngine.Material::SetTextureImpl"));
    ASSERT_TRUE(setTexture);
    // The material stands in as the wrong kind of object. _MainTex still holds the texture from
    // above, so an empty slot afterwards proves it was cleared and not merely left alone.
    setTexture(material.Get(), Name("_MainTex"), material.Get());
    EXPECT_FALSE(material->GetTexture(mr::Str("_MainTex")));

    // A property the shader does not declare: reported by name, and no texture.
    LogCapture log;
    EXPECT_FALSE(material->GetTexture(mr::Str("_Missing")));
    // Exactly one message, and it carries the text of the name although the binding passes only an
    // identifier.
    EXPECT_EQ(log.Count("Material doesn't have a texture property '_Missing'"), 1u);
}
} // namespace
