#pragma once
// The level on the ball: its state (play flags, counters, coins and the player's cohort, which switches
// optional features on: 1 coin reward and prize wheel, 3 fly-up, confetti and progress marker, 6 bonus
// objects, 8 stored coins and coin continue, 10 missions), its course from the scene load to a loss or a
// win and the next load, and the ball's contacts, ring passing, combo, power-up and ring breaking.
#include "Game/Core/Singletons.h"
#include "Managed/Engine/Audio/Audio.h"
#include "Managed/Engine/Physics/Physics.h"
#include "Managed/Engine/Shaders/Shaders.h"

class GameFlow : public SceneSingleton<GameFlow>
{
    MR_CLASS(GameFlow, SceneSingleton<GameFlow>)
    typedef System::Collections::Generic::List<OrvixEngine::GameObject> ObjectList;
    typedef System::Collections::Generic::List<int32_t> IntList;
    typedef Ref<OrvixEngine::GameObject> Target;
    static const int32_t kCohortCount = 11;
    static const char kFinishTag[];
    static const char kDangerTag[];
    static const char kPowerUpTag[];
    // The bounces' decals that stay: a ball left bouncing on one ring adds one per bounce, without end.
    static constexpr int32_t kMaxSplats = 64;

    // State.
    bool Playing;
    bool InputEnabled;
    int32_t CohortIndex;
    int32_t Coins;
    int32_t Lives;
    int32_t PassedRings;
    int32_t Combo;
    OrvixEngine::Vector3 Spin;
    Ref<OrvixEngine::Transform> LastTouched;
    bool ContinueOffered;
    int32_t GamesPlayed;
    int32_t UnlockedCount;
    Ref<System::Array<String>> CohortTable;
    bool PowerUp;
    int32_t PowerUpHits;
    bool BounceRequested;
    bool SlamRequested;

    // The ball (scene content).
    float DragAtTop;
    float DragAtBottom;
    Ref<OrvixEngine::PhysicMaterial> BallMaterial;
    Ref<ObjectList> SplatPrefabs;
    Target RingPassEffect;
    Ref<OrvixEngine::Material> BrokenMaterial; // the pieces of a broken ring fall away in it
    Target BallVisual; // spun; plays the bounce state
    Target PopupPrefab, BonusPopupPrefab;
    Ref<OrvixEngine::Transform> PopupParent;
    Ref<OrvixEngine::AudioSource> PassSound, BounceSound;
    Target ImpactParticles, BreakParticles;
    Target FeverEffect, Trail1, Trail2, FinishMarker, Hint;
    Target LivesLabel, ScoreLabel, CoinsLabel;

    // The level's screens and rewards (scene content).
    Ref<ObjectList> UnlockMarkers;
    Ref<IntList> UnlockPrices;
    Target UnlockButton, PriceLabel;
    Target GameOverPanel, WinPanel;
    Target LevelLabel, NextLevelLabel, BestLabel, NewBestLabel, PercentLabel, WinLabel, CoinRewardLabel;
    Target CoinReward;
    Ref<OrvixEngine::AudioSource> CoinSound, LoseSound;
    Target ConfettiPrefab;
    Target ProgressImage; // the progress bar's fill, which the screens set

    // The run's points: they carry over scene loads.
    static int32_t Score;

    void ctor();
    void Awake();
    void Start();
    void Update();
    void FixedUpdate();
    void OnCollisionEnter(Ref<OrvixEngine::Collision> collision);
    void OnTriggerEnter(Ref<OrvixEngine::Collider> other);

    // The contact with one platform piece (what a contact message does).
    void Contact(Ref<OrvixEngine::Transform> piece);
    void BreakRing(bool smashed);
    void ActivatePowerUp();
    Ref<System::Collections::IEnumerator> BoostRings();

    void AddCoins(int32_t amount);
    void RefreshUnlocks();
    void UnlockNext();
    void Lose();
    void Win();
    void Continue();
    void NextLevel();
    void ReportScore(float score);
    void AuthenticatePlayer();
    void SwitchToCohort0() { SwitchCohort(0); }
    void SwitchToCohort1() { SwitchCohort(1); }
    void SwitchToCohort2() { SwitchCohort(2); }
    void SwitchToCohort3() { SwitchCohort(3); }
    void DoNothing() {}

    // How far down the tower the ball is, 0 to 1 (1 on a tower of the finish alone).
    float Progress();

private:
    void StartGame();
    void SocialInitialised();
    void PlayerAuthenticated(bool success);
    void ScoreReported(bool success);
    int32_t LevelFactor();
    bool InFever();
    void SkinCheck();
    bool InTrail();
    Ref<OrvixEngine::GameObject> CurrentRing();
    void Splat(Ref<OrvixEngine::Transform> piece);
    void NewSpin();
    void PlayBounceState();
    void PassSoundAtCombo();
    void PlaySound(Ref<OrvixEngine::AudioSource> source);
    void SpawnPassEffect(OrvixEngine::Vector3 at);
    // The effects start in the theme's effects colour; tinting sets it before they play or show.
    void TintEffect(Target effect);
    void PlayEffect(Target effect);
    void Show(Target object, bool shown);
    void SetLabel(Target label, Ref<String> text);
    // A counter's label shows its number every frame; a new string is made only when the number changed.
    void SetCounterLabel(Target label, int32_t value, int32_t& shown, Ref<String>& text);
    void SwitchCohort(int32_t index);
    Ref<System::Collections::IEnumerator> BreakAway(Ref<OrvixEngine::GameObject> ring);
    Ref<System::Collections::IEnumerator> ScorePopup(int32_t value);
    Ref<System::Collections::IEnumerator> WinSequence();
    Ref<System::Collections::IEnumerator> LevelEnd();

    int32_t m_ShownLives, m_ShownScore, m_ShownCoins;
    Ref<String> m_LivesText, m_ScoreText, m_CoinsText;
    // The bounces' decals, oldest first.
    Ref<ObjectList> m_Splats;
};
