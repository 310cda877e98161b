/*
 * Runs the kit's banner, interstitial and rewarded video on top of the mediation SDK. KitAds holds
 * one manager of each kind and replaces it when its ad unit changes; a manager registers its unit,
 * hooks its handlers into the SDK's shared events and, except for the banner, requests an ad at
 * once. Since those events carry the news of all units, each handler first checks that the unit is
 * its own. Closed, expired or failed ads lead to a new request, and callbacks named Once are
 * cleared before they are called. InterstitialPacing separately judges whether an interstitial may
 * be shown now.
 */
#include "Game/MerrowKit/KitAds.h"

#include "Game/MerrowKit/KitBootstrap.h"
#include "Game/MerrowKit/KitLog.h"
#include "Game/Packages/Mediation/MediationSdk.h"

namespace MerrowKit
{
using OrvixEngine::PlayerPrefs;
using SdkPackages::MediationSdk;
typedef System::Action<Ref<String>> UnitHandler;
// The failure handlers here ignore the first text and look for their own unit inside the second,
// which is also the one they log.
typedef System::Action<Ref<String>, Ref<String>> FailureHandler;

namespace
{
const int32_t kBannerSize = 0;
const int32_t kBannerBottomCentre = 5;
const double kNoLocation = 99999.0;

// Combine returns a new delegate of the base type and leaves the old one unchanged, so the result
// must be cast back and stored in the event field.
template<class D>
void Subscribe(Ref<D>& field, Ref<D> handler)
{
    field = mr::CastReference<D>(System::Delegate::Combine(field, handler).Get());
}
// Remove takes out a handler equal to the one given, which is why the managers keep their
// delegates in fields from the constructor until Dispose.
template<class D>
void Unsubscribe(Ref<D>& field, Ref<D> handler)
{
    field = mr::CastReference<D>(System::Delegate::Remove(field, handler).Get());
}
bool Mine(Ref<String> own, Ref<String> unit) { return String::Equals(own, unit); }
// The SDK's failure texts only have to name the unit.
bool MineIn(Ref<String> own, Ref<String> text) { return own && text && text->Contains(own); }
void Invoke(Ref<KitAction> action)
{
    if (action)
        action->Invoke();
}
} // namespace

void InterstitialPacing::ctor(int32_t delayBeforeFirst, int32_t delayBetween, int32_t gamesBetween)
{
    Super::ctor();
    DelayBeforeFirst = delayBeforeFirst;
    DelayBetween = delayBetween;
    GamesBetween = gamesBetween;
    // The key must be looked up before the next line writes it, or NotFirst would be true even on
    // the first run. Only the key's presence counts, not its value. It is written here and not
    // when an ad is shown, so from the second run on the delay between interstitials applies from
    // the start.
    NotFirst = PlayerPrefs::HasKey(Key(Literals::kFirstInterstitialKey));
    PlayerPrefs::SetInt(Key(Literals::kFirstInterstitialKey), 0);
    GamesSinceLast = 0;
    // A time of -1 stands for "none yet" and is still used in the subtraction: with a delay
    // between of 60 s, the time test passes from now = 59 on.
    LastInterstitialTime = -1.0f;
    RewardedCooldownEnabled = true;
    LastRewardedTime = -1.0f;
}

// Answers whether an interstitial may be shown at the given time and changes no state; the caller
// reports an actual show through InterstitialShown. Until the first one, only DelayBeforeFirst
// decides. After that either enough time, with no recent rewarded video, or enough games will do.
bool InterstitialPacing::IsAllowed(float now)
{
    auto n = [](float v) { return Text(String::Format(mr::Str("{0}"), v)); };
    // With a first delay of 30 s, 29.5 s is refused and 30 s allowed; the games played do not
    // matter yet.
    if (!NotFirst)
    {
        const bool allowed = now >= static_cast<float>(DelayBeforeFirst);
        KitLog(std::string("First interstitial ") + (allowed ? "allowed" : "refused") + ": " + n(now) + " s against " + std::to_string(DelayBeforeFirst) + " s.");
        return allowed;
    }
    const float sinceInterstitial = now - LastInterstitialTime;
    const float sinceRewarded = now - LastRewardedTime;
    KitLog("Since the last interstitial: " + n(sinceInterstitial) + " s of " + std::to_string(DelayBetween) + " s.");
    KitLog("Since the last rewarded video: " + n(sinceRewarded) + " s of 15 s.");
    KitLog("Games since the last interstitial: " + std::to_string(GamesSinceLast) + " of " + std::to_string(GamesBetween) + ".");
    // Example with 60 s and 3 games between: the last interstitial was at 100 and now is 165, so
    // 65 s is enough. If a rewarded video ended at 160, only 5 s have passed since, and the answer
    // falls to the games count below.
    if (sinceInterstitial >= static_cast<float>(DelayBetween))
    {
        KitLog("Enough time since the last interstitial.");
        if (!RewardedCooldownEnabled)
            return true;
        if (sinceRewarded >= kRewardedCooldown)
        {
            KitLog("No recent rewarded video: allowed.");
            return true;
        }
        KitLog("A rewarded video ended recently.");
    }
    // Reached when too little time has passed or a rewarded video is recent. Enough games allow
    // the interstitial in both cases, so the time limits are not absolute.
    if (GamesSinceLast < GamesBetween)
    {
        KitLog("Not enough games: refused.");
        return false;
    }
    KitLog("Enough games: allowed.");
    return true;
}

// Restarts both measures at once, the time and the games, and ends the special rule for the first
// interstitial.
void InterstitialPacing::InterstitialShown(float now)
{
    NotFirst = true;
    GamesSinceLast = 0;
    LastInterstitialTime = now;
}

// A video that was left without its reward does not start the cooldown, nor does any video while
// the cooldown is switched off.
void InterstitialPacing::RewardedShown(bool rewarded, float now)
{
    if (!rewarded || !RewardedCooldownEnabled)
        return;
    KitLog("Rewarded video completed: the interstitial cooldown starts.");
    LastRewardedTime = now;
}

Ref<String> InterstitialPacing::ToString()
{
    return mr::Str("first delay " + std::to_string(DelayBeforeFirst) + " s, delay between " + std::to_string(DelayBetween) + " s, games between " +
                   std::to_string(GamesBetween));
}

// Banner.
void BannerAdManager::ctor(Ref<String> adUnit)
{
    Super::ctor();
    KitLog("Creating the banner manager.");
    AdUnit = adUnit;
    KitAds::Register(adUnit, "The banner ad unit is already registered.");
    // Each delegate is stored before it is subscribed, so that Dispose can remove exactly the same
    // one.
    m_Loaded = UnitHandler::Create(this, &BannerAdManager::OnLoaded);
    m_Failed = FailureHandler::Create(this, &BannerAdManager::OnFailed);
    m_Clicked = UnitHandler::Create(this, &BannerAdManager::OnClicked);
    Subscribe(MediationSdk::BannerLoaded, m_Loaded);
    Subscribe(MediationSdk::BannerFailed, m_Failed);
    Subscribe(MediationSdk::BannerClicked, m_Clicked);
}

// Creates the banner anew on each call, as the counterpart of Hide, which destroys it as well as
// hiding it.
void BannerAdManager::Show()
{
    KitLog("Showing the banner.");
    MediationSdk::CreateBanner(AdUnit, kBannerSize, kBannerBottomCentre);
    MediationSdk::ShowBanner(AdUnit);
}

void BannerAdManager::Hide()
{
    KitLog("Hiding the banner.");
    MediationSdk::HideBanner(AdUnit);
    MediationSdk::DestroyBanner(AdUnit);
}

// Takes the banner off the screen before letting go of the events. The handlers must be removed
// here, since the SDK's event fields would otherwise keep calling this manager after its
// replacement.
void BannerAdManager::Dispose()
{
    Hide();
    KitLog("Disposing of the banner manager.");
    Unsubscribe(MediationSdk::BannerLoaded, m_Loaded);
    Unsubscribe(MediationSdk::BannerFailed, m_Failed);
    Unsubscribe(MediationSdk::BannerClicked, m_Clicked);
    // The callbacks are dropped without being called.
    FailedOnce = Clicked = Loaded = nullptr;
}

void BannerAdManager::OnLoaded(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Banner loaded.");
    Invoke(Loaded);
}

void BannerAdManager::OnFailed(Ref<String>, Ref<String> error)
{
    if (!MineIn(AdUnit, error))
        return;
    KitLog("Banner failed: " + Text(error) + ".");
    // The callback is taken out of the field before the call, so it runs for one failure only, and
    // a new one that it sets for the next failure is not wiped out.
    Ref<KitAction> once = FailedOnce;
    FailedOnce = nullptr;
    Invoke(once);
}

void BannerAdManager::OnClicked(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Banner clicked.");
    Invoke(Clicked);
}

// Interstitial.
void InterstitialAdManager::ctor(Ref<String> adUnit)
{
    Super::ctor();
    KitLog("Creating the interstitial manager.");
    AdUnit = adUnit;
    // A unit seen before only gives a warning; the result is not used and the manager carries on
    // with it.
    KitAds::Register(adUnit, "The interstitial ad unit is already registered.");
    m_Loaded = UnitHandler::Create(this, &InterstitialAdManager::OnLoaded);
    m_Clicked = UnitHandler::Create(this, &InterstitialAdManager::OnClicked);
    m_Dismissed = UnitHandler::Create(this, &InterstitialAdManager::OnDismissed);
    m_Expired = UnitHandler::Create(this, &InterstitialAdManager::OnExpired);
    m_Failed = FailureHandler::Create(this, &InterstitialAdManager::OnFailed);
    Subscribe(MediationSdk::InterstitialLoaded, m_Loaded);
    Subscribe(MediationSdk::InterstitialClicked, m_Clicked);
    Subscribe(MediationSdk::InterstitialDismissed, m_Dismissed);
    Subscribe(MediationSdk::InterstitialExpired, m_Expired);
    Subscribe(MediationSdk::InterstitialFailed, m_Failed);
    // The request comes last, after the unit is registered and the handlers are in place, so that
    // even an immediate answer is heard.
    Request();
}

// The single road to a new ad, taken from the constructor, after a close, on expiry and as the
// retry after a failure. The loaded flag is cleared first, as the ad it spoke of is used up or
// gone.
void InterstitialAdManager::Request()
{
    // A retry scheduled before the manager was replaced finds it disposed.
    if (m_Disposed)
        return;
    KitLog("Requesting an interstitial.");
    IsLoaded = false;
    MediationSdk::RequestInterstitial(AdUnit, String::GetEmpty());
}

void InterstitialAdManager::Show()
{
    KitLog("Showing the interstitial.");
    MediationSdk::ShowInterstitial(AdUnit);
}

void InterstitialAdManager::Closed()
{
    // The next ad is requested before the callback runs, so the game's code finds the request
    // already under way. ClosedOnce is emptied first, so the callback may set one for the next
    // show.
    Request();
    Ref<KitAction> once = ClosedOnce;
    ClosedOnce = nullptr;
    Invoke(once);
}

void InterstitialAdManager::Dispose()
{
    KitLog("Disposing of the interstitial manager.");
    // Unsubscribing stops the SDK's events but not a retry already scheduled through KitAds; this
    // flag makes that late Request return at once.
    m_Disposed = true;
    Unsubscribe(MediationSdk::InterstitialLoaded, m_Loaded);
    Unsubscribe(MediationSdk::InterstitialClicked, m_Clicked);
    Unsubscribe(MediationSdk::InterstitialDismissed, m_Dismissed);
    Unsubscribe(MediationSdk::InterstitialExpired, m_Expired);
    Unsubscribe(MediationSdk::InterstitialFailed, m_Failed);
    ClosedOnce = Clicked = Loaded = Failed = nullptr;
}

void InterstitialAdManager::OnLoaded(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Interstitial loaded.");
    IsLoaded = true;
    Invoke(Loaded);
}

void InterstitialAdManager::OnClicked(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Interstitial clicked.");
    Invoke(Clicked);
}

void InterstitialAdManager::OnDismissed(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Interstitial dismissed.");
    Closed();
}

void InterstitialAdManager::OnExpired(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Interstitial expired.");
    // An expired ad was not shown, so it is only replaced and ClosedOnce keeps waiting for a real
    // close.
    Request();
}

void InterstitialAdManager::OnFailed(Ref<String>, Ref<String> error)
{
    if (!MineIn(AdUnit, error))
        return;
    KitLog("Interstitial failed: " + Text(error) + ".");
    // The retry is arranged before Failed is called; when the internet is reachable, the new
    // request has already been made by then.
    KitAds::RequestAfterFailure(KitAction::Create(this, &InterstitialAdManager::Request));
    Invoke(Failed);
}

// Rewarded video.
void RewardedAdManager::ctor(Ref<String> adUnit)
{
    Super::ctor();
    // The SDK's rewarded video is set up before the first request and not again once the flag is
    // set, so replacing the manager does not repeat it.
    if (!RewardedInitialised)
    {
        KitLog("Initialising rewarded video.");
        MediationSdk::InitRewardedVideo();
        RewardedInitialised = true;
    }
    KitLog("Creating the rewarded video manager.");
    AdUnit = adUnit;
    KitAds::Register(adUnit, "The rewarded video ad unit is already registered.");
    m_Loaded = UnitHandler::Create(this, &RewardedAdManager::OnLoaded);
    m_Failed = FailureHandler::Create(this, &RewardedAdManager::OnFailed);
    m_FailedToPlay = FailureHandler::Create(this, &RewardedAdManager::OnFailedToPlay);
    m_Expired = UnitHandler::Create(this, &RewardedAdManager::OnExpired);
    m_Shown = UnitHandler::Create(this, &RewardedAdManager::OnShown);
    m_Clicked = UnitHandler::Create(this, &RewardedAdManager::OnClicked);
    m_Closed = UnitHandler::Create(this, &RewardedAdManager::OnClosed);
    m_Leaving = UnitHandler::Create(this, &RewardedAdManager::OnLeavingApplication);
    m_Reward = System::Action<Ref<String>, Ref<String>, float>::Create(this, &RewardedAdManager::OnRewardReceived);
    Subscribe(MediationSdk::RewardedLoaded, m_Loaded);
    Subscribe(MediationSdk::RewardedFailed, m_Failed);
    Subscribe(MediationSdk::RewardedFailedToPlay, m_FailedToPlay);
    Subscribe(MediationSdk::RewardedExpired, m_Expired);
    Subscribe(MediationSdk::RewardedShown, m_Shown);
    Subscribe(MediationSdk::RewardedClicked, m_Clicked);
    Subscribe(MediationSdk::RewardedClosed, m_Closed);
    Subscribe(MediationSdk::RewardedLeavingApplication, m_Leaving);
    Subscribe(MediationSdk::RewardReceived, m_Reward);
    Request();
}

void RewardedAdManager::Request()
{
    if (m_Disposed)
        return;
    KitLog("Requesting a rewarded video.");
    IsLoaded = false;
    MediationSdk::RequestRewardedVideo(AdUnit, kNoLocation, kNoLocation);
}

// The SDK's own answer comes first; if the call throws, the flag kept by OnLoaded, Request and
// Show serves instead.
bool RewardedAdManager::IsAvailable()
{
    try
    {
        return MediationSdk::HasRewardedVideo(AdUnit);
    }
    catch (const mr::ManagedException&)
    {
        return IsLoaded;
    }
}

void RewardedAdManager::Show()
{
    KitLog("Showing the rewarded video.");
    MediationSdk::ShowRewardedVideo(AdUnit);
    // One load serves one show, so the flag falls here without waiting for the close.
    IsLoaded = false;
}

// Ends the show that is still waiting in FinishedOnce. With none waiting, as when a close follows
// a reward already handled, it comes down to a new request.
void RewardedAdManager::Finish(bool rewarded)
{
    Ref<KitRewardAction> once = FinishedOnce;
    FinishedOnce = nullptr;
    Settle(once, rewarded);
}

// Takes the callback as a parameter because it may come from FinishedOnce, by way of Finish, or
// from ClosedShow, when a reward follows the close. The next video is requested before the game
// gets its answer.
void RewardedAdManager::Settle(Ref<KitRewardAction> once, bool rewarded)
{
    Request();
    if (once)
        once->Invoke(rewarded);
}

void RewardedAdManager::Dispose()
{
    KitLog("Disposing of the rewarded video manager.");
    // Set before anything else, so a callback answered below cannot start a new request on this
    // manager.
    m_Disposed = true;
    Unsubscribe(MediationSdk::RewardedLoaded, m_Loaded);
    Unsubscribe(MediationSdk::RewardedFailed, m_Failed);
    Unsubscribe(MediationSdk::RewardedFailedToPlay, m_FailedToPlay);
    Unsubscribe(MediationSdk::RewardedExpired, m_Expired);
    Unsubscribe(MediationSdk::RewardedShown, m_Shown);
    Unsubscribe(MediationSdk::RewardedClicked, m_Clicked);
    Unsubscribe(MediationSdk::RewardedClosed, m_Closed);
    Unsubscribe(MediationSdk::RewardedLeavingApplication, m_Leaving);
    Unsubscribe(MediationSdk::RewardReceived, m_Reward);
    // A show that has closed is answered, unrewarded, rather than dropped with the callbacks.
    FinishedOnce = nullptr;
    AnswerClosedShow();
    Loaded = Failed = nullptr;
}

// Answers the held show as unrewarded. The field is emptied before the call, so the same show
// cannot be answered twice even if the callback leads back here. No request is made, as OnClosed
// made it when the show was put on hold.
void RewardedAdManager::AnswerClosedShow()
{
    Ref<KitRewardAction> held = ClosedShow;
    ClosedShow = nullptr;
    if (held)
        held->Invoke(false);
}

void RewardedAdManager::OnLoaded(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Rewarded video loaded.");
    IsLoaded = true;
    Invoke(Loaded);
}

void RewardedAdManager::OnFailed(Ref<String>, Ref<String> error)
{
    if (!MineIn(AdUnit, error))
        return;
    KitLog("Rewarded video failed: " + Text(error) + ".");
    KitAds::RequestAfterFailure(KitAction::Create(this, &RewardedAdManager::Request));
    Invoke(Failed);
}

// The show never ran, so its callback is answered unrewarded straight away and another video is
// requested; no frame of waiting is needed, as in OnClosed.
void RewardedAdManager::OnFailedToPlay(Ref<String>, Ref<String> error)
{
    if (!MineIn(AdUnit, error))
        return;
    KitLog("Rewarded video failed to play: " + Text(error) + ".");
    Finish(false);
}

void RewardedAdManager::OnExpired(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Rewarded video expired.");
    Request();
}

void RewardedAdManager::OnShown(Ref<String> unit)
{
    if (Mine(AdUnit, unit))
        KitLog("Rewarded video shown.");
}

// Only logged: the rewarded manager has no click callback, unlike the banner and the interstitial.
void RewardedAdManager::OnClicked(Ref<String> unit)
{
    if (Mine(AdUnit, unit))
        KitLog("Rewarded video clicked.");
}

void RewardedAdManager::OnLeavingApplication(Ref<String> unit)
{
    if (Mine(AdUnit, unit))
        KitLog("Rewarded video leaves the application.");
}

// Some networks report closed before the reward: a close with a show still waiting holds that show's
// callback for a frame, so a reward that follows it in the same frame still counts.
void RewardedAdManager::OnClosed(Ref<String> unit)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Rewarded video closed.");
    // A close of a later show settles the held one unrewarded; a repeated close leaves it waiting.
    if (ClosedShow && FinishedOnce)
        AnswerClosedShow();
    // With no kit to wait a frame on, the close answers at once rather than never.
    if (!FinishedOnce || !OrvixEngine::Object::op_Implicit(KitBootstrap::Instance))
    {
        Finish(false);
        return;
    }
    Request();
    // The callback moves from FinishedOnce to ClosedShow, which frees FinishedOnce for the next
    // show while this one still waits for a reward.
    Ref<KitRewardAction> held = FinishedOnce;
    FinishedOnce = nullptr;
    ClosedShow = held;
    // The captured reference keeps the manager alive until the next frame, even if KitAds has
    // replaced it by then.
    Ref<RewardedAdManager> self(this);
    KitBootstrap::RunNextFrame(KitAction::Create([self, held] {
        // Acts only if the same show is still held. If a reward settled it, ClosedShow is null. If
        // a second show closed in the same frame, the first was answered then, ClosedShow holds
        // the second, and the second's own action answers it.
        if (self->ClosedShow.Get() == held.Get())
            self->AnswerClosedShow();
    }));
}

