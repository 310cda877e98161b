#pragma once
// The network manager's small services: its clocks, the service host settings, the device's interface
// and local addresses, the ICMP ping routine and the connection tester.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Host/Net/Peer.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

// Real time since start-up (the time manager's) and wall-clock seconds.
double NetworkRealtimeSinceStartup();
int64_t NetworkWallClockSeconds();
// Test seam: tests step both clocks; the engine reads the time manager and the system clock.
void SetNetworkClocks(double (*realtime)(), int64_t (*wallSeconds)());

// Settings: the default hosts of the outside services and the public address the local-address lookup
// aims its (never sent) datagram at. All loopback here, so nothing is aimed off this machine unless set.
extern const char* kNetworkDefaultMasterServerHost;
extern const char* kNetworkDefaultProxyHost;
void SetNetworkServiceHosts(const char* masterServer, const char* proxy);
// The address GetLocalIP routes towards; none restores the default.
void SetLocalAddressProbe(const char* ipv4);
// Resolves a host name into the address's IPv4 part; false leaves it as it was.
bool ResolveDefaultHost(const char* host, host::net::SystemAddress& address);

// Up to 10 IPv4 addresses of the interfaces that are up, 16-byte zero-padded slots, 127.0.0.1 left out.
void GetInterfaceAddresses(dynamic_array<char>& slots);
CoreString GetLocalIP();

struct PingTime
{
    int32_t time = -1;
    bool done = false;
    CoreString address;
    std::atomic<int32_t> references{1};
    std::mutex mutex;
};
PingTime* CreatePingTime(const char* address);
void RetainPingTime(PingTime* ping);
void ReleasePingTime(PingTime* ping);
// One ICMP echo to the ping's address; takes over one reference. Its error messages are written while
// debugLevel (the manager's, read on the main thread when the ping starts) is 0 or above.
void PingThread(PingTime* ping, int32_t debugLevel = 0);
// Builds the 64-byte echo request (IPv4 with its checksum filled in).
void BuildEchoRequest(uint8_t (&packet)[64], bool ipv6);

class ConnectionTester
{
public:
    enum Test : int32_t { kNone = 0, kNatType = 1, kPublicAddress = 2 };
    int32_t status = -1;
    int32_t test = kNone;
    host::net::Peer* peer = nullptr;
    host::net::NatPunchthroughClient* natPunchthrough = nullptr;
    host::net::NatTypeDetectionClient* natTypeDetection = nullptr;
    host::net::SystemAddress testerAddress;
    int64_t startTime = 0;
};
// A tester for one test against the address; the operation that starts it lies outside this engine.
ConnectionTester* ConnectionTesterCreate(int32_t test, const host::net::SystemAddress& testerAddress);
void ConnectionTesterStartTest(ConnectionTester& tester);
int32_t ConnectionTesterUpdate(ConnectionTester& tester);
// The service reached the game's own port: the public-address test passed.
int32_t ConnectionTesterPublicAddressReached(ConnectionTester& tester);
void ConnectionTesterDestroy(ConnectionTester* tester);
