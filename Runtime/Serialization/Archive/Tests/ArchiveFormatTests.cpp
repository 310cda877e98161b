/*
 * Checks the archive parser, extractor and builder against bytes whose layout is known in advance.
 * Most tests spell an archive field by field, parse it into an ArchiveLayout, then extract the
 * stream through that layout, so a failure points at either the tables or the data. Malformed
 * variants come from overwriting single fields of the same 101-byte archive. A round trip covers
 * the builder, and the three older container kinds get their own samples. Extraction depends on
 * the layout filled by a successful parse, which is why the parse result is asserted first.
 */
#include "Runtime/Serialization/Archive/ArchiveFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Compression/LzmaEncoder.h"
#include "Runtime/Serialization/Archive/Tests/ArchiveTestSupport.h"

using namespace archive_test;

namespace
{
// An "OrvixFS" archive spelled from the format tables: header (40 bytes), raw block info (56 bytes)
// with one raw block and one node "a", then the five data bytes.
Bytes HandMadeFS(uint32_t version = 6, uint32_t flags = 0x40, uint32_t compressedInfo = 56, uint32_t uncompressedInfo = 56, uint64_t total = 101)
{
    // The defaults agree with each other: 8 + 4 + 6 + 2 + 8 + 3 * 4 gives the 40-byte header, and
    // 40 + 56 + 5 gives the total of 101. Passing another argument changes a fixed-width field and
    // moves no byte.
    Bytes b;
    Str(b, "OrvixFS");
    U32(b, version);
    Str(b, "5.x.x");
    Str(b, "t");
    U64(b, total);
    U32(b, compressedInfo);
    U32(b, uncompressedInfo);
    U32(b, flags);
    // These 16 bytes put the block count at 56, the block's two sizes at 60 and 64, its flags at
    // 68, the node count at 70, the node's offset and size at 74 and 82, and its path at 94. Other
    // tests patch the archive at these offsets, so an extra field here would shift their targets.
    b.insert(b.end(), 16, 0);
    U32(b, 1);
    U32(b, 5);
    U32(b, 5);
    U16(b, 0);
    U32(b, 1);
    U64(b, 0);
    U64(b, 5);
    U32(b, 4);
    Str(b, "a");
    Raw(b, "hello");
    return b;
}

// Passes the full size both as the bytes at hand and as the third argument; the prefix loop below
// calls ArchiveParse directly because it needs the two to differ.
int32_t Parse(const Bytes& b, ArchiveLayout& layout) { return ArchiveParse(b.data(), b.size(), b.size(), layout); }

std::string Extract(const Bytes& b, const ArchiveLayout& layout)
{
    dynamic_array<uint8_t> out(kMemTest);
    // A failure becomes a string that no expected stream equals, so it shows up in the caller's
    // comparison.
    if (!ArchiveExtractStream(b.data(), b.size(), layout, out, 1 << 26))
        return "<failed>";
    return std::string(out.begin(), out.end());
}
} // namespace

TEST(ArchiveFormat, ReadsAHandMadeArchive)
{
    Bytes b = HandMadeFS();
    ASSERT_EQ(b.size(), 101u);
    ArchiveLayout layout;
    ASSERT_EQ(Parse(b, layout), kArchiveParseDone);
    EXPECT_EQ(layout.kind, kArchiveKindFS);
    EXPECT_STREQ(layout.header.versionPattern.c_str(), "5.x.x");
    EXPECT_STREQ(layout.header.engineVersion.c_str(), "t");
    EXPECT_EQ(ArchiveHeaderSize(layout.header), 40u);
    EXPECT_EQ(layout.dataOffset, 96u);
    ASSERT_EQ(layout.blocks.size(), 1u);
    EXPECT_EQ(layout.blocks[0].uncompressedSize, 5u);
    ASSERT_EQ(layout.nodes.size(), 1u);
    EXPECT_STREQ(layout.nodes[0].path.c_str(), "a");
    EXPECT_EQ(layout.nodes[0].flags, kNodeFlagSerializedFile);
    EXPECT_TRUE(layout.directoryKnown);
    EXPECT_EQ(Extract(b, layout), "hello");

    // Every shorter prefix asks for more bytes or is refused; none parses.
    for (size_t n = 0; n < 96; ++n)
    {
        // The loop ends at 95 because the block info ends at byte 96 (40 + 56); from there on a
        // prefix holds all the tables.
        ArchiveLayout partial;
        EXPECT_NE(ArchiveParse(b.data(), n, 0, partial), kArchiveParseDone) << n;
    }
}

