#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Shaders/ProceduralMaterial.h"
#include "Runtime/Shaders/ProceduralTexture.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/ETCDecompression.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
const char kObjectsTestAssembly[] = "graph rings\ninput 1 tint 3\noutput 3 diffuse\n";
constexpr int32_t kPackage = 77;

int32_t Count(const std::string& log, const char* operation)
{
    int32_t n = 0;
    for (size_t at = log.find(operation); at != std::string::npos; at = log.find(operation, at + 1))
        ++n;
    return n;
}

class ProceduralObjectsConcurrentTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        MakeErrorShader();
        GetGraphicsCaps().maxTextureSize = 4096;
        auto package = std::make_shared<ProceduralPackageData>();
        package->assembly.assign(kObjectsTestAssembly, kObjectsTestAssembly + strlen(kObjectsTestAssembly));
        SetProceduralPackageData(kPackage, package);
    }
    void TearDown() override
    {
        SubstanceWaitForQueue();
        DestroySubstanceSystem();
        SetProceduralPackageData(kPackage, nullptr);
        ShaderTest::TearDown();
    }
    ProceduralTexture* MakeTexture(const char* name, uint32_t graphOutput)
    {
        ProceduralTexture* texture = Track(ObjectProduce<ProceduralTexture>());
        texture->Reset();
        texture->SetName(name);
        texture->m_Output.outputIdentifier = static_cast<uint64_t>(graphOutput) << 32;
        texture->m_Output.format = 1;
        texture->AwakeFromLoad(kDefaultAwakeFromLoad);
        return texture;
    }
    // A material of the package's graph with one tint input and the textures; not yet awake.
    ProceduralMaterial* MakeMaterial(std::initializer_list<ProceduralTexture*> textures, int32_t package = kPackage)
    {
        ProceduralMaterial* material = Track(ObjectProduce<ProceduralMaterial>());
        material->Reset();
        material->SetName("Rings");
        material->m_PackageReference = package;
        ProceduralGenerationRecord& record = material->GetRecord();
        record.graphName = "rings";
        ProceduralInputRecord tint;
        tint.name = "tint";
        tint.kitType = 3;
        tint.identifier = 1;
        record.inputs = {tint};
        for (ProceduralTexture* texture : textures)
            material->m_Textures.push_back(PPtr<ProceduralTexture>(texture ? texture->GetInstanceID() : 424242));
        return material;
    }
};

// A loaded material links and generates on the worker; the pixels reach its texture, which leaves its
// placeholder; a second output of the same size replaces the device texture without deleting it.
TEST_F(ProceduralObjectsConcurrentTest, AMaterialsTexturesReceiveGeneratedPixels)
{
    ProceduralTexture* diffuse = MakeTexture("Diff", 3);
    EXPECT_EQ(diffuse->m_Output.uploadState, kProceduralUploadPlaceholder);
    EXPECT_EQ(Count(m_Device.GetLog(), "UploadTexture2D("), 1) << "the one-pixel placeholder";
    ProceduralMaterial* material = MakeMaterial({diffuse});
    material->GetRecord().flags |= kProceduralReadable;
    m_Device.ClearLog();
    material->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_NE(GetSubstanceSystem(), nullptr);
    EXPECT_EQ(material->GetState().pending, 1);
    SubstanceWaitForQueue();
    EXPECT_EQ(material->GetState().pending, 0);
    EXPECT_EQ(diffuse->m_Output.uploadState, kProceduralUploadGenerated);
    EXPECT_TRUE(diffuse->m_HasGeneratedContent);
    EXPECT_GT(diffuse->GetDataWidth(), 0);
    EXPECT_EQ(diffuse->m_TextureParameters.textureFormat, 4);
    EXPECT_EQ(Count(m_Device.GetLog(), "DeleteTexture("), 1) << "the placeholder goes first";
    EXPECT_EQ(diffuse->m_BakedData.size(), static_cast<size_t>(diffuse->GetDataWidth() * diffuse->GetDataHeight() * 4)) << "readable: a copy kept";

    m_Device.ClearLog();
    ProceduralGeneratedOutput again;
    again.width = static_cast<uint32_t>(diffuse->GetDataWidth());
    again.height = static_cast<uint32_t>(diffuse->GetDataHeight());
    again.mipCount = static_cast<uint32_t>(diffuse->CountMipmaps());
    again.texels.assign(static_cast<size_t>(CalculateMipChainByteSize(diffuse->GetDataWidth(), diffuse->GetDataHeight(), 4, diffuse->CountMipmaps())), 7);
    ProceduralTextureUploadGenerated(*diffuse, again);
    EXPECT_EQ(Count(m_Device.GetLog(), "DeleteTexture("), 0);
    EXPECT_EQ(Count(m_Device.GetLog(), "UploadTexture2D("), 1);

    // Pixels read back only from a RAW output of a readable material.
    Image pixels(diffuse->GetDataWidth(), diffuse->GetDataHeight(), 4);
    EXPECT_TRUE(ProceduralTextureReadPixels32(*diffuse, pixels));
    EXPECT_EQ(pixels.pixels[0], 7);
    material->GetRecord().flags &= ~kProceduralReadable;
    LogCapture capture;
    EXPECT_FALSE(ProceduralTextureReadPixels32(*diffuse, pixels));
    EXPECT_TRUE(capture.Has("The isReadable property of Substance Rings should be set to true in order to use GetPixels32 on its texture outputs."));
    diffuse->m_Output.format = 0;
    EXPECT_FALSE(ProceduralTextureReadPixels32(*diffuse, pixels));
    EXPECT_TRUE(capture.Has("Substance Rings should be set to RAW in order to use GetPixels32 on its texture outputs."));
}

