/*
 * Declares the quality level record and its manager, and defines how both are moved to and from
 * storage. A single templated Transfer body serves each type for every transfer kind, so the order
 * of its calls is the stored layout, and the version checks in it upgrade older data during a
 * converting read. The manager's Transfer handles the current index and the level list, which in
 * turn relies on the record's Transfer. Selecting a level and applying it are separate steps:
 * SetCurrentIndexInternal stores the index, then QualitySettingsApply pushes the values out.
 */
#pragma once
// The game's quality levels and the index of the current one. Render loops, shadows, lighting, textures
// and LOD read the current level's fields; waking up takes the level from the player's preference.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"

// Memory order; the stored order differs (see Transfer).
struct QualitySetting
{
    CoreString name;
    int32_t pixelLightCount = 0;
    int32_t shadows = 0;
    int32_t shadowResolution = 0;
    int32_t shadowProjection = 1;
    int32_t shadowCascades = 1;
    float shadowDistance = 15.0f;
    float shadowNearPlaneOffset = 3.0f;
    float shadowCascade2Split = 1.0f / 3.0f;
    // Split positions of 1/15, 3/15 and 7/15 leave four parts of 1, 2, 4 and 8 fifteenths, each
    // twice as long as the one before. The single split above does the same for two parts, with
    // 1/3 and 2/3.
    Vector3f shadowCascade4Split = Vector3f(1.0f / 15.0f, 0.2f, 7.0f / 15.0f);
    int32_t shadowmaskMode = 0;
    int32_t blendWeights = 1;
    int32_t textureQuality = 1;
    int32_t anisotropicTextures = 0;
    int32_t antiAliasing = 0;
    int32_t vSyncCount = 0;
    bool softParticles = false;
    bool softVegetation = false;
    bool realtimeReflectionProbes = false;
    bool billboardsFaceCameraPosition = false;
    float lodBias = 0.3f;
    int32_t maximumLODLevel = 0;
    int32_t particleRaycastBudget = 4;
    int32_t asyncUploadTimeSlice = 2;
    int32_t asyncUploadBufferSize = 4;
    float resolutionScalingFixedDPIFactor = 1.0f;

    static const char* GetTypeString() { return "QualitySetting"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    // Clamps every field into its range.
    void CheckConsistency();
};

// The values double as positions in the list that Reset builds. The count follows the last level,
// so it is 6 and grows with a new enumerator; the name tables in QualitySettings::Transfer are
// sized by it and need an entry for each level.
enum : int32_t
{
    kQualityVeryLow = 0,
    kQualityLow,
    kQualityMedium,
    kQualityHigh,
    kQualityVeryHigh,
    kQualityUltra,
    kBuiltinQualityLevelCount
};
QualitySetting GetBuiltinQualityLevel(int32_t index);

class QualitySettings : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(QualitySettings, GlobalGameManager)
public:
    ~QualitySettings() override;
    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The level list is never empty once the consistency check ran.
    const QualitySetting& GetCurrent() const { return m_QualitySettings[static_cast<size_t>(m_CurrentQuality)]; }
    // Changes made through this reference land in the stored level but are not pushed anywhere.
    // Fields that QualitySettingsApply hands out need a call to it afterwards.
    QualitySetting& GetCurrentForWrite() { return m_QualitySettings[static_cast<size_t>(m_CurrentQuality)]; }
    int32_t GetCurrentIndex() const { return m_CurrentQuality; }
    // Hands out the list itself. Shortening it can leave the current index past the end, so
    // CheckConsistency has to run before the next GetCurrent.
    dynamic_array<QualitySetting>& GetLevels() { return m_QualitySettings; }
    // Neither checks the range nor applies the level. Keep the old index before calling, since
    // QualitySettingsApply needs it to detect a change of multisampling or vertical sync.
    void SetCurrentIndexInternal(int32_t index) { m_CurrentQuality = index; }
    // A lower bound for the maximum LOD level that QualitySettingsApply uses only while the world
    // is playing. It belongs to the manager, so it holds across all levels.
    int32_t m_StrippedMaximumLODLevel = 0;

private:
    dynamic_array<QualitySetting> m_QualitySettings{kMemManager};
    // Equals kQualityUltra, as Reset sets it. The list above starts empty, so this index is not
    // usable until a reset or a load has filled it.
    int32_t m_CurrentQuality = 5;
};

QualitySettings& GetQualitySettings();
QualitySettings* GetQualitySettingsIfExists();
float QualitySettingsGetShadowDistance();
void QualitySettingsSetShadowDistance(float value);
// Applies the current level's texture limits and the LOD group manager's bias and maximum level; with
// applyExpensive, a change of multisampling or vertical sync from the level at previousIndex re-applies the
// screen resolution and has the VR device rebuild its eye textures.
void QualitySettingsApply(QualitySettings& settings, int32_t previousIndex, bool applyExpensive);

