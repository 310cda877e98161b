// Serialisable events: run-time listeners, stored calls resolved by reflection in each argument mode, and
// the argument checks of calls invoked through an argument array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Core/Tests/StreamBytes.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace EventScripts
{
using mr::Ref;
using System::String;

// Builds serialisable events, invokes them and compares the text their listeners leave in this
// shared log. Stored makes a StoredCall from a target, a method name and a mode; once it is in
// m_PersistentCalls, an Invoke looks the method up by reflection and runs the resolved call ahead
// of the run-time listeners. Heard takes the log and empties it, so a test must call it after an
// invocation that logs, or the entries turn up in the next comparison. The last test feeds the
// same path from bytes laid out as the Old classes describe.
std::vector<std::string> s_Heard;

// Target of the stored and bound calls. Each method logs its own word followed by the argument it
// got, so an expected list shows which method ran, in what order and with which value.
class Listener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Listener, OrvixEngine::MonoBehaviour)
    void OnValue(float v) { s_Heard.push_back("value " + std::to_string(static_cast<int>(v))); }
    void OnNothing() { s_Heard.push_back("nothing"); }
    void OnCount(int32_t n) { s_Heard.push_back("count " + std::to_string(n)); }
    // Accepts a null string, which an argument array may hold for a reference parameter; it is
    // logged as "text null".
    void OnText(Ref<String> s) { s_Heard.push_back("text " + (s ? s->ToUtf8() : std::string("null"))); }
    void OnFlag(bool f) { s_Heard.push_back(f ? "flag on" : "flag off"); }
    // Returns a value, unlike the other methods here, so a stored call naming it cannot be turned
    // into a call and makes the rebuild raise.
    int32_t OnAnswer()
    {
        s_Heard.push_back("answer");
        return 1;
    }
    // "object null" tells a call made with a null argument from a call that was not made at all,
    // which logs nothing.
    void OnGameObject(Ref<OrvixEngine::GameObject> go) { s_Heard.push_back(go ? "object " + go->get_name()->ToUtf8() : "object null"); }
    // Reads s without a null check, so a caller has to give it a string.
    void OnPair(Ref<String> s, int32_t n) { s_Heard.push_back("pair " + s->ToUtf8() + " " + std::to_string(n)); }
    // Joins the four strings with nothing between them: a, b, c, d gives "four abcd", and any two
    // swapped would change the text.
    void OnFour(Ref<String> a, Ref<String> b, Ref<String> c, Ref<String> d)
    {
        s_Heard.push_back("four " + a->ToUtf8() + b->ToUtf8() + c->ToUtf8() + d->ToUtf8());
    }
};

// Calls find their method by name among those described here. A method left out of this list
// behaves like "OnMissing" in the tests below: its stored call is skipped without a report.
MR_DESCRIBE(Listener, "TestScripts.dll", "EventScripts")
{
    MR_CTOR();
    MR_METHOD(OnValue);
    // Private, yet the stored calls naming it are made, so the lookup does not ask for a public
    // method.
    MR_METHOD(OnNothing, mr::kMethodPrivate);
    MR_METHOD(OnCount);
    MR_METHOD(OnText);
    MR_METHOD(OnFlag);
    // Has to be described: if the name were not found, the stored call would be skipped and the
    // rebuild would not raise the ArgumentException that a test waits for.
    MR_METHOD(OnAnswer);
    MR_METHOD(OnGameObject);
    MR_METHOD(OnPair);
    MR_METHOD(OnFour);
}
} // namespace EventScripts

