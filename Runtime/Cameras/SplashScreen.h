#pragma once
// The start-up splash screen the player draws while its first scene loads: a background (colour or image
// with a slow zoom), the project's logos one after another (optionally above the engine logo), then a
// half-second fade-out. Times are seconds since start-up.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"

struct SplashScreenSettings;
class Texture2D;

// How a logo's sprite reaches the splash: its texture and its pixel rectangle in it; false when the
// sprite does not resolve. The sprites install it when they initialise; without it only the engine logo
// shows.
typedef bool (*SplashSpriteResolver)(int32_t spriteInstanceID, Texture2D*& texture, Rectf& rect);
void SetSplashSpriteResolver(SplashSpriteResolver resolver);
// The installed resolver's answer; false without one.
bool SplashScreenResolveLogoSprite(int32_t spriteInstanceID, Texture2D*& texture, Rectf& rect);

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
// 0.8-second fade in and out between start and end.
float SplashLogoOpacity(double start, double end, double now);
// The logo area of a screen: a centred square-ish region (x, y, width, height).
Rectf SplashLogoArea(float screenWidth, float screenHeight);
// A rectangle of the given aspect (width / height) fitted inside rect and centred (bottom-aligned when asked).
Rectf SplashFitRect(const Rectf& rect, float aspect, bool alignBottom);
