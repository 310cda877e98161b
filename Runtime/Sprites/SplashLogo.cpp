/*
 * Turns an entry of the settings' logo list, or the engine's own logo, into the texture, tint,
 * aspect, texture coordinates and duration that the splash screen shows. Both selection functions
 * write one shared state; the callback registered at start-up runs one of them and then copies
 * that state into the caller's choice. An index below zero asks for the engine logo, and an index
 * past the list yields false.
 */
#include "Runtime/Sprites/SplashLogo.h"

#include <algorithm>

#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
SplashLogoState s_Logo;

// A logo shows for at least two seconds.
float LogoDuration(float entryDuration) { return std::max(entryDuration, 2.0f); }

Texture* SpriteTexture(const Sprite& sprite) { return sprite.GetRenderData().texture.Get(); }

// The splash screen sits below the sprites; it picks its logos through this.
bool SelectSplashLogo(int32_t index, const SplashScreenSettings& settings, int32_t engineSpriteID, float engineAspect, SplashLogoChoice& choice)
{
    const SplashEngineLogo engine = {dynamic_object_cast<Sprite>(PPtrGetObject(engineSpriteID)), engineAspect};
    // The entry duration of zero is raised to the two-second minimum. The false return leaves
    // choice as the caller passed it.
    if (index < 0)
        SplashScreenSelectEngineLogo(0.0f, settings, engine);
    else if (!SplashScreenSelectLogo(index, settings, engine))
        return false;
    choice.texture = s_Logo.texture;
    choice.uv = s_Logo.uv;
    choice.color = s_Logo.color;
    choice.aspect = s_Logo.aspect;
    choice.duration = s_Logo.duration;
    return true;
}
void InstallSplashLogoSelector(void*) { SetSplashLogoSelector(&SelectSplashLogo); }
void RemoveSplashLogoSelector(void*) { SetSplashLogoSelector(nullptr); }
RuntimeInitializeAndCleanupRegistrar s_SplashLogoSelector(&InstallSplashLogoSelector, &RemoveSplashLogoSelector);
} // namespace

SplashLogoState& GetSplashLogoState() { return s_Logo; }

// Example: a rectangle at x 64, 128 wide, in a texture 256 wide gives x 0.25 and width 0.5. The
// size check also keeps zero out of the divisions.
Rectf SpriteTextureRectToUV(const Sprite& sprite)
{
    const Texture* texture = SpriteTexture(sprite);
    const float width = texture ? static_cast<float>(texture->GetDataWidth()) : 0.0f;
    const float height = texture ? static_cast<float>(texture->GetDataHeight()) : 0.0f;
    if (width <= 0.0f || height <= 0.0f)
        return Rectf(0, 0, 0, 0);
    const Rectf& r = sprite.GetRenderData().textureRect;
    return Rectf(r.x / width, r.y / height, r.width / width, r.height / height);
}

void SplashScreenSelectEngineLogo(float entryDuration, const SplashScreenSettings& settings, const SplashEngineLogo& engineLogo)
{
    s_Logo.duration = LogoDuration(entryDuration);
    s_Logo.aspect = engineLogo.aspect;
    s_Logo.texture = engineLogo.sprite ? SpriteTexture(*engineLogo.sprite) : nullptr;
    s_Logo.color = settings.m_SplashScreenLogoStyle == 1 ? ColorRGBA(1, 1, 1, 1) : ColorRGBA(0, 0, 0, 1);
    s_Logo.uv = engineLogo.sprite ? SpriteTextureRectToUV(*engineLogo.sprite) : Rectf(0, 0, 0, 0);
}

bool SplashScreenSelectLogo(int32_t index, const SplashScreenSettings& settings, const SplashEngineLogo& engineLogo)
{
    if (index < 0 || static_cast<size_t>(index) >= settings.m_SplashScreenLogos.size())
    {
        s_Logo.texture = nullptr;
        return false;
    }
    const SplashScreenLogo& entry = settings.m_SplashScreenLogos[static_cast<size_t>(index)];
    Object* object = entry.logo.instanceID ? PPtrGetObject(entry.logo.instanceID) : nullptr;
    const Sprite* sprite = object && object->Is<Sprite>() ? static_cast<const Sprite*>(object) : nullptr;
    // The engine sprite may also stand in the list; it then takes the engine's aspect and the
    // style's tint, but keeps the entry's duration.
    if (sprite && sprite == engineLogo.sprite)
    {
        SplashScreenSelectEngineLogo(entry.duration, settings, engineLogo);
        return true;
    }
    if (sprite)
    {
        const Rectf& rect = sprite->GetRect();
        // The aspect comes from the sprite's full rectangle, not from the part stored in the
        // texture: 300 by 100 gives 3.
        s_Logo.aspect = rect.height != 0.0f ? rect.width / rect.height : 1.0f;
        s_Logo.texture = SpriteTexture(*sprite);
        s_Logo.color = ColorRGBA(1, 1, 1, 1);
        s_Logo.uv = SpriteTextureRectToUV(*sprite);
    }
    else
        s_Logo.texture = nullptr;
    // An entry without a sprite still counts: the result is true with a null texture, while
    // aspect, colour and coordinates keep their previous values.
    s_Logo.duration = LogoDuration(entry.duration);
    return true;
}