namespace EventsTests
{
using mr::Ref;
using namespace OrvixEngine::Events;
using EventScripts::Listener;
using EventScripts::s_Heard;
using System::String;
typedef OrvixEvent<float> FloatEvent;

Ref<OrvixEngine::GameObject> NewGameObject(const char* name) { return mr::New<OrvixEngine::GameObject>(mr::Str(name)); }

// The listener is a component of owner and goes when owner is destroyed, which is why the tests
// destroy the game object and leave the listener alone.
Ref<Listener> NewListener(Ref<OrvixEngine::GameObject> owner)
{
    return mr::Cast<Listener>(Ref<System::Object>(owner->AddComponent(Listener::StaticClass()->GetTypeObject()).Get()));
}

// Fills in what decides whether and how the call is made. The argument record already exists on a
// new StoredCall, so a caller can go on to set m_Arguments->m_IntArgument and the like on the
// result.
Ref<StoredCall> Stored(Ref<OrvixEngine::Object> target, const char* method, StoredCallMode mode, StoredCallState state = StoredCallState::OnRuntime)
{
    Ref<StoredCall> call = mr::New<StoredCall>();
    call->m_Target = target;
    call->m_MethodName = mr::Str(method);
    call->m_Mode = mode;
    call->m_CallState = state;
    return call;
}

std::vector<std::string> Heard()
{
    std::vector<std::string> heard;
    // Swapping with an empty vector hands the entries over and clears the log in one step. A
    // second call straight after returns an empty list, so keep the result if it is needed twice.
    heard.swap(s_Heard);
    return heard;
}

TEST(Events, ListenersRunInOrderAndChangesTakeEffectAtTheNextInvocation)
{
    Ref<FloatEvent> e = mr::New<FloatEvent>();
    // The callbacks below capture nothing, so the event and the late listener reach them through
    // statics.
    static Ref<FloatEvent> s_Event;
    s_Event = e;
    Ref<FloatEvent::Action> twice = FloatEvent::Action::Create([](float v) { s_Heard.push_back("twice " + std::to_string(static_cast<int>(v))); });
    static Ref<FloatEvent::Action> s_Late;
    s_Late = FloatEvent::Action::Create([](float) { s_Heard.push_back("late"); });
    Ref<FloatEvent::Action> adder = FloatEvent::Action::Create([](float) {
        s_Heard.push_back("adder");
        s_Event->RemoveListener(s_Late); // already in this invocation's list: still called
    });
    e->AddListener(twice);
    e->AddListener(adder);
    // Adding the same action again makes a second call in its own place, after adder, rather than
    // moving or merging the first.
    e->AddListener(twice);
    e->AddListener(s_Late);
    e->Invoke(1);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"twice 1", "adder", "twice 1", "late"}));
    // The removal made during the first invocation shows now: "late" is gone. adder asks for the
    // same removal again, and removing a listener that is no longer there does not raise.
    e->Invoke(2);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"twice 2", "adder", "twice 2"}));
    e->RemoveListener(twice); // one removal takes both
    e->Invoke(3);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"adder"}));
    // Statics outlive the test, so they are cleared here to let the event and the action go.
    s_Event = nullptr;
    s_Late = nullptr;
}

// Two routes lead to the same target and method: a bound action added as a listener, and a call
// made by GetDelegate and added with AddCall. One removal by target and method must match both.
TEST(Events, RemovingByTargetAndMethodFindsListenersAddedAsBoundActions)
{
    Ref<Listener> listener = NewListener(NewGameObject("Bound"));
    const mr::Method* onValue = Listener::StaticClass()->FindMethod("OnValue");
    ASSERT_NE(onValue, nullptr);
    Ref<FloatEvent> e = mr::New<FloatEvent>();
    e->AddListener(FloatEvent::Action::Bind(onValue, listener.Get()));
    e->AddCall(e->GetDelegate(Ref<System::Object>(listener.Get()), MethodInfo::For(onValue)));
    e->Invoke(4);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"value 4", "value 4"}));
    e->RemoveListener(Ref<System::Object>(listener.Get()), MethodInfo::For(onValue));
    e->Invoke(5);
    EXPECT_TRUE(Heard().empty());
}

// A combined action names the target and method of its last member.
TEST(Events, RemovingACombinedActionRemovesTheListenersOfItsLastMember)
{
    Ref<FloatEvent::Action> first = FloatEvent::Action::Create([](float) { s_Heard.push_back("first"); });
    Ref<FloatEvent::Action> second = FloatEvent::Action::Create([](float) { s_Heard.push_back("second"); });
    Ref<FloatEvent> e = mr::New<FloatEvent>();
    e->AddListener(first);
    e->AddListener(second);
    // Combine(first, second) answers for second, so that listener is removed while first stays,
    // although it is a member of the combined action too. Combine gives a plain delegate, hence
    // the cast back to the event's action type.
    e->RemoveListener(mr::CastReference<FloatEvent::Action>(System::Delegate::Combine(first, second).Get()));
    e->Invoke(1);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"first"}));
}

// A missing action has no target to look for, whether or not the event has listeners.
TEST(Events, RemovingAMissingActionRaisesOnAnyEvent)
{
    Ref<FloatEvent> empty = mr::New<FloatEvent>();
    EXPECT_EQ(RaisedBy([&] { empty->RemoveListener(Ref<FloatEvent::Action>()); }).type, "System.NullReferenceException");
    Ref<FloatEvent> heard = mr::New<FloatEvent>();
    heard->AddListener(FloatEvent::Action::Create([](float) { s_Heard.push_back("kept"); }));
    EXPECT_EQ(RaisedBy([&] { heard->RemoveListener(Ref<FloatEvent::Action>()); }).type, "System.NullReferenceException");
    // The raise above left the listener list as it was, so the one listener is still called.
    heard->Invoke(1);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"kept"}));
}

