#include "Runtime/Cameras/SplashScreen.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GUITexture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr float kMinimumLogoDuration = 2.0f;
constexpr float kFadeOutDuration = 0.5f;
constexpr float kLogoFade = 0.8f;

struct SplashLogoView
{
    Texture* texture = nullptr;
    Rectf uvs = Rectf(0, 0, 1, 1);
    ColorRGBA color = ColorRGBA(1, 1, 1, 1);
    float aspect = 1.0f;
    bool isEngineLogo = false;
};

struct Splash
{
    SplashScreenState state = kSplashNotStarted;
    double stateStart = 0.0, splashStart = 0.0;
    float stateDuration = 0.0f;
    bool paused = false;
    double pauseStart = 0.0;
    float backgroundZoom = 0.0f, logoZoom = 0.0f;
    Texture2D* engineLogo = nullptr;
    float engineLogoAspect = 1.0f;
    float totalDuration = kMinimumLogoDuration;
    bool engineLogoBelow = false;
    int32_t logoIndex = -1;
    bool hasLogo = false;
    SplashLogoView logo;
};
Splash s_Splash;

const SplashScreenSettings* Settings()
{
    PlayerSettings* player = GetPlayerSettingsPtr();
    return player ? &player->GetSplashScreen() : nullptr;
}

ColorRGBA StyleColor(const SplashScreenSettings& settings)
{
    return settings.m_SplashScreenLogoStyle == 1 ? ColorRGBA(1, 1, 1, 1) : ColorRGBA(0, 0, 0, 1);
}

SplashSpriteResolver s_SpriteResolver = nullptr;

// The logo's texture and pixel rectangle; null when its sprite does not resolve.
Texture2D* LogoTexture(const SplashScreenSettings& settings, int32_t index, Rectf& rect)
{
    Texture2D* texture = nullptr;
    const int32_t id = settings.m_SplashScreenLogos[static_cast<size_t>(index)].logo.instanceID;
    return SplashScreenResolveLogoSprite(id, texture, rect) ? texture : nullptr;
}

// False when there are no more logos.
bool SelectLogo(const SplashScreenSettings& settings, int32_t index)
{
    Splash& s = s_Splash;
    s.logoIndex = index;
    s.hasLogo = false;
    s.logo = SplashLogoView();
    if (index < 0 || static_cast<size_t>(index) >= settings.m_SplashScreenLogos.size())
    {
        s.stateDuration = 0.0f;
        return false;
    }
    s.stateDuration = std::max(settings.m_SplashScreenLogos[static_cast<size_t>(index)].duration, kMinimumLogoDuration);
    Rectf r;
    Texture2D* texture = LogoTexture(settings, index, r);
    if (texture == nullptr)
        return true;
    s.hasLogo = true;
    if (texture == s.engineLogo)
    {
        s.logo = {texture, Rectf(0, 0, 1, 1), StyleColor(settings), s.engineLogoAspect, true};
        return true;
    }
    const float w = static_cast<float>(texture->GetDataWidth()), h = static_cast<float>(texture->GetDataHeight());
    s.logo.texture = texture;
    s.logo.uvs = w > 0 && h > 0 ? Rectf(r.x / w, r.y / h, r.width / w, r.height / h) : Rectf(0, 0, 1, 1);
    s.logo.aspect = r.height > 0 ? r.width / r.height : 1.0f;
    return true;
}

void Update(double now)
{
    Splash& s = s_Splash;
    if (s.paused || s.state == kSplashFinished)
        return;
    const SplashScreenSettings* settings = Settings();
    if (s.state == kSplashNotStarted)
    {
        SplashScreenStart(now);
        return;
    }
    if (now - s.stateStart < s.stateDuration)
        return;
    if (s.state == kSplashShowingLogos)
    {
        if (settings == nullptr || !SelectLogo(*settings, s.logoIndex + 1))
        {
            s.state = kSplashFadingOut;
            s.stateDuration = kFadeOutDuration;
        }
    }
    else if (s.state == kSplashFadingOut)
        s.state = kSplashFinished;
    s.stateStart = now;
}

