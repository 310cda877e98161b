/*
 * Stands in for a network peer by logging calls, keeping copies of outgoing messages and serving
 * packets from an in-memory queue. InjectPacket fills that queue; Receive hands packets out raw,
 * while ReceiveHandlingRPCs passes remote calls to HandleRPCPacket, which looks up the handler by
 * name. WriteRPCPacket and HandleRPCPacket are two halves of one bit layout and must change
 * together, as must SerializeTable and DeserializeTable. The plug-in clients only count or
 * describe the requests made to them.
 */
#include "Host/Net/Peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

namespace host
{
namespace net
{
namespace
{
const uint8_t kRPCMessageId = 11;
// The writer cuts names at this length and the reader's buffer is one larger, so the longest
// written name still decodes with its terminator.
const uint32_t kMaxRPCNameLength = 255;
} // namespace

void SystemAddress::ToString(bool withPort, char* out) const
{
    in_addr a;
    a.s_addr = binaryAddress;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof(text));
    // 22 fits the longest result: 15 characters of address, a colon, 5 port digits and the
    // terminator.
    if (withPort)
        snprintf(out, 22, "%s:%u", text, static_cast<unsigned>(port));
    else
        snprintf(out, 22, "%s", text);
}

bool SystemAddress::SetBinaryAddress(const char* text)
{
    // Parsing goes into a local so that a failure leaves binaryAddress alone; the port is not
    // touched either way.
    in_addr a;
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1)
        return false;
    binaryAddress = a.s_addr;
    return true;
}

// The largest 64-bit value has 20 decimal digits, plus the terminator.
void PeerGUID::ToString(char* out) const { snprintf(out, 21, "%" PRIu64, g); }

bool NatPunchthroughClient::OpenNAT(PeerGUID, SystemAddress)
{
    ++openCalls;
    return false;
}

void NatTypeDetectionClient::DetectNATType(SystemAddress) { ++detectCalls; }

namespace
{
std::string VersionText(const uint8_t* version)
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]);
}
} // namespace

void SerializeTable(const DatabaseTable& table, BitStream& out)
{
    out.Write(static_cast<uint32_t>(table.rows.size()));
    for (const std::vector<DatabaseCell>& row : table.rows)
    {
        // Column names are not written, so a table read back has cells with an empty columnName.
        out.Write(static_cast<uint16_t>(row.size()));
        for (const DatabaseCell& cell : row)
        {
            if (cell.isEmpty)
            {
                out.Write(DatabaseTable::kEmptyCell);
                continue;
            }
            out.Write(static_cast<uint8_t>(cell.kind));
            if (cell.kind == DatabaseCell::kNumber)
            {
                // The double travels as its 64-bit pattern, so the stream's big-endian order
                // applies and no precision is lost.
                uint64_t bits = 0;
                memcpy(&bits, &cell.number, sizeof bits);
                out.Write(bits);
            }
            else
            {
                out.Write(static_cast<uint32_t>(cell.text.size()));
                out.WriteBytes(cell.text.data(), cell.text.size());
            }
        }
    }
}

namespace
{
bool ReadCell(BitStream& in, DatabaseCell& cell)
{
    uint8_t kind = 0;
    if (!in.Read(kind))
        return false;
    // This test must precede the range check, since 0xFF would fail it. The cell keeps its
    // defaults, among them isEmpty set.
    if (kind == DatabaseTable::kEmptyCell)
        return true;
    if (kind > DatabaseCell::kBinary)
        return false;
    cell.kind = kind;
    cell.isEmpty = false;
    if (kind == DatabaseCell::kNumber)
    {
        uint64_t bits = 0;
        if (!in.Read(bits))
            return false;
        memcpy(&cell.number, &bits, sizeof bits);
        return true;
    }
    uint32_t length = 0;
    // A length beyond the bytes left is refused before anything is allocated for it.
    if (!in.Read(length) || length > in.GetNumberOfUnreadBits() / 8)
        return false;
    cell.text.resize(length);
    return in.ReadBytes(cell.text.data(), length);
}
} // namespace

