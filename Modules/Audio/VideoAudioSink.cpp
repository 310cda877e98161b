/*
 * Carries a video's decoded audio from the thread that writes it to the mixer, through a ring with
 * one reader and one writer. Writing copies whole frames into the ring; the mixer's callback finds
 * the sink through the unit's user data and pulls out a block, fading around gaps so that the
 * sound does not break off abruptly. The two threads meet in the ring's counters and m_SkipFrames,
 * while the fade state belongs to the reading side. The unit keeps a bare pointer to the sink, so
 * stopping has to come before freeing.
 */
#include "Modules/Audio/VideoAudioSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioSource.h"

namespace
{
// Failed kit calls of the sink are reported under the audio source's path: the sink is the source's.
const char kSourcePath[] = "Modules/Audio/Public/AudioSource";

enum : uint32_t
{
    // About 1.3 ms at 48000 Hz.
    kFadeFrames = 64,
};

// Built once by the initialiser of a static, which the language runs on one thread only even if
// several arrive together. The gains rise from 0 at entry 0 through 0.5 at entry 32 to about
// 0.9994 at entry 63.
const float* FadeTable()
{
    static float table[kFadeFrames];
    static const bool built = [] {
        for (uint32_t i = 0; i < kFadeFrames; ++i)
            table[i] = static_cast<float>(0.5 - 0.5 * std::cos(i * M_PI / static_cast<double>(kFadeFrames)));
        return true;
    }();
    (void)built;
    return table;
}

// Between one and two seconds of float audio: the largest power of two not above channels x rate x 8 - 1.
uint32_t RingCapacity(int32_t channels, int32_t sampleRate)
{
    // Two channels at 48000 Hz give a limit of 767999 and so a ring of 524288 bytes, about 1.37
    // seconds. The power of two lets Transfer turn a counter into a position with a mask.
    const uint64_t limit = static_cast<uint64_t>(channels) * static_cast<uint64_t>(sampleRate) * 8 - 1;
    uint32_t p = 1;
    while (static_cast<uint64_t>(p) * 2 <= limit && p < (1u << 31))
        p *= 2;
    return p;
}

// The gain of frame j of an m-frame fade: the 64-entry table stretched over m frames.
void FadeGain(uint32_t j, uint32_t m, uint32_t& k, uint32_t& next, float& t)
{
    // m must not be zero; both callers loop over j below m, which rules it out. With m = 48 the
    // step is 1.333, so frame 1 lies at 1.333 and blends entries 1 and 2 with t = 0.333. With m =
    // 64, k equals j and t stays 0.
    const double step = static_cast<double>(kFadeFrames) / static_cast<double>(m);
    const double x = j * step;
    k = std::min<uint32_t>(kFadeFrames - 1, static_cast<uint32_t>(std::floor(x)));
    next = std::min<uint32_t>(kFadeFrames - 1, static_cast<uint32_t>(std::floor(k + step)));
    t = static_cast<float>(x - k);
}

// One side of the ring: copies whole frames out of (or into) the storage from the side's own counter,
// limited by space (available or free bytes), in at most two contiguous runs; a tail at the end of the
// storage shorter than a frame is stepped over. Returns the samples moved.
template<bool kReading>
uint32_t Transfer(AudioRingBuffer& ring, std::atomic<uint32_t>& own, const std::atomic<uint32_t>& other, float* out,
    const float* in, uint32_t samples, uint32_t channels)
{
    // The request has to be whole frames of at least one channel: an odd remainder would pass for
    // a tail and be stepped over, leaving this side's counter in the middle of a frame.
    const uint32_t frameBytes = channels * 4;
    const uint32_t mask = ring.capacity - 1;
    const uint64_t wanted = static_cast<uint64_t>(samples) * 4;
    // Relaxed is enough for the side's own counter, which the other thread does not change. The
    // acquire on the other counter pairs with the add that published it, so the bytes copied
    // before that add are visible here.
    uint32_t counter = own.load(std::memory_order_relaxed);
    const uint32_t theirs = other.load(std::memory_order_acquire);
    // Unsigned subtraction stays right when a counter wraps: write at 16 and read at 4294967280
    // leave 32 bytes to read.
    uint32_t space = kReading ? theirs - counter : ring.capacity + theirs - counter;
    const auto move = [&](uint32_t position, uint32_t bytes, uint32_t doneBytes) {
        if (kReading && out != nullptr)
            std::memcpy(reinterpret_cast<uint8_t*>(out) + doneBytes, ring.storage + position, bytes);
        else if (!kReading)
            std::memcpy(ring.storage + position, reinterpret_cast<const uint8_t*>(in) + doneBytes, bytes);
    };

    uint32_t position = counter & mask;
    // e is what lies in one piece, m the whole frames in it. With 24-byte frames, 64 bytes of
    // storage and position 48, e is 16 and m is 0: nothing is copied, the counter moves on by 16,
    // and the second run starts at position 0.
    const uint32_t e = static_cast<uint32_t>(std::min<uint64_t>(std::min(ring.capacity - position, space), wanted));
    const uint32_t m = e - e % frameBytes;
    if (m > 0)
        move(position, m, 0);
    if (m == wanted)
    {
        own.fetch_add(m, std::memory_order_seq_cst);
        return samples;
    }
    if (e > 0)
        own.fetch_add(e, std::memory_order_seq_cst);
    counter += e;
    space -= e;
    position = counter & mask;
    const uint32_t e2 = static_cast<uint32_t>(std::min<uint64_t>(std::min(ring.capacity - position, space), wanted - m));
    const uint32_t m2 = e2 - e2 % frameBytes;
    if (m2 > 0)
    {
        move(position, m2, m);
        own.fetch_add(m2, std::memory_order_seq_cst);
    }
    else if (e2 > 0)
        own.fetch_add(e2, std::memory_order_seq_cst);
    return (m + m2) / 4;
}

FMOD_RESULT VideoAudioReadCallback(FMOD_DSP_STATE* dsp_state, float*, float* outbuffer, unsigned int length, int, int outchannels)
{
    // The sample count comes from the mixer's channel count, and VideoAudioDataRead divides by the
    // sink's; they agree because the unit was described with m_Channels. A missing sink gives
    // silence, since the output buffer has to be filled either way.
    FMOD::DSP* dsp = dsp_state->instance;
    VideoAudioData* data = nullptr;
    CheckFMOD(dsp->getUserData(reinterpret_cast<void**>(&data)), kSourcePath, __LINE__, "dsp->getUserData((void**)&data)");
    const uint32_t samples = length * static_cast<uint32_t>(std::max(outchannels, 0));
    if (data != nullptr)
        VideoAudioDataRead(data, outbuffer, samples);
    else
        std::fill(outbuffer, outbuffer + samples, 0.0f);
    return FMOD_OK;
}

// The sink's unit and the channel that plays it, paused by nothing: it is silent until data arrives.
bool VideoAudioDataStart(VideoAudioData& sink, FMOD::System* system)
{
    // Zeroing the description also ends the name, as the copy leaves the last byte alone.
    FMOD_DSP_DESCRIPTION dspDesc = {};
    std::strncpy(dspDesc.name, "Video Audio", sizeof dspDesc.name - 1);
    dspDesc.channels = sink.m_Channels;
    dspDesc.read = &VideoAudioReadCallback;
    dspDesc.userdata = &sink;
    FMOD::DSP* customdsp = nullptr;
    if (CheckFMOD(system->createDSP(&dspDesc, &customdsp), kSourcePath, __LINE__, "system->createDSP(&dspDesc, &customdsp)") != FMOD_OK ||
        customdsp == nullptr)
        return false;
    FMOD::Channel* customchannel = nullptr;
    // Started paused, so that nothing is mixed before the mode and the frequency are set;
    // UpdatePauseState lets it run at the end.
    if (CheckFMOD(system->playDSP(FMOD_CHANNEL_FREE, customdsp, true, &customchannel), kSourcePath, __LINE__,
            "system->playDSP(FMOD_CHANNEL_FREE, customdsp, true, &customchannel)") != FMOD_OK ||
        customchannel == nullptr)
    {
        // Without a channel the unit has no owner yet, so it is released here and m_Dsp stays
        // null.
        CheckFMOD(customdsp->release(), kSourcePath, __LINE__, "customdsp->release()");
        return false;
    }
    const FMOD_MODE mode = FMOD_LOOP_NORMAL | FMOD_3D | FMOD_SOFTWARE;
    CheckFMOD(customchannel->setMode(mode), kSourcePath, __LINE__, "customchannel->setMode(mode)");
    CheckFMOD(customchannel->setFrequency(static_cast<float>(sink.m_SampleRate)), kSourcePath, __LINE__,
        "customchannel->setFrequency(m_SampleRate)");
    sink.m_Dsp = customdsp;
    sink.m_Channel = SoundChannel::Create(SoundHandle(), true);
    sink.m_Channel->SetFMODChannel(customchannel);
    sink.m_Channel->m_Paused = false;
    sink.m_Channel->UpdatePauseState();
    return true;
}

// The memory came from a placement new, so the destructor is called by hand and the block goes
// back under the label it was taken with. The destructor does not release m_Dsp; that has to be
// done before.
void FreeSink(VideoAudioData* sink)
{
    if (sink == nullptr)
        return;
    sink->~VideoAudioData();
    ORVIX_FREE(kMemVideo, sink);
}
} // namespace

