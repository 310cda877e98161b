/*
 * Backs the blob stream reader and writer and keeps a per-thread chain of allocator scopes for
 * transfers that carry no allocator themselves. The reader moves a cursor that stays within its
 * data; the writer appends to the caller's array. A failure latches m_Failed and logs once, yet
 * the transfer runs on, so the outcome is known only from Failed() afterwards.
 */
#include "Modules/Animation/Kinetra/BlobTransfer.h"

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
namespace
{
thread_local BlobAllocatorScope* t_CurrentBlobScope = nullptr;

void ReportBlobFailure(const char* what)
{
    ErrorStringFormat("An animation blob could not be read: %s is damaged or does not fit in memory; it is left empty.", what);
}
} // namespace

BlobAllocatorScope::BlobAllocatorScope(memory::Allocator& allocator, BlobStoredTypes storedTypes)
    : m_Allocator(allocator), m_Previous(t_CurrentBlobScope), m_StoredTypes(storedTypes)
{
    // Scopes nest through m_Previous, so they must be destroyed in reverse order on the thread
    // that made them.
    t_CurrentBlobScope = this;
}

BlobAllocatorScope::~BlobAllocatorScope() { t_CurrentBlobScope = m_Previous; }

BlobAllocatorScope* BlobAllocatorScope::Current() { return t_CurrentBlobScope; }

void BlobAllocatorScope::Fail(const char* what)
{
    if (!m_Failed)
        ReportBlobFailure(what);
    m_Failed = true;
}

void BlobStreamReader::Fail(const char* what)
{
    if (!m_Failed)
        ReportBlobFailure(what);
    m_Failed = true;
}

void BlobStreamReader::ReadBytes(void* out, uint64_t size)
{
    // Cannot wrap, because every cursor move keeps m_Position at or below m_Size.
    const uint64_t left = m_Size - m_Position;
    if (size > left)
    {
        // Past the end everything reads as zero.
        if (left)
            memcpy(out, m_Data + m_Position, left);
        memset(static_cast<uint8_t*>(out) + left, 0, size - left);
        m_Position = m_Size;
        Fail("the data ends early, so a field");
        return;
    }
    memcpy(out, m_Data + m_Position, size);
    m_Position += size;
}

uint32_t BlobStreamReader::ReadCount(uint64_t leastSize)
{
    uint32_t count = 0;
    ReadBytes(&count, 4);
    // The product is taken in 64 bits. With 10 bytes left and leastSize 4, a count of 2 passes (8)
    // and 3 fails (12).
    if (count != 0 && static_cast<uint64_t>(count) * leastSize > m_Size - m_Position)
    {
        Fail("an array count");
        m_Position = m_Size;
        return 0;
    }
    return count;
}

void BlobStreamReader::SkipBytes(uint64_t size) { m_Position = size > m_Size - m_Position ? m_Size : m_Position + size; }

void BlobStreamReader::Align()
{
    // Rounds up from the start of the data: 5 becomes 8, 8 stays. Missing final padding is no
    // failure.
    const uint64_t aligned = (m_Position + 3) & ~uint64_t(3);
    m_Position = aligned > m_Size ? m_Size : aligned;
}

void BlobStreamWriter::Fail(const char* what)
{
    if (!m_Failed)
        ErrorStringFormat("An animation blob could not be written: %s could not be created.", what);
    m_Failed = true;
}

void BlobStreamWriter::WriteBytes(const void* data, uint64_t size)
{
    const size_t at = m_Output.size();
    m_Output.resize_uninitialized(at + size);
    memcpy(m_Output.data() + at, data, size);
}

void BlobStreamWriter::Align()
{
    while (m_Output.size() % 4)
        m_Output.push_back(0);
}
} // namespace kinetra
