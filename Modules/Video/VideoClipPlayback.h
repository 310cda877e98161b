#pragma once
// The engine's own playback of a WebM clip: the media opens on the background worker, the playback
// manager's decode workers decode ahead into the output and carry out seeks under the playback's lock,
// and the main thread presents the frame of the clock's time. Seek completions come back through a queue
// that the per-frame update drains outside the lock.
#include <atomic>
#include <cstdint>
#include <utility>

#include "Modules/Video/VideoPlayback.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Foundation/Threads/Mutex.h"

class VideoClipMedia;
class VideoMediaOutput;
struct VideoDecodeWorker;

class VideoClipPlayback : public VideoPlayback
{
public:
    class VideoClipPresentationClock : public VideoPresentationClock
    {
    public:
        double GetClockTime() const override;
        double GetRate() const override { return m_Rate; }
        void OnStarted(int32_t previous) override;
        void OnPaused(int32_t previous) override;
        void OnTimeSet(double unscaledTime) override;
        void SetRateValue(double rate) { m_Rate = rate; }

    private:
        double m_StartRealTime = 0.0;
        double m_PauseRealTime = 0.0;
        double m_Rate = 1.0;
    };

    struct CompletedSeek
    {
        VideoSeekCallback callback;
        void* userData;
        double time;
    };

    // The decode workers' completed seeks in arrival order, kept in blocks of 170 entries under the video
    // label; a delivery swaps the whole queue out, so entries are only ever appended and read.
    class CompletedSeekQueue
    {
    public:
        enum : size_t
        {
            kBlockEntries = 170
        };

        CompletedSeekQueue() = default;
        CompletedSeekQueue(const CompletedSeekQueue&) = delete;
        CompletedSeekQueue& operator=(const CompletedSeekQueue&) = delete;
        ~CompletedSeekQueue() { clear(); }

        void push_back(const CompletedSeek& entry);
        void clear();
        void swap(CompletedSeekQueue& other) noexcept
        {
            m_Blocks.swap(other.m_Blocks);
            std::swap(m_Size, other.m_Size);
        }
        bool empty() const { return m_Size == 0; }
        size_t size() const { return m_Size; }
        const CompletedSeek& operator[](size_t i) const { return m_Blocks[i / kBlockEntries][i % kBlockEntries]; }
        const CompletedSeek& back() const { return (*this)[m_Size - 1]; }

    private:
        dynamic_array<CompletedSeek*> m_Blocks{kMemVideo};
        size_t m_Size = 0;
    };

    VideoClipPlayback(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, uint32_t capacity, int32_t formatCode,
        bool gpuOutput, bool alpha, VideoEndCallback workerCallback, VideoEndCallback endCallback, void* userData);
    ~VideoClipPlayback() override;

