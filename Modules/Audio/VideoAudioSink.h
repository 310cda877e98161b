#pragma once
// The sink through which a video's audio track is heard: the video side writes decoded float samples
// (interleaved) into a single-producer single-consumer ring, the mixer thread reads them through a custom
// unit on a channel of the track's audio source.
#include <atomic>
#include <cstdint>

#include "Modules/Audio/SoundChannel.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

class AudioSource;

// Free-running byte counters (they wrap at 2^32) over a power-of-two storage. Each side moves whole frames
// and steps over a tail at the end of the storage too short for one, the same way on both sides, so a
// frame never straddles the wrap. Each side publishes only its own counter, after copying.
struct AudioRingBuffer
{
    AudioRingBuffer(uint32_t capacityBytes, MemoryLabel label);
    ~AudioRingBuffer();
    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    uint32_t AvailableBytes() const { return write.load(std::memory_order_acquire) - read.load(std::memory_order_acquire); }
    uint32_t FreeBytes() const { return capacity + read.load(std::memory_order_acquire) - write.load(std::memory_order_acquire); }
    // Samples moved, in whole frames. A null destination discards what it passes over.
    uint32_t Read(float* destination, uint32_t samples, uint32_t channels);
    uint32_t Write(const float* source, uint32_t samples, uint32_t channels);

    uint8_t* storage = nullptr;
    bool ownsStorage = false;
    MemoryLabel storageLabel;
    uint32_t capacity;
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> write{0};
};

// Raised-cosine fades over at most 64 frames; a shorter run stretches the table over the frames it has.
struct AudioFader
{
    explicit AudioFader(uint16_t channelCount) : channels(channelCount) {}
    // Over the first min(frames, 64) frames of samples.
    void FadeIn(float* samples, uint32_t sampleCount) const;
    // Over the last min(frames, 64) frames of samples.
    void FadeOut(float* samples, uint32_t sampleCount) const;

    // The next data is preceded by a run of silence.
    void SetFadedOut()
    {
        fadedOut = true;
        silenceFrames = 64;
    }

    uint16_t channels;
    bool fadedOut = true;
    uint16_t silenceFrames = 64;
};

class alignas(16) VideoAudioData
{
public:
    VideoAudioData(int32_t channels, int32_t sampleRate);
    virtual ~VideoAudioData();
    VideoAudioData(const VideoAudioData&) = delete;
    VideoAudioData& operator=(const VideoAudioData&) = delete;

    AudioListNode<VideoAudioData> m_SourceLink;
    int32_t m_Channels;
    AudioRingBuffer m_Buffer;
    std::atomic<bool> m_Detached{false};
    FMOD::DSP* m_Dsp = nullptr;
    SoundChannel m_Channel;
    int32_t m_SampleRate;
    std::atomic<int64_t> m_SkipFrames{0};
    AudioFader m_Fader;
};

// Null while audio is disabled or the kit could not start the sink.
VideoAudioData* CreateVideoAudioData(AudioSource* source, int32_t channels, int32_t sampleRate);
// Stops the sink, unlinks it from the source and frees it.
void DestroyVideoAudioData(AudioSource* source, VideoAudioData* sink);
// Frees a sink whose source is gone or that was detached (its kit objects are released already).
void DeleteVideoAudioData(VideoAudioData* sink);
// Everything buffered now is dropped (faded out) instead of played.
void VideoAudioDataCountSubmittedFrames(VideoAudioData* sink);
bool VideoAudioDataIsDetached(const VideoAudioData* sink);
uint32_t VideoAudioDataFreeFrames(const VideoAudioData* sink);
// Whole frames only; returns the frames taken.
uint32_t VideoAudioDataWrite(VideoAudioData* sink, const float* samples, uint32_t frames);
// Ends the sink's channel and unit; the sink itself stays.
void VideoAudioDataStop(VideoAudioData* sink);
// One block of the mixer thread: samples interleaved frames of the sink's channel count.
void VideoAudioDataRead(VideoAudioData* sink, float* out, uint32_t samples);
