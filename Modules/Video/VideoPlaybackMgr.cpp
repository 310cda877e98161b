/*
 * Creates, updates and frees playbacks, and decodes clip playbacks on worker threads. A native
 * playback is used when the factory accepts the format; otherwise a clip playback is made and the
 * workers are started. Each worker picks a clip under the manager's lock, marks it as served, then
 * seeks, rewinds and decodes under the clip's own lock. The per-frame update services the
 * playbacks outside the manager's lock and destroys removed clips once no worker serves them. The
 * free functions at the end share one manager, made on first use.
 */
#include "Modules/Video/VideoPlaybackMgr.h"
#include "Modules/Video/AVFoundationVideoPlayback.h"

#include <algorithm>

#include "Modules/Video/VideoClipPlayback.h"
#include "Modules/Video/VideoMedia.h"
#include "Modules/Video/VideoMediaOutput.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"

namespace
{
VideoPlaybackMgr* s_Manager = nullptr;

template<class T>
void RemoveAll(dynamic_array<T*>& array, T* value)
{
    // Removes every occurrence, which the service history needs because a clip can be in it many
    // times.
    array.erase(std::remove(array.begin(), array.end(), value), array.end());
}
} // namespace

VideoPlatform* GetVideoPlatform()
{
    static VideoPlatform s_Platform;
    return &s_Platform;
}

// Only reserves room, with a negative count taken as 0. The threads start when the first clip
// playback is created.
VideoPlaybackMgr::VideoPlaybackMgr(int32_t workerCount) : m_WorkerCount(workerCount) { m_Workers.reserve(static_cast<size_t>(std::max(0, workerCount))); }

VideoPlaybackMgr::~VideoPlaybackMgr()
{
    // Workers must be joined before anything is deleted, because they use the clip playbacks and
    // this manager's lock.
    StopDecodeWorkers(true);
    for (VideoClipPlayback* playback : m_ClipPlaybacks)
        OrvixDelete(playback, kMemVideo);
    for (VideoClipPlayback* playback : m_PendingDestruction)
        OrvixDelete(playback, kMemVideo);
    for (VideoPlayback* playback : m_NativePlaybacks)
        OrvixDelete(playback, kMemVideo);
    m_ClipPlaybacks.clear();
    m_PendingDestruction.clear();
    m_NativePlaybacks.clear();
    m_ServiceHistory.clear();
}

int32_t VideoPlaybackMgr::GetWorkerCount() const
{
    // The count includes workers that were told to quit but have not been collected yet.
    Mutex::AutoLock lock(m_Lock);
    return static_cast<int32_t>(m_Workers.size());
}

size_t VideoPlaybackMgr::GetClipPlaybackCount() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_ClipPlaybacks.size();
}

size_t VideoPlaybackMgr::GetPendingDestructionCount() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_PendingDestruction.size();
}

size_t VideoPlaybackMgr::GetServiceHistorySize() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_ServiceHistory.size();
}

// Returns null for an empty path or a playback that fails to open. A returned playback is owned by
// the manager and goes back through ReleasePlayback. The error callback is handed to native
// playbacks only.
VideoPlayback* VideoPlaybackMgr::CreatePlayback(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, int32_t formatCode,
    bool gpuOutput, bool alpha, VideoErrorCallback errorCallback, VideoEndCallback secondCallback, VideoEndCallback endCallback, void* userData)
{
    if (path == nullptr || path[0] == 0)
        return nullptr;
    VideoNativePlaybackFactory& factory = GetNativePlaybackFactory();
    if (factory.CanCreatePlayback(formatCode, gpuOutput))
    {
        VideoPlayback* native = factory.CreatePlayback(path, offset, size, static_cast<uint32_t>(m_FrameCapacity), formatCode, gpuOutput, alpha,
            errorCallback, secondCallback, endCallback, userData);
        // Once the factory has accepted the format there is no second try with a clip playback: a
        // failure here ends the call.
        if (native == nullptr)
            return nullptr;
        if (native->GetStatus() != 0)
        {
            OrvixDelete(native, kMemVideo);
            return nullptr;
        }
        Mutex::AutoLock lock(m_Lock);
        m_NativePlaybacks.push_back(native);
        return native;
    }
    VideoClipPlayback* playback = OrvixNew<VideoClipPlayback>(kMemVideo, path, alternatePath, offset, size, static_cast<uint32_t>(m_FrameCapacity),
        formatCode, gpuOutput, alpha, secondCallback, endCallback, userData);
    if (playback == nullptr)
        return nullptr;
    // The playback is not listed yet, so no worker can know it and it can be deleted directly.
    if (playback->GetMedia() == nullptr || playback->GetStatus() != 0)
    {
        OrvixDelete(playback, kMemVideo);
        return nullptr;
    }
    // Stopping workers are joined first, without the lock they may be waiting for.
    StartDecodeWorkers(m_WorkerCount);
    Mutex::AutoLock lock(m_Lock);
    m_ClipPlaybacks.push_back(playback);
    return playback;
}

