#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Objects/Files/CachingManager.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"
#include "Runtime/Shaders/ProceduralLinking.h"
#include "Testing/LogCapture.h"

namespace
{
const char kCacheTestAssembly[] = "graph rings\ninput 1 tint 3\noutput 3 diffuse\noutput 4 mask\n";

class ProceduralCacheTest : public FileSystemTest
{
protected:
    void SetUp() override
    {
        FileSystemTest::SetUp();
        LocalFileSystemSetPlatformFolders(Path("App.app").c_str(), Path("Library").c_str(), Path("Library/Caches").c_str());
        // The cache's start-up index lists folders; one that ran while a file below was written would count
        // that file with its folder as well as on its own, so the cache is indexed before anything is written.
        CacheWaitForIndex(*CachingManagerGetCurrentCache());
        SubstanceKitResetFailures();
        auto package = std::make_shared<ProceduralPackageData>();
        package->assembly.assign(kCacheTestAssembly, kCacheTestAssembly + strlen(kCacheTestAssembly));
        m_Record.package = package;
        m_Record.graphName = "rings";
        m_Record.loadingBehaviour = 4;
        m_Record.cacheHash[0] = 1;
        m_Record.cacheHash[1] = 23;
        ProceduralInputRecord tint;
        tint.name = "tint";
        tint.kitType = 3;
        tint.identifier = 1;
        tint.flags = kProceduralInputChanged;
        tint.value[0] = 0.25f;
        m_Record.inputs = {tint};
        for (uint32_t id : {3u, 4u})
        {
            ProceduralOutputRecord output;
            output.texture = static_cast<int32_t>(100 + id);
            output.outputIdentifier = static_cast<uint64_t>(id) << 32;
            m_Record.outputs.push_back(output);
        }
        PackSubstances(m_Generator.GetKit(), {&m_Record});
        ASSERT_NE(m_Record.linked, nullptr);
    }
    void TearDown() override
    {
        DestroyGenerationRecord(m_Record);
        SubstanceKitResetFailures();
        CachingManagerResetForTests();
        LocalFileSystemSetPlatformFolders("", "", "");
        FileSystemTest::TearDown();
    }
    std::string Folder()
    {
        return CacheGetPath(*CachingManagerGetCurrentCache(), CoreString(ProceduralGenerator::CacheFolderName(m_Record).c_str()), true).c_str();
    }

    ProceduralGenerator m_Generator;
    ProceduralGenerationRecord m_Record;
};

// A cached material writes what it computed; the same state later reads every output back without a
// computation, pixel for pixel.
TEST_F(ProceduralCacheTest, GeneratedOutputsComeBackFromTheCache)
{
    EXPECT_EQ(ProceduralGenerator::CacheFolderName(m_Record).rfind("1230", 0), 0u);
    ASSERT_TRUE(m_Generator.GenerateRecord(m_Record));
    ASSERT_EQ(m_Generator.GeneratedOutputs().size(), 2u);
    const ProceduralPixelBlock texels = m_Generator.GeneratedOutputs()[103].texels;
    EXPECT_TRUE(m_Record.flags & kProceduralCacheWritten);
    EXPECT_TRUE(std::filesystem::exists(Folder() + "/3.cache"));
    {
        // The folder is one entry of the cache, of all its files; the start-up index, which counts the
        // folder the same way, replaces it rather than counting its files again.
        Cache& cache = *CachingManagerGetCurrentCache();
        int64_t files = 0;
        for (const char* file : {"/3.cache", "/4.cache", "/__info"})
            files += static_cast<int64_t>(std::filesystem::file_size(Folder() + file));
        ASSERT_EQ(cache.entries.size(), 1u);
        EXPECT_EQ(cache.entries.begin()->path, CoreString(Folder().c_str()));
        EXPECT_EQ(cache.bytesUsed, files);
        CacheIndexEntry(cache, CoreString(Folder().c_str()), files);
        EXPECT_EQ(cache.bytesUsed, files);
    }

    SubstanceKitFailNext("substanceHandleStart", 3); // a computation would fail now
    LogCapture capture;
    ASSERT_TRUE(m_Generator.GenerateRecord(m_Record));
    EXPECT_TRUE(m_Generator.Errors().empty()) << "nothing was computed";
    ASSERT_EQ(m_Generator.GeneratedOutputs().count(103), 1u);
    EXPECT_EQ(m_Generator.GeneratedOutputs()[103].texels, texels);
    EXPECT_EQ(m_Generator.GeneratedOutputs()[103].width, 4u);

    // Room is made by deleting the folder.
    const std::string folder = Folder();
    Cache& cache = *CachingManagerGetCurrentCache();
    cache.maximumBytes = cache.bytesUsed;
    EXPECT_TRUE(CacheFreeSpace(cache, 1));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(cache.bytesUsed, 0);
}

// A pixel block larger than memory can give is an error of that read, not the end of the process.
TEST(ProceduralPixelBlockTest, AnAllocationThatFailsIsReportedAndLeavesTheBlockEmpty)
{
    ProceduralPixelBlock block(4, 7);
    LogCapture capture;
    const size_t size = ~size_t(0) - 4095;
    EXPECT_FALSE(block.Allocate(size));
    EXPECT_TRUE(capture.Has("Could not allocate " + std::to_string(static_cast<int32_t>(size)) + " bytes in OnMalloc (SubstanceSystem)"));
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.data(), nullptr);
}

