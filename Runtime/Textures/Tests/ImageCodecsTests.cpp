// PNGs are spelled chunk by chunk with stored deflate blocks; JPEG and EXR output is read back through
// the libraries' own readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tinyexr.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"

namespace
{
// Writes the most significant byte first, the order PNG uses for its integers: 20000 is 0x4E20 and
// becomes 00 00 4E 20.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length field counts the data alone, while the CRC covers the type and the data. That is why
// start is taken after the length has been written; a CRC that included the length would make
// readers reject the chunk. Empty data is valid and gives a 12-byte chunk, as for IEND.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    Put32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A whole PNG: the header, optional palette and transparency, and the filtered scanlines in one stored
// deflate block.
std::vector<uint8_t> SpellPng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace, const std::vector<uint8_t>& raw,
    const std::vector<uint8_t>& palette = {}, const std::vector<uint8_t>& transparency = {})
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    Put32(header, width);
    Put32(header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, interlace});
    Chunk(png, "IHDR", header);
    // The order matters to PNG readers: the palette comes before the transparency that refers to
    // its entries, and both come before the image data.
    if (!palette.empty())
        Chunk(png, "PLTE", palette);
    if (!transparency.empty())
        Chunk(png, "tRNS", transparency);
    // Two bytes of zlib header, a byte marking a final stored block, then the length and its
    // complement, both low byte first. For 18 raw bytes these are 12 00 and ED FF. The length has
    // 16 bits, so raw must not exceed 65535 bytes.
    std::vector<uint8_t> z = {0x78, 0x01, 0x01, static_cast<uint8_t>(raw.size()), static_cast<uint8_t>(raw.size() >> 8),
        static_cast<uint8_t>(~raw.size()), static_cast<uint8_t>(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    // The checksum is taken over the uncompressed bytes and, unlike the block length, is stored
    // high byte first.
    Put32(z, static_cast<uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size()))));
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

// Counts y in stored rows, so 0 is the first row in memory, and assumes rows follow each other
// without padding. The coordinates are not checked, and the texture must still have its CPU copy,
// since the data pointer is used directly.
std::vector<uint8_t> Pixel(const Texture2D& texture, int32_t x, int32_t y)
{
    const TextureImageData* data = texture.GetTextureData();
    const int32_t bpp = TextureFormatBytesPerPixel(data->GetFormat());
    const uint8_t* p = data->GetData() + (static_cast<size_t>(y) * data->GetWidth() + x) * bpp;
    return std::vector<uint8_t>(p, p + bpp);
}

// Gives each test fresh device limits and owns the textures it makes, so a test that stops early
// at an ASSERT still has them destroyed in TearDown.
class ImageCodecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The caps are global and one test edits them, so they are reset before each test. The
        // limit of 16384 lies between the sizes used below: a header of 16000 is within it, one of
        // 20000 is not.
        ResetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 16384;
        GetGraphicsCaps().npotSupport = 2;
        for (int32_t& caps : GetGraphicsCaps().formatCaps)
            caps = kFormatCapSample;
    }
    void TearDown() override
    {
        for (Texture2D* texture : m_Textures)
            DestroyObjectAndFree(texture);
    }
    // The name matters: the log message for a refused header quotes it, and a test compares that
    // whole message.
    Texture2D* Make()
    {
        Texture2D* texture = ObjectProduce<Texture2D>();
        texture->SetName("Decal");
        m_Textures.push_back(texture);
        return texture;
    }
    std::vector<Texture2D*> m_Textures;
};

TEST_F(ImageCodecTest, PngLayoutsDecodeToARGB32WithTheFirstRowLast)
{
    // Raw rows start with a filter byte, 0 for none. RGBA 1 2 3 4 becomes ARGB 4 1 2 3, and
    // layouts without alpha get 255. In the palette case index 1 has no transparency entry and
    // stays opaque, while index 0 takes alpha 77. Sixteen-bit grey keeps the high byte, 0x1234
    // giving 0x12. The interlaced 2x2 image arrives in three passes, each with its own filter
    // byte: one pixel, one pixel, then the whole second row.
    const struct
    {
        const char* what;
        std::vector<uint8_t> png;
        int32_t width, height;
        std::vector<uint8_t> topLeft, bottomRight; // ARGB
    } cases[] = {
        {"RGBA", SpellPng(2, 2, 8, 6, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15, 16}), 2, 2, {4, 1, 2, 3}, {16, 13, 14, 15}},
        {"RGB", SpellPng(3, 1, 8, 2, 0, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}), 3, 1, {255, 10, 20, 30}, {255, 70, 80, 90}},
        {"palette with transparency", SpellPng(2, 1, 8, 3, 0, {0, 1, 0}, {200, 0, 0, 0, 0, 200}, {77}), 2, 1, {255, 0, 0, 200}, {77, 200, 0, 0}},
        {"16-bit grey", SpellPng(1, 2, 16, 0, 0, {0, 0x12, 0x34, 0, 0xAB, 0xCD}), 1, 2, {255, 0x12, 0x12, 0x12}, {255, 0xAB, 0xAB, 0xAB}},
        {"interlaced", SpellPng(2, 2, 8, 2, 1, {0, 1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 4, 4, 4}), 2, 2, {255, 1, 1, 1}, {255, 4, 4, 4}},
    };
    for (const auto& c : cases)
    {
        Texture2D* texture = Make();
        ASSERT_TRUE(LoadImageIntoTexture(*texture, c.png.data(), c.png.size(), false, false)) << c.what;
        ASSERT_EQ(texture->GetDataWidth(), c.width) << c.what;
        ASSERT_EQ(texture->GetTextureFormat(), kTexFormatARGB32) << c.what;
        EXPECT_EQ(Pixel(*texture, 0, c.height - 1), c.topLeft) << c.what << ": the first row is stored last";
        EXPECT_EQ(Pixel(*texture, c.width - 1, 0), c.bottomRight) << c.what;
    }
}

