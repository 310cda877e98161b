#pragma once
// The install-attribution SDK's stand-in: one instance per key, which connects and sends custom events.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class Attribution : public SdkFake
{
public:
    static Attribution& Get();
    Attribution() : SdkFake("attribution") {}
    void Connect(const std::string& key);
    void CustomEvent(const std::string& key, const std::string& name);
    int32_t Connections() const { return m_Connections; }
    void Reset() override;

private:
    int32_t m_Connections = 0;
};
} // namespace sdk
} // namespace host