TEST(ArchiveFormat, HeaderRulesDecideWhatOpens)
{
    // Each case changes one or two header fields. The node count matters just for cases that
    // parse: flags 0x00 still parse, but yield no node, because the directory flag is clear.
    struct Case
    {
        const char* what;
        Bytes bytes;
        int32_t result;
        size_t nodes;
    } cases[] = {
        {"version 0 reads alike", HandMadeFS(0), kArchiveParseDone, 1},
        {"version 7", HandMadeFS(7), kArchiveParseInvalid, 0},
        {"compressed info larger", HandMadeFS(6, 0x40, 57, 56), kArchiveParseInvalid, 0},
        {"no directory flag", HandMadeFS(6, 0x00), kArchiveParseDone, 0},
        {"info at end with total 0", HandMadeFS(6, 0xC0, 56, 56, 0), kArchiveParseInvalid, 0},
        {"unknown info compression", HandMadeFS(6, 0x45), kArchiveParseInvalid, 0},
        {"info claims 1 GiB", HandMadeFS(6, 0x42, 56, 1u << 30), kArchiveParseInvalid, 0},
    };
    for (const Case& c : cases)
    {
        ArchiveLayout layout;
        EXPECT_EQ(Parse(c.bytes, layout), c.result) << c.what;
        if (c.result == kArchiveParseDone)
        {
            EXPECT_EQ(layout.nodes.size(), c.nodes) << c.what;
        }
    }
    Bytes wrong = HandMadeFS();
    // Index 5 is inside the signature, which turns "OrvixFS" into "OrvixXS".
    wrong[5] = 'X';
    ArchiveLayout layout;
    EXPECT_EQ(Parse(wrong, layout), kArchiveParseInvalid);
    // Forty bytes without a zero must be refused outright, not answered with a request for more.
    Bytes noTerminator(40, 'O');
    EXPECT_EQ(Parse(noTerminator, layout), kArchiveParseInvalid);
    // Nothing at all, without even a buffer (found by the reader's fuzz target).
    EXPECT_EQ(ArchiveParse(nullptr, 0, 0, layout), kArchiveParseNeedMore);
}

TEST(ArchiveFormat, StoredCountsAndPathsAreNotTrusted)
{
    // Each patch overwrites bytes in place, so the archive stays 101 bytes long. Numbers are
    // big-endian: the eight bytes ending in 1 at 74 make the node offset 1, and 1 + 5 runs past
    // the five-byte stream.
    struct Patch
    {
        const char* what;
        size_t offset;
        Bytes bytes;
    } patches[] = {
        {"block count 4 billion", 56, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"node count 4 billion", 70, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"node beyond the stream", 74, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"node size overflows", 82, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"block larger than the archive", 64, {0, 0, 0x10, 0}},
        {"raw block with mismatched sizes", 60, {0, 0, 0, 4}},
    };
    for (const Patch& p : patches)
    {
        Bytes b = HandMadeFS();
        std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + p.offset);
        ArchiveLayout layout;
        EXPECT_EQ(Parse(b, layout), kArchiveParseInvalid) << p.what;
    }

    // Two dots are refused as a whole path component but allowed inside a name, so "a..b/c" passes
    // and "a/../../x" does not. A leading slash and a backslash are refused as well, while the
    // empty path is accepted.
    struct PathCase
    {
        const char* path;
        bool safe;
    } paths[] = {{"", true}, {"level0", true}, {"CAB-x/file.assets", true}, {"a..b/c", true}, {"../x", false},
        {"a/../../x", false}, {"/etc/passwd", false}, {"a\\b", false}, {"..", false}};
    for (const PathCase& c : paths)
        EXPECT_EQ(ArchiveNodePathIsSafe(c.path, strlen(c.path)), c.safe) << c.path;

    Bytes escape = HandMadeFS();
    escape.resize(94);
    Raw(escape, "..");
    escape.push_back(0);
    Raw(escape, "hello");
    ArchiveLayout layout;
    EXPECT_EQ(Parse(escape, layout), kArchiveParseInvalid);
}

TEST(ArchiveFormat, EqualSizesReadRawWhateverTheType)
{
    for (uint16_t type : {1, 2})
    {
        Bytes b = HandMadeFS();
        // Bytes 68 and 69 are the block's big-endian flags, so the type goes in the low byte. Both
        // sizes stay 5 and "hello" is stored as it is, so the text comes back only if the equal
        // sizes win over the type.
        b[68] = 0;
        b[69] = static_cast<uint8_t>(type);
        ArchiveLayout layout;
        ASSERT_EQ(Parse(b, layout), kArchiveParseDone);
        EXPECT_EQ(Extract(b, layout), "hello") << type;
    }
}

