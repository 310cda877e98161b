#pragma once
// Where a web request's response body goes. The request calls a handler at the start and the end of its
// pipeline; the transport feeds it the expected length and the body chunks, on a connection thread for
// network URLs and on the job thread for file URLs. Handlers are reference counted so that one can outlive
// the managed object or the request using it.
#include <atomic>
#include <cstdint>

#include "Modules/Networking/WebRequest/WebRequestError.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class DownloadHandler
{
public:
    DownloadHandler();
    DownloadHandler(const DownloadHandler&) = delete;
    DownloadHandler& operator=(const DownloadHandler&) = delete;
    virtual ~DownloadHandler();

    virtual void OnScriptingObjectDetach(void*) {}
    virtual void OnScriptingObjectAttach(void*) {}
    virtual uint32_t ReceiveData(const void* bytes, uint32_t length) = 0;
    virtual void ReceiveContentLength(uint32_t expectedLength) = 0;
    virtual void PrepareCompletion() {}
    virtual void CompleteContent() = 0;
    virtual bool NeedsMainThreadCompletion() const { return false; }
    virtual const void* GetData() const = 0;
    virtual uint64_t GetMemorySize() const = 0;
    virtual uint64_t GetDataSize() const = 0;
    virtual float GetProgress() const = 0;
    virtual WebRequestError OnStart();
    virtual void OnAbort() {}
    virtual bool IsDone() const { return m_Done.load(std::memory_order_acquire); }
    virtual WebRequestError GetError() const { return kWebErrorOK; }
    virtual bool IsBusy() const { return false; }
    virtual double GetEstimatedTimeRemaining() const;

    uint64_t GetReceivedBytes() const { return m_BytesReceived.load(std::memory_order_relaxed); }
    // Written by the transport when the response headers arrive, read by managed code at any time.
    void SetContentType(const char* type);
    CoreString GetContentType() const;

    ScriptingObjectHandle& GetScriptingObject() { return m_ManagedObject; }

    void Retain() { m_RefCount.fetch_add(1); }
    void Release();

protected:
    void AddReceivedBytes(uint64_t n) { m_BytesReceived.fetch_add(n, std::memory_order_relaxed); }
    void SetDone() { m_Done.store(true, std::memory_order_release); }

private:
    ScriptingObjectHandle m_ManagedObject;
    std::atomic<bool> m_Done{false};
    // Changed with a full barrier: the last release may come from any thread.
    std::atomic<int32_t> m_RefCount{1};
    std::atomic<uint64_t> m_BytesReceived{0};
    double m_StartTime = 0.0;
    mutable Mutex m_ContentTypeLock;
    CoreString m_ContentType;
};

inline void DownloadHandlerRetain(DownloadHandler* handler) { handler->Retain(); }
inline void DownloadHandlerRelease(DownloadHandler* handler) { handler->Release(); }
// Ties the handler to its managed object, or to none: the object it held is told and let go before the new
// one is held strongly and told.
void DownloadHandlerBindScriptingObject(DownloadHandler* handler, ScriptingObjectPtr managed);

// The body in memory. Appends and reads take one lock, so a copy made while a transfer still appends sees
// a whole prefix of the body.
class DownloadHandlerBuffer : public DownloadHandler
{
public:
    static DownloadHandlerBuffer* Create();

    uint32_t ReceiveData(const void* bytes, uint32_t length) override;
    void ReceiveContentLength(uint32_t expectedLength) override;
    void CompleteContent() override { SetDone(); }
    // Only for readers that know the transfer is over; others use CopyData.
    const void* GetData() const override { return m_Data.data(); }
    uint64_t GetMemorySize() const override;
    uint64_t GetDataSize() const override;
    float GetProgress() const override;

    // The body received so far.
    dynamic_array<uint8_t> CopyData() const;

    // A body longer than this many bytes (0: no limit, the default) is refused past it: the transfer
    // ends with "Failed to receive data" and the bytes kept stay at most this many.
    void SetMaximumSize(uint64_t bytes);
    WebRequestError GetError() const override;

private:
    mutable Mutex m_Lock;
    dynamic_array<uint8_t> m_Data{kMemWebRequest};
    uint64_t m_MaximumSize = 0;
    std::atomic<bool> m_OverLimit{false};
};
