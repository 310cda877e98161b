/*
 * Passes the game's calls on to the kit's core, ad managers, rater and cross-promotion. The ad
 * calls check the manager first, then queue one-time handlers on it and only then show the ad. An
 * interstitial or rewarded call that cannot show runs its callback at once, so the game can
 * continue either way. KitAds::Pacing links these calls: finished games and shown ads are reported
 * to it, and it decides whether an interstitial is allowed.
 */
#include "Game/MerrowKit/KitFacade.h"

#include "Game/MerrowKit/KitAppRater.h"
#include "Game/MerrowKit/KitCrossPromo.h"
#include "Game/MerrowKit/KitLog.h"

namespace MerrowKit
{
namespace
{
template<class D>
void Append(Ref<D>& field, Ref<D> handler)
{
    // Combine returns a new delegate, so the result has to be stored back. A null handler leaves
    // the field as it was, which is why callers may pass a null callback.
    field = mr::CastReference<D>(System::Delegate::Combine(field, handler).Get());
}
} // namespace

Ref<String> KitFacade::GetCohort()
{
    // The baseline is also the default, so a player with no stored cohort and one stored as
    // baseline both give null.
    Ref<String> stored = OrvixEngine::PlayerPrefs::GetString(Key(Literals::kCohortKey), mr::Str(Literals::kBaselineCohort));
    return String::Equals(stored, mr::Str(Literals::kBaselineCohort)) ? nullptr : stored;
}

void KitFacade::OnGameStarted() { KitCore::GameStarted(); }
// A finish without a result counts as won.
void KitFacade::OnGameFinished(float score) { OnGameFinished(true, nullptr, score); }
void KitFacade::OnGameFinished(bool won, float score) { OnGameFinished(won, nullptr, score); }

void KitFacade::OnGameFinished(bool won, Ref<KitParameters> parameters, float score)
{
    KitCore::GameFinished(won, parameters, score);
    // Before the start-up there is no pacing to count the game in.
    if (KitAds::Pacing)
        KitAds::Pacing->GameFinished();
}

void KitFacade::TrackCustomEvent(Ref<String> name, Ref<KitParameters> parameters) { KitCore::CustomEvent(name, parameters); }
void KitFacade::TrackCustomEvent(Ref<String> name) { KitCore::CustomEvent(name, nullptr); }
void KitFacade::TrackAttributionEvent(Ref<String> name) { KitCore::AttributionEvent(name); }

void KitFacade::ShowBanner(Ref<KitAction> callback)
{
    if (!KitAds::Banner)
        return;
    KitLog("Banner requested.");
    // Queued before Show so that a failure during that call already finds it. It runs on failure
    // only, and not at all without a banner manager.
    Append(KitAds::Banner->FailedOnce, callback);
    KitAds::Banner->Show();
}

void KitFacade::HideBanner()
{
    if (!KitAds::Banner)
        return;
    KitLog("Banner hidden.");
    KitAds::Banner->Hide();
}

void KitFacade::ShowInterstitial(Ref<KitAction> callback)
{
    Ref<InterstitialAdManager> manager = KitAds::Interstitial;
    if (!manager)
        KitLog("No interstitial manager.");
    else if (!manager->IsLoaded)
        KitLog("No interstitial loaded.");
    else if (!KitAds::Pacing || !KitAds::Pacing->IsAllowed(KitAds::Now()))
        KitLog("The pacing refuses an interstitial now.");
    else
    {
        KitLog("Showing an interstitial.");
        // The closing handler holds the pacing that allowed this ad, even if
        // SetInterstitialConditions replaces the shared one meanwhile. The time is read on
        // closing, so the delay counts from then.
        Ref<InterstitialPacing> pacing = KitAds::Pacing;
        Append(manager->ClosedOnce, KitAction::Create([pacing] { pacing->InterstitialShown(KitAds::Now()); }));
        // Appended after the pacing's handler, so the pacing is up to date if the callback asks
        // for another interstitial.
        Append(manager->ClosedOnce, callback);
        KitCore::InterstitialShown();
        manager->Show();
        return;
    }
    if (callback)
        callback->Invoke();
}

bool KitFacade::IsRewardedVideoAvailable() { return KitAds::Rewarded && KitAds::Rewarded->IsAvailable(); }
bool KitFacade::IsInterstitialAvailable() { return KitAds::Interstitial && KitAds::Interstitial->IsLoaded; }

void KitFacade::ShowRewardedVideo(Ref<KitRewardAction> callback)
{
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    if (!manager)
        KitLog("No rewarded video manager.");
    else if (!manager->IsAvailable())
        KitLog("No rewarded video available.");
    else
    {
        KitLog("Showing a rewarded video.");
        Ref<InterstitialPacing> pacing = KitAds::Pacing;
        Append(manager->FinishedOnce, KitRewardAction::Create([pacing](bool rewarded) {
                   // Unlike an interstitial, a rewarded video can be shown without a pacing, so
                   // null is tested here.
                   if (pacing)
                       pacing->RewardedShown(rewarded, KitAds::Now());
               }));
        Append(manager->FinishedOnce, callback);
        KitCore::RewardedShown();
        manager->Show();
        return;
    }
    if (callback)
        callback->Invoke(false);
}

void KitFacade::SetInterstitialConditions(int32_t delayBeforeFirst, int32_t delayBetween, int32_t gamesBetween)
{
    KitLog("Interstitial conditions: " + std::to_string(delayBeforeFirst) + ", " + std::to_string(delayBetween) + ", " + std::to_string(gamesBetween) + ".");
    // Replaces the pacing object instead of changing it; handlers of an ad already on screen keep
    // the former one.
    KitAds::Pacing = mr::New<InterstitialPacing>(delayBeforeFirst, delayBetween, gamesBetween);
}

void KitFacade::SetAdUnit(int32_t kind, Ref<String> adUnit) { KitAds::SetAdUnit(kind, adUnit); }
void KitFacade::ShowAppRater() { KitAppRater::Show(); }

void KitFacade::ShowCrossPromo(Ref<System::Action<Ref<CrossPromoCreative>>> clicked, Ref<KitAction> nothingToShow) { CrossPromo::Show(clicked, nothingToShow); }
void KitFacade::HideCrossPromo() { CrossPromo::Hide(); }
} // namespace MerrowKit
