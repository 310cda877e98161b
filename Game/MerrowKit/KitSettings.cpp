#include "Game/MerrowKit/KitSettings.h"

#include "Game/MerrowKit/KitLiterals.h"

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

bool KitAdUnits::IsEmpty() { return String::IsNullOrEmpty(Banner) && String::IsNullOrEmpty(Interstitial) && String::IsNullOrEmpty(RewardedVideo); }

void KitCrossPromoSettings::ctor()
{
    Super::ctor();
    UrlScheme = String::GetEmpty();
}

Ref<String> KitDebugCohort::CohortName()
{
    if (!CachedSettings)
        CachedSettings = KitSettings::Load();
    if (Selection < 3)
        return mr::Str(Literals::kBaselineCohort);
    Ref<System::Array<String>> cohorts = CachedSettings->Cohorts;
    const int32_t index = Selection - 3;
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
    OtherPlatformAdUnits = mr::New<KitAdUnits>();
    AdNetworkKey = OtherPlatformAdNetworkKey = String::GetEmpty();
    Cohorts = mr::NewArray<String>(0);
    DebugCohort = mr::New<KitDebugCohort>();
    CrossPromo = mr::New<KitCrossPromoSettings>();
    AppStoreId = String::GetEmpty();
    RaterDelayAfterLaunch = 60;
    RaterDelayBetweenDisplays = 86400;
    RaterMinimumGames = 5;
}

Ref<KitSettings> KitSettings::Load() { return OrvixEngine::Resources::LoadOf<KitSettings>(mr::Str(Literals::kSettingsPath)); }
} // namespace MerrowKit

using namespace MerrowKit;
MR_DESCRIBE(KitAdUnits, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(Banner);
    MR_FIELD(Interstitial);
    MR_FIELD(RewardedVideo);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, Ref<String>);
    MR_METHOD(IsEmpty);
}

MR_DESCRIBE(KitCrossPromoSettings, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(UrlScheme);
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
    MR_FIELD(EventAnalyticsProductionToken);
    MR_FIELD(EventAnalyticsDevelopmentToken);
    MR_FIELD(EventShare);
    MR_FIELD(AbTestShare);
    MR_FIELD(PeopleShare);
    MR_FIELD(ProgressionGameKeyIos);
    MR_FIELD(ProgressionSecretKeyIos);
    MR_FIELD(ProgressionGameKeyAndroid);
    MR_FIELD(ProgressionSecretKeyAndroid);
    MR_FIELD(SocialAppId);
    MR_FIELD(AdUnits);
    MR_FIELD(OtherPlatformAdUnits);
    MR_FIELD(AdNetworkKey);
    MR_FIELD(OtherPlatformAdNetworkKey);
    MR_FIELD(Cohorts);
    MR_FIELD(DebugCohort);
    MR_FIELD(CrossPromo);
    MR_FIELD(CrossPromoEnabled);
    MR_FIELD(AppStoreId);
    MR_FIELD(RaterDelayAfterLaunch);
    MR_FIELD(RaterDelayBetweenDisplays);
    MR_FIELD(RaterMinimumGames);
    MR_CTOR();
    MR_METHOD(Load);
}