// The capacity must be a power of two, as Transfer uses capacity - 1 as a mask.
AudioRingBuffer::AudioRingBuffer(uint32_t capacityBytes, MemoryLabel label) : storageLabel(label), capacity(capacityBytes)
{
    storage = static_cast<uint8_t*>(ORVIX_MALLOC(label, capacityBytes));
    ownsStorage = true;
}

AudioRingBuffer::~AudioRingBuffer()
{
    if (ownsStorage)
        ORVIX_FREE(storageLabel, storage);
}

// For the consuming thread only: it moves the read counter and merely looks at the write counter.
// Write is its mirror on the producing thread.
uint32_t AudioRingBuffer::Read(float* destination, uint32_t samples, uint32_t channels)
{
    return Transfer<true>(*this, read, write, destination, nullptr, samples, channels);
}

uint32_t AudioRingBuffer::Write(const float* source, uint32_t samples, uint32_t channels)
{
    return Transfer<false>(*this, write, read, nullptr, source, samples, channels);
}

void AudioFader::FadeIn(float* samples, uint32_t sampleCount) const
{
    // No channels means no frames, so the loop is skipped and the samples stay untouched.
    const uint32_t frames = channels != 0 ? sampleCount / channels : 0;
    const uint32_t m = std::min<uint32_t>(frames, kFadeFrames);
    const float* table = FadeTable();
    for (uint32_t j = 0; j < m; ++j)
    {
        uint32_t k, next;
        float t;
        FadeGain(j, m, k, next, t);
        const float gain = table[k] + t * (table[next] - table[k]);
        for (uint32_t c = 0; c < channels; ++c)
            samples[j * channels + c] *= gain;
    }
}

