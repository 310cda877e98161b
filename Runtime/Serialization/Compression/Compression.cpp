/*
 * Wraps the LZ4 and LZMA libraries behind the two codec interfaces and hands out the wrappers by
 * compression type. Both LZ4 wrappers work on whole blocks and refuse streaming, while the LZMA
 * decompressor offers one-shot and streamed decoding. A streamed decode keeps its progress in a
 * state record held by the caller: CreateStreamState makes or resets it, the first
 * DecompressStream call reads the properties and allocates the window, and DestroyStreamState
 * frees it all. The wrappers themselves have no fields.
 */
#include "Runtime/Serialization/Compression/Compression.h"

#include <cstring>
#include <lz4.h>

#include "Runtime/Foundation/Logging/LogAssert.h"

extern "C" {
#include <lzma/LzmaDec.h>
}

namespace
{
class Lz4Compressor : public ICompressor
{
public:
    uint32_t GetCompressionType() override { return kCompressionLz4; }
    uint32_t MaxCompressedSize(uint32_t inputSize) override
    {
        // The clamp keeps the cast to int from turning negative. Inputs above LZ4_MAX_INPUT_SIZE
        // yield 0, meaning no buffer size will do.
        int bound = LZ4_compressBound(static_cast<int>(inputSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : inputSize));
        return inputSize > LZ4_MAX_INPUT_SIZE ? 0 : static_cast<uint32_t>(bound);
    }
    bool Compress(const void* source, uint64_t sourceSize, void* destination, uint64_t* destinationSize, int32_t) override
    {
        // The sizes are checked before the casts to int below. A refusal here leaves
        // *destinationSize as it was, whereas a failure inside LZ4 sets it to 0.
        if (sourceSize > kLz4MaxSize || *destinationSize > kLz4MaxSize)
            return false;
        int n = LZ4_compress_default(static_cast<const char*>(source), static_cast<char*>(destination),
            static_cast<int>(sourceSize), static_cast<int>(*destinationSize));
        *destinationSize = n > 0 ? static_cast<uint64_t>(n) : 0;
        return n > 0;
    }
    bool CreateStreamState(void**, int32_t) override { return false; }
    void DestroyStreamState(void*) override {}
    bool CompressStream(void*, const void*, uint64_t*, void*, uint64_t*, bool) override { return false; }
};

class Lz4Decompressor : public IDecompressor
{
public:
    uint32_t GetCompressionType() override { return kCompressionLz4; }
    bool Decompress(const void* source, uint64_t* sourceSize, void* destination, uint64_t* destinationSize) override
    {
        if (*sourceSize > kLz4MaxSize || *destinationSize > kLz4MaxSize)
            return false;
        // LZ4 takes the block as a whole, so *sourceSize stays unchanged on success. A negative
        // result means a malformed block or too little room, and a block that decodes to no bytes
        // counts as a failure too.
        int n = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(destination),
            static_cast<int>(*sourceSize), static_cast<int>(*destinationSize));
        *destinationSize = n > 0 ? static_cast<uint64_t>(n) : 0;
        return n > 0;
    }
    bool CreateStreamState(void**, uint64_t) override { return false; }
    void DestroyStreamState(void*) override {}
    bool DecompressStream(void*, const void*, uint64_t*, void*, uint64_t*, bool) override { return false; }
};

// The decoder's own allocations (probabilities, dictionary) and the stream states are file memory,
// whoever owns the decompressor.
void* LzmaAlloc(void*, size_t size)
{
    // With kAllowFailure a failed allocation comes back as null, which the decoder turns into an
    // error code that the callers here report as false.
    return AllocateWithLabel(size, 16, kMemFile, kAllowFailure, __FILE__, __LINE__);
}
void LzmaFree(void*, void* address)
{
    if (address)
        FreeWithLabel(address, kMemFile);
}
const ISzAlloc kLzmaAllocatorFunctions = {LzmaAlloc, LzmaFree};
// The decoder's interface takes the table by a mutable pointer; it only reads it.
ISzAlloc* const kLzmaAllocator = const_cast<ISzAlloc*>(&kLzmaAllocatorFunctions);

// Allocated as raw memory without a constructor, so CreateStreamState has to set each field. The
// initialized flag is true only while the decoder owns its probabilities and window.
struct LzmaStreamState
{
    CLzmaDec decoder;
    uint64_t outputLimit;
    bool initialized;
};

class LzmaDecompressor : public IDecompressor
{
public:
    uint32_t GetCompressionType() override { return kCompressionLzma; }

    // One call per block and no state kept between calls, so one decompressor serves any thread.
    bool Decompress(const void* source, uint64_t* sourceSize, void* destination, uint64_t* destinationSize) override
    {
        // Guards the subtraction below, which would wrap around for a block shorter than its
        // properties. On failure both sizes keep the values passed in.
        if (*sourceSize < kLzmaPropsSize)
            return false;
        const Byte* src = static_cast<const Byte*>(source);
        SizeT inLen = static_cast<SizeT>(*sourceSize - kLzmaPropsSize);
        SizeT outLen = static_cast<SizeT>(*destinationSize);
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        // A stream may end without an end mark. A short output is the caller's to judge by its count.
        if (LzmaDecode(static_cast<Byte*>(destination), &outLen, src + kLzmaPropsSize, &inLen, src, kLzmaPropsSize, LZMA_FINISH_ANY,
                &status, kLzmaAllocator) != SZ_OK)
            return false;
        *sourceSize = inLen + kLzmaPropsSize;
        *destinationSize = outLen;
        return true;
    }

