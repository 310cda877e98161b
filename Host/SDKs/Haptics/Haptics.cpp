/*
 * Passes each impact's style number, as text, to Call on one shared fake.
 */
#include "Host/SDKs/Haptics/Haptics.h"

namespace host
{
namespace sdk
{
Haptics& Haptics::Get()
{
    static Haptics s_Haptics;
    return s_Haptics;
}

void Haptics::Impact(int32_t style) { Call("Impact", std::to_string(style)); }
} // namespace sdk
} // namespace host
