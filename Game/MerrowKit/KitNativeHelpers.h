#pragma once
// The kit's native helpers: the store's product sheet for a promoted game (the product URL where the
// sheet is missing), the installed-application check by URL scheme, and the system's review request.
// Plain entry points; each keeps one shared object.
#include <cstdint>
#include <memory>
#include <string>

#include "Game/MerrowKit/KitLiterals.h"
#include "Host/Platform/StoreKit.h"

namespace MerrowKit
{
// The product sheet, which does not turn with the device.
class MySKStoreProductViewController : public host::SKStoreProductViewController
{
public:
    bool ShouldAutorotate() const override { return false; }
};

class NativeAppStore
{
public:
    std::shared_ptr<MySKStoreProductViewController> productViewController;
    int64_t productId = 0;

    void LoadStoreProduct(int64_t identifier);
    void OpenStoreProduct();
    void ProductViewControllerDidFinish();
};

class CheckAppInstalled
{
public:
    bool IsAppInstalled(const std::string& url) const;
};

NativeAppStore& SharedNativeAppStore();

void KitStoreLoadProduct(int64_t identifier);
void KitStoreOpenProduct();
bool KitStoreReviewAvailable();
void KitStoreReviewRequestIfAvailable();
void KitStoreReviewRequest();
bool KitIsAppInstalled(const char* url);
} // namespace MerrowKit