// A missing action added as a listener makes a call with no delegate: each invocation raises when it
// reaches it, and the listeners after it are not called.
TEST(Events, AMissingActionAddedRaisesWhenItsCallIsReached)
{
    Ref<FloatEvent> e = mr::New<FloatEvent>();
    e->AddListener(FloatEvent::Action::Create([](float) { s_Heard.push_back("before"); }));
    e->AddListener(Ref<FloatEvent::Action>());
    e->AddListener(FloatEvent::Action::Create([](float) { s_Heard.push_back("after"); }));
    // Two rounds, to show that a raise does not drop the call without a delegate: the second
    // invocation stops at the same place as the first.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(RaisedBy([&] { e->Invoke(1); }).type, "System.NullReferenceException");
        EXPECT_EQ(Heard(), (std::vector<std::string>{"before"}));
    }
}

TEST(Events, ANestedInvocationRefillsTheSharedListAndTheOuterLoopGoesOn)
{
    static Ref<OrvixEvent<>> s_Event;
    s_Event = mr::New<OrvixEvent<>>();
    static int s_Depth;
    // A static keeps its value when the test is run again in one process, so the count is set back
    // here and not just where it is declared.
    s_Depth = 0;
    s_Event->AddListener(OrvixAction<>::Create([] {
        s_Heard.push_back("first");
        // The count goes up before the nested Invoke, so the inner run of this listener sees 1 and
        // does not nest again. Without that the recursion would not end.
        if (s_Depth++ == 0)
        {
            s_Event->AddListener(OrvixAction<>::Create([] { s_Heard.push_back("added"); }));
            s_Event->Invoke();
        }
    }));
    s_Event->AddListener(OrvixAction<>::Create([] { s_Heard.push_back("second"); }));
    s_Event->Invoke();
    // The outer call logs "first", then the nested one refills the list with three calls and logs
    // "first", "second", "added". The outer loop goes on at its second position in that refilled
    // list, so it logs "second" and also "added", which was not there when it began.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"first", "first", "second", "added", "second", "added"}));
    s_Event = nullptr;
}

TEST(Events, AListenerThatRaisesStopsTheInvocation)
{
    Ref<OrvixEvent<>> e = mr::New<OrvixEvent<>>();
    e->AddListener(OrvixAction<>::Create([] { mr::Throw<System::InvalidOperationException>("listener failed"); }));
    e->AddListener(OrvixAction<>::Create([] { s_Heard.push_back("after"); }));
    // The listener's exception reaches the caller of Invoke as it was thrown, with its own type
    // and message and no wrapper around it.
    EXPECT_EQ(RaisedBy([&] { e->Invoke(); }).Text(), "System.InvalidOperationException: listener failed");
    EXPECT_TRUE(Heard().empty());
}

// One event carries a stored call for each mode, then four that must be skipped. Except in
// EventSignature mode the event's own argument is not passed on: the method gets the value kept in
// m_Arguments, or nothing.
TEST(Events, StoredCallsRunFirstInTheirArgumentModes)
{
    Ref<OrvixEngine::GameObject> owner = NewGameObject("Owner");
    Ref<OrvixEngine::GameObject> other = NewGameObject("Other");
    Ref<Listener> listener = NewListener(owner);
    Ref<FloatEvent> e = mr::New<FloatEvent>();
    // Added before any stored call and still heard last, since stored calls run ahead of run-time
    // listeners.
    e->AddListener(FloatEvent::Action::Create([](float) { s_Heard.push_back("runtime"); }));

    auto& calls = e->m_PersistentCalls->m_Calls;
    calls->Add(Stored(listener, "OnValue", StoredCallMode::EventSignature));
    // Uses the state On where the others use OnRuntime; calls in both states are made here.
    calls->Add(Stored(listener, "OnNothing", StoredCallMode::NoArgument, StoredCallState::On));
    Ref<StoredCall> count = Stored(listener, "OnCount", StoredCallMode::IntArgument);
    count->m_Arguments->m_IntArgument = 7;
    calls->Add(count);
    Ref<StoredCall> text = Stored(listener, "OnText", StoredCallMode::StringArgument);
    text->m_Arguments->m_StringArgument = mr::Str("hi");
    calls->Add(text);
    Ref<StoredCall> flag = Stored(listener, "OnFlag", StoredCallMode::BoolArgument);
    flag->m_Arguments->m_BoolArgument = true;
    calls->Add(flag);
    Ref<StoredCall> object = Stored(listener, "OnGameObject", StoredCallMode::ObjectArgument);
    object->m_Arguments->m_ObjectArgument = other;
    // The type name decides which parameter type the method is looked up with, and the stored
    // object is passed when it is of that type. The wrongKind call below leaves out the assembly,
    // and its method is still found.
    object->m_Arguments->m_ObjectArgumentAssemblyTypeName = mr::Str("OrvixEngine.GameObject, OrvixEngine.CoreModule");
    calls->Add(object);
    // A live object of another type is passed as null.
    Ref<StoredCall> wrongKind = Stored(listener, "OnGameObject", StoredCallMode::ObjectArgument);
    // The listener is a component, not a GameObject, so it cannot be passed as the type named on
    // the next line.
    wrongKind->m_Arguments->m_ObjectArgument = listener;
    wrongKind->m_Arguments->m_ObjectArgumentAssemblyTypeName = mr::Str("OrvixEngine.GameObject");
    calls->Add(wrongKind);
    // Never made: switched off, no such method, no target, an unknown mode.
    calls->Add(Stored(listener, "OnValue", StoredCallMode::EventSignature, StoredCallState::Off));
    calls->Add(Stored(listener, "OnMissing", StoredCallMode::NoArgument));
    calls->Add(Stored(nullptr, "OnNothing", StoredCallMode::NoArgument));
    calls->Add(Stored(listener, "OnNothing", static_cast<StoredCallMode>(9)));

    e->Invoke(4.0f);
    const std::vector<std::string> expected = {"value 4", "nothing", "count 7", "text hi", "flag on", "object Other", "object null", "runtime"};
    EXPECT_EQ(Heard(), expected);

    e->RemoveAllListeners(); // run-time listeners only
    e->Invoke(5.0f);
    // Seven stored calls remain of the eight entries expected before. Sizes are compared and not
    // text, because the first entry now reads "value 5".
    EXPECT_EQ(Heard().size(), expected.size() - 1);
    OrvixEngine::Object::DestroyImmediate(other);
    OrvixEngine::Object::DestroyImmediate(owner);
}