template<class TransferFunction>
void QualitySetting::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(name, "name");
    // The name has a variable length, so the stream is realigned before the integers that follow.
    transfer.Align();
    transfer.Transfer(pixelLightCount, "pixelLightCount");
    transfer.Transfer(shadows, "shadows");
    transfer.Transfer(shadowResolution, "shadowResolution");
    transfer.Transfer(shadowProjection, "shadowProjection");
    transfer.Transfer(shadowCascades, "shadowCascades");
    transfer.Transfer(shadowDistance, "shadowDistance");
    transfer.Transfer(shadowNearPlaneOffset, "shadowNearPlaneOffset");
    transfer.Transfer(shadowCascade2Split, "shadowCascade2Split");
    // The vector passes through a local of the stored type and is copied back. A read thereby
    // updates the member, while a write puts the same values back.
    StoredVector3f split{shadowCascade4Split.x, shadowCascade4Split.y, shadowCascade4Split.z};
    transfer.Transfer(split, "shadowCascade4Split", 0x200000);
    shadowCascade4Split = Vector3f(split.x, split.y, split.z);
    transfer.Transfer(shadowmaskMode, "shadowmaskMode");
    transfer.Transfer(blendWeights, "blendWeights");
    transfer.Transfer(textureQuality, "textureQuality");
    transfer.Transfer(anisotropicTextures, "anisotropicTextures");
    transfer.Transfer(antiAliasing, "antiAliasing");
    transfer.Transfer(softParticles, "softParticles");
    transfer.Transfer(softVegetation, "softVegetation");
    transfer.Transfer(realtimeReflectionProbes, "realtimeReflectionProbes");
    transfer.Transfer(billboardsFaceCameraPosition, "billboardsFaceCameraPosition");
    transfer.Align();
    // Stored after the four flags although it precedes them in memory. Moving the call to match
    // the struct would shift the fields of data already saved.
    transfer.Transfer(vSyncCount, "vSyncCount");
    if constexpr (TransferFunction::IsConvertingRead())
    {
        // Version 1 kept a flag in place of a count, so true becomes 1 and false 0. This comes
        // after the vSyncCount transfer so that the converted value is the one that remains.
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            bool sync = false;
            transfer.Transfer(sync, "syncToVBL");
            vSyncCount = sync ? 1 : 0;
        }
    }
    transfer.Transfer(lodBias, "lodBias");
    transfer.Transfer(maximumLODLevel, "maximumLODLevel");
    transfer.Transfer(particleRaycastBudget, "particleRaycastBudget");
    transfer.Transfer(asyncUploadTimeSlice, "asyncUploadTimeSlice");
    transfer.Transfer(asyncUploadBufferSize, "asyncUploadBufferSize");
    transfer.Transfer(resolutionScalingFixedDPIFactor, "resolutionScalingFixedDPIFactor");
    transfer.Align();
}

template<class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    // Remapping transfers stop after the base class. The else matters: it keeps the remaining body
    // from being instantiated for those transfer types.
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_CurrentQuality, "m_CurrentQuality");
        transfer.Transfer(m_QualitySettings, "m_QualitySettings");
        transfer.Align();
        if constexpr (TransferFunction::IsConvertingRead())
        {
            // The version checks overlap on purpose: version 4 runs this block alone, version 3
            // also the next one, and version 2 or older the projection change inside that as well.
            if (transfer.IsVersionSmallerOrEqual(4))
            {
                int32_t standalone = 3, mobile = 2;
                transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
                transfer.Transfer(mobile, "m_DefaultMobileQuality");
                transfer.Transfer(m_CurrentQuality, "m_EditorQuality");
                // An upgraded record ends with the mobile default as its current index, starting
                // from 2, kQualityMedium, before the read. The range is not checked here;
                // AwakeFromLoad clamps it.
                m_CurrentQuality = mobile;
                static const char* const kNames[kBuiltinQualityLevelCount] = {"Very Low", "Low", "Medium", "High", "Very High", "Ultra"};
                // Names are replaced by position, which only makes sense when the list has exactly
                // the six built-in levels; a list of another length keeps its own.
                if (m_QualitySettings.size() == kBuiltinQualityLevelCount)
                    for (int32_t i = 0; i < kBuiltinQualityLevelCount; ++i)
                        m_QualitySettings[static_cast<size_t>(i)].name = kNames[i];
            }
            if (transfer.IsVersionSmallerOrEqual(3))
            {
                static const char* const kOldNames[kBuiltinQualityLevelCount] = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
                const bool oldProjection = transfer.IsVersionSmallerOrEqual(2);
                // Data this old has one named field per level instead of a list, so the list is
                // rebuilt from nothing and the renaming above has no effect on it.
                m_QualitySettings.clear();
                for (int32_t i = 0; i < kBuiltinQualityLevelCount; ++i)
                {
                    // Starting from the preset at the same position means that whatever the read
                    // does not fill keeps that preset's value. The record stored as "Simple", for
                    // example, is read over Medium.
                    QualitySetting level = GetBuiltinQualityLevel(i);
                    transfer.Transfer(level, kOldNames[i]);
                    // Set after the read, because the record's default is 1 and version 2 or older
                    // has to end with 0.
                    if (oldProjection)
                        level.shadowProjection = 0;
                    m_QualitySettings.push_back(level);
                }
            }
        }
        transfer.Transfer(m_StrippedMaximumLODLevel, "m_StrippedMaximumLODLevel");
    }
}
