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
#include "Testing/LogCapture.h"

#include <vector>

namespace EventScripts
{
using mr::Ref;

// Sends native animation events to script components and checks what the managed methods receive.
// Static fields on the script classes record the calls, and the tests read them after
// SendAnimationEvent returns. The first test follows one event's fields, state and clip into the
// managed object, and the second checks that marshalling that object to or from native memory is
// refused. The later ones check how a method's parameter selects the argument, and how several
// receivers are served while the component list changes. Because the records are static, they must
// be cleared before each send whose calls are checked.
class Listener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Listener, OrvixEngine::MonoBehaviour)
    static inline Ref<OrvixEngine::AnimationEvent> s_Received;
    // Keeps the event in a static reference so the test can read it after the call has ended.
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
    // The component joins the game object before it gets its script class; AddScript below keeps
    // the same order.
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    MonoBehaviourSetScriptClass(*script, EventScripts::Listener::StaticClass());

    AnimationEvent event;
    event.time = 0.25f;
    event.functionName = "OnLand";
    // Arrives in the managed event as its string parameter.
    event.data = "dust";
    event.floatParameter = 1.5f;
    event.intParameter = 7;
    AnimatorStateInfo state;
    state.fullPathHash = 0x1234u;
    state.normalizedTime = 0.5f;
    AnimatorClipInfo clip;
    clip.weight = 0.75f;
    // Cleared first, so an event left from an earlier send cannot pass for this one.
    EventScripts::Listener::s_Received = nullptr;
    // The third argument is null while a state and a clip are given, and the event then reports
    // that an Animator fired it.
    SendAnimationEvent(event, *script, nullptr, &state, &clip);

    mr::Ref<OrvixEngine::AnimationEvent> received = EventScripts::Listener::s_Received;
    ASSERT_TRUE(received);
    // Exact comparison works here because 0.25, 1.5, 0.5 and 0.75 have exact binary forms.
    EXPECT_EQ(received->get_time(), 0.25f);
    EXPECT_EQ(received->get_functionName()->ToUtf8(), "OnLand");
    EXPECT_EQ(received->get_stringParameter()->ToUtf8(), "dust");
    EXPECT_EQ(received->get_floatParameter(), 1.5f);
    EXPECT_EQ(received->get_intParameter(), 7);
    EXPECT_FALSE(received->get_objectReferenceParameter());
    EXPECT_TRUE(received->get_isFiredByAnimator());
    // The managed getter returns a signed hash, so it is cast back to compare with the unsigned
    // native value.
    EXPECT_EQ(static_cast<uint32_t>(received->get_animatorStateInfo().get_fullPathHash()), 0x1234u);
    EXPECT_EQ(received->get_animatorStateInfo().get_normalizedTime(), 0.5f);
    EXPECT_EQ(received->get_animatorClipInfo().get_weight(), 0.75f);

    // A fresh event, as scripts make one.
    mr::Ref<OrvixEngine::AnimationEvent> fresh = mr::New<OrvixEngine::AnimationEvent>();
    EXPECT_EQ(fresh->get_time(), 0.0f);
    // The constructor stores the empty string rather than null, so the name can be read at once.
    EXPECT_EQ(fresh->get_functionName()->ToUtf8(), "");
    EXPECT_FALSE(fresh->get_isFiredByAnimator());
    // Drops the static reference so the event is not kept alive past the test.
    EventScripts::Listener::s_Received = nullptr;
    DestroyGameObjectHierarchy(*go);
}

// m_StateSender is declared as a plain System::Object reference, which has no native form here.
// The error names that field, so the fields ahead of it in the class raise nothing first.
TEST(ManagedAnimationEvent, PlatformInvocationRefusesTheEventAtItsStateSenderBothWays)
{
    mr::Class* klass = mr::ClassOf<OrvixEngine::AnimationEvent>::Get();
    alignas(16) unsigned char managed[512] = {};
    alignas(16) unsigned char native[512] = {};
    // Guards the native buffer before anything is marshalled into it.
    ASSERT_LE(mr::NativeSizeOf(klass), sizeof(native));
    const std::string expected = "System.Runtime.InteropServices.MarshalDirectiveException: Cannot marshal field 'm_StateSender' of type "
                                 "'AnimationEvent': Reference type field marshaling is not supported.";
    EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(klass, managed, native); }).Text(), expected);
    EXPECT_EQ(RaisedBy([&] { mr::MarshalFromNative(klass, native, managed); }).Text(), expected);
}

