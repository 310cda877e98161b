#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Tests/TextureTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
class CubeDevice : public TraceGfxDevice
{
public:
    void UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override
    {
        ++uploads;
        lastSize = dataSize;
        lastFace = faceDataSize;
        lastEdge = size;
        TraceGfxDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags);
    }
    int32_t uploads = 0, lastSize = 0, lastFace = 0, lastEdge = 0;
};

class CubemapTest : public TextureDeviceTest<CubeDevice>
{
protected:
    Cubemap* Make() { return Keep(ObjectProduce<Cubemap>()); }
};

TEST_F(CubemapTest, FacesAreSquareAndPowersOfTwoWhereTheDeviceNeedsThem)
{
    LogCapture capture;
    EXPECT_FALSE(Make()->InitTexture(64, 32, kTexFormatRGBA32, 0, 1, -1));
    EXPECT_TRUE(capture.Has("Cubemap faces must be square"));
    GetGraphicsCaps().npotSupport = 0;
    EXPECT_FALSE(Make()->InitTexture(48, 48, kTexFormatRGBA32, 0, 1, -1));
    GetGraphicsCaps().npotSupport = 1;
    EXPECT_FALSE(Make()->InitTexture(48, 48, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1));
    EXPECT_TRUE(capture.Has("NPOT Cubemaps are not supported"));
    EXPECT_TRUE(Make()->InitTexture(48, 48, kTexFormatRGBA32, 0, 1, -1));
}

TEST_F(CubemapTest, UploadsSixFacesAndClampsItsWraps)
{
    Cubemap* cube = Make();
    ASSERT_TRUE(cube->InitTexture(8, 8, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1));
    cube->GetSettingsForWriting().m_WrapU = 0;
    cube->RebuildMipMap();
    cube->UploadTexture();
    EXPECT_EQ(m_Device.uploads, 1);
    EXPECT_EQ(static_cast<uint64_t>(m_Device.lastFace), CalculateFullMipChainByteSize(8, 8, kTexFormatRGBA32));
    EXPECT_EQ(m_Device.lastSize, m_Device.lastFace * 6);
    EXPECT_EQ(m_Device.lastEdge, 8);
    EXPECT_EQ(cube->GetSettings().m_WrapU, 1);
    EXPECT_EQ(cube->GetSettings().m_WrapW, 1);
    EXPECT_NE(cube->GetTextureData(), nullptr) << "readable cube maps keep their pixels";

    // A cube map without its faces logs and uploads nothing.
    Cubemap* empty = Make();
    LogCapture capture;
    empty->UploadTexture();
    EXPECT_TRUE(capture.Has("GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6"));
    EXPECT_EQ(m_Device.uploads, 1);
}

TEST_F(CubemapTest, StoredFormKeepsItsSourceTextures)
{
    Cubemap* cube = Make();
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGB24, 0, 1, -1));
    cube->GetSourceTextures().resize(3);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*cube, bytes));
    Cubemap* back = Make();
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
    EXPECT_EQ(back->GetSourceTextures().size(), 3u);
    ASSERT_NE(back->GetTextureData(), nullptr);
    EXPECT_EQ(back->GetTextureData()->GetImageCount(), 6);
    EXPECT_EQ(back->GetDimension(), 4);
}
} // namespace