bool DeserializeTable(BitStream& in, DatabaseTable& table)
{
    table.rows.clear();
    uint32_t rowCount = 0;
    if (!in.Read(rowCount))
        return false;
    // The row count is not used to reserve memory. Each row needs at least its 16-bit cell count,
    // so an inflated rowCount fails as soon as the stream runs out.
    for (uint32_t r = 0; r < rowCount; ++r)
    {
        uint16_t cellCount = 0;
        // Every cell takes at least its kind byte, so a count beyond the bytes left cannot be real.
        bool ok = in.Read(cellCount) && cellCount <= in.GetNumberOfUnreadBits() / 8;
        std::vector<DatabaseCell> row(ok ? cellCount : 0);
        for (size_t c = 0; ok && c < row.size(); ++c)
            ok = ReadCell(in, row[c]);
        if (!ok)
        {
            table.rows.clear();
            return false;
        }
        table.rows.push_back(std::move(row));
    }
    return true;
}

namespace
{
std::string Destination(const char* password, uint32_t passwordLength, SystemAddress server, bool broadcast)
{
    char to[22];
    server.ToString(true, to);
    // Only the presence of a password is noted, never its text. Either a pointer or a nonzero
    // length counts, so a half-filled pair shows up in the record too.
    return std::string(password != nullptr || passwordLength != 0 ? " password" : "") + " to " + to + (broadcast ? " broadcast" : "");
}
} // namespace

void LightweightDatabaseClient::UpdateRow(const uint8_t* version, const char* table, const char* password, uint32_t passwordLength,
    int32_t rowMode, bool hasRowId, uint32_t rowId, const DatabaseCell*, uint32_t cellCount, SystemAddress server, bool broadcast)
{
    // The cell contents are ignored and only their count is logged. The table name must not be
    // null, because a std::string is built from it.
    calls.push_back("UpdateRow v" + VersionText(version) + " " + std::string(table) + " mode " + std::to_string(rowMode) + " cells " +
        std::to_string(cellCount) + (hasRowId ? " row " + std::to_string(rowId) : std::string(" new")) +
        Destination(password, passwordLength, server, broadcast));
}

void LightweightDatabaseClient::QueryTable(const uint8_t* version, const char* table, const char* password, uint32_t passwordLength,
    const char** columns, uint32_t columnCount, const DatabaseFilter* filters, uint32_t filterCount, const uint32_t* rowIds,
    uint32_t rowIdCount, SystemAddress server, bool broadcast)
{
    // Each part appears when its pointer or its count is set: null columns and filters with two
    // row ids give just " rows 2".
    std::string subset;
    if (columns != nullptr || columnCount != 0)
        subset += " columns " + std::to_string(columnCount);
    if (filters != nullptr || filterCount != 0)
        subset += " filters " + std::to_string(filterCount);
    if (rowIds != nullptr || rowIdCount != 0)
        subset += " rows " + std::to_string(rowIdCount);
    calls.push_back("QueryTable v" + VersionText(version) + " " + std::string(table) + subset + Destination(password, passwordLength, server, broadcast));
}

void LightweightDatabaseClient::RemoveRow(const char* table, const char* password, uint32_t passwordLength, uint32_t rowId, SystemAddress server,
    bool broadcast)
{
    calls.push_back("RemoveRow " + std::string(table) + " row " + std::to_string(rowId) + Destination(password, passwordLength, server, broadcast));
}

Peer::~Peer()
{
    // Frees packets still queued; those already handed out by Receive belong to the caller.
    for (Packet* p : m_Incoming)
        DeallocatePacket(p);
}

bool Peer::Startup(uint16_t, int32_t, uint16_t)
{
    Record("Startup");
    return false;
}

void Peer::Shutdown(uint32_t, uint8_t, int32_t) { Record("Shutdown"); }

Packet* Peer::Receive()
{
    if (m_Incoming.empty())
        return nullptr;
    Packet* p = m_Incoming.front();
    // Taking from the front keeps injection order, and removal passes ownership to the caller, so
    // the destructor will not free the packet again.
    m_Incoming.erase(m_Incoming.begin());
    return p;
}

