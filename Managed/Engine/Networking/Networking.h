#pragma once
// The legacy networking's value types as scripts declare them in remote call parameters: a peer by its
// player index, a view ID in the engine's layout, and the message info a call's receiver fills in; and
// the own player with the address texts the networking layer gives.
#include <cstdint>

#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
struct NetworkPlayer
{
    typedef NetworkPlayer Self;
    int32_t index;

    // The own player's address is the local one: the peer table has no entry for it.
    Ref<System::String> get_ipAddress() const
    {
        return index == Internal_GetPlayerIndex() ? Internal_GetLocalIP() : Internal_GetIPAddress(index);
    }
    int32_t GetHashCode() const { return index; }
    bool Equals(Ref<System::Object> other) const
    {
        const NetworkPlayer* player = ValueBits::BoxedExactly<NetworkPlayer>(other);
        return player && player->index == index;
    }
    Ref<System::String> ToString() const;

    static Ref<System::String> Internal_GetIPAddress(int32_t player) { MR_INTERNAL_CALL(Internal_GetIPAddress, player); }
    static Ref<System::String> Internal_GetLocalIP() { MR_INTERNAL_CALL(Internal_GetLocalIP); }
    static int32_t Internal_GetPlayerIndex() { MR_INTERNAL_CALL(Internal_GetPlayerIndex); }
};

struct NetworkViewID
{
    uint32_t a; // level prefix
    uint32_t b; // identifier
    uint32_t c; // kind
};

struct NetworkMessageInfo
{
    double m_TimeStamp;
    NetworkPlayer m_Sender;
    NetworkViewID m_ViewID;
};
static_assert(sizeof(NetworkMessageInfo) == 24);

// The state packer handed to a script's "OnSerializeNetworkView": the native handle is set only for the
// length of that call.
class BitStream : public System::Object
{
    MR_CLASS(BitStream, System::Object)
    intptr_t m_Ptr;
};
MR_ASSERT_OFFSET(BitStream, m_Ptr, 16);

class Network : public System::Object
{
    MR_CLASS(Network, System::Object)
    static NetworkPlayer get_player() { return NetworkPlayer{Internal_GetPlayer()}; }
    static int32_t Internal_GetPlayer() { MR_INTERNAL_CALL(Internal_GetPlayer); }
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::NetworkPlayer)
MR_DECLARE_VALUE_TYPE(OrvixEngine::NetworkViewID)
MR_DECLARE_VALUE_TYPE(OrvixEngine::NetworkMessageInfo)
