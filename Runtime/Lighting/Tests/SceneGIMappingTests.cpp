#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/SceneGIMapping.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"

namespace
{
// The node at a slash-separated path of field names below the root, or a null iterator.
TypeTreeIterator At(const TypeTree& tree, const std::string& path)
{
    TypeTreeIterator node = tree.Root();
    size_t start = 0;
    while (node && start <= path.size())
    {
        const size_t end = std::min(path.find('/', start), path.size());
        node = FindChild(node, path.substr(start, end - start).c_str());
        start = end + 1;
    }
    return node;
}

TEST(SceneGIMappingStoredForm, TheTreeNamesEveryFieldWithItsStoredTypeAndAlignsAfterEachArray)
{
    EnlightenSceneMapping mapping;
    TypeTree tree;
    BuildTypeTree(mapping, "EnlightenSceneMapping", tree, 0);
    EXPECT_EQ(TopLevelFieldNames(tree),
        (std::vector<std::string>{"m_Renderers", "m_Systems", "m_Probesets", "m_SystemAtlases", "m_TerrainChunks"}));

    const struct
    {
        const char* path;
        const char* type;
    } nodes[] = {
        {"m_Renderers", "vector"},
        {"m_Renderers/Array/data", "EnlightenRendererInformation"},
        {"m_Renderers/Array/data/renderer", "PPtr<Object>"},
        {"m_Renderers/Array/data/dynamicLightmapSTInSystem", "Vector4f"},
        {"m_Renderers/Array/data/dynamicLightmapSTInSystem/w", "float"},
        {"m_Renderers/Array/data/systemId", "int"},
        {"m_Renderers/Array/data/instanceHash", "Hash128"},
        {"m_Systems/Array/data", "EnlightenSystemInformation"},
        {"m_Systems/Array/data/rendererIndex", "unsigned int"},
        {"m_Systems/Array/data/rendererSize", "unsigned int"},
        {"m_Systems/Array/data/atlasIndex", "int"},
        {"m_Systems/Array/data/atlasOffsetX", "int"},
        {"m_Systems/Array/data/atlasOffsetY", "int"},
        {"m_Systems/Array/data/inputSystemHash", "Hash128"},
        {"m_Systems/Array/data/radiositySystemHash", "Hash128"},
        {"m_Probesets/Array/data", "Hash128"},
        {"m_SystemAtlases/Array/data", "EnlightenSystemAtlasInformation"},
        {"m_SystemAtlases/Array/data/atlasSize", "int"},
        {"m_SystemAtlases/Array/data/atlasHash", "Hash128"},
        {"m_SystemAtlases/Array/data/firstSystemId", "int"},
        {"m_TerrainChunks/Array/data", "EnlightenTerrainChunksInformation"},
        {"m_TerrainChunks/Array/data/firstSystemId", "int"},
        {"m_TerrainChunks/Array/data/numChunksInX", "int"},
        {"m_TerrainChunks/Array/data/numChunksInY", "int"},
    };
    for (const auto& n : nodes)
    {
        const TypeTreeIterator node = At(tree, n.path);
        ASSERT_TRUE(node) << n.path;
        EXPECT_STREQ(node.Type(), n.type) << n.path;
    }
    for (const std::string& field : TopLevelFieldNames(tree))
        EXPECT_NE(At(tree, field).MetaFlags() & kAlignBytesFlag, 0u) << field;

    // Field order inside an element is the stored order.
    std::vector<std::string> system;
    for (TypeTreeIterator it = At(tree, "m_Systems/Array/data").FirstChild(); it; it = it.Next())
        system.push_back(it.Name());
    EXPECT_EQ(system, (std::vector<std::string>{"rendererIndex", "rendererSize", "atlasIndex", "atlasOffsetX", "atlasOffsetY",
                          "inputSystemHash", "radiositySystemHash"}));

    // A hash is sixteen bytes named by position.
    const TypeTreeIterator hash = At(tree, "m_Probesets/Array/data");
    ASSERT_EQ(hash.ChildCount(), 16u);
    int i = 0;
    for (TypeTreeIterator it = hash.FirstChild(); it; it = it.Next(), ++i)
    {
        EXPECT_EQ(std::string(it.Name()), "bytes[" + std::to_string(i) + "]");
        EXPECT_STREQ(it.Type(), "UInt8");
    }
}

// Stored data of another layout: each renderer carries a field this build does not know, and each system
// lacks the two atlas offsets.
struct WiderRendererInformation
{
    ORVIX_DECLARE_SERIALIZE(EnlightenRendererInformation)
    PPtr<Object> renderer;
    int32_t bakedIndex = 0;
    StoredVector4f dynamicLightmapSTInSystem{};
    int32_t systemId = 0;
    Hash128Value instanceHash;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderer, "renderer");
        transfer.Transfer(bakedIndex, "bakedIndex");
        transfer.Transfer(dynamicLightmapSTInSystem, "dynamicLightmapSTInSystem");
        transfer.Transfer(systemId, "systemId");
        transfer.Transfer(instanceHash, "instanceHash");
    }
};

