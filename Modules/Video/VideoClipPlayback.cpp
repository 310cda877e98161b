/*
 * Runs one playback from open to teardown. The constructor picks a media and opens it in a
 * background job; OpenJob creates the output, and OpenCompleted finishes the open and sets up the
 * audio tracks. After that, UpdatePlayback delivers finished seeks and watches for the end of the
 * clip, while the present calls take frames from the output for a given clock time. A status of 2
 * marks a failed open. Media, output, status and seek target are atomics shared with the workers;
 * m_Lock guards the seek details and the handing over or freeing of the media.
 */
#include "Modules/Video/VideoClipPlayback.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Host/Platform/HostClock.h"
#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VideoMedia.h"
#include "Modules/Video/VideoMediaOutput.h"
#include "Modules/Video/VideoPlaybackMgr.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// The spacing of doubles just above 1.0. GetTime and CheckEndOfClip subtract the same value, so a
// time clamped to the end compares as having reached it.
const double kDoubleEpsilon = 2.220446049250313e-16;

// Takes a length because the extension may be followed by a query instead of a terminator.
// Comparing lengths first keeps "mp" from matching "mp4".
bool EqualsIgnoringCase(const char* a, size_t length, const char* b) { return std::strlen(b) == length && strncasecmp(a, b, length) == 0; }
} // namespace

// Judges by the text of the path alone and opens nothing. The extension is tried first, then the
// scheme.
int32_t ClassifyVideoPath(const char* path)
{
    if (path == nullptr)
        return kVideoMediaTypeUnknownLocal;
    // Cuts off a query: "clips/a.webm?x=1" is examined as its first 12 characters.
    const char* end = std::strrchr(path, '?');
    const size_t length = end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path);
    size_t dot = length;
    for (size_t i = length; i > 0; --i)
    {
        if (path[i - 1] == '.')
        {
            dot = i - 1;
            break;
        }
        // Stops at the last slash, so a dot in a folder name is not taken for an extension:
        // "/a.b/movie" has none.
        if (path[i - 1] == '/')
            break;
    }
    const char* extension = dot < length ? path + dot + 1 : path + length;
    const size_t extensionLength = dot < length ? length - dot - 1 : 0;
    for (const char* native : {"mov", "dv", "mp4", "m4v", "mpg", "mpeg"})
        if (EqualsIgnoringCase(extension, extensionLength, native))
            return kVideoMediaTypeNative;
    if (EqualsIgnoringCase(extension, extensionLength, "ogv"))
        return kVideoMediaTypeOgv;
    for (const char* webm : {"vp8", "webm", "resource"})
        if (EqualsIgnoringCase(extension, extensionLength, webm))
            return kVideoMediaTypeWebM;
    if (PathHasScheme(path) && strncasecmp(path, "file://", 7) != 0)
        return kVideoMediaTypeNative;
    return kVideoMediaTypeUnknownLocal;
}

bool CanPlayPath(const char* path)
{
    const int32_t type = ClassifyVideoPath(path);
    // An ogv file is recognised above but refused here, as is an unknown local path.
    return type == kVideoMediaTypeNative || type == kVideoMediaTypeWebM;
}

double VideoClipPlayback::VideoClipPresentationClock::GetClockTime() const
{
    switch (GetState())
    {
        case kRunning:
            // The time is derived from the start stamp, not accumulated, so the handlers below
            // adjust stamps. Started at 10 with rate 1.5, the clock reads 6 at real time 14.
            return m_Rate * (GetTimeSinceStartup() - m_StartRealTime);
        case kPaused:
            return m_Rate * (m_PauseRealTime - m_StartRealTime);
        default:
            return 0.0;
    }
}

void VideoClipPlayback::VideoClipPresentationClock::OnStarted(int32_t previous)
{
    const double now = GetTimeSinceStartup();
    if (previous == kStopped)
        m_StartRealTime = now;
    else if (previous == kPaused)
        m_StartRealTime += now - m_PauseRealTime;
}

void VideoClipPlayback::VideoClipPresentationClock::OnPaused(int32_t previous)
{
    // A second pause keeps the first stamp; a new one would make the frozen time jump forward.
    if (previous == kPaused)
        return;
    const double now = GetTimeSinceStartup();
    m_PauseRealTime = now;
    // With both stamps equal, a clock paused straight from stopped reads 0.
    if (previous == kStopped)
        m_StartRealTime = now;
}

