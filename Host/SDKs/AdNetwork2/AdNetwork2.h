#pragma once
// The second ad network's stand-in: initialised once with no arguments.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class AdNetwork2 : public SdkFake
{
public:
    static AdNetwork2& Get();
    AdNetwork2() : SdkFake("adnetwork2") {}
    void Init();
    bool Initialised() const { return m_Initialised; }
    void Reset() override;

private:
    bool m_Initialised = false;
};
} // namespace sdk
} // namespace host
