// Clips animate the enabled state of the behaviour of a binding's script through custom binding type 24.
#include <gtest/gtest.h>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationModule.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoBehaviourPropertyBinding.h"
#include "Runtime/ScriptingBridge/MonoScript.h"

namespace BindingScripts
{
// Binds a script behaviour's enabled flag by hand, without a clip or an Animator, and writes
// floats through the result. Three small script classes play the parts: Mover is the script the
// binding names, Other runs on the same game object ahead of it, and Lonely has a script that no
// behaviour runs. The test brings up the animation module and its binding cache first, since the
// handler is looked up there. It then resolves a GenericBinding into a BoundProperty, checks
// writes and reads on it, and ends with bindings that must be refused.
class Mover : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Mover, OrvixEngine::MonoBehaviour)
};
class Other : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Other, OrvixEngine::MonoBehaviour)
};
class Lonely : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Lonely, OrvixEngine::MonoBehaviour)
};
MR_DESCRIBE(Mover, "TestScripts.dll", "BindingScripts") { MR_CTOR(); }
MR_DESCRIBE(Lonely, "TestScripts.dll", "BindingScripts") { MR_CTOR(); }
MR_DESCRIBE(Other, "TestScripts.dll", "BindingScripts") { MR_CTOR(); }
} // namespace BindingScripts

TEST(ScriptBehaviourBinding, TheEnabledStateOfTheScriptsBehaviourFollowsItsCurve)
{
    // Read before the module is initialised, as the cache exists afterwards in either case; only a
    // module this test brought up is torn down at the end.
    const bool ownModule = GetAnimationBindingCache() == nullptr;
    InitializeAnimationModule();
    // The script behaviour class registers its handler once an animation interface exists.
    RegisterMonoBehaviourAnimationBinding(GetAnimationInterface());
    AnimationBindingCache* cache = GetAnimationBindingCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(cache->GetHandler(kMonoBehaviourBindingKind), nullptr);

    const char* components[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Scripted", components);
    MonoScript* moverScript = MonoScriptCreateForClass(BindingScripts::Mover::StaticClass());
    MonoScript* otherScript = MonoScriptCreateForClass(BindingScripts::Other::StaticClass());
    // An unrelated behaviour first: the binding takes the one of its script.
    for (MonoScript* script : {otherScript, moverScript})
    {
        MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(behaviour);
        MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
    }
    // Index 0 is the Transform, 1 the behaviour of Other and 2 that of Mover, in the order they
    // were added.
    MonoBehaviour* mover = dynamic_object_cast<MonoBehaviour>(go->GetComponentAtIndex(2));
    ASSERT_NE(mover, nullptr);

    GenericBinding binding;
    binding.typeID = TypeOf(MonoBehaviour)->classID;
    binding.customType = kMonoBehaviourBindingKind;
    binding.attribute = AnimationPathHash("m_Enabled");
    binding.script = PPtr<Object>(moverScript);
    Transform& entry = *go->QueryComponent<Transform>();
    BoundProperty bound;
    ASSERT_EQ(BindGenericProperty(*cache, binding, entry, bound), &kAnimationBoolValue);
    EXPECT_EQ(bound.target, mover);

    struct Case
    {
        float value;
        bool enabled;
    };
    // Values are judged by their distance from zero: 0.0005 is close enough to count as off, while
    // -0.5 turns the behaviour on despite its sign. Reading back yields 1 or 0, not the float that
    // was written.
    for (const Case& c : {Case{0.0005f, false}, Case{-0.5f, true}, Case{0.0f, false}, Case{1.0f, true}})
    {
        BoundPropertySetFloat(bound, c.value);
        EXPECT_EQ(mover->GetEnabled(), c.enabled) << c.value;
        EXPECT_EQ(BoundPropertyGetFloat(bound), c.enabled ? 1.0f : 0.0f) << c.value;
    }

    // Without the script's behaviour there is nothing to bind.
    struct Refusal
    {
        const char* what;
        void (*spoil)(GenericBinding&);
    };
    const Refusal refusals[] = {
        {"no script", [](GenericBinding& b) { b.script = PPtr<Object>(); }},
        {"a script no behaviour runs", [](GenericBinding& b) { b.script = PPtr<Object>(MonoScriptCreateForClass(BindingScripts::Lonely::StaticClass())); }},
    };
    for (const Refusal& r : refusals)
    {
        // Each refusal spoils its own copy, so the good binding stays intact for the next round.
        GenericBinding spoiled = binding;
        r.spoil(spoiled);
        BoundProperty none;
        EXPECT_EQ(BindGenericProperty(*cache, spoiled, entry, none), nullptr) << r.what;
        EXPECT_EQ(none.kind, kBoundNone) << r.what;
        // The Lonely script is created inside the spoiling function and has no other owner, so it
        // is freed here; the first case leaves no script to free.
        if (Object* script = spoiled.script.Get())
            DestroyObjectAndFree(script);
    }

    DestroyGameObjectHierarchy(*go);
    DestroyObjectAndFree(moverScript);
    DestroyObjectAndFree(otherScript);
    if (ownModule)
        CleanupAnimationModule();
}
