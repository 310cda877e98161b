#pragma once
// Identifiers of property names: the CRC-32 of the name's UTF-8 text, as a signed 32-bit number.
#include <cstddef>
#include <cstdint>

// For managed strings (UTF-16 units); null gives 0. Unpaired surrogates count as U+FFFD, as the UTF-8
// conversion writes them.
int32_t PropertyNameHashFromUTF16(const char16_t* units, int32_t count);
// For native names already in UTF-8; null gives 0.
int32_t PropertyNameHashFromUTF8(const char* text, size_t length);
