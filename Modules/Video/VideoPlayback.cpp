/*
 * Keeps a playback's clock in step with a reference clock and feeds its audio tracks to their
 * sinks. Starting, pausing, seeking and changing speed go to the subclass and then to the
 * presentation clock, which holds the offset between the two time lines. UpdatePlayback refreshes
 * the audio track table and then measures drift; a large drift leads to a seek, and no further
 * drift is measured until that seek completes.
 */
#include "Modules/Video/VideoPlayback.h"

#include <cmath>

#include "Modules/Audio/AudioSource.h"
#include "Modules/Audio/VideoAudioSink.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
// Tracks hold an instance ID and look the source up at each use, so no source pointer is kept
// between calls. An ID of 0 means no source.
AudioSource* ResolveSource(int32_t instanceID) { return instanceID != 0 ? dynamic_object_cast<AudioSource>(PPtrGetObject(instanceID)) : nullptr; }
} // namespace

void VideoPresentationClock::Start()
{
    const int32_t previous = GetState();
    SetState(kRunning);
    m_ResyncPending = false;
    m_SeekPending = false;
    if (m_Reference != nullptr)
    {
        // From stopped, reference time restarts at 0. From paused, the offset grows by the length
        // of the pause, so time resumes where it stood: with rate 1, offset 10, a pause at 14 and
        // a resume at 20, the offset becomes 16 and the reference time is 4 both before and after.
        if (previous == kStopped)
            m_ReferenceOffset = m_Reference->time;
        else if (previous == kPaused)
            m_ReferenceOffset += m_Reference->time - m_ReferenceTimeAtPause;
    }
    OnStarted(previous);
}

void VideoPresentationClock::Pause()
{
    const int32_t previous = GetState();
    SetState(kPaused);
    m_ReferenceTimeAtPause = m_Reference != nullptr ? m_Reference->time : 0.0;
    OnPaused(previous);
}

void VideoPresentationClock::Stop()
{
    const int32_t previous = GetState();
    SetState(kStopped);
    OnStopped(previous);
}

void VideoPresentationClock::SetReferenceClock(const VideoReferenceClock* clock)
{
    m_Reference = clock;
    if (GetState() == kPaused)
        m_ReferenceTimeAtPause = clock != nullptr ? clock->time : 0.0;
    else if (GetState() == kRunning)
        Start();
}

double VideoPresentationClock::GetReferenceTime() const
{
    const double rate = GetRate();
    // While paused the stored time is used, so the result stays put although the reference clock
    // runs on.
    if (GetState() == kPaused)
        return rate * (m_ReferenceTimeAtPause - m_ReferenceOffset);
    if (m_Reference == nullptr)
        return 0.0;
    return rate * (m_Reference->time - m_ReferenceOffset);
}

void VideoPresentationClock::SetTime(double time)
{
    m_SeekPending = false;
    const double rate = GetRate();
    // Written this way round so that a NaN rate is refused too. A zero rate would divide by zero
    // below; in these cases only the pending seek flag changes.
    if (!(rate > 0.0))
        return;
    const double unscaled = time / rate;
    // During a resync the offset must stay: it defines the position that the playback is being
    // moved to. Otherwise it is chosen so that GetReferenceTime returns the given time: at rate 2,
    // time 6 and reference 10, the offset is 10 - 3 = 7, and 2 * (10 - 7) is 6.
    if (!m_ResyncPending)
    {
        const double reference = GetState() == kPaused ? m_ReferenceTimeAtPause : (m_Reference != nullptr ? m_Reference->time : -0.0);
        m_ReferenceOffset = reference - unscaled;
    }
    OnTimeSet(unscaled);
}

VideoPlayback::~VideoPlayback() = default;

void VideoPlayback::SetPlaybackSpeed(float speed)
{
    VideoPresentationClock& clock = GetPresentationClock();
    // Read before the rate changes and set again after it, so the offset is worked out for the new
    // rate and the position does not jump.
    const double t = clock.GetClockTime();
    SetRate(speed);
    clock.SetTime(t);
}

void VideoPlayback::Start()
{
    StartPlayback();
    GetPresentationClock().Start();
}

void VideoPlayback::Pause()
{
    PausePlayback();
    GetPresentationClock().Pause();
}

void VideoPlayback::Stop()
{
    StopPlayback();
    GetPresentationClock().Stop();
}

bool VideoPlayback::IsStartedOrPaused()
{
    const int32_t state = GetPresentationClock().GetState();
    return state == VideoPresentationClock::kRunning || state == VideoPresentationClock::kPaused;
}

