#include "Modules/Networking/Connect/ConnectService.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
const char* const kSessionIdKey = "orvix.player_sessionid";
const char* const kElapsedKey = "orvix.player_session_elapsed_time";
const char* const kBackgroundKey = "orvix.player_session_background_time";
const char* const kCloudUserIdKey = "orvix.cloud_userid";
const char* const kKeptKeys[4] = {kCloudUserIdKey, kSessionIdKey, kElapsedKey, kBackgroundKey};

OrvixConnectService* g_Service = nullptr;

uint64_t ReadNumber(const char* key)
{
    const CoreString text = PlayerPrefsGetString(CoreString(key), CoreString());
    return StringToUInt64(text.c_str());
}

void WriteNumber(const char* key, uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "%" PRIu64, value);
    PlayerPrefsSetString(CoreString(key), CoreString(text));
}

// The first "userid" string member of an older release's stored values.
CoreString FindLegacyUserId(const CoreString& text)
{
    const char* marker = "\"userid\":\"";
    const char* at = strstr(text.c_str(), marker);
    if (at == nullptr)
        return CoreString();
    at += strlen(marker);
    const char* end = strchr(at, '"');
    return end ? CoreString(at, static_cast<size_t>(end - at)) : CoreString();
}
} // namespace

SessionStateCallbackList& GetSessionStateCallbacks()
{
    static SessionStateCallbackList list;
    return list;
}

uint64_t NewSessionIdentifier()
{
    const uint32_t t = static_cast<uint32_t>(MachTicksToNanoseconds(PlatformMonotonicTicks()));
    uint32_t b = t ^ (t << 11);
    const uint32_t c = t * 1790253981u + 1900727103u;
    b = b ^ c ^ (b >> 8) ^ (c >> 19);
    return (static_cast<uint64_t>(b & 0x7FFFFFFFu) << 32) | b;
}

OrvixConnectService::OrvixConnectService()
{
    EngineCallbacks& callbacks = GetEngineCallbacks();
    callbacks.playerPauseChanged.Register(&OnPause, this);
    callbacks.beforePlayerShutdown.Register(&OnQuit, this);
    callbacks.beforeObjectCleanup.Register(&OnQuit, this);
    callbacks.afterObjectCleanup.Register(&OnQuit, this);
    GetSceneLoadedCallbacks().Register(&OnSceneLoaded, this);
    GetPreferencesClearedCallbacks().Register(&OnPreferencesCleared, this);
    m_Registered = true;
}

OrvixConnectService::~OrvixConnectService()
{
    if (!m_Registered)
        return;
    EngineCallbacks& callbacks = GetEngineCallbacks();
    callbacks.playerPauseChanged.Unregister(&OnPause, this);
    callbacks.beforePlayerShutdown.Unregister(&OnQuit, this);
    callbacks.beforeObjectCleanup.Unregister(&OnQuit, this);
    callbacks.afterObjectCleanup.Unregister(&OnQuit, this);
    GetSceneLoadedCallbacks().Unregister(&OnSceneLoaded, this);
    GetPreferencesClearedCallbacks().Unregister(&OnPreferencesCleared, this);
}

void OrvixConnectService::OnPause(void* self, bool paused)
{
    static_cast<OrvixConnectService*>(self)->SetSessionState(paused ? kSessionPaused : kSessionResumed);
}

void OrvixConnectService::OnQuit(void* self)
{
    static_cast<OrvixConnectService*>(self)->SetSessionState(kSessionStopped);
}

void OrvixConnectService::OnSceneLoaded(void* self, RuntimeScene*, SceneLoadInfo*, int32_t mode)
{
    if (mode == 2 || mode == 4)
        static_cast<OrvixConnectService*>(self)->SetSessionState(kSessionStarted);
}

void OrvixConnectService::OnPreferencesCleared(void* raw, int32_t phase)
{
    OrvixConnectService* self = static_cast<OrvixConnectService*>(raw);
    for (int i = 0; i < 4; ++i)
    {
        const CoreString& kept = self->m_KeptAcrossDeleteAll[i];
        if (phase == 0)
            self->m_KeptAcrossDeleteAll[i] = PlayerPrefsGetString(CoreString(kKeptKeys[i]), CoreString());
        // The user id is text, kept when it has any; the others are numbers, kept when they read non-zero.
        else if (kKeptKeys[i] == kCloudUserIdKey ? !kept.empty() : StringToUInt64(kept.c_str()) != 0)
            PlayerPrefsSetString(CoreString(kKeptKeys[i]), kept);
    }
}

uint64_t OrvixConnectService::GetSessionElapsedTime() const
{
    uint64_t elapsed = m_ElapsedTime;
    if ((m_State == kSessionStarted || m_State == kSessionResumed) && m_ForegroundSince != 0)
        elapsed += static_cast<uint64_t>(OrvixEngine::CloudWebService::WallClockMilliseconds()) - m_ForegroundSince;
    return elapsed;
}

