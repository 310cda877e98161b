/*
 * Encodes a buffer into one LZMA block through the LZMA library, with the encoder's working memory
 * taken from the temporary label. The output array is sized for the worst case, filled, and then
 * cut to the length written, or cleared on failure.
 */
#include "Runtime/Serialization/Compression/LzmaEncoder.h"

#include "Runtime/Serialization/Compression/Compression.h"

extern "C" {
#include <lzma/LzmaEnc.h>
}

namespace
{
void* EncoderAlloc(void*, size_t size) { return AllocateWithLabel(size, 16, kMemTempAlloc, kAllowFailure, __FILE__, __LINE__); }
void EncoderFree(void*, void* address) { FreeWithLabel(address, kMemTempAlloc); }
ISzAlloc s_EncoderAllocator = {EncoderAlloc, EncoderFree};
} // namespace

bool LzmaEncodeBlock(const void* source, size_t size, dynamic_array<uint8_t>& out, const LzmaEncodeSettings& settings)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = settings.level;
    props.dictSize = settings.dictionarySize;
    props.numThreads = 1;
    // Incompressible input grows a little; the bound is generous.
    size_t capacity = size + size / 3 + 128;
    out.resize_uninitialized(kLzmaPropsSize + capacity);
    // Holds the room after the properties going in and the coded length coming out. An input of
    // 3000 bytes gets 3000 + 1000 + 128 = 4128.
    SizeT destLen = capacity;
    SizeT propsSize = kLzmaPropsSize;
    SRes res = LzmaEncode(out.data() + kLzmaPropsSize, &destLen, static_cast<const Byte*>(source), size, &props, out.data(), &propsSize,
        settings.writeEndMark ? 1 : 0, nullptr, &s_EncoderAllocator, &s_EncoderAllocator);
    if (res != SZ_OK || propsSize != kLzmaPropsSize)
    {
        out.clear();
        return false;
    }
    out.resize_uninitialized(kLzmaPropsSize + destLen);
    return true;
}
