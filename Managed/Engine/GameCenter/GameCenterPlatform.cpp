#include "Managed/Engine/GameCenter/GameCenterPlatform.h"

#include "Managed/Engine/Core/Debug.h"

namespace
{
const char kModule[] = "OrvixEngine.GameCenterModule.dll";
const char kNamespace[] = "OrvixEngine.SocialPlatforms.GameCenter";
const char kNotAuthenticated[] = "Not authenticated to the game service: sign the local user in first.";
} // namespace

namespace OrvixEngine::SocialPlatforms::GameCenter
{
Ref<SocialLocalUser> GameCenterPlatform::get_localUser()
{
    if (!m_LocalUser)
        m_LocalUser = mr::New<SocialLocalUser>();
    // A local user not filled yet still has the profile's default identifier.
    if (Internal_Authenticated() && String::Equals(m_LocalUser->get_id(), mr::Str(SocialUserProfile::kDefaultIdentifier)))
        PopulateLocalUser();
    return m_LocalUser;
}

bool GameCenterPlatform::RequireAuthenticatedUser()
{
    if (get_localUser()->get_authenticated())
        return true;
    Debug::Log(mr::Str(kNotAuthenticated));
    return false;
}

void GameCenterPlatform::Authenticate(Ref<SocialLocalUser>, Ref<System::Action<bool, Ref<String>>> callback)
{
    s_AuthenticateCallback = callback;
    Internal_Authenticate();
}

void GameCenterPlatform::Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool>> callback)
{
    Ref<System::Action<bool, Ref<String>>> wrapped =
        System::Action<bool, Ref<String>>::Create([callback](bool success, Ref<String>) {
            if (callback)
                callback->Invoke(success);
        });
    static_cast<SocialPlatformInterface*>(this)->Authenticate(user, wrapped);
}

void GameCenterPlatform::ReportScore(int64_t score, Ref<String> board, Ref<System::Action<bool>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(false);
        return;
    }
    Internal_ReportScore(score, board, Ref<System::Object>(callback.Get()));
}

void GameCenterPlatform::ShowLeaderboardUI()
{
    if (RequireAuthenticatedUser())
        Internal_ShowLeaderboardUI();
}

void GameCenterPlatform::AuthenticateCallbackWrapper(int32_t result, Ref<String> error)
{
    PopulateLocalUser();
    if (s_AuthenticateCallback)
    {
        Ref<System::Action<bool, Ref<String>>> callback = s_AuthenticateCallback;
        s_AuthenticateCallback = nullptr;
        callback->Invoke(result == 1, error);
    }
}

void GameCenterPlatform::PopulateLocalUser()
{
    if (!m_LocalUser)
        m_LocalUser = mr::New<SocialLocalUser>();
    m_LocalUser->SetAuthenticated(Internal_Authenticated());
    m_LocalUser->SetUserName(Internal_UserName());
    m_LocalUser->SetUserID(Internal_UserID());
    m_LocalUser->SetUnderage(Internal_Underage());
    m_LocalUser->SetImage(Internal_UserImage());
}

void GameCenterPlatform::ScoreCallbackWrapper(Ref<System::Object> callback, bool result)
{
    if (Ref<System::Action<bool>> action = mr::As<System::Action<bool>>(callback))
        action->Invoke(result);
}

MR_DESCRIBE(GameCenterPlatform, kModule, kNamespace)
{
    b.Implements<SocialPlatformInterface>();
    MR_CTOR();
    MR_METHOD(get_localUser);
    MR_METHOD(ReportScore);
    MR_METHOD(ShowLeaderboardUI);
    MR_METHOD(AuthenticateCallbackWrapper);
    MR_METHOD(PopulateLocalUser);
    MR_METHOD(ScoreCallbackWrapper);
    MR_METHOD(Internal_Authenticate);
    MR_METHOD(Internal_Authenticated);
    MR_METHOD(Internal_UserName);
    MR_METHOD(Internal_UserID);
    MR_METHOD(Internal_Underage);
    MR_METHOD(Internal_UserImage);
    MR_METHOD(Internal_ReportScore);
    MR_METHOD(Internal_ShowLeaderboardUI);
}
} // namespace OrvixEngine::SocialPlatforms::GameCenter
