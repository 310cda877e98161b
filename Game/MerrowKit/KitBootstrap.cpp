/*
 * Brings the kit up in one fixed sequence and then serves as the object its coroutines run on.
 * Awake checks the scene and the settings, creates the SDK objects as children of this one, and
 * hands each SDK its keys; a missing prefab or required setting raises and ends the sequence
 * there. Start marks the start-up as done, which is what makes a later copy destroy itself. The
 * static Instance links the parts: it parents the SDK objects and runs the delayed calls, so it
 * must be set before either is used.
 */
#include "Game/MerrowKit/KitBootstrap.h"

#include "Game/MerrowKit/KitAppRater.h"
#include "Game/MerrowKit/KitCore.h"
#include "Game/MerrowKit/KitCrossPromo.h"
#include "Game/MerrowKit/KitLog.h"
#include "Game/Packages/EventAnalytics/EventAnalyticsSdk.h"
#include "Game/Packages/Packages.h"

namespace MerrowKit
{
using OrvixEngine::GameObject;
using OrvixEngine::Object;
using SdkPackages::EventAnalyticsComponent;

namespace
{
// The SDK objects live under the kit's object, so they survive scene loads with it.
Ref<GameObject> InstantiateSdk(Ref<GameObject> prefab, const char* what)
{
    // Checked before the copy is made, so the error names the missing prefab instead of failing
    // inside the engine.
    if (!Object::op_Implicit(prefab))
        KitRaise(std::string("The ") + what + " prefab is missing.");
    Ref<GameObject> copy = mr::Cast<GameObject>(Object::Instantiate(prefab));
    // Needs Instance, which Awake therefore sets before its first SDK object. The false keeps the
    // prefab's local position, rotation and scale under the new parent.
    copy->get_transform()->SetParent(KitBootstrap::Instance->get_transform(), false);
    return copy;
}
} // namespace

void KitBootstrap::Awake()
{
    // 1. A root object only.
    if (Object::op_Implicit(get_transform()->get_parent()))
        KitRaise("KitBootstrap must sit on a root object of the scene.");
    // 2. Once per process.
    if (Started)
    {
        // Instance is not touched on this path, so it goes on naming the first copy.
        KitError("KitBootstrap has already started; this copy is destroyed.");
        Object::Destroy(get_gameObject());
        return;
    }
    // 3.
    Object::DontDestroyOnLoad(get_gameObject());
    Instance = this;
    // 4.
    m_Settings = KitSettings::Load();
    if (!Object::op_Implicit(m_Settings))
        KitRaise("The kit's settings asset \"" + std::string(Literals::kSettingsPath) + "\" is missing from the resources.");
    // 5. Crash reporting and the two further SDK objects.
    SdkPackages::CrashSdk::Init();
    InstantiateSdk(CrashPrefab, "crash-reporting")->set_name(mr::Str(Literals::kCrashObjectName));
    InstantiateSdk(AttributionPrefab, "attribution")->set_name(mr::Str(Literals::kAttributionObjectName));
    // 6-8.
    ConfigureEventAnalytics();
    ConfigureProgression();
    ConfigureSocial();
    // 9.
    if (m_Settings->CrossPromoEnabled)
    {
        KitLog("Initialising the cross promotion.");
        CrossPromo::Initialise();
    }
    // 10.
    ConfigureAds();
    // 11.
    Ref<GameObject> rater = InstantiateSdk(RaterPrefab, "rating-prompt");
    if (String::IsNullOrEmpty(m_Settings->AppStoreId))
        KitRaise("The settings have no App Store identifier.");
    // The prefab may already carry the component; adding it only when absent avoids two
    // subscriptions to the game-finished event and a double prompt.
    if (!Object::op_Implicit(rater->GetComponentOf<KitAppRater>()))
        rater->AddComponentOf<KitAppRater>();
    KitAppRater::Configure(m_Settings->AppStoreId, m_Settings->RaterDelayAfterLaunch, m_Settings->RaterDelayBetweenDisplays, m_Settings->RaterMinimumGames);
    // 12.
    KitCore::AssignCohort(m_Settings->Cohorts, m_Settings->DebugCohort, m_Settings->EventShare, m_Settings->AbTestShare, m_Settings->PeopleShare,
                          KitCore::DevelopmentMode(), System::Func<float>::Create(&KitBootstrap::RandomDraw));
}

void KitBootstrap::ConfigureEventAnalytics()
{
    Ref<KitSettings> s = m_Settings;
    if (String::IsNullOrEmpty(s->EventAnalyticsProductionToken))
        KitRaise("The settings have no event-analytics production token.");
    if (String::IsNullOrEmpty(s->EventAnalyticsDevelopmentToken))
    {
        KitWarning("The event-analytics development token is empty; the production token is used.");
        // Written into the loaded settings object itself, so later readers of m_Settings see the
        // substituted token too.
        s->EventAnalyticsDevelopmentToken = s->EventAnalyticsProductionToken;
    }
    // This search has to come before the prefab is instantiated, or it could find the kit's own
    // component and raise.
    if (Object::op_Implicit(Object::FindObjectOfType(EventAnalyticsComponent::StaticClass()->GetTypeObject())))
        KitRaise("An event-analytics component is already in the scene.");
    Ref<GameObject> sdk = InstantiateSdk(EventAnalyticsPrefab, "event-analytics");
    // Kept inactive while the component is found or added and its fields are filled, so that one
    // added here wakes with its tokens already set.
    sdk->SetActive(false);
    Ref<EventAnalyticsComponent> component = sdk->GetComponentOf<EventAnalyticsComponent>();
    if (!Object::op_Implicit(component))
        component = sdk->AddComponentOf<EventAnalyticsComponent>();
    component->ProductionToken = s->EventAnalyticsProductionToken;
    component->DevelopmentToken = s->EventAnalyticsDevelopmentToken;
    component->Enabled = true;
    component->OptionA = 3;
    component->OptionB = 1;
    sdk->SetActive(true);
}

void KitBootstrap::ConfigureProgression()
{
    using SdkPackages::ProgressionSdk;
    Ref<KitSettings> s = m_Settings;
    if (String::IsNullOrEmpty(s->ProgressionGameKeyIos) || String::IsNullOrEmpty(s->ProgressionSecretKeyIos))
        KitRaise("The settings lack a progression-analytics key for iOS.");
    const bool androidGame = !String::IsNullOrEmpty(s->ProgressionGameKeyAndroid);
    const bool androidSecret = !String::IsNullOrEmpty(s->ProgressionSecretKeyAndroid);
    // The Android keys come as a pair or not at all: both set registers the platform, both empty
    // leaves it out, and a single one raises. The iOS pair above is required.
    if (androidGame != androidSecret)
        KitRaise("The settings hold only one of the two progression-analytics keys for Android.");
    if (Object::op_Implicit(Object::FindObjectOfType(SdkPackages::ProgressionAnalyticsComponent::StaticClass()->GetTypeObject())))
        KitRaise("A progression-analytics component is already in the scene.");
    Ref<GameObject> sdk = InstantiateSdk(ProgressionPrefab, "progression-analytics");
    sdk->SetActive(false);
    if (!Object::op_Implicit(sdk->GetComponentOf<SdkPackages::ProgressionAnalyticsComponent>()))
        sdk->AddComponentOf<SdkPackages::ProgressionAnalyticsComponent>();
    Ref<String> build = OrvixEngine::Application::get_version();
    ProgressionSdk::RegisterPlatform(Literals::kPlatformIos, s->ProgressionGameKeyIos, s->ProgressionSecretKeyIos, build);
    // Without Android keys, an entry the SDK already holds for that platform is removed. The index
    // test keeps the removal from being asked for a platform that is not listed.
    if (androidGame)
        ProgressionSdk::RegisterPlatform(Literals::kPlatformAndroid, s->ProgressionGameKeyAndroid, s->ProgressionSecretKeyAndroid, build);
    else if (ProgressionSdk::IndexOf(Literals::kPlatformAndroid) >= 0)
        ProgressionSdk::RemovePlatform(Literals::kPlatformAndroid);
    ProgressionSdk::SetOptions(false, false);
    // The SDK starts as its object wakes.
    sdk->SetActive(true);
}

void KitBootstrap::ConfigureSocial()
{
    Ref<String> appId = m_Settings->SocialAppId;
    if (String::IsNullOrEmpty(appId))
        KitRaise("The settings have no social-login application identifier.");
    if (!SdkPackages::SocialSdk::Lists(appId))
        KitRaise("The social SDK's own settings do not list the application identifier.");
    KitLog("Initialising social login.");
    // The delegate is created once and held in a static field, so a further call passes the same
    // one.
    if (!SocialInitialised)
        SocialInitialised = KitAction::Create(&KitBootstrap::OnSocialInitialised);
    SdkPackages::SocialSdk::Init(SocialInitialised);
}

void KitBootstrap::ConfigureAds()
{
    KitAds::Initialise();
    Ref<String> key = m_Settings->AdNetworkKey;
    // The key is optional: without it the network's object is not created and its prefab may be
    // missing, while the ad units below are still set.
    if (!String::IsNullOrEmpty(key))
    {
        KitLog("Initialising the ad network with its key (set).");
        Ref<GameObject> network = InstantiateSdk(AdNetworkPrefab, "ad network");
        network->set_name(mr::Str(Literals::kAdNetworkObjectName));
        network->SetActive(true);
        SdkPackages::AdNetworkSdk::Init(key);
    }
    // Settings without an ad-unit object get a fresh one, so the three calls below can read its
    // fields without a null test.
    Ref<KitAdUnits> units = m_Settings->AdUnits ? m_Settings->AdUnits : mr::New<KitAdUnits>();
    KitAds::SetAdUnit(0, units->Banner);
    KitAds::SetAdUnit(1, units->Interstitial);
    KitAds::SetAdUnit(2, units->RewardedVideo);
}

void KitBootstrap::OnSocialInitialised() { KitLog("Social login initialised."); }

void KitBootstrap::Start()
{
    // Started turns true only at the end of this method, after Awake has finished, so the first
    // copy passes Awake's check and a later one does not.
    if (Started)
        return;
    SdkPackages::AttributionSdk::Connect(mr::Str(Literals::kAttributionKey));
    Started = true;
}

void KitBootstrap::OnApplicationPause(bool paused)
{
    // The engine reports both directions of a pause; only the return to the foreground connects
    // again.
    if (!paused)
        SdkPackages::AttributionSdk::Connect(mr::Str(Literals::kAttributionKey));
}

// The kit's frame waits stop with it: a rewarded show waiting for a late reward is answered now.
void KitBootstrap::OnDestroy()
{
    // Compared by address so that a destroyed second copy, which was never Instance, does not
    // answer a show the first copy is still waiting on.
    if (Instance.Get() == this && KitAds::Rewarded)
        KitAds::Rewarded->AnswerClosedShow();
}

// A generator of the kit's own, so that the game's sequence of the engine's numbers stays as it was.
float KitBootstrap::RandomDraw()
{
    static Ref<System::Random> s_Draws;
    // Created at the first draw and kept for the process, so successive draws continue one
    // sequence.
    if (!s_Draws)
        s_Draws = mr::New<System::Random>();
    return static_cast<float>(s_Draws->NextDouble());
}

MR_ITERATOR Ref<System::Collections::IEnumerator> KitBootstrap::Delayed(Ref<KitAction> action, float delay)
{
    // The wait belongs to the component that started it, so the action does not run if that
    // component is destroyed first.
    co_yield OrvixEngine::WaitForSeconds::New(delay);
    action->Invoke();
}

MR_ITERATOR Ref<System::Collections::IEnumerator> KitBootstrap::NextFrame(Ref<KitAction> action)
{
    co_yield nullptr;
    action->Invoke();
}

void KitBootstrap::RunDelayed(Ref<KitAction> action, float delay)
{
    // The engine's test is false for a destroyed object as well as for null, so calls made before
    // start-up or after the kit's end are logged and dropped.
    if (!Object::op_Implicit(Instance))
    {
        KitError("A delayed call needs the kit's start-up; it is dropped.");
        return;
    }
    Instance->StartCoroutine(Instance->Delayed(action, delay));
}

void KitBootstrap::RunNextFrame(Ref<KitAction> action)
{
    if (!Object::op_Implicit(Instance))
    {
        KitError("A call for the next frame needs the kit's start-up; it is dropped.");
        return;
    }
    Instance->StartCoroutine(Instance->NextFrame(action));
}
} // namespace MerrowKit

using namespace MerrowKit;
MR_DESCRIBE(KitBootstrap, "Game.dll", "MerrowKit")
{
    MR_FIELD(EventAnalyticsPrefab);
    MR_FIELD(ProgressionPrefab);
    MR_FIELD(AdNetworkPrefab);
    MR_FIELD(CrashPrefab);
    MR_FIELD(AttributionPrefab);
    MR_FIELD(RaterPrefab);
    // Awake loads this from the resources at each start, so it is kept out of the serialised
    // fields.
    MR_FIELD(m_Settings, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(OnApplicationPause, mr::kMethodPrivate);
    MR_METHOD(OnDestroy, mr::kMethodPrivate);
    MR_METHOD(RunDelayed);
    MR_METHOD(RunNextFrame);
}
