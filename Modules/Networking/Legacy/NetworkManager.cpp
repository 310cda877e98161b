// The manager's data, lifecycle and frame step, the message dispatch with the client/server handshake,
// NAT punch-through and the relay proxy.
#include "Modules/Networking/Legacy/NetworkManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Modules/Networking/Legacy/MasterServerInterface.h"
#include "Modules/Networking/Legacy/NetworkServices.h"
#include "Modules/Networking/Legacy/StatePacker.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/InputManager.h"

using host::net::BitStream;
using host::net::Packet;
using host::net::PeerGUID;

// Every argument travels as the engine's integer type; the type name is the managed type scripts declare.
MessageIdentifier kOnFailedToConnectToMasterServer("OnFailedToConnectToMasterServer", kMessageScriptsReceive, &g_NonObjectTypeRecord_int,
                                                   "NetworkConnectionError");
MessageIdentifier kOnDisconnectedFromMasterServer("OnDisconnectedFromMasterServer", kMessageScriptsReceive, &g_NonObjectTypeRecord_int,
                                                  "NetworkDisconnection");
MessageIdentifier kOnMasterServerEvent("OnMasterServerEvent", kMessageScriptsReceive, &g_NonObjectTypeRecord_int, "MasterServerEvent");
MessageIdentifier kOnServerInitialized("OnServerInitialized", kMessageScriptsReceive, &g_NonObjectTypeRecord_int, "NetworkPlayer");
MessageIdentifier kOnPlayerConnected("OnPlayerConnected", kMessageScriptsReceive, &g_NonObjectTypeRecord_int, "NetworkPlayer");
// Declared without a parameter type, so the 0 that HandleClientInit passes is only a filler.
MessageIdentifier kOnConnectedToServer("OnConnectedToServer", kMessageScriptsReceive);
MessageIdentifier kOnPlayerDisconnected("OnPlayerDisconnected", kMessageScriptsReceive, &g_NonObjectTypeRecord_int, "NetworkPlayer");
MessageIdentifier kOnDisconnectedFromServer("OnDisconnectedFromServer", kMessageScriptsReceive, &g_NonObjectTypeRecord_int, "NetworkDisconnection");
MessageIdentifier kOnFailedToConnect("OnFailedToConnect", kMessageScriptsReceive, &g_NonObjectTypeRecord_int, "NetworkConnectionError");

namespace
{
NetworkMessageObserver s_MessageObserver = nullptr;
const uint32_t kProtocolVersion = 1;
const uint16_t kFacilitatorPort = 50005;
const uint16_t kConnectionTesterPort = 10737;
const uint16_t kProxyPort = 10746;
// Seconds. A ping started at second 100 is given up by the first tick at or after second 106.
const int64_t kNatTargetPingTimeout = 6;

// Falls back to 0 when the manager does not exist. Errors are then still reported, while logs of
// level 1 and above stay silent.
int32_t DebugLevel()
{
    const NetworkManager* manager = GetNetworkManagerPtr();
    return manager ? manager->GetDebugLevel() : 0;
}

void Report(uint32_t mode, int32_t instanceID, const char* format, va_list args)
{
    // vsnprintf cuts longer messages to fit and always terminates them, so an oversized text loses
    // its tail and nothing else.
    char text[10240];
    vsnprintf(text, sizeof(text), format, args);
    ReportLogMessage(text, 0, __FILE__, __LINE__, mode, instanceID);
}

SystemAddress AddressWithPort(uint32_t ipv4, uint16_t port)
{
    SystemAddress a;
    a.binaryAddress = ipv4;
    a.port = port;
    return a;
}

// Orders GUIDs by their first differing word. Equal GUIDs must give false, since the map that uses
// this comparison treats two keys as the same when neither is less than the other.
bool LessGUID(const OrvixGUID& a, const OrvixGUID& b)
{
    for (int i = 0; i < 4; ++i)
        if (a.data[i] != b.data[i])
            return a.data[i] < b.data[i];
    return false;
}
} // namespace

void SendNetworkMessage(const MessageIdentifier& message, int32_t argument)
{
    // The observer hears the message before any script does, and it also gets messages for which
    // no game object is active.
    if (s_MessageObserver)
        s_MessageObserver(message, argument);
    MessageData data;
    data.parameterClass = message.parameterClass;
    data.payload = argument;
    SendMessageToAllActiveGameObjects(message, data);
}

void SetNetworkMessageObserver(NetworkMessageObserver observer) { s_MessageObserver = observer; }

void NetworkError(int32_t instanceID, const char* format, ...)
{
    // Errors are muted only by a negative debug level; the default of 0 lets them through.
    if (DebugLevel() < 0)
        return;
    va_list args;
    va_start(args, format);
    Report(kLogModeError, instanceID, format, args);
    va_end(args);
}

void NetworkLog(int32_t level, int32_t instanceID, const char* format, ...)
{
    // A message of level 2 needs a debug level of at least 2.
    if (DebugLevel() < level)
        return;
    va_list args;
    va_start(args, format);
    Report(kLogModeLog, instanceID, format, args);
    va_end(args);
}

// Ignores the debug level, unlike NetworkLog.
void NetworkLogMessage(int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(kLogModeLog, instanceID, format, args);
    va_end(args);
}

CoreString AddressText(const SystemAddress& address, bool withPort)
{
    // Dotted IPv4 text takes at most 15 characters, and a separator with five port digits brings
    // it to 21, so 32 bytes are enough.
    char text[32];
    address.ToString(withPort, text);
    return CoreString(text);
}

// Writes four address bytes in inverted form and then two port bytes. ReadSystemAddress has to
// undo exactly this, and code that skips over an address counts on the total of six bytes.
void WriteSystemAddress(BitStream& stream, const SystemAddress& address)
{
    stream.Write(InvertedWireIPv4(address.binaryAddress));
    stream.Write(address.port);
}

