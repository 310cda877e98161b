/*
 * Implements the light component on top of a reference-counted SharedLightData record that holds
 * the settings and the values derived from them. The record is copied before a write when someone
 * else holds it too, so other holders keep the state they took. Most setters store a value,
 * validate it where needed, and call Refresh, which recomputes the derived values and then updates
 * halo and flare. The load, activation and destruction hooks keep the light manager and the halo
 * and flare handles in step. Animated curves reach the same record through a table of getters and
 * setters.
 */
#include "Runtime/Lighting/Light.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Cameras/LightHalos.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Meshes/CommandBuffers/CommandBufferEventLists.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/GenericPropertyBinding.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/TextureDecodeValues.h"

namespace
{
// Read by ComputeLightDerivedValues, so changing it makes the derived colours of existing lights
// stale; go through SetLightGraphicsSwitches.
LightGraphicsSwitches s_GraphicsSwitches;
// Exists from InitializeClass to CleanupClass and is null outside that span.
GenericPropertyBinding* s_PropertyBinding = nullptr;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// NaN goes to the lower bound, as a failed comparison would have it.
float ClampBelow(float v, float lo) { return v >= lo ? v : lo; }
// Adding 0.5 rounds to the nearest step: 0.5 becomes 128 and 1.0 becomes 255.
uint8_t ToByte(float v) { return static_cast<uint8_t>(Clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }
} // namespace

// Falloff table holder.
void OrvixInputLightFalloffTable::ReleaseContents()
{
    FreeWithLabel(m_Table, kMemGI);
    m_Table = nullptr;
}

OrvixInputLightFalloffTable::~OrvixInputLightFalloffTable() = default;

// Shared record.
SharedLightData::SharedLightData(MemoryLabel label) : m_MemoryLabel(label)
{
    // Until the first refresh the vertex form says "directional".
    m_VertexRecord.data[15] = static_cast<float>(kLightDirectional);
    m_CommandBuffers = CommandBufferEventListsConstruct(kLightCommandBufferEventCount);
}

// Makes the private copy that Unshare needs. The reference count is left out, because the copy
// starts a count of its own. The command buffer lists are copied because each record's destructor
// destroys its own. A field added to the record must be added here too, or a light loses its value
// on unsharing.
SharedLightData::SharedLightData(MemoryLabel label, const SharedLightData& s)
    : m_MemoryLabel(label)
    , m_LightInstanceID(s.m_LightInstanceID)
    , m_Color(s.m_Color)
    , m_CullingMask(s.m_CullingMask)
    , m_Type(s.m_Type)
    , m_Intensity(s.m_Intensity)
    , m_Range(s.m_Range)
    , m_AreaSize(s.m_AreaSize)
    , m_SpotAngle(s.m_SpotAngle)
    , m_CookieSize(s.m_CookieSize)
    , m_SpotCotangent(s.m_SpotCotangent)
    , m_SpotInverseCosine(s.m_SpotInverseCosine)
    , m_RenderMode(s.m_RenderMode)
    , m_BakingOutput(s.m_BakingOutput)
    , m_Lightmapping(s.m_Lightmapping)
    , m_HasCookie(s.m_HasCookie)
    , m_DrawHalo(s.m_DrawHalo)
    , m_Cookie(s.m_Cookie)
    , m_CookieBinding(s.m_CookieBinding)
    , m_ColorTemperature(s.m_ColorTemperature)
    , m_UseColorTemperature(s.m_UseColorTemperature)
    , m_Shadows(s.m_Shadows)
    , m_VertexRecord(s.m_VertexRecord)
    , m_LinearColor(s.m_LinearColor)
    , m_AreaRange(s.m_AreaRange)
    , m_CommandBuffers(CommandBufferEventListsCopy(*s.m_CommandBuffers))
    , m_LightToWorld(s.m_LightToWorld)
    , m_WorldToLight(s.m_WorldToLight)
    , m_BounceIntensity(s.m_BounceIntensity)
    , m_FalloffTable(s.m_FalloffTable)
{
    // A built-in array can't be copied from another one in the initialiser list, so its four
    // elements are copied here.
    std::copy(s.m_RealtimeGIState, s.m_RealtimeGIState + 4, m_RealtimeGIState);
    // The falloff table is shared rather than copied; this reference is the one the destructor
    // gives back.
    if (m_FalloffTable)
        m_FalloffTable->AddRef();
}

SharedLightData::~SharedLightData()
{
    if (m_FalloffTable)
        m_FalloffTable->Release();
    CommandBufferEventListsDestroy(m_CommandBuffers);
}

void SharedLightData::Release() const
{
    // fetch_sub returns the old count, so 1 means this call dropped the last reference. The
    // acquire-release order makes writes by earlier holders visible before the record is
    // destroyed.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The label is stored inside the record, so it has to be read before the destructor runs.
    const MemoryLabel label = m_MemoryLabel;
    SharedLightData* self = const_cast<SharedLightData*>(this);
    self->~SharedLightData();
    FreeWithLabel(self, label);
}

void SharedLightData::ResetToDefaults()
{
    m_Shadows = LightShadowSettings();
    m_Color = ColorRGBA(1, 1, 1, 1);
    m_Type = kLightPoint;
    m_Intensity = 1.0f;
    m_Range = 10.0f;
    m_AreaSize = Vector2f(1.0f, 1.0f);
    m_SpotAngle = 30.0f;
    m_CookieSize = 10.0f;
    // Derived values for the default 30 degree cone: the half angle is 15 degrees, with cotangent
    // 3.732 and inverse cosine 1.035. Change them together with m_SpotAngle.
    m_SpotCotangent = 3.7320509f;
    m_SpotInverseCosine = 1.0352762f;
    m_RenderMode = kLightRenderModeAuto;
    m_Lightmapping = 4;
    m_HasCookie = false;
    m_DrawHalo = false;
    m_CullingMask = 0xFFFFFFFFu;
    m_ColorTemperature = 6570.0f;
    m_UseColorTemperature = false;
    m_LinearColor = ColorRGBA(1, 1, 1, 1);
    // The area formula for intensity 1 and size 1 by 1: sqrt(1 / 0.005 - 1) * 0.5 = sqrt(199) *
    // 0.5, about 7.053.
    m_AreaRange = 7.0533681f;
    m_CookieBinding.textureID = 0;
    m_BounceIntensity = 1.0f;
    AcquireFalloffTable();
}

void SharedLightData::AcquireFalloffTable()
{
    OrvixInputLightFalloffTable* table = GetGIFalloffTable();
    // With no table available the record keeps the one it has.
    if (!table)
        return;
    // The new reference is taken before the old one is dropped, so acquiring the same table again
    // can't bring its count to zero in between.
    table->AddRef();
    if (m_FalloffTable)
        m_FalloffTable->Release();
    m_FalloffTable = table;
}

// Module-wide switches.
void SetLightGraphicsSwitches(const LightGraphicsSwitches& switches)
{
    const bool changed = switches.lightsUseLinearIntensity != s_GraphicsSwitches.lightsUseLinearIntensity ||
                         switches.lightsUseColorTemperature != s_GraphicsSwitches.lightsUseColorTemperature;
    // Stored before the loop below, because each Refresh reads the switches from here.
    s_GraphicsSwitches = switches;
    if (!changed)
        return;
    // Every light's linear colour depends on these switches, so a change has to reach all existing
    // lights.
    dynamic_array<Object*> lights(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Light), lights, false);
    for (Object* object : lights)
        static_cast<Light*>(object)->Refresh();
}