// A damaged file is deleted and its output generated again; the read reports the failure. An info file
// naming a file outside its folder does not get that file deleted.
TEST_F(ProceduralCacheTest, DamagedFilesAreDroppedAndForeignPathsLeftAlone)
{
    ASSERT_TRUE(m_Generator.GenerateRecord(m_Record));
    const std::string folder = Folder();
    {
        std::FILE* f = std::fopen((folder + "/4.cache").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputc(0, f); // one byte past the compressed block
        std::fclose(f);
    }
    const std::string outside = Path("precious.txt");
    WriteFile("precious.txt", "keep");
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString((folder + "/3.cache").c_str()));
    names.push_back(CoreString((folder + "/4.cache").c_str()));
    names.push_back(CoreString((folder + "/../../../../precious.txt").c_str()));
    names.push_back(CoreString(outside.c_str()));
    CachingWriteInfoFileNow(CoreString(folder.c_str()), names);

    std::set<uint32_t> cached;
    LogCapture capture;
    EXPECT_FALSE(m_Generator.ReadCachedOutputs(m_Record, cached));
    EXPECT_EQ(cached, std::set<uint32_t>{3});
    EXPECT_FALSE(std::filesystem::exists(folder + "/4.cache")) << "the damaged file goes";
    EXPECT_TRUE(std::filesystem::exists(outside)) << "a path outside the folder is never deleted";
    EXPECT_EQ(capture.Count(), 2u) << "both foreign entries are reported";

    m_Record.flags &= ~kProceduralCacheWritten;
    m_Record.outputs[0].present = 1;
    m_Record.outputs[1].present = 0;
    ASSERT_TRUE(m_Generator.GenerateRecord(m_Record));
    EXPECT_EQ(m_Generator.GeneratedOutputs().count(104), 1u) << "the dropped output is computed again";
    EXPECT_TRUE(std::filesystem::exists(folder + "/4.cache"));
}

// A file kept for a texture that is uploading or uploaded counts as written: it is not written again, and
// a folder list that lost it names it again.
TEST_F(ProceduralCacheTest, AKeptFileOfAnUploadedTextureIsListedAgain)
{
    ASSERT_TRUE(m_Generator.GenerateRecord(m_Record));
    const std::string folder = Folder();
    const std::string kept = folder + "/4.cache";
    const auto written = std::filesystem::last_write_time(kept);
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString((folder + "/3.cache").c_str()));
    CachingWriteInfoFileNow(CoreString(folder.c_str()), names);
    for (const int32_t state : {3, 4})
    {
        m_Record.outputs[1].uploadState = state;
        m_Record.flags &= ~kProceduralCacheWritten;
        m_Generator.WriteCachedOutputs(m_Record, std::set<uint32_t>{3});
        dynamic_array<CoreString> listed(kMemTempAlloc);
        ASSERT_TRUE(CachingReadEntryInfo(CoreString(folder.c_str()), nullptr, &listed));
        std::vector<std::string> paths;
        for (const CoreString& name : listed)
            paths.push_back(name.c_str());
        EXPECT_EQ(std::count(paths.begin(), paths.end(), kept), 1) << state;
        EXPECT_EQ(std::filesystem::last_write_time(kept), written) << "not written again";
    }
}

