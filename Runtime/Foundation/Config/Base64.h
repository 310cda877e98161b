#pragma once
// Base64 with the standard alphabet and '=' padding.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

// Replaces the output with the encoding of the bytes. A separator is written after every lineLength / 4
// groups of four characters and once at the end of non-empty output; line lengths below 4 (0 and negatives
// included) mean one line, still closed by the separator.
void Base64Encode(const void* bytes, size_t count, CoreString& output, int32_t lineLength, const CoreString& separator);