// A load by path waits for generation through the entry the shader services give loading.
TEST_F(ProceduralObjectsConcurrentTest, TheLoadersWaitFinishesQueuedGeneration)
{
    void (*const wait)() = GetPreloadManagerServices().proceduralWaitForQueue;
    ASSERT_NE(wait, nullptr);
    ProceduralTexture* diffuse = MakeTexture("Diff", 3);
    ProceduralMaterial* material = MakeMaterial({diffuse});
    material->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(material->GetState().pending, 1);
    wait();
    EXPECT_EQ(material->GetState().pending, 0);
    EXPECT_EQ(diffuse->m_Output.uploadState, kProceduralUploadGenerated);
}

// Every load operation's start raises the system's load counter through the entry the shader services give
// loading.
TEST_F(ProceduralObjectsConcurrentTest, LoadOperationsRaiseTheLoadCounter)
{
    void (*const raise)() = GetPreloadManagerServices().incrementProceduralLoadCounter;
    ASSERT_NE(raise, nullptr);
    MakeMaterial({MakeTexture("Diff", 3)})->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_NE(GetSubstanceSystem(), nullptr);
    const int32_t before = GetSubstanceSystem()->LoadCounter();
    raise();
    raise();
    EXPECT_EQ(GetSubstanceSystem()->LoadCounter(), before + 2);
    SubstanceWaitForQueue();
}

// Pixels of a kind the kit does not make are reported and taken as RGBA32; a block shorter than its
// chain is refused, never read past.
TEST_F(ProceduralObjectsConcurrentTest, GeneratedPixelsOfAnUnknownFormatOrTooFewBytes)
{
    ProceduralTexture* texture = MakeTexture("Mask", 3);
    ProceduralGeneratedOutput output;
    output.width = output.height = 4;
    output.mipCount = 1;
    output.pixelFormat = 99;
    output.texels.assign(64, 1);
    LogCapture capture;
    ProceduralTextureUploadGenerated(*texture, output);
    EXPECT_TRUE(capture.Has("Substance output format 99 is not supposed to be generated by the Substance engine"));
    EXPECT_EQ(texture->m_TextureParameters.textureFormat, 4);
    EXPECT_EQ(texture->m_Output.uploadState, kProceduralUploadGenerated);

    m_Device.ClearLog();
    output.pixelFormat = 0;
    output.width = output.height = 64;
    ProceduralTextureUploadGenerated(*texture, output);
    EXPECT_EQ(Count(m_Device.GetLog(), "UploadTexture2D("), 0) << "64 bytes for a 64 x 64 image";
    EXPECT_TRUE(capture.Has("Substance output of 64x64 has 64 bytes, fewer than its 1 mip levels need"));
}

