// The player tests' environment: the object model up, the manager slots typed.
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace
{
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &InitializeGameManagerTypes;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace
