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
