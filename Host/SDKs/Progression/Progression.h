#pragma once
// The progression-analytics SDK's stand-in: its settings' platform list (game key, secret key, build per
// platform code), two option flags, and progression and named events.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class Progression : public SdkFake
{
public:
    static Progression& Get();
    Progression() : SdkFake("progression") {}

    struct Platform
    {
        int32_t code;
        std::string gameKey, secretKey, build;
    };
    // The SDK's own settings, as its settings asset holds them.
    std::vector<Platform> platforms;
    bool optionA = true, optionB = true;

    int32_t IndexOf(int32_t code) const;
    void RegisterPlatform(int32_t code, const std::string& gameKey, const std::string& secretKey, const std::string& build);
    void RemovePlatform(int32_t code);
    void SetOptions(bool a, bool b);
    void Activate();
    void ProgressionEvent(int32_t status, const std::string& name, int32_t score, bool withScore);
    void DesignEvent(const std::string& name);
    bool Active() const { return m_Active; }
    void Reset() override;

private:
    bool m_Active = false;
};
} // namespace sdk
} // namespace host
