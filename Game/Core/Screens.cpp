/*
 * Runs the game's screens: menu and sound, daily play and mission messages, the progress bar, the
 * offers to continue, and the prize wheel. Start restores the settings and handles the daily work
 * once; Update then redraws the progress from the game flow every frame. The timed sequences are
 * coroutines built from a Begin method that sets their state and a Frame method that advances it
 * and returns false when done. The player's cohort decides which objects, continue offer and
 * unlock screen appear. Results go back to the game flow as coins or a continued run, and the
 * wheel ends by reloading the scene.
 */
#include "Game/Core/Screens.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "Game/Core/GameFlow.h"
#include "Game/Core/GameMath.h"
#include "Game/Core/KitAdGlue.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Game/Core/ScreenHelpers.h"
#include "Game/Core/TowerBuilder.h"
#include "Game/MerrowKit/KitFacade.h"
#include "Game/MerrowKit/KitNativeHelpers.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/GameCenter/SocialPlatform.h"
#include "Managed/Engine/Particles/Particles.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/Graphics/Image.h"

using OrvixEngine::Debug;
using OrvixEngine::GameObject;
using OrvixEngine::PlayerPrefs;
using OrvixEngine::Vector3;
using OrvixEngine::WaitForSeconds;
using System::Collections::IEnumerator;

const char UIManager::kSoundKey[] = "Sound";
const char UIManager::kLastPlayKey[] = "LastPlayDate";
const char UIManager::kAnnouncementTitleKey[] = "mission_complete";
const char UIManager::kAllUnlockedState[] = "all_unlocked";
const char UIManager::kProgressState[] = "progress";
// Indexed by the sector that PrizeWheel draws, so the order has to match the prizes painted on the
// wheel at steps of 45 degrees.
const int32_t UIManager::kSectorPrizes[8] = {500, 100, 50, 200, 300, 100, 75, 50};

