/*
 * Computes the 128-bit SpookyHash of a byte string, reading its two output words as seeds before
 * overwriting them. SpookyHash128 sends input under 192 bytes to Short, which works on four
 * variables; longer input passes through Mix in 96-byte blocks over twelve variables and is closed
 * by End. Because seeds and result share the same words, HashInto can carry one hash into the
 * next, and CombineHash128 chains two values onto a seed that way.
 */
#include "Runtime/Foundation/Containers/SpookyHash.h"

#include <cstring>

namespace
{
constexpr uint64_t kConst = 0xDEADBEEFDEADBEEFull;
constexpr size_t kVars = 12;
constexpr size_t kBlockSize = kVars * 8; // 96
constexpr size_t kBufferSize = 2 * kBlockSize; // below this the short path runs

// k must be 1 to 63, because 0 would shift right by 64, which is undefined.
// Rot(0x8000000000000001, 1) gives 3.
inline uint64_t Rot(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// Unaligned little-endian reads.
inline uint64_t Read64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Rotation, addition and xor can each be undone, so two different states never merge into one
// here. Each step reads what earlier ones wrote; changing the order or a rotation count changes
// the hashes.
inline void ShortMix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h2 = Rot(h2, 50); h2 += h3; h0 ^= h2;
    h3 = Rot(h3, 52); h3 += h0; h1 ^= h3;
    h0 = Rot(h0, 30); h0 += h1; h2 ^= h0;
    h1 = Rot(h1, 41); h1 += h2; h3 ^= h1;
    h2 = Rot(h2, 54); h2 += h3; h0 ^= h2;
    h3 = Rot(h3, 48); h3 += h0; h1 ^= h3;
    h0 = Rot(h0, 38); h0 += h1; h2 ^= h0;
    h1 = Rot(h1, 37); h1 += h2; h3 ^= h1;
    h2 = Rot(h2, 62); h2 += h3; h0 ^= h2;
    h3 = Rot(h3, 34); h3 += h0; h1 ^= h3;
    h0 = Rot(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = Rot(h1, 36); h1 += h2; h3 ^= h1;
}

// Runs once after the last bytes are added to c and d, to carry them into a and b, the two words
// returned.
inline void ShortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h3 ^= h2; h2 = Rot(h2, 15); h3 += h2;
    h0 ^= h3; h3 = Rot(h3, 52); h0 += h3;
    h1 ^= h0; h0 = Rot(h0, 26); h1 += h0;
    h2 ^= h1; h1 = Rot(h1, 51); h2 += h1;
    h3 ^= h2; h2 = Rot(h2, 28); h3 += h2;
    h0 ^= h3; h3 = Rot(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = Rot(h0, 47); h1 += h0;
    h2 ^= h1; h1 = Rot(h1, 54); h2 += h1;
    h3 ^= h2; h2 = Rot(h2, 32); h3 += h2;
    h0 ^= h3; h3 = Rot(h3, 25); h0 += h3;
    h1 ^= h0; h0 = Rot(h0, 63); h1 += h0;
}

// Takes 32 bytes a round, then 16 if that many are left, then the last 0 to 15. For 20 bytes the
// loop does not run, the 16-byte step leaves 4, and case 4 adds them to c.
void Short(const uint8_t* p, size_t length, uint64_t* hash1, uint64_t* hash2)
{
    size_t remainder = length % 32;
    uint64_t a = *hash1, b = *hash2, c = kConst, d = kConst;
    if (length > 15)
    {
        const uint8_t* end = p + (length / 32) * 32;
        for (; p < end; p += 32)
        {
            c += Read64(p);
            d += Read64(p + 8);
            ShortMix(a, b, c, d);
            a += Read64(p + 16);
            b += Read64(p + 24);
        }
        if (remainder >= 16)
        {
            c += Read64(p);
            d += Read64(p + 8);
            ShortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }
    // length is below 192 here and fits the top byte, which the tail bytes leave free since they
    // are added at bits 0 to 55. It helps tell apart inputs that differ only in trailing zero
    // bytes.
    d += static_cast<uint64_t>(length) << 56;
    // Cases fall through from the last byte down until a wider read takes the rest. With 13 bytes,
    // byte 12 is added at bit 32 of d, bytes 8 to 11 below it, and bytes 0 to 7 go to c.
    switch (remainder)
    {
    case 15: d += static_cast<uint64_t>(p[14]) << 48; [[fallthrough]];
    case 14: d += static_cast<uint64_t>(p[13]) << 40; [[fallthrough]];
    case 13: d += static_cast<uint64_t>(p[12]) << 32; [[fallthrough]];
    case 12: d += Read32(p + 8); c += Read64(p); break;
    case 11: d += static_cast<uint64_t>(p[10]) << 16; [[fallthrough]];
    case 10: d += static_cast<uint64_t>(p[9]) << 8; [[fallthrough]];
    case 9: d += p[8]; [[fallthrough]];
    case 8: c += Read64(p); break;
    case 7: c += static_cast<uint64_t>(p[6]) << 48; [[fallthrough]];
    case 6: c += static_cast<uint64_t>(p[5]) << 40; [[fallthrough]];
    case 5: c += static_cast<uint64_t>(p[4]) << 32; [[fallthrough]];
    case 4: c += Read32(p); break;
    case 3: c += static_cast<uint64_t>(p[2]) << 16; [[fallthrough]];
    case 2: c += static_cast<uint64_t>(p[1]) << 8; [[fallthrough]];
    case 1: c += p[0]; break;
    // An empty input ends here too, with no byte read.
    case 0: c += kConst; d += kConst; break;
    }
    ShortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

struct State
{
    uint64_t s[kVars];
};

// Absorbs one 96-byte block, a word per line. Each line uses results of the lines before it, so
// they cannot be reordered.
inline void Mix(const uint8_t* p, uint64_t* s)
{
    uint64_t data[kVars];
    std::memcpy(data, p, sizeof(data));
    s[0] += data[0];   s[2] ^= s[10];  s[11] ^= s[0];  s[0] = Rot(s[0], 11);   s[11] += s[1];
    s[1] += data[1];   s[3] ^= s[11];  s[0] ^= s[1];   s[1] = Rot(s[1], 32);   s[0] += s[2];
    s[2] += data[2];   s[4] ^= s[0];   s[1] ^= s[2];   s[2] = Rot(s[2], 43);   s[1] += s[3];
    s[3] += data[3];   s[5] ^= s[1];   s[2] ^= s[3];   s[3] = Rot(s[3], 31);   s[2] += s[4];
    s[4] += data[4];   s[6] ^= s[2];   s[3] ^= s[4];   s[4] = Rot(s[4], 17);   s[3] += s[5];
    s[5] += data[5];   s[7] ^= s[3];   s[4] ^= s[5];   s[5] = Rot(s[5], 28);   s[4] += s[6];
    s[6] += data[6];   s[8] ^= s[4];   s[5] ^= s[6];   s[6] = Rot(s[6], 39);   s[5] += s[7];
    s[7] += data[7];   s[9] ^= s[5];   s[6] ^= s[7];   s[7] = Rot(s[7], 57);   s[6] += s[8];
    s[8] += data[8];   s[10] ^= s[6];  s[7] ^= s[8];   s[8] = Rot(s[8], 55);   s[7] += s[9];
    s[9] += data[9];   s[11] ^= s[7];  s[8] ^= s[9];   s[9] = Rot(s[9], 54);   s[8] += s[10];
    s[10] += data[10]; s[0] ^= s[8];   s[9] ^= s[10];  s[10] = Rot(s[10], 22); s[9] += s[11];
    s[11] += data[11]; s[1] ^= s[9];   s[10] ^= s[11]; s[11] = Rot(s[11], 46); s[10] += s[0];
}

inline void EndPartial(uint64_t* h)
{
    h[11] += h[1];  h[2] ^= h[11];  h[1] = Rot(h[1], 44);
    h[0] += h[2];   h[3] ^= h[0];   h[2] = Rot(h[2], 15);
    h[1] += h[3];   h[4] ^= h[1];   h[3] = Rot(h[3], 34);
    h[2] += h[4];   h[5] ^= h[2];   h[4] = Rot(h[4], 21);
    h[3] += h[5];   h[6] ^= h[3];   h[5] = Rot(h[5], 38);
    h[4] += h[6];   h[7] ^= h[4];   h[6] = Rot(h[6], 33);
    h[5] += h[7];   h[8] ^= h[5];   h[7] = Rot(h[7], 10);
    h[6] += h[8];   h[9] ^= h[6];   h[8] = Rot(h[8], 13);
    h[7] += h[9];   h[10] ^= h[7];  h[9] = Rot(h[9], 38);
    h[8] += h[10];  h[11] ^= h[8];  h[10] = Rot(h[10], 53);
    h[9] += h[11];  h[0] ^= h[9];   h[11] = Rot(h[11], 42);
    h[10] += h[0];  h[1] ^= h[10];  h[0] = Rot(h[0], 54);
}

inline void End(const uint8_t* p, uint64_t* h)
{
    uint64_t data[kVars];
    std::memcpy(data, p, sizeof(data));
    for (size_t i = 0; i < kVars; ++i)
        h[i] += data[i];
    // Three passes spread the last block through the variables, of which only h[0] and h[1] are
    // returned.
    EndPartial(h);
    EndPartial(h);
    EndPartial(h);
}
} // namespace

void SpookyHash128(const void* bytes, size_t length, uint64_t* hash1, uint64_t* hash2)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (length < kBufferSize)
    {
        Short(p, length, hash1, hash2);
        return;
    }
    uint64_t h[kVars];
    h[0] = h[3] = h[6] = h[9] = *hash1;
    h[1] = h[4] = h[7] = h[10] = *hash2;
    h[2] = h[5] = h[8] = h[11] = kConst;
    const size_t whole = (length / kBlockSize) * kBlockSize;
    for (size_t offset = 0; offset < whole; offset += kBlockSize)
        Mix(p + offset, h);
    // The tail goes into a zero-filled block whose last byte holds the tail's length.
    uint8_t last[kBlockSize] = {};
    // At most 95, so the copy never reaches the length byte. For 200 bytes, 192 go through Mix, 8
    // are copied and last[95] becomes 8. With no tail the block is all zero and End still runs.
    const size_t remainder = length - whole;
    std::memcpy(last, p + whole, remainder);
    last[kBlockSize - 1] = static_cast<uint8_t>(remainder);
    End(last, h);
    *hash1 = h[0];
    *hash2 = h[1];
}

Hash128 ComputeHash128(const void* bytes, size_t length)
{
    Hash128 result;
    SpookyHash128(bytes, length, &result.u64[0], &result.u64[1]);
    return result;
}

// Hashing two pieces in turn is not the same as hashing them joined, so callers must keep both the
// order and the split.
void HashInto(Hash128& running, const void* bytes, size_t length)
{
    SpookyHash128(bytes, length, &running.u64[0], &running.u64[1]);
}

Hash128 CombineHash128(const Hash128& seed, const Hash128& a, const Hash128& b)
{
    // Works on a copy, so seed stays unchanged. a goes in before b, so the order of the two
    // matters.
    Hash128 result = seed;
    HashInto(result, a.u64, sizeof(a.u64));
    HashInto(result, b.u64, sizeof(b.u64));
    return result;
}
