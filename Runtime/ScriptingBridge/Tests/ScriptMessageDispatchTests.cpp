// Engine messages that carry a managed object reach a script's method only when the object fits the
// method's parameter: the class itself, a class derived from it, or one implementing an interface parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"

namespace DispatchScripts
{
using mr::Ref;

class ITarget : public mr::Interface
{
    MR_INTERFACE(ITarget, mr::Interface)
    virtual void Touch() = 0;
};
MR_DESCRIBE(ITarget, "TestScripts.dll", "DispatchScripts")
{
    MR_METHOD(Touch, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}

class Marked : public System::Object, public ITarget
{
    MR_CLASS(Marked, System::Object)
    void Touch() override {}
};
MR_DESCRIBE(Marked, "TestScripts.dll", "DispatchScripts")
{
    b.Implements<ITarget>();
    MR_CTOR();
    MR_METHOD(Touch);
}

class Plain : public System::Object
{
    MR_CLASS(Plain, System::Object)
};
MR_DESCRIBE(Plain, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
}

class Catcher : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Catcher, OrvixEngine::MonoBehaviour)
    static inline std::vector<std::string> s_Caught;
    void OnTargetArrived(Ref<ITarget> target) { s_Caught.push_back(target ? "target" : "null"); }
    void OnAwakeOnly() { s_Caught.push_back("awake only"); }
    void OnAlways() { s_Caught.push_back("always"); }
};
MR_DESCRIBE(Catcher, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
    MR_METHOD(OnTargetArrived);
    MR_METHOD(OnAwakeOnly);
    MR_METHOD(OnAlways);
}

MessageIdentifier kOnTargetArrived("OnTargetArrived", kMessageScriptsReceive, &g_NonObjectTypeRecord_MonoObject);
MessageIdentifier kOnAwakeOnly("OnAwakeOnly", kMessageScriptsReceive | kMessageScriptsOnlyWhenEnabled);
MessageIdentifier kOnAlways("OnAlways", kMessageScriptsReceive);

MonoBehaviour* AddCatcher(GameObject& go)
{
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go.AddComponentInternal(script);
    MonoBehaviourSetScript(*script, MonoScriptCreateForClass(Catcher::StaticClass())->GetInstanceID());
    return script;
}

TEST(ScriptMessageDispatch, AManagedObjectArgumentMustFitAnInterfaceParameter)
{
    Catcher::s_Caught.clear();
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Catcher", classes);
    MonoBehaviour* script = AddCatcher(*go);

    const struct
    {
        ScriptingObjectPtr object;
        const char* caught; // null: not called, and the mismatch is logged
    } cases[] = {
        {mr::NewObject(Marked::StaticClass()), "target"},
        {nullptr, "null"},
        {mr::NewObject(Plain::StaticClass()), nullptr},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        Catcher::s_Caught.clear();
        MessageData data;
        data.parameterClass = &g_NonObjectTypeRecord_MonoObject;
        data.extra = reinterpret_cast<intptr_t>(c.object);
        GameObjectSendMessage(go, kOnTargetArrived, data);
        if (c.caught)
        {
            EXPECT_EQ(Catcher::s_Caught, std::vector<std::string>{c.caught});
            EXPECT_EQ(log.Count(), 0u);
            continue;
        }
        EXPECT_TRUE(Catcher::s_Caught.empty());
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message, "OnTargetArrived couldn't be called because the expected parameter ITarget doesn't match Plain.");
        EXPECT_EQ(log.Messages()[0].instanceID, script->GetInstanceID());
    }
    Catcher::s_Caught.clear();
    DestroyObjectChecked(go, true);
}
} // namespace DispatchScripts

namespace DispatchScripts
{
TEST(ScriptMessageDispatch, ADisabledScriptMissesOnlyTheMessagesMeantForEnabledOnes)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Catcher", classes);
    MonoBehaviour* script = AddCatcher(*go);
    const struct
    {
        bool enabled;
        std::vector<std::string> caught;
    } cases[] = {
        {true, {"awake only", "always"}},
        {false, {"always"}},
    };
    for (const auto& c : cases)
    {
        script->SetEnabled(c.enabled);
        Catcher::s_Caught.clear();
        MessageData data;
        GameObjectSendMessage(go, kOnAwakeOnly, data);
        GameObjectSendMessage(go, kOnAlways, data);
        EXPECT_EQ(Catcher::s_Caught, c.caught) << "enabled " << c.enabled;
    }
    Catcher::s_Caught.clear();
    DestroyObjectChecked(go, true);
}
} // namespace DispatchScripts

