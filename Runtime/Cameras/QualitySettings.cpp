/*
 * Builds the built-in quality levels, forces level fields into fixed ranges and pushes the current
 * level into the texture, LOD, skinning, screen and VR code. Reset fills the list from the
 * presets, CheckConsistency repairs the list and its index, and AwakeFromLoad picks the index from
 * the player's preference before applying it. All of them share the level list and the current
 * index. Access to the current level is unchecked, so the index has to be inside a non-empty list
 * before anything reads through it. Values that are not pushed, such as the shadow distance, are
 * read from the current level on demand.
 */
#include "Runtime/Cameras/QualitySettings.h"

#include <algorithm>

#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/Texture.h"

namespace
{
int32_t Clamp(int32_t value, int32_t low, int32_t high) { return std::min(std::max(value, low), high); }
} // namespace

// Cases write only the fields that differ from the defaults in QualitySetting, so changing a
// default there also changes the presets that leave the field alone. Low, for example, inherits
// shadows 0 and vSyncCount 0. An index outside the enum returns the default record with no name
// set.
QualitySetting GetBuiltinQualityLevel(int32_t index)
{
    // Every level starts from the default record, which is "Very Low".
    QualitySetting q;
    switch (index)
    {
    case kQualityVeryLow: q.name = "Very Low"; break;
    case kQualityLow:
        q.name = "Low";
        q.shadowDistance = 20;
        q.blendWeights = 2;
        q.textureQuality = 0;
        q.lodBias = 0.4f;
        q.particleRaycastBudget = 16;
        break;
    case kQualityMedium:
        q.name = "Medium";
        q.pixelLightCount = 1;
        q.shadows = 1;
        q.shadowDistance = 20;
        q.blendWeights = 2;
        q.textureQuality = 0;
        q.anisotropicTextures = 1;
        q.vSyncCount = 1;
        q.lodBias = 0.7f;
        q.particleRaycastBudget = 64;
        break;
    case kQualityHigh:
        q.name = "High";
        q.pixelLightCount = 2;
        q.shadows = 2;
        q.shadowResolution = 1;
        q.shadowCascades = 2;
        q.shadowDistance = 40;
        q.shadowmaskMode = 1;
        q.blendWeights = 2;
        q.textureQuality = 0;
        q.anisotropicTextures = 1;
        q.vSyncCount = 1;
        q.softVegetation = q.realtimeReflectionProbes = q.billboardsFaceCameraPosition = true;
        q.lodBias = 1.0f;
        q.particleRaycastBudget = 256;
        break;
    case kQualityVeryHigh:
    case kQualityUltra:
    {
        // The two top levels share one case and part only where this flag is tested: Ultra gets 4
        // cascades over a distance of 150, Very High 2 cascades over 70.
        const bool ultra = index == kQualityUltra;
        q.name = ultra ? "Ultra" : "Very High";
        q.pixelLightCount = ultra ? 4 : 3;
        q.shadows = 2;
        q.shadowResolution = 2;
        q.shadowCascades = ultra ? 4 : 2;
        q.shadowDistance = ultra ? 150.0f : 70.0f;
        q.shadowmaskMode = 1;
        q.blendWeights = 4;
        q.textureQuality = 0;
        q.anisotropicTextures = 2;
        q.antiAliasing = 2;
        q.vSyncCount = 1;
        q.softParticles = q.softVegetation = q.realtimeReflectionProbes = q.billboardsFaceCameraPosition = true;
        q.lodBias = ultra ? 2.0f : 1.5f;
        q.particleRaycastBudget = ultra ? 4096 : 1024;
        break;
    }
    default: break;
    }
    return q;
}

void QualitySetting::CheckConsistency()
{
    pixelLightCount = std::max(pixelLightCount, 0);
    shadows = Clamp(shadows, 0, 2);
    shadowResolution = Clamp(shadowResolution, 0, 3);
    shadowProjection = Clamp(shadowProjection, 0, 1);
    shadowCascades = Clamp(shadowCascades, 1, 4);
    // Of the values left by the clamp, 1, 2 and 4 stay and 3 drops to 2, so the cheaper neighbour
    // wins. The blend weights below follow the same rule.
    if (shadowCascades == 3)
        shadowCascades = 2;
    // Rounds down to 0, 2, 4 or 8 samples: 1 becomes 0, 3 becomes 2, 6 becomes 4 and 16 becomes 8.
    // A negative count also ends as 0.
    antiAliasing = antiAliasing <= 1 ? 0 : antiAliasing < 4 ? 2 : antiAliasing < 8 ? 4 : 8;
    if (shadowDistance < 0.0f)
        shadowDistance = 0.0f;
    if (shadowNearPlaneOffset < 0.0f)
        shadowNearPlaneOffset = 0.0f;
    blendWeights = Clamp(blendWeights, 1, 4);
    if (blendWeights == 3)
        blendWeights = 2;
    textureQuality = Clamp(textureQuality, 0, 10);
    anisotropicTextures = Clamp(anisotropicTextures, 0, 2);
    vSyncCount = Clamp(vSyncCount, 0, 2);
    // Also catches a stored NaN.
    if (!(lodBias > 0.01f))
        lodBias = 0.01f;
    // The lower bound matters beyond the range itself: QualitySettingsApply casts this value to
    // uint32_t, where -1 would turn into 4294967295.
    maximumLODLevel = Clamp(maximumLODLevel, 0, 7);
}

