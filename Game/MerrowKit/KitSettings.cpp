/*
 * Gives the kit's settings asset and its nested records their defaults, loads the asset, and
 * describes the types to the engine together with the texts shown in the inspector.
 * KitSettings::Load reads the asset from the resources; KitDebugCohort::CohortName calls it on
 * first use, keeps the result and turns a stored number into a cohort name. The constructors fill
 * strings, records and the cohort list with empty values rather than null. The MR_DESCRIBE blocks
 * repeat the fields by name, so a field added to a class in the header needs its MR_FIELD here as
 * well.
 */
#include "Game/MerrowKit/KitSettings.h"

#include "Game/MerrowKit/KitLiterals.h"
#include "Managed/Engine/Core/EngineAttributes.h"

namespace MerrowKit
{
void KitAdUnits::ctor()
{
    Super::ctor();
    Banner = Interstitial = RewardedVideo = String::GetEmpty();
}

void KitAdUnits::ctor(Ref<String> banner, Ref<String> interstitial, Ref<String> rewardedVideo)
{
    Super::ctor();
    Banner = banner;
    Interstitial = interstitial;
    RewardedVideo = rewardedVideo;
}

// One filled unit is enough for false: a banner id with the other two blank is not empty. Null
// counts as blank, because the three-argument constructor stores what it is given, null included.
bool KitAdUnits::IsEmpty() { return String::IsNullOrEmpty(Banner) && String::IsNullOrEmpty(Interstitial) && String::IsNullOrEmpty(RewardedVideo); }

void KitCrossPromoSettings::ctor()
{
    Super::ctor();
    UrlScheme = String::GetEmpty();
}

Ref<String> KitDebugCohort::CohortName()
{
    // The load happens on the first call, whatever the selection, and later calls reuse the
    // object. CachedSettings is described as not serialized, so it is not saved with the record.
    if (!CachedSettings)
        CachedSettings = KitSettings::Load();
    // Selections 0, 1 and 2 all end here, as would a negative one. A random draw (1) therefore
    // also gets the baseline name, and a caller that wants to draw has to ask IsRandomDraw first.
    if (Selection < 3)
        return mr::Str(Literals::kBaselineCohort);
    Ref<System::Array<String>> cohorts = CachedSettings->Cohorts;
    const int32_t index = Selection - 3;
    // The index cannot be below 0 after the check above, so the upper end is what needs testing.
    // With two cohorts, selection 4 gives index 1 and the second name, while 5 gives index 2 and
    // raises. A null list raises too.
    if (!cohorts || index >= cohorts->get_Length())
        mr::Throw<System::ArgumentOutOfRangeException>("The debug cohort's selection is past the end of the cohort list.");
    return (*cohorts)[index];
}

void KitSettings::ctor()
{
    Super::ctor();
    EventAnalyticsProductionToken = EventAnalyticsDevelopmentToken = String::GetEmpty();
    EventShare = 0.05f;
    AbTestShare = 0.05f;
    PeopleShare = 0.01f;
    ProgressionGameKeyIos = ProgressionSecretKeyIos = ProgressionGameKeyAndroid = ProgressionSecretKeyAndroid = String::GetEmpty();
    SocialAppId = String::GetEmpty();
    AdUnits = mr::New<KitAdUnits>();
    // A separate object from AdUnits, so that editing one platform's units leaves the other's
    // alone.
    OtherPlatformAdUnits = mr::New<KitAdUnits>();
    AdNetworkKey = OtherPlatformAdNetworkKey = String::GetEmpty();
    // An empty array, not null: until cohorts are listed, a debug selection of 3 or more raises in
    // CohortName.
    Cohorts = mr::NewArray<String>(0);
    DebugCohort = mr::New<KitDebugCohort>();
    CrossPromo = mr::New<KitCrossPromoSettings>();
    AppStoreId = String::GetEmpty();
    RaterDelayAfterLaunch = 60;
    // In seconds: 86400 is 24 hours.
    RaterDelayBetweenDisplays = 86400;
    RaterMinimumGames = 5;
}

Ref<KitSettings> KitSettings::Load() { return OrvixEngine::Resources::LoadOf<KitSettings>(mr::Str(Literals::kSettingsPath)); }
} // namespace MerrowKit

using namespace MerrowKit;
using OrvixEngine::HeaderAttribute;
using OrvixEngine::RangeAttribute;
using OrvixEngine::TooltipAttribute;

// What the inspector shows over and beside a field.
#define KIT_HEADER(text) Attr<HeaderAttribute>([](HeaderAttribute* a) { a->header = mr::Str(text); })
// The text is pasted into a lambda that captures nothing, so it has to be a literal or have static
// storage, as the shared tooltips below do. The dot before the macro name stays at the call site.
#define KIT_TOOLTIP(text) Attr<TooltipAttribute>([](TooltipAttribute* a) { a->tooltip = mr::Str(text); })
#define KIT_SLIDER(low, high) Attr<RangeAttribute>([](RangeAttribute* a) { \
    a->min = low;                                                             \
    a->max = high;                                                            \
})

