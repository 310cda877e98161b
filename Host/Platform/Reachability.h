#pragma once
// The network reachability service: the flags the system reports for a target address, here those of the
// simulated device's network (its profile).
#include <cstdint>
#include <memory>
#include <sys/socket.h>

namespace host
{
enum ReachabilityFlags : uint32_t
{
    kReachabilityFlagReachable = 1u << 1,
    kReachabilityFlagConnectionRequired = 1u << 2,
    kReachabilityFlagIsWWAN = 1u << 18,
};

class NetworkReachability
{
public:
    // Null for an address the service cannot watch: not IPv4 or IPv6, or shorter than its family's record.
    static std::unique_ptr<NetworkReachability> CreateWithAddress(const sockaddr* address, socklen_t length);
    // False when the network's state is not known, so that no flags can be given.
    bool GetFlags(uint32_t& flags) const;

private:
    NetworkReachability() = default;
};
} // namespace host
