/*
 * Builds six particle effects as descriptions, writes them through AddParticleEffect and hands the
 * resulting objects to the game's scripts. AddGameEffects looks up the live GameFlow, its ball and
 * the built particle material among the objects in memory, so these must exist before it is
 * called. Each effect starts from the values Effect sets and carries a configure callback that
 * fills in its modules, using small helpers for bursts, shrinking and fading. Five effects go into
 * the level file and the confetti into the shared one; script references are set only once all six
 * exist.
 */
#include "Tools/ContentBuilder/Build/GameEffectsContent.h"

#include "Game/Core/GameFlow.h"
#include "Game/Core/Screens.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/ContentBuilder/Build/ParticleContent.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"

namespace
{
// Returns the first behaviour whose managed instance is a GameFlow and which sits on a game
// object. The ball is assigned only on a match, so the caller's null stays in place when nothing
// is found.
GameFlow* FindBallFlow(GameObject*& ball)
{
    dynamic_array<Object*> behaviours(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(MonoBehaviour), behaviours, true);
    for (Object* object : behaviours)
    {
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
        System::Object* instance = behaviour->GetInstance();
        // A behaviour may have no managed instance, so that is tested before its class is read.
        // The class test is what makes the static_cast below valid.
        if (instance && instance->klass->HasParent(GameFlow::StaticClass()) && behaviour->GetGameObjectPtr())
        {
            ball = behaviour->GetGameObjectPtr();
            return static_cast<GameFlow*>(instance);
        }
    }
    return nullptr;
}

// A null native object, or a scripting object of another class, gives an empty reference instead
// of a wrong cast, so callers can assign the result without a check.
Ref<OrvixEngine::GameObject> ManagedObject(GameObject* native)
{
    System::Object* object = native ? ScriptingObjectForNative(native) : nullptr;
    return object && object->klass->HasParent(OrvixEngine::GameObject::StaticClass()) ? Ref<OrvixEngine::GameObject>(static_cast<OrvixEngine::GameObject*>(object))
                                                                                      : Ref<OrvixEngine::GameObject>();
}

// Size falls in a straight line over a particle's life. The slope of -1 at both keys equals the
// drop from 1 to 0 over a normalized life of 1, so at half life the factor is 0.5 with no easing.
void Shrink(MinMaxCurve& curve)
{
    ResetMinMaxCurve(curve, kMinMaxCurveCurve, 1.0f);
    AnimationCurve& keys = MinMaxCurveGetMaxCurve(curve).curve;
    keys.m_Curve.clear();
    keys.m_Curve.push_back(Keyframe{0.0f, 1.0f, -1.0f, -1.0f});
    keys.m_Curve.push_back(Keyframe{1.0f, 0.0f, -1.0f, -1.0f});
    // The keys were changed directly in the array, so the curve's caches are dropped first and the
    // enclosing curve is rebuilt from the new keys afterwards.
    keys.ResetCaches();
    curve.Rebuild();
}

// White all along, opaque at birth and for most of the life, then clear at death: the game's start colour
// shows and fades out rather than popping.
void FadeOut(MinMaxGradient& colour, float holdUntil)
{
    MinMaxGradientReset(colour, kMinMaxGradientGradient);
    // Each key is an alpha followed by its time. With holdUntil at 0.3 a particle stays opaque for
    // 30% of its life, is half clear at 65% and gone at the end.
    const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {1.0f, holdUntil}, {0.0f, 1.0f}};
    GradientSetAlphaKeys(MinMaxGradientGetMaxGradient(colour), alphas, 3);
}

// The values every effect shares: module defaults, then one-shot world-space emission with a fixed seed.
ParticleEffectDescription Effect(const char* name, Material& material, std::vector<std::string> modules)
{
    ParticleEffectDescription effect;
    effect.name = name;
    effect.modules = std::move(modules);
    effect.main.duration = 1.0f;
    effect.main.looping = false;
    // Effects stay silent until something plays them; the fever and the confetti turn this back on
    // for themselves.
    effect.main.playOnAwake = false;
    effect.main.simulationSpace = kParticleSimulationWorld;
    effect.main.autoRandomSeed = false;
    effect.main.randomSeed = 0x5EEDu;
    // The description keeps a pointer to the material, not a copy, so the material must outlive
    // it.
    effect.renderer.materials.push_back(&material);
    return effect;
}

