#pragma once
// The single owner of every playback. Clip playbacks are decoded by a pool of decode workers shared by a
// proportional-share rule (priority times buffer need, minus recent service); a released playback is
// destroyed on the background worker once no worker serves it. The manager's lock guards its arrays and
// the service history; it is never held together with a playback's lock.
#include <atomic>
#include <cstdint>

#include "Modules/Video/VideoPlayback.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"

class VideoClipPlayback;
class VideoPlaybackMgr;

struct VideoDecodeWorker
{
    VideoPlaybackMgr* manager = nullptr;
    Thread thread;
};

// How many decode workers run, and what a worker does as it starts and ends.
class VideoPlatform
{
public:
    virtual ~VideoPlatform() = default;
    virtual int32_t GetDecodeThreadCount() { return 4; }
    virtual void OnDecodeThreadStart(const char* name) { (void)name; }
    virtual void OnDecodeThreadEnd() {}
};
VideoPlatform* GetVideoPlatform();

class VideoPlaybackMgr
{
public:
    explicit VideoPlaybackMgr(int32_t workerCount);
    virtual ~VideoPlaybackMgr();

    VideoPlayback* CreatePlayback(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, int32_t formatCode, bool gpuOutput,
        bool alpha, VideoErrorCallback errorCallback, VideoEndCallback secondCallback, VideoEndCallback endCallback, void* userData);
    void ReleasePlayback(VideoPlayback* playback);
    void RemovePlayback(VideoPlayback* playback);
    void UpdatePlaybacks();
    void StartDecodeWorkers(int32_t count);
    void StopDecodeWorkers(bool join);

    void MarkPaused()
    {
        if (m_Paused)
            m_ResyncAfterPause = true;
        m_Paused = true;
    }
    void ClearPauseFlags() { m_Paused = m_ResyncAfterPause = false; }
    bool IsPaused() const { return m_Paused; }
    bool ResyncAfterPause() const { return m_ResyncAfterPause; }

    int32_t GetWorkerCount() const;
    bool AreWorkersStopping() const { return m_WorkersStopping.load(std::memory_order_acquire); }
    size_t GetClipPlaybackCount() const;
    size_t GetPendingDestructionCount() const;
    size_t GetServiceHistorySize() const;
    // One scheduling decision for the worker (none when nothing needs decoding): marks the winner served.
    VideoClipPlayback* PickPlaybackToDecode(VideoDecodeWorker* worker);

private:
    static void* DecodeWorkerMain(void* worker);
    static void DestroyPlaybackJob(void* playback);
    static void DestroyPlaybackCallback(void* playback);
    void PerformPendingSeek(VideoClipPlayback& playback);
    bool DecodeStep(VideoClipPlayback& playback);
    void JoinStoppedWorkers();

    dynamic_array<VideoDecodeWorker*> m_Workers{kMemVideo};
    dynamic_array<VideoClipPlayback*> m_ClipPlaybacks{kMemVideo};
    dynamic_array<VideoClipPlayback*> m_PendingDestruction{kMemVideo};
    dynamic_array<VideoClipPlayback*> m_ServiceHistory{kMemVideo};
    dynamic_array<VideoPlayback*> m_NativePlaybacks{kMemVideo};
    mutable Mutex m_Lock;
    int32_t m_FrameCapacity = 16;
    int32_t m_WorkerCount;
    bool m_Paused = false;
    bool m_ResyncAfterPause = false;
    std::atomic<bool> m_WorkersStopping{false};
};

// The process-wide manager, made on the first request.
VideoPlaybackMgr* GetVideoPlaybackMgr();
VideoPlayback* CreatePlaybackForUrl(const char* url, bool gpuOutput, VideoErrorCallback errorCallback, VideoEndCallback secondCallback,
    VideoEndCallback endCallback, void* userData);
VideoPlayback* CreatePlaybackForClip(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, int32_t formatCode, bool gpuOutput,
    bool alpha, VideoErrorCallback errorCallback, VideoEndCallback secondCallback, VideoEndCallback endCallback, void* userData);
void ReleaseVideoPlayback(VideoPlayback* playback);
void UpdateVideoPlaybacks();
void MarkVideoPaused();
void ClearVideoPauseFlags();
void DestroyPlaybackManager();