void VideoPlayback::SetReferenceClock(const VideoReferenceClock* clock, VideoResyncCallback callback, void* userData)
{
    GetPresentationClock().SetReferenceClock(clock);
    m_ResyncCallback = callback;
    m_ResyncUserData = userData;
}

void VideoPlayback::SeekCompleted(void* self)
{
    VideoPlayback* playback = static_cast<VideoPlayback*>(self);
    // The clock takes the position the seek really reached, and drops its pending flag, before the
    // caller's callback runs.
    playback->GetPresentationClock().SetTime(playback->GetTime());
    if (playback->m_SeekCallback != nullptr)
        playback->m_SeekCallback(playback->m_SeekUserData);
}

void VideoPlayback::ResyncCompleted(void* self)
{
    VideoPlayback* playback = static_cast<VideoPlayback*>(self);
    playback->GetPresentationClock().SetResyncPending(false);
    if (playback->m_ResyncCallback != nullptr)
        playback->m_ResyncCallback(playback->m_ResyncUserData, playback->GetTime());
}

void VideoPlayback::SeekToTimeWithCompletion(VideoSeekCallback callback, void* userData, double time)
{
    // The flag and the callback are stored before the seek begins, so a completion that arrives
    // from inside SeekToTime finds them. There is one callback slot, and a later seek overwrites
    // it.
    GetPresentationClock().SetSeekPending(true);
    m_SeekCallback = callback;
    m_SeekUserData = userData;
    SeekToTime(&SeekCompleted, this, time);
}

void VideoPlayback::SeekToFrameWithCompletion(int64_t frame, VideoSeekCallback callback, void* userData)
{
    GetPresentationClock().SetSeekPending(true);
    m_SeekCallback = callback;
    m_SeekUserData = userData;
    SeekToFrame(frame, &SeekCompleted, this);
}

void VideoPlayback::UpdatePlayback()
{
    for (AudioTrack& track : m_Tracks)
    {
        if (track.sink == nullptr)
            continue;
        AudioSource* source = ResolveSource(track.source);
        GameObject* object = source != nullptr ? source->GetGameObjectPtr() : nullptr;
        // Stored for SubmitAudioSamples, which refuses samples while the source is missing,
        // disabled or on an inactive object.
        track.sourceActive = source != nullptr && source->GetEnabled() && object != nullptr && object->IsActive();
        if (VideoAudioDataIsDetached(track.sink))
        {
            DeleteVideoAudioData(track.sink);
            track.sink = nullptr;
        }
    }
    if (CanResync() && IsPlaying())
        CorrectDrift();
}

// Returns false, leaving drift as it was, while a seek or resync is pending or without a reference
// clock. A positive drift without wrapping means the playback is behind the reference.
bool VideoPlayback::ComputeDrift(double duration, bool looping, double& drift)
{
    const VideoPresentationClock& clock = GetPresentationClock();
    if (clock.IsResyncPending() || clock.IsSeekPending() || clock.GetReferenceClock() == nullptr)
        return false;
    const double r = clock.GetReferenceTime();
    const double e = looping ? std::fmod(r, duration) : std::min(r, duration);
    const double c = clock.GetClockTime();
    drift = e - c;
    if (looping)
    {
        // Near the loop point the plain difference is almost a whole duration, so the distance
        // across that point replaces it. With duration 10, clock 9.5 and expected 0.5, the drift
        // is -9; c - drift is 18.5 and e + drift is -8.5, so the second case gives 0.5 + 0.5 = 1.
        if (c < e && e + drift > duration && c - drift < 0.0)
            drift = (duration - e) + c;
        else if (c > e && c - drift > duration && e + drift < 0.0)
            drift = e + (duration - c);
    }
    return true;
}

