#pragma once
// The kit's settings asset and its records: the ad units of a platform, the cross-promotion scheme, the
// debug cohort. The asset is a scriptable object in the resources under the kit's settings path; its keys
// and tokens are settings, never logged.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/EngineServices.h"

namespace MerrowKit
{
using mr::Ref;
using System::String;
class KitSettings;

class KitAdUnits : public System::Object
{
    MR_CLASS(KitAdUnits, System::Object)
    Ref<String> Banner;
    Ref<String> Interstitial;
    Ref<String> RewardedVideo;
    void ctor();
    void ctor(Ref<String> banner, Ref<String> interstitial, Ref<String> rewardedVideo);
    bool IsEmpty();
};

class KitCrossPromoSettings : public System::Object
{
    MR_CLASS(KitCrossPromoSettings, System::Object)
    Ref<String> UrlScheme;
    void ctor();
};

// 0 no override, 1 a fresh random draw, 2 the baseline cohort, n >= 3 entry n - 3 of the cohort list.
class KitDebugCohort : public System::Object
{
    MR_CLASS(KitDebugCohort, System::Object)
    int32_t Selection;
    Ref<KitSettings> CachedSettings;
    void ctor() { Super::ctor(); }
    // Raises ArgumentOutOfRangeException for a selection past the cohort list.
    Ref<String> CohortName();
    bool IsRandomDraw() { return Selection == 1; }
    bool IsSet() { return Selection > 0; }
};

class KitSettings : public OrvixEngine::ScriptableObject
{
    MR_CLASS(KitSettings, OrvixEngine::ScriptableObject)
    Ref<String> EventAnalyticsProductionToken;
    Ref<String> EventAnalyticsDevelopmentToken;
    float EventShare;
    float AbTestShare;
    float PeopleShare;
    Ref<String> ProgressionGameKeyIos;
    Ref<String> ProgressionSecretKeyIos;
    Ref<String> ProgressionGameKeyAndroid;
    Ref<String> ProgressionSecretKeyAndroid;
    Ref<String> SocialAppId;
    Ref<KitAdUnits> AdUnits;
    Ref<KitAdUnits> OtherPlatformAdUnits;
    Ref<String> AdNetworkKey;
    Ref<String> OtherPlatformAdNetworkKey;
    Ref<System::Array<String>> Cohorts;
    Ref<KitDebugCohort> DebugCohort;
    Ref<KitCrossPromoSettings> CrossPromo;
    bool CrossPromoEnabled;
    Ref<String> AppStoreId;
    int32_t RaterDelayAfterLaunch;
    int32_t RaterDelayBetweenDisplays;
    int32_t RaterMinimumGames;

    void ctor();
    static Ref<KitSettings> Load();
};
} // namespace MerrowKit
