/*
 * Gives a share of the particles a light copied from one template light.
 * LightsModuleRefreshTemplate takes a reference to the template's data before the steps,
 * LightsModuleSelectParticles marks new particles in lightBits, LightsModuleUpdate turns each mark
 * into a filled record, and LightsModuleCullLights hands the records that reach the camera to its
 * light list. Records move between activeLights and freeLights, and each list holds one reference
 * to each of its records. InstallLightsModule connects these steps to the particle system's hooks.
 */
#include "Modules/Particles/ParticleModules/LightsModule.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ColorModules.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace lights_module_detail
{
// The range and intensity draws both start from the particle's randomSeed; different salts keep
// the two curves from sharing one draw.
constexpr uint32_t kLightRangeSalt = 0xAAA0982Au;
constexpr uint32_t kLightIntensitySalt = 0x5B5B290Au;
constexpr float kLightCullFloor = 9.999999974752427e-07f;

// The properties that animation can reach by name. The template light and maxLights have no row
// here.
const ParticleBindingRow kLightsModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(LightsModule, lights),
    PARTICLE_BIND_FLOAT("LightsModule.ratio", lights.ratio),
    PARTICLE_BIND_BOOL("LightsModule.randomDistribution", lights.randomDistribution),
    PARTICLE_BIND_BOOL("LightsModule.useParticleColor", lights.useParticleColor),
    PARTICLE_BIND_BOOL("LightsModule.sizeAffectsRange", lights.sizeAffectsRange),
    PARTICLE_BIND_BOOL("LightsModule.alphaAffectsIntensity", lights.alphaAffectsIntensity),
    PARTICLE_BIND_CURVE("LightsModule.rangeCurve", lights.range),
    PARTICLE_BIND_CURVE("LightsModule.intensityCurve", lights.intensity),
};

struct LightsFields
{
    // The strings are the stored names and the order is the stored layout, so changing either
    // breaks existing data. The flags hold the short names: "range" is sizeAffectsRange, while the
    // curve is "rangeCurve".
    template<class TransferFunction>
    static void Transfer(LightsModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.ratio, "ratio");
        transfer.Transfer(m.light, "light");
        transfer.Transfer(m.randomDistribution, "randomDistribution");
        transfer.Transfer(m.useParticleColor, "color");
        transfer.Transfer(m.sizeAffectsRange, "range");
        transfer.Transfer(m.alphaAffectsIntensity, "intensity");
        transfer.Transfer(m.range, "rangeCurve");
        transfer.Transfer(m.intensity, "intensityCurve");
        transfer.Transfer(m.maxLights, "maxLights");
    }
};

// Gives up the list's own reference to each record, so a record still held elsewhere outlives the
// list. The clear is needed because the pointers are no longer owned afterwards.
void DropLightList(dynamic_array<SharedLightData*>& list)
{
    for (SharedLightData* record : list)
        record->Release();
    list.clear();
}

// Area lights keep their range in a field of their own; the other types use m_Range.
float LightRangeOf(const SharedLightData& d) { return d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range; }

// Everything the step does not set itself, so that a record reused from the pool matches a template whose
// settings changed since the record was made. The command-buffer lists and the falloff table stay as the
// record's creation copied them: duplicating them every step would allocate.
void CopyTemplateSettings(const SharedLightData& from, SharedLightData& to)
{
    to.m_Type = from.m_Type;
    to.m_RenderMode = from.m_RenderMode;
    to.m_Lightmapping = from.m_Lightmapping;
    to.m_BakingOutput = from.m_BakingOutput;
    to.m_AreaSize = from.m_AreaSize;
    to.m_AreaRange = from.m_AreaRange;
    to.m_SpotCotangent = from.m_SpotCotangent;
    to.m_SpotInverseCosine = from.m_SpotInverseCosine;
    to.m_BounceIntensity = from.m_BounceIntensity;
    to.m_CullingMask = from.m_CullingMask;
    to.m_SpotAngle = from.m_SpotAngle;
    to.m_Shadows = from.m_Shadows;
    to.m_Cookie = from.m_Cookie;
    to.m_HasCookie = from.m_HasCookie;
    to.m_CookieBinding = from.m_CookieBinding;
    to.m_CookieSize = from.m_CookieSize;
    to.m_DrawHalo = from.m_DrawHalo;
    to.m_ColorTemperature = from.m_ColorTemperature;
    to.m_UseColorTemperature = from.m_UseColorTemperature;
}
} // namespace lights_module_detail
using namespace lights_module_detail;

