/*
 * Holds the player's stored configuration and turns its values into the codes and actions the
 * engine works with. One key table, expanded by macros, declares the members, and ResetKeys
 * expands it again to assign defaults. CheckConsistency brings a few values into range, and
 * AwakeFromLoad passes the cursor and stack-trace settings on to the engine. The const queries
 * translate stored values without changing them. The free getters read single values through the
 * manager slot and answer with a fallback while that slot is empty.
 */
#include "Runtime/Objects/Managers/PlayerSettings.h"

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
bool GraphicsDeviceExists() { return IsGfxDeviceCreated(); }

// Added entries get 1, entries beyond the count are dropped.
void ResizeFillInt32Array(dynamic_array<int32_t>& array, size_t count, int32_t fill)
{
    array.resize(count, fill);
}
} // namespace

PlayerSettings::PlayerSettings(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    // Values start at their defaults, but texts and lists start empty: Reset or a read fills them.
    ResetKeys();
    macAppStoreCategory = CoreString();
    bundleVersion = CoreString();
    // Emptying the lists has to come after ResetKeys, which leaves six stack-trace types and one
    // gamut in them.
    m_StackTraceTypes = dynamic_array<int32_t>(kMemDynamicArray);
    m_ColorGamuts = dynamic_array<int32_t>(kMemDynamicArray);
}

PlayerSettings::~PlayerSettings() {}

// Shared by the constructor and Reset. Keys are assigned in table order, then the members that
// need more than a plain assignment follow.
void PlayerSettings::ResetKeys()
{
#define PS_RESET_1(member, defaultValue) member = defaultValue;
#define PS_RESET_0(member, defaultValue)
// The reset column is pasted onto PS_RESET_, so the table must spell it as a literal 0 or 1. A 1
// assigns the default; a 0 expands to nothing and the member keeps its value.
#define PS_KEY(Type, member, name, defaultValue, padded, reset) PS_RESET_##reset(member, defaultValue)
#define PS_SPLASH_GROUP() m_SplashScreen.Reset();
// Hooks only matter to Transfer, but the table still names them, so the macro must exist here and
// expand to nothing.
#define PS_HOOK(name)
#include "Runtime/Objects/Managers/PlayerSettingsKeys.def"
#undef PS_KEY
#undef PS_SPLASH_GROUP
#undef PS_HOOK
#undef PS_RESET_0
#undef PS_RESET_1
    mobileMTRenderingBaked = false;
    ResizeFillInt32Array(m_StackTraceTypes, kStackTraceTypeCount, 1);
    // A fresh list drops earlier gamuts, so the push leaves exactly {0}.
    m_ColorGamuts = dynamic_array<int32_t>(kMemDynamicArray);
    m_ColorGamuts.push_back(0);
    preloadedAssets.clear();
}

void PlayerSettings::Reset()
{
    Super::Reset();
    ResetKeys();
}

void PlayerSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // Only 0 and 1 are accepted: -3 becomes 0 and 7 becomes 1.
    if (m_ActiveColorSpace < 0)
        m_ActiveColorSpace = 0;
    else if (m_ActiveColorSpace > 1)
        m_ActiveColorSpace = 1;
    // AwakeFromLoad uses the position in this list as the log type, so it needs one entry for
    // each. A stored {0, 2} becomes {0, 2, 1, 1, 1, 1}; a longer list loses its tail.
    if (m_StackTraceTypes.size() != kStackTraceTypeCount)
        ResizeFillInt32Array(m_StackTraceTypes, kStackTraceTypeCount, 1);
    if (xboxOnePresentImmediateThreshold > 100)
        xboxOnePresentImmediateThreshold = 100;
}

void PlayerSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The cursor is set only for these two load modes and only once a graphics device exists. The
    // stack-trace types below are applied in every mode.
    if ((mode == kDidLoadFromDisk || mode == kInstantiateOrCreateFromCodeAwakeFromLoad) && GraphicsDeviceExists())
        ApplyDefaultCursor();
    // Data that skipped the consistency pass may hold fewer entries: those log types keep their setting.
    for (size_t i = 0; i < kStackTraceTypeCount && i < m_StackTraceTypes.size(); ++i)
        SetStackTraceLogType(static_cast<LogType>(i), static_cast<StackTraceLogType>(m_StackTraceTypes[i]));
}

// Installs the stored cursor texture and hotspot. An ID of 0, an object that is not found and one
// that is not a Texture2D all pass null on, so the call is still made and replaces the previous
// cursor.
void PlayerSettings::ApplyDefaultCursor()
{
    Object* texture = defaultCursor.instanceID ? PPtrGetObject(defaultCursor.instanceID) : nullptr;
    if (texture && !texture->IsDerivedFrom(TypeOf(Texture2D)))
        texture = nullptr;
    SetDefaultCursor(texture, cursorHotspot.value);
}

