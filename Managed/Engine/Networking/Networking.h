#pragma once
// The legacy networking's value types as scripts declare them in remote call parameters: a peer by its
// player index, a view ID in the engine's layout, and the message info a call's receiver fills in.
#include <cstdint>

#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
struct NetworkPlayer
{
    int32_t index;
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
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::NetworkPlayer)
MR_DECLARE_VALUE_TYPE(OrvixEngine::NetworkViewID)
MR_DECLARE_VALUE_TYPE(OrvixEngine::NetworkMessageInfo)