PARTICLE_DEFINE_MODULE_BINDINGS(LightsModule, kLightsModuleBindingRows)

LightsModule::~LightsModule() { LightsModuleRelease(*this); }

// The pools and the template pointer start out empty from their member initialisers; the
// assignment then fills in the settings.
LightsModule::LightsModule(const LightsModule& other) : ParticleSystemModule(other) { *this = other; }

LightsModule& LightsModule::operator=(const LightsModule& other)
{
    if (this == &other)
        return *this;
    // The pools and templateLightData are left out on purpose: they are counted raw pointers, and
    // a plain copy would release the same reference twice.
    ParticleSystemModule::operator=(other);
    ratio = other.ratio, randomDistribution = other.randomDistribution, light = other.light;
    useParticleColor = other.useParticleColor, sizeAffectsRange = other.sizeAffectsRange;
    alphaAffectsIntensity = other.alphaAffectsIntensity;
    range = other.range, intensity = other.intensity, maxLights = other.maxLights;
    // The carry and the random state are copied too, so the copy goes on selecting from the same
    // point as its source.
    ratioAccumulator = other.ratioAccumulator;
    std::copy(other.lightRandom, other.lightRandom + 4, lightRandom);
    return *this;
}

// Fills the four state words by a linear recurrence, so one seed gives one repeatable selection.
// Seed 0 gives 0, 1, 1812433254 and 1900727103, the initial values in the class; the added 1 keeps
// the state from being all zero, where the generator would stay stuck. The carry restarts too, so
// the even distribution also repeats.
void LightsModuleSeedRandom(LightsModule& m, uint32_t seed)
{
    m.lightRandom[0] = seed;
    for (int k = 1; k < 4; ++k)
        m.lightRandom[k] = m.lightRandom[k - 1] * 1812433253u + 1u;
    m.ratioAccumulator = 0.0f;
}

// One xorshift step on the mutable state, so every call advances the sequence although the module
// is const. The low 23 bits are scaled to a value from 0 to 1, both ends included.
float LightsModuleRandom(const LightsModule& m)
{
    uint32_t* s = m.lightRandom;
    const uint32_t t = s[0] ^ (s[0] << 11);
    const uint32_t w = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
    s[0] = s[1], s[1] = s[2], s[2] = s[3], s[3] = w;
    return static_cast<float>(w & 0x7FFFFFu) * 1.192093e-7f;
}

void LightsModuleDestroyPool(LightsModule& m)
{
    DropLightList(m.activeLights);
    DropLightList(m.freeLights);
}

void LightsModuleRelease(LightsModule& m)
{
    if (m.templateLightData != nullptr)
        m.templateLightData->Release();
    m.templateLightData = nullptr;
    LightsModuleDestroyPool(m);
}

// Also drops the template and the pools. With the id back at 0, the next template with a nonzero
// id counts as new.
void LightsModuleResetToDefaults(LightsModule& m)
{
    m.enabled = false;
    m.ratio = 0.0f;
    m.randomDistribution = true;
    m.useParticleColor = m.sizeAffectsRange = m.alphaAffectsIntensity = true;
    ResetMinMaxCurve(m.range, kMinMaxCurveScalar, 1.0f);
    ResetMinMaxCurve(m.intensity, kMinMaxCurveScalar, 1.0f);
    m.maxLights = 20;
    m.ratioAccumulator = 0.0f;
    LightsModuleRelease(m);
    m.templateLightID = 0;
}

void LightsModuleCheckConsistency(LightsModule& m)
{
    // NaN is tested first because clamp would pass it through.
    m.ratio = std::isnan(m.ratio) ? 0.0f : std::clamp(m.ratio, 0.0f, 1.0f);
    for (MinMaxCurve* curve : {&m.range, &m.intensity})
    {
        // Written as a negated comparison so that NaN becomes 0 as well as negative values.
        // Rebuild follows because the scalar may have changed.
        if (!(curve->scalar > 0.0f))
            curve->scalar = 0.0f;
        curve->Rebuild();
    }
    m.maxLights = std::max(m.maxLights, 0);
}