struct NarrowerSystemInformation
{
    ORVIX_DECLARE_SERIALIZE(EnlightenSystemInformation)
    uint32_t rendererIndex = 0;
    uint32_t rendererSize = 0;
    int32_t atlasIndex = 0;
    Hash128Value inputSystemHash;
    Hash128Value radiositySystemHash;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rendererIndex, "rendererIndex");
        transfer.Transfer(rendererSize, "rendererSize");
        transfer.Transfer(atlasIndex, "atlasIndex");
        transfer.Transfer(inputSystemHash, "inputSystemHash");
        transfer.Transfer(radiositySystemHash, "radiositySystemHash");
    }
};

struct OtherLayoutMapping
{
    ORVIX_DECLARE_SERIALIZE(EnlightenSceneMapping)
    dynamic_array<WiderRendererInformation> m_Renderers{kMemDynamicArray};
    dynamic_array<NarrowerSystemInformation> m_Systems{kMemDynamicArray};
    dynamic_array<Hash128Value> m_Probesets{kMemDynamicArray};
    dynamic_array<EnlightenSystemAtlasInformation> m_SystemAtlases{kMemDynamicArray};
    dynamic_array<EnlightenTerrainChunksInformation> m_TerrainChunks{kMemDynamicArray};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Renderers, "m_Renderers");
        transfer.Align();
        transfer.Transfer(m_Systems, "m_Systems");
        transfer.Align();
        transfer.Transfer(m_Probesets, "m_Probesets");
        transfer.Align();
        transfer.Transfer(m_SystemAtlases, "m_SystemAtlases");
        transfer.Align();
        transfer.Transfer(m_TerrainChunks, "m_TerrainChunks");
        transfer.Align();
    }
};

TEST(SceneGIMappingStoredForm, TheConvertingReaderSkipsUnknownFieldsAndLeavesMissingOnesAsTheyWere)
{
    OtherLayoutMapping stored;
    for (int32_t r = 0; r < 2; ++r)
    {
        WiderRendererInformation info;
        info.renderer.SetInstanceID(40 + r);
        info.bakedIndex = 99;
        info.dynamicLightmapSTInSystem.z = 0.25f * static_cast<float>(r + 1);
        info.systemId = r;
        info.instanceHash.bytes[3] = static_cast<uint8_t>(0xA0 + r);
        stored.m_Renderers.push_back(info);
        NarrowerSystemInformation system;
        system.rendererIndex = static_cast<uint32_t>(r);
        system.rendererSize = 1;
        system.atlasIndex = r;
        system.radiositySystemHash.bytes[15] = static_cast<uint8_t>(0xB0 + r);
        stored.m_Systems.push_back(system);
    }
    EnlightenTerrainChunksInformation terrain;
    terrain.firstSystemId = 1;
    terrain.numChunksInX = 2;
    terrain.numChunksInY = 3;
    stored.m_TerrainChunks.push_back(terrain);
    const StoredRecord record = StoreRecord(stored, "EnlightenSceneMapping");

    // The first system is already there with offsets of its own; the second one is new.
    EnlightenSceneMapping mapping;
    EnlightenSystemInformation existing;
    existing.atlasOffsetX = 7;
    existing.atlasOffsetY = 5;
    mapping.m_Systems.push_back(existing);
    ASSERT_TRUE(ConvertRecord(mapping, "EnlightenSceneMapping", record));

    ASSERT_EQ(mapping.m_Renderers.size(), 2u);
    EXPECT_EQ(mapping.m_Renderers[1].renderer.GetInstanceID(), 41);
    EXPECT_FLOAT_EQ(mapping.m_Renderers[1].dynamicLightmapSTInSystem.z, 0.5f);
    EXPECT_EQ(mapping.m_Renderers[1].systemId, 1);
    EXPECT_EQ(mapping.m_Renderers[1].instanceHash.bytes[3], 0xA1);
    ASSERT_EQ(mapping.m_Systems.size(), 2u);
    EXPECT_EQ(mapping.m_Systems[1].rendererIndex, 1u);
    EXPECT_EQ(mapping.m_Systems[1].atlasIndex, 1);
    EXPECT_EQ(mapping.m_Systems[1].radiositySystemHash.bytes[15], 0xB1);
    EXPECT_EQ(mapping.m_Systems[0].atlasOffsetX, 7);
    EXPECT_EQ(mapping.m_Systems[0].atlasOffsetY, 5);
    EXPECT_EQ(mapping.m_Systems[1].atlasOffsetX, 0);
    EXPECT_EQ(mapping.m_Systems[1].atlasOffsetY, 0);
    EXPECT_TRUE(mapping.m_Probesets.empty());
    ASSERT_EQ(mapping.m_TerrainChunks.size(), 1u);
    EXPECT_EQ(mapping.m_TerrainChunks[0].numChunksInY, 3);
}

