#pragma once
// The game's one contact with the kit's advertising: the banner from its start, the interstitial the
// level's end asks for (the kit's pacing decides), and the rewarded video of the continue offer. A prefab
// singleton, so it survives the scene reloads that follow an interstitial.
#include "Game/Core/Singletons.h"

class KitAdGlue : public PrefabSingleton<KitAdGlue>
{
    MR_CLASS(KitAdGlue, PrefabSingleton<KitAdGlue>)
    void Start();
    void ShowInterstitial();
    bool IsRewardedVideoAvailable();
    void ShowRewardedVideo(Ref<System::Action<bool>> callback);

private:
    void BannerCallback() {}
    void InterstitialCallback() {}
    void RewardedCallback() {}
};