    bool IsPlaying() const override { return m_Clock.GetState() == VideoPresentationClock::kRunning; }
    bool CanResync() const override { return true; }
    double GetTime() const override;
    bool CanStep() const override { return true; }
    bool GetLoop() const override { return m_Looping.load(std::memory_order_acquire); }
    void SetLoop(bool loop) override { m_Looping.store(loop, std::memory_order_release); }
    uint32_t GetWidth() const override { return m_Width; }
    uint32_t GetHeight() const override { return m_Height; }
    float GetFrameRate() const override;
    float GetDuration() const override;
    int64_t GetFrameCount() const override;
    int32_t GetAlphaMode() const override;
    int32_t GetStatus() const override { return m_Status.load(std::memory_order_acquire); }
    bool IsReady() const override;
    bool PresentCurrentFrame(Texture* texture, int64_t& frameIndex) override { return PresentFrameAtTime(texture, frameIndex, GetTime()); }
    bool PresentFrameAtTime(Texture* texture, int64_t& frameIndex, double time) override;
    bool PresentNextFrame(Texture* texture, int64_t& frameIndex) override;
    uint16_t GetNumAudioTracks() const override;
    CoreString GetAudioLanguageCode(uint16_t track) const override;
    uint16_t GetNumAudioChannels(uint16_t track) const override;
    bool SupportsDirectAudio() const override { return false; }
    float GetDirectAudioVolume(uint16_t) const override { return 0.0f; }
    void SetDirectAudioVolume(uint16_t, float) override {}
    bool GetDirectAudioMute(uint16_t) const override { return false; }
    void SetDirectAudioMute(uint16_t, bool) override {}
    uint32_t GetPixelAspectRatioNumerator() const override;
    uint32_t GetPixelAspectRatioDenominator() const override;
    void UpdatePlayback() override;
    // An open that failed completes no more, so such a playback goes at once like an opened one.
    bool CanReleaseNow() const override { return m_Opened.load(std::memory_order_acquire) || GetStatus() == 2; }
    void RequestRelease() override { m_ReleaseRequested.store(true, std::memory_order_release); }
    void StartPlayback() override {}
    void PausePlayback() override {}
    void StopPlayback() override;
    void SeekToTime(VideoSeekCallback callback, void* userData, double time) override;
    void SeekToFrame(int64_t frame, VideoSeekCallback callback, void* userData) override;
    void StepForward() override;
    float GetRate() const override { return static_cast<float>(m_Clock.GetRate()); }
    void SetRate(float rate) override { m_Clock.SetRateValue(rate); }
    VideoPresentationClock& GetPresentationClock() override { return m_Clock; }
    bool SetupAudioTrack(uint16_t track) override;
    // A seek whose completion leaves the clock where it is (the output's skip ahead).
    void SkipToTime(VideoSeekCallback callback, void* userData, double time);
    // Headless runs on the virtual clock only: blocks until the background work the next presented frame
    // depends on is done (the open, the first fill, the frame for the clock's time), so that what a frame
    // shows does not depend on how fast the frames before it were drawn. Not one of the playback's virtual
    // operations, whose order is fixed.
    void AwaitBackgroundWork();

    // What the decode workers and the manager use, under the playback's lock unless noted.
    Mutex& GetLock() { return m_Lock; }
    bool IsOpened() const { return m_Opened.load(std::memory_order_acquire); }
    VideoClipMedia* GetMedia() const { return m_Media.load(std::memory_order_acquire); }
    VideoMediaOutput* GetOutput() const { return m_Output.load(std::memory_order_acquire); }
    JobCompletionFence GetOpenJob() const { return m_OpenJob; }
    // The audio decoded with a frame goes to the sinks: frame null hands over what the media decoded
    // since the last hand-over (a decode worker's step).
    void SubmitFrameAudio(void* frame);

private:
    struct OpenRequest;
    static void OpenJob(void* request);
    static void OpenCompleted(void* request);
    void CheckEndOfClip();
    void DeliverCompletions();

    std::atomic<bool> m_Opened{false};

public:
    std::atomic<VideoDecodeWorker*> servingWorker{nullptr};

private:
    Mutex m_Lock;

public:
    std::atomic<int64_t> seekTargetFrame{-1};
    std::atomic<bool> rewindRequested{false};
    bool seekKeepsClock = false;
    CompletedSeekQueue completedSeeks;
    std::atomic<bool> completionsPending{false};

private:
    // Written by the open job on the background worker, read by the main thread and the workers.
    std::atomic<VideoClipMedia*> m_Media{nullptr};
    std::atomic<VideoMediaOutput*> m_Output{nullptr};
    VideoClipPresentationClock m_Clock;
    uint32_t m_Width = 0, m_Height = 0;

public:
    float decodePriority = 1.0f;
    // The manager's count of recent steps given to this playback, which lowers its claim on a worker.
    int32_t recentServiceCount = 0;

private:
    std::atomic<bool> m_Looping{false};
    std::atomic<int32_t> m_Status{0};
    VideoEndCallback m_EndCallback = nullptr;
    void* m_EndUserData = nullptr;

public:
    VideoEndCallback workerCallback = nullptr;
    void* workerCallbackData = nullptr;
    VideoSeekCallback workerSeekCallback = nullptr;
    void* workerSeekUserData = nullptr;

private:
    std::atomic<bool> m_ReleaseRequested{false};
    double m_LastEndCheckTime = -1.0;
    JobCompletionFence m_OpenJob = {nullptr, 0};
    OpenRequest* m_Request = nullptr;
};

// The media type of a path or URL, by its extension and scheme.
int32_t ClassifyVideoPath(const char* path);
bool CanPlayPath(const char* path);
