// Clips animate the float, bool and object-reference fields of a script behaviour's managed object: the
// fields are found through the script class's table (its stored form), bound in the managed object and
// written by the Animator every frame until the behaviour goes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Managed/Engine/Animation/Tests/AnimationAssemblySupport.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace FieldScripts
{
using mr::Ref;

// Checks how animation reaches fields inside a managed script object, first through single
// bindings and then through whole Animator frames. The fixture puts two script behaviours on one
// game object and builds GenericBindings from a field path; the binding cache turns these into a
// BoundProperty that holds the field's address and the behaviour. The Animator tests feed the same
// path hashes into clip tracks, wrap the clip in a one-state controller and step the director by
// hand. They start the job system and set the world playing flag, and undo both before they end.
struct Tuning
{
    float gain;
    bool muted;
};

// Its fields mix kinds that bind (float, bool, a game object reference, members of a nested
// struct) with kinds that do not (an integer, a string, references of other classes), so one
// object serves the accepted and the refused cases.
class Spring : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Spring, OrvixEngine::MonoBehaviour)
    float speed;
    bool armed;
    int32_t count;
    Tuning tuning;
    Ref<System::String> label;
    Ref<OrvixEngine::GameObject> partner;
    Ref<OrvixEngine::MonoBehaviour> buddy;
    Ref<OrvixEngine::Object> anything;
    // The order in which Animators told their springs that animation wrote them.
    static inline std::vector<const Spring*> s_Applied;
    // The list is static and holds plain pointers that keep nothing alive, so a test that reads it
    // has to clear it before the frame it measures and again before its springs go.
    void OnDidApplyAnimationProperties() { s_Applied.push_back(this); }
};
// Its fields sit after the base class's: the table searches the whole class.
class LongSpring : public Spring
{
    MR_CLASS(LongSpring, Spring)
};
class Unrelated : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Unrelated, OrvixEngine::MonoBehaviour)
};
} // namespace FieldScripts

MR_DECLARE_VALUE_TYPE(FieldScripts::Tuning)
MR_DESCRIBE_VALUE_TYPE(FieldScripts::Tuning, "TestScripts.dll", "FieldScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(gain);
    MR_FIELD(muted);
}
namespace FieldScripts
{
MR_DESCRIBE(Spring, "TestScripts.dll", "FieldScripts")
{
    MR_CTOR();
    MR_FIELD(speed);
    MR_FIELD(armed);
    MR_FIELD(count);
    MR_FIELD(tuning);
    MR_FIELD(label);
    MR_FIELD(partner);
    MR_FIELD(buddy);
    MR_FIELD(anything);
    MR_METHOD(OnDidApplyAnimationProperties);
}
MR_DESCRIBE(LongSpring, "TestScripts.dll", "FieldScripts") { MR_CTOR(); }
MR_DESCRIBE(Unrelated, "TestScripts.dll", "FieldScripts") { MR_CTOR(); }
} // namespace FieldScripts

