// One bridge environment for the whole executable.
#include "Game/Core/Tests/GameTestSupport.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);
} // namespace