// Stored data may name a value type for an object call: no engine object is one, so the method gets the
// type's default, and a destroyed object, which cannot become one, makes no call.
TEST(Events, AnObjectCallNamingAValueTypeGivesItsDefault)
{
    Ref<OrvixEngine::GameObject> owner = NewGameObject("Owner");
    Ref<OrvixEngine::GameObject> gone = NewGameObject("Gone");
    // Destroyed before any call is set up, while the reference in gone is still held: a dead
    // object is tried here, as distinct from a null argument.
    OrvixEngine::Object::DestroyImmediate(gone);
    Ref<Listener> listener = NewListener(owner);
    const struct
    {
        Ref<OrvixEngine::Object> argument;
        const char* typeName;
        std::vector<std::string> heard;
    } cases[] = {
        {nullptr, "System.Int32", {"count 0"}},
        {owner, "System.Int32", {"count 0"}},
        {gone, "System.Int32", {}},
        {nullptr, "System.Single", {"value 0"}},
    };
    for (const auto& c : cases)
    {
        // Picks the method whose parameter is the named type, OnCount for System.Int32 and OnValue
        // otherwise, as the lookup goes by the stored type name.
        Ref<StoredCall> call = Stored(listener, std::string(c.typeName) == "System.Int32" ? "OnCount" : "OnValue", StoredCallMode::ObjectArgument);
        call->m_Arguments->m_ObjectArgument = c.argument;
        call->m_Arguments->m_ObjectArgumentAssemblyTypeName = mr::Str(c.typeName);
        // An event without arguments, so a "count 0" or "value 0" can come from nothing but the
        // default of the named type.
        Ref<OrvixEvent<>> e = mr::New<OrvixEvent<>>();
        e->m_PersistentCalls->m_Calls->Add(call);
        e->Invoke();
        EXPECT_EQ(Heard(), c.heard) << c.typeName << (c.argument ? " with an object" : "");
    }
    OrvixEngine::Object::DestroyImmediate(owner);
}

TEST(Events, DestroyedTargetsAreSkippedAndReadingAgainResolvesAfresh)
{
    Ref<OrvixEngine::GameObject> early = NewGameObject("Early");
    Ref<OrvixEngine::GameObject> late = NewGameObject("Late");
    Ref<Listener> gone = NewListener(early);
    Ref<Listener> stays = NewListener(late);
    Ref<OrvixEvent<>> e = mr::New<OrvixEvent<>>();
    e->m_PersistentCalls->m_Calls->Add(Stored(gone, "OnNothing", StoredCallMode::NoArgument));
    e->m_PersistentCalls->m_Calls->Add(Stored(stays, "OnNothing", StoredCallMode::NoArgument));
    OrvixEngine::Object::DestroyImmediate(early);
    e->Invoke();
    EXPECT_EQ(Heard().size(), 1u);
    EXPECT_EQ(e->m_CallList->m_PersistentCalls->get_Count(), 1); // the destroyed one was never resolved

    OrvixEngine::Object::DestroyImmediate(late); // resolved, then destroyed: kept and skipped
    e->Invoke();
    EXPECT_TRUE(Heard().empty());
    // Still 1: an invocation does not resolve again by itself, so the call to the destroyed target
    // keeps its place and is passed over when its turn comes.
    EXPECT_EQ(e->m_CallList->m_PersistentCalls->get_Count(), 1);
    // The hook a read calls makes the next Invoke resolve the stored calls afresh. Both targets
    // are destroyed by then, so neither call is resolved and the count falls from 1 to 0.
    e->OnAfterDeserialize();
    e->Invoke();
    EXPECT_EQ(e->m_CallList->m_PersistentCalls->get_Count(), 0);
}

