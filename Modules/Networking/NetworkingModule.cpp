#include "Modules/Networking/NetworkingModule.h"

#include "Modules/Networking/Connect/ConnectClient.h"
#include "Modules/Networking/Legacy/NetworkTransport.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/GlobalCallbacks.h"

namespace
{
void NoNetworkingModuleWork() {}

// The transport's teardown is the runtime's clean-up, whatever the global callbacks are doing then.
RuntimeInitializeAndCleanupRegistrar s_TransportRegistration(nullptr, &NetworkTransportRuntimeCleanup);
} // namespace

void RegisterNetworkingModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&OrvixWebRequestManagerInitialize);
    // The session service, then the analytics client; the client goes first at the end, while its
    // requests can still be let go.
    callbacks.initialize.Register(&OrvixEngine::Connect::CreateConnectClient);
    callbacks.perModuleHook.Register(&NoNetworkingModuleWork);
    callbacks.cleanup.Register(&OrvixEngine::Connect::DestroyConnectClient);
    callbacks.cleanup.Register(&OrvixWebRequestManagerShutdown);
}