TEST_F(ImageCodecTest, BadBytesGiveThePlaceholder)
{
    std::vector<uint8_t> truncated = SpellPng(2, 2, 8, 6, 0, std::vector<uint8_t>(18, 9));
    // The last 20 bytes are the 12-byte IEND chunk, the 4-byte CRC of IDAT and the 4-byte zlib
    // checksum, so the pixel bytes are all still there but the stream never finishes.
    truncated.resize(truncated.size() - 20);
    const std::vector<uint8_t> gif = {0x47, 0x49, 0x46, 0x38};
    std::vector<uint8_t> badJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    for (const std::vector<uint8_t>* bytes : std::vector<const std::vector<uint8_t>*>{&gif, &truncated, &badJpeg})
    {
        Texture2D* texture = Make();
        LogCapture quiet;
        // The load returns true even though decoding failed, so a caller cannot tell a placeholder
        // from a decoded image by the return value.
        ASSERT_TRUE(LoadImageIntoTexture(*texture, bytes->data(), bytes->size(), false, false));
        EXPECT_EQ(texture->GetTextureFormat(), kTexFormatRGB24);
        EXPECT_EQ(texture->GetDataWidth(), 8);
        EXPECT_EQ(Pixel(*texture, 3, 0), (std::vector<uint8_t>{0xFF, 0, 0})) << "the question mark's dot";
        EXPECT_EQ(Pixel(*texture, 0, 0), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    }
    Texture2D* empty = Make();
    // Null data of size 0 takes the same route to the placeholder, here with the last argument
    // true, which drops the CPU pixels.
    EXPECT_TRUE(LoadImageIntoTexture(*empty, nullptr, 0, false, true));
    EXPECT_EQ(empty->GetDataWidth(), 8);
    EXPECT_EQ(empty->GetTextureData(), nullptr) << "marked non-readable: the CPU copy is gone after the upload";

    // A header larger than any texture fails the codec before a pixel is written.
    const std::vector<uint8_t> huge = SpellPng(20000, 10, 8, 2, 0, std::vector<uint8_t>(61, 0));
    Texture2D* texture = Make();
    // Starting from a valid 4x4 ARGB32 texture shows that the placeholder also replaces storage
    // that already exists.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1, -1));
    LogCapture quiet;
    ASSERT_TRUE(LoadImageIntoTexture(*texture, huge.data(), huge.size(), false, false));
    EXPECT_EQ(texture->GetDataWidth(), 8);
}

TEST_F(ImageCodecTest, ACompressRequestFailsTheLoadOnlyWhereTheDeviceHasDxt)
{
    std::vector<uint8_t> raw;
    for (int row = 0; row < 4; ++row)
    {
        // A row is one filter byte and 12 equal bytes, which makes four grey RGB pixels.
        raw.push_back(0);
        raw.insert(raw.end(), 12, static_cast<uint8_t>(row * 40));
    }
    const std::vector<uint8_t> png = SpellPng(4, 4, 8, 2, 0, raw);
    const std::vector<uint8_t> gif = {0x47, 0x49, 0x46, 0x38};
    // The load returns false only when the codec succeeds, compression is requested and the device
    // has DXT5. The placeholder skips that step, so the last case succeeds with the same request
    // and support.
    const struct
    {
        const char* what;
        const std::vector<uint8_t>* bytes;
        bool compress;
        uint8_t dxt;
        bool loaded;
        int32_t format, width;
    } cases[] = {
        {"no DXT on the device: plain pixels", &png, true, 0, true, kTexFormatARGB32, 4},
        {"DXT without a request", &png, false, 1, true, kTexFormatARGB32, 4},
        {"DXT and a request: prepared as DXT5, then refused", &png, true, 1, false, kTexFormatDXT5, 4},
        {"a failed codec still gives the placeholder", &gif, true, 1, true, kTexFormatRGB24, 8},
    };
    for (const auto& c : cases)
    {
        // Set for every case, because the caps are shared and would otherwise carry over from the
        // case before.
        GetGraphicsCaps().textureFormatSupport[kTexFormatDXT5] = c.dxt;
        Texture2D* texture = Make();
        EXPECT_EQ(LoadImageIntoTexture(*texture, c.bytes->data(), c.bytes->size(), c.compress, false), c.loaded) << c.what;
        // Format and width are checked after a failed load too: the texture has by then been set
        // up as 4 wide DXT5 and keeps that state.
        EXPECT_EQ(texture->GetTextureFormat(), c.format) << c.what;
        EXPECT_EQ(texture->GetDataWidth(), c.width) << c.what;
    }
}

// The SOF dimensions of an encoded JPEG, rewritten: the rest of the stream stays as the encoder wrote it.
void ResizeJpegHeader(dynamic_array<uint8_t>& jpg, uint16_t width, uint16_t height)
{
    // Looks for the first baseline (C0) or progressive (C2) frame marker, starting after the
    // two-byte start-of-image marker. Behind the marker come a two-byte length and one precision
    // byte, which puts the height at offset 5 and the width at offset 7, high byte first: 16000 is
    // 3E 80. The bound on i + 8 keeps all four writes inside the array.
    for (size_t i = 2; i + 8 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2))
        {
            jpg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpg[i + 6] = static_cast<uint8_t>(height);
            jpg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpg[i + 8] = static_cast<uint8_t>(width);
            return;
        }
    // FAIL records the failure and returns from this helper only; the calling test goes on.
    FAIL() << "no frame header";
}

