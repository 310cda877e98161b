// The screens: the continue offer and its countdown, the prize wheel, the daily play across dates, the
// mission announcements, the sound toggle, the progress marker, the layout fitters, the texture assignment
// and the screenshot tool.
#include "Game/Core/Tests/GameTestSupport.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "Game/Core/GameKeys.h"
#include "Game/Core/GameMath.h"
#include "Game/Core/Missions.h"
#include "Game/MerrowKit/KitCrossPromo.h"
#include "Managed/Engine/Particles/Particles.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/Layout/CanvasScaler.h"
#include "Modules/Audio/AudioListener.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture2D.h"

namespace GameTests
{
namespace
{
// Shared stage for the screen tests: a ball carrying the game flow, the screens built on the same
// scene, and the mission tracker singleton with a list of known content. Tests refer to missions
// by position, so index 0 is the days-in-a-row mission and indexes 1 and 2 are the level missions.
struct ScreenFixture : GameFixture
{
    Ref<GameFlow> flow;
    Ref<UIManager> screens;
    Ref<MissionTracker> missions;

    void SetUp() override
    {
        GameFixture::SetUp();
        flow = scene.With<GameFlow>("Ball");
        screens = MakeScreens(scene);
        missions = MissionTracker::get_Instance();
        ASSERT_TRUE(missions);
        // One mission of days in a row (target 3), then two of levels.
        missions->Missions = mr::New<MissionTracker::MissionList>();
        // The order of the kinds fixes the mission indexes the tests use. All three share the
        // target 3, so a single progress of 3 levels completes both level missions at once.
        for (MissionKind kind : {MissionKind::DaysInARow, MissionKind::LevelsCompleted, MissionKind::LevelsCompleted})
        {
            Ref<MissionInfo> info = mr::New<MissionInfo>();
            info->Kind = kind;
            info->Target = 3;
            info->TextKey = mr::Str("mission");
            missions->Missions->Add(info);
        }
        // Awake is called by hand only after the list is filled, since the tests then read
        // ProgressValues and Shown at the positions of these three missions.
        missions->Awake();
    }
    float Fill() { return screens->CountdownImage->GetComponentOf<OrvixEngine::UI::Image>()->get_fillFraction(); }
};

TEST_F(ScreenFixture, TheCountdownHidesTheOfferAtTheFirstFrameThatFindsNoTimeLeft)
{
    // The cases fit a countdown of four seconds where each frame looks at the time left before
    // taking its step off. With a step of 1.5 the frames find 4, 2.5 and 1 left, which makes
    // three; the fourth finds -0.5 and hides the panel.
    const struct
    {
        float dt;
        int32_t frames; // frames that find time left
        float lastFill;
    } cases[] = {{1.0f, 4, 0.0f}, {1.5f, 3, 0.0f}, {0.25f, 16, 0.0f}, {3.0f, 2, 0.0f}};
    for (const auto& c : cases)
    {
        screens->BeginCountdown();
        EXPECT_TRUE(screens->ContinuePanel->get_activeSelf());
        int32_t frames = 0;
        // CountdownFrame both advances the countdown and tells whether it goes on, so the call
        // that returns false is not counted. The limit of 100 ends the loop if the countdown never
        // does.
        while (screens->CountdownFrame(c.dt) && frames < 100)
        {
            ++frames;
            EXPECT_TRUE(screens->ContinuePanel->get_activeSelf());
        }
        EXPECT_EQ(frames, c.frames) << c.dt;
        // A step that overshoots must still leave the image at exactly zero: at 3.0 the time left
        // goes 4, 1, -2, and the fill may not turn negative.
        EXPECT_NEAR(Fill(), c.lastFill, 1e-6f) << c.dt;
        EXPECT_FALSE(screens->ContinuePanel->get_activeSelf());
    }
}

TEST_F(ScreenFixture, ALossOffersTheCoinInCohort8AndTheVideoOnlyWhenOneIsReady)
{
    // The coin panel needs both cohort 8 and at least one coin: cohort 8 without coins gets
    // nothing, and five coins in cohort 0 do not help.
    const struct
    {
        int32_t cohort, coins;
        bool coinPanel;
    } cases[] = {{8, 1, true}, {8, 0, false}, {0, 5, false}};
    for (const auto& c : cases)
    {
        flow->CohortIndex = c.cohort;
        flow->Coins = c.coins;
        // Hidden again before each case, because the first case opens it and the later ones expect
        // it closed.
        screens->CoinContinuePanel->SetActive(false);
        // Before the kit starts there is no rewarded video: no countdown either.
        screens->OfferContinue();
        EXPECT_EQ(screens->CoinContinuePanel->get_activeSelf(), c.coinPanel) << c.cohort << " " << c.coins;
        EXPECT_FALSE(screens->ContinuePanel->get_activeSelf());
    }
    // The coin continue spends the coin and plays on.
    Ref<TowerBuilder> tower = scene.With<TowerBuilder>("Tower");
    // Continuing works on the tower and the ball's body, so the tower gets a ring list and a
    // rescue ring prefab, and the ball a Rigidbody, before ContinueByCoin is called.
    tower->Rings = mr::New<TowerBuilder::ObjectList>();
    tower->RescueRingPrefab = scene.Make("Rescue");
    for (int i = 0; i < 2; ++i)
        tower->Rings->Add(scene.Make("Ring"));
    flow->get_gameObject()->AddComponentOf<OrvixEngine::Rigidbody>();
    flow->CohortIndex = 8;
    flow->Coins = 2;
    flow->Playing = false;
    screens->ContinueByCoin();
    EXPECT_TRUE(flow->Playing);
    // Two coins less the one spent leaves 1, read from the stored preferences rather than the
    // flow's field, so the spending is known to be saved.
    EXPECT_EQ(PlayerPrefsGetInt(GameKeys::kCoins, 0), 1);
    EXPECT_FALSE(screens->CoinContinuePanel->get_activeSelf());
    // A video that did not reward changes nothing; one that did continues.
    flow->Playing = false;
    screens->OnRewarded(false);
    EXPECT_FALSE(flow->Playing);
    screens->OnRewarded(true);
    EXPECT_TRUE(flow->Playing);
    // The two continues may have changed the ring list, so whatever it holds now is handed to the
    // scene's own list of objects instead of relying on the two rings made above.
    for (int32_t i = 0; i < tower->Rings->get_Count(); ++i)
        scene.made.push_back(tower->Rings->get_Item(i));
}

// The reward panel opens alone: the cross-promotion players keep what the level's start and its first ring
// passed left them, hidden.
TEST_F(ScreenFixture, TheRewardPanelOpensWithoutShowingTheCrossPromotion)
{
    using MerrowKit::CrossPromo;
    // A static local can be used by the lambda below without a capture. It keeps its value between
    // runs of the test in one process, hence the reset on the next line.
    static int s_Shows;
    s_Shows = 0;
    // The cross-promotion state is static and outlives the fixture, so it is saved here and put
    // back before the expectations are evaluated.
    const bool initialised = CrossPromo::Initialised;
    Ref<OrvixEngine::MonoBehaviour> current = CrossPromo::CurrentPlayer;
    Ref<MerrowKit::KitAction> showEvent = CrossPromo::ShowEvent;
    CrossPromo::Initialised = true;
    // With the kit marked as initialised, a player present and a listener attached, a show raised
    // by the reward panel would be counted; a zero is then not just the result of an empty setup.
    CrossPromo::CurrentPlayer = screens;
    CrossPromo::ShowEvent = MerrowKit::KitAction::Create([] { ++s_Shows; });
    screens->RewardPanel->SetActive(false);
    screens->ShowRewardPanel();
    const int shows = s_Shows;
    CrossPromo::Initialised = initialised;
    CrossPromo::CurrentPlayer = current;
    CrossPromo::ShowEvent = showEvent;
    EXPECT_TRUE(screens->RewardPanel->get_activeSelf());
    EXPECT_EQ(shows, 0);
}

TEST_F(ScreenFixture, TheWheelStopsOnItsSectorAndCountsItsPrizeUp)
{
    screens->Wheel = scene.Make("Wheel");
    screens->PrizeLabel = scene.Label("Prize");
    // Each sector is run with a fine step of a sixtieth of a second and a coarse one of 0.7, so
    // the resting angle and the prize must not depend on the frame rate or on a last step that
    // overshoots.
    for (int32_t sector = 0; sector < 8; ++sector)
        for (float dt : {1.0f / 60.0f, 0.7f})
        {
            screens->BeginWheel(sector);
            int32_t frames = 0;
            while (screens->WheelFrame(dt) && frames < 1000)
                ++frames;
            const OrvixEngine::Quaternion q = screens->Wheel->get_transform()->get_localRotation();
            // The expected rest is two full turns, 16 times 45 or 720 degrees, plus 45 degrees for
            // each sector. Sector 3 gives 19 times 45, which is 855, and looks like 135.
            const OrvixEngine::Quaternion e = GameMath::Euler(0, 0, static_cast<float>((sector + 16) * 45));
            // A quaternion and its negative describe the same rotation, so the absolute dot
            // product is compared with 1 instead of comparing the components. This checks the
            // angle at rest, not the number of turns made.
            EXPECT_NEAR(std::fabs(q.x * e.x + q.y * e.y + q.z * e.z + q.w * e.w), 1.0f, 1e-6f) << sector << " " << dt;
            screens->BeginCountUp();
            while (screens->CountUpFrame(dt))
                ;
            EXPECT_EQ(screens->Prize, UIManager::kSectorPrizes[sector]);
            EXPECT_EQ(LabelText(screens->PrizeLabel), "+" + std::to_string(UIManager::kSectorPrizes[sector]));
        }
    // The loop above compares the screens with their own table and would accept any values in it;
    // this literal copy pins the prizes and their order.
    const int32_t prizes[8] = {500, 100, 50, 200, 300, 100, 75, 50};
    EXPECT_TRUE(std::equal(prizes, prizes + 8, UIManager::kSectorPrizes));
    // Every step of the count-up, the one that reaches the prize included, is followed by a frame's wait
    // before the coins are added.
    const struct
    {
        // The waits fit a count-up of one second. A step of 0.25 needs four to reach it, 0.7 needs
        // two as 0.7 falls short and 1.4 passes it, and a step of 1 or 3 seconds still gives one
        // wait.
        float dt;
        int32_t waits;
    } counts[] = {{0.25f, 4}, {0.7f, 2}, {1.0f, 1}, {3.0f, 1}};
    for (const auto& c : counts)
    {
        screens->BeginCountUp();
        int32_t waits = 0;
        while (screens->CountUpFrame(c.dt) && waits < 100)
            ++waits;
        EXPECT_EQ(waits, c.waits) << c.dt;
        // No wheel is begun in this loop, so the label is held against the Prize left by the
        // sectors above. It must end on the whole prize even when a step overshoots.
        EXPECT_EQ(LabelText(screens->PrizeLabel), "+" + std::to_string(screens->Prize)) << c.dt;
    }
}

TEST_F(ScreenFixture, CalendarDaysBetweenStoredDates)
{
    // Days are counted by the calendar, not by elapsed time: two seconds across midnight make one
    // day, and the leap year 2028 puts two days between 28 February and 1 March. A later first
    // date gives a negative count. Text in another date order, a day that does not exist and empty
    // text are refused.
    const struct
    {
        const char *from, *to;
        bool ok;
        int32_t days;
    } cases[] = {{"2026-12-31", "2027-01-01", true, 1}, {"2026-03-05", "2026-03-05", true, 0}, {"2025-06-01", "2026-06-01", true, 365},
        {"2028-02-28", "2028-03-01", true, 2}, {"2026-01-02", "2026-01-01", true, -1}, {"2026-12-31T23:59:59", "2027-01-01T00:00:01", true, 1},
        {"12/31/2026 23:59:59", "2027-01-01", false, 0}, {"2026-02-30", "2026-03-01", false, 0}, {"", "2026-03-01", false, 0}};
    for (const auto& c : cases)
    {
        int32_t days = 0;
        EXPECT_EQ(UIManager::DaysBetween(mr::Str(c.from), mr::Str(c.to), days), c.ok) << c.from;
        // For a refused pair only the return value counts; the number left in days is not part of
        // what is checked.
        if (c.ok)
        {
            EXPECT_EQ(days, c.days) << c.from << " " << c.to;
        }
    }
}

TEST_F(ScreenFixture, DailyPlayCountsDaysInARowAcrossTheYearEnd)
{
    // The flow is put into the mission cohort before the first play, as this test is about the
    // tracker's progress.
    flow->CohortIndex = MissionTracker::kMissionCohort;
    // Each row continues from the date stored by the row before. The first play gives 0, the next
    // day 1, a second play on the same day keeps 1, and New Year's Day gives 2. Skipping 2 January
    // drops the streak to 0, and the following day starts it again at 1.
    const struct
    {
        const char* today;
        int32_t streak;
    } days[] = {{"2026-12-30", 0}, {"2026-12-31", 1}, {"2026-12-31", 1}, {"2027-01-01", 2}, {"2027-01-03", 0}, {"2027-01-04", 1},
        {"2028-01-04", 0}}; // a year away is no next day
    for (const auto& d : days)
    {
        screens->DailyPlay(mr::Str(d.today));
        EXPECT_EQ(missions->ProgressValues->get_Item(0), d.streak) << d.today;
        EXPECT_STREQ(PlayerPrefsGetString(UIManager::kLastPlayKey, "").c_str(), d.today);
    }
    // A stored text that is no date counts as a first play: the streak stays, the date is stored anew.
    screens->DailyPlay(mr::Str("2028-01-05"));
    // The play on 5 January has just raised the streak from 0 to 1. Only from a value other than 0
    // can the check below tell a kept streak from one that was reset.
    PlayerPrefsSetString(UIManager::kLastPlayKey, "05.01.2028");
    screens->DailyPlay(mr::Str("2028-01-06"));
    EXPECT_EQ(missions->ProgressValues->get_Item(0), 1);
    EXPECT_STREQ(PlayerPrefsGetString(UIManager::kLastPlayKey, "").c_str(), "2028-01-06");
}

TEST_F(ScreenFixture, TheFirstCompletedUnshownMissionIsAnnouncedOnce)
{
    flow->CohortIndex = MissionTracker::kMissionCohort;
    // Both level missions have the target 3, so this one call completes missions 1 and 2 together
    // and leaves two announcements waiting.
    missions->Progress(static_cast<int32_t>(MissionKind::LevelsCompleted), 3, true);
    screens->AnnounceMissions();
    EXPECT_TRUE(screens->Popup->get_gameObject()->get_activeSelf());
    EXPECT_EQ(LabelText(screens->Popup->TextLabel), "Win 3 levels");
    // One call announces one mission: the earlier one in the list is marked as shown while the
    // other, though completed too, stays unmarked for the next call.
    EXPECT_EQ(missions->Shown->get_Item(1), true);
    EXPECT_EQ(missions->Shown->get_Item(2), false);
    // Both missions have the same announcement text, so the label is overwritten first; otherwise
    // the text left by the first announcement would satisfy the last check.
    SetLabelText(screens->Popup->TextLabel, mr::Str("next"));
    screens->AnnounceMissions(); // mission 2, the next completed one
    EXPECT_EQ(missions->Shown->get_Item(2), true);
    EXPECT_EQ(LabelText(screens->Popup->TextLabel), "Win 3 levels");
}

TEST_F(ScreenFixture, TheSoundToggleStartsOnAndStoresItsChoice)
{
    const Ref<String> key = mr::Str(UIManager::kSoundKey);
    // With nothing stored the sound counts as on, which is why the first toggle below stores 0 and
    // not 1.
    EXPECT_FALSE(OrvixEngine::PlayerPrefs::HasKey(key));
    for (int32_t expected : {0, 1, 0})
    {
        screens->ToggleSound();
        // The default of -1 is neither setting, so a choice that was never written cannot pass for
        // off.
        EXPECT_EQ(PlayerPrefsGetInt(UIManager::kSoundKey, -1), expected);
    }
}

// A relaunch shows the toggle's mark as the stored setting has it, without the toggle's change, which the
// HUD wires to ToggleSound, flipping that setting.
TEST_F(ScreenFixture, TheSoundToggleShowsTheStoredSettingAtStart)
{
    // The volume belongs to the whole audio listener, not to the scene, so it is kept here and set
    // again at the end for the tests that follow.
    const float volume = ::AudioListener::GetVolume();
    screens->SoundToggle = scene.Label("Sound");
    Ref<OrvixEngine::UI::Toggle> toggle = screens->SoundToggle->AddComponentOf<OrvixEngine::UI::Toggle>();
    // The toggle is wired to ToggleSound by a stored call. If Start set the mark with
    // notification, this call would flip the setting, turning a stored 0 into 1.
    Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
    call->m_Target = Ref<OrvixEngine::Object>(screens);
    call->m_MethodName = mr::Str("ToggleSound");
    call->m_Mode = OrvixEngine::Events::StoredCallMode::NoArgument;
    toggle->m_OnValueChanged->m_PersistentCalls->m_Calls->Add(call);
    // The call was added straight to the list, behind the event's back, so the event has to be
    // told that its stored calls changed.
    toggle->m_OnValueChanged->DirtyPersistentCalls();
    const struct
    {
        int32_t stored; // -1: none
        bool on;
    } cases[] = {{0, false}, {1, true}, {-1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        if (c.stored < 0)
            OrvixEngine::PlayerPrefs::DeleteKey(mr::Str(UIManager::kSoundKey));
        else
            OrvixEngine::PlayerPrefs::SetInt(mr::Str(UIManager::kSoundKey), c.stored);
        // The mark is first set to the opposite of what is expected, without notification, so that
        // Start has to move it in each case.
        toggle->SetIsOn(!c.on, false);
        screens->Start();
        EXPECT_EQ(toggle->get_isOn(), c.on);
        EXPECT_EQ(::AudioListener::GetVolume(), c.on ? 1.0f : 0.0f);
        // Start only reads the setting. In the last case the key must still be absent afterwards,
        // so the default of on is applied but not written.
        EXPECT_EQ(PlayerPrefsGetInt(UIManager::kSoundKey, -1), c.stored);
    }
    OrvixEngine::AudioListener::set_volume(volume);
}

// The progress marker's sparks show where the bar has reached, a unit before the pitched perspective camera,
// from the bar's start to its end as the ball passes the rings.
TEST_F(ScreenFixture, TheProgressMarkerFollowsTheBarBeforeTheCamera)
{
    if (GetScreenManagerPtr() == nullptr)
        CreateScreenManager();
    // The screen size is shared by the whole process; it is read before the change and put back at
    // the end of the test.
    const int32_t width = OrvixEngine::Screen::get_width(), height = OrvixEngine::Screen::get_height();
    ScreenRecordSetScreenSize(750, 1334, 1);
    Ref<TowerBuilder> tower = scene.With<TowerBuilder>("Tower");
    tower->Rings = mr::New<TowerBuilder::ObjectList>();
    // Eleven rings give ten steps of progress, because the last ring is the finish and the share
    // is taken over the count less one.
    for (int32_t i = 0; i < 11; ++i)
        tower->Rings->Add(scene.Make("Ring"));
    Ref<OrvixEngine::Camera> camera = scene.With<OrvixEngine::Camera>("Main Camera");
    // The tag marks this camera as the main one, which is how it can be found without being
    // assigned to the screens.
    SetTag(camera->get_gameObject(), "MainCamera");
    camera->get_transform()->set_position(Vector3{0, 30, -50});
    // The pitch of 12 degrees keeps the view direction off the world axes, so a marker placed by
    // simply adding one to the world's z would fail the checks below.
    camera->get_transform()->set_rotation(GameMath::Euler(12, 0, 0));
    screens->MarkerStart = mr::Cast<OrvixEngine::RectTransform>(scene.Label("MarkerStart")->get_transform());
    screens->MarkerEnd = mr::Cast<OrvixEngine::RectTransform>(scene.Label("MarkerEnd")->get_transform());
    // The bar runs from x 125 to x 625 at one height in screen pixels, so the 500 in the
    // expectation is its length.
    screens->MarkerStart->set_position(Vector3{125, 1214, 0});
    screens->MarkerEnd->set_position(Vector3{625, 1214, 0});
    screens->ProgressMarker = scene.Make("ProgressMarker");
    screens->ProgressMarker->AddComponentOf<OrvixEngine::ParticleSystem>();
    ::Camera* native = static_cast<::Camera*>(camera->m_CachedNativePtr);
    for (int32_t passed : {0, 5, 10})
    {
        SCOPED_TRACE(passed);
        flow->PassedRings = passed;
        screens->Update();
        const Vector3 at = screens->ProgressMarker->get_transform()->get_position();
        // The marker's world position is projected back by the native camera. The x and y of the
        // result are pixels and its z is the distance in front of the camera.
        const Vector3f seen = native->WorldToScreenPoint(Vector3f(at.x, at.y, at.z));
        // The marker leads the bar by a hundredth. Five rings of ten give 0.51 and x 380; none
        // gives x 130; all ten would give 1.01, which is held at 1 and x 625.
        EXPECT_NEAR(seen.x, 125 + 500 * std::fmin(static_cast<float>(passed) / 10 + 0.01f, 1), 0.5f) << "the lerp stops at the end";
        EXPECT_NEAR(seen.y, 1214, 0.5f);
        EXPECT_NEAR(seen.z, 1, 1e-4f);
    }
    ScreenRecordSetScreenSize(width, height, 1);
}

TEST_F(ScreenFixture, TheProgressBarFillsAndTakesItsColourAsTheRingsArePassed)
{
    screens->ProgressColour1 = OrvixEngine::Color{0, 0, 1, 1};
    screens->ProgressColour2 = OrvixEngine::Color{1, 0, 0, 1};
    // The countdown's image stands in for the progress bar, since the test only needs an object
    // that has an Image.
    flow->ProgressImage = screens->CountdownImage;
    Ref<OrvixEngine::UI::Image> bar = flow->ProgressImage->GetComponentOf<OrvixEngine::UI::Image>();
    Ref<TowerBuilder> tower = scene.With<TowerBuilder>("Tower");
    // The share is the rings passed over the count less one: one of five gives 1/4. A tower of one
    // ring would divide by zero and must show a full bar.
    const struct
    {
        int32_t rings, passed;
        float p;
    } cases[] = {{5, 0, 0.0f}, {5, 1, 0.25f}, {5, 4, 1.0f}, {1, 0, 1.0f}};
    for (const auto& c : cases)
    {
        tower->Rings = mr::New<TowerBuilder::ObjectList>();
        for (int32_t i = 0; i < c.rings; ++i)
            tower->Rings->Add(scene.Make("Ring"));
        flow->PassedRings = c.passed;
        screens->Update();
        EXPECT_FLOAT_EQ(bar->get_fillFraction(), c.p) << c.rings << " " << c.passed;
        // The first colour is pure blue and the second pure red, so after the blend red equals the
        // share and blue equals the rest.
        EXPECT_FLOAT_EQ(bar->get_tintColor().r, c.p) << c.rings << " " << c.passed;
        EXPECT_FLOAT_EQ(bar->get_tintColor().b, 1.0f - c.p) << c.rings << " " << c.passed;
    }
}

TEST_F(ScreenFixture, FitToParentShrinksAndNeverGrows)
{
    // The scale is the smaller of parent size over own size on the two axes, held at 1. A child
    // half its parent's size would give 2 and stays at 1. An axis on which the child has no size
    // is left out: 25 over 100 gives 0.25 from the height alone, and 50 over 100 gives 0.5 from
    // the width alone.
    const struct
    {
        float parent[2], own[2];
        float scale;
    } cases[] = {{{200, 200}, {100, 100}, 1.0f}, {{50, 100}, {100, 100}, 0.5f}, {{50, 25}, {0, 100}, 0.25f}, {{50, 25}, {100, 0}, 0.5f}};
    for (const auto& c : cases)
    {
        Ref<GameObject> parent = scene.Label("Parent");
        Ref<GameObject> child = scene.Label("Child");
        child->get_transform()->SetParent(parent->get_transform(), false);
        mr::Cast<OrvixEngine::RectTransform>(parent->get_transform())->set_sizeDelta(OrvixEngine::Vector2{c.parent[0], c.parent[1]});
        mr::Cast<OrvixEngine::RectTransform>(child->get_transform())->set_sizeDelta(OrvixEngine::Vector2{c.own[0], c.own[1]});
        Ref<FitToParent> fit = child->AddComponentOf<FitToParent>();
        fit->Fit();
        const Vector3 s = child->get_transform()->get_localScale();
        EXPECT_FLOAT_EQ(s.x, c.scale);
        EXPECT_FLOAT_EQ(s.y, c.scale);
        // Only the plane of the screen is scaled; the depth keeps its 1.
        EXPECT_FLOAT_EQ(s.z, 1.0f);
    }
}

// The canvas fitter picks its reference by the screen's aspect and sizes its target; the safe-area fitter
// insets its panel more on screens over twice as tall as wide.
TEST_F(ScreenFixture, TheFittersFollowTheScreenShape)
{
    if (GetScreenManagerPtr() == nullptr)
        CreateScreenManager();
    const int32_t width = OrvixEngine::Screen::get_width(), height = OrvixEngine::Screen::get_height();
    Ref<GameObject> canvas = scene.Label("Canvas");
    Ref<OrvixEngine::UI::CanvasScaler> scaler = canvas->AddComponentOf<OrvixEngine::UI::CanvasScaler>();
    Ref<CanvasFitter> canvasFitter = canvas->AddComponentOf<CanvasFitter>();
    canvasFitter->Target = scene.Label("Grid");
    Ref<SafeAreaFitter> safeArea = scene.With<SafeAreaFitter>("SafeArea");
    Ref<GameObject> panel = scene.Label("Panel");
    safeArea->Panel = mr::Cast<OrvixEngine::RectTransform>(panel->get_transform());
    // Only the screen wider than tall takes the landscape reference; the square one still takes
    // the portrait. The larger insets need a height of more than twice the width: 2436 over 1125
    // is about 2.17 and gets them, while exactly 2 does not.
    const struct
    {
        int32_t w, h;
        float reference[2], upper, lower;
    } cases[] = {{1000, 1000, {1080, 1920}, 0, 170}, {750, 1334, {1080, 1920}, 0, 170}, {1125, 2436, {1080, 1920}, -100, 250},
        {1000, 2000, {1080, 1920}, 0, 170}, {1920, 1080, {1920, 1080}, 0, 170}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        ScreenRecordSetScreenSize(c.w, c.h, 1);
        // The fitters are started anew after each change of size, so one pair of components has to
        // replace the results of the shape before.
        canvasFitter->Start();
        safeArea->Start();
        EXPECT_EQ(scaler->get_referenceResolution().x, c.reference[0]);
        EXPECT_EQ(scaler->get_referenceResolution().y, c.reference[1]);
        const OrvixEngine::Vector2 size = mr::Cast<OrvixEngine::RectTransform>(canvasFitter->Target->get_transform())->get_sizeDelta();
        // The target's size is the same for all five shapes, so it is compared exactly and without
        // a column in the table.
        EXPECT_EQ(size.x, 423.5294189f);
        EXPECT_EQ(size.y, 488.2352905f);
        // The offsets from the anchors, as the rect transform composes them.
        const OrvixEngine::Vector2 at = safeArea->Panel->get_anchoredPosition(), extent = safeArea->Panel->get_sizeDelta(), pivot = safeArea->Panel->get_pivot();
        EXPECT_FLOAT_EQ(at.x + extent.x * (1 - pivot.x), 0.0f);
        EXPECT_FLOAT_EQ(at.y + extent.y * (1 - pivot.y), c.upper);
        EXPECT_FLOAT_EQ(at.x - extent.x * pivot.x, 0.0f);
        EXPECT_FLOAT_EQ(at.y - extent.y * pivot.y, c.lower);
    }
    ScreenRecordSetScreenSize(width, height, 1);
}

TEST_F(ScreenFixture, TheTextureSwapPutsItsTextureIntoTheMaterialAtStart)
{
    ::Material* material = ObjectProduce<::Material>();
    ShaderPropertyName mainTex = kShaderPropertyNameUnset, other = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(mainTex, TextureSwap::kProperty);
    // A second slot that the swap must leave alone; it shows that the texture goes to its own
    // property and not into whichever slot comes first.
    ShaderPropertyNameInit(other, "_Detail");
    // The material is made without a shader here, so both slots are entered by hand to give the
    // texture somewhere to go.
    material->m_SavedProperties.m_TexEnvs.Insert(mainTex, OrvixTexEnv());
    material->m_SavedProperties.m_TexEnvs.Insert(other, OrvixTexEnv());
    Texture2D* texture = ObjectProduce<Texture2D>();
    Ref<TextureSwap> swap = scene.With<TextureSwap>("Swap");
    swap->Material = Ref<OrvixEngine::Material>(static_cast<OrvixEngine::Material*>(ScriptingObjectForNative(material)));
    swap->Texture = Ref<OrvixEngine::Texture>(static_cast<OrvixEngine::Texture*>(ScriptingObjectForNative(texture)));
    ASSERT_TRUE(swap->Material && swap->Texture);
    // Sending the message by name also proves that Start can be found that way, which a direct
    // call would not.
    swap->get_gameObject()->SendMessage(mr::Str("Start")); // as the engine sends it
    EXPECT_EQ(MaterialGetTexture(*material, mainTex), texture);
    EXPECT_EQ(MaterialGetTexture(*material, other), nullptr);
    // Without a texture the slot is emptied; without a material nothing happens.
    swap->Texture = nullptr;
    swap->Start();
    EXPECT_EQ(MaterialGetTexture(*material, mainTex), nullptr);
    swap->Material = nullptr;
    swap->Start();
    // Both natives were produced by this test and are destroyed by it, after the swap has let go
    // of the texture and the material.
    DestroyObjectAndFree(texture);
    DestroyObjectAndFree(material);
}

// Each capture writes both targets under the next number and keeps the count.
TEST_F(ScreenFixture, EachScreenshotCaptureWritesBothTargetsUnderTheNextNumber)
{
    // Render targets need a device: the recording one, whose surfaces read back as black.
    TraceGfxDevice device;
    ResetGraphicsCaps();
    GetGraphicsCaps().npotSupport = 2;
    device.m_MaxRenderTextureSize = 2048;
    device.GetBackBufferColorSurface()->width = 64;
    device.GetBackBufferColorSurface()->height = 64;
    // The device has to be set before the render textures are made and used. It lives on the
    // stack, so the pointer is cleared again before the test returns.
    SetGfxDevice(&device);
    // The persistent data folder is made through the engine's file system.
    const bool ownFileSystem = GetFileSystem() == nullptr;
    // The file system is made, and later destroyed, only if there was none, so one that belongs to
    // someone else survives the test.
    if (ownFileSystem)
        CreateFileSystem();
    Ref<ScreenshotTool> tool = scene.With<ScreenshotTool>("Screenshots");
    tool->Camera = scene.With<OrvixEngine::Camera>("Camera");
    tool->Target1 = mr::New<OrvixEngine::RenderTexture>(8, 4, 0);
    tool->Target2 = mr::New<OrvixEngine::RenderTexture>(4, 8, 0);
    for (int32_t n : {1, 2})
    {
        // The capture is a coroutine driven by hand: each MoveNext runs it up to its next wait,
        // and the call that finishes it returns false and is not counted.
        Ref<System::Collections::IEnumerator> capture = tool->Capture();
        int32_t frames = 0;
        while (capture->MoveNext())
            ++frames;
        EXPECT_EQ(frames, 3); // the end of a frame before each target and once between them
        EXPECT_EQ(PlayerPrefsGetInt(ScreenshotTool::kCounterKey, 0), n);
        // The camera is lent to the targets during the capture and must be drawing to none of them
        // once it ends.
        EXPECT_FALSE(tool->Camera->get_targetTexture());
        for (int32_t target : {0, 1})
        {
            const std::string path = ScreenshotTool::FilePath(target, n);
            std::ifstream file(path, std::ios::binary);
            ASSERT_TRUE(file) << path;
            char signature[4] = {};
            file.read(signature, 4);
            // A PNG file carries its name in bytes 1 to 3, behind a first byte that is not a
            // letter, so the comparison skips that one.
            EXPECT_EQ(std::string(signature + 1, 3), "PNG") << path;
        }
    }
    for (int32_t n : {1, 2})
        for (int32_t target : {0, 1})
            std::remove(ScreenshotTool::FilePath(target, n).c_str());
    // The active render texture is released before the targets are destroyed, so that neither is
    // still in use; the back buffer and the device follow.
    OrvixEngine::RenderTexture::set_active(nullptr);
    Object::DestroyImmediate(tool->Target1);
    Object::DestroyImmediate(tool->Target2);
    device.SetBackBufferActive();
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
    if (ownFileSystem)
        DestroyFileSystem();
}
} // namespace
} // namespace GameTests