bool PlayerSettings::GetAutoRotationAllowed(uint32_t orientation) const
{
    switch (orientation)
    {
        case 0: return allowedAutorotateToPortrait;
        case 1: return allowedAutorotateToPortraitUpsideDown;
        case 2: return allowedAutorotateToLandscapeRight;
        case 3: return allowedAutorotateToLandscapeLeft;
        default:
            ReportLogMessage("orientation out of range", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID());
            return false;
    }
}

// The two landscape bits are not in index order: index 2 sets 8 and index 3 sets 4. With portrait
// and landscape right allowed, the mask is 1 | 8 = 9.
uint32_t PlayerSettings::GetEnabledOrientationMask() const
{
    uint32_t mask = 0;
    if (GetAutoRotationAllowed(0))
        mask |= 1;
    if (GetAutoRotationAllowed(1))
        mask |= 2;
    if (GetAutoRotationAllowed(2))
        mask |= 8;
    if (GetAutoRotationAllowed(3))
        mask |= 4;
    return mask;
}

// Converts the stored orientation to the request code. The landscapes swap here too, so stored 2
// gives 4 and stored 3 gives 3; code n therefore matches bit n - 1 of the enabled-orientation
// mask. A stored value outside 0-4 requests nothing.
int32_t PlayerSettings::GetRequestedLaunchOrientation() const
{
    switch (defaultScreenOrientation)
    {
        case 4: return 5;
        case 0: return 1;
        case 1: return 2;
        case 2: return 4;
        case 3: return 3;
        default: return 0;
    }
}

int32_t PlayerSettings::GetAudioSessionMode() const
{
    // Recording is tested first, so it wins even when other audio is to be muted.
    if (prepareIOSForRecording)
        return 4;
    return muteOtherAudioSources ? 2 : 1;
}

// List order is the preference. {3, 0} gives 3 on a wide-colour display and 0 elsewhere, while {0,
// 3} gives 0 on both because the search stops at the first match.
int32_t PlayerSettings::ChooseColorGamut(bool wideColorSupported) const
{
    for (int32_t gamut : m_ColorGamuts)
        if (gamut == 0 || (gamut == 3 && wideColorSupported))
            return gamut;
    return 0;
}

void PlayerSettings::ApplyGraphicsJobsOverride()
{
    const CoreString option("force-gfx-jobs");
    // Without the option the stored keys stay as they are.
    if (!CommandLineHasArgument(option))
        return;
    const CoreString value = CommandLineGetValue(option);
    if (value.view() == "native")
    {
        graphicsJobs = true;
        graphicsJobMode = 0;
    }
    else if (value.view() == "legacy")
    {
        graphicsJobs = true;
        graphicsJobMode = 1;
    }
    else if (value.view() == "off")
        graphicsJobs = false;
    else
        graphicsJobs = true;
}

void PlayerSettings::InitializeClass()
{
    // Each pair holds an alternative stored name, then the name the field has here, so data using
    // either name reaches the same member.
    static const char* const kRenamed[][2] = {{"defaultWebScreenWidth", "defaultScreenWidthWeb"},
        {"defaultWebScreenHeight", "defaultScreenHeightWeb"}, {"iPhoneBundleVersion", "bundleVersion"},
        {"enableHWStatistics", "submitAnalytics"}, {"preloadShaders", "keepLoadedShadersAlive"},
        {"Override IPod Music", "muteOtherAudioSources"}, {"singlePassStereoRendering", "m_StereoRenderingPath"}};
    for (const auto& renamed : kRenamed)
        RegisterRenamedField(TypeOf(PlayerSettings)->name, renamed[0], renamed[1]);
}

void PlayerSettings::PostInitializeClass()
{
    // Settings that already exist at this point get their cursor now; with an empty slot nothing
    // happens.
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        settings->ApplyDefaultCursor();
}

// The cast is unchecked, so this slot must hold nothing but a PlayerSettings. GetPlayerSettings
// also dereferences the result directly: call it only when the settings are known to be loaded.
PlayerSettings* GetPlayerSettingsPtr() { return static_cast<PlayerSettings*>(GetGameManagerByIndex(kPlayerSettingsSlot)); }
PlayerSettings& GetPlayerSettings() { return *GetPlayerSettingsPtr(); }

int32_t GetActiveColorSpace()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings ? settings->m_ActiveColorSpace : -1;
}

bool GetMobileMTRenderingBaked()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings ? settings->mobileMTRenderingBaked : false;
}

// Without settings the answer is false and no message is logged, even for an index out of range.
bool GetAutoRotationAllowed(uint32_t orientation)
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings ? settings->GetAutoRotationAllowed(orientation) : false;
}

namespace
{
void PlayerSettingsCleanupClass() {}
} // namespace

ORVIX_IMPLEMENT_CLASS_WITH(PlayerSettings, &PlayerSettings::InitializeClass, &PlayerSettings::PostInitializeClass, &PlayerSettingsCleanupClass, true)

bool GetRunInBackground()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->runInBackground;
}