    // Reads *state first, so the caller must set the pointer to null before the first call. A
    // reset reuses the record but frees the old buffers, and it has to do so before
    // LzmaDec_Construct clears the pointers to them. No window is allocated yet, because its size
    // depends on properties that arrive with the data.
    bool CreateStreamState(void** state, uint64_t outputLimit) override
    {
        LzmaStreamState* s = static_cast<LzmaStreamState*>(*state);
        if (!s)
        {
            s = static_cast<LzmaStreamState*>(ORVIX_MALLOC_NULL(kMemFile, sizeof(LzmaStreamState)));
            if (!s)
                return false;
            *state = s;
        }
        else if (s->initialized)
            LzmaDec_Free(&s->decoder, kLzmaAllocator);
        LzmaDec_Construct(&s->decoder);
        s->initialized = false;
        s->outputLimit = outputLimit;
        return true;
    }

    void DestroyStreamState(void* state) override
    {
        LzmaStreamState* s = static_cast<LzmaStreamState*>(state);
        if (!s)
            return;
        if (s->initialized)
            LzmaDec_Free(&s->decoder, kLzmaAllocator);
        ORVIX_FREE(kMemFile, s);
    }

    bool DecompressStream(void* state, const void* source, uint64_t* sourceSize, void* destination, uint64_t* destinationSize, bool finish) override
    {
        LzmaStreamState* s = static_cast<LzmaStreamState*>(state);
        if (!s)
            return false;
        const Byte* src = static_cast<const Byte*>(source);
        uint64_t consumed = 0;
        uint64_t produced = 0;
        if (!s->initialized)
        {
            // The properties must arrive complete in one call, since no partial bytes are kept.
            // The state is unchanged after this refusal, so the caller can try again with more
            // input.
            if (*sourceSize < kLzmaPropsSize)
                return false;
            Byte props[kLzmaPropsSize];
            memcpy(props, src, kLzmaPropsSize);
            // Bytes 1 to 4 hold the dictionary size in little-endian order; byte 0 holds the
            // literal and position settings.
            const uint64_t stored = props[1] | (props[2] << 8) | (props[3] << 16) | (static_cast<uint64_t>(props[4]) << 24);
            uint64_t window = stored < kLzmaMaxStreamDictionary ? stored : kLzmaMaxStreamDictionary;
            if (s->outputLimit < window)
                window = s->outputLimit;
            // The decoder sizes its window from the properties, so the smaller size is written
            // into the local copy. A stored 0xFFFFFFFF with an output limit of 1000 becomes E8 03
            // 00 00, and the decoder then raises this to its own minimum of 4096.
            if (window != stored)
            {
                props[1] = static_cast<Byte>(window);
                props[2] = static_cast<Byte>(window >> 8);
                props[3] = static_cast<Byte>(window >> 16);
                props[4] = static_cast<Byte>(window >> 24);
            }
            if (LzmaDec_Allocate(&s->decoder, props, kLzmaPropsSize, kLzmaAllocator) != SZ_OK)
                return false;
            LzmaDec_Init(&s->decoder);
            s->initialized = true;
            consumed = kLzmaPropsSize;
        }
        while (produced < *destinationSize)
        {
            SizeT outLen = static_cast<SizeT>(*destinationSize - produced);
            SizeT inLen = static_cast<SizeT>(*sourceSize - consumed);
            ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
            SRes res = LzmaDec_DecodeToBuf(&s->decoder, static_cast<Byte*>(destination) + produced, &outLen, src + consumed, &inLen,
                finish ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
            // Both sizes keep their input values here, although the decoder may have moved on and
            // written output, so the stream cannot be resumed from this point.
            if (res != SZ_OK)
                return false;
            consumed += inLen;
            produced += outLen;
            // Running out of input is not an error. The call returns true with the counts so far,
            // possibly both 0, so a caller that loops must check that it makes progress.
            if (status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_NEEDS_MORE_INPUT)
                break;
            if (inLen == 0 && outLen == 0)
                break;
        }
        *sourceSize = consumed;
        *destinationSize = produced;
        return true;
    }
};
} // namespace

ICompressor* CreateCompressor(uint32_t type, MemoryLabel label)
{
    if (type == kCompressionNone)
        return nullptr;
    // Type 3 is not accepted for compression, though CreateDecompressor reads it.
    if (type == kCompressionLz4)
        return OrvixNew<Lz4Compressor>(label);
    ReportLogMessageFormat(0, "", 0, kLogModeError, 0, "Compressing this format (%d) is not supported on this platform.", static_cast<int>(type));
    return nullptr;
}

IDecompressor* CreateDecompressor(uint32_t type, MemoryLabel label)
{
    switch (type)
    {
        case kCompressionNone: return nullptr;
        case kCompressionLzma: return OrvixNew<LzmaDecompressor>(label);
        case kCompressionLz4:
        // The object serving type 3 is a plain Lz4Decompressor, so its GetCompressionType answers
        // 2.
        case kCompressionLz4HC: return OrvixNew<Lz4Decompressor>(label);
        default:
            ReportLogMessageFormat(0, "", 0, kLogModeError, 0, "Decompressing this format (%d) is not supported on this platform.", static_cast<int>(type));
            return nullptr;
    }
}
