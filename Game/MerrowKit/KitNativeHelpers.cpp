/*
 * Opens a store product, checks for installed applications and requests reviews through the host
 * platform. Loading and opening a product are separate calls that share one NativeAppStore: the
 * first prepares a sheet, the second presents whatever sheet is there. The plain Kit functions at
 * the end forward to the shared objects or straight to the platform.
 */
#include "Game/MerrowKit/KitNativeHelpers.h"

#include "Host/Platform/Application.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/View.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace MerrowKit
{
void NativeAppStore::LoadStoreProduct(int64_t identifier)
{
    if (!host::SKStoreProductViewController::ClassExists())
        return;
    std::map<std::string, int64_t> parameters{{host::kSKStoreProductParameterITunesItemIdentifier, identifier}};
    productId = identifier;
    // Each load makes a new sheet, replacing the one held before.
    productViewController = std::make_shared<MySKStoreProductViewController>();
    // The handler captures this, so the store must outlive the sheet; the shared store does, being
    // a static.
    productViewController->didFinish = [this](host::SKStoreProductViewController&) { ProductViewControllerDidFinish(); };
    // A failed load is only logged. The sheet is kept, and OpenStoreProduct does not wait for the
    // result.
    productViewController->LoadProductWithParameters(parameters, [](bool result, const std::string& error) {
        if (!error.empty())
            host::Log(host::LogLevel::Error, "loadStoreProduct ERROR : result: %s error: %s", result ? "YES" : "NO", error.c_str());
    });
}

void NativeAppStore::OpenStoreProduct()
{
    if (host::SKStoreProductViewController::ClassExists())
    {
        // Before any load there is no sheet yet: an empty one is shown, as the system would.
        if (!productViewController)
            productViewController = std::make_shared<MySKStoreProductViewController>();
        // On the shell's own controller: the key window may be another display's.
        if (host::ViewController* root = OrvixGetRootViewController())
            root->PresentViewController(productViewController, true, nullptr);
        else
            host::Log(host::LogLevel::Warning, "The store's product sheet has no root view controller to show on.");
        return;
    }
    const std::string url = std::string("http://") + Literals::kStoreHost + "/app/id" + std::to_string(productId) + "?mt=8";
    if (host::Application* app = host::Application::Shared())
        app->OpenURL(url);
    else
        host::Log(host::LogLevel::Warning, "No application opens the store's product URL %s.", url.c_str());
}

void NativeAppStore::ProductViewControllerDidFinish()
{
    if (productViewController)
        productViewController->DismissViewController(true, nullptr);
}

// With a running application the question goes to it; without one, the platform's static scheme
// check answers.
bool CheckAppInstalled::IsAppInstalled(const std::string& url) const
{
    if (host::Application* app = host::Application::Shared())
        return app->CanOpenURL(url);
    return host::Application::IsURLSchemeInstalled(url);
}

NativeAppStore& SharedNativeAppStore()
{
    // Built on the first call and kept until the program exits, so the loaded sheet survives
    // between the two calls.
    static NativeAppStore s_Store;
    return s_Store;
}

namespace
{
CheckAppInstalled& SharedInstallCheck()
{
    static CheckAppInstalled s_Check;
    return s_Check;
}
} // namespace

void KitStoreLoadProduct(int64_t identifier) { SharedNativeAppStore().LoadStoreProduct(identifier); }
void KitStoreOpenProduct() { SharedNativeAppStore().OpenStoreProduct(); }
bool KitStoreReviewAvailable() { return host::SKStoreReviewController::ClassExists(); }

void KitStoreReviewRequestIfAvailable()
{
    if (host::SKStoreReviewController::ClassExists())
        host::SKStoreReviewController::RequestReview();
}

// Requests without testing for the class; KitStoreReviewAvailable gives that answer beforehand.
void KitStoreReviewRequest() { host::SKStoreReviewController::RequestReview(); }
// Null gives false before the conversion to std::string, which must not receive a null pointer.
bool KitIsAppInstalled(const char* url) { return url && SharedInstallCheck().IsAppInstalled(url); }
} // namespace MerrowKit
