/*
 * Checks that a texture can take its pixels from a range of bytes in a separate resource file, and
 * that bad ranges and paths leave it without pixels. The first test only reads the stored
 * reference, written under another record name. The others build the serialized bytes of a small
 * texture by hand, and the fixture's Load reads and awakens it against a data folder that holds
 * one 64-byte resource file. A refused stream must leave the pixel data null and log an error with
 * the texture's name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/TestFolder.h"

namespace
{
// A reference to outside bytes that an older build stored under another record name.
struct StoredStream
{
    ORVIX_DECLARE_SERIALIZE(StreamedResource)
    uint32_t offset = 0;
    uint32_t size = 0;
    CoreString path{kMemString};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(offset, "offset");
        transfer.Transfer(size, "size");
        transfer.Transfer(path, "path");
    }
};
// The writer and the reader share this holder, so the outer record and its field agree and only
// the inner record's type name differs.
template<class Stream>
struct StreamHolder
{
    ORVIX_DECLARE_SERIALIZE(Holder)
    Stream m_StreamData;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(m_StreamData, "m_StreamData"); }
};

TEST(StreamingInfoTest, ConvertingReadTakesTheChildrenWhateverTheStoredTypeName)
{
    StreamHolder<StoredStream> stored;
    stored.m_StreamData.offset = 64;
    stored.m_StreamData.size = 16;
    stored.m_StreamData.path = "tex.resS";
    TypeTree tree(kMemTempAlloc);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // The tree describes the layout as it was written; the converting read below goes by it and
    // not by the layout of StreamingInfo.
    BuildTypeTree(stored, "Holder", tree, 0);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    StreamHolder<StreamingInfo> read;
    ASSERT_TRUE(ConvertValueFromMemory(read, tree.Root(), bytes.data(), bytes.size()));
    EXPECT_EQ(read.m_StreamData.offset, 64u);
    EXPECT_EQ(read.m_StreamData.size, 16u);
    EXPECT_STREQ(read.m_StreamData.path.c_str(), "tex.resS");
}

// A 2 x 2 RGBA32 texture whose pixels lie in a resource file.
Bytes StreamedTexture(uint32_t offset, uint32_t size, const char* path)
{
    Bytes b;
    b.u32(4).str("Fade");
    // The 16 is the byte size of the pixels: 2 x 2 at 4 bytes each. A stream of another size is
    // refused.
    b.u32(2).u32(2).u32(16).u32(kTexFormatRGBA32).u32(1);
    b.u8(0).u8(0).u8(0).u8(0); // not readable
    b.u32(1).u32(2);
    b.u32(1).u32(1).u32(0).u32(0).u32(0).u32(0);
    b.u32(0).u32(0);
    b.u32(0); // no pixels in the object
    const uint32_t length = static_cast<uint32_t>(std::string(path).size());
    b.u32(offset).u32(size).u32(length).str(path);
    // The stored length leaves out the padding: the 18 characters of sharedassets0.resS are
    // followed by 2 zero bytes.
    while (b.data.size() % 4)
        b.u8(0);
    return b;
}

class TextureStreamingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Folder = orvix_test::MakeFolder("textures");
        ASSERT_FALSE(m_Folder.empty());
        CreateFileSystem();
        // Stream paths are resolved against this folder, so it has to be set before a texture is
        // loaded.
        CreatePathNamePersistentManager()->SetDataFolder(m_Folder.c_str());
        ResetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npotSupport = 2;
        std::vector<uint8_t> resource(64);
        // Each byte holds its own index, so a pixel value tells the file offset it was read from.
        for (size_t i = 0; i < resource.size(); ++i)
            resource[i] = static_cast<uint8_t>(i);
        FILE* out = fopen((m_Folder + "/sharedassets0.resS").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(resource.data(), 1, resource.size(), out);
        fclose(out);
    }
    void TearDown() override
    {
        // Textures go first, while the manager and the file system they were loaded with still
        // exist.
        for (Texture2D* texture : m_Textures)
            DestroyObjectAndFree(texture);
        DestroyPathNamePersistentManager();
        DestroyFileSystem();
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::filesystem::remove_all(m_Folder, ignored);
    }
    Texture2D* Load(const Bytes& bytes)
    {
        Texture2D* texture = ObjectProduce<Texture2D>();
        // The fixture owns the texture from here on; callers must not destroy it.
        m_Textures.push_back(texture);
        EXPECT_TRUE(ReadValueFromMemory(*texture, bytes.data.data(), bytes.data.size()));
        texture->SetReadable(true); // keep the CPU copy to look at
        texture->AwakeFromLoad(kDidLoadFromDisk);
        return texture;
    }
    std::string m_Folder;
    std::vector<Texture2D*> m_Textures;
};

TEST_F(TextureStreamingTest, PixelsComeFromTheResourceFile)
{
    Texture2D* texture = Load(StreamedTexture(8, 16, "sharedassets0.resS"));
    ASSERT_NE(texture->GetTextureData(), nullptr);
    // The range starts at byte 8 and is 16 long, so it ends with byte 8 + 15 = 23.
    EXPECT_EQ(texture->GetTextureData()->GetData()[0], 8);
    EXPECT_EQ(texture->GetTextureData()->GetData()[15], 23);
}

TEST_F(TextureStreamingTest, PathsOutsideTheFolderAndRangesPastTheFileAreRefused)
{
    // The first two paths lead out of the folder. The range at 56 ends at 72, past the 64 bytes of
    // the file. 0xFFFFFFF0 + 16 would wrap to 0 in 32 bits and seem to fit, so the sum must be
    // made in 64 bits. A size of 12 is not the 16 the texture needs.
    const struct
    {
        uint32_t offset, size;
        const char* path;
    } cases[] = {
        {0, 16, "../sharedassets0.resS"},
        {0, 16, "/etc/passwd"},
        {56, 16, "sharedassets0.resS"},
        {0xFFFFFFF0u, 16, "sharedassets0.resS"},
        {0, 12, "sharedassets0.resS"},
        {0, 16, "missing.resS"},
    };
    for (const auto& c : cases)
    {
        LogCapture capture;
        Texture2D* texture = Load(StreamedTexture(c.offset, c.size, c.path));
        EXPECT_EQ(texture->GetTextureData(), nullptr) << c.path << " " << c.offset;
        bool named = false;
        for (const auto& m : capture.Messages())
            named = named || m.message.find("Texture 'Fade'") != std::string::npos;
        EXPECT_TRUE(named) << c.path << " " << c.offset;
    }
}
} // namespace
