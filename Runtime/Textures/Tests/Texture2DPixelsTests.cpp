/*
 * Drives pixel reads, pixel writes, screen readback and image extraction of 2D textures against a
 * tracing graphics device, judging them by raw bytes, recorded device calls and captured log text.
 * The fixture gives each test a device that remembers the readback rectangles it receives, so
 * clipping can be checked after the texture code has done it. Tests create a texture, change its
 * CPU pixels or drop them with Apply, then call the function under test. Refusals are checked
 * through a LogCapture opened just before the call, because the text of the message is part of the
 * expected behaviour. Screen reads are bracketed by BeginFrame and EndFrame, except where the
 * missing frame is the case being tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DPixels.h"
#include "Runtime/Textures/Tests/TextureTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
struct Readback
{
    int32_t left, bottom, width, height, x, y;
};

class ReadbackDevice : public TraceGfxDevice
{
public:
    // The request is recorded before it is forwarded, so it counts whatever the base device
    // returns. The values are those left after the caller's clipping.
    bool ReadbackImage(ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX, int32_t destY) override
    {
        reads.push_back({left, bottom, width, height, destX, destY});
        return TraceGfxDevice::ReadbackImage(image, left, bottom, width, height, destX, destY);
    }
    std::vector<Readback> reads;
};

class Texture2DPixelsTest : public TextureDeviceTest<ReadbackDevice>
{
protected:
    void SetUp() override
    {
        TextureDeviceTest::SetUp();
        m_Device.SetRenderer(11);
    }
    // The size check is an EXPECT because gtest's ASSERT macros need a function returning void.
    // The last argument of 1 gives a texture without further levels; tests that need a chain call
    // InitTexture themselves with kTexture2DMipMaps and -1.
    Texture2D* Make(int32_t width, int32_t height, int32_t format = kTexFormatRGBA32, const char* name = "Shot")
    {
        Texture2D* texture = ObjectProduce<Texture2D>();
        texture->SetName(name);
        EXPECT_TRUE(texture->InitTexture(width, height, format, 0, 1, 1));
        return Keep(texture);
    }
    // Returns the text when exactly one message was captured, otherwise the count as a string. A
    // comparison with the expected text then also fails on silence or repeats, and the failure
    // shows "0" or "2".
    static std::string Only(const LogCapture& capture) { return capture.Count() == 1 ? capture.Messages()[0].message : std::to_string(capture.Count()); }
};

TEST_F(Texture2DPixelsTest, PixelsAndRectanglesCheckFaceLevelAndCount)
{
    Texture2D* texture = Make(4, 4);
    Texture2DSetPixel(*texture, 0, 1, 2, ColorRGBAf{1.0f, 0.0f, 0.0f, 1.0f});
    const uint8_t* pixels = texture->GetTextureData()->GetData();
    // Rows are packed from row 0 up: x 1, y 2 in a 4 wide RGBA32 image starts at byte (2 * 4 + 1)
    // * 4 = 36, its red byte.
    EXPECT_EQ(pixels[(2 * 4 + 1) * 4], 255);
    {
        LogCapture capture;
        Texture2DSetPixel(*texture, 1, 0, 0, ColorRGBAf{0, 0, 0, 0});
        EXPECT_EQ(Only(capture), "SetPixel called on an undefined image (valid values are 0 - 0");
        // Level 3 does not exist and the colour pointer is null, so the level has to be rejected
        // before any colour is read. The capture already holds the SetPixel message, hence back()
        // rather than Only.
        Texture2DSetPixels(*texture, 0, 0, 1, 1, 1, nullptr, 3, 0);
        EXPECT_EQ(capture.Messages().back().message, "Invalid mip level");
    }
    std::vector<ColorRGBA32> colours(16, ColorRGBA32{10, 20, 30, 40});
    {
        LogCapture capture;
        Texture2DSetPixels32(*texture, 0, colours.data(), 15);
        EXPECT_EQ(Only(capture), "SetPixels32 called with invalid number of pixels in the array");
    }
    Texture2D* rgb = Make(4, 4, kTexFormatRGB24);
    Texture2DSetPixels32(*rgb, 0, colours.data(), 16);
    // Byte 47 is the last of the 48 in the level: the blue of pixel 15.
    EXPECT_EQ(rgb->GetTextureData()->GetData()[15 * 3 + 2], 30) << "converted into the texture's format";
    std::vector<ColorRGBA32> back(16);
    ASSERT_TRUE(Texture2DGetPixels32(*rgb, 0, 0, 4, 4, 0, back.data(), 0));
    EXPECT_EQ(back[5].g, 20);
    // RGB24 stores no alpha, so the 40 written is lost and reading back yields opaque.
    EXPECT_EQ(back[5].a, 255);
}

TEST_F(Texture2DPixelsTest, UnreadableTexturesAnswerWhiteAndSayWhyOnce)
{
    Texture2D* texture = Make(4, 4);
    texture->Apply(false, true); // uploaded, CPU copy gone for good
    ColorRGBAf untouched[1] = {{0.5f, 0.5f, 0.5f, 0.5f}};
    // Width 0 succeeds even though the pixels are gone, so the empty case must be settled before
    // readability is. The buffer keeps its 0.5 values.
    EXPECT_TRUE(Texture2DGetPixels(*texture, 0, 0, 0, 5, 0, untouched, 0)) << "an empty rectangle needs no pixels";
    EXPECT_EQ(untouched[0].r, 0.5f);
    LogCapture capture;
    const ColorRGBAf white = Texture2DGetPixelBilinear(*texture, 0, 0.5f, 0.5f);
    EXPECT_EQ(white.r + white.g + white.b + white.a, 4.0f);
    // The second read must add no message; a repeat would make Only return "2".
    Texture2DGetPixelBilinear(*texture, 0, 0.5f, 0.5f);
    EXPECT_EQ(Only(capture),
        "Texture 'Shot' is not readable, the texture memory can not be accessed from scripts. You can make the texture readable in the Texture Import "
        "Settings.");
}

TEST_F(Texture2DPixelsTest, ReadPixelsClipsTheRectangleAndRefusesWhatItCannotRead)
{
    Texture2D* texture = Make(64, 32);
    m_Device.BeginFrame();
    // Columns -10 to 89 lose the 10 left of the screen, leaving 90 from column 0. The destination
    // stays at x 4 and is not shifted by the cut, so 64 - 4 = 60 columns fit. The 8 rows from y 2
    // fit within 32 and stay whole.
    Texture2DReadPixels(*texture, 0, -10, 0, 100, 8, 4, 2, 0);
    ASSERT_EQ(m_Device.reads.size(), 1u);
    const Readback& r = m_Device.reads[0];
    EXPECT_EQ((std::vector<int32_t>{r.left, r.bottom, r.width, r.height, r.x, r.y}), (std::vector<int32_t>{0, 0, 60, 8, 4, 2}))
        << "90 columns from column 0, cut at the texture's right edge";

    // Each row breaks one condition and keeps the others valid, so the message identifies the
    // check that fired. An x of 64 is the first column past the right edge.
    const struct
    {
        Texture2D* texture;
        int32_t face, width, x;
        const char* message;
    } refused[] = {
        {texture, 0, 4, 64, "Trying to read pixels out of bounds"},
        {texture, 0, -1, 0, "Negative read pixels rectangle width|height"},
        {texture, 2, 4, 0, "ReadPixels called on undefined image 2 (valid values are 0 - 0"},
        {Make(4, 4, kTexFormatRGB565), 0, 4, 0, "Unsupported texture format for ReadPixels - needs to be RGBA32, ARGB32, RGB24, RGBAFloat or RGBAHalf"},
    };
    for (const auto& c : refused)
    {
        LogCapture capture;
        Texture2DReadPixels(*c.texture, c.face, 0, 0, c.width, 4, c.x, 0, 0);
        EXPECT_EQ(Only(capture), c.message);
    }
    // Still the single read from the clipping case: none of the refused calls reached the device.
    EXPECT_EQ(m_Device.reads.size(), 1u);
    m_Device.EndFrame();
    LogCapture capture;
    Texture2DReadPixels(*texture, 0, 0, 0, 4, 4, 0, 0, 0);
    EXPECT_EQ(Only(capture), "ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.");
    EXPECT_EQ(m_Device.reads.size(), 2u) << "only reported";
}
} // namespace

namespace
{
// Four RGBA32 bytes of one value per pixel of a level.
void FillLevel(Texture2D& texture, int32_t mip, uint8_t value)
{
    ImageReference level;
    ASSERT_TRUE(texture.GetWritableImage(0, mip, level));
    for (int32_t y = 0; y < level.height; ++y)
        std::fill(level.Row(y), level.Row(y) + level.width * 4, value);
}
} // namespace

// A rectangle that clipping leaves empty reads nothing, yet the mips asked for are still rebuilt.
TEST_F(Texture2DPixelsTest, ReadPixelsClippedAwayStillRebuildsTheMips)
{
    Texture2D* chain = Keep(ObjectProduce<Texture2D>());
    ASSERT_TRUE(chain->InitTexture(8, 8, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1));
    FillLevel(*chain, 0, 0x40);
    // Level 1 starts out different from level 0, so finding 0x40 there later proves that it was
    // rebuilt.
    FillLevel(*chain, 1, 0x00);
    m_Device.BeginFrame();
    // The rectangle covers columns -200 to -101, entirely left of the screen.
    Texture2DReadPixels(*chain, 0, -200, 0, 100, 4, 0, 0, kReadPixelsRebuildMips);
    m_Device.EndFrame();
    EXPECT_TRUE(m_Device.reads.empty());
    ImageReference level1;
    ASSERT_TRUE(chain->GetWritableImage(0, 1, level1));
    // Averaging equal pixels of 0x40 gives 0x40 again.
    EXPECT_EQ(level1.Row(0)[0], 0x40);
}

// Extraction copies level 0, or the level nearest the destination's size when asked; a plain copy into a
// larger image repeats the last column and row; without pixels it says why.
TEST_F(Texture2DPixelsTest, ExtractImageChoosesTheLevelExtendsEdgesAndNeedsPixels)
{
    Texture2D* chain = Keep(ObjectProduce<Texture2D>());
    ASSERT_TRUE(chain->InitTexture(8, 8, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1));
    // A different value per level lets one byte of the result tell which level was copied.
    FillLevel(*chain, 0, 0x11);
    FillLevel(*chain, 1, 0x22);
    {
        ImageReference row0;
        ASSERT_TRUE(chain->GetWritableImage(0, 0, row0));
        row0.Row(0)[7 * 4] = 0x77; // last column of the bottom row
    }
    Image small(4, 4, kTexFormatRGBA32);
    ASSERT_TRUE(chain->ExtractImage(small, 0, true, 0));
    EXPECT_EQ(small.Row(3)[3 * 4], 0x22) << "level 1 is the 4 x 4 one";
    // The same 4 x 4 destination without level selection takes a corner of the 8 x 8 level 0
    // instead of the matching level.
    ASSERT_TRUE(chain->ExtractImage(small, 0, false, 0));
    EXPECT_EQ(small.Row(3)[3 * 4], 0x11);

    Image large(12, 10, kTexFormatRGBA32);
    // Cleared to zero first, so nonzero bytes beyond column 7 or row 7 can only come from the edge
    // extension.
    ImageFill(large, 0, kClearImageColor | kClearImageAlpha);
    ASSERT_TRUE(chain->ExtractImage(large, 0, false, 0));
    EXPECT_EQ(large.Row(0)[11 * 4], 0x77) << "the last column repeats to the right";
    // The corner repeats texel (7, 7), which is still 0x11; only the bottom row ends in 0x77.
    EXPECT_EQ(large.Row(9)[11 * 4], 0x11) << "the last row repeats upwards";

    Texture2D* gone = Make(4, 4);
    gone->Apply(false, true);
    LogCapture capture;
    EXPECT_FALSE(gone->ExtractImage(small, 0, false, 0));
    EXPECT_EQ(Only(capture), "Texture is not accessible.");
}

// A BC6H level keeps its half-float range when the device samples half floats; without them there is no
// 8-bit form to decode it into and the extraction fails.
TEST_F(Texture2DPixelsTest, ExtractImageDecodesBC6HIntoHalfFloats)
{
    Texture2D* texture = Make(4, 4, kTexFormatBC6H, "Sky");
    // The one-region mode of 10-bit endpoints, all indices 0: red 1023, green 0, blue 512 for every texel.
    const uint8_t block[16] = {0xE3, 0x7F, 0x00, 0x00, 0x04};
    memcpy(texture->GetTextureData()->GetData(), block, sizeof(block));
    for (const bool halves : {true, false})
    {
        // The capability table is shared state read during extraction. The loop ends with the
        // entry at 0, so it has to be set again before the 8-bit cases below.
        GetGraphicsCaps().textureFormatSupport[kTexFormatRGBAHalf] = halves ? 1 : 0;
        Image out(4, 4, kTexFormatRGBAHalf);
        // Zeroed so that the failing pass can show the destination was left untouched.
        memset(out.pixels, 0, static_cast<size_t>(out.rowBytes) * out.height);
        EXPECT_EQ(texture->ExtractImage(out, 0, false, 0), halves);
        // Four halves per texel put texel 3 at index 12, the far corner of the block.
        const uint16_t* texel = reinterpret_cast<const uint16_t*>(out.Row(3)) + 3 * 4;
        // As half floats these are 65504 (the largest finite value), 0, about 1.51 and 1.
        const std::vector<uint16_t> expected = halves ? std::vector<uint16_t>{0x7BFF, 0, 0x3E0F, 0x3C00} : std::vector<uint16_t>(4, 0);
        EXPECT_EQ(std::vector<uint16_t>(texel, texel + 4), expected) << halves;
    }
    // Into 8-bit colour (the resized copy a device upload makes) the half floats saturate.
    GetGraphicsCaps().textureFormatSupport[kTexFormatRGBAHalf] = 1;
    // Source and destination are the same size, so the plain copy and the bilinear path must
    // agree. Red 65504 and blue 1.51 both exceed 1 and clamp to 255.
    for (const int32_t blitMode : {0, static_cast<int32_t>(kImageScaleBilinear)})
    {
        Image bytes(4, 4, kTexFormatRGBA32);
        ImageFill(bytes, 0, kClearImageColor | kClearImageAlpha);
        ASSERT_TRUE(texture->ExtractImage(bytes, blitMode, false, 0));
        const uint8_t* texel = bytes.Row(2) + 1 * 4;
        EXPECT_EQ(std::vector<uint8_t>(texel, texel + 4), (std::vector<uint8_t>{255, 0, 255, 255})) << blitMode;
    }
}
