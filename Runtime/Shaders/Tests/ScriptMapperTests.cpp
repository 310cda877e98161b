#include <gtest/gtest.h>

#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"

using namespace shadertest;

namespace
{
class ScriptMapperTest : public ShaderTest
{
protected:
    Shader* Named(const char* name)
    {
        PassSpec pass;
        return MakeShader(MakeForm(name, {{pass}}));
    }
};

TEST_F(ScriptMapperTest, ANameGivesTheLaterShaderUnlessItIsHiddenAndLegacyNamesFindTheirCurrentOnes)
{
    ScriptMapper* mapper = Track(ObjectProduce<ScriptMapper>());
    Shader* first = Named("Test/Same");
    Shader* second = Named("Test/Same");
    mapper->AddShader(first->GetInstanceID(), CoreString("Test/Same"));
    mapper->AddShader(second->GetInstanceID(), CoreString("Test/Same"));
    mapper->AddShader(second->GetInstanceID(), CoreString("Test/Other")); // a second name is dropped
    EXPECT_EQ(mapper->GetShaderCount(), 2u);
    // The entry with the higher identifier comes later in the name's order.
    Shader* later = first->GetInstanceID() > second->GetInstanceID() ? first : second;
    Shader* earlier = later == first ? second : first;
    EXPECT_EQ(mapper->FindShader("Test/Same"), later);
    later->SetHideFlags(61);
    EXPECT_EQ(mapper->FindShader("Test/Same"), earlier);
    EXPECT_EQ(mapper->FindShader("Test/Other"), nullptr);

    Shader* specular = Named("Legacy Shaders/Specular");
    Shader* sixSided = Named("Skybox/6 Sided");
    mapper->AddShader(specular->GetInstanceID(), CoreString("Legacy Shaders/Specular"));
    mapper->AddShader(sixSided->GetInstanceID(), CoreString("Skybox/6 Sided"));
    EXPECT_EQ(mapper->FindShaderByName(" Glossy"), specular);
    EXPECT_EQ(mapper->FindShaderByName("Specular"), specular);
    EXPECT_EQ(mapper->FindShaderByName("RenderFX/Skybox"), sixSided);
    EXPECT_STREQ(LegacyShaderName("Diffuse"), "Legacy Shaders/Diffuse");
    EXPECT_EQ(LegacyShaderName("Legacy Shaders/Diffuse"), nullptr);
}

TEST_F(ScriptMapperTest, TheStoredListKeepsTheFirstNameOfAShaderAndTheIndexFollowsARead)
{
    ScriptMapper* mapper = Track(ObjectProduce<ScriptMapper>());
    Shader* shader = Named("Test/Stored");
    mapper->AddShader(shader->GetInstanceID(), CoreString("Test/Stored"));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mapper, bytes));
    ScriptMapper* back = Track(ObjectProduce<ScriptMapper>());
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
    EXPECT_EQ(back->FindShader("Test/Stored"), shader);
    EXPECT_FALSE(back->m_PreloadShaders);

    // A converting read of data stored without the list (the option set, nothing preloaded) keeps the list.
    constexpr TransferInstructionFlags kWithoutList = 0x02000000;
    TypeTree tree;
    BuildTypeTree(*mapper, "ScriptMapper", tree, kWithoutList);
    dynamic_array<uint8_t> without(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mapper, without, kWithoutList));
    MemoryCacheReader cache(without.data(), without.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, without.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(*back, "Base", "ScriptMapper");
    EXPECT_EQ(back->GetShaderCount(), 1u);
    EXPECT_EQ(back->FindShader("Test/Stored"), shader);
}
} // namespace

namespace
{
struct SwapID : GenerateIDFunctor
{
    int32_t from = 0, to = 0;
    int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return id == from ? to : id; }
};

TEST_F(ScriptMapperTest, NameLookupsFollowARemapOfTheShaderReferences)
{
    ScriptMapper* mapper = Track(ObjectProduce<ScriptMapper>());
    Shader* before = Named("Test/Remap");
    Shader* after = Named("Test/Remap");
    mapper->AddShader(before->GetInstanceID(), CoreString("Test/Remap"));
    SwapID swap;
    swap.from = before->GetInstanceID();
    swap.to = after->GetInstanceID();
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&swap);
    TransferObjectRemapPPtrs(*mapper, remapper);
    EXPECT_EQ(mapper->FindShader("Test/Remap"), after);
}
} // namespace
