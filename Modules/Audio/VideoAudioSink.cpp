#include "Modules/Audio/VideoAudioSink.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioSource.h"
#include "Modules/Audio/SoundChannel.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
enum : uint32_t
{
    kFadeLength = 64,
};

const float* FadeTable()
{
    static float table[kFadeLength];
    static const bool built = [] {
        for (uint32_t i = 0; i < kFadeLength; ++i)
            table[i] = static_cast<float>(0.5 - 0.5 * std::cos(i * M_PI / static_cast<double>(kFadeLength)));
        return true;
    }();
    (void)built;
    return table;
}

// The largest power of two not above bytes.
uint32_t FloorPowerOfTwo(uint64_t bytes)
{
    uint32_t p = 1;
    while (static_cast<uint64_t>(p) * 2 <= bytes && p < (1u << 31))
        p *= 2;
    return p;
}
} // namespace

// Single producer (the video side), single consumer (the mixer thread's read callback). Counters are
// free-running byte counts; each side moves whole frames and skips a tail at the wrap point too short for
// one, the same way on both sides.
class VideoAudioData
{
public:
    VideoAudioData(int32_t channels, int32_t sampleRate)
        : m_Channels(channels), m_SampleRate(sampleRate),
          m_Capacity(FloorPowerOfTwo(static_cast<uint64_t>(channels) * static_cast<uint64_t>(sampleRate) * 8 - 1)),
          m_FadeChannels(static_cast<uint16_t>(channels))
    {
        m_Bytes.resize_uninitialized(m_Capacity);
        m_Storage = m_Bytes.data();
    }
    virtual ~VideoAudioData()
    {
        if (m_Dsp != nullptr)
            m_Dsp->release();
    }

    uint32_t FrameBytes() const { return static_cast<uint32_t>(m_Channels) * 4; }
    uint32_t FramesBuffered() const { return (m_Write.load(std::memory_order_acquire) - m_Read.load(std::memory_order_acquire)) / FrameBytes(); }
    uint32_t FramesFree() const
    {
        return (m_Capacity + m_Read.load(std::memory_order_acquire) - m_Write.load(std::memory_order_acquire)) / FrameBytes();
    }

    uint32_t Write(const float* samples, uint32_t frames)
    {
        const uint32_t frameBytes = FrameBytes();
        uint32_t taken = 0;
        while (taken < frames)
        {
            const uint32_t write = m_Write.load(std::memory_order_relaxed);
            const uint32_t free = m_Capacity + m_Read.load(std::memory_order_acquire) - write;
            const uint32_t position = write & (m_Capacity - 1);
            const uint32_t contiguous = m_Capacity - position;
            if (contiguous < frameBytes)
            {
                if (free < contiguous + frameBytes)
                    break;
                m_Write.fetch_add(contiguous, std::memory_order_seq_cst);
                continue;
            }
            const uint32_t room = std::min(free, contiguous) / frameBytes;
            const uint32_t n = std::min(room, frames - taken);
            if (n == 0)
                break;
            std::memcpy(m_Storage + position, samples + static_cast<size_t>(taken) * static_cast<size_t>(m_Channels), static_cast<size_t>(n) * frameBytes);
            m_Write.fetch_add(n * frameBytes, std::memory_order_seq_cst);
            taken += n;
        }
        return taken;
    }

    // Reads up to frames into out (channels interleaved); returns the frames read.
    uint32_t Read(float* out, uint32_t frames)
    {
        const uint32_t frameBytes = FrameBytes();
        uint32_t got = 0;
        while (got < frames)
        {
            const uint32_t read = m_Read.load(std::memory_order_relaxed);
            const uint32_t available = m_Write.load(std::memory_order_acquire) - read;
            const uint32_t position = read & (m_Capacity - 1);
            const uint32_t contiguous = m_Capacity - position;
            if (contiguous < frameBytes)
            {
                if (available < contiguous + frameBytes)
                    break;
                m_Read.fetch_add(contiguous, std::memory_order_seq_cst);
                continue;
            }
            const uint32_t n = std::min(std::min(available, contiguous) / frameBytes, frames - got);
            if (n == 0)
                break;
            if (out != nullptr)
                std::memcpy(out + static_cast<size_t>(got) * static_cast<size_t>(m_Channels), m_Storage + position, static_cast<size_t>(n) * frameBytes);
            m_Read.fetch_add(n * frameBytes, std::memory_order_seq_cst);
            got += n;
        }
        return got;
    }

    // The mixer thread's block: skipped frames fade out and are dropped, an underflow fades out, a
    // restart after silence fades in.
    void Render(float* out, unsigned int length, int outChannels)
    {
        std::memset(out, 0, sizeof(float) * length * static_cast<size_t>(outChannels));
        const int64_t skip = m_Skip.load(std::memory_order_acquire);
        if (skip > 0)
        {
            const uint32_t dropped = Read(nullptr, static_cast<uint32_t>(std::min<int64_t>(skip, FramesBuffered())));
            m_Skip.fetch_sub(dropped, std::memory_order_seq_cst);
            FadeOut(out, length, outChannels);
            return;
        }
        m_Scratch.resize_uninitialized(static_cast<size_t>(length) * static_cast<size_t>(m_Channels));
        const uint32_t got = Read(m_Scratch.data(), length);
        const float* fade = FadeTable();
        for (uint32_t f = 0; f < got; ++f)
        {
            float gain = 1.0f;
            if (m_FadedOut)
                gain = f < kFadeLength ? fade[f] : 1.0f;
            for (int c = 0; c < outChannels; ++c)
                out[static_cast<size_t>(f) * static_cast<size_t>(outChannels) + static_cast<size_t>(c)] =
                    gain * m_Scratch[static_cast<size_t>(f) * static_cast<size_t>(m_Channels) + static_cast<size_t>(c % m_Channels)];
        }
        if (got > 0)
        {
            m_FadedOut = false;
            std::memcpy(m_Last, m_Scratch.data() + static_cast<size_t>(got - 1) * static_cast<size_t>(m_Channels),
                sizeof(float) * static_cast<size_t>(std::min(m_Channels, 8)));
        }
        if (got < length)
            FadeOut(out + static_cast<size_t>(got) * static_cast<size_t>(outChannels), length - got, outChannels);
    }

