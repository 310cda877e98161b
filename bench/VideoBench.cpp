// Video and video-audio decoding against the libraries underneath, measured in the same run:
// - 100 VP8 frames of 640x360 decoded and converted to RGBA through the WebM media, against libvpx
//   decoding the same frames plus the same fixed-point conversion in a plain loop;
// - an Ogg Vorbis sound read through a kit stream, against the Vorbis file library's float reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ogg/ogg.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <vorbis/vorbisfile.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "Host/Audio/Audio.h"
#include "Modules/Video/VP8VideoMedia.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Textures/Image.h"
#include "Testing/WebMFixture.h"
#include "bench/BenchTiming.h"

namespace
{

// The process id in the name keeps two runs at once from writing the same file: process 4242 gives
// /tmp/4242vp8bench.webm. The caller removes it.
std::string WriteTemp(const char* name, const std::vector<uint8_t>& bytes)
{
    const std::string path = "/tmp/" + std::to_string(getpid()) + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

// The plain reference: the same fixed-point limited-range conversion, bottom row first.
void PlainConvert(const vpx_image_t* img, uint8_t* out, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        // Output row 0 takes the last source row, 359 for a height of 360. One chroma sample
        // covers a 2x2 block of luma, hence the halved row and column below.
        const int sy = height - 1 - y;
        const uint8_t* Y = img->planes[0] + sy * img->stride[0];
        const uint8_t* U = img->planes[1] + (sy / 2) * img->stride[1];
        const uint8_t* V = img->planes[2] + (sy / 2) * img->stride[2];
        for (int x = 0; x < width; ++x)
        {
            // Coefficients are scaled by 64, which the shift removes, and the constants fold in
            // the offsets of 16 for luma and 128 for chroma. Y 16 with U and V at 128 gives red
            // 1184 + 13056 - 14240 = 0. The clamp is needed for values outside the range: Y 0
            // gives -1184 >> 6 = -19.
            const int l = 74 * Y[x], u = U[x / 2], v = V[x / 2];
            *out++ = static_cast<uint8_t>(std::clamp((l + 102 * v - 14240) >> 6, 0, 255));
            *out++ = static_cast<uint8_t>(std::clamp((l - 52 * v - 25 * u + 8672) >> 6, 0, 255));
            *out++ = static_cast<uint8_t>(std::clamp((l + 127 * u - 17440) >> 6, 0, 255));
            *out++ = 255;
        }
    }
}
} // namespace

static void BM_VideoVP8DecodeRGBA(benchmark::State& state)
{
    RuntimeInitialize();
    webm_fixture::Spec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 100;
    spec.textured = true;
    spec.maxQuantizer = 40;
    spec.clusterFrames = 50;
    // Both sides get the clip from one spec: the packets go straight to libvpx, the built file to
    // the media. The literals 640, 360 and 100 below repeat the spec and must change with it.
    const std::vector<webm_fixture::Packet> packets = webm_fixture::EncodeVideo(spec, false);
    const std::string path = WriteTemp("vp8bench.webm", webm_fixture::Build(spec));
    VP8VideoMedia media;
    if (!media.Open(path.c_str(), "r", nullptr))
    {
        state.SkipWithError("the benchmark clip did not open");
        return;
    }
    Image picture(640, 360, 4);
    std::vector<uint8_t> plain(640 * 360 * 4);
    vpx_codec_ctx_t decoder;
    vpx_codec_dec_cfg_t config = {1, 640, 360};
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        // The previous iteration left the media past the frames it decoded, so it goes back first;
        // the clock starts afterwards and leaves the rewind out of the measured time.
        media.Rewind();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i)
            media.DecodeFrameRGBA(&picture);
        const auto t1 = std::chrono::steady_clock::now();
        vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), &config, 0);
        for (const webm_fixture::Packet& packet : packets)
        {
            vpx_codec_decode(&decoder, packet.data.data(), static_cast<unsigned>(packet.data.size()), nullptr, 0);
            vpx_codec_iter_t iterator = nullptr;
            // The image belongs to the decoder and lasts only until its next call, so it is
            // converted at once. A packet that yields no picture gives null and is passed over.
            if (const vpx_image_t* img = vpx_codec_get_frame(&decoder, &iterator))
                PlainConvert(img, plain.data(), 640, 360);
        }
        vpx_codec_destroy(&decoder);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plain.data());
        ours += Seconds(t0, t1);
        reference += Seconds(t1, t2);
    }
    media.Close();
    std::remove(path.c_str());
    state.counters["ours_ms_per_100"] = ours * 1000.0 / state.iterations();
    state.counters["libvpx_ms_per_100"] = reference * 1000.0 / state.iterations();
    state.counters["ratio_vs_libvpx"] = ours > 0 ? reference / ours : 0;
}
BENCHMARK(BM_VideoVP8DecodeRGBA)->Unit(benchmark::kMillisecond);

