#include "Modules/Networking/WebRequest/WebRequestResponses.h"

#include <type_traits>

#include "Runtime/Foundation/Memory/MemoryManager.h"

static_assert(!std::has_virtual_destructor_v<StatusHelper>, "the status operations are the record's only virtual slots");

bool StatusHelper::IsFinal() const
{
    const int64_t status = GetStatusCode();
    return status != 100 && status != 101 && !IsRedirectStatus(status);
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

ResponseHelper::~ResponseHelper()
{
    for (StatusHelper* record : m_Records)
        OrvixDelete(record, kMemWebRequest);
}

StatusHelper* ResponseHelper::Append()
{
    StatusHelper* record = OrvixNew<StatusHelper>(kMemWebRequest);
    Mutex::AutoLock lock(m_Lock);
    m_Records.push_back(record);
    return record;
}

StatusHelper* ResponseHelper::Last() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_Records.empty() ? nullptr : m_Records.back();
}

size_t ResponseHelper::Count() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_Records.size();
}

int64_t ResponseHelper::GetStatusCode() const
{
    const StatusHelper* last = Last();
    return last ? last->GetStatusCode() : 0;
}