bool ReadSystemAddress(BitStream& stream, SystemAddress& address)
{
    // Checked before anything is read, so on failure both the stream position and the caller's
    // address are unchanged. Callers can rely on the value they put in beforehand.
    if (stream.GetNumberOfUnreadBits() < 48)
        return false;
    uint32_t wire = 0;
    stream.Read(wire);
    address.binaryAddress = BinaryAddressFromInvertedWire(wire);
    stream.Read(address.port);
    return true;
}

// --- Lifecycle ---------------------------------------------------------------------------------------

NetworkManager::NetworkManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Players(kMemNetwork), m_AssetToPrefab(&LessGUID)
{
    // The peer has to exist before Disconnect is called below, since that shuts it down and resets
    // its security and password.
    m_Peer = host::net::CreatePeerInstance();
    // The names are what travels in the message, so both ends must register the same text for the
    // same handler.
    m_Peer->RegisterRPC("__RPCNetworkInstantiate", &RPCNetworkInstantiate);
    m_Peer->RegisterRPC("__RPCNetworkDestroy", &RPCNetworkDestroy);
    m_Peer->RegisterRPC("__RPCReceiveViewIDBatch", &RPCReceiveViewIDBatch);
    m_Peer->RegisterRPC("__RPCRequestViewIDBatch", &RPCRequestViewIDBatch);
    m_Peer->SetOccasionalPing(true);
    // The arguments are the batch size, the minimum number of view IDs, the server's player and
    // the own player, in the same order as in HandleClientInit.
    m_Allocator.Reset(50, 100, 0, -1);
    Disconnect(0, true);
    // The ports are known from the start, while a zero address marks the host as still to be
    // resolved.
    m_FacilitatorAddress = AddressWithPort(0, kFacilitatorPort);
    m_ConnTesterAddress = AddressWithPort(0, kConnectionTesterPort);
    m_ProxyAddress = AddressWithPort(0, kProxyPort);
}

NetworkManager::~NetworkManager()
{
    ReleaseBeforeDestroy();
}

void NetworkManager::Reset()
{
    Super::Reset();
    m_DebugLevel = 0;
    m_Sendrate = 15.0f;
    m_AssetToPrefab.clear();
}

void NetworkManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The reverse map is derived data that is not loaded itself, so it is built again from
    // m_AssetToPrefab after loading.
    RebuildPrefabReverseMap();
}

void NetworkManager::ReleaseBeforeDestroy()
{
    // The worker is waited for first, so no ping is still running while the rest is taken down.
    StopPingThread();
    if (m_Peer)
    {
        host::net::DestroyPeerInstance(m_Peer);
        m_Peer = nullptr;
    }
    // Each queued ping carries a reference taken in QueuePing, which is given back here. A ping
    // already handed to the worker has left the queue and is not touched.
    for (PingTime* ping : m_PingQueue)
        ReleasePingTime(ping);
    m_PingQueue.clear();
    if (m_ConnTester)
    {
        ConnectionTesterDestroy(m_ConnTester);
        m_ConnTester = nullptr;
    }
    FreeRPCBuffer();
    m_SyncViews.clear();
    m_NonSyncViews.clear();
    m_AllViews.clear();
    Super::ReleaseBeforeDestroy();
}

// Rebuilds the prefab-to-GUID lookup from scratch. If two GUIDs name the same prefab, the one that
// sorts last wins, because the later assignment overwrites the earlier.
void NetworkManager::RebuildPrefabReverseMap()
{
    m_PrefabToAsset.clear();
    for (const auto& entry : m_AssetToPrefab)
        m_PrefabToAsset[entry.second.GetInstanceID()] = entry.first;
}

// Returns null for an unknown prefab. The pointer leads into the map, so it must not be kept
// across a call to RebuildPrefabReverseMap.
const OrvixGUID* NetworkManager::FindPrefabGUID(int32_t prefabInstanceID) const
{
    auto it = m_PrefabToAsset.find(prefabInstanceID);
    return it == m_PrefabToAsset.end() ? nullptr : &it->second;
}

void NetworkManager::PrefabsToRecords(PrefabRecords& out) const
{
    for (const auto& entry : m_AssetToPrefab)
        out.push_back(entry);
}

void NetworkManager::PrefabsFromRecords(const PrefabRecords& records)
{
    // A GUID stored twice keeps its first entry.
    m_AssetToPrefab.clear();
    for (const auto& record : records)
        m_AssetToPrefab.insert(record);
}

// The buffer owns its entries, so they are deleted before the list of pointers is emptied.
void NetworkManager::FreeRPCBuffer()
{
    for (RPCBufferEntry* entry : m_RPCBuffer)
        delete entry;
    m_RPCBuffer.clear();
}

// Ends the session and brings the state back to disconnected; the constructor uses it for its
// initial state too. blockMs goes to the peer's shutdown, and resetSecurity decides whether
// encryption and the incoming password are dropped or kept for a later session.
void NetworkManager::Disconnect(uint32_t blockMs, bool resetSecurity)
{
    // Comes before the shutdown, because removing the host row from the master server needs this
    // peer's connection and the old peer type.
    if (MasterServerInterface* master = GetMasterServerInterfacePtr())
        master->OnNetworkManagerDisconnect();
    m_Peer->Shutdown(blockMs, 0, host::net::kLowPriority);
    // Sent while the peer type and the player list still describe the old session, so a handler
    // that asks for them sees the state before the cut. Nothing is sent if there was no session.
    if (m_PeerType == kServer || m_PeerType == kClient)
        SendNetworkMessage(kOnDisconnectedFromServer, kKitDisconnectionNotification);
    if (resetSecurity)
    {
        m_Peer->DisableSecurity();
        m_Peer->SetIncomingPassword(nullptr, 0);
    }
    m_Players.clear();
    m_PeerType = kDisconnected;
    m_MessageProcessing = true;
    m_SendGroupMask = 0;
    FreeRPCBuffer();
    m_ServerAddress = host::net::kUnassignedSystemAddress;
    m_ServerPassword.clear();
    m_PlayerID = -1;
    m_HighestPlayerID = 0;
    // A time in the past, so the first tick of the next session does not have to wait for the send
    // interval.
    m_LastSendTime = -1;
    m_PingingNatTarget = false;
    m_UsedScopeSlots.clear();
    // The views outlive the session, so what they remember about earlier receivers and owners has
    // to be wiped along with the scope slots.
    for (NetworkView* view : m_AllViews)
    {
        view->initialStateBits.clear();
        view->ownerAddress.binaryAddress = 0;
    }
}