void VideoPlaybackMgr::ReleasePlayback(VideoPlayback* playback)
{
    if (playback == nullptr)
        return;
    // A playback that cannot go yet only gets the request and stays in its list.
    if (!playback->CanReleaseNow())
    {
        playback->RequestRelease();
        return;
    }
    RemovePlayback(playback);
    bool empty = false;
    {
        Mutex::AutoLock lock(m_Lock);
        empty = m_ClipPlaybacks.empty() && m_NativePlaybacks.empty();
    }
    // Without a join, so the caller does not wait for a decode in progress; UpdatePlaybacks
    // collects the threads later.
    if (empty)
        StopDecodeWorkers(false);
}

void VideoPlaybackMgr::RemovePlayback(VideoPlayback* playback)
{
    playback->StopPlayback();
    VideoPresentationClock& clock = playback->GetPresentationClock();
    const int32_t previous = clock.GetState();
    clock.SetState(VideoPresentationClock::kStopped);
    clock.OnStopped(previous);
    Mutex::AutoLock lock(m_Lock);
    VideoClipPlayback* clip = nullptr;
    for (VideoClipPlayback* candidate : m_ClipPlaybacks)
        if (candidate == playback)
            clip = candidate;
    if (clip != nullptr)
    {
        RemoveAll(m_ClipPlaybacks, clip);
        // The history holds raw pointers, and trimming it writes through them, so a removed clip
        // must leave it as well.
        RemoveAll(m_ServiceHistory, clip);
        // A worker may still be decoding this clip, so deletion waits for UpdatePlaybacks. Native
        // playbacks are never given to the workers and are deleted at once below.
        m_PendingDestruction.push_back(clip);
        return;
    }
    for (VideoPlayback* native : m_NativePlaybacks)
    {
        if (native == playback)
        {
            RemoveAll(m_NativePlaybacks, native);
            OrvixDelete(native, kMemVideo);
            return;
        }
    }
}

void VideoPlaybackMgr::JoinStoppedWorkers()
{
    dynamic_array<VideoDecodeWorker*> stopping(kMemVideo);
    {
        Mutex::AutoLock lock(m_Lock);
        // The list is taken out under the lock but the wait happens without it: a worker needs the
        // same lock to pick a clip, so waiting while holding it could block both sides for good.
        stopping.swap(m_Workers);
    }
    for (VideoDecodeWorker* worker : stopping)
    {
        worker->thread.WaitForExit(true);
        OrvixDelete(worker, kMemVideo);
    }
}

