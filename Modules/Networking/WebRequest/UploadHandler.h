#pragma once
// The body of a web request and its content type. The request rewinds it before every transmission; the
// network transport reads it whole before the connection starts.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class UploadHandler
{
public:
    enum : uint64_t { kNoData = 0xFFFFFFFFu };

    UploadHandler();
    UploadHandler(const UploadHandler&) = delete;
    UploadHandler& operator=(const UploadHandler&) = delete;
    virtual ~UploadHandler();

    virtual void OnScriptingObjectDetach(void*) {}
    virtual void OnScriptingObjectAttach(void*) {}
    virtual void Rewind() = 0;
    // Bytes copied; kNoData when the handler has no body at all.
    virtual uint64_t Read(void* destination, uint64_t elementSize, uint64_t elementCount) = 0;
    virtual uint64_t GetRemainingBytes() const = 0;
    virtual const void* GetData() const = 0;
    virtual uint64_t GetBytesSent() const = 0;
    virtual float GetProgress() const = 0;
    virtual void OnBytesSent(uint64_t) {}

    void SetContentType(const char* type);
    CoreString GetContentType() const;
    ScriptingObjectHandle& GetScriptingObject() { return m_ManagedObject; }

    void Retain() { m_RefCount.fetch_add(1); }
    void Release();

private:
    // Changed with a full barrier: the last release may come from any thread.
    std::atomic<int32_t> m_RefCount{1};
    ScriptingObjectHandle m_ManagedObject;
    mutable Mutex m_ContentTypeLock;
    CoreString m_ContentType;
};

inline void UploadHandlerRetain(UploadHandler* handler) { handler->Retain(); }
inline void UploadHandlerRelease(UploadHandler* handler) { handler->Release(); }
// Ties the handler to its managed object, or to none, the way a download handler is tied.
void UploadHandlerBindScriptingObject(UploadHandler* handler, ScriptingObjectPtr managed);

class UploadHandlerRaw : public UploadHandler
{
public:
    // Copies the bytes when both are given; otherwise the handler is empty.
    static UploadHandlerRaw* Create(const void* bytes, uint64_t length); // UploadHandlerRawConstruct
    ~UploadHandlerRaw() override;

    void Rewind() override { m_Position.store(0, std::memory_order_relaxed); }
    uint64_t Read(void* destination, uint64_t elementSize, uint64_t elementCount) override;
    uint64_t GetRemainingBytes() const override;
    const void* GetData() const override { return m_Data; }
    uint64_t GetBytesSent() const override { return m_Position.load(std::memory_order_relaxed); }
    float GetProgress() const override;

private:
    void* m_Data = nullptr;
    uint64_t m_Length = 0;
    // Moved by the job thread, read by progress queries on the main thread.
    std::atomic<uint64_t> m_Position{0};
};