TEST(ArchiveFormat, WrittenArchivesReadBack)
{
    // Long runs of one letter, broken every 97 bytes, give the codec something that shrinks.
    std::string big(300000, 'r');
    for (size_t i = 0; i < big.size(); i += 97)
        big[i] = static_cast<char>('a' + i % 26);
    // The top byte of a wrapping 32-bit generator gives bytes that do not shrink; the fixed seed
    // makes them the same on each run.
    std::string noise(300000, 0);
    uint32_t x = 7;
    for (char& c : noise)
        c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
    ArchiveInputFile files[] = {
        {"globalgamemanagers", big.data(), big.size(), 0},
        {"level0", noise.data(), noise.size(), 4},
        {"empty", "", 0, 0},
    };
    // Raw and compressed block info are each tried both before the data and at the end.
    struct Setting
    {
        uint32_t blocks, info;
        bool atEnd;
    } settings[] = {{2, 0, false}, {2, 2, true}, {0, 0, true}, {2, 2, false}};
    for (const Setting& s : settings)
    {
        ArchiveBuildSettings build;
        build.blockCompression = s.blocks;
        build.infoCompression = s.info;
        build.blocksAtEnd = s.atEnd;
        build.engineVersion = "1.0.0";
        dynamic_array<uint8_t> archive(kMemTest);
        ASSERT_TRUE(ArchiveBuild(files, 3, build, archive));
        Bytes b(archive.begin(), archive.end());
        ArchiveLayout layout;
        ASSERT_EQ(Parse(b, layout), kArchiveParseDone) << s.blocks << s.info << s.atEnd;
        EXPECT_EQ(layout.header.totalSize, b.size());
        // Recomputed from the parsed tables, so the header must hold the unpacked size even where
        // the block info is compressed.
        EXPECT_EQ(layout.header.uncompressedInfoSize, ArchiveBlockInfoStoredSize(layout.blocks.size(), layout.nodes.data(), layout.nodes.size()));
        ASSERT_EQ(layout.nodes.size(), 3u);
        std::string stream = Extract(b, layout);
        ASSERT_EQ(stream.size(), big.size() + noise.size());
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_STREQ(layout.nodes[i].path.c_str(), files[i].path);
            EXPECT_EQ(layout.nodes[i].flags, files[i].flags);
            // The empty file comes last, so its offset may equal the stream size of 600000; substr
            // accepts that position and returns an empty string.
            EXPECT_EQ(stream.substr(layout.nodes[i].offset, layout.nodes[i].size), std::string(static_cast<const char*>(files[i].data), files[i].size));
        }
        bool anyRaw = false, anyLz4 = false;
        for (const ArchiveBlockInfo& blk : layout.blocks)
        {
            // 0x20000 is 131072, so the 600000 bytes need at least five blocks. That leaves some
            // blocks wholly inside the repetitive file and some wholly inside the noise, which the
            // two flags below rely on.
            EXPECT_LE(blk.uncompressedSize, 0x20000u);
            anyRaw |= (blk.flags & kBlockFlagCompressionMask) == 0;
            anyLz4 |= (blk.flags & kBlockFlagCompressionMask) == 2;
        }
        EXPECT_TRUE(anyRaw) << "random bytes do not shrink and stay raw";
        EXPECT_EQ(anyLz4, s.blocks == 2);
    }
    ArchiveInputFile escape = {"../outside", "x", 1, 0};
    dynamic_array<uint8_t> archive(kMemTest);
    EXPECT_FALSE(ArchiveBuild(&escape, 1, ArchiveBuildSettings(), archive));
}