// A stored call whose method returns a value cannot become a call: the invocation raises, and the calls
// resolved before it are not kept, so they run once when the rebuild next succeeds.
TEST(Events, AFailedRebuildKeepsNoneOfItsStoredCalls)
{
    Ref<OrvixEngine::GameObject> owner = NewGameObject("Owner");
    Ref<OrvixEngine::GameObject> answering = NewGameObject("Answering");
    Ref<OrvixEvent<>> e = mr::New<OrvixEvent<>>();
    // This good call comes before the failing one, so it is resolved first and would be left in
    // the list if a failed rebuild kept its part of the work.
    e->m_PersistentCalls->m_Calls->Add(Stored(NewListener(owner), "OnNothing", StoredCallMode::NoArgument));
    e->m_PersistentCalls->m_Calls->Add(Stored(NewListener(answering), "OnAnswer", StoredCallMode::NoArgument));
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(RaisedBy([&] { e->Invoke(); }).type, "System.ArgumentException");
        EXPECT_EQ(e->m_CallList->m_PersistentCalls->get_Count(), 0);
    }
    EXPECT_TRUE(Heard().empty());
    // With its target gone the failing call is skipped before its method matters, so the rebuild
    // succeeds. A single "nothing" then shows that the two failed rounds left no extra copies.
    OrvixEngine::Object::DestroyImmediate(answering);
    e->Invoke();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"nothing"}));
    OrvixEngine::Object::DestroyImmediate(owner);
}

TEST(Events, CallsCheckTheirArgumentArrays)
{
    Ref<OrvixEngine::GameObject> owner = NewGameObject("Checked");
    Ref<Listener> listener = NewListener(owner);
    Ref<MethodInfo> onText = OrvixEventBase::GetValidMethodInfo(listener, mr::Str("OnText"), mr::NewArray<System::Type>({String::StaticClass()->GetTypeObject()}));
    Ref<MethodInfo> onCount = OrvixEventBase::GetValidMethodInfo(listener, mr::Str("OnCount"), mr::NewArray<System::Type>({mr::TypeClassOf<int32_t>()->GetTypeObject()}));
    ASSERT_TRUE(onText && onCount);
    // The parameter types must agree exactly: OnCount takes an int32_t, and asking for it with a
    // float finds no method.
    EXPECT_FALSE(OrvixEventBase::GetValidMethodInfo(listener, mr::Str("OnCount"), mr::NewArray<System::Type>({mr::TypeClassOf<float>()->GetTypeObject()})));

    Ref<ActionCall<Ref<String>>> textCall = mr::New<ActionCall<Ref<String>>>(Ref<System::Object>(listener.Get()), onText);
    Ref<ActionCall<int32_t>> countCall = mr::New<ActionCall<int32_t>>(Ref<System::Object>(listener.Get()), onCount);
    // One null element is a valid argument for a string parameter, while the same array raises
    // below for an int32_t, which has no value to unbox.
    textCall->Invoke(mr::NewArray<System::Object>({nullptr}));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"text null"}));
    EXPECT_EQ(RaisedBy([&] { countCall->Invoke(mr::NewArray<System::Object>({nullptr})); }).type, "System.NullReferenceException");
    // Two null elements for one parameter. The exception is the one for a wrong count, not the one
    // for a null value, so the length is checked before the elements are looked at.
    EXPECT_EQ(RaisedBy([&] { countCall->Invoke(mr::NewArray<System::Object>(2)); }).type, "System.ArgumentException");
    // A string is not parsed into a number: an element of another type is refused even when its
    // text reads as one.
    EXPECT_EQ(RaisedBy([&] { countCall->Invoke(mr::NewArray<System::Object>({mr::Str("7")})); }).type, "System.ArgumentException");
    countCall->Invoke(mr::NewArray<System::Object>({mr::Box(int32_t{3})}));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"count 3"}));
    // Find needs both the target and the method to match; the same target with onText does not
    // count.
    EXPECT_TRUE(countCall->Find(listener, onCount));
    EXPECT_FALSE(countCall->Find(listener, onText));

    Ref<MethodInfo> onNothing = MethodInfo::For(Listener::StaticClass()->FindMethod("OnNothing"));
    // OnNothing has no parameter to receive the object, so the call cannot be built from it. In
    // the two checks after this one a missing target and a missing method are refused as null
    // arguments, also at construction.
    EXPECT_EQ(RaisedBy([&] { mr::New<ObjectArgumentCall>(Ref<System::Object>(listener.Get()), onNothing, nullptr); }).type, "System.ArgumentException");
    EXPECT_EQ(RaisedBy([&] { mr::New<ActionCall<int32_t>>(Ref<System::Object>(), onCount); }).type, "System.ArgumentNullException");
    EXPECT_EQ(RaisedBy([&] { mr::New<ActionCall<int32_t>>(Ref<System::Object>(listener.Get()), Ref<MethodInfo>()); }).type,
        "System.ArgumentNullException");
    OrvixEngine::Object::DestroyImmediate(owner);
}