void VideoClipPlayback::VideoClipPresentationClock::OnTimeSet(double unscaledTime)
{
    // The time is given before the rate is applied. A paused clock is measured from its pause
    // stamp: paused at 14 and set to 3, the start becomes 11, and 14 - 11 gives 3 again.
    m_StartRealTime = (GetState() == kPaused ? m_PauseRealTime : GetTimeSinceStartup()) - unscaledTime;
}

// Carries the constructor's arguments to the job and then to the completion step. It owns copies
// of the strings, since the caller's pointers may be gone by the time the job runs.
struct VideoClipPlayback::OpenRequest
{
    CoreString path{kMemVideo};
    CoreString alternatePath{kMemVideo};
    VideoClipPlayback* playback = nullptr;
    VideoClipMedia* media = nullptr;
    bool gpuOutput = false;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool alpha = false;
    uint32_t capacity = 0;

    SimpleMediaAttributes Requested() const
    {
        SimpleMediaAttributes attributes;
        // Alpha takes precedence: with alpha and gpuOutput both set the mode is 3. OpenJob and
        // OpenCompleted both build their attributes here, so the two halves of an open ask for the
        // same thing.
        attributes.SetAlphaMode(alpha ? 3 : (gpuOutput ? 2 : 0));
        return attributes;
    }
};

VideoClipPlayback::VideoClipPlayback(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, uint32_t capacity, int32_t formatCode,
    bool gpuOutput, bool alpha, VideoEndCallback oneShot, VideoEndCallback endCallback, void* userData)
    : m_EndCallback(endCallback), m_EndUserData(userData), workerCallback(oneShot), workerCallbackData(userData)
{
    // Only an unknown code is worked out from the path; any other code is kept even if the
    // extension disagrees.
    if (formatCode == kVideoMediaTypeUnknownLocal)
        formatCode = ClassifyVideoPath(path);
    VideoClipMedia* media = CreateVideoMedia(formatCode);
    m_Media.store(media, std::memory_order_release);
    if (media == nullptr)
    {
        // m_Request stays null on this path, so the destructor has no job to wait for.
        m_Status.store(2, std::memory_order_release);
        return;
    }
    // All fields must be filled before the job is scheduled, because a worker may start reading
    // them at once.
    m_Request = OrvixNew<OpenRequest>(kMemVideo);
    m_Request->path = CoreString(path != nullptr ? path : "", kMemVideo);
    m_Request->alternatePath = CoreString(alternatePath != nullptr ? alternatePath : "", kMemVideo);
    m_Request->playback = this;
    m_Request->media = media;
    m_Request->gpuOutput = gpuOutput;
    m_Request->size = size;
    m_Request->offset = offset;
    m_Request->alpha = alpha;
    m_Request->capacity = capacity;
    // Without a background worker (tools, tests) the open runs here, as the job would.
    if (GetBackgroundWorker() != nullptr)
        m_OpenJob = BackgroundWorkerScheduleJob(&OpenJob, m_Request);
    // Also covers a worker that gave back no job group, so the open still takes place.
    if (m_OpenJob.group == nullptr)
        OpenJob(m_Request);
}

// First half of the open, on a worker when there is one. On success the request passes on to
// OpenCompleted; on failure or cancellation the media and the request are freed here.
void VideoClipPlayback::OpenJob(void* data)
{
    OpenRequest* request = static_cast<OpenRequest*>(data);
    VideoClipMedia* media = request->media;
    const SimpleMediaAttributes requested = request->Requested();
    const bool opened = media->OpenClipRange(request->path.c_str(), request->alternatePath.c_str(), request->offset, request->size, "r", &requested);
    if (opened && !media->IsOpenCancelled())
    {
        // The playback is alive: its destructor waits for this job before it lets go of the media.
        VideoMediaOutput* output = request->gpuOutput && media->SupportsTextureOutput()
            ? static_cast<VideoMediaOutput*>(OrvixNew<VideoMediaTextureOutput>(kMemVideo, media))
            : OrvixNew<VideoMediaMemoryOutput>(kMemVideo, media, request->gpuOutput, request->capacity);
        // Published before the completion step is queued: the destructor looks at the output after
        // its wait to tell whether the request is still in use.
        request->playback->m_Output.store(output, std::memory_order_release);
        if (GetBackgroundWorker() == nullptr || !BackgroundWorkerEnqueueCallback(&OpenCompleted, request))
            OpenCompleted(request);
        return;
    }
    {
        // The playback lives until this job ends (its destructor waits for it), and it cancels under this
        // lock: so a media that failed on its own is never cancelled while it is destroyed here.
        Mutex::AutoLock lock(request->playback->m_Lock);
        // After a cancel the destructor clears m_Media itself once its wait ends, so only a
        // failure of the media's own is recorded here.
        if (!media->IsOpenCancelled())
        {
            request->playback->m_Media.store(nullptr, std::memory_order_release);
            request->playback->m_Status.store(2, std::memory_order_release);
        }
        DestroyVideoMedia(media);
    }
    // The playback's m_Request still holds this address afterwards. The destructor may test it,
    // but must not read through it unless there is an output.
    OrvixDelete(request, kMemVideo);
}