namespace
{
using FieldScripts::Spring;

// Hashes the characters without the terminating zero. The same hash goes into a GenericBinding's
// attribute and into a clip track, which is how both name a field.
uint32_t FieldHash(const char* text) { return CRC32Compute(text, std::strlen(text)); }

// Plays one frame by hand: the frame start takes the time step, then stages 3 and 4 run in that
// order. A step of 0 runs the stages without moving the time on.
void DirectorFrame(float delta)
{
    DirectorManager& director = GetDirectorManager();
    director.FrameStart(1.0f, delta, delta);
    director.RunStage(3);
    director.RunStage(4);
}

class ScriptFieldAnimation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MonoManager* manager = GetMonoManagerPtr();
        ASSERT_NE(manager, nullptr);
        EnsureAnimationAssemblyLoaded(*manager);
        // Has to be read before the module is initialised; afterwards the cache exists in either
        // case and TearDown could not tell whether the module is its own to clean up.
        moduleWasUp = GetAnimationBindingCache() != nullptr;
        InitializeAnimationModule();
        cache = GetAnimationBindingCache();
        ASSERT_NE(cache, nullptr);
        const char* const classes[] = {"Transform", nullptr};
        go = CreateGameObjectWithComponents("Ball", classes);
        // The script is of the derived class, so the bindings have to find fields declared in its
        // base.
        script = MonoScriptCreateForClass(FieldScripts::LongSpring::StaticClass());
        // Another script's behaviour comes first: the binding takes the one of its own script.
        MonoBehaviour* unrelated = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(unrelated);
        MonoBehaviourSetScriptClass(*unrelated, FieldScripts::Unrelated::StaticClass());
        behaviour = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(behaviour);
        MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
        // The instance is a LongSpring, which the cast to its base allows. This reference is
        // separate from the behaviour, so a test can still look at the object once the behaviour
        // is gone.
        spring = static_cast<Spring*>(behaviour->GetInstance());
        ASSERT_NE(spring.Get(), nullptr);
    }
    void TearDown() override
    {
        spring = nullptr;
        // A test that destroys the ball itself sets go to null so that it is not destroyed twice.
        // The script goes after the behaviours that run it.
        if (go != nullptr)
            DestroyGameObjectHierarchy(*go);
        DestroyObjectAndFree(script);
        if (!moduleWasUp)
            CleanupAnimationModule();
    }
    // Leaves customType at its default, so the attribute is looked up among the script's fields.
    // The path may be dotted, and reference marks the curve as one of object references.
    GenericBinding Binding(const char* attribute, bool reference = false) const
    {
        GenericBinding b;
        b.typeID = TypeOf(MonoBehaviour)->classID;
        b.attribute = FieldHash(attribute);
        b.script = PPtr<Object>(script);
        b.isPPtrCurve = reference ? 1 : 0;
        return b;
    }
    Transform& Entry() const { return *go->QueryComponent<Transform>(); }

    bool moduleWasUp = false;
    AnimationBindingCache* cache = nullptr;
    GameObject* go = nullptr;
    MonoScript* script = nullptr;
    MonoBehaviour* behaviour = nullptr;
    mr::Ref<Spring> spring;
};
} // namespace

TEST_F(ScriptFieldAnimation, FieldsBindByTheirDottedPathAndKind)
{
    struct Case
    {
        const char* attribute;
        bool reference;
        const AnimationValueType* bound; // null: nothing binds
        int32_t kind;
        const void* field;
    };
    // A binding needs the full path and the matching curve kind. So tuning.gain binds, but tuning
    // is a whole struct and gain alone is no field of the class; speed as a reference and partner
    // as a float both fail. Of the reference fields only the game object one binds, and m_Enabled
    // is refused because it is no field of the script.
    const Case cases[] = {
        {"speed", false, &kAnimationFloatValue, kBoundFloat, &spring->speed},
        {"armed", false, &kAnimationBoolValue, kBoundBool, &spring->armed},
        {"tuning.gain", false, &kAnimationFloatValue, kBoundFloat, &spring->tuning.gain},
        {"tuning.muted", false, &kAnimationBoolValue, kBoundBool, &spring->tuning.muted},
        {"partner", true, &kAnimationObjectReferenceValue, kBoundObjectReference, &spring->partner},
        {"count", false, nullptr, kBoundNone, nullptr},
        {"label", false, nullptr, kBoundNone, nullptr},
        {"tuning", false, nullptr, kBoundNone, nullptr},
        {"gain", false, nullptr, kBoundNone, nullptr},
        {"buddy", true, nullptr, kBoundNone, nullptr},
        {"anything", true, nullptr, kBoundNone, nullptr},
        {"speed", true, nullptr, kBoundNone, nullptr},
        {"partner", false, nullptr, kBoundNone, nullptr},
        {"m_Enabled", false, nullptr, kBoundNone, nullptr},
    };
    for (const Case& c : cases)
    {
        BoundProperty bound;
        const GenericBinding binding = Binding(c.attribute, c.reference);
        const AnimationValueType* type = c.reference ? BindGenericObjectReference(*cache, binding, Entry(), bound)
                                                     : BindGenericProperty(*cache, binding, Entry(), bound);
        EXPECT_EQ(type, c.bound) << c.attribute;
        EXPECT_EQ(bound.kind, c.kind) << c.attribute;
        EXPECT_EQ(bound.address, c.field) << c.attribute;
        EXPECT_EQ(bound.target, c.bound ? behaviour : nullptr) << c.attribute;
    }
    // One table for the class however often it binds; a new script class drops it.
    EXPECT_EQ(cache->GetScriptTableCount(), 1u);
    // The script cache is created only for its effect on the tables, and its reference is given
    // back at once. The count falls from 1 to 0, and the next bind builds the table anew.
    MonoScriptCacheDropReference(MonoScriptCacheCreate(FieldScripts::Unrelated::StaticClass()));
    EXPECT_EQ(cache->GetScriptTableCount(), 0u);
    BoundProperty again;
    EXPECT_EQ(BindGenericProperty(*cache, Binding("speed"), Entry(), again), &kAnimationFloatValue);
    EXPECT_EQ(cache->GetScriptTableCount(), 1u);

    // A behaviour given a new managed object leaves the one its fields were bound in alone.
    mr::Ref<Spring> old = spring;
    old->speed = 3.0f;
    MonoBehaviourSetScriptClass(*behaviour, FieldScripts::Spring::StaticClass());
    ASSERT_NE(behaviour->GetInstance(), old.Get());
    // The binding was made in the former object, which the behaviour no longer runs. The write
    // therefore reports false, the read gives 0 and not 3, and the former object, kept alive by
    // the extra reference, still holds its 3.
    EXPECT_FALSE(BoundPropertySetFloat(again, 5.0f));
    EXPECT_EQ(BoundPropertyGetFloat(again), 0.0f);
    EXPECT_EQ(old->speed, 3.0f);
}

