/*
 * Implements the reference counting, timing and content type that download handlers share, and the
 * handler that gathers a response body in one growing memory block. An announced length only
 * reserves room; chunks are then appended until one would pass the size limit. The body and its
 * limit are guarded by one lock, while the over-limit flag and the received-byte count are
 * atomics.
 */
#include "Modules/Networking/WebRequest/DownloadHandler.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Modules/Networking/WebRequest/HandlerScriptingObject.h"

DownloadHandler::DownloadHandler() : m_ContentType(kMemWebRequest)
{
}

DownloadHandler::~DownloadHandler()
{
    if (!m_ManagedObject.IsNone())
        ScriptingObjectHandleRelease(m_ManagedObject);
}

void DownloadHandler::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (m_RefCount.fetch_sub(1) == 1)
        OrvixDelete(this, kMemWebRequest);
}

void DownloadHandlerBindScriptingObject(DownloadHandler* handler, ScriptingObjectPtr managed)
{
    BindHandlerScriptingObject(*handler, managed);
}

WebRequestError DownloadHandler::OnStart()
{
    m_StartTime = GetTimeSinceStartup();
    return kWebErrorOK;
}

double DownloadHandler::GetEstimatedTimeRemaining() const
{
    const int32_t size = static_cast<int32_t>(GetDataSize());
    const int32_t received = static_cast<int32_t>(GetReceivedBytes());
    // The floor of 0.1 seconds keeps the rate sensible right after the start. With 1000 bytes
    // expected and 250 received in 5 seconds, the rate is 50 and the result 15 seconds.
    const double elapsed = std::max(GetTimeSinceStartup() - m_StartTime, 0.1);
    const double left = std::max(static_cast<double>(size) - received, 0.0);
    return left / (received / elapsed);
}

void DownloadHandler::SetContentType(const char* type)
{
    Mutex::AutoLock lock(m_ContentTypeLock);
    m_ContentType.assign(type);
}

CoreString DownloadHandler::GetContentType() const
{
    Mutex::AutoLock lock(m_ContentTypeLock);
    return m_ContentType;
}

DownloadHandlerBuffer* DownloadHandlerBuffer::Create()
{
    return OrvixNew<DownloadHandlerBuffer>(kMemWebRequest);
}

uint32_t DownloadHandlerBuffer::ReceiveData(const void* bytes, uint32_t length)
{
    Mutex::AutoLock lock(m_Lock);
    const size_t needed = m_Data.size() + length;
    if (m_MaximumSize != 0 && needed > m_MaximumSize)
    {
        // exchange returns the old flag, so the warning appears once. With a limit of 100 and 90
        // bytes held, a chunk of 20 is refused whole and the 90 stay.
        if (!m_OverLimit.exchange(true, std::memory_order_acq_rel))
            WarningStringFormat("The response body is longer than the %llu bytes its download buffer takes; the transfer is stopped.",
                static_cast<unsigned long long>(m_MaximumSize));
        return 0;
    }
    if (needed > m_Data.capacity())
    {
        // needed has already passed the limit check, so the clamp below cannot cut under it:
        // capacity 1000, needed 1200 and limit 1500 give 1500.
        size_t grown = std::max(m_Data.capacity() * 2, needed);
        if (m_MaximumSize != 0)
            grown = std::min<size_t>(grown, m_MaximumSize);
        m_Data.reserve(grown);
    }
    const size_t at = m_Data.size();
    m_Data.resize_uninitialized(needed);
    // An empty chunk may come with a null pointer, which memcpy does not allow even for zero
    // bytes.
    if (length)
        memcpy(m_Data.data() + at, bytes, length);
    AddReceivedBytes(length);
    return length;
}

void DownloadHandlerBuffer::ReceiveContentLength(uint32_t expectedLength)
{
    Mutex::AutoLock lock(m_Lock);
    // A declared length past the limit reserves no more than the limit: the header is the sender's word.
    const uint64_t reserve = m_MaximumSize != 0 && expectedLength > m_MaximumSize ? m_MaximumSize : expectedLength;
    if (m_Data.capacity() < reserve)
        m_Data.reserve(static_cast<size_t>(reserve));
}

void DownloadHandlerBuffer::SetMaximumSize(uint64_t bytes)
{
    Mutex::AutoLock lock(m_Lock);
    m_MaximumSize = bytes;
}

WebRequestError DownloadHandlerBuffer::GetError() const
{
    return m_OverLimit.load(std::memory_order_acquire) ? kWebErrorFailedToReceiveData : kWebErrorOK;
}

uint64_t DownloadHandlerBuffer::GetMemorySize() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_Data.capacity();
}

uint64_t DownloadHandlerBuffer::GetDataSize() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_Data.size();
}

float DownloadHandlerBuffer::GetProgress() const
{
    if (IsDone())
        return 1.0f;
    Mutex::AutoLock lock(m_Lock);
    if (m_Data.capacity() == 0)
        return 0.0f;
    // Capacity stands in for the expected length: 250 bytes in a block of 1000 give 0.25.
    return std::min(1.0f, static_cast<float>(m_Data.size()) / static_cast<float>(m_Data.capacity()));
}

dynamic_array<uint8_t> DownloadHandlerBuffer::CopyData() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_Data;
}
