#include "Host/SDKs/SdkFake.h"

#include <charconv>
#include <cmath>

#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"

namespace host
{
namespace sdk
{
size_t SdkFake::CountOf(const std::string& call) const
{
    if (call.find(' ') == std::string::npos)
    {
        const auto it = m_Counts.find(call);
        return it == m_Counts.end() ? 0 : it->second;
    }
    size_t n = 0;
    for (const std::string& c : m_Calls)
        n += c == call || c.compare(0, call.size() + 1, call + " ") == 0;
    return n;
}

void SdkFake::Reset()
{
    m_Calls.clear();
    m_Counts.clear();
    latencyFrames = 1;
}

void SdkFake::Call(const char* call, const std::string& args)
{
    std::string line = call;
    if (!args.empty())
        line += " " + args;
    Log(LogLevel::Info, "SDK %s %s", m_Kit, line.c_str());
    ++m_Counts[call];
    MakeRoomInRecord(m_Calls);
    m_Calls.push_back(std::move(line));
}

void SdkFake::Later(int32_t frames, std::function<void()> block)
{
    // Half a frame less than the whole frames, so the block is due before the display link's tick of
    // that frame whatever the phase of the call.
    const int32_t n = frames < 1 ? 1 : frames;
    RunLoop::Main().PerformAfterDelay((static_cast<double>(n) - 0.5) * kRefreshInterval, std::move(block));
}

const char* Flag(bool value) { return value ? "true" : "false"; }

std::string Number(double value)
{
    char text[32];
    const auto r = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, r.ptr);
}

std::string Number(float value)
{
    char text[32];
    const auto r = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, r.ptr);
}

std::string Number(int64_t value) { return std::to_string(value); }

const char* SetOrEmpty(const std::string& secret) { return secret.empty() ? "empty" : "set"; }
} // namespace sdk
} // namespace host