void VideoPlaybackMgr::StartDecodeWorkers(int32_t count)
{
    // An earlier stop without a join may have left threads that are still ending. They are joined
    // before the flag is cleared, so old and new workers do not mix.
    if (m_WorkersStopping.load(std::memory_order_acquire))
    {
        JoinStoppedWorkers();
        m_WorkersStopping.store(false, std::memory_order_release);
    }
    Mutex::AutoLock lock(m_Lock);
    // Existing workers are kept, so calling this for each new clip playback starts threads only
    // the first time.
    if (!m_Workers.empty() || count <= 0)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        VideoDecodeWorker* worker = OrvixNew<VideoDecodeWorker>(kMemVideo);
        // Set before Run, since the thread reads it as soon as it starts.
        worker->manager = this;
        worker->thread.SetName("OrvixVideo");
        m_Workers.push_back(worker);
        worker->thread.Run(&DecodeWorkerMain, worker, 0, -1);
    }
}

void VideoPlaybackMgr::StopDecodeWorkers(bool join)
{
    {
        Mutex::AutoLock lock(m_Lock);
        // The flag tells UpdatePlaybacks to collect the threads. With a join they are all gone on
        // return, so it stays clear.
        m_WorkersStopping.store(!join, std::memory_order_release);
        for (VideoDecodeWorker* worker : m_Workers)
            worker->thread.SignalQuit();
    }
    if (join)
        JoinStoppedWorkers();
}

// Chooses the clip that most needs a decode, or null when none can use one. The winner is marked
// as served before the lock is released, so two workers cannot hold the same clip.
VideoClipPlayback* VideoPlaybackMgr::PickPlaybackToDecode(VideoDecodeWorker* worker)
{
    Mutex::AutoLock lock(m_Lock);
    struct Entry
    {
        float priority;
        float buffered;
        float share;
        VideoClipPlayback* playback;
    };
    dynamic_array<Entry> candidates(kMemTempAlloc);
    // Playing clips come first. Only if none of them needs work does the second pass admit clips
    // that are not playing, which lets them seek or fill their buffers.
    for (int pass = 0; pass < 2 && candidates.empty(); ++pass)
    {
        for (VideoClipPlayback* playback : m_ClipPlaybacks)
        {
            if (!playback->IsOpened() || playback->servingWorker.load(std::memory_order_acquire) != nullptr || (pass == 0 && !playback->IsPlaying()))
                continue;
            VideoMediaOutput* output = playback->GetOutput();
            const bool seek = playback->seekTargetFrame.load(std::memory_order_acquire) != -1;
            const bool rewind = playback->rewindRequested.load(std::memory_order_acquire);
            // A seek or rewind qualifies a clip even when its output has no room for another
            // frame.
            if (!seek && !rewind && !(output != nullptr && output->CanDecodeFrame()))
                continue;
            const float rate = playback->GetFrameRate();
            // Seconds of video ready to show: 6 frames at 30 per second give 0.2. A clip with a
            // pending seek counts as empty, since its ready frames will be discarded.
            const float buffered = seek || output == nullptr || !(rate > 0.0f) ? 0.0f : static_cast<float>(output->GetReadyFrameCount()) / rate;
            candidates.push_back({playback->decodePriority, buffered, static_cast<float>(playback->recentServiceCount), playback});
        }
    }
    if (candidates.empty())
        return nullptr;
    float largest = 0.0f, recent = 0.0f;
    for (const Entry& e : candidates)
    {
        largest = std::max(largest, e.buffered);
        recent += e.share;
    }
    // Twice the largest buffer, and at least 2, so even the fullest clip keeps half of its
    // priority as weight.
    const float M = 2.0f * std::max(1.0f, largest);
    float weights = 0.0f;
    for (const Entry& e : candidates)
        weights += e.priority * (M - e.buffered) / M;
    VideoClipPlayback* winner = nullptr;
    float best = -1.0f;
    for (const Entry& e : candidates)
    {
        const float weight = e.priority * (M - e.buffered) / M;
        // The share a clip deserves minus the share it recently got. With equal priorities,
        // buffers of 0 and 0.5 s and service counts of 3 and 1, M is 2 and the weights are 1 and
        // 0.75. The scores are 0.57 - 0.75 = -0.18 and 0.43 - 0.25 = 0.18, so the second clip wins
        // despite its fuller buffer.
        const float score = (weights > 0.0f ? weight / weights : 0.0f) - e.share / std::max(1.0f, recent);
        if (score > best)
        {
            best = score;
            winner = e.playback;
        }
    }
    winner->servingWorker.store(worker, std::memory_order_release);
    // A lone clip has nobody to share with, so no history is recorded for it.
    if (m_ClipPlaybacks.size() > 1)
    {
        m_ServiceHistory.insert(m_ServiceHistory.begin(), winner);
        ++winner->recentServiceCount;
        // Newest entries are at the front, and the window is 60 per clip, so 120 for two clips.
        // The count is lowered before its entry is dropped, which keeps recentServiceCount in line
        // with the history.
        while (m_ServiceHistory.size() > 60 * m_ClipPlaybacks.size())
        {
            --m_ServiceHistory.back()->recentServiceCount;
            m_ServiceHistory.pop_back();
        }
    }
    return winner;
}

