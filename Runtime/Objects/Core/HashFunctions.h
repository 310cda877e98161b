#pragma once
// Hashes of the object model's maps: integer keys use Robert Jenkins' 32-bit integer mix, text uses
// 32-bit FNV-1a. Both are cheap and spread the run-time IDs (even negatives) over all buckets.
#include <cstddef>
#include <cstdint>

inline uint32_t JenkinsIntegerHash32(uint32_t a)
{
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a;
}

inline uint32_t FNV1aHash32(const char* text)
{
    uint32_t hash = 0x811c9dc5u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    {
        hash ^= *p;
        hash *= 16777619u;
    }
    return hash;
}

struct IntegerHashFunctor
{
    size_t operator()(int32_t key) const { return JenkinsIntegerHash32(static_cast<uint32_t>(key)); }
};