// Second half of the open, run from the background callbacks, or directly when nothing can be
// queued. Every path deletes the request.
void VideoClipPlayback::OpenCompleted(void* data)
{
    OpenRequest* request = static_cast<OpenRequest*>(data);
    VideoClipPlayback* playback = request->playback;
    if (playback == nullptr)
    {
        // Destroyed before this step ran; it took the media and the output with it.
        OrvixDelete(request, kMemVideo);
        return;
    }
    // Cleared first, so that a destructor running from here on neither waits for the job nor
    // touches the request.
    playback->m_Request = nullptr;
    if (playback->m_ReleaseRequested.load(std::memory_order_acquire))
    {
        playback->m_Opened.store(true, std::memory_order_release);
        OrvixDelete(request, kMemVideo);
        // The release may destroy the playback, so the request is deleted beforehand and nothing
        // touches the playback afterwards.
        ReleaseVideoPlayback(playback);
        return;
    }
    VideoClipMedia* media = playback->GetMedia();
    if (media == nullptr || media->IsOpenCancelled())
    {
        OrvixDelete(request, kMemVideo);
        return;
    }
    VideoMediaOutput* output = playback->GetOutput();
    const SimpleMediaAttributes requested = request->Requested();
    if (media->CompleteOpen(&requested))
    {
        media->GetAttributes().GetSize(playback->m_Width, playback->m_Height);
        if (output != nullptr && output->GetError() == 0)
            output->CreatePlaneTextures();
        // The error is checked a second time because creating the textures can fail too.
        if (output != nullptr && output->GetError() == 0)
            playback->m_Opened.store(true, std::memory_order_release);
        else
            playback->m_Status.store(2, std::memory_order_release);
        for (uint16_t track = 0; track < playback->GetNumAudioTracks(); ++track)
            playback->SetupAudioTrack(track);
    }
    else
    {
        Mutex::AutoLock lock(playback->m_Lock);
        DestroyVideoMedia(media);
        playback->m_Media.store(nullptr, std::memory_order_release);
        playback->m_Status.store(2, std::memory_order_release);
    }
    OrvixDelete(request, kMemVideo);
}

VideoClipPlayback::~VideoClipPlayback()
{
    // An open that has not completed: cancel it and wait for its job. Without an output the job has freed
    // the media and its request; with one, its completion step is still queued and finds no playback.
    if (m_Request != nullptr)
    {
        {
            // The scope ends before the wait below: a failing job takes this same lock, so holding
            // it across the fence would deadlock. Under the lock, either the job has already
            // cleared m_Media or it will see the cancel.
            Mutex::AutoLock lock(m_Lock);
            if (VideoClipMedia* media = GetMedia())
                media->CancelOpen();
        }
        SyncFence(m_OpenJob);
        if (GetOutput() == nullptr)
            m_Media.store(nullptr, std::memory_order_release);
        else
            m_Request->playback = nullptr;
        m_Request = nullptr;
    }
    Mutex::AutoLock lock(m_Lock);
    if (VideoClipMedia* media = GetMedia())
        DestroyVideoMedia(media);
    m_Media.store(nullptr, std::memory_order_release);
    if (VideoMediaOutput* output = GetOutput())
        OrvixDelete(output, kMemVideo);
    m_Output.store(nullptr, std::memory_order_release);
    ReleaseAudioSinks();
}

double VideoClipPlayback::GetTime() const
{
    const double c = m_Clock.GetClockTime();
    const double D = GetDuration();
    // Looping wraps the clock: 25 seconds into a 10 second clip reads 5. Without looping the time
    // stops just short of the duration.
    if (GetLoop())
        return D > 0.0 ? std::fmod(c, D) : 0.0;
    return std::min(c, D - kDoubleEpsilon);
}

