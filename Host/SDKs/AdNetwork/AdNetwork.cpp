/*
 * Keeps one shared fake whose Init reports the key through Call; an empty key leaves it, or makes
 * it again, uninitialised.
 */
#include "Host/SDKs/AdNetwork/AdNetwork.h"

namespace host
{
namespace sdk
{
AdNetwork& AdNetwork::Get()
{
    static AdNetwork s_Network;
    return s_Network;
}

void AdNetwork::Reset()
{
    SdkFake::Reset();
    m_Initialised = false;
}

void AdNetwork::Init(const std::string& key)
{
    Call("Init", std::string("key=") + SetOrEmpty(key));
    m_Initialised = !key.empty();
}
} // namespace sdk
} // namespace host
