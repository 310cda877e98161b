// Legacy engine messages from a peer: the first byte makes the receiver disconnected, a server or a
// client (and picks its debug level), the rest is one packet through the frame step's dispatch. Every read
// stays inside the packet, whatever its id, length or nested relay and time-stamp headers.
#include <cstdint>

#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

void StartObjectModel()
{
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    SetConsoleHook(&Quiet);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = (StartObjectModel(), true);
    (void)started;
    if (size < 1)
        return 0;
    NetworkManager* manager = ObjectProduce<NetworkManager>();
    SetGameManager(kNetworkManagerSlot, manager);
    const uint8_t mode = data[0];
    manager->SetPeerTypeForTesting(mode % 3, mode % 3 == kServer ? 0 : -1);
    manager->SetDebugLevel((mode >> 2) % 4 - 1);
    manager->SetProxy(manager->GetProxyAddress(), (mode & 0x40) != 0);
    manager->GetPeer()->SetAcceptsSends((mode & 0x80) != 0);
    NetworkView view;
    view.viewID = NetworkViewID{0, 1, NetworkViewID::kScene};
    manager->AddView(view, true);
    SystemAddress sender;
    sender.SetBinaryAddress("10.0.0.1");
    sender.port = 4000;
    // Twice, so the second packet meets whatever the first left (players, buffered calls, batches).
    for (int i = 0; i < 2; ++i)
        manager->GetPeer()->InjectPacket(data + 1, static_cast<uint32_t>(size - 1), sender);
    manager->NetworkTick();
    manager->RemoveView(view);
    SetGameManager(kNetworkManagerSlot, nullptr);
    DestroyObjectAndFree(manager);
    return 0;
}
