/*
 * Tests how a material keeps declared values in two places: the saved properties, which go to
 * storage, and the reference-counted shared data with the sheet, keywords and tags that rendering
 * reads. Setters reach both, copying the shared data first when somebody else holds it. Further
 * tests read materials back from current and older stored layouts, written by small structs that
 * imitate them, and check the built-in materials and render contexts with and without scriptable
 * pipeline hooks. The error shader is made in SetUp because materials fall back to it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
class MaterialTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        // Materials whose shader is destroyed are pointed at this one, so it has to exist before a
        // test makes a material.
        MakeErrorShader();
    }
    // Declares one property for each of the three saved maps: a color, a float and a texture. The
    // name parameter gives a test two different shaders with the same properties, which is what a
    // change of shader needs.
    Shader* ColorShader(const char* name = "Test/Color")
    {
        PassSpec pass;
        return MakeShader(MakeForm(name, {{pass}},
            {{"_Color", kSerializedPropColor, {1, 1, 1, 1}}, {"_Glow", kSerializedPropFloat, {0.5f}}, {"_MainTex", kSerializedPropTexture, {}}}));
    }
};

TEST_F(MaterialTest, ANewMaterialSavesTheShadersDefaultsAndReadsThemBack)
{
    Material* m = Track(MaterialCreate(ColorShader()));
    EXPECT_STREQ(m->GetName(), "Test/Color");
    EXPECT_EQ(m->m_SavedProperties.m_Floats.Size(), 1u);
    EXPECT_EQ(m->m_SavedProperties.m_Colors.Size(), 1u); // the texture's companions are not saved
    ASSERT_NE(m->m_SavedProperties.m_TexEnvs.Find(Name("_MainTex")), nullptr);
    EXPECT_EQ(m->m_SavedProperties.m_TexEnvs.Find(Name("_MainTex"))->m_Scale.x, 1.0f);
    EXPECT_EQ(MaterialGetFloat(*m, Name("_Glow")), 0.5f);
    MaterialSetColor(*m, Name("_Color"), ColorRGBA(0.25f, 0.5f, 0.75f, 1));
    EXPECT_EQ(MaterialGetColor(*m, Name("_Color")).b, 0.75f);
    EXPECT_EQ(m->m_SavedProperties.m_Colors.Find(Name("_Color"))->g, 0.5f);
    EXPECT_EQ(MaterialGetTexture(*m, Name("_MainTex")), nullptr); // present, no texture: no report
}

TEST_F(MaterialTest, UndeclaredValuesLiveInTheSheetUntilTheNextRebuild)
{
    Material* m = Track(MaterialCreate(ColorShader()));
    // The shader declares no _Extra, so only the sheet holds it. Changing the shader rebuilds the
    // sheet and the value is lost, after which the getter reports the missing property and answers
    // 0.
    MaterialSetFloat(*m, Name("_Extra"), 3.0f);
    EXPECT_EQ(MaterialGetFloat(*m, Name("_Extra")), 3.0f);
    MaterialSetShader(*m, ColorShader("Test/Other"));
    LogCapture log;
    EXPECT_EQ(MaterialGetFloat(*m, Name("_Extra")), 0.0f);
    EXPECT_TRUE(log.Has("Material doesn't have a float or range property '_Extra'"));
    // Without a shader of its own the material answers defaults silently.
    Material* bare = Track(MaterialCreate(nullptr));
    log.Clear();
    EXPECT_EQ(MaterialGetColor(*bare, Name("_Color")).a, 0.0f);
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(MaterialTest, ATextureSetOnAShaderlessMaterialStillBuildsItsSheet)
{
    Material* bare = Track(MaterialCreate(nullptr));
    // With the sheet dropped, setting even a null texture has to build it again, and the shared
    // data ends up with a shader although the material was made with none.
    MaterialClearPropertySheet(*bare);
    MaterialSetTexture(*bare, Name("_MainTex"), nullptr);
    EXPECT_TRUE(bare->m_SharedData->flags & kSharedMaterialSheetValid);
    EXPECT_NE(bare->m_SharedData->shader, nullptr);
}

TEST_F(MaterialTest, SetShaderResetsTheQueueAndRenderTypeButKeepsSharedValues)
{
    Material* m = Track(MaterialCreate(ColorShader()));
    MaterialSetColor(*m, Name("_Color"), ColorRGBA(0, 1, 0, 1));
    // Both are overrides of the material that a change of shader discards: the queue returns to -1
    // and the list of tag overrides is empty. _Color survives, and both shaders declare it.
    m->m_CustomRenderQueue = 3000;
    MaterialSetTagOverride(*m, GetShaderTagIDs().renderType, ShaderTagNameToId("Opaque"));
    MaterialSetShader(*m, ColorShader("Test/Other"));
    EXPECT_EQ(m->m_CustomRenderQueue, -1);
    EXPECT_TRUE(m->m_SharedData->tagOverrides.empty());
    EXPECT_EQ(MaterialGetColor(*m, Name("_Color")).g, 1.0f);
}

TEST_F(MaterialTest, WritingSharedDataCopiesItFirst)
{
    Material* m = Track(MaterialCreate(ColorShader()));
    // MaterialGetSharedData adds a reference that the caller must release, so the data now has two
    // holders, the material and the test, as when a render record keeps it.
    SharedMaterialData* held = MaterialGetSharedData(*m);
    ASSERT_NE(held, nullptr);
    MaterialSetColor(*m, Name("_Color"), ColorRGBA(1, 0, 0, 1));
    EXPECT_NE(m->m_SharedData, held);
    EXPECT_EQ(m->m_SharedData->GetRefCount(), 1);
    EXPECT_EQ(held->GetRefCount(), 1);
    // The sheet stores the color as a vector whose y is green: 1 in the default white, 0 in the
    // red just written.
    const int32_t index = held->properties.Find(Name("_Color"), kShaderPropVector);
    EXPECT_EQ(held->properties.GetVector(index).y, 1.0f); // the render record still sees white
    // A copy that cannot be made leaves both objects as they were.
    SharedMaterialData* second = MaterialGetSharedData(*m);
    // The data is held by the material and the test again, so the next write needs a copy, and
    // this makes that copy fail. Blue must not get in anywhere: red stays 1, the saved blue stays
    // 0 and one message is logged.
    FailNextMaterialCopyForTesting();
    LogCapture log;
    MaterialSetColor(*m, Name("_Color"), ColorRGBA(0, 0, 1, 1));
    EXPECT_EQ(m->m_SharedData, second);
    EXPECT_EQ(MaterialGetColor(*m, Name("_Color")).r, 1.0f);
    EXPECT_EQ(m->m_SavedProperties.m_Colors.Find(Name("_Color"))->b, 0.0f);
    EXPECT_EQ(log.Count(), 1u);
    second->Release();
    held->Release();
}

TEST_F(MaterialTest, KeywordsChangeTheTextOnceAndMakeTheKeysStale)
{
    Material* m = Track(MaterialCreate(ColorShader()));
    MaterialEnableKeyword(*m, "FOG_LINEAR");
    MaterialEnableKeyword(*m, "FOG_LINEAR");
    EXPECT_STREQ(m->m_ShaderKeywords.c_str(), "FOG_LINEAR");
    // The Try form gives nothing while the keys are stale; MaterialGetSharedData below brings them
    // up to date and clears the flag.
    EXPECT_EQ(MaterialTryGetSharedData(*m), nullptr);
    SharedMaterialData* data = MaterialGetSharedData(*m);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->flags & kSharedMaterialKeysStale, 0);
    data->Release();
    MaterialDisableKeyword(*m, "DIRECTIONAL"); // not set: nothing changes
    SharedMaterialData* again = MaterialTryGetSharedData(*m);
    EXPECT_NE(again, nullptr);
    again->Release();
    MaterialDisableKeyword(*m, "FOG_LINEAR");
    EXPECT_STREQ(m->m_ShaderKeywords.c_str(), "");
}

// The keys follow the shader's first caster pass even where the active sub-shader casts no shadows.
TEST_F(MaterialTest, ValuesTheShadowCasterReadsMakeTheKeysStale)
{
    PassSpec plain, caster;
    caster.name = "Caster";
    caster.lightMode = "SHADOWCASTER";
    SerializedShader* form = MakeForm("Test/Caster", {{plain, caster}},
        {{"_Color", kSerializedPropColor, {1, 1, 1, 1}}, {"_Glow", kSerializedPropFloat, {0.5f}}});
    form->m_SubShaders[0].m_Tags.Set(ShaderTagNameToId("ForceNoShadowCasting"), ShaderTagNameToId("True"));
    Shader* shader = MakeShader(form);
    RoziroVerPass* casterPass = shader->GetRuntimeForm()->GetActiveSubShader().GetPass(1);
    // The pass is told by hand that it reads _Glow. _Color is left out, so of the two names in the
    // loop only _Glow may make the keys stale.
    casterPass->usedPropertyNames.push_back(Name("_Glow"));
    Material* m = Track(MaterialCreate(shader));
    for (const char* name : {"_Color", "_Glow"})
    {
        // Brings the keys up to date before each write, so that staleness seen afterwards comes
        // from that write.
        SharedMaterialData* ready = MaterialGetSharedData(*m);
        ready->Release();
        MaterialSetFloat(*m, Name(name), 0.25f);
        SharedMaterialData* data = MaterialTryGetSharedData(*m);
        // Null is expected for _Glow alone. The name decides, not the type: _Color goes through
        // the float setter here too.
        EXPECT_EQ(data == nullptr, strcmp(name, "_Glow") == 0) << name;
        if (data)
            data->Release();
    }
}

TEST_F(MaterialTest, TheMaterialsKeywordsJoinTheDrawsForThePassOnly)
{
    PassSpec pass;
    pass.variants = {"", "FOG_LINEAR"};
    Shader* shader = MakeShader(MakeForm("Test/Fog", {{pass}}));
    Material* m = Track(MaterialCreate(shader));
    MaterialEnableKeyword(*m, "FOG_LINEAR");
    ShaderPassContext& context = GetDefaultPassContext();
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    SharedMaterialData* data = MaterialGetSharedData(*m);
    SelectedSubPrograms chosen;
    SharedMaterialDataApplyPass(*data, context, shader, p, 0, &chosen, nullptr);
    data->Release();
    ASSERT_NE(chosen.stages[kShaderVertex], nullptr);
    EXPECT_TRUE(chosen.stages[kShaderVertex]->keywords.IsEnabled(kKeywordFogLinear));
    // The keyword is lent to the context for this pass only; left in, it would take part in
    // choosing variants for the next draw.
    EXPECT_TRUE(context.keywords.IsEmpty());
}

TEST_F(MaterialTest, DestroyingAShaderPointsItsMaterialsAtTheErrorShader)
{
    Shader* shader = ColorShader();
    Material* m = Track(MaterialCreate(shader));
    // The shader is freed by hand on the next line, so its pointer has to leave the fixture's list
    // first.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), shader));
    DestroyObjectAndFree(shader);
    EXPECT_EQ(m->m_SharedData->shader, GetErrorShaderIfLoaded());
    EXPECT_EQ(MaterialSetPass(*m, 0, GetDefaultPassContext()), 1); // draws with the error shader

    // A render record holds the data and no copy can be made: the material still lets the shader go.
    shader = ColorShader("Test/Held");
    Material* held = Track(MaterialCreate(shader));
    MaterialEnableKeyword(*held, "FOG_LINEAR");
    SharedMaterialData* record = MaterialGetSharedData(*held);
    // The record is a second holder, so changing the shader in place would alter what the record
    // sees, and the usual copy fails. The material must still end up on data of its own, with the
    // error shader and its FOG_LINEAR keyword.
    FailNextMaterialCopyForTesting();
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), shader));
    DestroyObjectAndFree(shader);
    ASSERT_NE(held->m_SharedData, record);
    EXPECT_EQ(held->m_SharedData->shader, GetErrorShaderIfLoaded());
    EXPECT_TRUE(held->m_SharedData->keywords.IsEnabled(kKeywordFogLinear));
    EXPECT_EQ(MaterialSetPass(*held, 0, GetDefaultPassContext()), 1);
    record->Release();
}

TEST_F(MaterialTest, TheCRCFollowsSavedValuesAndKeywords)
{
    Material* m = Track(MaterialCreate(ColorShader()));
    // One change lies between successive checksums, first a saved float and then a keyword, so
    // each is shown to count by itself.
    const uint32_t a = MaterialComputeCRC(*m);
    MaterialSetFloat(*m, Name("_Glow"), 0.75f);
    const uint32_t b = MaterialComputeCRC(*m);
    MaterialEnableKeyword(*m, "FOG_LINEAR");
    EXPECT_NE(a, b);
    EXPECT_NE(b, MaterialComputeCRC(*m));
}

TEST_F(MaterialTest, SavedPropertiesGatherOnceWithCompanionScaleAndMergeKeepsTheirOwn)
{
    ShaderPropertySheet defaults(kMemTempAlloc);
    defaults.AddTexture(MakeTextureNameRecord(Name("_MainTex")), nullptr);
    // The sheet keeps scale and offset as a companion of the texture; gathering has to put them
    // into the texture's entry and not among the saved colors.
    defaults.SetTextureScaleOffset(MakeTextureNameRecord(Name("_MainTex")), Vector2f(2, 3), Vector2f(0.5f, 0.25f));
    defaults.SetFloat(Name("_Glow"), 0, 1.0f);
    OrvixPropertySheet saved;
    // The result tells whether something was added: the first call adds the texture and the float,
    // the second finds both already there.
    EXPECT_TRUE(SavedPropertySheetGather(saved, defaults));
    EXPECT_FALSE(SavedPropertySheetGather(saved, defaults));
    const OrvixTexEnv* env = saved.m_TexEnvs.Find(Name("_MainTex"));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->m_Scale.y, 3.0f);
    EXPECT_EQ(env->m_Offset.x, 0.5f);
    EXPECT_EQ(saved.m_Colors.Size(), 0u);
    OrvixPropertySheet other;
    other.m_Floats.Insert(Name("_Glow"), 9.0f);
    other.m_Floats.Insert(Name("_Other"), 2.0f);
    // Merging only fills gaps: _Glow keeps its 1 against the other sheet's 9, while _Other is new
    // and comes over as 2.
    SavedPropertySheetMerge(saved, other);
    EXPECT_EQ(*saved.m_Floats.Find(Name("_Glow")), 1.0f);
    EXPECT_EQ(*saved.m_Floats.Find(Name("_Other")), 2.0f);
}

TEST_F(MaterialTest, TheStoredFormOrdersNamesByTextAndReadsBackTheFirstOfARepeatedName)
{
    Material* m = Track(MaterialCreate(ColorShader()));
    // Identifiers in the other order than the texts.
    m->m_SavedProperties.m_Colors.Insert(Name("_EmissionColor"), ColorRGBA(0.1f, 0.2f, 0.3f, 1));
    MaterialEnableKeyword(*m, "FOG_LINEAR");
    MaterialSetTagOverride(*m, ShaderTagNameToId("RenderType"), ShaderTagNameToId("Transparent"));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*m, bytes));
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // "_EmissionColor" does not contain "_Color", so the first search cannot hit inside the longer
    // name.
    EXPECT_LT(text.find("_Color"), text.find("_EmissionColor"));

    Material* back = Track(ObjectProduce<Material>());
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
    EXPECT_EQ(back->m_Shader, m->m_Shader);
    EXPECT_STREQ(back->m_ShaderKeywords.c_str(), "FOG_LINEAR");
    EXPECT_EQ(back->m_SavedProperties.m_Colors.Find(Name("_EmissionColor"))->g, 0.2f);
    ASSERT_EQ(back->m_SharedData->tagOverrides.size(), 1u);
    EXPECT_EQ(back->m_SharedData->tagOverrides[0].second, ShaderTagNameToId("Transparent"));
    // The read above already restored the keyword text and the tag override; the keyword set and
    // the float are asked for only after the material has been woken.
    back->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(back->m_SharedData->keywords.IsEnabled(kKeywordFogLinear));
    EXPECT_EQ(MaterialGetFloat(*back, Name("_Glow")), 0.5f);
}

// A destroyed texture's identifier may be handed out again: no global may keep binding it.
TEST_F(MaterialTest, ADestroyedTextureLeavesTheGlobalProperties)
{
    ShaderPropertySheet& globals = GetGlobalShaderProperties();
    // The global sheet outlives this test, so a copy is taken here and put back at the end.
    const ShaderPropertySheet before(kMemTempAlloc, globals);
    Texture2D* texture = ObjectProduce<Texture2D>();
    const int32_t id = static_cast<int32_t>(texture->GetTextureID());
    ASSERT_NE(id, 0);
    globals.SetTextureId(Name("_GoneTex"), id, kTexDim2D, 0);
    globals.SetTextureId(Name("_KeptTex"), id + 1000, kTexDim2D, 0);
    DestroyObjectAndFree(texture);
    // The identifier becomes 0 but the entry and its dimension stay, so the name can still be
    // found as a 2D texture. _KeptTex has another identifier and is left alone.
    EXPECT_EQ(globals.GetTexture(globals.Find(Name("_GoneTex"), kShaderPropTexture)).textureID, 0);
    EXPECT_EQ(globals.GetTexture(globals.Find(Name("_GoneTex"), kShaderPropTexture)).dimension, kTexDim2D);
    EXPECT_EQ(globals.GetTexture(globals.Find(Name("_KeptTex"), kShaderPropTexture)).textureID, id + 1000);
    globals.Assign(before);
}

// The saved properties as data before version 3 kept them: each key a "FastPropertyName" record holding
// the name's text.
struct OldPropertyName
{
    // Declared under the name of the stored record instead of the struct's own, so that the
    // written data looks like the older form.
    ORVIX_DECLARE_SERIALIZE(FastPropertyName)
    CoreString name;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(name, "name"); }
};
// This one stores no scale: the element reads with the scale of a new texture environment.
struct OldTexEnv
{
    ORVIX_DECLARE_SERIALIZE(OrvixTexEnv)
    PPtr<Texture> m_Texture;
    StoredVector2f m_Offset;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_Offset, "m_Offset");
    }
};
struct OldSavedProperties
{
    ORVIX_DECLARE_SERIALIZE(OrvixPropertySheet)
    StoredMap<OldPropertyName, OldTexEnv> texEnvs;
    StoredMap<OldPropertyName, float> floats;
    StoredMap<OldPropertyName, StoredColorRGBA> colors;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Version 2 marks the older key form, in which a key is a record; version 3 is the current
        // one.
        transfer.SetVersion(2);
        transfer.Transfer(texEnvs, "m_TexEnvs");
        transfer.Transfer(floats, "m_Floats");
        transfer.Transfer(colors, "m_Colors");
    }
};
struct OldMaterial
{
    ORVIX_DECLARE_SERIALIZE(Material)
    OldSavedProperties saved;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(6);
        transfer.Transfer(saved, "m_SavedProperties");
    }
};
OldPropertyName OldName(const char* text)
{
    OldPropertyName n;
    n.name = text;
    return n;
}

TEST_F(MaterialTest, SavedPropertiesOfTheOlderKeyFormReadLikeTheCurrentOnes)
{
    OldMaterial old;
    OldTexEnv env;
    env.m_Offset.value = Vector2f(0.5f, 0.25f);
    old.saved.texEnvs.pairs.push_back(std::make_pair(OldName("_MainTex"), env));
    old.saved.floats.pairs.push_back(std::make_pair(OldName("_Glow"), 0.25f));
    // The key is repeated on purpose: 0.25 comes first and has to win over 0.75, which lets both
    // forms expect the same value.
    old.saved.floats.pairs.push_back(std::make_pair(OldName("_Glow"), 0.75f));
    StoredColorRGBA color;
    color.value = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
    old.saved.colors.pairs.push_back(std::make_pair(OldName("_Color"), color));

    // The same values in the current form, written by a material.
    Material* current = Track(MaterialCreate(ColorShader()));
    current->m_SavedProperties = OrvixPropertySheet();
    current->m_SavedProperties.m_TexEnvs.Insert(Name("_MainTex"), OrvixTexEnv{PPtr<Texture>(), Vector2f(2, 3), Vector2f(0.5f, 0.25f)});
    current->m_SavedProperties.m_Floats.Insert(Name("_Glow"), 0.25f);
    current->m_SavedProperties.m_Colors.Insert(Name("_Color"), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    current->m_SharedData->flags |= kSharedMaterialSheetValid;

    struct Form
    {
        const char* label;
        float scaleY;
        TypeTree tree;
        dynamic_array<uint8_t> bytes{kMemTempAlloc};
    } forms[2];
    forms[0].label = "version 2 keys";
    // The older form stores no scale, so y has to come out as the 1 of a new texture environment;
    // the current form stores (2, 3) and reads back 3.
    forms[0].scaleY = 1.0f;
    forms[1].scaleY = 3.0f;
    // The tree describes the fields that the bytes hold, so both are made from the same object;
    // the reader interprets the bytes by it.
    BuildTypeTree(old, "Material", forms[0].tree, 0);
    ASSERT_TRUE(WriteValueToMemory(old, forms[0].bytes));
    forms[1].label = "version 3 keys";
    BuildTypeTree(*current, "Material", forms[1].tree, 0);
    ASSERT_TRUE(WriteValueToMemory(*current, forms[1].bytes));
    for (Form& form : forms)
    {
        SCOPED_TRACE(form.label);
        Material* read = Track(ObjectProduce<Material>());
        MemoryCacheReader cache(form.bytes.data(), form.bytes.size());
        ConvertingReader reader(0);
        // Bytes and stored layout both have to be set before the transfer starts.
        reader.SetCachedReader(cache, 0, form.bytes.size());
        reader.SetOldBaseType(form.tree.Root());
        reader.TransferWithTypeString(*read, "Base", "Material");
        const OrvixPropertySheet& saved = read->m_SavedProperties;
        ASSERT_EQ(saved.m_Floats.Size(), 1u);
        ASSERT_NE(saved.m_Floats.Find(Name("_Glow")), nullptr);
        EXPECT_EQ(*saved.m_Floats.Find(Name("_Glow")), 0.25f) << "the first of a repeated name";
        ASSERT_NE(saved.m_Colors.Find(Name("_Color")), nullptr);
        EXPECT_EQ(saved.m_Colors.Find(Name("_Color"))->b, 0.3f);
        ASSERT_NE(saved.m_TexEnvs.Find(Name("_MainTex")), nullptr);
        EXPECT_EQ(saved.m_TexEnvs.Find(Name("_MainTex"))->m_Scale.y, form.scaleY);
        EXPECT_EQ(saved.m_TexEnvs.Find(Name("_MainTex"))->m_Offset.x, 0.5f);
    }
}

// Stored forms that lack fields: only the floats of the saved properties, or no saved properties at all.
struct FloatsOnlySavedProperties
{
    ORVIX_DECLARE_SERIALIZE(OrvixPropertySheet)
    StoredMap<CoreString, float> floats;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // In version 3 a key is stored as plain text, hence the CoreString keys here instead of a
        // record.
        transfer.SetVersion(3);
        transfer.Transfer(floats, "m_Floats");
    }
};
struct PartialMaterial
{
    ORVIX_DECLARE_SERIALIZE(Material)
    bool withSaved = true;
    // Written in both cases, so reading back 5 shows that the transfer took place even when no
    // saved properties came with it.
    uint32_t lightmapFlags = 5;
    FloatsOnlySavedProperties saved;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(6);
        transfer.Transfer(lightmapFlags, "m_LightmapFlags");
        if (withSaved)
            transfer.Transfer(saved, "m_SavedProperties");
    }
};

TEST_F(MaterialTest, AConvertingReadLeavesSavedMapsTheStoredDataLacks)
{
    const struct
    {
        const char* label;
        bool withSaved;
        bool floatsReplaced;
    } cases[] = {{"no m_SavedProperties", false, false}, {"only m_Floats", true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        PartialMaterial stored;
        // Has to be set before the tree is built and the bytes are written, because Transfer
        // decides by it which fields they contain.
        stored.withSaved = c.withSaved;
        stored.saved.floats.pairs.push_back(std::make_pair(CoreString("_Other"), 2.0f));
        TypeTree tree;
        BuildTypeTree(stored, "Material", tree, 0);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(stored, bytes));

        Material* m = Track(MaterialCreate(ColorShader()));
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*m, "Base", "Material");
        const OrvixPropertySheet& saved = m->m_SavedProperties;
        EXPECT_EQ(m->m_LightmapFlags, 5u);
        // A stored map replaces the material's whole map: _Glow goes and _Other comes. A map that
        // is not stored leaves what was there, so in the first case _Glow stays and _Other is
        // missing. Colors and textures are stored in neither case and keep the shader's defaults.
        EXPECT_EQ(saved.m_Floats.Find(Name("_Glow")) == nullptr, c.floatsReplaced);
        EXPECT_EQ(saved.m_Floats.Find(Name("_Other")) != nullptr, c.floatsReplaced);
        EXPECT_NE(saved.m_Colors.Find(Name("_Color")), nullptr);
        EXPECT_NE(saved.m_TexEnvs.Find(Name("_MainTex")), nullptr);
    }
}
} // namespace

namespace
{
Material* s_PipelineMaterial = nullptr;
std::string s_PipelineAsked;
// Notes down each question in order, so a test can check which method a kind asks. Only the one
// for the UI material gets an answer; null stands for a pipeline without such a material.
Material* PipelineMaterial(const char* method)
{
    s_PipelineAsked += std::string(method) + ";";
    return std::string(method) == "GetDefaultUIMaterial" ? s_PipelineMaterial : nullptr;
}
bool PipelineActive() { return true; }
bool NoManagedRuntime() { return false; }

// Counts destructions in an int it merely refers to, so the counter has to outlive the render
// context that owns the result.
struct CountedResult : ScriptableRenderResult
{
    explicit CountedResult(int& count) : destroyed(count) {}
    ~CountedResult() override { ++destroyed; }
    int& destroyed;
};
int s_Renders = 0;
void RenderLeavesAResult(Camera* const*, int32_t cameraCount, ScriptableRenderContext& context)
{
    // Adds the number of cameras, not 1 for each call: a render of 3 cameras raises it from 0 to
    // 3.
    s_Renders += cameraCount;
    // Static, because the context destroys the result after this function has returned.
    static int destroyed = 0;
    context.AddOwnedResult(OrvixNew<CountedResult>(kMemTempJobAlloc, destroyed));
}

class BuiltinMaterialTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        s_PipelineMaterial = nullptr;
        s_PipelineAsked.clear();
        s_Renders = 0;
    }
    void TearDown() override
    {
        // The hooks a test installs are locals of its body and gone by now, so they are taken out
        // before anything else runs.
        SetScriptablePipelineHooks(nullptr);
        // The materials are tracked first and forgotten second: the getters are what names them,
        // and some give null because their test never made that material.
        for (Material* m : {GetStandardMaterial(), GetStencilWriteMaterial(), GetScriptableRenderBlitMaterial(), GetDefaultRendererMaterial()})
            if (m)
                Track(m);
        ForgetBuiltinMaterials();
        MaterialTest::TearDown();
    }
};

TEST_F(BuiltinMaterialTest, DefaultMaterialsComeFromThePipelineElseTheStandardOne)
{
    EXPECT_EQ(DefaultMaterialLookup(kDefaultMaterialKindCount), nullptr);
    EXPECT_FALSE(IsScriptablePipelineActive());
    // The renderers' default material exists from the end of the graphics initialisation, on the error shader.
    EXPECT_EQ(GetDefaultRendererMaterial(), nullptr);
    // Fires the callbacks that make the material; the getter above returned null and did not
    // create one itself.
    GetEngineCallbacks().afterEngineInitGraphics.Invoke();
    ASSERT_NE(GetDefaultRendererMaterial(), nullptr);
    EXPECT_EQ(MaterialGetShader(*GetDefaultRendererMaterial()), GetErrorShader());
    // No pipeline, no "Standard" shader: the cached standard material on the error shader, the same every call.
    Material* standard = GetDefaultMaterial();
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(GetDefaultMaterial(), standard);
    EXPECT_EQ(MaterialGetShader(*standard), GetErrorShader());
    EXPECT_EQ(standard->GetHideFlags(), 61u);

    // The shader is made before the getter is first asked for its material; asking twice then
    // shows that the material is kept.
    Shader* stencil = ColorShader("Hidden/Internal-StencilWrite");
    EXPECT_EQ(MaterialGetShader(*GetStencilWriteMaterial()), stencil);
    EXPECT_EQ(GetStencilWriteMaterial(), GetStencilWriteMaterial());

    // With a pipeline, each kind asks its own method; an unanswered kind gives nothing, the default falls back.
    const ScriptablePipelineHooks hooks = {&PipelineActive, &PipelineMaterial, nullptr, nullptr, nullptr};
    SetScriptablePipelineHooks(&hooks);
    s_PipelineMaterial = Track(MaterialCreate(ColorShader()));
    EXPECT_TRUE(IsScriptablePipelineActive());
    EXPECT_EQ(DefaultMaterialLookup(kDefaultUIMaterial), s_PipelineMaterial);
    EXPECT_EQ(DefaultMaterialLookup(kDefault2DMaterial), nullptr);
    EXPECT_EQ(GetDefaultMaterial(), standard);
    // The questions stand in the order of the three calls above. The last one went unanswered,
    // which is why the standard material came back.
    EXPECT_EQ(s_PipelineAsked, "GetDefaultUIMaterial;GetDefault2DMaterial;GetDefaultMaterial;");
}

TEST_F(BuiltinMaterialTest, RenderContextsMakeTheBlitMaterialOnceItsShaderExistsAndFreeWhatTheyOwn)
{
    {
        ScriptableRenderContext early;
        EXPECT_NE(ConsoleText().find("Unable to use Blit. Shader is not yet initialized!"), std::string::npos);
        EXPECT_NE(early.AllocateCommandBytes(64), nullptr);
        EXPECT_EQ(early.AllocateCommandBytes(PageAllocator::kDefaultPageSize + 1), nullptr);
    }
    EXPECT_EQ(GetScriptableRenderBlitMaterial(), nullptr);
    Shader* blit = ColorShader("Hidden/BlitCopyWithDepth");
    // Drops the message of the first context, so that the empty console checked below covers only
    // the contexts made while the shader exists.
    ConsoleText().clear();
    {
        ScriptableRenderContext context;
    }
    Material* made = GetScriptableRenderBlitMaterial();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(MaterialGetShader(*made), blit);
    {
        ScriptableRenderContext again;
    }
    EXPECT_EQ(GetScriptableRenderBlitMaterial(), made);
    EXPECT_TRUE(ConsoleText().empty());

    // Without hooks a pipeline render does nothing; with them the render runs and its result goes with the context.
    RenderWithScriptablePipeline(nullptr, 2, nullptr, nullptr);
    EXPECT_EQ(s_Renders, 0);
    const ScriptablePipelineHooks hooks = {&PipelineActive, nullptr, &RenderLeavesAResult, nullptr, nullptr};
    SetScriptablePipelineHooks(&hooks);
    // Declared outside the block because the context destroys its results when the block ends. It
    // counts the test's own result; the one the hook adds goes to the hook's static counter, so 1
    // is expected although the context owned two.
    int destroyed = 0;
    {
        ScriptableRenderContext context;
        context.AddOwnedResult(OrvixNew<CountedResult>(kMemTempJobAlloc, destroyed));
        EXPECT_NE(InvokePipelineRender(nullptr, 3, context, nullptr, nullptr), nullptr);
        EXPECT_EQ(s_Renders, 3);
    }
    EXPECT_EQ(destroyed, 1);
    // Without the managed runtime's manager the render is not called and the context is left as it was.
    const ScriptablePipelineHooks unmanaged = {&PipelineActive, nullptr, &RenderLeavesAResult, nullptr, &NoManagedRuntime};
    SetScriptablePipelineHooks(&unmanaged);
    ScriptableRenderContext context;
    int user = 0;
    // A callback and a user pointer are passed so that the context would visibly change if they
    // were stored; both stay null, and s_Renders remains at 3.
    EXPECT_EQ(InvokePipelineRender(nullptr, 1, context, [](ScriptableRenderContext&, void*) {}, &user), nullptr);
    EXPECT_EQ(s_Renders, 3);
    EXPECT_EQ(context.callback, nullptr);
    EXPECT_EQ(context.userData, nullptr);
}
} // namespace