// Module defaults for the switched-on set, kept on.
void ResetKeepingSwitches(ParticleSystemModuleSet& m)
{
    // The switches are saved because Reset covers the whole set. Both walks visit the modules in
    // the same order, so slot i means the same module in each. Configure callbacks call this
    // before anything else, since a later reset would wipe the values they set.
    bool on[kParticleModuleCount];
    int i = 0;
    m.ForEachInListOrder([&](auto& module, auto) { on[i++] = module.enabled; });
    m.Reset();
    i = 0;
    m.ForEachInListOrder([&](auto& module, auto) { module.enabled = on[i++]; });
}

// All particles come at once: the continuous rate is set to zero, and a single burst at time 0
// with one cycle emits the whole count. An effect that streams sets rateOverTime itself instead of
// calling this.
void Burst(EmissionModule& emission, float count)
{
    ResetMinMaxCurve(emission.rateOverTime, kMinMaxCurveScalar, 0.0f);
    emission.burstCount = 1;
    emission.bursts[0].time = 0.0f;
    ResetMinMaxCurve(emission.bursts[0].count, kMinMaxCurveScalar, count);
    emission.bursts[0].cycleCount = 1;
}

// Null when no UIManager is in memory. Unlike a missing GameFlow, the caller accepts that and
// leaves the marker unassigned.
UIManager* FindScreens()
{
    dynamic_array<Object*> behaviours(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(MonoBehaviour), behaviours, true);
    for (Object* object : behaviours)
        if (System::Object* instance = static_cast<MonoBehaviour*>(object)->GetInstance(); instance && instance->klass->HasParent(UIManager::StaticClass()))
            return static_cast<UIManager*>(instance);
    return nullptr;
}
} // namespace