namespace
{
const int32_t kCoinContinueCohort = 8;
// The same number as the tracker's kMissionCohort, the cohort that makes mission progress; the two
// have to change together.
const int32_t kMissionsPanelCohort = 10;
const int32_t kAnnouncedMissions = 20;
const char kPrizePrefix[] = "+";

// A missing object and a missing component both give null, so callers need a single test.
template<class T>
Ref<T> ScreenComponentOn(const Ref<GameObject>& go)
{
    return go ? OrvixEngine::FastComponentOf<T>(go.Get()) : nullptr;
}

Ref<OrvixEngine::UI::Image> ScreenImageOn(const Ref<GameObject>& go) { return go ? go->GetComponentOf<OrvixEngine::UI::Image>() : nullptr; }

void PlayScreenState(const Ref<GameObject>& target, const char* state)
{
    // Layer 0 at time 0 restarts the state from its beginning even if it is already playing.
    if (Ref<OrvixEngine::Animator> animator = ScreenComponentOn<OrvixEngine::Animator>(target))
        animator->Play(mr::Str(state), 0, 0.0f);
}

// "yyyy-MM-dd" at the start of the text, digits only, a real calendar date.
bool ParseDate(Ref<String> text, std::chrono::sys_days& out)
{
    if (!text)
        return false;
    const std::string s = text->ToUtf8();
    // The length is tested first, so the fixed positions below can be read. Text after the tenth
    // character is ignored, which lets a date followed by a time pass.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-')
        return false;
    // With only digits left in these places, the number conversions below cannot throw.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9')
            return false;
    const std::chrono::year_month_day date{std::chrono::year(std::stoi(s.substr(0, 4))), std::chrono::month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
        std::chrono::day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
    // Rejects what has the right shape but is no day, such as month 13 or 29 February outside a
    // leap year.
    if (!date.ok())
        return false;
    out = std::chrono::sys_days(date);
    return true;
}
} // namespace

// The device's clock, as the date-time class reads it, so that a run that sets the clock plays that day.
Ref<String> UIManager::Today()
{
    const System::DateTime now = System::DateTime::get_Now();
    char text[16];
    // Zero padding gives the ten characters that ParseDate expects; they fit the buffer with their
    // terminator.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.get_Year(), now.get_Month(), now.get_Day());
    return mr::Str(text);
}

bool UIManager::DaysBetween(Ref<String> from, Ref<String> to, int32_t& days)
{
    std::chrono::sys_days a, b;
    if (!ParseDate(from, a) || !ParseDate(to, b))
        return false;
    // Signed: the last day of a month to the first of the next is 1, and the reverse is -1. When
    // either text fails to parse, days keeps the caller's value.
    days = static_cast<int32_t>((b - a).count());
    return true;
}

// A field left unassigned in the scene is skipped, so callers pass their objects without testing
// them.
void UIManager::Show(Target object, bool shown)
{
    if (object)
        object->SetActive(shown);
}

void UIManager::PlayClick()
{
    if (ClickSound)
        ClickSound->Play();
}

void UIManager::Start()
{
    MR_FRAME();
    const Ref<String> soundKey = mr::Str(kSoundKey);
    // No stored setting means sound on; ToggleSound has to read a missing key the same way.
    const bool soundOn = !PlayerPrefs::HasKey(soundKey) || PlayerPrefs::GetInt(soundKey, 0) == 1;
    OrvixEngine::AudioListener::set_volume(soundOn ? 1.0f : 0.0f);
    // Quietly: the toggle's change would call ToggleSound and flip the setting it only shows.
    if (Ref<OrvixEngine::UI::Toggle> toggle = ScreenComponentOn<OrvixEngine::UI::Toggle>(SoundToggle))
        toggle->SetIsOn(soundOn, false);
    const bool cohort8 = GameFlow::get_Instance()->CohortIndex == kCoinContinueCohort;
    for (int32_t i = 0; Cohort8Objects && i < Cohort8Objects->get_Count(); ++i)
        Show(Cohort8Objects->get_Item(i), cohort8);
    Show(HiddenInCohort8, !cohort8);
    // Comes before the announcement so that a streak mission completed by today's play can be
    // announced in the same start. Both calls need the tracker's lists, which its Awake creates.
    DailyPlay(Today());
    AnnounceMissions();
    PlayerPrefs::Save();
}

// The stored date is invariant text and the days between are calendar days, so a year's absence is not
// "the same day"; a stored text that is no date counts as a first play.
void UIManager::DailyPlay(Ref<String> today)
{
    const Ref<String> key = mr::Str(kLastPlayKey);
    Ref<String> last = PlayerPrefs::HasKey(key) ? PlayerPrefs::GetString(key) : nullptr;
    // Stays 0 for a first play and for a second start on the same day; neither changes the streak.
    int32_t d = 0;
    if (last && !DaysBetween(last, today, d))
    {
        Debug::LogWarning(String::Format(mr::Lit<"The last play date \"{0}\" is no date; today counts as the first play.">(), last));
        d = 0;
    }
    if (d != 0)
    {
        // A streak of 3 becomes 4 when the last play was yesterday. Any other distance, including
        // a negative one after the clock was set back, makes it 0, and the next consecutive day
        // brings it to 1.
        if (d == 1)
            MissionTracker::get_Instance()->Progress(static_cast<int32_t>(MissionKind::DaysInARow), 1, false);
        else
            MissionTracker::get_Instance()->Progress(static_cast<int32_t>(MissionKind::DaysInARow), 0, true);
    }
    PlayerPrefs::SetString(key, today);
}

// Looks for the first completed mission, in list order, that has not been shown.
void UIManager::AnnounceMissions()
{
    Ref<MissionTracker> missions = MissionTracker::get_Instance();
    if (!missions || !missions->Shown)
        return;
    for (int32_t i = 0; i < missions->Shown->get_Count(); ++i)
    {
        if (missions->Shown->get_Item(i))
            continue;
        if (!missions->IsCompleted(i))
            continue;
        // A completed mission at index 20 or above gets no message, but it still ends the search.
        if (i < kAnnouncedMissions)
        {
            Ref<MissionInfo> mission = missions->Missions->get_Item(i);
            Ref<Localisation> texts = Localisation::get_Instance();
            Ref<String> text = texts->Get(mission->TextKey, String::Format(mr::Lit<"{0}">(), mission->Target));
            ShowMessage(texts->Get(mr::Str(kAnnouncementTitleKey)), text);
            missions->Shown->set_Item(i, true);
            PlayerPrefs::Save();
        }
        // The popup holds one title and one text, so a second message in the same call would
        // overwrite the first. Further missions wait for a later call.
        return;
    }
}

void UIManager::ShowMessage(Ref<String> title, Ref<String> text)
{
    if (Popup)
        Popup->Show(title, text, nullptr, -1, -1);
}

void UIManager::Update()
{
    MR_FRAME();
    Ref<GameFlow> flow = GameFlow::get_Instance();
    Ref<TowerBuilder> tower = TowerBuilder::get_Instance();
    // Until the flow, the tower and its rings exist there is no progress to draw, and the bar
    // keeps its last look.
    if (!flow || !tower || !tower->Rings)
        return;
    // A tower of the finish alone shows the bar full, not 0 / 0.
    const float p = flow->Progress();
    // One colour is computed per frame and shared by the bar, its start marker and the sparks, so
    // they change together.
    const OrvixEngine::Color colour = GameMath::Lerp(ProgressColour1, ProgressColour2, p);
    if (Ref<OrvixEngine::UI::Image> bar = ScreenImageOn(flow->ProgressImage))
    {
        bar->set_fillFraction(p);
        bar->set_tintColor(colour);
    }
    if (MarkerStart)
        if (Ref<OrvixEngine::UI::Image> start = ScreenImageOn(MarkerStart->get_gameObject()))
            start->set_tintColor(colour);
    if (Ref<OrvixEngine::ParticleSystem> marker = ScreenComponentOn<OrvixEngine::ParticleSystem>(ProgressMarker))
    {
        marker->get_main().set_startColor(OrvixEngine::ParticleSystem::MinMaxGradient::op_Implicit(colour));
        Ref<OrvixEngine::Camera> camera = OrvixEngine::Camera::get_main();
        if (camera && MarkerStart && MarkerEnd)
        {
            // The unit before the camera is the screen points' depth: at depth 0 a perspective camera maps
            // every screen point onto itself, and the sparks would sit at the camera wherever the bar is.
            const auto before = [&](Vector3 screen) { return camera->ScreenToWorldPoint(Vector3{screen.x, screen.y, 1}); };
            // Both ends are converted to world points first and then blended. The added 0.01 puts
            // the sparks just ahead of the bar's edge: at half progress they sit at 51 percent of
            // the way.
            ProgressMarker->get_transform()->set_position(GameMath::Lerp(before(MarkerStart->get_position()), before(MarkerEnd->get_position()), p + 0.01f));
        }
    }
    // The animator is switched on past 70 percent, and nothing in this class switches it off
    // again.
    if (p > 0.7f)
        if (Ref<OrvixEngine::Animator> animator = ScreenComponentOn<OrvixEngine::Animator>(ProgressAnimator))
            animator->set_enabled(true);
}

void UIManager::StartGame()
{
    MR_FRAME();
    // Input is enabled here, when the player leaves the start panel.
    if (Ref<GameFlow> flow = GameFlow::get_Instance())
        flow->InputEnabled = true;
    MerrowKit::KitFacade::HideCrossPromo();
    Show(StartPanel, false);
}

void UIManager::ToggleMenu()
{
    MR_FRAME();
    // The fixed indices below need five entries; a shorter list leaves the menu as it is, though
    // the click still plays.
    if (MenuObjects && MenuObjects->get_Count() >= 5)
    {
        // Item 1 stands for the state of the whole menu. It is read before any change, because the
        // loop below switches it too. Items 0 to 2 then take the opposite state and items 3 and 4
        // the old one, so the two groups alternate.
        const bool a = MenuObjects->get_Item(1)->get_activeInHierarchy();
        Show(MenuObjects->get_Item(3), a);
        Show(MenuObjects->get_Item(4), a);
        for (int32_t i = 0; i < 3; ++i)
            Show(MenuObjects->get_Item(i), !a);
    }
    PlayClick();
}

void UIManager::ToggleSound()
{
    MR_FRAME();
    const Ref<String> key = mr::Str(kSoundKey);
    // A missing key means the sound was on, so the first press stores 0. After that a stored 1
    // becomes 0 and any other value becomes 1.
    const bool on = PlayerPrefs::HasKey(key) && PlayerPrefs::GetInt(key, 0) != 1;
    PlayerPrefs::TrySetInt(key, on ? 1 : 0);
    OrvixEngine::AudioListener::set_volume(on ? 1.0f : 0.0f);
    // Played after the volume is set, so switching the sound on is heard and switching it off is
    // silent.
    PlayClick();
}

void UIManager::OfferContinue()
{
    MR_FRAME();
    Ref<GameFlow> flow = GameFlow::get_Instance();
    // A player of this cohort without coins falls through to the video offer. With neither a coin
    // nor an available video no panel opens.
    if (flow->CohortIndex == kCoinContinueCohort && flow->Coins > 0)
        Show(CoinContinuePanel, true);
    else if (Ref<KitAdGlue> glue = KitAdGlue::get_Instance(); glue && glue->IsRewardedVideoAvailable())
        StartCoroutine(Countdown());
}

void UIManager::BeginCountdown()
{
    Show(ContinuePanel, true);
    CountdownRemaining = 4.0f;
}

bool UIManager::CountdownFrame(float dt)
{
    // Tested before the time is reduced, so the panel is hidden on the frame after the time has
    // run out.
    if (CountdownRemaining <= 0)
    {
        Show(ContinuePanel, false);
        return false;
    }
    CountdownRemaining -= dt;
    // A quarter per second maps the four seconds to the fill: with 3 seconds left the image is
    // 0.75 full.
    if (Ref<OrvixEngine::UI::Image> image = ScreenImageOn(CountdownImage))
        image->set_fillFraction(CountdownRemaining * 0.25f);
    return true;
}

// Choosing the video does not stop this coroutine; it runs to its end and hides a panel that is
// already hidden.
MR_ITERATOR Ref<IEnumerator> UIManager::Countdown()
{
    BeginCountdown();
    while (CountdownFrame(OrvixEngine::Time::get_deltaTime()))
        co_yield nullptr;
}

void UIManager::ContinueByVideo()
{
    MR_FRAME();
    PlayClick();
    Show(ContinuePanel, false);
    // The run continues only from the callback, once the video reports its result; without the
    // glue the panel just closes.
    if (Ref<KitAdGlue> glue = KitAdGlue::get_Instance())
        glue->ShowRewardedVideo(System::Action<bool>::Create(this, &UIManager::OnRewarded));
}

void UIManager::OnRewarded(bool rewarded)
{
    MR_FRAME();
    // A video that earned no reward leaves the run ended.
    if (!rewarded)
        return;
    Show(ContinuePanel, false);
    GameFlow::get_Instance()->Continue();
}

void UIManager::ContinueByCoin()
{
    MR_FRAME();
    PlayClick();
    Ref<GameFlow> flow = GameFlow::get_Instance();
    // The balance is not tested here: OfferContinue opens this panel only when there is at least
    // one coin.
    flow->AddCoins(-1);
    Show(CoinContinuePanel, false);
    flow->Continue();
}

void UIManager::ShowRewardPanel()
{
    MR_FRAME();
    Show(RewardPanel, true);
}

void UIManager::SpinPrizeWheel()
{
    MR_FRAME();
    StartCoroutine(PrizeWheel());
}

void UIManager::BeginWheel(int32_t sector)
{
    Show(WheelStart, false);
    // Held only until BeginCountUp replaces it with the prize of the drawn sector.
    Prize = 100;
    WheelElapsed = 0;
    Sector = sector;
}

bool UIManager::WheelFrame(float dt)
{
    // The frame that reaches two seconds still returns true, so the final position is drawn before
    // the next call ends the spin.
    if (WheelElapsed >= 2.0f)
        return false;
    WheelElapsed += dt;
    // The last step lands on the drawn sector exactly, however far the frame overshoots two seconds.
    const float t = std::fmin(WheelElapsed, 2.0f);
    // Sixteen extra sectors are two full turns. Sector 3 gives 19 * 45 = 855 degrees, which is two
    // turns and 135 degrees.
    const float target = static_cast<float>((Sector + 16) * 45);
    // The sine runs from 0 to 1 as t goes from 0 to 2, so the wheel starts fast and slows to a
    // stop. For sector 3 it has turned about 605 of 855 degrees after one second.
    if (Wheel)
        Wheel->get_transform()->set_localRotation(GameMath::Euler(0, 0, std::sin(t * 0.25f * static_cast<float>(M_PI)) * target));
    return true;
}

void UIManager::BeginCountUp()
{
    Show(PrizeLabel, true);
    // Must follow BeginWheel, which sets the sector that picks the prize.
    Prize = kSectorPrizes[Sector];
    PrizeElapsed = 0;
}

// The full prize stays on the label for a frame before the coins are added.
bool UIManager::CountUpFrame(float dt)
{
    if (PrizeElapsed >= 1.0f)
        return false;
    PrizeElapsed += dt;
    const float shown = GameMath::Lerp(0.0f, static_cast<float>(Prize), PrizeElapsed);
    // Truncated to whole coins: a prize of 50 after 0.33 seconds is 16.5 and shows "+16".
    SetLabelText(PrizeLabel, String::Concat(mr::Str(kPrizePrefix), String::Format(mr::Lit<"{0}">(), static_cast<int32_t>(std::trunc(shown)))));
    return true;
}

MR_ITERATOR Ref<IEnumerator> UIManager::PrizeWheel()
{
    // The upper bound is exclusive, so the sector is 0 to 7, the range of the prize table. The
    // result is fixed before the wheel moves; the spin only displays it.
    BeginWheel(OrvixEngine::Random::RandomRangeInt(0, 8));
    while (WheelFrame(OrvixEngine::Time::get_deltaTime()))
        co_yield nullptr;
    co_yield WaitForSeconds::New(0.5f);
    Show(PrizeReveal, true);
    if (PrizeSound)
        PrizeSound->Play();
    co_yield WaitForSeconds::New(0.5f);
    BeginCountUp();
    while (CountUpFrame(OrvixEngine::Time::get_deltaTime()))
        co_yield nullptr;
    // The coins are added before the advertisement and the reload, because the reload removes this
    // object and the coroutine with it.
    GameFlow::get_Instance()->AddCoins(Prize);
    co_yield WaitForSeconds::New(1.5f);
    // Without its prefab (logged) the glue is absent and the level goes on without an advertisement.
    if (Ref<KitAdGlue> glue = KitAdGlue::get_Instance())
        glue->ShowInterstitial();
    using OrvixEngine::SceneManagement::SceneManager;
    // Reloads the running scene by its own build index, so its objects go through Awake and Start
    // again.
    SceneManager::LoadScene(SceneManager::GetActiveScene().get_buildIndex());
}

void UIManager::ShowLeaderboard()
{
    MR_FRAME();
    OrvixEngine::SocialPlatforms::SocialApi::ShowLeaderboardUI();
    PlayClick();
}

void UIManager::AllUnlocked()
{
    MR_FRAME();
    // In the missions cohort the panel takes the place of the unlock animation.
    if (GameFlow::get_Instance()->CohortIndex == kMissionsPanelCohort)
        ShowMissionsPanel();
    else
        PlayScreenState(UnlockAnimator, kAllUnlockedState);
}

void UIManager::ShowMissionsPanel()
{
    MR_FRAME();
    // Paired with CloseMissionsPanel, which brings the promotion back; a new way to close the
    // panel has to do the same.
    MerrowKit::KitFacade::HideCrossPromo();
    Show(MissionsPanel, true);
}

void UIManager::CloseMissionsPanel()
{
    MR_FRAME();
    MerrowKit::KitFacade::ShowCrossPromo(nullptr, nullptr);
    Show(MissionsPanel, false);
}

void UIManager::RequestReview() { MerrowKit::KitStoreReviewRequestIfAvailable(); }

void UIManager::PlayProgressMarker()
{
    // Starts the sparks; Update keeps their colour and position in step with the bar.
    if (Ref<OrvixEngine::ParticleSystem> marker = ScreenComponentOn<OrvixEngine::ParticleSystem>(ProgressMarker))
        marker->Play();
    PlayScreenState(ProgressAnimator, kProgressState);
}

MR_DESCRIBE(UIManager, "Game.dll", "")
{
    MR_FIELD(MenuObjects);
    MR_FIELD(Cohort8Objects);
    MR_FIELD(HiddenInCohort8);
    MR_FIELD(StartPanel);
    MR_FIELD(MissionsPanel);
    MR_FIELD(Popup);
    MR_FIELD(UnlockAnimator);
    MR_FIELD(RewardPanel);
    MR_FIELD(ContinuePanel);
    MR_FIELD(CoinContinuePanel);
    MR_FIELD(CountdownImage);
    MR_FIELD(ProgressColour1);
    MR_FIELD(ProgressColour2);
    MR_FIELD(MarkerStart);
    MR_FIELD(MarkerEnd);
    MR_FIELD(ProgressAnimator);
    MR_FIELD(ProgressMarker);
    MR_FIELD(ClickSound);
    MR_FIELD(WheelStart);
    MR_FIELD(Wheel);
    MR_FIELD(PrizeReveal);
    MR_FIELD(PrizeLabel);
    MR_FIELD(PrizeSound);
    MR_FIELD(SoundToggle);
    // These fields are working state of the countdown and the wheel. The Begin methods set them
    // before each use, so they are marked as not serialized.
    const uint32_t runTime = mr::kFieldPublic | mr::kFieldNotSerialized;
    MR_FIELD(CountdownRemaining, runTime);
    MR_FIELD(Sector, runTime);
    MR_FIELD(Prize, runTime);
    MR_FIELD(WheelElapsed, runTime);
    MR_FIELD(PrizeElapsed, runTime);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(StartGame);
    MR_METHOD(ToggleMenu);
    MR_METHOD(ToggleSound);
    MR_METHOD(OfferContinue);
    MR_METHOD(ContinueByVideo);
    MR_METHOD(OnRewarded);
    MR_METHOD(ContinueByCoin);
    MR_METHOD(ShowRewardPanel);
    MR_METHOD(SpinPrizeWheel);
    MR_METHOD(ShowLeaderboard);
    MR_METHOD(AllUnlocked);
    MR_METHOD(ShowMissionsPanel);
    MR_METHOD(CloseMissionsPanel);
    MR_METHOD(RequestReview);
    MR_METHOD(RequestReview2);
    MR_METHOD(PlayProgressMarker);
    MR_METHOD(PlayClick);
    MR_METHOD(ShowMessage);
    MR_METHOD(DailyPlay);
    MR_METHOD(AnnounceMissions);
    MR_METHOD(Countdown, mr::kMethodPrivate);
    MR_METHOD(PrizeWheel, mr::kMethodPrivate);
    // The Begin and Frame methods are listed beside the coroutines that drive them. Each Frame
    // method relies on its Begin method having set the timer first.
    MR_METHOD(BeginCountdown);
    MR_METHOD(CountdownFrame);
    MR_METHOD(BeginWheel);
    MR_METHOD(WheelFrame);
    MR_METHOD(BeginCountUp);
    MR_METHOD(CountUpFrame);
}