void NetworkManager::NetworkQuit()
{
    const InputManager* input = GetInputManagerPtr();
    // Does nothing unless the application is quitting or unloading, so other uses of this hook
    // leave a running session alone.
    if (input == nullptr || !(input->GetShouldQuit() || input->GetShouldUnload()))
        return;
    Disconnect(100, true);
    m_MinimumAllocatableViewIDs = 100;
    SetUseNat(false);
    m_FacilitatorAddress = AddressWithPort(0, kFacilitatorPort);
    m_ConnTesterAddress = AddressWithPort(0, kConnectionTesterPort);
    if (m_ConnTester)
    {
        ConnectionTesterDestroy(m_ConnTester);
        m_ConnTester = nullptr;
    }
    m_ConnTesterStatus = -1;
    m_MaxConnections = 0;
    StopPingThread();
    m_ProxyAddress = AddressWithPort(0, kProxyPort);
    m_UseProxy = false;
    m_ProxyPassword.clear();
}

// Attaches or detaches the punch-through plugin together with the flag. The early return keeps
// repeated calls from attaching it twice or detaching it when it is not there.
void NetworkManager::SetUseNat(bool on)
{
    if (on == m_UseNat)
        return;
    m_UseNat = on;
    if (on)
        m_Peer->AttachPlugin(&m_NatPunchthrough);
    else
        m_Peer->DetachPlugin(&m_NatPunchthrough);
}

// Starts waiting for a direct answer from a NAT target. Either a pong reaches DispatchMessage and
// leads to ConnectToServer, or NetworkTick reports a failure after the time-out.
void NetworkManager::StartNatTargetPing(const PeerGUID& target)
{
    m_NatTargetGUID = target;
    m_PingingNatTarget = true;
    m_NatTargetPingStart = NetworkWallClockSeconds();
}

// The frame step: fetch the first packet, advance the timers and tests, handle packets until none
// are left, then send view states if the interval has passed. m_Packet is a member because the
// handlers read the current packet from it.
void NetworkManager::NetworkTick()
{
    m_Packet = nullptr;
    // With message processing off nothing is received, and the packets wait in the peer until it
    // is switched on again.
    if (m_MessageProcessing)
        m_Packet = m_Peer->Receive();

    if (m_PingingNatTarget && NetworkWallClockSeconds() - m_NatTargetPingStart >= kNatTargetPingTimeout)
    {
        // Cleared first, so the script message cannot bring the time-out back.
        m_PingingNatTarget = false;
        NetworkError(0, "Unable to connect internally to NAT target(s), no response.");
        SendNetworkMessage(kOnFailedToConnect, -5);
    }
    if (m_ConnTester)
        m_ConnTesterStatus = ConnectionTesterUpdate(*m_ConnTester);
    StartNextPing();

    while (m_Packet)
    {
        uint8_t id = m_Packet->length > 0 ? m_Packet->data[0] : 0;
        // A time-stamped message has its stamp ID in byte 0, eight bytes of time after it and the
        // real ID in byte 9. The length test ensures that byte 9 exists.
        if (id == kKitTimestamp && m_Packet->length >= 10)
            id = m_Packet->data[9];
        ProcessPacket(*m_Packet, id);
        m_Peer->DeallocatePacket(m_Packet);
        // The flag is tested again for each packet, because a handler or a script it calls may
        // have switched processing off.
        m_Packet = m_MessageProcessing ? m_Peer->Receive() : nullptr;
    }
    m_Packet = nullptr;

    if (!m_Peer->IsActive())
        return;
    const float now = static_cast<float>(NetworkRealtimeSinceStartup());
    // At a send rate of 15 the states go out about every 67 milliseconds at most, and only if
    // there is someone in the player list.
    if (now > m_LastSendTime + 1.0f / m_Sendrate && !m_Players.empty())
    {
        const SystemAddress own = m_Peer->GetInternalID();
        // Walks a copy of the list, so the loop stays valid if views are added to or removed from
        // m_SyncViews meanwhile.
        for (NetworkView* view : std::vector<NetworkView*>(m_SyncViews))
        {
            // The mask with 31 keeps the shift within the 32 bits of the group mask; group 33
            // therefore shares bit 1 with group 1.
            if ((m_SendGroupMask & (1u << (view->group & 31))) == 0)
                continue;
            // A server sends the views of all enabled groups, whoever owns them, while a client
            // sends only those whose owner address is its own.
            if (m_PeerType == kServer)
                SendState(*view, view->ownerAddress, true);
            else if (view->ownerAddress == own)
                SendState(*view, m_ServerAddress, false);
        }
        m_LastSendTime = now;
    }
    host::net::SleepMilliseconds(0);
}

// Packets from the master server's address go to its interface, whatever their ID, because that
// server's message numbers are interpreted there. DispatchMessage gets the rest.
void NetworkManager::ProcessPacket(Packet& packet, uint8_t messageId)
{
    MasterServerInterface* master = GetMasterServerInterfacePtr();
    if (master && packet.systemAddress == master->GetMasterServerAddress())
        master->HandleMasterServerMessage(packet);
    else
        DispatchMessage(messageId);
}

int32_t NetworkManager::FindPlayerIndex(const SystemAddress& address) const
{
    for (const ConnectedPlayer& p : m_Players)
        if (p.address == address)
            return p.playerIndex;
    return -1;
}

