#pragma once
// An arriving remote call run as a script method: its parameters decoded from the call's bit stream in
// the order the method declares them, then the method invoked on the behaviour's managed instance.
#include <cstdint>

#include "Host/Net/BitStream.h"
#include "Host/Net/Peer.h"
#include "Modules/Networking/Legacy/NetworkViewID.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class MonoBehaviour;
class Object;
class Transform;

// False, with nothing invoked, when a parameter cannot be decoded from the stream (one error naming the
// method and its class, at any debug level), or when the method raised (logged with the behaviour).
bool InvokeRPC(MonoBehaviour& behaviour, ScriptingMethodPtr method, host::net::BitStream& parameters, const host::net::SystemAddress& sender,
               const NetworkViewID& viewID, uint64_t timestampMs, Object* context);
// "OnNetworkInstantiate" of every script of the clone's hierarchy, with the call's message info.
void CallOnNetworkInstantiate(Transform& root, uint64_t timestampMs, const host::net::SystemAddress& sender);
