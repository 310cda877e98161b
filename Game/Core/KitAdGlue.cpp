/*
 * Forwards the game's advertising calls to the kit's static facade and keeps no state of its own.
 */
#include "Game/Core/KitAdGlue.h"

#include "Game/MerrowKit/KitFacade.h"

using MerrowKit::KitFacade;

// The callback is bound to this object but has an empty body, so the banner's outcome changes
// nothing here.
void KitAdGlue::Start() { KitFacade::ShowBanner(System::Action<>::Create(this, &KitAdGlue::BannerCallback)); }
void KitAdGlue::ShowInterstitial() { KitFacade::ShowInterstitial(System::Action<>::Create(this, &KitAdGlue::InterstitialCallback)); }
bool KitAdGlue::IsRewardedVideoAvailable() { return KitFacade::IsRewardedVideoAvailable(); }
// Unlike the interstitial, this hands the caller's own callback to the kit.
void KitAdGlue::ShowRewardedVideo(Ref<System::Action<bool>> callback) { KitFacade::ShowRewardedVideo(callback); }

MR_DESCRIBE(KitAdGlue, "Game.dll", "")
{
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(ShowInterstitial);
    MR_METHOD(IsRewardedVideoAvailable);
    MR_METHOD(ShowRewardedVideo);
    MR_METHOD(BannerCallback, mr::kMethodPrivate);
    MR_METHOD(InterstitialCallback, mr::kMethodPrivate);
    MR_METHOD(RewardedCallback, mr::kMethodPrivate);
}