TEST(SceneGIMappingStoredForm, RemappingVisitsOnlyTheRendererReferencesInOrder)
{
    EnlightenSceneMapping mapping;
    for (int32_t id : {5, 6, 7})
    {
        EnlightenRendererInformation info;
        info.renderer.SetInstanceID(id);
        mapping.m_Renderers.push_back(info);
    }
    mapping.m_Systems.push_back(EnlightenSystemInformation());
    mapping.m_SystemAtlases.push_back(EnlightenSystemAtlasInformation());
    RecordingRemapper remapper;
    remapper.table = {{6, 60}};
    remapper.Transfer(mapping, "m_EnlightenSceneMapping");
    EXPECT_EQ(remapper.visited, (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(mapping.m_Renderers[0].renderer.GetInstanceID(), 5);
    EXPECT_EQ(mapping.m_Renderers[1].renderer.GetInstanceID(), 60);
}

class SceneGIMappingSettingsTest : public LightmapSettingsWorld
{
protected:
    void AddRenderer(LightmapSettings& to, int32_t id)
    {
        EnlightenRendererInformation info;
        info.renderer.SetInstanceID(id);
        to.GetSceneGIMapping().m_Renderers.push_back(info);
    }
};

// Both readers of the settings rebuild the renderer lookup from what they read; an empty mapping is five
// zero counts and leaves an empty lookup behind.
TEST_F(SceneGIMappingSettingsTest, ReadingTheSettingsRebuildsTheRendererLookup)
{
    EnlightenSceneMapping empty;
    EXPECT_EQ(WriteRecord(empty), std::vector<uint8_t>(20, 0));

    LightmapSettings* source = ObjectProduce<LightmapSettings>();
    AddRenderer(*source, 31);
    AddRenderer(*source, 30);
    const StoredRecord stored = StoreRecord(*source, "LightmapSettings");
    LightmapSettings* emptySource = ObjectProduce<LightmapSettings>();
    const StoredRecord storedEmpty = StoreRecord(*emptySource, "LightmapSettings");

    LightmapSettings* converted = ObjectProduce<LightmapSettings>();
    ASSERT_TRUE(ConvertRecord(*converted, "LightmapSettings", stored));
    EXPECT_EQ(converted->GetSceneGIMapping().FindRenderer(30), 1);
    EXPECT_EQ(converted->GetSceneGIMapping().FindRenderer(31), 0);
    ASSERT_TRUE(ConvertRecord(*converted, "LightmapSettings", storedEmpty));
    EXPECT_TRUE(converted->GetSceneGIMapping().m_Renderers.empty());
    EXPECT_TRUE(converted->GetSceneGIMapping().m_RendererLookup.empty());

    LightmapSettings* streamed = ObjectProduce<LightmapSettings>();
    ASSERT_TRUE(ReadRecord(*streamed, stored.bytes));
    EXPECT_EQ(streamed->GetSceneGIMapping().FindRenderer(30), 1);
    ASSERT_TRUE(ReadRecord(*streamed, storedEmpty.bytes));
    EXPECT_TRUE(streamed->GetSceneGIMapping().m_RendererLookup.empty());

    for (LightmapSettings* s : {source, emptySource, converted, streamed})
        DestroyObjectAndFree(s);
}
} // namespace
