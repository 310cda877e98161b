/*
 * Computes a running CRC-32 with tables built at compile time. CRC32Update takes the register left
 * by the previous call and returns the next one, so a buffer may be fed in pieces. On
 * little-endian targets it takes eight bytes per step and leaves the tail to the byte loop;
 * elsewhere the byte loop does all the work.
 */
#include "Runtime/Foundation/Config/CRC32.h"

#include <cstring>

namespace
{
// Table k advances a byte that sits k positions before the end of an 8-byte block, so eight look-ups
// replace eight dependent steps (table 0 is the plain byte table).
struct CRC32Tables
{
    uint32_t table[8][256];
};

constexpr CRC32Tables MakeTables()
{
    CRC32Tables t{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t.table[0][i] = c;
    }
    // Each entry is the previous table's entry pushed through one more zero byte, so table 0 must
    // be complete first.
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t.table[k][i] = (t.table[k - 1][i] >> 8) ^ t.table[0][t.table[k - 1][i] & 0xFF];
    return t;
}

constexpr CRC32Tables kTables = MakeTables();
static_assert(kTables.table[0][1] == 0x77073096u && kTables.table[0][255] == 0x2D02EF8Du, "CRC-32 table");
}

const uint32_t* CRC32Table() { return kTables.table[0]; }

uint32_t CRC32Update(uint32_t crc, const void* bytes, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    const auto& t = kTables.table;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; length >= 8; length -= 8, p += 8)
    {
        uint32_t low, high;
        // memcpy, because p may have any alignment.
        memcpy(&low, p, 4);
        memcpy(&high, p + 4, 4);
        // The register is 32 bits wide, so it mixes into the first four bytes only.
        low ^= crc;
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
#endif
    for (; length > 0; --length, ++p)
        crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}
