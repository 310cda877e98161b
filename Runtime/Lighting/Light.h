#pragma once
// The light component and its shared record. Render work (active-light lists, shadows, particle lights,
// realtime GI) holds references to a light's SharedLightData; the light copies the record before any change
// while someone else still holds it, so a frame in flight keeps a stable view.
//
// Threads: Light and every record whose count is 1 belong to the main thread; other holders only read.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/GfxDevice/gi/GIInputs.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Textures/Texture.h"

class Light;
class Transform;
struct CommandBufferEventLists;

enum LightType : int32_t
{
    kLightSpot = 0,
    kLightDirectional = 1,
    kLightPoint = 2,
    kLightArea = 3,
};

enum LightRenderMode : int32_t
{
    kLightRenderModeAuto = 0,
    kLightRenderModeImportant = 1,
    kLightRenderModeNotImportant = 2,
};

enum LightShadowType : int32_t
{
    kLightShadowsNone = 0,
    kLightShadowsHard = 1,
    kLightShadowsSoft = 2,
};

struct LightShadowSettings
{
    ORVIX_DECLARE_SERIALIZE(ShadowSettings)
    int32_t m_Type = kLightShadowsNone;
    int32_t m_Resolution = -1;
    int32_t m_CustomResolution = -1;
    float m_Strength = 1.0f;
    float m_Bias = 0.05f;
    float m_NormalBias = 0.4f;
    float m_NearPlane = 0.2f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Resolution, "m_Resolution");
        transfer.Transfer(m_CustomResolution, "m_CustomResolution");
        transfer.Transfer(m_Strength, "m_Strength");
        transfer.Transfer(m_Bias, "m_Bias");
        transfer.Transfer(m_NormalBias, "m_NormalBias");
        transfer.Transfer(m_NearPlane, "m_NearPlane");
    }
};

struct LightBakingOutput
{
    ORVIX_DECLARE_SERIALIZE(LightBakingOutput)
    int32_t probeOcclusionLightIndex = -1;
    int32_t occlusionMaskChannel = -1;
    int32_t lightmappingMask = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(probeOcclusionLightIndex, "probeOcclusionLightIndex");
        transfer.Transfer(occlusionMaskChannel, "occlusionMaskChannel");
        transfer.Transfer(lightmappingMask, "lightmappingMask");
    }
};

// What the passes bind for a cookie; identifier 0 = none.
struct LightCookieBinding
{
    uint32_t textureID = 0;
    int32_t dimension = 0;
    int32_t mipCount = 0;
    int32_t filterMode = 0;
    float width = 0.0f;
    float height = 0.0f;
    float hdrDecode[4] = {1.0f, 1.0f, 0.0f, 0.0f};
};

// The light as the shader parameter code uploads it: position or direction (4), spot direction (4),
// colour (4), range, attenuation factor, spot angle or -1, type.
struct LightVertexRecord
{
    float data[16];
};

// The realtime GI runtime's falloff table, shared by every light record that takes a reference.
class OrvixInputLightFalloffTable : public GIFalloffTable
{
public:
    OrvixInputLightFalloffTable() = default;
    void ReleaseContents() override;
    ~OrvixInputLightFalloffTable() override;

    void AddRef() { RetainFalloffTable(this); }
    // The last release frees the contents (the holder itself belongs to whoever made it).
    void Release() { ReleaseFalloffTable(this); }

    float* m_Table = nullptr;
};


struct SharedLightData
{
    explicit SharedLightData(MemoryLabel label);
    SharedLightData(MemoryLabel label, const SharedLightData& source);
    ~SharedLightData();
    SharedLightData(const SharedLightData&) = delete;
    SharedLightData& operator=(const SharedLightData&) = delete;