// Two and four arguments: a stored call of the event's signature gets them typed, one of another mode
// through the event's argument array, and a call given an array takes each element for its own parameter.
TEST(Events, CallsOfSeveralArgumentsTakeEachArgumentInItsPlace)
{
    typedef OrvixEvent<Ref<String>, int32_t> PairEvent;
    Ref<OrvixEngine::GameObject> owner = NewGameObject("Pairs");
    Ref<Listener> listener = NewListener(owner);
    Ref<PairEvent> e = mr::New<PairEvent>();
    e->m_PersistentCalls->m_Calls->Add(Stored(listener, "OnPair", StoredCallMode::EventSignature));
    e->m_PersistentCalls->m_Calls->Add(Stored(listener, "OnNothing", StoredCallMode::NoArgument));
    e->Invoke(mr::Str("a"), 2);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"pair a 2", "nothing"}));
    ASSERT_EQ(e->m_CallList->m_PersistentCalls->get_Count(), 2);
    // The EventSignature call is resolved to the event's own call class, which takes the string
    // and the integer typed, with no array or boxing between.
    EXPECT_TRUE(e->m_CallList->m_PersistentCalls->get_Item(0)->klass->HasParent(PairEvent::Call::StaticClass()));

    // Finds the method by name with the event's own argument types as its parameters, here a
    // string and an int32_t.
    Ref<MethodInfo> onPair = e->FindMethod_Impl(mr::Str("OnPair"), listener);
    ASSERT_TRUE(onPair);
    Ref<EventCall> call = e->GetDelegate(listener, onPair);
    call->Invoke(mr::NewArray<System::Object>({mr::Str("b"), mr::Box(int32_t{3})}));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"pair b 3"}));
    EXPECT_EQ(RaisedBy([&] { call->Invoke(mr::NewArray<System::Object>({mr::Str("b"), nullptr})); }).type, "System.NullReferenceException");
    // The right two values in the wrong order: each element is checked against the parameter in
    // its own place, so the box in the string's place is refused.
    EXPECT_EQ(RaisedBy([&] { call->Invoke(mr::NewArray<System::Object>({mr::Box(int32_t{3}), mr::Str("b")})); }).type, "System.ArgumentException");
    EXPECT_TRUE(call->Find(listener, onPair));
    // Neither of the refused arrays got as far as OnPair, not even with its valid first element.
    EXPECT_TRUE(Heard().empty());

    typedef OrvixEvent<Ref<String>, Ref<String>, Ref<String>, Ref<String>> FourEvent;
    Ref<FourEvent> four = mr::New<FourEvent>();
    Ref<MethodInfo> onFour = four->FindMethod_Impl(mr::Str("OnFour"), listener);
    ASSERT_TRUE(onFour);
    four->GetDelegate(listener, onFour)->Invoke(mr::NewArray<System::Object>({mr::Str("a"), mr::Str("b"), mr::Str("c"), mr::Str("d")}));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"four abcd"}));
    OrvixEngine::Object::DestroyImmediate(owner);
}

