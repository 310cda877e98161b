#pragma once
// A scene's baked lighting: its lightmaps, their encoding, its light probe set, the GI settings and the
// realtime GI mapping. The active scene's settings (game-manager slot 26) are the ones rendering reads;
// render jobs hold counted snapshots (SharedLightmapData) that a change replaces instead of editing.
// Scenes loaded additively append their lightmaps and mapping and shift their renderers' indices;
// unloading cuts them out again.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Lighting/SceneGIMapping.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Textures/Texture2D.h"

class AwakeQueue;
class ConvertingReader;
class LightProbes;
class RuntimeScene;

struct LightmapData
{
    ORVIX_DECLARE_SERIALIZE(LightmapData)
    PPtr<Texture2D> m_Lightmap;
    PPtr<Texture2D> m_DirLightmap;
    PPtr<Texture2D> m_ShadowMask;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct GISettings
{
    ORVIX_DECLARE_SERIALIZE(GISettings)
    float m_BounceScale = 1.0f;
    float m_IndirectOutputScale = 1.0f;
    float m_AlbedoBoost = 1.0f;
    float m_TemporalCoherenceThreshold = 1.0f;
    uint32_t m_EnvironmentLightingMode = 0;
    bool m_EnableBakedLightmaps = true;
    bool m_EnableRealtimeLightmaps = true;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Texture identifiers of one lightmap: colour, direction, shadow mask.
struct LightmapTextureIDs
{
    uint32_t ids[3];
};

// What render code reads of the lightmap settings, frozen per frame.
struct SharedLightmapData
{
    explicit SharedLightmapData(MemoryLabel label) : memoryLabel(label) {}
    SharedLightmapData(const SharedLightmapData&) = delete;
    SharedLightmapData& operator=(const SharedLightmapData&) = delete;
    void AddRef() const { refCount.fetch_add(1, std::memory_order_relaxed); }
    // The holder that brings the count to 0 frees the record.
    void Release() const;
    int32_t GetRefCount() const { return refCount.load(std::memory_order_acquire); }

    MemoryLabel memoryLabel;
    mutable std::atomic<int32_t> refCount{1};
    int32_t lightmapsMode = 1;
    bool hasShadowMask = false;
    dynamic_array<LightmapTextureIDs> baked{kMemDefault};
    dynamic_array<LightmapTextureIDs> realtime{kMemDefault};
};

enum : int32_t
{
    kLightmapsModeNonDirectional = 0,
    kLightmapsModeDirectional = 1,
    // 65534 and 65535 are renderer markers ("no lightmap"), never shifted.
    kMaxLightmaps = 65533,
    kLightmapIndexMarkerFirst = 0xFFFE,
};
const char* GetLightmapsModeName(int32_t mode);

class LightmapSettings : public LevelGameManager
{
    ORVIX_DECLARE_OBJECT(LightmapSettings, LevelGameManager)
    ~LightmapSettings() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    const dynamic_array<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    const dynamic_array<SceneRange>& GetLightmapRanges() const { return m_LightmapRanges; }
    EnlightenSceneMapping& GetSceneGIMapping() { return m_EnlightenSceneMapping; }
    const EnlightenSceneMapping& GetSceneGIMapping() const { return m_EnlightenSceneMapping; }
    GISettings& GetGISettings() { return m_GISettings; }
    bool GetUseShadowmask() const { return m_UseShadowmask; }
    int32_t GetLightmapsMode() const;
    void SetLightmapsMode(int32_t mode);
    int32_t GetLightProbesInstanceID() const { return m_LightProbes.GetInstanceID(); }
    void SetLightProbesInstanceID(int32_t id) { m_LightProbes.SetInstanceID(id); }
    // The scene's probe set, loaded when needed; null for none.
    LightProbes* GetLightProbes() const;
    bool HasLightProbePositions() const;
    bool HasLightProbeTetrahedra() const;

    // The snapshot with one more reference for the caller, who releases it.
    SharedLightmapData* AcquireSharedLightmapData();
    void MakeSharedLightmapDataUnique();
    void RebuildLightmapTextureIDs();
    void SetRealtimeLightmapTextureIDs(const LightmapTextureIDs* triples, int32_t count);
    // Refused past kMaxLightmaps with an error; nothing for an empty block.
    bool AppendLightmaps(int32_t sceneHandle, const LightmapData* lightmaps, int32_t count);
    IndexShift RemoveSceneLightmaps(int32_t sceneHandle);
    // The active scene's settings move to another scene's settings: lightmaps, ranges, probes, mapping.
    void CopyLightingFrom(const LightmapSettings& previous);
    void ResetSceneRanges(int32_t sceneHandle);

    Vector4f GetLightmapDecodeValues() const;

    static void InitializeClass();
    static void CleanupClass();

private:
    SharedLightmapData& Shared();
    void UpgradeFromOlderVersions(ConvertingReader& transfer);

    SharedLightmapData* m_Shared = nullptr;
    PPtr<LightProbes> m_LightProbes;
    dynamic_array<LightmapData> m_Lightmaps{kMemDynamicArray};
    dynamic_array<SceneRange> m_LightmapRanges{kMemDynamicArray};
    GISettings m_GISettings;
    EnlightenSceneMapping m_EnlightenSceneMapping;
    bool m_UseShadowmask = true;
};

// The active scene's settings, or null.
LightmapSettings* GetLightmapSettings();
// A texture's identifier, or the built-in black texture's for none.
uint32_t GetTextureIDOrBlack(const Texture* texture);
// The realtime lightmaps' decode vector (realtimeFormat: the realtime runtime's irradiance format).
Vector4f GetRealtimeLightmapDecodeValues(int32_t realtimeFormat);

// Scene events: a load integrated (with its loaded objects), an unload, an active-scene change.
void LightmapSettingsOnSceneLoaded(int32_t sceneHandle, const AwakeQueue& loaded, int32_t loadMode);
void LightmapSettingsOnSceneUnloaded(int32_t sceneHandle);
void LightmapSettingsOnActiveSceneChanged(RuntimeScene* previous, RuntimeScene* next);

template<class TransferFunction>
void LightmapData::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_Lightmap, "m_Lightmap");
    transfer.Transfer(m_DirLightmap, "m_DirLightmap");
    transfer.Transfer(m_ShadowMask, "m_ShadowMask");
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsVersionSmallerOrEqual(1))
            transfer.Transfer(m_DirLightmap, "m_IndirectLightmap");
}

