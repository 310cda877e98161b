#include "Host/Platform/StoreKit.h"

#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/Touch.h"
#include "Host/Platform/View.h"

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
    Log(LogLevel::Info, "The store's product sheet of product %lld: Done.", static_cast<long long>(m_Product));
    if (didFinish)
        didFinish(*this);
}

namespace
{
class ProductSheetView : public View
{
public:
    ProductSheetView(Rect frame, SKStoreProductViewController& sheet) : View(frame), m_Sheet(sheet) {}
    void TouchesEnded(const TouchSet& touches, const Event&) override
    {
        for (const std::shared_ptr<Touch>& touch : touches)
        {
            const Point at = touch->LocationInView(this);
            if (at.y >= 0 && at.y < SKStoreProductViewController::kBarHeight && at.x >= 0 && at.x <= Bounds().size.width)
            {
                m_Sheet.SimulateDone();
                return;
            }
        }
    }

private:
    // The controller owns this view, so it outlives every touch the view gets.
    SKStoreProductViewController& m_Sheet;
};
} // namespace

void SKStoreProductViewController::LoadView() { SetView(std::make_shared<ProductSheetView>(Screen::Main()->Bounds(), *this)); }

void SKStoreProductViewController::ViewDidAppear(bool)
{
    Log(LogLevel::Info, "The store's product sheet shows product %lld.", static_cast<long long>(m_Product));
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
