#pragma once
// The networking kit's peer, addresses, packets and plug-ins. This peer never starts: no socket is opened,
// start-up and connects are refused (a test may have connects accepted; nothing is dialled even then),
// IsActive stays false and Receive hands out only packets a test put in.
// Every call is recorded, and every message or remote call offered for sending is kept, so that tests can
// see what the engine would have put on the wire.
#include <cstdint>
#include <string>
#include <vector>

#include "Host/Net/BitStream.h"

namespace host
{
namespace net
{
struct SystemAddress
{
    uint32_t binaryAddress = 0xFFFFFFFFu; // network byte order, as the socket layer keeps it
    uint16_t port = 0xFFFF;

    bool operator==(const SystemAddress& o) const { return binaryAddress == o.binaryAddress && port == o.port; }
    bool operator!=(const SystemAddress& o) const { return !(*this == o); }
    // Dotted IPv4 text, with ":port" when asked; out holds at least 22 characters.
    void ToString(bool withPort, char* out) const;
    // Parses dotted IPv4 text; false leaves the address as it was.
    bool SetBinaryAddress(const char* text);
};
inline constexpr SystemAddress kUnassignedSystemAddress{};

struct PeerGUID
{
    uint64_t g = ~0ull;
    uint16_t systemIndex = 0xFFFF;

    bool operator==(const PeerGUID& o) const { return g == o.g; }
    // Decimal text; out holds at least 21 characters.
    void ToString(char* out) const;
};
inline constexpr PeerGUID kUnassignedPeerGUID{};

struct Packet
{
    SystemAddress systemAddress;
    PeerGUID guid;
    uint32_t length = 0;
    uint32_t bitSize = 0;
    uint8_t* data = nullptr;
};

enum PacketPriority : int32_t { kSystemPriority = 0, kHighPriority = 1, kMediumPriority = 2, kLowPriority = 3 };
enum PacketReliability : int32_t { kUnreliable = 0, kUnreliableSequenced = 1, kReliable = 2, kReliableOrdered = 3 };

class Peer;
struct RPCParameters
{
    const uint8_t* input = nullptr;
    uint32_t numberOfBitsOfData = 0;
    SystemAddress sender;
    uint64_t remoteTimestamp = 0;
    Peer* recipient = nullptr;
};
typedef void (*RPCFunction)(RPCParameters* parameters);

class PeerPlugin
{
public:
    virtual ~PeerPlugin() = default;
};

class NatPunchthroughClient : public PeerPlugin
{
public:
    // Nothing to punch through to: refused.
    bool OpenNAT(PeerGUID target, SystemAddress facilitator);
    uint32_t openCalls = 0;
};

class NatTypeDetectionClient : public PeerPlugin
{
public:
    void DetectNATType(SystemAddress server);
    uint32_t detectCalls = 0;
};

struct DatabaseCell
{
    enum Kind : int32_t { kNumber = 0, kText = 1, kBinary = 2 };
    std::string columnName;
    int32_t kind = kNumber;
    bool isEmpty = true;
    double number = 0;
    std::string text; // text or raw bytes
};

// A table-query reply: rows of cells in column order. Its wire form is the stand-in's own: a row count
// (32 bits), then per row a cell count (16 bits) and per cell a kind byte (kEmptyCell for an empty cell)
// followed by a number's 64-bit pattern, or by a 32-bit length and that many bytes of text or raw data.
struct DatabaseTable
{
    static constexpr uint8_t kEmptyCell = 0xFF;
    std::vector<std::vector<DatabaseCell>> rows;
};
void SerializeTable(const DatabaseTable& table, BitStream& out);
// False, with the table emptied, when the bytes end early or a cell's kind or length is impossible.
bool DeserializeTable(BitStream& in, DatabaseTable& table);

// A filter of a table query; the callers here never pass one.
struct DatabaseFilter;

class LightweightDatabaseClient : public PeerPlugin
{
public:
    // The three table operations with the kit's arguments; each is recorded (with what differs from no
    // password, no subset and no broadcast) and refused, as no master server is reached. Updates and
    // queries carry the caller's 3-byte protocol version. Row mode 1 updates the row or adds it.
    void UpdateRow(const uint8_t* version, const char* table, const char* password, uint32_t passwordLength, int32_t rowMode, bool hasRowId,
        uint32_t rowId, const DatabaseCell* cells, uint32_t cellCount, SystemAddress server, bool broadcast);
    void QueryTable(const uint8_t* version, const char* table, const char* password, uint32_t passwordLength, const char** columns,
        uint32_t columnCount, const DatabaseFilter* filters, uint32_t filterCount, const uint32_t* rowIds, uint32_t rowIdCount,
        SystemAddress server, bool broadcast);
    void RemoveRow(const char* table, const char* password, uint32_t passwordLength, uint32_t rowId, SystemAddress server, bool broadcast);
    std::vector<std::string> calls;
};

class Peer
{
public:
    struct SentMessage
    {
        std::vector<uint8_t> bytes;
        uint32_t bits = 0;
        std::string rpcName; // empty for a plain message
        SystemAddress to;
        int32_t priority = 0;
        int32_t reliability = 0;
        uint8_t channel = 0;
        bool broadcast = false;
        bool hasTimestamp = false;
        uint64_t timestamp = 0;
    };

