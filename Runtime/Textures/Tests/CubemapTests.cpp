/*
 * Exercises cubemaps and cubemap arrays through creation, mip rebuilding, upload, storage and
 * binding to a shader property sheet. A recording device notes the arguments of the cube uploads
 * and then forwards them, so the tests can compare what was sent with what the texture reports.
 * Graphics capabilities and the player settings slot are global state, which the tests change
 * before the calls that depend on them. The storage tests write a texture to memory and read it
 * into a second object, in two cases after editing the size fields in the bytes. Refusals are
 * checked both by their log message and by the state they leave behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Textures/TextureDecodeValues.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Testing/LogCapture.h"

namespace
{
// Flags, face size and edge are shared by both upload kinds and describe whichever ran last, so a
// check on them must follow its own upload directly. The total size is recorded only for single
// cubes, the cube and mip counts only for arrays.
class CubeDevice : public TraceGfxDevice
{
public:
    void UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override
    {
        ++uploads;
        lastFlags = uploadFlags;
        lastSize = dataSize;
        lastFace = faceDataSize;
        lastEdge = size;
        TraceGfxDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags);
    }
    void UploadTextureCubeArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t cubeCount, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override
    {
        ++arrayUploads;
        lastFlags = uploadFlags;
        // Narrowed to match the signed face size of the other upload; the faces uploaded here are
        // at most a few hundred bytes.
        lastFace = static_cast<int32_t>(elementSize);
        lastEdge = width;
        lastCount = cubeCount;
        lastMips = mipCount;
        TraceGfxDevice::UploadTextureCubeArray(texture, data, elementSize, width, cubeCount, format, mipCount, uploadFlags);
    }
    int32_t uploads = 0, lastSize = 0, lastFace = 0, lastEdge = 0;
    int32_t arrayUploads = 0, lastCount = 0, lastMips = 0;
    uint32_t lastFlags = 0;
};

class CubemapTest : public TextureDeviceTest<CubeDevice>
{
protected:
    Cubemap* Make() { return Keep(ObjectProduce<Cubemap>()); }
};

TEST_F(CubemapTest, FacesAreSquareAndPowersOfTwoWhereTheDeviceNeedsThem)
{
    LogCapture capture;
    // Both sides are powers of two, so the shape alone causes this refusal.
    EXPECT_FALSE(Make()->InitTexture(64, 32, kTexFormatRGBA32, 0, 1, -1));
    EXPECT_TRUE(capture.Has("Cubemap faces must be square"));
    // 48 lies between 32 and 64. With support at 0 the size is refused even without mips; at 1 it
    // is refused with a mip chain and accepted without one.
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
    // A wrap of 0 is written on purpose so that the 1 expected after the upload shows that
    // uploading changed it.
    cube->GetSettingsForWriting().m_WrapU = 0;
    cube->RebuildMipMap();
    cube->UploadTexture();
    EXPECT_EQ(m_Device.uploads, 1);
    // A face of 8 x 8 RGBA with all its levels is 256 + 64 + 16 + 4 = 340 bytes, so six faces make
    // 2040.
    EXPECT_EQ(static_cast<uint64_t>(m_Device.lastFace), CalculateFullMipChainByteSize(8, 8, kTexFormatRGBA32));
    EXPECT_EQ(m_Device.lastSize, m_Device.lastFace * 6);
    EXPECT_EQ(m_Device.lastEdge, 8);
    EXPECT_EQ(cube->GetSettings().m_WrapU, 1);
    EXPECT_EQ(cube->GetSettings().m_WrapW, 1);
    EXPECT_NE(cube->GetTextureData(), nullptr) << "readable cube maps keep their pixels";

    // A cube map without its faces logs and uploads nothing.
    Cubemap* empty = Make();
    // InitTexture is never called on this cube, so it has no faces. The upload count staying at 1
    // shows that the device was not reached.
    LogCapture capture;
    empty->UploadTexture();
    EXPECT_TRUE(capture.Has("GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6"));
    EXPECT_EQ(m_Device.uploads, 1);
}

TEST_F(CubemapTest, StoredFormKeepsItsSourceTextures)
{
    Cubemap* cube = Make();
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGB24, 0, 1, -1));
    // Three entries, not six, so the size read back must come from the stored list and cannot be
    // mistaken for the face count.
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

class CubemapArrayTest : public TextureDeviceTest<CubeDevice>
{
protected:
    void SetUp() override
    {
        TextureDeviceTest<CubeDevice>::SetUp();
        GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCubeArray;
        // The cube limit follows from this slice limit: 512 / 6 leaves 85 whole cubes, the number
        // quoted in the refusal messages below.
        GetGraphicsCaps().maxTextureArraySlices = 512;
    }
    CubemapArray* Make() { return Keep(ObjectProduce<CubemapArray>()); }
};

TEST_F(CubemapArrayTest, CreationRefusalsLeaveTheArrayAsItWas)
{
    CubemapArray* cubes = Make();
    ASSERT_TRUE(cubes->InitTexture(4, 4, 2, kTexFormatRGBA32, false));
    // Comparing the address after each refusal shows that the old pixels were neither released nor
    // replaced.
    const uint8_t* before = cubes->GetPixelData();
    const struct
    {
        // The rows are meant to reach different checks. The last one passes the width, height and
        // count limits, yet its level 0 alone needs 2048 x 2048 x 4 x 6 x 64 bytes, which is 6
        // GiB.
        int32_t width, height, count, format;
        bool mips;
        const char* error;
    } cases[] = {
        {4, 4, 1, 999, false, "Invalid texture format (999) for TextureCubeArray"},
        {5000, 4, 1, kTexFormatRGBA32, false, "TextureCubeArray has out of range width (got 5000 max supported 4096)"},
        {4, 0, 1, kTexFormatRGBA32, false, "TextureCubeArray has out of range height (got 0 max supported 4096)"},
        {4, 4, 86, kTexFormatRGBA32, false, "TextureCubeArray has out of range cubemap count (got 86 max supported 85)"},
        {4, 4, 0, kTexFormatRGBA32, false, "TextureCubeArray has out of range cubemap count (got 0 max supported 85)"},
        {2048, 2048, 64, kTexFormatRGBA32, true, "TextureCubeArray is too large; only support up to 2GB sizes"},
    };
    for (const auto& c : cases)
    {
        // A new capture for each row keeps an earlier row's message from satisfying this one.
        LogCapture capture;
        EXPECT_FALSE(cubes->InitTexture(c.width, c.height, c.count, c.format, c.mips)) << c.error;
        EXPECT_TRUE(capture.Has(c.error)) << c.error;
        EXPECT_EQ(cubes->GetPixelData(), before);
        EXPECT_EQ(cubes->GetCubemapCount(), 2);
        EXPECT_EQ(cubes->GetDataWidth(), 4);
    }

    // Without device support the platform message comes before every other check.
    GetGraphicsCaps().shaderFeatureBits &= ~kShaderFeatureCubeArray;
    LogCapture capture;
    // Format 999 is invalid as well, so the missing format message proves which check runs first.
    EXPECT_FALSE(cubes->InitTexture(4, 4, 1, 999, false));
    EXPECT_TRUE(capture.Has("TextureCubeArray is not supported on this platform/GPU"));
    EXPECT_FALSE(capture.Has("Invalid texture format"));
}

TEST_F(CubemapArrayTest, FreshArraysAreWhiteAndUnreadableOnesFreeTheirPixelsAfterUpload)
{
    CubemapArray* cubes = Make();
    ASSERT_TRUE(cubes->InitTexture(8, 8, 2, kTexFormatRGBA32, true));
    EXPECT_EQ(cubes->GetImageCount(), 12);
    EXPECT_EQ(cubes->GetDimension(), 6);
    EXPECT_EQ(cubes->GetFaceSize(), CalculateFullMipChainByteSize(8, 8, kTexFormatRGBA32));
    // Two cubes of six faces at 340 bytes each give 4080 bytes.
    ASSERT_EQ(cubes->GetDataSize(), cubes->GetFaceSize() * 12);
    const uint8_t* pixels = cubes->GetPixelData();
    size_t white = 0;
    for (uint64_t i = 0; i < cubes->GetDataSize(); ++i)
        white += pixels[i] == 0xFF;
    EXPECT_EQ(white, cubes->GetDataSize());
    // Faces lie one after another, cube by cube: cube 1, face 5 is at 1 x 6 + 5 = 11, the last of
    // the twelve. Cube 2 is past the end and gives null.
    EXPECT_EQ(cubes->GetFace(1, 5), pixels + cubes->GetFaceSize() * 11);
    EXPECT_EQ(cubes->GetFace(2, 0), nullptr);

    // Each face's levels are rebuilt from its own level 0.
    cubes->GetFace(1, 2)[0] = 0;
    // A row is 32 bytes, so offsets 0, 4, 32 and 36 are the first channel of the top left 2 x 2
    // texels. Those four alone feed the first byte of level 1, at offset 256; all must be 0 for it
    // to become 0.
    cubes->GetFace(1, 2)[4] = 0;
    cubes->GetFace(1, 2)[32] = 0;
    cubes->GetFace(1, 2)[36] = 0;
    cubes->Apply(true);
    EXPECT_EQ(cubes->GetFace(1, 2)[8 * 8 * 4], 0) << "level 1 of the changed face";
    EXPECT_EQ(cubes->GetFace(1, 1)[8 * 8 * 4], 0xFF) << "level 1 of its neighbour";
    // One upload so far means that InitTexture itself sent nothing.
    EXPECT_EQ(m_Device.arrayUploads, 1);
    EXPECT_EQ(m_Device.lastEdge, 8);
    EXPECT_EQ(m_Device.lastCount, 2);
    // The levels are 8, 4, 2 and 1 wide.
    EXPECT_EQ(m_Device.lastMips, 4);
    EXPECT_EQ(static_cast<uint64_t>(m_Device.lastFace), cubes->GetFaceSize());

    cubes->SetReadable(false);
    // This Apply still uploads, taking the count to 2, and only then drops the pixels. The
    // explicit upload afterwards has nothing left to send and must leave the count at 2.
    cubes->Apply(false);
    EXPECT_EQ(cubes->GetPixelData(), nullptr);
    EXPECT_EQ(cubes->GetRuntimeMemorySize(), 0);
    cubes->UploadToGfxDevice();
    EXPECT_EQ(m_Device.arrayUploads, 2) << "nothing to send without pixels";

    CubemapArray* compressed = Make();
    ASSERT_TRUE(compressed->InitTexture(8, 8, 1, kTexFormatETC2RGBA8, true));
    LogCapture capture;
    // The levels of a block format cannot be averaged bytewise, so asking for a rebuild is
    // expected to log this message.
    compressed->Apply(true);
    EXPECT_TRUE(capture.Has("Rebuilding mipmaps of compressed CubemapArray textures is not supported"));
}

// Cubes and cube arrays sample as sRGB only where a linear project meets a texture in the sRGB colour space;
// the device learns it from the upload flag.
TEST_F(CubemapArrayTest, CubesUploadAsSRGBOnlyInALinearProject)
{
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    player->Reset();
    SetGameManager(kPlayerSettingsSlot, player);
    const struct
    {
        // The rows show that neither setting is enough alone: the flag is expected only when both
        // are 1.
        int32_t project, texture;
        bool srgb;
    } cases[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}};
    for (const auto& c : cases)
    {
        player->m_ActiveColorSpace = c.project;
        Cubemap* cube = Keep(ObjectProduce<Cubemap>());
        ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, 0, 1, -1));
        // Set before the upload, because the recorded flags are those passed at that moment.
        cube->SetColorSpaceNoApply(c.texture);
        cube->UploadTexture();
        EXPECT_EQ((m_Device.lastFlags & kUploadTextureSRGB) != 0, c.srgb) << c.project << c.texture;
        EXPECT_NE(m_Device.lastFlags & 1u, 0u) << "faces are read from the caller's memory";
        CubemapArray* cubes = Make();
        ASSERT_TRUE(cubes->InitTexture(4, 4, 1, kTexFormatRGBA32, false));
        cubes->SetColorSpaceNoApply(c.texture);
        cubes->Apply(false);
        // The array upload has overwritten the flags checked above for the single cube, so this
        // tests the second path on its own.
        EXPECT_EQ((m_Device.lastFlags & kUploadTextureSRGB) != 0, c.srgb) << c.project << c.texture;
    }
    // The slot is cleared before the object is destroyed, so the global never points at freed
    // settings.
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(player);
}

TEST_F(CubemapArrayTest, StoredArraysReadBackAndABlobOfTheWrongSizeIsRefusedByName)
{
    CubemapArray* cubes = Make();
    ASSERT_TRUE(cubes->InitTexture(4, 4, 1, kTexFormatRGBA32, false));
    cubes->SetName("sky cubes");
    // A new array is all 0xFF, so a 7 in face 3 proves that the pixels came from the stored bytes
    // and landed in the right face.
    cubes->GetFace(0, 3)[0] = 7;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*cubes, bytes));

    CubemapArray* back = Make();
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
    EXPECT_EQ(back->GetDataWidth(), 4);
    EXPECT_EQ(back->GetDataHeight(), 4);
    EXPECT_EQ(back->GetCubemapCount(), 1);
    ASSERT_NE(back->GetFace(0, 3), nullptr);
    EXPECT_EQ(back->GetFace(0, 3)[0], 7);
    float x = 0, y = 0;
    back->GetTexelSize(x, y);
    // The texel size is one over the height: 1 / 4.
    EXPECT_FLOAT_EQ(y, 0.25f);

    // The record claims two cubes over a blob of one: width 4, count 1, format 4, mips 1 becomes count 2.
    const int32_t fields[4] = {4, 1, kTexFormatRGBA32, 1};
    bool patched = false;
    // The four fields are found as 16 consecutive bytes, trying every offset and stopping at the
    // first match. The bound keeps both the comparison and the patch inside the buffer.
    for (size_t i = 0; i + sizeof(fields) <= bytes.size() && !patched; ++i)
        if (memcmp(&bytes[i], fields, sizeof(fields)) == 0)
        {
            // Byte 4 is the low byte of the second field on a little-endian machine, so the count
            // goes from 1 to 2 while the pixel blob keeps its length.
            bytes[i + 4] = 2;
            patched = true;
        }
    ASSERT_TRUE(patched);
    LogCapture capture;
    CubemapArray* refused = Make();
    ReadValueFromMemory(*refused, bytes.data(), bytes.size());
    // One cube is 4 x 4 x 4 x 6 = 384 bytes and two need 768. The name in the message comes from
    // the stored record, as this object was never given one.
    EXPECT_TRUE(capture.Has("Texture 'sky cubes' stores 384 bytes of pixels where its size and format need 768; it is left empty."));
    EXPECT_EQ(refused->GetPixelData(), nullptr);
    EXPECT_EQ(refused->GetDataWidth(), 0);
}

// A stored array with fewer levels than its width allows rebuilds just those: each face's chain stays in
// front of the next face's level 0.
TEST_F(CubemapArrayTest, RebuildingAShortChainKeepsEachFaceToItsLevels)
{
    // Five plain 4-wide cubes hold as many bytes as one 8-wide cube of two levels (6 x (256 + 64)).
    CubemapArray* source = Make();
    ASSERT_TRUE(source->InitTexture(4, 4, 5, kTexFormatRGBA32, false));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*source, bytes));
    const int32_t fields[4] = {4, 5, kTexFormatRGBA32, 1};
    // The blob stays 1920 bytes, so the new sizes still agree with it. An 8-wide texture could
    // have four levels; the record now claims two.
    const int32_t patched[4] = {8, 1, kTexFormatRGBA32, 2};
    bool found = false;
    for (size_t i = 0; i + sizeof(fields) <= bytes.size() && !found; ++i)
        if (memcmp(&bytes[i], fields, sizeof(fields)) == 0)
        {
            memcpy(&bytes[i], patched, sizeof(patched));
            found = true;
        }
    ASSERT_TRUE(found);
    CubemapArray* cubes = Make();
    LogCapture capture;
    ASSERT_TRUE(ReadValueFromMemory(*cubes, bytes.data(), bytes.size()));
    // An empty log shows that the size check accepted the edited record.
    EXPECT_EQ(capture.Count(), 0u);
    ASSERT_EQ(cubes->GetFaceSize(), 256u + 64);
    for (int32_t face = 0; face < 6; ++face)
    {
        // Each face gets its own value, from 0x20 for face 0 to 0xC0 for face 5, so bytes written
        // into a neighbour would show. Level 1 is cleared so that only a rebuild can fill it.
        memset(cubes->GetFace(0, face), 0x20 * (face + 1), 256);
        memset(cubes->GetFace(0, face) + 256, 0, 64);
    }
    // Rebuilding all four possible levels would write 16 + 4 bytes past the 320 of each face, over
    // the start of the next face's level 0 and, for the last face, beyond the buffer.
    cubes->Apply(true);
    for (int32_t face = 0; face < 6; ++face)
    {
        EXPECT_EQ(cubes->GetFace(0, face)[0], 0x20 * (face + 1)) << "level 0 of face " << face;
        // Averaging equal texels gives the same value, so the last byte of level 1, at offset 319,
        // must match the face's fill.
        EXPECT_EQ(cubes->GetFace(0, face)[256 + 63], 0x20 * (face + 1)) << "level 1 of face " << face;
    }
}
} // namespace

namespace
{
// A texture object binds with its own dimension: a cube property takes a cubemap quietly, a 2D property
// takes it with the dimension error; "_TexelSize" comes from its sizes and "_HDR" from its encoding.
TEST_F(CubemapTest, ACubemapBindsToASheetWithItsOwnDimensionAndDecodeValues)
{
    Cubemap* cube = Make();
    ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, -1));
    // Chosen so that its decode values differ from those of format 0; the inequality checked below
    // confirms that the test can tell them apart.
    cube->SetLightmapFormat(2);
    ShaderPropertyName sky = -1, flat = -1, hdr = -1, texel = -1;
    ShaderPropertyNameInit(sky, "_Sky");
    ShaderPropertyNameInit(flat, "_Flat");
    ShaderPropertyNameInit(hdr, "_Sky_HDR");
    ShaderPropertyNameInit(texel, "_Sky_TexelSize");
    ShaderPropertySheet sheet;
    const TextureDefaultDesc cubeDecl = {kTexDimCube, -1}, flatDecl = {kTexDim2D, -1};
    sheet.AddTexture(MakeTextureNameRecord(sky), &cubeDecl);
    sheet.AddTexture(MakeTextureNameRecord(flat), &flatDecl);

    LogCapture capture;
    PropertySheetSetTexture(sheet, sky, cube);
    // The streamed text is evaluated only if the expectation fails, so the first message is never
    // read from an empty list.
    EXPECT_TRUE(capture.Messages().empty()) << capture.Messages()[0].message;
    const SheetTexture& bound = sheet.GetTexture(sheet.Find(sky, kShaderPropTexture));
    EXPECT_EQ(bound.textureID, static_cast<int32_t>(cube->GetTextureID()));
    EXPECT_EQ(bound.dimension, kTexDimCube);
    // The z component holds the width, 16 here, and falls back to 1 once the texture is cleared.
    EXPECT_EQ(sheet.GetVector(sheet.Find(texel, kShaderPropVector)).z, 16.0f);
    const Vector4f expected = GetTextureHDRDecodeValues(2, false);
    EXPECT_EQ(sheet.GetVector(sheet.Find(hdr, kShaderPropVector)).x, expected.x);
    EXPECT_NE(expected.x, GetTextureHDRDecodeValues(0, false).x);

    // The mismatch is reported but not refused: the flat property ends up holding the cube
    // dimension.
    PropertySheetSetTexture(sheet, flat, cube);
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0].message, "Error assigning cubemap texture to 2D texture property '_Flat': Dimensions must match");
    EXPECT_EQ(sheet.GetTexture(sheet.Find(flat, kShaderPropTexture)).dimension, kTexDimCube) << "the binding stands";

    PropertySheetSetTexture(sheet, sky, nullptr);
    EXPECT_EQ(sheet.GetTexture(sheet.Find(sky, kShaderPropTexture)).textureID, 0);
    EXPECT_EQ(sheet.GetVector(sheet.Find(texel, kShaderPropVector)).z, 1.0f);
    // The capture spans the whole test, so a count still at 1 means that clearing a property logs
    // nothing.
    EXPECT_EQ(capture.Messages().size(), 1u);

    // A texture without a device texture is still present: it binds its dimension, with the check.
    SetGfxDevice(nullptr);
    Cubemap* idless = Make();
    SetGfxDevice(&m_Device);
    ASSERT_EQ(idless->GetTextureID(), 0u);
    PropertySheetSetTexture(sheet, flat, idless);
    ASSERT_EQ(capture.Messages().size(), 2u);
    EXPECT_EQ(capture.Messages()[1].message, "Error assigning cubemap texture to 2D texture property '_Flat': Dimensions must match");
    // The ID of the first cube is replaced by 0, yet the dimension stays cube and a second message
    // was logged, unlike with a null texture.
    EXPECT_EQ(sheet.GetTexture(sheet.Find(flat, kShaderPropTexture)).textureID, 0);
    EXPECT_EQ(sheet.GetTexture(sheet.Find(flat, kShaderPropTexture)).dimension, kTexDimCube);
}
} // namespace
