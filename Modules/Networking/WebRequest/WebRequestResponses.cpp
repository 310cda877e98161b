#include "Modules/Networking/WebRequest/WebRequestResponses.h"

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
