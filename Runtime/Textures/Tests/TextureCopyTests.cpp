/*
 * Checks texture copies of three kinds, whole textures, single elements or mip levels, and
 * rectangles, by looking at the pixels in memory, the log and the calls that reach the graphics
 * device. The tests make their textures through the fixture, which also destroys them, and run the
 * copy functions with CopyDevice as the current device. A refused copy must return false and log
 * one exact message. The device's list of copies grows through a test unless it is cleared, so
 * what is expected of it depends on the copies made before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Textures/TextureCopy.h"
#include "Runtime/Textures/Tests/TextureTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// Notes each copy call as a short text before passing it on to TraceGfxDevice, so a test can tell
// which device call the copy code chose.
class CopyDevice : public TraceGfxDevice
{
public:
    void CopyTexture(TextureID source, TextureID destination) override
    {
        copies.push_back("whole");
        TraceGfxDevice::CopyTexture(source, destination);
    }
    void CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t sourceExtra, TextureID destination,
        int32_t destinationElement, int32_t destinationMip, int32_t destinationExtra) override
    {
        // Only the source side is noted: a copy from mip 4 to mip 3 of element 0 reads "element
        // 0/4".
        copies.push_back("element " + std::to_string(sourceElement) + "/" + std::to_string(sourceMip));
        TraceGfxDevice::CopyTextureElement(source, sourceElement, sourceMip, sourceExtra, destination, destinationElement, destinationMip,
            destinationExtra);
    }
    void CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t sourceExtra, int32_t sourceX, int32_t sourceY,
        int32_t width, int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationExtra,
        int32_t destinationX, int32_t destinationY) override
    {
        copies.push_back("region " + std::to_string(width) + "x" + std::to_string(height));
        TraceGfxDevice::CopyTextureRegion(source, sourceElement, sourceMip, sourceExtra, sourceX, sourceY, width, height, destination,
            destinationElement, destinationMip, destinationExtra, destinationX, destinationY);
    }
    std::vector<std::string> copies;
};

class TextureCopyTest : public TextureDeviceTest<CopyDevice>
{
protected:
    template<class T = Texture2D>
    T* Make(int32_t size, int32_t format = kTexFormatRGBA32, bool mipMaps = false, int32_t images = 1)
    {
        T* texture = ObjectProduce<T>();
        // A mip count of -1 asks for the full chain, 4 levels for size 8 and 5 for size 16.
        EXPECT_TRUE(texture->InitTexture(size, size, format, mipMaps ? kTexture2DMipMaps : 0u, images, mipMaps ? -1 : 1));
        // Fill and the tests write straight into this memory, so it must not be shared with
        // another holder.
        texture->UnshareTextureData();
        return Keep(texture);
    }
    static void Fill(Texture2D& texture, uint8_t value)
    {
        TextureImageData* data = texture.GetTextureData();
        // The image size is per image; without the count only the first face of a cube would be
        // set.
        memset(data->GetData(), value, data->GetImageSize() * data->GetImageCount());
    }
    // The one message a refused copy logs.
    static std::string Refusal(bool copied, const LogCapture& capture)
    {
        EXPECT_FALSE(copied);
        // With no message or several, the count stands in for the text, so the caller's comparison
        // fails and shows how many there were.
        return capture.Count() == 1 ? capture.Messages()[0].message : "(" + std::to_string(capture.Count()) + " messages)";
    }
};

TEST_F(TextureCopyTest, WholeCopiesCheckTheirPairAndCopyReadablePixels)
{
    Texture2D* a = Make(8);
    Texture2D* b = Make(8);
    Fill(*a, 7);
    ASSERT_TRUE(CopyTextureWhole(a, b));
    // 8 x 8 pixels of 4 bytes make 256 bytes, so index 255 is the last one the copy has to reach.
    EXPECT_EQ(b->GetTextureData()->GetData()[255], 7);
    EXPECT_EQ(m_Device.copies, std::vector<std::string>{"whole"});

    // The rows also pin the order of the checks: the texture with 4 levels differs in byte size
    // too, yet the mip count is what must be reported.
    const struct
    {
        Texture* source;
        Texture* destination;
        const char* message;
    } refused[] = {
        {nullptr, b, "Graphics.CopyTexture called with null source texture"},
        {a, Make(4), "Graphics.CopyTexture called with mismatching texture sizes (src 8x8x1 dst 4x4x1)"},
        {a, Make(8, kTexFormatRGBA32, true), "Graphics.CopyTexture called with mismatching mip counts (src 1 dst 4)"},
        {a, a, "Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture."},
        {a, Make(8, kTexFormatAlpha8), "Graphics.CopyTexture called with mismatching texture data sizes, perhaps formats are incompatible? (srcsize=256 dstsize=64)"},
    };
    for (const auto& c : refused)
    {
        // A new capture for each row keeps earlier refusals out of the message count.
        LogCapture capture;
        EXPECT_EQ(Refusal(CopyTextureWhole(c.source, c.destination), capture), c.message);
    }
    EXPECT_EQ(m_Device.copies.size(), 1u) << "nothing reaches the device after a refusal";
}

TEST_F(TextureCopyTest, ElementCopiesWalkTheMipLevels)
{
    Cubemap* cube = Make<Cubemap>(4, kTexFormatRGBA32, false, 6);
    // All faces start at zero, so the 42 found on face 4 can only have come from face 1.
    Fill(*cube, 0);
    cube->GetTextureData()->GetLevel(1, 0)[0] = 42;
    ASSERT_TRUE(CopyTextureElement(cube, 1, cube, 4)) << "another face of the same texture";
    EXPECT_EQ(cube->GetTextureData()->GetLevel(4, 0)[0], 42);
    {
        LogCapture capture;
        EXPECT_EQ(Refusal(CopyTextureElement(cube, 2, cube, 2), capture),
            "Graphics.CopyTexture called with identical source and destination element (srcElement 2, srcMip 0, dstElement 2, dstMip 0).");
    }
    {
        LogCapture capture;
        // Elements count from 0, so 6 is the first index past the six faces.
        EXPECT_EQ(Refusal(CopyTextureElement(cube, 6, cube, 0), capture),
            "Graphics.CopyTexture called with invalid source element index (got 6, have 6 elements/layers)");
    }

    Texture2D* big = Make(16, kTexFormatRGBA32, true);
    Texture2D* small = Make(8, kTexFormatRGBA32, true);
    {
        LogCapture capture;
        // A copy that names no mip takes the whole chain, so 5 levels cannot be matched with 4.
        EXPECT_EQ(Refusal(CopyTextureElement(big, 0, small, 0), capture), "Graphics.CopyTexture called with mismatching mip counts (src 5 dst 4)");
    }
    {
        LogCapture capture;
        // With a mip named on both sides the level counts no longer matter, only the sizes: level
        // 1 is 8 x 8 in one texture and 4 x 4 in the other.
        EXPECT_EQ(Refusal(CopyTextureElementMip(big, 0, 1, small, 0, 1), capture), "Graphics.CopyTexture called with mismatching sizes (src 8x8 dst 4x4)");
    }
    // Levels are compared after clamping to 1: the last levels of differently sized textures agree.
    m_Device.copies.clear();
    big->GetTextureData()->GetLevel(0, 4)[0] = 5;
    EXPECT_TRUE(CopyTextureElementMip(big, 0, 4, small, 0, 3));
    EXPECT_EQ(small->GetTextureData()->GetLevel(0, 3)[0], 5);
    EXPECT_EQ(m_Device.copies, std::vector<std::string>{"element 0/4"});
}

TEST_F(TextureCopyTest, RegionsMustFitAndCompressedPixelsStayOnTheDevice)
{
    Texture2D* a = Make(8);
    Texture2D* b = Make(8);
    Fill(*a, 9);
    Fill(*b, 0);
    // The source rectangle ends at 4 + 4 = 8, exactly the width and height.
    ASSERT_TRUE(CopyTextureRegion(a, 0, 0, 4, 4, 4, 4, b, 0, 0, 0, 0)) << "touching the edges fits";
    EXPECT_EQ(b->GetTextureData()->GetData()[0], 9);
    EXPECT_EQ(b->GetTextureData()->GetData()[4 * 4], 0) << "column 4 of row 0 is outside the rectangle";
    // Pixel 3 of row 3 is the far corner of the 4 x 4 rectangle, at byte 108.
    EXPECT_EQ(b->GetTextureData()->GetData()[(3 * 8 + 3) * 4], 9);
    ASSERT_TRUE(CopyTextureRegion(a, 0, 0, 0, 0, 0, 0, b, 0, 0, 0, 0)) << "an empty region passes";
    // The empty region is not dropped on the way: it reaches the device as well.
    EXPECT_EQ(m_Device.copies, (std::vector<std::string>{"region 4x4", "region 0x0"}));

    // In the second row 5 + 4 = 9 exceeds the source width of 8. In the third the source rectangle
    // fits and 6 + 4 = 10 exceeds the destination, so only the destination check can refuse it.
    const struct
    {
        int32_t sx, sy, w, h, dx, dy;
        const char* message;
    } refused[] = {
        {-1, 0, 2, 2, 0, 0, "Graphics.CopyTexture called with negative region coordinate or size (srcX -1, srcY 0, srcWidth 2, srcHeight 2, dstX 0, dstY 0)"},
        {5, 0, 4, 2, 0, 0, "Graphics.CopyTexture called with region not fitting in source element (srcX 5, srcY 0, srcWidth 4, srcHeight 2, srcMip 0)"},
        {0, 0, 4, 4, 6, 0, "Graphics.CopyTexture called with region not fitting in destination element (dstX 6, dstY 0, srcWidth 4, srcHeight 4, dstMip 0)"},
    };
    for (const auto& c : refused)
    {
        LogCapture capture;
        EXPECT_EQ(Refusal(CopyTextureRegion(a, 0, 0, c.sx, c.sy, c.w, c.h, b, 0, 0, c.dx, c.dy), capture), c.message);
    }

    Texture2D* compressed = Make(8, kTexFormatDXT1);
    Texture2D* other = Make(8, kTexFormatDXT1);
    LogCapture capture;
    // The call still succeeds and the device still copies; the message only tells that the
    // readable pixels are left out.
    EXPECT_TRUE(CopyTextureRegion(compressed, 0, 0, 0, 0, 4, 4, other, 0, 0, 4, 4));
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Messages()[0].message,
        "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (source texture format 10)");
    EXPECT_EQ(m_Device.copies.back(), "region 4x4");
}
} // namespace
