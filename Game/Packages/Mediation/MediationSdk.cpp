/*
 * Forwards advertising calls to the object that Mediation::Get() returns and carries its events
 * back into managed delegates. InitClass has to run before events can arrive: it fills the native
 * event slots with lambdas that look up the matching static field at the moment of the event. An
 * event whose field is null is dropped.
 */
#include "Game/Packages/Mediation/MediationSdk.h"

#include "Host/SDKs/Mediation/Mediation.h"

namespace SdkPackages
{
using host::sdk::Mediation;

namespace
{
// Captures the field by reference, so handlers combined or removed after InitClass still count.
// This needs a field that outlives the native slot, as the static event fields do. The local copy
// serves both the null test and the call, even if a handler changes the field meanwhile.
template<class E>
std::function<void(const std::string&)> Unit(Ref<E>& field)
{
    return [&field](const std::string& unit) {
        if (Ref<E> e = field)
            RaiseManaged([&] { e->Invoke(mr::Str(unit.c_str())); });
    };
}

// Same scheme as Unit, with the error text as a second argument.
template<class E>
std::function<void(const std::string&, const std::string&)> Failure(Ref<E>& field)
{
    return [&field](const std::string& unit, const std::string& error) {
        if (Ref<E> e = field)
            RaiseManaged([&] { e->Invoke(mr::Str(unit.c_str()), mr::Str(error.c_str())); });
    };
}
} // namespace

void MediationSdk::InitClass()
{
    Mediation::Events& e = Mediation::Get().events;
    e.bannerLoaded = Unit(BannerLoaded);
    e.bannerClicked = Unit(BannerClicked);
    e.bannerFailed = Failure(BannerFailed);
    e.interstitialLoaded = Unit(InterstitialLoaded);
    e.interstitialClicked = Unit(InterstitialClicked);
    e.interstitialDismissed = Unit(InterstitialDismissed);
    e.interstitialExpired = Unit(InterstitialExpired);
    e.interstitialFailed = Failure(InterstitialFailed);
    e.rewardedLoaded = Unit(RewardedLoaded);
    e.rewardedExpired = Unit(RewardedExpired);
    e.rewardedShown = Unit(RewardedShown);
    e.rewardedClicked = Unit(RewardedClicked);
    e.rewardedClosed = Unit(RewardedClosed);
    e.rewardedLeavingApplication = Unit(RewardedLeavingApplication);
    e.rewardedFailed = Failure(RewardedFailed);
    e.rewardedFailedToPlay = Failure(RewardedFailedToPlay);
    // No capture is needed, as RewardReceived is a static member and is read when the event fires.
    e.rewardReceived = [](const std::string& unit, const std::string& label, float amount) {
        if (Ref<RewardEvent> r = RewardReceived)
            RaiseManaged([&] { r->Invoke(mr::Str(unit.c_str()), mr::Str(label.c_str()), amount); });
    };
    // Comes after the assignments, so an event raised during this call already finds its slot
    // filled.
    Mediation::Get().InitClass();
}

void MediationSdk::CreatePlugin(Ref<String> unit) { Mediation::Get().CreatePlugin(Utf8(unit)); }
void MediationSdk::InitRewardedVideo() { Mediation::Get().InitRewardedVideo(); }
void MediationSdk::CreateBanner(Ref<String> unit, int32_t size, int32_t position) { Mediation::Get().CreateBanner(Utf8(unit), size, position); }
void MediationSdk::ShowBanner(Ref<String> unit) { Mediation::Get().ShowBanner(Utf8(unit)); }
void MediationSdk::HideBanner(Ref<String> unit) { Mediation::Get().HideBanner(Utf8(unit)); }
void MediationSdk::DestroyBanner(Ref<String> unit) { Mediation::Get().DestroyBanner(Utf8(unit)); }
void MediationSdk::RequestInterstitial(Ref<String> unit, Ref<String> keywords) { Mediation::Get().RequestInterstitial(Utf8(unit), Utf8(keywords)); }
void MediationSdk::ShowInterstitial(Ref<String> unit) { Mediation::Get().ShowInterstitial(Utf8(unit)); }
void MediationSdk::RequestRewardedVideo(Ref<String> unit, double latitude, double longitude) { Mediation::Get().RequestRewardedVideo(Utf8(unit), latitude, longitude); }
void MediationSdk::ShowRewardedVideo(Ref<String> unit) { Mediation::Get().ShowRewardedVideo(Utf8(unit)); }

bool MediationSdk::HasRewardedVideo(Ref<String> unit)
{
    // The flag keeps "no answer" apart from a plain false, which means that no video is available.
    bool failed = false;
    const bool available = Mediation::Get().HasRewardedVideo(Utf8(unit), &failed);
    if (failed)
        mr::Throw<System::InvalidOperationException>("The mediation SDK could not tell whether a rewarded video is available.");
    return available;
}
} // namespace SdkPackages