    void AddRef() const { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The holder that brings the count to 0 frees the record under its label.
    void Release() const;
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    void ResetToDefaults();
    // Replaces the falloff table reference by one to the runtime's current table (none without a runtime).
    void AcquireFalloffTable();

    MemoryLabel m_MemoryLabel;
    mutable std::atomic<int32_t> m_RefCount{1};
    int32_t m_LightInstanceID = 0;
    ColorRGBA m_Color = ColorRGBA(1, 1, 1, 1);
    uint32_t m_CullingMask = 0xFFFFFFFFu;
    int32_t m_Type = kLightPoint;
    float m_Intensity = 1.0f;
    float m_Range = 10.0f;
    Vector2f m_AreaSize = Vector2f(1.0f, 1.0f);
    float m_SpotAngle = 30.0f;
    float m_CookieSize = 10.0f;
    float m_SpotCotangent = 3.7320509f;
    float m_SpotInverseCosine = 1.0352762f;
    int32_t m_RenderMode = kLightRenderModeAuto;
    LightBakingOutput m_BakingOutput;
    int32_t m_Lightmapping = 4;
    bool m_HasCookie = false;
    bool m_DrawHalo = false;
    PPtr<Texture> m_Cookie;
    LightCookieBinding m_CookieBinding;
    float m_ColorTemperature = 6570.0f;
    bool m_UseColorTemperature = false;
    LightShadowSettings m_Shadows;
    LightVertexRecord m_VertexRecord = {};
    ColorRGBA m_LinearColor = ColorRGBA(1, 1, 1, 1);
    float m_AreaRange = 7.0533681f;
    // Attached command buffers, one list per light event; copied with the record.
    CommandBufferEventLists* m_CommandBuffers = nullptr;
    Matrix4x4f m_LightToWorld = Matrix4x4f::identity;
    Matrix4x4f m_WorldToLight = Matrix4x4f::identity;
    float m_BounceIntensity = 1.0f;
    // The realtime GI runtime's per-light state; zero here, copied with the record.
    uint64_t m_RealtimeGIState[4] = {};
    OrvixInputLightFalloffTable* m_FalloffTable = nullptr;
};

// The graphics settings' two light switches; both off while no graphics settings exist.
struct LightGraphicsSwitches
{
    bool lightsUseLinearIntensity = false;
    bool lightsUseColorTemperature = false;
};
void SetLightGraphicsSwitches(const LightGraphicsSwitches& switches); // refreshes every light when they change
const LightGraphicsSwitches& GetLightGraphicsSwitches();

// Stored intensities of version 5 and older were half as bright, and linear in a linear project.
float UpgradeLightIntensityFromVersion5(float storedIntensity);

// The cookie binding of the record's cookie as it is now (identifier 0 when it no longer resolves).
LightCookieBinding BuildLightCookieBinding(const SharedLightData& data);
// Derived values of a record: linear colour, spot values, the vertex record and the area range.
void ComputeLightDerivedValues(SharedLightData& data);
// Clamps the record's values as the light's validation does (the cookie rules need the light itself).
void ValidateLightValues(SharedLightData& data);

class GenericPropertyBinding;
// The light's animatable properties; built at class initialisation.
const GenericPropertyBinding* GetLightPropertyBinding();
class IAnimation;
constexpr int32_t kLightBindingKind = 25;
// Class start-up calls it with the animation module's interface; nothing happens without one.
void RegisterLightAnimationBinding(IAnimation* animation);

class Light : public Behaviour
{
    ORVIX_DECLARE_OBJECT(Light, Behaviour)
    ~Light() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The record as it is now (holders take their own reference).
    const SharedLightData& GetLightData() const { return *m_Shared; }
    // The record made exclusive for a change.
    SharedLightData& GetWritableLightData();
    void Refresh();
    void UpdateTransformMatrices();
    void RebuildCookieBinding();
    void UpdateHalo();
    void UpdateFlare();
    // The flare asset the light draws, or none; the light's flare follows at once.
    void SetFlare(Flare* flare);

    int32_t GetLightType() const { return m_Shared->m_Type; }
    void SetLightType(int32_t type);
    void SetColor(const ColorRGBA& color);
    void SetIntensity(float intensity);
    void SetRange(float range);
    void SetSpotAngle(float angle);
    void SetShadowType(int32_t type);
    void SetCookie(Texture* cookie);
    void SetCullingMask(uint32_t mask);
    void SetRenderMode(int32_t mode);
    void SetDrawHalo(bool draw);
    void SetLightmapping(int32_t mode);
    void SetBounceIntensity(float intensity);

