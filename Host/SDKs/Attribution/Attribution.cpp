/*
 * Keeps one shared fake whose two calls report their key through Call; the count rises with each
 * Connect, even for a repeated key, until Reset zeroes it.
 */
#include "Host/SDKs/Attribution/Attribution.h"

namespace host
{
namespace sdk
{
Attribution& Attribution::Get()
{
    static Attribution s_Attribution;
    return s_Attribution;
}

void Attribution::Reset()
{
    SdkFake::Reset();
    m_Connections = 0;
}

void Attribution::Connect(const std::string& key)
{
    Call("Connect", std::string("key=") + SetOrEmpty(key));
    ++m_Connections;
}

void Attribution::CustomEvent(const std::string& key, const std::string& name) { Call("CustomEvent", name + " key=" + SetOrEmpty(key)); }
} // namespace sdk
} // namespace host