// The pointer leads into m_Players, so it must not be used after the list has changed.
ConnectedPlayer* NetworkManager::FindPlayer(const SystemAddress& address)
{
    for (ConnectedPlayer& p : m_Players)
        if (p.address == address)
            return &p;
    return nullptr;
}

// The script message goes out before the state is cleared, so handlers can still read the peer
// type and players.
void NetworkManager::ServerDisconnected(int32_t reason)
{
    SendNetworkMessage(kOnDisconnectedFromServer, reason);
    m_PeerType = kDisconnected;
    m_Players.clear();
}

uint16_t NetworkManager::GetLocalPort() const
{
    // An inactive peer reports port 0, which MasterServerInterface::RegisterHost takes to mean
    // that no host is running.
    return m_Peer->IsActive() ? m_Peer->GetInternalID().port : 0;
}

CoreString NetworkManager::PlayerIPAddress(int32_t player) const
{
    // Player -2 is the value OnServerInitialized carries after the proxy has granted a relay port.
    // Such a server is reached through the proxy, so the proxy's address is the one returned.
    if (player == -2 && m_PeerType == kServer && m_UseProxy)
        return AddressText(m_ProxyAddress, false);
    for (const ConnectedPlayer& p : m_Players)
        if (p.playerIndex == player)
            return p.address == host::net::kUnassignedSystemAddress ? CoreString() : AddressText(p.address, false);
    return CoreString();
}

bool NetworkManager::SendTo(const BitStream& stream, int32_t reliability, const SystemAddress& to)
{
    return m_Peer->Send(stream, host::net::kHighPriority, reliability, 0, to, false);
}

// Puts one ID byte and a six-byte client address in front of a message, so the proxy can tell
// which client it is for. The actual message starts at byte 7.
void NetworkManager::WriteRelayHeader(BitStream& stream, const SystemAddress& client)
{
    stream.Write(kNetMsgProxyRelayHeader);
    WriteSystemAddress(stream, client);
}

// --- Dispatch ----------------------------------------------------------------------------------------

void NetworkManager::DispatchMessage(uint8_t messageId)
{
    // Handles the message in m_Packet; messageId is the ID behind a time stamp, if there is one,
    // so it can differ from the first byte of the packet.
    Packet& packet = *m_Packet;
    const CoreString sender = AddressText(packet.systemAddress);
    switch (messageId)
    {
    case 1:
        break;
    case kKitRPC:
        // A null result means that the call was carried out; otherwise the text says what went
        // wrong.
        if (const char* error = m_Peer->HandleRPCPacket(packet.data, packet.length, packet.systemAddress))
            NetworkError(0, "%s", error);
        break;
    case kKitConnectionAccepted:
        OnConnectionAccepted();
        break;
    case kKitConnectionFailed:
        NetworkError(0, "The connection request to %s failed. Are you sure the server can be connected to?", sender.c_str());
        SendNetworkMessage(kOnFailedToConnect, messageId);
        break;
    case kKitAlreadyConnected:
        NetworkError(0,
            "Failed to connect to %s because this system is already connected. This can occur when the network connection is "
            "disconnected too quickly for the remote system to receive the disconnect notification, for example when using "
            "Network.Disconnect(0).",
            sender.c_str());
        SendNetworkMessage(kOnFailedToConnect, messageId);
        break;
    case kKitNewIncomingConnection:
        // The connection tester reaches this peer from outside, which shows that its public
        // address works. It is not a player and is accepted whatever the peer type is.
        if (packet.systemAddress == m_ConnTesterAddress)
        {
            if (m_ConnTester)
                m_ConnTesterStatus = ConnectionTesterPublicAddressReached(*m_ConnTester);
        }
        else if (m_PeerType == kServer)
            NetworkLog(1, 0, "New connection established (%s)", sender.c_str());
        else
        {
            // A peer that is not a server has no use for incoming links, so it closes them at
            // once.
            m_Peer->CloseConnection(packet.systemAddress, true, 0, host::net::kLowPriority);
            NetworkError(0, "New incoming connection but not a server.");
        }
        break;
    case kKitNoFreeIncomingConnections:
        NetworkError(0, "The system we attempted to connect to is not accepting new connections.");
        SendNetworkMessage(kOnFailedToConnect, messageId);
        break;
    case kKitDisconnectionNotification:
    case kKitConnectionLost:
        OnConnectionClosed();
        break;
    case kKitRSAPublicKeyMismatch:
        NetworkError(0, "We preset an RSA public key which does not match what the system we connected to is using.");
        SendNetworkMessage(kOnFailedToConnect, messageId);
        break;
    case kKitConnectionBanned:
        NetworkError(0, "We are banned from the system we attempted to connect to.");
        SendNetworkMessage(kOnFailedToConnect, messageId);
        break;
    case kKitInvalidPassword:
        if (packet.systemAddress == m_ProxyAddress)
            NetworkError(0, "The proxy server is using a password and has refused our connection because we did not set it correctly.");
        else
            NetworkError(0, "The remote system is using a password and has refused our connection because we did not set the correct password.");
        SendNetworkMessage(kOnFailedToConnect, messageId);
        break;
    case kKitModifiedPacket:
        NetworkError(0, "A packet has been tampered with in transit.");
        break;
    case kKitPong:
        NetworkLogMessage(0, "Received pong from %s", sender.c_str());
        // Only the first pong after StartNatTargetPing counts. The flag is lowered before
        // connecting, so further answers do not start a second connection.
        if (m_PingingNatTarget)
        {
            m_PingingNatTarget = false;
            const CoreString host = AddressText(packet.systemAddress, false);
            ConnectToServer(host.c_str(), packet.systemAddress.port, m_ServerPassword.c_str());
        }
        break;
    case kKitNatTargetNotConnected:
    case kKitNatTargetUnresponsive:
    case kKitNatPunchthroughFailed:
    case kKitNatPunchthroughSucceeded:
        OnNatMessage(messageId);
        break;
    case kNetMsgRelayedClientMessage:
        OnRelayedClientMessage();
        break;
    case kNetMsgProxyServerInit:
        OnProxyServerInitReply();
        break;
    case kNetMsgStateUpdate:
    case kNetMsgInitialState:
        // Assign takes its length in bits, whereas the BitStream constructor used elsewhere here
        // takes bytes.
        m_MessageStream.Assign(packet.data, packet.length * 8);
        ReceiveState(packet.systemAddress);
        break;
    case kNetMsgClientInit:
        HandleClientInit();
        break;
    case kNetMsgRemoveRPCs:
        m_MessageStream.Assign(packet.data, packet.length * 8);
        ReceiveRemoveRPCs();
        break;
    case kNetMsgRequestClientInit:
        m_MessageStream.Assign(packet.data, packet.length * 8);
        // Skips the message ID so that RegisterNewClient finds the protocol version next in the
        // stream. The unassigned address tells it that the client connected directly, not through
        // a proxy.
        m_MessageStream.IgnoreBits(8);
        RegisterNewClient(host::net::kUnassignedSystemAddress);
        break;
    default:
        NetworkError(0, "Unhandled message %d from %s", packet.length > 0 ? packet.data[0] : 0, sender.c_str());
        break;
    }
}

