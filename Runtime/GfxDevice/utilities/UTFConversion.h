#pragma once
// Lenient conversions between UTF-8 and 16- or 32-bit code units. Only malformed UTF-8 fails; a sequence
// cut off at the end of the input is dropped.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class CoreString;

enum UTFConversionResult
{
    kUTFConversionOK = 0,
    kUTFSourceExhausted = 1, // the input ends inside a sequence
    kUTFTargetExhausted = 2, // no room for the next code point
    kUTFSourceIllegal = 3,   // malformed input
};

// Positions are left after the last complete code point; on SourceIllegal the source is left at the start
// of the bad sequence.
UTFConversionResult ConvertUTF8ToUTF16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
    uint16_t* targetEnd, bool lenient);
UTFConversionResult ConvertUTF16ToUTF8(const uint16_t** source, const uint16_t* sourceEnd, uint8_t** target,
    uint8_t* targetEnd, bool lenient);
UTFConversionResult ConvertUTF8ToUTF32(const uint8_t** source, const uint8_t* sourceEnd, uint32_t** target,
    uint32_t* targetEnd);

// out holds one unit per input byte; false with count 0 only for malformed input.
bool UTF8ToUTF16(const char* bytes, size_t byteCount, uint16_t* out, size_t* outCount);
// out holds four bytes per unit.
bool UTF16ToUTF8(const uint16_t* units, size_t unitCount, char* out, size_t* outCount);
// out holds one unit per input byte; each unit is the low 16 bits of its code point.
bool UTF8ToUTF32(const char* bytes, size_t byteCount, uint32_t* out, size_t* outCount);
bool CoreStringToUTF32Array(const CoreString& text, dynamic_array<uint32_t>& out);
