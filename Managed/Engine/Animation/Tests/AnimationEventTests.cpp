// Methods that take an AnimationEvent receive one made by its constructor and filled from the event, its
// state and its clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Managed/Engine/Animation/Tests/AnimationAssemblySupport.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Host/ManagedRuntime/Marshal.h"
#include "Modules/Animation/AnimationClipRecords.h"
#include "Modules/Animation/AnimationEvents.h"
#include "Modules/Animation/AnimationStateRecords.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

namespace EventScripts
{
using mr::Ref;

class Listener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Listener, OrvixEngine::MonoBehaviour)
    static inline Ref<OrvixEngine::AnimationEvent> s_Received;
    void OnLand(Ref<OrvixEngine::AnimationEvent> e) { s_Received = e; }
};
MR_DESCRIBE(Listener, "TestScripts.dll", "EventScripts")
{
    MR_CTOR();
    MR_METHOD(OnLand);
}
} // namespace EventScripts

TEST(ManagedAnimationEvent, AMethodTakingTheEventReceivesItsFieldsStateAndClip)
{
    MonoManager* manager = GetMonoManagerPtr();
    ASSERT_NE(manager, nullptr);
    EnsureAnimationAssemblyLoaded(*manager);
    const char* components[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Listener", components);
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    MonoBehaviourSetScriptClass(*script, EventScripts::Listener::StaticClass());

    AnimationEvent event;
    event.time = 0.25f;
    event.functionName = "OnLand";
    event.data = "dust";
    event.floatParameter = 1.5f;
    event.intParameter = 7;
    AnimatorStateInfo state;
    state.fullPathHash = 0x1234u;
    state.normalizedTime = 0.5f;
    AnimatorClipInfo clip;
    clip.weight = 0.75f;
    EventScripts::Listener::s_Received = nullptr;
    SendAnimationEvent(event, *script, nullptr, &state, &clip);

    mr::Ref<OrvixEngine::AnimationEvent> received = EventScripts::Listener::s_Received;
    ASSERT_TRUE(received);
    EXPECT_EQ(received->get_time(), 0.25f);
    EXPECT_EQ(received->get_functionName()->ToUtf8(), "OnLand");
    EXPECT_EQ(received->get_stringParameter()->ToUtf8(), "dust");
    EXPECT_EQ(received->get_floatParameter(), 1.5f);
    EXPECT_EQ(received->get_intParameter(), 7);
    EXPECT_FALSE(received->get_objectReferenceParameter());
    EXPECT_TRUE(received->get_isFiredByAnimator());
    EXPECT_EQ(static_cast<uint32_t>(received->get_animatorStateInfo().get_fullPathHash()), 0x1234u);
    EXPECT_EQ(received->get_animatorStateInfo().get_normalizedTime(), 0.5f);
    EXPECT_EQ(received->get_animatorClipInfo().get_weight(), 0.75f);

    // A fresh event, as scripts make one.
    mr::Ref<OrvixEngine::AnimationEvent> fresh = mr::New<OrvixEngine::AnimationEvent>();
    EXPECT_EQ(fresh->get_time(), 0.0f);
    EXPECT_EQ(fresh->get_functionName()->ToUtf8(), "");
    EXPECT_FALSE(fresh->get_isFiredByAnimator());
    EventScripts::Listener::s_Received = nullptr;
    DestroyGameObjectHierarchy(*go);
}

TEST(ManagedAnimationEvent, PlatformInvocationRefusesTheEventAtItsStateSenderBothWays)
{
    mr::Class* klass = mr::ClassOf<OrvixEngine::AnimationEvent>::Get();
    alignas(16) unsigned char managed[512] = {};
    alignas(16) unsigned char native[512] = {};
    ASSERT_LE(mr::NativeSizeOf(klass), sizeof(native));
    const std::string expected = "System.Runtime.InteropServices.MarshalDirectiveException: Cannot marshal field 'm_StateSender' of type "
                                 "'AnimationEvent': Reference type field marshaling is not supported.";
    EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(klass, managed, native); }).Text(), expected);
    EXPECT_EQ(RaisedBy([&] { mr::MarshalFromNative(klass, native, managed); }).Text(), expected);
}
