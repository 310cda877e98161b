/*
 * Decoded pictures and their sound wait here between the clip media and the player's texture.
 * DecodeNextFrame takes a free pool frame, lets the media fill it and marks it ready;
 * AcquireFrameForTime picks the ready frame that fits the clock, or asks the playback to seek when
 * the pool is too far off; PresentFrame uploads the picture and, while playing, returns it with
 * all older ones to the pool. The pool lock is taken again inside methods that already hold it, so
 * it has to stay recursive. The texture output at the end keeps no pool and asks the media for its
 * current frame instead.
 */
#include "Modules/Video/VideoMediaOutput.h"

#include <cfloat>
#include <cmath>

#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VideoClipPlayback.h"
#include "Modules/Video/VideoDecodeShader.h"
#include "Modules/Video/VideoMedia.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

// The frame owns its chroma planes and the sample buffers of its tracks; entries of tracks that
// never got a buffer are null.
VideoClipImage::~VideoClipImage()
{
    if (blueDifference != nullptr)
        OrvixDelete(blueDifference, kMemVideo);
    if (redDifference != nullptr)
        OrvixDelete(redDifference, kMemVideo);
    for (dynamic_array<float>* samples : audio)
        if (samples != nullptr)
            OrvixDelete(samples, kMemVideo);
}

// With alpha the luma plane is twice as wide, so a 640x360 clip gets 1280x360 luma. Separate
// chroma planes are then 640x180 each, while combined chroma is one 1280x180 plane in
// blueDifference and redDifference stays null, which later code reads as the sign of the combined
// layout.
VideoClipImage* CreateVideoClipImage(bool yuv, bool alpha, bool planarChroma, uint32_t width, uint32_t height)
{
    VideoClipImage* frame = OrvixNew<VideoClipImage>(kMemVideo);
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    if (yuv)
    {
        const int32_t lumaWidth = alpha ? w * 2 : w;
        frame->image.Allocate(lumaWidth, h, kTexFormatAlpha8);
        if (planarChroma)
        {
            frame->blueDifference = OrvixNew<Image>(kMemVideo, lumaWidth / 2, h / 2, kTexFormatAlpha8);
            frame->redDifference = OrvixNew<Image>(kMemVideo, lumaWidth / 2, h / 2, kTexFormatAlpha8);
        }
        else
            frame->blueDifference = OrvixNew<Image>(kMemVideo, lumaWidth, h / 2, kTexFormatAlpha8);
    }
    else
        frame->image.Allocate(w, h, kTexFormatRGBA32);
    if (!ImageHasData(frame->image))
    {
        // Deleting the frame also frees the chroma planes allocated above.
        OrvixDelete(frame, kMemVideo);
        return nullptr;
    }
    return frame;
}

// The media is borrowed: the destructor does not delete it, so it must outlive this output.
VideoMediaMemoryOutput::VideoMediaMemoryOutput(VideoClipMedia* media, bool yuvAllowed, uint32_t capacity) : m_Media(media)
{
    m_PlanarChroma = media->HasPlanarChroma();
    const MediaAttributes& attributes = media->GetAttributes();
    m_PixelFormat = attributes.GetPixelFormat();
    attributes.GetSize(m_Width, m_Height);
    // In any other case m_YUV and m_Alpha stay false and the media decodes to RGBA, which needs
    // neither a doubled width nor plane textures.
    if (yuvAllowed && (m_PixelFormat == 0 || m_PixelFormat == 1 || m_PixelFormat == 3 || m_PixelFormat == 4 || m_PixelFormat == 5))
    {
        m_YUV = true;
        m_Alpha = AlphaModeHasTransparency(attributes.GetAlphaMode());
    }
    const int64_t frames = media->GetFrameCount();
    // This comes last because the frames are sized from the fields set above. The pool never
    // exceeds the clip: a capacity of 8 with a 3 frame clip gives 3 frames, and a negative frame
    // count gives none.
    FillFramePool(static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(capacity, frames))));
}

