#pragma once
// Shared helpers of the transfer tests: reported messages captured (Testing/LogCapture.h), and byte
// spelling for hand-made fixtures.
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Testing/LogCapture.h"

// Little-endian byte spelling for fixtures.
struct Bytes
{
    std::vector<uint8_t> data;
    Bytes& u8(uint8_t v) { data.push_back(v); return *this; }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& be16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Bytes& raw(std::initializer_list<uint8_t> v) { data.insert(data.end(), v); return *this; }
    Bytes& str(const char* s) { while (*s) data.push_back(static_cast<uint8_t>(*s++)); return *this; }
    Bytes& cstr(const char* s) { return str(s).u8(0); }
};