void DrawLogo(const SplashLogoView& logo, const Rectf& area, float scale, bool animated, bool alignBottom, double start, double end, double now)
{
    const float opacity = SplashLogoOpacity(start, end, now);
    if (opacity <= 0.0f || logo.texture == nullptr)
        return;
    float size = scale;
    if (animated)
        size /= static_cast<float>((end - now) * 0.05 * s_Splash.logoZoom + 1.0);
    Rectf scaled(area.x + area.width * (1 - size) * 0.5f, area.y + area.height * (1 - size) * (alignBottom ? 0.0f : 0.5f), area.width * size,
        area.height * size);
    const Rectf fitted = SplashFitRect(scaled, logo.aspect, alignBottom);
    ColorRGBA c = logo.color;
    c.a *= opacity;
    DrawGUITextureFullRect(fitted, logo.texture, ColorRGBAToColorRGBA32(c), nullptr, -1);
}
} // namespace

void SetSplashSpriteResolver(SplashSpriteResolver resolver) { s_SpriteResolver = resolver; }

bool SplashScreenResolveLogoSprite(int32_t spriteInstanceID, Texture2D*& texture, Rectf& rect)
{
    return s_SpriteResolver && s_SpriteResolver(spriteInstanceID, texture, rect);
}

ColorRGBA SplashBackgroundColor(const ColorRGBA& color, float p, int32_t logoStyle)
{
    ColorRGBA c = color;
    if (logoStyle == 1)
    {
        const float m = std::max(c.r, std::max(c.g, c.b));
        if (m > 0.5f)
        {
            const float o = (1.0f - 0.5f / m) * p;
            c = ColorRGBA(c.r * (1 - o), c.g * (1 - o), c.b * (1 - o), o + c.a * (1 - o));
        }
    }
    else
    {
        const float m = std::min(c.r, std::min(c.g, c.b));
        if (m < 0.5f)
        {
            const float o = (1.0f - 0.5f / (1.0f - m)) * p;
            c = ColorRGBA(o + c.r * (1 - o), o + c.g * (1 - o), o + c.b * (1 - o), o + c.a * (1 - o));
        }
    }
    return c;
}

float SplashLogoOpacity(double start, double end, double now)
{
    return std::clamp(static_cast<float>(std::min(end - now, now - start) / kLogoFade), 0.0f, 1.0f);
}

Rectf SplashLogoArea(float w, float h)
{
    const float m = std::min(w, h);
    return Rectf((w - m) / 4.0f, (h - m) / 4.0f, (w + m) / 2.0f, (h + m) / 2.0f);
}

Rectf SplashFitRect(const Rectf& rect, float aspect, bool alignBottom)
{
    float width = rect.width, height = aspect > 0.0f ? rect.width / aspect : rect.height;
    if (height > rect.height)
    {
        height = rect.height;
        width = rect.height * aspect;
    }
    const float x = rect.x + (rect.width - width) * 0.5f;
    const float y = alignBottom ? rect.y : rect.y + (rect.height - height) * 0.5f;
    return Rectf(x, y, width, height);
}

bool SplashScreenIsEnabled()
{
    const SplashScreenSettings* settings = Settings();
    return settings && settings->GetShowSplashScreen();
}

void SplashScreenStart(double now)
{
    Splash& s = s_Splash;
    s = Splash();
    s.state = kSplashShowingLogos;
    s.stateStart = s.splashStart = now;
    const SplashScreenSettings* settings = Settings();
    if (settings == nullptr)
        return;
    settings->GetAnimationZooms(s.backgroundZoom, s.logoZoom);
    BuiltinResourceManager& resources = GetBuiltinResourceManager();
    if (resources.IsRegistered())
        s.engineLogo = dynamic_object_cast<Texture2D>(resources.GetBuiltinResource(TypeOf(Texture2D), "OrvixSplash-cube.png"));
    if (s.engineLogo == nullptr)
        return;
    s.engineLogoAspect = s.engineLogo->GetDataHeight() > 0 ? static_cast<float>(s.engineLogo->GetDataWidth()) / s.engineLogo->GetDataHeight() : 1.0f;
    s.totalDuration = settings->GetLogoSequenceDuration();
    bool engineListed = false;
    for (size_t i = 0; i < settings->m_SplashScreenLogos.size(); ++i)
    {
        Rectf rect;
        engineListed = engineListed || LogoTexture(*settings, static_cast<int32_t>(i), rect) == s.engineLogo;
    }
    s.engineLogoBelow = settings->m_ShowOrvixSplashLogo && !engineListed;
    if (!settings->m_SplashScreenLogos.empty())
        SelectLogo(*settings, 0);
    else if (settings->m_ShowOrvixSplashLogo)
    {
        s.hasLogo = true;
        s.logoIndex = 0;
        s.logo = {s.engineLogo, Rectf(0, 0, 1, 1), StyleColor(*settings), s.engineLogoAspect, true};
        s.stateDuration = kMinimumLogoDuration;
        s.engineLogoBelow = false;
    }
}

