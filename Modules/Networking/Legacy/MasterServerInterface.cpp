/*
 * Publishes a row describing the running host to a master server and collects the rows of other
 * hosts. The two jobs use separate connections: host rows travel over the network manager's peer,
 * queries over a peer owned here, and replies on either one end in HandleMasterServerMessage.
 * Connecting is asynchronous, so a request made without a link stores its strings, raises a
 * pending flag and returns; the accepted message later clears the flag and repeats the call.
 * NetworkTick pumps the query peer and sends the periodic row updates. Both jobs share the stored
 * game type and the master server address.
 */
#include "Modules/Networking/Legacy/MasterServerInterface.h"

#include <cstring>

#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkServices.h"
#include "Modules/Networking/Legacy/StatePacker.h"

using host::net::BitStream;
using host::net::DatabaseCell;
using host::net::SystemAddress;

namespace
{
const uint16_t kMasterServerPort = 23466;
// Measured from the last QueryHostList call; NetworkTick shuts the query peer down once more than
// this many seconds have passed.
const int64_t kQueryPeerIdleSeconds = 20;
// AppendHostRow reads cells up to index 12, so a row needs at least 13 of them.
const size_t kHostRowCells = 13;
const size_t kAddressSlotBytes = 16;
// The database's row mode that updates the row or adds it when it is missing.
const int32_t kRowUpdateOrAdd = 1;

struct CellSpec
{
    const char* name;
    int32_t kind;
};
// The order is the index order of m_Cells, which BuildHostRow fills by number. A returned row
// carries the same fields four places later: the port is cell 6 here and cell 10 in AppendHostRow.
const CellSpec kCells[8] = {{"NAT", DatabaseCell::kNumber}, {"Game name", DatabaseCell::kText}, {"Connected players", DatabaseCell::kNumber},
    {"Player limit", DatabaseCell::kNumber}, {"Password protected", DatabaseCell::kNumber}, {"IP address", DatabaseCell::kBinary},
    {"Port", DatabaseCell::kNumber}, {"Comment", DatabaseCell::kText}};

// Exact comparison of doubles is enough here, since the values stored are small whole numbers and
// flags.
bool NumberCellIs(const DatabaseCell& cell, double value) { return !cell.isEmpty && cell.number == value; }
// Comparing against a C string ends at its first zero byte, so this suits the name and comment but
// not the address cell, which BuildHostRow compares with memcmp.
bool TextCellIs(const DatabaseCell& cell, const char* text) { return !cell.isEmpty && cell.text == text; }

void SetNumber(DatabaseCell& cell, double value)
{
    cell.isEmpty = false;
    cell.number = value;
}

// Takes an explicit length because the address cell is binary and can hold zero bytes that strlen
// would stop at.
void SetText(DatabaseCell& cell, const char* text, size_t length)
{
    cell.isEmpty = false;
    cell.text.assign(text, length);
}
} // namespace

MasterServerInterface::MasterServerInterface(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    m_QueryPeer = host::net::CreatePeerInstance();
    m_RegistrationPlugin = new host::net::LightweightDatabaseClient;
    // Column names and kinds are written once here. BuildHostRow resets only the values, so these
    // must stay in place for the life of the object.
    for (int i = 0; i < 8; ++i)
    {
        m_Cells[i].columnName = kCells[i].name;
        m_Cells[i].kind = kCells[i].kind;
    }
    // A zero binary address means "not resolved yet"; ResolveMasterServerAddress looks the default
    // host up only in that state.
    m_MasterServerAddress.binaryAddress = 0;
    m_MasterServerAddress.port = kMasterServerPort;
    m_LastQueryTime = NetworkWallClockSeconds();
}

MasterServerInterface::~MasterServerInterface()
{
    ReleaseBeforeDestroy();
    delete m_RegistrationPlugin;
    m_RegistrationPlugin = nullptr;
}