VideoMediaMemoryOutput::~VideoMediaMemoryOutput()
{
    for (int32_t& id : m_PlaneTextures)
    {
        if (id != 0)
            DestroyObjectByInstanceID(id);
        id = 0;
    }
    DeleteFrames();
}

void VideoMediaMemoryOutput::DeleteFrames()
{
    Mutex::AutoLock lock(m_PoolLock);
    for (VideoClipImage* frame : m_Frames)
        OrvixDelete(frame, kMemVideo);
    m_Frames.clear();
}

// Replaces the whole pool, so pointers to earlier frames become invalid. When a frame cannot be
// created the pool simply stays smaller than count.
void VideoMediaMemoryOutput::FillFramePool(uint32_t count)
{
    Mutex::AutoLock lock(m_PoolLock);
    DeleteFrames();
    for (uint32_t i = 0; i < count; ++i)
    {
        VideoClipImage* frame = CreateVideoClipImage(m_YUV, m_Alpha, m_PlanarChroma, m_Width, m_Height);
        if (frame == nullptr)
            break;
        m_Frames.push_back(frame);
    }
}

void VideoMediaMemoryOutput::ReleaseFrames() { DeleteFrames(); }

uint32_t VideoMediaMemoryOutput::GetPoolSize()
{
    Mutex::AutoLock lock(m_PoolLock);
    return static_cast<uint32_t>(m_Frames.size());
}

// Only the flags are cleared; images and sample buffers stay allocated for the next decodes.
void VideoMediaMemoryOutput::DiscardFrames()
{
    Mutex::AutoLock lock(m_PoolLock);
    for (VideoClipImage* frame : m_Frames)
        frame->ready = frame->taken = 0;
    // A seek moves the decoder; after a stop its next decode tells again whether it is at the end.
    m_DecodedToEnd = false;
}

uint32_t VideoMediaMemoryOutput::GetReadyFrameCount()
{
    Mutex::AutoLock lock(m_PoolLock);
    uint32_t count = 0;
    for (const VideoClipImage* frame : m_Frames)
        count += frame->ready ? 1 : 0;
    return count;
}

// Counts ready frames only, not those a worker is still filling, so true does not promise a free
// frame; DecodeNextFrame copes with finding none.
bool VideoMediaMemoryOutput::CanDecodeFrame()
{
    Mutex::AutoLock lock(m_PoolLock);
    return GetReadyFrameCount() < m_Frames.size();
}

// Half the pool is enough: 2 ready frames of 4, or 2 of 5 because the division rounds down.
bool VideoMediaMemoryOutput::IsBufferFilled()
{
    Mutex::AutoLock lock(m_PoolLock);
    return GetReadyFrameCount() >= m_Frames.size() / 2;
}

bool VideoMediaMemoryOutput::AwaitsDecoding(double t, bool playing)
{
    Mutex::AutoLock lock(m_PoolLock);
    if (m_DecodedToEnd || GetReadyFrameCount() >= m_Frames.size() || (!playing && IsBufferFilled()))
        return false;
    // While playing, a ready frame that still covers the clock ends the wait. At 25 frames per
    // second a frame at 2.00 lasts until 2.04, so t = 2.03 answers false, and t = 2.05 answers
    // true if no later frame is ready.
    const double duration = GetFrameDuration();
    const int64_t last = m_Media->GetFrameCount() - 1;
    for (const VideoClipImage* frame : m_Frames)
        if (frame->ready && (frame->frameIndex >= last || (playing && frame->time + duration > t)))
            return false;
    return true;
}

bool VideoMediaMemoryOutput::GetFirstReadyFrameTime(double& time)
{
    Mutex::AutoLock lock(m_PoolLock);
    for (const VideoClipImage* frame : m_Frames)
    {
        if (frame->ready)
        {
            time = frame->time;
            return true;
        }
    }
    return false;
}

