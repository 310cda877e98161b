#pragma once
// One record per transmission of a request (its status and response headers), and the redirect counter.
#include <atomic>
#include <cstdint>

#include "Modules/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

class StatusHelper
{
public:
    StatusHelper() = default;
    virtual ~StatusHelper() = default;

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

// A request's responses, one record per transmission; the last is the current one. The list owns its records.
class ResponseHelper
{
public:
    typedef StatusHelper Record;

    ResponseHelper() = default;
    ~ResponseHelper();
    ResponseHelper(const ResponseHelper&) = delete;
    ResponseHelper& operator=(const ResponseHelper&) = delete;

    // A new empty record at the end.
    StatusHelper* Append();
    StatusHelper* Last() const { return m_Records.empty() ? nullptr : m_Records.back(); }
    size_t Count() const { return m_Records.size(); }

private:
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
