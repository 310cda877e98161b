/*
 * Checks the bit stream from the outside: exact bytes after a write, values after a round trip,
 * and the behaviour of reads that ask for more than is there. The streams are filled by the write
 * calls or built over a fixed byte array, and Bytes gives the used part for comparison. Refused
 * reads must return false and leave the caller's variable as it was.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Host/Net/BitStream.h"

using host::net::BitStream;

namespace
{
std::vector<uint8_t> Bytes(const BitStream& s)
{
    return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
}

TEST(BitStream, BitsGoMostSignificantFirstAndScalarsBigEndian)
{
    BitStream s;
    s.WriteBit(true);
    s.WriteBit(false);
    s.WriteBit(true);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0xA0}));
    // The scalar starts right after the three bits already written, without padding to a byte: 101
    // followed by 0x1234 gives 10100010 01000110 100, which is 0xA2 0x46 0x80 once the last byte
    // is filled with zeros.
    s.Write(static_cast<uint16_t>(0x1234));
    EXPECT_EQ(s.GetNumberOfBitsUsed(), 19u);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0xA2, 0x46, 0x80}));

    BitStream t;
    t.Write(static_cast<uint32_t>(0x01020304));
    t.Write(1.0f);
    t.Write(static_cast<uint64_t>(0x0A0B0C0D0E0F1011ull));
    EXPECT_EQ(Bytes(t), (std::vector<uint8_t>{1, 2, 3, 4, 0x3F, 0x80, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}));
    uint32_t a = 0;
    float f = 0;
    uint64_t b = 0;
    ASSERT_TRUE(t.Read(a) && t.Read(f) && t.Read(b));
    EXPECT_EQ(a, 0x01020304u);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(b, 0x0A0B0C0D0E0F1011ull);
}

TEST(BitStream, RawFieldsTakeTheLowByteFirst)
{
    BitStream s;
    s.WriteRawField(0x3FF, 10); // byte 0xFF as 8 bits, then the low 2 bits of 0x03
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0xFF, 0xC0}));
    BitStream t;
    // 14 bits split into 0x34 as a full byte and then the low 6 bits of 0x12.
    t.WriteRawField(0x1234, 14);
    uint32_t v = 0;
    ASSERT_TRUE(t.ReadRawField(v, 14));
    EXPECT_EQ(v, 0x1234u);
}

TEST(BitStream, ReadsPastTheEndFailAndLeaveTheDestination)
{
    const uint8_t received[] = {0xFF, 0x01};
    BitStream s(received, sizeof(received));
    uint32_t wide = 77;
    EXPECT_FALSE(s.Read(wide));
    EXPECT_EQ(wide, 77u);
    uint16_t narrow = 0;
    // The refused 32-bit read must not have moved the read position, so both bytes are still here
    // to form 0xFF01.
    EXPECT_TRUE(s.Read(narrow));
    EXPECT_EQ(narrow, 0xFF01);
    bool bit = true;
    EXPECT_FALSE(s.ReadBit(bit));
    EXPECT_TRUE(bit);
    uint8_t bytes[2] = {9, 9};
    s.ResetReadPointer();
    EXPECT_FALSE(s.ReadBytes(bytes, 3));
    EXPECT_EQ(bytes[0], 9);
    uint32_t field = 5;
    // One bit more than the 16 the stream holds.
    EXPECT_FALSE(s.ReadRawField(field, 17));
    EXPECT_EQ(field, 5u);
}

TEST(BitStream, CompressedStringsRoundTripAndRefuseWhatDoesNotFit)
{
    const char* texts[] = {"", "Player 1", "caf\xc3\xa9"};
    for (const char* text : texts)
    {
        BitStream s;
        host::net::EncodeString(text, 64, s);
        char out[64];
        ASSERT_TRUE(host::net::DecodeString(out, sizeof(out), s)) << text;
        EXPECT_STREQ(out, text);
    }
    BitStream s;
    host::net::EncodeString("too long for the buffer", 64, s);
    char small[8];
    EXPECT_FALSE(host::net::DecodeString(small, sizeof(small), s));
    const uint8_t cut[] = {0x00, 0x05, 0x00}; // says 5 characters, holds one and a bit
    BitStream truncated(cut, sizeof(cut));
    char out[16];
    EXPECT_FALSE(host::net::DecodeString(out, sizeof(out), truncated));
}
} // namespace
