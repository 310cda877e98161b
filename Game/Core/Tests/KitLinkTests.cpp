// The game's kit steps: the cohort index comes from the kit's stored cohort,
// and the ad glue answers for the kit before its start-up.
#include "Game/Core/Tests/GameTestSupport.h"

#include "Game/Core/KitAdGlue.h"
#include "Game/MerrowKit/KitLiterals.h"

namespace GameTests
{
namespace
{
typedef GameFixture KitLinkFixture;

TEST_F(KitLinkFixture, TheCohortIndexIsTheKitsStoredCohort)
{
    const struct
    {
        const char* stored; // null: an untracked player
        int32_t index;
    } cases[] = {{"cohort8", 8}, {"cohort10", 10}, {MerrowKit::Literals::kBaselineCohort, 0}, {"unknown", 0}, {nullptr, 0}};
    for (const auto& c : cases)
    {
        PlayerPrefsDeleteAll();
        if (c.stored)
            OrvixEngine::PlayerPrefs::SetString(mr::Str(MerrowKit::Literals::kCohortKey), mr::Str(c.stored));
        Ref<GameFlow> flow = scene.Make("Ball")->AddComponentOf<GameFlow>();
        EXPECT_EQ(flow->CohortIndex, c.index) << (c.stored ? c.stored : "none");
        scene.Clear();
    }
}

// A fresh flow starts from its own values, whatever an earlier one left, and its Awake brings the ad glue
// when nothing has made it yet.
TEST_F(KitLinkFixture, AFreshFlowStartsFromItsDefaultsAndBringsTheAdGlue)
{
    // The glue in play is the copy under the prefab singletons' host (the resources hold the prefab).
    auto liveGlue = []() -> Ref<KitAdGlue> {
        Ref<GameObject> host = GameObject::Find(mr::Str(kSingletonHostName));
        if (!Object::op_Implicit(host))
            return nullptr;
        for (int32_t i = 0; i < host->get_transform()->get_childCount(); ++i)
            if (Ref<KitAdGlue> glue = host->get_transform()->GetChild(i)->GetComponentOf<KitAdGlue>())
                return glue;
        return nullptr;
    };
    if (Ref<KitAdGlue> glue = liveGlue())
        Object::DestroyImmediate(glue->get_gameObject());
    ASSERT_FALSE(Object::op_Implicit(liveGlue()));
    GameFlow::Score = 12;

    Ref<GameFlow> flow = scene.Make("Ball")->AddComponentOf<GameFlow>();
    EXPECT_TRUE(Object::op_Implicit(liveGlue()));
    EXPECT_TRUE(flow->Playing);
    EXPECT_FALSE(flow->InputEnabled);
    EXPECT_EQ(flow->CohortIndex, 0);
    EXPECT_EQ(flow->Coins, 0);
    EXPECT_EQ(flow->Lives, 3);
    EXPECT_EQ(flow->PassedRings, 0);
    EXPECT_EQ(flow->Combo, 1);
    EXPECT_EQ(flow->Spin.x, 0.0f);
    EXPECT_EQ(flow->Spin.y, 0.0f);
    EXPECT_EQ(flow->Spin.z, 0.0f);
    EXPECT_FALSE(Object::op_Implicit(flow->LastTouched));
    EXPECT_FALSE(flow->ContinueOffered);
    EXPECT_EQ(flow->GamesPlayed, 0);
    EXPECT_EQ(flow->UnlockedCount, 0);
    ASSERT_TRUE(flow->CohortTable);
    EXPECT_EQ(flow->CohortTable->get_Length(), 11);
    // The run's points are the level end's to reset, not a new flow's.
    EXPECT_EQ(GameFlow::Score, 12);
    scene.Clear();
}

TEST_F(KitLinkFixture, BeforeTheKitStartsTheRewardedVideoAnswersFalseAtOnce)
{
    Ref<KitAdGlue> glue = KitAdGlue::get_Instance();
    ASSERT_TRUE(Object::op_Implicit(glue));
    EXPECT_FALSE(glue->IsRewardedVideoAvailable());
    static std::vector<bool> s_Results;
    s_Results.clear();
    glue->ShowRewardedVideo(System::Action<bool>::Create([](bool rewarded) { s_Results.push_back(rewarded); }));
    EXPECT_EQ(s_Results, std::vector<bool>{false});
    glue->ShowInterstitial(); // nothing to show: returns at once
}
} // namespace
} // namespace GameTests