    void FadeOut(float* out, unsigned int length, int outChannels)
    {
        if (m_FadedOut)
            return;
        const float* fade = FadeTable();
        for (uint32_t f = 0; f < length && f < kFadeLength; ++f)
            for (int c = 0; c < outChannels; ++c)
                out[static_cast<size_t>(f) * static_cast<size_t>(outChannels) + static_cast<size_t>(c)] =
                    fade[kFadeLength - 1 - f] * m_Last[c % std::min(m_Channels, 8)];
        m_FadedOut = true;
    }

    static FMOD_RESULT ReadCallback(FMOD_DSP_STATE* state, float*, float* out, unsigned int length, int, int outChannels)
    {
        void* user = nullptr;
        state->instance->getUserData(&user);
        if (VideoAudioData* sink = static_cast<VideoAudioData*>(user))
            sink->Render(out, length, outChannels);
        return FMOD_OK;
    }

    int32_t m_Channels;
    int32_t m_SampleRate;
    uint32_t m_Capacity;
    dynamic_array<uint8_t> m_Bytes{kMemAudio};
    uint8_t* m_Storage = nullptr;
    std::atomic<uint32_t> m_Read{0};
    std::atomic<uint32_t> m_Write{0};
    std::atomic<bool> m_Detached{false};
    FMOD::DSP* m_Dsp = nullptr;
    SoundChannel m_Channel;
    std::atomic<int64_t> m_Skip{0};
    uint16_t m_FadeChannels;
    bool m_FadedOut = true;
    float m_Last[8] = {};
    dynamic_array<float> m_Scratch{kMemAudio};
    AudioSource* m_Source = nullptr;
};

VideoAudioData* CreateVideoAudioData(AudioSource* source, int32_t channels, int32_t sampleRate)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (source == nullptr || manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr || channels <= 0 || sampleRate <= 0)
        return nullptr;
    VideoAudioData* sink = OrvixNew<VideoAudioData>(kMemVideo, channels, sampleRate);
    FMOD_DSP_DESCRIPTION description = {};
    std::strncpy(description.name, "Video Audio", sizeof description.name - 1);
    description.channels = channels;
    description.read = &VideoAudioData::ReadCallback;
    FMOD::System* system = manager->GetFMODSystem();
    FMOD::Channel* channel = nullptr;
    if (system->createDSP(&description, &sink->m_Dsp) != FMOD_OK || sink->m_Dsp->setUserData(sink) != FMOD_OK ||
        system->playDSP(FMOD_CHANNEL_FREE, sink->m_Dsp, true, &channel) != FMOD_OK)
    {
        OrvixDelete(sink, kMemVideo);
        return nullptr;
    }
    channel->setFrequency(static_cast<float>(sampleRate));
    sink->m_Channel = SoundChannel::Create(SoundHandle(), true);
    sink->m_Channel->SetFMODChannel(channel);
    sink->m_Source = source;
    source->AttachVideoSink(sink, sink->m_Channel);
    return sink;
}

void DestroyVideoAudioData(AudioSource* source, VideoAudioData* sink)
{
    if (sink == nullptr)
        return;
    if (SoundChannelInstance* channel = sink->m_Channel.Get())
        channel->Stop();
    if (source != nullptr)
        source->DetachVideoSink(sink);
    OrvixDelete(sink, kMemVideo);
}

void DeleteVideoAudioData(VideoAudioData* sink)
{
    if (sink != nullptr)
        OrvixDelete(sink, kMemVideo);
}

void VideoAudioDataCountSubmittedFrames(VideoAudioData* sink)
{
    if (sink != nullptr && sink->m_Channels != 0)
        sink->m_Skip.fetch_add(sink->FramesBuffered(), std::memory_order_seq_cst);
}

bool VideoAudioDataIsDetached(const VideoAudioData* sink) { return sink == nullptr || sink->m_Detached.load(std::memory_order_acquire); }

uint32_t VideoAudioDataFreeFrames(const VideoAudioData* sink) { return sink != nullptr ? sink->FramesFree() : 0; }

uint32_t VideoAudioDataWrite(VideoAudioData* sink, const float* samples, uint32_t frames)
{
    if (sink == nullptr || VideoAudioDataIsDetached(sink))
        return 0;
    return sink->Write(samples, frames);
}

void VideoAudioDataDetach(VideoAudioData* sink)
{
    if (sink == nullptr)
        return;
    if (SoundChannelInstance* channel = sink->m_Channel.Get())
        channel->Stop();
    // The unit goes with the channel; the mixer thread reads no more of this sink.
    if (sink->m_Dsp != nullptr)
    {
        sink->m_Dsp->setUserData(nullptr);
        sink->m_Dsp->release();
        sink->m_Dsp = nullptr;
    }
    sink->m_Detached.store(true, std::memory_order_release);
}