// An engine message's method and a method called with an argument both continue as coroutines when they
// return an enumerator; the supported-message mask holds only the messages it tracks.
namespace DispatchScripts
{
class Hitter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Hitter, OrvixEngine::MonoBehaviour)
    static inline std::string s_Trace;
    mr::Ref<System::Collections::IEnumerator> OnCollisionEnter()
    {
        s_Trace += "h1 ";
        co_yield nullptr;
        s_Trace += "h2 ";
    }
    void OnJointBreak() { s_Trace += "broke "; }
    mr::Ref<System::Collections::IEnumerator> Count(int32_t tag)
    {
        s_Trace += std::to_string(tag) + "a ";
        co_yield nullptr;
        s_Trace += std::to_string(tag) + "b ";
    }
    void Tick() { s_Trace += "tick "; }
};
MR_DESCRIBE(Hitter, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
    MR_METHOD(OnCollisionEnter);
    MR_METHOD(OnJointBreak);
    MR_METHOD(Count);
    MR_METHOD(Tick);
}

int32_t s_HitFrame = 0;
double HitFrameTime() { return s_HitFrame; }
int32_t HitFrameCount() { return s_HitFrame; }
const DelayedCallTimeSource kHitFrames = {&HitFrameTime, &HitFrameTime, &HitFrameTime, &HitFrameCount};

TEST(ScriptMessageDispatch, AMessageOrACallWithAnArgumentContinuesAsACoroutine)
{
    SetWorldPlayingFlag(true);
    SetDelayedCallTimeSource(&kHitFrames);
    DelayedCallManager* calls = nullptr;
    if (GetDelayedCallManager() == nullptr)
        SetGameManager(kDelayedCallManagerSlot, calls = ObjectProduce<DelayedCallManager>());
    auto frame = [] {
        ++s_HitFrame;
        GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
    };
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Hitter", classes);
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    MonoBehaviourSetScript(*script, MonoScriptCreateForClass(Hitter::StaticClass())->GetInstanceID());
    Hitter::s_Trace.clear();

    EXPECT_EQ(script->GetSupportedMessages(), 1u << (kEnterContact.messageID % 32)) << "OnJointBreak is not tracked";
    MessageData collision;
    collision.parameterClass = &g_NonObjectTypeRecord_Collision;
    GameObjectSendMessage(go, kEnterContact, collision);
    EXPECT_EQ(Hitter::s_Trace, "h1 ");
    frame();
    EXPECT_EQ(Hitter::s_Trace, "h1 h2 ");

    Hitter::s_Trace.clear();
    ScriptingMethodPtr count = Hitter::StaticClass()->FindMethod("Count", 1);
    ASSERT_NE(count, nullptr);
    ScriptingObjectPtr boxed = mr::NewObject(mr::ClassOf<float>::Get());
    *static_cast<float*>(mr::UnboxAddress(boxed)) = 2.75f;
    EXPECT_NE(CallScriptMethodOrCoroutine(*script, count, boxed), nullptr) << "the coroutine, still running";
    EXPECT_EQ(Hitter::s_Trace, "2a ") << "the float argument arrives as the int parameter";
    frame();
    EXPECT_EQ(Hitter::s_Trace, "2a 2b ");
    EXPECT_EQ(CallScriptMethodOrCoroutine(*script, Hitter::StaticClass()->FindMethod("Tick", 0)), nullptr) << "no enumerator, no coroutine";

    LogCapture log;
    Hitter::s_Trace.clear();
    EXPECT_EQ(CallScriptMethodOrCoroutine(*script, count), nullptr);
    EXPECT_EQ(Hitter::s_Trace, "");
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Failed to call function Count of class Hitter\nCalling function Count with no parameters but the function requires 1.");
    EXPECT_EQ(log.Messages()[0].instanceID, script->GetInstanceID());

    DestroyObjectChecked(go, true);
    if (calls)
    {
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(calls);
    }
    SetDelayedCallTimeSource(nullptr);
    SetWorldPlayingFlag(false);
    Hitter::s_Trace.clear();
}
} // namespace DispatchScripts
