#pragma once
// The networking kit's bit stream: bits packed most significant first into bytes, multi-byte scalars
// big-endian. Every read is bounded by the bits written: a read past the end fails and leaves its
// destination as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace host
{
namespace net
{
class BitStream
{
public:
    BitStream() = default;
    // A stream over a copy of received bytes, read from its first bit.
    BitStream(const uint8_t* data, size_t byteCount);

    void WriteBit(bool bit);
    // The low bitCount bits of the value, most significant of them first (bitCount <= 64).
    void WriteBitsOfValue(uint64_t value, uint32_t bitCount);
    void Write(uint8_t value) { WriteBitsOfValue(value, 8); }
    void Write(uint16_t value) { WriteBitsOfValue(value, 16); }
    void Write(uint32_t value) { WriteBitsOfValue(value, 32); }
    void Write(uint64_t value) { WriteBitsOfValue(value, 64); }
    void Write(int32_t value) { WriteBitsOfValue(static_cast<uint32_t>(value), 32); }
    void Write(float value);
    void WriteBytes(const void* data, size_t count);
    // A field of bitCount bits taken from the value's bytes, least significant byte first: full bytes as
    // 8 bits each, then the remaining low bits of the next byte.
    void WriteRawField(uint32_t value, uint32_t bitCount);

    bool ReadBit(bool& bit);
    bool ReadBitsOfValue(uint64_t& value, uint32_t bitCount);
    bool Read(uint8_t& value) { return ReadScalar(value, 8); }
    bool Read(uint16_t& value) { return ReadScalar(value, 16); }
    bool Read(uint32_t& value) { return ReadScalar(value, 32); }
    bool Read(uint64_t& value) { return ReadScalar(value, 64); }
    bool Read(int32_t& value);
    bool Read(float& value);
    bool ReadBytes(void* out, size_t count);
    bool ReadRawField(uint32_t& value, uint32_t bitCount);

    // Empties the stream for a new message.
    void Reset()
    {
        m_Data.clear();
        m_BitsWritten = m_ReadOffset = 0;
    }
    // Skips unread bits; false (and nothing skipped) when fewer remain.
    bool IgnoreBits(uint32_t count);
    // The first bitCount bits of data, read from the start.
    void Assign(const uint8_t* data, uint32_t bitCount);

    uint32_t GetNumberOfBitsUsed() const { return m_BitsWritten; }
    uint32_t GetNumberOfBytesUsed() const { return (m_BitsWritten + 7) / 8; }
    uint32_t GetNumberOfUnreadBits() const { return m_BitsWritten - m_ReadOffset; }
    uint32_t GetReadOffset() const { return m_ReadOffset; }
    void ResetReadPointer() { m_ReadOffset = 0; }
    const uint8_t* GetData() const { return m_Data.data(); }

private:
    template<class T>
    bool ReadScalar(T& value, uint32_t bits)
    {
        uint64_t v = 0;
        if (!ReadBitsOfValue(v, bits))
            return false;
        value = static_cast<T>(v);
        return true;
    }

    std::vector<uint8_t> m_Data;
    uint32_t m_BitsWritten = 0;
    uint32_t m_ReadOffset = 0;
};

// The kit's clock: milliseconds of the host's monotonic clock.
uint64_t GetTimeMS();

// Our own compressor for short texts: a length, then each character in 7 bits when the text is plain
// ASCII (flag 0) or 8 bits otherwise (flag 1). Only this program reads what it writes.
void EncodeString(const char* text, uint32_t maxCharacters, BitStream& out);
bool DecodeString(char* out, uint32_t maxCharacters, BitStream& in);
// Keeps the first maxCharacters - 1 characters of a longer text and reads past the rest, so what
// follows the text in the stream stays in step; false only when the stream ends inside the text.
bool DecodeStringTruncating(char* out, uint32_t maxCharacters, BitStream& in);
} // namespace net
} // namespace host
