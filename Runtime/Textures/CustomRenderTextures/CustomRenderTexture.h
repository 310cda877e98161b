#pragma once
// Render textures whose contents a material makes: initialised once or every frame from a colour, a texture
// or a material, then updated by drawing rectangular zones with the update material, on request or every
// period. One manager runs them once a frame from the player loop, updating a texture after the custom
// render textures it samples. Main thread only.
#include <cstdint>
#include <set>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Textures/RenderTexture.h"

class Material;

enum : int32_t
{
    kCustomTextureModeOnDemand = 0,
    kCustomTextureModeRealtime = 1,
    kCustomTextureInitFromTextureAndColor = 0,
    kCustomTextureInitFromMaterial = 1,
    kCustomTextureZoneSpaceNormalized = 0,
    kCustomTextureZoneSpacePixel = 1,
    kCustomTextureMaxZonesPerDraw = 16,
};

struct CustomRenderTextureUpdateZone
{
    Vector3f center = Vector3f(0, 0, 0);
    Vector3f size = Vector3f(0, 0, 0);
    float rotation = 0.0f;
    int32_t passIndex = -1; // -1: the texture's shader pass
    bool needSwap = false;
};

struct CustomRenderTextureZoneBatch
{
    int32_t pass;
    int32_t zoneCount;
    bool needSwap;
};

class CustomRenderTexture : public RenderTexture
{
    ORVIX_DECLARE_OBJECT(CustomRenderTexture, RenderTexture)
    ~CustomRenderTexture() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void ReleaseBeforeDestroy() override;

    void SetMaterial(Material* material);
    Material* GetMaterial() const;
    void SetInitializationMaterial(Material* material);
    Material* GetInitializationMaterial() const;
    void SetInitializationTexture(Texture* texture);
    Texture* GetInitializationTexture() const;
    void SetInitializationSource(int32_t source) { m_InitSource = source; }
    void SetInitializationColor(const ColorRGBA& color) { m_InitColor = color; }
    void SetShaderPass(int32_t pass) { m_ShaderPass = pass; }
    // Mode changes move the texture between the manager's once and always lists.
    void SetInitializationMode(int32_t mode);
    void SetUpdateMode(int32_t mode);
    int32_t GetInitializationMode() const { return m_InitMode; }
    int32_t GetUpdateMode() const { return m_UpdateMode; }
    void SetUpdatePeriod(float seconds) { m_UpdatePeriod = seconds; }
    float GetTimeSinceLastUpdate() const { return m_TimeSinceLastUpdate; }
    void SetUpdateZoneSpace(int32_t space);
    void SetUpdateZones(const CustomRenderTextureUpdateZone* zones, int32_t count);
    void SetWrapUpdateZones(bool wrap);
    void SetCubemapFaceMask(uint32_t mask) { m_CubemapFaceMask = mask; }
    void SetDoubleBuffered(bool doubleBuffered) { m_DoubleBuffered = doubleBuffered; }
    bool IsDoubleBuffered() const { return m_DoubleBuffered; }
    RenderTexture* GetSecondBuffer() const;

    // Asks for one initialisation (and an update) in the coming frame.
    void Initialize();
    void Update();

    // What the zone rebuild made (for the draws and the tests).
    void RebuildZoneArrays();
    const dynamic_array<Vector4f>& GetZoneCenters() const { return m_Centers; }
    const dynamic_array<Vector4f>& GetZoneSizesAndRotations() const { return m_SizesAndRotations; }
    const dynamic_array<uint32_t>& GetZonePrimitiveIDs() const { return m_PrimitiveIDs; }
    const dynamic_array<CustomRenderTextureZoneBatch>& GetZoneBatches() const { return m_Batches; }
    const std::set<int32_t>& GetDependencies() const { return m_Dependencies; }

private:
    friend class CustomRenderTextureManager;
    void AddZone(const CustomRenderTextureUpdateZone& zone, uint32_t primitiveID);
    void AddWrappedCopies(const CustomRenderTextureUpdateZone& zone, uint32_t primitiveID);
    // (slice start, slice end) the zones cover in a volume, clamped to the volume.
    void GetZoneSliceRange(int32_t& first, int32_t& end) const;
    void UpdateSecondBuffer();
    void DropSecondBuffer();

