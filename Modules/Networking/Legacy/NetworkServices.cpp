/*
 * Looks up service hosts and the device's own addresses, times one ICMP echo, and runs a
 * connection test against an outside tester, with clocks and hosts that callers can replace. A
 * ping lives in a reference-counted PingTime: PingThread copies the address out under its mutex,
 * does the network work unlocked and publishes the outcome under the mutex again. A connection
 * test is created and then polled through ConnectionTesterUpdate, which starts the request once
 * the tester accepts the connection and turns packets and the timeout into a status. Setting test
 * to kNone ends it, and later polls return the stored status.
 */
#include "Modules/Networking/Legacy/NetworkServices.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Managers/TimeManager.h"

namespace
{
double (*s_Realtime)() = nullptr;
int64_t (*s_WallSeconds)() = nullptr;
CoreString s_MasterServerHost("127.0.0.1");
CoreString s_ProxyHost("127.0.0.1");
// Any routable address will do: connecting a datagram socket only picks the route, nothing is sent. A
// loopback address would pick the loopback interface and every device would answer 127.0.0.1.
const char kDefaultLocalAddressProbe[] = "198.51.100.1";
CoreString s_LocalAddressProbe(kDefaultLocalAddressProbe);
const int32_t kTestTimeoutSeconds = 60;
const uint32_t kMaxInterfaceAddresses = 10;
const size_t kAddressSlot = 16;

void SystemError(const char* text) { fprintf(stderr, "%s: %s\n", text, strerror(errno)); }

// Shared ending for a test that gave no answer: status -2 is what ConnectionTesterUpdate goes on
// returning, since kNone stops it from reading packets on later calls.
void EndTest(ConnectionTester& tester)
{
    tester.status = -2;
    tester.test = ConnectionTester::kNone;
    tester.peer->Shutdown(200);
}
} // namespace

const char* kNetworkDefaultMasterServerHost = "master server";
const char* kNetworkDefaultProxyHost = "proxy";

double NetworkRealtimeSinceStartup() { return s_Realtime ? s_Realtime() : TimeManagerGetRealtimeSinceStart(); }
int64_t NetworkWallClockSeconds() { return s_WallSeconds ? s_WallSeconds() : static_cast<int64_t>(time(nullptr)); }

void SetNetworkClocks(double (*realtime)(), int64_t (*wallSeconds)())
{
    s_Realtime = realtime;
    s_WallSeconds = wallSeconds;
}

void SetNetworkServiceHosts(const char* masterServer, const char* proxy)
{
    s_MasterServerHost = masterServer ? masterServer : "";
    s_ProxyHost = proxy ? proxy : "";
}

void SetLocalAddressProbe(const char* ipv4) { s_LocalAddressProbe = ipv4 ? ipv4 : kDefaultLocalAddressProbe; }

bool ResolveDefaultHost(const char* which, host::net::SystemAddress& address)
{
    // Compares pointers, not text: kNetworkDefaultProxyHost itself picks the proxy, and a
    // different pointer, even to equal text, picks the master server.
    const CoreString& host = which == kNetworkDefaultProxyHost ? s_ProxyHost : s_MasterServerHost;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    // The hints ask for AF_INET alone, so the first result can be read as a sockaddr_in. The
    // address is already in network byte order and is stored that way; the port is left alone.
    address.binaryAddress = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

void GetInterfaceAddresses(dynamic_array<char>& slots)
{
    slots.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        SystemError("Error getting interface addresses");
        return;
    }
    uint32_t count = 0;
    // The limit counts stored addresses, not interfaces looked at, so skipped entries such as
    // loopback or IPv6 ones use up none of the 10 places.
    for (ifaddrs* i = list; i && count < kMaxInterfaceAddresses; i = i->ifa_next)
    {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0)
            continue;
        char text[kAddressSlot] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text)) == nullptr)
        {
            ConsolePrint("%s: inet_ntop failed!\n", i->ifa_name);
            continue;
        }
        if (strcmp(text, "127.0.0.1") == 0)
            continue;
        // Copies all 16 bytes, zeros included, so slot n starts at byte 16 * n and can be read as
        // a C string: with two addresses the array holds 32 bytes.
        for (char c : text)
            slots.push_back(c);
        ++count;
    }
    freeifaddrs(list);
}

// Asks the routing table which local address would be used to reach the probe: after connect,
// getsockname reports the source address the system picked. If that fails, the first address from
// GetInterfaceAddresses is used, and with none the result stays 0.0.0.0.
CoreString GetLocalIP()
{
    CoreString result("0.0.0.0");
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd <= 0)
    {
        SystemError("GetLocalIP: Error setting socket");
        if (fd == 0)
            close(fd);
        return result;
    }
    sockaddr_in probe = {};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(80);
    inet_pton(AF_INET, s_LocalAddressProbe.c_str(), &probe.sin_addr);
    sockaddr_in local = {};
    socklen_t length = sizeof(local);
    bool found = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof(probe)) != 0)
        SystemError("GetLocalIP: Error during connect");
    else if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        SystemError("GetLocalIP: Error using getsockname");
    else
    {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
        result = text;
        found = true;
    }
    if (!found)
    {
        dynamic_array<char> slots(kMemTempAlloc);
        GetInterfaceAddresses(slots);
        if (!slots.empty())
            result = CoreString(slots.data());
    }
    close(fd);
    return result;
}

