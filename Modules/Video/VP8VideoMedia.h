/*
 * Declares a pull-style media: Open goes through OpenRange, seeks by time become seeks by frame,
 * and the RGBA decode forwards to the form that also fills in frame info. Most short overrides are
 * thin forwards, so the behaviour sits in a few methods defined elsewhere. The cancel flag is the
 * one atomic member, which lets another thread raise it while an open is running. A free function
 * at the end turns decoded planes into RGBA.
 */
#pragma once
// The WebM media: the demultiplexer over the file's bytes, one VP8 decoder for the colour stream and one
// for an alpha stream carried in block additions, and a Vorbis decoder per audio track.
#include <atomic>
#include <memory>
#include <vpx/vpx_decoder.h>

#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VideoMedia.h"

namespace mkv
{
class Segment;
class Cluster;
class BlockEntry;
class Block;
class Track;
} // namespace mkv
namespace FMOD
{
class VorbisPacketDecoder;
}
class VideoDataProvider;

namespace vp8_types
{
class OrvixVP8Reader;
}

class VP8VideoMedia : public VideoClipMedia
{
public:
    VP8VideoMedia();
    ~VP8VideoMedia() override;

    const MediaAttributes& GetAttributes() const override { return m_Attributes; }
    void SetAudioTrackEnabled(uint16_t track, bool enabled) override;
    // Passes a null info, so DecodeFrameRGBAWithInfo has to accept null.
    bool DecodeFrameRGBA(Image* image) override { return DecodeFrameRGBAWithInfo(image, nullptr); }
    bool TakeAudioSamples(uint16_t track, dynamic_array<float>& samples) override;
    // Goes through TimeToFrame, so two times within the same frame lead to the same seek.
    bool SeekToTime(double seconds) override { return SeekToFrame(TimeToFrame(seconds)); }
    bool SeekToFrame(int64_t frame) override;
    // The decode is skipped when the seek fails, so the image is then not written by this call.
    bool SeekToFrameAndDecode(int64_t frame, Image* image) override { return SeekToFrame(frame) && DecodeFrameRGBA(image); }
    bool SeekToTimeAndDecode(double seconds, Image* image) override { return SeekToTime(seconds) && DecodeFrameRGBA(image); }
    double GetDuration() const override;
    int64_t GetFrameCount() const override { return m_FrameCount; }
    // Frames are numbered from 0. m_FrameCount starts at -1, so until it is set the count given
    // here is -1, not 0.
    void GetFrameRange(int64_t& first, int64_t& count) const override
    {
        first = 0;
        count = m_FrameCount;
    }
    int64_t TimeToFrame(double seconds) const override;
    double FrameToTime(int64_t frame) const override;
    const CoreString& GetPath() const override { return m_Path; }
    // Offset 0 and size 0 stand for the whole file.
    bool Open(const char* path, const char* mode, const MediaAttributes* requested) override { return OpenRange(path, 0, 0, mode, requested); }
    bool OpenRange(const char* path, uint64_t offset, uint64_t size, const char* mode, const MediaAttributes* requested) override;
    bool OpenClipRange(const char*, const char*, uint64_t offset, uint64_t size, const char* mode, const MediaAttributes* requested) override;
    bool Close() override;
    bool DecodeFrameRGBAWithInfo(Image* image, VideoFrameInfo* info) override;
    bool DecodeFramePlanes(Image* luma, Image* blueDifference, Image* redDifference, VideoFrameInfo* info) override;
    bool SkipFrames(int64_t count) override;
    bool Rewind() override;
    // Raises the flag and returns without waiting for a running open to notice it. The release
    // store pairs with the acquire load in IsOpenCancelled.
    void CancelOpen() override { m_Cancelled.store(true, std::memory_order_release); }
    bool IsOpenCancelled() const override { return m_Cancelled.load(std::memory_order_acquire); }
    bool HasPlanarChroma() const override { return true; }
    bool SupportsTextureOutput() const override { return false; }
    // Same as Close, with its result dropped.
    void Stop() override { Close(); }

