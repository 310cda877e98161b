/*
 * Checks the registry that maps shader names to shaders: how it answers lookups, how it is stored
 * and read back, and how it follows changed references. The lookup tests register shaders by
 * instance identifier and name and then query them. The storage tests write the registry to
 * memory, compare the bytes with a hand-built list and read them into another registry, whose
 * lookups must work with no further registration. A transfer option that leaves the list out is
 * tried with direct and converting reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    // The name goes into the shader's form only. The registry learns it separately, through
    // AddShader.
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
    // The identifier is already registered, so this call changes nothing: the count stays at two,
    // and the lookup of Test/Other below finds no shader.
    mapper->AddShader(second->GetInstanceID(), CoreString("Test/Other")); // a second name is dropped
    EXPECT_EQ(mapper->GetShaderCount(), 2u);
    // The entry with the higher identifier comes later in the name's order.
    Shader* later = first->GetInstanceID() > second->GetInstanceID() ? first : second;
    Shader* earlier = later == first ? second : first;
    EXPECT_EQ(mapper->FindShader("Test/Same"), later);
    // Hiding needs no new registration. The next lookup passes over the hidden shader and falls
    // back to the other one of that name.
    later->SetHideFlags(61);
    EXPECT_EQ(mapper->FindShader("Test/Same"), earlier);
    EXPECT_EQ(mapper->FindShader("Test/Other"), nullptr);

    Shader* specular = Named("Legacy Shaders/Specular");
    Shader* sixSided = Named("Skybox/6 Sided");
    mapper->AddShader(specular->GetInstanceID(), CoreString("Legacy Shaders/Specular"));
    mapper->AddShader(sixSided->GetInstanceID(), CoreString("Skybox/6 Sided"));
    // FindShaderByName also accepts old names. Both " Glossy", with its leading space, and
    // "Specular" lead to the same registered shader.
    EXPECT_EQ(mapper->FindShaderByName(" Glossy"), specular);
    EXPECT_EQ(mapper->FindShaderByName("Specular"), specular);
    EXPECT_EQ(mapper->FindShaderByName("RenderFX/Skybox"), sixSided);
    EXPECT_STREQ(LegacyShaderName("Diffuse"), "Legacy Shaders/Diffuse");
    // A name already in its current form has no replacement, and that is reported as null, not as
    // an empty string, so callers must check before using the result.
    EXPECT_EQ(LegacyShaderName("Legacy Shaders/Diffuse"), nullptr);
}

TEST_F(ScriptMapperTest, TheStoredListKeepsTheFirstNameOfAShaderAndTheIndexFollowsARead)
{
    ScriptMapper* mapper = Track(ObjectProduce<ScriptMapper>());
    Shader* shader = Named("Test/Stored");
    mapper->AddShader(shader->GetInstanceID(), CoreString("Test/Stored"));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mapper, bytes));
    // No shader is ever added to this registry by hand, so a successful lookup proves that reading
    // also rebuilt the name index.
    ScriptMapper* back = Track(ObjectProduce<ScriptMapper>());
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
    EXPECT_EQ(back->FindShader("Test/Stored"), shader);
    EXPECT_FALSE(back->m_PreloadShaders);

    // A converting read of data stored without the list (the option set, nothing preloaded) keeps the list.
    constexpr TransferInstructionFlags kWithoutList = 0x02000000;
    // The type tree is built with the same flag as the bytes are written with. The converting
    // reader walks the data by this tree, so a different flag would describe a layout the bytes do
    // not have.
    TypeTree tree;
    BuildTypeTree(*mapper, "ScriptMapper", tree, kWithoutList);
    dynamic_array<uint8_t> without(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mapper, without, kWithoutList));
    MemoryCacheReader cache(without.data(), without.size());
    ConvertingReader reader(0);
    // The reader is given the bytes and the tree they were stored under before the transfer
    // starts, since it needs both to find a field.
    reader.SetCachedReader(cache, 0, without.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(*back, "Base", "ScriptMapper");
    // The one shader comes from the earlier read, as this data holds no list to replace it with.
    EXPECT_EQ(back->GetShaderCount(), 1u);
    EXPECT_EQ(back->FindShader("Test/Stored"), shader);
}
} // namespace

namespace
{
// Maps a single identifier to another and returns the rest unchanged, so a remap touches only the
// chosen reference. With both fields at 0 it is the identity.
struct SwapID : GenerateIDFunctor
{
    int32_t from = 0, to = 0;
    int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return id == from ? to : id; }
};

TEST_F(ScriptMapperTest, NameLookupsFollowARemapOfTheShaderReferences)
{
    ScriptMapper* mapper = Track(ObjectProduce<ScriptMapper>());
    // Both shaders carry the same name but only the first is registered, so finding the second can
    // only result from the remap.
    Shader* before = Named("Test/Remap");
    Shader* after = Named("Test/Remap");
    mapper->AddShader(before->GetInstanceID(), CoreString("Test/Remap"));
    SwapID swap;
    swap.from = before->GetInstanceID();
    swap.to = after->GetInstanceID();
    PPtrRemapper remapper(0, true);
    // The remapper is given the functor's address, so the functor must outlive it and be in place
    // before the transfer below.
    remapper.SetGenerateIDFunctor(&swap);
    TransferObjectRemapPPtrs(*mapper, remapper);
    EXPECT_EQ(mapper->FindShader("Test/Remap"), after);
}
} // namespace

namespace
{
// The stored form: a count, then per shader its reference (file index, local identifier; in memory the
// instance identifier travels in the file index) and its name padded to four bytes, then the preload flag
// padded to four.
dynamic_array<uint8_t> StoredList(const std::vector<std::pair<int32_t, std::string>>& entries, bool preload)
{
    // For one shader called Test/First the count and reference take 16 bytes, the length 4 and the
    // name 10. Padding brings these 30 to 32, and the flag with its padding makes 36.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    auto put = [&bytes](const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<const uint8_t*>(data)[i]);
    };
    // Alignment is measured from the start of the buffer. A name whose length is a multiple of
    // four gets no padding, and the stored length excludes whatever is added.
    auto pad = [&bytes] {
        while (bytes.size() % 4)
            bytes.push_back(0);
    };
    const int32_t count = static_cast<int32_t>(entries.size());
    put(&count, 4);
    for (const auto& [id, name] : entries)
    {
        const int32_t fileID = id;
        const int64_t pathID = 0;
        const int32_t length = static_cast<int32_t>(name.size());
        put(&fileID, 4);
        put(&pathID, 8);
        put(&length, 4);
        put(name.data(), name.size());
        pad();
    }
    bytes.push_back(preload ? 1 : 0);
    pad();
    return bytes;
}

bool TreeHasField(const TypeTree& tree, const char* name)
{
    // Walks the nodes by index, so a field is found at whatever depth it sits. The name must match
    // in full.
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        if (strcmp(TypeTreeIterator(&tree, i).Name(), name) == 0)
            return true;
    return false;
}

TEST_F(ScriptMapperTest, TheStoredListIsPaddedReferencesAndNamesWhoseRepeatsAreDroppedAndTheOptionLeavesItOut)
{
    ScriptMapper* mapper = Track(ObjectProduce<ScriptMapper>());
    Shader* first = Named("Test/First");
    Shader* second = Named("Test/Second");
    mapper->AddShader(first->GetInstanceID(), CoreString("Test/First"));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mapper, bytes));
    const dynamic_array<uint8_t> one = StoredList({{first->GetInstanceID(), "Test/First"}}, false);
    // The sizes must agree before memcmp runs, because it reads as many bytes as the expected list
    // has.
    ASSERT_EQ(bytes.size(), one.size());
    EXPECT_EQ(memcmp(bytes.data(), one.data(), one.size()), 0);

    // A shader listed twice keeps the name stored first.
    const dynamic_array<uint8_t> repeated = StoredList(
        {{first->GetInstanceID(), "Test/First"}, {first->GetInstanceID(), "Test/Again"}, {second->GetInstanceID(), "Test/Second"}}, false);
    ScriptMapper* back = Track(ObjectProduce<ScriptMapper>());
    ASSERT_TRUE(ReadValueFromMemory(*back, repeated.data(), repeated.size()));
    // Three entries are stored and two are kept: Test/Again repeats the first identifier and is
    // dropped along with its name, while the entry after it is still read.
    EXPECT_EQ(back->GetShaderCount(), 2u);
    EXPECT_EQ(back->FindShader("Test/First"), first);
    EXPECT_EQ(back->FindShader("Test/Again"), nullptr);
    EXPECT_EQ(back->FindShader("Test/Second"), second);

    // With the option, a registry that does not preload stores, reads and describes no list.
    constexpr TransferInstructionFlags kWithoutList = 0x02000000;
    for (const bool preload : {false, true})
    {
        SCOPED_TRACE(preload);
        mapper->m_PreloadShaders = preload;
        // The option matters only while preloading is off: then the data is four zero bytes, the
        // flag and its padding, without even a count. With preloading on, the full list is written
        // despite the option.
        const dynamic_array<uint8_t> expected =
            preload ? StoredList({{first->GetInstanceID(), "Test/First"}}, true) : dynamic_array<uint8_t>(4, 0, kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*mapper, bytes, kWithoutList));
        // The array still holds the previous result, 36 bytes on the first pass, so matching sizes
        // also show that writing replaces the contents and does not append.
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_EQ(memcmp(bytes.data(), expected.data(), expected.size()), 0);
        TypeTree tree;
        BuildTypeTree(*mapper, "ScriptMapper", tree, kWithoutList);
        // The described layout has to follow the same condition as the data, or a converting read
        // would look for a list that was not written.
        EXPECT_EQ(TreeHasField(tree, "m_Shaders"), preload);
    }
    // Under the option these bytes are the flag and its padding, not a list count of zero, so the
    // two shaders read earlier stay registered and can still be found by name.
    const uint8_t flagOnly[4] = {0, 0, 0, 0};
    ASSERT_TRUE(ReadValueFromMemory(*back, flagOnly, sizeof(flagOnly), kWithoutList));
    EXPECT_EQ(back->GetShaderCount(), 2u);
    EXPECT_EQ(back->FindShader("Test/Second"), second);
}
} // namespace
