#pragma once
// The game service platform: requests check the local user's sign-in, go to the native layer through
// internal calls, and come back through the static methods the native layer calls by name on the main
// thread.
#include "Managed/Engine/GameCenter/SocialPlatform.h"

namespace OrvixEngine::SocialPlatforms::GameCenter
{
using mr::Ref;
using System::String;

class GameCenterPlatform : public System::Object, public SocialPlatformInterface
{
    MR_CLASS(GameCenterPlatform, System::Object)
    static inline Ref<System::Action<bool, Ref<String>>> s_AuthenticateCallback;
    static inline Ref<SocialLocalUser> m_LocalUser;

    void ctor() { Super::ctor(); }
    Ref<SocialLocalUser> get_localUser() override;
    void ReportScore(int64_t score, Ref<String> board, Ref<System::Action<bool>> callback) override;
    void ShowLeaderboardUI() override;
    void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool>> callback) override;
    void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool, Ref<String>>> callback) override;

    // Called by the native layer.
    static void AuthenticateCallbackWrapper(int32_t result, Ref<String> error);
    static void PopulateLocalUser();
    static void ScoreCallbackWrapper(Ref<System::Object> callback, bool result);

    static void Internal_Authenticate() { MR_INTERNAL_CALL(Internal_Authenticate); }
    static bool Internal_Authenticated() { MR_INTERNAL_CALL(Internal_Authenticated); }
    static Ref<String> Internal_UserName() { MR_INTERNAL_CALL(Internal_UserName); }
    static Ref<String> Internal_UserID() { MR_INTERNAL_CALL(Internal_UserID); }
    static bool Internal_Underage() { MR_INTERNAL_CALL(Internal_Underage); }
    static Ref<System::Object> Internal_UserImage() { MR_INTERNAL_CALL(Internal_UserImage); }
    static void Internal_ReportScore(int64_t score, Ref<String> board, Ref<System::Object> callback) { MR_INTERNAL_CALL(Internal_ReportScore, score, board, callback); }
    static void Internal_ShowLeaderboardUI() { MR_INTERNAL_CALL(Internal_ShowLeaderboardUI); }

private:
    bool RequireAuthenticatedUser();
};
} // namespace OrvixEngine::SocialPlatforms::GameCenter