void MasterServerInterface::ReleaseBeforeDestroy()
{
    // The null test lets this run more than once, which happens when the object is released first
    // and its destructor then calls here again.
    if (m_QueryPeer)
    {
        host::net::DestroyPeerInstance(m_QueryPeer);
        m_QueryPeer = nullptr;
    }
    Super::ReleaseBeforeDestroy();
}

// Leaves a non-zero address alone, whether it came from an earlier lookup, SetMasterServerAddress
// or a redirect. Otherwise it looks up the default host and writes the result into
// m_MasterServerAddress.
bool MasterServerInterface::ResolveMasterServerAddress()
{
    if (m_MasterServerAddress.binaryAddress != 0)
        return true;
    if (ResolveDefaultHost(kNetworkDefaultMasterServerHost, m_MasterServerAddress))
        return true;
    NetworkError(0,
        "Cannot resolve master server address, you must be connected to the internet before using it or set the address to something "
        "accessible to you.");
    return false;
}

// Returns true only when the manager's peer already has a link to the master server. Otherwise it
// starts a connection, sets m_PendingRegister and returns false, so the caller must stop. The
// accepted message picks the work up again through RegisterHost, which uses the stored type, name
// and comment.
bool MasterServerInterface::EnsureHostConnection()
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return false;
    host::net::Peer* peer = manager->GetPeer();
    if (peer->IsConnected(m_MasterServerAddress) && peer->IsActive())
        return true;
    ResolveMasterServerAddress();
    const CoreString host = AddressText(m_MasterServerAddress, false);
    if (!peer->Connect(host.c_str(), m_MasterServerAddress.port, nullptr, 0, 0, 12, 500, 0))
    {
        NetworkError(0, "Internal error while attempting to connect to master server\n");
        SendNetworkMessage(kOnFailedToConnectToMasterServer, -5);
    }
    NetworkLog(1, 0, "Attempting to connect to master server at %s:%d", host.c_str(), m_MasterServerAddress.port);
    m_PendingRegister = true;
    return false;
}

// Gathers the host's current values, compares them with the row kept in m_Cells and rewrites that
// row if something differs. The result tells SendHostUpdate whether there is news to send;
// RegisterHost ignores it and sends in either case. Both strings must be non-null, and the network
// manager must exist.
bool MasterServerInterface::BuildHostRow(const char* gameName, const char* comment)
{
    NetworkManager& manager = *GetNetworkManagerPtr();
    dynamic_array<char> addresses(kMemTempAlloc);
    GetInterfaceAddresses(addresses);
    if (addresses.empty())
        NetworkError(0, "Could not retrieve internal IP address. Host registration failed.");
    // Unless the server is dedicated, its own player is counted on top of the connected ones. With
    // 3 connected players and a limit of 8 connections, the row says 4 players and a limit of 9.
    const int32_t extra = m_IsDedicatedServer ? 0 : 1;
    const double players = static_cast<double>(manager.GetPlayers().size()) + extra;
    const double limit = static_cast<double>(manager.GetMaxConnections()) + extra;
    const double password = manager.GetPeer()->GetIncomingPasswordLength() > 0 ? 1 : 0;
    const double port = manager.GetLocalPort();

    bool same = NumberCellIs(m_Cells[0], manager.GetUseNat() ? 1 : 0);
    const bool nameSame = TextCellIs(m_Cells[1], gameName);
    if (!nameSame)
        SetText(m_Cells[1], gameName, strlen(gameName));
    same = same && nameSame;
    // The sizes are compared first, so memcmp never reads past the shorter of the two buffers.
    same = same && !addresses.empty() && !m_Cells[5].isEmpty && m_Cells[5].text.size() == addresses.size() &&
        memcmp(m_Cells[5].text.data(), addresses.data(), addresses.size()) == 0;
    // An empty comment never counts as unchanged, so a host without a comment has its row rebuilt
    // and sent at each update.
    same = same && NumberCellIs(m_Cells[2], players) && NumberCellIs(m_Cells[3], limit) && NumberCellIs(m_Cells[4], password) &&
        NumberCellIs(m_Cells[6], port) && TextCellIs(m_Cells[7], comment) && comment[0] != 0;
    if (same)
        return false;
    // Blanks the values of the old row before the new ones go in; columnName and kind are left as
    // the constructor set them.
    for (DatabaseCell& cell : m_Cells)
    {
        cell.isEmpty = true;
        cell.text.clear();
        cell.number = 0;
    }
    SetNumber(m_Cells[0], manager.GetUseNat() ? 1 : 0);
    SetText(m_Cells[1], gameName, strlen(gameName));
    SetNumber(m_Cells[2], players);
    SetNumber(m_Cells[3], limit);
    SetNumber(m_Cells[4], password);
    SetText(m_Cells[5], addresses.data(), addresses.size());
    SetNumber(m_Cells[6], port);
    SetText(m_Cells[7], comment, strlen(comment));
    return true;
}

