#pragma once
// A text accumulator for texts assembled piece by piece (format names, generated shader sources): appends
// fill fixed chunks, so a long text is never moved while it grows, and ToString copies it out once.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class StringBuilder
{
public:
    static constexpr size_t kDefaultChunkSize = 512;

    explicit StringBuilder(MemoryLabel label = kMemTempAlloc, size_t chunkSize = kDefaultChunkSize);
    ~StringBuilder() { Destroy(); }
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    // Nothing for a null or empty text.
    StringBuilder& Append(const char* text);
    StringBuilder& Append(const char* text, size_t length);
    StringBuilder& AppendInt(int64_t value);
    StringBuilder& AppendUInt(uint64_t value);

    size_t length() const;
    MemoryLabel label() const { return m_Label; }
    // One string under the builder's label.
    CoreString ToString() const;
    // Frees every chunk; the builder is empty afterwards and may be appended to again.
    void Destroy();

private:
    struct Chunk
    {
        char* data;
        size_t used;
        size_t capacity;
    };

    MemoryLabel m_Label;
    size_t m_ChunkSize;
    dynamic_array<Chunk> m_Chunks;
    size_t m_LengthBeforeLast = 0; // the text in every chunk but the last
};