// What makes a material unusable: no textures, a lost package (unless it bakes and discards), a texture
// that cannot be found (its output emptied).
TEST_F(ProceduralObjectsConcurrentTest, PreparingOutputsMarksWhatCannotWork)
{
    ProceduralTexture* diffuse = MakeTexture("Diff", 3);
    struct Case
    {
        const char* what;
        bool withTextures, missingTexture;
        int32_t package, loadingBehaviour;
        bool failed;
    };
    const Case cases[] = {
        {"no textures", false, false, kPackage, 1, true},
        {"lost package", true, false, 5, 1, true},
        {"lost package, bake and discard", true, false, 5, 3, false},
        {"missing texture", true, true, kPackage, 1, true},
        {"all there", true, false, kPackage, 1, false},
    };
    for (const Case& c : cases)
    {
        ProceduralMaterial* material = c.withTextures ? MakeMaterial({diffuse}, c.package) : MakeMaterial({}, c.package);
        if (c.missingTexture)
            material->m_Textures.push_back(PPtr<ProceduralTexture>(424242));
        material->GetRecord().loadingBehaviour = c.loadingBehaviour;
        PrepareProceduralOutputs(*material);
        EXPECT_EQ((material->GetRecord().flags & kProceduralFailed) != 0, c.failed) << c.what;
        if (!c.failed || c.missingTexture)
        {
            EXPECT_EQ(material->GetRecord().outputs.size(), material->m_Textures.size()) << c.what;
        }
        if (c.missingTexture)
        {
            EXPECT_EQ(material->m_Textures.back().GetInstanceID(), 0) << c.what;
            EXPECT_EQ(material->GetRecord().outputs.back().texture, 0) << c.what;
        }
    }
    EXPECT_NE(diffuse->m_Owner, 0) << "an ownerless texture takes the material";
}

// Cloning gives every texture a renamed copy that shows a placeholder, rebinds into the material at its
// first generated upload and queues the material for linking.
TEST_F(ProceduralObjectsConcurrentTest, ClonesAreRenamedAndQueuedForLinking)
{
    ProceduralTexture* diffuse = MakeTexture("Diff", 3);
    ProceduralMaterial* material = MakeMaterial({diffuse});
    PrepareProceduralOutputs(*material);
    material->GetRecord().flags |= kProceduralCloneBeforeRequest;
    RequestProceduralGeneration(*material);
    ProceduralTexture* clone = material->m_Textures[0].Get();
    ASSERT_NE(clone, nullptr);
    Track(static_cast<Object*>(clone));
    EXPECT_NE(clone, diffuse);
    EXPECT_STREQ(clone->GetName(), "Diff (Clone)");
    EXPECT_EQ(clone->m_ReplacedTexture, diffuse->GetTextureID());
    EXPECT_EQ(clone->m_Owner, material->GetInstanceID());
    EXPECT_EQ(clone->m_Output.uploadState, kProceduralUploadPlaceholder);
    EXPECT_TRUE(clone->m_Output.flags & kProceduralOutputBindIntoMaterial);
    EXPECT_FALSE(material->GetRecord().flags & kProceduralCloneBeforeRequest);
    EXPECT_TRUE(material->GetRecord().flags & kProceduralRegenerateAll);
    EXPECT_EQ(material->GetState().pending, 1);
    ASSERT_NE(GetSubstanceSystem(), nullptr);
    ASSERT_FALSE(GetSubstanceSystem()->RequestQueue().empty());
    EXPECT_EQ(GetSubstanceSystem()->RequestQueue().back().kind, kSubstanceCommandLink);
}

// A baked seed set anew lets the material's handle go: it leaves the handle's users while the other material
// of its batch stays, and its next request links again from the package's data.
TEST_F(ProceduralObjectsConcurrentTest, ChangingABakedSeedLeavesTheHandlesUsers)
{
    ProceduralMaterial* baked = MakeMaterial({MakeTexture("Diff", 3)});
    ProceduralMaterial* other = MakeMaterial({MakeTexture("Other", 3)});
    ProceduralInputRecord seed;
    seed.name = "$randomseed";
    seed.kitType = 4;
    seed.identifier = 9;
    baked->GetRecord().inputs.push_back(seed);
    baked->GetRecord().flags |= kProceduralBakedSizeAndSeed;
    baked->AwakeFromLoad(kDidLoadFromDisk);
    other->AwakeFromLoad(kDidLoadFromDisk);
    SubstanceWaitForQueue();
    ASSERT_NE(baked->GetRecord().linked, nullptr);
    ASSERT_EQ(other->GetRecord().linked, baked->GetRecord().linked) << "one batch, one handle";
    SubstanceHandle* render = baked->GetRecord().linked->render;
    ASSERT_EQ(GetSubstanceSystem()->HandleUsers(render), (std::set<int32_t>{baked->GetInstanceID(), other->GetInstanceID()}));

    const float five[4] = {5, 0, 0, 0};
    ProceduralMaterialSetInputValue(*baked, "$randomseed", five);
    EXPECT_EQ(baked->GetRecord().linked, nullptr);
    EXPECT_FALSE(baked->GetRecord().flags & kProceduralBakedSizeAndSeed);
    EXPECT_NE(baked->GetRecord().package, nullptr);
    EXPECT_EQ(GetSubstanceSystem()->HandleUsers(render), (std::set<int32_t>{other->GetInstanceID()}));
}

