#pragma once
// Lens flares: one record per flare source (a light with a flare asset) and, per camera with an enabled
// flare layer, one brightness per flare that fades towards 1 while the source is on screen and not hidden
// by colliders, towards 0 otherwise; and the camera-facing rectangles a flare's elements draw as.
#include <cstdint>
#include <map>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Camera;
class Material;
class Texture;
class Transform;

struct FlareRecord
{
    ColorRGBA color = ColorRGBA(0, 0, 0, 0);
    Vector3f position = Vector3f(0, 0, 0);
    int32_t flareAsset = 0;
    Transform* transform = nullptr;
    int32_t layerMask = -1;
    int32_t ignoreLayers = -1;
    float brightness = 0.0f;
    float fadeSpeed = 3.0f;
    bool directional = false;
    bool used = true;
};

struct FlareElement
{
    int32_t imageIndex = 0;
    float position = 0.0f;
    float size = 0.0f;
    ColorRGBA color = ColorRGBA(1, 1, 1, 1);
    bool useLightColor = false;
    bool rotate = false;
    bool zoom = false;
    bool fade = false;
};

// What drawing reads of a flare asset.
struct FlareAssetData
{
    const FlareElement* elements = nullptr;
    int32_t elementCount = 0;
    Texture* texture = nullptr;
    int32_t textureLayout = 0;
    bool useFog = false;
};
// The flare asset class and the scene's fog belong to the lights' library, which sits above this one;
// it installs these answers at start-up. Without them a flare has no asset and draws nothing.
class FlareSources
{
public:
    virtual ~FlareSources() = default;
    // False when the reference names no flare asset.
    virtual bool ResolveFlareAsset(int32_t instanceID, FlareAssetData& out) = 0;
    // The scene's fog density, 0 while its fog is off.
    virtual float GetFogDensity() = 0;
};
void SetFlareSources(FlareSources* sources);
FlareSources* GetFlareSources();

class FlareManager
{
public:
    int32_t AddFlare();
    void UpdateFlare(int32_t handle, int32_t flareAsset, Transform* transform, bool directional, const ColorRGBA& color, int32_t layerMask,
        int32_t ignoreLayers, float brightness, float fadeSpeed);
    void RemoveFlare(int32_t handle);
    void AddCamera(Camera* camera);
    void RemoveCamera(Camera* camera);

    // Fades each flare's brightness in the camera towards its visibility; deltaTime < 0 takes the frame's
    // while the world plays, 1 otherwise.
    void UpdateVisibility(Camera& camera, float deltaTime = -1.0f);
    void RenderFlares(const Matrix4x4f& view);

    size_t GetFlareCount() const { return m_Flares.size(); }
    const FlareRecord& GetFlare(int32_t handle) const { return m_Flares[static_cast<size_t>(handle)]; }
    // Null when the camera has no flare layer.
    const dynamic_array<float>* GetCameraBrightness(Camera* camera) const;

private:
    std::map<Camera*, dynamic_array<float>> m_Brightness;
    dynamic_array<FlareRecord> m_Flares{kMemRenderer};
    int32_t m_Material = 0; // see HeldMaterials.h
};

FlareManager& GetFlareManager();

// One fade step towards target: up at the full step, down at half of it, within 0..1.
float FadeFlareBrightness(float brightness, float target, float step);
// The texture rectangle (left, bottom, right, top) of image i in a layout, inset by half a texel and
// flipped vertically.
void FlareTextureRect(int32_t layout, int32_t imageIndex, float halfTexelX, float halfTexelY, float out[4]);

struct FlareVertex
{
    Vector3f position;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(FlareVertex) == 24, "flare vertices are 24 bytes");

struct FlareGeometryInput
{
    Matrix4x4f view;
    Vector3f position; // the source, or its direction for a directional one
    bool directional = false;
    float distance = 0.6f; // twice the near clip distance
    float brightness = 1.0f;
    ColorRGBA color = ColorRGBA(1, 1, 1, 1);
    float fogDensity = 0.0f;
    bool useFog = false;
    bool linearColorSpace = false;
    int32_t textureLayout = 0;
    float halfTexelX = 0.0f, halfTexelY = 0.0f;
    // A stereo camera's quads are in world space, facing its position, so each eye's view draws them.
    bool stereo = false;
    Vector3f cameraPosition = Vector3f(0, 0, 0);
};
// Four vertices per element, in view space (world space for a stereo camera).
void BuildFlareGeometry(const FlareGeometryInput& input, const FlareElement* elements, int32_t count, FlareVertex* out);