// Tidying keeps the type and the assembly and cuts version, culture and key token, with or without
// a version among them. A type stored under the assembly OrvixEngine is moved to
// OrvixEngine.CoreModule, and a name already tidy comes back unchanged.
TEST(Events, StoredTypeNamesKeepTypeAndAssembly)
{
    const struct
    {
        const char* stored;
        const char* tidy;
    } cases[] = {
        {"", ""},
        {"Game.Ring", "Game.Ring"},
        {"Game.Ring, Game, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", "Game.Ring, Game"},
        {"Game.Ring, Game, Culture=neutral", "Game.Ring, Game"},
        {"OrvixEngine.Transform, OrvixEngine, Version=0.0.0.0", "OrvixEngine.Transform, OrvixEngine.CoreModule"},
        {"OrvixEngine.Transform, OrvixEngine.CoreModule", "OrvixEngine.Transform, OrvixEngine.CoreModule"},
    };
    Ref<StoredCallArguments> arguments = mr::New<StoredCallArguments>();
    for (const auto& c : cases)
    {
        arguments->m_ObjectArgumentAssemblyTypeName = mr::Str(c.stored);
        // Called directly in place of a read. The record can serve for each case because the name
        // is overwritten first.
        arguments->OnAfterDeserialize();
        EXPECT_EQ(arguments->m_ObjectArgumentAssemblyTypeName->ToUtf8(), c.tidy) << c.stored;
    }
}
} // namespace EventsTests

// Stored calls written under the records' former field names: the layout of those older records, spelled
// as classes so the type-tree kind gives their stored tree.
namespace EventScripts
{
// Argument record in the former layout. Its fields must stay in the order StoredCallBytes writes
// them, since the type tree built from this class is what gives meaning to those bytes.
class OldArguments : public System::Object
{
    MR_CLASS(OldArguments, System::Object)
    Ref<OrvixEngine::Object> objectArgument;
    Ref<String> objectArgumentAssemblyTypeName;
    int32_t intArgument;
    float floatArgument;
    Ref<String> stringArgument;
    // Has the same name in the present record, so it is matched without a former name.
    bool m_BoolArgument;
};
// Former layout of a stored call: instance, methodName, mode, arguments and enabled are read as
// the target, method name, mode, arguments and call state of a StoredCall.
class OldCall : public System::Object
{
    MR_CLASS(OldCall, System::Object)
    Ref<OrvixEngine::Object> instance;
    Ref<String> methodName;
    int32_t mode;
    Ref<OldArguments> arguments;
    // An integer despite its name: StoredCallBytes puts the StoredCallState here.
    int32_t enabled;
};
class OldGroup : public System::Object
{
    MR_CLASS(OldGroup, System::Object)
    Ref<System::Collections::Generic::List<OldCall>> m_Listeners;
};
class OldEvent : public System::Object
{
    MR_CLASS(OldEvent, System::Object)
    Ref<OldGroup> m_PersistentListeners;
    Ref<String> m_TypeName;
};
// Its field has the same name as the one in Holder, so a read by name finds the event and the
// former names begin inside it.
class OldHolder : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(OldHolder, OrvixEngine::MonoBehaviour)
    Ref<OldEvent> changed;
};
// Events are stored through a class of their own: generic instances are not.
class ChangedEvent : public OrvixEngine::Events::OrvixEvent<float>
{
    MR_CLASS(ChangedEvent, OrvixEngine::Events::OrvixEvent<float>)
};
class Holder : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Holder, OrvixEngine::MonoBehaviour)
    Ref<ChangedEvent> changed;
};

MR_DESCRIBE(OldArguments, "TestScripts.dll", "EventScripts")
{
    // Set on the four Old records and on ChangedEvent, which are held as fields or list elements;
    // the two MonoBehaviour classes are described without it.
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(objectArgument);
    MR_FIELD(objectArgumentAssemblyTypeName);
    MR_FIELD(intArgument);
    MR_FIELD(floatArgument);
    MR_FIELD(stringArgument);
    MR_FIELD(m_BoolArgument);
    MR_CTOR();
}
MR_DESCRIBE(OldCall, "TestScripts.dll", "EventScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(instance);
    MR_FIELD(methodName);
    MR_FIELD(mode);
    MR_FIELD(arguments);
    MR_FIELD(enabled);
    MR_CTOR();
}
MR_DESCRIBE(OldGroup, "TestScripts.dll", "EventScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Listeners);
    MR_CTOR();
}
MR_DESCRIBE(OldEvent, "TestScripts.dll", "EventScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_PersistentListeners);
    MR_FIELD(m_TypeName);
    MR_CTOR();
}
MR_DESCRIBE(OldHolder, "TestScripts.dll", "EventScripts")
{
    MR_FIELD(changed);
    MR_CTOR();
}
MR_DESCRIBE(ChangedEvent, "TestScripts.dll", "EventScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}
MR_DESCRIBE(Holder, "TestScripts.dll", "EventScripts")
{
    MR_FIELD(changed);
    MR_CTOR();
}
} // namespace EventScripts

