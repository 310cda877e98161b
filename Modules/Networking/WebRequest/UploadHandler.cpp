/*
 * Keeps a request body in memory and hands it out piece by piece through a read position. Create
 * copies the caller's bytes, Read moves the position forward, and GetRemainingBytes and
 * GetProgress work out their answers from it. The object starts with one reference and deletes
 * itself when Release drops the last one. The content type has its own lock, apart from the body.
 */
#include "Modules/Networking/WebRequest/UploadHandler.h"

#include <algorithm>
#include <cstring>

#include "Modules/Networking/WebRequest/HandlerScriptingObject.h"

UploadHandler::UploadHandler() : m_ContentType(kMemWebRequest)
{
}

UploadHandler::~UploadHandler()
{
    if (!m_ManagedObject.IsNone())
        ScriptingObjectHandleRelease(m_ManagedObject);
}

void UploadHandler::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference.
    if (m_RefCount.fetch_sub(1) == 1)
        OrvixDelete(this, kMemWebRequest);
}

void UploadHandlerBindScriptingObject(UploadHandler* handler, ScriptingObjectPtr managed)
{
    BindHandlerScriptingObject(*handler, managed);
}

void UploadHandler::SetContentType(const char* type)
{
    Mutex::AutoLock lock(m_ContentTypeLock);
    m_ContentType.assign(type);
}

CoreString UploadHandler::GetContentType() const
{
    Mutex::AutoLock lock(m_ContentTypeLock);
    return m_ContentType;
}

UploadHandlerRaw* UploadHandlerRaw::Create(const void* bytes, uint64_t length)
{
    UploadHandlerRaw* handler = OrvixNew<UploadHandlerRaw>(kMemWebRequest);
    if (bytes != nullptr && length > 0)
    {
        handler->m_Data = AllocateWithLabel(length, 16, kMemWebRequest, kAllocateOptionNone, __FILE__, __LINE__);
        memcpy(handler->m_Data, bytes, length);
        handler->m_Length = length;
    }
    return handler;
}

UploadHandlerRaw::~UploadHandlerRaw()
{
    if (m_Data)
        FreeWithLabel(m_Data, kMemWebRequest);
}

uint64_t UploadHandlerRaw::Read(void* destination, uint64_t elementSize, uint64_t elementCount)
{
    // A handler without a body answers kNoData, whereas 0 means that the body has been read to its
    // end.
    if (m_Data == nullptr || m_Length == 0)
        return kNoData;
    const uint64_t position = m_Position.load(std::memory_order_relaxed);
    if (position >= m_Length)
        return 0;
    // The copy is cut at the end of the body: with 10 bytes, position 8 and a request for 1 x 4, n
    // is 2 and the next call returns 0.
    const uint64_t n = std::min(elementSize * elementCount, m_Length - position);
    memcpy(destination, static_cast<const uint8_t*>(m_Data) + position, n);
    m_Position.store(position + n, std::memory_order_relaxed);
    return n;
}

uint64_t UploadHandlerRaw::GetRemainingBytes() const
{
    const uint64_t position = m_Position.load(std::memory_order_relaxed);
    return position >= m_Length ? 0 : m_Length - position;
}

float UploadHandlerRaw::GetProgress() const
{
    if (m_Length == 0)
        return 1.0f;
    return static_cast<float>(m_Position.load(std::memory_order_relaxed)) / static_cast<float>(m_Length);
}
