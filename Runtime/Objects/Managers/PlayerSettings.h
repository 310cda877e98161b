#pragma once
// The project-wide player configuration: every key the build stores for a player, for all target
// platforms at once. The engine reads the few that matter here (orientation and autorotation, graphics
// threading, colour space and gamut, splash screen, VR, audio session, cursor, stack-trace logging, product
// and cloud identifiers); the others are carried so that a read followed by a write reproduces the record.
//
// Keys, defaults and the stored layout come from one table, PlayerSettingsKeys.def. Defaults worth knowing
// for the content builder: orientation 4 (autorotation) with all four autorotation flags on, gamma colour
// space, stack-trace types {1,1,1,1,1,1}, colour gamuts {0}, bundleVersion "1.0"; productName,
// companyName and cloudProjectId are written by the build (Reset leaves them alone).
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"

struct AspectRatios
{
    ORVIX_DECLARE_SERIALIZE(AspectRatios)
    bool ratio4x3 = true;
    bool ratio5x4 = true;
    bool ratio16x10 = true;
    bool ratio16x9 = true;
    bool others = true;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(ratio4x3, "4:3");
        transfer.Transfer(ratio5x4, "5:4");
        transfer.Transfer(ratio16x10, "16:10");
        transfer.Transfer(ratio16x9, "16:9");
        transfer.Transfer(others, "Others");
        transfer.Align();
    }
};

enum : int32_t
{
    kPlayerSettingsVersion = 13,
    kStackTraceTypeCount = 6,
};

class PlayerSettings : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(PlayerSettings, GlobalGameManager)
    ~PlayerSettings() override;

    void Reset() override;
    void SmartReset() override {}
    void CheckConsistency() override;
    // Default cursor (with a graphics device) and the stack-trace log types.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Orientation index 0 portrait, 1 upside down, 2 landscape right, 3 landscape left; any other index is
    // reported and answers false.
    bool GetAutoRotationAllowed(uint32_t orientation) const;
    // Bits of the screen's enabled-orientation mask: 1 portrait, 2 upside down, 4 landscape left,
    // 8 landscape right.
    uint32_t GetEnabledOrientationMask() const;
    // The screen orientation to request at launch (1-4, 5 autorotation); 0 asks for none.
    int32_t GetRequestedLaunchOrientation() const;
    // 4 recording, 2 solo ambient, 1 ambient.
    int32_t GetAudioSessionMode() const;
    // The first gamut the display supports (0 always, 3 only with wide colour); 0 when none is.
    int32_t ChooseColorGamut(bool wideColorSupported) const;
    // The command line's "force-gfx-jobs" over the stored graphics-jobs keys.
    void ApplyGraphicsJobsOverride();
    void ApplyDefaultCursor();

    SplashScreenSettings& GetSplashScreen() { return m_SplashScreen; }
    const SplashScreenSettings& GetSplashScreen() const { return m_SplashScreen; }

    static void InitializeClass();
    static void PostInitializeClass();

#define PS_KEY(Type, member, name, defaultValue, padded, reset) Type member;
#define PS_SPLASH_GROUP()
#define PS_HOOK(name)
#include "Runtime/Objects/Managers/PlayerSettingsKeys.def"
#undef PS_KEY
#undef PS_SPLASH_GROUP
#undef PS_HOOK
    // The byte after m_MTRendering; read, never written (so data this engine writes reads it as false).
    bool mobileMTRenderingBaked = false;

private:
    void ResetKeys();
    template<class TransferFunction>
    void TransferHookMobileMTRenderingBaked(TransferFunction& transfer);
    template<class TransferFunction>
    void TransferHookMacFullscreenMode(TransferFunction&)
    {
        if (macFullscreenMode == 0)
            macFullscreenMode = 1;
    }

    SplashScreenSettings m_SplashScreen;
};

template<class TransferFunction>
void PlayerSettings::TransferHookMobileMTRenderingBaked(TransferFunction& transfer)
{
    // The stream reader takes the byte in m_MTRendering's padding; the converting reader finds the field
    // only in records that store it.
    if constexpr (TransferFunction::IsReading())
        transfer.Transfer(mobileMTRenderingBaked, "mobileMTRenderingBaked");
    else if constexpr (TransferFunction::IsWriting())
    {
        // Only a player build bakes it: every other write leaves the padding zero, which reads as false.
        if (transfer.GetFlags() & kWriteBuildBakedValues)
            transfer.Transfer(mobileMTRenderingBaked, "mobileMTRenderingBaked");
    }
    transfer.Align();
}

template<class TransferFunction>
void PlayerSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kPlayerSettingsVersion);
#define PS_KEY(Type, member, name, defaultValue, padded, reset) \
    transfer.Transfer(member, name); \
    if constexpr (padded) \
        transfer.Align();
#define PS_SPLASH_GROUP() m_SplashScreen.Transfer(transfer);
#define PS_HOOK(name) TransferHook##name(transfer);
#include "Runtime/Objects/Managers/PlayerSettingsKeys.def"
#undef PS_KEY
#undef PS_SPLASH_GROUP
#undef PS_HOOK
}

// Slot 0 of the manager table; null until the global managers are loaded.
PlayerSettings* GetPlayerSettingsPtr();
// True when the player settings exist and ask the player to run in the background.
bool GetRunInBackground();
PlayerSettings& GetPlayerSettings();
// -1 while no settings exist.
int32_t GetActiveColorSpace();
bool GetMobileMTRenderingBaked();
bool GetAutoRotationAllowed(uint32_t orientation);

