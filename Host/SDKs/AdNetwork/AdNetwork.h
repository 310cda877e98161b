#pragma once
// The directly initialised ad network's stand-in: its object is given a settings object holding the key
// and is then activated, which initialises the network.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class AdNetwork : public SdkFake
{
public:
    static AdNetwork& Get();
    AdNetwork() : SdkFake("adnetwork") {}
    void Init(const std::string& key);
    bool Initialised() const { return m_Initialised; }
    void Reset() override;

private:
    bool m_Initialised = false;
};
} // namespace sdk
} // namespace host
