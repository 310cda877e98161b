#pragma once
// LZMA block encoding for the content build and tests: 5 properties bytes followed by the raw stream,
// the layout the LZMA decompressor reads. The player itself never compresses LZMA.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct LzmaEncodeSettings
{
    int32_t level = 5;
    uint32_t dictionarySize = 1u << 20;
    bool writeEndMark = true;
};

bool LzmaEncodeBlock(const void* source, size_t size, dynamic_array<uint8_t>& out, const LzmaEncodeSettings& settings = LzmaEncodeSettings());