TEST_F(ScriptFieldAnimation, AReferenceFieldTakesObjectsOfItsClassOnly)
{
    BoundProperty bound;
    ASSERT_NE(BindGenericObjectReference(*cache, Binding("partner", true), Entry(), bound), nullptr);
    const char* const classes[] = {"Transform", nullptr};
    GameObject* other = CreateGameObjectWithComponents("Partner", classes);
    const int32_t otherID = other->GetInstanceID();
    const int32_t transformID = other->QueryComponent<Transform>()->GetInstanceID();

    struct Step
    {
        int32_t id;
        bool changed;
        int32_t held;
    };
    // The result tells whether the field changed, not whether the object was accepted. The
    // Transform's ID is of the wrong class and is written as null, which counts as a change
    // because the partner was held before; the 0 after it finds null already there and reports
    // none. The last step empties the field before the partner is destroyed.
    const Step steps[] = {
        {otherID, true, otherID},
        {otherID, false, otherID},
        {transformID, true, 0}, // a component is not a game object
        {0, false, 0},
        {otherID, true, otherID},
        {0, true, 0},
    };
    for (const Step& s : steps)
    {
        EXPECT_EQ(BoundPropertySetObjectReference(bound, s.id), s.changed) << s.id;
        EXPECT_EQ(BoundPropertyGetObjectReference(bound), s.held) << s.id;
        // Reads the managed field itself, so that the setter and getter of the binding cannot
        // agree on a wrong value.
        EXPECT_EQ(ScriptingObjectInstanceID(spring->partner.Get()), s.held) << s.id;
    }
    DestroyGameObjectHierarchy(*other);
}

TEST_F(ScriptFieldAnimation, AnAnimatorWritesTheScriptsFieldsUntilTheBehaviourIsDestroyed)
{
    InitializeJobSystem();
    SetWorldPlayingFlag(true);
    const int32_t scriptClass = TypeOf(MonoBehaviour)->classID;
    // Over one second: speed 0 to 4, armed 0 to 1, the nested gain 10 to 20.
    using orvix::animation::test::ScaleTrack;
    ScaleTrack speed{"", 0.0f, 4.0f, scriptClass, FieldHash("speed")};
    ScaleTrack armed{"", 0.0f, 1.0f, scriptClass, FieldHash("armed")};
    ScaleTrack gain{"", 10.0f, 20.0f, scriptClass, FieldHash("tuning.gain")};
    for (ScaleTrack* t : {&speed, &armed, &gain})
        t->script = PPtr<Object>(script);
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(orvix::animation::test::MakeDenseScaleClip(*clip, {speed, armed, gain}, 1.0f, 11));
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc state;
    state.name = "Charge";
    // An index into the controller's clip list; the clip pushed there below is the first, hence 0.
    state.clip = 0;
    layer.states = {state};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    ASSERT_NE(constant, nullptr);
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    ASSERT_TRUE(controller->SetControllerConstant(*constant, tos));
    controller->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    Animator* animator = static_cast<Animator*>(AddComponentByName(*go, "Animator", nullptr));
    animator->SetController(controller);

    // The first frame has no time step, so the curves stand at their start when the half second is
    // measured.
    DirectorFrame(0.0f);
    ASSERT_TRUE(animator->IsBound());
    DirectorFrame(0.5f);
    // Half way through the second: speed is 0 + 0.5 * 4 = 2 and gain 10 + 0.5 * 10 = 15. The armed
    // curve is at 0.5, which is far enough from zero to read as true.
    EXPECT_FLOAT_EQ(spring->speed, 2.0f);
    EXPECT_TRUE(spring->armed);
    EXPECT_FLOAT_EQ(spring->tuning.gain, 15.0f);

    // The managed object outlives its behaviour here; the Animator lets go of its fields.
    mr::Ref<Spring> kept = spring;
    DestroyObjectChecked(behaviour, true);
    // The bound entries stay in the list, but their addresses are cleared, so later frames have
    // nowhere to write.
    for (const BoundProperty& p : animator->GetGenericBindings()->floats)
        EXPECT_EQ(p.address, nullptr);
    // A value the curve never yields. If the Animator still wrote the field, the next frame would
    // bring the time to 0.75 and the speed to 3.
    kept->speed = -1.0f;
    DirectorFrame(0.25f);
    EXPECT_FLOAT_EQ(kept->speed, -1.0f);
    EXPECT_TRUE(animator->IsBound());

    DestroyGameObjectHierarchy(*go);
    go = nullptr;
    // The director works off what is pending once the ball is destroyed, and only then are the
    // controller and the clip freed.
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(controller);
    DestroyObjectAndFree(clip);
    SetWorldPlayingFlag(false);
    ShutdownJobSystem();
}