// Runs on a worker that holds the clip's lock. The caller's callback is not run here; it is queued
// with its result in completedSeeks.
void VideoPlaybackMgr::PerformPendingSeek(VideoClipPlayback& playback)
{
    if (!playback.IsOpened())
        return;
    VideoClipMedia* media = playback.GetMedia();
    // Frames decoded before the seek belong to the old position and must not be shown after it.
    playback.GetOutput()->DiscardFrames();
    const int64_t frame = playback.seekTargetFrame.load(std::memory_order_acquire);
    const bool ok = media->SeekToFrame(frame);
    // The time is -1 when the seek failed or when seekKeepsClock is set.
    const double time = ok && !playback.seekKeepsClock ? media->FrameToTime(frame) : -1.0;
    playback.completedSeeks.push_back({playback.workerSeekCallback, playback.workerSeekUserData, time});
    playback.seekKeepsClock = false;
    playback.workerSeekCallback = nullptr;
    playback.workerSeekUserData = nullptr;
    // The target is cleared only after the request's fields have been used and reset, and the
    // completion flag is raised last, so whoever sees the flag finds the record already queued.
    playback.seekTargetFrame.store(-1, std::memory_order_seq_cst);
    playback.completionsPending.store(true, std::memory_order_seq_cst);
}

// Decodes at most one frame. The result tells the worker whether to go on at once (true) or to
// sleep first (false).
bool VideoPlaybackMgr::DecodeStep(VideoClipPlayback& playback)
{
    if (playback.workerCallback != nullptr)
    {
        VideoEndCallback callback = playback.workerCallback;
        // Cleared before the call, so the callback runs once and may store a successor.
        playback.workerCallback = nullptr;
        callback(playback.workerCallbackData);
    }
    if (!playback.IsOpened())
        return false;
    VideoMediaOutput* output = playback.GetOutput();
    int64_t index = 0;
    if (!output->DecodeNextFrame(playback, index))
        return false;
    if (playback.IsPlaying())
        playback.SubmitFrameAudio(nullptr);
    bool rewind = false;
    if (output->UsesFrameQueue())
    {
        const int64_t n = playback.GetFrameCount();
        // The rewind is requested as soon as the last frame is decoded: index 99 of 100. The
        // worker carries it out before its next decode of this clip, and a clip with a single
        // frame is never rewound.
        if (index >= n - 1 && playback.GetLoop() && index != 0 && n >= 2)
        {
            rewind = !playback.rewindRequested.load(std::memory_order_acquire);
            playback.rewindRequested.store(true, std::memory_order_seq_cst);
        }
    }
    // Past the media's end a decode gives nothing and hands its frame straight back, so the pick would
    // choose this clip again at once for as long as it stays open there: no progress, and the worker
    // sleeps. A rewind it has just asked for is taken up without the sleep.
    auto* memory = dynamic_cast<VideoMediaMemoryOutput*>(output);
    return memory == nullptr || !memory->LastDecodeGaveNothing() || rewind;
}

