#pragma once
// The radix layout that AllocationOwnershipMap and ConcurrentOwnershipMap share, per 4 GiB region.
// Root: 128 children by address bits 25-31. Second: 128 by bits 18-24. Third: 32 by bits 13-17.
// Leaf: 16 words of 32 bits by bits 9-12, the bit by bits 4-8.
#include <cstdint>

namespace OwnershipMapLayout
{
constexpr int kRootEntries = 128, kSecondEntries = 128, kThirdEntries = 32, kLeafWords = 16;

inline unsigned RootIndex(uint64_t a) { return (a >> 25) & 127; }
inline unsigned SecondIndex(uint64_t a) { return (a >> 18) & 127; }
inline unsigned ThirdIndex(uint64_t a) { return (a >> 13) & 31; }
inline unsigned LeafWord(uint64_t a) { return (a >> 9) & 15; }
inline uint32_t LeafBit(uint64_t a) { return uint32_t(1) << ((a >> 4) & 31); }
} // namespace OwnershipMapLayout