void AudioFader::FadeOut(float* samples, uint32_t sampleCount) const
{
    const uint32_t frames = channels != 0 ? sampleCount / channels : 0;
    const uint32_t m = std::min<uint32_t>(frames, kFadeFrames);
    const float* table = FadeTable();
    // The fade sits at the end of the run: of 700 frames, 636 to 699 are scaled. The table is read
    // backwards, from entry 63 towards entry 0.
    float* start = samples + static_cast<size_t>(frames - m) * channels;
    for (uint32_t j = 0; j < m; ++j)
    {
        uint32_t k, next;
        float t;
        FadeGain(j, m, k, next, t);
        const float from = table[kFadeFrames - 1 - k];
        const float gain = from + t * (table[kFadeFrames - 1 - next] - from);
        for (uint32_t c = 0; c < channels; ++c)
            start[j * channels + c] *= gain;
    }
}

// The ring is sized from the parameters, because m_SampleRate is declared after m_Buffer and is
// not set yet when the ring is built.
VideoAudioData::VideoAudioData(int32_t channels, int32_t sampleRate)
    : m_Channels(channels), m_Buffer(RingCapacity(channels, sampleRate), kMemAudio), m_SampleRate(sampleRate),
      m_Fader(static_cast<uint16_t>(channels))
{
    m_SourceLink.owner = this;
}

