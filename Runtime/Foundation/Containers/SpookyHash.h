#pragma once
// The published 128-bit SpookyHash, version 2, and the 16-byte hash value the engine keys content by.
#include <cstddef>
#include <cstdint>

struct Hash128
{
    // First half = bytes 0-7, second half = bytes 8-15, little-endian.
    uint64_t u64[2] = {0, 0};

    bool operator==(const Hash128& other) const { return u64[0] == other.u64[0] && u64[1] == other.u64[1]; }
    bool operator!=(const Hash128& other) const { return !(*this == other); }
    bool operator<(const Hash128& other) const
    {
        return u64[0] != other.u64[0] ? u64[0] < other.u64[0] : u64[1] < other.u64[1];
    }
};
static_assert(sizeof(Hash128) == 16, "Hash128 is 16 bytes");

// The two halves are read as seeds and overwritten with the result.
void SpookyHash128(const void* bytes, size_t length, uint64_t* hash1, uint64_t* hash2);

// Hash of the bytes from seeds 0 and 0.
Hash128 ComputeHash128(const void* bytes, size_t length);
// Chains more bytes onto a running hash: the running value is the seed.
void HashInto(Hash128& running, const void* bytes, size_t length);
// A's 16 bytes then B's 16 bytes, starting from the given seed.
Hash128 CombineHash128(const Hash128& seed, const Hash128& a, const Hash128& b);
