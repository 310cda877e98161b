#pragma once
// The player session: the engine's lifecycle notifications (first scene loaded, pause and resume, quit)
// become four session states; the session id and the session's foreground time live in the player
// preferences so that a quick restart continues the session. Listeners hear every change natively and in
// managed code. It also owns the player's cloud user id.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

enum SessionState : int32_t
{
    kSessionStopped = 0,
    kSessionStarted = 1,
    kSessionPaused = 2,
    kSessionResumed = 3,
};

// Called on the main thread with (state, session id, elapsed foreground milliseconds).
typedef FixedCallbackList<void(int32_t state, uint64_t sessionId, uint64_t elapsedTime)> SessionStateCallbackList;
SessionStateCallbackList& GetSessionStateCallbacks();

// Managed code hears session changes and remote settings updates through its bindings, which set these
// (a player without the managed module leaves them empty).
typedef void (*ManagedSessionStateFunction)(int32_t state, uint64_t sessionId, uint64_t elapsedTime, bool sessionChanged);
typedef void (*ManagedRemoteSettingsFunction)();
void SetManagedConnectNotifications(ManagedSessionStateFunction session, ManagedRemoteSettingsFunction remoteSettings);
void NotifyManagedSessionState(int32_t state, uint64_t sessionId, uint64_t elapsedTime, bool sessionChanged);
void NotifyManagedRemoteSettingsUpdated();

class OrvixConnectService
{
public:
    enum : uint64_t { kNewSessionAfterMilliseconds = 1800000 };

    OrvixConnectService();
    virtual ~OrvixConnectService();
    OrvixConnectService(const OrvixConnectService&) = delete;
    OrvixConnectService& operator=(const OrvixConnectService&) = delete;

    void SetSessionState(SessionState newState);
    SessionState GetState() const { return m_State; }
    uint64_t GetSessionId() const { return m_SessionId; }
    // Foreground time of the session, the current foreground period included.
    uint64_t GetSessionElapsedTime() const;
    const CoreString& GetCloudUserId();

private:
    static void OnPause(void* self, bool paused);
    static void OnQuit(void* self);
    static void OnSceneLoaded(void* self, class RuntimeScene*, struct SceneLoadInfo*, int32_t mode);
    static void OnPreferencesCleared(void* self, int32_t phase);
    void Notify(bool sessionChanged);

    bool m_Registered = false;
    SessionState m_State = kSessionStopped;
    uint64_t m_SessionId = 0;
    uint64_t m_ElapsedTime = 0;
    uint64_t m_ForegroundSince = 0;
    uint64_t m_BackgroundSince = 0;
    CoreString m_CloudUserId;
    CoreString m_KeptAcrossDeleteAll[4];
};

// The process's service, made by CreateConnectService (engine start-up) and gone after DestroyConnectService.
OrvixConnectService* GetConnectService();
void CreateConnectService();
void DestroyConnectService();

// A new positive 64-bit identifier from the monotonic clock: its high half repeats the low half without
// the top bit. Also used for transaction identifiers.
uint64_t NewSessionIdentifier();
