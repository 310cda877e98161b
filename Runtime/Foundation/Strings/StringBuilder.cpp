/*
 * Gathers text in heap chunks of one size and copies it out in one go. Strings and numbers all
 * pass through the same loop, which fills the last chunk and opens another once that is full. Only
 * the last chunk can have room left, so the length is a running sum of the earlier chunks plus
 * what the last one holds.
 */
#include "Runtime/Foundation/Strings/StringBuilder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

// A zero size becomes the default; a chunk without room would keep the loop in Append from
// advancing.
StringBuilder::StringBuilder(MemoryLabel label, size_t chunkSize)
    : m_Label(label), m_ChunkSize(chunkSize == 0 ? kDefaultChunkSize : chunkSize), m_Chunks(label)
{
}

StringBuilder& StringBuilder::Append(const char* text) { return text ? Append(text, strlen(text)) : *this; }

StringBuilder& StringBuilder::Append(const char* text, size_t length)
{
    while (length > 0)
    {
        if (m_Chunks.empty() || m_Chunks.back().used == m_Chunks.back().capacity)
        {
            // With 512-byte chunks, 1200 bytes fill 512, 512 and 176, and the running sum ends at
            // 1024.
            if (!m_Chunks.empty())
                m_LengthBeforeLast += m_Chunks.back().used;
            Chunk chunk = {static_cast<char*>(ORVIX_MALLOC(m_Label, m_ChunkSize)), 0, m_ChunkSize};
            m_Chunks.push_back(chunk);
        }
        Chunk& last = m_Chunks.back();
        const size_t part = length < last.capacity - last.used ? length : last.capacity - last.used;
        memcpy(last.data + last.used, text, part);
        last.used += part;
        text += part;
        length -= part;
    }
    return *this;
}

StringBuilder& StringBuilder::AppendInt(int64_t value)
{
    // The lowest int64_t takes 20 characters plus the zero.
    char digits[24];
    const int n = std::snprintf(digits, sizeof(digits), "%" PRId64, value);
    return Append(digits, static_cast<size_t>(n));
}

StringBuilder& StringBuilder::AppendUInt(uint64_t value)
{
    char digits[24];
    const int n = std::snprintf(digits, sizeof(digits), "%" PRIu64, value);
    return Append(digits, static_cast<size_t>(n));
}

size_t StringBuilder::length() const { return m_Chunks.empty() ? 0 : m_LengthBeforeLast + m_Chunks.back().used; }

CoreString StringBuilder::ToString() const
{
    CoreString text(m_Label);
    text.reserve(length());
    for (const Chunk& chunk : m_Chunks)
        text.append(chunk.data, chunk.used);
    return text;
}

void StringBuilder::Destroy()
{
    for (const Chunk& chunk : m_Chunks)
        if (chunk.capacity != 0)
            ORVIX_FREE(m_Label, chunk.data);
    // The array frees its own block only when it owns it.
    dynamic_array<Chunk>(m_Label).swap(m_Chunks);
    // Must follow the chunks to zero, or length() would count freed text once new text is
    // appended.
    m_LengthBeforeLast = 0;
}