namespace
{
constexpr char kKeyTooltip[] = "Copy it from the progression-analytics service's website.";
constexpr char kAdUnitsTooltip[] = "Leave the field blank if you don't want a certain kind of ads in your game";
constexpr char kAdNetworkTooltip[] = "Leave blank if you did not receive a key for the ad network.";
} // namespace

MR_DESCRIBE(KitAdUnits, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(Banner).KIT_TOOLTIP("Leave blank if you don't want banner ads in your game");
    MR_FIELD(Interstitial).KIT_TOOLTIP("Leave blank if you don't want interstitial ads in your game");
    MR_FIELD(RewardedVideo).KIT_TOOLTIP("Leave blank if you don't want rewarded video ads in your game");
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, Ref<String>);
    MR_METHOD(IsEmpty);
}

MR_DESCRIBE(KitCrossPromoSettings, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(UrlScheme).KIT_TOOLTIP("URL Scheme for the app. Allowing CrossPromo tools to detect if game is installed");
    MR_CTOR();
}

MR_DESCRIBE(KitDebugCohort, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(Selection);
    MR_FIELD(CachedSettings, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(CohortName);
    MR_METHOD(IsRandomDraw);
    MR_METHOD(IsSet);
}

MR_DESCRIBE(KitSettings, "Game.dll", "MerrowKit")
{
    // Load looks the asset up by kSettingsPath, so a change to this file name or folder has to
    // keep the created asset reachable under that path.
    b.Attr<OrvixEngine::AssetCreationMenuAttribute>([](OrvixEngine::AssetCreationMenuAttribute* a) {
        a->set_menuName(mr::Str("MerrowKit/Settings file"));
        a->set_fileName(mr::Str("Assets/Resources/MerrowSettings"));
        a->set_order(1000);
    });
    MR_FIELD(EventAnalyticsProductionToken)
        .KIT_HEADER("Merrow Kit version 2.10")
        .KIT_HEADER("Event Analytics")
        .KIT_TOOLTIP("The token of the event-analytics project.");
    MR_FIELD(EventAnalyticsDevelopmentToken)
        .KIT_TOOLTIP("Used when the DEBUG compile flag is set or when in the editor. Useful if you want to use different tokens for test builds. You can set "
                     "its value to the same as the prod token, or leave it empty and MerrowKit will fill it automatically.");
    MR_FIELD(EventShare)
        .KIT_SLIDER(0.0f, 1.0f)
        .KIT_TOOLTIP("The share of users that send events in production. In development the value is ignored and all users send events.");
    MR_FIELD(AbTestShare)
        .KIT_SLIDER(0.01f, 0.25f)
        .KIT_TOOLTIP("The share of additional users in each A/B test that send events in production. In development each cohort has an equal chance.");
    MR_FIELD(PeopleShare).KIT_SLIDER(0.0f, 1.0f).KIT_TOOLTIP("The share of users whose person profile is tracked.");
    MR_FIELD(ProgressionGameKeyIos).KIT_HEADER("Progression Analytics").KIT_TOOLTIP(kKeyTooltip);
    MR_FIELD(ProgressionSecretKeyIos).KIT_TOOLTIP(kKeyTooltip);
    MR_FIELD(ProgressionGameKeyAndroid).KIT_TOOLTIP(kKeyTooltip);
    MR_FIELD(ProgressionSecretKeyAndroid).KIT_TOOLTIP(kKeyTooltip);
    MR_FIELD(SocialAppId).KIT_HEADER("Social Login").KIT_TOOLTIP("The game's application identifier with the social-login service.");
    MR_FIELD(AdUnits).KIT_HEADER("Ad Units").KIT_TOOLTIP(kAdUnitsTooltip);
    MR_FIELD(OtherPlatformAdUnits).KIT_TOOLTIP(kAdUnitsTooltip);
    MR_FIELD(AdNetworkKey).KIT_HEADER("Ad Network").KIT_TOOLTIP(kAdNetworkTooltip);
    MR_FIELD(OtherPlatformAdNetworkKey).KIT_TOOLTIP(kAdNetworkTooltip);
    // The order matters to DebugCohort, which stores a position plus 3 and not a name: with A and
    // B listed, selection 4 means B, and after inserting X at the front it means A.
    MR_FIELD(Cohorts).KIT_HEADER("A/B Tests").KIT_TOOLTIP("The list of currently active A/B tests. Each entry represents a cohort");
    MR_FIELD(DebugCohort).KIT_TOOLTIP("This value will be used as a cohort in debug / editor mode.");
    MR_FIELD(CrossPromo).KIT_HEADER("Cross Promotion");
    MR_FIELD(CrossPromoEnabled);
    MR_FIELD(AppStoreId).KIT_HEADER("App Rater").KIT_TOOLTIP("Apple Store Id of the game");
    MR_FIELD(RaterDelayAfterLaunch).KIT_TOOLTIP("Minimum delay when the App Rater can be displayed after the launch of the game (in seconds)");
    MR_FIELD(RaterDelayBetweenDisplays).KIT_TOOLTIP("Minimum delay between two App Rater displays (in seconds)");
    MR_FIELD(RaterMinimumGames)
        .KIT_TOOLTIP("Minimum number of games at which the App Rater will starts to be shown.If 0, the App Rater will never be shown after a game played");
    MR_CTOR();
    MR_METHOD(Load);
}