// Validates the arguments, stores them and sends a new row if the link is up. Failures reach
// scripts as a master server event: 0 for an empty game type, 1 for an empty name, 2 when no local
// port is open. Without a link it returns after EnsureHostConnection, and the accepted message
// calls it again.
void MasterServerInterface::RegisterHost(const char* gameType, const char* gameName, const char* comment)
{
    const int64_t now = NetworkWallClockSeconds();
    // Calls are dropped while a registration is pending and for two seconds after the last row was
    // sent. With a row sent at second 100, a call at 101 is ignored and one at 102 goes through.
    if (m_PendingRegister || now - 2 < m_LastHostUpdateTime)
        return;
    NetworkManager* manager = GetNetworkManagerPtr();
    if (gameType == nullptr || gameType[0] == 0)
    {
        NetworkError(0, "Empty game type given during host registration, aborting");
        SendNetworkMessage(kOnMasterServerEvent, 0);
        return;
    }
    if (gameName == nullptr || gameName[0] == 0)
    {
        NetworkError(0, "Empty game name given during host registration, aborting");
        SendNetworkMessage(kOnMasterServerEvent, 1);
        return;
    }
    if (manager == nullptr || manager->GetLocalPort() == 0)
    {
        NetworkError(0, "It's not possible to register a host until it is running.");
        SendNetworkMessage(kOnMasterServerEvent, 2);
        return;
    }
    // Stored before the link is checked, because the repeated call after a connection reads its
    // arguments from these fields.
    m_GameType = gameType;
    m_GameName = gameName;
    m_Comment = comment ? comment : "";
    // The plugin sends through the peer it is attached to, so it goes on the manager's peer and
    // not on the query peer.
    manager->GetPeer()->AttachPlugin(m_RegistrationPlugin);
    if (!EnsureHostConnection())
        return;
    BuildHostRow(m_GameName.c_str(), m_Comment.c_str());
    m_LastHostUpdateTime = now;
    // No row identifier is passed here; SendHostUpdate passes the one the master server has
    // assigned, if there is one.
    m_RegistrationPlugin->UpdateRow(m_Version, m_GameType.c_str(), nullptr, 0, kRowUpdateOrAdd, false, 0, m_Cells, 8, m_MasterServerAddress, false);
    NetworkLog(2, 0, "Sent host registration to master server, registering a %sNAT assisted game as\n \"%s\", %d, %d, %s, \"%s\"",
        manager->GetUseNat() ? "" : "non-", m_GameName.c_str(), static_cast<int32_t>(m_Cells[2].number), static_cast<int32_t>(m_Cells[3].number),
        m_Cells[4].number != 0 ? "password protected" : "not password protected", m_Comment.c_str());
    m_Registered = true;
}

