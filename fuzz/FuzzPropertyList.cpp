// Property-list text read as the device profile and nib loaders read their files: whatever the text, a
// list that parses becomes a profile with a screen of positive size and scale, or nothing, and a nib's
// views are at most one.
#include <cstdint>
#include <string>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/GameKit.h"
#include "Host/Platform/Image.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/PropertyList.h"
#include "Host/Platform/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::SetLogSink([](host::LogLevel, const char*) {});
    host::Value root;
    std::string error;
    if (!host::ParsePropertyList(std::string(reinterpret_cast<const char*>(data), size), root, error))
        return 0;
    host::DeviceProfile profile;
    host::GameKitSetup social;
    if (host::DeviceProfileFromPropertyList(root, "fuzz.plist", profile, social))
    {
        const host::ScreenDescription& screen = profile.screen;
        if (!(screen.portraitSize.width > 0 && screen.portraitSize.height > 0 && screen.scale > 0))
            __builtin_trap();
    }
    // A bundle with no files: image names in the nib resolve to nothing.
    static const host::Bundle s_Bundle("/nonexistent/fuzz.bundle");
    if (host::NibViewsFromPropertyList(root, s_Bundle, "fuzz").size() > 1)
        __builtin_trap();
    return 0;
}
