// Image decoding into textures against the codec libraries driven directly over the same bytes, and the
// software ETC2 decoder against the ASTC library decoding an image of the same size, each pair measured
// in the same run.
#include <benchmark/benchmark.h>

#include <astcenc.h>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "bench/BenchObjectModel.h"

namespace
{
constexpr int32_t kCodecSide = 1024;

// A picture that compresses like a photograph: smooth gradients with a little deterministic noise.
std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> pixels(size_t(kCodecSide) * kCodecSide * 4);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < kCodecSide; ++y)
        for (int32_t x = 0; x < kCodecSide; ++x)
        {
            // Unsigned overflow wraps, which is the generator's modulus. With the fixed seed every
            // call builds the same picture, so runs can be compared.
            noise = noise * 1664525u + 1013904223u;
            uint8_t* p = &pixels[(size_t(y) * kCodecSide + x) * 4];
            // The top three bits give a jitter of 0 to 7; the low bits of such a generator repeat
            // after very short periods.
            const uint8_t jitter = static_cast<uint8_t>(noise >> 29);
            // Shifting by two stretches 0 to 1023 over the full byte range. The sum wraps near the
            // far edge: at x = 1023 with jitter 7, 262 is stored as 6.
            p[0] = static_cast<uint8_t>((x >> 2) + jitter);
            p[1] = static_cast<uint8_t>((y >> 2) + jitter);
            // The exclusive or touches only the low three bits, so blue varies by at most 7 and
            // never wraps.
            p[2] = static_cast<uint8_t>(((x + y) >> 3) ^ jitter);
            p[3] = 255;
        }
    return pixels;
}

// Each format is encoded on its first request and kept for the rest of the run, so the returned
// reference stays valid. Empty means either not yet encoded or failed: callers must check for it,
// and the next call tries again.
const dynamic_array<uint8_t>& Encoded(bool jpeg)
{
    static dynamic_array<uint8_t> png(kMemDefault), jpg(kMemDefault);
    dynamic_array<uint8_t>& out = jpeg ? jpg : png;
    if (out.empty())
    {
        std::vector<uint8_t> pixels = Picture();
        ImageReference image;
        ImageReferenceInit(image, kCodecSide, kCodecSide, kCodecSide * 4, kTexFormatRGBA32, pixels.data());
        if (jpeg)
            EncodeImageToJPG(image, 90, out);
        else
            EncodeImageToPNG(image, out);
    }
    return out;
}

bool ReferencePngDecode(const dynamic_array<uint8_t>& bytes, std::vector<uint8_t>& pixels)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    // The order matters. Reading the header fills in the dimensions, choosing RGBA asks libpng to
    // convert, and PNG_IMAGE_SIZE needs both to give the buffer's size.
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is what the buffer was sized for.
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