// An accepted connection can come from the facilitator, the proxy or the game server, and the
// sender's address together with the own peer type decides what happens next. The special senders
// are tested first; what remains is treated as the server to join.
void NetworkManager::OnConnectionAccepted()
{
    const SystemAddress from = m_Packet->systemAddress;
    const CoreString sender = AddressText(from);
    if (from == m_FacilitatorAddress && m_UseNat && m_PeerType != kServer)
    {
        char guid[32];
        m_NatTargetGUID.ToString(guid);
        NetworkLog(1, 0, "Connected to facilitator at %s\n", sender.c_str());
        NetworkLog(1, 0, "Doing NAT punch through to %s using %s\n", guid, AddressText(m_FacilitatorAddress).c_str());
        // The facilitator is only a helper on the way: the join continues in OnNatMessage when the
        // punch-through has succeeded.
        m_NatPunchthrough.OpenNAT(m_NatTargetGUID, m_FacilitatorAddress);
        return;
    }
    if (from == m_FacilitatorAddress && m_PeerType == kServer)
    {
        NetworkLog(1, 0, "Connected to facilitator at %s\n", sender.c_str());
        return;
    }
    if (from == m_ProxyAddress && m_PeerType == kServer)
    {
        SendProxyServerInit();
        return;
    }
    // SendProxiedClientInit appends to this stream without clearing it, so the reset must happen
    // before either branch.
    m_MessageStream.Reset();
    if (m_UseProxy)
        SendProxiedClientInit();
    else
    {
        // Asks the server for a player ID. The peer type becomes kClient only when the reply
        // reaches HandleClientInit.
        m_MessageStream.Write(kNetMsgRequestClientInit);
        m_MessageStream.Write(kProtocolVersion);
        m_ServerAddress = from;
        if (!SendTo(m_MessageStream, host::net::kReliableOrdered, from))
            NetworkError(0, "Failed to send client init to server.");
    }
    NetworkLog(1, 0, "Connected to %s\n", sender.c_str());
}

// Works out who went away before deciding what it means: a replaced or auxiliary server, the
// proxy, a player of this server, or the server this client had joined.
void NetworkManager::OnConnectionClosed()
{
    const SystemAddress from = m_Packet->systemAddress;
    const CoreString sender = AddressText(from);
    // After a redirect the server closes its links to the old master server and facilitator
    // itself, so those closings must not be taken for a player leaving.
    if (m_PeerType == kServer && (from == m_OldMasterServerAddress || from == m_OldFacilitatorAddress))
        return;
    if (from == m_ConnTesterAddress)
        return;
    if (from == m_FacilitatorAddress && m_PeerType == kServer)
    {
        const CoreString host = AddressText(from, false);
        if (m_Peer->Connect(host.c_str(), from.port, nullptr, 0, 0, 12, 500, 0))
            NetworkLogMessage(0, "Connection lost to NAT facilitator, reconnecting.\n");
        else
            NetworkError(0, "Failed to reconnect to NAT facilitator at %s\n", AddressText(m_FacilitatorAddress).c_str());
        return;
    }
    if (from == m_ProxyAddress)
    {
        NetworkLog(2, 0, "Lost connection to proxy server at %s", sender.c_str());
        if (m_PeerType == kClient)
            SendNetworkMessage(kOnDisconnectedFromServer, m_Packet->data[0]);
        return;
    }
    if (m_PeerType == kServer)
    {
        // Logged first, because the player index can no longer be found once ReleasePlayer has
        // dropped the record.
        NetworkLog(1, 0, "A client has disconnected from this server. Player ID %d, IP %s", FindPlayerIndex(from), sender.c_str());
        ReleasePlayer(from);
        return;
    }
    NetworkLogMessage(0, "The server has disconnected from the client. Most likely the server has shut down.");
    ServerDisconnected(m_Packet->data[0]);
}

