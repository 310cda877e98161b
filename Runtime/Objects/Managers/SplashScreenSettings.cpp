#include "Runtime/Objects/Managers/SplashScreenSettings.h"

const ColorRGBA kSplashScreenDefaultBackground(35.0f / 255.0f, 31.0f / 255.0f, 32.0f / 255.0f, 1.0f);
const ColorRGBA kSplashScreenOldDefaultBackground(34.0f / 255.0f, 44.0f / 255.0f, 54.0f / 255.0f, 1.0f);

namespace
{
const float kMinimumLogoDuration = 2.0f;
} // namespace

void SplashScreenSettings::Reset()
{
    m_SplashScreenBackgroundColor.value = kSplashScreenDefaultBackground;
    m_ShowOrvixSplashScreen = true;
    m_ShowOrvixSplashLogo = true;
    m_SplashScreenOverlayOpacity = 1.0f;
    m_SplashScreenAnimation = 1;
    m_SplashScreenLogoStyle = 1;
    m_SplashScreenDrawMode = 0;
    m_SplashScreenBackgroundAnimationZoom = 1.0f;
    m_SplashScreenLogoAnimationZoom = 1.0f;
    m_SplashScreenBackgroundLandscapeAspect = 1.0f;
    m_SplashScreenBackgroundPortraitAspect = 1.0f;
    m_SplashScreenBackgroundLandscapeUvs.value = Rectf(0, 0, 1, 1);
    m_SplashScreenBackgroundPortraitUvs.value = Rectf(0, 0, 1, 1);
    // Emptied with its storage freed.
    m_SplashScreenLogos = dynamic_array<SplashScreenLogo>(kMemDynamicArray);
    m_SplashScreenBackgroundLandscape = TextureReference();
    m_SplashScreenBackgroundPortrait = TextureReference();
    m_VirtualRealitySplashScreen = TextureReference();
}

float SplashScreenSettings::GetLogoSequenceDuration() const
{
    float total = 0.0f;
    for (const SplashScreenLogo& logo : m_SplashScreenLogos)
        total += logo.duration > kMinimumLogoDuration ? logo.duration : kMinimumLogoDuration;
    return total > kMinimumLogoDuration ? total : kMinimumLogoDuration;
}

void SplashScreenSettings::GetAnimationZooms(float& background, float& logo) const
{
    if (m_SplashScreenAnimation == 2)
    {
        background = m_SplashScreenBackgroundAnimationZoom;
        logo = m_SplashScreenLogoAnimationZoom;
    }
    else if (m_SplashScreenAnimation == 1)
    {
        background = 0.2f;
        logo = 0.6f;
    }
    else
    {
        background = 0.0f;
        logo = 0.0f;
    }
}