// Republishes the stored registration if the link is up and BuildHostRow finds a change. It is
// called from the tick, after a lost connection and after a redirect. When the link is down,
// EnsureHostConnection starts a new one and the row goes out later through RegisterHost.
void MasterServerInterface::SendHostUpdate()
{
    if (m_PendingHostUpdate)
    {
        NetworkLog(1, 0, "Still waiting for a master server reponse to another host update, ignoring this update.");
        return;
    }
    if (!EnsureHostConnection() || !BuildHostRow(m_GameName.c_str(), m_Comment.c_str()))
        return;
    // Taken only when a row is really sent. An unchanged row leaves the old time in place, so the
    // tick keeps comparing until something changes.
    m_LastHostUpdateTime = NetworkWallClockSeconds();
    // A row ID of -1 means none has been assigned, and the flag before the identifier then says
    // that the number is not to be used.
    m_RegistrationPlugin->UpdateRow(m_Version, m_GameType.c_str(), nullptr, 0, kRowUpdateOrAdd, m_RowID != -1, static_cast<uint32_t>(m_RowID), m_Cells, 8,
        m_MasterServerAddress, false);
    if (m_RowID == -1)
        NetworkLog(1, 0, "Sent new host update to master server");
    else
        NetworkLog(1, 0, "Sent host update to master server with identifier %d", m_RowID);
    m_Registered = true;
}

