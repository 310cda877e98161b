/*
 * Drives the network manager, the master-server interface, the transport layer and the state
 * packer by hand. Packets are injected into the kit's peer, a tick dispatches them, and the checks
 * read back what was recorded: sent messages, peer calls, script messages and log lines. The
 * fixture installs a message observer and two clocks that move only when a test moves them, then
 * puts a fresh manager into the global slot. A test that puts another manager there must put the
 * fixture's one back, because TearDown still destroys that one.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Networking/Legacy/MasterServerInterface.h"
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkServices.h"
#include "Modules/Networking/Legacy/NetworkTransport.h"
#include "Modules/Networking/Legacy/StatePacker.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/InternalCallRegistry.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Testing/LogCapture.h"

using host::net::BitStream;
using host::net::DatabaseCell;

namespace
{
::testing::Environment* const s_Objects = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

// Script messages in the order they were sent, as name and integer argument. Observe only appends,
// so a test that compares the whole list clears it first, right before the step it wants to look
// at.
std::vector<std::pair<std::string, int32_t>> g_Messages;
void Observe(const MessageIdentifier& message, int32_t argument) { g_Messages.emplace_back(message.name, argument); }

// The realtime clock paces the state sends; the wall clock, in whole seconds, paces the NAT ping,
// the connection tester and the master-server work. Neither moves by itself, so a test can stand
// exactly on a limit and then step one second past it.
double g_Realtime = 0;
int64_t g_Wall = 1000;
double Realtime() { return g_Realtime; }
int64_t Wall() { return g_Wall; }

SystemAddress Address(const char* ip, uint16_t port)
{
    SystemAddress a;
    a.SetBinaryAddress(ip);
    a.port = port;
    return a;
}

const char* const kTransformOnly[] = {"Transform", nullptr};

std::vector<uint8_t> Bytes(const BitStream& s) { return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()); }

// Gives every test its own manager in the global slot, with the recorder and the clocks already in
// place. The helpers act through the manager member, so a test that exchanges that pointer
// redirects Peer, Deliver, Join and BecomeServer with it.
class NetworkManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Messages.clear();
        g_Realtime = 0;
        g_Wall = 1000;
        // The observer and the clocks go in before the manager is created, so a time read or a
        // message sent during its creation already goes through the test's hooks and not the real
        // ones.
        SetNetworkMessageObserver(&Observe);
        SetNetworkClocks(&Realtime, &Wall);
        manager = ObjectProduce<NetworkManager>();
        SetGameManager(kNetworkManagerSlot, manager);
    }
    void TearDown() override
    {
        // The slot is emptied before the manager is destroyed, so that nothing finds a
        // half-destroyed manager through it. The hooks go last, which keeps them in place for
        // whatever the destruction does.
        SetGameManager(kNetworkManagerSlot, nullptr);
        DestroyObjectAndFree(manager);
        SetNetworkMessageObserver(nullptr);
        SetNetworkClocks(nullptr, nullptr);
    }
    host::net::Peer& Peer() { return *manager->GetPeer(); }
    // Injects one packet and runs a full tick, so timed work that is due runs along with the
    // dispatch. The first byte is the message's ID. The default GUID of 7 is the number that shows
    // up as the target in the NAT failure lines, where the packet itself names none.
    void Deliver(const std::vector<uint8_t>& bytes, SystemAddress from, uint64_t guid = 7)
    {
        host::net::PeerGUID g;
        g.g = guid;
        Peer().InjectPacket(bytes.data(), static_cast<uint32_t>(bytes.size()), from, g);
        manager->NetworkTick();
    }
    // A client's request to join (protocol version 1), as the server receives it.
    void Join(SystemAddress from, uint64_t guid = 7) { Deliver({kNetMsgRequestClientInit, 0, 0, 0, 1}, from, guid); }
    // A server with its own player index 0, whose sends the kit accepts.
    void BecomeServer()
    {
        // The role is set directly instead of through the start of a host. Tests that also need
        // the kit to count as running call SetActiveForTesting themselves.
        manager->SetPeerTypeForTesting(kServer, 0);
        Peer().SetAcceptsSends(true);
    }

    NetworkManager* manager = nullptr;
    const SystemAddress client1 = Address("10.0.0.1", 4000);
    const SystemAddress client2 = Address("10.0.0.2", 4001);
};

TEST_F(NetworkManagerTest, IdleManagerRegistersItsProceduresAndNeverSends)
{
    // Compared as a whole vector, so adding, dropping or reordering a registration shows up here.
    // The request and receive procedures are the two halves of handing out a view-ID batch after
    // the join.
    const std::vector<std::string> rpcs = {"__RPCNetworkInstantiate", "__RPCNetworkDestroy", "__RPCReceiveViewIDBatch", "__RPCRequestViewIDBatch"};
    EXPECT_EQ(Peer().RegisteredRPCs(), rpcs);
    EXPECT_FALSE(Peer().IsActive());
    EXPECT_EQ(manager->GetPeerType(), kDisconnected);
    EXPECT_EQ(manager->GetPlayerIndex(), -1);
    EXPECT_EQ(manager->GetSendRate(), 15.0f);
    // A quit resets the facilitator, tester and proxy to these same three ports, which
    // QuitResetsTheSettingsOnlyWhenTheApplicationQuits checks.
    EXPECT_EQ(manager->GetFacilitatorAddress().port, 50005);
    EXPECT_EQ(manager->GetConnectionTesterAddress().port, 10737);
    EXPECT_EQ(manager->GetProxyAddress().port, 10746);
    EXPECT_EQ(manager->GetConnectionTesterStatus(), -1);
    // Ten seconds are 150 send intervals at a rate of 15 per second. A send is long due, and still
    // a disconnected manager sends nothing and leaves the last send time at -1.
    g_Realtime = 10;
    manager->NetworkTick();
    EXPECT_TRUE(Peer().Sent().empty());
    EXPECT_EQ(manager->GetLastStateSendTime(), -1);
    EXPECT_EQ(manager->GetLocalPort(), 0);
    // Not connected: a disconnect tells no script anything.
    manager->Disconnect(0, true);
    EXPECT_TRUE(g_Messages.empty());
    // Both lookups answer with an empty text and not an error: 3 is an index nobody has, and -2 is
    // the index under which ProxyRepliesAndRelayedClients finds the proxy, which is not in use
    // here.
    EXPECT_EQ(manager->PlayerIPAddress(3), "");
    EXPECT_EQ(manager->PlayerIPAddress(-2), "");
    // No transport manager ever exists; its clean-up has nothing to do.
    NetworkTransportCleanup();
    EXPECT_EQ(GetNetworkTransportManager(), nullptr);
}

// A server or a client that disconnects tells its scripts once and forgets its connection; the kit's security
// goes only when asked, and the views keep their owner's port.
TEST_F(NetworkManagerTest, DisconnectTellsAConnectedPeersScriptsAndForgetsTheConnection)
{
    // The message a server sends to a new client, here for player 2 with batches 2 and 3.
    // Receiving it is enough to turn the fresh manager into a client, so the client round needs no
    // connect call.
    const std::vector<uint8_t> clientInit = {129, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 50, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3};
    const SystemAddress server = Address("10.0.0.9", 25000);
    for (bool asServer : {true, false})
    {
        SCOPED_TRACE(asServer ? "server" : "client");
        // Each round works on a manager of its own. After the swap the fixture's member points to
        // the new one, so the helpers act on it, while the local pointer keeps the fixture's
        // manager until the end of the round.
        NetworkManager* peer = ObjectProduce<NetworkManager>();
        SetGameManager(kNetworkManagerSlot, peer);
        std::swap(manager, peer);
        Peer().SetAcceptsSends(true);
        if (asServer)
        {
            BecomeServer();
            Join(client1);
        }
        else
            Deliver(clientInit, server);
        // Both roles have exactly one player at this point: the server lists the client that
        // joined, the client lists its server.
        ASSERT_EQ(manager->GetPlayers().size(), 1u);
        NetworkView view;
        // The view and the next few calls give the disconnect something to undo: an initial-state
        // bit, a buffered call, a pending NAT ping, switched-off message processing and a
        // password. Without them the checks below would pass on a manager that clears nothing.
        view.ownerAddress = client1;
        manager->AddView(view, false);
        manager->SetInitialStateSent(view, 0, true);
        manager->AddToRPCBuffer("Fire", 1, NetworkViewID{0, 1, NetworkViewID::kScene}, 0, BitStream());
        manager->StartNatTargetPing(host::net::PeerGUID{});
        manager->SetMessageProcessing(false);
        Peer().SetIncomingPassword("pw", 2);
        g_Messages.clear();
        // The set-up has already left calls in the peer's record, so only those added from here on
        // are compared. The record is one growing list that is not cleared by the disconnect.
        const size_t callsBefore = Peer().Calls().size();

        const bool resetSecurity = asServer;
        manager->Disconnect(0, resetSecurity);
        // Server and client send the same script message, once. Its argument is 19 for a
        // disconnect this peer asked for; a connection that was lost gives 20 in the next test.
        EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnDisconnectedFromServer", 19}}));
        const std::vector<std::string> calls(Peer().Calls().begin() + static_cast<std::ptrdiff_t>(callsBefore), Peer().Calls().end());
        const std::vector<std::string> expectedCalls =
            resetSecurity ? std::vector<std::string>{"Shutdown", "DisableSecurity"} : std::vector<std::string>{"Shutdown"};
        EXPECT_EQ(calls, expectedCalls);
        // The two characters of "pw" stay unless the security reset was asked for, so a client
        // that keeps its security keeps its password as well.
        EXPECT_EQ(Peer().GetIncomingPasswordLength(), resetSecurity ? 0 : 2);
        EXPECT_EQ(manager->GetPeerType(), kDisconnected);
        EXPECT_EQ(manager->GetPlayerIndex(), -1);
        EXPECT_TRUE(manager->GetPlayers().empty());
        EXPECT_TRUE(manager->GetRPCBuffer().empty());
        EXPECT_TRUE(manager->GetMessageProcessing());
        EXPECT_EQ(manager->GetLastStateSendTime(), -1.0f);
        EXPECT_FALSE(manager->IsNatTargetPingPending());
        EXPECT_EQ(manager->GetScopeSlotCount(), 0);
        EXPECT_TRUE(manager->GetServerAddress() == host::net::kUnassignedSystemAddress);
        EXPECT_TRUE(view.initialStateBits.empty());
        // The owner's address goes back to 0 while its port stays at 4000, so the two halves have
        // to be checked apart. Comparing the whole address with the unassigned one would not tell
        // what was kept.
        EXPECT_EQ(view.ownerAddress.binaryAddress, 0u);
        EXPECT_EQ(view.ownerAddress.port, 4000);
        // The next server hands out player indices from 1 again.
        BecomeServer();
        Join(client2);
        ASSERT_EQ(manager->GetPlayers().size(), 1u);
        EXPECT_EQ(manager->GetPlayers()[0].playerIndex, 1);

        // The view is a local variable, so it has to leave the manager before the round ends, or
        // the manager would be left holding a dead pointer.
        manager->RemoveView(view);
        // Swapping back makes the member point to the fixture's manager again. The slot follows
        // before the round's own manager is destroyed, so TearDown finds everything as SetUp left
        // it.
        std::swap(manager, peer);
        SetGameManager(kNetworkManagerSlot, manager);
        DestroyObjectAndFree(peer);
    }
}

// Runs the join from both ends with the same bytes: the server side produces the init message, and
// a second manager then reads exactly that message. A change to the layout on one side alone
// breaks one of the two halves.
TEST_F(NetworkManagerTest, ServerRegistersClientsWithTheirBatchesAndClientAppliesIt)
{
    BecomeServer();
    manager->SetDebugLevel(2);
    LogCapture log;
    Join(client1, 55);
    Join(client2, 56);
    ASSERT_EQ(manager->GetPlayers().size(), 2u);
    EXPECT_EQ(manager->GetPlayers()[0].playerIndex, 1);
    EXPECT_EQ(manager->GetPlayers()[1].playerIndex, 2);
    // Player indices count from 1, because 0 is the server, while scope slots count from 0. The
    // second client therefore has index 2 and slot 1.
    EXPECT_EQ(manager->GetPlayers()[1].scopeSlot, 1);
    EXPECT_EQ(manager->GetPlayers()[0].guidText, "55");
    EXPECT_TRUE(log.Has("Allocated 2 batches of size 50 for player 2"));
    EXPECT_TRUE(log.Has("Network protocol version 1 connected"));
    const std::vector<std::pair<std::string, int32_t>> messages = {{"OnPlayerConnected", 1}, {"OnPlayerConnected", 2}};
    EXPECT_EQ(g_Messages, messages);
    EXPECT_EQ(manager->PlayerIPAddress(2), "10.0.0.2");

    // 129, fixed 1, server 0, client 2, batch size 50, two batches 2 and 3, big-endian.
    ASSERT_EQ(Peer().Sent().size(), 2u);
    // Each join is answered with one message, so the second entry is the one for client 2. Its
    // batches are 2 and 3 because a minimum of 100 IDs at 50 a batch makes two batches a player,
    // and client 1 already took 0 and 1.
    const host::net::Peer::SentMessage& init = Peer().Sent()[1];
    const std::vector<uint8_t> expected = {129, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 50, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3};
    EXPECT_EQ(init.bytes, expected);
    EXPECT_TRUE(init.to == client2);
    EXPECT_EQ(init.reliability, host::net::kReliableOrdered);
    EXPECT_EQ(init.priority, host::net::kHighPriority);
    // The server's owner table: batch b belongs to the player it went to.
    EXPECT_EQ(manager->GetViewIDAllocator().FindOwner(NetworkViewID{0, 120, NetworkViewID::kAllocated}), 2);
    // On the server the owner table decides. ID 120 lies in batch 120 / 50 = 2, which went to
    // player 2; ID 200 lies in batch 4, which nobody has been given yet, so the answer is -1 and
    // not the server.
    EXPECT_EQ(manager->GetViewIDAllocator().FindOwner(NetworkViewID{0, 200, NetworkViewID::kAllocated}), -1);

    // The same message brings a fresh peer in as client 2.
    NetworkManager* client = ObjectProduce<NetworkManager>();
    // The second manager takes the global slot while it is being ticked, so that code which looks
    // the manager up finds the client and not the server of the first half.
    SetGameManager(kNetworkManagerSlot, client);
    g_Messages.clear();
    const SystemAddress server = Address("10.0.0.9", 25000);
    client->GetPeer()->InjectPacket(expected.data(), static_cast<uint32_t>(expected.size()), server);
    client->NetworkTick();
    EXPECT_EQ(client->GetPeerType(), kClient);
    EXPECT_EQ(client->GetPlayerIndex(), 2);
    ASSERT_EQ(client->GetPlayers().size(), 1u);
    // A client's list holds its server as player 0, whatever index the client itself was given.
    EXPECT_TRUE(client->GetPlayers()[0].address == server);
    EXPECT_EQ(client->GetPlayers()[0].playerIndex, 0);
    NetworkViewIDAllocator& ids = client->GetViewIDAllocator();
    EXPECT_EQ(ids.OwnBatches(), (std::vector<uint32_t>{2, 3}));
    // Each received batch becomes a range of free IDs that starts at batch * size, so batch 3
    // starts at 3 * 50 = 150.
    EXPECT_EQ(ids.AvailableRanges()[1].first, 150u);
    // A client knows just its own batches 2 and 3. ID 120 is in batch 2 and so its own; ID 10 is
    // in batch 0, which is not, and counts as the server's. A scene ID belongs to the server
    // whatever its number, so the same 120 gives 0 here.
    EXPECT_EQ(ids.FindOwner(NetworkViewID{0, 120, NetworkViewID::kAllocated}), 2);
    EXPECT_EQ(ids.FindOwner(NetworkViewID{0, 10, NetworkViewID::kAllocated}), 0);
    EXPECT_EQ(ids.FindOwner(NetworkViewID{1, 120, NetworkViewID::kScene}), 0);
    EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnConnectedToServer", 0}}));
    // Losing the server: a script message and an empty list, the rest stays.
    const uint8_t lost[] = {kKitConnectionLost};
    client->GetPeer()->InjectPacket(lost, 1, server);
    client->NetworkTick();
    // A lost connection passes its kit message ID, 20, on to the script, which lets scripts tell
    // it from an intended disconnect.
    EXPECT_EQ(g_Messages.back(), (std::pair<std::string, int32_t>{"OnDisconnectedFromServer", 20}));
    EXPECT_EQ(client->GetPeerType(), kDisconnected);
    EXPECT_TRUE(client->GetPlayers().empty());
    // A destroyed manager leaves its slot empty, so the fixture's manager goes back in afterwards.
    // In the other order the slot would for a moment not hold the manager being destroyed.
    DestroyObjectAndFree(client);
    SetGameManager(kNetworkManagerSlot, manager);
}

// Covers the exact multiple, one above it, a single ID, a request for none and a batch size of 0.
// For 101 IDs at 50 a batch two batches would fall one short, so three are given; a size of 0
// answers 1 before any division.
TEST_F(NetworkManagerTest, BatchCountsFollowTheMinimum)
{
    struct Case
    {
        uint32_t size, minimum, batches;
    } cases[] = {{50, 100, 2}, {50, 101, 3}, {50, 1, 1}, {50, 0, 1}, {0, 100, 1}};
    for (const Case& c : cases)
    {
        NetworkViewIDAllocator a;
        // The second argument, the minimum kept available, plays no part in the count. Only the
        // batch size given here and the minimum passed to the call do.
        a.Reset(c.size, 100, 0, -1);
        EXPECT_EQ(a.BatchCountForNewPlayer(c.minimum), c.batches) << c.size << " " << c.minimum;
    }
    // ToString takes a reference to an array of exactly 128 characters, so a buffer of another
    // size does not compile. It returns that same buffer, which the second call overwrites.
    char text[128];
    EXPECT_STREQ((NetworkViewID{3, 7, NetworkViewID::kScene}).ToString(text), "SceneID: 7 Level Prefix: 3");
    EXPECT_STREQ((NetworkViewID{0, 9, NetworkViewID::kAllocated}).ToString(text), "AllocatedID: 9");
}

// Sends each packet from client1 to a manager that is neither server nor client, and expects one
// known log line and at most one script message for it.
TEST_F(NetworkManagerTest, DispatchReportsEachKitMessage)
{
    BitStream state;
    // A time-stamped packet starts with the stamp's ID and eight bytes of time, and the real
    // message ID follows at index 9. The element type is spelled out because the list mixes
    // message constants with plain numbers.
    for (uint8_t b : std::initializer_list<uint8_t>{kKitTimestamp, uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(1), kNetMsgStateUpdate})
        state.Write(b);
    SerializeViewIDCompact(NetworkViewID{0, 5, NetworkViewID::kAllocated}, state);
    // The third column is the argument expected with OnFailedToConnect. A 0 stands for no script
    // message at all, which works as a marker because no refusal in the table has the ID 0.
    struct Case
    {
        std::vector<uint8_t> packet;
        const char* error;
        int32_t failedToConnect;
    } cases[] = {
        {{kKitConnectionFailed}, "The connection request to 10.0.0.1:4000 failed. Are you sure the server can be connected to?", 15},
        {{kKitNoFreeIncomingConnections}, "The system we attempted to connect to is not accepting new connections.", 18},
        {{kKitConnectionBanned}, "We are banned from the system we attempted to connect to.", 22},
        {{kKitInvalidPassword}, "The remote system is using a password and has refused our connection because we did not set the correct password.", 23},
        {{kKitModifiedPacket}, "A packet has been tampered with in transit.", 0},
        // A time-stamped packet too short to carry its real id is reported as 27.
        {{kKitTimestamp, 0, 0, 0, 0, 0, 0, 0, 1}, "Unhandled message 27 from 10.0.0.1:4000", 0},
        {{99, 1, 2}, "Unhandled message 99 from 10.0.0.1:4000", 0},
        {{kNetMsgProxiedClientHeader}, "Unhandled message 133 from 10.0.0.1:4000", 0},
        // The id after the time stamp counts: a state update for a view nobody has.
        {Bytes(state), "View ID AllocatedID: 5 not found during lookup. Strange behaviour may occur", 0},
    };
    // The log capture is created inside the loop, so a line left over from the case before cannot
    // satisfy the next one. On a miss the first captured line is printed to show what came
    // instead.
    for (const Case& c : cases)
    {
        g_Messages.clear();
        LogCapture log;
        Deliver(c.packet, client1);
        EXPECT_TRUE(log.Has(c.error)) << c.error << " got " << (log.Count() ? log.Messages()[0].message : "nothing");
        if (c.failedToConnect)
            EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnFailedToConnect", c.failedToConnect}})) << c.error;
        else
            EXPECT_TRUE(g_Messages.empty()) << c.error;
    }
    // A peer that is not a server refuses an incoming connection.
    LogCapture log;
    Deliver({kKitNewIncomingConnection}, client1);
    EXPECT_TRUE(log.Has("New incoming connection but not a server."));
    // The connection is closed and not merely reported, which the last entry in the peer's call
    // record shows.
    EXPECT_EQ(Peer().Calls().back(), "CloseConnection");
    // A negative debug level silences errors.
    manager->SetDebugLevel(-1);
    log.Clear();
    Deliver({kKitModifiedPacket}, client1);
    EXPECT_FALSE(log.Has("A packet has been tampered with in transit."));
}

// Queues two packets that only log, then a third whose script message switches processing off from
// inside the dispatch. The packet being handled is still finished; the switch takes effect for
// what comes after it.
TEST_F(NetworkManagerTest, TurningMessageProcessingOffStopsTheLoopAfterThePacket)
{
    const uint8_t one[] = {kKitModifiedPacket};
    Peer().InjectPacket(one, 1, client1);
    Peer().InjectPacket(one, 1, client1);
    // The observer runs inside the dispatch of the first packet's script message.
    static NetworkManager* s_Manager = nullptr;
    // The observer is a plain function pointer, so the lambda cannot capture the manager and
    // reaches it through a static. It replaces the fixture's own observer, and TearDown removes it
    // like the other.
    s_Manager = manager;
    SetNetworkMessageObserver([](const MessageIdentifier&, int32_t) { s_Manager->SetMessageProcessing(false); });
    const uint8_t failed[] = {kKitConnectionFailed};
    host::net::Peer& peer = Peer();
    peer.InjectPacket(failed, 1, client1);
    LogCapture log;
    manager->NetworkTick();
    // Both logging packets were queued ahead of the one that stops the loop, so both lines are
    // there and the queue is empty.
    EXPECT_EQ(log.Count("A packet has been tampered with in transit."), 2u);
    EXPECT_EQ(peer.PendingPackets(), 0u);
    // Two more arrive; none is taken while processing is off.
    peer.InjectPacket(one, 1, client1);
    // With processing off even the tick itself leaves the packet queued. It is kept for later and
    // not thrown away.
    manager->NetworkTick();
    EXPECT_EQ(peer.PendingPackets(), 1u);
}

// Scope slots and player indices are handed out by different rules, and a departure followed by a
// new join is what shows the difference.
TEST_F(NetworkManagerTest, ClientsThatLeaveFreeTheirScopeSlotForTheNext)
{
    BecomeServer();
    Join(client1);
    Join(client2);
    // Drops the two connect messages, so that the departure's message can be compared as the whole
    // list.
    g_Messages.clear();
    Deliver({kKitDisconnectionNotification}, client1);
    EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnPlayerDisconnected", 1}}));
    // The one left is client 2. It keeps slot 1, so the free slot lies below a used one, and the
    // next player has to be given the gap instead of the next number up.
    ASSERT_EQ(manager->GetPlayers().size(), 1u);
    // Player 3 takes the freed slot 0; indexes are not reused.
    Join(Address("10.0.0.3", 4002));
    EXPECT_EQ(manager->GetPlayers().back().playerIndex, 3);
    EXPECT_EQ(manager->GetPlayers().back().scopeSlot, 0);
    // An address that never connected only gives the error.
    g_Messages.clear();
    LogCapture log;
    Deliver({kKitConnectionLost}, Address("10.9.9.9", 1));
    EXPECT_TRUE(log.Has("A client which was not in the connected player list disconnected. ???"));
    EXPECT_TRUE(g_Messages.empty());
}

// Relays one call in four modes on behalf of client 1, and then follows the calls that were kept
// to a late joiner and to their removal.
TEST_F(NetworkManagerTest, RelayedCallsReachOtherPlayersAndLateJoinersInOrder)
{
    BecomeServer();
    Join(client1);
    Join(client2);
    Peer().ClearSent();
    // The parameters are an opaque bit stream to the relay. One integer is enough to have
    // something to forward.
    BitStream params;
    params.Write(static_cast<int32_t>(1));
    // The sent column counts for one case, since the record is cleared before each, while the
    // buffered column adds up over the cases. Mode 0 relays and keeps nothing, mode 1 relays, and
    // modes 6 and 5 relay and keep, which brings the buffer to 1 and then to 2.
    struct Case
    {
        int32_t mode;
        size_t sent, buffered;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {6, 1, 1}, {5, 1, 2}};
    for (const Case& c : cases)
    {
        Peer().ClearSent();
        // Client 1 is the sender and does not get its own call back, which is why two connected
        // players give one sent message. The 42 is the call's time stamp and has to reach client 2
        // unchanged.
        manager->RelayRPC("Hit", c.mode, NetworkViewID{0, 3, NetworkViewID::kAllocated}, 0, 42, client1, params);
        EXPECT_EQ(Peer().Sent().size(), c.sent) << c.mode;
        EXPECT_EQ(manager->GetRPCBuffer().size(), c.buffered) << c.mode;
        for (const host::net::Peer::SentMessage& m : Peer().Sent())
            EXPECT_TRUE(m.to == client2 && m.rpcName == "Hit" && m.timestamp == 42) << c.mode;
    }
    ASSERT_EQ(manager->GetRPCBuffer().size(), 2u);
    // A kept call remembers the index of the player who sent it. The removal further down depends
    // on that.
    EXPECT_EQ(manager->GetRPCBuffer()[0]->player, 1);
    // A new player gets its init message, then every buffered call, then scripts hear of it.
    Peer().ClearSent();
    g_Messages.clear();
    Join(Address("10.0.0.3", 4002));
    // One init message and the two kept calls. The order matters to the joining player: the init
    // message makes it a client, and the calls can only be used after that.
    ASSERT_EQ(Peer().Sent().size(), 3u);
    EXPECT_EQ(Peer().Sent()[0].bytes[0], kNetMsgClientInit);
    EXPECT_EQ(Peer().Sent()[1].rpcName, "Hit");
    EXPECT_TRUE(Peer().Sent()[1].hasTimestamp);
    // Both replayed calls carry one and the same time stamp.
    EXPECT_EQ(Peer().Sent()[2].timestamp, Peer().Sent()[1].timestamp);
    EXPECT_EQ(g_Messages.size(), 1u);

    // Removal: a mask of 0 removes nothing, every group removes all; a client may not remove others' calls.
    LogCapture log;
    // The removal count is looked for at debug level 1. This first removal names player -1, no
    // view and a group mask of 0, and no group can match an empty mask, so the line reports 0.
    manager->SetDebugLevel(1);
    manager->RemoveRPCs(-1, NetworkViewID(), 0);
    EXPECT_TRUE(log.Has("0 RPC function were removed with RemoveRPC"));
    // A removal request as a client sends it: message ID, the player whose calls are meant, a view
    // ID and a mask of groups.
    BitStream remove;
    remove.Write(kNetMsgRemoveRPCs);
    remove.Write(static_cast<int32_t>(1));
    // The zero view ID does not limit the removal to a view. The kept calls are for view 3, and
    // they go all the same once the right player asks.
    SerializeViewIDCompact(NetworkViewID(), remove);
    remove.Write(~0u);
    // Client 2 asks for the removal of player 1's calls and is refused, so both stay. The very
    // same bytes from client 1 empty the buffer, so what decides is the sender's address and not
    // the index in the packet.
    Deliver(Bytes(remove), client2);
    EXPECT_EQ(manager->GetRPCBuffer().size(), 2u);
    Deliver(Bytes(remove), client1);
    EXPECT_TRUE(manager->GetRPCBuffer().empty());
    // A short request is ignored.
    Deliver({kNetMsgRemoveRPCs, 0, 0}, client1);
}

// Walks both directions of handing out a batch, first as the server that is asked and then as the
// client that receives.
TEST_F(NetworkManagerTest, ViewIDBatchesComeOnlyFromTheServer)
{
    BecomeServer();
    Join(client1);
    Peer().ClearSent();
    // A request from a connected player gets the next batch; from a stranger, nothing.
    BitStream call;
    // Null data with 0 bits makes a call without parameters, and the null after it leaves out the
    // time stamp. The helper writes the call as the kit would put it on the wire, so it can be
    // delivered like any other packet.
    host::net::Peer::WriteRPCPacket("__RPCRequestViewIDBatch", nullptr, 0, nullptr, call);
    Deliver(Bytes(call), client1);
    ASSERT_EQ(Peer().Sent().size(), 1u);
    EXPECT_EQ(Peer().Sent()[0].rpcName, "__RPCReceiveViewIDBatch");
    LogCapture log;
    Deliver(Bytes(call), client2);
    // Client 2 never joined in this test. The refusal is logged and the number of sent messages
    // stays at 1.
    EXPECT_TRUE(log.Has("Failed to send RPC batch to because he is not in the player list!"));
    EXPECT_EQ(Peer().Sent().size(), 1u);

    // On a client, a batch is taken only from its server.
    manager->SetPeerTypeForTesting(kClient, 4);
    // The manager changes its role in place, and client1 becomes the address of its server. From
    // here on the same two addresses stand for the right sender and a wrong one.
    manager->SetServerAddress(client1);
    BitStream payload;
    payload.Write(static_cast<uint32_t>(9));
    BitStream deliver;
    // The length of the parameters is given in bits: one 32-bit batch index.
    host::net::Peer::WriteRPCPacket("__RPCReceiveViewIDBatch", payload.GetData(), 32, nullptr, deliver);
    // The count is taken before the wrong sender's packet, to show that a refused batch leaves the
    // list untouched and is not added and then taken out.
    const size_t before = manager->GetViewIDAllocator().OwnBatches().size();
    Deliver(Bytes(deliver), client2);
    EXPECT_TRUE(log.Has("Failed receiving RPC batch index"));
    EXPECT_EQ(manager->GetViewIDAllocator().OwnBatches().size(), before);
    Deliver(Bytes(deliver), client1);
    EXPECT_EQ(manager->GetViewIDAllocator().OwnBatches().back(), 9u);
    // A call to a procedure nobody registered is the kit's error.
    BitStream unknown;
    // The kit itself answers a call by an unknown name with an error line. The packet does not
    // reach the manager's handling of unknown message IDs, which would print another text.
    host::net::Peer::WriteRPCPacket("Nope", nullptr, 0, nullptr, unknown);
    Deliver(Bytes(unknown), client1);
    EXPECT_TRUE(log.Has("Remote procedure call to an unregistered function."));
}

// Starts at wall time 1000. At 1005 the ping is still pending, and at 1006 it is over, so the
// limit is more than five seconds and not five or more.
TEST_F(NetworkManagerTest, NatTargetPingTimesOutOnceAndAPongEndsIt)
{
    manager->StartNatTargetPing(host::net::PeerGUID{5, 0});
    g_Wall += 5;
    manager->NetworkTick();
    EXPECT_TRUE(manager->IsNatTargetPingPending());
    g_Wall += 1;
    LogCapture log;
    manager->NetworkTick();
    // The second tick must find nothing pending any more. A time-out that did not clear the ping
    // would log and tell the scripts again at every tick.
    manager->NetworkTick();
    EXPECT_EQ(log.Count("Unable to connect internally to NAT target(s), no response."), 1u);
    EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnFailedToConnect", -5}}));
    // A pong from anyone ends a pending ping and connects there; the idle kit refuses.
    manager->StartNatTargetPing(host::net::PeerGUID{5, 0});
    // Client 1 is not the target with GUID 5 the ping was meant for, and its pong counts all the
    // same. The manager then tries to connect to the address the pong came from.
    Deliver({kKitPong}, client1);
    EXPECT_FALSE(manager->IsNatTargetPingPending());
    EXPECT_TRUE(log.Has("Received pong from 10.0.0.1:4000"));
    EXPECT_TRUE(log.Has("Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections."));
}

// Puts a proxy between server and clients. Players that come in through it are known by their own
// address, while everything sent to them goes to the proxy with a relay header in front.
TEST_F(NetworkManagerTest, ProxyRepliesAndRelayedClients)
{
    BecomeServer();
    const SystemAddress proxy = Address("10.0.0.50", 10746);
    manager->SetProxy(proxy, true);
    // The proxy's init reply with a port, and with none.
    Deliver({kNetMsgProxyServerInit, 0, 0, 0, 1, 0x30, 0x39}, proxy);
    // The last two bytes are the port, high byte first: 0x3039 is 12345. Reading them in the
    // machine's own order would give 0x3930 on a little-endian one.
    EXPECT_EQ(manager->GetRelayPort(), 12345);
    Deliver({kNetMsgProxyServerInit, 0, 0, 0, 1, 0, 0}, proxy);
    // With a port the server is announced as -2, with none as -1. The first is also the index
    // under which the proxy's address is looked up below.
    EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnServerInitialized", -2}, {"OnServerInitialized", -1}}));
    EXPECT_EQ(manager->PlayerIPAddress(-2), "10.0.0.50");

    // A client-init request relayed by the proxy registers a relayed player; the answer goes to the proxy.
    // The client's address on the wire: 10.0.0.1 inverted, in network order, then port 4000.
    const std::vector<uint8_t> relayed = {kNetMsgRelayedClientMessage, 0xF5, 0xFF, 0xFF, 0xFE, 0x0F, 0xA0};
    // A relayed packet is a header of seven bytes, namely the ID, four inverted address bytes and
    // two port bytes, with the client's own message behind it. The header is kept apart because
    // two more relayed messages are built on it.
    std::vector<uint8_t> init = relayed;
    for (uint8_t b : std::initializer_list<uint8_t>{kNetMsgRequestClientInit, uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(1), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(1)})
        init.push_back(b);
    Peer().ClearSent();
    Deliver(init, proxy);
    ASSERT_EQ(manager->GetPlayers().size(), 1u);
    // The player is listed under the client's address, although the packet itself came from the
    // proxy. The relayed flag is what later tells the two ways of reaching a player apart.
    EXPECT_TRUE(manager->GetPlayers()[0].relayed);
    EXPECT_TRUE(manager->GetPlayers()[0].address == client1);
    ASSERT_EQ(Peer().Sent().size(), 1u);
    EXPECT_TRUE(Peer().Sent()[0].to == proxy);
    // The answer starts with the same seven bytes of addressing under another ID, so the proxy can
    // tell for which client it is. The init message proper begins at index 7.
    EXPECT_EQ(std::vector<uint8_t>(Peer().Sent()[0].bytes.begin(), Peer().Sent()[0].bytes.begin() + 7),
        (std::vector<uint8_t>{kNetMsgProxyRelayHeader, 0xF5, 0xFF, 0xFF, 0xFE, 0x0F, 0xA0}));
    EXPECT_EQ(Peer().Sent()[0].bytes[7], kNetMsgClientInit);
    // A relayed "connection lost" is not one the proxy relays: reported, and the player stays.
    std::vector<uint8_t> lost = relayed;
    lost.push_back(kKitConnectionLost);
    LogCapture log;
    // The inner ID is checked against what a proxy may relay. Taking a lost connection at its word
    // here would drop a player whose link to the proxy still stands.
    Deliver(lost, proxy);
    EXPECT_TRUE(log.Has("Unhandled relayed message 20 from 10.0.0.1:4000"));
    EXPECT_EQ(manager->GetPlayers().size(), 1u);
    // A time-stamped inner message is known by the id after its stamp: this one is a disconnect.
    std::vector<uint8_t> stamped = relayed;
    for (uint8_t b : std::initializer_list<uint8_t>{kKitTimestamp, 0, 0, 0, 0, 0, 0, 0, 1, kKitDisconnectionNotification})
        stamped.push_back(b);
    // The disconnect line checked below is looked for at debug level 1. Its address is again the
    // client's, taken from the relay header and not from the packet's sender.
    manager->SetDebugLevel(1);
    Deliver(stamped, proxy);
    EXPECT_TRUE(log.Has("A proxied client has disconnected from this server. Player ID 1, IP 10.0.0.1:4000"));
    EXPECT_TRUE(manager->GetPlayers().empty());
}

// Follows a connect on the direct route and on the one through the proxy, each with the kit
// refusing and accepting. What the kit was asked to dial is read back from its record of connects.
TEST_F(NetworkManagerTest, ConnectingToAServerDirectlyOrThroughTheProxy)
{
    manager->SetDebugLevel(1);
    manager->SetUseNat(true);
    LogCapture log;
    // The kit refuses connects until told otherwise, so the first attempt fails with -3.
    EXPECT_EQ(manager->ConnectToServer("10.0.0.7", 25000, "pw"), -3);
    EXPECT_TRUE(log.Has("Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections."));
    // The NAT client is dropped even by a refused connect.
    EXPECT_FALSE(manager->GetUseNat());
    EXPECT_FALSE(Peer().HasPlugin(&manager->GetNatPunchthroughClient()));

    Peer().SetAcceptsConnects(true);
    EXPECT_EQ(manager->ConnectToServer("10.0.0.7", 25000, "pw"), 0);
    EXPECT_TRUE(log.Has("Running as client. No player ID set yet."));
    // Refused attempts are recorded as well, so the accepted one is the second entry, at index 1.
    ASSERT_EQ(Peer().Connects().size(), 2u);
    EXPECT_EQ(Peer().Connects()[1].host, "10.0.0.7");
    EXPECT_EQ(Peer().Connects()[1].port, 25000);
    EXPECT_EQ(Peer().Connects()[1].password, "pw");

    // Through the proxy: the kit dials the proxy with the proxy's password, and the server is remembered.
    const SystemAddress proxy = Address("10.0.0.50", 10746);
    manager->SetProxy(proxy, true);
    EXPECT_EQ(manager->ConnectToServer("10.0.0.7", 25000, "secret"), 0);
    EXPECT_TRUE(log.Has("Sent connect request to proxy at 10.0.0.50:10746\n"));
    // The password "secret" does not go to the proxy. The kit dials with the proxy's own password,
    // which is empty here, and the server's password is held back for the init request further
    // down.
    EXPECT_EQ(Peer().Connects().back().host, "10.0.0.50");
    EXPECT_EQ(Peer().Connects().back().port, 10746);
    EXPECT_EQ(Peer().Connects().back().password, "");
    EXPECT_TRUE(manager->GetServerAddress() == Address("10.0.0.7", 25000));
    // An empty password keeps the one given before.
    EXPECT_EQ(manager->ConnectToServer("10.0.0.8", 25001, ""), 0);
    EXPECT_TRUE(manager->GetServerAddress() == Address("10.0.0.8", 25001));

    // Once the proxy accepts, the proxied client-init request names the server and carries that password.
    Peer().SetAcceptsSends(true);
    // The acceptance comes from the proxy and not from the server. That is the moment to name the
    // real server, which until then the manager has only remembered.
    Deliver({kKitConnectionAccepted}, proxy);
    ASSERT_EQ(Peer().Sent().size(), 1u);
    const host::net::Peer::SentMessage& sent = Peer().Sent()[0];
    EXPECT_TRUE(sent.to == proxy);
    EXPECT_EQ(sent.reliability, host::net::kReliableOrdered);
    // Rebuilds the request field by field, since its single bits push everything after them off
    // the byte grid and a list of bytes would be unreadable. The order of the writes is the order
    // on the wire.
    BitStream expected;
    expected.Write(kNetMsgProxiedClientInitRequest);
    expected.Write(static_cast<int32_t>(1));
    for (uint8_t b : {0xF5, 0xFF, 0xFF, 0xF7, 0x61, 0xA9}) // 10.0.0.8 inverted, port 25001
        expected.Write(b);
    // The password goes as a set bit, a length of 64 bits and its six characters, with no
    // terminator. It is the one from the connect before the last, which the empty password did not
    // overwrite.
    expected.WriteBit(true);
    expected.Write(static_cast<uint64_t>(6));
    expected.WriteBytes("secret", 6);
    expected.WriteBit(false);
    expected.Write(static_cast<int32_t>(1));
    EXPECT_EQ(sent.bytes, Bytes(expected));
    // The request contains single bits, so its length need not be a whole number of bytes, and
    // equal bytes alone would not prove equal lengths.
    EXPECT_EQ(sent.bits, expected.GetNumberOfBitsUsed());
    EXPECT_TRUE(log.Has("Sending init req. to 10.0.0.8:25001, relayed through proxy"));

    Peer().SetAcceptsConnects(false);
    // The result tells the two routes apart: a refused dial to the proxy gives -2, a refused
    // direct connect gave -3.
    EXPECT_EQ(manager->ConnectToServer("10.0.0.7", 25000, ""), -2);
    EXPECT_TRUE(log.Has("Failed to connect to proxy server at 10.0.0.50:10746\n"));
}

// Covers the NAT route: the facilitator accepts, the punch-through reports come in, and at the end
// the facilitator moves while it still counts as connected.
TEST_F(NetworkManagerTest, NatPunchthroughResultsAndAFacilitatorMove)
{
    manager->SetDebugLevel(1);
    const SystemAddress facilitator = Address("10.0.0.60", 50005);
    manager->SetFacilitatorAddress(facilitator);
    manager->SetUseNat(true);
    // The pending target has to exist before the facilitator accepts, because the acceptance
    // starts the punch-through to that target. GUID 77 then appears in the log line.
    manager->StartNatTargetPing(host::net::PeerGUID{77, 0});
    LogCapture log;
    Deliver({kKitConnectionAccepted}, facilitator);
    EXPECT_TRUE(log.Has("Connected to facilitator at 10.0.0.60:50005\n"));
    EXPECT_TRUE(log.Has("Doing NAT punch through to 77 using 10.0.0.60:50005\n"));
    EXPECT_EQ(manager->GetNatPunchthroughClient().openCalls, 1u);

    // A target in a packet is eight bytes, high byte first, so the trailing 1, 2 is 258. Without
    // one the sender's GUID 7 is named. For a failed punch-through a second byte of 0x80 means
    // that this side started it, and only then do the scripts hear of it; a missing byte counts as
    // the receiving side.
    struct Case
    {
        std::vector<uint8_t> packet;
        const char* line;
        int32_t failedToConnect;
    } cases[] = {
        {{kKitNatTargetNotConnected, 0, 0, 0, 0, 0, 0, 1, 2}, "NAT target 258 not connected to NAT facilitator 10.0.0.1:4000\n", 69},
        {{kKitNatTargetUnresponsive, 0, 0, 0, 0, 0, 0, 0, 9}, "Connection to target 9 lost\n", 71},
        {{kKitNatPunchthroughFailed, 0x80}, "Initiating NAT punchthrough attempt to target 7 failed\n", 73},
        {{kKitNatPunchthroughFailed, 0x00}, "Receiving NAT punchthrough attempt from target 7 failed\n", 0},
        {{kKitNatPunchthroughFailed}, "Receiving NAT punchthrough attempt from target 7 failed\n", 0},
        {{kKitNatPunchthroughSucceeded, 0}, "Successfully accepted NAT punchthrough connection from 10.0.0.1:4000\n", 0},
        // This peer asked: it connects to the one that answered, which the idle kit refuses.
        {{kKitNatPunchthroughSucceeded, 1}, "Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections.", 0},
    };
    for (const Case& c : cases)
    {
        g_Messages.clear();
        // The capture is shared by all cases and cleared at the start of each, so after the loop
        // it still holds the lines of the last one.
        log.Clear();
        Deliver(c.packet, client1);
        EXPECT_TRUE(log.Has(c.line)) << c.line;
        if (c.failedToConnect)
            EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnFailedToConnect", c.failedToConnect}})) << c.line;
        else
            EXPECT_TRUE(g_Messages.empty()) << c.line;
    }
    // Reads on in the last case's lines: the punch-through was reported as done, and the connect
    // that followed went to the address that answered, although the kit then refused it.
    EXPECT_TRUE(log.Has("Successfully performed NAT punchthrough to 10.0.0.1:4000\n"));
    EXPECT_TRUE(manager->GetServerAddress() == client1);
    EXPECT_EQ(Peer().Connects().back().host, "10.0.0.1");
    EXPECT_EQ(Peer().Connects().back().port, 4000);

    // A move to a new facilitator: the old one is closed and, while the kit still counts it connected, the
    // new one is dialled without a password.
    const SystemAddress moved = Address("10.0.0.61", 50006);
    // The kit is told to count the old facilitator as connected, since only then is the new one
    // dialled at once.
    Peer().SetConnectedForTesting(facilitator, true);
    const size_t connects = Peer().Connects().size();
    log.Clear();
    manager->ChangeFacilitator(moved);
    EXPECT_TRUE(manager->GetFacilitatorAddress() == moved);
    ASSERT_EQ(Peer().Connects().size(), connects + 1);
    EXPECT_EQ(Peer().Connects().back().host, "10.0.0.61");
    EXPECT_EQ(Peer().Connects().back().port, 50006);
    // Connects are still refused in this test, so the dial is recorded and the error is logged.
    // The new address is kept in spite of the failure.
    EXPECT_TRUE(log.Has("Internal problem connecting to new facilitator address"));
    // A server ignores the old facilitator's disconnect notice.
    BecomeServer();
    Join(client2);
    log.Clear();
    Deliver({kKitDisconnectionNotification}, facilitator);
    // The facilitator is not in the list of players, so its notice could easily be taken for a
    // client's. Not one line may be logged, and the joined client stays.
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(manager->GetPlayers().size(), 1u);
}

// Feeds the tester one packet at a time and checks the resulting status, whether the test goes on,
// what was logged and whether the tester's peer was shut down. Afterwards the time limit and the
// callback to the game's own port are checked.
TEST_F(NetworkManagerTest, ConnectionTesterStepsByTheTestersPackets)
{
    manager->SetDebugLevel(1);
    const SystemAddress testerAddress = Address("10.0.0.9", 10737);
    // A status of -1 stands for a test without a result and -2 for a failed one; the numbers from
    // 2 up are results. In the last column a null means that nothing at all may be logged, which
    // is stricter than not checking.
    struct Case
    {
        int32_t test;
        std::vector<uint8_t> packet;
        int32_t status;
        bool running;
        const char* line;
    } cases[] = {
        {ConnectionTester::kNatType, {kKitNatTypeDetectionResult, 0}, 2, false, nullptr},
        {ConnectionTester::kNatType, {kKitNatTypeDetectionResult, 1}, 7, false, nullptr},
        {ConnectionTester::kNatType, {kKitNatTypeDetectionResult, 2}, 8, false, nullptr},
        {ConnectionTester::kNatType, {kKitNatTypeDetectionResult, 3}, 5, false, nullptr},
        {ConnectionTester::kNatType, {kKitNatTypeDetectionResult, 4}, 6, false, nullptr},
        {ConnectionTester::kNatType, {kKitNatTypeDetectionResult, 5}, -2, false, "Connection Tester returned invalid NAT type."},
        {ConnectionTester::kPublicAddress, {kNetMsgConnectionTestUnreachable}, 3, false, nullptr},
        {ConnectionTester::kNatType, {kKitConnectionFailed}, -2, false, "Failed to connect to connection tester at 10.0.0.9:10737"},
        {ConnectionTester::kNatType, {kKitNoFreeIncomingConnections}, -2, false, "The connection tester is not accepting new connections, test finished."},
        {ConnectionTester::kNatType, {kKitDisconnectionNotification}, -2, false, "Disconnected from connection tester."},
        {ConnectionTester::kNatType, {kKitConnectionLost}, -2, false, "Lost connection to connection tester."},
        {ConnectionTester::kNatType, {kKitConnectionBanned}, -2, false, "The connection tester has banned this connection."},
        {ConnectionTester::kNatType, {kKitNewIncomingConnection}, -1, true, "Received invalid message type 17 from connection tester at 10.0.0.9:10737"},
        // A remote call is the kit's own business, never a message of the tester.
        {ConnectionTester::kNatType, {kKitRPC}, -1, true, nullptr},
        {ConnectionTester::kNatType, {kKitConnectionAccepted}, -1, true, "Starting NAT connection test."},
        {ConnectionTester::kPublicAddress, {kKitAlreadyConnected}, -1, true, "Already connected to connection tester, attempting to trigger new test."},
    };
    for (const Case& c : cases)
    {
        ConnectionTester* tester = ConnectionTesterCreate(c.test, testerAddress);
        // Packets are only read from an active peer; the case after the loop shows one staying in
        // the queue without this.
        tester->peer->SetActiveForTesting(true);
        tester->peer->InjectPacket(c.packet.data(), static_cast<uint32_t>(c.packet.size()), testerAddress);
        manager->SetConnectionTester(tester);
        LogCapture log;
        manager->NetworkTick();
        const std::string what = std::to_string(c.packet[0]);
        EXPECT_EQ(manager->GetConnectionTesterStatus(), c.status) << what;
        // A finished test goes back to the value for none. Whether it was a result or a failure
        // makes no difference to that.
        EXPECT_EQ(tester->test != ConnectionTester::kNone, c.running) << what;
        EXPECT_EQ(tester->peer->PendingPackets(), 0u) << what;
        const std::vector<std::string>& calls = tester->peer->Calls();
        // The peer is shut down exactly when the test has ended. A running test that closed its
        // peer, or an ended one that kept it, both fail here.
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "Shutdown") != calls.end(), !c.running) << what;
        EXPECT_TRUE(c.line == nullptr || log.Has(c.line)) << what;
        EXPECT_TRUE(c.line != nullptr || log.Count() == 0u) << what;
        // An accepted connection starts the detection once. The public-address case takes the
        // other branch and asks the tester for a connection test instead.
        EXPECT_EQ(tester->natTypeDetection->detectCalls, c.packet[0] == kKitConnectionAccepted ? 1u : 0u) << what;
        if (c.packet[0] == kKitAlreadyConnected)
        {
            // The public-address test asks the tester to call back the game's port (0 while idle), reliably.
            ASSERT_EQ(tester->peer->Sent().size(), 1u);
            const host::net::Peer::SentMessage& sent = tester->peer->Sent()[0];
            // The request is its ID and a port of 32 bits. No host is running, so the port is 0.
            EXPECT_EQ(sent.bytes, (std::vector<uint8_t>{kNetMsgConnectionTestRequest, 0, 0, 0, 0}));
            EXPECT_TRUE(sent.to == testerAddress);
            EXPECT_EQ(sent.priority, host::net::kHighPriority);
            EXPECT_EQ(sent.reliability, host::net::kReliable);
            EXPECT_TRUE(log.Has("Connection Tester requesting test on external IP and port 0"));
        }
        // The manager has to let go of the tester before it is destroyed, because the next round's
        // tick would otherwise go through a dead pointer.
        manager->SetConnectionTester(nullptr);
        ConnectionTesterDestroy(tester);
    }

    // Without an active peer nothing is read; a test older than 60 seconds times out once and stays failed.
    ConnectionTester* tester = ConnectionTesterCreate(ConnectionTester::kNatType, testerAddress);
    tester->peer->InjectPacket(std::vector<uint8_t>{kKitConnectionLost}.data(), 1, testerAddress);
    manager->SetConnectionTester(tester);
    // The address is given to the manager as well, so that a connection arriving at the game's own
    // peer can be recognised as the tester's call back further down.
    manager->SetConnectionTesterAddress(testerAddress);
    g_Wall += 60;
    manager->NetworkTick();
    // Exactly 60 seconds old is not yet too old. The packet still in the queue shows that the
    // inactive peer was not read.
    EXPECT_EQ(manager->GetConnectionTesterStatus(), -1);
    EXPECT_EQ(tester->peer->PendingPackets(), 1u);
    g_Wall += 1;
    LogCapture log;
    manager->NetworkTick();
    // The second tick must stay silent, since the test was ended together with the time-out and
    // its status is kept.
    manager->NetworkTick();
    EXPECT_EQ(manager->GetConnectionTesterStatus(), -2);
    EXPECT_EQ(log.Count("Timeout during connection test"), 1u);
    // The tester reaching the game's own port passes the public-address test.
    tester->test = ConnectionTester::kPublicAddress;
    // The old start time lies 61 seconds back, so without a new one the next tick would time the
    // test out before the result could count.
    tester->startTime = g_Wall;
    // This goes to the manager's peer and not to the tester's: an outside connection reaching the
    // game's own port is what proves that the address is public.
    Deliver({kKitNewIncomingConnection}, testerAddress);
    EXPECT_EQ(manager->GetConnectionTesterStatus(), 2);
    EXPECT_EQ(tester->test, ConnectionTester::kNone);
}

// Follows one view from its first full state through an idle stretch to a change, and then plays
// the sent bytes into a second manager to see a transform move.
TEST_F(NetworkManagerTest, StateGoesFirstInFullThenOnlyWhenChanged)
{
    BecomeServer();
    Peer().SetActiveForTesting(true);
    // Opens every group for sending, so the view's group cannot be what holds a state back in the
    // checks for silence below.
    manager->SetSendGroupMask(~0u);
    GameObject* go = CreateGameObjectWithComponents("Viewed", kTransformOnly);
    NetworkView view;
    view.instanceID = 77;
    view.gameObject = go;
    view.viewID = NetworkViewID{0, 1, NetworkViewID::kScene};
    view.observed = go->QueryComponent<Transform>();
    manager->AddView(view, true);
    // The frame that registers the player sends it the view's initial state.
    Join(client1);
    // The init message and the view's initial state. Both leave in the same tick that handled the
    // join, because the dispatch comes before the state pass.
    ASSERT_EQ(Peer().Sent().size(), 2u);
    Peer().ClearSent();
    EXPECT_EQ(manager->GetLastStateSendTime(), 0.0f);
    // Within 1/15 s nothing goes; after it, an unchanged view sends nothing either.
    g_Realtime = 0.05;
    // 0.05 s is less than the interval of 1/15 s, about 0.067, so this tick skips the state pass.
    // At 2 s the pass does run and moves the last send time, which tells nothing changed apart
    // from not looked at.
    manager->NetworkTick();
    g_Realtime = 2;
    manager->NetworkTick();
    EXPECT_TRUE(Peer().Sent().empty());
    EXPECT_EQ(manager->GetLastStateSendTime(), 2.0f);
    // A position of 1, 2, 3 gives each axis a value of its own, so exchanged components would show
    // up on the receiving side.
    TransformSetLocalTRS(*go->QueryComponent<Transform>(), Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    g_Realtime = 3;
    manager->NetworkTick();
    ASSERT_EQ(Peer().Sent().size(), 1u);
    // The update goes out with a time stamp in front: one byte of ID, eight bytes of time, then
    // the state update's own ID at index 9.
    EXPECT_EQ(Peer().Sent()[0].bytes[0], kKitTimestamp);
    EXPECT_EQ(Peer().Sent()[0].bytes[9], kNetMsgStateUpdate);

    // The same bytes, received by a client that knows the view, move its transform.
    NetworkManager* client = ObjectProduce<NetworkManager>();
    SetGameManager(kNetworkManagerSlot, client);
    client->SetPeerTypeForTesting(kClient, 1);
    client->SetServerAddress(client1);
    GameObject* mirror = CreateGameObjectWithComponents("Mirror", kTransformOnly);
    NetworkView copy;
    copy.gameObject = mirror;
    // Both views carry the same view ID, and that is the only link between them. The two managers
    // share no objects.
    copy.viewID = view.viewID;
    copy.observed = mirror->QueryComponent<Transform>();
    copy.ownerAddress.binaryAddress = 0;
    client->AddView(copy, true);
    // A full state of the changed transform, then the update relative to the zero history it starts from.
    BitStream full;
    std::vector<uint8_t> unused;
    manager->PackState(view, full, nullptr, unused, kNetMsgInitialState);
    std::vector<uint8_t> initial = Bytes(full), update = Peer().Sent()[0].bytes;
    // The client's only player is its server.
    BitStream fakeInit;
    for (uint8_t b : std::initializer_list<uint8_t>{kNetMsgClientInit, uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(1)})
        fakeInit.Write(b);
    // Sixteen zero bytes are the four numbers that follow the fixed 1: server 0, client 0, a batch
    // size of 0 and no batches. That is enough to put the server into the client's player list.
    for (int i = 0; i < 16; ++i)
        fakeInit.Write(uint8_t(0));
    client->GetPeer()->InjectPacket(fakeInit.GetData(), fakeInit.GetNumberOfBytesUsed(), client1);
    client->GetPeer()->InjectPacket(initial.data(), static_cast<uint32_t>(initial.size()), client1);
    client->GetPeer()->InjectPacket(update.data(), static_cast<uint32_t>(update.size()), client1);
    // One tick takes all three packets in the order they were injected. The init message has to
    // come first, because the states are taken from a known server, and the full state has to come
    // before the update that builds on it.
    client->NetworkTick();
    const Vector3f p = TransformGetLocalPosition(*mirror->QueryComponent<Transform>());
    // Compared for exact equality, as the floats travel with all their bits and nothing is rounded
    // on the way.
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.z, 3.0f);
    // The views are locals and point to the game objects, so each leaves its manager before the
    // objects are destroyed. In between the slot goes back to the fixture's manager.
    client->RemoveView(copy);
    DestroyObjectAndFree(client);
    SetGameManager(kNetworkManagerSlot, manager);
    manager->RemoveView(view);
    DestroyGameObjectHierarchy(*mirror);
    DestroyGameObjectHierarchy(*go);
}

// Checks what the interface does without a running host, and then feeds it each kind of message
// from its own address, where the manager passes packets on instead of handling them.
TEST_F(NetworkManagerTest, MasterServerStaysIdleAndReadsItsMessages)
{
    MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
    SetGameManager(kMasterServerInterfaceSlot, master);
    master->SetMasterServerAddress(Address("10.0.0.60", 23466));
    master->NetworkTick();
    EXPECT_FALSE(master->IsRegistered());
    LogCapture log;
    // Registration needs a running host peer, which this engine never has.
    master->RegisterHost("tower", "Skivdorn", "");
    EXPECT_TRUE(log.Has("It's not possible to register a host until it is running."));
    EXPECT_EQ(g_Messages.back(), (std::pair<std::string, int32_t>{"OnMasterServerEvent", 2}));
    // The empty game type is answered with event 0 although the host still is not running, so the
    // name is checked before the state of the peer.
    master->RegisterHost("", "x", "");
    EXPECT_EQ(g_Messages.back(), (std::pair<std::string, int32_t>{"OnMasterServerEvent", 0}));
    // Packets from the master server's address go to it, not to the dispatch.
    manager->SetDebugLevel(1);
    Deliver({kNetMsgMasterServerIdentifier, 0, 0, 1, 2}, master->GetMasterServerAddress());
    // The row's identifier is four bytes, high byte first: 0x0102 is 258.
    EXPECT_EQ(master->GetRowID(), 258);
    EXPECT_TRUE(log.Has("Received identifier 258 from master server"));
    // A text message is a length of four bytes and that many characters without a terminator. The
    // next packet claims nine characters and brings one; the test asks no more of it than that the
    // tick returns.
    Deliver({kNetMsgMasterServerText, 0, 0, 0, 2, 'h', 'i'}, master->GetMasterServerAddress());
    EXPECT_TRUE(log.Has("Message from master server: hi"));
    Deliver({kNetMsgMasterServerText, 0, 0, 0, 9, 'h'}, master->GetMasterServerAddress());
    Deliver({99}, master->GetMasterServerAddress());
    EXPECT_TRUE(log.Has("Unknown message from master server (10.0.0.60:23466) 99"));
    // A redirect names the new master server and facilitator, each inverted in network order with its port.
    Deliver({kNetMsgMasterServerRedirect, 0xF5, 0xFF, 0xFF, 0xB9, 0x5B, 0xAB, 0xF5, 0xFF, 0xFF, 0xB8, 0xC3, 0x56}, master->GetMasterServerAddress());
    // The ports are 0x5BAB = 23467 and 0xC356 = 50006. Inverted, the last address byte 0xB9 is
    // 0x46 = 70 and 0xB8 is 71.
    EXPECT_TRUE(master->GetMasterServerAddress() == Address("10.0.0.70", 23467));
    EXPECT_TRUE(manager->GetFacilitatorAddress() == Address("10.0.0.71", 50006));
    // A disconnect of the network manager forgets the host.
    manager->Disconnect(0, true);
    // The manager's disconnect reaches the master-server interface through its slot, which is why
    // the slot is only emptied after this check.
    EXPECT_EQ(master->GetRowID(), -1);
    SetGameManager(kMasterServerInterfaceSlot, nullptr);
    DestroyObjectAndFree(master);
}

// Stored settings of another layout: the same field names, a map whose GUID comes twice, and optionally no
// send rate.
template<bool WithSendRate>
struct StoredNetworkSettings
{
    ORVIX_DECLARE_SERIALIZE(NetworkManager)
    int32_t m_DebugLevel = 2;
    // Differs from the manager's default of 15, so that a rate taken from the record can be told
    // from one that was left alone.
    float m_Sendrate = 30;
    // An array of pairs instead of a map, because a map could not hold the same GUID twice. It is
    // written under the type name "map" below, so that the manager's own map accepts it.
    dynamic_array<std::pair<OrvixGUID, PPtr<GameObject>>> m_AssetToPrefab{kMemTempAlloc};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The names are what the conversion goes by, so they must match the manager's field names
        // exactly. The order and the absence of a field do not matter.
        transfer.Transfer(m_DebugLevel, "m_DebugLevel");
        if constexpr (WithSendRate)
            transfer.Transfer(m_Sendrate, "m_Sendrate");
        transfer.TransferWithTypeString(m_AssetToPrefab, "m_AssetToPrefab", "map");
    }
};

// Converts a record without a send rate first and one with it afterwards, and then sends the
// result through the plain stream form.
TEST_F(NetworkManagerTest, SettingsReadByNameKeepTheFirstEntryOfAGUIDAndTheDefaultSendRate)
{
    StoredNetworkSettings<false> stored;
    OrvixGUID guid;
    guid.data[0] = 5;
    // Prefabs 11 and 12 share the GUID that starts with 5, and 13 has the one that starts with 1.
    // Stored last but sorted first, 13 also shows that the order comes from the map and not from
    // the record.
    stored.m_AssetToPrefab.push_back({guid, PPtr<GameObject>(11)});
    stored.m_AssetToPrefab.push_back({guid, PPtr<GameObject>(12)});
    guid.data[0] = 1;
    stored.m_AssetToPrefab.push_back({guid, PPtr<GameObject>(13)});
    ASSERT_TRUE(ConvertRecord(*manager, "NetworkManager", StoreRecord(stored, "NetworkManager")));
    EXPECT_EQ(manager->GetDebugLevel(), 2);
    // The record has no rate, so the field keeps the value the manager was created with.
    EXPECT_EQ(manager->GetSendRate(), 15.0f);
    ASSERT_EQ(manager->GetAssetToPrefab().size(), 2u);
    // Ordered by the GUID's words; the GUID stored twice keeps its first prefab.
    EXPECT_EQ(manager->GetAssetToPrefab().begin()->first.data[0], 1u);
    EXPECT_EQ(std::next(manager->GetAssetToPrefab().begin())->second.GetInstanceID(), 11);
    // The lookup from prefab to GUID runs against the map as the load left it, so the awake step
    // comes between the conversion and the lookups. Prefab 12 has no GUID, because its entry lost
    // to the first one.
    manager->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_NE(manager->FindPrefabGUID(11), nullptr);
    EXPECT_EQ(manager->FindPrefabGUID(11)->data[0], 5u);
    EXPECT_EQ(manager->FindPrefabGUID(12), nullptr);

    StoredNetworkSettings<true> rate;
    ASSERT_TRUE(ConvertRecord(*manager, "NetworkManager", StoreRecord(rate, "NetworkManager")));
    EXPECT_EQ(manager->GetSendRate(), 30.0f);
    // The second record's map is empty and replaces the three stored entries' result. Nothing is
    // merged with what the manager held before.
    EXPECT_TRUE(manager->GetAssetToPrefab().empty());
    // The stream form round-trips.
    NetworkManager* copy = ObjectProduce<NetworkManager>();
    manager->GetAssetToPrefab().insert({guid, PPtr<GameObject>(13)});
    ASSERT_TRUE(ReadRecord(*copy, WriteRecord(*manager)));
    EXPECT_EQ(copy->GetSendRate(), 30.0f);
    EXPECT_EQ(copy->GetAssetToPrefab().size(), 1u);
    EXPECT_TRUE(copy->IsWithoutReferenceScan());
    DestroyObjectAndFree(copy);
}

TEST(NetworkServicesTest, LocalAddressAndPing)
{
    // The local address is the one the device would use towards the probed address. Towards the
    // loopback address that is the loopback address itself, which gives an answer known on any
    // machine.
    SetLocalAddressProbe("127.0.0.1");
    EXPECT_EQ(GetLocalIP(), "127.0.0.1");
    // By default the answer is the address of the interface the device reaches the network through, or
    // "0.0.0.0" without one: never the loopback address.
    SetLocalAddressProbe(nullptr);
    const CoreString local = GetLocalIP();
    dynamic_array<char> interfaces(kMemTempAlloc);
    GetInterfaceAddresses(interfaces);
    bool isInterface = false;
    // The interface list is a row of 16-byte slots, each a zero-terminated text. Sixteen bytes
    // hold the longest dotted IPv4 address, 15 characters, and its terminator, so reading from a
    // slot's start stops within it.
    for (size_t at = 0; at + 16 <= interfaces.size(); at += 16)
        isInterface = isInterface || local == CoreString(interfaces.data() + at);
    EXPECT_TRUE(local == "0.0.0.0" || isInterface) << local.c_str();
    uint8_t echo[64];
    BuildEchoRequest(echo, false);
    // In ICMP 8 is the type of an echo request. The header takes 8 bytes, so index 8 is the first
    // byte of the payload.
    EXPECT_EQ(echo[0], 8);
    EXPECT_EQ(echo[8], 'X');
    EXPECT_EQ(echo[63], 0);
    // The checksum makes the one's-complement sum of the whole request come out all ones.
    uint32_t sum = 0;
    // Adds the request as 16-bit words, high byte first, the checksum field included. The sum is
    // kept in 32 bits, so that the carries gather in its upper half instead of being lost.
    for (int i = 0; i < 64; i += 2)
        sum += static_cast<uint32_t>(echo[i] << 8 | echo[i + 1]);
    // Folds the carries back in until none is left, as one's-complement addition needs: 0x1FFFE
    // becomes 0xFFFE + 1 = 0xFFFF. One pass can produce a new carry, hence the loop.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    // A ping that fails before it reaches the host never becomes done and has no time.
    struct PingCase
    {
        const char* address;
        const char* error;
    } pings[] = {
        {"", "No IP present in PingTime structure."},
        {"::ffff:127.0.0.1", "Ping address is IPv4 mapped to IPv6, but we do not handle mapped addresses."},
    };
    for (const PingCase& c : pings)
    {
        PingTime* ping = CreatePingTime(c.address);
        // PingThread gives up one reference when it ends. The extra one taken here keeps the ping
        // alive, so that its fields can still be read afterwards; the count of 1 below is that
        // reference.
        RetainPingTime(ping);
        LogCapture log;
        // Called directly and not on a thread, so the result is there as soon as it returns and no
        // waiting is needed.
        PingThread(ping);
        EXPECT_FALSE(ping->done) << c.address;
        EXPECT_EQ(ping->time, -1) << c.address;
        EXPECT_TRUE(log.Has(c.error)) << c.address;
        EXPECT_EQ(ping->references.load(), 1) << c.address;
        ReleasePingTime(ping);
    }
    // A negative debug level keeps the ping's errors out of the log.
    PingTime* quiet = CreatePingTime("");
    RetainPingTime(quiet);
    LogCapture log;
    // The same empty address logs an error in the table above. Only the debug level passed along
    // differs.
    PingThread(quiet, -1);
    EXPECT_EQ(log.Count(), 0u);
    ReleasePingTime(quiet);
}

// The seed is a time in seconds, so two seeds within one second are equal and give the same
// sequence again, as the last check shows. What differs is one draw from the next.
TEST(NetworkTransportTest, RandomDrawsDifferEvenWithinOneSecond)
{
    NetworkTransportSeedRandom(1000);
    const uint32_t a = NetworkTransportRandom(), b = NetworkTransportRandom();
    EXPECT_NE(a, b);
    NetworkTransportSeedRandom(1000);
    EXPECT_EQ(NetworkTransportRandom(), a);
}

// The module's start-up puts the teardown into the runtime's clean-up, which finds no manager and leaves
// the pause callbacks as they are.
void PauseProbe(bool) {}
TEST(NetworkTransportTest, TheRuntimeCleanUpRegistryHoldsTheTeardown)
{
    const RuntimeInitializeRegistry& registry = GetRuntimeInitializeRegistry();
    // Counts instead of stopping at the first match, because a second registration would run the
    // clean-up twice. The entry has no start-up function, so it is there for the clean-up alone.
    int32_t entries = 0;
    for (int32_t i = 0; i < registry.GetCount(); ++i)
        if (registry.GetEntry(i).cleanup == &NetworkTransportRuntimeCleanup)
        {
            ++entries;
            EXPECT_EQ(registry.GetEntry(i).initialize, nullptr);
        }
    EXPECT_EQ(entries, 1);
    PlayerPauseCallbackList& pause = GetEngineCallbacks().playerPauseChanged;
    pause.Register(&PauseProbe);
    // Called with no manager in existence. The probe stands for a callback of somebody else, which
    // a teardown that emptied the whole list would take away.
    NetworkTransportRuntimeCleanup(nullptr);
    EXPECT_TRUE(pause.IsRegistered(&PauseProbe));
    // The list of pause callbacks is global and outlives the test, so the probe must not stay in
    // it.
    pause.Unregister(&PauseProbe);
}

// Items come out in order, every queue keeps an item count (its own or the one it is given), and
// consumed nodes are taken again before any new one is allocated.
TEST(NetworkTransportTest, QueuesCountTheirItemsAndReuseConsumedNodes)
{
    // One queue keeps its own count and the other is given this one, which has to outlive the
    // queue that points to it. Being declared first, it is destroyed last.
    std::atomic<int32_t> shared{0};
    NetworkTransportQueue own, counted(&shared);
    int values[3] = {1, 2, 3};
    for (NetworkTransportQueue* queue : {&own, &counted})
    {
        for (int& v : values)
            queue->Enqueue(&v);
        EXPECT_EQ(queue->ItemCount(), 3);
        // Three items take four nodes, since the queue keeps one node more than it has items. That
        // extra node is there when the queue is empty as well.
        EXPECT_EQ(queue->NodeCount(), 4);
        void* out = nullptr;
        for (int& v : values)
        {
            ASSERT_TRUE(queue->Dequeue(out));
            EXPECT_EQ(out, &v);
        }
        // Taking from an empty queue answers false and does not wait. The count must stay at 0 and
        // not drop below it.
        EXPECT_FALSE(queue->Dequeue(out));
        EXPECT_EQ(queue->ItemCount(), 0);
        queue->Enqueue(&values[0]);
        queue->Enqueue(&values[1]);
        // Two new items after three were consumed still leave four nodes, so both went into nodes
        // used before.
        EXPECT_EQ(queue->NodeCount(), 4);
        EXPECT_EQ(queue->ItemCount(), 2);
    }
    // The shared counter holds the two items left in the queue it was given to. The other queue's
    // two are not in it, or it would be 4.
    EXPECT_EQ(shared.load(), 2);
}

// Written by the destructor of the test's owned object. It lives outside that object, since the
// object is gone by the time the value is checked.
bool s_OwnedSawHostsGone = false;

// A manager with a worker and a live host: the clean-up joins the worker, gives every queued and pending
// packet back before the pools go, and leaves no interface, hook or pause callback behind.
TEST(NetworkTransportTest, TheCleanUpTearsALiveHostDownInOrder)
{
    // The manager is handed over to the global pointer, and the clean-up at the end destroys it,
    // so the test never deletes it.
    auto* manager = new NetworkTransportManager(0, 4);
    ASSERT_TRUE(manager->WorkerRunning());
    SetNetworkTransportManager(manager);
    EXPECT_NE(GetNetworkTransportInterface(), nullptr);
    NetworkTransportHostConfig config;
    config.connections = 2;
    config.channels = 2;
    const int32_t slot = manager->OpenHost(config);
    ASSERT_GE(slot, 0);
    // The reference is good only until the clean-up, which closes the host. The counts read
    // through it below are therefore all taken before that.
    NetworkTransportHost& host = *manager->GetHost(slot);
    NetworkTransportPacket* shared = host.Packets().Acquire();
    ASSERT_NE(shared, nullptr);
    // Each accepted send takes its own reference on the packet: one from acquiring and two from
    // sending make three, and giving up the test's own leaves two. The send without a packet and
    // the one to a connection that does not exist add none.
    EXPECT_TRUE(host.Send(0, shared));
    EXPECT_TRUE(host.Send(1, shared));
    EXPECT_TRUE(host.Send(0, nullptr)) << "a header alone";
    EXPECT_FALSE(host.Send(2, shared)) << "no such connection";
    NetworkTransportReleasePacket(shared);
    EXPECT_EQ(shared->references.load(), 2);
    // Two messages that share a packet and one that is a header alone. The refused send is not
    // counted.
    EXPECT_EQ(host.QueuedMessages(), 3);
    // Puts a packet into each of the other places that can hold one: the pending list, a channel's
    // window and a partly received message. One that the clean-up forgot would still be out when
    // its pool goes.
    host.Connection(1).pending.push_back(host.Packets().Acquire());
    host.Connection(1).channelWindows[1].push_back(host.Packets().Acquire());
    host.Connection(0).partial.push_back(host.Packets().Acquire());
    // The shared packet counts once although it is queued twice, and the header alone took none:
    // one and the three placed by hand make four.
    EXPECT_EQ(host.Packets().HandedOut(), 4);
    // The owned object goes after the hosts, before the running flag is cleared.
    struct Owned : NetworkTransportOwnedObject
    {
        Owned(NetworkTransportManager& m, int32_t s) : manager(m), slot(s) {}
        // Records from inside the teardown what it finds: the host has to be closed already, while
        // the manager still counts as running.
        ~Owned() override { s_OwnedSawHostsGone = manager.GetHost(slot) == nullptr && manager.IsRunning(); }
        NetworkTransportManager& manager;
        int32_t slot;
    };
    s_OwnedSawHostsGone = false;
    manager->SetOwnedObject(std::make_unique<Owned>(*manager, slot));

    LogCapture log;
    // Proves that the pause hook logs while the manager exists, so that its silence at the end
    // means something.
    NetworkTransportOnPause(true);
    EXPECT_TRUE(log.Has("Network layer will still work after application suspends"));
    NetworkTransportCleanup();
    EXPECT_EQ(GetNetworkTransportManager(), nullptr);
    EXPECT_EQ(GetNetworkTransportInterface(), nullptr);
    // The one line is still the one from the pause above. The clean-up itself logged nothing.
    EXPECT_EQ(log.Count(), 1u) << "no pool went with packets still out";
    EXPECT_TRUE(s_OwnedSawHostsGone);
    GetEngineCallbacks().playerPauseChanged.Invoke(true);
    EXPECT_EQ(log.Count(), 1u) << "the pause callback is gone";
}

// Spoils a connection's fields, resets it and checks each one, for every header-size option. The
// manager has no worker, so nothing else touches the connection in between.
TEST(NetworkTransportTest, AResetConnectionStartsOverWithItsHeaderSizeAndAFreshRandomValue)
{
    NetworkTransportManager manager(NetworkTransportManager::kThreadingNoWorker, 1);
    EXPECT_FALSE(manager.WorkerRunning());
    // Indexed by the option, so options 0 and 5 both give a header of 6 bytes.
    const uint16_t sizes[] = {6, 12, 16, 20, 24, 6};
    for (int32_t option = 0; option <= 5; ++option)
    {
        NetworkTransportHostConfig config;
        config.headerSizeOption = option;
        NetworkTransportHost host(manager, config);
        NetworkTransportConnection& c = host.Connection(0);
        // Each of these values differs from what the reset has to leave, or a reset that skipped a
        // field would go unnoticed.
        c.acknowledged[3] = 0;
        c.acknowledgedPosition = 9;
        c.state = 1;
        c.sharedWord = 77;
        // The random value is kept from before, as the check at the end asks only that it is a
        // different one, not which.
        const uint32_t before = c.random;
        host.ResetConnection(c);
        EXPECT_EQ(c.headerSize, sizes[option]) << option;
        EXPECT_EQ(c.acknowledged[3], ~uint64_t(0));
        EXPECT_EQ(c.acknowledgedPosition, 0);
        EXPECT_EQ(c.state, 3);
        EXPECT_EQ(c.sharedWord.load(), 0u);
        EXPECT_EQ(*c.statusByte, 255);
        // The reset puts the last send 1500 before the connect time instead of making the two
        // equal.
        EXPECT_EQ(c.lastSent + 1500u, c.connectedAt);
        EXPECT_NE(c.random, before);
    }
}
} // namespace

namespace
{
// The two player-index calls scripts bind answer the same index, the manager's own one.
TEST_F(NetworkManagerTest, BothPlayerIndexCallsAnswerTheOwnPlayer)
{
    // The lookups below search what this call registers, so it has to come first. Nothing in the
    // fixture does it.
    RegisterAllInternalCalls();
    // Registered by class and method alone: any parameter list a declaration resolves with binds as well.
    for (const char* name : {"OrvixEngine.Network::Internal_GetPlayer", "OrvixEngine.NetworkPlayer::Internal_GetPlayerIndex",
                             "OrvixEngine.NetworkPlayer::Internal_GetIPAddress", "OrvixEngine.NetworkPlayer::Internal_GetLocalIP"})
        EXPECT_NE(mr::FindInternalCall(name), nullptr) << name;
    // The lookup gives an untyped function, and the cast has to name its real signature: no
    // parameters and a 32-bit integer back.
    typedef int32_t (*IndexCall)();
    const auto network = mr::InternalCallAs<IndexCall>(mr::FindInternalCall("OrvixEngine.Network::Internal_GetPlayer()"));
    const auto player = mr::InternalCallAs<IndexCall>(mr::FindInternalCall("OrvixEngine.NetworkPlayer::Internal_GetPlayerIndex()"));
    ASSERT_TRUE(network && player);
    EXPECT_EQ(network(), -1);
    EXPECT_EQ(player(), -1);
    // Index 0 is worth its own round, since it is a valid index that a test for non-zero would
    // mistake for no player. Before either round both calls answer -1.
    for (int32_t own : {0, 7})
    {
        manager->SetPeerTypeForTesting(kClient, own);
        EXPECT_EQ(network(), own);
        EXPECT_EQ(player(), own);
    }
}
} // namespace

// Runs without the fixture, so both slots are this test's own. Neither is emptied by hand: the
// destruction has to do that, and destroying the master-server interface must leave the manager's
// slot alone.
TEST(NetworkManagerLifetimeTest, DestroyedManagersLeaveTheirGlobalSlotEmpty)
{
    NetworkManager* manager = ObjectProduce<NetworkManager>();
    SetGameManager(kNetworkManagerSlot, manager);
    MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
    SetGameManager(kMasterServerInterfaceSlot, master);
    DestroyObjectAndFree(master);
    EXPECT_EQ(GetMasterServerInterfacePtr(), nullptr);
    EXPECT_EQ(GetNetworkManagerPtr(), manager);
    DestroyObjectAndFree(manager);
    EXPECT_EQ(GetNetworkManagerPtr(), nullptr);
}

namespace
{
// Builds a cell that holds a number. A default cell counts as empty, so the flag has to be cleared
// along with setting the value.
DatabaseCell Number(double v)
{
    DatabaseCell c;
    c.isEmpty = false;
    c.number = v;
    return c;
}
// Builds a cell that holds text, or raw bytes when another kind is given. The text is a
// std::string, so zero bytes inside it survive, which the address cells need.
DatabaseCell Text(std::string text, int32_t kind = DatabaseCell::kText)
{
    DatabaseCell c;
    c.isEmpty = false;
    c.kind = kind;
    c.text = std::move(text);
    return c;
}
// Pads an address with zero bytes to the 16 of one slot. The address must not be longer than that,
// because the unsigned subtraction would wrap around to a huge count.
std::string Slot(const char* ip) { return std::string(ip) + std::string(16 - strlen(ip), '\0'); }

// A reply row: four master-server cells, then the host's nine.
std::vector<DatabaseCell> HostRow(const char* name, std::string addresses, double port, const char* guid)
{
    // The cells by index: 0 to 3 belong to the master server, 4 is the NAT use, 5 the name, 6 the
    // players, 7 the limit, 8 the password flag, 9 the addresses, 10 the port, 11 the comment and
    // 12 the GUID. A null name or GUID leaves its cell empty.
    std::vector<DatabaseCell> row(4, Number(1));
    row.push_back(Number(1));
    row.push_back(name ? Text(name) : DatabaseCell{});
    row.push_back(Number(3));
    row.push_back(Number(8));
    row.push_back(Number(2));
    row.push_back(Text(std::move(addresses), DatabaseCell::kBinary));
    row.push_back(Number(port));
    row.push_back(DatabaseCell{});
    row.push_back(guid ? Text(guid) : DatabaseCell{});
    return row;
}

std::vector<uint8_t> HostListReply(const host::net::DatabaseTable& table)
{
    BitStream s;
    // The reply is one byte of message ID followed by the table in the kit's own format, so the
    // test does not depend on how a table is laid out.
    s.Write(uint8_t{78});
    host::net::SerializeTable(table, s);
    return Bytes(s);
}
} // namespace

// Seven rows go in and two hosts come out. Five rows each lack something a host cannot do without,
// and the last one has a damaged address cell that costs it its addresses but not its place in the
// list.
TEST_F(NetworkManagerTest, HostListReplyListsWellFormedRowsAndSkipsMalformedOnes)
{
    MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
    SetGameManager(kMasterServerInterfaceSlot, master);
    master->SetMasterServerAddress(Address("10.0.0.60", 23466));
    host::net::DatabaseTable table;
    // Three slots, the last of them all zeros. It gives no address, so the host ends up with two.
    table.rows.push_back(HostRow("Tower", Slot("10.1.0.5") + Slot("192.168.0.9") + std::string(16, '\0'), 25000, "g1"));
    table.rows.push_back(HostRow(nullptr, Slot("10.1.0.6"), 25000, "g2"));
    table.rows.push_back(HostRow("NoAddress", "", 25000, "g3"));
    table.rows.push_back(HostRow("NoPort", Slot("10.1.0.7"), 0, "g4"));
    table.rows.push_back(HostRow("NoGuid", Slot("10.1.0.8"), 25000, nullptr));
    // Twelve cells are one short of the thirteen a row needs, so this row is refused for its
    // length, whatever the cells hold.
    table.rows.push_back(std::vector<DatabaseCell>(12, Number(1)));
    // Twenty bytes are no multiple of 16, so no slot can be cut from them with certainty. The host
    // is listed without addresses.
    table.rows.push_back(HostRow("Odd", std::string(20, 'x'), 25001, "g5"));
    table.rows[0][11] = Text("join us");
    LogCapture log;
    Deliver(HostListReply(table), master->GetMasterServerAddress());
    // The five are the rows without a name, an address, a port, a GUID and the thirteenth cell.
    // One bad row does not end the reading, since the row after them is listed.
    EXPECT_EQ(log.Count("Received malformed data in the host list from the master server\n"), 5u);
    EXPECT_TRUE(log.Has("Malformed data inside IP information packet. Size was 20.000000"));
    EXPECT_EQ(g_Messages.back(), (std::pair<std::string, int32_t>{"OnMasterServerEvent", 4}));
    const std::vector<HostData>& hosts = master->GetHostList();
    ASSERT_EQ(hosts.size(), 2u);
    const HostData& tower = hosts[0];
    EXPECT_EQ(tower.useNat, 1);
    EXPECT_EQ(tower.gameName, "Tower");
    EXPECT_EQ(tower.connectedPlayers, 3);
    EXPECT_EQ(tower.playerLimit, 8);
    // Any number but 0 in the password cell counts as protected; the helper puts a 2 there.
    EXPECT_TRUE(tower.passwordProtected);
    ASSERT_EQ(tower.ip.size(), 2u);
    EXPECT_EQ(tower.ip[0], "10.1.0.5");
    EXPECT_EQ(tower.ip[1], "192.168.0.9");
    EXPECT_EQ(tower.port, 25000);
    EXPECT_EQ(tower.comment, "join us");
    EXPECT_EQ(tower.guid, "g1");
    EXPECT_EQ(hosts[1].gameName, "Odd");
    EXPECT_TRUE(hosts[1].ip.empty());
    EXPECT_EQ(hosts[1].comment, "");

    // A reply cut short decodes to nothing: the old list goes and the event still comes.
    std::vector<uint8_t> cut = HostListReply(table);
    // Half of the bytes keep the message ID intact, so the packet still arrives as a host list and
    // fails only while the table is being read.
    cut.resize(cut.size() / 2);
    g_Messages.clear();
    Deliver(cut, master->GetMasterServerAddress());
    EXPECT_TRUE(master->GetHostList().empty());
    EXPECT_EQ(g_Messages.back(), (std::pair<std::string, int32_t>{"OnMasterServerEvent", 4}));
    SetGameManager(kMasterServerInterfaceSlot, nullptr);
    DestroyObjectAndFree(master);
}

// A host registers once the network manager's peer reaches the master server, is refreshed at the update
// rate, and after losing the master server registers again as a new row.
TEST_F(NetworkManagerTest, AHostRegistersWhenConnectedAndRegistersAnewAfterALostConnection)
{
    MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
    SetGameManager(kMasterServerInterfaceSlot, master);
    const SystemAddress at = Address("10.0.0.60", 23466);
    master->SetMasterServerAddress(at);
    BecomeServer();
    Peer().SetActiveForTesting(true);
    manager->SetDebugLevel(1);
    // A reference to the plug-in's growing record, so later checks see new entries without
    // fetching it again.
    const std::vector<std::string>& rows = master->GetRegistrationPlugin().calls;
    LogCapture log;

    // The kit refuses connects at this point, so the registration fails to go out and is kept
    // waiting. The plug-in is attached already, but no row has been sent.
    master->RegisterHost("tower", "Skivdorn", "");
    EXPECT_TRUE(log.Has("Internal error while attempting to connect to master server\n"));
    EXPECT_TRUE(log.Has("Attempting to connect to master server at 10.0.0.60:23466"));
    EXPECT_EQ(g_Messages.back(), (std::pair<std::string, int32_t>{"OnFailedToConnectToMasterServer", -5}));
    EXPECT_TRUE(master->IsRegistrationPending());
    EXPECT_TRUE(Peer().HasPlugin(&master->GetRegistrationPlugin()));
    EXPECT_TRUE(rows.empty());

    Peer().SetAcceptsConnects(true);
    Peer().SetConnectedForTesting(at, true);
    // The acceptance is what sends the waiting registration. No second call to RegisterHost is
    // made.
    Deliver({kKitConnectionAccepted}, at);
    EXPECT_TRUE(log.Has("Connected to master server at 10.0.0.60:23466"));
    // The row is marked as new, because the master server has not yet given it an identifier. Once
    // 258 has arrived, updates name that row instead.
    ASSERT_EQ(rows, (std::vector<std::string>{"UpdateRow v2.0.0 tower mode 1 cells 8 new to 10.0.0.60:23466"}));
    EXPECT_TRUE(master->IsRegistered());
    EXPECT_FALSE(master->IsRegistrationPending());
    Deliver({kNetMsgMasterServerIdentifier, 0, 0, 1, 2}, at);

    // Within the update rate nothing goes; after it the row (its comment empty, so always changed) goes again.
    g_Wall += 10;
    // Ten seconds after the registration is still within the update rate, and eleven is past it.
    master->NetworkTick();
    EXPECT_EQ(rows.size(), 1u);
    g_Wall += 1;
    master->NetworkTick();
    EXPECT_EQ(rows.back(), "UpdateRow v2.0.0 tower mode 1 cells 8 row 258 to 10.0.0.60:23466");
    EXPECT_TRUE(log.Has("Sent host update to master server with identifier 258"));
    // A second registration within two seconds of the last update is ignored.
    master->RegisterHost("tower", "Skivdorn", "");
    // Still two: the registration just above came in the same second as the last update.
    EXPECT_EQ(rows.size(), 2u);

    // The kit must stop counting the master server as connected before the loss is delivered, so
    // that the host cannot send its row at once and has to wait for a new connection.
    Peer().SetConnectedForTesting(at, false);
    Deliver({kKitConnectionLost}, at);
    EXPECT_TRUE(log.Has("Lost connection to master server, reconnecting and resending host info"));
    EXPECT_FALSE(master->IsRegistered());
    EXPECT_TRUE(master->IsRegistrationPending());
    // Three seconds take the clock past the two within which a repeated registration is ignored.
    g_Wall += 3;
    Peer().SetConnectedForTesting(at, true);
    Deliver({kKitConnectionAccepted}, at);
    // The row goes out as new once more, although an identifier is known from before: a lost
    // master server is not expected to still have the old row.
    EXPECT_EQ(rows.back(), "UpdateRow v2.0.0 tower mode 1 cells 8 new to 10.0.0.60:23466");
    EXPECT_EQ(rows.size(), 3u);
    // The server's disconnect removes its row and lets the plug-in go.
    manager->Disconnect(0, true);
    EXPECT_EQ(rows.back(), "RemoveRow tower row 258 to 10.0.0.60:23466");
    EXPECT_FALSE(Peer().HasPlugin(&master->GetRegistrationPlugin()));
    EXPECT_EQ(master->GetRowID(), -1);
    SetGameManager(kMasterServerInterfaceSlot, nullptr);
    DestroyObjectAndFree(master);
}

// A host-list query starts the query peer; its packets come from the kit with remote calls already handled,
// and each host of the reply names the game type that was asked for.
TEST_F(NetworkManagerTest, AHostListQueryConnectsItsOwnPeerAndNamesTheGameType)
{
    MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
    SetGameManager(kMasterServerInterfaceSlot, master);
    const SystemAddress at = Address("10.0.0.60", 23466);
    master->SetMasterServerAddress(at);
    // The interface has a peer of its own for queries, apart from the manager's, so a list can be
    // asked for without a running game. The test has to set its state and inject its packets
    // separately.
    host::net::Peer& query = *master->GetQueryPeer();
    LogCapture log;
    master->QueryHostList("");
    EXPECT_TRUE(log.Has("Empty game type given in QueryHostList(), aborting query."));
    EXPECT_FALSE(master->IsQueryPending());

    // The kit refuses to start the peer, which then has no room for a connection.
    master->QueryHostList("tower");
    // Refused for lack of room, the query still counts as pending, and its plug-in is attached. A
    // connection that comes about later can therefore carry it out.
    EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{"OnFailedToConnectToMasterServer", -2}}));
    EXPECT_TRUE(log.Has("Internal error while connecting to master server. Too many connected peers."));
    EXPECT_FALSE(log.Has("Internal error while attempting to connect to master server."));
    EXPECT_TRUE(master->IsQueryPending());
    EXPECT_TRUE(query.HasPlugin(&master->GetQueryPlugin()));
    // A second query while one is waiting changes nothing: the request sent below and the host in
    // the list both still say "tower".
    master->QueryHostList("other");

    query.SetActiveForTesting(true);
    query.SetConnectedForTesting(at, true);
    BitStream call;
    // The kit deals with a remote call before the interface sees any packet. If this one came
    // through, it would be logged as an unknown message from the master server.
    host::net::Peer::WriteRPCPacket("__RPCUnknown", nullptr, 0, nullptr, call);
    const std::vector<uint8_t> rpc(call.GetData(), call.GetData() + call.GetNumberOfBytesUsed());
    query.InjectPacket(rpc.data(), static_cast<uint32_t>(rpc.size()), at);
    const uint8_t accepted[] = {kKitConnectionAccepted};
    query.InjectPacket(accepted, 1, at);
    host::net::DatabaseTable table;
    table.rows.push_back(HostRow("Tower", Slot("10.1.0.5"), 25000, "g1"));
    const std::vector<uint8_t> reply = HostListReply(table);
    query.InjectPacket(reply.data(), static_cast<uint32_t>(reply.size()), at);
    // One tick takes the call, the acceptance and the reply in that order. The acceptance sends
    // the query and ends its waiting, and the reply then fills the list.
    master->NetworkTick();
    EXPECT_FALSE(log.Has("Unknown message from master server"));
    EXPECT_EQ(master->GetQueryPlugin().calls, (std::vector<std::string>{"QueryTable v2.0.0 tower to 10.0.0.60:23466"}));
    EXPECT_FALSE(master->IsQueryPending());
    ASSERT_EQ(master->GetHostList().size(), 1u);
    // The reply has no cell for the game type, so the name comes from the query that was asked.
    EXPECT_EQ(master->GetHostList()[0].gameType, "tower");
    SetGameManager(kMasterServerInterfaceSlot, nullptr);
    DestroyObjectAndFree(master);
}

// The kit's connection notices and the database's refusals from the master server: what each reports and
// which of the waiting registration and query it drops.
TEST_F(NetworkManagerTest, MasterServerNoticesReportAndDropTheWorkTheyEnd)
{
    // The two last columns tell what is still waiting after the notice. Both start out as waiting,
    // so a false there means that this notice dropped it.
    struct Case
    {
        uint8_t id;
        const char* line;
        LogType type;
        const char* message; // the script message, with the id as its argument; null for none
        bool registrationPending, queryPending;
    };
    // A failed connection ends the registration and keeps the query, while a notice that the peer
    // is already connected or has lost its connection does the reverse. The ban and the two
    // refusals leave both waiting.
    const Case cases[] = {
        {kKitConnectionFailed, "Failed to connect to master server at 10.0.0.60:23466", kLogTypeError, "OnFailedToConnectToMasterServer", false, true},
        {kKitAlreadyConnected, "Already connected to the master server, the server probably hasn't cleaned up because of an abrupt disconnection.",
            kLogTypeError, "OnFailedToConnectToMasterServer", true, false},
        {kKitDisconnectionNotification, "Disconnected from master server", kLogTypeLog, "OnDisconnectedFromMasterServer", true, false},
        // Not a server: a lost master server is only reported.
        {kKitConnectionLost, "Connection with master server lost", kLogTypeError, "OnDisconnectedFromMasterServer", true, false},
        {kKitConnectionBanned, "Temporarily banned from the master server", kLogTypeError, "OnFailedToConnectToMasterServer", true, true},
        {79, "Unkown game type", kLogTypeError, nullptr, true, true},
        {80, "Incorrect master server password", kLogTypeError, nullptr, true, true},
    };
    const SystemAddress at = Address("10.0.0.60", 23466);
    // The manager's peer has to count as running, or the registration would be turned down at once
    // instead of being kept waiting.
    Peer().SetActiveForTesting(true);
    manager->SetDebugLevel(1);
    LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.id));
        // Every case gets a new interface, because the one before may have dropped its
        // registration or its query.
        MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
        SetGameManager(kMasterServerInterfaceSlot, master);
        master->SetMasterServerAddress(at);
        // Neither peer reaches the master server, so the registration and the query both wait.
        master->RegisterHost("tower", "Skivdorn", "");
        master->QueryHostList("tower");
        ASSERT_TRUE(master->IsRegistrationPending());
        ASSERT_TRUE(master->IsQueryPending());
        // The set-up has logged lines and sent messages of its own for the two failed connects, so
        // both records are emptied before the notice.
        g_Messages.clear();
        log.Clear();
        Deliver({c.id}, at);
        // Looks for the entry itself and not just its text, as the severity is checked too. An
        // intended disconnect is a plain log line, while the others are errors.
        const auto line = std::find_if(log.Entries().begin(), log.Entries().end(), [&](const LogCapture::Entry& e) { return e.message == c.line; });
        ASSERT_NE(line, log.Entries().end());
        EXPECT_EQ(line->type, c.type);
        if (c.message)
            EXPECT_EQ(g_Messages, (std::vector<std::pair<std::string, int32_t>>{{c.message, c.id}}));
        else
            EXPECT_TRUE(g_Messages.empty());
        EXPECT_EQ(master->IsRegistrationPending(), c.registrationPending);
        EXPECT_EQ(master->IsQueryPending(), c.queryPending);
        SetGameManager(kMasterServerInterfaceSlot, nullptr);
        DestroyObjectAndFree(master);
    }
}

// A registered host sends its row again only when something in it changed: an unchanged row (with a
// comment and at least one interface address) stays, a new player sends it.
TEST_F(NetworkManagerTest, ThePeriodicHostUpdateSendsOnlyAChangedRow)
{
    MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
    SetGameManager(kMasterServerInterfaceSlot, master);
    const SystemAddress at = Address("10.0.0.60", 23466);
    master->SetMasterServerAddress(at);
    BecomeServer();
    Peer().SetActiveForTesting(true);
    // The master server counts as connected from the start, so the registration goes out at once
    // and the first row is there without an acceptance.
    Peer().SetConnectedForTesting(at, true);
    const std::vector<std::string>& rows = master->GetRegistrationPlugin().calls;
    LogCapture log;
    master->RegisterHost("tower", "Skivdorn", "join us");
    ASSERT_EQ(rows.size(), 1u);
    // Without an interface address every row counts as changed.
    dynamic_array<char> interfaces(kMemTempAlloc);
    GetInterfaceAddresses(interfaces);
    // A machine without any interface address sends the row again even when it is unchanged, so
    // the expected count depends on where the test runs.
    const size_t unchanged = interfaces.empty() ? 2u : 1u;
    g_Wall += 11;
    master->NetworkTick();
    EXPECT_EQ(rows.size(), unchanged);
    // The joined client raises the number of connected players in the row, and that alone makes it
    // count as changed.
    Join(client1);
    ASSERT_EQ(manager->GetPlayers().size(), 1u);
    g_Wall += 11;
    master->NetworkTick();
    EXPECT_EQ(rows.size(), unchanged + 1);
    // No identifier was delivered in this test, so even the repeated row is still marked as new.
    EXPECT_EQ(rows.back(), "UpdateRow v2.0.0 tower mode 1 cells 8 new to 10.0.0.60:23466");
    SetGameManager(kMasterServerInterfaceSlot, nullptr);
    DestroyObjectAndFree(master);
}

// The query peer stays up for 20 seconds after the last query, and for as long as this peer's host is
// registered.
TEST_F(NetworkManagerTest, TheQueryPeerShutsDownTwentySecondsAfterTheLastQuery)
{
    MasterServerInterface* master = ObjectProduce<MasterServerInterface>();
    SetGameManager(kMasterServerInterfaceSlot, master);
    const SystemAddress at = Address("10.0.0.60", 23466);
    master->SetMasterServerAddress(at);
    host::net::Peer& query = *master->GetQueryPeer();
    query.SetActiveForTesting(true);
    query.SetConnectedForTesting(at, true);
    // Counts the shutdowns in the peer's record each time it is called, so the checks can tell a
    // second shutdown from the first.
    const auto shutdowns = [&] { return std::count(query.Calls().begin(), query.Calls().end(), "Shutdown"); };
    master->QueryHostList("tower");
    // At 20 seconds the peer is still up, and at 21 it has been shut down once.
    g_Wall += 20;
    master->NetworkTick();
    EXPECT_EQ(shutdowns(), 0);
    g_Wall += 1;
    master->NetworkTick();
    EXPECT_EQ(shutdowns(), 1);

    // A registered host keeps it.
    BecomeServer();
    Peer().SetActiveForTesting(true);
    Peer().SetConnectedForTesting(at, true);
    master->RegisterHost("tower", "Skivdorn", "join us");
    ASSERT_TRUE(master->IsRegistered());
    // Thirty seconds are well past the limit, and still the count stays at 1, since the registered
    // host now holds the query peer back from shutting down.
    g_Wall += 30;
    master->NetworkTick();
    EXPECT_EQ(shutdowns(), 1);
    SetGameManager(kMasterServerInterfaceSlot, nullptr);
    DestroyObjectAndFree(master);
}

// Builds an address of the form the defaults have: no IP address, only a port.
static SystemAddress AddressPort0(uint16_t port)
{
    SystemAddress a;
    a.binaryAddress = 0;
    a.port = port;
    return a;
}

// The quit resets the connection settings only when the application is about to quit or unload.
TEST_F(NetworkManagerTest, QuitResetsTheSettingsOnlyWhenTheApplicationQuits)
{
    InputManager* input = ObjectProduce<InputManager>();
    SetGameManager(kInputManagerSlot, input);
    // The quitting round has to come second, because a quit request stays in force until it is
    // cleared.
    for (bool quitting : {false, true})
    {
        if (quitting)
            input->RequestQuit();
        // Everything is set anew in each round, to values that differ from the defaults in address
        // and port, so that a reset shows in both parts.
        manager->SetUseNat(true);
        manager->SetFacilitatorAddress(Address("10.0.0.9", 1));
        manager->SetConnectionTesterAddress(Address("10.0.0.9", 2));
        manager->SetProxy(Address("10.0.0.9", 3), true);
        manager->NetworkQuit();
        EXPECT_EQ(manager->GetUseNat(), !quitting);
        // The NAT client is a plug-in of the peer, so the reset has to detach it as well as clear
        // the flag.
        EXPECT_EQ(Peer().HasPlugin(&manager->GetNatPunchthroughClient()), !quitting);
        EXPECT_TRUE(manager->GetFacilitatorAddress() == (quitting ? AddressPort0(50005) : Address("10.0.0.9", 1)));
        EXPECT_TRUE(manager->GetConnectionTesterAddress() == (quitting ? AddressPort0(10737) : Address("10.0.0.9", 2)));
        EXPECT_TRUE(manager->GetProxyAddress() == (quitting ? AddressPort0(10746) : Address("10.0.0.9", 3)));
    }
    // The request is taken back before the input manager goes, so that it cannot reach into a
    // later test.
    input->ClearQuitRequest();
    SetGameManager(kInputManagerSlot, nullptr);
    DestroyObjectAndFree(input);
}

namespace
{
// Writes one line per node, parents before children and two spaces per level, with name, type,
// byte size and flags. A size of -1 marks a node whose size is not fixed.
void DescribeTree(TypeTreeIterator it, int depth, std::vector<std::string>& out)
{
    out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + it.Name() + " " + it.Type() + " " + std::to_string(it.ByteSize()) + " " +
                  std::to_string(it.MetaFlags()));
    for (TypeTreeIterator c = it.FirstChild(); c; c = c.Next())
        DescribeTree(c, depth + 1, out);
}

// Stands in for the remapping of references: it records each ID together with the flags it was
// visited under, and answers with the ID plus 100, so that a value written back can be told from
// the old one.
class RecordingFunctor : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags metaFlags) override
    {
        seen.emplace_back(instanceID, metaFlags);
        return instanceID + 100;
    }
    std::vector<std::pair<int32_t, TransferMetaFlags>> seen;
};

// The settings' stored layout (the map node marked as an internal part, which its nodes inherit), and the references of the map
// visited under that flag, each taking the remapped value back.
TEST_F(NetworkManagerTest, SettingsTypeTreeAndReferenceRemapping)
{
    const StoredRecord stored = StoreRecord(*manager, "NetworkManager");
    std::vector<std::string> nodes;
    DescribeTree(stored.tree.Root(), 0, nodes);
    // The pair's 28 bytes are a GUID of 16 and a reference of 4 + 8 = 12, with no padding between
    // them. The last number of each line is the flags: 1 on the map and on everything below it, 0
    // on the fields outside.
    const std::vector<std::string> expected = {
        "Base NetworkManager -1 0",
        "  m_DebugLevel int 4 0",
        "  m_Sendrate float 4 0",
        "  m_AssetToPrefab map -1 1",
        "    Array Array -1 1",
        "      size int 4 1",
        "      data pair 28 1",
        "        first GUID 16 1",
        "          data[0] unsigned int 4 1",
        "          data[1] unsigned int 4 1",
        "          data[2] unsigned int 4 1",
        "          data[3] unsigned int 4 1",
        "        second PPtr<GameObject> 12 1",
        "          m_FileID int 4 1",
        "          m_PathID SInt64 8 1",
    };
    EXPECT_EQ(nodes, expected);

    OrvixGUID guid;
    // Inserted as 2 and then 1, with references 20 and 10. The map sorts by GUID, so 10 is visited
    // first, which the expected order below relies on.
    for (uint32_t word : {2u, 1u})
    {
        guid.data[0] = word;
        manager->GetAssetToPrefab().insert({guid, PPtr<GameObject>(static_cast<int32_t>(word) * 10)});
    }
    RecordingFunctor functor;
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&functor);
    manager->Transfer(remapper);
    std::vector<std::pair<int32_t, TransferMetaFlags>> mapReferences;
    // Keeps only the two references this test put in, so others that the transfer may visit do not
    // matter.
    for (const auto& seen : functor.seen)
        if (seen.first == 10 || seen.first == 20)
            mapReferences.push_back(seen);
    EXPECT_EQ(mapReferences, (std::vector<std::pair<int32_t, TransferMetaFlags>>{{10, kTransferInternalPart}, {20, kTransferInternalPart}}));
    // 10 + 100 and 20 + 100: the remapped values were stored in the map itself and not in a copy
    // of its entries.
    EXPECT_EQ(manager->GetAssetToPrefab().begin()->second.GetInstanceID(), 110);
    EXPECT_EQ(std::next(manager->GetAssetToPrefab().begin())->second.GetInstanceID(), 120);
}
} // namespace

namespace
{
// "__RPCNetworkInstantiate" parameters as the calling peer packs them: the count is what the call
// claims, written IDs what follows it.
BitStream InstantiateCall(int32_t group, const OrvixGUID& guid, uint8_t component, int32_t count, int32_t written)
{
    BitStream params;
    // Without a new-state buffer the packer writes plainly, so no changed bits are mixed in. The
    // fixed part is 4 + 16 + 1 + 12 + 16 + 4 = 53 bytes, and each ID adds 2.
    StatePacker packer(params, nullptr, nullptr, 0, false);
    packer.Serialize(group);
    for (uint32_t word : guid.data)
    {
        // The packer takes its values by reference and knows only signed 32-bit numbers, so each
        // word of the constant GUID goes through a local copy with the same bits.
        int32_t w = static_cast<int32_t>(word);
        packer.Serialize(w);
    }
    packer.Serialize(component);
    float position[3] = {1, 2, 3}, rotation[4] = {0, 0, 0, 1};
    packer.Serialize(position, 0);
    packer.SerializeQuaternion(rotation, 0);
    packer.Serialize(count);
    for (int32_t i = 0; i < written; ++i)
    {
        // IDs from 100 on use the 16-bit form. At 50 a batch they start in batch 2, so the test
        // that hands batches to two clients finds them owned by player 2.
        NetworkViewID id{0, static_cast<uint32_t>(100 + i), NetworkViewID::kAllocated};
        packer.Serialize(id);
    }
    return params;
}

std::vector<uint8_t> CallBytes(const BitStream& s) { return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()); }

// Sets the first word, which decides the order in the map, and the last one, so two GUIDs can
// differ at either end.
OrvixGUID PrefabGUID(uint32_t first, uint32_t last)
{
    OrvixGUID g;
    g.data[0] = first;
    g.data[3] = last;
    return g;
}
} // namespace

TEST_F(NetworkManagerTest, NetworkInstantiateClonesTheListedPrefabOrReportsWhyNot)
{
    GameObject* prefab = CreateGameObjectWithComponents("Crate", kTransformOnly);
    // The top bit of a word sorts it last, as an unsigned number.
    const OrvixGUID crate = PrefabGUID(0x80000000u, 5), missing = PrefabGUID(1, 5), empty = PrefabGUID(2, 0);
    // The three GUIDs stand for three situations: one leads to a prefab, one is listed with an
    // empty reference, and the third is not in the map at all.
    manager->GetAssetToPrefab()[crate] = PPtr<GameObject>(prefab);
    manager->GetAssetToPrefab()[empty] = PPtr<GameObject>();
    // The component column is 255 for the whole game object or else an index into its components.
    // The prefab has a transform alone, so index 1 is already out of bounds.
    struct Case
    {
        OrvixGUID guid;
        uint8_t component;
        int32_t count, written;
        const char* error; // null: none
        bool cloned;
    } cases[] = {
        {crate, 255, 0, 0, nullptr, true},
        {crate, 0, 1, 1, "Network.Instantiate received non-matching number of view id's as contained in prefab", true},
        {crate, 1, 0, 0, "Network.Instantiate component index is out of bounds.", false},
        {missing, 255, 0, 0, "Network.Instantiate on the receiving client failed because the asset couldn't be found in the project", false},
        {empty, 255, 0, 0, "Network.Instantiate sent component but found asset is not a prefab.", false},
        // More IDs than the bits left could hold, or fewer than none: nothing is looked up or made.
        {crate, 255, 3, 1, nullptr, false},
        {crate, 255, -1, 0, nullptr, false},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        BitStream params = InstantiateCall(0, c.guid, c.component, c.count, c.written);
        // Called directly and not through a packet, so the returned clone can be examined. The
        // parameters have been written but not read, and their reading starts at the first bit.
        Object* clone = manager->NetworkInstantiate(params, client1, 2500);
        EXPECT_EQ(clone != nullptr, c.cloned) << int(c.component) << " " << c.count;
        // Exactly one line where an error is expected and none elsewhere. The second case logs its
        // mismatch, one ID received for a prefab without views, and makes its clone all the same.
        EXPECT_EQ(log.Count(), c.error ? 1u : 0u) << int(c.component) << " " << c.count;
        if (c.error)
        {
            EXPECT_TRUE(log.Has(c.error)) << c.error;
        }
        if (clone == nullptr)
            continue;
        // Index 255 clones the game object; index 0 its first component (the transform), with its game object.
        GameObject* go = c.component == 255 ? dynamic_object_cast<GameObject>(clone) : static_cast<Component*>(clone)->GetGameObjectPtr();
        ASSERT_NE(go, nullptr);
        // The returned object is the one that was asked for, the transform itself in the case of
        // index 0 and not the game object around it.
        EXPECT_EQ(c.component == 0, dynamic_object_cast<Transform>(clone) != nullptr);
        EXPECT_STREQ(go->GetName(), "Crate(Clone)");
        const Vector3f p = TransformGetWorldPosition(*go->QueryComponent<Transform>());
        // The clone stands where the call says, at 1, 2, 3, and not where the prefab stands.
        EXPECT_EQ(p.x, 1.0f);
        EXPECT_EQ(p.z, 3.0f);
        // Each clone goes before the next case, so the game objects do not pile up in the world.
        DestroyGameObjectHierarchy(*go);
    }
    DestroyGameObjectHierarchy(*prefab);
}

// Sends an instantiate and then a destroy through the server, and checks for each who gets it,
// with which time stamp, in which group and whether it is kept for late joiners.
TEST_F(NetworkManagerTest, ServerRelaysAndBuffersEveryInstantiateAndRelaysEveryDestroy)
{
    BecomeServer();
    Join(client1);
    Join(client2);
    Peer().ClearSent();
    LogCapture log;
    manager->SetDebugLevel(1);
    // The asset is unknown here: the local attempt fails, the call still goes on and stays for late joiners.
    BitStream params = InstantiateCall(2, PrefabGUID(9, 9), 255, 0, 0);
    const uint64_t stamp = 1234;
    BitStream call;
    // The stamp is passed by pointer, so that a call without one can be told from a call stamped
    // 0. The destroy further down passes null.
    host::net::Peer::WriteRPCPacket("__RPCNetworkInstantiate", params.GetData(), params.GetNumberOfBitsUsed(), &stamp, call);
    Deliver(CallBytes(call), client1);
    EXPECT_TRUE(log.Has("Network.Instantiate on the receiving client failed because the asset couldn't be found in the project"));
    ASSERT_EQ(Peer().Sent().size(), 1u);
    // It goes to client 2 alone, as client 1 sent it, and carries the stamp it arrived with rather
    // than the time of the relay.
    EXPECT_TRUE(Peer().Sent()[0].to == client2 && Peer().Sent()[0].rpcName == "__RPCNetworkInstantiate" && Peer().Sent()[0].timestamp == stamp);
    ASSERT_EQ(manager->GetRPCBuffer().size(), 1u);
    EXPECT_EQ(manager->GetRPCBuffer()[0]->player, 1);
    EXPECT_EQ(manager->GetRPCBuffer()[0]->group, 2);
    // The kept call belongs to a player and a group but to no view, since the views it creates do
    // not exist yet when it is stored.
    EXPECT_TRUE(manager->GetRPCBuffer()[0]->viewID.IsZero());
    // A sender whose receive mask lacks the group: nothing is made, sent or kept.
    manager->FindPlayer(client1)->receiveGroupMask = ~(1u << 2);
    // The mask ~(1 << 2) leaves out group 2 and no other, and that is the group the call names.
    Peer().ClearSent();
    Deliver(CallBytes(call), client1);
    EXPECT_TRUE(log.Has("Network.Instantiate was ignored since the group of the network view is disabled."));
    EXPECT_TRUE(Peer().Sent().empty());
    // The one entry is still the first call's. The ignored call added none and did not take the
    // old one away.
    EXPECT_EQ(manager->GetRPCBuffer().size(), 1u);

    // A destroy of a view no one has still reaches the others, in group 0, without a timestamp or a buffer entry.
    manager->FindPlayer(client2)->sendGroupMask = 1u;
    BitStream id;
    SerializeViewIDCompact(NetworkViewID{0, 9, NetworkViewID::kAllocated}, id);
    BitStream destroy;
    host::net::Peer::WriteRPCPacket("__RPCNetworkDestroy", id.GetData(), id.GetNumberOfBitsUsed(), nullptr, destroy);
    Deliver(CallBytes(destroy), client1);
    EXPECT_TRUE(log.Has("View ID AllocatedID: 9 not found during lookup. Strange behaviour may occur"));
    EXPECT_TRUE(log.Has("Couldn't perform remote Network.Destroy because the network view 'AllocatedID: 9' could not be located."));
    // Client 2's mask lets only group 0 through, so its getting the message proves which group was
    // used. The view could not be found, and so no other group was known.
    ASSERT_EQ(Peer().Sent().size(), 1u);
    EXPECT_TRUE(Peer().Sent()[0].to == client2 && Peer().Sent()[0].rpcName == "__RPCNetworkDestroy" && !Peer().Sent()[0].hasTimestamp);
    EXPECT_EQ(manager->GetRPCBuffer().size(), 1u);
    // A known view's destroy goes on in the view's group, which client 2 does not take; the object goes the
    // managed destroy's way, so its behaviours stop at once rather than at the later destruction.
    GameObject* go = CreateGameObjectWithComponents("Doomed", kTransformOnly);
    MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(behaviour);
    behaviour->SetEnabled(true);
    NetworkView view;
    view.gameObject = go;
    view.viewID = NetworkViewID{0, 9, NetworkViewID::kAllocated};
    view.group = 3;
    manager->AddView(view, false);
    Peer().ClearSent();
    // The playing flag is global, so its old value is kept and put back right after the one tick
    // that needs the world to count as playing.
    const bool wasPlaying = GetWorldPlayingFlag();
    SetWorldPlayingFlag(true);
    Deliver(CallBytes(destroy), client1);
    SetWorldPlayingFlag(wasPlaying);
    EXPECT_TRUE(Peer().Sent().empty());
    EXPECT_FALSE(behaviour->GetEnabled());
    // The view is a local that points to the game object, so it leaves the manager before the
    // object is destroyed and before it goes out of scope itself.
    manager->RemoveView(view);
    DestroyGameObjectHierarchy(*go);
}

namespace
{
// This engine has no network view components; here every transform counts as one, its record kept by the test.
std::map<int32_t, NetworkView> g_ViewsOfTransforms;
NetworkView* TransformsAreViews(Component& component)
{
    if (dynamic_object_cast<Transform>(&component) == nullptr)
        return nullptr;
    // The map keeps its entries in place as others are added, so the pointers given out earlier
    // stay good while the manager collects the views of one clone.
    NetworkView& view = g_ViewsOfTransforms[component.GetInstanceID()];
    view.instanceID = component.GetInstanceID();
    return &view;
}
} // namespace

TEST_F(NetworkManagerTest, InstantiatedViewsTakeTheReceivedIDsInHierarchyOrder)
{
    BecomeServer();
    Join(client1);
    Join(client2); // batches 2 and 3: IDs 100 to 199 are player 2's
    GameObject* prefab = CreateGameObjectWithComponents("Crate", kTransformOnly);
    GameObject* lid = CreateGameObjectWithComponents("Lid", kTransformOnly);
    // With the lid as a child the prefab has two transforms, and so two views, and their order in
    // the hierarchy is root first.
    TransformSetParent(*lid->QueryComponent<Transform>(), prefab->QueryComponent<Transform>(), 0);
    const OrvixGUID crate = PrefabGUID(3, 3);
    manager->GetAssetToPrefab()[crate] = PPtr<GameObject>(prefab);
    SetNetworkViewOfComponentFunction(&TransformsAreViews);
    const char* const mismatch = "Network.Instantiate received non-matching number of view id's as contained in prefab";
    // 200 IDs are more than the stack holds: the list comes from temporary memory.
    for (int32_t count : {1, 2, 3, 200})
    {
        // Each clone has instance IDs of its own, so the records of the clone before would only be
        // left lying about.
        g_ViewsOfTransforms.clear();
        LogCapture log;
        // Here the claimed count and the written one agree. What is varied is how they compare
        // with the prefab's two views: fewer, as many, more and far more.
        BitStream params = InstantiateCall(0, crate, 255, count, count);
        GameObject* clone = dynamic_object_cast<GameObject>(manager->NetworkInstantiate(params, client1, 0));
        ASSERT_NE(clone, nullptr) << count;
        // Any count but 2 is reported, too many as well as too few. The clone is made in each case
        // and takes the IDs it can use.
        EXPECT_EQ(log.Has(mismatch), count != 2) << count;
        Transform& root = *clone->QueryComponent<Transform>();
        ASSERT_EQ(root.GetChildCount(), 1u);
        const NetworkView& first = g_ViewsOfTransforms[root.GetInstanceID()];
        const NetworkView& second = g_ViewsOfTransforms[root.GetChild(0)->GetInstanceID()];
        // The root's view first; the child's only when an ID was left for it.
        EXPECT_EQ(first.viewID.id, 100u);
        // The owner follows from the ID and not from the sender: the call came from client 1, but
        // 100 / 50 is batch 2, which went to player 2, the one at client2.
        EXPECT_TRUE(first.ownerAddress == client2);
        EXPECT_EQ(first.scopeBits.size(), static_cast<size_t>(manager->GetScopeSlotCount()));
        // With one ID received the child gets none and keeps the 0 of a fresh record. Surplus IDs
        // are left unused.
        EXPECT_EQ(second.viewID.id, count >= 2 ? 101u : 0u) << count;
        DestroyGameObjectHierarchy(*clone);
    }
    // The function is global, so it is taken out again before the other tests run, which expect
    // components without views.
    SetNetworkViewOfComponentFunction(nullptr);
    g_ViewsOfTransforms.clear();
    DestroyGameObjectHierarchy(*prefab);
}

namespace
{
// A legacy-animation module of one animation, whose states the test sets and reads.
class FakeNetworkSync : public INetworkSync
{
public:
    int32_t GetAnimationStateCount(Object&) override { return static_cast<int32_t>(states.size()); }
    void GetAnimationStates(Object&, NetworkSyncAnimationState* out, int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i)
            out[i] = states[static_cast<size_t>(i)];
    }
    void SetAnimationStates(Object&, const NetworkSyncAnimationState* in, int32_t count) override
    {
        // Copies the states, as the array is the caller's and need not outlive the call.
        applied.assign(in, in + count);
    }
    // What the fake reports and what it was told are kept apart, so a test can see that a received
    // state was really handed over and not just read back.
    std::vector<NetworkSyncAnimationState> states, applied;
};
} // namespace

// Packs two animation states on one side and applies them on the other through the same function,
// and then packs small and large changes against the first pass's history.
TEST(NetworkAnimationStateTest, StatesGoThroughTheModuleAndChangeOnlyBeyondTheirTolerance)
{
    GameObject* animation = CreateGameObjectWithComponents("Animated", kTransformOnly);
    BitStream none;
    StatePacker absent(none, nullptr, nullptr, 0, false);
    // Without a legacy-animation module there is nothing to pack.
    EXPECT_FALSE(SerializeAnimationStates(*animation, absent));
    EXPECT_EQ(none.GetNumberOfBitsUsed(), 0u);

    FakeNetworkSync sender;
    sender.states = {{true, 0.5f, 1.0f}, {false, 1.0f, 2.25f}};
    SetNetworkSyncOptionalInterface(&sender);
    BitStream first;
    std::vector<uint8_t> history;
    // With a new-state buffer but no history the packer works in delta mode against zeros. The
    // buffer it fills becomes the reference for the two updates below.
    StatePacker packer(first, &history, nullptr, 0, false);
    EXPECT_TRUE(SerializeAnimationStates(*animation, packer));
    EXPECT_TRUE(packer.HasChanged());
    // The receiver's history is empty after an initial state, as the sender's was.
    FakeNetworkSync receiver;
    // The receiver starts with the same number of states as the sender. Their values are defaults,
    // so whatever is applied must have come from the stream.
    receiver.states.resize(2);
    SetNetworkSyncOptionalInterface(&receiver);
    std::vector<uint8_t> received;
    // Reads from the stream that was just written. Writing has not moved the reading position, so
    // the reader starts at the first bit, with an empty history like the writer's.
    StatePacker reader(first, &received, nullptr, 0, true);
    EXPECT_TRUE(SerializeAnimationStates(*animation, reader));
    ASSERT_EQ(receiver.applied.size(), 2u);
    EXPECT_TRUE(receiver.applied[0].enabled);
    EXPECT_EQ(receiver.applied[0].weight, 0.5f);
    EXPECT_FALSE(receiver.applied[1].enabled);
    EXPECT_EQ(receiver.applied[1].time, 2.25f);

    // Against that history: a weight moved by less than 0.01 is unchanged, a time moved by 0.5 is not.
    SetNetworkSyncOptionalInterface(&sender);
    // The two cases straddle the tolerances: the weight moves by 0.005 and the time not at all,
    // then the weight stands still and the time moves by 0.5.
    struct Case
    {
        float weight, time;
        bool changed;
    } cases[] = {{0.505f, 1.0f, false}, {0.5f, 1.5f, true}};
    for (const Case& c : cases)
    {
        sender.states[0].weight = c.weight;
        sender.states[0].time = c.time;
        BitStream update;
        // The new state goes into a buffer that is then dropped, so both cases are compared with
        // the first pass's history and not with each other.
        std::vector<uint8_t> next;
        StatePacker delta(update, &next, history.data(), static_cast<int32_t>(history.size()), false);
        EXPECT_TRUE(SerializeAnimationStates(*animation, delta));
        EXPECT_EQ(delta.HasChanged(), c.changed) << c.weight << " " << c.time;
    }
    // The fakes are locals, so the global interface must not keep pointing to one of them after
    // the test.
    SetNetworkSyncOptionalInterface(nullptr);
    DestroyGameObjectHierarchy(*animation);
}
