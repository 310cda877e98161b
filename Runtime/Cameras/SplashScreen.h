#pragma once
// The start-up splash screen the player draws while its first scene loads: a background (colour or image
// with a slow zoom), the project's logos one after another (optionally above the engine logo), then a
// half-second fade-out. Times are seconds since start-up.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"

struct SplashScreenSettings;
class Texture;

// A logo as the splash draws it: its texture (none when its sprite has none), texture rectangle (0...1),
// tint, aspect (width / height) and how long it shows.
struct SplashLogoChoice
{
    Texture* texture = nullptr;
    Rectf uv = Rectf(0, 0, 1, 1);
    ColorRGBA color = ColorRGBA(1, 1, 1, 1);
    float aspect = 1.0f;
    float duration = 2.0f;
};
// How the splash, which sits below the sprites, picks a logo: entry `index` of the list, or the engine
// logo alone for -1; false past the end of the list. The sprites install it when they initialise; without
// it no listed logo has a texture, though each still takes its time.
typedef bool (*SplashLogoSelector)(int32_t index, const SplashScreenSettings& settings, int32_t engineSpriteID, float engineAspect,
    SplashLogoChoice& choice);
void SetSplashLogoSelector(SplashLogoSelector selector);

enum SplashScreenState : int32_t
{
    kSplashNotStarted = 0,
    kSplashShowingLogos = 1,
    kSplashFadingOut = 2,
    kSplashFinished = 3,
};

bool SplashScreenIsEnabled();
void SplashScreenStart(double now);
// Updates first when started; true once finished, or when never started and not enabled.
bool SplashScreenIsDone(double now);
bool SplashScreenLogosFinished();
void SplashScreenBeginFadeOut(double now);
void SplashScreenSetPaused(bool paused, double now);
// After rendering: updates and, unless finished, draws (clearing the screen first while logos show).
void SplashScreenDrawFrame(double now);
SplashScreenState SplashScreenGetState();
// The current logo's state duration (at least 2 seconds); 0 without a logo.
float SplashScreenGetStateDuration();
// Back to not started (tests, and a player that starts again).
void SplashScreenReset();

// The background colour corrected by the overlay opacity for the logo style.
ColorRGBA SplashBackgroundColor(const ColorRGBA& color, float opacity, int32_t logoStyle);
// The logo area of a screen: a centred square-ish region (x, y, width, height).
Rectf SplashLogoArea(float screenWidth, float screenHeight);

// One textured rectangle in the GUI texture shader, its corners given the UV rectangle's.
void DrawSplashTexturedRect(const Rectf& rect, Texture* texture, const ColorRGBA& color, const Rectf& uv);

struct SplashLogoAnimation
{
    bool zoom;
    bool alignBottom; // on the area's lower edge rather than centred vertically
    float zoomAmount; // the splash screen's logo zoom
    float scale;
    float time, startTime, endTime;
};
// The rectangle the logo is drawn into at that time; false (nothing drawn) while fully transparent.
bool ComputeSplashLogoRect(const Rectf& area, float aspect, const SplashLogoAnimation& animation, Rectf& rect, float& alpha);
// Fades the logo in and out over 0.8 seconds, zooms and fits it into the area, and draws it.
void DrawSplashLogoAnimated(const Rectf& area, Texture* texture, const Rectf& uv, const ColorRGBA& color, float aspect, const SplashLogoAnimation& animation);
