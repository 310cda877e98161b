#pragma once
// The legacy high-level networking manager (game manager slot 13). It owns the kit's peer, the connected
// players, the network views, the RPC buffer and the view-ID allocator. No operation of this engine starts
// a server or connects a client, so at run time its frame step finds no packets and sends nothing; the
// message dispatch, handshake, state and RPC handling are complete for the packets a peer would bring.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Host/Net/Peer.h"
#include "Modules/Networking/Legacy/NetworkViewID.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class GameObject;
class Transform;
class StatePacker;
struct MessageIdentifier;

using host::net::SystemAddress;

struct ConnectedPlayer
{
    int32_t playerIndex = -1;
    int32_t scopeSlot = 0;
    SystemAddress address;
    uint32_t receiveGroupMask = ~0u;
    uint32_t sendGroupMask = ~0u;
    bool disconnecting = false;
    bool relayed = false;
    CoreString guidText;
};

struct NetworkMessageInfo
{
    double timestamp = -1;
    int32_t sender = -1;
    NetworkViewID viewID;
};

// What a network view is to the manager. The component that owns one, and how it enters the three lists,
// lie outside this module; observed is the component whose state is kept equal on every peer.
struct NetworkView
{
    enum Synchronization : int32_t { kOff = 0, kReliableDeltaCompressed = 1, kUnreliable = 2 };
    int32_t instanceID = 0;
    GameObject* gameObject = nullptr;
    NetworkViewID viewID;
    Object* observed = nullptr;
    SystemAddress ownerAddress;
    int32_t group = 0;
    int32_t synchronization = kReliableDeltaCompressed;
    std::vector<uint8_t> lastState;
    std::vector<bool> initialStateBits;
    std::vector<bool> scopeBits;
    bool initialStateReceived = false;
};

struct RPCBufferEntry
{
    CoreString name;
    NetworkViewID viewID;
    int32_t player = -1;
    int32_t group = 0;
    host::net::BitStream parameters;
};

struct PingTime;
class ConnectionTester;

enum NetworkPeerType : int32_t { kDisconnected = 0, kServer = 1, kClient = 2 };

// Engine message ids (first byte of an engine message).
enum : uint8_t
{
    kNetMsgStateUpdate = 127,
    kNetMsgInitialState = 128,
    kNetMsgClientInit = 129,
    kNetMsgRemoveRPCs = 130,
    kNetMsgRequestClientInit = 131,
    kNetMsgProxiedClientInitRequest = 132,
    kNetMsgProxiedClientHeader = 133,
    kNetMsgProxyRelayHeader = 134,
    kNetMsgRelayedClientMessage = 135,
    kNetMsgProxyServerInit = 136,
    kNetMsgMasterServerIdentifier = 200,
    kNetMsgMasterServerRedirect = 201,
    kNetMsgMasterServerText = 202,
    kNetMsgConnectionTestRequest = 253,
    kNetMsgConnectionTestUnreachable = 254,
};

// The kit's message ids the dispatch handles.
enum : uint8_t
{
    kKitRPC = 11,
    kKitConnectionAccepted = 14,
    kKitConnectionFailed = 15,
    kKitAlreadyConnected = 16,
    kKitNewIncomingConnection = 17,
    kKitNoFreeIncomingConnections = 18,
    kKitDisconnectionNotification = 19,
    kKitConnectionLost = 20,
    kKitRSAPublicKeyMismatch = 21,
    kKitConnectionBanned = 22,
    kKitInvalidPassword = 23,
    kKitModifiedPacket = 26,
    kKitTimestamp = 27,
    kKitPong = 28,
    kKitNatTargetNotConnected = 69,
    kKitNatTargetUnresponsive = 71,
    kKitNatPunchthroughFailed = 73,
    kKitNatPunchthroughSucceeded = 74,
    kKitNatTypeDetectionResult = 108,
};