void RewardedAdManager::OnRewardReceived(Ref<String> unit, Ref<String> label, float)
{
    if (!Mine(AdUnit, unit))
        return;
    KitLog("Reward received: " + Text(label) + ".");
    // With nothing held, the reward came before the close: Finish answers the show as rewarded,
    // and the close that follows finds no callback and only requests again. With a show held, the
    // close came first, and that show is answered as rewarded below.
    if (!ClosedShow)
    {
        Finish(true);
        return;
    }
    Ref<KitRewardAction> held = ClosedShow;
    ClosedShow = nullptr;
    Settle(held, true);
}

// The kit's ads.
void KitAds::Initialise()
{
    KitLog("Initialising the ads.");
    Pacing = mr::New<InterstitialPacing>();
    KitLog("Interstitial pacing: " + Text(Pacing->ToString()) + ".");
    KitLog("The mediation SDK is ready.");
    // Units registered before this call stay on the list, so they are not given to CreatePlugin
    // again.
    if (!Registered)
        Registered = mr::New<System::Collections::Generic::List<String>>();
    MediationSdk::InitClass();
    SdkPackages::AdNetwork2Sdk::Init();
}

// Replaces the manager of one kind: 0 is the banner, 1 the interstitial, and any other value the
// rewarded video. The old manager is disposed of before the new one is made; with the same unit
// given twice, both would otherwise react to each event and request twice.
void KitAds::SetAdUnit(int32_t kind, Ref<String> adUnit)
{
    if (kind == 0)
    {
        if (Banner)
            Banner->Dispose();
        Banner = nullptr;
    }
    else if (kind == 1)
    {
        if (Interstitial)
            Interstitial->Dispose();
        Interstitial = nullptr;
    }
    else
    {
        if (Rewarded)
            Rewarded->Dispose();
        Rewarded = nullptr;
    }
    // A null or empty unit switches the kind off: the old manager is gone and the field stays
    // null, so users of the field must allow for that.
    if (String::IsNullOrEmpty(adUnit))
    {
        KitLog("No ad unit of kind " + std::to_string(kind) + ".");
        return;
    }
    if (kind == 0)
        Banner = mr::New<BannerAdManager>(adUnit);
    else if (kind == 1)
        Interstitial = mr::New<InterstitialAdManager>(adUnit);
    else
        Rewarded = mr::New<RewardedAdManager>(adUnit);
}

