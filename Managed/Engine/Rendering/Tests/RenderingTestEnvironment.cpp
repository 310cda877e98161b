// One managed runtime for every test of this folder, started over the bridge's test environment.
#include <gtest/gtest.h>

#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);
}
