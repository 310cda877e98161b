// What cameras do for script components: a script's OnRenderImage in the camera's filter chain (with the
// two attributes' flags), its OnRenderObject after the camera's scene; and the script component's other
// engine calls (Reset, OnDidApplyAnimationProperties, unloading).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Textures/Textures.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Loading/UnloadUnusedAssets.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/Textures/RenderTexture.h"

namespace ScriptRenderingTests
{
using mr::Ref;

// Attaches small recording scripts to game objects, triggers the engine calls meant for them and
// compares what the scripts wrote into one shared log. The runtime descriptions list the methods
// and attributes by which the engine recognises an image effect, a render object script or a
// shared state script. The fixture builds nodes and script components, and remembers what has to
// be destroyed by id. Log entries are in calling order, so the tests check both that a message
// arrived and what came before it. Steps within a test clear the log to be judged alone.
inline std::vector<std::string> s_Calls;

class Effect : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Effect, OrvixEngine::MonoBehaviour)
    void Start() { s_Calls.push_back("Start"); }
    // Records whether each texture was there, with "-" for null: "image source -" is a call that
    // had no destination.
    void OnRenderImage(Ref<OrvixEngine::RenderTexture> source, Ref<OrvixEngine::RenderTexture> destination)
    {
        s_Calls.push_back(std::string("image ") + (source ? "source" : "-") + " " + (destination ? "destination" : "-"));
    }
};
// Its handler is empty because only its place in the filter lists is tested; the attributes that
// decide this are on the method in its description below.
class OpaqueEffect : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(OpaqueEffect, OrvixEngine::MonoBehaviour)
    void OnRenderImage(Ref<OrvixEngine::RenderTexture>, Ref<OrvixEngine::RenderTexture>) {}
};
class Drawer : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Drawer, OrvixEngine::MonoBehaviour)
    void Start() { s_Calls.push_back("Start"); }
    void OnRenderObject() { s_Calls.push_back("render object"); }
};
class Animated : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Animated, OrvixEngine::MonoBehaviour)
    void OnDidApplyAnimationProperties() { s_Calls.push_back("applied"); }
    void Reset() { s_Calls.push_back("reset"); }
};
class Settings : public OrvixEngine::ScriptableObject
{
    MR_CLASS(Settings, OrvixEngine::ScriptableObject)
    void OnEnable() { s_Calls.push_back("settings OnEnable"); }
    void OnDisable() { s_Calls.push_back("settings OnDisable"); }
};

// Stand-ins for the animation module's state-machine base and its sharing attribute.
class StateMachineBehaviour : public OrvixEngine::ScriptableObject
{
    MR_CLASS(StateMachineBehaviour, OrvixEngine::ScriptableObject)
};
class SharedBetweenAnimatorsAttribute : public System::Attribute
{
    MR_CLASS(SharedBetweenAnimatorsAttribute, System::Attribute)
};
// Differs from SharedStateScript only in lacking the sharing attribute, so a different outcome
// between the two comes from that attribute.
class StateScript : public StateMachineBehaviour
{
    MR_CLASS(StateScript, StateMachineBehaviour)
    void OnDisable() { s_Calls.push_back("state OnDisable"); }
};
class SharedStateScript : public StateMachineBehaviour
{
    MR_CLASS(SharedStateScript, StateMachineBehaviour)
    void OnDisable() { s_Calls.push_back("shared state OnDisable"); }
};

// The assembly name has to equal the one AnimationAssemblyListed adds to the manager, since that
// is how this image gets opened.
MR_DESCRIBE(StateMachineBehaviour, "OrvixEngine.AnimationModule.dll", "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(SharedBetweenAnimatorsAttribute, "OrvixEngine.AnimationModule.dll", "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(StateScript, "ScriptRenderingTests.dll", "ScriptRenderingTests")
{
    MR_CTOR();
    MR_METHOD(OnDisable);
}
MR_DESCRIBE(SharedStateScript, "ScriptRenderingTests.dll", "ScriptRenderingTests")
{
    MR_CTOR();
    b.Attr<SharedBetweenAnimatorsAttribute>();
    MR_METHOD(OnDisable);
}
MR_DESCRIBE(Effect, "ScriptRenderingTests.dll", "ScriptRenderingTests")
{
    MR_CTOR();
    MR_METHOD(Start);
    MR_METHOD(OnRenderImage);
}
MR_DESCRIBE(OpaqueEffect, "ScriptRenderingTests.dll", "ScriptRenderingTests")
{
    MR_CTOR();
    // Both attributes belong to the method, not the class: the first moves the filter to the
    // opaque list and the second sets its transformsToLDR flag.
    MR_METHOD(OnRenderImage).Attr<OrvixEngine::ImageEffectOpaque>().Attr<OrvixEngine::ImageEffectTransformsToLDR>();
}
MR_DESCRIBE(Drawer, "ScriptRenderingTests.dll", "ScriptRenderingTests")
{
    MR_CTOR();
    MR_METHOD(Start);
    MR_METHOD(OnRenderObject);
}
MR_DESCRIBE(Animated, "ScriptRenderingTests.dll", "ScriptRenderingTests")
{
    MR_CTOR();
    MR_METHOD(OnDidApplyAnimationProperties);
    MR_METHOD(Reset);
}
MR_DESCRIBE(Settings, "ScriptRenderingTests.dll", "ScriptRenderingTests")
{
    MR_CTOR();
    MR_METHOD(OnEnable);
    MR_METHOD(OnDisable);
}
} // namespace ScriptRenderingTests

namespace
{
using namespace ScriptRenderingTests;

class ScriptComponentRenderingTest : public ::testing::Test
{
protected:
    void SetUp() override { s_Calls.clear(); }
    void TearDown() override
    {
        // Newest first, and looked up by id: whatever a test or an unload has already destroyed is
        // no longer registered and is skipped.
        for (size_t i = m_Made.size(); i-- > 0;)
            if (FindRegisteredObject(m_Made[i]) != nullptr)
                DestroyObjectChecked(FindRegisteredObject(m_Made[i]), false);
    }
    GameObject& Node(bool withCamera)
    {
        const char* const withIt[] = {"Transform", "Camera", nullptr};
        const char* const without[] = {"Transform", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Scripted", withCamera ? withIt : without);
        m_Made.push_back(go->GetInstanceID());
        return *go;
    }
    // The script isn't added to m_Made, because it goes with its game object.
    MonoBehaviour& Script(GameObject& go, mr::Class* klass)
    {
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        // Attached before its class is set, so the script already has its game object, and any
        // camera on it, when it turns into an image effect or a drawer.
        go.AddComponentInternal(script);
        MonoBehaviourSetScriptClass(*script, klass);
        return *script;
    }
    // Ids and not pointers, since some tests destroy these objects themselves and a pointer would
    // then be left dangling.
    std::vector<int32_t> m_Made;
};

TEST_F(ScriptComponentRenderingTest, OnRenderImageJoinsTheCamerasChainWhileEnabled)
{
    GameObject& go = Node(true);
    Camera& camera = *go.QueryComponent<Camera>();
    MonoBehaviour& effect = Script(go, Effect::StaticClass());
    MonoBehaviour& opaque = Script(go, OpaqueEffect::StaticClass());
    // A reference to the camera's own lists, so the checks after disabling and enabling see the
    // current state without asking again.
    const ImageFilters& filters = camera.GetImageFilters();
    // The size is asserted before the element is read; with an empty list the next lines would
    // index past its end.
    ASSERT_EQ(filters.final.size(), 1u);
    EXPECT_EQ(filters.final[0].target, &effect);
    EXPECT_FALSE(filters.final[0].transformsToLDR);
    ASSERT_EQ(filters.opaque.size(), 1u) << "the opaque attribute moves it before the transparent geometry";
    EXPECT_EQ(filters.opaque[0].target, &opaque);
    EXPECT_TRUE(filters.opaque[0].transformsToLDR);

    // The camera's call: the start step first, then the script with both textures.
    RenderTexture* source = ObjectProduce<RenderTexture>();
    RenderTexture* destination = ObjectProduce<RenderTexture>();
    m_Made.insert(m_Made.end(), {source->GetInstanceID(), destination->GetInstanceID()});
    // Calls the stored callback as the camera would. "Start" appears once for the two calls, ahead
    // of the first image.
    filters.final[0].callback(&effect, source, destination);
    filters.final[0].callback(&effect, source, nullptr);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"Start", "image source destination", "image source -"}));

    effect.SetEnabled(false);
    EXPECT_TRUE(filters.final.empty()) << "a disabled script leaves the chain";
    effect.SetEnabled(true);
    EXPECT_EQ(filters.final.size(), 1u);

    // A camera that comes after its scripts takes their filters in.
    GameObject& later = Node(false);
    MonoBehaviour& early = Script(later, Effect::StaticClass());
    // The reverse order of the first half: the script is there first, and the new camera has to
    // collect it.
    Camera* added = static_cast<Camera*>(AddComponentWithDependencies(later, TypeOf(Camera), nullptr, nullptr));
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->GetImageFilters().final.size(), 1u);
    EXPECT_EQ(added->GetImageFilters().final[0].target, &early);
    DestroyObjectChecked(&early, false);
    EXPECT_TRUE(added->GetImageFilters().final.empty()) << "a destroyed script leaves it too";
}

