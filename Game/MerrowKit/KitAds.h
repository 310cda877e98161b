#pragma once
// The kit's advertisements: one manager per kind, each bound to one ad unit of the mediation SDK, and the
// interstitial pacing. Managers request at once, keep a loaded flag, request again after every display,
// expiry or failure (a second later while the internet is unreachable), and turn the SDK's events for
// their own unit into the facade's one-shot callbacks.
#include "Game/MerrowKit/KitSettings.h"

namespace MerrowKit
{
typedef System::Action<> KitAction;
typedef System::Action<bool> KitRewardAction;

class InterstitialPacing : public System::Object
{
    MR_CLASS(InterstitialPacing, System::Object)
    static constexpr float kRewardedCooldown = 15.0f;
    int32_t DelayBeforeFirst;
    int32_t DelayBetween;
    int32_t GamesBetween;
    bool NotFirst;
    int32_t GamesSinceLast;
    float LastInterstitialTime;
    bool RewardedCooldownEnabled;
    float LastRewardedTime;

    void ctor() { ctor(30, 30, 3); }
    void ctor(int32_t delayBeforeFirst, int32_t delayBetween, int32_t gamesBetween);
    // Times are seconds of unscaled real time since start-up.
    bool IsAllowed(float now);
    void InterstitialShown(float now);
    void RewardedShown(bool rewarded, float now);
    void GameFinished() { ++GamesSinceLast; }
    Ref<String> ToString() override;
};

class BannerAdManager : public System::Object
{
    MR_CLASS(BannerAdManager, System::Object)
    Ref<KitAction> FailedOnce, Clicked, Loaded;
    Ref<String> AdUnit;
    void ctor(Ref<String> adUnit);
    void Show();
    void Hide();
    void Dispose();
    void OnLoaded(Ref<String> unit);
    void OnFailed(Ref<String> unit, Ref<String> error);
    void OnClicked(Ref<String> unit);

private:
    Ref<System::Action<Ref<String>>> m_Loaded, m_Clicked;
    Ref<System::Action<Ref<String>, Ref<String>>> m_Failed;
};

class InterstitialAdManager : public System::Object
{
    MR_CLASS(InterstitialAdManager, System::Object)
    Ref<KitAction> ClosedOnce, Clicked, Loaded, Failed;
    Ref<String> AdUnit;
    bool IsLoaded;
    void ctor(Ref<String> adUnit);
    void Request();
    void Show();
    void Dispose();
    void OnLoaded(Ref<String> unit);
    void OnClicked(Ref<String> unit);
    void OnDismissed(Ref<String> unit);
    void OnExpired(Ref<String> unit);
    void OnFailed(Ref<String> unit, Ref<String> error);

private:
    void Closed();
    bool m_Disposed;
    Ref<System::Action<Ref<String>>> m_Loaded, m_Clicked, m_Dismissed, m_Expired;
    Ref<System::Action<Ref<String>, Ref<String>>> m_Failed;
};

class RewardedAdManager : public System::Object
{
    MR_CLASS(RewardedAdManager, System::Object)
    static inline bool RewardedInitialised;
    Ref<KitRewardAction> FinishedOnce;
    Ref<KitAction> Loaded, Failed;
    Ref<String> AdUnit;
    bool IsLoaded;
    // The callback of a show that closed with no reward yet: some networks report the reward just
    // after the close, so it waits a frame for it while a later show keeps its own callback.
    Ref<KitRewardAction> ClosedShow;
    void ctor(Ref<String> adUnit);
    void Request();
    bool IsAvailable();
    void Show();
    void Finish(bool rewarded);
    void Dispose();
    // Answers a closed show still waiting for its reward, unrewarded, when that wait cannot end.
    void AnswerClosedShow();
    void OnLoaded(Ref<String> unit);
    void OnFailed(Ref<String> unit, Ref<String> error);
    void OnFailedToPlay(Ref<String> unit, Ref<String> error);
    void OnExpired(Ref<String> unit);
    void OnShown(Ref<String> unit);
    void OnClicked(Ref<String> unit);
    void OnClosed(Ref<String> unit);
    void OnLeavingApplication(Ref<String> unit);
    void OnRewardReceived(Ref<String> unit, Ref<String> label, float amount);

private:
    void Settle(Ref<KitRewardAction> once, bool rewarded);
    bool m_Disposed;
    Ref<System::Action<Ref<String>>> m_Loaded, m_Expired, m_Shown, m_Clicked, m_Closed, m_Leaving;
    Ref<System::Action<Ref<String>, Ref<String>>> m_Failed, m_FailedToPlay;
    Ref<System::Action<Ref<String>, Ref<String>, float>> m_Reward;
};

class KitAds
{
public:
    static inline Ref<BannerAdManager> Banner;
    static inline Ref<InterstitialAdManager> Interstitial;
    static inline Ref<RewardedAdManager> Rewarded;
    static inline Ref<InterstitialPacing> Pacing;
    static inline bool SdkReady = true;
    // The identifiers already handed to the SDK.
    static inline Ref<System::Collections::Generic::List<String>> Registered;

    static void Initialise();
    static void SetAdUnit(int32_t kind, Ref<String> adUnit);
    // False (with a warning in the manager's words) when the unit was already handed to the SDK.
    static bool Register(Ref<String> adUnit, const char* warning);
    // After a failed load: the request again at once while the internet is reachable, else in 1 s.
    static void RequestAfterFailure(Ref<KitAction> request);
    static float Now();
};
} // namespace MerrowKit
