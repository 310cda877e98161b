#pragma once
// The IEEE 802.3 CRC-32 in its reflected form (polynomial 0xEDB88320):
//     uint32_t crc = CRC32Init(); crc = CRC32Update(crc, bytes, n); ...; crc = CRC32Finish(crc);
#include <cstddef>
#include <cstdint>

inline uint32_t CRC32Init() { return 0xFFFFFFFFu; }
uint32_t CRC32Update(uint32_t crc, const void* bytes, size_t length);
inline uint32_t CRC32Finish(uint32_t crc) { return ~crc; }

// The whole checksum of one buffer.
inline uint32_t CRC32Compute(const void* bytes, size_t length) { return CRC32Finish(CRC32Update(CRC32Init(), bytes, length)); }

// The 256-entry byte table (read-only), for modules that run the byte rule themselves:
// crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
const uint32_t* CRC32Table();
