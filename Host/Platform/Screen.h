#pragma once
// Screens: the main one from the device profile, more connected and disconnected by script.
#include <memory>
#include <vector>

#include "Host/Platform/Geometry.h"

namespace host
{
struct ScreenMode
{
    Size size; // pixels
    double pixelAspectRatio = 1.0;
    bool operator==(const ScreenMode& o) const { return size == o.size && pixelAspectRatio == o.pixelAspectRatio; }
};

struct TraitCollection
{
    int displayGamut = 0;         // 0 sRGB, 1 P3
    int forceTouchCapability = 1; // 0 unknown, 1 unavailable, 2 available
    double displayScale = 1.0;
    int userInterfaceIdiom = 0;   // 0 phone, 1 pad
};

struct ScreenDescription
{
    Size portraitSize{375, 667}; // points, portrait
    double scale = 2.0;
    double nativeScale = 2.0;
    int displayGamut = 0;
    int forceTouchCapability = 1;
    int userInterfaceIdiom = 0;
    EdgeInsets safeAreaPortrait;
    EdgeInsets safeAreaLandscape;
    int maximumFramesPerSecond = 60;
};

class Screen : public std::enable_shared_from_this<Screen>
{
public:
    explicit Screen(const ScreenDescription& description);

    static std::shared_ptr<Screen> Main();
    // Main first, then the others in the order they were connected.
    static std::vector<std::shared_ptr<Screen>> Screens();
    // Replaces the main screen (start-up, from the device profile).
    static void SetMainScreen(const ScreenDescription& description);
    // Posts the connect and disconnect notifications with the screen as object.
    static std::shared_ptr<Screen> Connect(const ScreenDescription& description);
    static void Disconnect(const std::shared_ptr<Screen>& screen);

    // Points, following the interface orientation (width and height swap in landscape).
    Rect Bounds() const;
    // Pixels, always portrait.
    Rect NativeBounds() const;
    double Scale() const { return m_Description.scale; }
    double NativeScale() const { return m_Description.nativeScale; }
    // Screens answer the native scale from system 8.0 on.
    static bool RespondsToNativeScale();
    ScreenMode PreferredMode() const;
    ScreenMode CurrentMode() const { return m_CurrentMode; }
    std::vector<ScreenMode> AvailableModes() const;
    // Only a mode of AvailableModes is taken; others are reported and ignored.
    void SetCurrentMode(const ScreenMode& mode);
    int OverscanCompensation() const { return m_Overscan; }
    void SetOverscanCompensation(int value) { m_Overscan = value; }
    TraitCollection GetTraitCollection() const;
    int MaximumFramesPerSecond() const { return m_Description.maximumFramesPerSecond; }

    // Safe-area insets of a full-screen window in the interface orientation.
    EdgeInsets SafeAreaInsets() const;
    int InterfaceOrientation() const { return m_Orientation; }
    // Set by the application when the interface rotates.
    void SetInterfaceOrientation(int orientation) { m_Orientation = orientation; }
    const ScreenDescription& Description() const { return m_Description; }

private:
    ScreenDescription m_Description;
    ScreenMode m_CurrentMode;
    int m_Overscan = 0;
    int m_Orientation = kOrientationPortrait;
};
} // namespace host
