/*
 * Checks the resource manager's path container and dependency table: their stored bytes, their
 * order after a read, and the look-ups and preloading built on them. The fixture puts its manager
 * into the game manager slot, where the free functions such as ResourcesLoad find it. Tests fill
 * the manager through AddResource and AddDependencies, or read bytes put together with
 * StoredBytes. Dependencies added by hand are sorted before they are used. Loading tests register
 * objects with a FakePersistentManager and destroy what was loaded at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// Little-endian stored bytes, put together field by field from the record's layout.
struct StoredBytes
{
    std::vector<uint8_t> data;
    // Copies the value's bytes as they lie in memory, so the result is little-endian only on a
    // little-endian host.
    void Int32(int32_t v) { Raw(&v, 4); }
    void Int64(int64_t v) { Raw(&v, 8); }
    void Raw(const void* p, size_t n) { data.insert(data.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
    // Writes the length, the characters without their terminator, then zeros up to a multiple of
    // four. "a/tex" takes 4 + 5 + 3 = 12 bytes and "b" takes 4 + 1 + 3 = 8. Padding goes by the
    // total size, which works because the other fields are 4 or 8 bytes long.
    void String(const char* s)
    {
        Int32(static_cast<int32_t>(strlen(s)));
        Raw(s, strlen(s));
        while (data.size() % 4)
            data.push_back(0);
    }
    // In-memory form: the instance ID in m_FileID, m_PathID 0.
    void Reference(int32_t id)
    {
        Int32(id);
        Int64(0);
    }
};

// Keeps the order of the range, so a test can check the order among entries with equal keys.
std::vector<int32_t> Values(const ResourceManager::Range& range)
{
    std::vector<int32_t> ids;
    for (auto it = range.first; it != range.second; ++it)
        ids.push_back(it->second.GetInstanceID());
    return ids;
}

// Appends without sorting, so a test that relies on the order by object has to call
// SortDependentAssets afterwards.
void AddDependencies(ResourceManager& manager, int32_t object, std::vector<int32_t> dependencies)
{
    ResourceManager_Dependency record;
    record.m_Object = PPtr<Object>(object);
    for (int32_t d : dependencies)
        record.m_Dependencies.push_back(PPtr<Object>(d));
    manager.GetDependentAssets().push_back(record);
}

struct ResourceManagerTest : ::testing::Test
{
    void SetUp() override
    {
        manager = ObjectProduce<ResourceManager>();
        ASSERT_NE(manager, nullptr);
        SetGameManager(kResourceManagerSlot, manager);
    }
    void TearDown() override
    {
        // The slot is emptied first so that it never points to a destroyed manager.
        SetGameManager(kResourceManagerSlot, nullptr);
        DestroyObjectAndFree(manager);
    }
    ResourceManager* manager = nullptr;
};
} // namespace

TEST_F(ResourceManagerTest, ReadsTheStoredLayoutKeepingEqualKeysInOrderAndSortingDependencies)
{
    StoredBytes stored;
    stored.Int32(3);
    stored.String("a/tex");
    stored.Reference(8);
    stored.String("a/tex");
    stored.Reference(6);
    stored.String("b");
    stored.Reference(10);
    // Two dependency records: object 20 with 22 and 24, then object 10 with none. They are stored
    // out of order so that the read has to sort them.
    stored.Int32(2);
    stored.Reference(20);
    stored.Int32(2);
    stored.Reference(22);
    stored.Reference(24);
    stored.Reference(10);
    stored.Int32(0);
    ASSERT_TRUE(ReadRecord(*manager, stored.data));

    // 8 stays ahead of 6, so equal paths keep their stored order and are not sorted by ID.
    EXPECT_EQ(Values(manager->GetPathRange("a/tex")), (std::vector<int32_t>{8, 6}));
    EXPECT_EQ(Values(manager->GetPathRange("b")), (std::vector<int32_t>{10}));
    auto& deps = manager->GetDependentAssets();
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0].m_Object.GetInstanceID(), 10);
    EXPECT_EQ(deps[1].m_Object.GetInstanceID(), 20);
    ASSERT_EQ(deps[1].m_Dependencies.size(), 2u);
    EXPECT_EQ(deps[1].m_Dependencies[1].GetInstanceID(), 24);

    // Written back, the container comes out as stored; the dependencies in their sorted order.
    std::vector<uint8_t> written = WriteRecord(*manager);
    ASSERT_EQ(written.size(), stored.data.size());
    // The entry count, two "a/tex" entries and one "b" entry: 4 + 48 + 20 = 72 bytes. Only this
    // part can match byte for byte, since the dependency records behind it changed places.
    const size_t containerBytes = 4 + 2 * (12 + 12) + (8 + 12);
    EXPECT_TRUE(std::equal(stored.data.begin(), stored.data.begin() + containerBytes, written.begin()));

    // A truncated record reads what it can and reports the short read.
    LogCapture log;
    StoredBytes truncated;
    // Announces five entries and then ends. The manager still holds the entries of the first read,
    // so the empty container below shows that a failed read does not keep them.
    truncated.Int32(5);
    EXPECT_FALSE(ReadRecord(*manager, truncated.data));
    EXPECT_TRUE(manager->GetContainer().empty());
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(ResourceManagerTest, StoredRecordRoundTripsThroughEveryKindAndRemapsEveryReference)
{
    manager->AddResource("ui/font", 30);
    manager->AddResource("levels/one", 32);
    // Added with 32 before 30, so the sort has something to do and the copies below must show 30
    // first.
    AddDependencies(*manager, 32, {34, 36});
    AddDependencies(*manager, 30, {34});
    manager->SortDependentAssets();

    StoredRecord stored = StoreRecord(*manager, "ResourceManager");
    EXPECT_EQ(TopLevelFieldNames(stored.tree), (std::vector<std::string>{"m_Container", "m_DependentAssets"}));
    EXPECT_EQ(stored.tree.Root().Version(), 1);
    TypeTreeIterator container = FindChild(stored.tree.Root(), "m_Container");
    EXPECT_STREQ(container.Type(), "map");
    TypeTreeIterator pair = FindChild(FindChild(container, "Array"), "data");
    EXPECT_STREQ(pair.Type(), "pair");
    EXPECT_STREQ(FindChild(pair, "first").Type(), "string");
    EXPECT_STREQ(FindChild(pair, "second").Type(), "PPtr<Object>");
    TypeTreeIterator dependency = FindChild(FindChild(FindChild(stored.tree.Root(), "m_DependentAssets"), "Array"), "data");
    EXPECT_STREQ(dependency.Type(), "ResourceManager_Dependency");
    EXPECT_STREQ(FindChild(dependency, "m_Dependencies").Type(), "vector");

    // The same stored form goes through the plain stream reader and the converting reader, and
    // both copies must write the same bytes again.
    for (bool converting : {false, true})
    {
        ResourceManager* copy = ObjectProduce<ResourceManager>();
        ASSERT_TRUE(converting ? ConvertRecord(*copy, "ResourceManager", stored) : ReadRecord(*copy, stored.bytes));
        EXPECT_EQ(Values(copy->GetPathRange("levels/one")), (std::vector<int32_t>{32}));
        ASSERT_EQ(copy->GetDependentAssets().size(), 2u);
        EXPECT_EQ(copy->GetDependentAssets()[0].m_Object.GetInstanceID(), 30);
        EXPECT_EQ(WriteRecord(*copy), stored.bytes);
        DestroyObjectAndFree(copy);
    }

    RecordingRemapper remapper;
    remapper.table = {{34, 134}, {30, 130}};
    manager->Transfer(remapper);
    // The container comes first in path order, "levels/one" (32) before "ui/font" (30). Then come
    // the sorted dependencies: 30 with 34, and 32 with 34 and 36. Repeated IDs are visited each
    // time they occur.
    EXPECT_EQ(remapper.visited, (std::vector<int32_t>{32, 30, 30, 34, 32, 34, 36}));
    EXPECT_EQ(Values(manager->GetPathRange("ui/font")), (std::vector<int32_t>{130}));
    EXPECT_EQ(manager->GetDependentAssets()[1].m_Dependencies[0].GetInstanceID(), 134);
}

TEST_F(ResourceManagerTest, PathLookUpsFoldAsciiCaseAndLoadingPicksTheFirstEntryThatFits)
{
    FakePersistentManager files;
    files.AddFileObject(100, TypeOf(TagManager), 1, 5);
    GameObject* go = ObjectProduce<GameObject>();
    Transform* transform = ObjectProduce<Transform>();
    go->AddComponentAtFront(transform);

    // Three entries share one path: a null reference, a file object and a game object. The order
    // in which they are added decides which one a load tries first.
    manager->AddResource("props/ball", 0);
    manager->AddResource("props/ball", 100);
    manager->AddResource("props/ball", go->GetInstanceID());
    manager->AddResource("props/\xc3\x89t\xc3\xa9", 100);

    // The range look-up folds ASCII case but leaves backslashes alone, while ResourcesLoad below
    // also finds "Props\BALL".
    EXPECT_EQ(Values(ResourceManagerGetPathRange("PROPS/Ball")).size(), 3u);
    EXPECT_TRUE(Values(ResourceManagerGetPathRange("props\\ball")).empty());   // the range takes the path as given
    EXPECT_TRUE(Values(ResourceManagerGetPathRange("props/\xc3\xa9t\xc3\xa9")).empty()); // ASCII only

    // Entry 0 is null, so the file object is the first that loads.
    Object* fileObject = PPtrGetObject(100);
    ASSERT_NE(fileObject, nullptr);
    // The requested type picks among the three entries. Object fits the file object first,
    // GameObject skips ahead to the third entry, and Behaviour fits none and gives null.
    const struct
    {
        const char* path;
        const Type* type;
        Object* expected;
    } cases[] = {
        {"Props\\BALL", TypeOf(Object), fileObject},
        {"props/ball", TypeOf(TagManager), fileObject},
        {"props/ball", TypeOf(Transform), transform}, // through the game object's component
        {"props/ball", TypeOf(GameObject), go},
        {"props/ball", TypeOf(Behaviour), nullptr},
        {"props/none", TypeOf(Object), nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourcesLoad(c.path, c.type), c.expected) << c.path << " " << c.type->name;

    // With no manager in the slot, both functions have to answer with nothing instead of failing.
    SetGameManager(kResourceManagerSlot, nullptr);
    EXPECT_EQ(ResourcesLoad("props/ball", TypeOf(Object)), nullptr);
    EXPECT_EQ(Values(ResourceManagerGetPathRange("props/ball")).size(), 0u);
    SetGameManager(kResourceManagerSlot, manager);

    DestroyObjectAndFree(fileObject);
    DestroyObjectAndFree(transform);
    DestroyObjectAndFree(go);
}

TEST_F(ResourceManagerTest, PreloadLoadsScriptsFirstWalksCyclesOnceAndSkipsWhatFailsToLoad)
{
    const Type* monoScript = FindTypeByClassID(115);
    ASSERT_NE(monoScript, nullptr);
    // missing is never registered with the files, so its load fails, as the script's does for
    // another reason.
    const int32_t asset = 200, other = 202, script = 204, missing = 206;
    FakePersistentManager files;
    files.AddFileObject(asset, TypeOf(TagManager), 1, 1);
    files.AddFileObject(other, TypeOf(TagManager), 1, 2);
    // The script's class is known to the file but cannot be produced here: its load fails.
    files.AddFileObject(script, monoScript, 1, 3);
    // The two assets depend on each other, so a walk that did not remember where it had been would
    // never end.
    AddDependencies(*manager, other, {asset});
    AddDependencies(*manager, asset, {other, missing, script});
    manager->SortDependentAssets();

    ResourceManagerPreloadDependencies(asset);
    // The script is last in the asset's list but is requested first. The rest follows the lists:
    // other, its dependency asset, then missing and script. The script appears twice because its
    // early load failed and left no object.
    EXPECT_EQ(files.loadRequests, (std::vector<int32_t>{script, other, asset, missing, script}));
    // Both assets are loaded although two other requests failed, so a failure does not stop the
    // walk.
    EXPECT_NE(FindRegisteredObject(other), nullptr);
    EXPECT_NE(FindRegisteredObject(asset), nullptr);

    // An asset without a record loads nothing.
    files.loadRequests.clear();
    ResourceManagerPreloadDependencies(missing);
    EXPECT_TRUE(files.loadRequests.empty());

    DestroyObjectAndFree(FindRegisteredObject(other));
    DestroyObjectAndFree(FindRegisteredObject(asset));
}
