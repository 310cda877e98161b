// WebM bytes from outside (a clip's file or a download): EBML sizes, lacing, block and cue positions are
// bounded by the bytes given, a VP8 or Vorbis error drops what it concerns, and nothing is read past the
// end. The first byte picks the requested alpha mode and how pictures come out.
#include <cstdint>
#include <cstdlib>

#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VP8VideoMedia.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Player/PlayerStartup.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"
#include "Runtime/Textures/Image.h"

namespace
{
// The clip is served from memory under a plain path (a scheme would make it a download): no disk round
// trip per run, and the file reader's every open and seek stays in the process.
const char kClipPath[] = "/orvix-fuzz-webm/clip.webm";

bool StartOnce()
{
    RuntimeInitialize();
    // Clips the demultiplexer or decoder refuse are logged; printing them costs each run a system call.
    SetConsoleHook([](int32_t, const char*, va_list) { return false; });
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    return FileSystemMountHandler(new MemoryFileSystem("/orvix-fuzz-webm/"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The media reads through the engine's file system.
    static const bool s_Started = StartOnce();
    if (!s_Started)
        abort();
    if (size < 1)
        return 0;
    {
        FileAccessor clip;
        uint64_t written = 0;
        if (!clip.Open(kClipPath, kFileOpenWrite) || (size > 1 && !clip.Write(size - 1, data + 1, &written)))
            return 0;
        clip.Close();
    }

    SimpleMediaAttributes requested;
    requested.SetAlphaMode(data[0] & 3);
    VP8VideoMedia media;
    if (!media.Open(kClipPath, "r", &requested))
        return 0;
    uint32_t width = 0, height = 0;
    media.GetAttributes().GetSize(width, height);
    // Pictures are cut to the image given; keep the images small whatever the file claims.
    const int w = static_cast<int>(width > 256 ? 256 : width), h = static_cast<int>(height > 256 ? 256 : height);
    Image rgba(w, h, 4), luma(w * 2, h, 1), blue(w, h, 1), red(w, h, 1);
    dynamic_array<float> samples(kMemVideo);
    for (int i = 0; i < 16; ++i)
    {
        if (data[0] & 4)
            media.DecodeFramePlanes(&luma, &blue, &red, nullptr);
        else
            media.DecodeFrameRGBA(&rgba);
        for (uint16_t t = 0; t < media.GetAttributes().GetAudioTrackCount(); ++t)
            media.TakeAudioSamples(t, samples);
    }
    media.SeekToFrame(media.GetFrameCount() / 2);
    media.DecodeFrameRGBA(&rgba);
    media.Rewind();
    media.SkipFrames(3);
    return 0;
}