TEST(ArchiveFormat, ReadsTheOlderKinds)
{
    // "OrvixRaw" version 1: header of 45 bytes, then the directory (19 bytes) and the file.
    Bytes raw;
    Str(raw, "OrvixRaw");
    U32(raw, 1);
    Str(raw, "5.x.x");
    Str(raw, "t");
    U32(raw, 0);
    U32(raw, 45);
    U32(raw, 1);
    U32(raw, 1);
    // 22 is the 19-byte directory plus the three bytes of the file.
    U32(raw, 22);
    U32(raw, 22);
    ASSERT_EQ(raw.size(), 45u);
    U32(raw, 1);
    Str(raw, "level0");
    // The offset counts from the start of the directory, not of the archive. The extracted stream
    // therefore includes the directory, and substr(19, 3) below finds "abc".
    U32(raw, 19);
    U32(raw, 3);
    Raw(raw, "abc");
    ArchiveLayout layout;
    ASSERT_EQ(Parse(raw, layout), kArchiveParseDone);
    EXPECT_EQ(layout.kind, kArchiveKindRaw);
    ASSERT_EQ(layout.nodes.size(), 1u);
    EXPECT_EQ(layout.nodes[0].flags, kNodeFlagSerializedFile);
    EXPECT_EQ(Extract(raw, layout).substr(layout.nodes[0].offset, layout.nodes[0].size), "abc");

    // "OrvixArchive" version 5 with one raw block of two bytes.
    Bytes old;
    Str(old, "OrvixArchive");
    // 21 is the position right after this field: 13 bytes of terminated signature plus 8.
    U64(old, 21);
    U32(old, 5);
    Str(old, "5.x.x");
    Str(old, "t");
    old.insert(old.end(), 24, 0);
    U32(old, 40);
    ASSERT_EQ(old.size(), 61u);
    // 143 is where the data begins, as the size check before "hi" confirms.
    U32(old, 143);
    U32(old, 1);
    U64(old, 0);
    U64(old, 2);
    U32(old, 4);
    Str(old, "x");
    U32(old, 1);
    U64(old, 0);
    U64(old, 2);
    U64(old, 0);
    U32(old, 0);
    U32(old, 0);
    U64(old, 2);
    U32(old, 0);
    U32(old, 0);
    ASSERT_EQ(old.size(), 143u);
    Raw(old, "hi");
    // The layout still holds the raw archive's result, so the parser has to replace the old blocks
    // and nodes; leftovers would spoil the extraction below.
    ASSERT_EQ(Parse(old, layout), kArchiveParseDone);
    EXPECT_EQ(layout.kind, kArchiveKindArchive);
    EXPECT_EQ(layout.header.flags, kArchiveFlagDirectoryWithBlocks);
    EXPECT_EQ(Extract(old, layout), "hi");
    old[21 + 3] = 4; // version 4
    EXPECT_EQ(Parse(old, layout), kArchiveParseInvalid);

    // The last path component decides: no extension, ".assets" and ".sharedAssets" give 4, other
    // extensions give 0. Matching is case-sensitive ("x.ASSETS" gives 0), and the dot in "dir.d"
    // does not count as an extension.
    struct Flag
    {
        const char* path;
        uint32_t flags;
    } flags[] = {{"level0", 4}, {"a/sharedassets0.assets", 4}, {"x.sharedAssets", 4}, {"x.ASSETS", 0}, {"x.resS", 0}, {"dir.d/name", 4}};
    for (const Flag& f : flags)
        EXPECT_EQ(ArchiveLegacyNodeFlags(f.path), f.flags) << f.path;
}

TEST(ArchiveFormat, ReadsAStreamedLzmaWebArchive)
{
    // The stream starts with its own directory.
    const Bytes stream = WebStream(4000);
    const Bytes web = WebArchive(stream);
    ASSERT_FALSE(web.empty());

    ArchiveLayout layout;
    ASSERT_EQ(Parse(web, layout), kArchiveParseDone);
    EXPECT_EQ(layout.kind, kArchiveKindWeb);
    // The directory lies inside the compressed stream, so parsing the header cannot yield nodes;
    // they are read from the extracted bytes below.
    EXPECT_FALSE(layout.directoryKnown);
    EXPECT_TRUE(layout.skipLzmaLength);
    ASSERT_EQ(layout.blocks.size(), 1u);
    EXPECT_EQ(layout.blocks[0].flags, kCompressionLzma | kBlockFlagStreamed);
    std::string out = Extract(web, layout);
    ASSERT_EQ(out.size(), stream.size());
    dynamic_array<ArchiveNode> nodes(kMemTest);
    ASSERT_EQ(ArchiveParseLegacyDirectory(reinterpret_cast<const uint8_t*>(out.data()), out.size(), nodes), kArchiveParseDone);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_STREQ(nodes[0].path.c_str(), "mainData");
    EXPECT_EQ(nodes[0].flags, kNodeFlagSerializedFile);
    // The directory takes 21 bytes, 4 + 9 for "mainData" with its terminator + 4 + 4, so the file
    // starts at 21. The ten bytes passed below end inside the path.
    EXPECT_EQ(out.substr(21, 5), "orvix");
    // A directory cut short waits for more bytes.
    EXPECT_EQ(ArchiveParseLegacyDirectory(reinterpret_cast<const uint8_t*>(out.data()), 10, nodes), kArchiveParseNeedMore);
}
