#pragma once
// The crash-reporting SDK's stand-in: initialised once with no arguments.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class Crash : public SdkFake
{
public:
    static Crash& Get();
    Crash() : SdkFake("crash") {}
    void Init();
    bool Initialised() const { return m_Initialised; }
    void Reset() override;

private:
    bool m_Initialised = false;
};
} // namespace sdk
} // namespace host
