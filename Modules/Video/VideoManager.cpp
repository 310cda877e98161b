/*
 * Keeps the list of registered video players and drives them once per frame: Update moves the
 * shared clock by the real time passed, then updates the playbacks and after them the players.
 * Pausing remembers which players were running, so that resuming restarts just those. The lists
 * hold bare pointers, so a player has to be taken out with RemoveVideoPlayer before it is
 * destroyed.
 */
#include "Modules/Video/VideoManager.h"

#include <algorithm>

#include "Host/Platform/HostClock.h"
#include "Modules/Video/VideoDecodeShader.h"
#include "Modules/Video/VideoPlayback.h"
#include "Modules/Video/VideoPlaybackMgr.h"
#include "Modules/Video/VideoPlayer.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
VideoManager* s_VideoManager = nullptr;
} // namespace

void CreateVideoManager()
{
    if (s_VideoManager != nullptr)
        return;
    s_VideoManager = OrvixNew<VideoManager>(kMemVideo);
    SetVideoInterface(s_VideoManager);
    // The decode shaders outlive the manager until the modules' shutdown list, ahead of the graphics clean-up.
    FixedCallbackList<void()>& shutdown = GetGlobalCallbacks().cleanup;
    if (!shutdown.IsRegistered(&ReleaseVideoDecodeShaders))
        shutdown.Register(&ReleaseVideoDecodeShaders);
}

void DestroyVideoManager()
{
    // Withdrawn only while it is still this manager, so an interface installed by other code stays
    // in place.
    if (GetVideoInterface() == s_VideoManager)
        SetVideoInterface(nullptr);
    OrvixDelete(s_VideoManager, kMemVideo);
    s_VideoManager = nullptr;
    DestroyPlaybackManager();
}

VideoManager::VideoManager() = default;

void VideoManager::AddVideoPlayer(VideoPlayer* player)
{
    // Refusing duplicates keeps a player from being updated twice in one frame.
    if (player == nullptr || std::find(m_Players.begin(), m_Players.end(), player) != m_Players.end())
    {
        WarningString("VideoManager::AddVideoPlayer() : Invalid VideoPlayer");
        return;
    }
    m_Players.push_back(player);
}

void VideoManager::RemoveVideoPlayer(VideoPlayer* player)
{
    m_Players.erase(std::remove(m_Players.begin(), m_Players.end(), player), m_Players.end());
    // A player left in this list would have Play called on it at the next resume, even after its
    // destruction.
    m_PausedPlayers.erase(std::remove(m_PausedPlayers.begin(), m_PausedPlayers.end(), player), m_PausedPlayers.end());
}

void VideoManager::CompositeRenderTextures()
{
    for (VideoPlayer* player : m_Players)
    {
        RenderTexture* target = player->GetTargetTexture();
        if (player->GetRenderMode() == VideoPlayer::kRenderRenderTexture && !player->IsOutputTheTarget() && target != nullptr)
            player->CompositeToTarget(static_cast<float>(target->GetDataWidth()), static_cast<float>(target->GetDataHeight()));
    }
}

void VideoManager::SetPaused(bool paused)
{
    if (paused)
    {
        for (VideoPlayer* player : m_Players)
        {
            VideoPlayback* playback = player->GetPlayback();
            // Playbacks that are not running are passed over, so a player that was already stopped
            // or paused does not start on resume.
            if (playback == nullptr || !playback->IsPlaying())
                continue;
            playback->Pause();
            player->SetPlayPending(false);
            player->ClearPendingSeek();
            if (player->IsAddedToManager())
                m_PausedPlayers.push_back(player);
        }
        MarkVideoPaused();
        if (TimeManager* time = GetTimeManagerPtr())
            m_Clock.time += time->GetDeltaTime();
        return;
    }
    dynamic_array<VideoPlayer*> resumed(kMemVideo);
    // Swapped out first, so that m_PausedPlayers is empty and free to change while Play runs.
    resumed.swap(m_PausedPlayers);
    for (VideoPlayer* player : resumed)
        player->Play();
    ClearVideoPauseFlags();
    m_Clock.ResetState();
    // A negative value makes the next Update measure zero: if the last update was at 10.0 and the
    // next comes at 25.0, the clock advances by 0 and not by 15 seconds.
    m_LastRealTime = -1.0;
}

void VideoManager::Update()
{
    const double now = GetTimeSinceStartup();
    const double last = m_LastRealTime < 0.0 ? now : m_LastRealTime;
    m_LastRealTime = now;
    m_Clock.Advance(now - last);
    UpdateVideoPlaybacks();
    // Headless, the clock does not move while background work runs: each player's frame waits for it.
    if (host::HostClock::Get().Mode() == host::ClockMode::Virtual)
        for (VideoPlayer* player : m_Players)
            player->AwaitBackgroundWork();
    // A player's update may stop it and so leave the list.
    dynamic_array<VideoPlayer*> players(m_Players);
    // The copy may still hold players that an earlier one's update removed, so each is looked up
    // in the live list before it is touched. One added meanwhile waits for the next Update.
    for (VideoPlayer* player : players)
        if (std::find(m_Players.begin(), m_Players.end(), player) != m_Players.end())
            player->Update();
}

VideoManager* GetVideoManager() { return s_VideoManager; }
