#pragma once
// Between the decode workers and the main thread: the workers decode ahead into a small pool of frames,
// the main thread takes the frame that belongs to the presentation clock and puts it into the player's
// texture. The pool's recursive lock guards the frame order and every frame's flags; a taken, not yet
// ready frame's pictures are written by one worker only.
#include <cstdint>

#include "Modules/Video/VideoMedia.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Textures/Image.h"

class Texture;
class VideoClipMedia;
class VideoClipPlayback;

class VideoMediaOutputFrame
{
public:
    virtual ~VideoMediaOutputFrame() = default;
};

class VideoClipImage : public VideoMediaOutputFrame
{
public:
    ~VideoClipImage() override;

    // YUV mode: the luma plane (twice the width with alpha); RGBA mode: the picture.
    Image image;
    Image* blueDifference = nullptr;
    Image* redDifference = nullptr;
    int64_t frameIndex = 0;
    dynamic_array<dynamic_array<float>*> audio{kMemVideo};
    double time = 0.0;
    uint8_t ready = 0;
    uint8_t taken = 0;
};

// Null when the images could not be given their size.
VideoClipImage* CreateVideoClipImage(bool yuv, bool alpha, bool planarChroma, uint32_t width, uint32_t height);

class VideoMediaOutput
{
public:
    enum : int32_t
    {
        kErrorNone = 0,
        kErrorDecodeShaderUnavailable = 8,
    };
    virtual ~VideoMediaOutput() = default;
    virtual void DiscardFrames() {}
    virtual bool CanDecodeFrame() = 0;
    virtual bool IsBufferFilled() = 0;
    virtual bool IsReadyToStart() { return IsBufferFilled(); }
    virtual uint32_t GetReadyFrameCount() = 0;
    virtual bool AcquireFrameForTime(VideoClipPlayback& playback, VideoMediaOutputFrame*& frame, double time) = 0;
    virtual dynamic_array<float>* GetFrameAudioSamples(VideoMediaOutputFrame* frame, uint16_t track, uint32_t sampleFrames) = 0;
    virtual bool PresentFrame(Texture* target, VideoMediaOutputFrame* frame, VideoClipPlayback& playback, bool rewindPending, int64_t& frameIndex) = 0;
    virtual bool UsesFrameQueue() const = 0;
    virtual bool GetFirstReadyFrameTime(double& time) = 0;
    virtual void ReleaseFramesBefore(VideoClipPlayback& playback, double time, double laterTime) = 0;
    virtual bool DecodeNextFrame(VideoClipPlayback& playback, int64_t& frameIndex) = 0;
    virtual int32_t GetError() const { return m_Error; }
    virtual void CreatePlaneTextures() {}
    virtual void ReleaseFrames() {}
    virtual VideoClipMedia* GetMedia() const = 0;

protected:
    int32_t m_Error = kErrorNone;
};

class VideoMediaMemoryOutput : public VideoMediaOutput
{
public:
    VideoMediaMemoryOutput(VideoClipMedia* media, bool yuvAllowed, uint32_t capacity);
    ~VideoMediaMemoryOutput() override;

    void DiscardFrames() override;
    bool CanDecodeFrame() override;
    bool IsBufferFilled() override;
    uint32_t GetReadyFrameCount() override;
    bool AcquireFrameForTime(VideoClipPlayback& playback, VideoMediaOutputFrame*& frame, double time) override;
    dynamic_array<float>* GetFrameAudioSamples(VideoMediaOutputFrame* frame, uint16_t track, uint32_t sampleFrames) override;
    bool PresentFrame(Texture* target, VideoMediaOutputFrame* frame, VideoClipPlayback& playback, bool rewindPending, int64_t& frameIndex) override;
    bool UsesFrameQueue() const override { return true; }
    bool GetFirstReadyFrameTime(double& time) override;
    void ReleaseFramesBefore(VideoClipPlayback& playback, double time, double laterTime) override;
    bool DecodeNextFrame(VideoClipPlayback& playback, int64_t& frameIndex) override;
    void CreatePlaneTextures() override;
    void ReleaseFrames() override;
    VideoClipMedia* GetMedia() const override { return m_Media; }

