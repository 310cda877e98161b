#include "Tools/ContentBuilder/Build/ParticleContent.h"

#include <algorithm>
#include <type_traits>

#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleVertexStreams.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"

ParticleEffectDescription::ParticleEffectDescription()
{
    // A plain effect to start from: ten particles a second, each living five seconds at speed 5, unit
    // size, no rotation, no gravity; a fixed seed.
    ResetMinMaxCurve(start.lifetime, kMinMaxCurveScalar, 5.0f);
    ResetMinMaxCurve(start.speed, kMinMaxCurveScalar, 5.0f);
    ResetMinMaxCurve(start.size, kMinMaxCurveScalar, 1.0f);
    ResetMinMaxCurve(start.rotation, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(start.gravity, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(emission.rateOverTime, kMinMaxCurveScalar, 10.0f);
    ResetMinMaxCurve(emission.rateOverDistance, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(inheritVelocity, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(trail.lifetime, kMinMaxCurveScalar, 1.0f);
    ResetMinMaxCurve(trail.widthOverTrail, kMinMaxCurveScalar, 1.0f);
    main.autoRandomSeed = false;
    main.randomSeed = 0;
}

namespace
{
// Why a description cannot be written, or null.
const char* RefusalOf(const ParticleEffectDescription& effect)
{
    const ParticleRendererDescription& r = effect.renderer;
    if (effect.emission.bursts.size() > static_cast<size_t>(EmissionModule::kMaxBursts))
        return "more than 8 bursts";
    if (r.renderMode > kParticleRenderNone)
        return "an unknown render mode";
    if (r.meshes.size() > 4)
        return "more than four meshes";
    if (r.streams.size() > static_cast<size_t>(kParticleStreamListMax))
        return "more than 45 vertex streams";
    for (uint8_t stream : r.streams)
        if (stream >= kParticleStreamCount)
            return "an unknown vertex stream";
    if (std::count(r.materials.begin(), r.materials.end(), nullptr) != 0 || std::count(r.meshes.begin(), r.meshes.end(), nullptr) != 0)
        return "a missing material or mesh";
    return nullptr;
}

// Switches on the named modules; false when a name is unknown or out of module-list order.
bool EnableModules(ParticleSystemModuleSet& modules, const std::vector<std::string>& names, const char*& wrong)
{
    size_t next = 0;
    modules.ForEachInListOrder([&](auto& module, auto) {
        using Module = std::remove_reference_t<decltype(module)>;
        module.enabled = next < names.size() && names[next] == Module::GetModuleName();
        if (module.enabled)
            ++next;
    });
    wrong = next < names.size() ? names[next].c_str() : nullptr;
    return wrong == nullptr;
}

void DescribeModules(ParticleSystemModuleSet& modules, const ParticleEffectDescription& effect)
{
    InitialModule& initial = modules.initial;
    initial.startLifetime = effect.start.lifetime;
    initial.startSpeed = effect.start.speed;
    initial.startColor = effect.start.color;
    initial.startSizeX = initial.startSizeY = initial.startSizeZ = effect.start.size;
    initial.startRotationZ = effect.start.rotation;
    initial.gravityModifier = effect.start.gravity;

    EmissionModule& emission = modules.emission;
    emission.rateOverTime = effect.emission.rateOverTime;
    emission.rateOverDistance = effect.emission.rateOverDistance;
    emission.burstCount = static_cast<int32_t>(effect.emission.bursts.size());
    std::copy(effect.emission.bursts.begin(), effect.emission.bursts.end(), emission.bursts);

    modules.shape.alignToDirection = effect.alignToDirection;
    modules.color.gradient = effect.colorOverLifetime;
    modules.uv.tilesX = effect.sheetTilesX;
    modules.uv.tilesY = effect.sheetTilesY;
    modules.inheritVelocity.mode = effect.inheritVelocityMode;
    modules.inheritVelocity.curve = effect.inheritVelocity;
    modules.collision.quality = effect.collisionQuality;

    TrailModule& trail = modules.trail;
    trail.lifetime = effect.trail.lifetime;
    trail.widthOverTrail = effect.trail.widthOverTrail;
    trail.colorOverLifetime = effect.trail.colorOverLifetime;
    trail.colorOverTrail = effect.trail.colorOverTrail;
    trail.textureMode = effect.trail.textureMode;
    trail.worldSpace = effect.trail.worldSpace;
    trail.sizeAffectsWidth = effect.trail.sizeAffectsWidth;
    trail.inheritParticleColor = effect.trail.inheritParticleColor;
    trail.generateLightingData = effect.trail.generateLightingData;
}

void DescribeRenderer(ParticleSystemRenderer& renderer, const ParticleRendererDescription& r)
{
    renderer.m_RenderMode = r.renderMode;
    renderer.m_RenderAlignment = r.alignment;
    renderer.m_SortMode = r.sortMode;
    renderer.m_SortingFudge = r.sortingFudge;
    renderer.m_MinParticleSize = r.minParticleSize;
    renderer.m_MaxParticleSize = r.maxParticleSize;
    renderer.m_CameraVelocityScale = r.cameraVelocityScale;
    renderer.m_VelocityScale = r.velocityScale;
    renderer.m_LengthScale = r.lengthScale;
    renderer.m_NormalDirection = r.normalDirection;
    renderer.m_Pivot = r.pivot;
    renderer.m_MaskInteraction = r.maskInteraction;
    renderer.m_UseCustomVertexStreams = !r.streams.empty();
    if (renderer.m_UseCustomVertexStreams)
        CopyParticleStreamList(renderer.m_VertexStreams, r.streams.data(), static_cast<int32_t>(r.streams.size()));
    for (size_t i = 0; i < r.meshes.size(); ++i)
        renderer.m_Meshes[i] = PPtr<Mesh>(r.meshes[i]);
    renderer.SetMaterialCount(static_cast<int32_t>(r.materials.size()));
    for (size_t i = 0; i < r.materials.size(); ++i)
        renderer.SetMaterial(static_cast<int32_t>(i), PPtr<Material>(r.materials[i]));
    renderer.SetSortingLayer(r.sortingLayer, r.sortingLayerID);
    renderer.SetSortingOrder(r.sortingOrder);
}
} // namespace

int32_t AddParticleEffect(ObjectFileWriter& file, int64_t firstIdentifier, const ParticleEffectDescription& effect, Transform* parent, GameObject** made)
{
    const char* wrong = RefusalOf(effect);
    if (wrong != nullptr)
    {
        ErrorStringFormat("Particle effect '%s' has %s.", effect.name.c_str(), wrong);
        return 0;
    }
    // Names are checked before anything is made, so that a refused effect leaves nothing in the file.
    ParticleSystemModuleSet names;
    if (!EnableModules(names, effect.modules, wrong))
    {
        ErrorStringFormat("Particle effect '%s' names module '%s', which is unknown or out of module-list order.", effect.name.c_str(), wrong);
        return 0;
    }
    GameObject* go = file.CreateObject<GameObject>(firstIdentifier);
    Transform* transform = file.CreateObject<Transform>(firstIdentifier + 1);
    ParticleSystem* system = file.CreateObject<ParticleSystem>(firstIdentifier + 2);
    ParticleSystemRenderer* renderer = file.CreateObject<ParticleSystemRenderer>(firstIdentifier + 3);
    if (!go || !transform || !system || !renderer)
        return 0;
    EnableModules(system->GetModules(), effect.modules, wrong);
    go->SetName(effect.name.c_str());
    go->AddComponentNoAwake(transform);
    go->AddComponentNoAwake(system);
    go->AddComponentNoAwake(renderer);
    go->Activate();
    transform->SetStagedValues(effect.position, effect.rotation, Vector3f(1, 1, 1));
    if (parent)
    {
        transform->SetParentInternal(parent);
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
    }
    system->GetSettings() = effect.main;
    system->GetSettings().CheckConsistency();
    DescribeModules(system->GetModules(), effect);
    if (effect.configure)
        effect.configure(system->GetModules());
    DescribeRenderer(*renderer, effect.renderer);
    if (made)
        *made = go;
    return 4;
}
