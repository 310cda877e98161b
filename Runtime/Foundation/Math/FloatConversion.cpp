#include "Runtime/Foundation/Math/FloatConversion.h"

namespace
{
constexpr uint32_t MakeEntry(uint32_t base, uint32_t shift)
{
    return (base & 0xFFFFu) | ((shift & 0xFFu) << 16);
}

constexpr uint32_t ComputeEntry(int e)
{
    if (e <= -26)
        return MakeEntry(0, 24); // below the smallest half: zero
    if (e <= -15)
        return MakeEntry(0x0400u >> (-15 - e), static_cast<uint32_t>(-2 - e)); // half denormals
    if (e <= 15)
        return MakeEntry(static_cast<uint32_t>(e + 15) << 11, 12); // normal halves
    if (e <= 127)
        return MakeEntry(0xF800u, 24); // overflow to infinity
    return MakeEntry(0xF800u, 12); // infinity and NaN keep their mantissa
}

struct FloatToHalfTable
{
    uint32_t entries[kFloatToHalfTableSize];
    constexpr FloatToHalfTable() : entries()
    {
        for (int i = 0; i < kFloatToHalfTableSize; ++i)
            entries[i] = ComputeEntry(i - 127);
    }
};

// Built by the compiler: nothing to order at start-up, and every thread may read it at any time.
constexpr FloatToHalfTable kFloatToHalf;
} // namespace

const uint32_t* GetFloatToHalfTable()
{
    return kFloatToHalf.entries;
}

uint32_t FloatToHalfTableEntry(int exponent)
{
    if (exponent < -127 || exponent > 128)
        return 0;
    return kFloatToHalf.entries[exponent + 127];
}
