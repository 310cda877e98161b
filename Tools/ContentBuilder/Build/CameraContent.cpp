#include "Tools/ContentBuilder/Build/CameraContent.h"

#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
const uint16_t kMainCameraTag = 5;
// Above the platform, back along -z, pitched down at the tower's middle.
const Vector3f kCameraPosition(0.0f, 3.0f, -9.0f);
const float kCameraPitchDegrees = 22.0f;
} // namespace

void DescribeGraphics(GraphicsSettings& settings)
{
    for (int32_t tier = 0; tier < 3; ++tier)
        settings.GetTierSettingsForWrite(tier).renderingPath = kRenderingPathForward;
}

int32_t AddSceneCamera(ObjectFileWriter& level, int64_t firstIdentifier)
{
    GameObject* go = level.CreateObject<GameObject>(firstIdentifier);
    Transform* transform = level.CreateObject<Transform>(firstIdentifier + 1);
    Camera* camera = level.CreateObject<Camera>(firstIdentifier + 2);
    if (!go || !transform || !camera)
        return 0;
    go->SetName("Main Camera");
    go->SetTag(kMainCameraTag);
    go->AddComponentNoAwake(transform);
    go->AddComponentNoAwake(camera);
    go->Activate();
    const float half = kCameraPitchDegrees * 0.5f * 3.14159265f / 180.0f;
    transform->SetStagedValues(kCameraPosition, Quaternionf(std::sin(half), 0.0f, 0.0f, std::cos(half)), Vector3f(1, 1, 1));
    // The background colour over the whole screen (no skybox in this scene), opaque so that the frame's
    // read-back shows it as the screen does.
    camera->SetClearFlags(kCameraClearSolidColor);
    ColorRGBA background = camera->GetBackgroundColor();
    background.a = 1.0f;
    camera->SetBackgroundColor(background);
    camera->SetFieldOfView(60.0f);
    return 3;
}