void OrvixConnectService::SetSessionState(SessionState newState)
{
    if (newState == m_State || (m_State == kSessionStopped && newState != kSessionStarted))
        return;
    const SessionState previous = m_State;
    const uint64_t now = static_cast<uint64_t>(OrvixEngine::CloudWebService::WallClockMilliseconds());
    m_State = newState;
    bool sessionChanged = false;
    if (newState == kSessionStarted || newState == kSessionResumed)
    {
        if (newState == kSessionStarted)
        {
            m_SessionId = ReadNumber(kSessionIdKey);
            m_ElapsedTime = ReadNumber(kElapsedKey);
            m_BackgroundSince = ReadNumber(kBackgroundKey);
        }
        m_ForegroundSince = now;
        if (m_SessionId == 0 || static_cast<int64_t>(now - m_BackgroundSince) > static_cast<int64_t>(kNewSessionAfterMilliseconds) ||
            m_ElapsedTime == 0)
        {
            m_ElapsedTime = 0;
            m_SessionId = NewSessionIdentifier();
            WriteNumber(kElapsedKey, m_ElapsedTime);
            WriteNumber(kSessionIdKey, m_SessionId);
            sessionChanged = true;
        }
    }
    else if (previous == kSessionStarted || previous == kSessionResumed)
    {
        // Only time in the foreground counts: a quit straight after a pause adds nothing again.
        if (m_ForegroundSince != 0)
            m_ElapsedTime += now - m_ForegroundSince;
        m_BackgroundSince = now;
        WriteNumber(kElapsedKey, m_ElapsedTime);
        WriteNumber(kBackgroundKey, m_BackgroundSince);
    }
    Notify(sessionChanged);
}

void OrvixConnectService::Notify(bool sessionChanged)
{
    GetSessionStateCallbacks().Invoke(static_cast<int32_t>(m_State), m_SessionId, m_ElapsedTime);
    NotifyManagedSessionState(static_cast<int32_t>(m_State), m_SessionId, m_ElapsedTime, sessionChanged);
}

namespace
{
ManagedSessionStateFunction s_ManagedSessionState = nullptr;
ManagedRemoteSettingsFunction s_ManagedRemoteSettings = nullptr;
} // namespace

void SetManagedConnectNotifications(ManagedSessionStateFunction session, ManagedRemoteSettingsFunction remoteSettings)
{
    s_ManagedSessionState = session;
    s_ManagedRemoteSettings = remoteSettings;
}

void NotifyManagedSessionState(int32_t state, uint64_t sessionId, uint64_t elapsedTime, bool sessionChanged)
{
    if (s_ManagedSessionState)
        s_ManagedSessionState(state, sessionId, elapsedTime, sessionChanged);
}

void NotifyManagedRemoteSettingsUpdated()
{
    if (s_ManagedRemoteSettings)
        s_ManagedRemoteSettings();
}

const CoreString& OrvixConnectService::GetCloudUserId()
{
    if (!m_CloudUserId.empty())
        return m_CloudUserId;
    const CoreString stored = PlayerPrefsGetString(CoreString(kCloudUserIdKey), CoreString());
    if (!stored.empty() && stored != "00000000000000000000000000000000")
    {
        m_CloudUserId = stored;
        return m_CloudUserId;
    }
    const CoreString persistent = GetPersistentDataPath();
    const PlayerSettings* player = GetPlayerSettingsPtr();
    const CoreString project = player ? player->cloudProjectId : CoreString();
    CoreString legacy;
    for (const char* folder : {"%s/Orvix/%s/Analytics/values", "%s/Orvix/%s/Cloud/Analytics/values"})
    {
        char path[2048];
        snprintf(path, sizeof(path), folder, persistent.c_str(), project.c_str());
        CoreString text;
        // A file of stored values is small; a huge one is not ours to read whole.
        if (PathIsExistingFile(CoreString(path)) && GetFileLength(CoreString(path)) < (1u << 20) && ReadStringFromFile(&text, CoreString(path)))
        {
            legacy = FindLegacyUserId(text);
            break;
        }
    }
    if (!legacy.empty())
    {
        m_CloudUserId = legacy;
        PlayerPrefsSetString(CoreString(kCloudUserIdKey), m_CloudUserId);
        return m_CloudUserId;
    }
    // A fresh UUID taken as a 128-bit value and written as every such id here: word by word, lowest digit first.
    uint8_t uuid[16];
    CreateUUID(uuid);
    Hash128Words words;
    memcpy(words.words, uuid, sizeof(uuid));
    m_CloudUserId = Hash128ToString(words);
    PlayerPrefsSetString(CoreString(kCloudUserIdKey), m_CloudUserId);
    UserDefaultsSynchronize();
    return m_CloudUserId;
}

OrvixConnectService* GetConnectService()
{
    return g_Service;
}

void CreateConnectService()
{
    if (g_Service == nullptr)
        g_Service = OrvixNew<OrvixConnectService>(kMemCloudService);
}

void DestroyConnectService()
{
    OrvixDelete(g_Service, kMemCloudService);
    g_Service = nullptr;
}
