/*
 * Runs Texture2D and Cubemap objects against a recording graphics device and checks what would
 * have reached the GPU. The fixture sets generous device capabilities and installs the recorder; a
 * typical test then makes a texture, initialises it, narrows a capability, uploads, and compares
 * the recorded sizes, bytes, flags and sampler settings. Capabilities, the installed device, the
 * master texture limit and the anisotropic mode are shared by the whole process, so they are set
 * before the call they should influence and put back afterwards. The later tests turn to the
 * stored form, feeding hand-built byte streams to the readers and checking the resulting pixels or
 * the refusal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/TestFolder.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

// One recorded texture upload. It is filled by position from a braced list, and five neighbouring
// fields share the type int32_t, so reordering them here without changing the recorder would still
// compile and mix up the values.
struct Upload
{
    TextureID texture;
    int32_t width, height, format, mips, size;
    // An own copy of the pixels, because an unreadable texture drops its CPU copy right after
    // uploading and the tests look at the bytes later.
    std::vector<uint8_t> bytes;
    uint32_t flags;
};

// Records what reaches the device.
class RecordingDevice : public TraceGfxDevice
{
public:
    // The dimension and the extra argument are passed on to the base class but not recorded, so no
    // test can assert on them through the upload list.
    void UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t format,
        int32_t mipCount, uint32_t uploadFlags, int32_t extra) override
    {
        // The arguments arrive with the data size ahead of the width, while the record keeps it
        // after the mip count, so the order here follows the struct and not the parameter list.
        uploads.push_back({texture, width, height, format, mipCount, dataSize, std::vector<uint8_t>(data, data + dataSize), uploadFlags});
        TraceGfxDevice::UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags, extra);
    }
    // Keeps settings in call order, which lets a test read the latest ones from the back of the
    // list or count how many calls a change caused.
    void SetTextureParams(TextureID texture, const GfxTextureSamplingSettings& settings) override
    {
        params.push_back({texture, settings});
        TraceGfxDevice::SetTextureParams(texture, settings);
    }
    std::vector<Upload> uploads;
    std::vector<std::pair<TextureID, GfxTextureSamplingSettings>> params;
};

// Owns the device and the textures of one test. GoogleTest builds a new fixture for each test, so
// the recorded lists and the renderer chosen on the device start afresh, while the process-wide
// state has to be reset by SetUp and TearDown.
class Texture2DTest : public ::testing::Test
{
protected:
    // Starts from a device that refuses nothing these tests ask for: full non-power-of-two
    // support, sides up to 16384 and all formats both sampleable and renderable. A test then takes
    // away just the capability it is about.
    void SetUp() override
    {
        ResetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.maxTextureSize = 16384;
        caps.npotSupport = 2;
        caps.hasMirrorOnce = 1;
        for (int32_t& c : caps.formatCaps)
            c = kFormatCapSample | kFormatCapRender;
        SetGfxDevice(&m_Device);
        // The limit is process-wide, so it is cleared here in case an earlier test left one. The
        // second argument says whether loaded textures reload at once, which is not wanted here.
        SetMasterTextureLimit(0, false);
    }
    // The textures go first, while the device that holds their uploads is still installed. Only
    // then is the device, a member of this fixture, detached from the global pointer, which would
    // otherwise dangle once the fixture is destroyed.
    void TearDown() override
    {
        for (Texture2D* texture : m_Textures)
            DestroyObjectAndFree(texture);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // Returns a texture that the fixture owns and TearDown destroys, so a test that frees one
    // itself must also take it off the list. The name is the one that the stored forms and the log
    // checks below expect.
    Texture2D* Make()
    {
        Texture2D* texture = ObjectProduce<Texture2D>();
        texture->SetName("Ring");
        m_Textures.push_back(texture);
        return texture;
    }

    RecordingDevice m_Device;
    std::vector<Texture2D*> m_Textures;
};

// Covers the conditions under which InitTexture accepts or refuses a request, and how the
// requested mip count is turned into the real one.
TEST_F(Texture2DTest, CreationChecksSizesAndFormats)
{
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1, -1));
    const TextureImageData* data = texture->GetTextureData();
    ASSERT_NE(data, nullptr);
    // New pixel memory is filled with 0xCD up to and including the slack. Later tests rely on this
    // value to recognise bytes that nobody wrote.
    for (size_t i = 0; i < data->GetDataSize(); ++i)
        ASSERT_EQ(data->GetData()[i], 0xCD);
    // 4 x 4 pixels of 4 bytes give 64, and the slack adds one more pixel of 4, so the record holds
    // 68 bytes.
    EXPECT_EQ(data->GetDataSize(), 64u + 4) << "one pixel of slack";

    {
        LogCapture capture;
        EXPECT_FALSE(Make()->InitTexture(16385, 1, kTexFormatRGBA32, 0, 1, -1));
        EXPECT_TRUE(capture.Has("Texture has out of range width / height"));
    }
    // The limit is inclusive: a side of 16384 equals the device maximum and is accepted, while
    // 16385 above was refused.
    EXPECT_TRUE(Make()->InitTexture(16384, 1, kTexFormatAlpha8, 0, 1, -1));
    {
        LogCapture capture;
        EXPECT_FALSE(Make()->InitTexture(4, 4, 37, 0, 1, -1));
        EXPECT_TRUE(capture.Has("TextureFormat is invalid!"));
    }
    {
        // Removes sampling and rendering for this format, so a valid format number still fails
        // because of the device. The change lasts until the end of the test, which is harmless as
        // the textures after it use RGBA32.
        GetGraphicsCaps().formatCaps[GetGfxFormatOfTextureFormat(kTexFormatRHalf, false)] = 0;
        LogCapture capture;
        Texture2D* half = Make();
        EXPECT_FALSE(half->InitTexture(4, 4, kTexFormatRHalf, 0, 1, -1));
        ASSERT_EQ(capture.Count(), 1);
        EXPECT_EQ(capture.Messages()[0].message, "TextureFormat 15 is not supported on this platform");
        EXPECT_EQ(capture.Messages()[0].instanceID, half->GetInstanceID()) << "reported on the texture";
    }
    Texture2D* three = Make();
    ASSERT_TRUE(three->InitTexture(256, 256, kTexFormatRGBA32, kTexture2DMipMaps, 1, 3));
    EXPECT_EQ(three->GetMipCount(), 3);
    // A 256 x 256 image has 9 levels down to 1 x 1. Asking for 20 is not cut down to 9 but falls
    // back to a single level, whereas the 3 asked for above are granted.
    Texture2D* tooMany = Make();
    ASSERT_TRUE(tooMany->InitTexture(256, 256, kTexFormatRGBA32, kTexture2DMipMaps, 1, 20));
    EXPECT_EQ(tooMany->GetMipCount(), 1);
    // A count of -1 asks for the full chain, which follows the longer side: 64, 32, 16, 8, 4, 2, 1
    // makes 7 levels, with the shorter side staying at 1 once it gets there.
    Texture2D* full = Make();
    ASSERT_TRUE(full->InitTexture(64, 32, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1));
    EXPECT_EQ(full->GetMipCount(), 7);
    EXPECT_EQ(full->GetImageSize(), CalculateFullMipChainByteSize(64, 32, kTexFormatRGBA32));
}

// The master limit drops the largest levels at upload and leaves the record whole. The second half
// checks when the CPU copy is released.
TEST_F(Texture2DTest, UploadSkipsMasterLimitLevelsAndDropsUnreadableData)
{
    Texture2D* big = Make();
    ASSERT_TRUE(big->InitTexture(1024, 1024, kTexFormatAlpha8, kTexture2DMipMaps, 1, -1));
    // The limit is set after creation because it acts on the upload. 1024 has 11 levels; skipping
    // 2 leaves 9, starting at 256.
    SetMasterTextureLimit(2, false);
    big->UploadTexture();
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].width, 256);
    EXPECT_EQ(m_Device.uploads[0].mips, 9);
    EXPECT_EQ(static_cast<uint64_t>(m_Device.uploads[0].size), CalculateMipChainByteSize(256, 256, kTexFormatAlpha8, 9));

    m_Device.uploads.clear();
    Texture2D* small = Make();
    // A 16 x 16 texture has 5 levels. The limit of 2 would start at 4 x 4, so only one level is
    // skipped and 4 remain, starting at 8.
    ASSERT_TRUE(small->InitTexture(16, 16, kTexFormatAlpha8, kTexture2DMipMaps, 1, -1));
    small->UploadTexture();
    EXPECT_EQ(m_Device.uploads.at(0).width, 8) << "level 2 would be narrower than 8";
    EXPECT_EQ(m_Device.uploads.at(0).mips, 4);
    SetMasterTextureLimit(0, false);

    Texture2D* once = Make();
    ASSERT_TRUE(once->InitTexture(4, 4, kTexFormatRGBA32, 0, 1, -1));
    EXPECT_EQ(once->GetRuntimeMemorySize(), static_cast<int64_t>(once->GetTextureData()->GetDataSize())) << "the CPU copy is reported";
    // Has to come before the upload, since that is the moment at which the CPU copy of an
    // unreadable texture is let go.
    once->SetReadable(false);
    once->UploadTexture();
    EXPECT_TRUE(once->IsUploaded());
    EXPECT_EQ(once->GetTextureData(), nullptr) << "the CPU copy goes after the upload";
    EXPECT_EQ(once->GetRuntimeMemorySize(), 0);
    // With the pixels gone, a second upload has nothing to send and logs a message. The capture
    // starts here so that it sees this call alone.
    LogCapture capture;
    once->UploadTexture();
    EXPECT_TRUE(capture.Has("No texture data available to upload"));
}

// Textures of the procedural type are left to their materials, which get the same flags; the others
// unload and upload again.
TEST_F(Texture2DTest, ReloadsLeaveProceduralTexturesToTheirMaterials)
{
    // Static so that the lambda below can reach it without a capture. It outlives the test, so it
    // is cleared first in case the test runs repeatedly in one process.
    static std::vector<std::pair<bool, bool>> s_Reloads;
    s_Reloads.clear();
    // Registers Cubemap as the procedural type for this test. The callback gets the unload and
    // reload flags of a global reload in place of the cubemap's own handling.
    SetProceduralTextureReload(TypeOf(Cubemap), [](bool unload, bool reload) { s_Reloads.push_back({unload, reload}); });
    Texture2D* plain = Make();
    ASSERT_TRUE(plain->InitTexture(4, 4, kTexFormatRGBA32, 0, 1, -1));
    Cubemap* cube = ObjectProduce<Cubemap>();
    // The cubemap is not created through Make, so it is handed to the fixture by hand to be
    // destroyed in TearDown.
    m_Textures.push_back(cube);
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, 0, 6, -1));
    plain->UploadTexture();
    cube->UploadTexture();
    ASSERT_TRUE(cube->IsUploaded());
    m_Device.uploads.clear();

    ReloadAllTextures(true, false, false);
    EXPECT_FALSE(plain->IsUploaded());
    EXPECT_TRUE(cube->IsUploaded()) << "its material unloads it";
    ReloadAllTextures(false, true, false);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].texture, plain->GetTextureID());
    // Changing the limit with the reload argument set unloads and reloads in one go, which adds
    // the pair {true, true}. The next call restores the limit without a reload and therefore adds
    // no fourth pair.
    SetMasterTextureLimit(1, true);
    SetMasterTextureLimit(0, false);
    EXPECT_EQ(s_Reloads, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {true, true}}));
    // The registration is global and would keep sending cubemaps of later tests to this callback.
    SetProceduralTextureReload(nullptr, nullptr);
}

// Device sizes: block formats round up to whole blocks, and a device with partial non-power-of-two
// support that wants compressed textures at power-of-two sizes gets them there.
TEST_F(Texture2DTest, DeviceSizesFollowBlocksAndTheCompressedPowerOfTwoDemand)
{
    // Each row gives a device, a format and a requested side with the expected device side. For
    // DXT1, 10 rounds up to 12, three blocks of 4; where powers of two are demanded it becomes 16.
    // Full support, value 2, overrides the demand, and value 0 forces powers of two on
    // uncompressed formats too.
    const struct
    {
        int32_t npot;
        bool compressedNeedsPowerOfTwo;
        int32_t format, size, glSize;
        bool npotAllowed;
    } cases[] = {
        {1, false, kTexFormatDXT1, 10, 12, true},
        {1, true, kTexFormatDXT1, 10, 16, false},
        {1, true, kTexFormatRGBA32, 10, 10, true},
        {1, true, 30, 10, 16, false}, // PVRTC: no block rounding, but compressed
        {2, true, kTexFormatDXT1, 10, 12, true},
        {0, false, kTexFormatRGBA32, 10, 16, false},
    };
    for (const auto& c : cases)
    {
        GetGraphicsCaps().npotSupport = c.npot;
        GetGraphicsCaps().compressedTexturesNeedPowerOfTwo = c.compressedNeedsPowerOfTwo;
        EXPECT_EQ(GetGLSize(c.size, false, c.format), c.glSize) << c.npot << " " << c.compressedNeedsPowerOfTwo << " " << c.format;
        // The texture is 16 x 16 in all rows, already a power of two, so the answer comes from the
        // capabilities and the format and not from the size of the image.
        Texture2D* texture = Make();
        ASSERT_TRUE(texture->InitTexture(16, 16, c.format, 0, 1, -1));
        EXPECT_EQ(texture->IsNonPowerOfTwoAllowed(), c.npotAllowed) << c.npot << " " << c.compressedNeedsPowerOfTwo << " " << c.format;
    }
}

// sRGB-encoded pixels ask the device for the format's sRGB variant; others keep the flags they came with.
TEST_F(Texture2DTest, SRGBPixelsAskTheDeviceForTheSRGBVariant)
{
    const uint8_t pixels[4] = {1, 2, 3, 4};
    for (const int32_t colorSpace : {0, 1})
    {
        m_Device.uploads.clear();
        // Calls the upload function directly with a made-up texture identifier, so no Texture2D is
        // involved. The colour space is the sole argument that changes between the two rounds;
        // value 1 adds the sRGB flag to those passed in.
        UploadTexture2DData(7, pixels, sizeof(pixels), 1, 1, 1, kTexFormatRGBA32, kUploadTextureByAddress, 0, colorSpace, 0);
        ASSERT_EQ(m_Device.uploads.size(), 1u);
        EXPECT_EQ(m_Device.uploads[0].flags, colorSpace == 1 ? kUploadTextureByAddress | kUploadTextureSRGB : kUploadTextureByAddress);
    }
}

// A stored texture that let its CPU copy go is read again from its file when the device lost it, and keeps
// the sampler settings given to it since it was loaded.
TEST_F(Texture2DTest, AnUnreadableStoredTextureReloadsFromItsFileWithItsCurrentSettings)
{
    // Inside the executable's folder, which goes whole whatever the test's end.
    const std::string folder = orvix_test::MakeFolder("reload"), file = folder + "/sharedassets0.assets";
    ASSERT_FALSE(folder.empty());
    CreateFileSystem();
    CreatePathNamePersistentManager()->SetDataFolder(folder.c_str());
    {
        ObjectFileWriter writer(*GetPathNamePersistentManager(), "sharedassets0.assets");
        Texture2D* stored = writer.CreateObject<Texture2D>(1);
        ASSERT_TRUE(stored->InitTexture(4, 4, kTexFormatAlpha8, 0, 1, -1));
        // Fills the 16 pixels with a value other than the 0xCD of fresh memory, so a reload that
        // did not read the file could not match by chance.
        std::memset(stored->GetTextureData()->GetData(), 0x5A, 16);
        // Stored as unreadable, so that the texture loaded from this file drops its CPU copy after
        // its first upload and the reload has no pixels in memory to fall back on.
        stored->SetReadable(false);
        ASSERT_TRUE(writer.Write(file.c_str()));
        // This object is not in the fixture's list and is freed here, before the load, so that the
        // texture examined below is a different one that came from the file.
        DestroyObjectAndFree(stored);
    }
    // A new manager has no record of the object just written, so the lookup by file name and
    // identifier has to load it from disk.
    DestroyPathNamePersistentManager();
    CreatePathNamePersistentManager()->SetDataFolder(folder.c_str());
    Texture2D* texture = dynamic_object_cast<Texture2D>(PPtrGetObject(GetPathNamePersistentManager()->GetInstanceID("sharedassets0.assets", 1)));
    ASSERT_NE(texture, nullptr);
    m_Textures.push_back(texture);
    ASSERT_TRUE(texture->IsUploaded());
    EXPECT_EQ(texture->GetTextureData(), nullptr);
    EXPECT_TRUE(texture->CanReloadToGfxDevice()) << "its file still holds it";
    // Changed after loading, so the value in memory differs from what is in the file. Reading the
    // file again for its pixels must not overwrite it.
    texture->SetFilterMode(0);
    m_Device.uploads.clear();

    ReloadAllTextures(true, true, false);
    EXPECT_TRUE(texture->IsUploaded());
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    // Sixteen bytes exactly: the pixels come back from the file and the slack after them is not
    // uploaded.
    EXPECT_EQ(m_Device.uploads[0].bytes, std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(texture->GetSettings().m_FilterMode, 0);
    ASSERT_FALSE(m_Device.params.empty());
    EXPECT_EQ(m_Device.params.back().second.filterMode, 0) << "the settings of now reach the device, not the stored ones";
    EXPECT_EQ(texture->GetTextureData(), nullptr);

    // Done here and not left to TearDown, because the textures have to go while the persistent
    // manager and the file system still exist. The list is then emptied so that TearDown does not
    // free them a second time.
    for (Texture2D* t : m_Textures)
        DestroyObjectAndFree(t);
    m_Textures.clear();
    DestroyPathNamePersistentManager();
    DestroyFileSystem();
    // The file goes before the folder because rmdir removes only an empty directory.
    std::remove(file.c_str());
    rmdir(folder.c_str());
}

// A device that cannot sample alpha-first pixels gets them converted to the format's sampleable
// fallback, every level; a device that can gets them as they are.
TEST_F(Texture2DTest, PixelsOfAFormatTheDeviceCannotSampleUploadInItsFallback)
{
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatARGB32, kTexture2DMipMaps, 1, -1));
    texture->UnshareTextureData();
    uint8_t* pixels = texture->GetTextureData()->GetData();
    // Five pixels: four of level 0 and one of level 1, which follows it directly in memory. Each
    // channel gets its own range, so a wrong channel order shows. Pixel 3 is stored as A3 03 13 23
    // and has to arrive as 03 13 23 A3.
    for (int32_t p = 0; p < 5; ++p)
    {
        const uint8_t argb[4] = {static_cast<uint8_t>(0xA0 + p), static_cast<uint8_t>(p), static_cast<uint8_t>(0x10 + p), static_cast<uint8_t>(0x20 + p)};
        memcpy(pixels + p * 4, argb, 4);
    }
    // Cleared after the texture exists, so the conversion is decided at upload time and works on a
    // copy of the format the record still has.
    GetGraphicsCaps().formatCaps[GetGfxFormatOfTextureFormat(kTexFormatARGB32, false)] = 0;
    texture->UploadTexture();
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].format, kTexFormatRGBA32);
    EXPECT_EQ(m_Device.uploads[0].mips, 2);
    ASSERT_EQ(m_Device.uploads[0].bytes.size(), 20u);
    for (int32_t p = 0; p < 5; ++p)
    {
        const uint8_t* rgba = &m_Device.uploads[0].bytes[static_cast<size_t>(p * 4)];
        EXPECT_EQ(rgba[0], p);
        EXPECT_EQ(rgba[1], 0x10 + p);
        EXPECT_EQ(rgba[2], 0x20 + p);
        EXPECT_EQ(rgba[3], 0xA0 + p) << "pixel " << p;
    }

    // The stand-in for a texture larger than the device takes goes the same way.
    Texture2D* wide = Make();
    // Creation succeeds although the device cannot sample this format, unlike the half format in
    // the creation test, since the format has a fallback to upload in.
    ASSERT_TRUE(wide->InitTexture(2, 2, kTexFormatARGB32, 0, 1, -1));
    // Lowered after InitTexture, which would refuse a 2 x 2 texture on a device limited to 1. The
    // upload then sends a single pixel in place of the image, converted to RGBA32 like ordinary
    // pixels.
    GetGraphicsCaps().maxTextureSize = 1;
    m_Device.uploads.clear();
    wide->UploadTexture();
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].format, kTexFormatRGBA32);
    EXPECT_EQ(m_Device.uploads[0].bytes, (std::vector<uint8_t>{0x80, 0x80, 0xFF, 0xFF}));
    GetGraphicsCaps().maxTextureSize = 16384;

    // The sampling capability alone is enough to upload the pixels unconverted; rendering to the
    // format is not needed. The same texture is used again, which shows that the earlier
    // conversion left its record in the original format.
    GetGraphicsCaps().formatCaps[GetGfxFormatOfTextureFormat(kTexFormatARGB32, false)] = kFormatCapSample;
    m_Device.uploads.clear();
    texture->UploadTexture();
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].format, kTexFormatARGB32);
}

// Checks the two device copies made when an image does not fit the device size: a resized one that
// fills it, and a padded one that keeps the image's pixels and repeats its edge. Both are 128 x 64
// for an image of 100 x 60.
TEST_F(Texture2DTest, WithoutNonPowerOfTwoSupportResizedAndPaddedCopiesUpload)
{
    GetGraphicsCaps().npotSupport = 0;
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGBA32, 0, 1, -1));
    EXPECT_EQ(texture->GetGLWidth(), 128);
    EXPECT_EQ(texture->GetGLHeight(), 64);
    texture->UploadTexture();
    // The order matters to the tests: the first upload is the resized copy and the second the
    // padded one. They have separate identifiers, and GetTextureID answers with the padded copy's.
    ASSERT_EQ(m_Device.uploads.size(), 2u);
    EXPECT_EQ(m_Device.uploads[0].width, 128);
    EXPECT_EQ(m_Device.uploads[1].width, 128);
    EXPECT_NE(m_Device.uploads[0].texture, m_Device.uploads[1].texture);
    EXPECT_TRUE(texture->HasPaddedCopy());
    EXPECT_EQ(texture->GetTextureID(), m_Device.uploads[1].texture);
    float x = 0, y = 0;
    // Texel size is that of the image, 1/100, even though the device copies are 128 wide.
    texture->GetTexelSize(x, y);
    EXPECT_FLOAT_EQ(x, 1.0f / 100);
    // The padded copy repeats the last column: pixel 127 of row 0 equals pixel 99.
    const std::vector<uint8_t>& padded = m_Device.uploads[1].bytes;
    EXPECT_EQ(std::memcmp(&padded[127 * 4], &padded[99 * 4], 4), 0);

    // With partial support the texture uploads at its own size, and samples with clamp whatever it stores.
    GetGraphicsCaps().npotSupport = 1;
    m_Device.uploads.clear();
    m_Device.params.clear();
    Texture2D* partial = Make();
    ASSERT_TRUE(partial->InitTexture(100, 60, kTexFormatRGBA32, 0, 1, -1));
    partial->UploadTexture();
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].width, 100);
    ASSERT_FALSE(m_Device.params.empty());
    // Wrap value 1 is clamp. It is expected in all recorded settings, so no call may let the
    // stored wrap mode through, not even one that a later call corrects.
    for (const auto& p : m_Device.params)
        EXPECT_EQ((std::vector<int32_t>{p.second.wrapU, p.second.wrapV, p.second.wrapW}), (std::vector<int32_t>{1, 1, 1}));

    // A block texture padded to whole blocks (10 x 10 on 12 x 12) clamps on both identifiers, also when a
    // setting changes later.
    Texture2D* blocks = Make();
    ASSERT_TRUE(blocks->InitTexture(10, 10, kTexFormatDXT1, 0, 1, -1));
    blocks->UploadTexture();
    ASSERT_TRUE(blocks->HasPaddedCopy());
    m_Device.params.clear();
    // Changes the filter and not the wrap, to show that a new setting is sent once for each of the
    // two copies and that the forced clamp is worked out again on the way.
    blocks->SetFilterMode(0);
    ASSERT_EQ(m_Device.params.size(), 2u);
    for (const auto& p : m_Device.params)
        EXPECT_EQ((std::vector<int32_t>{p.second.wrapU, p.second.wrapV, p.second.wrapW}), (std::vector<int32_t>{1, 1, 1})) << "texture " << p.first;
}

// A padded texture binds its resized copy (sampled over 0..1) to materials and its padded copy, sized by
// the data, to GUI drawing, which samples the image's share of it.
TEST_F(Texture2DTest, APaddedTextureBindsItsOwnCopyDirectlyAndThePaddedOneForGUIDrawing)
{
    GetGraphicsCaps().npotSupport = 0;
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGBA32, 0, 1, -1));
    texture->UploadTexture();
    ASSERT_TRUE(texture->HasPaddedCopy());
    // Without two distinct identifiers the check of which copy is bound would prove nothing.
    ASSERT_NE(texture->GetMainTextureID(), texture->GetTextureID());
    ShaderPropertyName name = -1, st = -1, texel = -1;
    ShaderPropertyNameInit(name, "_PaddedTex");
    ShaderPropertyNameInit(st, "_PaddedTex_ST");
    ShaderPropertyNameInit(texel, "_PaddedTex_TexelSize");
    // The bound copy and the size reported with it, for direct binding (false) and for the
    // alternate binding used by GUI drawing (true).
    struct Case
    {
        bool alternate;
        TextureID bound;
        float width, height;
    };
    const Case cases[] = {
        {false, texture->GetMainTextureID(), 128.0f, 64.0f},
        {true, texture->GetTextureID(), 100.0f, 60.0f},
    };
    for (const Case& c : cases)
    {
        // A new sheet for each case, so a value left by the first binding cannot satisfy the
        // checks of the second.
        ShaderPropertySheet sheet;
        if (c.alternate)
            PropertySheetSetTextureAltWithScaleOffset(sheet, name, texture, Vector2f(0.78125f, 1.0000005f), Vector2f(0.0f, 0.0f));
        else
            PropertySheetSetTextureWithScaleOffset(sheet, name, texture, Vector2f(1.0000005f, 1.0f), Vector2f(0.25f, 0.0f));
        EXPECT_EQ(sheet.GetTexture(sheet.Find(name, kShaderPropTexture)).textureID, static_cast<int32_t>(c.bound)) << c.alternate;
        const Vector4f size = sheet.GetVector(sheet.Find(texel, kShaderPropVector));
        // Both device copies are 128 x 64: their texels, not the image's, whatever GetTexelSize answers.
        EXPECT_EQ(size.x, 1.0f / 128.0f) << c.alternate;
        EXPECT_EQ(size.y, 1.0f / 64.0f) << c.alternate;
        EXPECT_EQ(size.z, c.width) << c.alternate;
        EXPECT_EQ(size.w, c.height) << c.alternate;
        const Vector4f scaleOffset = sheet.GetVector(sheet.Find(st, kShaderPropVector));
        // 0.78125 is 100/128, the share of the padded width that the image covers. The direct call
        // turns the scale 1.0000005 into exactly 1, whereas the alternate call keeps the same
        // value as given; the comparison is exact, so both behaviours are pinned.
        const Vector4f expected = c.alternate ? Vector4f(0.78125f, 1.0000005f, 0.0f, 0.0f) : Vector4f(1.0f, 1.0f, 0.25f, 0.0f);
        EXPECT_EQ((std::vector<float>{scaleOffset.x, scaleOffset.y, scaleOffset.z, scaleOffset.w}),
            (std::vector<float>{expected.x, expected.y, expected.z, expected.w}))
            << c.alternate;
    }
}

// Each level of the resized copy is scaled from the source level nearest its size, so a chain whose levels
// were made apart from level 0 keeps them.
TEST_F(Texture2DTest, TheResizedCopyScalesEveryLevelFromTheNearestSourceLevel)
{
    GetGraphicsCaps().npotSupport = 0;
    Texture2D* texture = Make();
    // The levels are 6 x 6, 3 x 3 and 1 x 1, so 36, 9 and 1 bytes. Each gets its own value below,
    // and a chain scaled from level 0 alone would show 0x11 throughout.
    ASSERT_TRUE(texture->InitTexture(6, 6, kTexFormatAlpha8, kTexture2DMipMaps, 1, 3));
    ASSERT_EQ(texture->GetMipCount(), 3);
    TextureImageData& data = *texture->GetTextureData();
    std::memset(data.GetLevel(0, 0), 0x11, 36);
    std::memset(data.GetLevel(0, 1), 0x22, 9);
    *data.GetLevel(0, 2) = 0x33;
    texture->UploadTexture();
    ASSERT_EQ(m_Device.uploads.size(), 2u);
    const Upload& resized = m_Device.uploads[0];
    ASSERT_EQ(resized.width, 8);
    ASSERT_EQ(resized.mips, 3);
    // The resized levels are 8 x 8, 4 x 4 and 2 x 2. Level 1 therefore starts at byte 64 and level
    // 2 at byte 80, which are the offsets used to cut them out.
    ASSERT_EQ(resized.bytes.size(), 64u + 16u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(resized.bytes.begin() + 64, resized.bytes.begin() + 80), std::vector<uint8_t>(16, 0x22));
    EXPECT_EQ(std::vector<uint8_t>(resized.bytes.begin() + 80, resized.bytes.end()), std::vector<uint8_t>(4, 0x33));
}

// Applying with mips rebuilds levels 1 and up from level 0; compressed pixels and a texture without a side
// are refused with their messages and leave the pixels as they were.
TEST_F(Texture2DTest, ApplyRebuildsTheMipLevelsFromLevelZero)
{
    // The full chain of 4 x 4, and two levels of it: the slack byte after the record's levels stays.
    for (const int32_t mips : {3, 2})
    {
        Texture2D* texture = Make();
        ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatAlpha8, kTexture2DMipMaps, 1, mips));
        ASSERT_EQ(texture->GetMipCount(), mips);
        // Fills level 0 alone. The lower levels still hold 0xCD, so they turn into 0x40 only if
        // Apply really rebuilds them; averaging equal pixels gives the same value.
        std::memset(texture->GetTextureData()->GetLevel(0, 0), 0x40, 16);
        texture->Apply(true, false);
        const TextureImageData& data = *texture->GetTextureData();
        // 16 + 4 + 1 bytes for the full chain and 16 + 4 for two levels, each followed by one
        // slack byte. Writing one level too many would overwrite that byte with 0x40.
        const size_t levels = mips == 3 ? 21 : 20;
        ASSERT_EQ(data.GetDataSize(), levels + 1);
        std::vector<uint8_t> expected(levels, 0x40);
        expected.push_back(0xCD);
        EXPECT_EQ(std::vector<uint8_t>(data.GetData(), data.GetData() + data.GetDataSize()), expected) << mips;
        ASSERT_FALSE(m_Device.uploads.empty());
        // Apply uploads as well as rebuilding. The list is not cleared between rounds, so the last
        // entry is the one that belongs to this texture.
        EXPECT_EQ(m_Device.uploads.back().mips, mips);
    }

    const struct
    {
        int32_t width, height, format;
        const char* message;
    } refused[] = {
        {4, 4, kTexFormatDXT1, "Rebuilding mipmaps of compressed textures is not supported"},
        {0, 4, kTexFormatAlpha8, "Invalid width (0) or height (4) used for creating mipmaps."},
    };
    for (const auto& c : refused)
    {
        Texture2D* other = Make();
        // A width of 0 is accepted at creation, so RebuildMipMap has to deal with it itself.
        ASSERT_TRUE(other->InitTexture(c.width, c.height, c.format, kTexture2DMipMaps, 1, -1));
        // A copy of the whole record including the slack, to show that a refused rebuild changes
        // no byte.
        const std::vector<uint8_t> before(other->GetTextureData()->GetData(), other->GetTextureData()->GetData() + other->GetTextureData()->GetDataSize());
        LogCapture capture;
        other->RebuildMipMap();
        EXPECT_TRUE(capture.Has(c.message)) << c.message;
        EXPECT_EQ(std::vector<uint8_t>(other->GetTextureData()->GetData(), other->GetTextureData()->GetData() + other->GetTextureData()->GetDataSize()),
            before) << c.message;
    }
}

// OpenGL without immutable storage gets the whole chain of a texture with mips, the levels the record
// lacks scaled from the last one it holds; compressed records and other devices get the levels held.
TEST_F(Texture2DTest, OpenGLWithoutTextureStorageGetsTheWholeChain)
{
    // Each row is a device, a texture and the levels expected on the device. Three held levels of
    // 32 x 32 are 32, 16 and 8; completing the chain adds 4, 2 and 1, for 6. A texture created
    // with a single level and without the mip flag stays at one.
    const struct
    {
        int32_t renderer;
        bool storage;
        int32_t format, mips, uploaded;
    } cases[] = {
        {kGfxRendererOpenGLES2, false, kTexFormatAlpha8, 3, 6},
        {kGfxRendererOpenGLES3, false, kTexFormatAlpha8, 1, 1},
        {kGfxRendererOpenGLES3, true, kTexFormatAlpha8, 3, 3},
        {kGfxRendererMetal, false, kTexFormatAlpha8, 3, 3},
        {kGfxRendererOpenGLES2, false, kTexFormatDXT1, 2, 2},
    };
    for (const auto& c : cases)
    {
        m_Device.SetRenderer(c.renderer);
        GetGraphicsCaps().gles.hasTextureStorage = c.storage;
        m_Device.uploads.clear();
        Texture2D* texture = Make();
        ASSERT_TRUE(texture->InitTexture(32, 32, c.format, c.mips > 1 ? kTexture2DMipMaps : 0u, 1, c.mips));
        // Covers all held levels with one value, so levels scaled from them must have it too.
        // Levels left unfilled would still carry 0xCD and fail the comparison below.
        if (c.format == kTexFormatAlpha8)
            std::memset(texture->GetTextureData()->GetData(), 0x40, texture->GetImageSize());
        texture->UploadTexture();
        ASSERT_EQ(m_Device.uploads.size(), 1u) << c.renderer;
        const Upload& upload = m_Device.uploads[0];
        EXPECT_EQ(upload.mips, c.uploaded) << c.renderer << " " << c.storage << " " << c.format;
        EXPECT_EQ(static_cast<uint64_t>(upload.size), CalculateMipChainByteSize(32, 32, c.format, c.uploaded)) << c.renderer;
        if (c.format == kTexFormatAlpha8)
        {
            EXPECT_EQ(upload.bytes, std::vector<uint8_t>(upload.bytes.size(), 0x40)) << "the added levels are scaled from the held ones";
        }
    }
}

// A record is reference counted. Asking for a writable image while someone else holds it gives the
// texture a new record and leaves the held one as it was.
TEST_F(Texture2DTest, WritesGoToAPrivateCopyWhileTheDeviceHoldsTheRecord)
{
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1, -1));
    TextureImageData* held = texture->GetTextureData();
    // Plays the part of a device still reading the pixels: the count is now 2, one for the texture
    // and one for this test.
    held->AddRef();
    ImageReference image;
    ASSERT_TRUE(texture->GetWritableImage(0, 0, image));
    std::memset(image.pixels, 1, 16);
    EXPECT_NE(texture->GetTextureData(), held);
    EXPECT_EQ(held->GetData()[0], 0xCD);
    // Back to 1 because the texture gave up its reference when it moved to the private copy. The
    // reference left is this test's, and the Release below ends it.
    EXPECT_EQ(held->GetRefCount(), 1);
    held->Release();
}

// Storing goes through the same separation as writing: a held record is replaced by a private one
// with equal pixels before the transfer uses it.
TEST_F(Texture2DTest, StoringATextureTakesItsRecordPrivateWhileTheDeviceHoldsIt)
{
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1, -1));
    TextureImageData* held = texture->GetTextureData();
    held->AddRef();
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*texture, written));
    EXPECT_NE(texture->GetTextureData(), held);
    EXPECT_EQ(held->GetRefCount(), 1);
    ASSERT_NE(texture->GetTextureData(), nullptr);
    EXPECT_EQ(std::memcmp(texture->GetTextureData()->GetData(), held->GetData(), 16), 0);
    held->Release();
}

// A setter reaches the device only if the value changes, and what is sent is the effective value,
// which can differ from the one asked for.
TEST_F(Texture2DTest, SettingsApplyOnlyOnChangeAndFollowTheRules)
{
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1, -1));
    m_Device.params.clear();
    texture->SetFilterMode(2);
    texture->SetFilterMode(2);
    ASSERT_EQ(m_Device.params.size(), 1u);
    EXPECT_EQ(m_Device.params[0].second.filterMode, 1) << "trilinear without mips is bilinear";
    texture->SetWrapMode(0);
    EXPECT_EQ(m_Device.params.size(), 1u) << "all three wraps already repeat";

    SetAnisotropicFilteringMode(2, true);
    // Cleared after the mode change, so the entry read next comes from SetAnisoLevel and not from
    // anything the mode change sent.
    m_Device.params.clear();
    texture->SetAnisoLevel(4);
    // Mode 2 raises the requested level 4 to 9. Mode 0, set next, sends 1 whatever is asked for,
    // be it 12 or 0.
    EXPECT_EQ(m_Device.params.back().second.anisoLevel, 9);
    SetAnisotropicFilteringMode(0, true);
    texture->SetAnisoLevel(12);
    EXPECT_EQ(m_Device.params.back().second.anisoLevel, 1);
    texture->SetAnisoLevel(0);
    EXPECT_EQ(m_Device.params.back().second.anisoLevel, 1);
    // The mode is process-wide, so it is not left at 0 for the tests that follow.
    SetAnisotropicFilteringMode(1, true);
}

TEST_F(Texture2DTest, TexturesAreLeftOutOfReferenceScans)
{
    // Pixels name no other object, so unloading unused assets need not read them.
    EXPECT_TRUE(Make()->IsWithoutReferenceScan());
}

// The stored form of a 2 x 2 RGBA32 texture, spelled field by field from the layout table.
Bytes StoredTexture(int32_t imageSize, uint32_t blobSize, int32_t mips = 1)
{
    Bytes b;
    b.u32(4).str("Ring");
    b.u32(2).u32(2).u32(static_cast<uint32_t>(imageSize)).u32(kTexFormatRGBA32).u32(static_cast<uint32_t>(mips));
    b.u8(1).u8(0).u8(0).u8(0); // readable, aligned
    b.u32(1).u32(2);           // image count, dimension
    b.u32(0).u32(1).u32(0).u32(1).u32(1).u32(1); // filter 0, aniso 1, bias 0, clamp
    b.u32(0).u32(0);                             // lightmap format, colour space
    b.u32(blobSize);
    for (uint32_t i = 0; i < blobSize; ++i)
        b.u8(static_cast<uint8_t>(i));
    b.u32(0).u32(0).u32(0); // stream data: offset, size, empty path
    return b;
}

// A consistent record has to survive reading and writing byte for byte; one whose numbers disagree
// has to leave an empty texture and a single message that names it.
TEST_F(Texture2DTest, StoredFormReadsAndRefusesRecordsThatDisagree)
{
    const Bytes good = StoredTexture(16, 16);
    Texture2D* texture = Make();
    ASSERT_TRUE(ReadValueFromMemory(*texture, good.data.data(), good.data.size()));
    EXPECT_STREQ(texture->GetName(), "Ring");
    ASSERT_NE(texture->GetTextureData(), nullptr);
    EXPECT_EQ(texture->GetTextureData()->GetData()[15], 15);
    EXPECT_EQ(texture->GetSettings().m_WrapV, 1);

    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*texture, written));
    // The record in memory has slack after its 16 bytes, but the written form equals the input, so
    // the slack is not stored.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), good.data);

    const struct
    {
        int32_t imageSize;
        uint32_t blob;
        int32_t mips;
    } bad[] = {
        {64, 16, 1},    // image size larger than 2 x 2 RGBA32
        {16, 8, 1},     // a short blob
        {16, 32, 1},    // a long blob
        {16, 16, 40},   // more levels than any texture has
    };
    for (const auto& c : bad)
    {
        const Bytes bytes = StoredTexture(c.imageSize, c.blob, c.mips);
        Texture2D* damaged = Make();
        LogCapture capture;
        // The return value is ignored on purpose: the refusal shows in the missing pixels, the
        // zero width and the message.
        ReadValueFromMemory(*damaged, bytes.data.data(), bytes.data.size());
        EXPECT_EQ(damaged->GetTextureData(), nullptr);
        EXPECT_EQ(damaged->GetDataWidth(), 0);
        ASSERT_EQ(capture.Count(), 1);
        EXPECT_NE(capture.Messages()[0].message.find("Texture 'Ring'"), std::string::npos) << capture.Messages()[0].message;
        // Finishing the load has to cope with a texture without pixels. It comes after the message
        // count is checked, so anything it logs does not matter there.
        damaged->AwakeFromLoad(kDidLoadFromDisk);
    }
}
TEST_F(Texture2DTest, TheKeepDataOptionGivesAnUnreadableTextureRoomForItsPixels)
{
    // Not readable, no pixels in the stream: only the reader's option makes the record hold bytes.
    Bytes stored = StoredTexture(16, 0);
    // The readable flag: 4 bytes of name length, 4 of name and five fields of 4 bytes come before
    // it, which puts it at offset 28. A change in the layout above has to be followed here.
    stored.data[28] = 0;
    for (const bool keep : {false, true})
    {
        Texture2D* texture = Make();
        ASSERT_TRUE(ReadValueFromMemory(*texture, stored.data.data(), stored.data.size(), keep ? kKeepTextureData : 0u));
        EXPECT_FALSE(texture->IsReadable());
        ASSERT_NE(texture->GetTextureData(), nullptr);
        // The record exists in both cases. Without the option it is empty; with it there is room
        // for 16 bytes of pixels and 4 of slack.
        EXPECT_EQ(texture->GetTextureData()->GetDataSize(), keep ? 16u + 4u : 0u) << keep;
    }
}

// The fields of the first stored version, which kept only whether the texture had mip levels.
struct VersionOneTexture
{
    // Presents this layout under the name Texture2D, so the tree built from it describes an older
    // form of that type and the converting reader can match its fields by name.
    ORVIX_DECLARE_SERIALIZE(Texture2D)
    CoreString m_Name;
    int32_t m_Width = 0, m_Height = 0, m_CompleteImageSize = 0, m_TextureFormat = 0;
    // A flag where the current form has a level count. The reader has to derive the count from the
    // size: true means the full chain.
    bool m_MipMap = false, m_IsReadable = false;
    int32_t m_ImageCount = 0, m_TextureDimension = 0;
    GLTextureSettings m_TextureSettings;
    int32_t m_LightmapFormat = 0, m_ColorSpace = 0;
    StreamingInfo m_StreamData;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The order of the calls below is the stored layout, and the byte stream in the test is
        // written to match. Moving one call would make the tree describe different offsets.
        transfer.SetVersion(1);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_CompleteImageSize, "m_CompleteImageSize");
        transfer.Transfer(m_TextureFormat, "m_TextureFormat");
        transfer.Transfer(m_MipMap, "m_MipMap");
        transfer.Transfer(m_IsReadable, "m_IsReadable");
        // The two flags take 2 bytes, so 2 more are skipped before the next 4-byte field.
        transfer.Align();
        transfer.Transfer(m_ImageCount, "m_ImageCount");
        transfer.Transfer(m_TextureDimension, "m_TextureDimension");
        transfer.Transfer(m_TextureSettings, "m_TextureSettings");
        transfer.Transfer(m_LightmapFormat, "m_LightmapFormat");
        transfer.Transfer(m_ColorSpace, "m_ColorSpace");
        // The object exists to describe a layout and carries no pixels, so the size stays 0 and
        // the data pointer null.
        uint32_t size = 0;
        transfer.TransferTypeless(&size, "image data");
        transfer.TransferTypelessData(size, nullptr);
        transfer.Transfer(m_StreamData, "m_StreamData");
    }
};

// Combines two conversions in one read: fields of an old layout matched through its type tree, and
// byte swapping of both the numbers and the 16-bit pixels.
TEST_F(Texture2DTest, AVersionOneFileOfTheOtherByteOrderGivesTheFullChainAndSwappedPixels)
{
    VersionOneTexture layout;
    TypeTree tree(kMemTempAlloc);
    BuildTypeTree(layout, "Texture2D", tree, 0);

    // The seven levels of 64 x 32 hold 2731 pixels, which at 2 bytes each is 5462 bytes.
    const uint32_t imageSize = static_cast<uint32_t>(CalculateMipChainByteSize(64, 32, kTexFormatRGB565, 7));
    Bytes b;
    b.be32(4).u8('R').u8('i').u8('n').u8('g');
    b.be32(64).be32(32).be32(imageSize).be32(kTexFormatRGB565);
    b.u8(1).u8(1).u8(0).u8(0); // has mip levels, readable, aligned
    b.be32(1).be32(2);
    b.be32(0).be32(1).be32(0).be32(1).be32(1).be32(1);
    b.be32(0).be32(0);
    b.be32(imageSize);
    // Pixel n holds the value n in the other byte order, so a pixel that is not swapped, or is
    // read from the wrong place, does not match its index.
    for (uint32_t unit = 0; unit < imageSize / 2; ++unit)
        b.be16(static_cast<uint16_t>(unit));
    // 5462 is not a multiple of 4, so two zero bytes are needed here to align the stream data that
    // follows.
    while (b.data.size() % 4 != 0)
        b.u8(0);
    b.be32(0).be32(0).be32(0);

    Texture2D* texture = Make();
    MemoryCacheReader cache(b.data.data(), b.data.size());
    ConvertingReader reader(kSwapEndianess);
    reader.SetCachedReader(cache, 0, b.data.size());
    reader.SetOldBaseType(tree.Root());
    TransferObjectConvertingRead(*texture, reader);
    // The reader has to end exactly at the last byte; a missed alignment or a misread field would
    // show up as a different count.
    EXPECT_EQ(reader.EndReading(), b.data.size());

    EXPECT_EQ(texture->GetMipCount(), 7) << "64 x 32 halves to 1 x 1 in six steps";
    EXPECT_EQ(texture->GetDataWidth(), 64);
    const TextureImageData* data = texture->GetTextureData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetMipCount(), 7);
    ASSERT_EQ(data->GetImageSize(), imageSize);
    // The first two pixels, one from the middle and the last, number 2730, which lies in the 1 x 1
    // level. 1000 is 0x03E8 and would read as 0xE803 if left unswapped.
    for (uint32_t unit : {0u, 1u, 1000u, imageSize / 2 - 1})
    {
        uint16_t value = 0;
        std::memcpy(&value, data->GetData() + unit * 2, 2);
        EXPECT_EQ(value, static_cast<uint16_t>(unit)) << unit;
    }
}
} // namespace