// Adds a player and answers with its ID and view ID batches. On entry the stream must stand at the
// client's protocol version. relayedClient is the client's address when it came through a proxy,
// otherwise the unassigned address.
void NetworkManager::RegisterNewClient(SystemAddress relayedClient)
{
    // Disconnect sets the counter to 0, so the first client of a session becomes player 1.
    const int32_t player = ++m_HighestPlayerID;
    int32_t version = 0;
    m_MessageStream.Read(version);
    NetworkLog(2, 0, "Network protocol version %d connected", version);
    // The same stream is reused for the reply, so the version has to be read before this point.
    m_MessageStream.Reset();

    ConnectedPlayer record;
    record.playerIndex = player;
    record.scopeSlot = AllocateScopeSlot();
    char guid[32];
    m_Packet->guid.ToString(guid);
    record.guidText = guid;
    if (relayedClient == host::net::kUnassignedSystemAddress)
        record.address = m_Packet->systemAddress;
    else
    {
        record.address = relayedClient;
        record.relayed = true;
        NetworkLog(1, 0, "Registering new proxied client %s", AddressText(relayedClient).c_str());
        // The relay header comes before the message itself, because the reply to a relayed client
        // is sent to the proxy, which is the sender of the packet.
        WriteRelayHeader(m_MessageStream, relayedClient);
    }
    m_Players.push_back(record);

    const uint32_t batchSize = m_Allocator.GetBatchSize();
    // The number of batches follows from the minimum of view IDs a client should have at hand, so
    // that it can create views before asking for more.
    const uint32_t batchCount = m_Allocator.BatchCountForNewPlayer(static_cast<uint32_t>(m_MinimumAllocatableViewIDs));
    // HandleClientInit reads these fields in exactly this order. With two batches the message has
    // 1 + 5 * 4 + 2 * 4 = 29 bytes, not counting a relay header.
    m_MessageStream.Write(kNetMsgClientInit);
    m_MessageStream.Write(static_cast<uint32_t>(1));
    m_MessageStream.Write(m_PlayerID);
    m_MessageStream.Write(player);
    m_MessageStream.Write(batchSize);
    m_MessageStream.Write(batchCount);
    for (uint32_t i = 0; i < batchCount; ++i)
        m_MessageStream.Write(m_Allocator.AllocateBatch(player));
    NetworkLog(2, 0, "Allocated %d batches of size %d for player %d", static_cast<int32_t>(batchCount), static_cast<int32_t>(batchSize), player);

    if (SendTo(m_MessageStream, host::net::kReliableOrdered, m_Packet->systemAddress))
        NetworkLog(1, 0, "Sent initalization to player %d", player);
    else
        NetworkError(0, "Failed to send initialization message to new client");
    // Follows the initialization, so the buffered calls are sent to a client that has already been
    // sent its player ID. Scripts hear of the player last.
    SendBufferedRPCs(m_Players.back());
    SendNetworkMessage(kOnPlayerConnected, player);
}

// Completes the join on the client: takes over the player ID, fills the view ID allocator, records
// the server as a player and switches to kClient. Until then this peer sends no view states, since
// its player list is empty.
void NetworkManager::HandleClientInit()
{
    m_MessageStream.Assign(m_Packet->data, m_Packet->length * 8);
    m_MessageStream.IgnoreBits(8);
    // A short message leaves the fields it does not reach at these values.
    uint32_t fixed = 0, batchSize = 0, batchCount = 0;
    int32_t serverPlayer = 0, ownPlayer = m_PlayerID;
    m_MessageStream.Read(fixed);
    m_MessageStream.Read(serverPlayer);
    m_MessageStream.Read(ownPlayer);
    m_MessageStream.Read(batchSize);
    m_MessageStream.Read(batchCount);
    m_PlayerID = ownPlayer;
    // The allocator has to be reset before the batches are added, as the batch size it works with
    // comes from this message.
    m_Allocator.Reset(batchSize, static_cast<uint32_t>(m_MinimumAllocatableViewIDs), serverPlayer, m_PlayerID);
    // Every index takes 32 bits, so the count cannot run past what arrived.
    for (uint32_t i = 0; i < batchCount && m_MessageStream.GetNumberOfUnreadBits() >= 32; ++i)
    {
        uint32_t batch = 0;
        m_MessageStream.Read(batch);
        m_Allocator.AddBatch(batch);
    }

    ConnectedPlayer server;
    server.playerIndex = serverPlayer;
    server.scopeSlot = 0;
    server.address = m_Packet->systemAddress;
    // NetworkTick skips sending while the list is empty, so this entry is what starts the client's
    // state updates.
    m_Players.push_back(server);
    m_PeerType = kClient;
    // Enables all 32 groups; Disconnect sets the mask back to none.
    m_SendGroupMask = ~0u;
    // Until now the member held the real server's address, which SendProxiedClientInit passed to
    // the proxy. From here on messages for the server are sent to the proxy, so the proxy's
    // address takes its place.
    if (m_UseProxy)
        m_ServerAddress = m_ProxyAddress;
    SendNetworkMessage(kOnConnectedToServer, 0);
    NetworkLog(1, 0, "Set player ID to %d\n", m_PlayerID);
}

// --- NAT punch-through and proxy -----------------------------------------------------------------------

int32_t NetworkManager::ConnectToServer(const char* host, uint16_t port, const char* password)
{
    // Connecting to a given address needs no punch-through, so the plugin is detached first. A
    // return of 0 only means that the request was sent; the outcome arrives as a message. -2
    // stands for a proxy that could not be contacted and -3 for a failed direct request.
    SetUseNat(false);
    const char* pw = password ? password : "";
    if (m_UseProxy)
    {
        if (m_ProxyAddress.binaryAddress == 0 && !ResolveDefaultHost(kNetworkDefaultProxyHost, m_ProxyAddress))
            NetworkError(0, "Cannot resolve proxy address, make sure you are connected to the internet before connecting to a server.");
        const CoreString proxyHost = AddressText(m_ProxyAddress, false);
        // The connection goes to the proxy with the proxy's password. The game server's address
        // and password are stored below and sent on by SendProxiedClientInit once the proxy has
        // accepted.
        if (!m_Peer->Connect(proxyHost.c_str(), m_ProxyAddress.port, m_ProxyPassword.c_str(), static_cast<int32_t>(m_ProxyPassword.size()), 0, 12, 500, 0))
        {
            NetworkError(0, "Failed to connect to proxy server at %s\n", AddressText(m_ProxyAddress).c_str());
            return -2;
        }
        NetworkLog(1, 0, "Sent connect request to proxy at %s\n", AddressText(m_ProxyAddress).c_str());
        SystemAddress server;
        server.SetBinaryAddress(host);
        server.port = port;
        m_ServerAddress = server;
        if (pw[0] != 0)
            m_ServerPassword = pw;
    }
    else if (!m_Peer->Connect(host, port, pw, static_cast<int32_t>(strlen(pw)), 0, 12, 500, 0))
    {
        NetworkError(0, "Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections.");
        return -3;
    }
    NetworkLog(1, 0, "Running as client. No player ID set yet.");
    return 0;
}