    int32_t GetHaloHandle() const { return m_HaloHandle; }
    int32_t GetFlareHandle() const { return m_FlareHandle; }

    // The light manager's list node.
    Light* m_ListPrevious = nullptr;
    Light* m_ListNext = nullptr;
    bool IsInLightList() const { return m_ListNext != nullptr; }

    static void InitializeClass();
    static void CleanupClass();

private:
    void Unshare();

    SharedLightData* m_Shared;
    PPtr<Flare> m_Flare;
    int32_t m_HaloHandle = 0;
    int32_t m_FlareHandle = -1;
};

template<class TransferFunction>
void Light::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    if constexpr (TransferFunction::IsReading())
        Unshare();
    SharedLightData& d = *m_Shared;
    transfer.Transfer(d.m_Type, "m_Type");
    StoredColorRGBA color{d.m_Color};
    transfer.Transfer(color, "m_Color");
    transfer.Transfer(d.m_Intensity, "m_Intensity");
    transfer.Transfer(d.m_Range, "m_Range");
    transfer.Transfer(d.m_SpotAngle, "m_SpotAngle");
    // Data of version 2 and older has no cookie size: it follows from the spot angle.
    const bool noCookieSize = TransferFunction::IsConvertingRead() && transfer.IsVersionSmallerOrEqual(2);
    if (!noCookieSize)
        transfer.Transfer(d.m_CookieSize, "m_CookieSize");
    transfer.Transfer(d.m_Shadows, "m_Shadows");
    if constexpr (TransferFunction::IsRemapping())
    {
        // Rewriting a reference changes the record.
        PPtr<Texture> cookie = d.m_Cookie;
        transfer.Transfer(cookie, "m_Cookie");
        if (cookie != d.m_Cookie)
            GetWritableLightData().m_Cookie = cookie;
    }
    else
        transfer.Transfer(d.m_Cookie, "m_Cookie");
    transfer.Transfer(d.m_DrawHalo, "m_DrawHalo");
    transfer.Align();
    transfer.Transfer(d.m_BakingOutput, "m_BakingOutput");
    transfer.Transfer(m_Flare, "m_Flare");
    transfer.Transfer(d.m_RenderMode, "m_RenderMode");
    StoredBitField cullingMask{d.m_CullingMask};
    transfer.Transfer(cullingMask, "m_CullingMask");
    transfer.Transfer(d.m_Lightmapping, "m_Lightmapping");
    StoredVector2f area{d.m_AreaSize};
    transfer.Transfer(area, "m_AreaSize");
    transfer.Transfer(d.m_BounceIntensity, "m_BounceIntensity");
    transfer.Transfer(d.m_ColorTemperature, "m_ColorTemperature");
    transfer.Transfer(d.m_UseColorTemperature, "m_UseColorTemperature");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        d.m_Color = color.value;
        d.m_AreaSize = area.value;
        d.m_CullingMask = cullingMask.bits;
        d.AcquireFalloffTable();
    }
    if constexpr (TransferFunction::IsRemapping())
        GetWritableLightData().AcquireFalloffTable();
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (noCookieSize)
            d.m_CookieSize = 2.0f * d.m_SpotAngle;
        if (transfer.IsVersionSmallerOrEqual(5))
            d.m_Intensity = UpgradeLightIntensityFromVersion5(d.m_Intensity);
        if (transfer.IsVersionSmallerOrEqual(6))
        {
            bool lightmapped = d.m_BakingOutput.lightmappingMask != 0;
            transfer.Transfer(lightmapped, "m_ActuallyLightmapped");
            d.m_BakingOutput.probeOcclusionLightIndex = -1;
            d.m_BakingOutput.occlusionMaskChannel = -1;
            d.m_BakingOutput.lightmappingMask = lightmapped ? 0x20002 : 0;
        }
        if (transfer.IsVersionSmallerOrEqual(7))
        {
            d.m_ColorTemperature = 6570.0f;
            d.m_UseColorTemperature = false;
        }
    }
}
