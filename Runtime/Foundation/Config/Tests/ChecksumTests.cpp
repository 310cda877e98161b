/*
 * Tests the checksum, the property name hash built on it, and Base64 encoding. zlib's crc32 serves
 * as the independent reference for the first two, so a mistake shared by the engine's own
 * functions would still show. The Base64 cases compare complete output text, separators included.
 */
#include "Runtime/Foundation/Config/CRC32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

#include "Runtime/Foundation/Config/Base64.h"
#include "Runtime/Foundation/Config/PropertyNameHash.h"

TEST(CRC32, CheckValueAndTable)
{
    EXPECT_EQ(CRC32Compute("123456789", 9), 0xCBF43926u);
    // With no bytes the initial value is only inverted, and ~0xFFFFFFFF is 0.
    EXPECT_EQ(CRC32Compute("", 0), 0u);
    EXPECT_EQ(CRC32Init(), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32Finish(0x12345678u), 0xEDCBA987u);
    const uint32_t* table = CRC32Table();
    EXPECT_EQ(table[0], 0u);
    // 128 is shifted down to 1 in seven steps, and the eighth shifts that bit out and leaves the
    // bare polynomial.
    EXPECT_EQ(table[128], 0xEDB88320u);
}

// Every length from 0 to 300 at every start offset within a word, in one piece and split at every point,
// against zlib: covers the 8-byte blocks, the tails and the running value carried between calls.
TEST(CRC32, MatchesZlibAcrossLengthsAlignmentsAndSplits)
{
    // The 8 extra bytes leave room for the start offsets.
    std::vector<unsigned char> data(4096 + 8);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (unsigned char& b : data)
    {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    for (size_t offset = 0; offset < 8; ++offset)
    {
        for (size_t length = 0; length <= 300; ++length)
        {
            const unsigned char* p = data.data() + offset;
            const uint32_t expected = static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(length)));
            ASSERT_EQ(CRC32Compute(p, length), expected) << offset << "+" << length;
            // Splits run from one offset only; p + split already makes the second piece start at
            // every alignment.
            if (offset == 0)
            {
                for (size_t split = 0; split <= length; ++split)
                {
                    // The value between the two calls is the raw register; CRC32Finish comes once,
                    // after the last piece.
                    uint32_t crc = CRC32Update(CRC32Init(), p, split);
                    crc = CRC32Finish(CRC32Update(crc, p + split, length - split));
                    ASSERT_EQ(crc, expected) << length << " split at " << split;
                }
            }
        }
    }
    EXPECT_EQ(CRC32Compute(data.data(), 4096), static_cast<uint32_t>(crc32(0L, data.data(), 4096)));
}

// Each case gives one name in both encodings, and both functions must match zlib over the UTF-8
// bytes. Unpaired surrogates are expected as EF BF BD, the UTF-8 form of U+FFFD.
TEST(PropertyNameHash, IsTheCRC32OfTheUTF8Text)
{
    struct Case { std::u16string utf16; std::string utf8; };
    const Case cases[] = {
        {u"_MainTex", "_MainTex"},
        {u"", ""},
        {u"_Farbe\u00e9", "_Farbe\xc3\xa9"},                    // two-byte form
        {u"\u8272\u5f69", "\xe8\x89\xb2\xe5\xbd\xa9"},          // three-byte form
        {u"x\U0001F600", "x\xf0\x9f\x98\x80"},                  // surrogate pair
        {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xef\xbf\xbd" "b"}, // unpaired high surrogate
        {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},  // lone low surrogate
        {std::u16string(u"z") + char16_t(0xD83D), "z\xef\xbf\xbd"}, // high surrogate at the end
    };
    for (const Case& c : cases)
    {
        const int32_t expected = static_cast<int32_t>(crc32(0L, reinterpret_cast<const Bytef*>(c.utf8.data()),
            static_cast<uInt>(c.utf8.size())));
        EXPECT_EQ(PropertyNameHashFromUTF16(c.utf16.data(), static_cast<int32_t>(c.utf16.size())), expected) << c.utf8;
        EXPECT_EQ(PropertyNameHashFromUTF8(c.utf8.data(), c.utf8.size()), expected) << c.utf8;
    }
    // A null pointer gives 0 even with a length of 5.
    EXPECT_EQ(PropertyNameHashFromUTF16(nullptr, 5), 0);
    EXPECT_EQ(PropertyNameHashFromUTF8(nullptr, 5), 0);
}

namespace
{
std::string Encode(const std::string& bytes, int32_t lineLength, const char* separator)
{
    // Starts with old content to show that encoding replaces it; the empty input case would
    // otherwise return "stale".
    CoreString out("stale");
    Base64Encode(bytes.data(), bytes.size(), out, lineLength, CoreString(separator));
    return std::string(out.c_str(), out.size());
}
}

TEST(Base64, StandardVectorsEndWithOneSeparator)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"", ""}, {"f", "Zg==\n"}, {"fo", "Zm8=\n"}, {"foo", "Zm9v\n"}, {"foob", "Zm9vYg==\n"},
        {"fooba", "Zm9vYmE=\n"}, {"foobar", "Zm9vYmFy\n"}, {"abc", "YWJj\n"}, {"ab", "YWI=\n"}};
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.in, 2147483647, "\n"), c.out) << c.in;
    // The explicit length keeps the zero byte. The bits split into 62, 63, 60 and 0, which are
    // '+', '/', '8' and 'A'.
    EXPECT_EQ(Encode(std::string("\xfb\xff\x00", 3), 2147483647, ""), "+/8A");
}

// Nine input bytes give three groups of four characters. The line length is rounded down to whole
// groups, so 9 breaks after 8 characters, just as 8 does.
TEST(Base64, LinesBreakAfterLineLengthOverFourGroups)
{
    struct Case { int32_t lineLength; const char* separator; const char* out; };
    const Case cases[] = {
        {8, "\r\n", "Zm9vYmFy\r\nYWJj\r\n"},
        {9, "|", "Zm9vYmFy|YWJj|"},         // a partial group never starts a line early
        {4, "|", "Zm9v|YmFy|YWJj|"},
        {3, "|", "Zm9vYmFyYWJj|"},          // below one group: a single line
        {0, "|", "Zm9vYmFyYWJj|"},
        {-1, "|", "Zm9vYmFyYWJj|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode("foobarabc", c.lineLength, c.separator), c.out) << c.lineLength;

    // The analytics client's shape: 480 bytes on one line closed by a newline.
    std::string out = Encode(std::string(480, '\x5a'), 2147483647, "\n");
    // 480 / 3 * 4 = 640 characters, plus the newline at index 640.
    EXPECT_EQ(out.size(), 641u);
    EXPECT_EQ(out.find('\n'), 640u);
}
