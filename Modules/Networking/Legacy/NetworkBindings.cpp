// The legacy networking's only live internal calls: the own player index and the address texts.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkServices.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// Gives -1 when there is no manager, which is also the value NetworkManager::Disconnect leaves as
// the player ID.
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
    // The manager returns an empty text for an unknown player, so scripts get an empty string in
    // that case and when there is no manager.
    const CoreString address = manager ? manager->PlayerIPAddress(player) : CoreString();
    return ScriptingStringFromUtf8Len(address.c_str(), address.size());
}

// The temporary string lives until the end of the full expression, so its pointer is valid during
// the conversion.
ScriptingStringPtr NetworkPlayer_Internal_GetLocalIP() { return ScriptingStringFromUtf8(GetLocalIP().c_str()); }

// Registered without parameter lists, so that every declaration of a name binds to its native.
void RegisterNetworkBindings()
{
    // Static, so the table still exists after this function returns.
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.Network::Internal_GetPlayer", Network_Internal_GetPlayer),
        ORVIX_ICALL("OrvixEngine.NetworkPlayer::Internal_GetPlayerIndex", NetworkPlayer_Internal_GetPlayerIndex),
        ORVIX_ICALL("OrvixEngine.NetworkPlayer::Internal_GetIPAddress", NetworkPlayer_Internal_GetIPAddress),
        ORVIX_ICALL("OrvixEngine.NetworkPlayer::Internal_GetLocalIP", NetworkPlayer_Internal_GetLocalIP),
    };
    RegisterInternalCallTable(kCalls);
}
// Hooks the function into the registrar; nothing in this file calls it directly.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterNetworkBindings)
} // namespace
