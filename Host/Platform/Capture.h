#pragma once
// Screenshots requested by the platform side (the automation script) and served by the graphics side,
// which installs the provider; the picture is taken at the next present.
#include <functional>
#include <string>

namespace host
{
using ScreenshotProvider = std::function<bool(const std::string& path)>;
void SetScreenshotProvider(ScreenshotProvider provider);
// False (with a report) when nothing can take screenshots.
bool RequestScreenshot(const std::string& path);
} // namespace host