// --- Ping ----------------------------------------------------------------------------------------------

PingTime* CreatePingTime(const char* address)
{
    PingTime* ping = new PingTime;
    ping->address = address ? address : "";
    return ping;
}

void RetainPingTime(PingTime* ping) { ping->references.fetch_add(1, std::memory_order_relaxed); }

void ReleasePingTime(PingTime* ping)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // Acquire-release order makes the other holders' writes visible before the delete.
    if (ping && ping->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete ping;
}

// The identifier and sequence fields stay zero, and byte 63 stays zero as well because the fill
// covers bytes 8 to 62.
void BuildEchoRequest(uint8_t (&packet)[64], bool ipv6)
{
    memset(packet, 0, sizeof(packet));
    packet[0] = ipv6 ? 128 : 8;
    memset(packet + 8, 'X', 55);
    if (ipv6)
        return; // the system fills in the checksum
    // Internet checksum: the packet is summed as big-endian 16-bit words while its own checksum
    // field is still zero, carries are folded back in, and the result is inverted. Here the sum is
    // 0x9B148, which folds to 0xB151 and inverts to 0x4EAE, giving bytes 0x4E and 0xAE.
    uint32_t sum = 0;
    for (size_t i = 0; i < sizeof(packet); i += 2)
        sum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    packet[2] = static_cast<uint8_t>(checksum >> 8);
    packet[3] = static_cast<uint8_t>(checksum);
}

// Blocks on the name lookup and on the reply, so it belongs on a worker thread. Each failing step
// breaks out of the one-pass loop to the shared cleanup, which closes the socket, frees the lookup
// result and gives up the reference.
void PingThread(PingTime* ping, int32_t debugLevel)
{
    auto PingError = [debugLevel](const char* text) {
        if (debugLevel >= 0)
            ReportLogMessage(text, 0, __FILE__, __LINE__, kLogModeError, 0);
    };
    CoreString address;
    {
        // The mutex is held just for this reset and for publishing the result, so a reader isn't
        // blocked during the lookup or the wait for a reply.
        std::lock_guard<std::mutex> lock(ping->mutex);
        ping->time = -1;
        ping->done = false;
        address = ping->address;
    }
    addrinfo* result = nullptr;
    int fd = -1;
    int32_t time = -1;
    // Only a refused connect and a finished exchange (answered or timed out) mark the ping done; the other
    // failures leave it not done, with no time.
    bool done = false;
    do
    {
        if (address.empty())
        {
            PingError("No IP present in PingTime structure.");
            break;
        }
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        if (getaddrinfo(address.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        {
            PingError("Incorrectly formatted IP address.");
            break;
        }
        const bool ipv6 = result->ai_family == AF_INET6;
        if (ipv6 && IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr))
        {
            PingError("Ping address is IPv4 mapped to IPv6, but we do not handle mapped addresses.");
            break;
        }
        fd = socket(result->ai_family, SOCK_DGRAM, ipv6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP));
        if (fd < 0)
        {
            PingError("Cannot open socket");
            break;
        }
        int buffer = 61440;
        // recv gives up after one second, so a host that doesn't answer ends the ping with done
        // set and time still -1.
        timeval timeout = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0)
        {
            PingError("Ping: Error setting socket options");
            break;
        }
        if (connect(fd, result->ai_addr, result->ai_addrlen) != 0)
        {
            SystemError("Ping: Error during connect");
            done = true;
            break;
        }
        uint8_t packet[64];
        BuildEchoRequest(packet, ipv6);
        const uint64_t start = host::net::GetTimeMS();
        if (send(fd, packet, sizeof(packet), 0) < static_cast<ssize_t>(sizeof(packet)))
        {
            SystemError("Ping: Error sending ICMP packet");
            break;
        }
        uint8_t reply[64];
        const ssize_t received = recv(fd, reply, sizeof(reply), 0);
        if (received < 0)
            SystemError("Ping: Error receiving ICMP packet response. Possibly a timeout.");
        else if (received == 0)
        {
            ConsolePrint("Ping: Nothing to receive");
            break;
        }
        else
            time = static_cast<int32_t>(host::net::GetTimeMS() - start);
        done = true;
    } while (false);
    if (fd >= 0 && close(fd) != 0)
        SystemError("Ping: Error closing socket");
    if (result)
        freeaddrinfo(result);
    if (done)
    {
        std::lock_guard<std::mutex> lock(ping->mutex);
        ping->time = time;
        ping->done = true;
    }
    // May delete the ping if the other holders have let go already, so nothing may touch it
    // afterwards.
    ReleasePingTime(ping);
}

// --- Connection tester -------------------------------------------------------------------------------

