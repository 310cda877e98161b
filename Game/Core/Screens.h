#pragma once
// The game's screens: the start panel, the menu and its sound toggle, the progress bar, the continue offer
// after a loss (a rewarded video under a four-second countdown, or one coin in cohort 8), the reward panel
// and its prize wheel, the missions panel and its announcements, and the daily-play check at start-up.
// The scene's buttons call its operations; the game flow and the ball call some of them.
#include "Game/Core/Singletons.h"
#include "Managed/Engine/Audio/Audio.h"
#include "Managed/Engine/Core/RectTransform.h"

class MessagePopup;

class UIManager : public SceneSingleton<UIManager>
{
    MR_CLASS(UIManager, SceneSingleton<UIManager>)
    typedef Ref<OrvixEngine::GameObject> Target;
    typedef System::Collections::Generic::List<OrvixEngine::GameObject> ObjectList;
    static const char kSoundKey[];
    static const char kLastPlayKey[];
    static const char kAnnouncementTitleKey[];
    static const char kAllUnlockedState[];
    static const char kProgressState[];
    // The prize of each of the wheel's eight sectors.
    static const int32_t kSectorPrizes[8];

    Ref<ObjectList> MenuObjects; // five, toggled together
    Ref<ObjectList> Cohort8Objects; // two, shown only in cohort 8
    Target HiddenInCohort8;
    Target StartPanel, MissionsPanel;
    Ref<MessagePopup> Popup;
    Target UnlockAnimator;
    Target RewardPanel, ContinuePanel, CoinContinuePanel;
    Target CountdownImage;
    OrvixEngine::Color ProgressColour1, ProgressColour2;
    Ref<OrvixEngine::RectTransform> MarkerStart, MarkerEnd;
    Target ProgressAnimator;
    Target ProgressMarker; // a particle system
    Ref<OrvixEngine::AudioSource> ClickSound;
    Target WheelStart, Wheel, PrizeReveal, PrizeLabel;
    Ref<OrvixEngine::AudioSource> PrizeSound;
    // The sound button: its toggle's mark shows the stored setting from the start.
    Target SoundToggle;

    // The running countdown's and wheel's state.
    float CountdownRemaining;
    int32_t Sector;
    int32_t Prize;
    float WheelElapsed, PrizeElapsed;

    void Start();
    void Update();
    void StartGame();
    void ToggleMenu();
    void ToggleSound();
    void OfferContinue();
    void ContinueByVideo();
    void OnRewarded(bool rewarded);
    void ContinueByCoin();
    void ShowRewardPanel();
    void SpinPrizeWheel();
    void ShowLeaderboard();
    void AllUnlocked();
    void ShowMissionsPanel();
    void CloseMissionsPanel();
    void RequestReview();
    void RequestReview2() { RequestReview(); }
    // Where the break-away of a ring shows the progress in cohort 3.
    void PlayProgressMarker();
    void PlayClick();
    void ShowMessage(Ref<String> title, Ref<String> text);

    // The daily-play step of the start-up for a given day ("yyyy-MM-dd", the start of the stored text).
    void DailyPlay(Ref<String> today);
    void AnnounceMissions();
    Ref<System::Collections::IEnumerator> Countdown();
    Ref<System::Collections::IEnumerator> PrizeWheel();
    // The coroutines' frames, for a frame time dt: each answers whether its stage goes on.
    void BeginCountdown();
    bool CountdownFrame(float dt);
    void BeginWheel(int32_t sector);
    bool WheelFrame(float dt);
    void BeginCountUp();
    bool CountUpFrame(float dt);

    // Today's date as the daily play stores it: invariant ISO 8601 text of the local calendar date.
    static Ref<String> Today();
    // The calendar days from one stored date to another; false when either is not such a date.
    static bool DaysBetween(Ref<String> from, Ref<String> to, int32_t& days);

private:
    void Show(Target object, bool shown);
};
