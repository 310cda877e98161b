#pragma once
// Table for table-driven float-to-half conversion with rounding: one entry per unbiased float exponent
// e = -127..128 at index e + 127. Bits 0-15 hold twice the half-precision base pattern, bits 16-23 one
// less than the mantissa shift.
#include <cstdint>

constexpr int kFloatToHalfTableSize = 256;

const uint32_t* GetFloatToHalfTable();
uint32_t FloatToHalfTableEntry(int exponent);
