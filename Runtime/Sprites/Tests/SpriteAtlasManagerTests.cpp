/*
 * Tests how sprites find their atlases and how sort groups reach the cameras. The atlas tests
 * drive a private manager against a fake atlas table: a lookup that finds no atlas leaves its tag
 * pending, an update sends the pending tags to a recording callback, and registering an atlas
 * serves the sprites that waited for its tag. The sort group tests add groups, mark them dirty,
 * update and then compare the copied records with each group's key and index. The last test goes
 * through the shared manager, so it must take its group out again.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Runtime/Sprites/SortGroupManager.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteAtlasManager.h"
#include "Runtime/Sprites/Tests/SpriteTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// Atlases as the tests describe them: an identifier, a tag, whether it lives, the entries it holds.
struct FakeAtlas
{
    std::string tag;
    bool alive = true;
    std::vector<std::pair<SpriteRenderDataKey, AtlasSpriteData>> entries;
};
// Keyed by atlas identifier. This table and the two below are at namespace scope because the
// operations are lambdas without captures and can reach only static state; SetUp empties all
// three.
std::map<int32_t, FakeAtlas> s_Atlases;
std::vector<std::string> s_Requests;
// Tags whose request should count as unanswered are set to false here; a tag with no entry counts
// as answered.
std::map<std::string, bool> s_Answers;

// The tag pointer handed out belongs to the string inside the table, so it holds only until that
// atlas is reassigned or erased. Adding other atlases leaves it valid, because a map does not move
// its elements.
const SpriteAtlasOps kFakeAtlasOps = {
    [](int32_t id) { return s_Atlases.count(id) != 0 && s_Atlases[id].alive; },
    [](int32_t id) { return s_Atlases.count(id) ? s_Atlases[id].tag.c_str() : ""; },
    [](int32_t id, const SpriteRenderDataKey& key, AtlasSpriteData& out) {
        for (const auto& entry : s_Atlases[id].entries)
            if (entry.first == key)
            {
                out = entry.second;
                return true;
            }
        return false;
    },
};

// Logs each requested tag in call order, so tests can check both which tags went out and how
// often. The return value tells the manager whether anybody listened.
bool Request(const char* tag, const char*, bool& raised)
{
    s_Requests.push_back(tag);
    raised = false;
    auto answer = s_Answers.find(tag);
    return answer == s_Answers.end() || answer->second;
}

class SpriteAtlasManagerTest : public SpriteDeviceTest
{
protected:
    void SetUp() override
    {
        SpriteDeviceTest::SetUp();
        s_Atlases.clear();
        s_Requests.clear();
        s_Answers.clear();
        SetSpriteAtlasOps(&kFakeAtlasOps);
        SetSpriteAtlasRequestFunction(&Request);
        m_Manager = OrvixNew<SpriteAtlasManager>(kMemSpriteAtlas);
    }
    // The manager goes first, while the fake operations it was built on are still installed.
    // Passing null then brings the default operations back, which the first test relies on.
    void TearDown() override
    {
        OrvixDelete(m_Manager, kMemSpriteAtlas);
        SetSpriteAtlasOps(nullptr);
        SetSpriteAtlasRequestFunction(nullptr);
        SpriteDeviceTest::TearDown();
    }
    Sprite* MakeSprite(const char* name, std::initializer_list<const char*> tags)
    {
        Sprite* sprite = Keep(ObjectProduce<Sprite>());
        sprite->SetName(name);
        dynamic_array<CoreString> list(kMemTempAlloc);
        for (const char* tag : tags)
            list.push_back(CoreString(tag, kMemTempAlloc));
        sprite->SetAtlasTags(list);
        return sprite;
    }
    SpriteAtlasManager* m_Manager = nullptr;
};

// Without the tests' stand-ins an atlas is its object: alive while its identifier resolves, and with a
// tag and entries only when the object is an atlas.
TEST_F(SpriteAtlasManagerTest, ByDefaultAnAtlasIsTheObjectItsIdentifierResolvesTo)
{
    SetSpriteAtlasOps(nullptr);
    const SpriteAtlasOps& ops = *GetSpriteAtlasOps();
    Sprite* notAnAtlas = MakeSprite("plain", {});
    EXPECT_TRUE(ops.isAlive(notAnAtlas->GetInstanceID()));
    EXPECT_FALSE(ops.isAlive(notAnAtlas->GetInstanceID() + 100000));
    EXPECT_STREQ(ops.getTag(notAnAtlas->GetInstanceID()), "");
    AtlasSpriteData entry;
    EXPECT_FALSE(ops.findEntry(notAnAtlas->GetInstanceID(), notAnAtlas->GetRenderDataKey(), entry));
}

TEST_F(SpriteAtlasManagerTest, SeveralAtlasesForOneTagGiveTheLowestWithAWarning)
{
    s_Atlases[12] = {"ui", true, {}};
    s_Atlases[5] = {"ui", true, {}};
    m_Manager->Register(12);
    m_Manager->Register(5);
    // Registering the same identifier twice must not list it twice: 12, 5, 5 ends up as 5, 12, in
    // ascending order whatever the order of arrival.
    m_Manager->Register(5);
    ASSERT_NE(m_Manager->GetAtlases("ui"), nullptr);
    EXPECT_EQ(std::vector<int32_t>(m_Manager->GetAtlases("ui")->begin(), m_Manager->GetAtlases("ui")->end()), (std::vector<int32_t>{5, 12}));
    Sprite* sprite = MakeSprite("button", {"ui"});
    LogCapture log;
    EXPECT_EQ(m_Manager->GetAtlas(*sprite), 5);
    // The message lists one tag per matching atlas, each followed by a comma, so two atlases of
    // the same tag give "ui,ui,".
    EXPECT_TRUE(log.Has("Sprite button matches more than one atlases (ui,ui,). Default to first atlas."));
}

TEST_F(SpriteAtlasManagerTest, MissingTagsAreRequestedOnceAndServedWhenTheAtlasRegisters)
{
    Sprite* first = MakeSprite("first", {"b", "a"});
    Sprite* second = MakeSprite("second", {"a"});
    SpriteRenderDataKey key;
    // Gives the first sprite a key of its own, so the entry stored below matches it and not the
    // second sprite.
    key.localID = 1;
    first->SetRenderDataKey(key);
    EXPECT_EQ(m_Manager->GetAtlas(*first), 0);
    EXPECT_EQ(m_Manager->GetAtlas(*second), 0);
    m_Manager->Update();
    // Three lookups of a missing tag (b and a, then a again) give two requests: duplicates
    // collapse and the tags go out in alphabetical order.
    EXPECT_EQ(s_Requests, (std::vector<std::string>{"a", "b"}));
    m_Manager->Update();
    EXPECT_EQ(s_Requests.size(), 2u);

    AtlasSpriteData entry;
    entry.texture = PPtr<Texture2D>(77);
    entry.textureRect = Rectf(8, 8, 16, 16);
    s_Atlases[3] = {"a", true, {{first->GetRenderDataKey(), entry}}};
    // Cleared so that the 1 checked below can only come from the registration.
    first->GetRenderData().uvsDirty = 0;
    m_Manager->Register(3);
    EXPECT_FALSE(m_Manager->HasWaitingSprites("a"));
    // The first sprite got its atlas through "a" but stays listed under "b", which still has no
    // atlas.
    EXPECT_TRUE(m_Manager->HasWaitingSprites("b"));
    EXPECT_EQ(first->GetAtlasID(), 3);
    EXPECT_EQ(first->GetRenderData().texture.GetInstanceID(), 77);
    EXPECT_EQ(first->GetRenderData().textureRect.x, 8.0f);
    EXPECT_EQ(first->GetRenderData().uvsDirty, 1);
    // No entry for the second sprite's key: its render data stays as it was.
    EXPECT_EQ(second->GetAtlasID(), 3);
    EXPECT_EQ(second->GetRenderData().texture.GetInstanceID(), 0);
}

TEST_F(SpriteAtlasManagerTest, AnUnansweredRequestKeepsTheWholePendingList)
{
    s_Answers["b"] = false;
    Sprite* sprite = MakeSprite("s", {"c", "b", "a"});
    m_Manager->GetAtlas(*sprite);
    LogCapture log;
    m_Manager->Update();
    // The pending tags go out as a, b, c and sending stops at the first one nobody answered, so c
    // is never asked for here.
    EXPECT_EQ(s_Requests, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(log.Has("SpriteAtlasManager.atlasRequested wasn't listened to while b requested."));
    EXPECT_EQ(m_Manager->GetPendingTags().size(), 3u) << "the answered tag stays with the rest";

    // Nothing goes out again until a new request arrives; then the list goes out from its start.
    m_Manager->Update();
    EXPECT_EQ(s_Requests.size(), 2u);
    s_Answers["b"] = true;
    m_Manager->GetAtlas(*MakeSprite("t", {"d"}));
    m_Manager->Update();
    EXPECT_EQ(s_Requests, (std::vector<std::string>{"a", "b", "a", "b", "c", "d"}));
    EXPECT_TRUE(m_Manager->GetPendingTags().empty());
}

TEST_F(SpriteAtlasManagerTest, ADestroyedAtlasIsPurgedAfterALookupNoticedIt)
{
    s_Atlases[4] = {"fx", true, {}};
    m_Manager->Register(4);
    s_Atlases[4].alive = false;
    EXPECT_EQ(m_Manager->GetAtlas(*MakeSprite("s", {"fx"})), 0);
    // The lookup skips the dead atlas but leaves the tag's list alone; the next update removes it.
    EXPECT_NE(m_Manager->GetAtlases("fx"), nullptr);
    m_Manager->Update();
    EXPECT_EQ(m_Manager->GetAtlases("fx"), nullptr);
    // An identifier that never resolved is not registered at all.
    m_Manager->Register(99);
    EXPECT_EQ(m_Manager->GetAtlases(""), nullptr);
}

// A group with no component behind it.
struct TestGroup final : SortGroup
{
    int refreshed = 0;
    Transform* GetGroupTransform() const override { return nullptr; }
    bool IsGroupActiveAndEnabled() const override { return true; }
    void Refresh() override { ++refreshed; }
};

TEST(SortGroupManagerTest, RootGroupsPublishTheirKeysAndNestedOnesGoToTheDirtyFront)
{
    SortGroupManager manager;
    dynamic_array<SortGroupRecord> records(kMemTempAlloc);
    manager.Update();
    manager.CopyRecords(records);
    EXPECT_TRUE(records.empty());

    TestGroup root, nested, other;
    root.sortingLayer = 1;
    root.sortingOrder = -1;
    nested.sortGroupIndex = 0;
    other.sortGroupIndex = 0;
    manager.AddGroup(root);
    manager.AddGroup(nested);
    manager.AddGroup(other);
    // The key holds the layer in its upper 16 bits and the order in its lower 16, each offset by
    // 0x8000 so that negative values sort first in an unsigned comparison. Layer 0 and order 0
    // give 0x80008000; layer 1 and order -1 give 0x8001 and 0x7FFF.
    EXPECT_EQ(TestGroup().GetSortKey(), 0x80008000u);
    EXPECT_EQ(root.GetSortKey(), 0x80017FFFu);

    // The three groups have indices 0 to 2, so this mark and the next name no group and must do
    // nothing. Marking the root, index 0, flags it as changed without putting it in the dirty
    // front.
    manager.MarkDirty(0xFFFFFu);
    manager.MarkDirty(3);
    manager.MarkDirty(0);
    EXPECT_EQ(root.changed, 1);
    EXPECT_FALSE(manager.IsDirtyFront(root));
    manager.MarkDirty(1);
    manager.MarkDirty(2);
    EXPECT_TRUE(manager.IsDirtyFront(other));
    // Marking a group that is already in the list moves it back to the front instead of adding it
    // a second time.
    manager.MarkDirty(1);
    EXPECT_TRUE(manager.IsDirtyFront(nested));

    manager.Update();
    manager.Update();
    // One refresh for each of the two updates: an update does not empty the dirty list, and the
    // second mark on the nested group adds no extra refresh.
    EXPECT_EQ(nested.refreshed, 2);
    EXPECT_EQ(other.refreshed, 2);
    EXPECT_EQ(root.refreshed, 0);
    manager.CopyRecords(records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].sortKey, 0x80017FFFu);
    EXPECT_EQ(records[0].one[2], 1.0f);
    manager.RemoveGroup(nested);
    // The group behind the removed one moves from index 2 to 1, so an index must be read again
    // after any removal.
    EXPECT_EQ(other.index, 1u);
}

// Cameras may copy between a group's arrival and the next update, and after a removal moved a group.
TEST(SortGroupManagerTest, EveryGroupHasItsOwnRecordBetweenUpdates)
{
    SortGroupManager manager;
    TestGroup first, late;
    first.sortingOrder = 3;
    late.sortingLayer = 2;
    manager.AddGroup(first);
    manager.Update();
    manager.AddGroup(late);
    dynamic_array<SortGroupRecord> records(kMemTempAlloc);
    manager.CopyRecords(records);
    // The late group has a record before any update has seen it: its key is already right and the
    // rest holds default values.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sortKey, first.GetSortKey());
    EXPECT_EQ(records[1].sortKey, late.GetSortKey());
    EXPECT_EQ(records[1].one[0], 1.0f);
    EXPECT_EQ(records[1].position.x, 0.0f);

    manager.RemoveGroup(first);
    manager.CopyRecords(records);
    ASSERT_EQ(records.size(), 1u);
    // The remaining group took over index 0, and its record moved with it without an update.
    ASSERT_EQ(late.index, 0u);
    EXPECT_EQ(records[0].sortKey, late.GetSortKey());
}
} // namespace

// The cameras take the frame's group records through the copy the sprite module installs.
TEST(SortGroupManagerTest, CamerasReceiveTheGroupsRecords)
{
    SortingGroupRecordsFunction copy = GetSortingGroupRecordsFunction();
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(GetSortGroupManager(), nullptr);
    TestGroup group;
    group.sortingLayer = 1;
    group.sortingOrder = -1;
    GetSortGroupManager()->AddGroup(group);
    SortGroupManagerUpdate();
    dynamic_array<SortingGroupRecord> records(kMemTempAlloc);
    copy(records);
    // Compared with the manager's own count and read through the group's index, since the shared
    // manager may hold other groups too.
    ASSERT_EQ(records.size(), GetSortGroupManager()->GetGroupCount());
    EXPECT_EQ(records[group.index].sortKey, 0x80017FFFu);
    EXPECT_EQ(records[group.index].extents.x, 1.0f);
    // The group lives on this test's stack while the shared manager outlives it, so it has to
    // leave before the test returns.
    GetSortGroupManager()->RemoveGroup(group);
}
