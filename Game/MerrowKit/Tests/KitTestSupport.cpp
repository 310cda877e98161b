/*
 * Gives the kit's tests a controlled world: a global environment loads the scripting side once,
 * and a fixture resets the fakes, the kit's statics and the stored preferences around each test.
 * Delayed calls read a hand-driven clock, s_Time and s_Frame, which Frames and Seconds advance
 * before they update the delayed-call manager. A test normally builds an asset with MakeSettings,
 * registers it with UseSettings and then calls Bootstrap, in that order, because the start-up runs
 * as soon as the bootstrap object becomes active. Lines logged by the fakes collect in s_SdkLines
 * through the sink that SetUp installs.
 */
#include "Game/MerrowKit/Tests/KitTestSupport.h"

#include "Game/MerrowKit/KitCore.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/SDKs/SdkFake.h"
#include "Host/SDKs/Social/Social.h"
#include "Game/Packages/Mediation/MediationSdk.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace KitTests
{
namespace
{
int32_t s_Frame = 0;
double s_Time = 0.0;
double Now() { return s_Time; }
int32_t Frame() { return s_Frame; }
// The three time entries share s_Time and the last one gives s_Frame, so delayed calls see only
// the time and frames that the fixture adds, however long the run really takes.
const DelayedCallTimeSource kClock = {&Now, &Now, &Now, &Frame};
// Static because the log sink captures nothing. TearDown leaves the lines in place; the next SetUp
// clears them.
std::vector<std::string> s_SdkLines;

// Its SetUp runs before the first test rather than once per test, so what it loads and registers
// is shared by the tests and must not depend on one of them.
class KitTestEnvironment : public BridgeTestEnvironment
{
public:
    KitTestEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        // The kit's classes are scripts of the game's assembly, so copies of their objects keep them.
        MonoManager* manager = GetMonoManagerPtr();
        manager->m_AssemblyNames.push_back(CoreString("Game.dll"));
        // The cross-promotion's web requests.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.OrvixWebRequestModule.dll"));
        // The cross-promotion players' video notifications.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.VideoModule.dll"));
        // The game's screens over the kit: their labels, images and buttons.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UIModule.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UI.dll"));
        MonoManagerLoadAssemblies(*manager);
        const std::pair<const char*, const char*> scripts[] = {{"SdkPackages", "EventAnalyticsComponent"}, {"SdkPackages", "ProgressionAnalyticsComponent"}, {"MerrowKit", "KitBootstrap"},
                                                               {"MerrowKit", "KitAppRater"}, {"MerrowKit", "KitRatingDialogReceiver"},
                                                               {"MerrowKit", "CrossPromoRunner"}, {"MerrowKit", "CrossPromoSinglePlayer"},
                                                               {"MerrowKit", "CrossPromoCyclingPlayer"}};
        for (const auto& s : scripts)
        {
            MonoScript* script = ObjectProduce<MonoScript>();
            script->SetName(s.second);
            // The pairs hold the namespace first and the class second, while this call takes the
            // class name before the namespace.
            MonoScriptInit(*script, "", s.second, s.first, "Game.dll", false);
            script->AwakeFromLoad(kDefaultAwakeFromLoad);
            manager->m_Scripts.push_back(script->GetInstanceID());
        }
        // Comes after the loop so that the maps take in the scripts just registered.
        MonoManagerBuildClassMaps(*manager);
        SetGameManager(kDelayedCallManagerSlot, ObjectProduce<DelayedCallManager>());
        // The engine's clock starts where every test's virtual host clock starts, however long the
        // assemblies took to load.
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        TimeManager* time = ObjectProduce<TimeManager>();
        time->Reset();
        time->ResetTime(true);
        SetGameManager(kTimeManagerSlot, time);
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new KitTestEnvironment);
} // namespace

// Besides building the asset this writes to the social fake, so a test that runs SetUp again has
// to call it again afterwards.
Ref<KitSettings> MakeSettings()
{
    Ref<KitSettings> s = OrvixEngine::ScriptableObject::CreateInstanceOf<KitSettings>();
    Ref<String> k = mr::Str("k");
    // The development token is left out on purpose: the start-up test expects the production token
    // to be copied into it.
    s->EventAnalyticsProductionToken = k;
    // The Android pair keeps its default. The start-up accepts that, but stops when just one
    // Android key is set.
    s->ProgressionGameKeyIos = s->ProgressionSecretKeyIos = k;
    s->SocialAppId = k;
    s->AdUnits = mr::New<KitAdUnits>(mr::Str("banner-unit"), mr::Str("interstitial-unit"), mr::Str("rewarded-unit"));
    s->AdNetworkKey = k;
    s->Cohorts = mr::NewArray<String>({mr::Str("cohort1"), mr::Str("cohort3")});
    s->AppStoreId = mr::Str("123");
    host::sdk::Social::Get().appIds = {"k"};
    return s;
}

void UseSettings(Ref<KitSettings> settings)
{
    // A fresh table per test: entries cannot be taken out of one.
    if (ResourceManager* old = GetResourceManager())
    {
        // The slot is emptied first, so nothing can reach the old manager through it while it is
        // being destroyed.
        SetGameManager(kResourceManagerSlot, nullptr);
        DestroyObjectAndFree(old);
    }
    ResourceManager* resources = ObjectProduce<ResourceManager>();
    SetGameManager(kResourceManagerSlot, resources);
    // The table stores the native object's instance ID. With a null asset the new table simply has
    // no entry, which is the state each test starts in.
    if (settings)
        resources->AddResource("merrowsettings", static_cast<::Object*>(settings->m_CachedNativePtr)->GetInstanceID());
}

void KitFixture::SetUp()
{
    PlayerPrefsDeleteAll();
    host::HostClock::Get().SetMode(host::ClockMode::Virtual);
    host::RunLoop::Main().RemoveAll();
    host::SetLogSink([](host::LogLevel, const char* text) { s_SdkLines.push_back(text); });
    SdkPackages::MediationSdk::InitClass();
    host::sdk::ResetAllFakes();
    // Cleared after the class initialisation and the fakes' reset, so that anything those two log
    // is not counted. Checks by index, such as SdkLines()[1], rely on this.
    s_SdkLines.clear();
    s_Frame = 0;
    s_Time = 0.0;
    SetDelayedCallTimeSource(&kClock);
    SetWorldPlayingFlag(true);
    // A fresh process for the kit: no manager of an earlier test still listens.
    using SdkPackages::MediationSdk;
    MediationSdk::BannerLoaded = MediationSdk::BannerClicked = MediationSdk::InterstitialLoaded = MediationSdk::InterstitialClicked = nullptr;
    MediationSdk::InterstitialDismissed = MediationSdk::InterstitialExpired = MediationSdk::RewardedLoaded = MediationSdk::RewardedExpired = nullptr;
    MediationSdk::RewardedShown = MediationSdk::RewardedClicked = MediationSdk::RewardedClosed = MediationSdk::RewardedLeavingApplication = nullptr;
    MediationSdk::BannerFailed = MediationSdk::InterstitialFailed = MediationSdk::RewardedFailed = MediationSdk::RewardedFailedToPlay = nullptr;
    MediationSdk::RewardReceived = nullptr;
    KitBootstrap::Instance = nullptr;
    KitBootstrap::Started = false;
    KitAds::Banner = nullptr;
    KitAds::Interstitial = nullptr;
    KitAds::Rewarded = nullptr;
    KitAds::Pacing = nullptr;
    KitAds::Registered = nullptr;
    RewardedAdManager::RewardedInitialised = false;
    KitCore::GameFinishedEvent = nullptr;
    UseSettings(nullptr);
}

void KitFixture::TearDown()
{
    // Goes backwards, so a bootstrap root, which is added after its prefabs, is destroyed before
    // the prefabs its component refers to. Objects that are already destroyed convert to false and
    // are skipped.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (OrvixEngine::Object::op_Implicit(*it))
            OrvixEngine::Object::DestroyImmediate(*it);
    made.clear();
    // The SDK objects the start-up made.
    while (Ref<OrvixEngine::Object> sdk = OrvixEngine::Object::FindObjectOfType(SdkPackages::EventAnalyticsComponent::StaticClass()->GetTypeObject()))
        OrvixEngine::Object::DestroyImmediate(mr::Cast<OrvixEngine::Component>(sdk)->get_gameObject());
    // Usually the loop above has destroyed this object already, and then the conversion is false.
    if (OrvixEngine::Object::op_Implicit(KitBootstrap::Instance))
        OrvixEngine::Object::DestroyImmediate(KitBootstrap::Instance->get_gameObject());
    KitBootstrap::Instance = nullptr;
    // Work still pending is dropped once the objects are gone, so that none of it runs in the next
    // test.
    GetDelayedCallManager()->ClearAll();
    host::RunLoop::Main().RemoveAll();
    host::sdk::ResetAllFakes();
    host::SetLogSink(nullptr);
    SetWorldPlayingFlag(false);
    SetDelayedCallTimeSource(nullptr);
    UseSettings(nullptr);
    PlayerPrefsDeleteAll();
}

// Each round first runs the host's run loop up to the end of one refresh interval and only then
// updates the delayed calls. A coroutine therefore sees what a fake's callback changed in the same
// frame.
void KitFixture::Frames(int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        const uint64_t end = host::HostMonotonicNanoseconds() + static_cast<uint64_t>(host::kRefreshInterval * 1e9);
        // Makes sure something is due at the end of the frame, so that the virtual clock can reach
        // it even when no fake has a callback pending.
        host::RunLoop::Main().PerformAfterDelay(host::kRefreshInterval, [] {});
        while (host::HostMonotonicNanoseconds() < end)
            host::RunLoop::Main().RunOnce();
        ++s_Frame;
        s_Time += host::kRefreshInterval;
        GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
    }
}