// A loaded material with an animation interval is driven by the update while the world plays, and its
// request is the material's own: textures marked to be cloned are cloned instead.
TEST_F(ProceduralObjectsConcurrentTest, AnimatedMaterialsRequestAsTheMaterialDoes)
{
    ProceduralTexture* diffuse = MakeTexture("Diff", 3);
    ProceduralMaterial* material = MakeMaterial({diffuse});
    material->GetState().animationInterval = 100;
    material->AwakeFromLoad(kDidLoadFromDisk);
    SubstanceWaitForQueue();
    material->GetRecord().flags |= kProceduralCloneBeforeRequest;
    material->GetState().lastAnimationTime = 5; // the game time went back
    struct Playing
    {
        Playing() { SetWorldPlayingFlag(true); }
        ~Playing() { SetWorldPlayingFlag(false); }
    } playing;
    SubstanceQueueUpdate(false);
    ProceduralTexture* clone = material->m_Textures[0].Get();
    ASSERT_NE(clone, nullptr);
    Track(static_cast<Object*>(clone));
    EXPECT_NE(clone, diffuse);
    EXPECT_STREQ(clone->GetName(), "Diff (Clone)");
    EXPECT_FALSE(material->GetRecord().flags & kProceduralCloneBeforeRequest);
    EXPECT_LT(material->GetState().lastAnimationTime, 5.0f);
}