// Without a media, this and the getters below fall back to fixed values: 30 frames per second
// here, zero or an empty string for most others.
float VideoClipPlayback::GetFrameRate() const { return GetMedia() != nullptr ? GetMedia()->GetAttributes().GetFrameRate() : 30.0f; }

float VideoClipPlayback::GetDuration() const { return GetMedia() != nullptr ? static_cast<float>(GetMedia()->GetDuration()) : 0.0f; }

int64_t VideoClipPlayback::GetFrameCount() const { return GetMedia() != nullptr ? GetMedia()->GetFrameCount() : 0; }

int32_t VideoClipPlayback::GetAlphaMode() const { return GetMedia() != nullptr ? GetMedia()->GetAttributes().GetAlphaMode() : 0; }

// Being open is not enough: the output must also have its buffer filled, so that playback can
// start with frames at hand.
bool VideoClipPlayback::IsReady() const { return IsOpened() && GetOutput() != nullptr && GetOutput()->IsBufferFilled(); }

uint16_t VideoClipPlayback::GetNumAudioTracks() const { return GetMedia() != nullptr ? GetMedia()->GetAttributes().GetAudioTrackCount() : 0; }

CoreString VideoClipPlayback::GetAudioLanguageCode(uint16_t track) const
{
    return GetMedia() != nullptr ? GetMedia()->GetAttributes().GetAudioLanguage(track) : CoreString(kMemString);
}

uint16_t VideoClipPlayback::GetNumAudioChannels(uint16_t track) const
{
    return GetMedia() != nullptr ? static_cast<uint16_t>(GetMedia()->GetAttributes().GetAudioChannelCount(track)) : 0;
}

uint32_t VideoClipPlayback::GetPixelAspectRatioNumerator() const
{
    // Square pixels are the answer when there is no media to ask.
    uint32_t n = 1, d = 1;
    if (VideoClipMedia* media = GetMedia())
        media->GetAttributes().GetPixelAspect(n, d);
    return n;
}

uint32_t VideoClipPlayback::GetPixelAspectRatioDenominator() const
{
    uint32_t n = 1, d = 1;
    if (VideoClipMedia* media = GetMedia())
        media->GetAttributes().GetPixelAspect(n, d);
    return d;
}

// Drops the output's buffered frames; the clock and the media's position are left alone here.
void VideoClipPlayback::StopPlayback()
{
    if (VideoMediaOutput* output = GetOutput())
        output->DiscardFrames();
}

bool VideoClipPlayback::SetupAudioTrack(uint16_t track)
{
    VideoClipMedia* media = GetMedia();
    if (media == nullptr)
        return false;
    const MediaAttributes& attributes = media->GetAttributes();
    const int32_t channels = attributes.GetAudioChannelCount(track);
    const int32_t rate = attributes.GetAudioSampleRate(track);
    // A track plays only if its format is known, it is enabled and an audio source is attached.
    const bool wanted = channels != 0 && rate != 0 && IsAudioTrackEnabled(track) && HasAudioSource(track);
    // The media is told about unwanted tracks too, so that it need not produce samples nobody
    // takes. A false result therefore also covers a track that is simply not wanted.
    media->SetAudioTrackEnabled(track, wanted);
    if (wanted)
        return CreateAudioSink(track, static_cast<uint16_t>(channels), rate);
    return wanted;
}

void VideoClipPlayback::SeekToTime(VideoSeekCallback callback, void* userData, double time)
{
    if (VideoClipMedia* media = GetMedia())
        SeekToFrame(media->TimeToFrame(time), callback, userData);
}

// Only records the request; a worker performs the seek later, and DeliverCompletions then runs the
// callback.
void VideoClipPlayback::SeekToFrame(int64_t frame, VideoSeekCallback callback, void* userData)
{
    DropBufferedAudio();
    Mutex::AutoLock lock(m_Lock);
    // An ordinary seek moves the clock, so a flag left by an earlier SkipToTime must not carry
    // over.
    seekKeepsClock = false;
    workerSeekCallback = callback;
    workerSeekUserData = userData;
    const int64_t last = GetFrameCount() - 1;
    // In a 100 frame clip, frame 500 becomes 99 and frame -5 becomes 0; an empty clip also gives
    // 0. The target can thus never be -1, the value that means no seek is pending.
    int64_t target = std::min(frame, last);
    if (target < 1)
        target = 0;
    // Stored last, so a worker that sees the new target also finds the callback that belongs to
    // it.
    seekTargetFrame.store(target, std::memory_order_seq_cst);
}

