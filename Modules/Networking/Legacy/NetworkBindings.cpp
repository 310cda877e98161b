// The legacy networking's only live internal calls: the own player index and the address texts.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkServices.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
int32_t OwnPlayerIndex()
{
    const NetworkManager* manager = GetNetworkManagerPtr();
    return manager ? manager->GetPlayerIndex() : -1;
}

int32_t Network_Internal_GetPlayer() { return OwnPlayerIndex(); }
int32_t NetworkPlayer_Internal_GetPlayerIndex() { return OwnPlayerIndex(); }

ScriptingStringPtr NetworkPlayer_Internal_GetIPAddress(int32_t player)
{
    const NetworkManager* manager = GetNetworkManagerPtr();
    return ScriptingStringFromUtf8(manager ? manager->PlayerIPAddress(player).c_str() : "");
}

ScriptingStringPtr NetworkPlayer_Internal_GetLocalIP() { return ScriptingStringFromUtf8(GetLocalIP().c_str()); }

void RegisterNetworkBindings()
{
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.Network::Internal_GetPlayer()", Network_Internal_GetPlayer),
        ORVIX_ICALL("OrvixEngine.NetworkPlayer::Internal_GetPlayerIndex()", NetworkPlayer_Internal_GetPlayerIndex),
        ORVIX_ICALL("OrvixEngine.NetworkPlayer::Internal_GetIPAddress(System.Int32)", NetworkPlayer_Internal_GetIPAddress),
        ORVIX_ICALL("OrvixEngine.NetworkPlayer::Internal_GetLocalIP()", NetworkPlayer_Internal_GetLocalIP),
    };
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterNetworkBindings)
} // namespace