namespace EventsTests
{
// One stored call: target, method, mode, the argument record, then the call state.
void StoredCallBytes(StreamBytes& x, int32_t target, const char* method, StoredCallMode mode, int32_t intArgument, const char* stringArgument,
    bool boolArgument)
{
    x.ref(target).str(method).i32(static_cast<int32_t>(mode));
    // The bool takes one byte, and the padding after it brings the call state that follows back to
    // an aligned position. The object reference, type name and float are the same in each call
    // because none of the three modes used reads them.
    x.ref(0).str("").i32(intArgument).f32(0).str(stringArgument).u8(boolArgument ? 1 : 0).pad();
    x.i32(static_cast<int32_t>(StoredCallState::OnRuntime));
}

TEST(Events, StoredCallsUnderTheirFormerNamesAreReadAndMade)
{
    Ref<OrvixEngine::GameObject> owner = NewGameObject("Owner");
    Ref<Listener> listener = NewListener(owner);
    // The target is stored as the listener's instance ID, which the read turns back into the
    // listener itself.
    const int32_t id = ScriptingObjectInstanceID(listener.Get());

    TypeTree tree(kMemTempAlloc);
    {
        Ref<EventScripts::OldHolder> old = mr::New<EventScripts::OldHolder>();
        // The builder describes the fields of an OldHolder under a "Base" node. Push and pop have
        // to pair up, and the block ends the builder before the tree is used.
        TypeTreeBuilder builder(tree, 0);
        builder.PushField("Base", "MonoBehaviour", nullptr, 0);
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, old.Get(), EventScripts::OldHolder::StaticClass(), nullptr);
        builder.PopField();
    }
    StreamBytes x;
    // The element count of m_Listeners comes first, as the holder, event and group around the list
    // add no bytes of their own.
    x.i32(3);
    StoredCallBytes(x, id, "OnCount", StoredCallMode::IntArgument, 42, "", false);
    StoredCallBytes(x, id, "OnText", StoredCallMode::StringArgument, 0, "old", false);
    StoredCallBytes(x, id, "OnFlag", StoredCallMode::BoolArgument, 0, "", true);
    x.str("EventScripts.RenamedEvent, TestScripts"); // a stale name: the read puts the event's own back

    Ref<EventScripts::Holder> holder = mr::New<EventScripts::Holder>();
    // The event exists before the read so that it can already have a listener and a resolved,
    // empty call list, both of which the later checks depend on.
    holder->changed = mr::New<EventScripts::ChangedEvent>();
    EXPECT_EQ(holder->changed->m_TypeName->ToUtf8(), "EventScripts.ChangedEvent, TestScripts");
    holder->changed->AddListener(FloatEvent::Action::Create([](float) { s_Heard.push_back("runtime"); }));
    holder->changed->Invoke(0.0f); // resolved while empty: only the read's own notice makes the stored calls
    EXPECT_EQ(Heard(), (std::vector<std::string>{"runtime"}));
    MemoryCacheReader cache(x.b.data(), x.b.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, x.b.size());
    // Gives the reader the layout the bytes were written in. It has to be set before EnterField,
    // which looks for the "Base" node in that tree.
    reader.SetOldBaseType(tree.Root());
    ASSERT_NE(reader.EnterField("Base", "MonoBehaviour", nullptr, true), kFieldAbsent);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindConvertingRead, false), &reader, holder.Get(), EventScripts::Holder::StaticClass(), nullptr);
    reader.LeaveField();

    ASSERT_TRUE(holder->changed->m_PersistentCalls);
    EXPECT_EQ(holder->changed->m_TypeName->ToUtf8(), "EventScripts.ChangedEvent, TestScripts");
    EXPECT_EQ(holder->changed->ToString()->ToUtf8(), "EventScripts.ChangedEvent EventScripts.ChangedEvent");
    ASSERT_EQ(holder->changed->m_PersistentCalls->m_Calls->get_Count(), 3);
    Ref<StoredCall> first = holder->changed->m_PersistentCalls->m_Calls->get_Item(0);
    EXPECT_EQ(first->get_target().Get(), static_cast<OrvixEngine::Object*>(listener.Get()));
    EXPECT_EQ(first->get_methodName()->ToUtf8(), "OnCount");
    EXPECT_EQ(first->get_mode(), StoredCallMode::IntArgument);
    EXPECT_EQ(first->get_arguments()->get_intArgument(), 42);
    EXPECT_EQ(holder->changed->m_PersistentCalls->m_Calls->get_Item(1)->get_arguments()->get_stringArgument()->ToUtf8(), "old");
    EXPECT_TRUE(holder->changed->m_PersistentCalls->m_Calls->get_Item(2)->get_arguments()->get_boolArgument());
    holder->changed->Invoke(1.0f);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"count 42", "text old", "flag on", "runtime"})); // run-time listeners outlive a read
    OrvixEngine::Object::DestroyImmediate(owner);
}
} // namespace EventsTests
