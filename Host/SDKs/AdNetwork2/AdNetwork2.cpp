/*
 * Keeps one shared fake; Init reports itself through Call and sets a flag that Reset clears.
 */
#include "Host/SDKs/AdNetwork2/AdNetwork2.h"

namespace host
{
namespace sdk
{
AdNetwork2& AdNetwork2::Get()
{
    static AdNetwork2 s_Fake;
    return s_Fake;
}

void AdNetwork2::Reset()
{
    SdkFake::Reset();
    m_Initialised = false;
}

void AdNetwork2::Init()
{
    Call("Init");
    m_Initialised = true;
}
} // namespace sdk
} // namespace host