    ~Peer();

    bool Startup(uint16_t maxConnections, int32_t threadSleepMs, uint16_t port);
    void Shutdown(uint32_t blockMs, uint8_t channel = 0, int32_t priority = kLowPriority);
    bool IsActive() const { return m_Active; }
    // The next packet put in by InjectPacket, or null; hand it back with DeallocatePacket.
    Packet* Receive();
    void DeallocatePacket(Packet* packet);
    // The receive for a peer that leaves remote calls to the kit: a remote-call packet is handled (an
    // unknown or malformed one dropped) and never handed out.
    Packet* ReceiveHandlingRPCs();

    void RegisterRPC(const char* name, RPCFunction function);
    void SetOccasionalPing(bool on);
    bool Connect(const char* host, uint16_t port, const char* password, int32_t passwordLength, uint32_t socketIndex = 0,
        uint32_t attempts = 12, uint32_t msBetweenAttempts = 500, uint32_t timeoutMs = 0);
    void CloseConnection(SystemAddress target, bool sendNotice, uint8_t channel = 0, int32_t priority = kLowPriority);
    bool IsConnected(SystemAddress target, bool includeInProgress = false, bool includeDisconnecting = false) const;
    bool Send(const BitStream& stream, int32_t priority, int32_t reliability, uint8_t channel, SystemAddress to, bool broadcast);
    // A named remote call; relayHeader (may be null) is sent in front of it, as the proxy relay needs.
    bool RPC(const char* name, const uint8_t* parameters, uint32_t bitCount, int32_t priority, int32_t reliability, uint8_t channel,
        SystemAddress to, bool broadcast, const uint64_t* timestamp, const BitStream* relayHeader = nullptr);
    // Decodes one of our remote-call packets (message 11) and calls its handler; an error text, or null.
    const char* HandleRPCPacket(const uint8_t* data, uint32_t length, SystemAddress sender);

    SystemAddress GetInternalID() const { return kUnassignedSystemAddress; }
    SystemAddress GetExternalID(SystemAddress) const { return kUnassignedSystemAddress; }
    void SetIncomingPassword(const char* password, int32_t length);
    int32_t GetIncomingPasswordLength() const { return static_cast<int32_t>(m_IncomingPassword.size()); }
    void DisableSecurity();
    void AttachPlugin(PeerPlugin* plugin);
    void DetachPlugin(PeerPlugin* plugin);
    bool HasPlugin(const PeerPlugin* plugin) const;
    uint16_t NumberOfConnections() const { return 0; }
    uint16_t GetMaximumNumberOfPeers() const { return 0; }

    // The remote-call packet Peer::RPC writes, for tests that feed one back.
    static void WriteRPCPacket(const char* name, const uint8_t* parameters, uint32_t bitCount, const uint64_t* timestamp, BitStream& out);

    // For tests.
    struct ConnectRequest
    {
        std::string host;
        uint16_t port = 0;
        std::string password;
    };
    void SetAcceptsConnects(bool accepts) { m_AcceptsConnects = accepts; }
    const std::vector<ConnectRequest>& Connects() const { return m_Connects; }
    // Makes IsConnected count the address as connected, or not.
    void SetConnectedForTesting(SystemAddress address, bool connected);
    void InjectPacket(const uint8_t* data, uint32_t length, SystemAddress sender, PeerGUID guid = kUnassignedPeerGUID);
    void SetAcceptsSends(bool accepts) { m_AcceptsSends = accepts; }
    // A peer that pretends to run, so the paths behind IsActive can be driven.
    void SetActiveForTesting(bool active) { m_Active = active; }
    const std::vector<SentMessage>& Sent() const { return m_Sent; }
    void ClearSent() { m_Sent.clear(); }
    const std::vector<std::string>& Calls() const { return m_Calls; }
    const std::vector<std::string>& RegisteredRPCs() const { return m_RPCNames; }
    size_t PendingPackets() const { return m_Incoming.size(); }

private:
    void Record(const char* call) { m_Calls.emplace_back(call); }

    std::vector<Packet*> m_Incoming;
    std::vector<SentMessage> m_Sent;
    std::vector<std::string> m_Calls;
    std::vector<std::string> m_RPCNames;
    std::vector<RPCFunction> m_RPCFunctions;
    std::vector<PeerPlugin*> m_Plugins;
    std::string m_IncomingPassword;
    std::vector<ConnectRequest> m_Connects;
    std::vector<SystemAddress> m_Connected;
    bool m_AcceptsConnects = false;
    bool m_AcceptsSends = false;
    bool m_Active = false;
};

Peer* CreatePeerInstance();
void DestroyPeerInstance(Peer* peer);
// The kit's zero-length sleep: a yield.
void SleepMilliseconds(uint32_t ms);
} // namespace net
} // namespace host