int32_t AddGameEffects(ObjectFileWriter& level, ObjectFileWriter& shared, int64_t firstIdentifier, GameObject& camera)
{
    GameObject* ball = nullptr;
    GameFlow* flow = FindBallFlow(ball);
    Material* material = FindBuiltMaterial("Particle");
    Transform* ballTransform = ball ? ball->QueryComponent<Transform>() : nullptr;
    if (!flow || !ballTransform || !material)
    {
        ErrorString("The game's particle effects need the ball with its game flow and the particle material.");
        return 0;
    }
    int32_t written = 0;
    int64_t id = firstIdentifier;
    // Writes one effect into the level file and yields its object, or null when nothing was
    // written. Identifiers advance by 4 per effect, so with a first identifier of 1000 the five
    // level effects start at 1000, 1004, 1008, 1012 and 1016. Changing the order of the calls
    // changes which effect gets which identifiers.
    auto add = [&](const ParticleEffectDescription& effect, Transform* parent) -> GameObject* {
        GameObject* go = nullptr;
        const int32_t n = AddParticleEffect(level, id, effect, parent, &go);
        id += 4;
        written += n;
        return n ? go : nullptr;
    };

    // The listed modules are the ones switched on. Values that configure gives to a module missing
    // from the list would have no effect, so the list and the callback must change together.
    ParticleEffectDescription impact = Effect("ImpactParticles", *material, {"InitialModule", "ShapeModule", "EmissionModule", "SizeModule", "ColorModule"});
    impact.configure = [](ParticleSystemModuleSet& m) {
        ResetKeepingSwitches(m);
        // For a random range the reset takes the upper end and minScalar the lower one, set
        // afterwards: lifetimes here run from 0.35 to 0.6 seconds.
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveRandomBetweenScalars, 0.6f);
        m.initial.startLifetime.minScalar = 0.35f;
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveRandomBetweenScalars, 4.0f);
        m.initial.startSpeed.minScalar = 2.0f;
        ResetMinMaxCurve(m.initial.startSizeX, kMinMaxCurveScalar, 0.4f);
        ResetMinMaxCurve(m.initial.gravityModifier, kMinMaxCurveScalar, 1.0f);
        m.shape.type = kShapeHemisphere;
        m.shape.radius.value = 0.2f;
        m.shape.rotation = Vector3f(-90.0f, 0.0f, 0.0f); // the dome opens upward
        Burst(m.emission, 18.0f);
        Shrink(m.size.x);
        FadeOut(m.color.gradient, 0.3f);
    };

    ParticleEffectDescription broken = Effect("BreakParticles", *material, {"InitialModule", "ShapeModule", "EmissionModule", "SizeModule", "RotationModule", "ColorModule"});
    broken.configure = [](ParticleSystemModuleSet& m) {
        ResetKeepingSwitches(m);
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 0.9f);
        // With a life of 0.9 seconds, speeds of 3 to 6 carry the pieces about 2.7 to 5.4 units
        // before gravity bends their path.
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveRandomBetweenScalars, 6.0f);
        m.initial.startSpeed.minScalar = 3.0f;
        ResetMinMaxCurve(m.initial.startSizeX, kMinMaxCurveRandomBetweenScalars, 0.45f);
        m.initial.startSizeX.minScalar = 0.2f;
        ResetMinMaxCurve(m.initial.gravityModifier, kMinMaxCurveScalar, 1.5f);
        // About half of the pieces spin the other way, so the burst does not turn as one body.
        m.initial.randomizeRotationDirection = 0.5f;
        m.shape.type = kShapeSphere;
        m.shape.radius.value = 0.6f;
        Burst(m.emission, 40.0f);
        ResetMinMaxCurve(m.rotation.z, kMinMaxCurveScalar, 6.0f);
        Shrink(m.size.x);
        FadeOut(m.color.gradient, 0.5f);
    };

    ParticleEffectDescription pass = Effect("RingPassEffect", *material, {"InitialModule", "ShapeModule", "EmissionModule", "SizeModule", "ColorModule"});
    // The object removes itself once its particles are done, so whoever spawns a copy need not
    // track it.
    pass.main.stopAction = kParticleStopActionDestroy;
    pass.configure = [](ParticleSystemModuleSet& m) {
        ResetKeepingSwitches(m);
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 0.5f);
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveScalar, 5.0f);
        ResetMinMaxCurve(m.initial.startSizeX, kMinMaxCurveScalar, 0.3f);
        m.shape.type = kShapeCone;
        m.shape.angle = 35.0f;
        m.shape.radius.value = 1.0f;
        Burst(m.emission, 24.0f);
        Shrink(m.size.x);
        FadeOut(m.color.gradient, 0.4f);
    };

    ParticleEffectDescription fever = Effect("FeverEffect", *material, {"InitialModule", "ShapeModule", "EmissionModule", "SizeModule", "ColorModule", "NoiseModule"});
    fever.main.looping = true;
    fever.main.playOnAwake = true;
    fever.configure = [](ParticleSystemModuleSet& m) {
        ResetKeepingSwitches(m);
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 0.8f);
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveScalar, 1.0f);
        ResetMinMaxCurve(m.initial.startSizeX, kMinMaxCurveScalar, 0.3f);
        m.shape.type = kShapeSphere;
        m.shape.radius.value = 0.4f;
        // A steady stream instead of a burst: 30 particles a second living 0.8 seconds keep about
        // 24 alive at a time.
        ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, 30.0f);
        Shrink(m.size.x);
        FadeOut(m.color.gradient, 0.5f);
    };

    // The celebration's confetti: a prefab beside the scene (a copy plays as it wakes and goes when done),
    // a shower of paper in the theme's colours and white, falling and tumbling.
    ParticleEffectDescription confetti = Effect("Confetti", *material, {"InitialModule", "ShapeModule", "EmissionModule", "RotationModule", "ColorModule"});
    confetti.main.playOnAwake = true;
    // As long as the longest paper lives, 2 seconds.
    confetti.main.duration = 2.0f;
    confetti.main.stopAction = kParticleStopActionDestroy;
    confetti.configure = [](ParticleSystemModuleSet& m) {
        ResetKeepingSwitches(m);
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveRandomBetweenScalars, 2.0f);
        m.initial.startLifetime.minScalar = 1.2f;
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveRandomBetweenScalars, 9.0f);
        m.initial.startSpeed.minScalar = 4.0f;
        ResetMinMaxCurve(m.initial.startSizeX, kMinMaxCurveRandomBetweenScalars, 0.9f);
        m.initial.startSizeX.minScalar = 0.45f;
        ResetMinMaxCurve(m.initial.gravityModifier, kMinMaxCurveScalar, 0.6f);
        MinMaxGradientReset(m.initial.startColor, kMinMaxGradientRandomBetweenColors);
        m.initial.startColor.minColor = ColorRGBA(1.0f, 0.3f, 0.45f, 1.0f);
        m.initial.startColor.maxColor = ColorRGBA(0.3f, 0.8f, 1.0f, 1.0f);
        m.initial.randomizeRotationDirection = 0.5f;
        m.shape.type = kShapeSphere;
        m.shape.radius.value = 3.0f;
        Burst(m.emission, 40.0f);
        ResetMinMaxCurve(m.rotation.z, kMinMaxCurveScalar, 8.0f);
        // There is no size module here, so the paper keeps its size and only fades, over the last
        // fifth of its life: 0.4 seconds for a paper that lives 2.
        FadeOut(m.color.gradient, 0.8f);
    };

    // The progress marker: sparks where the progress bar has reached, a unit before the camera, at every
    // ring the ball passes in the celebration's cohort. The screens place it before the camera follows the
    // ball in the frame, and a unit away a frame's fall is a good part of the screen: it rides on the
    // camera, its sparks with it.
    ParticleEffectDescription marker = Effect("ProgressMarker", *material, {"InitialModule", "ShapeModule", "EmissionModule", "SizeModule", "ColorModule"});
    // Overrides the world space set by Effect: particles simulated in the world would stay behind
    // when the camera moves.
    marker.main.simulationSpace = kParticleSimulationLocal;
    marker.configure = [](ParticleSystemModuleSet& m) {
        ResetKeepingSwitches(m);
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 0.5f);
        // The marker is seen from a unit away, so everything is tiny: at most 0.25 times 0.5
        // seconds, or 0.125 units of travel.
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveRandomBetweenScalars, 0.25f);
        m.initial.startSpeed.minScalar = 0.1f;
        ResetMinMaxCurve(m.initial.startSizeX, kMinMaxCurveScalar, 0.025f);
        m.shape.type = kShapeSphere;
        m.shape.radius.value = 0.01f;
        Burst(m.emission, 16.0f);
        Shrink(m.size.x);
        FadeOut(m.color.gradient, 0.4f);
    };

    GameObject* impactObject = add(impact, ballTransform);
    GameObject* breakObject = add(broken, ballTransform);
    GameObject* passObject = add(pass, nullptr);
    GameObject* feverObject = add(fever, ballTransform);
    GameObject* markerObject = add(marker, camera.QueryComponent<Transform>());
    GameObject* confettiObject = nullptr;
    // The shared file has its own identifiers, so the confetti can start at firstIdentifier again
    // without meeting the level's first effect.
    if (const int32_t n = AddParticleEffect(shared, firstIdentifier, confetti, nullptr, &confettiObject))
        written += n;
    // One missing effect makes the whole result 0. No script reference has been set by then, so
    // the flow never points at a partial set.
    if (!impactObject || !breakObject || !passObject || !feverObject || !markerObject || !confettiObject)
        return 0;
    flow->ConfettiPrefab = ManagedObject(confettiObject);
    if (UIManager* screens = FindScreens())
        screens->ProgressMarker = ManagedObject(markerObject);
    // Fever shows its stream only while it lasts; the game switches it on.
    feverObject->Deactivate();
    flow->ImpactParticles = ManagedObject(impactObject);
    flow->BreakParticles = ManagedObject(breakObject);
    flow->RingPassEffect = ManagedObject(passObject);
    flow->FeverEffect = ManagedObject(feverObject);
    return written;
}
