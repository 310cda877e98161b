#pragma once
// The clip media interface: a passive demultiplexer and decoder of one video file. Every call runs on the
// calling thread; the clip playback serialises them with its lock (the open job on the background worker,
// then the decode workers). Pictures come out either as three 8-bit planes or as RGBA.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class MediaAttributes;
class Image;

struct VideoFrameInfo
{
    int64_t frameIndex = 0;
    double time = 0.0;
};

class VideoMedia
{
public:
    virtual ~VideoMedia() = default;
};

class VideoClipMedia : public VideoMedia
{
public:
    virtual const MediaAttributes& GetAttributes() const = 0;
    virtual void SetAudioTrackEnabled(uint16_t track, bool enabled) = 0;
    virtual bool DecodeFrameRGBA(Image* image) = 0;
    // Moves every sample decoded for the track since the last call into samples (interleaved by channel).
    virtual bool TakeAudioSamples(uint16_t track, dynamic_array<float>& samples) = 0;
    virtual bool SeekToTime(double seconds) = 0;
    virtual bool SeekToFrame(int64_t frame) = 0;
    virtual bool SeekToFrameAndDecode(int64_t frame, Image* image) = 0;
    virtual bool SeekToTimeAndDecode(double seconds, Image* image) = 0;
    virtual double GetDuration() const = 0;
    virtual int64_t GetFrameCount() const = 0;
    virtual void GetFrameRange(int64_t& first, int64_t& count) const = 0;
    virtual int64_t TimeToFrame(double seconds) const = 0;
    virtual double FrameToTime(int64_t frame) const = 0;
    virtual const CoreString& GetPath() const = 0;
    virtual bool Open(const char* path, const char* mode, const MediaAttributes* requested) = 0;
    virtual bool OpenRange(const char* path, uint64_t offset, uint64_t size, const char* mode, const MediaAttributes* requested) = 0;
    virtual bool OpenClipRange(const char* path, const char* alternatePath, uint64_t offset, uint64_t size, const char* mode,
        const MediaAttributes* requested) = 0;
    // The step the playback's open completion asks for after OpenClipRange; nothing is left to do here.
    virtual bool CompleteOpen(const MediaAttributes*) { return true; }
    virtual bool Close() = 0;
    virtual bool DecodeFrameRGBAWithInfo(Image* image, VideoFrameInfo* info) = 0;
    virtual bool DecodeFramePlanes(Image* luma, Image* blueDifference, Image* redDifference, VideoFrameInfo* info) = 0;
    virtual bool SkipFrames(int64_t count) = 0;
    virtual bool Rewind() = 0;
    virtual void CancelOpen() = 0;
    virtual bool IsOpenCancelled() const = 0;
    virtual bool HasPlanarChroma() const = 0;
    virtual bool SupportsTextureOutput() const = 0;
    virtual void Stop() = 0;
    // A media that writes its pictures straight into textures answers these; none of ours does.
    virtual bool IsTextureBufferFilled() { return false; }
    virtual bool IsTextureReadyToStart() { return false; }
    virtual bool CanDecodeIntoTexture() { return false; }
    virtual uint32_t GetTextureReadyCount() { return 0; }
    virtual void DecodeIntoTexture() {}
    virtual bool PresentIntoTexture(class Texture*, int64_t& frameIndex)
    {
        frameIndex = -1;
        return false;
    }
    virtual bool GetCurrentTextureFrame(int64_t& frameIndex)
    {
        frameIndex = -1;
        return false;
    }
};

// Format codes of sources, by path or stored with a clip.
enum VideoMediaType : int32_t
{
    kVideoMediaTypeNative = 0,
    kVideoMediaTypeNativeOther = 1,
    kVideoMediaTypeOgv = 3,
    kVideoMediaTypeWebM = 4,
    kVideoMediaTypeUnknownLocal = 6,
};

// A WebM media for code 4, null for every other code.
VideoClipMedia* CreateVideoMedia(int32_t formatCode);
void DestroyVideoMedia(VideoClipMedia* media);
// The factory's two opening entries: the media for the code opened for reading, or null (a media that
// failed to open is destroyed); the writing one is refused by every media of this engine.
VideoClipMedia* CreateVideoMediaForReading(int32_t formatCode, const char* path, const MediaAttributes* requested);
VideoClipMedia* CreateVideoMediaForWriting(int32_t formatCode, const char* path);
// Letters followed by "://".
bool PathHasScheme(const char* path);
