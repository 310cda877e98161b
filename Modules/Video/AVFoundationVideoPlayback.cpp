/*
 * Opens a media through a loader, turns seeks and present calls into platform times, and builds
 * such playbacks for the engine. The constructor wires the callbacks and then opens either a byte
 * range or a URL; the destructor takes this down in a fixed order. Both present calls require
 * IsReady and meet in PresentFrame, which fetches the loader's pixel buffer for a time and blits
 * it into the target texture.
 */
#include "Modules/Video/AVFoundationVideoPlayback.h"

#include <cmath>

#include "Modules/Video/VideoDecodeShader.h"
#include "Modules/Video/VideoMedia.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Textures/RenderTexture.h"

using namespace host;

AVFoundationVideoPlayback::AVFoundationVideoPlayback(const CoreString& path, uint64_t offset, uint64_t size, uint32_t, bool alpha,
    VideoErrorCallback errorCallback, VideoEndCallback readyCallback, VideoEndCallback endCallback, void* userData)
{
    m_Priv = OrvixNew<PlayerPriv>(kMemVideo);
    m_Priv->owner = this;
    m_Priv->loader = AVFoundationMediaLoader::Create(m_Priv, alpha);
    // Without the decode shader the status becomes nonzero, and the check below then returns with
    // the callbacks registered but nothing opened.
    if (!IsVideoDecodeShaderAvailable())
        m_Priv->loader->SetStatus(8);
    m_Priv->loader->SetErrorCallback(errorCallback, userData);
    m_Priv->loader->SetReadyCallback(readyCallback, userData);
    m_Priv->loader->SetReachedEndCallback(endCallback, userData);
    if (m_Priv->loader->GetStatus() != 0)
        return;
    // Zero offset and zero size mean the path is opened as a URL; offset 0 with size 4096 still
    // counts as a byte range.
    m_Priv->fileRange = offset != 0 || size != 0;
    if (m_Priv->fileRange)
        m_Priv->loader->OpenWithFile(path, offset, size);
    else
        m_Priv->loader->OpenWithURL(path);
}

AVFoundationVideoPlayback::~AVFoundationVideoPlayback()
{
    // Output stops before the sinks go, and the block is deleted last because it holds the loader
    // pointer and the blitter.
    m_Priv->loader->StopOutput();
    ReleaseAudioSinks();
    m_Priv->loader.reset();
    m_Priv->blitter.Release();
    OrvixDelete(m_Priv, kMemVideo);
}

double AVFoundationVideoPlayback::GetTime() const
{
    // Duration reads 0 until the tracks are known, and fmod by 0 would give NaN.
    const double duration = Loader().GetDuration();
    if (duration == 0)
        return 0;
    const double time = CMTimeGetSeconds(Loader().GetCurrentTime());
    // When looping, 12.5 s into a 5 s clip reads as 2.5 s.
    if (Loader().GetLoop())
        return std::fmod(time, duration);
    return std::min(time, duration - 2.220446049250313e-16);
}

bool AVFoundationVideoPlayback::PresentFrame(Texture* texture, int64_t* frameIndex, const CMTime& time)
{
    std::shared_ptr<CVPixelBuffer> buffer = Loader().CopyPixelBufferForItemTime(time);
    if (!buffer)
        return false;
    // Split alpha is honoured only for byte ranges; for a URL the flag stays false.
    const bool split = m_Priv->fileRange && Loader().HasSplitAlpha();
    const bool blitted = m_Priv->blitter.Blit(buffer, dynamic_object_cast<RenderTexture>(texture), split);
    buffer.reset();
    // The index is truncated, so 1.99 s at 30 fps gives frame 59, and it is left untouched when no
    // frame was drawn.
    if (blitted && frameIndex != nullptr)
        *frameIndex = static_cast<int64_t>(CMTimeGetSeconds(time) * Loader().GetFrameRate());
    return blitted;
}

bool AVFoundationVideoPlayback::PresentCurrentFrame(Texture* texture, int64_t& frameIndex)
{
    return IsReady() && PresentFrame(texture, &frameIndex, Loader().GetCurrentTime());
}

bool AVFoundationVideoPlayback::PresentFrameAtTime(Texture* texture, int64_t& frameIndex, double time)
{
    return IsReady() && PresentFrame(texture, &frameIndex, CMTimeMakeWithSeconds(time, Loader().GetTimeScale()));
}

CoreString AVFoundationVideoPlayback::GetAudioLanguageCode(uint16_t track) const
{
    return m_Priv->loader ? Loader().GetAudioLanguageCode(track) : CoreString(kMemVideo);
}

void AVFoundationVideoPlayback::SeekToTime(VideoSeekCallback callback, void* userData, double time)
{
    // Zero tolerance on both sides asks for the exact time, not a nearby one.
    Loader().SeekTo(CMTimeMakeWithSeconds(time, Loader().GetTimeScale()), true, callback, userData, CMTimeZero(), CMTimeZero());
}

void AVFoundationVideoPlayback::SeekToFrame(int64_t frame, VideoSeekCallback callback, void* userData)
{
    SeekToTime(callback, userData, static_cast<double>(frame) / Loader().GetFrameRate());
}

bool AVFoundationVideoPlayback::CreateAudioSinkForTrack(uint16_t track, uint16_t channels, uint32_t sampleRate)
{
    // A track with no channels or no sample rate gets no sink, yet this still counts as success.
    if (channels == 0 || sampleRate == 0)
        return true;
    return CreateAudioSink(track, channels, static_cast<int32_t>(sampleRate));
}

bool AVFoundationPlaybackFactory::CanCreatePlayback(int32_t formatCode, bool gpuOutput) const
{
    return (formatCode == kVideoMediaTypeNative || formatCode == kVideoMediaTypeNativeOther) && gpuOutput;
}

VideoPlayback* AVFoundationPlaybackFactory::CreatePlayback(const char* path, uint64_t offset, uint64_t size, uint32_t frameCapacity, int32_t, bool, bool alpha,
    VideoErrorCallback errorCallback, VideoEndCallback secondCallback, VideoEndCallback endCallback, void* userData)
{
    // The second callback lands in the constructor's ready slot.
    return OrvixNew<AVFoundationVideoPlayback>(kMemVideo, CoreString(path, kMemVideo), offset, size, frameCapacity, alpha, errorCallback, secondCallback,
        endCallback, userData);
}

VideoNativePlaybackFactory& GetNativePlaybackFactory()
{
    static AVFoundationPlaybackFactory s_Factory;
    return s_Factory;
}
