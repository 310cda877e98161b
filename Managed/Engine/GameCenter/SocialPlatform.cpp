#include "Managed/Engine/GameCenter/SocialPlatform.h"

#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/GameCenter/GameCenterPlatform.h"

namespace
{
const char kModule[] = "OrvixEngine.GameCenterModule.dll";
const char kNamespace[] = "OrvixEngine.SocialPlatforms";
} // namespace

namespace OrvixEngine::SocialPlatforms
{
void SocialUserProfile::ctor()
{
    Super::ctor();
    m_UserName = mr::Str(kDefaultName);
    m_ID = mr::Str(kDefaultIdentifier);
    m_IsFriend = false;
    m_State = 3;
}

void SocialUserProfile::ctor(Ref<String> name, Ref<String> id, bool friend_, int32_t state, Ref<System::Object> image)
{
    Super::ctor();
    m_UserName = name;
    m_ID = id;
    m_IsFriend = friend_;
    m_State = state;
    m_Image = image;
}

void SocialLocalUser::ctor()
{
    Super::ctor();
    m_Friends = mr::NewArray<SocialUserProfile>(0);
    m_Authenticated = false;
    m_Underage = false;
}

void SocialLocalUser::Authenticate(Ref<System::Action<bool>> callback) { ActiveSocialPlatform::get_Instance()->Authenticate(this, callback); }
void SocialLocalUser::Authenticate(Ref<System::Action<bool, Ref<String>>> callback) { ActiveSocialPlatform::get_Instance()->Authenticate(this, callback); }

Ref<SocialPlatformInterface> ActiveSocialPlatform::get_Instance()
{
    if (!s_Instance)
        s_Instance = Ref<SocialPlatformInterface>(mr::New<GameCenter::GameCenterPlatform>().Get());
    return s_Instance;
}

MR_DESCRIBE(SocialUserProfile, kModule, kNamespace)
{
    MR_FIELD(m_UserName, mr::kFieldPrivate);
    MR_FIELD(m_ID, mr::kFieldPrivate);
    MR_FIELD(m_IsFriend, mr::kFieldPrivate);
    MR_FIELD(m_State, mr::kFieldPrivate);
    MR_FIELD(m_Image, mr::kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, bool, int32_t, Ref<System::Object>);
    MR_METHOD(get_userName);
    MR_METHOD(get_id);
    MR_METHOD(get_isFriend);
    MR_METHOD(get_state);
    MR_METHOD(get_image);
    MR_METHOD(SetUserName);
    MR_METHOD(SetUserID);
    MR_METHOD(SetImage);
}

MR_DESCRIBE(SocialLocalUser, kModule, kNamespace)
{
    MR_FIELD(m_Friends, mr::kFieldPrivate);
    MR_FIELD(m_Authenticated, mr::kFieldPrivate);
    MR_FIELD(m_Underage, mr::kFieldPrivate);
    MR_CTOR();
    MR_OVERLOAD(Authenticate, void(Ref<System::Action<bool>>));
    MR_OVERLOAD(Authenticate, void(Ref<System::Action<bool, Ref<String>>>));
    MR_METHOD(get_authenticated);
    MR_METHOD(get_underage);
    MR_METHOD(get_friends);
    MR_METHOD(SetFriends);
    MR_METHOD(SetAuthenticated);
    MR_METHOD(SetUnderage);
}

MR_DESCRIBE(SocialPlatformInterface, kModule, kNamespace)
{
    MR_VIRTUAL(get_localUser);
    MR_VIRTUAL(ReportScore);
    MR_VIRTUAL(ShowLeaderboardUI);
}

MR_DESCRIBE(ActiveSocialPlatform, kModule, kNamespace)
{
    MR_METHOD(get_Instance);
}

MR_DESCRIBE(SocialApi, kModule, kNamespace)
{
    MR_METHOD(get_Active);
    MR_METHOD(get_localUser);
    MR_METHOD(ReportScore);
    MR_METHOD(ShowLeaderboardUI);
}
} // namespace OrvixEngine::SocialPlatforms
