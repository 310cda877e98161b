#include "Modules/Video/VideoManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
VideoManager* s_VideoManager = nullptr;

void CreateVideoManager(void*)
{
    if (s_VideoManager == nullptr)
        s_VideoManager = OrvixNew<VideoManager>(kMemVideo);
}

void DestroyVideoManager(void*)
{
    OrvixDelete(s_VideoManager, kMemVideo);
    s_VideoManager = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_VideoManagerRegistrar(&CreateVideoManager, &DestroyVideoManager, 0);
} // namespace

VideoManager::VideoManager() = default;

// No player can register in this engine, so there is no picture to copy.
void VideoManager::CompositeRenderTextures() {}

void VideoManager::SetPaused(bool paused)
{
    if (paused)
    {
        if (TimeManager* time = GetTimeManagerPtr())
            m_Clock.time += time->GetDeltaTime();
        return;
    }
    m_PausedPlayers.clear();
    m_Clock.ResetState();
    m_LastRealTime = -1.0;
}

void VideoManager::Update()
{
    const double now = GetTimeSinceStartup();
    const double last = m_LastRealTime < 0.0 ? now : m_LastRealTime;
    m_LastRealTime = now;
    m_Clock.Advance(now - last);
}

VideoManager* GetVideoManager() { return s_VideoManager; }