// Counts as a single frame however large s is. The host clock and run loop stay where they are.
void KitFixture::Seconds(double s)
{
    s_Time += s;
    ++s_Frame;
    GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
}

Ref<OrvixEngine::GameObject> KitFixture::Prefab(const char* name)
{
    Ref<OrvixEngine::GameObject> go = mr::New<OrvixEngine::GameObject>(mr::Str(name));
    // Inactive, so that components added by the caller do not start on the template itself.
    go->SetActive(false);
    made.push_back(go);
    return go;
}

Ref<KitBootstrap> KitFixture::Bootstrap()
{
    Ref<OrvixEngine::GameObject> root = mr::New<OrvixEngine::GameObject>(mr::Str("MerrowKit"));
    // Inactive until the prefab fields are filled. On an active object, adding the component would
    // begin the start-up with those fields still null.
    root->SetActive(false);
    Ref<KitBootstrap> kit = root->AddComponentOf<KitBootstrap>();
    Ref<OrvixEngine::GameObject> analytics = Prefab("EventAnalytics");
    analytics->AddComponentOf<SdkPackages::EventAnalyticsComponent>();
    kit->EventAnalyticsPrefab = analytics;
    Ref<OrvixEngine::GameObject> progression = Prefab("Progression");
    progression->AddComponentOf<SdkPackages::ProgressionAnalyticsComponent>();
    kit->ProgressionPrefab = progression;
    kit->AdNetworkPrefab = Prefab("AdNetwork");
    kit->CrashPrefab = Prefab("Crash");
    kit->AttributionPrefab = Prefab("Attribution");
    kit->RaterPrefab = Prefab("Rater");
    // Recorded before the activation, so that TearDown finds the root even when the start-up stops
    // partway.
    made.push_back(root);
    root->SetActive(true);
    return kit;
}

std::vector<std::string> KitFixture::SdkLines() const { return s_SdkLines; }

// A substring search over the whole capture. Neither SetUp nor TearDown empties it, so messages
// from before a repeated SetUp in the same test still count.
bool KitFixture::Logged(const std::string& part) const
{
    for (const auto& m : log.Messages())
        if (m.message.find(part) != std::string::npos)
            return true;
    return false;
}
} // namespace KitTests
