// Streamed textures through the upload ring against reading each with pread and uploading it directly,
// measured in the same run over the same resource file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "bench/BenchObjectModel.h"

namespace
{
constexpr int32_t kTextures = 16;
constexpr int32_t kTextureSide = 512;
// One texture is 512 * 512 * 4 = 1 MiB, so the sixteen make a 16 MiB file. Widening the first
// factor keeps the product in 64 bits.
constexpr uint64_t kBytes = uint64_t(kTextureSide) * kTextureSide * 4;

// Uploads land nowhere: both roads pay the same device cost, so the figure is the reading and staging.
class NullUploadDevice : public TraceGfxDevice
{
public:
    void UploadTexture2D(TextureID, int32_t, const uint8_t* data, int32_t dataSize, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t) override
    {
        // The last byte is read so that the data pointer and size must be usable; dataSize has to
        // be at least 1.
        benchmark::DoNotOptimize(data[dataSize - 1]);
        // The count lets the benchmark notice a streamed texture that never arrived.
        ++uploads;
    }
    void SetTextureParams(TextureID, const GfxTextureSamplingSettings&) override {}
    void DeleteTexture(TextureID) override {}
    void SetTextureName(TextureID, const char*) override {}
    int64_t uploads = 0;
};
} // namespace

static void BM_StreamedTextureUploads(benchmark::State& state)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array, and the path
    // is copied from it only afterwards.
    char pattern[] = "/tmp/orvix-upload-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0)
    {
        state.SkipWithError("no temporary file");
        return;
    }
    const std::string path = pattern;
    // The ring reads through the engine's file system.
    EnsureBenchLoading();
    std::vector<uint8_t> block(kBytes);
    for (int32_t t = 0; t < kTextures; ++t)
    {
        // Each texture's bytes are shifted by its index: texture 3 begins 3, 4, 5. The blocks are
        // written back to back, so texture t starts at kBytes * t, the offset both roads read
        // from.
        for (uint64_t i = 0; i < kBytes; ++i)
            block[i] = static_cast<uint8_t>(i + t);
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            state.SkipWithError("short write");
    }
    ResetGraphicsCaps();
    GetGraphicsCaps().maxTextureSize = 4096;
    GetGraphicsCaps().npotSupport = 2;
    NullUploadDevice device;
    // The device lives on this stack frame, so it has to be unset again before the function
    // returns.
    SetGfxDevice(&device);

    double ringSeconds = 0, directSeconds = 0;
    uint32_t peak = 0;
    for (auto _ : state)
    {
        // Reset per iteration, so the check after the ring sees only the uploads of this pass.
        device.uploads = 0;
        const auto t0 = std::chrono::steady_clock::now();
        {
            // The manager is created and destroyed inside the timed span: t1 is taken after this
            // scope closes.
            AsyncUploadManager manager;
            AsyncUploadRequest* requests[kTextures];
            uint32_t generations[kTextures];
            for (int32_t t = 0; t < kTextures; ++t)
            {
                AsyncUploadRequest* r = requests[t] = manager.AcquireRequest();
                r->texture = 1 + t;
                r->format = kTexFormatRGBA32;
                r->width = r->height = kTextureSide;
                r->dataSize = kBytes;
                r->offset = kBytes * t;
                // The request holds a bare pointer into path, which outlives the manager.
                r->path = path.c_str();
                generations[t] = manager.QueueUploadTexture(r);
            }
            // Only the last request is waited for by name; the upload count checked after this
            // scope confirms that the other fifteen arrived as well.
            manager.WaitForRequest(&device, requests[kTextures - 1], generations[kTextures - 1], 4, requests[kTextures - 1]->texture);
            peak = std::max(peak, manager.GetPeakSize());
        }
        // A failed read uploads nothing and would pass for a fast one.
        if (device.uploads != kTextures)
        {
            state.SkipWithError("a streamed upload failed");
            // Leaving the loop instead of returning still lets the clean-up below unset the device
            // and remove the file.
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int32_t t = 0; t < kTextures; ++t)
        {
            // pread takes its own offset, so it doesn't matter that the writes left the descriptor
            // at the end of the file.
            if (pread(fd, block.data(), kBytes, static_cast<off_t>(kBytes * t)) != static_cast<ssize_t>(kBytes))
                state.SkipWithError("short read");
            UploadTexture2DData(1 + t, block.data(), kBytes, kTextureSide, kTextureSide, 1, kTexFormatRGBA32, 1, 0, 0, 0);
        }
        const auto t2 = std::chrono::steady_clock::now();
        ringSeconds += std::chrono::duration<double>(t1 - t0).count();
        directSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
    close(fd);
    std::remove(path.c_str());
    // Each road moves 16 MiB per iteration, so 100 iterations are about 1.68 GB; in half a second
    // that is roughly 3.36 GB/s.
    const double bytes = double(state.iterations()) * kTextures * kBytes;
    state.counters["ring_GBps"] = ringSeconds > 0 ? bytes / ringSeconds / 1e9 : 0;
    state.counters["pread_GBps"] = directSeconds > 0 ? bytes / directSeconds / 1e9 : 0;
    // The ring must reach at least 0.7 of the direct road.
    state.counters["speed_vs_pread"] = ringSeconds > 0 ? directSeconds / ringSeconds : 0;
    state.counters["ring_peak_MB"] = peak / 1048576.0;
}
BENCHMARK(BM_StreamedTextureUploads)->Unit(benchmark::kMillisecond);
