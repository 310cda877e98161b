#pragma once
// Two groups of keys stored inside the player settings: the start-up splash screen (background, overlay,
// logo sequence, animation), stored flat under the player-settings node, and the per-device VR options,
// stored as the field "vrSettings".
//
// Defaults: the splash screen on with the engine logo, background (35/255, 31/255, 32/255, 1), overlay 1,
// animation 1, logo style 1, zooms and aspects 1, full texture rectangles, no logos and no images; VR depth
// formats 0 except hololens 1, every flag false.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"

// An object reference stored under a given class's reference type name; the class need not be present.
template<const char* TypeName>
struct TypedReference
{
    static const char* GetTypeString() { return TypeName; }
    int32_t instanceID = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtrInstanceID(instanceID, transfer); }
};
inline constexpr char kTexture2DReferenceType[] = "PPtr<Texture2D>";
inline constexpr char kSpriteReferenceType[] = "PPtr<Sprite>";
typedef TypedReference<kTexture2DReferenceType> TextureReference;
typedef TypedReference<kSpriteReferenceType> SpriteReference;

struct SplashScreenLogo
{
    ORVIX_DECLARE_SERIALIZE(SplashScreenLogo)
    SpriteReference logo;
    float duration = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(logo, "logo");
        transfer.Transfer(duration, "duration");
        transfer.Align();
    }
};

extern const ColorRGBA kSplashScreenDefaultBackground;
// The default of records of version 12 and older, replaced by the current one when read.
extern const ColorRGBA kSplashScreenOldDefaultBackground;

struct SplashScreenSettings
{
    SplashScreenSettings() { Reset(); }
    void Reset();

    // Stored flat: the keys go directly under the enclosing node.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    bool GetShowSplashScreen() const { return m_ShowOrvixSplashScreen; }
    float GetBackgroundLandscapeAspect() const { return m_SplashScreenBackgroundLandscapeAspect; }
    float GetBackgroundPortraitAspect() const { return m_SplashScreenBackgroundPortraitAspect; }
    // Never below 0.
    float GetOverlayOpacity() const { return m_SplashScreenOverlayOpacity > 0.0f ? m_SplashScreenOverlayOpacity : 0.0f; }
    const Rectf& GetBackgroundLandscapeUvs() const { return m_SplashScreenBackgroundLandscapeUvs.value; }
    const Rectf& GetBackgroundPortraitUvs() const { return m_SplashScreenBackgroundPortraitUvs.value; }
    int32_t GetBackgroundLandscape() const { return m_SplashScreenBackgroundLandscape.instanceID; }
    int32_t GetBackgroundPortrait() const { return m_SplashScreenBackgroundPortrait.instanceID; }
    // Each logo for its duration but at least 2 seconds; 2 seconds in all at least.
    float GetLogoSequenceDuration() const;
    // (background, logo) zoom of the animation mode.
    void GetAnimationZooms(float& background, float& logo) const;

    StoredColorRGBA m_SplashScreenBackgroundColor;
    bool m_ShowOrvixSplashScreen;
    bool m_ShowOrvixSplashLogo;
    float m_SplashScreenOverlayOpacity;
    int32_t m_SplashScreenAnimation;
    int32_t m_SplashScreenLogoStyle;
    int32_t m_SplashScreenDrawMode;
    float m_SplashScreenBackgroundAnimationZoom;
    float m_SplashScreenLogoAnimationZoom;
    float m_SplashScreenBackgroundLandscapeAspect;
    float m_SplashScreenBackgroundPortraitAspect;
    StoredRectf m_SplashScreenBackgroundLandscapeUvs;
    StoredRectf m_SplashScreenBackgroundPortraitUvs;
    dynamic_array<SplashScreenLogo> m_SplashScreenLogos{kMemDynamicArray};
    TextureReference m_SplashScreenBackgroundLandscape;
    TextureReference m_SplashScreenBackgroundPortrait;
    TextureReference m_VirtualRealitySplashScreen;
};