void VideoPlayback::CorrectDrift()
{
    const double duration = GetDuration();
    const bool looping = GetLoop();
    double drift = 0.0;
    if (!ComputeDrift(duration, looping, drift))
        return;
    const double rate = GetFrameRate();
    if (!(rate > 0.0))
        return;
    // Limits are in frames: at 25 frames per second the drift is capped at 0.8 s, and up to 0.2 s
    // is tolerated without a seek.
    drift = std::max(-20.0 / rate, std::min(20.0 / rate, drift));
    if (std::fabs(drift) <= 5.0 / rate)
    {
        m_ResyncFactor = 0.5;
        return;
    }
    if (drift < 0.0)
        m_ResyncFactor = 0.5;
    VideoPresentationClock& clock = GetPresentationClock();
    // Aims past the reference, which keeps running while the seek is carried out. At 25 frames per
    // second, with reference 4.0 and clock 3.6, the target is 4.0 + 0.4 * 0.5 = 4.2.
    double target = clock.GetReferenceTime() + std::fabs(drift) * m_ResyncFactor;
    if (looping && duration > 0.0)
    {
        // The reference time is not wrapped by the clock, so a target of 10.3 in a loop of 10
        // becomes 0.3.
        if (target >= duration)
            target = std::fmod(target, duration);
        else if (target < 0.0)
            target = duration + target;
    }
    const double seek = target < 0.0 ? 0.0 : std::min(target, duration);
    if (drift > 0.0)
    {
        // A factor above 0.5 means that the previous resync left the playback behind. Each such
        // try aims further ahead, with factors 0.5, 0.75, 1.125 and so on, until the drift is
        // tolerable or negative.
        if (m_ResyncFactor > 0.5)
            WarningString("Video playback resync operation did not correct the drift properly.  Trying a consecutive resync operation further ahead.");
        m_ResyncFactor *= 1.5;
    }
    // Set before the seek, so ComputeDrift starts no second resync until ResyncCompleted clears
    // it.
    clock.SetResyncPending(true);
    SeekToTime(&ResyncCompleted, this, seek);
}

bool VideoPlayback::SetAudioTrack(uint16_t track, bool enabled, int32_t sourceInstanceID)
{
    // The table grows to reach the index and does not shrink here: track 3 on an empty table makes
    // four entries, the first three with default values.
    if (m_Tracks.size() < static_cast<size_t>(track) + 1)
        m_Tracks.resize(static_cast<size_t>(track) + 1);
    m_Tracks[track].source = sourceInstanceID;
    m_Tracks[track].enabled = enabled;
    return SetupAudioTrack(track);
}

bool VideoPlayback::HasAudioSource(uint16_t track) const { return track < m_Tracks.size() && ResolveSource(m_Tracks[track].source) != nullptr; }

bool VideoPlayback::CreateAudioSink(uint16_t track, uint16_t channels, int32_t sampleRate)
{
    if (channels == 0 || sampleRate == 0 || track >= m_Tracks.size())
        return false;
    m_Tracks[track].channels = channels;
    AudioSource* source = ResolveSource(m_Tracks[track].source);
    // A missing source is no failure: the track has its channel count but gets no new sink.
    if (source == nullptr)
        return true;
    // A track set up again (the player's set-up and the open's completion can both reach here) replaces
    // its sink: the old one would stay attached to its source with nothing feeding it.
    ReleaseAudioSink(m_Tracks[track]);
    m_Tracks[track].sink = CreateVideoAudioData(source, channels, sampleRate);
    return m_Tracks[track].sink != nullptr;
}

uint32_t VideoPlayback::GetAudioFramesFree(uint16_t track) const
{
    if (track >= m_Tracks.size() || m_Tracks[track].sink == nullptr || VideoAudioDataIsDetached(m_Tracks[track].sink))
        return 0;
    return VideoAudioDataFreeFrames(m_Tracks[track].sink);
}

bool VideoPlayback::SubmitAudioSamples(uint16_t track, const float* samples, uint32_t frames)
{
    if (track >= m_Tracks.size())
        return false;
    AudioTrack& entry = m_Tracks[track];
    if (!entry.sourceActive || entry.sink == nullptr || VideoAudioDataIsDetached(entry.sink))
        return false;
    // Nothing to write still counts as accepted; false is kept for a track that cannot take audio
    // now.
    if (frames == 0 || entry.channels == 0)
        return true;
    // The sink takes what fits and the rest is dropped, not kept for later: if 1000 of 1024 frames
    // are taken, 24 are lost and the result is still true.
    const uint32_t taken = VideoAudioDataWrite(entry.sink, samples, frames);
    if (taken < frames)
        WarningStringFormat("VideoPlayback audio buffer overflow.  %u sample frames discarded.", frames - taken);
    return true;
}

void VideoPlayback::DropBufferedAudio()
{
    for (AudioTrack& track : m_Tracks)
        if (track.sink != nullptr)
            VideoAudioDataCountSubmittedFrames(track.sink);
}

void VideoPlayback::ReleaseAudioSink(AudioTrack& track)
{
    if (track.sink == nullptr)
        return;
    AudioSource* source = ResolveSource(track.source);
    // With the source gone or the sink already detached, only the data is left to delete;
    // otherwise the source takes part in the removal.
    if (source == nullptr || VideoAudioDataIsDetached(track.sink))
        DeleteVideoAudioData(track.sink);
    else
        DestroyVideoAudioData(source, track.sink);
    track.sink = nullptr;
}

void VideoPlayback::ReleaseAudioSinks()
{
    for (AudioTrack& track : m_Tracks)
        ReleaseAudioSink(track);
}