// A written file holds the output's whole description, its further byte too, and its whole mip chain in
// the engine format it uploads as; a block shorter than its chain is not written, and written files stay
// out of the device backups.
TEST_F(ProceduralCacheTest, WrittenFilesHoldTheWholeDescriptionAndMipChain)
{
    ProceduralGeneratedOutput output;
    output.width = 4;
    output.height = 2;
    output.pixelFormat = 0; // RGBA32 on upload
    output.mipCount = 0;    // the full chain: 4 x 2, 2 x 1, 1 x 1
    output.extra = 0x5A;
    output.texels.assign(32 + 8 + 4 + 7, 9);
    m_Generator.GeneratedOutputs().clear();
    m_Generator.GeneratedOutputs()[103] = output;
    m_Generator.WriteCachedOutputs(m_Record, {});
    const std::string path = Folder() + "/3.cache";
    std::vector<uint8_t> bytes;
    {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes[9], 0x5A);
    uint32_t uncompressed = 0;
    memcpy(&uncompressed, bytes.data() + 16, 4);
    EXPECT_EQ(uncompressed, 44u);
    ProceduralGeneratedOutput back;
    ASSERT_TRUE(ParseProceduralCacheFile(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.extra, 0x5Au);
    EXPECT_EQ(back.texels, ProceduralPixelBlock(44, 9));
    char mark = 0;
    if (getxattr(path.c_str(), kExcludeFromBackupAttribute, &mark, 1) >= 0 || errno != ENOTSUP)
    {
        EXPECT_EQ(mark, 1) << "excluded from backups";
    }

    m_Record.flags &= ~kProceduralCacheWritten;
    std::filesystem::remove(path);
    output.texels.resize(40);
    m_Generator.GeneratedOutputs()[103] = output;
    LogCapture capture;
    m_Generator.WriteCachedOutputs(m_Record, {});
    EXPECT_TRUE(capture.Has("Error while writing compressed cache data"));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a short block is never read past";
}
} // namespace

namespace
{
// A cache file spelled from its table: 2 x 1 texels, format 0, one mip, the block one literal run of 8.
TEST(ProceduralCacheFileTest, AHandSpelledFileReadsAndDamagedOnesDoNot)
{
    const std::vector<uint8_t> file = {0x01, 0x0D, 0x00, 0xF0, 2, 0, 1, 0, 0, 0, 1, 0, 9, 0, 0, 0, 8, 0, 0, 0, 0x80, 1, 2, 3, 4, 5, 6, 7, 8};
    ProceduralGeneratedOutput entry;
    ASSERT_TRUE(ParseProceduralCacheFile(file.data(), file.size(), entry));
    EXPECT_EQ(entry.width, 2u);
    EXPECT_EQ(entry.height, 1u);
    EXPECT_EQ(entry.mipCount, 1u);
    EXPECT_EQ(entry.texels, (ProceduralPixelBlock{1, 2, 3, 4, 5, 6, 7, 8}));

    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    std::vector<uint8_t> badSignature = file;
    badSignature[0] = 0x02;
    std::vector<uint8_t> shortBlock = file;
    shortBlock[16] = 9; // decodes to fewer bytes than it claims
    std::vector<uint8_t> huge = file;
    huge[19] = 0x40; // claims a gigabyte
    for (const std::vector<uint8_t>* bad : {&longer, &badSignature, &shortBlock, &huge})
    {
        ProceduralGeneratedOutput refused;
        EXPECT_FALSE(ParseProceduralCacheFile(bad->data(), bad->size(), refused));
        EXPECT_TRUE(refused.texels.empty());
    }
    EXPECT_FALSE(ParseProceduralCacheFile(file.data(), 19, entry));

    // 9 block bytes cannot decode to 240 MiB: refused before the texels are made.
    std::vector<uint8_t> beyondTheBlock = file;
    beyondTheBlock[19] = 0x0F;
    ProceduralGeneratedOutput refused;
    EXPECT_FALSE(ParseProceduralCacheFile(beyondTheBlock.data(), beyondTheBlock.size(), refused));
    EXPECT_EQ(refused.texels.data(), nullptr);
}
} // namespace
