#pragma once
// The store's sheets: the product page shown inside the application, and the system's review request.
// Either class may be missing at run time, as on older systems; whether it is present is a setting.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Host/Platform/ViewController.h"

namespace host
{
extern const char kSKStoreProductParameterITunesItemIdentifier[];

class SKStoreProductViewController : public ViewController
{
public:
    static bool ClassExists();
    static void SetClassPresent(bool present);

    // Loads the product the parameters name; the completion runs on the main run loop, with false and an
    // error text when the identifier is missing or not positive.
    void LoadProductWithParameters(const std::map<std::string, int64_t>& parameters, std::function<void(bool result, const std::string& error)> completion);
    int64_t LoadedProduct() const { return m_Product; }
    // The delegate's productViewControllerDidFinish:, told when the person closes the sheet.
    std::function<void(SKStoreProductViewController&)> didFinish;
    void SimulateDone();

    // The sheet covers the window; its bar across the top (kBarHeight points) holds the Done button, and a
    // touch that ends there closes the sheet as SimulateDone does.
    static constexpr double kBarHeight = 64;
    void LoadView() override;
    void ViewDidAppear(bool animated) override;

private:
    int64_t m_Product = 0;
};

class SKStoreReviewController
{
public:
    static bool ClassExists();
    static void SetClassPresent(bool present);
    static void RequestReview();
    static int32_t RequestCount();
    static void ResetRequestCount();
};
} // namespace host
