#pragma once
// The social-login SDK's stand-in: its own settings list application identifiers; Init calls back the
// next frame; whether it reports itself initialised is a setting; app activations are recorded.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class Social : public SdkFake
{
public:
    static Social& Get();
    Social() : SdkFake("social") {}
    std::vector<std::string> appIds;
    bool reportsInitialized = true;
    bool Lists(const std::string& appId) const;
    void Init(std::function<void()> done);
    // The game tells the SDK that the application was activated once it reports itself initialised.
    void ActivateApp() { Call("ActivateApp"); }
    bool IsInitialized() const { return m_Inited && reportsInitialized; }
    void Reset() override;

private:
    bool m_Inited = false;
};
} // namespace sdk
} // namespace host