void* VideoPlaybackMgr::DecodeWorkerMain(void* data)
{
    VideoDecodeWorker* worker = static_cast<VideoDecodeWorker*>(data);
    VideoPlaybackMgr* manager = worker->manager;
    GetVideoPlatform()->OnDecodeThreadStart("OrvixVideo");
    while (!worker->thread.IsQuitSignalled())
    {
        VideoClipPlayback* playback = manager->PickPlaybackToDecode(worker);
        if (playback != nullptr)
        {
            bool progress = false;
            {
                Mutex::AutoLock lock(playback->GetLock());
                // The order matters: a seek first, then a rewind, then the decode, so the new
                // frame comes from the new position.
                if (playback->seekTargetFrame.load(std::memory_order_acquire) != -1)
                    manager->PerformPendingSeek(*playback);
                // If the rewind fails the request stays set and is tried again on the clip's next
                // turn.
                if (playback->rewindRequested.load(std::memory_order_acquire) && playback->GetMedia() != nullptr && playback->GetMedia()->Rewind())
                    playback->rewindRequested.store(false, std::memory_order_seq_cst);
                progress = manager->DecodeStep(*playback);
                // Released while the clip's lock is still held. DestroyPlaybackJob takes the same
                // lock, so it cannot pass before this block ends.
                playback->servingWorker.store(nullptr, std::memory_order_release);
            }
            if (!progress)
                ThreadSleep(0.001);
            continue;
        }
        bool busy = false;
        {
            Mutex::AutoLock lock(manager->m_Lock);
            // With an open clip playing, room for a frame may appear soon, so the worker looks
            // again after a short sleep; otherwise it sleeps a hundred times longer.
            for (VideoClipPlayback* clip : manager->m_ClipPlaybacks)
                busy = busy || (clip->IsPlaying() && clip->IsOpened());
        }
        ThreadSleep(busy ? 0.001 : 0.1);
    }
    GetVideoPlatform()->OnDecodeThreadEnd();
    return nullptr;
}

void VideoPlaybackMgr::DestroyPlaybackCallback(void* data) { OrvixDelete(static_cast<VideoClipPlayback*>(data), kMemVideo); }

void VideoPlaybackMgr::DestroyPlaybackJob(void* data)
{
    VideoClipPlayback* playback = static_cast<VideoClipPlayback*>(data);
    {
        // The lock is part of the playback, so this block must end before the playback is deleted
        // below.
        Mutex::AutoLock lock(playback->GetLock());
        if (VideoClipMedia* media = playback->GetMedia())
            media->Stop();
        if (VideoMediaOutput* output = playback->GetOutput())
            output->ReleaseFrames();
    }
    // Deletion is handed to the background worker's callbacks, or done here when there is no
    // worker or the queue refuses it.
    if (GetBackgroundWorker() == nullptr || !BackgroundWorkerEnqueueCallback(&DestroyPlaybackCallback, playback))
        DestroyPlaybackCallback(playback);
}