const LightGraphicsSwitches& GetLightGraphicsSwitches() { return s_GraphicsSwitches; }

float UpgradeLightIntensityFromVersion5(float storedIntensity)
{
    const float doubled = 2.0f * storedIntensity;
    // In gamma space a stored 0.5 becomes 1.0. In linear colour space the doubled value is brought
    // to gamma, because the non-linear branch of ComputeLightDerivedValues converts intensity
    // times colour back to linear.
    return IsLinearColorSpace() ? LinearToGammaSpace(doubled) : doubled;
}

void ComputeLightDerivedValues(SharedLightData& d)
{
    const float intensity = d.m_Intensity;
    // Here the colour is converted first and scaled afterwards, so intensity 2 gives exactly twice
    // the light. The other branch scales first and converts the product, so intensity acts along
    // the gamma curve. The temperature tint applies only in this branch, and alpha is not
    // converted in either.
    if (s_GraphicsSwitches.lightsUseLinearIntensity)
    {
        const ColorRGBA tint = d.m_UseColorTemperature ? ColorTemperatureToRGB(d.m_ColorTemperature) : ColorRGBA(1, 1, 1, 1);
        d.m_LinearColor = ColorRGBA(tint.r * GammaToLinearSpace(d.m_Color.r) * intensity, tint.g * GammaToLinearSpace(d.m_Color.g) * intensity,
            tint.b * GammaToLinearSpace(d.m_Color.b) * intensity, tint.a * d.m_Color.a * intensity);
    }
    else
        d.m_LinearColor = ColorRGBA(GammaToLinearSpace(intensity * d.m_Color.r), GammaToLinearSpace(intensity * d.m_Color.g),
            GammaToLinearSpace(intensity * d.m_Color.b), intensity * d.m_Color.a);
    // Half the cone angle in radians: 90 degrees gives pi / 4, cotangent 1 and inverse cosine
    // 1.414. The 1 to 179 degree limit in ValidateLightValues keeps both the sine and the cosine
    // away from zero.
    const double half = static_cast<double>(d.m_SpotAngle) * 0.5 / 360.0 * 2.0 * 3.14159265358979323846;
    d.m_SpotCotangent = static_cast<float>(std::cos(half) / std::sin(half));
    d.m_SpotInverseCosine = static_cast<float>(1.0 / std::cos(half));
    // Halo and flare take their colour from this record, so it must be rebuilt before they are
    // updated.
    FillLightVertexRecord(d);
    // Below 0.005 the range formula has no real root; such a light reaches nothing.
    const float ratio = intensity / 0.005f - 1.0f;
    // The longer side sets the reach: intensity 1 with a 4 by 2 area gives sqrt(199) * 4 * 0.5,
    // about 28.2.
    d.m_AreaRange = ratio > 0.0f ? std::sqrt(ratio) * std::max(d.m_AreaSize.x, d.m_AreaSize.y) * 0.5f : 0.0f;
}