// Creates the SDK's plugin once per ad unit and returns false for a repeat. Units stay listed
// after their manager is disposed of, so setting the same unit again gives the warning but no
// second plugin.
bool KitAds::Register(Ref<String> adUnit, const char* warning)
{
    // Made on demand, so a manager may be created before Initialise has run.
    if (!Registered)
        Registered = mr::New<System::Collections::Generic::List<String>>();
    if (Registered->Contains(adUnit))
    {
        KitWarning(warning);
        return false;
    }
    // The unit is listed only after CreatePlugin returns; if that throws, a later call tries
    // again.
    MediationSdk::CreatePlugin(adUnit);
    Registered->Add(adUnit);
    return true;
}

// Without a connection the request waits a second and then runs with no second look at the
// network; if it fails again, the failure handler leads back here, which gives one try a second
// until the connection returns. With a connection it runs at once, inside the failure handler.
void KitAds::RequestAfterFailure(Ref<KitAction> request)
{
    if (OrvixEngine::Application::get_internetReachability() != 0)
    {
        request->Invoke();
        return;
    }
    KitLog("The internet is not reachable: requesting again in 1 s.");
    KitBootstrap::RunDelayed(request, 1.0f);
}

// Seconds of real time since startup, the unit in which InterstitialPacing holds its delays.
float KitAds::Now() { return OrvixEngine::Time::get_realtimeSinceStartup(); }
} // namespace MerrowKit