void VideoClipPlayback::SkipToTime(VideoSeekCallback callback, void* userData, double time)
{
    // Under the lock, so that no worker performs the seek before it learns that the clock stays.
    Mutex::AutoLock lock(m_Lock);
    SeekToTimeWithCompletion(callback, userData, time);
    // Set after the call, because SeekToFrame resets the flag and would undo it.
    seekKeepsClock = true;
}

void VideoClipPlayback::StepForward()
{
    if (!IsOpened() || GetMedia() == nullptr)
        return;
    const double t = m_Clock.GetClockTime();
    const double rate = GetFrameRate();
    // Advances by one frame's length, 0.04 seconds at 25 frames per second. A rate of zero or less
    // leaves the time unchanged.
    m_Clock.SetTime(t + (rate > 0.0 ? 1.0 / rate : 0.0));
    // GetTime is read after the clock has moved, so the second time is the new one, already
    // wrapped or clamped.
    GetOutput()->ReleaseFramesBefore(*this, t, GetTime());
}

bool VideoClipPlayback::PresentFrameAtTime(Texture* texture, int64_t& frameIndex, double time)
{
    VideoMediaOutput* output = GetOutput();
    // Nothing is presented while a seek is pending, since the buffered frames may still belong to
    // the old position.
    if (seekTargetFrame.load(std::memory_order_acquire) != -1 || !IsOpened() || output == nullptr)
        return false;
    VideoMediaOutputFrame* frame = nullptr;
    if (!output->AcquireFrameForTime(*this, frame, time))
        return false;
    // Audio is handed over only while playing, so showing a frame on a paused playback stays
    // silent.
    if (IsPlaying())
        SubmitFrameAudio(frame);
    // Works on a copy, so the caller's index changes only when a frame was really presented.
    int64_t index = frameIndex;
    if (!output->PresentFrame(texture, frame, *this, rewindRequested.load(std::memory_order_acquire), index))
        return false;
    frameIndex = index;
    return true;
}

bool VideoClipPlayback::PresentNextFrame(Texture* texture, int64_t& frameIndex)
{
    VideoMediaOutput* output = GetOutput();
    if (!IsOpened() || output == nullptr)
        return false;
    double t = 0.0;
    // The time is valid only after a true result. If no frame is ready, the output is asked
    // whether it can start and then queried once more.
    if (!output->GetFirstReadyFrameTime(t) && !(output->IsReadyToStart() && output->GetFirstReadyFrameTime(t)))
        return false;
    // Limited to the first ready frame's time, so a clock that has run ahead does not skip it:
    // with the clock at 2.0 and that frame at 1.5, 1.5 is asked for.
    return PresentFrameAtTime(texture, frameIndex, std::min(GetTime(), t));
}

void VideoClipPlayback::SubmitFrameAudio(void* frame)
{
    VideoMediaOutput* output = GetOutput();
    // A frame queue keeps the audio with its frames, so a worker's hand-over without a frame has none.
    if (output == nullptr || (frame == nullptr && output->UsesFrameQueue()))
        return;
    for (uint16_t track = 0; track < GetNumAudioTracks(); ++track)
    {
        if (!IsAudioTrackEnabled(track))
            continue;
        const uint32_t free = GetAudioFramesFree(track);
        dynamic_array<float>* samples = output->GetFrameAudioSamples(static_cast<VideoMediaOutputFrame*>(frame), track, free);
        if (samples == nullptr || samples->empty())
            continue;
        const uint16_t channels = m_Tracks[track].channels;
        // Samples are interleaved: 2048 samples in 2 channels are 1024 frames. A track with no
        // channels submits none.
        uint32_t frames = channels != 0 ? static_cast<uint32_t>(samples->size() / channels) : 0;
        const double rate = GetRate();
        // Above normal speed, pictures pass faster than their sound can play, so only the first
        // part is submitted: 1024 frames at rate 2 become 512.
        if (rate > 1.0)
            frames = static_cast<uint32_t>(frames / rate);
        // A frame's buffer can hold more than the free space; the excess is discarded there, with a warning.
        SubmitAudioSamples(track, samples->data(), frames);
    }
}