void ValidateLightValues(SharedLightData& d)
{
    d.m_Type = std::clamp(d.m_Type, 0, 3);
    // Values other than 1, 2 and 4 fall back to 4. The area light test comes afterwards because it
    // overrides whatever was chosen here.
    if (d.m_Lightmapping != 1 && d.m_Lightmapping != 2 && d.m_Lightmapping != 4)
        d.m_Lightmapping = 4;
    if (d.m_Type == kLightArea)
        d.m_Lightmapping = 2;
    // Has to come before the near plane limit further down, which is worked out from the clamped
    // range.
    d.m_Range = ClampBelow(d.m_Range, 0.0f);
    d.m_Intensity = ClampBelow(d.m_Intensity, 0.0f);
    d.m_AreaSize.x = ClampBelow(d.m_AreaSize.x, 0.0f);
    d.m_AreaSize.y = ClampBelow(d.m_AreaSize.y, 0.0f);
    d.m_CookieSize = ClampBelow(d.m_CookieSize, 0.0f);
    d.m_SpotAngle = Clamp(d.m_SpotAngle, 1.0f, 179.0f);
    LightShadowSettings& s = d.m_Shadows;
    s.m_Bias = Clamp(s.m_Bias, 0.0f, 10.0f);
    s.m_NormalBias = Clamp(s.m_NormalBias, 0.0f, 3.0f);
    s.m_Strength = Clamp(s.m_Strength, 0.0f, 1.0f);
    // The lower limit is one percent of the range, but at most 0.1: range 5 gives 0.05 and range
    // 50 gives 0.1. The upper limit is 10.
    const float nearMinimum = std::min(0.01f * d.m_Range, 0.1f);
    s.m_NearPlane = s.m_NearPlane < nearMinimum ? nearMinimum : std::min(s.m_NearPlane, 10.0f);
    d.m_BounceIntensity = ClampBelow(d.m_BounceIntensity, 0.0f);
}

// The component.
Light::Light(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    // The record is built in raw memory under the light's label, matching
    // SharedLightData::Release, which calls the destructor and frees with that label.
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    m_Shared = new (memory) SharedLightData(label);
}

Light::~Light()
{
    // A light destroyed while registered leaves the manager's list first.
    if (LightManager* manager = GetLightManagerPtr(); manager && IsInLightList())
        manager->RemoveLight(*this, false);
    // ReleaseBeforeDestroy sets m_Shared to null, so this only has work to do when that step
    // didn't run.
    if (m_Shared)
        m_Shared->Release();
}

// Gives this light a record of its own before a write. m_Shared must not be null, so this can't be
// called after ReleaseBeforeDestroy.
void Light::Unshare()
{
    // A count of 1 means no one else holds the record, and it can be changed in place.
    if (m_Shared->GetRefCount() == 1)
        return;
    const MemoryLabel label = GetMemoryLabel();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* copy = new (memory) SharedLightData(label, *m_Shared);
    // Drops only this light's reference; the remaining holders go on reading the unchanged record.
    m_Shared->Release();
    m_Shared = copy;
}

// Don't keep the returned reference across calls: once someone else takes hold of the record, the
// next write moves this light to a new copy and the old reference no longer belongs to it.
SharedLightData& Light::GetWritableLightData()
{
    Unshare();
    return *m_Shared;
}

void Light::ReleaseBeforeDestroy()
{
    // Done while m_Shared is still valid, since it becomes null below.
    if (LightManager* manager = GetLightManagerPtr(); manager && IsInLightList())
        manager->RemoveLight(*this, false);
    if (m_Shared)
    {
        // The buffers are removed from a writable record, so other holders keep theirs. The count
        // test avoids making a copy just to empty lists that are already empty.
        if (CommandBufferEventListsTotalCount(*m_Shared->m_CommandBuffers) != 0)
            RemoveAllCommandBuffers(*GetWritableLightData().m_CommandBuffers);
        m_Shared->Release();
    }
    m_Shared = nullptr;
    Super::ReleaseBeforeDestroy();
}

void Light::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Unshare();
    // Written only after Unshare, as another holder would otherwise see its light's ID change.
    m_Shared->m_LightInstanceID = GetInstanceID();
    GameObject* go = GetGameObjectPtr();
    // With bit 0 of mode set, or for an inactive light, the matrices stay as they are;
    // AddToManager updates them too.
    if ((mode & 1) == 0 && GetEnabled() && go && go->IsActive())
        UpdateTransformMatrices();
    Refresh();
    // Refresh sets only the m_HasCookie flag, so the texture binding has to be rebuilt separately.
    RebuildCookieBinding();
}

void Light::CheckConsistency()
{
    Super::CheckConsistency();
    SharedLightData& d = GetWritableLightData();
    if (Texture* cookie = d.m_Cookie.Get())
    {
        const bool isCube = cookie->GetType() == TypeOf(Cubemap);
        // Point lights take only cubemaps and the other types take none. A spot light with a 2D
        // cookie therefore loses it when its type changes to point.
        if ((d.m_Type == kLightPoint) != isCube)
            d.m_Cookie = PPtr<Texture>();
        else if (d.m_Type == kLightSpot && cookie->GetDataWidth() != cookie->GetDataHeight())
        {
            ErrorStringObject("Spotlight cookies must be square (width and height must be equal)", GetInstanceID());
            d.m_Cookie = PPtr<Texture>();
        }
    }
    ValidateLightValues(d);
}

void Light::Reset()
{
    Super::Reset();
    GetWritableLightData().ResetToDefaults();
}

void Light::AddToManager()
{
    Unshare();
    // Comes before AddLight so that the light enters the manager with its current position and
    // direction.
    UpdateTransformMatrices();
    if (LightManager* manager = GetLightManagerPtr())
        manager->AddLight(*this);
    UpdateHalo();
    UpdateFlare();
}

void Light::RemoveFromManager()
{
    if (LightManager* manager = GetLightManagerPtr(); manager && IsInLightList())
        manager->RemoveLight(*this);
    // The two handles have different empty values: 0 for the halo, -1 for the flare. Resetting
    // them makes a second call harmless and lets the next update add new entries.
    if (m_HaloHandle != 0)
        GetHaloList().Remove(m_HaloHandle);
    m_HaloHandle = 0;
    if (m_FlareHandle != -1)
        GetFlareManager().RemoveFlare(m_FlareHandle);
    m_FlareHandle = -1;
}

void Light::UpdateTransformMatrices()
{
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->QueryComponent<Transform>() : nullptr;
    // Without a transform the last matrices stay in place, and the record isn't unshared for
    // nothing.
    if (!transform)
        return;
    SharedLightData& d = GetWritableLightData();
    // Leaving scale out keeps the axes at unit length, so the Z axis can serve directly as a light
    // direction, as in AddLightToSH.
    d.m_LightToWorld = TransformGetLocalToWorldMatrixNoScale(*transform);
    d.m_WorldToLight = TransformGetWorldToLocalMatrixNoScale(*transform);
}

// Must follow any change to a setting that the derived values or the cookie flag depend on. The
// halo and flare updates come last because they read the freshly computed colour.
void Light::Refresh()
{
    SharedLightData& d = GetWritableLightData();
    d.m_HasCookie = d.m_Cookie.Get() != nullptr;
    ComputeLightDerivedValues(d);
    UpdateHalo();
    UpdateFlare();
}

LightCookieBinding BuildLightCookieBinding(const SharedLightData& d)
{
    // Starts from the existing binding. Without a cookie only textureID is cleared and the other
    // fields keep their last values, so readers have to look at textureID first.
    LightCookieBinding b = d.m_CookieBinding;
    Texture* cookie = d.m_Cookie.Get();
    if (!cookie)
    {
        b.textureID = 0;
        return b;
    }
    b.textureID = static_cast<uint32_t>(cookie->GetTextureID());
    b.dimension = cookie->GetDimension();
    b.mipCount = cookie->CountMipmaps();
    b.filterMode = cookie->GetSettings().m_FilterMode;
    b.width = static_cast<float>(cookie->GetGLWidth());
    b.height = static_cast<float>(cookie->GetGLHeight());
    const Vector4f decode = GetTextureHDRDecodeValues(cookie->GetLightmapFormat(), cookie->GetActiveTextureColorSpace() != 0);
    b.hdrDecode[0] = decode.x, b.hdrDecode[1] = decode.y, b.hdrDecode[2] = decode.z, b.hdrDecode[3] = decode.w;
    return b;
}

void Light::RebuildCookieBinding()
{
    SharedLightData& d = GetWritableLightData();
    d.m_CookieBinding = BuildLightCookieBinding(d);
}

// Adds, updates or removes the halo entry to match the light's current state, so it can be called
// after any change. A halo needs the flag, an active game object and an enabled light.
void Light::UpdateHalo()
{
    GameObject* go = GetGameObjectPtr();
    const SharedLightData& d = *m_Shared;
    if (d.m_DrawHalo && go && go->IsActive() && GetEnabled())
    {
        RenderSettings* settings = GetRenderSettingsPtr();
        const float strength = settings ? settings->GetHaloStrength() : 0.5f;
        if (m_HaloHandle == 0)
            m_HaloHandle = GetHaloList().Add();
        // No entry was handed out; the handle stays 0 and the next call tries again.
        if (m_HaloHandle == 0)
            return;
        const float* c = d.m_VertexRecord.data + 8;
        float rgb[3] = {c[0], c[1], c[2]};
        // The record's colour is brought back to gamma before it is packed into bytes; alpha is
        // left as it is.
        if (IsLinearColorSpace())
            for (float& v : rgb)
                v = LinearToGammaSpace(v);
        const float k = LinearToGammaSpace(strength);
        const ColorRGBA32 color(ToByte(k * rgb[0]), ToByte(k * rgb[1]), ToByte(k * rgb[2]), ToByte(k * c[3]));
        // The halo grows with the light's reach: strength 0.5 and range 10 give size 5. An area
        // light uses its longer side.
        const float size = strength * (d.m_Type == kLightArea ? std::max(d.m_AreaSize.x, d.m_AreaSize.y) : d.m_Range);
        GetHaloList().Update(m_HaloHandle, go->QueryComponent<Transform>(), color, 1u << go->GetLayer(), size);
    }
    else if (m_HaloHandle != 0)
    {
        GetHaloList().Remove(m_HaloHandle);
        m_HaloHandle = 0;
    }
}