using namespace MerrowKit;
MR_DESCRIBE(InterstitialPacing, "Game.dll", "MerrowKit")
{
    MR_FIELD(DelayBeforeFirst);
    MR_FIELD(DelayBetween);
    MR_FIELD(GamesBetween);
    MR_FIELD(NotFirst);
    MR_FIELD(GamesSinceLast);
    MR_FIELD(LastInterstitialTime);
    MR_FIELD(RewardedCooldownEnabled);
    MR_FIELD(LastRewardedTime);
    MR_CTOR();
    // The three values are the first delay, the delay between and the games between, in that
    // order; being of one type, they can be swapped without an error.
    MR_CTOR_OVERLOAD(int32_t, int32_t, int32_t);
    MR_METHOD(IsAllowed);
    MR_METHOD(InterstitialShown);
    MR_METHOD(RewardedShown);
    MR_METHOD(GameFinished);
}
MR_DESCRIBE(BannerAdManager, "Game.dll", "MerrowKit")
{
    MR_FIELD(FailedOnce);
    MR_FIELD(Clicked);
    MR_FIELD(Loaded);
    MR_FIELD(AdUnit);
    MR_FIELD(m_Loaded, mr::kFieldPrivate);
    MR_FIELD(m_Clicked, mr::kFieldPrivate);
    MR_FIELD(m_Failed, mr::kFieldPrivate);
    // The ad unit is the only constructor argument and there is no default constructor, so a
    // manager cannot be made without one. The On handlers are not listed, as the SDK reaches them
    // through the delegates.
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_METHOD(Show);
    MR_METHOD(Hide);
    MR_METHOD(Dispose);
}
MR_DESCRIBE(InterstitialAdManager, "Game.dll", "MerrowKit")
{
    MR_FIELD(ClosedOnce);
    MR_FIELD(Clicked);
    MR_FIELD(Loaded);
    MR_FIELD(Failed);
    MR_FIELD(AdUnit);
    MR_FIELD(IsLoaded);
    MR_FIELD(m_Disposed, mr::kFieldPrivate);
    MR_FIELD(m_Loaded, mr::kFieldPrivate);
    MR_FIELD(m_Clicked, mr::kFieldPrivate);
    MR_FIELD(m_Dismissed, mr::kFieldPrivate);
    MR_FIELD(m_Expired, mr::kFieldPrivate);
    MR_FIELD(m_Failed, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_METHOD(Request);
    MR_METHOD(Show);
    MR_METHOD(Dispose);
}
MR_DESCRIBE(RewardedAdManager, "Game.dll", "MerrowKit")
{
    MR_FIELD(FinishedOnce);
    MR_FIELD(Loaded);
    MR_FIELD(Failed);
    MR_FIELD(AdUnit);
    MR_FIELD(IsLoaded);
    // Holds a show's callback only between its close and the reward or the next frame, whichever
    // comes first; null at other times.
    MR_FIELD(ClosedShow);
    MR_FIELD(m_Disposed, mr::kFieldPrivate);
    MR_FIELD(m_Loaded, mr::kFieldPrivate);
    MR_FIELD(m_Expired, mr::kFieldPrivate);
    MR_FIELD(m_Shown, mr::kFieldPrivate);
    MR_FIELD(m_Clicked, mr::kFieldPrivate);
    MR_FIELD(m_Closed, mr::kFieldPrivate);
    MR_FIELD(m_Leaving, mr::kFieldPrivate);
    MR_FIELD(m_Failed, mr::kFieldPrivate);
    MR_FIELD(m_FailedToPlay, mr::kFieldPrivate);
    MR_FIELD(m_Reward, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_METHOD(Request);
    MR_METHOD(IsAvailable);
    MR_METHOD(Show);
    MR_METHOD(Finish);
    MR_METHOD(Dispose);
}
