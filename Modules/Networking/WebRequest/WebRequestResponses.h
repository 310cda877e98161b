#pragma once
// One record per transmission of a request (its status and response headers), the request's list of
// them, and the redirect counter.
#include <atomic>
#include <cstdint>

#include "Modules/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Mutex.h"

// Owned only by its ResponseHelper, never derived from: the five status operations are its only
// virtual slots, in this order.
class StatusHelper final
{
public:
    StatusHelper() = default;
    ~StatusHelper() = default;

    // The status is written on a connection thread and read by the main thread at any time.
    virtual int64_t GetStatusCode() const { return m_StatusCode.load(std::memory_order_acquire); }
    virtual WebRequestError SetStatusCode(int64_t status)
    {
        m_StatusCode.store(status, std::memory_order_release);
        return kWebErrorOK;
    }
    virtual bool IsHttpError() const { return GetStatusCode() >= 400; }
    virtual bool IsFinal() const;
    virtual bool IsRedirect() const { return IsRedirectStatus(GetStatusCode()); }

    HeaderHelper& GetResponseHeaders() { return m_Headers; }
    const HeaderHelper& GetResponseHeaders() const { return m_Headers; }

    // 300 to 308 without 304 and 306.
    static bool IsRedirectStatus(int64_t status) { return status >= 300 && status <= 308 && status != 304 && status != 306; }

private:
    std::atomic<int64_t> m_StatusCode{0};
    HeaderHelper m_Headers;
};

// The request's responses, one per transmission; the last is the current one. The job thread appends
// while other threads read the last record, so the list is published under a short lock of its own.
// Records live as long as the list, so a record once read stays valid.
class ResponseHelper
{
public:
    typedef StatusHelper Record;

    ResponseHelper() = default;
    ~ResponseHelper();
    ResponseHelper(const ResponseHelper&) = delete;
    ResponseHelper& operator=(const ResponseHelper&) = delete;

    // A new empty record, now the last.
    StatusHelper* Append();
    // Null before the first transmission.
    StatusHelper* Last() const;
    size_t Count() const;
    // The last record's status, 0 without a record.
    int64_t GetStatusCode() const;

private:
    mutable Mutex m_Lock;
    dynamic_array<StatusHelper*> m_Records{kMemWebRequest};
};

struct RedirectHelper
{
    enum : uint32_t { kUnlimited = 0xFFFFFFFFu, kDefaultLimit = 32, kMaxLimit = 128 };
    uint32_t limit = kDefaultLimit;
    uint32_t count = 0;

    WebRequestError SetLimit(int32_t newLimit);  // RedirectHelperSetLimit
    WebRequestError Count(int64_t status);       // RedirectHelperCount
};