    int32_t m_Material = 0;
    int32_t m_ShaderPass = 0;
    int32_t m_InitSource = kCustomTextureInitFromTextureAndColor;
    int32_t m_InitMaterial = 0;
    ColorRGBA m_InitColor = ColorRGBA(1, 1, 1, 1);
    int32_t m_InitTexture = 0;
    int32_t m_InitMode = kCustomTextureModeOnDemand;
    int32_t m_UpdateMode = kCustomTextureModeOnDemand;
    float m_UpdatePeriod = 0.0f;
    float m_TimeSinceLastUpdate = 0.0f;
    int32_t m_UpdateZoneSpace = kCustomTextureZoneSpaceNormalized;
    dynamic_array<CustomRenderTextureUpdateZone> m_UpdateZones{kMemTexture};
    uint32_t m_CubemapFaceMask = 0x3F;
    bool m_DoubleBuffered = false;
    bool m_WrapUpdateZones = false;
    bool m_ZonesDirty = true;
    int32_t m_SecondBuffer = 0;
    dynamic_array<Vector4f> m_Centers{kMemTexture};
    dynamic_array<Vector4f> m_SizesAndRotations{kMemTexture};
    dynamic_array<uint32_t> m_PrimitiveIDs{kMemTexture};
    dynamic_array<CustomRenderTextureZoneBatch> m_Batches{kMemTexture};
    uint32_t m_MaterialHash = 0;
    uint32_t m_InitMaterialHash = 0;
    std::set<int32_t> m_Dependencies;
    std::set<int32_t> m_Dependents;
};

class CustomRenderTextureManager
{
public:
    CustomRenderTextureManager();
    ~CustomRenderTextureManager();
    CustomRenderTextureManager(const CustomRenderTextureManager&) = delete;
    CustomRenderTextureManager& operator=(const CustomRenderTextureManager&) = delete;

    // Once a frame (the time manager's frame count and delta time); a second call in the same frame
    // does nothing unless forced.
    void Update(bool force);
    void Update(bool force, int32_t frame, float deltaTime);
    void OnDeviceReset();
    void QueueInitialize(CustomRenderTexture& texture);
    void QueueUpdate(CustomRenderTexture& texture);

    // The texture's own lifetime and mode changes.
    void Add(CustomRenderTexture& texture);
    void Remove(CustomRenderTexture& texture);
    void Refile(CustomRenderTexture& texture);
    void MarkDependenciesChanged(CustomRenderTexture& texture);

    // Sorts so that every texture comes after the custom render textures it samples.
    static void SortByDependencies(dynamic_array<CustomRenderTexture*>& list);
    static void ComputeDependencies(CustomRenderTexture& texture);

    int32_t GetLastFrame() const { return m_LastFrame; }

private:
    void PrepareResources();
    void FrameStep(CustomRenderTexture& texture, float deltaTime);
    void InitializePass(const dynamic_array<CustomRenderTexture*>& list);
    void InitializeOne(CustomRenderTexture& texture, int32_t pass);
    void UpdatePass(dynamic_array<CustomRenderTexture*>& list, bool sort);
    void DrawUpdate(CustomRenderTexture& texture, int32_t pass);
    void SetDefaultZoneArrays(Material& material);

    dynamic_array<CustomRenderTexture*> m_All{kMemTexture};
    dynamic_array<CustomRenderTexture*> m_InitOnce{kMemTexture};
    dynamic_array<CustomRenderTexture*> m_InitAlways{kMemTexture};
    dynamic_array<CustomRenderTexture*> m_UpdateAlways{kMemTexture};
    dynamic_array<CustomRenderTexture*> m_UpdateOnce{kMemTexture};
    dynamic_array<CustomRenderTexture*> m_DependenciesChanged{kMemTexture};
    int32_t m_BlitMaterial = 0; // see HeldMaterials.h
    const DeviceDepthState* m_DepthState = nullptr;
    bool m_ResourcesReady = false;
    bool m_OrderDirty = false;
    int32_t m_LastFrame = -1;
};

// Null outside rendering start-up and shutdown.
CustomRenderTextureManager* GetCustomRenderTextureManager();
void CreateCustomRenderTextureManager();
void DestroyCustomRenderTextureManager();