// Setting taken under the lock reserves the frame, so two workers cannot get the same one. It
// stays taken while decoded and while ready, until it is recycled or discarded.
VideoClipImage* VideoMediaMemoryOutput::AcquireFreeFrame()
{
    Mutex::AutoLock lock(m_PoolLock);
    for (VideoClipImage* frame : m_Frames)
    {
        if (!frame->taken)
        {
            frame->taken = 1;
            frame->ready = 0;
            return frame;
        }
    }
    return nullptr;
}

void VideoMediaMemoryOutput::RecycleFramesUpTo(VideoClipImage* target)
{
    Mutex::AutoLock lock(m_PoolLock);
    // Without this check a target that is not in the pool, such as null or a frame already
    // deleted, would never end the loop below.
    bool present = false;
    for (const VideoClipImage* frame : m_Frames)
        present = present || frame == target;
    if (!present)
        return;
    for (;;)
    {
        // Moving freed frames to the back keeps the remaining ones in order. With A B C D and
        // target B the pool becomes C D A B, with A and B free.
        VideoClipImage* head = m_Frames[0];
        head->ready = head->taken = 0;
        m_Frames.erase(m_Frames.begin());
        m_Frames.push_back(head);
        if (head == target)
            return;
    }
}

// The returned pointer stays in the pool and is not reserved; a caller that needs it to remain
// valid between two steps holds the pool lock around both.
VideoClipImage* VideoMediaMemoryOutput::FindFrameForTime(double t, double length, double* firstOut, double* lastOut)
{
    Mutex::AutoLock lock(m_PoolLock);
    double first = -1.0, last = -1.0;
    for (const VideoClipImage* frame : m_Frames)
    {
        if (!frame->ready)
            continue;
        if (first == -1.0)
            first = frame->time;
        last = frame->time;
    }
    if (firstOut != nullptr)
        *firstOut = first;
    if (lastOut != nullptr)
        *lastOut = last;
    // The two out times are already written here, so callers can read them even when no frame is
    // found. A length that is zero or not a number would make the fmod below meaningless.
    if (first == -1.0 || !(length > 0.0))
        return nullptr;
    // Frames after the loop point carry smaller times: shift all so that they sort after the others.
    const double wrap = last < first ? first - last : 0.0;
    // With length 10 and ready times 9.8, 9.9, 0.0, 0.1 the wrap is 9.7 and the shifted times are
    // 9.5, 9.6, 9.7, 9.8. A clock of 0.05 becomes 9.75, so the frame at 0.0 wins with a difference
    // of 0.05.
    const double key = std::fmod(t + wrap, length);
    VideoClipImage* best = nullptr;
    double bestDiff = DBL_MAX;
    for (VideoClipImage* frame : m_Frames)
    {
        if (!frame->ready)
            continue;
        const double diff = key - std::fmod(frame->time + wrap, length);
        // A frame after the clock has a negative difference and is passed over, as is one that
        // lies half the length or more behind.
        if (diff >= 0.0 && diff < length - diff && diff < bestDiff)
        {
            bestDiff = diff;
            best = frame;
        }
    }
    return best;
}

double VideoMediaMemoryOutput::GetFrameDuration() const
{
    const float rate = m_Media->GetAttributes().GetFrameRate();
    return rate > 0.0f ? 1.0 / rate : 0.0;
}

namespace
{
double FrameDurationOf(const VideoClipMedia& media)
{
    const float rate = media.GetAttributes().GetFrameRate();
    return rate > 0.0f ? 1.0 / rate : 0.0;
}

// Seeks 20 frames' worth past t unless the frame is the clip's last; true when a seek was issued.
bool SkipAheadOf(VideoClipPlayback& playback, double D, int64_t frameIndex, double t)
{
    // An index of -1 passes this test for any clip that has frames, so callers without a
    // particular frame use it to request the seek.
    if (frameIndex >= playback.GetFrameCount() - 1)
        return false;
    // With a 10 second clip at 30 frames per second and speed 1, t = 9.8 gives 9.8 + 0.667 =
    // 10.467. A looping clip seeks to 0.467, any other is held at 10.
    const double L = playback.GetDuration();
    double target = t + D * 20.0 * playback.GetPlaybackSpeed() * playback.GetFrameRate() / 30.0;
    if (playback.GetLoop())
        target = L > 0.0 ? std::fmod(target, L) : 0.0;
    else if (L < target)
        target = L;
    playback.SkipToTime(nullptr, nullptr, target);
    return true;
}
} // namespace