Packet* Peer::ReceiveHandlingRPCs()
{
    while (Packet* p = Receive())
    {
        // Length is tested first because an empty packet has no id byte to inspect. Packets that
        // are not remote calls go to the caller, who must free them.
        if (p->length == 0 || p->data[0] != kRPCMessageId)
            return p;
        // The error text is dropped here, and the packet is freed whether or not the call
        // succeeded. The loop then goes on to the next one.
        HandleRPCPacket(p->data, p->length, p->systemAddress);
        DeallocatePacket(p);
    }
    return nullptr;
}

void Peer::DeallocatePacket(Packet* packet)
{
    if (packet == nullptr)
        return;
    // Matches the array allocation in InjectPacket, which makes one even for a zero-length packet.
    delete[] packet->data;
    delete packet;
}

void Peer::RegisterRPC(const char* name, RPCFunction function)
{
    // Names and functions are parallel vectors joined by index, so both must grow together. If a
    // name is registered twice, the lookup finds the first.
    m_RPCNames.emplace_back(name);
    m_RPCFunctions.push_back(function);
}

void Peer::SetOccasionalPing(bool) { Record("SetOccasionalPing"); }

bool Peer::Connect(const char* host, uint16_t port, const char* password, int32_t passwordLength, uint32_t, uint32_t, uint32_t, uint32_t)
{
    Record("Connect");
    ConnectRequest request;
    request.host = host ? host : "";
    request.port = port;
    // The password is copied by length, so it may contain zero bytes; a null pointer or a length
    // of zero or less leaves it empty.
    if (password && passwordLength > 0)
        request.password.assign(password, static_cast<size_t>(passwordLength));
    // The request is kept even when refused. Accepting it does not make IsConnected true; only
    // SetConnectedForTesting changes that.
    m_Connects.push_back(request);
    return m_AcceptsConnects;
}

void Peer::SetConnectedForTesting(SystemAddress address, bool connected)
{
    // Removing the address first keeps it listed at most once, however often it is set.
    m_Connected.erase(std::remove(m_Connected.begin(), m_Connected.end(), address), m_Connected.end());
    if (connected)
        m_Connected.push_back(address);
}

void Peer::CloseConnection(SystemAddress, bool, uint8_t, int32_t) { Record("CloseConnection"); }

bool Peer::IsConnected(SystemAddress target, bool, bool) const
{
    return std::find(m_Connected.begin(), m_Connected.end(), target) != m_Connected.end();
}

