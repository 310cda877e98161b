#include "Host/Platform/Capture.h"

#include "Host/Platform/PlatformLog.h"

namespace host
{
namespace
{
ScreenshotProvider g_Provider;
}

void SetScreenshotProvider(ScreenshotProvider provider)
{
    g_Provider = std::move(provider);
}

bool RequestScreenshot(const std::string& path)
{
    if (!g_Provider)
    {
        Log(LogLevel::Error, "No rendering surface can take the screenshot %s.", path.c_str());
        return false;
    }
    return g_Provider(path);
}
} // namespace host