namespace
{
// Five seconds of a stereo tone as an Ogg Vorbis stream.
std::vector<uint8_t> OggTone()
{
    webm_fixture::AudioSpec spec;
    spec.channels = 2;
    spec.rate = 44100;
    const webm_fixture::VorbisStream stream = webm_fixture::EncodeVorbis(spec, 5.0);
    std::vector<std::vector<uint8_t>> headers;
    const std::vector<uint8_t>& cp = stream.codecPrivate;
    const size_t idSize = cp[1], commentSize = cp[2];
    // Byte 1 holds the length of the first header, byte 2 that of the second, and the data starts
    // at byte 3; the third header takes what is left. With lengths 30 and 60 the parts begin at 3,
    // 33 and 93.
    headers.emplace_back(cp.begin() + 3, cp.begin() + 3 + static_cast<long>(idSize));
    headers.emplace_back(cp.begin() + 3 + static_cast<long>(idSize), cp.begin() + 3 + static_cast<long>(idSize + commentSize));
    headers.emplace_back(cp.begin() + 3 + static_cast<long>(idSize + commentSize), cp.end());
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    std::vector<uint8_t> out;
    auto flush = [&](bool force) {
        ogg_page page;
        // Pageout gives a page only once enough data has gathered, flush makes one from whatever
        // is waiting. The page points into the stream's own memory, so its bytes are copied before
        // the next call.
        while (force ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page))
        {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    int64_t number = 0;
    for (size_t i = 0; i < headers.size(); ++i)
    {
        ogg_packet packet = {headers[i].data(), static_cast<long>(headers[i].size()), i == 0, 0, 0, number++};
        ogg_stream_packetin(&os, &packet);
    }
    // Vorbis wants the audio to begin on a fresh page, so the headers are forced out first.
    flush(true);
    for (size_t i = 0; i < stream.packets.size(); ++i)
    {
        const webm_fixture::Packet& p = stream.packets[i];
        // The granule position counts samples, so the time in seconds is multiplied by the rate:
        // 0.5 s at 44100 gives 22050. libogg only copies from the packet; the cast is there for
        // its non-const field.
        ogg_packet packet = {const_cast<unsigned char*>(p.data.data()), static_cast<long>(p.data.size()), 0, i + 1 == stream.packets.size(),
            static_cast<ogg_int64_t>(p.time * spec.rate), number++};
        ogg_stream_packetin(&os, &packet);
        flush(false);
    }
    flush(true);
    ogg_stream_clear(&os);
    return out;
}

struct MemoryFile
{
    const std::vector<uint8_t>* bytes;
    size_t at;
};
size_t MemoryRead(void* out, size_t size, size_t count, void* source)
{
    MemoryFile* file = static_cast<MemoryFile*>(source);
    // The position never passes the size, so the subtraction cannot wrap. A request past the end
    // is cut short, and at the end the 0 returned means end of data.
    const size_t n = std::min(size * count, file->bytes->size() - file->at);
    std::memcpy(out, file->bytes->data() + file->at, n);
    file->at += n;
    return size != 0 ? n / size : 0;
}
} // namespace

static void BM_AudioOggStreamRead(benchmark::State& state)
{
    const std::vector<uint8_t> ogg = OggTone();
    FMOD::System* system = nullptr;
    FMOD::System_Create(&system);
    system->init(8, 0, nullptr);
    std::vector<uint8_t> buffer(1 << 16);
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = static_cast<unsigned int>(ogg.size());
        info.suggestedsoundtype = FMOD_SOUND_TYPE_OGGVORBIS;
        FMOD::Sound* sound = nullptr;
        system->createSound(reinterpret_cast<const char*>(ogg.data()), FMOD_OPENMEMORY | FMOD_CREATESTREAM, &info, &sound);
        unsigned int read = 0;
        while (sound != nullptr && sound->readData(buffer.data(), static_cast<unsigned int>(buffer.size()), &read) == FMOD_OK && read > 0)
            benchmark::DoNotOptimize(buffer.data());
        if (sound != nullptr)
            sound->release();
        const auto t1 = std::chrono::steady_clock::now();
        OggVorbis_File vf;
        MemoryFile file{&ogg, 0};
        // Without seek and tell, vorbisfile treats the source as forward-only; without close,
        // ov_clear leaves the memory to its owner.
        ov_callbacks callbacks = {&MemoryRead, nullptr, nullptr, nullptr};
        if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) == 0)
        {
            float** pcm = nullptr;
            int section = 0;
            // Zero is the end of the stream and a negative value an error; both stop the loop. The
            // samples stay in buffers the library owns.
            while (ov_read_float(&vf, &pcm, 1024, &section) > 0)
                benchmark::DoNotOptimize(pcm);
            ov_clear(&vf);
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += Seconds(t0, t1);
        reference += Seconds(t1, t2);
    }
    system->release();
    state.counters["ours_ms"] = ours * 1000.0 / state.iterations();
    state.counters["vorbisfile_ms"] = reference * 1000.0 / state.iterations();
    state.counters["ratio_vs_vorbisfile"] = ours > 0 ? reference / ours : 0;
}
BENCHMARK(BM_AudioOggStreamRead)->Unit(benchmark::kMillisecond);