// Moves records back to the pool once the module holds the only reference. A count above 1 means
// something else still uses the record, so it stays in activeLights and is not overwritten by this
// step. The kept records are packed to the front in place, which works because kept never passes
// the read position.
void LightsModuleRecycleLights(LightsModule& m)
{
    size_t kept = 0;
    for (SharedLightData* record : m.activeLights)
    {
        if (record->GetRefCount() == 1)
            m.freeLights.push_back(record);
        else
            m.activeLights[kept++] = record;
    }
    m.activeLights.resize_uninitialized(kept);
}

void LightsModuleRefreshTemplate(LightsModule& m)
{
    if (m.templateLightData != nullptr)
        m.templateLightData->Release();
    m.templateLightData = nullptr;
    // With no light the module is left without a template, but templateLightID stays, so the same
    // light coming back finds its pool intact.
    Light* light = m.light.Get();
    if (light == nullptr)
        return;
    // The transforms are brought up to date before the light's data is taken.
    if (LightManager* manager = GetLightManagerPtr())
        manager->EnsureLightTransformsUpToDate(*light);
    const SharedLightData& data = light->GetLightData();
    data.AddRef();
    m.templateLightData = const_cast<SharedLightData*>(&data);
    // Pooled records carry lists and a falloff table copied from the template they were made from,
    // so they cannot serve another light.
    if (data.m_LightInstanceID != m.templateLightID)
    {
        LightsModuleDestroyPool(m);
        m.templateLightID = data.m_LightInstanceID;
    }
}

void LightsModuleSelectParticles(const LightsModule& m, ParticleStorage& p, size_t first, size_t count)
{
    if (!p.hasLightBits)
        return;
    const size_t end = std::min(p.GetParticleCount(), p.lightBits.size());
    // Random selection draws once for every slot from `first`, the padding of the new particles' last group
    // of four included; the even carry advances for the new particles alone and leaves the padding unlit.
    const size_t chosen = first + std::min(count, end > first ? end - first : 0);
    // Writes the bit of every slot, on or off, so that a reused slot does not keep the mark of an
    // earlier particle. A ratio of 0 is tested apart, since a draw of exactly 0 would pass the
    // comparison; a ratio of 1 accepts every draw.
    for (size_t i = first; i < end; ++i)
    {
        bool on = false;
        if (m.randomDistribution)
            on = m.ratio != 0.0f && LightsModuleRandom(m) <= m.ratio;
        else if (i < chosen)
        {
            // With a ratio of 0.25 the carry runs 0.25, 0.5, 0.75, 1.0, so the fourth particle is
            // lit and the carry returns to 0. The remainder survives between calls, so small
            // emissions still reach the ratio over time.
            m.ratioAccumulator += m.ratio;
            on = m.ratioAccumulator >= 1.0f;
            if (on)
                m.ratioAccumulator -= 1.0f;
        }
        p.lightBits.Set(i, on);
    }
}