bool VideoMediaMemoryOutput::SkipAhead(VideoClipPlayback& playback, int64_t frameIndex, double t)
{
    return SkipAheadOf(playback, GetFrameDuration(), frameIndex, t);
}

bool VideoMediaMemoryOutput::AcquireFrameForTime(VideoClipPlayback& playback, VideoMediaOutputFrame*& out, double t)
{
    out = nullptr;
    const double D = GetFrameDuration(), L = playback.GetDuration();
    const double S = playback.GetPlaybackSpeed(), R = playback.GetFrameRate();
    double first = -1.0, last = -1.0;
    // The hundredth of a frame added to t keeps rounding from missing a frame whose time is a hair
    // after the clock.
    VideoClipImage* frame = FindFrameForTime(t + 0.01 * D, L, &first, &last);
    // Distances are taken the shorter way round the loop. With no ready frame both times are -1,
    // and with one they are equal, so the distances match and neither seek below is issued: the
    // decoder gets time to fill the pool.
    const double dFirst = std::min(L - std::fabs(first - t), std::fabs(t - first));
    const double dLast = std::min(L - std::fabs(last - t), std::fabs(t - last));
    // When the playback's frame rate equals the media's, D * R is 1 and the limit is S / 6, about
    // 0.167 seconds at normal speed.
    const double lateLimit = D * 5.0 * S * R / 30.0;
    if (frame != nullptr)
    {
        // A late frame is dropped only if a seek was really issued; the clip's last frame is still
        // handed out, since nothing follows it.
        if (t - frame->time > lateLimit && SkipAhead(playback, frame->frameIndex, t))
            return false;
        out = frame;
        return true;
    }
    // Nearer to the first ready frame, the pool is ahead of the clock and is given the wider limit
    // of 20; nearer to the last, it has fallen behind and the limit is 5.
    if (dLast > dFirst && dFirst > D * 20.0 * S * R / 30.0)
        SkipAhead(playback, -1, t);
    else if (dLast < dFirst && dLast > lateLimit)
        SkipAhead(playback, -1, t);
    return false;
}

// The buffer still belongs to the frame and is overwritten when the frame is decoded into again.
// Null means the track has no buffer in this frame.
dynamic_array<float>* VideoMediaMemoryOutput::GetFrameAudioSamples(VideoMediaOutputFrame* frame, uint16_t track, uint32_t)
{
    VideoClipImage* image = static_cast<VideoClipImage*>(frame);
    if (image == nullptr || track >= image->audio.size())
        return nullptr;
    return image->audio[track];
}

void VideoMediaMemoryOutput::ReleaseFramesBefore(VideoClipPlayback& playback, double time, double laterTime)
{
    // Holding the lock across both calls keeps the frame found in the pool until it is recycled.
    // That frame is freed too, not just those before it.
    Mutex::AutoLock lock(m_PoolLock);
    VideoClipImage* frame = FindFrameForTime(time, playback.GetDuration());
    if (frame != nullptr && frame->time < laterTime)
        RecycleFramesUpTo(frame);
}

