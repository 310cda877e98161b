#pragma once
// What the start-up splash screen draws its logos with: picking the logo of the player settings' list,
// a sprite's rectangle as texture coordinates, and a tinted textured rectangle that fades in and out over
// 0.8 seconds and may zoom. Main thread.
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

void DrawSplashTexturedRect(const Rectf& rect, Texture* texture, const ColorRGBA& color, const Rectf& uv);

struct SplashLogoAnimation
{
    bool zoom;
    bool alignTop;
    float zoomAmount; // the splash screen's logo zoom
    float scale;
    float time, startTime, endTime;
};
// The rectangle the logo is drawn into at that time; false (nothing drawn) while fully transparent.
bool ComputeSplashLogoRect(const Rectf& area, float aspect, const SplashLogoAnimation& animation, Rectf& rect, float& alpha);
void DrawSplashLogoAnimated(const Rectf& area, Texture* texture, const Rectf& uv, const ColorRGBA& color, float aspect, const SplashLogoAnimation& animation);
