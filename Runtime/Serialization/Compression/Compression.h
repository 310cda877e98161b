#pragma once
// Block codecs behind numbered compression types, as stored in archive headers and block records.
// Callers ask the factories and use the virtual operations; they never call a codec directly.
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

enum CompressionType : uint32_t
{
    kCompressionNone = 0,
    kCompressionLzma = 1,
    kCompressionLz4 = 2,
    kCompressionLz4HC = 3, // a second code read by the same LZ4 decoder
};

// Sizes above this are refused by the LZ4 wrappers without touching any output.
constexpr uint64_t kLz4MaxSize = 0x7FFFFFFE;
// LZMA properties prefix of every LZMA block.
constexpr uint32_t kLzmaPropsSize = 5;

class ICompressor
{
public:
    virtual ~ICompressor() = default;
    virtual uint32_t GetCompressionType() = 0;
    virtual uint32_t MaxCompressedSize(uint32_t inputSize) = 0;
    // destinationSize: in capacity, out bytes written.
    virtual bool Compress(const void* source, uint64_t sourceSize, void* destination, uint64_t* destinationSize, int32_t level) = 0;
    virtual bool CreateStreamState(void** state, int32_t level) = 0;
    virtual void DestroyStreamState(void* state) = 0;
    virtual bool CompressStream(void* state, const void* source, uint64_t* sourceSize, void* destination, uint64_t* destinationSize, bool finish) = 0;
};

class IDecompressor
{
public:
    virtual ~IDecompressor() = default;
    virtual uint32_t GetCompressionType() = 0;
    // sourceSize: in available, out consumed; destinationSize: in capacity, out produced.
    virtual bool Decompress(const void* source, uint64_t* sourceSize, void* destination, uint64_t* destinationSize) = 0;
    // Creates (*state null) or resets a streaming state for a stream that produces at most outputLimit
    // bytes (kStreamOutputUnknown when the caller cannot tell); its memory is bounded by that.
    virtual bool CreateStreamState(void** state, uint64_t outputLimit) = 0;
    virtual void DestroyStreamState(void* state) = 0;
    virtual bool DecompressStream(void* state, const void* source, uint64_t* sourceSize, void* destination, uint64_t* destinationSize, bool finish) = 0;
};

// Null for type 0 (silently) and for unsupported types (with an error). Destroy through the virtual
// destructor with the label given here (OrvixDelete).
ICompressor* CreateCompressor(uint32_t type, MemoryLabel label);
IDecompressor* CreateDecompressor(uint32_t type, MemoryLabel label);

// The largest dictionary a streaming LZMA state allocates. Stored properties may ask for up to 4 GiB;
// a smaller window only refuses matches that reach further back than it. A stream of known length
// never reaches further back than its own length, so its window is the smaller of the two.
constexpr uint32_t kLzmaMaxStreamDictionary = 256u << 20;
constexpr uint64_t kStreamOutputUnknown = ~0ull;