// Moves to another facilitator, usually on a redirect from the master server. A connection to the
// new one is requested only if the peer still reports a link to the old one; otherwise just the
// address changes.
void NetworkManager::ChangeFacilitator(SystemAddress address)
{
    m_Peer->CloseConnection(m_FacilitatorAddress, true, 0, host::net::kLowPriority);
    // Saved before it is overwritten, so that a server recognizes the closing of this link in
    // OnConnectionClosed.
    m_OldFacilitatorAddress = m_FacilitatorAddress;
    m_FacilitatorAddress = address;
    if (m_Peer->IsConnected(m_OldFacilitatorAddress))
    {
        const CoreString host = AddressText(address, false);
        if (!m_Peer->Connect(host.c_str(), address.port, nullptr, 0, 0, 12, 500, 0))
            NetworkError(0, "Internal problem connecting to new facilitator address");
    }
}

// Reports the outcome of a punch-through. Both sides receive a result, but only the side that
// started the attempt tells scripts about a failure or goes on to connect after a success.
void NetworkManager::OnNatMessage(uint8_t messageId)
{
    Packet& packet = *m_Packet;
    BitStream in(packet.data, packet.length);
    in.IgnoreBits(8);
    char guidText[32];
    switch (messageId)
    {
    case kKitNatTargetNotConnected:
    case kKitNatTargetUnresponsive:
    {
        PeerGUID guid;
        // Gives the GUID a defined value in case the message is too short for the read.
        guid.g = 0;
        in.Read(guid.g);
        guid.ToString(guidText);
        if (messageId == kKitNatTargetNotConnected)
            NetworkError(0, "NAT target %s not connected to NAT facilitator %s\n", guidText, AddressText(packet.systemAddress).c_str());
        else
            NetworkError(0, "Connection to target %s lost\n", guidText);
        SendNetworkMessage(kOnFailedToConnect, messageId);
        break;
    }
    case kKitNatPunchthroughFailed:
    {
        bool initiator = false;
        // The failure message stores this flag as a single bit, whereas the success message below
        // uses a whole byte.
        in.ReadBit(initiator);
        packet.guid.ToString(guidText);
        if (initiator)
        {
            NetworkError(0, "Initiating NAT punchthrough attempt to target %s failed\n", guidText);
            SendNetworkMessage(kOnFailedToConnect, messageId);
        }
        else
            NetworkError(0, "Receiving NAT punchthrough attempt from target %s failed\n", guidText);
        break;
    }
    default:
    {
        uint8_t initiator = 0;
        in.Read(initiator);
        const CoreString sender = AddressText(packet.systemAddress);
        // The accepting side just logs and waits, since the initiator opens the actual connection.
        if (initiator == 0)
        {
            NetworkLog(1, 0, "Successfully accepted NAT punchthrough connection from %s\n", sender.c_str());
            break;
        }
        NetworkLog(1, 0, "Successfully performed NAT punchthrough to %s\n", sender.c_str());
        m_ServerAddress = packet.systemAddress;
        const CoreString host = AddressText(m_ServerAddress, false);
        // The path is open at this point, and this is the real connection request. Its acceptance
        // comes back through OnConnectionAccepted with the server as sender.
        if (!m_Peer->Connect(host.c_str(), m_ServerAddress.port, m_ServerPassword.c_str(), static_cast<int32_t>(m_ServerPassword.size()), 0, 12, 500, 0))
            NetworkError(0, "Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections.");
        break;
    }
    }
}

// Asks the proxy for a relay port when the server's connection to it has been accepted. The answer
// is handled in OnProxyServerInitReply.
void NetworkManager::SendProxyServerInit()
{
    if (!m_UseProxy)
    {
        NetworkError(0, "Connected to proxy server but proxy support not enabled.");
        return;
    }
    m_MessageStream.Reset();
    m_MessageStream.Write(kNetMsgProxyServerInit);
    m_MessageStream.Write(static_cast<int32_t>(1));
    if (!SendTo(m_MessageStream, host::net::kReliableOrdered, m_ProxyAddress))
        NetworkError(0, "Failed to send server init to proxy server.");
    else
        NetworkLog(1, 0, "Sending init req. to proxy server at %s", AddressText(m_ProxyAddress).c_str());
}

void NetworkManager::OnProxyServerInitReply()
{
    BitStream in(m_Packet->data, m_Packet->length);
    in.IgnoreBits(8);
    int32_t version = 0;
    uint16_t port = 0;
    in.Read(version);
    in.Read(port);
    NetworkLog(2, 0, "Proxy version %d", version);
    // Port 0 means that the proxy had none to give. Scripts can tell the cases apart by the
    // argument of OnServerInitialized: -2 for a working relay, -1 for a failure.
    if (port != 0)
    {
        m_RelayPort = port;
        NetworkLog(2, 0, "Successfully initialized relay service from proxy server. Using port %u.", static_cast<unsigned>(port));
        SendNetworkMessage(kOnServerInitialized, -2);
    }
    else
    {
        NetworkLog(2, 0, "Failed to initialize relay service from proxy server. No available ports reported.");
        SendNetworkMessage(kOnServerInitialized, -1);
    }
}