void LightsModuleUpdate(LightsModule& m, ParticleUpdateJobData& job, ParticleStorage& p)
{
    // Runs before the early return, so that without a template the previous step's free records
    // leave activeLights and are no longer collected.
    LightsModuleRecycleLights(m);
    const SharedLightData* templ = m.templateLightData;
    if (templ == nullptr || !p.hasLightBits)
        return;
    const ParticlePlaybackState& state = *job.state;
    // World-space particles are already in the world; the others live in the simulation space.
    const bool world = job.settings != nullptr && job.settings->simulationSpace == kParticleSimulationWorld;
    const Matrix4x4f& M = world ? Matrix4x4f::identity : state.simulationToWorld;
    const Vector3f& es = state.systemScale;
    // One uniform factor for a scale that may differ per axis: the cube root of its volume, so (2,
    // 4, 1) gives 2. The absolute value keeps a mirrored axis from dropping the factor to the
    // lower bound.
    const float k = std::max(std::cbrt(std::fabs(es.x * es.y * es.z)), 1e-5f);
    const Renderer* renderer = job.system != nullptr ? ParticleRendererOf(*job.system) : nullptr;
    const bool meshMode = renderer != nullptr && static_cast<const ParticleSystemRenderer*>(renderer)->m_RenderMode == kParticleRenderMesh;
    const bool mesh3D = p.has3DSize && meshMode;
    const bool animatedSize = p.hasCurrentSize;
    const ParticleSystemModuleSet& modules = *job.modules;

    // Records come from the front of the pool, so that in a steady state a particle keeps its record.
    size_t taken = 0;
    const size_t count = std::min(p.GetParticleCount(), p.lightBits.size());
    for (size_t i = 0; i < count; ++i)
    {
        if (!p.lightBits.Test(i))
            continue;
        SharedLightData* record;
        if (taken < m.freeLights.size())
            record = m.freeLights[taken++];
        else
        {
            // The pool grows only when it runs out. The record starts as a full copy of the
            // template and then gets an instance id of its own.
            void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemParticles, kAllocateOptionNone, __FILE__, __LINE__);
            record = new (memory) SharedLightData(kMemParticles, *templ);
            record->m_LightInstanceID = GenerateInstanceID();
        }
        m.activeLights.push_back(record);

        const Vector3f position = M.MultiplyPoint3(Vector3f(p.positionX[i], p.positionY[i], p.positionZ[i]));
        // A point light has no direction, so a translation is enough; the other types are turned
        // along the particle's motion.
        if (templ->m_Type == kLightPoint)
            Matrix4x4SetTranslate(record->m_LightToWorld, position);
        else
        {
            Vector3f d(p.velocityX[i] + p.animatedVelocityX[i], p.velocityY[i] + p.animatedVelocityY[i], p.velocityZ[i] + p.animatedVelocityZ[i]);
            const float length = Magnitude(d);
            // A particle that hardly moves has no usable direction, and dividing by its speed
            // would blow up, so it points along X.
            d = length > 1e-5f ? d / length : Vector3f(1, 0, 0);
            d = M.MultiplyVector3(d);
            Quaternionf q;
            // A direction along Y cannot use Y as its up vector, so X takes over when the first
            // attempt fails.
            if (!LookRotationToQuaternion(d, Vector3f(0, 1, 0), &q))
                LookRotationToQuaternion(d, Vector3f(1, 0, 0), &q);
            Matrix4x4SetTR(record->m_LightToWorld, position, q);
        }
        InvertAffineMatrix(record->m_LightToWorld, record->m_WorldToLight);

        ParticleRecord particle;
        p.ExportParticles(&particle, 1, i);
        // The age as a fraction of the lifetime: 5 at the start with 4 remaining gives 0.2. A zero
        // lifetime reads the curves at 0 instead of dividing by zero.
        const float t = particle.startLifetime != 0.0f ? (particle.startLifetime - particle.remainingLifetime) / particle.startLifetime : 0.0f;
        const float rangeValue = EvaluateMinMaxCurve(m.range, t, DrawParticleRandom(particle.randomSeed, kLightRangeSalt));
        const float intensityValue = EvaluateMinMaxCurve(m.intensity, t, DrawParticleRandom(particle.randomSeed, kLightIntensitySalt));

        record->m_Color = templ->m_Color;
        record->m_Intensity = intensityValue * templ->m_Intensity;
        if (m.useParticleColor || m.alphaAffectsIntensity)
        {
            // The particle's colour as it is drawn.
            uint32_t c = particle.color;
            if (modules.color.enabled)
                modules.color.ApplyToParticleColor(particle, c);
            if (modules.colorBySpeed.enabled)
                modules.colorBySpeed.ApplyToParticleColor(particle, c);
            // The packed colour has red in the lowest byte and alpha in the highest. It replaces
            // the template's colour rather than tinting it.
            if (m.useParticleColor)
                record->m_Color = ColorRGBA((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, (c >> 24) / 255.0f);
            // An alpha byte of 128 scales the intensity by about 0.5, even when the particle's
            // colour itself is not used.
            if (m.alphaAffectsIntensity)
                record->m_Intensity *= static_cast<float>(c >> 24) / 255.0f;
        }

        float R = LightRangeOf(*templ);
        if (m.sizeAffectsRange)
        {
            const float sx = animatedSize ? p.currentSizeX[i] : p.sizeX[i];
            if (p.has3DSize)
            {
                const float sy = animatedSize ? p.currentSizeY[i] : p.sizeY[i];
                // Reduces a 3D size to one factor: sizes 2, 4 and 1 give 2 for a mesh, from the
                // volume, and about 2.83 otherwise, from the area of X and Y.
                R *= mesh3D ? std::cbrt(sx * sy * (animatedSize ? p.currentSizeZ[i] : p.sizeZ[i])) : std::sqrt(sx * sy);
            }
            else
                R *= sx;
        }
        // With a system factor of 2, a curve value of 0.5, a template range of 10 and a size of 3,
        // the range is 30.
        record->m_Range = k * rangeValue * R;
        CopyTemplateSettings(*templ, *record);
    }
    // The taken records now belong to activeLights, so they are erased without a release. This
    // waits until after the loop because taken indexes the unshifted list.
    m.freeLights.erase(m.freeLights.begin(), m.freeLights.begin() + taken);
}

