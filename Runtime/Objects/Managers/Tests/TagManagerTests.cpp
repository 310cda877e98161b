#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "Testing/TestFixtures.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"

namespace
{
// The version-2 record spelled as data, so tests can store what the manager itself would never write.
struct TagRecord
{
    ORVIX_DECLARE_SERIALIZE(TagManager)
    dynamic_array<CoreString> tags{kMemDefault};
    dynamic_array<CoreString> layers{kMemDefault};
    dynamic_array<SortingLayerEntry> sortingLayers{kMemDefault};
    bool withTags = true;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        if (withTags)
            transfer.Transfer(tags, "tags");
        transfer.Align();
        transfer.Transfer(layers, "layers");
        transfer.Align();
        transfer.Transfer(sortingLayers, "m_SortingLayers");
        transfer.Align();
    }
};

// The version-1 record: one field per layer.
struct TagRecordV1
{
    ORVIX_DECLARE_SERIALIZE(TagManager)
    dynamic_array<CoreString> tags{kMemDefault};
    CoreString layers[32];

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(tags, "tags");
        for (int n = 0; n < 32; ++n)
        {
            char name[32];
            snprintf(name, sizeof(name), n < 8 ? "Builtin Layer %d" : "User Layer %d", n);
            transfer.Transfer(layers[n], name);
        }
    }
};

dynamic_array<CoreString> Names(std::initializer_list<const char*> names)
{
    dynamic_array<CoreString> out(kMemDefault);
    for (const char* n : names)
        out.push_back(CoreString(n));
    return out;
}

SortingLayerEntry Layer(const char* name, uint32_t id)
{
    SortingLayerEntry e;
    e.name = name;
    e.uniqueID = id;
    return e;
}

struct TagManagerTest : ::testing::Test
{
    void SetUp() override { manager = ObjectProduce<TagManager>(); }
    void TearDown() override { DestroyObjectAndFree(manager); }

    // Reads a record through the converting reader and, when it has every field, also through the stream
    // reader; the two must agree.
    void Read(TagRecord& record)
    {
        StoredRecord stored = StoreRecord(record, "TagManager");
        ASSERT_TRUE(ConvertRecord(*manager, "TagManager", stored));
        if (!record.withTags)
            return;
        TagManager* streamed = ObjectProduce<TagManager>();
        ASSERT_TRUE(ReadRecord(*streamed, stored.bytes));
        EXPECT_EQ(WriteRecord(*streamed), WriteRecord(*manager));
        DestroyObjectAndFree(streamed);
    }

    LogCapture log;
    TagManager* manager = nullptr;
};
} // namespace

TEST_F(TagManagerTest, DefaultsNameTheBuiltInTagsAndLayers)
{
    EXPECT_STREQ(manager->TagToString(5).c_str(), "MainCamera");
    EXPECT_STREQ(manager->TagToString(7).c_str(), "GameController");
    EXPECT_STREQ(manager->TagToString(4).c_str(), "");
    EXPECT_EQ(manager->StringToTag(CoreString("Player")), 6);
    EXPECT_STREQ(manager->LayerToString(2).c_str(), "Ignore Raycast");
    EXPECT_STREQ(manager->LayerToString(3).c_str(), "");
    EXPECT_EQ(manager->GetSortingLayers().size(), 1u);
    EXPECT_EQ(log.Count(), 0u);

    for (uint32_t bad : {32u, static_cast<uint32_t>(-1)})
        EXPECT_STREQ(manager->LayerToString(bad).c_str(), "");
    EXPECT_EQ(log.Count("Layer index out of bounds"), 2u);
    EXPECT_EQ(log.Entries()[0].type, kLogTypeError);
}

