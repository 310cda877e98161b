#pragma once
// The runtime's own value names and their keys (the CRC-32 of the name, as every value key is).
#include <cstdint>

namespace kinetra
{
constexpr uint32_t kNameKeyCount = 103;
// Positions in the table of the names the engine looks up.
constexpr uint32_t kGravityWeightName = 43;

struct NameKeyEntry
{
    uint32_t key;
    const char* name;
};

// Built on first use, from any thread; later calls return the same table.
const NameKeyEntry* NameKeyTable();
// index 0 .. kNameKeyCount - 1.
uint32_t NameKey(uint32_t index);
// The key of any name.
uint32_t ComputeNameKey(const char* name);
} // namespace kinetra