TEST_F(ScriptComponentRenderingTest, OnRenderObjectIsCalledForEnabledScriptsInJoiningOrder)
{
    GameObject& go = Node(false);
    MonoBehaviour& first = Script(go, Drawer::StaticClass());
    MonoBehaviour& second = Script(go, Drawer::StaticClass());
    CallRenderObjectBehaviours();
    // Each script gets its start step just before its own first call, so the pairs follow one
    // another and the two starts don't come together.
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"Start", "render object", "Start", "render object"}));
    s_Calls.clear();
    first.SetEnabled(false);
    CallRenderObjectBehaviours();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"render object"}));
    s_Calls.clear();
    first.SetEnabled(true);
    // With the second script gone, one entry is left. It has no "Start" before it, because
    // enabling a script again doesn't start it again.
    DestroyObjectChecked(&second, false);
    CallRenderObjectBehaviours();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"render object"})) << "the re-enabled one, at the end";
}

TEST_F(ScriptComponentRenderingTest, AnimationPropertiesAndResetReachTheirScripts)
{
    GameObject& go = Node(false);
    MonoBehaviour& animated = Script(go, Animated::StaticClass());
    // The awake mode is a set of bits, and only this first call has the bit 16. One "applied" for
    // two awakes shows that the default mode sends nothing.
    animated.AwakeFromLoad(static_cast<AwakeFromLoadMode>(16));
    animated.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"applied"})) << "only with the animation bit";

    // Reset runs while the world is not playing.
    s_Calls.clear();
    // The playing flag belongs to the whole process, so its value is kept and put back after both
    // resets.
    const bool playing = GetWorldPlayingFlag();
    SetWorldPlayingFlag(false);
    animated.SmartReset();
    SetWorldPlayingFlag(true);
    // Must add nothing: the log below holds just the reset made while not playing.
    animated.SmartReset();
    SetWorldPlayingFlag(playing);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"reset"}));
}

TEST_F(ScriptComponentRenderingTest, AScriptableObjectHearsOnDisableWhenUnloaded)
{
    MonoBehaviour* settings = ObjectProduce<MonoBehaviour>();
    m_Made.push_back(settings->GetInstanceID());
    MonoBehaviourSetScriptClass(*settings, Settings::StaticClass());
    // OnEnable comes with the awake step, and the log is cleared after it so that the unload is
    // judged alone.
    MonoBehaviourResetAndAwake(*settings, true);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"settings OnEnable"}));
    s_Calls.clear();
    EXPECT_TRUE(MonoBehaviourUnloadScriptableObject(*settings));
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"settings OnDisable"}));

    // A component is no scriptable object: unloading it tells it nothing.
    s_Calls.clear();
    GameObject& go = Node(false);
    MonoBehaviour& drawer = Script(go, Drawer::StaticClass());
    // Success is reported even though no message is sent, so the return value doesn't tell whether
    // a script heard anything.
    EXPECT_TRUE(MonoBehaviourUnloadScriptableObject(drawer));
    EXPECT_EQ(s_Calls, (std::vector<std::string>{}));
    MonoBehaviour* empty = ObjectProduce<MonoBehaviour>();
    m_Made.push_back(empty->GetInstanceID());
    EXPECT_TRUE(MonoBehaviourUnloadScriptableObject(*empty)) << "no instance: nothing to tell";

    // Unloading the unused assets tells an unreferenced scriptable object before deleting it.
    DestroyObjectChecked(settings, false);
    MonoBehaviour* unused = ObjectProduce<MonoBehaviour>();
    // Taken now because the pointer is no longer usable after the unload; the id can still be
    // looked up to show that the object is gone.
    const int32_t unusedID = unused->GetInstanceID();
    m_Made.push_back(unusedID);
    MonoBehaviourSetScriptClass(*unused, Settings::StaticClass());
    MonoBehaviourResetAndAwake(*unused, true);
    s_Calls.clear();
    // The first settings object was destroyed beforehand, so the single OnDisable expected below
    // can only come from the unused one.
    UnloadUnusedAssets(false);
    EXPECT_EQ(FindRegisteredObject(unusedID), nullptr);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"settings OnDisable"}));
}

