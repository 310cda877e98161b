// The audio side of the platform media loader: each audio track either goes through a processing tap into
// the playback's audio sink (an engine audio source plays it), or plays on the platform's own output with a
// volume and mute per track.
#include <atomic>

#include "Modules/Video/AVFoundationMediaLoader.h"
#include "Modules/Video/AVFoundationVideoPlayback.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

using namespace host;

namespace
{
// The state of one tap, kept as the tap's storage: VideoAudioTapInit allocates it,
// VideoAudioTapFinalize deletes it, and the callbacks in between fetch it from the tap.
struct alignas(16) VideoAudioTap
{
    // Borrowed, not owned. A process call that finds stopped set does not follow this pointer.
    PlayerPriv* player = nullptr;
    dynamic_array<float> interleave{kMemVideo};
    // The init callback receives only the PlayerPriv, so this stays 0 until ConfigureAudioOutput
    // writes the index after creating the tap.
    uint16_t track = 0;
    // Written once by the main thread as the playback lets go; the audio thread only reads it.
    std::atomic<bool> stopped{false};
};

void VideoAudioTapInit(MTAudioProcessingTap*, void* clientInfo, void** storageOut)
{
    VideoAudioTap* storage = OrvixNew<VideoAudioTap>(kMemVideo);
    storage->player = static_cast<PlayerPriv*>(clientInfo);
    *storageOut = storage;
}

void VideoAudioTapFinalize(MTAudioProcessingTap* tap) { OrvixDelete(static_cast<VideoAudioTap*>(MTAudioProcessingTapGetStorage(tap)), kMemVideo); }

void VideoAudioTapPrepare(MTAudioProcessingTap* tap, int64_t maxFrames, const AudioStreamBasicDescription* format)
{
    VideoAudioTap* storage = static_cast<VideoAudioTap*>(MTAudioProcessingTapGetStorage(tap));
    // Sized for the largest block announced, so that the process callback need not grow it: 4096
    // frames of 2 channels give 8192 floats.
    storage->interleave.resize_uninitialized(static_cast<size_t>(maxFrames) * format->channelsPerFrame);
}

// On the platform's audio thread: allocates nothing.
void VideoAudioTapProcess(MTAudioProcessingTap* tap, int64_t frames, uint32_t, AudioBufferList* buffers, int64_t* framesOut, uint32_t* flagsOut)
{
    VideoAudioTap* storage = static_cast<VideoAudioTap*>(MTAudioProcessingTapGetStorage(tap));
    CMTimeRange range;
    if (MTAudioProcessingTapGetSourceAudio(tap, frames, buffers, flagsOut, &range, framesOut) != 0)
    {
        *framesOut = 0;
        return;
    }
    // The acquire pairs with the release stores in StopOutput. The flag is read once, so both
    // tests below act on the same answer.
    const bool stopped = storage->stopped.load(std::memory_order_acquire);
    // A valid range of zero length brings no new audio; it is taken as the sign to throw away what
    // the playback has buffered.
    if (!stopped && CMTimeRangeIsValid(range) && range.duration.value == 0)
    {
        storage->player->owner->DropAllBufferedAudio();
        return;
    }
    const size_t count = buffers->buffers.size();
    if (storage->interleave.size() < static_cast<size_t>(frames) * count)
        return;
    // Each platform buffer is read as one channel, while the sink gets interleaved samples: in
    // stereo, frame 5 of buffer 1 lands at 5 * 2 + 1 = 11.
    for (size_t b = 0; b < count; ++b)
    {
        const float* samples = static_cast<const float*>(buffers->buffers[b].data);
        for (int64_t f = 0; f < frames; ++f)
            storage->interleave[static_cast<size_t>(f) * count + b] = samples[f];
    }
    // Handing back no bytes and no frames keeps the platform from playing the track as well. This
    // is done after a stop too, so a stopped track falls silent instead of moving to the
    // platform's output.
    for (AudioBuffer& buffer : buffers->buffers)
        buffer.dataByteSize = 0;
    *framesOut = 0;
    if (!stopped)
        storage->player->owner->SubmitTrackSamples(storage->track, storage->interleave.data(), static_cast<uint32_t>(frames));
}

std::shared_ptr<AVAudioMix> MixOf(AVAudioMixInputParameters parameters)
{
    auto mix = std::make_shared<AVAudioMix>();
    mix->inputParameters.push_back(std::move(parameters));
    return mix;
}
} // namespace

