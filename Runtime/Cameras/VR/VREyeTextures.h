#pragma once
// The textures cameras render into while stereo is active: the device's sets (what it presents), an
// engine set when the engine cannot render into those directly, the set of the current frame, the copy
// from the engine set into the device set, and the mirror view on the phone screen.
#include <cstdint>
#include <utility>
#include <vector>

#include "Runtime/Cameras/VR/VRDeviceTypes.h"
#include "Runtime/Cameras/VR/VRMemory.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Textures/RenderTexture.h"

class Material;
class Mesh;
class Shader;
class VRDevice;

struct VREyeTextureSet
{
    RenderTexture* textures[2] = {};
    // The surfaces the device was asked to make native storage for (null: none).
    RenderSurfaceBase* nativeSurfaces[2] = {};
    // The device's framebuffers rendering into the eyes' surfaces (0: the engine's own).
    uint32_t framebuffers[2] = {};
    int32_t layout = 0;
};

class VREyeTextureManager : public VRLabelledAllocation
{
public:
    // Set-up from the device block and creation; false when any texture could not be made.
    static bool CreateEyeTextures(VRDevice& device);
    VREyeTextureManager();
    ~VREyeTextureManager();

    bool DestroyEyeTextures();
    void SelectSet(uint32_t frameCounter);
    void ResolveEyeTextures();
    RenderTexture* GetEyeTexture(int32_t eye) const;
    RenderTextureDesc GetEyeTextureDescriptor() const;
    int32_t GetDepthFormat() const { return MapDepthFormat(m_DepthFormatCode); }
    // The back end's requests for a device set texture's surface (found by its texture identifier).
    bool CreateDeviceEyeSurface(intptr_t nativeId, RenderSurfaceBase& surface);
    bool ReleaseDeviceEyeSurface(RenderSurfaceBase& surface);
    void DrawMirrorView();

    // The render texture depth format of a block depth code; an unknown code is reported and gives 24-bit.
    int32_t MapDepthFormat(int32_t code) const;
    // Layout wanted by the stereo path: multi-pass 0, single-pass 1, instancing 2.
    static int32_t ChoosePreferredLayout(int32_t stereoPath, int32_t flags);
    static int32_t ChooseUsedLayout(int32_t supported, int32_t preferred);
    // Width of one eye at scale (double-wide widths rounded up to 128 unless told not to).
    static int32_t ScaledSize(int32_t base, float scale);

    const std::vector<VREyeTextureSet>& GetDeviceSets() const { return m_DeviceSets; }
    const VREyeTextureSet& GetEngineSet() const { return m_EngineSet; }
    const VREyeTextureSet* GetCurrentSet() const { return m_CurrentSet; }
    const VREyeTextureSet* GetResolveTarget() const { return m_ResolveTarget; }
    bool IsEngineSetMode() const { return m_EngineSetMode; }
    int32_t GetPreferredLayout() const { return m_PreferredLayout; }
    int32_t GetUsedLayout() const { return ChooseUsedLayout(m_SupportedLayouts, m_PreferredLayout); }
    int32_t GetSampleCount() const { return m_SampleCount; }
    float GetRenderScale() const { return m_RenderScale; }
    uint32_t GetBaseWidth() const { return m_BaseWidth; }
    uint32_t GetBaseHeight() const { return m_BaseHeight; }
    int32_t GetFlags() const { return m_Flags; }
    // Whether a first eye texture of this manager would fit at scale (the render-scale check).
    bool EstimateFits(float scale) const;

    // The lens-distortion material and the two eye meshes (mirror mode 4), made on first use and again when
    // the plug-in reports new distortion; false without the shader or the plug-in's mesh.
    bool EnsureDistortion();
    Mesh* GetDistortionMesh(int32_t eye) const;
    Material* GetDistortionMaterial() const;

private:
    // The memory check of an eye texture: at the scale its estimated size is not zero and the graphics
    // device can render into one of that size.
    bool FitsAtScale(float scale, int32_t volumeDepth, int32_t depthFormat, int32_t dimension, int32_t samples) const;
    bool CreateSet(int32_t layout, bool deviceAllocated, int32_t samples, int32_t index, VREyeTextureSet& set, bool sRGB);
    // The set's position among the device sets; their count for the engine set.
    size_t DeviceSetIndex(const VREyeTextureSet& set) const;
    bool AskForEyeSurface(size_t set, int32_t eye, intptr_t nativeId, RenderSurfaceBase& surface);
    bool GiveBackEyeSurface(size_t set, int32_t eye);
    bool CreateEyeTexture(VREyeTextureSet& set, int32_t slot, const char* name, int32_t width, int32_t height, int32_t samples,
        int32_t usage, bool array, bool deviceAllocated, bool sRGB);
    bool CreateDeviceSets(int32_t layout, int32_t samples);
    void DestroySet(VREyeTextureSet& set, bool& destroyed);

    VRDevice* m_Device = nullptr;
    std::vector<VREyeTextureSet> m_DeviceSets;
    VREyeTextureSet m_EngineSet;
    VREyeTextureSet* m_CurrentSet = nullptr;
    VREyeTextureSet* m_ResolveTarget = nullptr;
    int32_t m_PreferredLayout = kVRLayoutSeparate;
    int32_t m_SupportedLayouts = 0;
    uint32_t m_BaseWidth = 0, m_BaseHeight = 0;
    uint32_t m_SetCount = 0;
    int32_t m_ColorFormat = 0;
    int32_t m_DepthFormatCode = 0;
    int32_t m_Flags = 0;
    float m_RenderScale = 1.0f;
    int32_t m_SampleCount = 1;
    bool m_EngineSetMode = false;
    bool m_LinearColor = false;
    // Block depth code -> render texture depth format, by code.
    dynamic_array<std::pair<int32_t, int32_t>> m_DepthFormatMap{kMemVR};
    // By instance id: destroyed with every other object, they are made again instead of drawn after they are gone.
    // The distortion shader is looked up by name on first use only; a material made again is made from it.
    PPtr<Shader> m_DistortionShader;
    bool m_DistortionShaderLookedUp = false;
    int32_t m_DistortionMaterial = 0;
    PPtr<Mesh> m_DistortionMeshes[2];
};

// The mirror view's fitting of a source rectangle (in texture pixels) into a destination rectangle (in
// screen pixels), both centred: letterboxing narrows the destination, else the source is cropped.
void VRFitMirrorRects(Rectf& source, Rectf& destination, float sourceWidth, float sourceHeight, float destinationWidth,
    float destinationHeight, bool letterbox);
