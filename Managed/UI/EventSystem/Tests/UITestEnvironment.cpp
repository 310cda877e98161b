// One managed runtime for every test of this folder, with engine messages reaching script components and
// a screen manager for the cursor state the pointer modules read.
#include <gtest/gtest.h>

#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace
{
class UITestEnvironment : public BridgeTestEnvironment
{
public:
    UITestEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        if (GetScreenManagerPtr() == nullptr)
            CreateScreenManager();
    }
};

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new UITestEnvironment);
} // namespace
