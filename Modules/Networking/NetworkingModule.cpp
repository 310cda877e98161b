#include "Modules/Networking/NetworkingModule.h"

#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Runtime/Loading/GlobalCallbacks.h"

namespace
{
void NoModuleWork() {}
} // namespace

void RegisterNetworkingModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&OrvixWebRequestManagerInitialize);
    callbacks.perModuleHook.Register(&NoModuleWork);
    callbacks.cleanup.Register(&OrvixWebRequestManagerShutdown);
}