TEST_F(TagManagerTest, DuplicateRegistrationsAreLoggedAndTheFirstWins)
{
    // A read: a user tag and a user layer reuse built-in names; the many empty names collide silently.
    TagRecord record;
    record.tags = Names({"Player", "", ""});
    record.layers = Names({"", "", "", "", "", "", "", "", "UI", "", ""});
    Read(record);
    // Direct registrations under numbers that are already taken.
    manager->RegisterDefaultTag(5, CoreString("Other"));
    manager->RegisterDefaultLayer(4, CoreString("Lake"));
    manager->LayerToString(40);

    const struct
    {
        const char* message;
        int32_t line;
        uint32_t mode;
        bool withInstance;
    } expected[] = {
        {"Default GameObject Tag: Player already registered", 110, kLogModeLog, true},
        {"Default GameObject BitMask: UI already registered", 122, kLogModeLog, true},
        {"Default GameObject Tag for name: Other already registered", 113, kLogModeLog, true},
        {"Default GameObject BitMask for name: Lake already registered", 127, kLogModeLog, true},
        {"Layer index out of bounds", 350, kLogModeError, false},
    };
    // The stream reader's copy in Read() logs its own first two reports.
    std::vector<LogCapture::Entry> entries;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.instanceID == manager->GetInstanceID() || e.instanceID == 0)
            entries.push_back(e);
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ(entries[i].message, expected[i].message);
        EXPECT_EQ(entries[i].line, expected[i].line) << expected[i].message;
        EXPECT_EQ(entries[i].mode, expected[i].mode) << expected[i].message;
        EXPECT_EQ(entries[i].instanceID, expected[i].withInstance ? manager->GetInstanceID() : 0) << expected[i].message;
    }

    EXPECT_STREQ(manager->TagToString(20000).c_str(), "Player");
    EXPECT_EQ(manager->StringToTag(CoreString("Player")), 6);
    EXPECT_STREQ(manager->TagToString(5).c_str(), "MainCamera");
    EXPECT_STREQ(manager->LayerToString(8).c_str(), "UI");
    EXPECT_EQ(manager->StringToLayer(CoreString("UI")), 5);
    EXPECT_STREQ(manager->LayerToString(4).c_str(), "Water");
    EXPECT_EQ(manager->StringToLayer(CoreString("Lake")), 4); // the name went in before the slot was found taken
}

TEST_F(TagManagerTest, UserTagsAreNumberedFrom20000AndWrittenBackInOrder)
{
    TagRecord record;
    record.tags = Names({"Enemy", "Coin", "Player"});
    record.layers = Names({});
    Read(record);
    EXPECT_STREQ(manager->TagToString(20000).c_str(), "Enemy");
    EXPECT_STREQ(manager->TagToString(20001).c_str(), "Coin");
    // A built-in name keeps its number; the user number still maps to it, with one report.
    EXPECT_STREQ(manager->TagToString(20002).c_str(), "Player");
    EXPECT_EQ(manager->StringToTag(CoreString("Player")), 6);
    EXPECT_TRUE(log.Has("Default GameObject Tag: Player already registered"));

    TagRecord back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(*manager)));
    ASSERT_EQ(back.tags.size(), 3u);
    EXPECT_STREQ(back.tags[1].c_str(), "Coin");
    ASSERT_EQ(back.layers.size(), 32u);
    EXPECT_STREQ(back.layers[4].c_str(), "Water");
}

TEST_F(TagManagerTest, SerializedFileWritesLeaveOutEmptyUserTags)
{
    TagRecord record;
    record.tags = Names({"A", "", "C"});
    Read(record);
    TagRecord plain, file;
    ASSERT_TRUE(ReadRecord(plain, WriteRecord(*manager)));
    ASSERT_TRUE(ReadRecord(file, WriteRecord(*manager, kReadWriteFromSerializedFile), kReadWriteFromSerializedFile));
    EXPECT_EQ(plain.tags.size(), 3u);
    ASSERT_EQ(file.tags.size(), 2u);
    EXPECT_STREQ(file.tags[1].c_str(), "C"); // and so the next read numbers C one lower
}

TEST_F(TagManagerTest, OnlyUserLayerPositionsAreTaken)
{
    const struct
    {
        size_t count;
        int32_t lastNamed;
    } cases[] = {{40, 31}, {10, 9}, {4, -1}};
    for (const auto& c : cases)
    {
        TagRecord record;
        for (size_t i = 0; i < c.count; ++i)
            record.layers.push_back(CoreString(("L" + std::to_string(i)).c_str()));
        Read(record);
        EXPECT_STREQ(manager->LayerToString(4).c_str(), "Water") << c.count;
        EXPECT_STREQ(manager->LayerToString(0).c_str(), "Default");
        for (int32_t n = 8; n < 32; ++n)
            EXPECT_EQ(manager->LayerToString(static_cast<uint32_t>(n)).empty(), n > c.lastNamed) << c.count << " " << n;
    }
}

TEST_F(TagManagerTest, Version1RecordsNameLayersByField)
{
    TagRecordV1 old;
    old.tags = Names({"Enemy"});
    old.layers[9] = "Ground";
    old.layers[2] = "Renamed";
    old.layers[12] = std::string(80, 'x').c_str();
    StoredRecord stored = StoreRecord(old, "TagManager");
    ASSERT_TRUE(ConvertRecord(*manager, "TagManager", stored));
    EXPECT_STREQ(manager->LayerToString(9).c_str(), "Ground");
    EXPECT_STREQ(manager->LayerToString(2).c_str(), "Ignore Raycast");
    EXPECT_EQ(manager->LayerToString(12).size(), 63u);
    EXPECT_STREQ(manager->TagToString(20000).c_str(), "Enemy");
    EXPECT_EQ(manager->GetSortingLayers().size(), 1u); // no sorting layers stored: the default stays
}

TEST_F(TagManagerTest, HandSpelledVersion1RecordNamesItsLayersByField)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "TagManagerVersion1.hex"), stored));
    EXPECT_EQ(stored.tree.NodeCount(), 20u);
    EXPECT_EQ(stored.tree.Root().Version(), 1);
    ASSERT_TRUE(ConvertRecord(*manager, "TagManager", stored));
    EXPECT_STREQ(manager->TagToString(20000).c_str(), "Enemy");
    EXPECT_STREQ(manager->LayerToString(9).c_str(), "Ground");
    EXPECT_STREQ(manager->LayerToString(2).c_str(), "Ignore Raycast"); // built-in layers keep their names
    EXPECT_EQ(std::string(manager->LayerToString(12).c_str()), std::string(63, 'x'));
    EXPECT_TRUE(manager->LayerToString(10).empty()); // not stored
    EXPECT_EQ(manager->GetSortingLayers().size(), 1u);
}

TEST_F(TagManagerTest, SortingLayerValuesFollowTheDefaultLayer)
{
    TagRecord record;
    record.sortingLayers.push_back(Layer("Back", 7));
    record.sortingLayers.push_back(Layer("Default", 0));
    record.sortingLayers.push_back(Layer("Front", 9));
    record.sortingLayers.push_back(Layer("Second default", 0));
    Read(record);
    EXPECT_EQ(manager->GetDefaultSortingLayerIndex(), 1);
    EXPECT_EQ(manager->SortingLayerValueFromID(7), -1);
    EXPECT_EQ(manager->SortingLayerValueFromID(9), 1);
    EXPECT_EQ(manager->SortingLayerValueFromID(0), 0);
    EXPECT_EQ(manager->SortingLayerValueFromID(12345), 0);
    EXPECT_EQ(manager->SortingLayerUniqueIDFromValue(-1), 7u);
    EXPECT_EQ(manager->SortingLayerUniqueIDFromValue(3), 0u);
    EXPECT_EQ(manager->SortingLayerUniqueIDFromValue(-2), 0u);
    EXPECT_TRUE(manager->IsSortingLayerIDValid(9));
    EXPECT_FALSE(manager->IsSortingLayerIDValid(8));

    // Without a unique-ID-0 entry, "Default" goes in front and becomes value 0.
    TagRecord noDefault;
    noDefault.sortingLayers.push_back(Layer("Back", 7));
    Read(noDefault);
    ASSERT_EQ(manager->GetSortingLayers().size(), 2u);
    EXPECT_STREQ(manager->GetSortingLayers()[0].name.c_str(), "Default");
    EXPECT_EQ(manager->SortingLayerValueFromID(7), 1);
}

TEST_F(TagManagerTest, EveryReadStartsFromTheDefaults)
{
    TagRecord first;
    first.tags = Names({"Enemy"});
    Read(first);
    TagRecord second;
    second.withTags = false;
    Read(second);
    EXPECT_STREQ(manager->TagToString(20000).c_str(), "");
    EXPECT_STREQ(manager->TagToString(0).c_str(), "Untagged");
}

TEST_F(TagManagerTest, StoredRecordLayout)
{
    StoredRecord stored = StoreRecord(*manager, "TagManager");
    EXPECT_EQ(stored.tree.Root().Version(), 2);
    EXPECT_EQ(TopLevelFieldNames(stored.tree), (std::vector<std::string>{"tags", "layers", "m_SortingLayers"}));
    TypeTreeIterator element = FindChild(FindChild(FindChild(stored.tree.Root(), "m_SortingLayers"), "Array"), "data");
    EXPECT_STREQ(element.Type(), "SortingLayerEntry");
    EXPECT_STREQ(FindChild(element, "uniqueID").Type(), "unsigned int");
    EXPECT_NE(FindChild(stored.tree.Root(), "layers").MetaFlags() & kAlignBytesFlag, 0u);
    // tags count 0, 32 layer names, one sorting layer
    Bytes expected;
    expected.u32(0).u32(32);
    const char* builtin[8] = {"Default", "TransparentFX", "Ignore Raycast", "", "Water", "UI", "", ""};
    for (int n = 0; n < 32; ++n)
    {
        const char* name = n < 8 ? builtin[n] : "";
        expected.u32(static_cast<uint32_t>(strlen(name))).str(name);
        while (expected.data.size() % 4)
            expected.u8(0);
    }
    expected.u32(1).u32(7).str("Default").u8(0).u32(0);
    EXPECT_EQ(stored.bytes, expected.data);
}
