// Network players through their managed members: the own player from the manager, equality and hash by
// index, and the address texts, where the own player answers the local address.
// The runtime is up through the executable's environment (RPCInvokeTests.cpp).
#include <gtest/gtest.h>

#include <string>

#include "Managed/Engine/Networking/Networking.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkServices.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace NetworkPlayerTests
{
using OrvixEngine::Network;
using OrvixEngine::NetworkPlayer;

double Realtime() { return 0; }
int64_t Wall() { return 1000; }

// The local address the networking layer finds when it probes towards the loopback (as these tests have it).
const char kLocal[] = "127.0.0.1";

std::string Utf8(const mr::Ref<System::String>& s) { return s ? s->ToUtf8() : "<null>"; }

class NetworkPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetNetworkClocks(&Realtime, &Wall);
        SetLocalAddressProbe(kLocal);
        manager = ObjectProduce<NetworkManager>();
        SetGameManager(kNetworkManagerSlot, manager);
    }
    void TearDown() override
    {
        SetGameManager(kNetworkManagerSlot, nullptr);
        DestroyObjectAndFree(manager);
        SetNetworkClocks(nullptr, nullptr);
        SetLocalAddressProbe(nullptr);
    }
    // A client's request to join (protocol version 1) arriving at a server.
    void Join(const char* ip, uint16_t port, uint64_t guid)
    {
        SystemAddress from;
        from.SetBinaryAddress(ip);
        from.port = port;
        host::net::PeerGUID g;
        g.g = guid;
        const uint8_t request[] = {kNetMsgRequestClientInit, 0, 0, 0, 1};
        manager->GetPeer()->InjectPacket(request, sizeof(request), from, g);
        manager->NetworkTick();
    }

    NetworkManager* manager = nullptr;
};

TEST_F(NetworkPlayerTest, PlayersAreTheirIndex)
{
    const NetworkPlayer a{3}, same{3}, other{4};
    EXPECT_TRUE(a.Equals(mr::Box(same)));
    EXPECT_EQ(a.GetHashCode(), same.GetHashCode());
    EXPECT_EQ(a.GetHashCode(), 3);
    EXPECT_FALSE(a.Equals(mr::Box(other)));
    // Only a network player is: not the bare index, not null.
    EXPECT_FALSE(a.Equals(mr::Box(int32_t(3))));
    EXPECT_FALSE(a.Equals(nullptr));
    // Boxed, the object members are the player's own.
    EXPECT_TRUE(mr::Box(a)->Equals(mr::Box(same)));
    EXPECT_EQ(mr::Box(a)->GetHashCode(), 3);
    for (int32_t index : {0, -1, -2, 2147483647})
        EXPECT_EQ(Utf8(mr::Box(NetworkPlayer{index})->ToString()), std::to_string(index));
}

TEST_F(NetworkPlayerTest, TheOwnPlayerIsTheManagersAndAnswersTheLocalAddress)
{
    // Without a session the own player is -1, and that index is the local address too.
    EXPECT_EQ(Network::get_player().index, -1);
    EXPECT_EQ(Utf8(NetworkPlayer{-1}.get_ipAddress()), kLocal);

    manager->SetPeerTypeForTesting(kServer, 0);
    manager->GetPeer()->SetAcceptsSends(true);
    Join("10.0.0.1", 4000, 55);
    Join("10.0.0.2", 4001, 56);
    ASSERT_EQ(manager->GetPlayers().size(), 2u);
    EXPECT_EQ(Network::get_player().index, 0);
    EXPECT_EQ(Utf8(NetworkPlayer{1}.get_ipAddress()), "10.0.0.1");
    EXPECT_EQ(Utf8(NetworkPlayer{2}.get_ipAddress()), "10.0.0.2");
    EXPECT_EQ(Utf8(NetworkPlayer{0}.get_ipAddress()), kLocal);
    EXPECT_EQ(Utf8(NetworkPlayer{5}.get_ipAddress()), "");

    // The own index wins over a table entry of the same index.
    manager->SetPeerTypeForTesting(kServer, 2);
    EXPECT_EQ(Network::get_player().index, 2);
    EXPECT_EQ(Utf8(NetworkPlayer{2}.get_ipAddress()), kLocal);
    EXPECT_EQ(Utf8(NetworkPlayer{1}.get_ipAddress()), "10.0.0.1");
}

// Before the global managers are loaded (or after they are gone) the queries answer as a session-less
// player would: no own index, no address for any peer.
TEST_F(NetworkPlayerTest, WithoutAManagerNoPlayerIsOwnAndNoPeerHasAnAddress)
{
    SetGameManager(kNetworkManagerSlot, nullptr);
    EXPECT_EQ(Network::get_player().index, -1);
    EXPECT_EQ(NetworkPlayer::Internal_GetPlayerIndex(), -1);
    for (int32_t index : {0, 1, -2})
        EXPECT_EQ(Utf8(NetworkPlayer::Internal_GetIPAddress(index)), "") << index;
    EXPECT_EQ(Utf8(NetworkPlayer{-1}.get_ipAddress()), kLocal);
}
} // namespace NetworkPlayerTests
