#pragma once
// The advertising-mediation SDK as the kit calls it: the calls by ad unit and its events, raised on the
// main run loop with the ad unit's identifier. Subscribe by combining into the event fields.
#include "Game/Packages/Packages.h"

namespace SdkPackages
{
class MediationSdk
{
public:
    typedef System::Action<Ref<String>> UnitEvent;
    typedef System::Action<Ref<String>, Ref<String>> FailureEvent;
    typedef System::Action<Ref<String>, Ref<String>, float> RewardEvent;

    static inline Ref<UnitEvent> BannerLoaded, BannerClicked;
    static inline Ref<FailureEvent> BannerFailed;
    static inline Ref<UnitEvent> InterstitialLoaded, InterstitialClicked, InterstitialDismissed, InterstitialExpired;
    static inline Ref<FailureEvent> InterstitialFailed;
    static inline Ref<UnitEvent> RewardedLoaded, RewardedExpired, RewardedShown, RewardedClicked, RewardedClosed, RewardedLeavingApplication;
    static inline Ref<FailureEvent> RewardedFailed, RewardedFailedToPlay;
    static inline Ref<RewardEvent> RewardReceived;

    // Forces the SDK's script class to initialise: the stand-in's events reach the fields above from here on.
    static void InitClass();
    static void CreatePlugin(Ref<String> unit);
    static void InitRewardedVideo();
    static void CreateBanner(Ref<String> unit, int32_t size, int32_t position);
    static void ShowBanner(Ref<String> unit);
    static void HideBanner(Ref<String> unit);
    static void DestroyBanner(Ref<String> unit);
    static void RequestInterstitial(Ref<String> unit, Ref<String> keywords);
    static void ShowInterstitial(Ref<String> unit);
    static void RequestRewardedVideo(Ref<String> unit, double latitude, double longitude);
    // Raises InvalidOperationException when the SDK cannot answer.
    static bool HasRewardedVideo(Ref<String> unit);
    static void ShowRewardedVideo(Ref<String> unit);
};
} // namespace SdkPackages