void MasterServerInterface::SendTableQuery()
{
    // The whole table: no password, no column subset, no filters, no row identifiers.
    m_QueryPlugin.QueryTable(m_Version, m_GameType.c_str(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, m_MasterServerAddress, false);
}

// Asks for the hosts of one game type. With a live link the query goes out at once; otherwise the
// type is stored, a connection is started and m_PendingQuery makes the accepted message call this
// again. The answer arrives later and replaces m_HostList.
void MasterServerInterface::QueryHostList(const char* gameType)
{
    // Updated before the early returns, so even a call that is ignored postpones the idle shutdown
    // of the query peer.
    m_LastQueryTime = NetworkWallClockSeconds();
    if (m_PendingQuery)
        return;
    if (gameType == nullptr || gameType[0] == 0)
    {
        NetworkError(0, "Empty game type given in QueryHostList(), aborting query.");
        return;
    }
    m_GameType = gameType;
    ResolveMasterServerAddress();
    if (m_QueryPeer->IsActive() && m_QueryPeer->IsConnected(m_MasterServerAddress))
    {
        SendTableQuery();
        return;
    }
    ConnectQueryPeer();
    m_PendingQuery = true;
}

// Starts the query peer, attaches the query plugin and requests a connection without waiting for
// it. Scripts receive -2 when the peer cannot start and -3 when the connection request itself is
// refused for a reason other than too many peers.
void MasterServerInterface::ConnectQueryPeer()
{
    ResolveMasterServerAddress();
    if (!m_QueryPeer->Startup(1, 30, 0))
        SendNetworkMessage(kOnFailedToConnectToMasterServer, -2);
    m_QueryPeer->AttachPlugin(&m_QueryPlugin);
    const CoreString host = AddressText(m_MasterServerAddress, false);
    if (m_QueryPeer->Connect(host.c_str(), m_MasterServerAddress.port, nullptr, 0, 0, 12, 500, 0))
        return;
    if (m_QueryPeer->NumberOfConnections() >= m_QueryPeer->GetMaximumNumberOfPeers())
        NetworkError(0, "Internal error while connecting to master server. Too many connected peers.");
    else
    {
        NetworkError(0, "Internal error while attempting to connect to master server.");
        SendNetworkMessage(kOnFailedToConnectToMasterServer, -3);
    }
}

void MasterServerInterface::ClearHost()
{
    m_RowID = -1;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_Registered = false;
}

// Removes the row while the link and the stored values still exist. ClearHost has to come last,
// since RemoveRow needs both the game type and the row ID that it wipes.
void MasterServerInterface::UnregisterHost()
{
    if (NetworkManager* manager = GetNetworkManagerPtr())
    {
        host::net::Peer* peer = manager->GetPeer();
        if (peer->IsConnected(m_MasterServerAddress))
            m_RegistrationPlugin->RemoveRow(m_GameType.c_str(), nullptr, 0, static_cast<uint32_t>(m_RowID), m_MasterServerAddress, false);
        if (manager->GetPeerType() == kServer)
            peer->DetachPlugin(m_RegistrationPlugin);
    }
    ClearHost();
}

// NetworkManager::Disconnect calls this before it shuts its own peer down and before it changes
// its peer type. Both matter to UnregisterHost, which sends the row removal over that peer and
// detaches the plugin only while the type is still kServer.
void MasterServerInterface::OnNetworkManagerDisconnect()
{
    UnregisterHost();
    m_QueryPeer->Shutdown(200);
    m_QueryPeer->DetachPlugin(&m_QueryPlugin);
}

// Runs once per manager update: it sends a host update when one is due, closes an idle query peer
// and then handles the packets waiting on the query peer. Packets on the manager's peer arrive
// through NetworkManager::ProcessPacket instead.
void MasterServerInterface::NetworkTick()
{
    if (m_QueryPeer == nullptr)
        return;
    const int64_t now = NetworkWallClockSeconds();
    // With the default rate of 10 and a row sent at second 100, the next check is made from second
    // 111. A rate of zero or less turns the periodic updates off.
    if (m_UpdateRate > 0 && m_Registered && now - m_LastHostUpdateTime > m_UpdateRate && m_GameName.size() >= 2 && !m_PendingRegister)
        SendHostUpdate();
    if (!m_QueryPeer->IsActive())
        return;
    // The link is kept open while a host is registered or registering. Otherwise, with the last
    // query at second 100, it closes at 121.
    if (!m_Registered && !m_PendingRegister && now > m_LastQueryTime + kQueryPeerIdleSeconds)
        m_QueryPeer->Shutdown(50);
    // The kit answers remote calls to the query peer itself; only the master server's messages come here.
    while (host::net::Packet* packet = m_QueryPeer->ReceiveHandlingRPCs())
    {
        HandleMasterServerMessage(*packet);
        m_QueryPeer->DeallocatePacket(packet);
    }
}

// Puts the object back to its starting state. Zeroing the address makes the next use look the
// master server up again, which also drops an earlier redirect.
void MasterServerInterface::NetworkQuit()
{
    m_QueryPeer->Shutdown(100);
    m_HostList.clear();
    m_MasterServerAddress.binaryAddress = 0;
    m_MasterServerAddress.port = kMasterServerPort;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_PendingRegister = m_PendingQuery = m_PendingHostUpdate = false;
    m_RowID = -1;
    m_Registered = false;
    m_UpdateRate = 10;
    m_IsDedicatedServer = false;
}

// Turns one row of a query answer into a HostData entry. A row that is too short, or lacks a name,
// address data, port or GUID text, is reported and skipped, so one bad row does not cost the rest
// of the list.
void MasterServerInterface::AppendHostRow(const std::vector<DatabaseCell>& row)
{
    // Cells 0 to 3 are the master server's own; a host's fields are cells 4 to 12.
    const auto hasText = [&](size_t i) { return !row[i].isEmpty && row[i].kind == DatabaseCell::kText; };
    // An empty cell reads as 0, which for the port is the same as missing and rejects the row.
    const auto number = [&](size_t i) { return row[i].isEmpty ? 0.0 : row[i].number; };
    // The size test has to come first, because the lambdas index the row without checking it.
    if (row.size() < kHostRowCells || !hasText(5) || row[9].isEmpty || row[9].text.empty() || number(10) == 0 || !hasText(12))
    {
        NetworkError(0, "Received malformed data in the host list from the master server\n");
        return;
    }
    HostData host;
    host.useNat = static_cast<int32_t>(number(4));
    // The type comes from the query that was asked, not from the row.
    host.gameType = m_GameType;
    host.gameName = CoreString(row[5].text.data(), row[5].text.size());
    host.connectedPlayers = static_cast<int32_t>(number(6));
    host.playerLimit = static_cast<int32_t>(number(7));
    host.passwordProtected = number(8) != 0;
    host.port = static_cast<int32_t>(number(10));
    if (hasText(11))
        host.comment = CoreString(row[11].text.data(), row[11].text.size());
    host.guid = CoreString(row[12].text.data(), row[12].text.size());
    const std::string& slots = row[9].text;
    // The addresses are packed in 16-byte slots, so 48 bytes hold up to three. The loop stops at
    // the first slot that begins with zero, and strnlen allows for a slot filled to its last byte
    // without a terminator. A size that is not a multiple of 16 leaves the host in the list
    // without addresses.
    if (slots.size() % kAddressSlotBytes != 0)
        NetworkError(0, "Malformed data inside IP information packet. Size was %f", static_cast<double>(slots.size()));
    else
        for (size_t at = 0; at < slots.size() && slots[at] != 0; at += kAddressSlotBytes)
            host.ip.emplace_back(CoreString(slots.data() + at, strnlen(slots.data() + at, kAddressSlotBytes)));
    m_HostList.push_back(std::move(host));
}

// Common entry for master server messages from both peers. The first byte selects the case, and
// the stream is moved past it so that a case reads its payload directly. An empty packet counts as
// message 0.
void MasterServerInterface::HandleMasterServerMessage(host::net::Packet& packet)
{
    const uint8_t id = packet.length > 0 ? packet.data[0] : 0;
    const CoreString sender = AddressText(packet.systemAddress);
    NetworkManager* manager = GetNetworkManagerPtr();
    BitStream in(packet.data, packet.length);
    in.IgnoreBits(8);
    switch (id)
    {
    case kKitConnectionAccepted:
        NetworkLog(1, 0, "Connected to master server at %s", sender.c_str());
        if (m_PendingRegister)
        {
            // The flag must go down before the call, because RegisterHost returns at once while it
            // is set.
            m_PendingRegister = false;
            // The strings are copied because RegisterHost assigns its arguments to these same
            // members; passing their own buffers would have them assigned from themselves.
            const CoreString type = m_GameType, name = m_GameName, comment = m_Comment;
            RegisterHost(type.c_str(), name.c_str(), comment.c_str());
        }
        if (m_PendingQuery)
        {
            // As with registration, QueryHostList returns early while the flag is up, and the type
            // is copied because it is assigned to m_GameType inside.
            m_PendingQuery = false;
            const CoreString type = m_GameType;
            QueryHostList(type.c_str());
        }
        if (m_PendingHostUpdate)
        {
            m_PendingHostUpdate = false;
            SendHostUpdate();
        }
        break;
    case kKitConnectionFailed:
        NetworkError(0, "Failed to connect to master server at %s", sender.c_str());
        SendNetworkMessage(kOnFailedToConnectToMasterServer, id);
        m_PendingRegister = m_PendingHostUpdate = m_Registered = false;
        break;
    case kKitAlreadyConnected:
        NetworkError(0, "Already connected to the master server, the server probably hasn't cleaned up because of an abrupt disconnection.");
        SendNetworkMessage(kOnFailedToConnectToMasterServer, id);
        m_PendingQuery = false;
        break;
    case kKitDisconnectionNotification:
        NetworkLog(1, 0, "Disconnected from master server");
        SendNetworkMessage(kOnDisconnectedFromMasterServer, id);
        m_PendingQuery = false;
        break;
    case kKitConnectionLost:
        if (manager && manager->GetPeerType() == kServer)
        {
            NetworkLog(1, 0, "Lost connection to master server, reconnecting and resending host info");
            // Clears the state of the dead link, after which SendHostUpdate finds no connection
            // and starts a new one. The accepted message then registers the stored host again.
            m_PendingRegister = m_PendingHostUpdate = m_Registered = false;
            SendHostUpdate();
        }
        else
        {
            NetworkError(0, "Connection with master server lost");
            SendNetworkMessage(kOnDisconnectedFromMasterServer, id);
            m_PendingQuery = false;
        }
        break;
    case kKitConnectionBanned:
        NetworkError(0, "Temporarily banned from the master server");
        SendNetworkMessage(kOnFailedToConnectToMasterServer, id);
        break;
    case 78:
    {
        NetworkLog(1, 0, "Incoming host list query response from master server.");
        host::net::DatabaseTable table;
        const bool decoded = host::net::DeserializeTable(in, table);
        // The old list goes away even when the answer cannot be decoded, so scripts that react to
        // event 4 see either the new hosts or an empty list.
        m_HostList.clear();
        if (decoded)
            for (const std::vector<DatabaseCell>& row : table.rows)
                AppendHostRow(row);
        SendNetworkMessage(kOnMasterServerEvent, 4);
        break;
    }
    case 79:
        NetworkError(0, "Unkown game type");
        break;
    case 80:
        NetworkError(0, "Incorrect master server password");
        break;
    case kNetMsgMasterServerIdentifier:
    {
        uint32_t rowID = 0;
        // A message too short for the number is dropped without an event. The ID kept below lets
        // later updates and the removal address this row.
        if (!in.Read(rowID))
            break;
        NetworkLog(1, 0, "Received identifier %u from master server", rowID);
        SendNetworkMessage(kOnMasterServerEvent, 3);
        m_RowID = static_cast<int32_t>(rowID);
        break;
    }
    case kNetMsgMasterServerRedirect:
    {
        SystemAddress newMaster, newFacilitator;
        // Both addresses are read into locals first, so a truncated redirect changes nothing.
        if (!ReadSystemAddress(in, newMaster) || !ReadSystemAddress(in, newFacilitator))
            break;
        // Kept because the member is overwritten below, while the host peer still has to close its
        // link to the old server.
        const SystemAddress previous = m_MasterServerAddress;
        if (manager)
        {
            manager->ChangeFacilitator(newFacilitator);
            manager->SetPreviousMasterServerAddress(previous);
        }
        // Must be set before the branches below, since SendHostUpdate and QueryHostList connect to
        // whatever this member holds.
        m_MasterServerAddress = newMaster;
        m_PendingRegister = m_PendingHostUpdate = m_Registered = false;
        if (manager && manager->GetPeerType() == kServer)
        {
            manager->GetPeer()->CloseConnection(previous, true, 0, host::net::kLowPriority);
            NetworkLog(1, 0, "Redirecting master server host updates to %s", AddressText(newMaster).c_str());
            NetworkLog(1, 0, "Changing facilitator location to %s", AddressText(newFacilitator).c_str());
            SendHostUpdate();
        }
        else
        {
            NetworkLog(1, 0, "Redirecting master server host list queries to %s", AddressText(newMaster).c_str());
            NetworkLog(1, 0, "Changing facilitator location to %s", AddressText(newFacilitator).c_str());
            // The query peer is still linked to the old server; it is shut down so that the new
            // query starts it again towards the new address.
            m_QueryPeer->Shutdown(200);
            m_QueryPeer->DetachPlugin(&m_QueryPlugin);
            const CoreString type = m_GameType;
            QueryHostList(type.c_str());
        }
        break;
    }
    case kNetMsgMasterServerText:
    {
        int32_t length = 0;
        // The length comes from the wire, so it must be positive and fit in the bytes still unread
        // before memory is reserved for it. A length of 5 with 4 bytes left is dropped.
        if (!in.Read(length) || length < 1 || static_cast<uint32_t>(length) > in.GetNumberOfUnreadBits() / 8)
            break;
        // One extra zero byte terminates the text, which arrives without a guaranteed terminator,
        // for the %s below.
        std::vector<char> text(static_cast<size_t>(length) + 1, 0);
        in.ReadBytes(text.data(), static_cast<size_t>(length));
        NetworkLogMessage(0, "Message from master server: %s", text.data());
        break;
    }
    default:
        NetworkError(0, "Unknown message from master server (%s) %d", sender.c_str(), id);
        break;
    }
}

MasterServerInterface* GetMasterServerInterfacePtr()
{
    return static_cast<MasterServerInterface*>(GetGameManagerByIndex(kMasterServerInterfaceSlot));
}

ORVIX_IMPLEMENT_CLASS(MasterServerInterface, false)