bool SplashScreenIsDone(double now)
{
    if (s_Splash.state == kSplashNotStarted)
        return !SplashScreenIsEnabled();
    Update(now);
    return s_Splash.state == kSplashFinished;
}

bool SplashScreenLogosFinished() { return s_Splash.state > kSplashShowingLogos; }

void SplashScreenBeginFadeOut(double now)
{
    s_Splash.state = kSplashFadingOut;
    s_Splash.stateDuration = kFadeOutDuration;
    s_Splash.stateStart = now;
}

void SplashScreenSetPaused(bool paused, double now)
{
    Splash& s = s_Splash;
    if (paused == s.paused)
        return;
    if (paused)
        s.pauseStart = now;
    else
        s.stateStart += now - s.pauseStart;
    s.paused = paused;
}

SplashScreenState SplashScreenGetState() { return s_Splash.state; }
float SplashScreenGetStateDuration() { return s_Splash.stateDuration; }
void SplashScreenReset() { s_Splash = Splash(); }

void SplashScreenDrawFrame(double now)
{
    Update(now);
    Splash& s = s_Splash;
    GfxDevice* devicePtr = GetGfxDevicePtr();
    const SplashScreenSettings* settings = Settings();
    if (s.state == kSplashFinished || devicePtr == nullptr || settings == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    const bool ownFrame = !device.IsInsideFrame();
    if (ownFrame)
        device.BeginFrame();
    const ScreenRecord& screen = GetScreenRecord();
    const float w = static_cast<float>(screen.screenWidth), h = static_cast<float>(screen.screenHeight);
    ColorRGBA background = SplashBackgroundColor(settings->m_SplashScreenBackgroundColor.value, settings->GetOverlayOpacity(), settings->m_SplashScreenLogoStyle);
    if (s.state < kSplashFadingOut)
        device.Clear(kGfxClearAll, background, 1.0f, 0);
    {
        DeviceMatrixState saved(device);
        const Rectf screenRect(0, 0, w, h);
        SetViewportAndPixelMatrixForDisplay(0);
        ColorRGBA color = background;
        if (s.state == kSplashFadingOut && !s.paused)
        {
            const float t = std::clamp(2.0f * std::min(static_cast<float>(now - s.stateStart), 0.5f), 0.0f, 1.0f);
            color.a = 1.0f - (3 * t * t - 2 * t * t * t);
        }
        if (Texture2D* white = GetWhiteTexture())
            DrawGUITextureFullRect(screenRect, white, ColorRGBAToColorRGBA32(color), nullptr, -1);
        if (s.state == kSplashShowingLogos && s.hasLogo)
        {
            const Rectf area = SplashLogoArea(w, h);
            const double start = s.stateStart, end = s.stateStart + s.stateDuration;
            const float m = std::min(w, h);
            if (s.engineLogoBelow)
            {
                DrawLogo(s.logo, Rectf(area.x, h / 2, area.width, h / 2), 0.8f, true, true, start, end, now);
                const SplashLogoView engine = {s.engineLogo, Rectf(0, 0, 1, 1), StyleColor(*settings), s.engineLogoAspect, true};
                const float height = 0.21f * m;
                const Rectf below(area.x, area.y + area.height * 0.275f - height / 2, area.width, height);
                DrawLogo(engine, below, 1.0f, false, false, s.splashStart, s.splashStart + s.totalDuration, now);
            }
            else if (s.logo.isEngineLogo)
            {
                const float height = 0.21f * m;
                DrawLogo(s.logo, Rectf(area.x, area.y + (area.height - height) / 2, area.width, height), 1.0f, true, false, start, end, now);
            }
            else
                DrawLogo(s.logo, area, 0.8f, true, false, start, end, now);
        }
    }
    if (ownFrame)
        device.EndFrame();
}