template<class TransferFunction>
void SplashScreenSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_SplashScreenBackgroundColor, "m_SplashScreenBackgroundColor");
    if constexpr (TransferFunction::IsConvertingRead())
    {
        const ColorRGBA& c = m_SplashScreenBackgroundColor.value;
        const ColorRGBA& o = kSplashScreenOldDefaultBackground;
        if (transfer.IsVersionSmallerOrEqual(12) && c.r == o.r && c.g == o.g && c.b == o.b && c.a == o.a)
            m_SplashScreenBackgroundColor.value = kSplashScreenDefaultBackground;
    }
    transfer.Transfer(m_ShowOrvixSplashScreen, "m_ShowOrvixSplashScreen");
    transfer.Transfer(m_ShowOrvixSplashLogo, "m_ShowOrvixSplashLogo");
    transfer.Align();
    transfer.Transfer(m_SplashScreenOverlayOpacity, "m_SplashScreenOverlayOpacity");
    transfer.Transfer(m_SplashScreenAnimation, "m_SplashScreenAnimation");
    transfer.Transfer(m_SplashScreenLogoStyle, "m_SplashScreenLogoStyle");
    transfer.Transfer(m_SplashScreenDrawMode, "m_SplashScreenDrawMode");
    transfer.Align();
    transfer.Transfer(m_SplashScreenBackgroundAnimationZoom, "m_SplashScreenBackgroundAnimationZoom");
    transfer.Transfer(m_SplashScreenLogoAnimationZoom, "m_SplashScreenLogoAnimationZoom");
    transfer.Transfer(m_SplashScreenBackgroundLandscapeAspect, "m_SplashScreenBackgroundLandscapeAspect");
    transfer.Transfer(m_SplashScreenBackgroundPortraitAspect, "m_SplashScreenBackgroundPortraitAspect");
    transfer.Transfer(m_SplashScreenBackgroundLandscapeUvs, "m_SplashScreenBackgroundLandscapeUvs");
    transfer.Transfer(m_SplashScreenBackgroundPortraitUvs, "m_SplashScreenBackgroundPortraitUvs");
    transfer.Transfer(m_SplashScreenLogos, "m_SplashScreenLogos");
    transfer.Align();
    transfer.Transfer(m_SplashScreenBackgroundLandscape, "m_SplashScreenBackgroundLandscape");
    transfer.Transfer(m_SplashScreenBackgroundPortrait, "m_SplashScreenBackgroundPortrait");
    transfer.Transfer(m_VirtualRealitySplashScreen, "m_VirtualRealitySplashScreen");
}

// The VR devices' options. The two "Google" children share a type name: readers tell them apart by name.
struct VRDeviceNone
{
    ORVIX_DECLARE_SERIALIZE(DeviceNone)
    template<class TransferFunction>
    void Transfer(TransferFunction&) {}
};

struct VRCardboardSettings
{
    ORVIX_DECLARE_SERIALIZE(Google)
    int32_t depthFormat = 0;
    bool enableTransitionView = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(depthFormat, "depthFormat");
        transfer.Align();
        transfer.Transfer(enableTransitionView, "enableTransitionView");
    }
};

struct VRDaydreamSettings
{
    ORVIX_DECLARE_SERIALIZE(Google)
    int32_t depthFormat = 0;
    bool useSustainedPerformanceMode = false;
    bool enableVideoLayer = false;
    bool useProtectedVideoMemory = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(depthFormat, "depthFormat");
        transfer.Transfer(useSustainedPerformanceMode, "useSustainedPerformanceMode");
        transfer.Transfer(enableVideoLayer, "enableVideoLayer");
        transfer.Transfer(useProtectedVideoMemory, "useProtectedVideoMemory");
        transfer.Align();
    }
};

struct VRHoloLensSettings
{
    ORVIX_DECLARE_SERIALIZE(HoloLens)
    int32_t depthFormat = 1;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(depthFormat, "depthFormat"); }
};

struct VRSettings
{
    ORVIX_DECLARE_SERIALIZE(VRSettings)
    VRDeviceNone none;
    VRCardboardSettings cardboard;
    VRDaydreamSettings daydream;
    VRHoloLensSettings hololens;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(none, "none");
        transfer.Align();
        transfer.Transfer(cardboard, "cardboard");
        transfer.Align();
        transfer.Transfer(daydream, "daydream");
        transfer.Align();
        transfer.Transfer(hololens, "hololens");
        transfer.Align();
    }
};
