#include "Tools/ContentBuilder/Build/LightingContent.h"

#include <cmath>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The built-in resource table's row of the default spot cookie.
const int64_t kSoftCookieIdentifier = 10001;

// A 2x2 soft spot: bright centre texels fading to the corners is all a cookie this small can say.
Texture2D* AddSoftCookie(ObjectFileWriter& resources)
{
    Texture2D* cookie = resources.CreateObject<Texture2D>(kSoftCookieIdentifier);
    if (!cookie || !cookie->InitTexture(2, 2, kTexFormatRGBA32, 0, 1, 1))
        return nullptr;
    cookie->SetName("Soft.psd");
    ImageReference image;
    if (!cookie->GetWritableImage(0, 0, image))
        return nullptr;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
        {
            uint8_t* p = image.Row(y) + x * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = 160;
        }
    cookie->GetSettingsForWriting().m_WrapU = cookie->GetSettingsForWriting().m_WrapV = 1;
    return cookie;
}

Quaternionf AxisRotation(int axis, float degrees)
{
    const float half = degrees * 3.14159265f / 360.0f;
    float v[3] = {0, 0, 0};
    v[axis] = std::sin(half);
    return Quaternionf(v[0], v[1], v[2], std::cos(half));
}
} // namespace

int32_t AddSceneLighting(ObjectFileWriter& level, int64_t firstIdentifier, ObjectFileWriter& resources)
{
    Texture2D* cookie = AddSoftCookie(resources);
    int64_t id = firstIdentifier;
    RenderSettings* settings = level.CreateObject<RenderSettings>(id++);
    GameObject* go = level.CreateObject<GameObject>(id++);
    Transform* transform = level.CreateObject<Transform>(id++);
    Light* sun = level.CreateObject<Light>(id++);
    LightmapSettings* lightmaps = level.CreateObject<LightmapSettings>(id++);
    if (!cookie || !settings || !go || !transform || !sun || !lightmaps)
        return 0;
    // Nothing baked: no lightmaps, an empty GI mapping, and no realtime lightmaps to wait for.
    lightmaps->Reset();
    lightmaps->GetGISettings().m_EnableRealtimeLightmaps = false;
    settings->Reset();
    // The tower's dusk: a cool sky over a darker blue equator and a warm, dim ground.
    settings->SetAmbient(kAmbientTrilight, ColorRGBA(0.42f, 0.48f, 0.62f, 1.0f), ColorRGBA(0.26f, 0.29f, 0.38f, 1.0f),
        ColorRGBA(0.16f, 0.13f, 0.11f, 1.0f));
    settings->SetSpotCookie(cookie);

    go->SetName("Sun");
    go->AddComponentNoAwake(transform);
    go->Activate();
    // From above and to one side, so that the pole's shadow falls across the platform.
    transform->SetStagedValues(Vector3f(0, 10, 0), AxisRotation(1, -30.0f) * AxisRotation(0, 55.0f), Vector3f(1, 1, 1));
    sun->Reset();
    sun->SetLightType(kLightDirectional);
    sun->SetColor(ColorRGBA(1.0f, 0.96f, 0.88f, 1.0f));
    sun->SetIntensity(1.0f);
    sun->SetShadowType(kLightShadowsHard);
    go->AddComponentNoAwake(sun);
    settings->SetSun(sun);
    return static_cast<int32_t>(id - firstIdentifier) + 1;
}
