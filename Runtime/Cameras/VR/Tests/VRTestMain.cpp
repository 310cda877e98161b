#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());
}