// Sorts the audio tracks into three cases: an enabled track with an audio source gets a sink and a
// tap, an enabled one without a source plays directly, and a disabled one gets neither. A track's
// position in the asset's list of audio tracks is the track number used for the sinks, the taps
// and the direct volumes.
bool AVFoundationMediaLoader::ConfigureAudioOutput()
{
    if (!m_PlayerItem)
        return false;
    const std::vector<std::shared_ptr<AVAssetTrack>> tracks = m_PlayerItem->Asset()->TracksWithMediaType(AVMediaTypeAudio);
    const size_t n = tracks.size();
    // A movie without audio counts as success.
    if (n < 1)
        return true;
    PlayerPriv* priv = GetPlayerPriv();
    if (priv == nullptr || priv->owner == nullptr)
        return false;
    // One slot per track number. The slots of direct and disabled tracks stay empty, so readers
    // have to test for null.
    m_AudioTaps.resize(n);
    std::vector<AVAudioMixInputParameters> parameters;
    bool direct = false;
    for (size_t i = 0; i < n; ++i)
    {
        const uint16_t index = static_cast<uint16_t>(i);
        const bool enabled = priv->owner->IsAudioTrackEnabledForOutput(index);
        // The player item has its own track objects, so the one to switch is found through the
        // asset track it refers to.
        for (AVPlayerItemTrack& itemTrack : m_PlayerItem->Tracks())
            if (itemTrack.assetTrack == tracks[i] && itemTrack.assetTrack->mediaType == AVMediaTypeAudio)
            {
                itemTrack.enabled = enabled;
                break;
            }
        if (enabled && priv->owner->HasAudioSource(index))
        {
            // A track without a format gives no numbers, so no sink; its tap still silences it.
            uint16_t channels = 0;
            double rate = 0;
            if (!tracks[i]->formatDescriptions.empty())
            {
                channels = tracks[i]->formatDescriptions[0].channelsPerFrame;
                rate = tracks[i]->formatDescriptions[0].sampleRate;
            }
            if (!priv->owner->CreateAudioSinkForTrack(index, channels, static_cast<uint32_t>(rate)))
                return false;
            MTAudioProcessingTapCallbacks callbacks;
            callbacks.version = 0;
            callbacks.clientInfo = priv;
            callbacks.init = VideoAudioTapInit;
            callbacks.finalize = VideoAudioTapFinalize;
            callbacks.prepare = VideoAudioTapPrepare;
            callbacks.process = VideoAudioTapProcess;
            std::shared_ptr<MTAudioProcessingTap> tap;
            if (MTAudioProcessingTapCreate(callbacks, kMTAudioProcessingTapCreationFlag_PostEffects, &tap) != 0 || !tap)
                return false;
            // The init callback has run inside the create call, so the storage exists by now. The
            // tap is not in a mix yet, so the index is in place before audio reaches it.
            static_cast<VideoAudioTap*>(MTAudioProcessingTapGetStorage(tap.get()))->track = index;
            m_AudioTaps[i] = tap;
            AVAudioMixInputParameters input;
            input.trackID = tracks[i]->trackID;
            input.audioTapProcessor = tap;
            parameters.push_back(input);
        }
        else if (enabled)
            direct = true;
    }
    // Sized for all tracks even if a single one is direct, since the volume and mute calls index
    // it by track number.
    if (direct)
        m_DirectAudioInfos.resize(n, DirectAudioInfo{});
    auto mix = std::make_shared<AVAudioMix>();
    mix->inputParameters = parameters;
    m_PlayerItem->SetAudioMix(mix);
    return true;
}

