#pragma once
// Free functions over C strings and core strings: comparison, trimming and splitting, number conversion,
// hex text, and the process-wide clipboard text. Case folding is ASCII only ('A'-'Z'); bytes compare as
// unsigned.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool StartsWith(const char* text, const char* prefix);
bool StartsWithNoCase(const char* text, const char* prefix);
bool EndsWith(const char* text, size_t length, const char* suffix, size_t suffixLength);
bool EndsWithNoCase(const char* text, size_t length, const char* suffix, size_t suffixLength);
bool EndsWith(const char* text, const char* suffix);
bool EndsWithNoCase(const char* text, const char* suffix);
// Difference of the first differing (folded) bytes, 0 when equal. The N forms stop at a zero byte of a.
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);
int CompareStrings(const char* a, const char* b);
int CompareN(const char* a, const char* b, size_t n);

int64_t StringToInt64(const char* text);
uint64_t StringToUInt64(const char* text);
// Sign, digits, optionally '.' and fraction digits; no exponent, no locale. consumed receives the number
// of characters read (a '.' counts even without digits after it).
float StringToFloatSimple(const char* text, size_t* consumed = nullptr);

CoreString IntToString(int32_t value);
CoreString UnsignedToString(uint32_t value);
CoreString Int64ToString(int64_t value);
CoreString UInt64ToString(uint64_t value);
CoreString DoubleToString(double value);

// a + separator + b; the separator only when both sides are non-empty.
CoreString StringConcatWithSeparator(const CoreString& a, const char* separator, const CoreString& b);
CoreString StringConcatCStrings(const char* a, const char* b);
// a + b with one reservation, in the label of the string argument (the first when both are strings).
CoreString StringConcat(const CoreString& a, const CoreString& b);
CoreString StringConcatStringCStr(const CoreString& a, const char* b);
CoreString StringConcatCStrString(const char* a, const CoreString& b);
// The last position at or before position (clamped to the last place the pattern fits) where the first
// length bytes of text occur in s; -1 when there is none. An empty pattern gives the clamped position.
int64_t StringFindLast(const CoreString& s, const char* text, size_t position, size_t length);
CoreString StringAppendCString(const CoreString& a, const char* b);
// From the first to the last character not in the set; empty when all are in it.
CoreString StringTrimByCharset(const CoreString& s, const char* set);
// Appends the non-empty pieces between separators. maximum > 0 limits the number of pieces, the last
// taking the rest of the text; 0 or less: no limit.
void StringSplit(const CoreString& s, char separator, dynamic_array<CoreString>& out, int32_t maximum = 0);
// One or more letters followed by "://".
bool StringHasURLScheme(const CoreString& s);
size_t StringFindFirstNotOf(const CoreString& s, const char* set, size_t position = 0);
size_t StringFindLastNotOf(const CoreString& s, const char* set, size_t position = CoreString::npos);
size_t StringFindLastOf(const CoreString& s, const char* set, size_t position = CoreString::npos);
// Grows the capacity to n when n is not below it; never shrinks.
void StringReserveAtLeast(CoreString& s, size_t n);
// Swaps heap buffers when both strings own one under the same label, else copies through a temporary.
void StringSwap(CoreString& a, CoreString& b);

// 2 x count lowercase hex digits, high nibble first; no terminating zero.
void BytesToHex(const void* bytes, size_t count, char* out);
// Reads 2 x count characters; the characters are not validated.
void HexStringToBytes(const char* hex, size_t count, void* out);

// Ticks of 100 ns since 0001-01-01.
void UnixSecondsToTicks(int64_t seconds, int64_t& ticks);
void ClearTicks(int64_t& ticks);
inline uint32_t BitCountToWordCount(uint32_t bits) { return (bits + 31) >> 5; }

// A temporary buffer: small ones live on the caller's stack (pointer null), large ones under a label.
struct LabelledBuffer
{
    void* pointer;
    MemoryLabel label;
};
void FreeLabelledBuffer(LabelledBuffer& buffer);

// The process-wide clipboard text (main thread only).
void SetClipboardText(const CoreString& text);
CoreString GetClipboardText();