void VideoClipPlayback::CheckEndOfClip()
{
    const double t = GetTime();
    const double D = GetDuration();
    if (!GetLoop())
    {
        // The clamped time stays the same once the end is reached, so comparing it with the last
        // check keeps the callback from firing on every update.
        if (t >= D - kDoubleEpsilon && t != m_LastEndCheckTime)
        {
            // Paused before the callback, so whatever the callback does to the playback state is
            // not overridden here.
            Pause();
            if (m_EndCallback != nullptr)
                m_EndCallback(m_EndUserData);
        }
    }
    else if (t < m_LastEndCheckTime)
    {
        // A looping time that went backwards, say from 9.9 to 0.1, means the clip wrapped. Only
        // outputs without a frame queue are sent the rewind request.
        if (GetOutput() != nullptr && !GetOutput()->UsesFrameQueue())
            rewindRequested.store(true, std::memory_order_seq_cst);
        if (m_EndCallback != nullptr)
            m_EndCallback(m_EndUserData);
    }
    m_LastEndCheckTime = t;
}

void VideoClipPlayback::CompletedSeekQueue::push_back(const CompletedSeek& entry)
{
    // Adds a block when the existing ones are full; entries already stored do not move. Blocks are
    // raw memory and are freed without running destructors, so CompletedSeek must stay trivially
    // copyable.
    if (m_Size == m_Blocks.size() * kBlockEntries)
        m_Blocks.push_back(static_cast<CompletedSeek*>(ORVIX_MALLOC(kMemVideo, sizeof(CompletedSeek) * kBlockEntries)));
    m_Blocks[m_Size / kBlockEntries][m_Size % kBlockEntries] = entry;
    ++m_Size;
}

void VideoClipPlayback::CompletedSeekQueue::clear()
{
    for (CompletedSeek* block : m_Blocks)
        ORVIX_FREE(kMemVideo, block);
    // Swapping with an empty array gives back the block list's own storage as well.
    dynamic_array<CompletedSeek*>(kMemVideo).swap(m_Blocks);
    m_Size = 0;
}

void VideoClipPlayback::DeliverCompletions()
{
    CompletedSeekQueue delivered;
    {
        Mutex::AutoLock lock(m_Lock);
        // Taken out under the lock but called without it, so a callback may start another seek,
        // which takes the same lock.
        delivered.swap(completedSeeks);
        // Lowered with the swap: a worker that completes a seek while the callbacks below run raises it
        // again for the next frame, where lowering it afterwards would leave that completion in the queue.
        completionsPending.store(false, std::memory_order_seq_cst);
    }
    for (size_t i = 0; i < delivered.size(); ++i)
        if (delivered[i].callback != nullptr)
            delivered[i].callback(delivered[i].userData);
    // Only the last completed seek sets the clock, after all callbacks have run. A time of -1.0
    // leaves the clock as it is.
    if (!delivered.empty() && delivered.back().time != -1.0)
    {
        // Forgets the last checked time, so that a seek backwards is not mistaken for a loop
        // wrapping round.
        m_LastEndCheckTime = -1.0;
        m_Clock.SetTime(delivered.back().time);
    }
}

// Blocks the caller until the pending seek is done and the output no longer awaits decoding for
// the current time.
void VideoClipPlayback::AwaitBackgroundWork()
{
    if (!IsOpened())
    {
        // Opened on the next drain of the background callbacks.
        if (GetStatus() == 0 && m_OpenJob.group != nullptr)
            SyncFence(m_OpenJob);
        return;
    }
    // Only the memory output decodes ahead on the workers.
    auto* output = dynamic_cast<VideoMediaMemoryOutput*>(GetOutput());
    if (output == nullptr)
        return;
    // Bounded, so that a worker that never delivers costs a stall, not a hang.
    const uint64_t deadline = host::SystemMonotonicNanoseconds() + 2000000000ull;
    for (;;)
    {
        const bool seeking = seekTargetFrame.load(std::memory_order_acquire) != -1;
        if (!seeking && !output->AwaitsDecoding(GetTime(), IsPlaying()))
            return;
        if (host::SystemMonotonicNanoseconds() > deadline)
            return;
        ThreadSleep(0.0002);
    }
}

void VideoClipPlayback::UpdatePlayback()
{
    // Handed back while opening, and the open then failed on the background worker: no completion step
    // follows to release it, so the first frame that sees the failure does.
    if (m_ReleaseRequested.load(std::memory_order_acquire) && !IsOpened() && GetStatus() == 2)
    {
        // The playback may be gone after this call, hence the immediate return.
        ReleaseVideoPlayback(this);
        return;
    }
    // The order matters: seeks are delivered before the end check, so that it sees the clock they
    // set and not the time before the jump.
    VideoPlayback::UpdatePlayback();
    if (completionsPending.load(std::memory_order_acquire))
        DeliverCompletions();
    if (IsOpened())
        CheckEndOfClip();
}
