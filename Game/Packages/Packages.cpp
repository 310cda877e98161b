/*
 * Passes calls for the smaller SDKs on to native objects, each fetched with Get() at the time of
 * the call. Managed strings cross as UTF-8 copies, with null becoming an empty string, and managed
 * arrays are copied into vectors. Control comes back in two places: the completion delegate given
 * to SocialSdk::Init and the review hook that RaterSdk::Init installs.
 */
#include "Game/Packages/Packages.h"

#include "Host/Platform/StoreKit.h"
#include "Host/SDKs/AdNetwork/AdNetwork.h"
#include "Host/SDKs/AdNetwork2/AdNetwork2.h"
#include "Host/SDKs/Attribution/Attribution.h"
#include "Host/SDKs/Crash/Crash.h"
#include "Host/SDKs/Haptics/Haptics.h"
#include "Host/SDKs/Progression/Progression.h"
#include "Host/SDKs/Rater/Rater.h"
#include "Host/SDKs/Social/Social.h"

namespace SdkPackages
{
using namespace host::sdk;

void CrashSdk::Init() { Crash::Get().Init(); }
void AdNetworkSdk::Init(Ref<String> key) { AdNetwork::Get().Init(Utf8(key)); }
void AdNetwork2Sdk::Init() { AdNetwork2::Get().Init(); }
void AttributionSdk::Connect(Ref<String> key) { Attribution::Get().Connect(Utf8(key)); }
void AttributionSdk::CustomEvent(Ref<String> key, Ref<String> name) { Attribution::Get().CustomEvent(Utf8(key), Utf8(name)); }
void HapticsSdk::Impact(int32_t style) { Haptics::Get().Impact(style); }

bool SocialSdk::Lists(Ref<String> appId) { return Social::Get().Lists(Utf8(appId)); }
bool SocialSdk::IsInitialized() { return Social::Get().IsInitialized(); }
void SocialSdk::ActivateApp() { Social::Get().ActivateApp(); }
void SocialSdk::Init(Ref<System::Action<>> done)
{
    // The delegate stays reachable through a strong handle until the stand-in calls back.
    const mr::GCHandle handle = done ? mr::NewStrongHandle(done.Get()) : 0;
    // The lambda captures just the handle value, not the managed reference. A null delegate gives
    // handle 0, and the callback then returns at once.
    Social::Get().Init([handle] {
        if (!handle)
            return;
        // The target is taken into a local reference before the handle goes, so the delegate is
        // still held for the call. Freeing before the call means a throwing handler cannot leave
        // the handle behind. The handle is spent here, so this code relies on being called back at
        // most once.
        Ref<System::Action<>> callback = mr::CastReference<System::Action<>>(mr::GetHandleTarget(handle));
        mr::FreeHandle(handle);
        if (callback)
            RaiseManaged([&] { callback->Invoke(); });
    });
}

int32_t ProgressionSdk::IndexOf(int32_t platform) { return Progression::Get().IndexOf(platform); }
void ProgressionSdk::RegisterPlatform(int32_t platform, Ref<String> gameKey, Ref<String> secretKey, Ref<String> build)
{
    Progression::Get().RegisterPlatform(platform, Utf8(gameKey), Utf8(secretKey), Utf8(build));
}
void ProgressionSdk::RemovePlatform(int32_t platform) { Progression::Get().RemovePlatform(platform); }
void ProgressionSdk::SetOptions(bool a, bool b) { Progression::Get().SetOptions(a, b); }
void ProgressionSdk::Activate() { Progression::Get().Activate(); }
void ProgressionSdk::ProgressionEvent(int32_t status, Ref<String> name, int32_t score, bool withScore)
{
    Progression::Get().ProgressionEvent(status, Utf8(name), score, withScore);
}
void ProgressionSdk::DesignEvent(Ref<String> name) { Progression::Get().DesignEvent(Utf8(name)); }
void ProgressionAnalyticsComponent::Awake() { ProgressionSdk::Activate(); }

void RaterSdk::Init(Ref<String> storeUrl, Ref<System::Array<int32_t>> conditions, Ref<System::Array<String>> texts, bool useSystemReview)
{
    std::vector<int32_t> c;
    // A null array skips the loop and is passed on as an empty vector; the texts below behave the
    // same way.
    for (int32_t i = 0; conditions && i < conditions->get_Length(); ++i)
        c.push_back((*conditions)[i]);
    std::vector<std::string> t;
    // A null entry still takes its place as an empty string, so {a, null, c} gives three texts and
    // c keeps index 2.
    for (int32_t i = 0; texts && i < texts->get_Length(); ++i)
        t.push_back(Utf8((*texts)[i]));
    // The package asks the system for its review prompt where the system offers one.
    Rater::Get().systemReview = [] {
        if (host::SKStoreReviewController::ClassExists())
            host::SKStoreReviewController::RequestReview();
    };
    // Runs after the hook is set, so a review prompt wanted during Init already finds it.
    Rater::Get().Init(Utf8(storeUrl), c, t, useSystemReview);
}
void RaterSdk::Show() { Rater::Get().Show(); }
void RaterSdk::ForceShow() { Rater::Get().ForceShow(); }
void RaterSdk::SetCustomDialog(bool value) { Rater::Get().SetCustomDialog(value); }
} // namespace SdkPackages

using namespace SdkPackages;
MR_DESCRIBE(ProgressionAnalyticsComponent, "Game.dll", "SdkPackages")
{
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
}
