#include "Host/SDKs/Progression/Progression.h"

namespace host
{
namespace sdk
{
Progression& Progression::Get()
{
    static Progression s_Progression;
    return s_Progression;
}

void Progression::Reset()
{
    SdkFake::Reset();
    platforms.clear();
    optionA = optionB = true;
    m_Active = false;
}

int32_t Progression::IndexOf(int32_t code) const
{
    for (size_t i = 0; i < platforms.size(); ++i)
        if (platforms[i].code == code)
            return static_cast<int32_t>(i);
    return -1;
}

void Progression::RegisterPlatform(int32_t code, const std::string& gameKey, const std::string& secretKey, const std::string& build)
{
    Call("RegisterPlatform", std::to_string(code) + " game=" + SetOrEmpty(gameKey) + " secret=" + SetOrEmpty(secretKey) + " build=" + build);
    if (IndexOf(code) < 0)
        platforms.push_back({code, "", "", ""});
    Platform& p = platforms[static_cast<size_t>(IndexOf(code))];
    p.gameKey = gameKey;
    p.secretKey = secretKey;
    p.build = build;
}

void Progression::RemovePlatform(int32_t code)
{
    Call("RemovePlatform", std::to_string(code));
    const int32_t i = IndexOf(code);
    if (i >= 0)
        platforms.erase(platforms.begin() + i);
}

void Progression::SetOptions(bool a, bool b)
{
    Call("SetOptions", std::string(Flag(a)) + "," + Flag(b));
    optionA = a;
    optionB = b;
}

void Progression::Activate()
{
    Call("Activate");
    m_Active = true;
}

void Progression::ProgressionEvent(int32_t status, const std::string& name, int32_t score, bool withScore)
{
    Call("ProgressionEvent", "status=" + std::to_string(status) + " " + name + (withScore ? " score=" + std::to_string(score) : std::string()));
}

void Progression::DesignEvent(const std::string& name) { Call("DesignEvent", name); }
} // namespace sdk
} // namespace host