// Handles one light type per call. The records share the template's type and culling mask, so
// testing the template alone can reject them all at once.
void LightsModuleCullLights(LightsModule& m, const LightCameraPlane& plane, const LightCullingCamera& camera, ActiveLightList& list,
    int32_t& counter, int32_t lightType)
{
    const SharedLightData* templ = m.templateLightData;
    if (templ == nullptr || templ->m_Type != lightType || !LightAffectsCamera(*templ, camera.cullingMask))
        return;
    const bool twoEyes = camera.eyeCount > 1;
    int32_t added = 0;
    for (SharedLightData* record : m.activeLights)
    {
        // Lights too weak or too short to matter are dropped before the costlier geometry work.
        if (LightRangeOf(*record) < kLightCullFloor || record->m_Intensity < kLightCullFloor)
            continue;
        ComputeLightDerivedValues(*record);
        float radius = LightRangeOf(*record);
        // The rim of a spot's cone lies farther from its origin than the range along the axis, so
        // the sphere must grow to enclose it.
        if (record->m_Type == kLightSpot)
            radius *= record->m_SpotInverseCosine;
        const Vector3f centre = record->m_LightToWorld.GetPosition();
        // The negated comparison also rejects a radius that is NaN.
        if (!(radius > PointPlanesPenetration(centre, camera.planes, camera.planeCount)))
            continue;
        const Vector4f sphere(centre.x, centre.y, centre.z, radius);
        Vector4f rects[2] = {};
        // A light without a screen rectangle is still added; the flag passes that on.
        const bool onScreen = ComputeLightScreenRects(camera, *record, rects) != 0;
        BuildLocalActiveLight(plane, camera, sphere, rects, twoEyes, onScreen, *record, 1.0f, list.lights.emplace_back());
        ++counter;
        // Only added lights count toward the limit, in the order of activeLights, and the count
        // starts anew with each call.
        if (++added == m.maxLights)
            break;
    }
}

void InstallLightsModule(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleLightsModule] = [](ParticleSystemModule& m) { LightsModuleResetToDefaults(static_cast<LightsModule&>(m)); };
    hooks.checkConsistency[kParticleModuleLightsModule] = [](ParticleSystemModule& m, const ParticleSystemMainSettings&) {
        LightsModuleCheckConsistency(static_cast<LightsModule&>(m));
    };
    // Awake and restart share the same seeding, so a restarted system with the same seed repeats
    // its selection.
    auto reseed = [](ParticleSystemModule& m, uint32_t seed) { LightsModuleSeedRandom(static_cast<LightsModule&>(m), seed); };
    hooks.awake[kParticleModuleLightsModule] = reseed;
    hooks.restart[kParticleModuleLightsModule] = reseed;
    SetParticleModuleTransfer<LightsModule, LightsFields>(hooks);
    hooks.lightsRelease = [](LightsModule& m) { LightsModuleRelease(m); };
    hooks.lightsAssign = [](const LightsModule& m, ParticleStorage& p, size_t first, size_t count) { LightsModuleSelectParticles(m, p, first, count); };
    // The range arguments are ignored because the update walks the whole storage and rebuilds the
    // list of lights in one pass.
    hooks.stage[kParticleStageLights] = [](ParticleUpdateJobData& job, ParticleStorage& p, size_t, size_t, const float*, float) {
        LightsModuleUpdate(job.modules->lights, job, p);
    };
    hooks.lightsCollect = [](LightsModule& m, const ParticleRecord*, size_t, const LightCameraPlane& plane, const LightCullingCamera& camera,
                              ActiveLightList& list, int32_t& counter, int32_t lightType) {
        LightsModuleCullLights(m, plane, camera, list, counter, lightType);
    };
    RegisterParticleSettingReader(kParticleSettingLightsRange, [](const ParticleSystemModuleSet& m) { return m.lights.sizeAffectsRange ? 1.0f : 0.0f; });
    RegisterParticleSettingReader(kParticleSettingLightRange, [](const ParticleSystemModuleSet& m) {
        const SharedLightData* d = m.lights.templateLightData;
        // Without a template the reader answers 1, a neutral factor.
        return d != nullptr ? LightRangeOf(*d) : 1.0f;
    });
}