    uint32_t GetFourCC() const { return m_FourCC; }
    double GetFrameRate() const { return m_FrameRate; }
    uint16_t GetAudioTrackSlotCount() const { return static_cast<uint16_t>(m_AudioTracks.size()); }

private:
    struct AudioTrack;
    // Compare these by name: a delivered frame is 0, so a plain truth test would read it as false.
    enum ReadResult
    {
        kReadError = -1,
        kReadFrame = 0,
        kReadEnd = 1,
    };

    bool IsReadable() const { return m_Mode == 'r' && m_IsOpen; }
    void ReleaseDemuxer();
    ReadResult ReadNextFrame();
    void DecodeAudioBlock(const mkv::Block* block);
    AudioTrack* CreateAudioTrack(const mkv::Track* track, int index);
    void DestroyAudioTrack(AudioTrack* track);
    // Clears every track's enabled flag, remembering them; RestoreAudio gives them back (restarting the
    // tracks that play again).
    void SuspendAudio(dynamic_array<uint8_t>& saved);
    // Expects the array that SuspendAudio filled, for the same set of tracks.
    void RestoreAudio(const dynamic_array<uint8_t>& saved);
    double MeasureFrameRate();
    bool FrameFitsTrack(const dynamic_array<uint8_t>& buffer) const;
    // The decoder is a parameter so that colour and alpha share this path. A libvpx picture
    // belongs to its decoder and is valid only until that decoder's next decode call, so use it
    // before then.
    const vpx_image_t* DecodeBuffer(vpx_codec_ctx_t& decoder, const dynamic_array<uint8_t>& buffer, bool takePicture);
    const mkv::Track* FirstVideoTrack() const;
    void Advance(VideoFrameInfo* info);

    std::atomic<bool> m_Cancelled{false};
    // Index and time start at -1, which leaves 0 free for the first frame.
    int64_t m_FrameIndex = -1;
    double m_Time = -1.0;
    int64_t m_FrameCount = -1;
    uint32_t m_ReportedWidth = 0, m_ReportedHeight = 0;
    VP8MediaAttributes m_Attributes;
    char m_Mode = 0;
    bool m_IsOpen = false;
    CoreString m_Path{kMemVideo};
    // Two contexts, because VP8 predicts from earlier pictures of the same stream; one shared
    // context would mix colour and alpha references.
    vpx_codec_ctx_t m_Decoder = {};
    vpx_codec_ctx_t m_AlphaDecoder = {};
    bool m_DecoderActive = false;
    bool m_AlphaActive = false;
    uint32_t m_FourCC = 0;
    uint32_t m_TrackWidth = 0, m_TrackHeight = 0, m_DisplayWidth = 0, m_DisplayHeight = 0;
    double m_FrameRate = 0.0;
    bool m_HasAlphaStream = false;

    // Raw pointers: destroying the members frees nothing they point at, so each owned object needs
    // an explicit release.
    vp8_types::OrvixVP8Reader* m_Reader = nullptr;
    dynamic_array<AudioTrack*> m_AudioTracks{kMemVideo};
    mkv::Segment* m_Segment = nullptr;
    const mkv::Cluster* m_Cluster = nullptr;
    const mkv::BlockEntry* m_Entry = nullptr;
    // A Matroska block can carry several frames through lacing, so the read position needs an
    // index within the block as well as the entry.
    int32_t m_FrameInBlock = 0;
    int32_t m_VideoTrackNumber = 0;
    int64_t m_LastBlockTime = 0;
    dynamic_array<uint8_t> m_VideoBuffer{kMemVideo};
    dynamic_array<uint8_t> m_AlphaBuffer{kMemVideo};
};

// Limited-range BT.601 to RGBA, 8 bits per channel, for a picture whose planes run bottom-up already (the
// decoder's flipped view). alpha: an alpha plane, or null to take alpha from the right half of the luma
// plane when wanted.
void ConvertPlanesToRGBA(const Image& target, const uint8_t* luma, int lumaStride, const uint8_t* blue, int blueStride, const uint8_t* red,
    int redStride, const uint8_t* alpha, int alphaStride, bool alphaWanted, int sourceWidth, int sourceHeight);
