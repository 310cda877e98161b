#pragma once
// The items of the device's command stream, as the client writes them and the worker reads them. Every
// payload is one struct with one templated Transfer member that takes either side, so the two sides
// cannot disagree on a payload's layout. Items: 32-bit values at 4-byte positions; pointers and 64-bit
// values at 8; records at the larger of 4 and their alignment; byte runs padded to 4. Nothing in the
// stream describes its own layout.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/Foundation/Threads/ThreadedStreamBuffer.h"

enum : uint32_t
{
    kGfxStreamChunk = 4096,
};

// Client side: writes items into the current stream.
class GfxStreamWriter
{
public:
    explicit GfxStreamWriter(ThreadedStreamBuffer& stream) : m_Stream(stream) {}
    static constexpr bool kWriting = true;

    template<class T>
    void Item(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "stream items are plain bytes");
        if constexpr (sizeof(T) < 4)
        {
            // Bytes and flags occupy a 32-bit item, the value in the first byte and zeroes after it.
            uint32_t word = 0;
            memcpy(&word, &value, sizeof(T));
            if (void* p = m_Stream.GetWriteDataPointer(4, 4))
                memcpy(p, &word, 4);
        }
        // The copy of a known size is a few moves; a shared helper taking the size would call memcpy for
        // every item of every command.
        else if (void* p = m_Stream.GetWriteDataPointer(sizeof(T), alignof(T) > 4 ? 8 : 4))
            memcpy(p, &value, sizeof(T));
    }
    // n bytes padded to a multiple of 4.
    void Bytes(const void* data, uint32_t size)
    {
        void* p = m_Stream.GetWriteDataPointer(ThreadedStreamBuffer::AlignUp(size, 4), 4);
        if (!p)
            return;
        // Missing bytes travel as zeroes of the size named.
        if (size != 0 && data != nullptr)
            memcpy(p, data, size);
        else
            memset(p, 0, size);
        memset(static_cast<char*>(p) + size, 0, ThreadedStreamBuffer::AlignUp(size, 4) - size);
    }
    // A data block: streamed when a ring cannot hold it in place, else in place. A block asked to go by
    // address travels as the address of a copy the reader owns (on a ring) or in place (in a list): the
    // caller's memory may be gone before the render thread, or a later replay, reads it.
    void Block(const void* data, uint32_t size, bool byAddress);
    void Stream(const void* data, uint32_t size) { m_Stream.WriteStreamingData(data, size, 4, kGfxStreamChunk); }
    bool BlockStreams(uint32_t size) const { return m_Stream.GetMode() == ThreadedStreamBuffer::kModeThreaded && size > m_Stream.GetHalfSize(); }
    void Submit() { m_Stream.WriteSubmitData(); }
    ThreadedStreamBuffer& GetStream() { return m_Stream; }

private:
    ThreadedStreamBuffer& m_Stream;
};

// Worker side: reads the same items. Byte runs and in-place blocks are handed out as pointers into the
// stream, valid until the reader releases; streamed blocks land in the reader's scratch buffer.
class GfxStreamReader
{
public:
    explicit GfxStreamReader(ThreadedStreamBuffer& stream) : m_Stream(stream) {}
    ~GfxStreamReader();
    static constexpr bool kWriting = false;

    template<class T>
    void Item(T& value)
    {
        if constexpr (sizeof(T) < 4)
        {
            uint32_t word = 0;
            if (const void* p = m_Stream.GetReadDataPointer(4, 4))
                memcpy(&word, p, 4);
            memcpy(&value, &word, sizeof(T));
        }
        else if (const void* p = m_Stream.GetReadDataPointer(sizeof(T), alignof(T) > 4 ? 8 : 4))
            memcpy(&value, p, sizeof(T));
        else
            value = T();
    }
    const void* Bytes(uint32_t size)
    {
        return m_Stream.GetReadDataPointer(ThreadedStreamBuffer::AlignUp(size, 4), 4);
    }
    const void* Block(uint32_t size, bool byAddress);
    const void* Stream(uint32_t size);
    // Also frees the copies of blocks sent by address that were read since the last release.
    void Release();
    // After the call that used a block: releases, and frees the scratch a streamed block was read into, so
    // that one large upload does not hold its size for the rest of the run.
    void EndBlock();
    ThreadedStreamBuffer& GetStream() { return m_Stream; }

private:
    void* Scratch(uint32_t size);
    void FreeScratch();
    ThreadedStreamBuffer& m_Stream;
    void FreeOwnedBlocks();
    void* m_Scratch = nullptr;
    uint32_t m_ScratchSize = 0;
    void** m_Owned = nullptr;
    uint32_t m_OwnedCount = 0;
    uint32_t m_OwnedCapacity = 0;
};
