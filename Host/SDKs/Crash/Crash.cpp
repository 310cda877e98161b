/*
 * Keeps one shared fake whose Init goes through Call and raises a flag until Reset.
 */
#include "Host/SDKs/Crash/Crash.h"

namespace host
{
namespace sdk
{
Crash& Crash::Get()
{
    static Crash s_Fake;
    return s_Fake;
}

void Crash::Reset()
{
    SdkFake::Reset();
    m_Initialised = false;
}

void Crash::Init()
{
    Call("Init");
    m_Initialised = true;
}
} // namespace sdk
} // namespace host
