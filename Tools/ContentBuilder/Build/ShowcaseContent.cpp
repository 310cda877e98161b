/*
 * Builds a light with a lens flare and hangs it under the camera it is given. The references run
 * one way: the light names the flare, the flare names the glow texture, and the camera receives
 * the flare layer. All objects are created and checked before the camera is changed, so a failure
 * leaves it as it was.
 */
#include "Tools/ContentBuilder/Build/ShowcaseContent.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/CameraLayers.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// A soft round glow: the flare's one image (layout 2-1 = one cell).
Texture2D* AddGlowTexture(ObjectFileWriter& level, int64_t id)
{
    constexpr int32_t kSize = 32;
    Texture2D* glow = level.CreateObject<Texture2D>(id);
    if (!glow || !glow->InitTexture(kSize, kSize, kTexFormatRGBA32, 0, 1, 1))
        return nullptr;
    glow->SetName("Showcase Glow");
    ImageReference image;
    if (!glow->GetWritableImage(0, 0, image))
        return nullptr;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
        {
            // Texel centres map into -1..1: x = 0 gives -0.96875 and x = 31 gives 0.96875, so the
            // glow is symmetric. Corners lie further than 1 from the centre, where the falloff
            // would turn negative without the clamp.
            const float dx = (x + 0.5f) / kSize * 2.0f - 1.0f, dy = (y + 0.5f) / kSize * 2.0f - 1.0f;
            const float falloff = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            uint8_t* p = image.Row(y) + x * 4;
            // Squaring lets the glow fade out gently at the rim; the four central texels, with a
            // falloff of about 0.956, get 232.
            p[0] = p[1] = p[2] = static_cast<uint8_t>(255.0f * falloff * falloff);
            p[3] = 255;
        }
    glow->GetSettingsForWriting().m_WrapU = glow->GetSettingsForWriting().m_WrapV = 1;
    return glow;
}
} // namespace

int32_t AddRenderShowcase(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& camera)
{
    // Each creation takes the next identifier, so reordering these lines renumbers the objects;
    // from 100 on they get 100 to 105, and the function returns 6.
    int64_t id = firstIdentifier;
    Texture2D* glow = AddGlowTexture(level, id++);
    Flare* flare = level.CreateObject<Flare>(id++);
    FlareLayer* layer = level.CreateObject<FlareLayer>(id++);
    GameObject* go = level.CreateObject<GameObject>(id++);
    Transform* transform = level.CreateObject<Transform>(id++);
    Light* light = level.CreateObject<Light>(id++);
    Transform* cameraTransform = camera.QueryComponent<Transform>();
    if (!glow || !flare || !layer || !go || !transform || !light || !cameraTransform)
        return 0;
    // A warm glow on the source, a wide faint halo, and two small rings towards the screen centre.
    FlareElement elements[4];
    elements[0].size = 8.0f;
    elements[0].color = ColorRGBA(1.0f, 0.85f, 0.6f, 1.0f);
    elements[0].useLightColor = true;
    elements[1].size = 20.0f;
    elements[1].color = ColorRGBA(0.35f, 0.3f, 0.25f, 1.0f);
    elements[2].position = 0.6f;
    elements[2].size = 4.0f;
    elements[2].color = ColorRGBA(0.3f, 0.5f, 0.8f, 1.0f);
    elements[3].position = 1.3f;
    elements[3].size = 6.0f;
    elements[3].color = ColorRGBA(0.5f, 0.35f, 0.6f, 1.0f);
    flare->SetName("Showcase Flare");
    flare->SetElements(elements, 4);
    flare->SetTexture(glow);
    flare->SetTextureLayout(2);
    flare->SetUseFog(false);
    camera.AddComponentNoAwake(layer);

    // Up and to the right in the camera's view, riding with it as the ball falls; it lights nothing.
    go->SetName("Showcase Flare Light");
    go->AddComponentNoAwake(transform);
    go->Activate();
    transform->SetStagedValues(Vector3f(2.2f, 1.4f, 8.0f), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    transform->SetParentInternal(cameraTransform);
    // The parent link is paired with an entry in the camera's child list, so that it can be
    // followed from both ends.
    cameraTransform->GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
    // Reset comes before the setters, since defaults applied after them would overwrite their
    // values.
    light->Reset();
    light->SetLightType(kLightPoint);
    light->SetColor(ColorRGBA(1.0f, 0.9f, 0.75f, 1.0f));
    light->SetCullingMask(0);
    light->SetFlare(flare);
    go->AddComponentNoAwake(light);
    return static_cast<int32_t>(id - firstIdentifier);
}
