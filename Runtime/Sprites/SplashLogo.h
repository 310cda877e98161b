#pragma once
// How the start-up splash screen picks its logos: the logo of the player settings' list, and a sprite's
// rectangle as texture coordinates. The splash draws them with its own helpers. Main thread.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"

class Sprite;
class Texture;
struct SplashScreenSettings;

// The logo the splash screen shows now.
struct SplashLogoState
{
    Texture* texture = nullptr;
    float aspect = 1.0f;
    ColorRGBA color = ColorRGBA(1, 1, 1, 1);
    Rectf uv = Rectf(0, 0, 0, 0);
    float duration = 2.0f;
};
SplashLogoState& GetSplashLogoState();

// The engine's own logo, which the splash screen provides.
struct SplashEngineLogo
{
    const Sprite* sprite;
    float aspect;
};

// False (and no texture) past the end of the list.
bool SplashScreenSelectLogo(int32_t index, const SplashScreenSettings& settings, const SplashEngineLogo& engineLogo);
void SplashScreenSelectEngineLogo(float entryDuration, const SplashScreenSettings& settings, const SplashEngineLogo& engineLogo);
// The sprite's texture rectangle over its texture's size; zero without a texture.
Rectf SpriteTextureRectToUV(const Sprite& sprite);
