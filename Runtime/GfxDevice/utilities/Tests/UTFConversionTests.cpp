/*
 * Checks text conversion between UTF-8, UTF-16 and UTF-32 at two levels. To16 and To32 drive the
 * whole-buffer functions, which report success and a unit count, while ConvertersStopWhereTheyMust
 * drives the lower converters, which advance the caller's source and target pointers and return a
 * reason for stopping. The last test covers the CoreString entry point, which fills an array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/utilities/UTFConversion.h"

namespace
{
// Units are widened to 32 bits so that both decoders' results can be compared in the same way.
struct Decoded
{
    bool ok;
    std::vector<uint32_t> units;
};

Decoded To16(const std::string& bytes)
{
    // A guard unit after the room the caller must give shows any write past it.
    std::vector<uint16_t> out(bytes.size() + 1, 0xBEEF);
    // The call has to overwrite 99 even when it fails, since the count decides how much of the
    // buffer is returned.
    size_t count = 99;
    const bool ok = UTF8ToUTF16(bytes.data(), bytes.size(), out.data(), &count);
    EXPECT_EQ(out[bytes.size()], 0xBEEF);
    return {ok, std::vector<uint32_t>(out.begin(), out.begin() + static_cast<long>(count))};
}

Decoded To32(const std::string& bytes)
{
    std::vector<uint32_t> out(bytes.size() + 1, 0xBEEF);
    size_t count = 99;
    const bool ok = UTF8ToUTF32(bytes.data(), bytes.size(), out.data(), &count);
    EXPECT_EQ(out[bytes.size()], 0xBEEFu);
    return {ok, std::vector<uint32_t>(out.begin(), out.begin() + static_cast<long>(count))};
}

TEST(UTFConversionTest, UTF8Decoding)
{
    struct Case
    {
        std::string bytes;
        bool ok;
        std::vector<uint32_t> utf16, utf32;
    };
    // A sequence cut off by the end of the input counts as success and is dropped, so "abc" plus
    // two bytes of a three-byte form gives just "abc". Malformed input fails with a count of 0,
    // even after good text: "a" before a lone continuation byte is not reported.
    const Case cases[] = {
        {"", true, {}, {}},
        {"\xC3\xA9", true, {0xE9}, {0xE9}},
        {"\xE2\x82\xAC", true, {0x20AC}, {0x20AC}},
        {"\xF0\x9F\x98\x80", true, {0xFFFD}, {0xF600}},
        {"abc\xE2\x82", true, {'a', 'b', 'c'}, {'a', 'b', 'c'}},
        {"\xF4", true, {}, {}},
        {"\xC0\x80", false, {}, {}},          // overlong
        {"\xE0\x80\x80", false, {}, {}},      // overlong three bytes
        {"\xED\xA0\x80", false, {}, {}},      // encoded surrogate
        {"\xF4\x90\x80\x80", false, {}, {}},  // above U+10FFFF
        {"\xED\x41\x41", false, {}, {}},      // a continuation byte that is not one
        {"a\x80", false, {}, {}},             // lone continuation byte
        {"\xF8\x88\x80\x80\x80", false, {}, {}}, // five-byte form
        {"\xFE", true, {}, {}},               // a six-byte lead at the end is a cut-off sequence
    };
    for (const Case& c : cases)
    {
        const Decoded d16 = To16(c.bytes);
        EXPECT_EQ(d16.ok, c.ok);
        EXPECT_EQ(d16.units, c.utf16);
        const Decoded d32 = To32(c.bytes);
        EXPECT_EQ(d32.ok, c.ok);
        EXPECT_EQ(d32.units, c.utf32);
    }
}

TEST(UTFConversionTest, UTF16Encoding)
{
    struct Case
    {
        std::vector<uint16_t> units;
        std::string bytes;
    };
    // The pair D83D DE00 joins to U+1F600 and takes four bytes. A lone surrogate is not refused
    // here but written as a three-byte form, and the unit after it is kept.
    const Case cases[] = {
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xD83D}, "\xED\xA0\xBD"},
        {{0xDE00}, "\xED\xB8\x80"},
        {{0xD83D, 'x'}, "\xED\xA0\xBDx"},
        {{'A', 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
        {{}, ""},
    };
    for (const Case& c : cases)
    {
        // Four bytes per unit is ample room, so only the first count bytes are compared.
        std::string out(c.units.size() * 4, '\0');
        size_t count = 99;
        EXPECT_TRUE(UTF16ToUTF8(c.units.data(), c.units.size(), out.data(), &count));
        EXPECT_EQ(out.substr(0, count), c.bytes);
    }
}

TEST(UTFConversionTest, ConvertersStopWhereTheyMust)
{
    // A full target stops before the code point, leaving both positions there.
    const uint16_t units[] = {'a', 0x20AC};
    uint8_t out[3];
    const uint16_t* s = units;
    uint8_t* t = out;
    // After "a" two of the three bytes remain, but U+20AC needs three. Nothing of it may be
    // written.
    EXPECT_EQ(ConvertUTF16ToUTF8(&s, units + 2, &t, out + 3, true), kUTFTargetExhausted);
    EXPECT_EQ(s, units + 1);
    EXPECT_EQ(t, out + 1);
    // Strict mode refuses lone surrogates and leaves the source at them.
    const uint16_t lone[] = {'a', 0xDC00};
    // The converter moved both pointers, so they are set back before the next call.
    s = lone;
    t = out;
    EXPECT_EQ(ConvertUTF16ToUTF8(&s, lone + 2, &t, out + 3, false), kUTFSourceIllegal);
    EXPECT_EQ(s, lone + 1);

    const uint8_t bad[] = {'a', 'b', 0xC0, 0x80};
    const uint8_t* b = bad;
    uint16_t wide[4];
    uint16_t* w = wide;
    EXPECT_EQ(ConvertUTF8ToUTF16(&b, bad + 4, &w, wide + 4, true), kUTFSourceIllegal);
    // The two good letters stay converted and the source rests on the 0xC0 byte.
    EXPECT_EQ(b, bad + 2);
    EXPECT_EQ(w, wide + 2);
    const uint8_t surrogate[] = {0xED, 0xA0, 0x80};
    b = surrogate;
    w = wide;
    EXPECT_EQ(ConvertUTF8ToUTF16(&b, surrogate + 3, &w, wide + 4, false), kUTFSourceIllegal);
    EXPECT_EQ(b, surrogate);
    const uint8_t cut[] = {'x', 0xE2, 0x82};
    b = cut;
    w = wide;
    // Here a cut-off sequence has its own result, distinct from illegal input. The source stays at
    // the lead byte, so a caller could resume from there once more bytes arrive.
    EXPECT_EQ(ConvertUTF8ToUTF16(&b, cut + 3, &w, wide + 4, true), kUTFSourceExhausted);
    EXPECT_EQ(b, cut + 1);
}

TEST(UTFConversionTest, CoreStringToUnits)
{
    dynamic_array<uint32_t> units;
    EXPECT_TRUE(CoreStringToUTF32Array(CoreString("h\xC3\xA9!"), units));
    EXPECT_EQ(std::vector<uint32_t>(units.begin(), units.end()), (std::vector<uint32_t>{'h', 0xE9, '!'}));
    EXPECT_FALSE(CoreStringToUTF32Array(CoreString("\xC1\xBF"), units));
    // The array held three units from the call before, so size 0 shows that a failure clears it.
    EXPECT_EQ(units.size(), 0u);
}
} // namespace