VideoAudioData::~VideoAudioData() { m_Channel.Release(); }

VideoAudioData* CreateVideoAudioData(AudioSource* source, int32_t channels, int32_t sampleRate)
{
    AudioManager* manager = GetAudioManagerPtr();
    // Refusing zero or negative counts here protects the later divisions by m_Channels.
    if (source == nullptr || manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr || channels <= 0 ||
        sampleRate <= 0)
        return nullptr;
    source->SetupGroups();
    void* memory = ORVIX_MALLOC_ALIGNED(kMemVideo, sizeof(VideoAudioData), 16);
    VideoAudioData* sink = new (memory) VideoAudioData(channels, sampleRate);
    if (!VideoAudioDataStart(*sink, manager->GetFMODSystem()))
    {
        FreeSink(sink);
        return nullptr;
    }
    // Attached only once it runs, so the failure path above can free the sink without unlinking
    // it.
    source->AttachVideoSink(*sink);
    return sink;
}

void VideoAudioDataStop(VideoAudioData* sink)
{
    if (sink == nullptr)
        return;
    // The channel is stopped before the unit it plays is released. The null left in m_Dsp keeps a
    // second call from releasing the unit twice.
    if (SoundChannelInstance* channel = sink->m_Channel.Get())
        channel->Stop();
    sink->m_Channel.Release();
    if (sink->m_Dsp != nullptr)
    {
        CheckFMOD(sink->m_Dsp->release(), kSourcePath, __LINE__, "m_Dsp->release()");
        sink->m_Dsp = nullptr;
    }
}

void DestroyVideoAudioData(AudioSource* source, VideoAudioData* sink)
{
    if (sink == nullptr)
        return;
    // Stopping comes first because the mixer callback uses the sink, and unlinking next because
    // the list node lies inside it. The source is asked whether it is idle only after the sink has
    // left it.
    VideoAudioDataStop(sink);
    sink->m_SourceLink.Unlink();
    FreeSink(sink);
    if (source != nullptr)
        source->RemoveFromManagerIfIdle(false);
}

void DeleteVideoAudioData(VideoAudioData* sink) { FreeSink(sink); }

void VideoAudioDataCountSubmittedFrames(VideoAudioData* sink)
{
    if (sink == nullptr || sink->m_Channels == 0)
        return;
    // 76800 buffered bytes of stereo make 9600 frames to skip. They are added rather than stored,
    // so a subtraction by the mixer thread at the same moment is not lost.
    const uint32_t buffered = sink->m_Buffer.AvailableBytes() / (static_cast<uint32_t>(sink->m_Channels) * 4);
    sink->m_SkipFrames.fetch_add(buffered, std::memory_order_seq_cst);
}

bool VideoAudioDataIsDetached(const VideoAudioData* sink) { return sink == nullptr || sink->m_Detached.load(std::memory_order_acquire); }