// False means only that no frame was free. A decode that gives no picture still returns true and
// is reported through LastDecodeGaveNothing.
bool VideoMediaMemoryOutput::DecodeNextFrame(VideoClipPlayback& playback, int64_t& frameIndex)
{
    VideoClipImage* frame = AcquireFreeFrame();
    if (frame == nullptr)
        return false;
    VideoFrameInfo info;
    // Decoding runs without the pool lock, so the main thread can go on using ready frames; the
    // taken flag protects this one. For combined chroma the same plane is passed twice.
    const bool decoded = m_YUV ? m_Media->DecodeFramePlanes(&frame->image, frame->blueDifference, frame->redDifference != nullptr ? frame->redDifference : frame->blueDifference, &info)
                               : m_Media->DecodeFrameRGBAWithInfo(&frame->image, &info);
    frameIndex = info.frameIndex;
    if (!decoded)
    {
        Mutex::AutoLock lock(m_PoolLock);
        frame->ready = frame->taken = 0;
        m_DecodedToEnd = true;
        m_LastDecodeGaveNothing = true;
        return true;
    }
    const uint16_t tracks = playback.GetNumAudioTracks();
    frame->audio.resize(tracks, nullptr);
    for (uint16_t t = 0; t < tracks; ++t)
    {
        if (t >= playback.GetAudioTrackTableSize() || !playback.IsAudioTrackEnabled(t))
            continue;
        if (frame->audio[t] == nullptr)
            frame->audio[t] = OrvixNew<dynamic_array<float>>(kMemVideo, kMemVideo);
        frame->audio[t]->clear();
        // Samples are taken right after the picture, so each frame carries the sound decoded since
        // the previous one.
        m_Media->TakeAudioSamples(t, *frame->audio[t]);
    }
    // The ready flag is set under the lock after picture and sound are complete, so a reader never
    // finds a half-filled frame.
    Mutex::AutoLock lock(m_PoolLock);
    frame->time = info.time;
    frame->frameIndex = info.frameIndex;
    frame->ready = 1;
    m_DecodedToEnd = info.frameIndex >= m_Media->GetFrameCount() - 1;
    m_LastDecodeGaveNothing = false;
    return true;
}

bool VideoMediaMemoryOutput::LastDecodeGaveNothing()
{
    Mutex::AutoLock lock(m_PoolLock);
    return m_LastDecodeGaveNothing;
}

void VideoMediaMemoryOutput::CreatePlaneTextures()
{
    if (!m_YUV)
        return;
    const int32_t lumaWidth = static_cast<int32_t>(m_Alpha ? m_Width * 2 : m_Width);
    const int32_t height = static_cast<int32_t>(m_Height);
    struct Plane
    {
        const char* name;
        int32_t width, height;
    } planes[3] = {
        {"VideoMediaMemoryOutput_YTex", lumaWidth, height},
        {"VideoMediaMemoryOutput_UTex", m_PlanarChroma ? lumaWidth / 2 : static_cast<int32_t>(m_Width), height / 2},
        {"VideoMediaMemoryOutput_VTex", lumaWidth / 2, height / 2},
    };
    // Combined chroma needs only two textures, and the third id stays 0. Sizes are raised to at
    // least 1 because halving a height of 1 gives 0.
    for (int i = 0; i < (m_PlanarChroma ? 3 : 2); ++i)
    {
        Texture2D* texture = ObjectProduce<Texture2D>();
        texture->SetName(planes[i].name);
        texture->SetHideFlags(61);
        texture->InitTexture(std::max(1, planes[i].width), std::max(1, planes[i].height), kTexFormatAlpha8, 0, 1, 1);
        texture->SetFilterMode(0);
        m_PlaneTextures[i] = texture->GetInstanceID();
    }
    if (!IsVideoDecodeShaderAvailable())
        m_Error = kErrorDecodeShaderUnavailable;
}

// The pass depends on plane layout, alpha and pixel format, and its number has to match the passes
// of the decode shader. The target must be a render texture; for combined chroma the third plane
// is null.
bool VideoMediaMemoryOutput::ConvertPlanesToTarget(Texture* target)
{
    int32_t pass = 0;
    if (m_PlanarChroma)
        pass = m_Alpha ? (m_PixelFormat == 1 ? 2 : 1) : 0;
    else
        pass = m_Alpha ? (m_PixelFormat == 0 ? 1 : 6) : 5;
    Texture* planes[3] = {};
    for (int i = 0; i < 3; ++i)
        planes[i] = m_PlaneTextures[i] != 0 ? dynamic_object_cast<Texture>(PPtrGetObject(m_PlaneTextures[i])) : nullptr;
    return VideoDecodeBlitThreePlanes(pass, planes[0], planes[1], planes[2], dynamic_object_cast<RenderTexture>(target));
}

