#pragma once
// Hand-spelled archives for tests: big-endian helpers that know nothing of the writer, and the older
// single-stream kind with its one streamed LZMA block.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Serialization/Compression/LzmaEncoder.h"

namespace archive_test
{
typedef std::vector<uint8_t> Bytes;

inline void U16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void U32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}
inline void U64(Bytes& b, uint64_t v)
{
    U32(b, uint32_t(v >> 32));
    U32(b, uint32_t(v));
}
inline void Str(Bytes& b, const char* s) { b.insert(b.end(), s, s + strlen(s) + 1); }
inline void Raw(Bytes& b, const char* s) { b.insert(b.end(), s, s + strlen(s)); }

// Bytes that LZ4 shrinks but that differ from position to position.
inline std::string Pattern(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>('a' + ((x >> 16) % 7));
    }
    return out;
}

// A stream that starts with its own directory of one node "mainData" holding `payload` bytes of a
// repeated word.
inline Bytes WebStream(int payload)
{
    Bytes stream;
    U32(stream, 1);
    Str(stream, "mainData");
    U32(stream, 21);
    U32(stream, static_cast<uint32_t>(payload));
    for (int i = 0; i < payload; ++i)
        stream.push_back(static_cast<uint8_t>("orvix"[i % 5]));
    return stream;
}

// "OrvixWeb" version 3: the stream as one LZMA block in the ".lzma" layout (properties, the 8-byte
// length the reader skips, the coded bytes).
inline Bytes WebArchive(const Bytes& stream)
{
    dynamic_array<uint8_t> coded(kMemTempAlloc);
    if (!LzmaEncodeBlock(stream.data(), stream.size(), coded))
        return Bytes();
    Bytes data(coded.begin(), coded.begin() + 5);
    U64(data, stream.size());
    data.insert(data.end(), coded.begin() + 5, coded.end());

    Bytes web;
    Str(web, "OrvixWeb");
    U32(web, 3);
    Str(web, "5.x.x");
    Str(web, "t");
    U32(web, 0);
    const uint32_t dataOffset = static_cast<uint32_t>(web.size() + 4 * 5 + 4 + 4);
    U32(web, dataOffset);
    U32(web, 1);
    U32(web, 1);
    U32(web, static_cast<uint32_t>(data.size()));
    U32(web, static_cast<uint32_t>(stream.size()));
    U32(web, 0);
    U32(web, 0);
    web.insert(web.end(), data.begin(), data.end());
    return web;
}
} // namespace archive_test