    // Whether the decode workers may still add the frame a playback needs now: at clock time t while it
    // plays, else the first fill. False once the pool is full or the decoder has reached the clip's end.
    // Not one of the output's virtual operations, whose order is fixed.
    bool AwaitsDecoding(double t, bool playing);
    // Whether the last decode gave no picture (the media past its end): its frame went straight back to
    // the pool, so the room there says nothing about whether decoding again would give one.
    bool LastDecodeGaveNothing();
    bool IsYUV() const { return m_YUV; }
    bool HasAlpha() const { return m_Alpha; }
    uint32_t GetPoolSize();
    int32_t GetPlaneTexture(int index) const { return m_PlaneTextures[index]; }
    // The ready frame whose time lies at or before t on the looped timeline, nearest first; also the
    // times of the first and last ready frames in pool order (-1 without one).
    VideoClipImage* FindFrameForTime(double t, double length, double* first = nullptr, double* last = nullptr);

private:
    void FillFramePool(uint32_t count);
    void DeleteFrames();
    VideoClipImage* AcquireFreeFrame();
    void RecycleFramesUpTo(VideoClipImage* frame);
    // Seeks 20 frames' worth past t unless the frame is the clip's last; true when a seek was issued.
    bool SkipAhead(VideoClipPlayback& playback, int64_t frameIndex, double t);
    double GetFrameDuration() const;
    bool ConvertPlanesToTarget(Texture* target);

    VideoClipMedia* m_Media;
    dynamic_array<VideoClipImage*> m_Frames{kMemVideo}; // pool order: the head holds the oldest picture
    Mutex m_PoolLock;
    bool m_YUV = false;
    bool m_Alpha = false;
    bool m_PlanarChroma = true;
    int32_t m_PixelFormat = 0;
    uint32_t m_Width = 0, m_Height = 0;
    int32_t m_PlaneTextures[3] = {0, 0, 0};
    // The last decode gave the clip's last frame or nothing (its end): no frame follows until a seek or
    // a rewind. Under the pool lock.
    bool m_DecodedToEnd = false;
    bool m_LastDecodeGaveNothing = false; // under the pool lock
};

// For a media that decodes into textures itself: no frames of its own, everything forwarded to the
// media. The frame it hands out is itself.
class VideoMediaTextureOutput : public VideoMediaOutput, public VideoMediaOutputFrame
{
public:
    explicit VideoMediaTextureOutput(VideoClipMedia* media) : m_Media(media) {}
    bool CanDecodeFrame() override { return m_Media->CanDecodeIntoTexture(); }
    bool IsBufferFilled() override { return m_Media->IsTextureBufferFilled(); }
    bool IsReadyToStart() override { return m_Media->IsTextureReadyToStart(); }
    uint32_t GetReadyFrameCount() override { return m_Media->GetTextureReadyCount(); }
    bool AcquireFrameForTime(VideoClipPlayback& playback, VideoMediaOutputFrame*& frame, double time) override;
    dynamic_array<float>* GetFrameAudioSamples(VideoMediaOutputFrame* frame, uint16_t track, uint32_t sampleFrames) override;
    bool PresentFrame(Texture* target, VideoMediaOutputFrame*, VideoClipPlayback&, bool rewindPending, int64_t& frameIndex) override
    {
        return !rewindPending && m_Media->PresentIntoTexture(target, frameIndex);
    }
    bool UsesFrameQueue() const override { return false; }
    bool GetFirstReadyFrameTime(double& time) override;
    void ReleaseFramesBefore(VideoClipPlayback&, double, double) override {}
    bool DecodeNextFrame(VideoClipPlayback&, int64_t&) override
    {
        m_Media->DecodeIntoTexture();
        return true;
    }
    VideoClipMedia* GetMedia() const override { return m_Media; }

private:
    VideoClipMedia* m_Media;
    dynamic_array<float> m_Samples{kMemVideo};
};
