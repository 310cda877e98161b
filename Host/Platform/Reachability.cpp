#include "Host/Platform/Reachability.h"

#include <netinet/in.h>

#include "Host/Platform/Device.h"

namespace host
{
std::unique_ptr<NetworkReachability> NetworkReachability::CreateWithAddress(const sockaddr* address, socklen_t length)
{
    if (address == nullptr)
        return nullptr;
    const bool watchable = (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) || (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6));
    return watchable ? std::unique_ptr<NetworkReachability>(new NetworkReachability()) : nullptr;
}

bool NetworkReachability::GetFlags(uint32_t& flags) const
{
    const DeviceProfile& profile = Device::Current().Profile();
    flags = 0;
    switch (profile.reachability)
    {
    case 0: break;
    case 1: flags = kReachabilityFlagReachable; break;
    case 2: flags = kReachabilityFlagReachable | kReachabilityFlagIsWWAN; break;
    default: return false;
    }
    if (profile.reachabilityConnectionRequired)
        flags |= kReachabilityFlagConnectionRequired;
    return true;
}
} // namespace host