bool Peer::Send(const BitStream& stream, int32_t priority, int32_t reliability, uint8_t channel, SystemAddress to, bool broadcast)
{
    SentMessage m;
    // The copy outlives the caller's stream. Bytes are whole while bits holds the exact count: 38
    // bits are stored as 5 bytes, the last padded with zeros.
    m.bytes.assign(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
    m.bits = stream.GetNumberOfBitsUsed();
    m.to = to;
    m.priority = priority;
    m.reliability = reliability;
    m.channel = channel;
    m.broadcast = broadcast;
    // Stored before the accept flag is consulted, so refused messages are visible too; RPC relies
    // on this entry existing.
    m_Sent.push_back(std::move(m));
    return m_AcceptsSends;
}

void Peer::WriteRPCPacket(const char* name, const uint8_t* parameters, uint32_t bitCount, const uint64_t* timestamp, BitStream& out)
{
    // Layout: id byte, encoded name, timestamp flag, optional 64-bit timestamp, 32-bit parameter
    // bit count, then the parameter bits.
    out.Write(kRPCMessageId);
    EncodeString(name, kMaxRPCNameLength, out);
    out.WriteBit(timestamp != nullptr);
    if (timestamp)
        out.Write(*timestamp);
    out.Write(bitCount);
    // The fields before this rarely end on a byte boundary, so parameters are copied bit by bit.
    // With bitCount 0 the pointer is not read.
    for (uint32_t i = 0; i < bitCount; ++i)
        out.WriteBit((parameters[i / 8] & (0x80u >> (i % 8))) != 0);
}

bool Peer::RPC(const char* name, const uint8_t* parameters, uint32_t bitCount, int32_t priority, int32_t reliability, uint8_t channel,
    SystemAddress to, bool broadcast, const uint64_t* timestamp, const BitStream* relayHeader)
{
    BitStream packet;
    // The header goes in as whole bytes, including any zero padding, so the call's id starts on a
    // byte boundary.
    if (relayHeader)
        packet.WriteBytes(relayHeader->GetData(), relayHeader->GetNumberOfBytesUsed());
    WriteRPCPacket(name, parameters, bitCount, timestamp, packet);
    Send(packet, priority, reliability, channel, to, broadcast);
    // Send has just appended this entry, so back() is this call; the lines below add what the raw
    // bytes do not show directly.
    SentMessage& m = m_Sent.back();
    m.rpcName = name;
    m.hasTimestamp = timestamp != nullptr;
    m.timestamp = timestamp ? *timestamp : 0;
    return m_AcceptsSends;
}

const char* Peer::HandleRPCPacket(const uint8_t* data, uint32_t length, SystemAddress sender)
{
    BitStream in(data, length);
    uint8_t id = 0;
    char name[kMaxRPCNameLength + 1] = "";
    bool hasTimestamp = false;
    uint64_t timestamp = 0;
    uint32_t bits = 0;
    // The tests run in wire order, each depending on the reads before it. The timestamp is read
    // only when flagged, and the bit count is checked against what is left before the copy below.
    if (!in.Read(id) || id != kRPCMessageId || !DecodeString(name, sizeof(name), in) || !in.ReadBit(hasTimestamp) ||
        (hasTimestamp && !in.Read(timestamp)) || !in.Read(bits) || bits > in.GetNumberOfUnreadBits())
        return "Malformed remote procedure call packet.";
    auto it = std::find(m_RPCNames.begin(), m_RPCNames.end(), name);
    if (it == m_RPCNames.end())
        return "Remote procedure call to an unregistered function.";
    // Repacks the parameters from bit 0, as handlers get a plain byte pointer. For a 4-letter
    // ASCII name without timestamp they start at bit 8 + 16 + 1 + 28 + 1 + 32 = 86, inside a byte.
    BitStream payload;
    for (uint32_t i = 0; i < bits; ++i)
    {
        bool bit = false;
        in.ReadBit(bit);
        payload.WriteBit(bit);
    }
    RPCParameters p;
    // This points into the local payload, so it is valid only until the handler returns. A handler
    // that needs the data later must copy it.
    p.input = payload.GetData();
    p.numberOfBitsOfData = bits;
    p.sender = sender;
    p.remoteTimestamp = timestamp;
    p.recipient = this;
    m_RPCFunctions[static_cast<size_t>(it - m_RPCNames.begin())](&p);
    return nullptr;
}

void Peer::SetIncomingPassword(const char* password, int32_t length)
{
    // A null pointer or a length of zero or less clears the stored password.
    m_IncomingPassword.assign(password ? password : "", password && length > 0 ? static_cast<size_t>(length) : 0);
}

void Peer::DisableSecurity() { Record("DisableSecurity"); }

void Peer::AttachPlugin(PeerPlugin* plugin)
{
    // Null and repeated plug-ins are ignored. The list holds plain pointers that the peer does not
    // delete, so their owner keeps that duty.
    if (plugin && !HasPlugin(plugin))
        m_Plugins.push_back(plugin);
}

void Peer::DetachPlugin(PeerPlugin* plugin) { m_Plugins.erase(std::remove(m_Plugins.begin(), m_Plugins.end(), plugin), m_Plugins.end()); }

bool Peer::HasPlugin(const PeerPlugin* plugin) const { return std::find(m_Plugins.begin(), m_Plugins.end(), plugin) != m_Plugins.end(); }

void Peer::InjectPacket(const uint8_t* data, uint32_t length, SystemAddress sender, PeerGUID guid)
{
    Packet* p = new Packet;
    p->systemAddress = sender;
    p->guid = guid;
    p->length = length;
    p->bitSize = length * 8;
    // At least one byte is allocated so data is non-null even for an empty packet. The caller's
    // buffer is copied and can be reused at once.
    p->data = new uint8_t[length ? length : 1];
    std::copy(data, data + length, p->data);
    m_Incoming.push_back(p);
}

Peer* CreatePeerInstance() { return new Peer; }
// The destructor also frees packets still queued; deleting null does nothing.
void DestroyPeerInstance(Peer* peer) { delete peer; }

void SleepMilliseconds(uint32_t ms)
{
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace net
} // namespace host