TEST_F(ImageCodecTest, HeadersClaimingMoreThanTheirBytesHoldAreRefusedBeforeAllocating)
{
    Texture2D* source = Make();
    ASSERT_TRUE(source->InitTexture(16, 16, kTexFormatRGB24, 0, 1, -1));
    dynamic_array<uint8_t> jpg(kMemTempAlloc);
    ASSERT_TRUE(EncodeTexture(*source, jpg, kImageEncodeJPG, 75));
    // The header is rewritten in a second array because the untouched encoding is needed as an
    // accepted case.
    dynamic_array<uint8_t> hugeJpg = jpg;
    ResizeJpegHeader(hugeJpg, 16000, 16000);
    // 16000 is below the texture limit, so only the mismatch between claim and data can cause the
    // refusal. The RGBA image would need about 1 GB and the 1-bit one 16000 rows of 2001 bytes,
    // yet each brings a single raw byte. The accepted PNG has its full four rows of 1 + 16 bytes.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool refused;
    } cases[] = {
        {"RGBA PNG of 16000x16000 in 80 bytes", SpellPng(16000, 16000, 8, 6, 0, std::vector<uint8_t>(1, 0)), true},
        {"1-bit PNG of 16000x16000", SpellPng(16000, 16000, 1, 0, 0, std::vector<uint8_t>(1, 0)), true},
        {"PNG whose stored rows fit its size", SpellPng(4, 4, 8, 6, 0, std::vector<uint8_t>(4 * 17, 1)), false},
        {"JPEG of 16000x16000 in a few hundred bytes", std::vector<uint8_t>(hugeJpg.begin(), hugeJpg.end()), true},
        {"JPEG as encoded", std::vector<uint8_t>(jpg.begin(), jpg.end()), false},
    };
    for (const auto& c : cases)
    {
        Texture2D* texture = Make();
        LogCapture log;
        ASSERT_TRUE(LoadImageIntoTexture(*texture, c.bytes.data(), c.bytes.size(), false, false)) << c.what;
        if (c.refused)
        {
            // The byte count is that of the whole encoded file, not of its compressed pixel data.
            const std::string expected = "Texture 'Decal': " + std::to_string(c.bytes.size()) +
                " bytes of image data cannot hold the 16000x16000 image their header claims.";
            EXPECT_TRUE(log.Has(expected)) << c.what;
            EXPECT_EQ(texture->GetDataWidth(), 8) << c.what << ": the placeholder, no pixels of the claimed size";
        }
        else
            EXPECT_GT(texture->GetDataWidth(), 2) << c.what;
    }
}

TEST_F(ImageCodecTest, ExistingTexturesOfTheSameSizeDecodeInPlace)
{
    // Each row starts with its filter byte (0, none); the pixels tell the image was decoded, not replaced
    // by the placeholder.
    const std::vector<uint8_t> png = SpellPng(2, 2, 8, 6, 0, {0, 5, 5, 5, 5, 5, 5, 5, 5, 0, 5, 5, 5, 5, 5, 5, 5, 5});
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatARGB32, 0, 1, -1));
    // Size and format already match what the decoder produces, so the same data object must still
    // be there afterwards; a changed address would mean the texture had been set up again.
    const TextureImageData* before = texture->GetTextureData();
    ASSERT_TRUE(LoadImageIntoTexture(*texture, png.data(), png.size(), false, false));
    EXPECT_EQ(texture->GetTextureData(), before);
    EXPECT_EQ(Pixel(*texture, 1, 1), std::vector<uint8_t>({5, 5, 5, 5}));
}