// The property writes of the Animators of one frame follow their hierarchies in ascending order, whatever
// the order their outputs come in.
TEST_F(ScriptFieldAnimation, ThePropertyWritesOfTheFrameFollowTheHierarchiesInAscendingOrder)
{
    InitializeJobSystem();
    SetWorldPlayingFlag(true);
    const char* const classes[] = {"Transform", nullptr};
    GameObject* other = CreateGameObjectWithComponents("Other Ball", classes);
    MonoBehaviour* otherBehaviour = ObjectProduce<MonoBehaviour>();
    other->AddComponentInternal(otherBehaviour);
    MonoBehaviourSetScript(*otherBehaviour, script->GetInstanceID());
    mr::Ref<Spring> otherSpring = static_cast<Spring*>(otherBehaviour->GetInstance());
    ASSERT_NE(otherSpring.Get(), nullptr);

    using orvix::animation::test::ScaleTrack;
    ScaleTrack speed{"", 0.0f, 4.0f, TypeOf(MonoBehaviour)->classID, FieldHash("speed")};
    speed.script = PPtr<Object>(script);
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(orvix::animation::test::MakeDenseScaleClip(*clip, {speed}, 1.0f, 11));
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc state;
    state.name = "Charge";
    state.clip = 0;
    layer.states = {state};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    ASSERT_NE(constant, nullptr);
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    ASSERT_TRUE(controller->SetControllerConstant(*constant, tos));
    controller->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);

    // The ball of the higher hierarchy gets its Animator, and so its graph and output, first.
    const TransformHierarchy* mine = TransformGetHierarchyAccess(*go->QueryComponent<Transform>()).hierarchy;
    const TransformHierarchy* theirs = TransformGetHierarchyAccess(*other->QueryComponent<Transform>()).hierarchy;
    // Two unparented objects have a hierarchy each; with a shared one there would be no order to
    // test.
    ASSERT_NE(mine, theirs);
    // std::less orders unrelated pointers reliably, which the plain operator does not promise. The
    // result is true when the other ball's hierarchy is the lower one; then the fixture's ball
    // gets its Animator first, although its write has to come last.
    const bool mineFirst = std::less<const TransformHierarchy*>()(theirs, mine);
    GameObject* first = mineFirst ? go : other;
    GameObject* second = mineFirst ? other : go;
    // Adding the Animators in the reverse of the expected order makes sure that creation order
    // alone cannot pass the test.
    for (GameObject* ball : {first, second})
        static_cast<Animator*>(AddComponentByName(*ball, "Animator", nullptr))->SetController(controller);

    DirectorFrame(0.0f);
    // Drops what the first frame reported, so the list holds just the messages of the measured
    // one.
    Spring::s_Applied.clear();
    DirectorFrame(0.5f);
    const Spring* lower = mineFirst ? otherSpring.Get() : spring.Get();
    const Spring* higher = mineFirst ? spring.Get() : otherSpring.Get();
    EXPECT_EQ(Spring::s_Applied, (std::vector<const Spring*>{lower, higher}));
    EXPECT_FLOAT_EQ(otherSpring->speed, 2.0f);
    Spring::s_Applied.clear();

    otherSpring = nullptr;
    DestroyGameObjectHierarchy(*other);
    DestroyGameObjectHierarchy(*go);
    go = nullptr;
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(controller);
    DestroyObjectAndFree(clip);
    SetWorldPlayingFlag(false);
    ShutdownJobSystem();
}
