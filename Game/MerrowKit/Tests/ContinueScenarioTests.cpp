// The continue scenario in one process: a loss offers the rewarded video once the mediation fake has loaded
// it, the panel's button shows it through the kit, and the reward puts the ball back into play.
#include "Game/Core/KitAdGlue.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Game/Core/Tests/GameTestSupport.h"
#include "Game/MerrowKit/Tests/KitTestSupport.h"
#include "Host/SDKs/Mediation/Mediation.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Controls/Button.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"

namespace KitTests
{
namespace
{
using OrvixEngine::Events::StoredCall;
using OrvixEngine::Events::StoredCallMode;
using OrvixEngine::Events::StoredCallState;

struct ContinueFixture : KitFixture
{
    GameTests::Scene scene;

    // The game's resources beside the kit's settings: the text table and the prefab singletons it loads.
    void UseGameResources()
    {
        ResourceManager* resources = GetResourceManager();
        ::TextAsset* strings = ObjectProduce<::TextAsset>();
        strings->SetText(GameTests::kTestStrings);
        resources->AddResource("localisation/strings", strings->GetInstanceID());
        Ref<OrvixEngine::GameObject> localisation = mr::New<OrvixEngine::GameObject>(mr::Str("Localisation"));
        localisation->AddComponentOf<Localisation>();
        Ref<OrvixEngine::GameObject> glue = mr::New<OrvixEngine::GameObject>(mr::Str("KitAdGlue"));
        glue->AddComponentOf<KitAdGlue>();
        Ref<OrvixEngine::GameObject> missions = mr::New<OrvixEngine::GameObject>(mr::Str("MissionTracker"));
        missions->AddComponentOf<MissionTracker>();
        for (auto [path, prefab] :
            {std::pair {"localisation", localisation}, std::pair {"kitadglue", glue}, std::pair {"missiontracker", missions}})
        {
            made.push_back(prefab);
            resources->AddResource(path, static_cast<::Object*>(prefab->m_CachedNativePtr)->GetInstanceID());
        }
    }
    void TearDown() override
    {
        scene.Clear();
        KitFixture::TearDown();
    }
};

TEST_F(ContinueFixture, ALossContinuesByTheRewardedVideoInEitherEventOrder)
{
    for (bool rewardFirst : {true, false})
    {
        TearDown();
        SetUp();
        UseSettings(MakeSettings());
        UseGameResources();
        host::sdk::Mediation::Get().rewardBeforeClosed = rewardFirst;
        Bootstrap();

        Ref<OrvixEngine::GameObject> ball = scene.Make("Ball");
        ball->AddComponentOf<OrvixEngine::Rigidbody>();
        Ref<GameFlow> flow = ball->AddComponentOf<GameFlow>();
        // The first level's tower: three rings of one plain prefab and the finish.
        Ref<TowerBuilder> tower = scene.With<TowerBuilder>("Tower");
        tower->Counts0 = GameTests::Table({9});
        tower->Counts1 = tower->Counts2 = tower->Counts3 = GameTests::Table({});
        tower->RingPool0 = mr::New<TowerBuilder::ObjectList>();
        tower->RingPool0->Add(scene.Make("Ring"));
        tower->FinishPrefab = scene.Make("Finish");
        tower->RescueRingPrefab = scene.Make("Rescue");
        tower->Column = scene.Make("Column");
        Ref<UIManager> screens = GameTests::MakeScreens(scene);
        Ref<OrvixEngine::GameObject> watch = scene.Make("ContinueByVideo");
        watch->get_transform()->SetParent(screens->ContinuePanel->get_transform(), false);
        Ref<OrvixEngine::UI::Button> button = watch->AddComponentOf<OrvixEngine::UI::Button>();
        Ref<StoredCall> call = mr::New<StoredCall>();
        call->m_Target = screens;
        call->m_MethodName = mr::Str("ContinueByVideo");
        call->m_Mode = StoredCallMode::NoArgument;
        call->m_CallState = StoredCallState::OnRuntime;
        button->get_onClick()->m_PersistentCalls->m_Calls->Add(call);

        // The kit's start-up requests the rewarded video; the fake loads it within a few frames.
        for (int32_t i = 0; i < 10 && !KitAdGlue::get_Instance()->IsRewardedVideoAvailable(); ++i)
            Frames(1);
        ASSERT_TRUE(KitAdGlue::get_Instance()->IsRewardedVideoAvailable()) << rewardFirst;
        // The glue's start put the banner up through the kit.
        EXPECT_TRUE(host::sdk::Mediation::Get().BannerVisible("banner-unit")) << rewardFirst;

        flow->Playing = true;
        flow->PassedRings = 2;
        flow->Lose();
        EXPECT_FALSE(flow->Playing);
        Frames(1);
        ASSERT_TRUE(screens->ContinuePanel->get_activeInHierarchy()) << rewardFirst;

        button->FireClick();
        EXPECT_FALSE(screens->ContinuePanel->get_activeSelf());
        EXPECT_EQ(host::sdk::Mediation::Get().CountOf("ShowRewardedVideo"), 1u);
        for (int32_t i = 0; i < 10 && !flow->Playing; ++i)
            Frames(1);
        EXPECT_TRUE(flow->Playing) << rewardFirst;
        // The rescue ring goes in at the height of the last ring passed, which the ball plays again.
        EXPECT_EQ(flow->PassedRings, 1);
        ASSERT_EQ(tower->Rings->get_Count(), 5);
        EXPECT_EQ(tower->Rings->get_Item(1)->get_name()->ToUtf8(), "Rescue(Clone)");
        // One reward, one continue: later frames change nothing.
        Frames(10);
        EXPECT_EQ(tower->Rings->get_Count(), 5);
        EXPECT_FALSE(screens->ContinuePanel->get_activeSelf());
        for (const auto& m : log.Messages())
            EXPECT_EQ(m.message.find("Exception"), std::string::npos) << m.message;
    }
}
} // namespace
} // namespace KitTests
