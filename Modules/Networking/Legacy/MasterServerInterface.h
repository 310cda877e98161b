/*
 * Declares the manager and the host record it returns from a query. Requests return before the
 * master server has answered, so callers follow progress through the registered and pending
 * getters or the script messages. The frame update runs NetworkTick and the quit hook runs
 * NetworkQuit.
 */
#pragma once
// Game manager slot 14: publishes a running host on a master server and fetches host lists, through the
// kit's database client. Nothing in this engine registers a host or queries, so its step stays idle.
#include <cstdint>
#include <vector>

#include "Host/Net/Peer.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Managers/GameManager.h"

struct HostData
{
    // Holds the number from the row, as opposed to passwordProtected, which is reduced to a flag.
    int32_t useNat = 0;
    CoreString gameType;
    CoreString gameName;
    int32_t connectedPlayers = 0;
    int32_t playerLimit = 0;
    std::vector<CoreString> ip;
    int32_t port = 0;
    bool passwordProtected = false;
    CoreString comment;
    CoreString guid;
};

class MasterServerInterface : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(MasterServerInterface, GlobalGameManager)
public:
    ~MasterServerInterface() override;
    void ReleaseBeforeDestroy() override;
    void GameManagerUpdate() override { NetworkTick(); }
    void GameManagerOnQuit() override { NetworkQuit(); }

    // Passes on to the base class alone, so none of the fields below are serialized.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

    void RegisterHost(const char* gameType, const char* gameName, const char* comment);
    void SendHostUpdate();
    void QueryHostList(const char* gameType);
    void UnregisterHost();
    void NetworkTick();
    void NetworkQuit();
    void HandleMasterServerMessage(host::net::Packet& packet);
    // The network manager's disconnect: the host row goes, and the host peer's link to the master server.
    void OnNetworkManagerDisconnect();

    const host::net::SystemAddress& GetMasterServerAddress() const { return m_MasterServerAddress; }
    const std::vector<HostData>& GetHostList() const { return m_HostList; }
    int32_t GetRowID() const { return m_RowID; }
    bool IsRegistered() const { return m_Registered; }
    bool IsRegistrationPending() const { return m_PendingRegister; }
    bool IsQueryPending() const { return m_PendingQuery; }
    host::net::Peer* GetQueryPeer() const { return m_QueryPeer; }
    host::net::LightweightDatabaseClient& GetRegistrationPlugin() { return *m_RegistrationPlugin; }
    const host::net::LightweightDatabaseClient& GetQueryPlugin() const { return m_QueryPlugin; }
    // Stores the address without touching a connection that is already open. A non-zero address
    // also stops the default host from being looked up.
    void SetMasterServerAddress(const host::net::SystemAddress& address) { m_MasterServerAddress = address; }

private:
    bool ResolveMasterServerAddress();
    bool EnsureHostConnection();
    bool BuildHostRow(const char* gameName, const char* comment);
    void ConnectQueryPeer();
    void SendTableQuery();
    void ClearHost();
    void AppendHostRow(const std::vector<host::net::DatabaseCell>& row);

    // Owned; null once ReleaseBeforeDestroy has run, which is why NetworkTick tests it.
    host::net::Peer* m_QueryPeer = nullptr;
    host::net::LightweightDatabaseClient m_QueryPlugin;
    // Owned and deleted in the destructor. It serves the manager's peer, while m_QueryPlugin
    // serves the query peer.
    host::net::LightweightDatabaseClient* m_RegistrationPlugin = nullptr;
    bool m_PendingRegister = false;
    bool m_PendingQuery = false;
    bool m_PendingHostUpdate = false;
    CoreString m_GameType;
    CoreString m_GameName;
    CoreString m_Comment;
    std::vector<HostData> m_HostList;
    // -1 until the master server sends an identifier, and again after ClearHost.
    int32_t m_RowID = -1;
    bool m_Registered = false;
    int64_t m_LastHostUpdateTime = 0;
    host::net::SystemAddress m_MasterServerAddress;
    uint8_t m_Version[3] = {2, 0, 0};
    // Seconds between checks for a changed host row.
    int32_t m_UpdateRate = 10;
    // The last row built, kept so that BuildHostRow can tell whether anything has changed.
    host::net::DatabaseCell m_Cells[8];
    bool m_IsDedicatedServer = false;
    int64_t m_LastQueryTime = 0;
};

// Slot 14, or null.
MasterServerInterface* GetMasterServerInterfacePtr();
