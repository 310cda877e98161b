/*
 * Registers the legacy networking types with the runtime under their member names and gives
 * NetworkPlayer its text form. The bound calls are registered as private statics, while the
 * members scripts use, such as get_ipAddress and get_player, wrap them.
 */
#include "Managed/Engine/Networking/Networking.h"

#include <string>

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
// The bare index in decimal: player 3 gives "3", and -1 gives "-1".
Ref<System::String> NetworkPlayer::ToString() const { return mr::Str(std::to_string(index).c_str()); }

MR_DESCRIBE(BitStream, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_CTOR();
}

MR_DESCRIBE(Network, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_player);
    MR_METHOD(Internal_GetPlayer, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::NetworkPlayer, kCoreModule, "OrvixEngine")
{
    MR_FIELD(index, mr::kFieldPrivate);
    MR_METHOD(get_ipAddress);
    MR_METHOD(GetHashCode);
    MR_METHOD(Equals);
    MR_METHOD(ToString);
    MR_METHOD(Internal_GetIPAddress, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetLocalIP, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_GetPlayerIndex, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::NetworkViewID, kCoreModule, "OrvixEngine")
{
    MR_FIELD(a, mr::kFieldPrivate);
    MR_FIELD(b, mr::kFieldPrivate);
    MR_FIELD(c, mr::kFieldPrivate);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::NetworkMessageInfo, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_TimeStamp, mr::kFieldPrivate);
    MR_FIELD(m_Sender, mr::kFieldPrivate);
    MR_FIELD(m_ViewID, mr::kFieldPrivate);
}