ConnectionTester* ConnectionTesterCreate(int32_t test, const host::net::SystemAddress& testerAddress)
{
    ConnectionTester* tester = new ConnectionTester;
    tester->test = test;
    tester->peer = host::net::CreatePeerInstance();
    tester->natPunchthrough = new host::net::NatPunchthroughClient;
    tester->natTypeDetection = new host::net::NatTypeDetectionClient;
    tester->peer->AttachPlugin(tester->natTypeDetection);
    tester->testerAddress = testerAddress;
    // The timeout runs from creation, so time spent connecting counts towards it.
    tester->startTime = NetworkWallClockSeconds();
    return tester;
}

// Called from ConnectionTesterUpdate when the connection is accepted or already exists. The NAT
// type test is left to the plugin, whose answer comes back as a packet; the other kind sends the
// tester the game's local port, 0 without a manager, to try from outside.
void ConnectionTesterStartTest(ConnectionTester& tester)
{
    if (tester.test == ConnectionTester::kNatType)
    {
        NetworkLog(1, 0, "Starting NAT connection test.");
        tester.natTypeDetection->DetectNATType(tester.testerAddress);
        return;
    }
    const NetworkManager* manager = GetNetworkManagerPtr();
    const int32_t port = manager ? manager->GetLocalPort() : 0;
    host::net::BitStream request;
    request.Write(kNetMsgConnectionTestRequest);
    request.Write(port);
    tester.peer->Send(request, host::net::kHighPriority, host::net::kReliable, 0, tester.testerAddress, false);
    NetworkLog(1, 0, "Connection Tester requesting test on external IP and port %d", port);
}

int32_t ConnectionTesterUpdate(ConnectionTester& tester)
{
    // Strictly more than 60: in whole seconds, a test started at 100 still runs at 160 and ends at
    // 161.
    if (tester.test != ConnectionTester::kNone && NetworkWallClockSeconds() - tester.startTime > kTestTimeoutSeconds)
    {
        NetworkLogMessage(0, "Timeout during connection test");
        tester.test = ConnectionTester::kNone;
        tester.status = -2;
        return -2;
    }
    if (!tester.peer->IsActive() || tester.test == ConnectionTester::kNone)
        return tester.status;
    // Drains the whole queue in one call. The cases must not return early, since each packet is
    // handed back after the switch, even when its handling shut the peer down.
    while (host::net::Packet* p = tester.peer->ReceiveHandlingRPCs())
    {
        const uint8_t id = p->length > 0 ? p->data[0] : 0;
        const CoreString sender = AddressText(p->systemAddress);
        switch (id)
        {
        case kKitAlreadyConnected:
            NetworkLog(1, 0, "Already connected to connection tester, attempting to trigger new test.");
            ConnectionTesterStartTest(tester);
            break;
        case kKitConnectionAccepted:
            ConnectionTesterStartTest(tester);
            break;
        case kKitConnectionFailed:
            NetworkLog(1, 0, "Failed to connect to connection tester at %s", sender.c_str());
            EndTest(tester);
            break;
        case kKitNoFreeIncomingConnections:
            NetworkError(0, "The connection tester is not accepting new connections, test finished.");
            EndTest(tester);
            break;
        case kKitDisconnectionNotification:
            NetworkLog(1, 0, "Disconnected from connection tester.");
            EndTest(tester);
            break;
        case kKitConnectionLost:
            NetworkError(0, "Lost connection to connection tester.");
            EndTest(tester);
            break;
        case kKitConnectionBanned:
            NetworkLog(1, 0, "The connection tester has banned this connection.");
            EndTest(tester);
            break;
        case kKitNatTypeDetectionResult:
        {
            // Indexed by the type byte after the message id: type 1 gives status 7, type 3 gives
            // 5. A packet without that byte reads as 0xFF and lands in the invalid branch.
            static const int32_t kStatusOfNatType[] = {2, 7, 8, 5, 6};
            const uint8_t type = p->length > 1 ? p->data[1] : 0xFF;
            if (type < 5)
                tester.status = kStatusOfNatType[type];
            else
            {
                tester.status = -2;
                NetworkError(0, "Connection Tester returned invalid NAT type.");
            }
            tester.test = ConnectionTester::kNone;
            tester.peer->Shutdown(200);
            break;
        }
        case kNetMsgConnectionTestUnreachable:
            tester.status = 3;
            tester.test = ConnectionTester::kNone;
            tester.peer->Shutdown(200);
            break;
        default:
            NetworkLog(1, 0, "Received invalid message type %d from connection tester at %s", id, sender.c_str());
            break;
        }
        tester.peer->DeallocatePacket(p);
    }
    return tester.status;
}

int32_t ConnectionTesterPublicAddressReached(ConnectionTester& tester)
{
    tester.status = 2;
    tester.test = ConnectionTester::kNone;
    tester.peer->Shutdown(200);
    return 2;
}

void ConnectionTesterDestroy(ConnectionTester* tester)
{
    if (tester == nullptr)
        return;
    // The plugin is attached to the peer, so it is detached before being deleted, and the peer
    // goes after it.
    tester->peer->DetachPlugin(tester->natTypeDetection);
    delete tester->natTypeDetection;
    delete tester->natPunchthrough;
    host::net::DestroyPeerInstance(tester->peer);
    delete tester;
}