QualitySettings::QualitySettings(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
QualitySettings::~QualitySettings() = default;

void QualitySettings::Reset()
{
    Super::Reset();
    // Emptied first so that a second reset again gives six levels, not twelve. The index set below
    // is 5, the last of them.
    m_QualitySettings.clear();
    for (int32_t i = 0; i < kBuiltinQualityLevelCount; ++i)
        m_QualitySettings.push_back(GetBuiltinQualityLevel(i));
    m_CurrentQuality = kQualityUltra;
}

void QualitySettings::CheckConsistency()
{
    Super::CheckConsistency();
    // Has to come before the index clamp: with an empty list the upper bound would be -1 and so
    // would the index. After the refill the list holds one level, High, at position 0, and a
    // current index of 5 becomes 0.
    if (m_QualitySettings.empty())
        m_QualitySettings.push_back(GetBuiltinQualityLevel(kQualityHigh));
    for (QualitySetting& level : m_QualitySettings)
        level.CheckConsistency();
    m_CurrentQuality = Clamp(m_CurrentQuality, 0, static_cast<int32_t>(m_QualitySettings.size()) - 1);
}

void QualitySettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Awake never runs on an empty list, whatever the stored data held.
    if (m_QualitySettings.empty())
        CheckConsistency();
    // The stored index is the fallback when the player has no preference. Either value may come
    // from a longer list, so the result is clamped: with six levels, a preference of 9 selects 5
    // and -1 selects 0.
    const int32_t preferred = PlayerPrefsGetInt(CoreString("OrvixGraphicsQuality"), m_CurrentQuality);
    m_CurrentQuality = Clamp(preferred, 0, static_cast<int32_t>(m_QualitySettings.size()) - 1);
    // There is no earlier level to compare with on load, so -1 and false leave out the screen and
    // VR step.
    QualitySettingsApply(*this, -1, false);
}

// Dereferences the slot without a check, so it is for callers that know the manager exists; the
// others use the pointer form below.
QualitySettings& GetQualitySettings() { return *static_cast<QualitySettings*>(GetGameManagerByIndex(kQualitySettingsSlot)); }
QualitySettings* GetQualitySettingsIfExists() { return static_cast<QualitySettings*>(GetGameManagerByIndex(kQualitySettingsSlot)); }

// Without quality settings there is no shadow distance, so nothing casts shadows.
float QualitySettingsGetShadowDistance()
{
    QualitySettings* settings = GetQualitySettingsIfExists();
    return settings ? settings->GetCurrent().shadowDistance : 0.0f;
}

void QualitySettingsSetShadowDistance(float value)
{
    // Writes into the current level's own record, so the new distance stays with that level when
    // another is selected and later reselected. Without a manager the value is dropped.
    if (QualitySettings* settings = GetQualitySettingsIfExists())
        settings->GetCurrentForWrite().shadowDistance = value < 0.0f ? 0.0f : value;
}

void QualitySettingsApply(QualitySettings& settings, int32_t previousIndex, bool applyExpensive)
{
    dynamic_array<QualitySetting>& levels = settings.GetLevels();
    // GetCurrent indexes without a check, so an empty list has to leave here.
    if (levels.empty())
        return;
    const QualitySetting& level = settings.GetCurrent();
    SetAnisotropicFilteringMode(level.anisotropicTextures, false);
    if (GetMasterTextureLimit() != level.textureQuality)
        SetMasterTextureLimit(level.textureQuality, true);
    int32_t maximumLOD = level.maximumLODLevel;
    // While playing, the larger of the two limits wins: a level asking for 0 with a stripped level
    // of 2 gives 2. Outside play the level's own value stands.
    if (GetWorldPlayingFlag())
        maximumLOD = std::max(maximumLOD, settings.m_StrippedMaximumLODLevel);
    if (LODGroupManager* lod = GetLODGroupManagerPtr())
    {
        lod->m_LODBias = level.lodBias;
        lod->m_MaximumLODLevel = static_cast<uint32_t>(maximumLOD);
    }
    SetSkinningQualityBlendWeights(level.blendWeights);
    // The caller changes the current index first and passes the old one here; an index outside the
    // list skips the comparison.
    if (applyExpensive && previousIndex >= 0 && previousIndex < static_cast<int32_t>(levels.size()))
    {
        const QualitySetting& previous = levels[static_cast<size_t>(previousIndex)];
        if (previous.antiAliasing != level.antiAliasing || previous.vSyncCount != level.vSyncCount)
        {
            if (ScreenManager* screen = GetScreenManagerPtr())
            {
                const ScreenResolution r = screen->GetCurrentResolution();
                screen->RequestResolution(r.width, r.height, screen->IsFullScreen() ? 1 : 0, r.refreshRate);
            }
            // The eye textures are multisampled as the level says: rebuilt at the next frame begin.
            if (VRDevice* vr = GetCurrentVRDevice())
                vr->MarkEyeTexturesDirty();
        }
    }
}

ORVIX_IMPLEMENT_CLASS(QualitySettings, true)
