// One managed runtime for every test of this folder, with engine messages reaching script components.
#include <gtest/gtest.h>

#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));
}
