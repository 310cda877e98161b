#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

namespace
{
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace
