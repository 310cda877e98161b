// The SDK fakes' settings file as the player reads it: whatever the text, either every setting it names
// fits (latencies of at least a frame, loads of at least a frame) or it is refused whole and every fake
// keeps its defaults.
#include <cstdint>
#include <string>

#include "Host/Platform/PlatformLog.h"
#include "Host/SDKs/Mediation/Mediation.h"
#include "Host/SDKs/SdkFake.h"
#include "Host/SDKs/Social/Social.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::SetLogSink([](host::LogLevel, const char*) {});
    using namespace host::sdk;
    const bool applied = ApplyFakeSettingsJson(std::string(reinterpret_cast<const char*>(data), size));
    const Mediation& m = Mediation::Get();
    if (m.latencyFrames < 1 || m.defaults.loadFrames < 1 || m.defaults.showFrames < 1)
        __builtin_trap();
    for (const auto& unit : m.units)
        if (unit.second.loadFrames < 1 || unit.second.showFrames < 1 || unit.second.expireFrames < 0)
            __builtin_trap();
    if (!applied && (!m.units.empty() || !m.rewardBeforeClosed || !Social::Get().appIds.empty()))
        __builtin_trap();
    ResetAllFakes();
    host::SetLogSink(nullptr);
    return 0;
}