// Cuts the audio callbacks off from the playback before that goes away. It has to run before
// Close, which drops both the taps and the player item through which they are found here.
void AVFoundationMediaLoader::StopOutput()
{
    m_PlayerPriv.store(nullptr, std::memory_order_release);
    // A direct-audio change replaces the mix, so taps made at configuration may no longer be in it; they
    // still point at the playback that is going away.
    for (const std::shared_ptr<MTAudioProcessingTap>& tap : m_AudioTaps)
        if (tap)
            static_cast<VideoAudioTap*>(MTAudioProcessingTapGetStorage(tap.get()))->stopped.store(true, std::memory_order_release);
    if (!m_PlayerItem)
        return;
    // A tap may turn up both here and in m_AudioTaps; setting its flag twice changes nothing.
    if (std::shared_ptr<AVAudioMix> mix = m_PlayerItem->AudioMix())
        for (const AVAudioMixInputParameters& input : mix->inputParameters)
            if (input.audioTapProcessor)
                static_cast<VideoAudioTap*>(MTAudioProcessingTapGetStorage(input.audioTapProcessor.get()))->stopped.store(true, std::memory_order_release);
}

CoreString AVFoundationMediaLoader::GetAudioLanguageCode(uint16_t track) const
{
    if (!m_Asset)
        return CoreString(kMemVideo);
    const std::vector<std::shared_ptr<AVAssetTrack>> tracks = m_Asset->TracksWithMediaType(AVMediaTypeAudio);
    if (track >= tracks.size())
        return CoreString(kMemVideo);
    return CoreString(tracks[track]->languageCode.c_str(), kMemVideo);
}

// 0 stands for unknown: no asset, a track number out of range, or a track without a format.
uint16_t AVFoundationMediaLoader::GetNumAudioChannels(uint16_t track) const
{
    if (!m_Asset)
        return 0;
    const std::vector<std::shared_ptr<AVAssetTrack>> tracks = m_Asset->TracksWithMediaType(AVMediaTypeAudio);
    if (track >= tracks.size() || tracks[track]->formatDescriptions.empty())
        return 0;
    return tracks[track]->formatDescriptions[0].channelsPerFrame;
}

namespace
{
// Builds a mix that holds this track's entry alone and sets it on the player item. A missing item
// or asset, or a track number out of range, makes the call do nothing.
void ApplyDirectVolume(AVFoundationMediaLoader& loader, uint16_t track, float volume)
{
    if (!loader.GetPlayerItem() || !loader.GetAsset())
        return;
    const std::vector<std::shared_ptr<AVAssetTrack>> tracks = loader.GetAsset()->TracksWithMediaType(AVMediaTypeAudio);
    if (track >= tracks.size())
        return;
    AVAudioMixInputParameters input;
    input.trackID = tracks[track]->trackID;
    input.volume = volume;
    loader.GetPlayerItem()->SetAudioMix(MixOf(input));
}
} // namespace

// While the track is muted the new volume is only stored, and SetDirectAudioMute applies it later.
// For example, after volume 0.5 and mute, setting 0.8 sends nothing, and the unmute then sends
// 0.8.
void AVFoundationMediaLoader::SetDirectAudioVolume(float volume, uint16_t track)
{
    if (track >= m_DirectAudioInfos.size() || m_DirectAudioInfos[track].volume == volume)
        return;
    m_DirectAudioInfos[track].volume = volume;
    if (m_DirectAudioInfos[track].mute != 0)
        return;
    ApplyDirectVolume(*this, track, volume);
}

// Gives the stored volume even while the track is muted, and 0 for a track number out of range.
float AVFoundationMediaLoader::GetDirectAudioVolume(uint16_t track) const { return track < m_DirectAudioInfos.size() ? m_DirectAudioInfos[track].volume : 0.0f; }

void AVFoundationMediaLoader::SetDirectAudioMute(bool mute, uint16_t track)
{
    // The mute state is kept as a float of exactly 1 or 0, so the comparison below can skip calls
    // that change nothing.
    const float value = mute ? 1.0f : 0.0f;
    if (track >= m_DirectAudioInfos.size() || m_DirectAudioInfos[track].mute == value)
        return;
    m_DirectAudioInfos[track].mute = value;
    ApplyDirectVolume(*this, track, mute ? 0.0f : m_DirectAudioInfos[track].volume);
}

bool AVFoundationMediaLoader::GetDirectAudioMute(uint16_t track) const { return track < m_DirectAudioInfos.size() && m_DirectAudioInfos[track].mute != 0; }