struct JpegFailure
{
    // This must stay the first member: JpegExit turns the library's pointer to the manager back
    // into a pointer to the whole structure.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// libjpeg expects error_exit not to return. Jumping back to the setjmp in ReferenceJpegDecode ends
// the decode there.
void JpegExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

bool ReferenceJpegDecode(const dynamic_array<uint8_t>& bytes, std::vector<uint8_t>& pixels)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = &JpegExit;
    // setjmp returns 0 when first called and 1 when JpegExit jumps here, so this branch is the
    // failure path for the calls below. It must be armed before any of them can raise an error.
    if (setjmp(failure.jump))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // This has to come after the header is read, which sets the default colour space, and before
    // decompression starts. The RGBA output is a libjpeg-turbo extension and matches the four
    // bytes per pixel reserved below.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    pixels.resize(size_t(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height)
    {
        // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out
        // anew for each call; the loop would not end without that advance.
        JSAMPROW row = &pixels[size_t(info.output_scanline) * info.output_width * 4];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Both decoders get the same encoded bytes in every iteration. Ours decodes into one texture that
// is reused throughout, and the library into a vector that keeps its capacity, so only its first
// pass has to allocate.
void DecodeIntoTexture(benchmark::State& state, bool jpeg)
{
    EnsureBenchObjectModel();
    ResetGraphicsCaps();
    GetGraphicsCaps().maxTextureSize = 4096;
    GetGraphicsCaps().npotSupport = 2;
    const dynamic_array<uint8_t>& bytes = Encoded(jpeg);
    if (bytes.empty())
    {
        state.SkipWithError("the picture did not encode");
        return;
    }
    Texture2D* texture = ObjectProduce<Texture2D>();
    std::vector<uint8_t> reference;
    double ours = 0, theirs = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (!LoadImageIntoTexture(*texture, bytes.data(), bytes.size(), false, false))
            state.SkipWithError("decode failed");
        const auto t1 = std::chrono::steady_clock::now();
        if (!(jpeg ? ReferenceJpegDecode(bytes, reference) : ReferencePngDecode(bytes, reference)))
            state.SkipWithError("reference decode failed");
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reference.data());
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    DestroyObjectAndFree(texture);
    ResetGraphicsCaps();
    // One image is 1024 * 1024 pixels, about 1.05 megapixels, so 100 iterations in 2 seconds come
    // to some 52 megapixels per second.
    const double megapixels = double(state.iterations()) * kCodecSide * kCodecSide / 1e6;
    state.counters["ours_MPps"] = ours > 0 ? megapixels / ours : 0;
    state.counters["library_MPps"] = theirs > 0 ? megapixels / theirs : 0;
    // At least 0.9 of the library driven directly.
    state.counters["speed_vs_library"] = ours > 0 ? theirs / ours : 0;
}

// ASTC 4x4 blocks the library encodes from one 64 x 64 tile of the picture, repeated over the image:
// realistic blocks without compressing a megapixel at set-up.
std::vector<uint8_t> AstcImage()
{
    // The tile must be a multiple of 4 to split into whole blocks, and must divide the picture's
    // side for the repeats to fit evenly. An empty result is how failure is reported to the
    // caller.
    constexpr int32_t kTile = 64;
    const std::vector<uint8_t> picture = Picture();
    std::vector<uint8_t> tile(size_t(kTile) * kTile * 4);
    for (int32_t y = 0; y < kTile; ++y)
        std::copy_n(&picture[size_t(y) * kCodecSide * 4], kTile * 4, &tile[size_t(y) * kTile * 4]);
    astcenc_config config;
    astcenc_context* context = nullptr;
    // A 4x4 ASTC block takes 16 bytes whatever it holds, so the 16 x 16 blocks of the tile fill
    // 4096 bytes.
    std::vector<uint8_t> tileBlocks(size_t(kTile / 4) * (kTile / 4) * 16);
    if (astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FASTEST, 0, &config) != ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
        return {};
    void* slices[1] = {tile.data()};
    astcenc_image image = {kTile, kTile, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const bool ok = astcenc_compress_image(context, &image, &swizzle, tileBlocks.data(), tileBlocks.size(), 0) == ASTCENC_SUCCESS;
    // The context is freed before the result is looked at, so a failed compression releases it
    // too.
    astcenc_context_free(context);
    if (!ok)
        return {};
    constexpr int32_t kTileBlocks = kTile / 4, kBlocks = kCodecSide / 4;
    std::vector<uint8_t> blocks(size_t(kBlocks) * kBlocks * 16);
    // The remainders repeat the tile: block row 17, column 35 copies tile row 1, column 3, from
    // byte 19 * 16 = 304 to byte (17 * 256 + 35) * 16 = 70192.
    for (int32_t by = 0; by < kBlocks; ++by)
        for (int32_t bx = 0; bx < kBlocks; ++bx)
            std::copy_n(&tileBlocks[(size_t(by % kTileBlocks) * kTileBlocks + bx % kTileBlocks) * 16], 16, &blocks[(size_t(by) * kBlocks + bx) * 16]);
    return blocks;
}

// ETC2 RGBA8 blocks of every mode: the colour halves from a spread of byte patterns.
std::vector<uint8_t> EtcImage()
{
    // ETC2 RGBA8 also spends 16 bytes on each 4x4 block, so this image is 1 MiB, the same size as
    // the one from AstcImage.
    std::vector<uint8_t> blocks(size_t(kCodecSide / 4) * (kCodecSide / 4) * 16);
    // The xorshift below needs a seed other than zero, since zero would only ever produce zeros. A
    // fixed seed gives the same blocks in each run.
    uint32_t x = 2463534242u;
    for (uint8_t& b : blocks)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return blocks;
}
} // namespace

static void BM_DecodePngIntoTexture(benchmark::State& state) { DecodeIntoTexture(state, false); }
BENCHMARK(BM_DecodePngIntoTexture)->Unit(benchmark::kMillisecond);

static void BM_DecodeJpegIntoTexture(benchmark::State& state) { DecodeIntoTexture(state, true); }
BENCHMARK(BM_DecodeJpegIntoTexture)->Unit(benchmark::kMillisecond);

static void BM_SoftwareETC2AgainstASTC(benchmark::State& state)
{
    const std::vector<uint8_t> etc = EtcImage();
    const std::vector<uint8_t> astc = AstcImage();
    if (astc.empty())
    {
        state.SkipWithError("the ASTC image did not encode");
        return;
    }
    astcenc_config config;
    astcenc_context* context = nullptr;
    // This context only decodes, and is allocated for a single thread, so thread index 0 is the
    // one passed to the decode call.
    if (astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FASTEST, ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
    {
        state.SkipWithError("no ASTC context");
        return;
    }
    // Both decoders write here, the ASTC pass over the ETC2 pixels. The image below keeps a
    // pointer to the storage, so the vector must not be resized while it is in use.
    std::vector<uint8_t> out(size_t(kCodecSide) * kCodecSide * 4);
    void* slices[1] = {out.data()};
    astcenc_image image = {kCodecSide, kCodecSide, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    double ours = 0, theirs = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (!DecompressNativeTextureFormat(kTexFormatETC2RGBA8, kTexFormatRGBA32, kCodecSide, kCodecSide, etc.data(), etc.size(), kCodecSide, kCodecSide, out.data()))
            state.SkipWithError("ETC2 decode failed");
        benchmark::DoNotOptimize(out.data());
        const auto t1 = std::chrono::steady_clock::now();
        if (astcenc_decompress_image(context, astc.data(), astc.size(), &image, &swizzle, 0) != ASTCENC_SUCCESS)
            state.SkipWithError("ASTC decode failed");
        // This readies the context for the next iteration's image, and its cost counts towards the
        // library's time.
        astcenc_decompress_reset(context);
        benchmark::DoNotOptimize(out.data());
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    astcenc_context_free(context);
    // Both images have the same dimensions, so one pixel count serves both rates.
    const double megapixels = double(state.iterations()) * kCodecSide * kCodecSide / 1e6;
    state.counters["etc2_MPps"] = ours > 0 ? megapixels / ours : 0;
    state.counters["astc_MPps"] = theirs > 0 ? megapixels / theirs : 0;
    // The ETC2 decoder must run at least twice as fast as the library's ASTC decode.
    state.counters["speed_vs_astc"] = ours > 0 ? theirs / ours : 0;
}
BENCHMARK(BM_SoftwareETC2AgainstASTC)->Unit(benchmark::kMillisecond);