template<class TransferFunction>
void GISettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_BounceScale, "m_BounceScale");
    transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
    transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
    transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
    uint32_t environment = m_EnvironmentLightingMode;
    // A realtime environment without baked lightmaps is stored as the baked one.
    if constexpr (TransferFunction::IsWriting())
        if (environment == 1 && !m_EnableBakedLightmaps)
            environment = 0;
    transfer.Transfer(environment, "m_EnvironmentLightingMode");
    if constexpr (TransferFunction::IsReading())
        m_EnvironmentLightingMode = environment;
    transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
    transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
    transfer.Align();
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            bool dynamicEnvironment = true;
            transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
            m_EnvironmentLightingMode = transfer.DidReadLastProperty() ? (dynamicEnvironment ? 0u : 1u) : 0u;
        }
}

// Remapping kinds that can only look say so through GetWriteBack; the others write their answers back.
template<class TransferFunction>
bool RemapTransferWritesBack(const TransferFunction& transfer)
{
    if constexpr (requires { transfer.GetWriteBack(); })
        return transfer.GetWriteBack();
    else
        return true;
}

template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(11);
    if constexpr (TransferFunction::IsReading())
        MakeSharedLightmapDataUnique();
    else if constexpr (TransferIsRemapping<TransferFunction>())
    {
        // A visit-only scan (dependency collection) changes nothing, so it leaves the snapshot shared.
        if (RemapTransferWritesBack(transfer))
            MakeSharedLightmapDataUnique();
    }
    transfer.Transfer(m_EnlightenSceneMapping, "m_EnlightenSceneMapping");
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Align();
    int32_t mode = GetLightmapsMode();
    transfer.Transfer(mode, "m_LightmapsMode");
    transfer.Align();
    transfer.Transfer(m_GISettings, "m_GISettings");
    transfer.Transfer(m_UseShadowmask, "m_UseShadowmask");
    if constexpr (TransferFunction::IsReading())
    {
        Shared().lightmapsMode = mode;
        m_EnlightenSceneMapping.RebuildRendererLookup();
    }
    if constexpr (TransferFunction::IsConvertingRead())
        UpgradeFromOlderVersions(transfer);
}