void Light::SetFlare(Flare* flare)
{
    m_Flare = PPtr<Flare>(flare ? flare->GetInstanceID() : 0);
    UpdateFlare();
}

void Light::UpdateFlare()
{
    GameObject* go = GetGameObjectPtr();
    // An ID alone isn't enough: it must resolve to a Flare object, otherwise an existing entry is
    // removed below.
    const bool hasFlare = m_Flare.GetInstanceID() != 0 && dynamic_object_cast<Flare>(PPtrGetObject(m_Flare.GetInstanceID())) != nullptr;
    if (hasFlare && go && go->IsActive() && GetEnabled())
    {
        // d is bound only after this call, so a record replaced by an Unshare along the way isn't
        // read through an old reference.
        if (LightManager* manager = GetLightManagerPtr())
            manager->EnsureLightTransformsUpToDate(*this);
        if (m_FlareHandle == -1)
            m_FlareHandle = GetFlareManager().AddFlare();
        const SharedLightData& d = *m_Shared;
        const float* c = d.m_VertexRecord.data + 8;
        ColorRGBA color(c[0], c[1], c[2], c[3]);
        if (IsLinearColorSpace())
            for (int i = 0; i < 3; ++i)
                color[i] = LinearToGammaSpace(color[i]);
        RenderSettings* settings = GetRenderSettingsPtr();
        // Without render settings, strength 1 and fade speed 3 stand in.
        GetFlareManager().UpdateFlare(m_FlareHandle, m_Flare.GetInstanceID(), go->QueryComponent<Transform>(), d.m_Type == kLightDirectional,
            color, 1u << go->GetLayer(), 6, settings ? settings->GetFlareStrength() : 1.0f, settings ? settings->GetFlareFadeSpeed() : 3.0f);
    }
    else if (m_FlareHandle != -1)
    {
        GetFlareManager().RemoveFlare(m_FlareHandle);
        m_FlareHandle = -1;
    }
}

void Light::SetLightType(int32_t type)
{
    GetWritableLightData().m_Type = type;
    // Validation comes before Refresh because the new type can drop the cookie or force the
    // lightmapping value, and the derived values must come from the settled settings.
    CheckConsistency();
    Refresh();
}

void Light::SetColor(const ColorRGBA& color)
{
    GetWritableLightData().m_Color = color;
    Refresh();
}

void Light::SetIntensity(float intensity)
{
    GetWritableLightData().m_Intensity = ClampBelow(intensity, 0.0f);
    Refresh();
}

void Light::SetRange(float range)
{
    // NaN fails the comparison and becomes 0, as a negative range does.
    GetWritableLightData().m_Range = range > 0.0f ? range : 0.0f;
    Refresh();
}

void Light::SetSpotAngle(float angle)
{
    GetWritableLightData().m_SpotAngle = angle;
    // Clamps the angle before Refresh divides by its sine and cosine: 200 becomes 179.
    CheckConsistency();
    Refresh();
}

// This setter and the next two store the value as given, with neither validation nor Refresh.
void Light::SetShadowType(int32_t type) { GetWritableLightData().m_Shadows.m_Type = type; }
void Light::SetCullingMask(uint32_t mask) { GetWritableLightData().m_CullingMask = mask; }
void Light::SetRenderMode(int32_t mode) { GetWritableLightData().m_RenderMode = mode; }
void Light::SetLightmapping(int32_t mode)
{
    GetWritableLightData().m_Lightmapping = mode;
    // An area light ends up with 2 whatever was passed.
    CheckConsistency();
}
void Light::SetBounceIntensity(float intensity) { GetWritableLightData().m_BounceIntensity = ClampBelow(intensity, 0.0f); }

