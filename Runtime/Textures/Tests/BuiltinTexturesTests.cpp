/*
 * Checks the generated built-in textures and the array and volume textures on a tracing device
 * that needs no graphics hardware. The base fixture resets the capabilities, sets limits and
 * installs the device; a test then switches on further capabilities, and must do so before
 * InitializeBuiltinTextures, which picks its textures from them and does nothing when called
 * again. The derived fixture adds volume and array support and owns the textures a test makes. Its
 * storage tests create a texture, write it to memory, sometimes patch the bytes, read them into a
 * fresh texture and then apply or wake it. Results are read from sizes, pixels, captured messages
 * and the log of the device.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture3D.h"
#include "Testing/LogCapture.h"

namespace
{
// Capabilities, device and built-in textures are global state, so each test sets them up afresh
// and takes them down again; otherwise one test would change the next.
class BuiltinTexturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come first, as it would wipe the limits set below.
        ResetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.maxTextureSize = 4096;
        // The creation test relies on this limit: it asks for 17 slices and expects a refusal.
        caps.maxTextureArraySlices = 16;
        // 2 allows sides that are not powers of two, mips included. The creation test lowers it to
        // 1, where such a volume is accepted only without mips.
        caps.npotSupport = 2;
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // The pointers are collected by name before the reset and destroyed after it, so the
        // built-in table is never left pointing at freed textures. The device stays installed
        // until they are gone.
        std::vector<Texture*> made;
        // Names that were not made on this device give null and are skipped. A new built-in
        // texture has to be added here, or it outlives the test.
        for (const char* name : {"OrvixNormalMap", "OrvixWhite", "OrvixBlack", "OrvixRandomRotation", "OrvixRed", "OrvixGrey", "OrvixGrayscaleRamp",
                 "OrvixHalo", "OrvixAttenuation", "OrvixBlackCube", "OrvixDefault2D", "OrvixDefault3D", "OrvixDefault2DArray", "OrvixDefaultCubeArray", "OrvixDefaultCube",
                 "OrvixDitherMask2D", "OrvixDitherMask3D", "OrvixNHxRoughness"})
            if (Texture* texture = FindBuiltinTexture(name))
                made.push_back(texture);
        ResetBuiltinTextures();
        for (Texture* texture : made)
            DestroyObjectAndFree(texture);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // Gives the CPU pixels of a built-in 2D texture, or null when it is no Texture2D or keeps no
    // pixels. The texture owns the memory, so the pointer is good until TearDown.
    static const uint8_t* Pixels(const char* name)
    {
        Texture2D* texture = dynamic_object_cast<Texture2D>(FindBuiltinTexture(name));
        return texture && texture->GetTextureData() ? texture->GetTextureData()->GetData() : nullptr;
    }

    // Lives in the fixture, so it is still there when TearDown takes it out of the global slot.
    TraceGfxDevice m_Device;
};

TEST_F(BuiltinTexturesTest, GeneratorsFillTheLookupTables)
{
    // Makes the attenuation table use 16-bit entries, which the reads below depend on. Without it
    // the entries are single bytes, as the test without volumes shows.
    GetGraphicsCaps().textureFormatSupport[kTexFormatAlpha16] = 1;
    InitializeBuiltinTextures();
    ASSERT_TRUE(AreBuiltinTexturesInitialized());

    const uint8_t* halo = Pixels("OrvixHalo");
    ASSERT_NE(halo, nullptr);
    // The halo is 64 x 64 with one byte a pixel, so y * 64 + x is the byte offset.
    EXPECT_EQ(halo[32 * 64 + 32], 255) << "the centre";
    EXPECT_EQ(halo[0], 0) << "a corner";
    EXPECT_EQ(halo[63 * 64 + 63], 0);

    const uint8_t* attenuation = Pixels("OrvixAttenuation");
    ASSERT_NE(attenuation, nullptr);
    uint16_t first, last;
    // The table comes as bytes, so memcpy reads the 16-bit entries without any demand on
    // alignment. The last of the 1024 entries starts at byte 2046.
    memcpy(&first, attenuation, 2);
    memcpy(&last, attenuation + 1023 * 2, 2);
    EXPECT_EQ(first, 65535);
    EXPECT_EQ(last, 0);

    const uint8_t* dither = Pixels("OrvixDitherMask2D");
    ASSERT_NE(dither, nullptr);
    // Counts the fully lit pixels of one 4 x 4 tile. The tiles lie one after the other, 16 bytes
    // each, so tile 3 covers bytes 48 to 63.
    const auto lit = [dither](int32_t tile) {
        int32_t n = 0;
        for (int32_t j = 0; j < 16; ++j)
            n += dither[tile * 16 + j] == 255;
        return n;
    };
    // 16 tiles cannot show all 17 counts from 0 to 16, so 8 is left out: tile 7 has 7 lit pixels
    // and tile 8 has 9.
    const int32_t expected[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int32_t tile = 0; tile < 16; ++tile)
        EXPECT_EQ(lit(tile), expected[tile]) << "tile " << tile;

    const uint8_t* ramp = Pixels("OrvixGrayscaleRamp");
    ASSERT_NE(ramp, nullptr);
    // Pixel 200 of the first row, blue channel: each pixel holds its own column number. Rows are
    // 256 pixels of four bytes.
    EXPECT_EQ(ramp[200 * 4 + 2], 200);
    EXPECT_EQ(ramp[(256 + 17) * 4], 17) << "the second row repeats the first";
    const uint8_t* normal = Pixels("OrvixNormalMap");
    EXPECT_EQ((std::vector<uint8_t>(normal, normal + 4)), (std::vector<uint8_t>{127, 127, 255, 255}));

    // Rotations: unit vectors packed around 0.5, alpha repeating red.
    const uint8_t* rotation = Pixels("OrvixRandomRotation");
    ASSERT_NE(rotation, nullptr);
    for (int32_t i = 0; i < 256; ++i)
    {
        // Undoes the packing: byte 0 becomes -1 and 255 becomes 1. Red holds the cosine and blue
        // the sine. A byte step is 1 / 127.5, or 0.0078, which moves the squared length by at most
        // 2 * 1.414 * 0.0078 = 0.022, within the tolerance.
        const float c = rotation[i * 4] / 127.5f - 1.0f, s = rotation[i * 4 + 2] / 127.5f - 1.0f;
        EXPECT_NEAR(c * c + s * s, 1.0f, 0.03f) << i;
        EXPECT_EQ(rotation[i * 4 + 3], rotation[i * 4]);
        // Green is the negated sine: two bytes that add up to 255 unpack to opposite values. The
        // four channels together are a 2 x 2 rotation matrix.
        EXPECT_EQ(rotation[i * 4 + 1] + rotation[i * 4 + 2], 255) << i;
    }

    // The table is brightest at full smoothness and empty where roughness vanishes on the last column.
    const uint8_t* table = Pixels("OrvixNHxRoughness");
    ASSERT_NE(table, nullptr);
    uint16_t corner, origin;
    memcpy(&corner, table + 255 * 2, 2);
    memcpy(&origin, table, 2);
    EXPECT_EQ(corner, 0);
    EXPECT_EQ(origin, 0);
}

TEST_F(BuiltinTexturesTest, GlobalTexturesAndDimensionDefaultsFollowTheDevice)
{
    // Both capabilities must be set before the initialisation, or dimensions 3 and 5 would have no
    // default texture.
    GetGraphicsCaps().has3DTextures = 1;
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeature2DArray;
    InitializeBuiltinTextures();
    const Texture* white = GetWhiteTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->GetHideFlags(), 125u);
    // Device slots are compared by texture ID. Slots 0 and 12 share the white texture, slot 8 must
    // hold a cube and slot 16 the dither volume.
    EXPECT_EQ(m_Device.GetBuiltinTexture(0).texture, static_cast<int32_t>(white->GetTextureID()));
    EXPECT_EQ(m_Device.GetBuiltinTexture(12).texture, static_cast<int32_t>(white->GetTextureID())) << "the shadow mask";
    EXPECT_EQ(m_Device.GetBuiltinTexture(8).dimension, 4);
    ASSERT_NE(FindBuiltinTexture("OrvixDitherMask3D"), nullptr);
    EXPECT_EQ(m_Device.GetBuiltinTexture(16).texture, static_cast<int32_t>(FindBuiltinTexture("OrvixDitherMask3D")->GetTextureID()));
    EXPECT_EQ(m_Device.GetBuiltinTexture(16).dimension, 3);
    for (int32_t dimension : {1, 2, 3, 4, 5})
        EXPECT_NE(GetDefaultTextureForDimension(dimension), 0) << dimension;
    EXPECT_EQ(GetDefaultTextureIDForDimension(1), GetDefaultTextureIDForDimension(2));
    // The test never sets kShaderFeatureCubeArray, so dimension 6 has no texture and its ID is 0.
    EXPECT_EQ(GetDefaultTextureIDForDimension(6), 0u) << "no cube-map arrays";
    // Each dimension has a record, also those without a texture, and that record still names its
    // own dimension.
    for (int32_t dimension = 0; dimension < 7; ++dimension)
    {
        const SheetTexture& env = GetDefaultTexEnvForDimension(dimension);
        // Dimension 1 takes the 2D default after the records are filled, so its record names no texture.
        EXPECT_EQ(env.textureID, dimension == 1 ? 0 : static_cast<int32_t>(GetDefaultTextureIDForDimension(dimension))) << dimension;
        EXPECT_EQ(env.dimension, dimension);
        EXPECT_EQ(env.declaredDimension, kTexDimAnyValue);
        EXPECT_EQ(env.defaultTextureName, -1);
    }
    // 9 is outside the table and falls back to record 0; the addresses are compared to show that
    // it is the same record.
    EXPECT_EQ(&GetDefaultTexEnvForDimension(9), &GetDefaultTexEnvForDimension(0));
    EXPECT_EQ(GetBlackCubeTexture()->GetSettings().m_WrapU, 1);
    EXPECT_EQ(GetHaloTexture()->GetSettings().m_WrapV, 1);

    // The pointer must survive the second call. It also means that capabilities changed after the
    // first call have no effect until the built-in textures are reset.
    const Texture* before = GetWhiteTexture();
    InitializeBuiltinTextures();
    EXPECT_EQ(GetWhiteTexture(), before) << "a second call does nothing";
}

TEST_F(BuiltinTexturesTest, CubeArrayDevicesGetAGreyDefaultCubeArray)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCubeArray;
    InitializeBuiltinTextures();
    const CubemapArray* cubes = dynamic_object_cast<CubemapArray>(FindBuiltinTexture("OrvixDefaultCubeArray"));
    ASSERT_NE(cubes, nullptr);
    // One cube of six faces, the smallest array there can be.
    EXPECT_EQ(cubes->GetImageCount(), 6);
    EXPECT_EQ(GetDefaultTextureIDForDimension(6), cubes->GetTextureID());
    EXPECT_TRUE(cubes->IsUploaded());
    // Only the first byte of each face is looked at; 128 is the middle grey.
    for (int32_t face = 0; face < 6; ++face)
        EXPECT_EQ(cubes->GetFace(0, face)[0], 128) << face;
}

TEST_F(BuiltinTexturesTest, DevicesWithoutVolumesGoWithoutThem)
{
    InitializeBuiltinTextures();
    // A missing capability leaves a gap and not a substitute: no texture by that name, 0 in the
    // device slot and 0 as the default ID, while the 2D dither mask is still made.
    EXPECT_EQ(FindBuiltinTexture("OrvixDitherMask3D"), nullptr);
    EXPECT_EQ(m_Device.GetBuiltinTexture(16).texture, 0);
    EXPECT_EQ(GetDefaultTextureIDForDimension(3), 0u);
    EXPECT_NE(FindBuiltinTexture("OrvixDitherMask2D"), nullptr);
    const uint8_t* attenuation = Pixels("OrvixAttenuation");
    ASSERT_NE(attenuation, nullptr);
    EXPECT_EQ(attenuation[0], 255) << "8-bit without Alpha16";
    // Entries are one byte here, so the last of the 1024 is at offset 1023, not 2046.
    EXPECT_EQ(attenuation[1023], 0);
}

// ---------------------------------------------------------------------------------------------------------
// Arrays and volumes

class VolumeTextureTest : public BuiltinTexturesTest
{
protected:
    void SetUp() override
    {
        // The base goes first because it resets the capabilities; set any earlier, these two would
        // be lost.
        BuiltinTexturesTest::SetUp();
        GetGraphicsCaps().has3DTextures = 1;
        GetGraphicsCaps().shaderFeatureBits |= kShaderFeature2DArray;
    }
    void TearDown() override
    {
        // The textures go before the base takes the device away. A test must not destroy an object
        // from Make itself, or it would be destroyed twice here.
        for (Object* object : m_Made)
            DestroyObjectAndFree(object);
        BuiltinTexturesTest::TearDown();
    }
    // Makes a texture that the fixture owns and TearDown destroys. The fixed name matters: the
    // test of damaged blobs looks for it in the message, and the tests that patch stored bytes
    // count on where the fields begin after it.
    template<class T>
    T* Make()
    {
        T* texture = ObjectProduce<T>();
        texture->SetName("Fog");
        m_Made.push_back(texture);
        return texture;
    }
    // Held by the common base class, since arrays and volumes are mixed in one list.
    std::vector<Object*> m_Made;
};

TEST_F(VolumeTextureTest, CreationChecksSizesAgainstTheDevice)
{
    Texture2DArray* array = Make<Texture2DArray>();
    ASSERT_TRUE(array->Create(8, 8, 3, kTexFormatRGBA32, true));
    // 8 x 8 with all its levels is 64 + 16 + 4 + 1 = 85 pixels of four bytes, so 340 bytes a
    // slice. The slices follow each other, each with its own chain.
    EXPECT_EQ(array->GetSliceSize(), (64u + 16 + 4 + 1) * 4);
    // A new array is filled with 0xFF, while the last loop of this test shows 0xCD for a new
    // volume.
    EXPECT_EQ(array->GetPixelData()[array->GetDataSize() - 1], 0xFF);
    uint8_t* kept = array->GetPixelData();
    // 0 is below the smallest depth and 17 just above the limit of 16 from SetUp. A refused Create
    // must leave the earlier texture intact, so the buffer address is compared.
    for (int32_t depth : {0, 17})
    {
        // Declared inside the loop, so each depth starts with an empty capture and must log
        // exactly one message.
        LogCapture capture;
        EXPECT_FALSE(array->Create(8, 8, depth, kTexFormatRGBA32, false));
        ASSERT_EQ(capture.Count(), 1u);
        EXPECT_NE(capture.Messages()[0].message.find("Texture2DArray has out of range depth (got"), std::string::npos);
        EXPECT_EQ(array->GetPixelData(), kept) << "the old buffer stays";
    }

    const struct
    {
        int32_t width, height, depth, format, npot;
        bool mipMaps;
        // Null means that the creation has to succeed. The 2049 case shows that volumes stop at
        // 2048 although the fixture allows textures of 4096.
        const char* error;
    } cases[] = {
        {100, 64, 64, kTexFormatRGBA32, 1, true, "NPOT Texture3D is not supported (100x64x64)"},
        {100, 64, 64, kTexFormatRGBA32, 1, false, nullptr},
        {2049, 1, 1, kTexFormatRGBA32, 2, false, "Texture3D has out of range width / height / depth (2049x1x1, max allowed 2048)"},
        {4, 4, 4, kTexFormatDXT1, 2, false, "Texture3D does not support compressed formats (format 10)"},
        {4, 4, 4, 70, 2, false, "Invalid texture format (70) for Texture3D"},
    };
    for (const auto& c : cases)
    {
        // Set before Create, which checks the sides against it.
        GetGraphicsCaps().npotSupport = c.npot;
        Texture3D* volume = Make<Texture3D>();
        LogCapture capture;
        const bool created = volume->Create(c.width, c.height, c.depth, c.format, c.mipMaps);
        EXPECT_EQ(created, c.error == nullptr) << c.width;
        if (c.error)
        {
            ASSERT_EQ(capture.Count(), 1u);
            EXPECT_EQ(capture.Messages()[0].message, c.error);
        }
        else
            EXPECT_EQ(volume->GetPixelData()[0], 0xCD);
    }
}

TEST_F(VolumeTextureTest, UploadsFreeUnreadablePixelsAndStoredFormsRoundTrip)
{
    Texture3D* volume = Make<Texture3D>();
    ASSERT_TRUE(volume->Create(4, 4, 2, kTexFormatAlpha8, true));
    // Level 0 has 4 * 4 * 2 = 32 bytes, the next 2 * 2 * 1 = 4 and the last 1: depth halves along
    // with the other sides but stops at 1.
    EXPECT_EQ(volume->GetDataSize(), 32u + 4 + 1);
    // Only level 0 is filled, with values up to 31 * 7 = 217; Apply(true) builds the other 5 bytes
    // from it.
    for (uint64_t i = 0; i < 32; ++i)
        volume->GetPixelData()[i] = static_cast<uint8_t>(i * 7);
    volume->Apply(true);
    EXPECT_TRUE(volume->IsUploaded());
    EXPECT_EQ(FindTextureByID(volume->GetTextureID()), volume);

    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*volume, written));
    Texture3D* loaded = Make<Texture3D>();
    ASSERT_TRUE(ReadValueFromMemory(*loaded, written.data(), written.size()));
    EXPECT_EQ(loaded->GetDataSize(), 37u);
    // All 37 bytes are compared, so the rebuilt levels must have been stored too.
    EXPECT_EQ(memcmp(loaded->GetPixelData(), volume->GetPixelData(), 37), 0);

    // A blob that disagrees with the stored size is refused by name and nothing is read into the record.
    std::vector<uint8_t> damaged(written.begin(), written.end());
    // The stored fields begin at byte 8 as 32-bit integers: width, height, depth, format, level
    // count. Depth is therefore at byte 16. With depth 8 the three levels need 128 + 16 + 2 = 146
    // bytes against the 37 present.
    damaged[8 + 8] = 8; // depth 8 needs more bytes than the blob holds
    Texture3D* bad = Make<Texture3D>();
    LogCapture capture;
    // The return value is not used; the refusal shows in the single message and in the record
    // staying empty.
    ReadValueFromMemory(*bad, damaged.data(), damaged.size());
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_NE(capture.Messages()[0].message.find("Texture 'Fog'"), std::string::npos) << capture.Messages()[0].message;
    EXPECT_EQ(bad->GetPixelData(), nullptr);
    bad->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(bad->IsUploaded());

    // A level count far beyond what the sides allow is refused too, and waking the empty record does not
    // walk the claimed levels.
    damaged.assign(written.begin(), written.end());
    const int32_t levels = 0x7FFFFFF0;
    // The level count is the fifth field, 16 bytes after the first.
    memcpy(&damaged[8 + 16], &levels, sizeof(levels));
    Texture3D* deep = Make<Texture3D>();
    LogCapture deepCapture;
    ReadValueFromMemory(*deep, damaged.data(), damaged.size());
    ASSERT_EQ(deepCapture.Count(), 1u);
    deep->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(deep->IsUploaded());
    // The refused record falls back to a single level, so later code that loops over levels does
    // not see the huge number.
    EXPECT_EQ(deep->CountMipmaps(), 1);
    // Each level of a 1 x 1 x 1 Alpha8 volume is one byte, so the total is the level count itself,
    // 2147483632. It has to come back as a 64-bit size.
    EXPECT_EQ(VolumeMipChainByteSize(1, 1, 1, kTexFormatAlpha8, levels), static_cast<uint64_t>(levels));

    Texture2DArray* array = Make<Texture2DArray>();
    ASSERT_TRUE(array->Create(4, 4, 2, kTexFormatRGBA32, false));
    // Readability is switched off before Apply, because the upload is the moment when an
    // unreadable texture drops its CPU pixels.
    array->SetReadable(false);
    array->Apply(false);
    EXPECT_TRUE(array->IsUploaded());
    EXPECT_EQ(array->GetDataSize(), 0u);
    EXPECT_EQ(array->GetRuntimeMemorySize(), 0);
}

// Under the linear colour space an array stored sRGB-encoded samples through the sRGB entry of its format;
// a volume never does.
TEST_F(VolumeTextureTest, ArraysUploadInTheirColorSpaceAndVolumesStayLinear)
{
    // The colour space is read from the player settings, so the test puts its own object into the
    // manager slot and has to take it out again.
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    player->m_ActiveColorSpace = 1;
    SetGameManager(kPlayerSettingsSlot, player);
    Texture2DArray* array = Make<Texture2DArray>();
    Texture3D* volume = Make<Texture3D>();
    ASSERT_TRUE(array->Create(2, 2, 2, kTexFormatRGBA32, false));
    ASSERT_TRUE(volume->Create(2, 2, 2, kTexFormatRGBA32, false));
    for (const int32_t colorSpace : {0, 1})
    {
        array->SetColorSpaceNoApply(colorSpace);
        volume->SetColorSpaceNoApply(colorSpace);
        // Apply appends to the same log each time; clearing it makes the searches below find the
        // lines of this pass.
        m_Device.ClearLog();
        array->Apply(false);
        volume->Apply(false);
        const std::string& log = m_Device.GetLog();
        // The last argument in the log line is the upload flag word: 4 when the array is stored
        // sRGB-encoded, 0 otherwise.
        const std::string arrayFlags = colorSpace == 1 ? ", 4)" : ", 0)";
        const size_t arrayLine = log.find("UploadTexture2DArray(");
        const size_t volumeLine = log.find("UploadTexture3D(");
        ASSERT_NE(arrayLine, std::string::npos) << log;
        ASSERT_NE(volumeLine, std::string::npos) << log;
        // Cuts the four characters before the line break, the last argument with its bracket, so
        // the other arguments may change without breaking the test.
        EXPECT_EQ(log.substr(log.find('\n', arrayLine) - 4, 4), arrayFlags) << log;
        EXPECT_EQ(log.substr(log.find('\n', volumeLine) - 4, 4), ", 0)") << log;
    }
    // The slot is emptied before the object is destroyed, so the manager table never points at
    // freed settings.
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(player);
}

// A stored compressed volume (the editor makes them; scripts cannot) keeps its blocks when read, and an
// apply that asks for mips reports that it cannot rebuild them and still uploads.
TEST_F(VolumeTextureTest, StoredCompressedVolumesLoadAndUpload)
{
    Texture3D* source = Make<Texture3D>();
    ASSERT_TRUE(source->Create(4, 7, 1, kTexFormatRGBA32, false)); // 112 bytes, what 4x4x4 DXT5 with its mips needs
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*source, written));
    // Overwrites width, height, depth, format and level count and leaves the blob alone. Its
    // stored length, 112, still fits because the source was sized for that.
    const int32_t fields[] = {4, 4, 4, kTexFormatDXT5, 3};
    memcpy(&written[8], fields, sizeof(fields));

    Texture3D* volume = Make<Texture3D>();
    volume->SetReadable(false);
    LogCapture readCapture;
    ASSERT_TRUE(ReadValueFromMemory(*volume, written.data(), written.size()));
    EXPECT_EQ(readCapture.Count(), 0u) << (readCapture.Count() ? readCapture.Messages()[0].message : "");
    // A 4 x 4 DXT5 block is 16 bytes and smaller slices still take a whole one: four slices, then
    // two, then one.
    EXPECT_EQ(VolumeMipChainByteSize(4, 4, 4, kTexFormatDXT5, 3), 64u + 32 + 16);
    ASSERT_EQ(volume->GetDataSize(), 112u);
    // The fill of the source volume, carried through as if it were block data, shows that the last
    // byte was read.
    EXPECT_EQ(volume->GetPixelData()[111], 0xCD);

    LogCapture capture;
    volume->Apply(true);
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Messages()[0].message, "Rebuilding mipmaps of compressed textures is not supported");
    EXPECT_TRUE(volume->IsUploaded());
}

// A stored texture that keeps no pixels of its own (not readable, empty blob) gets a CPU buffer only
// when the reader asks to keep texture data; the empty buffer stands for no pixels.
TEST_F(VolumeTextureTest, TheKeepDataOptionGivesUnreadableArraysAndVolumesABuffer)
{
    // One body for both classes, with T taken from the pointer passed in. A failed ASSERT leaves
    // only the lambda, so the other class is still checked.
    auto check = [this](auto* source) {
        using T = std::remove_pointer_t<decltype(source)>;
        ASSERT_TRUE(source->Create(2, 2, 2, kTexFormatRGBA32, false));
        source->SetReadable(false);
        source->Apply(false);
        ASSERT_EQ(source->GetPixelData(), nullptr);
        dynamic_array<uint8_t> written(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*source, written));
        for (const bool keep : {false, true})
        {
            T* loaded = Make<T>();
            ASSERT_TRUE(ReadValueFromMemory(*loaded, written.data(), written.size(), keep ? kKeepTextureData : 0u));
            EXPECT_FALSE(loaded->IsReadable());
            EXPECT_EQ(loaded->GetPixelData() != nullptr, keep) << loaded->GetDimension();
            // The size stays 0 even when there is a buffer. Code that wants to know whether there
            // are pixels must look at the size and not only at the pointer.
            EXPECT_EQ(loaded->GetDataSize(), 0u);
            EXPECT_FALSE(loaded->CanReloadToGfxDevice()) << "an empty buffer is no copy to reload from, keep " << keep;
        }
    };
    check(Make<Texture2DArray>());
    check(Make<Texture3D>());
}

// A stored texture with fewer levels than its sides allow rebuilds just those: slice 0 of an array leaves
// slice 1 alone and a volume leaves the bytes after its last level alone.
TEST_F(VolumeTextureTest, RebuildingAShortChainKeepsToItsLevels)
{
    GetGraphicsCaps().npotSupport = 2;
    // Each source's plain pixels are as many bytes as the two-level chain its fields are patched to.
    auto load = [this](auto* source, int32_t height, int32_t depth, int32_t storedDepth) {
        using T = std::remove_pointer_t<decltype(source)>;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // texture.
        EXPECT_TRUE(source->Create(8, height, depth, kTexFormatRGBA32, false));
        dynamic_array<uint8_t> written(kMemTempAlloc);
        EXPECT_TRUE(WriteValueToMemory(*source, written));
        // Two levels where sides of 8 allow four. The array source has 8 * 10 * 2 * 4 = 640 bytes,
        // matching 2 * (256 + 64); the volume source has 8 * 8 * 9 * 4 = 2304, matching 2048 +
        // 256.
        const int32_t fields[] = {8, 8, storedDepth, kTexFormatRGBA32, 2};
        memcpy(&written[8], fields, sizeof(fields));
        T* loaded = Make<T>();
        LogCapture capture;
        EXPECT_TRUE(ReadValueFromMemory(*loaded, written.data(), written.size()));
        EXPECT_EQ(capture.Count(), 0u);
        return loaded;
    };

    Texture2DArray* array = load(Make<Texture2DArray>(), 10, 2, 2);
    ASSERT_EQ(array->GetSliceSize(), 256u + 64);
    uint8_t* pixels = array->GetPixelData();
    for (int32_t slice = 0; slice < 2; ++slice)
    {
        // Slice 0 gets 0x40 and slice 1 gets 0x80 in level 0, and level 1 is zeroed. Averaging
        // equal bytes gives the same byte, so a rebuilt level shows which slice it came from.
        memset(pixels + 320 * slice, 0x40 * (slice + 1), 256);
        memset(pixels + 320 * slice + 256, 0, 64);
    }
    array->Apply(true);
    EXPECT_EQ(pixels[256], 0x40);
    // A third level of slice 0 would begin at byte 256 + 64 = 320, the first byte of slice 1, and
    // would turn this 0x80 into 0x40.
    EXPECT_EQ(pixels[320], 0x80) << "slice 1 keeps its level 0";
    EXPECT_EQ(pixels[320 + 256], 0x80);

    Texture3D* volume = load(Make<Texture3D>(), 8, 9, 8);
    ASSERT_EQ(volume->GetDataSize(), 2048u + 256);
    pixels = volume->GetPixelData();
    memset(pixels, 0x40, 2048);
    memset(pixels + 2048, 0, 256 + 4);
    volume->Apply(true);
    // Byte 2303 is the last of the 4 x 4 x 4 level, so that level was rebuilt to its end.
    EXPECT_EQ(pixels[2048 + 255], 0x40);
    EXPECT_EQ(pixels[2048 + 256], 0) << "the pixel after the chain is not a level";
}

// The empty buffer the keep-data option gives an unreadable texture holds no level to copy or rebuild.
TEST_F(VolumeTextureTest, AnEmptyBufferIsNeitherExtractedNorRebuilt)
{
    auto check = [this](auto* source) {
        using T = std::remove_pointer_t<decltype(source)>;
        // Created with mips, so the stored fields claim several levels while the blob written
        // after Apply is empty. The loaded texture must go by the bytes it has and not by the
        // fields.
        ASSERT_TRUE(source->Create(4, 4, 4, kTexFormatRGBA32, true));
        source->SetReadable(false);
        source->Apply(false);
        dynamic_array<uint8_t> written(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*source, written));
        T* loaded = Make<T>();
        ASSERT_TRUE(ReadValueFromMemory(*loaded, written.data(), written.size(), kKeepTextureData));
        ASSERT_NE(loaded->GetPixelData(), nullptr);
        Image out(4, 4, kTexFormatRGBA32);
        // The target has the right size and format, so the missing pixels are the only reason to
        // fail.
        EXPECT_FALSE(loaded->ExtractImage(out, 0, 0)) << loaded->GetDimension();
        LogCapture capture;
        loaded->Apply(true);
        // Having nothing to rebuild is not an error: Apply logs nothing and uploads nothing.
        EXPECT_EQ(capture.Count(), 0u);
        EXPECT_EQ(loaded->GetDataSize(), 0u);
        EXPECT_FALSE(loaded->IsUploaded());
    };
    check(Make<Texture2DArray>());
    check(Make<Texture3D>());
}

// A texture whose CPU copy is gone can come back only from a file that still holds it.
TEST_F(VolumeTextureTest, WithoutPixelsOnlyATextureOnDiskCanReload)
{
    Texture2DArray* array = Make<Texture2DArray>();
    ASSERT_TRUE(array->Create(2, 2, 1, kTexFormatRGBA32, false));
    // While the CPU pixels are there the array can be uploaded again, whether it is on disk or
    // not.
    EXPECT_TRUE(array->CanReloadToGfxDevice());
    array->SetReadable(false);
    array->Apply(false);
    array->SetIsPersistent(true); // persistent, but no file of the persistent manager has it
    EXPECT_FALSE(array->CanReloadToGfxDevice());
    // The flag is taken back so that TearDown destroys an ordinary object.
    array->SetIsPersistent(false);
}
} // namespace
