// The ball and the level: contact sequences, ring passing and scoring, losses, continues, wins and
// their stored counters, coins and unlocks.
#include "Game/Core/Tests/GameTestSupport.h"

#include "Game/Core/CameraFollow.h"
#include "Game/Core/GameKeys.h"
#include "Game/Core/GameMath.h"
#include "Game/Core/Localisation.h"
#include "Host/Platform/RunLoop.h"
#include "Host/SDKs/Social/Social.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Testing/LogCapture.h"

namespace GameTests
{
namespace
{
struct FlowFixture : GameFixture
{
    Ref<GameFlow> flow;
    Ref<TowerBuilder> tower;
    Ref<OrvixEngine::Rigidbody> body;

    void SetUp() override
    {
        GameFixture::SetUp();
        Ref<GameObject> ball = scene.Make("Ball");
        body = ball->AddComponentOf<OrvixEngine::Rigidbody>();
        flow = ball->AddComponentOf<GameFlow>();
        tower = scene.With<TowerBuilder>("Tower");
        tower->Rings = mr::New<TowerBuilder::ObjectList>();
    }
    // A ring of the given height with one piece of the given tag.
    Ref<Transform> AddRing(float y, const char* tag = nullptr)
    {
        Ref<GameObject> ring = scene.Make("Ring");
        ring->get_transform()->set_position(Vector3{0, y, 0});
        ring->get_transform()->SetParent(tower->get_transform(), true);
        Ref<GameObject> piece = scene.Make("Piece");
        piece->get_transform()->SetParent(ring->get_transform(), false);
        (void)tag;
        tower->Rings->Add(ring);
        return piece->get_transform();
    }
};

TEST_F(FlowFixture, ContactSequencesBounceSmashOrLose)
{
    // Level 0: contacts with piece a, then passes of three rings, the third a danger ring.
    Ref<Transform> a = AddRing(0);
    AddRing(-15);
    Ref<Transform> d = AddRing(-30);
    SetTag(d->get_gameObject(), GameFlow::kDangerTag);
    AddRing(-45);
    flow->Contact(a);
    EXPECT_EQ(flow->Combo, 1);
    EXPECT_TRUE(flow->BounceRequested);
    EXPECT_EQ(flow->LastTouched.Get(), a.Get());
    flow->Contact(a); // the same piece again: light haptic, bounce, no loss with lives left
    EXPECT_TRUE(flow->Playing);
    EXPECT_EQ(recorder.Haptics(), (std::vector<std::string>{"Impact 1", "Impact 0"}));
    // The ring bounced on is worth 1; the next three, passed without a bounce, 1, 2 and 3; the combo at 4.
    AddRing(-60);
    for (float y : {-1.0f, -16.0f, -31.0f, -46.0f})
    {
        flow->get_transform()->set_position(Vector3{0, y, 0});
        flow->Update();
    }
    EXPECT_EQ(flow->PassedRings, 4);
    EXPECT_EQ(GameFlow::Score, 1 + 1 + 2 + 3);
    EXPECT_EQ(flow->Combo, 4);
    EXPECT_TRUE(flow->InputEnabled); // the first pass started the game
}

TEST_F(FlowFixture, DangerLosesAtThreeTimesTheLevelAndSmashesAbove)
{
    const struct
    {
        int32_t combo;
        bool lost;
    } cases[] = {{3, true}, {4, false}, {1, true}};
    for (const auto& c : cases)
    {
        tower->Rings->Clear();
        AddRing(0);
        Ref<Transform> danger = AddRing(-15);
        SetTag(danger->get_gameObject(), GameFlow::kDangerTag);
        flow->Playing = true;
        flow->PassedRings = 1;
        flow->Combo = c.combo;
        flow->LastTouched = nullptr;
        GameFlow::Score = 0;
        LogCapture log;
        flow->Contact(danger);
        EXPECT_EQ(!flow->Playing, c.lost) << c.combo;
        // A smash scores the combo and breaks the ring; a loss scores nothing.
        EXPECT_EQ(GameFlow::Score, c.lost ? 0 : 1) << c.combo;
        EXPECT_EQ(flow->PassedRings, c.lost ? 1 : 2);
        if (c.lost)
        {
            EXPECT_EQ(log.Entries().at(0).message, "Level 1 lost with 0 points.");
        }
    }
}

TEST_F(FlowFixture, APassRightAfterABounceOnTheRingIsWorthTheLevel)
{
    PlayerPrefsSetInt(GameKeys::kLevel, 2);
    TowerBuilder::Level = 2;
    Ref<Transform> a = AddRing(0);
    AddRing(-15);
    flow->Contact(a);
    EXPECT_EQ(flow->Combo, 3);
    EXPECT_EQ(flow->LastTouched->get_parent().Get(), tower->Rings->get_Item(0)->get_transform().Get());
    flow->get_transform()->set_position(Vector3{0, -1, 0});
    flow->Update();
    EXPECT_EQ(GameFlow::Score, 3);
    EXPECT_EQ(flow->Combo, 3);
    EXPECT_FALSE(flow->LastTouched);
}

// A broken ring's pieces fall away in the broken material, and the ring's own animator stops driving them.
TEST_F(FlowFixture, ABrokenRingFallsAwayInTheBrokenMaterialWithItsAnimatorStopped)
{
    ::Material* broken = ObjectProduce<::Material>();
    flow->BrokenMaterial = Ref<OrvixEngine::Material>(static_cast<OrvixEngine::Material*>(ScriptingObjectForNative(broken)));
    AddRing(0);
    AddRing(-15);
    Ref<GameObject> ring = tower->Rings->get_Item(0);
    Ref<OrvixEngine::Animator> animator = ring->AddComponentOf<OrvixEngine::Animator>();
    const char* const natives[] = {"MeshRenderer", nullptr};
    std::vector<Ref<GameObject>> pieces;
    for (int i = 0; i < 2; ++i)
    {
        pieces.push_back(Ref<GameObject>(static_cast<GameObject*>(ScriptingObjectForNative(CreateGameObjectWithComponents("Drawn", natives)))));
        scene.made.push_back(pieces.back());
        pieces.back()->get_transform()->SetParent(ring->get_transform(), false);
    }
    flow->BreakRing(true);
    EXPECT_FALSE(animator->get_enabled());
    for (const Ref<GameObject>& piece : pieces)
    {
        EXPECT_FALSE(piece->get_transform()->get_parent());
        EXPECT_EQ(static_cast<::Renderer*>(piece->GetComponentOf<OrvixEngine::Renderer>()->m_CachedNativePtr)->GetMaterial(0).GetInstanceID(), broken->GetInstanceID());
    }
    EXPECT_EQ(flow->PassedRings, 1);
    scene.Clear();
    DestroyObjectAndFree(broken);
}

TEST_F(FlowFixture, PowerUpSmashesFourContactsAndTheLastBouncesUp)
{
    for (int i = 0; i < 6; ++i)
        AddRing(-15.0f * static_cast<float>(i));
    Ref<Transform> a = tower->Rings->get_Item(0)->get_transform()->GetChild(0);
    flow->ActivatePowerUp();
    flow->Contact(a);
    EXPECT_TRUE(flow->BounceRequested);
    EXPECT_TRUE(flow->SlamRequested); // both: up for one step, down the next
    flow->FixedUpdate();
    EXPECT_FALSE(flow->BounceRequested);
    EXPECT_TRUE(flow->SlamRequested);
    flow->FixedUpdate();
    EXPECT_FALSE(flow->SlamRequested);
    for (int i = 0; i < 3; ++i)
    {
        flow->Contact(a);
        flow->FixedUpdate();
        flow->FixedUpdate();
    }
    EXPECT_EQ(flow->PowerUpHits, 0);
    EXPECT_EQ(flow->PassedRings, 4);
    flow->Contact(a); // no hits left: an ordinary bounce
    EXPECT_TRUE(flow->BounceRequested);
    EXPECT_FALSE(flow->SlamRequested);
    flow->Update();
    EXPECT_FALSE(flow->PowerUp);
}

// The counters' labels show their numbers every frame, a text put there meanwhile included; a frame whose
// numbers did not change makes no new text.
TEST_F(FlowFixture, CounterLabelsShowTheirNumbersEveryFrame)
{
    AddRing(0);
    AddRing(-15);
    flow->LivesLabel = scene.Label("Lives");
    flow->ScoreLabel = scene.Label("Score");
    flow->Update();
    EXPECT_EQ(LabelText(flow->LivesLabel), "3");
    EXPECT_EQ(LabelText(flow->ScoreLabel), "0");
    Ref<System::String> shown = flow->ScoreLabel->GetComponentOf<OrvixEngine::UI::Text>()->get_text();
    SetLabelText(flow->LivesLabel, mr::Str("kept"));
    flow->Update();
    EXPECT_EQ(LabelText(flow->LivesLabel), "3");
    EXPECT_EQ(flow->ScoreLabel->GetComponentOf<OrvixEngine::UI::Text>()->get_text().Get(), shown.Get());
    flow->Lives = 2;
    GameFlow::Score = 5;
    flow->Update();
    EXPECT_EQ(LabelText(flow->LivesLabel), "2");
    EXPECT_EQ(LabelText(flow->ScoreLabel), "5");
}

TEST_F(FlowFixture, NothingIsLeftToPassOrBreakPastTheFinish)
{
    AddRing(0);
    AddRing(-15);
    flow->PassedRings = 2;
    flow->get_transform()->set_position(Vector3{0, -100, 0});
    flow->Update();
    flow->BreakRing(true);
    EXPECT_EQ(flow->PassedRings, 2);
    EXPECT_EQ(GameFlow::Score, 0);
}

// The boost breaks five rings 0.15 s of real time apart (it goes on while the game's time stands still),
// each worth the combo raised by one level factor, and ends the power-up.
TEST_F(FlowFixture, TheBoostBreaksFiveRingsARealTimeBeatApart)
{
    for (int i = 0; i < 7; ++i)
        AddRing(-15.0f * static_cast<float>(i));
    flow->PowerUp = true;
    Ref<System::Collections::IEnumerator> boost = flow->BoostRings();
    int32_t waits = 0;
    while (boost->MoveNext())
    {
        ++waits;
        EXPECT_TRUE(mr::As<OrvixEngine::WaitForRealtimeSeconds>(boost->get_Current())) << waits;
        EXPECT_EQ(flow->PassedRings, waits);
        EXPECT_TRUE(flow->PowerUp);
    }
    EXPECT_EQ(waits, 5);
    EXPECT_FALSE(flow->PowerUp);
    EXPECT_EQ(GameFlow::Score, 2 + 3 + 4 + 5 + 6);
}

// Once the social SDK has called back, the flow tells it the app was activated when it reports itself
// initialised, and logs a line otherwise.
TEST_F(FlowFixture, AnInitialisedSocialSdkHearsTheAppWasActivated)
{
    host::sdk::Social& social = host::sdk::Social::Get();
    for (bool initialised : {true, false})
    {
        social.Reset();
        social.reportsInitialized = initialised;
        bool called = false;
        social.Init([&] { called = true; });
        ASSERT_TRUE(host::RunLoop::Main().RunUntil([&] { return called; }));
        LogCapture log;
        flow->get_gameObject()->SendMessage(mr::Str("SocialInitialised"));
        EXPECT_EQ(social.CountOf("ActivateApp"), initialised ? 1u : 0u) << initialised;
        EXPECT_EQ(log.Count("The social login is not initialised."), initialised ? 0u : 1u) << initialised;
    }
    social.Reset();
}

TEST_F(FlowFixture, ATowerOfTheFinishAloneIsWhollyDone)
{
    AddRing(0);
    EXPECT_FLOAT_EQ(flow->Progress(), 1.0f);
    flow->PercentLabel = scene.Label("Percent");
    flow->Lose();
    EXPECT_EQ(LabelText(flow->PercentLabel), "100% completed");
}

// The share of the rings passed, truncated as the hundredfold count over the rings below the first.
TEST_F(FlowFixture, ALossShowsTheTruncatedShareOfTheRingsPassed)
{
    flow->PercentLabel = scene.Label("Percent");
    const struct
    {
        int32_t rings, passed;
        const char* shown;
    } cases[] = {{3, 1, "50% completed"}, {4, 1, "33% completed"}, {101, 53, "53% completed"}, {101, 59, "59% completed"}};
    for (const auto& c : cases)
    {
        tower->Rings->Clear();
        for (int32_t i = 0; i < c.rings; ++i)
            AddRing(-15.0f * static_cast<float>(i));
        flow->PassedRings = c.passed;
        flow->Lose();
        EXPECT_EQ(LabelText(flow->PercentLabel), c.shown) << c.rings << " " << c.passed;
    }
}

// A coin reward at the level's end clears the loss's screens: the continue offer, the new best and the share.
TEST_F(FlowFixture, TheLevelEndsCoinRewardClearsTheLosssScreens)
{
    Ref<UIManager> screens = MakeScreens(scene);
    flow->CohortIndex = 1;
    flow->CoinRewardLabel = scene.Label("CoinReward");
    flow->CoinReward = scene.Make("CoinRewardObject");
    flow->CoinReward->SetActive(false);
    flow->NewBestLabel = scene.Label("NewBest");
    flow->PercentLabel = scene.Label("Percent");
    screens->ContinuePanel->SetActive(true);
    GameFlow::Score = 120;
    flow->NextLevel(); // runs to its first wait
    EXPECT_FALSE(screens->ContinuePanel->get_activeSelf());
    EXPECT_FALSE(flow->NewBestLabel->get_activeSelf());
    EXPECT_FALSE(flow->PercentLabel->get_activeSelf());
    EXPECT_TRUE(flow->CoinReward->get_activeSelf());
    EXPECT_EQ(LabelText(flow->CoinRewardLabel), "+2");
}

TEST_F(FlowFixture, LossesOfferOneContinueReportAndKeepTheBest)
{
    AddRing(0);
    AddRing(-15);
    AddRing(-30);
    flow->NewBestLabel = scene.Label("NewBest");
    flow->PassedRings = 1;
    GameFlow::Score = 7;
    // A coin to continue with: the offer shows the coin-continue panel.
    Ref<UIManager> screens = MakeScreens(scene);
    flow->CohortIndex = 8;
    flow->Coins = 1;
    PlayerPrefsSetInt(GameKeys::kGamesPlayed, 25);
    LogCapture log;
    flow->Lose();
    EXPECT_TRUE(screens->CoinContinuePanel->get_activeSelf());
    screens->CoinContinuePanel->SetActive(false);
    EXPECT_EQ(LabelText(flow->NewBestLabel), "New best 7");
    // The same score again is no new best: the label is left alone.
    SetLabelText(flow->NewBestLabel, mr::Str("kept"));
    flow->Lose();
    EXPECT_FALSE(screens->CoinContinuePanel->get_activeSelf());
    EXPECT_EQ(recorder.Reviews(), 2);
    EXPECT_EQ(log.Count("Score 7 reported."), 2u);
    // Lost games reach the analytics as lost, never as won.
    EXPECT_EQ(recorder.Progression("ProgressionEvent status=3 game score=7"), 2u);
    EXPECT_EQ(recorder.Progression("ProgressionEvent status=2 game score=7"), 0u);
    EXPECT_EQ(LabelText(flow->NewBestLabel), "kept");
    EXPECT_EQ(PlayerPrefsGetInt(GameKeys::kBestScore, 0), 7);
    EXPECT_FALSE(flow->Playing);
    PlayerPrefsSetInt(GameKeys::kGamesPlayed, 26);
    flow->Lose();
    EXPECT_EQ(recorder.Reviews(), 2);
}

TEST_F(FlowFixture, AContinueInsertsTheRescueRingAboveTheLoss)
{
    tower->RescueRingPrefab = scene.Make("Rescue");
    Ref<OrvixEngine::Camera> camera = scene.With<OrvixEngine::Camera>("Main Camera");
    SetTag(camera->get_gameObject(), "MainCamera");
    for (int i = 0; i < 4; ++i)
        AddRing(-15.0f * static_cast<float>(i));
    const struct
    {
        int32_t passed, rescueAt;
    } cases[] = {{2, 1}, {0, 0}};
    for (const auto& c : cases)
    {
        flow->PassedRings = c.passed;
        flow->Lose();
        flow->get_transform()->set_position(Vector3{0, 0, 0});
        flow->Continue();
        EXPECT_TRUE(flow->Playing);
        EXPECT_EQ(flow->PassedRings, c.rescueAt);
        EXPECT_EQ(tower->Rings->get_Item(c.rescueAt)->get_name()->ToUtf8(), "Rescue(Clone)");
        EXPECT_FLOAT_EQ(flow->get_transform()->get_position().y, 20.0f);
        // The main camera rises with the ball.
        EXPECT_FLOAT_EQ(camera->get_transform()->get_position().y, 20.0f * static_cast<float>(&c - cases + 1));
        scene.made.push_back(tower->Rings->get_Item(c.rescueAt));
    }
}

TEST_F(FlowFixture, AWinSendsItsEventAndStoresTheNextLevel)
{
    AddRing(0);
    Ref<Transform> finish = AddRing(-15);
    SetTag(finish->get_gameObject(), GameFlow::kFinishTag);
    LogCapture log;
    flow->Contact(finish);
    EXPECT_FALSE(flow->Playing);
    EXPECT_EQ(flow->Combo, 0);
    EXPECT_EQ(recorder.Progression("DesignEvent level_won"), 1u);
    EXPECT_EQ(TowerBuilder::Level, 1);
    EXPECT_EQ(PlayerPrefsGetInt(GameKeys::kLevel, 0), 1);
    EXPECT_EQ(log.Entries().at(0).message, "Level 1 won.");
}

TEST_F(FlowFixture, ABallBouncingOnOneRingWithoutEndKeepsOnlyTheNewestDecals)
{
    Ref<Transform> a = AddRing(0);
    AddRing(-15);
    flow->SplatPrefabs = mr::New<GameFlow::ObjectList>();
    flow->SplatPrefabs->Add(scene.Make("Splat"));
    // Each bounce leaves a decal on the piece; the destroyed ones go at the frame's delayed calls.
    ASSERT_EQ(GetDelayedCallManager(), nullptr);
    DelayedCallManager* delayed = ObjectProduce<DelayedCallManager>();
    SetGameManager(kDelayedCallManagerSlot, delayed);
    const bool playing = GetWorldPlayingFlag();
    SetWorldPlayingFlag(true);
    for (int32_t bounce = 0; bounce < 3 * GameFlow::kMaxSplats; ++bounce)
        flow->Contact(a);
    delayed->Update(kRunAfterFixedUpdate | kRunDynamicFrameRate);
    EXPECT_EQ(a->get_childCount(), GameFlow::kMaxSplats);
    EXPECT_TRUE(flow->Playing);
    SetWorldPlayingFlag(playing);
    DestroyObjectAndFree(delayed);
    SetGameManager(kDelayedCallManagerSlot, nullptr);
}

TEST_F(FlowFixture, ContactsReportedAfterTheLevelEndedInTheSameStepChangeNothing)
{
    AddRing(0);
    Ref<Transform> finish = AddRing(-15);
    SetTag(finish->get_gameObject(), GameFlow::kFinishTag);
    LogCapture log;
    // Two finish pieces in one step: one win, the level advanced once.
    flow->Contact(finish);
    flow->Contact(finish);
    EXPECT_EQ(TowerBuilder::Level, 1);
    EXPECT_EQ(recorder.Progression("DesignEvent level_won"), 1u);
    EXPECT_EQ(log.Count("Level 1 won."), 1u);
}

TEST_F(FlowFixture, CoinsBuyUnlocksAtTheirPrices)
{
    flow->UnlockMarkers = mr::New<GameFlow::ObjectList>();
    for (const char* name : {"M0", "M1"})
    {
        Ref<GameObject> marker = scene.Make(name);
        marker->SetActive(false);
        flow->UnlockMarkers->Add(marker);
    }
    flow->UnlockPrices = Table({5, 10, 20}, 3);
    // With everything unlocked, cohort 10 opens the missions panel.
    Ref<UIManager> screens = MakeScreens(scene);
    flow->CohortIndex = 10;
    flow->AddCoins(5);
    flow->UnlockNext();
    EXPECT_EQ(flow->Coins, 0);
    EXPECT_EQ(flow->UnlockedCount, 1);
    EXPECT_TRUE(flow->UnlockMarkers->get_Item(0)->get_activeSelf());
    EXPECT_EQ(PlayerPrefsGetInt(GameKeys::kUnlockedCount, 0), 1);
    flow->UnlockNext(); // 0 coins, price 10
    EXPECT_EQ(flow->UnlockedCount, 1);
    flow->AddCoins(30);
    flow->UnlockNext();
    flow->UnlockNext(); // everything unlocked, 20 coins left at price 20
    EXPECT_TRUE(screens->MissionsPanel->get_activeSelf());
    EXPECT_EQ(PlayerPrefsGetInt(GameKeys::kCoins, 0), 20);
}
TEST_F(FlowFixture, TheCameraFollowsTheBallOnlyDown)
{
    Ref<CameraFollow> camera = scene.With<CameraFollow>("Camera");
    camera->Target = flow->get_gameObject();
    camera->HeightOffset = 10.0f;
    camera->get_transform()->set_position(Vector3{3, 20, 7});
    const struct
    {
        float ball, camera;
    } steps[] = {{10, 20}, {25, 20}, {4, 14}, {9, 14}, {-30, -20}};
    for (const auto& step : steps)
    {
        flow->get_transform()->set_position(Vector3{0, step.ball, 0});
        camera->LateUpdate();
        const Vector3 at = camera->get_transform()->get_position();
        EXPECT_FLOAT_EQ(at.y, step.camera) << step.ball;
        EXPECT_FLOAT_EQ(at.x, 0.0f);
        EXPECT_FLOAT_EQ(at.z, -50.0f);
    }
    camera->StopAndFlyUp();
    EXPECT_FALSE(camera->Following);
    flow->get_transform()->set_position(Vector3{0, -100, 0});
    camera->LateUpdate();
    EXPECT_GE(camera->get_transform()->get_position().y, -20.0f);
}
} // namespace
} // namespace GameTests
