#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Host/Platform/View.h"
#include "Runtime/Platform/Services/TouchInput.h"

namespace
{
// A view's touch policy holds the view: a view its owner lets go of keeps its policy, and no later view
// that happens to take its address inherits it. Registering any number of views keeps every one.
TEST(TouchInput, AViewsTouchPolicyHoldsTheViewUntilThePolicyIsDropped)
{
    const int32_t policies[] = {0, 1};
    for (int32_t policy : policies)
    {
        std::vector<std::weak_ptr<host::View>> views;
        for (int i = 0; i < 40; ++i)
        {
            auto view = std::make_shared<host::View>();
            SetViewTouchPolicy(view.get(), policy);
            // Registering again, or under the other policy, keeps a single hold.
            SetViewTouchPolicy(view.get(), 1 - policy);
            SetViewTouchPolicy(view.get(), policy);
            EXPECT_EQ(view.use_count(), 2) << policy;
            views.push_back(view);
        }
        for (const std::weak_ptr<host::View>& view : views)
        {
            std::shared_ptr<host::View> held = view.lock();
            ASSERT_TRUE(held) << policy;
            SetViewTouchPolicy(held.get(), 2);
            EXPECT_EQ(held.use_count(), 1) << policy;
        }
    }
}
} // namespace
