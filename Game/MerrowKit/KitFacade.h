#pragma once
// The one class through which the game talks to the kit: game start and end, custom events, banner,
// interstitial and rewarded video with their callbacks, the pacing, the cohort and the rating prompt.
// Calls made before the kit's start-up behave as if no ad manager existed.
#include "Game/MerrowKit/KitAds.h"
#include "Game/MerrowKit/KitCore.h"

namespace MerrowKit
{
class CrossPromoCreative;

class KitFacade
{
public:
    static Ref<String> GetCohort();
    static void OnGameStarted();
    static void OnGameFinished(float score);
    static void OnGameFinished(bool won, float score);
    static void OnGameFinished(bool won, Ref<KitParameters> parameters, float score);
    static void TrackCustomEvent(Ref<String> name, Ref<KitParameters> parameters);
    static void TrackCustomEvent(Ref<String> name);
    static void TrackAttributionEvent(Ref<String> name);
    static void ShowBanner(Ref<KitAction> callback);
    static void HideBanner();
    static void ShowInterstitial(Ref<KitAction> callback);
    static bool IsRewardedVideoAvailable();
    static bool IsInterstitialAvailable();
    static void ShowRewardedVideo(Ref<KitRewardAction> callback);
    static void SetInterstitialConditions(int32_t delayBeforeFirst, int32_t delayBetween, int32_t gamesBetween);
    static void SetAdUnit(int32_t kind, Ref<String> adUnit);
    static void ShowAppRater();
    // The cross-promotion video in every enabled player; without the cross-promotion's start-up the
    // nothing-to-show callback runs at once and hiding does nothing.
    static void ShowCrossPromo(Ref<System::Action<Ref<CrossPromoCreative>>> clicked, Ref<KitAction> nothingToShow);
    static void HideCrossPromo();
};
} // namespace MerrowKit
