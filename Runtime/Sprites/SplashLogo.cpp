#include "Runtime/Sprites/SplashLogo.h"

#include <algorithm>

#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
SplashLogoState s_Logo;
int32_t s_Material = 0;
ShaderPropertyName s_MainTex = kShaderPropertyNameUnset;

// A logo shows for at least two seconds.
float LogoDuration(float entryDuration) { return std::max(entryDuration, 2.0f); }

Texture* SpriteTexture(const Sprite& sprite) { return sprite.GetRenderData().texture.Get(); }

// The splash screen sits below the sprites; it reaches a logo's sprite through this.
bool ResolveSplashSprite(int32_t spriteInstanceID, Texture2D*& texture, Rectf& rect)
{
    const Sprite* sprite = dynamic_object_cast<Sprite>(PPtrGetObject(spriteInstanceID));
    texture = sprite ? sprite->GetRenderData().texture.Get() : nullptr;
    if (texture == nullptr)
        return false;
    rect = sprite->GetRenderData().textureRect;
    return true;
}
void InstallSplashSpriteResolver(void*) { SetSplashSpriteResolver(&ResolveSplashSprite); }
void RemoveSplashSpriteResolver(void*) { SetSplashSpriteResolver(nullptr); }
RuntimeInitializeAndCleanupRegistrar s_SplashSpriteResolver(&InstallSplashSpriteResolver, &RemoveSplashSpriteResolver);
} // namespace

SplashLogoState& GetSplashLogoState() { return s_Logo; }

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
    s_Logo.color = settings.m_SplashScreenLogoStyle != 0 ? ColorRGBA(1, 1, 1, 1) : ColorRGBA(0, 0, 0, 1);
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
    if (sprite && sprite == engineLogo.sprite)
    {
        SplashScreenSelectEngineLogo(entry.duration, settings, engineLogo);
        return true;
    }
    if (sprite)
    {
        const Rectf& rect = sprite->GetRect();
        s_Logo.aspect = rect.height != 0.0f ? rect.width / rect.height : 1.0f;
        s_Logo.texture = SpriteTexture(*sprite);
        s_Logo.color = ColorRGBA(1, 1, 1, 1);
        s_Logo.uv = SpriteTextureRectToUV(*sprite);
    }
    else
        s_Logo.texture = nullptr;
    s_Logo.duration = LogoDuration(entry.duration);
    return true;
}

void DrawSplashTexturedRect(const Rectf& rect, Texture* texture, const ColorRGBA& color, const Rectf& uv)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    Material* material = HeldMaterialOfShader(s_Material, "Hidden/Internal-GUITexture");
    if (!material)
        return;
    if (s_MainTex == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(s_MainTex, "_MainTex");
    MaterialSetTexture(*material, s_MainTex, texture);
    MaterialSetPass(*material, 0, GetDefaultPassContext());
    device->ImmediateBegin(kPrimitiveQuads, -1);
    device->ImmediateColor(color.r * 0.5f, color.g * 0.5f, color.b * 0.5f, color.a * 0.5f);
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

bool ComputeSplashLogoRect(const Rectf& area, float aspect, const SplashLogoAnimation& a, Rectf& rect, float& alpha)
{
    const float timeLeft = a.endTime - a.time;
    alpha = std::clamp(std::min(timeLeft, a.time - a.startTime) / 0.8f, 0.0f, 1.0f);
    if (alpha <= 0.0f)
        return false;
    float factor = a.zoom ? 1.0f / (timeLeft * a.zoomAmount * 0.05f + 1.0f) : 1.0f;
    factor *= a.scale;
    const float boxWidth = area.width * factor;
    const float boxHeight = area.height * factor;
    const float width = std::min(boxWidth, boxHeight * aspect);
    const float height = aspect != 0.0f ? std::min(boxHeight, boxWidth / aspect) : boxHeight;
    const float x = area.x + (area.width - width) * 0.5f;
    const float y = a.alignTop ? area.y + (boxHeight - height) * 0.5f : area.y + (area.height - height) * 0.5f;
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
    DrawSplashTexturedRect(rect, texture, ColorRGBA(color.r, color.g, color.b, alpha), uv);
}
