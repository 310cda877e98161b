/*
 * Packs values into a byte vector bit by bit and reads them back through a separate offset, so
 * writing and reading can share one stream. Writes funnel down to WriteBit and reads to ReadBit;
 * multi-bit reads check the unread count first, which lets their inner loops ignore results. The
 * string functions at the end build on these calls and must consume exactly the bits their encoder
 * wrote.
 */
#include "Host/Net/BitStream.h"

#include <chrono>

namespace host
{
namespace net
{
BitStream::BitStream(const uint8_t* data, size_t byteCount) : m_Data(data, data + byteCount)
{
    m_BitsWritten = static_cast<uint32_t>(byteCount * 8);
}

void BitStream::WriteBit(bool bit)
{
    // A byte is added only on a byte boundary and starts at zero, so clear bits need no store. Bit
    // 10 lands in byte 1 under mask 0x20.
    if (m_BitsWritten % 8 == 0)
        m_Data.push_back(0);
    if (bit)
        m_Data[m_BitsWritten / 8] |= static_cast<uint8_t>(0x80u >> (m_BitsWritten % 8));
    ++m_BitsWritten;
}

void BitStream::WriteBitsOfValue(uint64_t value, uint32_t bitCount)
{
    for (uint32_t i = bitCount; i-- > 0;)
        WriteBit(((value >> i) & 1u) != 0);
}

void BitStream::Write(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    Write(bits);
}

void BitStream::WriteBytes(const void* data, size_t count)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i)
        Write(bytes[i]);
}

void BitStream::WriteRawField(uint32_t value, uint32_t bitCount)
{
    // With bitCount 12 and value 0xABC, 0xBC goes out in 8 bits, then 0xA in 4.
    uint32_t byte = 0;
    for (; bitCount >= 8; bitCount -= 8, ++byte)
        WriteBitsOfValue((value >> (8 * byte)) & 0xFFu, 8);
    if (bitCount != 0)
        WriteBitsOfValue((value >> (8 * byte)) & ((1u << bitCount) - 1u), bitCount);
}

bool BitStream::IgnoreBits(uint32_t count)
{
    // Comparing with the remainder avoids a sum that could wrap for a huge count.
    if (GetNumberOfUnreadBits() < count)
        return false;
    m_ReadOffset += count;
    return true;
}

void BitStream::Assign(const uint8_t* data, uint32_t bitCount)
{
    const size_t bytes = (static_cast<size_t>(bitCount) + 7) / 8;
    m_Data.assign(data, data + bytes);
    // WriteBit ORs into the last byte, so stray bits there would corrupt later writes. For 10
    // bits, two bytes are kept and the second is masked with 0xC0.
    if (bitCount % 8 != 0)
        m_Data.back() &= static_cast<uint8_t>(0xFFu << (8 - bitCount % 8));
    m_BitsWritten = bitCount;
    m_ReadOffset = 0;
}

bool BitStream::ReadBit(bool& bit)
{
    if (m_ReadOffset >= m_BitsWritten)
        return false;
    bit = (m_Data[m_ReadOffset / 8] & (0x80u >> (m_ReadOffset % 8))) != 0;
    ++m_ReadOffset;
    return true;
}

bool BitStream::ReadBitsOfValue(uint64_t& value, uint32_t bitCount)
{
    if (bitCount > 64 || GetNumberOfUnreadBits() < bitCount)
        return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < bitCount; ++i)
    {
        bool bit = false;
        ReadBit(bit);
        v = (v << 1) | (bit ? 1u : 0u);
    }
    value = v;
    return true;
}

bool BitStream::Read(int32_t& value)
{
    uint32_t v;
    if (!Read(v))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool BitStream::Read(float& value)
{
    uint32_t bits;
    if (!Read(bits))
        return false;
    memcpy(&value, &bits, 4);
    return true;
}

bool BitStream::ReadBytes(void* out, size_t count)
{
    // Dividing the unread bits, not multiplying count, keeps a large count from overflowing.
    if (GetNumberOfUnreadBits() / 8 < count)
        return false;
    uint8_t* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i)
        Read(bytes[i]);
    return true;
}

bool BitStream::ReadRawField(uint32_t& value, uint32_t bitCount)
{
    if (bitCount > 32 || GetNumberOfUnreadBits() < bitCount)
        return false;
    uint32_t v = 0;
    uint32_t byte = 0;
    uint64_t part = 0;
    for (; bitCount >= 8; bitCount -= 8, ++byte)
    {
        ReadBitsOfValue(part, 8);
        v |= static_cast<uint32_t>(part) << (8 * byte);
    }
    if (bitCount != 0)
    {
        ReadBitsOfValue(part, bitCount);
        v |= static_cast<uint32_t>(part) << (8 * byte);
    }
    value = v;
    return true;
}

uint64_t GetTimeMS()
{
    // A steady clock has no calendar meaning; only differences between two results are useful.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void EncodeString(const char* text, uint32_t maxCharacters, BitStream& out)
{
    const uint32_t length = static_cast<uint32_t>(strnlen(text, maxCharacters));
    // One byte of 0x80 or above switches the whole text to 8 bits. "abc" takes 16 + 1 + 21 = 38
    // bits.
    bool ascii = true;
    for (uint32_t i = 0; i < length; ++i)
        ascii = ascii && static_cast<uint8_t>(text[i]) < 0x80;
    out.Write(static_cast<uint16_t>(length));
    out.WriteBit(!ascii);
    for (uint32_t i = 0; i < length; ++i)
        out.WriteBitsOfValue(static_cast<uint8_t>(text[i]), ascii ? 7 : 8);
}

namespace
{
bool Decode(char* out, uint32_t maxCharacters, BitStream& in, bool truncate)
{
    uint16_t length = 0;
    bool wide = false;
    if (maxCharacters == 0 || !in.Read(length) || !in.ReadBit(wide))
        return false;
    const uint32_t width = wide ? 8 : 7;
    if ((length >= maxCharacters && !truncate) || in.GetNumberOfUnreadBits() < length * width)
        return false;
    // One place is kept for the terminator. Truncating "hello" into 4 characters stores "hel" yet
    // still reads all 35 character bits.
    const uint32_t kept = length < maxCharacters ? length : maxCharacters - 1;
    for (uint32_t i = 0; i < length; ++i)
    {
        uint64_t c = 0;
        in.ReadBitsOfValue(c, width);
        if (i < kept)
            out[i] = static_cast<char>(c);
    }
    out[kept] = 0;
    return true;
}
} // namespace

bool DecodeString(char* out, uint32_t maxCharacters, BitStream& in) { return Decode(out, maxCharacters, in, false); }

bool DecodeStringTruncating(char* out, uint32_t maxCharacters, BitStream& in) { return Decode(out, maxCharacters, in, true); }
} // namespace net
} // namespace host
