/*
 * Checks the codec factories and both codecs against hand-made, fixture and freshly encoded data.
 * The decompressors are given whole, cut and damaged blocks, and LZMA is also fed in small pieces
 * through one reused stream state. The last test counts the memory a stream holds, comparing the
 * file label's total before, during and after a decode. Since each decode call overwrites or may
 * overwrite the sizes passed in, the tests set them again before the next one.
 */
#include "Runtime/Serialization/Compression/Compression.h"
#include "Testing/TestFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Serialization/Compression/LzmaEncoder.h"
#include "Testing/PeakAllocator.h"

namespace
{
// Objects must be deleted with the label they were created with, so these pointers may only hold
// codecs made with kMemTest.
struct DecompressorDeleter
{
    void operator()(IDecompressor* d) const { OrvixDelete(d, kMemTest); }
};
struct CompressorDeleter
{
    void operator()(ICompressor* c) const { OrvixDelete(c, kMemTest); }
};
typedef std::unique_ptr<IDecompressor, DecompressorDeleter> DecompressorPtr;
typedef std::unique_ptr<ICompressor, CompressorDeleter> CompressorPtr;

// Returns an empty vector when the file cannot be opened; the test that uses it asserts on that
// before decoding.
std::vector<uint8_t> ReadFixture(const char* name)
{
    std::string path = TestFixturePath(ORVIX_TEST_FIXTURES, name);
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

// Repeats an 11-character phrase but replaces each seventh byte with a pseudo-random one. The data
// therefore compresses well, yet a misplaced copy would show up in a comparison.
std::vector<uint8_t> Sample(size_t size)
{
    std::vector<uint8_t> data(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245 + 12345;
        data[i] = (i % 7 == 0) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("ring tower "[i % 11]);
    }
    return data;
}

// The 64 KiB dictionary limits how far back a match can reach, which lets other tests change the
// stored dictionary size without making the stream undecodable.
std::vector<uint8_t> Lzma(const std::vector<uint8_t>& data, bool endMark)
{
    dynamic_array<uint8_t> out(kMemTest);
    LzmaEncodeSettings settings;
    settings.writeEndMark = endMark;
    settings.dictionarySize = 1 << 16;
    EXPECT_TRUE(LzmaEncodeBlock(data.data(), data.size(), out, settings));
    return std::vector<uint8_t>(out.begin(), out.end());
}
} // namespace

TEST(Compression, FactoriesServeSupportedTypesAndReportTheRest)
{
    // One row per type code. Type 3 is the uneven one: it can be read, through the type 2
    // decompressor, but not written.
    struct Case
    {
        uint32_t type;
        bool decompressor;
        int32_t decompressorType; // -1: none
        const char* decompressMessage;
        bool compressor;
        const char* compressMessage;
    } cases[] = {
        {0, false, -1, nullptr, false, nullptr},
        {1, true, 1, nullptr, false, "Compressing this format (1) is not supported on this platform."},
        {2, true, 2, nullptr, true, nullptr},
        {3, true, 2, nullptr, false, "Compressing this format (3) is not supported on this platform."},
        {4, false, -1, "Decompressing this format (4) is not supported on this platform.", false,
            "Compressing this format (4) is not supported on this platform."},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture capture;
        DecompressorPtr d(CreateDecompressor(c.type, kMemTest));
        EXPECT_EQ(d != nullptr, c.decompressor) << c.type;
        if (d)
        {
            EXPECT_EQ(static_cast<int32_t>(d->GetCompressionType()), c.decompressorType);
        }
        std::string text = capture.Text();
        // When no message is expected, the search is for a byte that the output should not
        // contain, so both sides of the comparison are false. The check after it then requires
        // that nothing was printed.
        EXPECT_EQ(text.find(c.decompressMessage ? c.decompressMessage : "\x01") != std::string::npos, c.decompressMessage != nullptr) << text;
        if (!c.decompressMessage)
        {
            EXPECT_TRUE(capture.Lines().empty()) << c.type << text;
        }
        // Drops the decompressor's output so that the checks below see only what CreateCompressor
        // prints.
        capture.Clear();

        CompressorPtr k(CreateCompressor(c.type, kMemTest));
        EXPECT_EQ(k != nullptr, c.compressor) << c.type;
        text = capture.Text();
        if (c.compressMessage)
            EXPECT_NE(text.find(c.compressMessage), std::string::npos) << text;
        else
            EXPECT_TRUE(capture.Lines().empty()) << c.type << text;
    }
}

TEST(Compression, Lz4ReadsAHandMadeBlockAndRoundTrips)
{
    // Sequence 1: 4 literals "abcd", a match at offset 4 of length 20 (15 + 1 extra + 4);
    // sequence 2: 11 closing literals.
    const uint8_t block[] = {0x4F, 'a', 'b', 'c', 'd', 0x04, 0x00, 0x01, 0xB0, 'E', 'N', 'D', 'I', 'N', 'G', '1', '2', '3', '4', '5'};
    // The match is longer than its offset, so it copies bytes it has just written and repeats
    // "abcd" five times. The total is 4 + 20 + 11 = 35 bytes.
    const std::string expected = "abcd" + std::string("abcdabcdabcdabcdabcd") + "ENDING12345";
    DecompressorPtr d(CreateDecompressor(kCompressionLz4, kMemTest));
    char out[64];
    uint64_t in = sizeof(block), produced = expected.size();
    ASSERT_TRUE(d->Decompress(block, &in, out, &produced));
    EXPECT_EQ(std::string(out, produced), expected);
    EXPECT_EQ(in, sizeof(block));

    // Corrupt or cut blocks fail instead of producing garbage.
    for (size_t cut : {size_t(1), size_t(6), sizeof(block) - 1})
    {
        in = cut;
        // A failed decode sets this to 0, so the capacity has to be restored for each cut. The
        // cuts fall after the first token, between the two offset bytes, and one byte before the
        // end.
        produced = expected.size();
        EXPECT_FALSE(d->Decompress(block, &in, out, &produced)) << cut;
    }
    uint8_t badOffset[sizeof(block)];
    memcpy(badOffset, block, sizeof(block));
    // Index 5 is the low byte of the match offset, so the offset grows from 4 to 64 when only four
    // bytes have been written.
    badOffset[5] = 0x40; // offset before the start of the output
    in = sizeof(badOffset);
    produced = expected.size();
    EXPECT_FALSE(d->Decompress(badOffset, &in, out, &produced));

    CompressorPtr c(CreateCompressor(kCompressionLz4, kMemTest));
    std::vector<uint8_t> data = Sample(300000);
    // A buffer of the worst-case size means the compression below cannot fail for lack of room.
    std::vector<uint8_t> packed(c->MaxCompressedSize(static_cast<uint32_t>(data.size())));
    uint64_t packedSize = packed.size();
    ASSERT_TRUE(c->Compress(data.data(), data.size(), packed.data(), &packedSize, 0));
    EXPECT_LT(packedSize, data.size());
    std::vector<uint8_t> back(data.size());
    in = packedSize;
    produced = back.size();
    ASSERT_TRUE(d->Decompress(packed.data(), &in, back.data(), &produced));
    EXPECT_EQ(produced, data.size());
    EXPECT_EQ(back, data);
    // An output buffer one byte short is a failure, not a partial success.
    produced = back.size() - 1;
    EXPECT_FALSE(d->Decompress(packed.data(), &in, back.data(), &produced));
}

TEST(Compression, Lz4RefusesSizesPastTheSignedLimit)
{
    CompressorPtr c(CreateCompressor(kCompressionLz4, kMemTest));
    DecompressorPtr d(CreateDecompressor(kCompressionLz4, kMemTest));
    char buffer[16] = {};
    uint64_t capacity = sizeof(buffer);
    // This is 0x7FFFFFFF, one more than kLz4MaxSize. The size check comes before any access, so
    // claiming this length for a 16-byte buffer reads nothing.
    EXPECT_FALSE(c->Compress(buffer, 2147483647ull, buffer, &capacity, 0));
    EXPECT_EQ(capacity, sizeof(buffer)) << "sizes untouched";
    uint64_t source = 4, huge = 2147483647ull;
    EXPECT_FALSE(d->Decompress(buffer, &source, buffer, &huge));
    EXPECT_EQ(huge, 2147483647ull);
    // Still below the signed limit, but above LZ4_MAX_INPUT_SIZE, so no bound can be given.
    EXPECT_EQ(c->MaxCompressedSize(0x7F000001u), 0u);
    void* state = nullptr;
    EXPECT_FALSE(c->CreateStreamState(&state, 0));
    EXPECT_FALSE(d->CreateStreamState(&state, kStreamOutputUnknown));
}

TEST(Compression, LzmaReadsAnIndependentlyMadeBlock)
{
    std::vector<uint8_t> block = ReadFixture("independent.lzma");
    std::vector<uint8_t> raw = ReadFixture("independent.raw");
    ASSERT_FALSE(block.empty());
    ASSERT_FALSE(raw.empty());
    DecompressorPtr d(CreateDecompressor(kCompressionLzma, kMemTest));
    std::vector<uint8_t> out(raw.size());
    uint64_t in = block.size(), produced = out.size();
    ASSERT_TRUE(d->Decompress(block.data(), &in, out.data(), &produced));
    EXPECT_EQ(produced, raw.size());
    EXPECT_EQ(out, raw);
    // Not an equality, because the decoder may stop as soon as the output is full and leave
    // trailing bytes unread.
    EXPECT_LE(in, block.size());
}

TEST(Compression, LzmaOneShotWithAndWithoutEndMark)
{
    std::vector<uint8_t> data = Sample(100000);
    DecompressorPtr d(CreateDecompressor(kCompressionLzma, kMemTest));
    for (bool endMark : {true, false})
    {
        std::vector<uint8_t> block = Lzma(data, endMark);
        std::vector<uint8_t> out(data.size());
        uint64_t in = block.size(), produced = out.size();
        ASSERT_TRUE(d->Decompress(block.data(), &in, out.data(), &produced)) << endMark;
        EXPECT_EQ(out, data);
        // With a full output the decoder may stop before the end mark.
        EXPECT_LE(in, block.size());
        if (!endMark)
        {
            // Without an end mark there is nothing after the coded data, so filling the output
            // uses up the whole block.
            EXPECT_EQ(in, block.size());
        }

        // A block cut short fails rather than leaving the rest of the output unwritten.
        in = block.size() / 2;
        produced = out.size();
        EXPECT_FALSE(d->Decompress(block.data(), &in, out.data(), &produced)) << endMark;
    }
    // One byte less than the properties need, so the call is refused before LZMA sees it.
    uint8_t tiny[4] = {0x5D, 0, 0, 1};
    uint64_t in = sizeof(tiny), produced = 0;
    EXPECT_FALSE(d->Decompress(tiny, &in, tiny, &produced));
    // The first properties byte must be below 9 * 5 * 5 = 225 to be valid, so 0xFF is rejected
    // before any output is written.
    uint8_t badProps[16] = {0xFF, 0, 0, 1, 0};
    in = sizeof(badProps);
    produced = sizeof(badProps);
    EXPECT_FALSE(d->Decompress(badProps, &in, badProps, &produced));
}

TEST(Compression, LzmaStreamInPiecesMatchesOneCall)
{
    std::vector<uint8_t> data = Sample(200000);
    DecompressorPtr d(CreateDecompressor(kCompressionLzma, kMemTest));
    void* state = nullptr;
    ASSERT_TRUE(d->CreateStreamState(&state, kStreamOutputUnknown));

    std::vector<uint8_t> block = Lzma(data, true);
    uint8_t scratch[8];
    uint64_t in = 4, out = sizeof(scratch);
    EXPECT_FALSE(d->DecompressStream(state, block.data(), &in, scratch, &out, false)) << "four bytes cannot hold the properties";

    // The smallest piece just holds the properties, so the first call consumes five bytes and
    // produces nothing. The same state serves all three sizes, and also the failed call above, and
    // is reset at the top of each pass.
    for (size_t piece : {size_t(5), size_t(1000), size_t(65536)})
    {
        ASSERT_TRUE(d->CreateStreamState(&state, data.size())) << "reset for a new stream";
        std::vector<uint8_t> result(data.size());
        size_t consumed = 0, produced = 0;
        while (produced < data.size())
        {
            uint64_t available = std::min(piece, block.size() - consumed);
            uint64_t window = std::min<size_t>(4096, data.size() - produced);
            // Finish is requested only when this call offers both the last of the input and the
            // last of the output space; any earlier and the decoder would be asked to end in the
            // middle of the stream.
            bool last = consumed + available == block.size() && produced + window == data.size();
            ASSERT_TRUE(d->DecompressStream(state, block.data() + consumed, &available, result.data() + produced, &window, last));
            // A call may succeed without moving at all, and without this check such a case would
            // loop forever.
            ASSERT_TRUE(available > 0 || window > 0) << "no progress at " << consumed;
            consumed += available;
            produced += window;
        }
        EXPECT_EQ(result, data) << piece;
    }
    d->DestroyStreamState(state);
}

TEST(Compression, LzmaStreamCapsAHugeStoredDictionary)
{
    std::vector<uint8_t> data = Sample(50000);
    std::vector<uint8_t> block = Lzma(data, true);
    // Claim a 4 GiB dictionary; the stream only reaches 64 KiB back, so it still decodes.
    block[1] = block[2] = block[3] = block[4] = 0xFF;
    DecompressorPtr d(CreateDecompressor(kCompressionLzma, kMemTest));
    void* state = nullptr;
    // With the output length unknown, only the fixed cap of 256 MiB limits the window.
    ASSERT_TRUE(d->CreateStreamState(&state, kStreamOutputUnknown));
    std::vector<uint8_t> out(data.size());
    uint64_t in = block.size(), produced = out.size();
    ASSERT_TRUE(d->DecompressStream(state, block.data(), &in, out.data(), &produced, true));
    EXPECT_EQ(produced, data.size());
    EXPECT_EQ(out, data);
    d->DestroyStreamState(state);
}


TEST(Compression, LzmaStreamMemoryIsFileMemoryBoundedByWhatTheStreamCanProduce)
{
    // Tiny streams whose properties claim a 4 GiB dictionary: the window the decoder allocates is the
    // smaller of the claim, the stream's known length and the cap. The rest is the coder's
    // probabilities (about 16 KiB with the usual literal settings) and the state record. All of it is
    // file memory; the decompressor's own label holds nothing but the decompressor.
    const uint64_t probabilities = 17u << 10;
    // The window never goes below the decoder's minimum of 4096, so lengths 8 and 1000 share the
    // bound 4096 + 17408 = 21504. The third row allows 100000 + 17408 = 117408, and the last, with
    // no known length, allows the full cap.
    const struct
    {
        size_t length;
        uint64_t limit;
        uint64_t heldBelow;
    } cases[] = {
        {8, 8, 4096 + probabilities},
        {1000, 1000, 4096 + probabilities},
        {100000, 100000, 100000 + probabilities},
        {100000, kStreamOutputUnknown, uint64_t(kLzmaMaxStreamDictionary) + probabilities},
    };
    BaseAllocator* file = GetAllocatorForLabel(kMemFile);
    for (const auto& c : cases)
    {
        std::vector<uint8_t> data = Sample(c.length);
        std::vector<uint8_t> block = Lzma(data, true);
        block[1] = block[2] = block[3] = block[4] = 0xFF;
        PeakAllocator peak;
        MemoryLabel label = CreateCustomMemoryLabel(&peak);
        ASSERT_GE(label, kMemFirstCustomLabel);
        {
            IDecompressor* d = CreateDecompressor(kCompressionLzma, label);
            // Measured before any stream exists, so it is the size of the decompressor object
            // alone.
            const uint64_t object = peak.GetAllocatedMemorySize();
            std::vector<uint8_t> out(data.size());
            // The later checks use differences from this value, because other code may already
            // hold file memory.
            const uint64_t before = file->GetAllocatedMemorySize();
            void* state = nullptr;
            ASSERT_TRUE(d->CreateStreamState(&state, c.limit));
            uint64_t in = block.size(), produced = out.size();
            EXPECT_TRUE(d->DecompressStream(state, block.data(), &in, out.data(), &produced, true)) << c.length;
            EXPECT_EQ(out, data) << c.length;
            const uint64_t held = file->GetAllocatedMemorySize() - before;
            // The lower bound shows that the decoder's tables really are counted under the file
            // label; without it, the upper bound would also pass if they were allocated elsewhere.
            EXPECT_GT(held, probabilities / 2) << c.length;
            EXPECT_LT(held, c.heldBelow) << c.length << " limit " << c.limit;
            // A reset lets the buffers go; only the record stays until it is destroyed.
            ASSERT_TRUE(d->CreateStreamState(&state, c.limit));
            // The reset frees the window and probabilities and allocates no new ones until data
            // arrives, so only the small state record is left.
            EXPECT_LT(file->GetAllocatedMemorySize() - before, 1024u) << c.length;
            d->DestroyStreamState(state);
            EXPECT_EQ(file->GetAllocatedMemorySize(), before) << c.length;
            // The peak still equals the object's size, so nothing was taken from the
            // decompressor's own label during the decode, not even briefly.
            EXPECT_EQ(peak.GetPeakAllocatedMemorySize(), object) << c.length;
            OrvixDelete(d, label);
        }
        EXPECT_EQ(peak.GetAllocatedMemorySize(), 0u);
        // Released while the allocator behind the label is still in scope, and after the check
        // that nothing is left allocated in it.
        ReleaseCustomMemoryLabel(label);
    }
}
