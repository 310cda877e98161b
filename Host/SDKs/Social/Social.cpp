#include "Host/SDKs/Social/Social.h"

#include <algorithm>

namespace host
{
namespace sdk
{
Social& Social::Get()
{
    static Social s_Social;
    return s_Social;
}

void Social::Reset()
{
    SdkFake::Reset();
    appIds.clear();
    reportsInitialized = true;
    m_Inited = false;
}

bool Social::Lists(const std::string& appId) const { return std::find(appIds.begin(), appIds.end(), appId) != appIds.end(); }

void Social::Init(std::function<void()> done)
{
    Call("Init");
    Later(1, [this, done] {
        m_Inited = true;
        if (done)
            done();
    });
}
} // namespace sdk
} // namespace host