namespace EventScripts
{
using mr::Ref;

// Records each call with the argument it received.
class Arguments : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Arguments, OrvixEngine::MonoBehaviour)
    static inline std::vector<std::string> s_Calls;
    // Object mode flags as they stood inside OnNone, compared later with the value outside the
    // call.
    static inline uint32_t s_ModeInCall = 0;
    void OnNone()
    {
        s_Calls.push_back("none");
        s_ModeInCall = GetObjectModeFlags();
    }
    // std::to_string prints six decimals, so 1.5 is recorded as "float 1.500000".
    void OnFloat(float v) { s_Calls.push_back("float " + std::to_string(v)); }
    void OnInt(int32_t v) { s_Calls.push_back("int " + std::to_string(v)); }
    void OnString(Ref<System::String> v) { s_Calls.push_back("string " + (v ? v->ToUtf8() : std::string("null"))); }
    void OnEnum(System::DayOfWeek v) { s_Calls.push_back("enum " + std::to_string(static_cast<int32_t>(v))); }
    void OnObject(Ref<OrvixEngine::Object> v) { s_Calls.push_back(v ? "object set" : "object null"); }
    void OnTransform(Ref<OrvixEngine::Transform> v) { s_Calls.push_back(v ? "transform set" : "transform null"); }
    void OnGameObject(Ref<OrvixEngine::GameObject> v) { s_Calls.push_back(v ? "game object set" : "game object null"); }
    // A bool parameter is not accepted, so this entry would appear only if the method were called
    // by mistake.
    void OnBool(bool) { s_Calls.push_back("bool"); }
    void OnHit(float, int32_t) { s_Calls.push_back("two"); }
    static void OnStatic() { s_Calls.push_back("static"); }
};
// OnStatic is described like the others, so its failure to run comes from being static and not
// from being unknown.
MR_DESCRIBE(Arguments, "TestScripts.dll", "EventScripts")
{
    MR_CTOR();
    MR_METHOD(OnNone);
    MR_METHOD(OnFloat);
    MR_METHOD(OnInt);
    MR_METHOD(OnString);
    MR_METHOD(OnEnum);
    MR_METHOD(OnObject);
    MR_METHOD(OnTransform);
    MR_METHOD(OnGameObject);
    MR_METHOD(OnBool);
    MR_METHOD(OnHit);
    MR_METHOD(OnStatic);
}

// A second receiver whose method of the same name fits, and one that takes a component off its game object.
class Second : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Second, OrvixEngine::MonoBehaviour)
    static inline ::GameObject* s_Owner = nullptr;
    // Component index to take off, set by the test before it sends the event.
    static inline size_t s_RemoveIndex = 0;
    // Holds the detached component for the test to destroy, and also marks the removal as done so
    // that a later receiver does not remove another.
    static inline ::Component* s_Removed = nullptr;
    // Writes to the list in Arguments, so one sequence shows the order of calls across both
    // classes.
    void OnHit(float v) { Arguments::s_Calls.push_back("second " + std::to_string(v)); }
    void OnNone()
    {
        Arguments::s_Calls.push_back("remover");
        if (s_Owner == nullptr || s_Removed != nullptr)
            return;
        // The pointer is fetched before the removal, since afterwards the index belongs to the
        // next component or to none. The removal happens while SendAnimationEvent is still going
        // through the list.
        s_Removed = s_Owner->GetComponentAtIndex(s_RemoveIndex);
        s_Owner->RemoveComponentAtIndex(s_RemoveIndex);
    }
};
MR_DESCRIBE(Second, "TestScripts.dll", "EventScripts")
{
    MR_CTOR();
    MR_METHOD(OnHit);
    MR_METHOD(OnNone);
}
} // namespace EventScripts