uint32_t VideoAudioDataFreeFrames(const VideoAudioData* sink)
{
    // The free range crosses the end of the storage at most once, so it holds at most one short
    // tail, which the division drops: 64 bytes with 24-byte frames give 2.
    return sink != nullptr ? sink->m_Buffer.FreeBytes() / (static_cast<uint32_t>(sink->m_Channels) * 4) : 0;
}

uint32_t VideoAudioDataWrite(VideoAudioData* sink, const float* samples, uint32_t frames)
{
    if (sink == nullptr || VideoAudioDataIsDetached(sink) || samples == nullptr)
        return 0;
    const uint32_t channels = static_cast<uint32_t>(sink->m_Channels);
    // The cap keeps the size in bytes within 32 bits, and the next line rounds down to whole
    // frames. A full ring takes fewer frames than offered, so the caller has to look at the
    // result.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(frames) * channels, UINT32_MAX / 4));
    return sink->m_Buffer.Write(samples, count - count % channels, channels) / channels;
}

void VideoAudioDataRead(VideoAudioData* sink, float* out, uint32_t samples)
{
    AudioRingBuffer& ring = sink->m_Buffer;
    AudioFader& fader = sink->m_Fader;
    const uint32_t channels = static_cast<uint32_t>(sink->m_Channels);
    // Nothing buffered: silence, and the fade state stays as the last block left it.
    if (ring.write.load(std::memory_order_acquire) == ring.read.load(std::memory_order_relaxed))
    {
        std::fill(out, out + samples, 0.0f);
        return;
    }
    const uint32_t fadeSamples = kFadeFrames * channels;
    const int64_t skip = sink->m_SkipFrames.load(std::memory_order_acquire);
    if (skip > 0)
    {
        // What is to be dropped ends with a fade-out over its first frames; the rest goes unheard.
        const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(fadeSamples, static_cast<uint64_t>(skip) * channels), samples));
        const uint32_t got = ring.Read(out, first, channels);
        fader.FadeOut(out, got);
        fader.SetFadedOut();
        out += got;
        samples -= got;
        // Take 9600 stereo frames to skip and a block of 2048 samples: 128 samples are faded out,
        // the other 9536 frames are passed over unheard, and the 1920 samples left in the block
        // are filled below, fading in at once.
        const uint64_t framesRead = got / channels;
        const uint64_t rest = static_cast<uint64_t>(skip) - std::min<uint64_t>(framesRead, static_cast<uint64_t>(skip));
        // Whole frames, like every read, so the frames after the drop stay aligned across the wrap.
        const uint32_t restSamples = static_cast<uint32_t>(std::min<uint64_t>(rest * channels, ring.AvailableBytes() / 4));
        const uint32_t dropped = ring.Read(nullptr, restSamples - restSamples % channels, channels);
        // Only what was really passed is taken off; a remainder waits for the next block.
        sink->m_SkipFrames.fetch_sub(static_cast<int64_t>(framesRead + dropped / channels), std::memory_order_seq_cst);
    }
    else if (fader.fadedOut)
    {
        // After a fade-out, data comes back after 64 frames of silence and a fade-in; the part of the run
        // a short block cannot hold is carried into the next ones.
        const uint32_t quiet = std::min(fader.silenceFrames * channels, samples);
        std::fill(out, out + quiet, 0.0f);
        fader.silenceFrames -= quiet / channels;
        out += quiet;
        samples -= quiet;
    }
    const uint32_t got = ring.Read(out, samples, channels);
    if (got > 0 && fader.fadedOut)
    {
        fader.FadeIn(out, got);
        fader.fadedOut = false;
    }
    // The fade-out also comes when the block was filled but the ring is now empty, because the
    // next block may find nothing and the end of this one can no longer be changed by then.
    if (ring.AvailableBytes() == 0 || got < samples)
    {
        fader.FadeOut(out, got);
        fader.SetFadedOut();
        std::fill(out + got, out + samples, 0.0f);
    }
}
