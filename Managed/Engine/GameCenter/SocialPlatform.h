#pragma once
// The platform-neutral social records and the facade the game reaches the social platform through: the
// local user, score reports and the leaderboard screen. On this system the active platform is always the
// game service platform.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine::SocialPlatforms
{
using mr::Ref;
using System::String;

class SocialUserProfile : public System::Object
{
    MR_CLASS(SocialUserProfile, System::Object)
    Ref<String> m_UserName;
    Ref<String> m_ID;
    bool m_IsFriend;
    int32_t m_State;
    // The engine's texture of the player's photo; null until the managed texture class exists.
    Ref<System::Object> m_Image;

    static constexpr const char* kDefaultName = "Uninitialized";
    static constexpr const char* kDefaultIdentifier = "0";

    void ctor();
    void ctor(Ref<String> name, Ref<String> id, bool friend_, int32_t state, Ref<System::Object> image);
    Ref<String> get_userName() { return m_UserName; }
    Ref<String> get_id() { return m_ID; }
    bool get_isFriend() { return m_IsFriend; }
    int32_t get_state() { return m_State; }
    Ref<System::Object> get_image() { return m_Image; }
    void SetUserName(Ref<String> name) { m_UserName = name; }
    void SetUserID(Ref<String> id) { m_ID = id; }
    void SetImage(Ref<System::Object> image) { m_Image = image; }
};

class SocialLocalUser : public SocialUserProfile
{
    MR_CLASS(SocialLocalUser, SocialUserProfile)
    Ref<System::Array<SocialUserProfile>> m_Friends;
    bool m_Authenticated;
    bool m_Underage;

    void ctor();
    void Authenticate(Ref<System::Action<bool>> callback);
    void Authenticate(Ref<System::Action<bool, Ref<String>>> callback);
    bool get_authenticated() { return m_Authenticated; }
    bool get_underage() { return m_Underage; }
    Ref<System::Array<SocialUserProfile>> get_friends() { return m_Friends; }
    void SetFriends(Ref<System::Array<SocialUserProfile>> friends) { m_Friends = friends; }
    void SetAuthenticated(bool value) { m_Authenticated = value; }
    void SetUnderage(bool value) { m_Underage = value; }
};

class SocialPlatformInterface : public mr::Interface
{
    MR_INTERFACE(SocialPlatformInterface, mr::Interface)
    virtual Ref<SocialLocalUser> get_localUser() = 0;
    virtual void ReportScore(int64_t score, Ref<String> board, Ref<System::Action<bool>> callback) = 0;
    virtual void ShowLeaderboardUI() = 0;
    virtual void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool>> callback) = 0;
    virtual void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool, Ref<String>>> callback) = 0;
};

class ActiveSocialPlatform : public System::Object
{
    MR_CLASS(ActiveSocialPlatform, System::Object)
    static inline Ref<SocialPlatformInterface> s_Instance;
    static Ref<SocialPlatformInterface> get_Instance();
};

class SocialApi : public System::Object
{
    MR_CLASS(SocialApi, System::Object)
    static Ref<SocialPlatformInterface> get_Active() { return ActiveSocialPlatform::get_Instance(); }
    static Ref<SocialLocalUser> get_localUser() { return get_Active()->get_localUser(); }
    static void ReportScore(int64_t score, Ref<String> board, Ref<System::Action<bool>> callback) { get_Active()->ReportScore(score, board, callback); }
    static void ShowLeaderboardUI() { get_Active()->ShowLeaderboardUI(); }
};
} // namespace OrvixEngine::SocialPlatforms