// Opens the animation module's assembly (the stand-ins' image) for one test.
// The animation module's assembly open, and new script caches marked as that module marks them.
struct AnimationAssemblyListed
{
    // Runs for a script cache when it is created and sets the two flags from the class: the parent
    // decides whether it is a state machine script, the attribute whether it is shared.
    static void MarkStateMachineClasses(MonoScriptCache& cache)
    {
        cache.isStateMachineBehaviour = cache.klass->HasParent(StateMachineBehaviour::StaticClass());
        cache.isSharedBetweenAnimators = cache.klass->HasAttribute(SharedBetweenAnimatorsAttribute::StaticClass(), true);
    }
    AnimationAssemblyListed()
    {
        GetMonoManager().m_AssemblyNames.push_back(CoreString("OrvixEngine.AnimationModule.dll"));
        // Adding the name isn't enough: the manager opens the assemblies in its list only when
        // told to load them.
        MonoManagerLoadAssemblies(GetMonoManager());
        RegisterScriptCacheCreatedCallback(&MarkStateMachineClasses);
    }
    ~AnimationAssemblyListed()
    {
        UnregisterScriptCacheCreatedCallback(&MarkStateMachineClasses);
        // Drops the last name, which is the one the constructor added, so no other name may be
        // appended while this object lives. Loading again then brings the manager in line with the
        // shorter list.
        GetMonoManager().m_AssemblyNames.resize(GetMonoManager().m_AssemblyNames.size() - 1);
        MonoManagerLoadAssemblies(GetMonoManager());
    }
};

TEST_F(ScriptComponentRenderingTest, AStateMachineScriptIsToldOfUnloadingOnlyWhenShared)
{
    // Has to exist before a state script is given its class, because the flags are written as its
    // cache is created.
    AnimationAssemblyListed listed;
    struct Case
    {
        mr::Class* klass;
        bool shared;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {StateScript::StaticClass(), false, {}},
        {SharedStateScript::StaticClass(), true, {"shared state OnDisable"}},
    };
    for (const Case& c : cases)
    {
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        m_Made.push_back(script->GetInstanceID());
        // Marks the script as persistent, like a stored asset, for the time of the unload; the
        // mark is taken off again before TearDown destroys the object.
        script->SetIsPersistent(true);
        MonoBehaviourSetScriptClass(*script, c.klass);
        const MonoScriptCache* cache = script->GetScriptCache();
        ASSERT_NE(cache, nullptr);
        EXPECT_TRUE(cache->isStateMachineBehaviour) << c.klass->name;
        EXPECT_EQ(cache->isSharedBetweenAnimators, c.shared) << c.klass->name;
        // Cleared for each case, so the shared script's message can't be counted for the other
        // one.
        s_Calls.clear();
        // Unloading succeeds in both cases; only the log tells them apart, with nothing for the
        // plain script and one OnDisable for the shared one.
        EXPECT_TRUE(MonoBehaviourUnloadScriptableObject(*script));
        EXPECT_EQ(s_Calls, c.heard) << c.klass->name;
        script->SetIsPersistent(false);
    }
}
} // namespace