// The engine messages scripts receive, each with one integer argument at most.
extern MessageIdentifier kOnFailedToConnectToMasterServer;
extern MessageIdentifier kOnDisconnectedFromMasterServer;
extern MessageIdentifier kOnMasterServerEvent;
extern MessageIdentifier kOnServerInitialized;
extern MessageIdentifier kOnPlayerConnected;
extern MessageIdentifier kOnConnectedToServer;
extern MessageIdentifier kOnPlayerDisconnected;
extern MessageIdentifier kOnDisconnectedFromServer;
extern MessageIdentifier kOnFailedToConnect;
void SendNetworkMessage(const MessageIdentifier& message, int32_t argument);
typedef void (*NetworkMessageObserver)(const MessageIdentifier& message, int32_t argument);
// Test seam: tests see the messages here as well; null for none.
void SetNetworkMessageObserver(NetworkMessageObserver observer);

// Networking log lines: errors while the debug level is 0 or above, plain lines from levels 1 and 2,
// and messages at any level; each names its view's instance (0 for none).
void NetworkError(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));
void NetworkLog(int32_t level, int32_t instanceID, const char* format, ...) __attribute__((format(printf, 3, 4)));
void NetworkLogMessage(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "a.b.c.d" or "a.b.c.d:port".
CoreString AddressText(const SystemAddress& address, bool withPort = true);
// A system address inside an engine message: the IPv4 part with every bit inverted, its four bytes in
// network order, then the port. A short read fails and leaves the address as it was.
void WriteSystemAddress(host::net::BitStream& stream, const SystemAddress& address);
bool ReadSystemAddress(host::net::BitStream& stream, SystemAddress& address);

class NetworkManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(NetworkManager, GlobalGameManager)
public:
    typedef std::map<OrvixGUID, PPtr<GameObject>, bool (*)(const OrvixGUID&, const OrvixGUID&)> AssetToPrefab;

    ~NetworkManager() override;
    void Reset() override;
    // Answered as the tag manager answers it.
    bool IsWithoutReferenceScan() const override { return true; }
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void ReleaseBeforeDestroy() override;
    void GameManagerUpdate() override { NetworkTick(); }
    void GameManagerOnQuit() override { NetworkQuit(); }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void NetworkTick();
    void NetworkQuit();
    void Disconnect(uint32_t blockMs, bool resetSecurity);
    int32_t FindPlayerIndex(const SystemAddress& address) const;
    ConnectedPlayer* FindPlayer(const SystemAddress& address);
    void ServerDisconnected(int32_t reason);
    uint16_t GetLocalPort() const;

    // Message dispatch and handshake.
    void DispatchMessage(uint8_t messageId);
    void RegisterNewClient(SystemAddress relayedClient);
    void HandleClientInit();

    // NAT punch-through and the relay proxy.
    int32_t ConnectToServer(const char* host, uint16_t port, const char* password);
    void ChangeFacilitator(SystemAddress address);

    // Network instantiation from a received call; the clone or null.
    Object* NetworkInstantiate(host::net::BitStream& stream, const SystemAddress& sender, uint64_t timestamp);

    // View IDs.
    void SetViewID(NetworkView& view, const NetworkViewID& viewID);
    // Gives the received IDs, in order, to the network views of the hierarchy; true when exactly all were used.
    bool AssignViewIDs(Transform& root, const NetworkViewID* ids, int32_t count);

    // Views, scope and state.
    int32_t AllocateScopeSlot();
    void ReleasePlayer(const SystemAddress& address);
    void SetScope(NetworkView& view, int32_t slot, bool inScope);
    bool CheckScope(NetworkView& view, int32_t slot);
    void SetInitialStateSent(NetworkView& view, int32_t slot, bool sent);
    bool PackState(NetworkView& view, host::net::BitStream& stream, const std::vector<uint8_t>* history, std::vector<uint8_t>& newState,
        uint8_t messageId);
    void UnpackState(NetworkView& view, host::net::BitStream& stream, NetworkMessageInfo& info, uint8_t messageId);
    NetworkView* FindView(const NetworkViewID& viewID);
    void SendState(NetworkView& view, const SystemAddress& address, bool broadcast);
    void ReceiveState(const SystemAddress& sender);
    // The lists are filled by whatever creates views; none of this engine does.
    void AddView(NetworkView& view, bool synchronised);
    void RemoveView(NetworkView& view);

    // RPCs.
    void SendRPCToPlayers(const char* name, const host::net::BitStream& parameters, int32_t priority, const SystemAddress& excluded,
        const uint64_t* timestamp, int32_t group);
    void RelayRPC(const char* name, int32_t mode, const NetworkViewID& viewID, int32_t group, uint64_t timestamp,
        const SystemAddress& sender, const host::net::BitStream& parameters);
    void AddToRPCBuffer(const char* name, int32_t player, const NetworkViewID& viewID, int32_t group, const host::net::BitStream& parameters);
    void SendBufferedRPCs(const ConnectedPlayer& player);
    void RemoveRPCs(int32_t player, const NetworkViewID& viewID, uint32_t groupMask);
    void ReceiveRemoveRPCs();

    // Player queries.
    CoreString PlayerIPAddress(int32_t player) const;

    host::net::Peer* GetPeer() const { return m_Peer; }
    host::net::BitStream& GetMessageStream() { return m_MessageStream; }
    int32_t GetPeerType() const { return m_PeerType; }
    int32_t GetPlayerIndex() const { return m_PlayerID; }
    int32_t GetDebugLevel() const { return m_DebugLevel; }
    void SetDebugLevel(int32_t level) { m_DebugLevel = level; }
    float GetSendRate() const { return m_Sendrate; }
    float GetLastStateSendTime() const { return m_LastSendTime; }
    bool GetMessageProcessing() const { return m_MessageProcessing; }
    void SetMessageProcessing(bool on) { m_MessageProcessing = on; }
    const dynamic_array<ConnectedPlayer>& GetPlayers() const { return m_Players; }
    const std::vector<RPCBufferEntry*>& GetRPCBuffer() const { return m_RPCBuffer; }
    NetworkViewIDAllocator& GetViewIDAllocator() { return m_Allocator; }
    const AssetToPrefab& GetAssetToPrefab() const { return m_AssetToPrefab; }
    AssetToPrefab& GetAssetToPrefab() { return m_AssetToPrefab; }
    const OrvixGUID* FindPrefabGUID(int32_t prefabInstanceID) const;
    int32_t GetConnectionTesterStatus() const { return m_ConnTesterStatus; }
    const SystemAddress& GetServerAddress() const { return m_ServerAddress; }
    const SystemAddress& GetFacilitatorAddress() const { return m_FacilitatorAddress; }
    const SystemAddress& GetProxyAddress() const { return m_ProxyAddress; }
    const SystemAddress& GetConnectionTesterAddress() const { return m_ConnTesterAddress; }
    uint16_t GetRelayPort() const { return m_RelayPort; }
    bool GetUseNat() const { return m_UseNat; }
    int32_t GetMaxConnections() const { return m_MaxConnections; }
    int32_t GetScopeSlotCount() const { return static_cast<int32_t>(m_UsedScopeSlots.size()); }
    bool IsNatTargetPingPending() const { return m_PingingNatTarget; }

    // The state the operations that start a server, a client or a test would leave; nothing in this
    // engine calls them but tests.
    void SetPeerTypeForTesting(int32_t type, int32_t ownPlayer) { m_PeerType = type, m_PlayerID = ownPlayer; }
    void SetSendGroupMask(uint32_t mask) { m_SendGroupMask = mask; }
    void SetServerAddress(const SystemAddress& address) { m_ServerAddress = address; }
    void SetFacilitatorAddress(const SystemAddress& address) { m_FacilitatorAddress = address; }
    void SetProxy(const SystemAddress& address, bool useProxy) { m_ProxyAddress = address, m_UseProxy = useProxy; }
    void SetConnectionTesterAddress(const SystemAddress& address) { m_ConnTesterAddress = address; }
    void SetUseNat(bool on);
    void SetPreviousMasterServerAddress(const SystemAddress& address) { m_OldMasterServerAddress = address; }
    void StartNatTargetPing(const host::net::PeerGUID& target);
    void QueuePing(PingTime* ping);
    void SetConnectionTester(ConnectionTester* tester) { m_ConnTester = tester; }
    ConnectionTester* GetConnectionTester() const { return m_ConnTester; }
    host::net::NatPunchthroughClient& GetNatPunchthroughClient() { return m_NatPunchthrough; }

private:
    void ProcessPacket(host::net::Packet& packet, uint8_t messageId);
    void OnConnectionAccepted();
    void OnConnectionClosed();
    void OnNatMessage(uint8_t messageId);
    void OnRelayedClientMessage();
    void OnProxyServerInitReply();
    void SendProxyServerInit();
    void SendProxiedClientInit();
    bool SendTo(const host::net::BitStream& stream, int32_t reliability, const SystemAddress& to);
    void WriteRelayHeader(host::net::BitStream& stream, const SystemAddress& client);
    bool SendRPCToPlayer(const ConnectedPlayer& player, const char* name, const host::net::BitStream& parameters, int32_t priority,
        const uint64_t* timestamp);
    void SendStateToList(NetworkView& view, const std::vector<const ConnectedPlayer*>& players, bool initial, bool broadcast);
    void FreeRPCBuffer();
    void StartNextPing();
    void StopPingThread();
    void RebuildPrefabReverseMap();

    static void RPCRequestViewIDBatch(host::net::RPCParameters* parameters);
    static void RPCReceiveViewIDBatch(host::net::RPCParameters* parameters);
    static void RPCNetworkInstantiate(host::net::RPCParameters* parameters);
    static void RPCNetworkDestroy(host::net::RPCParameters* parameters);

    typedef dynamic_array<std::pair<OrvixGUID, PPtr<GameObject>>> PrefabRecords;
    void PrefabsToRecords(PrefabRecords& out) const;
    void PrefabsFromRecords(const PrefabRecords& records);

    bool m_MessageProcessing = true;
    float m_Sendrate = 15.0f;
    float m_LastSendTime = -1;
    int32_t m_PeerType = kDisconnected;
    int32_t m_PlayerID = -1;
    int32_t m_HighestPlayerID = 0;
    int32_t m_MinimumAllocatableViewIDs = 100;
    host::net::Peer* m_Peer = nullptr;
    host::net::Packet* m_Packet = nullptr;
    host::net::BitStream m_MessageStream;
    SystemAddress m_ServerAddress;
    CoreString m_ServerPassword;
    host::net::PeerGUID m_NatTargetGUID;
    std::vector<RPCBufferEntry*> m_RPCBuffer;
    std::vector<NetworkView*> m_SyncViews;
    std::vector<NetworkView*> m_NonSyncViews;
    std::vector<NetworkView*> m_AllViews;
    dynamic_array<ConnectedPlayer> m_Players;
    int32_t m_DebugLevel = 0;
    NetworkViewIDAllocator m_Allocator;
    uint32_t m_SendGroupMask = 0;
    bool m_UseNat = false;
    host::net::NatPunchthroughClient m_NatPunchthrough;
    SystemAddress m_FacilitatorAddress;
    bool m_PingingNatTarget = false;
    int64_t m_NatTargetPingStart = 0;
    SystemAddress m_OldMasterServerAddress;
    SystemAddress m_OldFacilitatorAddress;
    std::vector<bool> m_UsedScopeSlots;
    ConnectionTester* m_ConnTester = nullptr;
    int32_t m_ConnTesterStatus = -1;
    SystemAddress m_ConnTesterAddress;
    int32_t m_MaxConnections = 0;
    struct PingWorker;
    PingWorker* m_PingWorker = nullptr;
    std::vector<PingTime*> m_PingQueue;
    SystemAddress m_ProxyAddress;
    bool m_UseProxy = false;
    CoreString m_ProxyPassword;
    uint16_t m_RelayPort = 0;
    AssetToPrefab m_AssetToPrefab;
    std::map<int32_t, OrvixGUID> m_PrefabToAsset;
};

// Slot 13, or null.
NetworkManager* GetNetworkManagerPtr();

template<class TransferFunction>
void NetworkManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DebugLevel, "m_DebugLevel");
    transfer.Transfer(m_Sendrate, "m_Sendrate");
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        for (auto& entry : m_AssetToPrefab)
            transfer.Transfer(entry.second, "second", kTransferInternalPart);
    }
    else
    {
        PrefabRecords records(kMemTempAlloc);
        if constexpr (!TransferFunction::IsReading())
            PrefabsToRecords(records);
        transfer.TransferWithTypeString(records, "m_AssetToPrefab", "map", kTransferInternalPart);
        if constexpr (TransferFunction::IsReading())
            PrefabsFromRecords(records);
    }
}