TEST_F(ImageCodecTest, EncodersReadBackThroughTheirLibraries)
{
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(3, 2, kTexFormatRGB24, 0, 1, -1));
    ImageReference image;
    ASSERT_TRUE(texture->GetWritableImage(0, 0, image));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
        {
            // Red varies with both axes and blue falls with x, so a flipped row or swapped
            // channels would show: texture row 1 starts with red 100, row 0 with red 0.
            uint8_t* p = image.Row(y) + x * 3;
            p[0] = static_cast<uint8_t>(40 * x + 100 * y);
            p[1] = 77;
            p[2] = static_cast<uint8_t>(200 - 50 * x);
        }

    dynamic_array<uint8_t> png(kMemTempAlloc);
    ASSERT_TRUE(EncodeTexture(*texture, png, kImageEncodePNG, 0));
    png_image read = {};
    // libpng's simplified reader needs a zeroed structure with its version set before the first
    // call.
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&read, png.data(), png.size()));
    EXPECT_EQ(read.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "colour type 2";
    // Until here format described the file; now it selects the output layout. It has to be set
    // before PNG_IMAGE_SIZE, which derives the buffer size from it.
    read.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(rgb[0], 100) << "the texture's last row is the file's first";
    EXPECT_EQ(rgb[3 * 3 + 0], 0);
    // Offset 17 is the blue of the third pixel in the file's second row, which is texture row 0:
    // 200 - 50 * 2 = 100.
    EXPECT_EQ(rgb[3 * 3 + 2 * 3 + 2], 100);

    dynamic_array<uint8_t> jpg(kMemTempAlloc);
    ASSERT_TRUE(EncodeTexture(*texture, jpg, kImageEncodeJPG, 95));
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before the decompressor is created, since creation itself
    // reports errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpg.data(), static_cast<unsigned long>(jpg.size()));
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(info.image_width, 3u);
    EXPECT_EQ(info.image_height, 2u);
    jpeg_destroy_decompress(&info);
    // And our decoder reads it back into an RGB24 texture.
    Texture2D* back = Make();
    ASSERT_TRUE(LoadImageIntoTexture(*back, jpg.data(), jpg.size(), false, false));
    EXPECT_EQ(back->GetTextureFormat(), kTexFormatRGB24);
    // JPEG is lossy, so the comparison allows 20 either way.
    EXPECT_NEAR(Pixel(*back, 0, 1)[1], 77, 20) << "green survives the colour subsampling";

    Texture2D* hdr = Make();
    ASSERT_TRUE(hdr->InitTexture(2, 1, kTexFormatRGBAFloat, 0, 1, -1));
    ImageReference floats;
    ASSERT_TRUE(hdr->GetWritableImage(0, 0, floats));
    // Two RGBA pixels. Values above 1 would expose clamping, and all of them are exact in half as
    // well as full float, so the read-back can be compared without a wider tolerance.
    const float values[8] = {0.5f, 1.5f, 2.5f, 1.0f, 4.0f, 0.25f, 0.0f, 0.5f};
    std::memcpy(floats.pixels, values, sizeof(values));
    dynamic_array<uint8_t> exr(kMemTempAlloc);
    ASSERT_TRUE(EncodeTexture(*hdr, exr, kImageEncodeEXR, 2));
    float* rgba = nullptr;
    int width = 0, height = 0;
    const char* err = nullptr;
    ASSERT_EQ(LoadEXRFromMemory(&rgba, &width, &height, exr.data(), exr.size(), &err), TINYEXR_SUCCESS) << (err ? err : "");
    EXPECT_EQ(width, 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(rgba[i], values[i]) << i;
    // The EXR reader allocates the pixel array with malloc and leaves it to the caller to free.
    std::free(rgba);

    // One capture serves both refusals: an RGB24 source for EXR, which is uncompressed but not
    // HDR, and a block-compressed source for PNG.
    LogCapture capture;
    EXPECT_FALSE(EncodeTexture(*texture, exr, kImageEncodeEXR, 0));
    EXPECT_TRUE(capture.Has("Unsupported texture format - Texture2D::EncodeToEXR needs an uncompressed HDR texture format."));
    Texture2D* etc = Make();
    ASSERT_TRUE(etc->InitTexture(4, 4, kTexFormatETC2RGB, 0, 1, -1));
    EXPECT_FALSE(EncodeTexture(*etc, png, kImageEncodePNG, 0));
    EXPECT_TRUE(capture.Has("Unsupported texture format - Texture2D::EncodeTo functions do not support compressed texture formats."));
}

// The module has nothing to do at start or end, but holds one entry in each of the engine's lists.
TEST(ImageConversionModule, TakesOneEmptyEntryInEachCallbackList)
{
    GlobalCallbacks callbacks;
    RegisterImageConversionModule(callbacks);
    for (const GlobalCallbackList* list : {&callbacks.initialize, &callbacks.perModuleHook, &callbacks.cleanup})
        EXPECT_EQ(list->GetCount(), 1u);
    // Invoking the lists shows that the registered entries can really be called, not just counted.
    callbacks.initialize.Invoke();
    callbacks.cleanup.Invoke();
}
} // namespace