namespace
{
bool UploadPlane(Texture2D* texture, const Image* source)
{
    ImageReference pixels;
    if (texture == nullptr || source == nullptr || !texture->GetWritableImage(0, 0, pixels))
        return false;
    ImageBlit(pixels, *source, 0);
    texture->UploadTexture();
    return true;
}
} // namespace

// True means a frame was given, not that a picture was copied: frameIndex changes only when the
// copy was attempted with everything it needs. YUV frames go through the plane textures to a
// render texture, RGBA frames straight into a Texture2D.
bool VideoMediaMemoryOutput::PresentFrame(Texture* target, VideoMediaOutputFrame* base, VideoClipPlayback& playback, bool, int64_t& frameIndex)
{
    VideoClipImage* frame = static_cast<VideoClipImage*>(base);
    if (frame == nullptr)
        return false;
    if (m_YUV)
    {
        Texture2D* planes[3] = {};
        for (int i = 0; i < 3; ++i)
            planes[i] = m_PlaneTextures[i] != 0 ? dynamic_object_cast<Texture2D>(PPtrGetObject(m_PlaneTextures[i])) : nullptr;
        if (ImageHasData(frame->image) && planes[0] != nullptr && planes[1] != nullptr && (!m_PlanarChroma || planes[2] != nullptr) &&
            frame->blueDifference != nullptr)
        {
            UploadPlane(planes[0], &frame->image);
            UploadPlane(planes[1], frame->blueDifference);
            if (m_PlanarChroma)
                UploadPlane(planes[2], frame->redDifference);
            ConvertPlanesToTarget(target);
            frameIndex = frame->frameIndex;
        }
    }
    else
    {
        Texture2D* pixels = dynamic_object_cast<Texture2D>(target);
        ImageReference destination;
        if (ImageHasData(frame->image) && pixels != nullptr && pixels->GetWritableImage(0, 0, destination))
        {
            ImageBlit(destination, frame->image, 0);
            pixels->UploadTexture();
            frameIndex = frame->frameIndex;
        }
    }
    // Recycling waits until the upload is done, because a worker may refill the frame at once.
    // While not playing the frame stays ready and can be presented again.
    if (playback.IsPlaying())
        RecycleFramesUpTo(frame);
    return true;
}

// False is returned only when a seek was issued. If the media has no current frame yet, the output
// still hands itself out and leaves the outcome to PresentFrame.
bool VideoMediaTextureOutput::AcquireFrameForTime(VideoClipPlayback& playback, VideoMediaOutputFrame*& frame, double t)
{
    frame = this;
    int64_t index = -1;
    if (m_Media->GetCurrentTextureFrame(index))
    {
        const double D = FrameDurationOf(*m_Media);
        const double lateLimit = D * 5.0 * playback.GetPlaybackSpeed() * playback.GetFrameRate() / 30.0;
        if (m_Media->FrameToTime(index) + lateLimit < t && SkipAheadOf(playback, D, index, t))
            return false;
    }
    return true;
}

dynamic_array<float>* VideoMediaTextureOutput::GetFrameAudioSamples(VideoMediaOutputFrame* frame, uint16_t track, uint32_t sampleFrames)
{
    // Sound is not tied to a frame here, so samples are given only when the caller passes null.
    if (frame != nullptr)
        return nullptr;
    const int32_t channels = m_Media->GetAttributes().GetAudioChannelCount(track);
    // Two channels and 1024 sample frames make 2048 floats. This one buffer serves every track, so
    // the next call overwrites what the returned pointer shows.
    m_Samples.resize_uninitialized(static_cast<size_t>(channels > 0 ? channels : 0) * sampleFrames);
    m_Media->TakeAudioSamples(track, m_Samples);
    return &m_Samples;
}

bool VideoMediaTextureOutput::GetFirstReadyFrameTime(double& time)
{
    int64_t index = -1;
    if (!m_Media->GetCurrentTextureFrame(index))
        return false;
    time = m_Media->FrameToTime(index);
    return true;
}