void Light::SetCookie(Texture* cookie)
{
    GetWritableLightData().m_Cookie = PPtr<Texture>(cookie);
    // The cookie may be rejected here for the wrong shape, so the flag and the binding are worked
    // out afterwards from what is left in m_Cookie.
    CheckConsistency();
    Refresh();
    RebuildCookieBinding();
}

void Light::SetDrawHalo(bool draw)
{
    GetWritableLightData().m_DrawHalo = draw;
    // No derived value depends on this flag, so updating the halo is enough.
    UpdateHalo();
}

// Animated properties.
namespace
{
// The cast is unchecked, so target must be a Light; the table is registered for that type alone. D
// reads the record as it is, while W may copy it first, so getters should use D.
Light& L(Object* target) { return *static_cast<Light*>(target); }
const SharedLightData& D(Object* target) { return L(target).GetLightData(); }
SharedLightData& W(Object* target) { return L(target).GetWritableLightData(); }

float GetColorR(Object* t, const BoundCurve&) { return D(t).m_Color.r; }
float GetColorG(Object* t, const BoundCurve&) { return D(t).m_Color.g; }
float GetColorB(Object* t, const BoundCurve&) { return D(t).m_Color.b; }
float GetColorA(Object* t, const BoundCurve&) { return D(t).m_Color.a; }
// Each channel has its own curve and refreshes by itself, so animating all four runs Refresh four
// times per sample.
void SetColorR(Object* t, const BoundCurve&, float v) { W(t).m_Color.r = v, L(t).Refresh(); }
void SetColorG(Object* t, const BoundCurve&, float v) { W(t).m_Color.g = v, L(t).Refresh(); }
void SetColorB(Object* t, const BoundCurve&, float v) { W(t).m_Color.b = v, L(t).Refresh(); }
void SetColorA(Object* t, const BoundCurve&, float v) { W(t).m_Color.a = v, L(t).Refresh(); }
float GetCookieSize(Object* t, const BoundCurve&) { return D(t).m_CookieSize; }
void SetCookieSize(Object* t, const BoundCurve&, float v)
{
    W(t).m_CookieSize = v;
    // Brings a negative curve value up to 0 before Refresh.
    L(t).CheckConsistency();
    L(t).Refresh();
}
float GetDrawHalo(Object* t, const BoundCurve&) { return D(t).m_DrawHalo ? 1.0f : 0.0f; }
// Bool curves arrive as floats; anything farther than 0.001 from zero counts as on.
void SetDrawHalo(Object* t, const BoundCurve&, float v) { L(t).SetDrawHalo(v > 0.001f || v < -0.001f); }
float GetIntensity(Object* t, const BoundCurve&) { return D(t).m_Intensity; }
void SetIntensity(Object* t, const BoundCurve&, float v) { L(t).SetIntensity(v); }
// An area light reports the range derived from its intensity and size instead of the stored one.
float GetRange(Object* t, const BoundCurve&) { return D(t).m_Type == kLightArea ? D(t).m_AreaRange : D(t).m_Range; }
void SetRange(Object* t, const BoundCurve&, float v) { L(t).SetRange(v); }
float GetStrength(Object* t, const BoundCurve&) { return D(t).m_Shadows.m_Strength; }
// The shadow setters store the curve's value as it is; the limits are applied at the next
// CheckConsistency.
void SetStrength(Object* t, const BoundCurve&, float v) { W(t).m_Shadows.m_Strength = v; }
float GetBias(Object* t, const BoundCurve&) { return D(t).m_Shadows.m_Bias; }
void SetBias(Object* t, const BoundCurve&, float v) { W(t).m_Shadows.m_Bias = v; }
float GetNormalBias(Object* t, const BoundCurve&) { return D(t).m_Shadows.m_NormalBias; }
void SetNormalBias(Object* t, const BoundCurve&, float v) { W(t).m_Shadows.m_NormalBias = v; }
float GetNearPlane(Object* t, const BoundCurve&) { return D(t).m_Shadows.m_NearPlane; }
void SetNearPlane(Object* t, const BoundCurve&, float v) { W(t).m_Shadows.m_NearPlane = v; }
float GetSpotAngle(Object* t, const BoundCurve&) { return D(t).m_SpotAngle; }
void SetSpotAngle(Object* t, const BoundCurve&, float v) { L(t).SetSpotAngle(v); }
// A bool curve switches the temperature tint on and off; it never writes kelvin.
float GetUseColorTemperature(Object* t, const BoundCurve&) { return D(t).m_UseColorTemperature ? 1.0f : 0.0f; }
void SetUseColorTemperature(Object* t, const BoundCurve&, float v)
{
    W(t).m_UseColorTemperature = v > 0.001f || v < -0.001f;
    L(t).Refresh();
}

struct LightProperty
{
    const char* path;
    const AnimationValueType* type;
    GenericPropertyGetter getter;
    GenericPropertySetter setter;
};
// InitializeClass registers one binding per row, so a new animated property needs a getter, a
// setter and a row here. The m_ColorTemperature path is a bool and drives m_UseColorTemperature.
const LightProperty kLightProperties[] = {
    {"m_Color.r", &kAnimationFloatValue, &GetColorR, &SetColorR},
    {"m_Color.g", &kAnimationFloatValue, &GetColorG, &SetColorG},
    {"m_Color.b", &kAnimationFloatValue, &GetColorB, &SetColorB},
    {"m_Color.a", &kAnimationFloatValue, &GetColorA, &SetColorA},
    {"m_CookieSize", &kAnimationFloatValue, &GetCookieSize, &SetCookieSize},
    {"m_DrawHalo", &kAnimationBoolValue, &GetDrawHalo, &SetDrawHalo},
    {"m_Intensity", &kAnimationFloatValue, &GetIntensity, &SetIntensity},
    {"m_Range", &kAnimationFloatValue, &GetRange, &SetRange},
    {"m_Shadows.m_Strength", &kAnimationFloatValue, &GetStrength, &SetStrength},
    {"m_Shadows.m_Bias", &kAnimationFloatValue, &GetBias, &SetBias},
    {"m_Shadows.m_NormalBias", &kAnimationFloatValue, &GetNormalBias, &SetNormalBias},
    {"m_Shadows.m_NearPlane", &kAnimationFloatValue, &GetNearPlane, &SetNearPlane},
    {"m_SpotAngle", &kAnimationFloatValue, &GetSpotAngle, &SetSpotAngle},
    {"m_ColorTemperature", &kAnimationBoolValue, &GetUseColorTemperature, &SetUseColorTemperature},
};
} // namespace

const GenericPropertyBinding* GetLightPropertyBinding() { return s_PropertyBinding; }

void Light::InitializeClass()
{
    // Lets data stored under m_IndirectIntensity load into m_BounceIntensity.
    RegisterRenamedField("Light", "m_IndirectIntensity", "m_BounceIntensity");
    s_PropertyBinding = CreateGenericPropertyBinding();
    for (const LightProperty& p : kLightProperties)
        s_PropertyBinding->Register(p.path, p.type, p.getter, p.setter);
    RegisterLightAnimationBinding(GetAnimationInterface());
}

void RegisterLightAnimationBinding(IAnimation* animation)
{
    // Does nothing until both the animation module and the binding exist, so it may be called
    // before either is ready.
    if (animation && s_PropertyBinding)
        animation->RegisterCustomBinding(TypeOf(Light), kLightBindingKind, s_PropertyBinding);
}

void Light::CleanupClass()
{
    DestroyGenericPropertyBinding(s_PropertyBinding);
    // The animation module was given this same pointer, so it must not use the binding after this
    // point.
    s_PropertyBinding = nullptr;
}

ORVIX_IMPLEMENT_CLASS_WITH(Light, &Light::InitializeClass, nullptr, &Light::CleanupClass, false)