namespace
{
// The placeholders take the method name first, then the class name; ArgumentError passes them in
// that order.
const char* const kArgumentError =
    "Failed to call AnimationEvent %s of class %s.\nThe function must have either 0 or 1 parameters and the parameter can only be: "
    "string, float, int, enum, Object and AnimationEvent.";

// Returns the component so a test can match its instance ID with the one in a log message.
MonoBehaviour* AddScript(GameObject& go, ScriptingClassPtr klass)
{
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go.AddComponentInternal(script);
    MonoBehaviourSetScriptClass(*script, klass);
    return script;
}

std::string ArgumentError(const char* method, const char* klass)
{
    char text[512];
    snprintf(text, sizeof(text), kArgumentError, method, klass);
    return text;
}
} // namespace

// The method's single parameter picks the event's argument; a parameter that fits none is reported against
// the behaviour and the method is not called.
TEST(ManagedAnimationEvent, TheParameterPicksTheArgument)
{
    MonoManager* manager = GetMonoManagerPtr();
    ASSERT_NE(manager, nullptr);
    EnsureAnimationAssemblyLoaded(*manager);
    const char* components[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Receiver", components);
    MonoBehaviour* script = AddScript(*go, EventScripts::Arguments::StaticClass());
    // Serves both as the component the events are sent to and as the object reference in the cases
    // that carry one.
    Transform* transform = go->QueryComponent<Transform>();

    const struct
    {
        const char* method;
        // When true, the event carries the Transform as its object reference; otherwise the
        // reference stays unset.
        bool reference;
        std::vector<std::string> calls; // empty: the argument error
    } cases[] = {
        {"OnNone", false, {"none"}},
        {"OnFloat", false, {"float 1.500000"}},
        {"OnInt", false, {"int 3"}},
        {"OnString", false, {"string dust"}},
        {"OnEnum", false, {"enum 3"}},
        {"OnObject", false, {"object null"}},
        {"OnObject", true, {"object set"}},
        {"OnTransform", true, {"transform set"}},
        {"OnGameObject", false, {"game object null"}},
        {"OnGameObject", true, {}}, // a Transform is no GameObject, nor is the parameter an enum
        {"OnBool", false, {}},
        {"OnHit", false, {}},
        {"Missing", false, {}},
        {"OnStatic", false, {}}, // only instance methods are looked up
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.method << (c.reference ? " with a reference" : ""));
        AnimationEvent event;
        event.functionName = c.method;
        event.data = "dust";
        event.floatParameter = 1.5f;
        event.intParameter = 3;
        if (c.reference)
            event.objectReferenceParameter = PPtr<Object>(transform);
        EventScripts::Arguments::s_Calls.clear();
        // Made anew for each case, so the message count starts from zero.
        LogCapture log;
        // The result is 1 in every case, even for a missing method or a refused argument, so it
        // does not tell whether a method ran.
        EXPECT_EQ(SendAnimationEvent(event, *transform, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(EventScripts::Arguments::s_Calls, c.calls);
        // An empty call list covers two outcomes: a method that was found but cannot take the
        // event is reported, while Missing and OnStatic are not found and pass silently.
        const bool reported = c.calls.empty() && std::string(c.method) != "Missing" && std::string(c.method) != "OnStatic";
        // Stops the test on a mismatch, because the checks below read the first message.
        ASSERT_EQ(log.Count(), reported ? 1u : 0u);
        if (reported)
        {
            EXPECT_EQ(log.Messages()[0].message, ArgumentError(c.method, "Arguments"));
            // Masked, so other mode bits in the message do not matter.
            EXPECT_EQ(log.Messages()[0].mode & kLogModeError, kLogModeError);
            // The report names the script that owns the method, not the Transform the event was
            // sent to.
            EXPECT_EQ(log.Messages()[0].instanceID, script->GetInstanceID());
        }
        EXPECT_EQ(event.stateInfo, nullptr);
    }
    // The call runs with the animation event's object mode bit set, and the word is restored after it.
    const uint32_t before = GetObjectModeFlags();
    AnimationEvent none;
    none.functionName = "OnNone";
    SendAnimationEvent(none, *transform, nullptr, nullptr, nullptr);
    // With flags of 0 before the call, OnNone would see 1 and the next line would read 0 again.
    EXPECT_EQ(EventScripts::Arguments::s_ModeInCall, before | 1u);
    EXPECT_EQ(GetObjectModeFlags(), before);
    EventScripts::Arguments::s_Calls.clear();
    DestroyGameObjectHierarchy(*go);
}

// Every behaviour with the method is served, one that cannot take the event does not stop the others, and
// the components are walked by index against the current list.
TEST(ManagedAnimationEvent, EveryFittingBehaviourIsServedAsTheListStandsAtEachStep)
{
    MonoManager* manager = GetMonoManagerPtr();
    ASSERT_NE(manager, nullptr);
    EnsureAnimationAssemblyLoaded(*manager);
    const char* components[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Receivers", components);
    Transform* transform = go->QueryComponent<Transform>();
    // With the Transform at index 0, the scripts take indices 1 to 4: Second, Arguments,
    // Arguments, Second. The removal below relies on this order.
    AddScript(*go, EventScripts::Second::StaticClass());
    AddScript(*go, EventScripts::Arguments::StaticClass());
    AddScript(*go, EventScripts::Arguments::StaticClass());
    AddScript(*go, EventScripts::Second::StaticClass());

    AnimationEvent hit;
    hit.functionName = "OnHit";
    hit.floatParameter = 2.0f;
    EventScripts::Arguments::s_Calls.clear();
    {
        // The inner scope ends the log capture before the next event is sent.
        LogCapture log;
        SendAnimationEvent(hit, *transform, nullptr, nullptr, nullptr);
        // One report from each Arguments component, whose OnHit takes two parameters.
        EXPECT_EQ(log.Count(ArgumentError("OnHit", "Arguments")), 2u);
    }
    // The Second components stand before and after the two that refuse, so the last one is reached
    // only if the walk goes on past an error.
    EXPECT_EQ(EventScripts::Arguments::s_Calls, (std::vector<std::string>{"second 2.000000", "second 2.000000"}));

    // The first receiver takes the next behaviour off: the one after it moves into its place and is the next
    // one served.
    AnimationEvent none;
    none.functionName = "OnNone";
    EventScripts::Arguments::s_Calls.clear();
    EventScripts::Second::s_Owner = go;
    // Index 2 is the first Arguments component. When the Second at index 1 removes it, the other
    // Arguments moves from 3 to 2 and the last Second from 4 to 3.
    EventScripts::Second::s_RemoveIndex = 2;
    EventScripts::Second::s_Removed = nullptr;
    EXPECT_EQ(SendAnimationEvent(none, *transform, nullptr, nullptr, nullptr), 1);
    // The walk serves indices 1, 2 and 3 of the shortened list. Walking a copy of the old list
    // would have reached both Arguments components, and skipping the freed place would have lost
    // "none".
    EXPECT_EQ(EventScripts::Arguments::s_Calls, (std::vector<std::string>{"remover", "none", "remover"}));
    // Five components less the one taken off.
    EXPECT_EQ(go->GetComponentCount(), 4u);
    ASSERT_NE(EventScripts::Second::s_Removed, nullptr);
    // The detached component is no longer in the game object's list, so it is destroyed separately
    // from the hierarchy.
    DestroyObjectAndFree(EventScripts::Second::s_Removed);
    // The statics outlive the test, so they are reset before the objects they point to are gone; a
    // null owner also makes OnNone return without removing anything.
    EventScripts::Second::s_Owner = nullptr;
    EventScripts::Second::s_Removed = nullptr;
    EventScripts::Arguments::s_Calls.clear();
    DestroyGameObjectHierarchy(*go);
}
