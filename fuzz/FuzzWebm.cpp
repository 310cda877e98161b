// WebM bytes from outside (a clip's file or a download): EBML sizes, lacing, block and cue positions are
// bounded by the bytes given, a VP8 or Vorbis error drops what it concerns, and nothing is read past the
// end. The first byte picks the requested alpha mode and how pictures come out.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VP8VideoMedia.h"
#include "Runtime/Objects/Player/PlayerStartup.h"
#include "Runtime/Textures/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The media reads through the engine's file system.
    static const bool s_Runtime = (RuntimeInitialize(), true);
    (void)s_Runtime;
    if (size < 1)
        return 0;
    static const std::string path = "/tmp/fuzz_webm_" + std::to_string(getpid()) + ".webm";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    SimpleMediaAttributes requested;
    requested.SetAlphaMode(data[0] & 3);
    VP8VideoMedia media;
    if (!media.Open(path.c_str(), "r", &requested))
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
