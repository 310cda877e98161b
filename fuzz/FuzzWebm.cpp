// WebM bytes from outside (a clip's file or a download): EBML sizes, lacing, block and cue positions are
// bounded by the bytes given, a VP8 or Vorbis error drops what it concerns, and nothing is read past the
// end. The first byte picks the requested alpha mode and how pictures come out.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Host/Media/WebMReader.h"
#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VP8VideoMedia.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"
#include "Runtime/Textures/Image.h"

namespace
{
// The clip is served from memory under a plain path (a scheme would make it a download): no disk round
// trip per run, and the file reader's every open and seek stays in the process.
const char kClipPath[] = "/orvix-fuzz-webm/clip.webm";

// The demultiplexer keeps one parser for small files, and that parser holds the values of the last file's
// elements until the next file replaces them. Indexing this clip after each run (one empty element of each
// kind that holds values: track entry, blocks, block group and additions, cue point) leaves it holding the
// same ones every time, so each run frees what it allocated and libFuzzer does not run inputs again to look
// for a leak.
const unsigned char kSettlingClip[] = {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 0x77, 0x65, 0x62, 0x6D, 0x18, 0x53, 0x80, 0x67, 0xAD,
    0x16, 0x54, 0xAE, 0x6B, 0x82, 0xAE, 0x80, 0x1F, 0x43, 0xB6, 0x75, 0x98, 0xE7, 0x81, 0x00, 0xA3, 0x85, 0x81, 0x00, 0x00, 0x80, 0x00, 0xA0,
    0x8C, 0xA1, 0x85, 0x81, 0x00, 0x00, 0x00, 0x00, 0x75, 0xA1, 0x82, 0xA6, 0x80, 0x1C, 0x53, 0xBB, 0x6B, 0x84, 0xBB, 0x82, 0xB7, 0x80};

struct SettlingReader : mkv::IMkvReader
{
    int Read(long long pos, long len, unsigned char* buffer) override
    {
        if (pos < 0 || len < 0 || pos + len > static_cast<long long>(sizeof(kSettlingClip)))
            return -1;
        std::memcpy(buffer, kSettlingClip + pos, static_cast<size_t>(len));
        return 0;
    }
    int Length(long long* total, long long* available) override
    {
        *total = *available = static_cast<long long>(sizeof(kSettlingClip));
        return 0;
    }
};

void SettleKeptParser()
{
    SettlingReader reader;
    long long pos = 0;
    mkv::Segment* segment = nullptr;
    if (mkv::EBMLHeader().Parse(&reader, pos) == 0 && mkv::Segment::CreateInstance(&reader, pos, segment) == 0)
        segment->Load();
    delete segment;
}

bool StartOnce()
{
    RuntimeInitialize();
    // Clips the demultiplexer or decoder refuse are logged; printing them costs each run a system call.
    SetConsoleHook([](int32_t, const char*, va_list) { return false; });
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    return FileSystemMountHandler(new MemoryFileSystem("/orvix-fuzz-webm/"));
}

void RunClip(const uint8_t* data, size_t size)
{
    {
        FileAccessor clip;
        uint64_t written = 0;
        if (!clip.Open(kClipPath, kFileOpenWrite) || (size > 1 && !clip.Write(size - 1, data + 1, &written)))
            return;
        clip.Close();
    }

    SimpleMediaAttributes requested;
    requested.SetAlphaMode(data[0] & 3);
    VP8VideoMedia media;
    if (!media.Open(kClipPath, "r", &requested))
        return;
    uint32_t width = 0, height = 0;
    media.GetAttributes().GetSize(width, height);
    // Pictures are cut to the image given; keep the images small whatever the file claims.
    const int w = static_cast<int>(width > 64 ? 64 : width), h = static_cast<int>(height > 64 ? 64 : height);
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
    RunClip(data, size);
    SettleKeptParser();
    return 0;
}
