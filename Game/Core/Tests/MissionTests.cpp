// Missions and the skins they unlock: progress only in their cohort, the stored keys, completion, and the
// skin grid's selection, locks and popups.
#include "Game/Core/Tests/GameTestSupport.h"

#include "Game/Core/GameKeys.h"
#include "Game/Core/Missions.h"

namespace GameTests
{
namespace
{
// Tests mission progress and the skins it unlocks, using a known list of four missions in place of
// the tracker's own. MissionFixture makes the flow, whose cohort decides whether progress counts,
// and fills the tracker; SkinFixture adds a selector and three grid cells on top. The tracker is a
// shared instance outside the test's scene, so each set-up replaces its list and reloads its state
// from the cleared preferences. Tests then call Progress, Awake, Start, Refresh or Tap directly
// and compare the fields, the stored keys and the visible objects.
struct MissionFixture : GameFixture
{
    Ref<GameFlow> flow;
    Ref<MissionTracker> missions;
    void SetUp() override
    {
        GameFixture::SetUp();
        flow = scene.With<GameFlow>("Ball");
        missions = MissionTracker::get_Instance();
        ASSERT_TRUE(missions);
        // Missions: levels 5 and 10, best score 50, games 3, with the skins they unlock.
        missions->Missions = mr::New<MissionTracker::MissionList>();
        // The order matters: tests address missions by their index in this list, and the two level
        // missions share a kind so that one step can reach both.
        const struct
        {
            MissionKind kind;
            int32_t target;
        } list[] = {{MissionKind::LevelsCompleted, 5}, {MissionKind::LevelsCompleted, 10}, {MissionKind::BestScore, 50}, {MissionKind::GamesStarted, 3}};
        for (const auto& m : list)
        {
            Ref<MissionInfo> info = mr::New<MissionInfo>();
            info->Kind = m.kind;
            info->Target = m.target;
            info->TextKey = mr::Str("mission");
            missions->Missions->Add(info);
        }
        // Has to follow the Add calls, so that the state it loads covers all four missions.
        missions->Awake(); // the preferences were cleared: load again
    }
};

TEST_F(MissionFixture, OnlyTheMissionCohortProgressesAndStoresEveryKey)
{
    EXPECT_EQ(missions->MissionCount, 4);
    // The first argument is the mission kind, not an index; the second is the amount, and the last
    // makes it an absolute value instead of a step. The flow is still in cohort 0 here, so the
    // call changes and stores nothing.
    missions->Progress(0, 1, false);
    EXPECT_FALSE(PlayerPrefsHasKey("MissionProgress0"));
    flow->CohortIndex = MissionTracker::kMissionCohort;
    missions->Progress(0, 1, false);
    // One step of a single kind writes all twelve keys, three for each mission, including those of
    // missions that did not move.
    for (int i = 0; i < 4; ++i)
        for (const char* field : {"Progress", "Completed", "Shown"})
            EXPECT_TRUE(PlayerPrefsHasKey(("Mission" + std::string(field) + std::to_string(i)).c_str()));
    EXPECT_EQ(PlayerPrefsGetInt("MissionProgress0", -1), 1);
    EXPECT_EQ(PlayerPrefsGetInt("MissionProgress1", -1), 1);
}

TEST_F(MissionFixture, MissionsOfOneKindAdvanceTogetherAndStopWhenDone)
{
    flow->CohortIndex = MissionTracker::kMissionCohort;
    // Five steps bring both level missions to 5, which completes the one with target 5 and leaves
    // the other halfway to 10.
    for (int i = 0; i < 5; ++i)
        missions->Progress(0, 1, false);
    EXPECT_TRUE(missions->IsCompleted(0));
    EXPECT_FALSE(missions->IsCompleted(1));
    EXPECT_TRUE(missions->NewlyCompleted);
    // The sixth step passes over the completed mission, so it stays at 5 while the other goes on
    // to 6.
    missions->Progress(0, 1, false);
    EXPECT_EQ(missions->ProgressValues->get_Item(0), 5);
    EXPECT_EQ(missions->ProgressValues->get_Item(1), 6);
    // Absolute steps may lower the value and may jump past the target.
    missions->Progress(1, 70, true);
    EXPECT_EQ(missions->ProgressValues->get_Item(2), 70);
    EXPECT_TRUE(missions->IsCompleted(2));
    // The games mission is set to 2 and then to 1, both below its target of 3, so it ends at 1 and
    // stays open. The completed count below is therefore 2, from missions 0 and 2.
    missions->Progress(2, 2, true);
    missions->Progress(2, 1, true);
    EXPECT_EQ(missions->ProgressValues->get_Item(3), 1);
    EXPECT_EQ(missions->CompletedCount, 2);
    // Marking a mission as shown reaches the preferences straight away, without a separate Save.
    missions->MarkShown(0);
    EXPECT_EQ(PlayerPrefsGetInt("MissionShown0", 0), 1);
    EXPECT_EQ(missions->Description(1)->ToUtf8(), "LevelsCompleted: 10");
    // A new process reads it all back.
    missions->Awake();
    EXPECT_TRUE(missions->IsCompleted(0));
    EXPECT_EQ(missions->ProgressValues->get_Item(1), 6);
}

// The keys a saved game holds: each field's prefix followed by the mission's index; a flag counts only
// when it is stored above zero.
TEST_F(MissionFixture, LoadingReadsEachFieldsPrefixFollowedByTheIndex)
{
    PlayerPrefsSetInt("MissionProgress1", 7);
    // Mission 2 has no stored progress, so its completion can come only from this flag and not
    // from comparing a value with the target.
    PlayerPrefsSetInt("MissionCompleted2", 1);
    PlayerPrefsSetInt("MissionCompleted3", 0);
    PlayerPrefsSetInt("MissionShown2", 1);
    missions->Awake();
    EXPECT_EQ(missions->ProgressValues->get_Item(0), 0);
    EXPECT_EQ(missions->ProgressValues->get_Item(1), 7);
    EXPECT_FALSE(missions->IsCompleted(1));
    EXPECT_TRUE(missions->IsCompleted(2));
    EXPECT_FALSE(missions->IsCompleted(3));
    EXPECT_TRUE(missions->Shown->get_Item(2));
    EXPECT_FALSE(missions->Shown->get_Item(3));
    // The count is rebuilt from the loaded flags: mission 2 alone is stored above zero.
    EXPECT_EQ(missions->CompletedCount, 1);
}

// A save of an earlier build keeps its progress: its "Mission{i}.{field}" keys are read where the current key
// is missing, and the current key wins where both are stored.
TEST_F(MissionFixture, LoadingKeepsTheProgressOfAnEarlierBuildsKeys)
{
    PlayerPrefsSetInt("Mission1.Progress", 5);
    PlayerPrefsSetInt("Mission2.Completed", 1);
    PlayerPrefsSetInt("Mission2.Shown", 1);
    PlayerPrefsSetInt("Mission3.Progress", 4);
    // Mission 3 now has 4 under the old key and 9 under the current one, and 9 has to win.
    PlayerPrefsSetInt("MissionProgress3", 9);
    missions->Awake();
    EXPECT_EQ(missions->ProgressValues->get_Item(1), 5);
    EXPECT_TRUE(missions->IsCompleted(2));
    EXPECT_TRUE(missions->Shown->get_Item(2));
    EXPECT_EQ(missions->ProgressValues->get_Item(3), 9);
    EXPECT_EQ(missions->CompletedCount, 1);
    // Saving writes what was read from the old keys under the current names, so later loads find
    // it there.
    missions->Save();
    EXPECT_EQ(PlayerPrefsGetInt("MissionProgress1", -1), 5);
    EXPECT_EQ(PlayerPrefsGetInt("MissionCompleted2", -1), 1);
}

// Builds three skins with a grid cell for each. Skin 0 is free, and skin 1 belongs to mission 0,
// so a skin's mission index is one less than its own.
struct SkinFixture : MissionFixture
{
    Ref<SkinSelector> selector;
    std::vector<Ref<SkinItem>> items;
    void SetUp() override
    {
        MissionFixture::SetUp();
        selector = scene.With<SkinSelector>("Skins");
        selector->Skins = mr::New<GameFlow::ObjectList>();
        Ref<GameObject> marker = scene.Make("Marker");
        for (int i = 0; i < 3; ++i)
        {
            selector->Skins->Add(scene.Make(("Skin" + std::to_string(i)).c_str()));
            Ref<GameObject> cell = scene.Make("Cell");
            // The cell is made inactive before its component is added, since the fields the item
            // needs are filled in only afterwards. The tests then drive it through Refresh and
            // Tap.
            cell->SetActive(false);
            Ref<SkinItem> item = cell->AddComponentOf<SkinItem>();
            item->SkinIndex = i;
            item->LockOverlay = scene.Make("Lock")->get_transform();
            item->SelectionMarker = marker;
            // Each cell stands at x equal to its index, so the position of the shared marker tells
            // which cell it was moved to.
            cell->get_transform()->set_position(Vector3{static_cast<float>(i), 0, 0});
            items.push_back(item);
        }
    }
    std::vector<bool> Shown()
    {
        std::vector<bool> shown;
        for (int i = 0; i < 3; ++i)
            shown.push_back(selector->Skins->get_Item(i)->get_activeSelf());
        return shown;
    }
};

TEST_F(SkinFixture, AFreshInstallSelectsSkinZeroAndLocksTheRest)
{
    selector->Start();
    EXPECT_EQ(selector->Selected, 0);
    EXPECT_EQ(Shown(), (std::vector<bool>{true, false, false}));
    for (int i = 0; i < 3; ++i)
        items[i]->Refresh();
    EXPECT_FALSE(items[0]->LockOverlay->get_gameObject()->get_activeSelf());
    EXPECT_TRUE(items[1]->LockOverlay->get_gameObject()->get_activeSelf());
    // The popup starts hidden, so finding it active after the tap means that the tap opened it.
    Ref<UIManager> screens = MakeScreens(scene);
    items[1]->Tap();
    EXPECT_TRUE(screens->Popup->get_gameObject()->get_activeSelf());
    // The title is "Win {0} levels" filled with the target 5, and the text is the progress against
    // that target. Tapping a locked cell explains the lock and leaves the selection at 0.
    EXPECT_EQ(LabelText(screens->Popup->TitleLabel) + " | " + LabelText(screens->Popup->TextLabel), "Win 5 levels | 0 / 5");
    EXPECT_EQ(selector->Selected, 0);
}

TEST_F(SkinFixture, ACompletedMissionUnlocksItsSkin)
{
    flow->CohortIndex = MissionTracker::kMissionCohort;
    // A single step of 5 meets the first mission's target exactly; the second mission is then at 5
    // of 10, so skin 2 stays locked.
    missions->Progress(0, 5, false);
    items[1]->Tap();
    EXPECT_EQ(selector->Selected, 1);
    EXPECT_EQ(Shown(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(PlayerPrefsGetInt(GameKeys::kSkin, 0), 1);
    items[1]->Refresh();
    // The marker was created at the origin, so x is 1 only if Refresh moved it to the selected
    // cell.
    EXPECT_FLOAT_EQ(items[1]->SelectionMarker->get_transform()->get_position().x, 1.0f);
}

TEST_F(SkinFixture, StoredSelectionsOutOfRangeAreClamped)
{
    const struct
    {
        int32_t stored, selected;
    } cases[] = {{2, 2}, {7, 2}, {-3, 0}};
    // Three skins allow indices 0 to 2, so 7 becomes 2 and -3 becomes 0. A stored 2 is accepted
    // although no mission is completed, so Start checks the range and not the locks. The second
    // selection keeps its 4, as the number of skins does not limit it.
    for (const auto& c : cases)
    {
        PlayerPrefsSetInt(GameKeys::kSkin, c.stored);
        PlayerPrefsSetInt(GameKeys::kSkin2, 4);
        selector->Start();
        EXPECT_EQ(selector->Selected, c.selected) << c.stored;
        EXPECT_EQ(selector->SecondSelection, 4);
    }
}
} // namespace
} // namespace GameTests
