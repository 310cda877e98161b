// Brings the object model up once for every animation test, as engine start-up does.
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());
}