void VideoPlaybackMgr::UpdatePlaybacks()
{
    // While workers are ending, a call only collects the finished ones. Playback updates and
    // pending deletions wait until a later call finds the flag clear.
    if (m_WorkersStopping.load(std::memory_order_acquire))
    {
        Mutex::AutoLock lock(m_Lock);
        for (size_t i = 0; i < m_Workers.size();)
        {
            if (!m_Workers[i]->thread.IsRunning())
            {
                m_Workers[i]->thread.WaitForExit(false);
                OrvixDelete(m_Workers[i], kMemVideo);
                m_Workers.erase(m_Workers.begin() + static_cast<long>(i));
            }
            else
                ++i;
        }
        m_WorkersStopping.store(!m_Workers.empty(), std::memory_order_release);
        return;
    }
    // The lists are copied so that UpdatePlayback runs without the manager's lock, and the workers
    // can go on picking clips meanwhile.
    dynamic_array<VideoPlayback*> playbacks(kMemTempAlloc);
    {
        Mutex::AutoLock lock(m_Lock);
        for (VideoClipPlayback* playback : m_ClipPlaybacks)
            playbacks.push_back(playback);
        for (VideoPlayback* playback : m_NativePlaybacks)
            playbacks.push_back(playback);
    }
    for (VideoPlayback* playback : playbacks)
    {
        playback->UpdatePlayback();
        // One step per request: each playback that can step moves on by a frame and its clock is
        // set to the new position, then the flag is cleared.
        if (m_ResyncAfterPause && playback->CanStep())
        {
            playback->StepForward();
            playback->GetPresentationClock().SetTime(playback->GetTime());
        }
    }
    m_ResyncAfterPause = false;
    Mutex::AutoLock lock(m_Lock);
    for (size_t i = 0; i < m_PendingDestruction.size();)
    {
        VideoClipPlayback* playback = m_PendingDestruction[i];
        // The clip has left m_ClipPlaybacks, so no worker can pick it again. Once this is null it
        // stays null, and until then the clip waits for a later update.
        if (playback->servingWorker.load(std::memory_order_acquire) != nullptr)
        {
            ++i;
            continue;
        }
        JobCompletionFence fence = {nullptr, 0};
        if (GetBackgroundWorker() != nullptr)
            fence = BackgroundWorkerScheduleJob(&DestroyPlaybackJob, playback, playback->GetOpenJob());
        // A null group means that nothing was scheduled, so the job runs here. The manager's lock
        // is held at this point, so the job must not take it.
        if (fence.group == nullptr)
            DestroyPlaybackJob(playback);
        m_PendingDestruction.erase(m_PendingDestruction.begin() + static_cast<long>(i));
    }
}

VideoPlaybackMgr* GetVideoPlaybackMgr() { return s_Manager; }

namespace
{
VideoPlaybackMgr& EnsureManager()
{
    // The manager is made by the first create call. The release, update and pause functions below
    // do nothing until then.
    if (s_Manager == nullptr)
        s_Manager = OrvixNew<VideoPlaybackMgr>(kMemVideo, GetVideoPlatform()->GetDecodeThreadCount());
    return *s_Manager;
}
} // namespace

VideoPlayback* CreatePlaybackForUrl(const char* url, bool gpuOutput, VideoErrorCallback errorCallback, VideoEndCallback secondCallback,
    VideoEndCallback endCallback, void* userData)
{
    const int32_t code = ClassifyVideoPath(url);
    // A URL serves as both path and alternate path, with no offset, size or alpha.
    return EnsureManager().CreatePlayback(url, url, 0, 0, code, gpuOutput, false, errorCallback, secondCallback, endCallback, userData);
}

VideoPlayback* CreatePlaybackForClip(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, int32_t formatCode, bool gpuOutput,
    bool alpha, VideoErrorCallback errorCallback, VideoEndCallback secondCallback, VideoEndCallback endCallback, void* userData)
{
    return EnsureManager().CreatePlayback(path, alternatePath, offset, size, formatCode, gpuOutput, alpha, errorCallback, secondCallback, endCallback,
        userData);
}

void ReleaseVideoPlayback(VideoPlayback* playback)
{
    if (playback == nullptr)
        return;
    // Checked here as well as in the manager, so a release can be deferred even when no manager
    // exists.
    if (!playback->CanReleaseNow())
    {
        playback->RequestRelease();
        return;
    }
    if (s_Manager != nullptr)
        s_Manager->ReleasePlayback(playback);
}

void UpdateVideoPlaybacks()
{
    if (s_Manager != nullptr)
        s_Manager->UpdatePlaybacks();
}

void MarkVideoPaused()
{
    if (s_Manager != nullptr)
        s_Manager->MarkPaused();
}

void ClearVideoPauseFlags()
{
    if (s_Manager != nullptr)
        s_Manager->ClearPauseFlags();
}

void DestroyPlaybackManager()
{
    // The destructor joins the workers and deletes every playback still listed, so pointers from
    // the create functions are invalid afterwards. With the pointer reset, a later create call
    // makes a new manager.
    OrvixDelete(s_Manager, kMemVideo);
    s_Manager = nullptr;
}
