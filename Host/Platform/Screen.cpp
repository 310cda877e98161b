#include "Host/Platform/Screen.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Host/Platform/Device.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/PlatformLog.h"

namespace host
{
namespace
{
std::shared_ptr<Screen>& MainSlot()
{
    static std::shared_ptr<Screen> main = std::make_shared<Screen>(ScreenDescription());
    return main;
}

std::vector<std::shared_ptr<Screen>>& Others()
{
    static std::vector<std::shared_ptr<Screen>> others;
    return others;
}
} // namespace

Screen::Screen(const ScreenDescription& description) : m_Description(description)
{
    m_CurrentMode = PreferredMode();
}

std::shared_ptr<Screen> Screen::Main()
{
    return MainSlot();
}

std::vector<std::shared_ptr<Screen>> Screen::Screens()
{
    std::vector<std::shared_ptr<Screen>> all{MainSlot()};
    all.insert(all.end(), Others().begin(), Others().end());
    return all;
}

void Screen::SetMainScreen(const ScreenDescription& description)
{
    MainSlot() = std::make_shared<Screen>(description);
}

std::shared_ptr<Screen> Screen::Connect(const ScreenDescription& description)
{
    auto screen = std::make_shared<Screen>(description);
    Others().push_back(screen);
    NotificationCenter::Default().Post(kScreenDidConnectNotification, screen.get());
    return screen;
}

void Screen::Disconnect(const std::shared_ptr<Screen>& screen)
{
    auto& others = Others();
    auto it = std::find(others.begin(), others.end(), screen);
    if (it == others.end())
    {
        Log(LogLevel::Warning, "Only a connected external screen can be disconnected.");
        return;
    }
    std::shared_ptr<Screen> keep = *it;
    others.erase(it);
    NotificationCenter::Default().Post(kScreenDidDisconnectNotification, keep.get());
}

Rect Screen::Bounds() const
{
    Size s = m_Description.portraitSize;
    if (IsLandscape(m_Orientation))
        std::swap(s.width, s.height);
    return Rect(0, 0, s.width, s.height);
}

Rect Screen::NativeBounds() const
{
    return Rect(0, 0, std::round(m_Description.portraitSize.width * m_Description.nativeScale),
                std::round(m_Description.portraitSize.height * m_Description.nativeScale));
}

ScreenMode Screen::PreferredMode() const
{
    ScreenMode mode;
    mode.size = {std::round(m_Description.portraitSize.width * m_Description.scale), std::round(m_Description.portraitSize.height * m_Description.scale)};
    return mode;
}

std::vector<ScreenMode> Screen::AvailableModes() const
{
    ScreenMode preferred = PreferredMode();
    ScreenMode half;
    half.size = {std::round(preferred.size.width / 2), std::round(preferred.size.height / 2)};
    return {preferred, half};
}

void Screen::SetCurrentMode(const ScreenMode& mode)
{
    for (const ScreenMode& available : AvailableModes())
        if (available == mode)
        {
            m_CurrentMode = mode;
            return;
        }
    Log(LogLevel::Warning, "Screen mode %gx%g is not one of the screen's modes.", mode.size.width, mode.size.height);
}

TraitCollection Screen::GetTraitCollection() const
{
    TraitCollection traits;
    traits.displayGamut = m_Description.displayGamut;
    traits.forceTouchCapability = m_Description.forceTouchCapability;
    traits.displayScale = m_Description.scale;
    traits.userInterfaceIdiom = m_Description.userInterfaceIdiom;
    return traits;
}

EdgeInsets Screen::SafeAreaInsets() const
{
    EdgeInsets p = m_Description.safeAreaPortrait;
    EdgeInsets l = m_Description.safeAreaLandscape;
    switch (m_Orientation)
    {
    case kOrientationPortraitUpsideDown:
        return {p.bottom, p.right, p.top, p.left};
    case kOrientationLandscapeLeft:
    case kOrientationLandscapeRight:
        return l;
    default:
        return p;
    }
}
bool Screen::RespondsToNativeScale() { return Device::Current().SystemVersionAtLeast("8.0"); }
} // namespace host