// Appends a join request for the proxy to pass on, so the caller must have reset the stream. The
// target is read from m_ServerAddress, which at this stage still holds the real server and not the
// proxy.
void NetworkManager::SendProxiedClientInit()
{
    m_MessageStream.Write(kNetMsgProxiedClientInitRequest);
    m_MessageStream.Write(static_cast<int32_t>(1));
    WriteSystemAddress(m_MessageStream, m_ServerAddress);
    // This bit tells the reader whether a password length and its bytes follow; with an empty
    // password the NAT bit comes directly after it.
    m_MessageStream.WriteBit(!m_ServerPassword.empty());
    if (!m_ServerPassword.empty())
    {
        m_MessageStream.Write(static_cast<uint64_t>(m_ServerPassword.size()));
        m_MessageStream.WriteBytes(m_ServerPassword.c_str(), m_ServerPassword.size());
    }
    m_MessageStream.WriteBit(m_UseNat);
    m_MessageStream.Write(static_cast<int32_t>(kProtocolVersion));
    NetworkLog(1, 0, "Sending init req. to %s, relayed through proxy", AddressText(m_ServerAddress).c_str());
    if (!SendTo(m_MessageStream, host::net::kReliableOrdered, m_ProxyAddress))
        NetworkError(0, "Failed to send client init to server.");
}

// Unwraps a message that the proxy forwards for a client and handles it as if the client had sent
// it directly. Player lookups use the client's address from the header, since the packet's own
// address is the proxy's.
void NetworkManager::OnRelayedClientMessage()
{
    Packet& packet = *m_Packet;
    m_MessageStream.Assign(packet.data, packet.length * 8);
    m_MessageStream.IgnoreBits(8);
    SystemAddress client;
    // Stays in place if the packet is too short to hold an address. The length test below then
    // ends the method, so the value shows up only in the error text.
    client.binaryAddress = ~0u;
    client.port = 0;
    ReadSystemAddress(m_MessageStream, client);
    m_ProxyAddress = packet.systemAddress;
    // One ID byte plus the six bytes of WriteSystemAddress put the inner message at byte 7.
    const uint32_t innerAt = 7;
    if (packet.length <= innerAt)
    {
        NetworkError(0, "Unhandled relayed message %d from %s", 0, AddressText(client).c_str());
        return;
    }
    // A time-stamped inner message names itself after its 9-byte stamp.
    const uint32_t stampedAt = innerAt + 9;
    uint8_t inner = packet.data[innerAt];
    // With a stamp at byte 7 the inner ID is at byte 16, so the packet must have at least 17 bytes
    // for it to be read.
    if (inner == kKitTimestamp && packet.length > stampedAt)
        inner = packet.data[stampedAt];
    switch (inner)
    {
    case kKitRPC:
        // Only the inner part is handed over, because the handler expects the RPC message to begin
        // at the first byte it gets.
        if (const char* error = m_Peer->HandleRPCPacket(packet.data + innerAt, packet.length - innerAt, client))
            NetworkError(0, "Error receiving proxy RPC: %s", error);
        break;
    case kKitDisconnectionNotification:
        NetworkLog(1, 0, "A proxied client has disconnected from this server. Player ID %d, IP %s", FindPlayerIndex(client), AddressText(client).c_str());
        ReleasePlayer(client);
        break;
    case kNetMsgStateUpdate:
    case kNetMsgInitialState:
        NetworkLog(2, 0, "State update from client %s, through proxy", AddressText(client).c_str());
        ReceiveState(client);
        break;
    case kNetMsgRequestClientInit:
    {
        int32_t version = 0;
        // Skips the inner ID. The number read next is the proxy's version, and RegisterNewClient
        // then reads the client's protocol version that follows it.
        m_MessageStream.IgnoreBits(8);
        m_MessageStream.Read(version);
        NetworkLog(2, 0, "Proxy version %d", version);
        RegisterNewClient(client);
        break;
    }
    default:
        NetworkError(0, "Unhandled relayed message %d from %s", inner, AddressText(client).c_str());
        break;
    }
}

// --- Ping thread -----------------------------------------------------------------------------------------

struct NetworkManager::PingWorker
{
    Thread thread;
    PingTime* ping = nullptr;
    // A copy taken when the ping starts, so the thread does not read the manager's field while the
    // main thread may change it.
    int32_t debugLevel = 0;

    // Static, so that it can serve as the thread's entry point; the worker arrives through the
    // untyped argument.
    static void* Run(void* self)
    {
        PingWorker* worker = static_cast<PingWorker*>(self);
        PingThread(worker->ping, worker->debugLevel);
        return nullptr;
    }
};

void NetworkManager::QueuePing(PingTime* ping)
{
    // The queue holds the routine's reference; the caller keeps its own.
    RetainPingTime(ping);
    m_PingQueue.push_back(ping);
}

// Called once per tick to hand the oldest queued ping to the worker. One ping runs at a time, so
// three queued pings need at least three ticks.
void NetworkManager::StartNextPing()
{
    if (m_PingQueue.empty())
        return;
    if (m_PingWorker == nullptr)
    {
        m_PingWorker = new PingWorker;
        m_PingWorker->thread.SetName("Network ping");
    }
    // Returns without waiting; a later tick tries again.
    if (m_PingWorker->thread.IsRunning())
        return;
    // The previous run must be finished before the worker's fields are rewritten and the thread
    // object is started again.
    m_PingWorker->thread.WaitForExit(false);
    m_PingWorker->ping = m_PingQueue.front();
    m_PingWorker->debugLevel = m_DebugLevel;
    // The ping leaves the queue together with the reference held for it, so ReleaseBeforeDestroy
    // will not release it a second time.
    m_PingQueue.erase(m_PingQueue.begin());
    m_PingWorker->thread.Run(&PingWorker::Run, m_PingWorker);
}

void NetworkManager::StopPingThread()
{
    if (m_PingWorker == nullptr)
        return;
    // The thread works on the PingWorker object, so it must have ended before that is deleted. The
    // next queued ping creates a new worker.
    m_PingWorker->thread.WaitForExit(true);
    delete m_PingWorker;
    m_PingWorker = nullptr;
}

// Null when the slot is empty, since casting a null pointer keeps it null. Callers such as
// DebugLevel test for that.
NetworkManager* GetNetworkManagerPtr() { return static_cast<NetworkManager*>(GetGameManagerByIndex(kNetworkManagerSlot)); }

ORVIX_IMPLEMENT_CLASS(NetworkManager, false)