// Extraction into another format converts the readable copy through a scratch image; a texture that is not
// RAW gives nothing and says the data is not accessible.
TEST_F(ProceduralObjectsConcurrentTest, ExtractingConvertsTheReadableCopy)
{
    ProceduralTexture* texture = MakeTexture("Diff", 3);
    texture->m_BakedParameters = {2, 1, 1, 4};
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    texture->m_BakedData.assign(rgba, rgba + 8);
    Image argb(2, 1, 5);
    ASSERT_TRUE(texture->ExtractImage(argb, 0, 0));
    EXPECT_EQ(std::vector<uint8_t>(argb.pixels, argb.pixels + 8), (std::vector<uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
    texture->m_Output.format = 0;
    LogCapture capture;
    EXPECT_FALSE(texture->ExtractImage(argb, 0, 0));
    EXPECT_TRUE(capture.Has("Texture data not accessible."));
}

// The stored form spelled from its table: a Format of 7 reads as 0, the baked pixels go to the device at
// wake-up, and the texture writes back what it read but the mended Format.
TEST_F(ProceduralObjectsConcurrentTest, TheStoredFormReadsAsSpelled)
{
    auto spell = [](uint32_t format) {
        Bytes b;
        b.u32(4).str("Tile");
        b.u32(0).u64(0);           // m_SubstanceMaterial: none
        b.u64(0x0000000300000009ull); // m_SubstanceTextureUID
        b.u32(2).u32(0);           // Type, AlphaSource
        b.u64(0);                  // m_AlphaSourceUID
        b.u8(1).u8(0).u8(0).u8(0); // grey-scale alpha source, not inverted, aligned
        b.u32(1).u32(format);      // m_Mipmaps, Format
        b.u32(1).u32(1).u32(0).u32(0).u32(0).u32(0); // texture settings
        b.u32(16);
        for (uint8_t i = 0; i < 16; ++i)
            b.u8(i);
        b.u32(2).u32(2).u32(1).u32(4); // m_BakedParameters
        b.u32(0).u32(0).u32(0).u32(64); // m_TextureParameters
        b.u32(0).u32(0);               // m_LightmapFormat, m_ColorSpace
        return b;
    };
    const Bytes stored = spell(7);
    ProceduralTexture* texture = Track(ObjectProduce<ProceduralTexture>());
    ASSERT_TRUE(ReadValueFromMemory(*texture, stored.data.data(), stored.data.size()));
    EXPECT_STREQ(texture->GetName(), "Tile");
    EXPECT_EQ(texture->m_Output.format, 0);
    EXPECT_EQ(texture->m_Output.GraphIdentifier(), 3u);
    EXPECT_EQ(texture->m_Output.LinkedIdentifier(), 9u);
    EXPECT_EQ(texture->m_BakedParameters.width, 2);
    m_Device.ClearLog();
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(texture->m_Output.uploadState, kProceduralUploadBaked);
    EXPECT_EQ(texture->GetDataWidth(), 2);
    EXPECT_TRUE(texture->m_BakedData.empty()) << "uploaded baked pixels are let go";
    EXPECT_EQ(Count(m_Device.GetLog(), "UploadTexture2D("), 1);

    ProceduralTexture* again = Track(ObjectProduce<ProceduralTexture>());
    ASSERT_TRUE(ReadValueFromMemory(*again, stored.data.data(), stored.data.size()));
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*again, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), spell(0).data);

    // Cut short anywhere: refused, no crash.
    for (size_t size = 0; size < stored.data.size(); size += 7)
    {
        ProceduralTexture* damaged = Track(ObjectProduce<ProceduralTexture>());
        EXPECT_FALSE(ReadValueFromMemory(*damaged, stored.data.data(), size)) << size;
    }
}
// An image input takes a texture's pixels top row first (a normal map's rebuilt) while the worker
// computes; a texture whose pixels are no longer in memory is reported and read as opaque red.
TEST_F(ProceduralObjectsConcurrentTest, ImageInputsReadTheirTexturesPixels)
{
    const char stamp[] = "graph rings\ninput 1 pattern 5\noutput 3 diffuse\n";
    auto package = std::make_shared<ProceduralPackageData>();
    package->assembly.assign(stamp, stamp + strlen(stamp));
    SetProceduralPackageData(kPackage + 1, package);
    const uint8_t rows[16] = {9, 9, 9, 9, 9, 9, 9, 9, 40, 128, 0, 200, 0, 0, 0, 0}; // bottom row first
    uint8_t normal[4] = {40, 128, 0, 200};
    UnpackNormalMapPixels(normal, 1, 1);
    const struct
    {
        int32_t usage;
        bool inMemory;
        float firstTexelSum;
    } cases[] = {
        {0, true, (40 + 128 + 0 + 200) / 255.0f},
        {3, true, (normal[0] + normal[1] + normal[2] + normal[3]) / 255.0f},
        {0, false, 2.0f},
    };
    std::vector<std::pair<ProceduralMaterial*, ProceduralTexture*>> made;
    int32_t unreadable = 0;
    for (const auto& c : cases)
    {
        Texture2D* image = Track(ObjectProduce<Texture2D>());
        image->Reset();
        ASSERT_TRUE(image->InitTexture(2, 2, kTexFormatRGBA32, 0, 1, 1));
        ImageReference pixels;
        ASSERT_TRUE(image->GetWritableImage(0, 0, pixels));
        memcpy(pixels.pixels, rows, sizeof(rows));
        image->SetLightmapFormat(c.usage);
        if (!c.inMemory)
        {
            image->Apply(false, true);
            unreadable = image->GetInstanceID();
        }
        ProceduralTexture* diffuse = MakeTexture("Diff", 3);
        ProceduralMaterial* material = MakeMaterial({diffuse}, kPackage + 1);
        ProceduralInputRecord& pattern = material->GetRecord().inputs[0];
        pattern.name = "pattern";
        pattern.kitType = 5;
        pattern.texture = image->GetInstanceID();
        material->GetRecord().flags |= kProceduralReadable;
        made.push_back({material, diffuse});
    }
    LogCapture capture;
    for (auto& m : made)
        m.first->AwakeFromLoad(kDidLoadFromDisk);
    SubstanceWaitForQueue();
    for (size_t i = 0; i < made.size(); ++i)
    {
        ProceduralTexture& diffuse = *made[i].second;
        ASSERT_EQ(diffuse.m_BakedData.size(), 4u * 4 * 4) << i;
        const uint32_t source = made[i].first->GetRecord().outputs[0].identifierBeforeShuffling;
        EXPECT_EQ(diffuse.m_BakedData[(1 * 4 + 2) * 4 + 1], SubstanceKitTexel(source, cases[i].firstTexelSum, 2, 1, 1)) << i;
    }
    ASSERT_TRUE(capture.Has("ProceduralMaterial(Rings): Unexpected error (Texture input is not in RAM), try a reimport"));
    for (const CapturedLogMessage& entry : capture.Entries())
        if (entry.message.find("ProceduralMaterial(") == 0)
        {
            EXPECT_EQ(entry.instanceID, unreadable);
        }
    SetProceduralPackageData(kPackage + 1, nullptr);
}
} // namespace
