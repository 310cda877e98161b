#include "Modules/Networking/WebRequest/WebRequestResponses.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

bool StatusHelper::IsFinal() const
{
    const int64_t status = GetStatusCode();
    return status != 100 && status != 101 && !IsRedirectStatus(status);
}

ResponseHelper::~ResponseHelper()
{
    for (StatusHelper* record : m_Records)
        OrvixDelete(record, kMemWebRequest);
}

StatusHelper* ResponseHelper::Append()
{
    StatusHelper* record = OrvixNew<StatusHelper>(kMemWebRequest);
    m_Records.push_back(record);
    return record;
}

WebRequestError RedirectHelper::SetLimit(int32_t newLimit)
{
    if (newLimit > static_cast<int32_t>(kMaxLimit) || (newLimit >= 0 && static_cast<uint32_t>(newLimit) < count))
        return kWebErrorRedirectLimitInvalid;
    limit = newLimit < 0 ? static_cast<uint32_t>(kUnlimited) : static_cast<uint32_t>(newLimit);
    return kWebErrorOK;
}

WebRequestError RedirectHelper::Count(int64_t status)
{
    if (!StatusHelper::IsRedirectStatus(status))
        return kWebErrorOK;
    ++count;
    return limit < count ? kWebErrorTooManyRedirects : kWebErrorOK;
}
