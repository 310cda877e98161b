#pragma once
// The published 64-bit CityHash of a byte string (version 1.1 of the function), little-endian reads.
#include <cstddef>
#include <cstdint>

uint64_t CityHash64Core(const void* bytes, size_t length);
inline uint64_t CityHash64(const void* bytes, size_t length)
{
    return CityHash64Core(bytes, length);
}
