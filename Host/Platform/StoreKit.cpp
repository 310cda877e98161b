#include "Host/Platform/StoreKit.h"

#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"

namespace host
{
const char kSKStoreProductParameterITunesItemIdentifier[] = "id";

namespace
{
bool s_ProductSheetPresent = true;
bool s_ReviewPresent = true;
int32_t s_ReviewRequests = 0;
} // namespace

bool SKStoreProductViewController::ClassExists() { return s_ProductSheetPresent; }
void SKStoreProductViewController::SetClassPresent(bool present) { s_ProductSheetPresent = present; }

void SKStoreProductViewController::LoadProductWithParameters(const std::map<std::string, int64_t>& parameters,
                                                              std::function<void(bool, const std::string&)> completion)
{
    const auto it = parameters.find(kSKStoreProductParameterITunesItemIdentifier);
    m_Product = it != parameters.end() ? it->second : 0;
    const bool found = m_Product > 0;
    RunLoop::Main().PerformBlock([completion, found] {
        if (completion)
            completion(found, found ? std::string() : std::string("The product could not be found."));
    });
}

void SKStoreProductViewController::SimulateDone()
{
    if (didFinish)
        didFinish(*this);
}

bool SKStoreReviewController::ClassExists() { return s_ReviewPresent; }
void SKStoreReviewController::SetClassPresent(bool present) { s_ReviewPresent = present; }

void SKStoreReviewController::RequestReview()
{
    ++s_ReviewRequests;
    Log(LogLevel::Info, "The system's review prompt was requested (%d).", s_ReviewRequests);
}

int32_t SKStoreReviewController::RequestCount() { return s_ReviewRequests; }
void SKStoreReviewController::ResetRequestCount() { s_ReviewRequests = 0; }
} // namespace host
