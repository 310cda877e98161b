/*
 * Plays the splash sequence as a small state machine: not started, showing logos, fading out,
 * finished. One static record holds the whole state, and time comes only from the `now` that
 * callers pass in, so their calls have to share one clock. Drawing a frame or asking whether the
 * splash is done first advances the machine by at most one step. The frame then paints background
 * and logos from the recorded start times and durations, which yield fades and zooms without
 * per-frame counters.
 */
#include "Runtime/Cameras/SplashScreen.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GUITexture.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr float kMinimumLogoDuration = 2.0f;
constexpr float kFadeOutDuration = 0.5f;
// Seconds a logo takes to fade in, and again to fade out, within its own display time.
constexpr float kLogoFade = 0.8f;
// The sprite class, whose built-in engine logo the splash names to the sprites.
constexpr int32_t kSpriteClassID = 213;

struct SplashLogoView
{
    Texture* texture = nullptr;
    Rectf uvs = Rectf(0, 0, 1, 1);
    ColorRGBA color = ColorRGBA(1, 1, 1, 1);
    float aspect = 1.0f;
    bool isEngineLogo = false;
};

// SplashScreenStart and SplashScreenReset replace the whole record, so a new member needs a
// default that suits a splash not yet started.
struct Splash
{
    SplashScreenState state = kSplashNotStarted;
    double stateStart = 0.0, splashStart = 0.0;
    float stateDuration = 0.0f;
    bool paused = false;
    double pauseStart = 0.0;
    float backgroundZoom = 0.0f, logoZoom = 0.0f;
    Texture2D* engineLogo = nullptr;
    // The engine logo's sprite: a listed entry naming it is the engine logo.
    int32_t engineSpriteID = 0;
    float engineLogoAspect = 1.0f;
    float totalDuration = kMinimumLogoDuration;
    // True when the engine logo accompanies the listed logos in a strip of its own below them.
    bool engineLogoBelow = false;
    // -1 until a logo is selected, so that the first advance asks for entry 0.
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

// When set, it replaces the built-in choice of logo, duration and end of list.
SplashLogoSelector s_LogoSelector = nullptr;
int32_t s_GUITextureMaterial = 0;
ShaderPropertyName s_MainTex = kShaderPropertyNameUnset;

bool IsEngineEntry(const SplashScreenSettings& settings, size_t index)
{
    const int32_t id = settings.m_SplashScreenLogos[index].logo.instanceID;
    // Zero is ruled out first: an entry without a sprite and an engine sprite that was not found
    // both have id 0 and would otherwise match.
    return id != 0 && id == s_Splash.engineSpriteID;
}

SplashLogoView EngineLogoView(const SplashScreenSettings& settings)
{
    return {s_Splash.engineLogo, Rectf(0, 0, 1, 1), StyleColor(settings), s_Splash.engineLogoAspect, true};
}

// False past the end of the list.
bool ChooseLogo(const SplashScreenSettings& settings, int32_t index, SplashLogoChoice& choice)
{
    // Reset before the selector runs, so nothing from an earlier choice is left in fields it does
    // not fill.
    choice = SplashLogoChoice();
    if (s_LogoSelector)
        return s_LogoSelector(index, settings, s_Splash.engineSpriteID, s_Splash.engineLogoAspect, choice);
    // Negative indices leave here, before the conversion to size_t would turn them into huge
    // values.
    if (index < 0)
        return true;
    if (static_cast<size_t>(index) >= settings.m_SplashScreenLogos.size())
        return false;
    // Short entries are stretched: a duration of 0.5 becomes 2, while 5 stays 5.
    choice.duration = std::max(settings.m_SplashScreenLogos[static_cast<size_t>(index)].duration, kMinimumLogoDuration);
    return true;
}

// Entry `index`, or the engine logo alone for -1; false when there are no more logos.
bool SelectLogo(const SplashScreenSettings& settings, int32_t index)
{
    Splash& s = s_Splash;
    // The engine logo alone, index -1, is recorded as 0. The next advance then asks for entry 1,
    // which without a selector lies past the end of the empty list and starts the fade.
    s.logoIndex = std::max(index, 0);
    s.hasLogo = false;
    s.logo = SplashLogoView();
    SplashLogoChoice choice;
    if (!ChooseLogo(settings, index, choice))
    {
        s.stateDuration = 0.0f;
        return false;
    }
    s.stateDuration = choice.duration;
    // A choice without a texture at -1 means the engine logo, shown for the minimum time. In the
    // other branch the test for a negative index comes first, so -1 is never used to index the
    // list.
    if (index < 0 && choice.texture == nullptr)
    {
        s.logo = EngineLogoView(settings);
        s.stateDuration = kMinimumLogoDuration;
    }
    else if (choice.texture)
        s.logo = {choice.texture, choice.uv, choice.color, choice.aspect, index < 0 || IsEngineEntry(settings, static_cast<size_t>(index))};
    // An entry without a texture still takes up its duration; only the background shows meanwhile.
    s.hasLogo = s.logo.texture != nullptr;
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
        // Starting sets the state and its times itself, so the rest of the step is left for a
        // later call.
        SplashScreenStart(now);
        return;
    }
    // A logo begun at 10.0 for 2 seconds stays at 11.9 and gives way at 12.1. The next state then
    // counts from 12.1, not 12.0, so a late frame delays the sequence rather than shortening the
    // next logo.
    if (now - s.stateStart < s.stateDuration)
        return;
    if (s.state == kSplashShowingLogos)
    {
        // Settings that have disappeared end the logos in the same way as an exhausted list.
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

// The background image for a screen of w by h: the portrait one on a tall screen when there is one, else
// the landscape one; none without a landscape image. Its texture rectangle is cropped symmetrically to the
// screen's aspect, then shrunk around its centre as the splash runs (the slow zoom).
Texture* SplashBackgroundImage(const SplashScreenSettings& settings, float w, float h, double now, Rectf& uv)
{
    Texture* landscape = dynamic_object_cast<Texture>(PPtrGetObject(settings.GetBackgroundLandscape()));
    if (landscape == nullptr || w <= 0.0f || h <= 0.0f)
        return nullptr;
    Texture* portrait = h > w ? dynamic_object_cast<Texture>(PPtrGetObject(settings.GetBackgroundPortrait())) : nullptr;
    Texture* image = portrait ? portrait : landscape;
    uv = portrait ? settings.GetBackgroundPortraitUvs() : settings.GetBackgroundLandscapeUvs();
    const float imageAspect = portrait ? settings.GetBackgroundPortraitAspect() : settings.GetBackgroundLandscapeAspect();
    const float screenAspect = w / h;
    // A wider image loses its sides: aspect 2 on a 1.5 screen keeps 0.75 of a full width, starting
    // at 0.125. A narrower one loses top and bottom: aspect 1 on a 2 screen keeps half the height,
    // starting at 0.25. An aspect of 0 is left uncropped, which avoids dividing by it.
    if (imageAspect > screenAspect)
    {
        const float width = uv.width * screenAspect / imageAspect;
        uv.x += (uv.width - width) * 0.5f;
        uv.width = width;
    }
    else if (imageAspect > 0.0f && imageAspect < screenAspect)
    {
        const float height = uv.height * imageAspect / screenAspect;
        uv.y += (uv.height - height) * 0.5f;
        uv.height = height;
    }
    const float z = 0.05f * s_Splash.backgroundZoom;
    const float total = s_Splash.totalDuration;
    const float elapsed = static_cast<float>(now - s_Splash.splashStart);
    // v is the share of the cropped rectangle still shown. With a zoom of 1 and a total of 10
    // seconds it falls from 1 to 1 / 1.5, about 0.67, so the image seems to grow. It goes on
    // falling during the fade-out, and a zoom of 0 keeps it at 1.
    const float v = (z * (total - elapsed) + 1.0f) / (z * total + 1.0f);
    uv = Rectf(uv.x + uv.width * (1.0f - v) * 0.5f, uv.y + uv.height * (1.0f - v) * 0.5f, uv.width * v, uv.height * v);
    return image;
}

void DrawLogo(const SplashLogoView& logo, const Rectf& area, float scale, bool animated, bool alignBottom, double start, double end, double now)
{
    // Times from the logo's start keep their precision as floats however long the player has run.
    const SplashLogoAnimation animation = {
        animated, alignBottom, s_Splash.logoZoom, scale, static_cast<float>(now - start), 0.0f, static_cast<float>(end - start)};
    DrawSplashLogoAnimated(area, logo.texture, logo.uvs, logo.color, logo.aspect, animation);
}
} // namespace

void SetSplashLogoSelector(SplashLogoSelector selector) { s_LogoSelector = selector; }

// Pulls the background towards mid-grey so the logo stands out: darker behind the white logo of
// style 1, lighter behind the black one. `p` is the strength, and 0 leaves the colour unchanged.
ColorRGBA SplashBackgroundColor(const ColorRGBA& color, float p, int32_t logoStyle)
{
    ColorRGBA c = color;
    if (logoStyle == 1)
    {
        const float m = std::max(c.r, std::max(c.g, c.b));
        if (m > 0.5f)
        {
            // At full strength the brightest channel lands on 0.5: 0.8 gives o = 0.375, and 0.8 *
            // 0.625 = 0.5. The test above keeps o positive and the divisor away from zero.
            const float o = (1.0f - 0.5f / m) * p;
            c = ColorRGBA(c.r * (1 - o), c.g * (1 - o), c.b * (1 - o), o + c.a * (1 - o));
        }
    }
    else
    {
        const float m = std::min(c.r, std::min(c.g, c.b));
        if (m < 0.5f)
        {
            // The mirror case lifts the darkest channel to 0.5: 0.2 gives o = 0.375, and 0.375 +
            // 0.2 * 0.625 = 0.5.
            const float o = (1.0f - 0.5f / (1.0f - m)) * p;
            c = ColorRGBA(o + c.r * (1 - o), o + c.g * (1 - o), o + c.b * (1 - o), o + c.a * (1 - o));
        }
    }
    return c;
}

Rectf SplashLogoArea(float w, float h)
{
    // Centred on the screen, with each side halfway between the screen's side and the shorter one.
    // A 1920 by 1080 screen gives x 210, y 0, width 1500, height 1080.
    const float m = std::min(w, h);
    return Rectf((w - m) / 4.0f, (h - m) / 4.0f, (w + m) / 2.0f, (h + m) / 2.0f);
}

void DrawSplashTexturedRect(const Rectf& rect, Texture* texture, const ColorRGBA& color, const Rectf& uv)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    Material* material = HeldMaterialOfShader(s_GUITextureMaterial, "Hidden/Internal-GUITexture");
    if (!material)
        return;
    if (s_MainTex == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(s_MainTex, "_MainTex");
    // The texture has to be set before the pass is applied, since applying the pass is what hands
    // the material's values to the device.
    MaterialSetTexture(*material, s_MainTex, texture);
    MaterialSetPass(*material, 0, GetDefaultPassContext());
    device->ImmediateBegin(kPrimitiveQuads, -1);
    // The GUI texture shader takes the vertex colour as it is, as every GUI texture draw passes it, so the
    // colour is not halved for a shader that doubles it.
    device->ImmediateColor(color.r, color.g, color.b, color.a);
    // In immediate mode a vertex takes the texture coordinate set before it, so these calls must
    // stay in pairs.
    device->ImmediateTexCoordAll(uv.x, uv.y, 0.0f);
    device->ImmediateVertex(rect.x, rect.y, 0.0f);
    device->ImmediateTexCoordAll(uv.x, uv.y + uv.height, 0.0f);
    device->ImmediateVertex(rect.x, rect.y + rect.height, 0.0f);
    device->ImmediateTexCoordAll(uv.x + uv.width, uv.y + uv.height, 0.0f);
    device->ImmediateVertex(rect.x + rect.width, rect.y + rect.height, 0.0f);
    device->ImmediateTexCoordAll(uv.x + uv.width, uv.y, 0.0f);
    device->ImmediateVertex(rect.x + rect.width, rect.y, 0.0f);
    device->ImmediateEnd();
}

// Computes where a logo stands and how opaque it is at one moment. `alpha` is always written,
// `rect` only when the result is true.
bool ComputeSplashLogoRect(const Rectf& area, float aspect, const SplashLogoAnimation& a, Rectf& rect, float& alpha)
{
    const float timeLeft = a.endTime - a.time;
    // The nearer end of the time span decides. For a span of 2 seconds, time 0.4 gives 0.4 / 0.8 =
    // 0.5 and time 1.8 gives 0.2 / 0.8 = 0.25. At the very start, at the end and outside the span
    // it is 0, and nothing is drawn.
    alpha = std::clamp(std::min(timeLeft, a.time - a.startTime) / kLogoFade, 0.0f, 1.0f);
    if (alpha <= 0.0f)
        return false;
    // The logo grows to full size as its time runs out: with a zoom of 1 and 2 seconds left the
    // factor is 1 / 1.1, about 0.91, and it nears 1 at the end.
    float factor = a.zoom ? 1.0f / (timeLeft * a.zoomAmount * 0.05f + 1.0f) : 1.0f;
    factor *= a.scale;
    const float boxWidth = area.width * factor;
    const float boxHeight = area.height * factor;
    // Fits the logo inside the box without distortion. In a box of 800 by 400, aspect 1 gives 400
    // by 400 and aspect 4 gives 800 by 200.
    const float width = std::min(boxWidth, boxHeight * aspect);
    const float height = aspect != 0.0f ? std::min(boxHeight, boxWidth / aspect) : boxHeight;
    const float x = area.x + (area.width - width) * 0.5f;
    // Bottom alignment pins the logo to the area's lower edge, so the zoom moves only its other
    // sides.
    const float y = a.alignBottom ? area.y : area.y + (area.height - height) * 0.5f;
    rect = Rectf(x, y, width, height);
    return true;
}

void DrawSplashLogoAnimated(const Rectf& area, Texture* texture, const Rectf& uv, const ColorRGBA& color, float aspect, const SplashLogoAnimation& animation)
{
    if (!texture)
        return;
    Rectf rect;
    float alpha = 0.0f;
    if (!ComputeSplashLogoRect(area, aspect, animation, rect, alpha))
        return;
    // The fade replaces the colour's own alpha, which therefore has no effect on the logo.
    DrawSplashTexturedRect(rect, texture, ColorRGBA(color.r, color.g, color.b, alpha), uv);
}

bool SplashScreenIsEnabled()
{
    const SplashScreenSettings* settings = Settings();
    return settings && settings->GetShowSplashScreen();
}

void SplashScreenStart(double now)
{
    Splash& s = s_Splash;
    // A fresh record also clears a pause and the results of an earlier run.
    s = Splash();
    s.state = kSplashShowingLogos;
    s.stateStart = s.splashStart = now;
    const SplashScreenSettings* settings = Settings();
    // The duration is still 0 here, so the next advance goes straight to the fade-out.
    if (settings == nullptr)
        return;
    settings->GetAnimationZooms(s.backgroundZoom, s.logoZoom);
    BuiltinResourceManager& resources = GetBuiltinResourceManager();
    if (resources.IsRegistered())
    {
        // The same resource name is asked for as two types: the texture is what gets drawn, the
        // sprite's id is what list entries are compared with.
        s.engineLogo = dynamic_object_cast<Texture2D>(resources.GetBuiltinResource(TypeOf(Texture2D), "OrvixSplash-cube.png"));
        Object* sprite = resources.GetBuiltinResource(kSpriteClassID, "OrvixSplash-cube.png");
        s.engineSpriteID = sprite ? sprite->GetInstanceID() : 0;
    }
    // Without the texture no logo is selected yet; as the duration is 0 and the index -1, the next
    // advance picks entry 0.
    if (s.engineLogo == nullptr)
        return;
    s.engineLogoAspect = s.engineLogo->GetDataHeight() > 0 ? static_cast<float>(s.engineLogo->GetDataWidth()) / s.engineLogo->GetDataHeight() : 1.0f;
    s.totalDuration = settings->GetLogoSequenceDuration();
    bool engineListed = false;
    // Needs engineSpriteID from above, or no entry would be recognised as the engine logo.
    for (size_t i = 0; i < settings->m_SplashScreenLogos.size(); ++i)
        engineListed = engineListed || IsEngineEntry(*settings, i);
    s.engineLogoBelow = settings->m_ShowOrvixSplashLogo && !engineListed;
    if (!settings->m_SplashScreenLogos.empty())
        SelectLogo(*settings, 0);
    else if (settings->m_ShowOrvixSplashLogo)
    {
        SelectLogo(*settings, -1);
        // The engine logo is now the main one, so the strip is switched off to keep it from being
        // drawn twice.
        s.engineLogoBelow = false;
    }
}

bool SplashScreenIsDone(double now)
{
    // An enabled splash that has not begun is not done, and asking does not start it; a disabled
    // one counts as done at once.
    if (s_Splash.state == kSplashNotStarted)
        return !SplashScreenIsEnabled();
    Update(now);
    return s_Splash.state == kSplashFinished;
}

// Depends on the enumerators being declared in the order the states occur.
bool SplashScreenLogosFinished() { return s_Splash.state > kSplashShowingLogos; }

void SplashScreenBeginFadeOut(double now)
{
    // Whatever was showing is cut short. The three fields are set together because Update and the
    // fade curve read them as a unit.
    s_Splash.state = kSplashFadingOut;
    s_Splash.stateDuration = kFadeOutDuration;
    s_Splash.stateStart = now;
}

void SplashScreenSetPaused(bool paused, double now)
{
    Splash& s = s_Splash;
    // A repeated call changes nothing; otherwise a second pause would overwrite the time the first
    // one began.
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
    Splash& s = s_Splash;
    // A headset that shows its own splash takes over: the flat one is over before it drew anything.
    if (VRDevice* vr = GetCurrentVRDevice(); vr && vr->WantsSplashScreen())
    {
        s.state = kSplashFinished;
        return;
    }
    Update(now);
    GfxDevice* devicePtr = GetGfxDevicePtr();
    const SplashScreenSettings* settings = Settings();
    if (s.state == kSplashFinished || devicePtr == nullptr || settings == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    // A device that cannot draw now is asked to recover, and the frame is skipped.
    if (!device.IsValidState())
    {
        device.HandleInvalidState();
        return;
    }
    // A frame is opened only when none is running, and only such a frame is ended below, so a
    // caller's own frame stays open.
    const bool ownFrame = !device.IsInsideFrame();
    if (ownFrame)
        device.BeginFrame();
    const ScreenRecord& screen = GetScreenRecord();
    const float w = static_cast<float>(screen.screenWidth), h = static_cast<float>(screen.screenHeight);
    ColorRGBA background = SplashBackgroundColor(settings->m_SplashScreenBackgroundColor.value, settings->GetOverlayOpacity(), settings->m_SplashScreenLogoStyle);
    // The fade-out skips the clear, so what the target already holds shows through the thinning
    // background.
    if (s.state < kSplashFadingOut)
        device.Clear(kGfxClearAll, background, 1.0f, 0);
    {
        // This block ends before the frame does, so the matrices are restored while the frame is
        // still open.
        DeviceMatrixState saved(device);
        const Rectf screenRect(0, 0, w, h);
        SetViewportAndPixelMatrixForDisplay(0);
        Rectf imageUV;
        Texture* image = SplashBackgroundImage(*settings, w, h, now, imageUV);
        // An image keeps its own colours under white. Without one, a white texture is tinted with
        // the background colour instead.
        ColorRGBA color = image ? ColorRGBA(1, 1, 1, 1) : background;
        if (s.state == kSplashFadingOut && !s.paused)
        {
            // Elapsed time is doubled to run from 0 to 1 over the half second, then smoothed at
            // both ends. After 0.25 seconds t is 0.5 and the alpha is 1 - (0.75 - 0.25) = 0.5.
            const float t = std::clamp(2.0f * std::min(static_cast<float>(now - s.stateStart), 0.5f), 0.0f, 1.0f);
            color.a = 1.0f - (3 * t * t - 2 * t * t * t);
        }
        if (image)
            DrawSplashTexturedRect(screenRect, image, color, imageUV);
        else if (Texture2D* white = GetWhiteTexture())
            DrawGUITextureFullRect(screenRect, white, ColorRGBAToColorRGBA32(color), nullptr, -1);
        if (s.state == kSplashShowingLogos && s.hasLogo)
        {
            const Rectf area = SplashLogoArea(w, h);
            const double start = s.stateStart, end = s.stateStart + s.stateDuration;
            const float m = std::min(w, h);
            if (s.engineLogoBelow)
            {
                // The listed logo takes the upper half and rests on the screen's middle line.
                DrawLogo(s.logo, Rectf(area.x, h / 2, area.width, h / 2), 0.8f, true, true, start, end, now);
                const SplashLogoView engine = EngineLogoView(*settings);
                const float height = 0.21f * m;
                // On a 1920 by 1080 screen the strip is 226.8 high and centred at 297, so it
                // starts at 183.6.
                const Rectf below(area.x, area.y + area.height * 0.275f - height / 2, area.width, height);
                // Its time span is the whole splash, so it stays steady while the logos above it
                // change.
                DrawLogo(engine, below, 1.0f, false, false, s.splashStart, s.splashStart + s.totalDuration, now);
            }
            else if (s.logo.isEngineLogo)
            {
                const float height = 0.21f * m;
                // As the main logo the engine's keeps the strip's height but stands in the middle
                // of the area and takes part in the zoom.
                DrawLogo(s.logo, Rectf(area.x, area.y + (area.height - height) / 2, area.width, height), 1.0f, true, false, start, end, now);
            }
            else
                DrawLogo(s.logo, area, 0.8f, true, false, start, end, now);
        }
    }
    if (ownFrame)
        device.EndFrame();
}
