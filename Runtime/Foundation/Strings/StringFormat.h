#pragma once
// printf-style formatting into core strings. Every printf-style engine message is formatted into a
// buffer of kFormatStringBufferSize bytes: at most 10239 characters survive, longer output is cut.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

enum : size_t
{
    kFormatStringBufferSize = 10240,
};

CoreString FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
CoreString FormatStringVA(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// As FormatString, but the result carries the label TempAlloc.
CoreString FormatStringWithLabel(const char* format, ...) __attribute__((format(printf, 1, 2)));

// vsnprintf into the caller's buffer: the result is the length the full text would have had (negative
// on an encoding error, when the buffer holds the empty string). Never writes past size bytes.
int FormatToBuffer(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatToBufferVA(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// Replaces "{0}" to "{9}" by the C-string arguments that follow, up to 10, ended by a null pointer.
// "{{" and "}}" stand for single braces. With no argument the format comes back unchanged.
CoreString FormatPositional(const char* format, ...) __attribute__((sentinel));

// "511 B", "1.5 KB", "0.5 MB", "2.00 GB"; "Unknown" for a negative count. Label TempAlloc.
CoreString FormatBytesHumanReadable(int64_t bytes);
