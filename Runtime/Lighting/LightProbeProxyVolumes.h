#pragma once
// Light probe proxy volumes: light probes sampled on a grid over a box into a 3D texture, so that a large
// renderer is lit by probes that vary across it. The manager updates every registered volume once per
// frame (box, grid, textures, sampling when dirty) and lists the render data the loops bind. No component
// of this player registers volumes; the manager serves any owner that does. Main thread.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

class GameObject;
class Texture3D;

enum ProxyVolumeBoundingMode : int32_t
{
    kProxyVolumeAutomaticLocal = 0,
    kProxyVolumeAutomaticWorld = 1,
    kProxyVolumeCustom = 2,
};
enum ProxyVolumeRefreshMode : int32_t
{
    kProxyVolumeRefreshAutomatic = 0,
    kProxyVolumeRefreshEveryFrame = 1,
    kProxyVolumeRefreshViaScripting = 2,
};

// What the manager reads and writes of a volume (its owner keeps the rest).
struct LightProbeProxyVolume
{
    LightProbeProxyVolume();
    ~LightProbeProxyVolume();

    GameObject* gameObject = nullptr;
    int32_t boundingBoxMode = kProxyVolumeAutomaticLocal;
    Vector3f boxSize;   // +infinity until computed
    Vector3f boxOrigin = Vector3f(0, 0, 0);
    int32_t resolutionMode = 0; // 0 automatic
    int32_t customResolution[3] = {1, 1, 1};
    int32_t refreshMode = kProxyVolumeRefreshAutomatic;
    float probeDensity = 1.0f;
    // The render data's box keeps its full size instead of ending at the outer texel centres.
    bool fullRenderBox = false;
    // Centre and half extents in the volume's space: the world in automatic world mode, else the local space
    // of the transform (shifted by the custom origin in custom mode, whose box is centred on 0).
    AABB box;
    AABB previousWorldBox;
    int32_t resolution[3] = {1, 1, 1};
    Texture3D* textures[2] = {nullptr, nullptr};
    int32_t currentTexture = 0;
    int16_t index = -1;
    bool dirty = true;
};

struct ProxyVolumeRenderData
{
    int32_t textureID;
    float texelSize; // across the texture's width: four texels a cell
    Vector3f centre;
    Vector3f extents; // half extents, pulled in to the outer texel centres unless the volume keeps its full box
    bool local;
    Matrix4x4f volumeMatrix; // world to volume space in the local modes
};

// Cells per axis for a box size and probe density: the nearest power of two of size x density (ties go
// up), 1 below 2, at most 32. A custom resolution takes its values, each below 2 as 1.
void ComputeProxyVolumeResolution(const Vector3f& size, float density, int32_t resolutionMode, const int32_t custom[3], int32_t out[3]);

class LightProbeProxyVolumeManager
{
public:
    LightProbeProxyVolumeManager();
    ~LightProbeProxyVolumeManager();

    void AddVolume(LightProbeProxyVolume* volume);
    void RemoveVolume(LightProbeProxyVolume* volume);
    // After the lights' transforms are refreshed, before the cameras cull.
    void Update();
    void UpdateVolume(LightProbeProxyVolume& volume, bool resample);
    const dynamic_array<ProxyVolumeRenderData>& GetRenderData() const { return m_RenderData; }
    bool IsEnabled() const { return m_Enabled; }
    // The volume index of this frame, -1 for a volume not in the list.
    int32_t GetVolumeIndex(const LightProbeProxyVolume* volume) const;
    // The index of the volume on the game object, -1 when it has none.
    int32_t FindVolumeIndexOn(const GameObject* gameObject) const;

private:
    static void OnLightProbesChanged(void* manager);
    void MarkAutomaticVolumesDirty();

    dynamic_array<LightProbeProxyVolume*> m_Volumes{kMemDynamicArray};
    dynamic_array<ProxyVolumeRenderData> m_RenderData{kMemRenderer};
    bool m_Enabled = false;
    bool m_Registered = false;
};

void CreateLightProbeProxyVolumeManager();
void DestroyLightProbeProxyVolumeManager();
LightProbeProxyVolumeManager* GetLightProbeProxyVolumeManager();
// The device kinds and capabilities the volume textures need.
bool AreProxyVolumesSupported();
