// The managed engine objects: the names their bound calls resolve by, the equality that makes a destroyed
// object equal null, instantiation's argument checks and the game object and component faces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"

namespace EngineObjectsTests
{
using mr::Ref;
using OrvixEngine::Behaviour;
using OrvixEngine::GameObject;
using OrvixEngine::MonoBehaviour;
using OrvixEngine::Object;
using OrvixEngine::Quaternion;
using OrvixEngine::Transform;
using OrvixEngine::Vector3;

// What the engine's by-name fallback for messages calls.
class Listener : public System::Object
{
    // The handlers write their own word and the value they received into this one string, so a
    // test sees both which method ran and what its argument had become.
    MR_CLASS(Listener, System::Object)
    static inline std::string s_Heard;
    void OnText(Ref<System::String> text) { s_Heard = "text " + text->ToUtf8(); }
    void OnDouble(double value) { s_Heard = "double " + std::to_string(value); }
    void OnNothing() { s_Heard = "nothing"; }
    void OnSpeed(float value) { s_Heard = "speed " + std::to_string(value); }
    // Described like the others, so when the lookup below misses it, the reason is that it is
    // static and not that its name is unknown.
    static void OnStatic() { s_Heard = "static"; }
    // Raises without touching s_Heard, so its row expects an empty string there.
    void OnFail(Ref<System::String>) { mr::Throw<System::InvalidOperationException>("refused"); }
};
// The namespace given here is part of the class's full name, which the expected messages quote as
// EngineObjectsTests.Listener.
MR_DESCRIBE(Listener, "TestScripts.dll", "EngineObjectsTests")
{
    MR_CTOR();
    MR_METHOD(OnText);
    MR_METHOD(OnDouble);
    MR_METHOD(OnNothing);
    MR_METHOD(OnSpeed);
    MR_METHOD(OnStatic);
    MR_METHOD(OnFail);
}

TEST(EngineObjects, InvokeMemberBindsItsArgumentAsReflectionDoes)
{
    using OrvixEngine::SetupCoroutine;
    Ref<Listener> listener = mr::New<Listener>();
    // An empty raised text means the call must succeed. Only the widening from int to float is
    // accepted: 3 arrives as 3.000000, the six decimals coming from std::to_string. A bool for a
    // double, an int for a string, a double for a float and an argument too many are each reported
    // as a missing method, with the same text as a name that does not exist.
    const struct
    {
        const char* method;
        Ref<System::Object> argument;
        const char* raised;
        const char* heard;
    } cases[] = {
        {"OnText", mr::Str("hello"), "", "text hello"},
        {"OnDouble", mr::Box(2.5), "", "double 2.500000"},
        {"OnNothing", nullptr, "", "nothing"},
        {"OnSpeed", mr::Box(int32_t{3}), "", "speed 3.000000"}, // a boxed int widens to the float parameter
        {"OnDouble", mr::Box(true), "System.MissingMethodException: Method 'EngineObjectsTests.Listener.OnDouble' not found.", ""},
        {"OnText", mr::Box(int32_t{3}), "System.MissingMethodException: Method 'EngineObjectsTests.Listener.OnText' not found.", ""},
        {"OnSpeed", mr::Box(2.5), "System.MissingMethodException: Method 'EngineObjectsTests.Listener.OnSpeed' not found.", ""},
        {"OnNothing", mr::Str("extra"), "System.MissingMethodException: Method 'EngineObjectsTests.Listener.OnNothing' not found.", ""},
        {"OnMissing", nullptr, "System.MissingMethodException: Method 'EngineObjectsTests.Listener.OnMissing' not found.", ""},
        {"OnStatic", nullptr, "System.MissingMethodException: Method 'EngineObjectsTests.Listener.OnStatic' not found.", ""},
        // What the method throws comes as reflection's wrapper, the cause inside.
        {"OnFail", mr::Str("x"), "System.Reflection.TargetInvocationException: Exception has been thrown by the target of an invocation.", ""},
    };
    for (const auto& c : cases)
    {
        // Cleared for each row; otherwise a refused call would show what the row before it had
        // heard.
        Listener::s_Heard.clear();
        EXPECT_EQ(RaisedBy([&] { SetupCoroutine::InvokeMember(listener, mr::Str(c.method), c.argument); }).Text(), c.raised) << c.method;
        EXPECT_EQ(Listener::s_Heard, c.heard) << c.method;
    }
    Listener::s_Heard.clear();
}

// Goes on for as many steps as it is told.
class Countdown : public OrvixEngine::ScriptedYieldInstruction
{
    MR_CLASS(Countdown, OrvixEngine::ScriptedYieldInstruction)
    int32_t left;
    // The test and the decrement are one step, so the count drops on the last call as well. With
    // left at 1 the first call answers true and leaves 0, and the second answers false and leaves
    // -1.
    bool get_keepWaiting() override { return left-- > 0; }
};
MR_DESCRIBE(Countdown, "TestScripts.dll", "EngineObjectsTests")
{
    MR_CTOR();
    MR_VIRTUAL(get_keepWaiting);
}

// The engine's step helper writes one byte, 1 while the enumerator goes on, and refuses a missing address by
// naming the parameter.
TEST(EngineObjects, InvokeMoveNextWritesTheStepsAnswerAndRefusesAMissingAddress)
{
    using OrvixEngine::SetupCoroutine;
    Ref<Countdown> steps = mr::New<Countdown>();
    steps->left = 1;
    for (const int expected : {1, 0})
    {
        // Neither 0 nor 1, so either answer proves that the byte was written.
        unsigned char result = 0x7f;
        SetupCoroutine::InvokeMoveNext(steps, &result);
        EXPECT_EQ(result, expected);
    }
    // The exception itself adds the second line from the parameter's name, which is why the text
    // holds a line break.
    EXPECT_EQ(RaisedBy([&] { SetupCoroutine::InvokeMoveNext(steps, nullptr); }).Text(),
        "System.ArgumentException: return value address cannot be 0.\nParameter name: returnValueAddress");
}

// Yields once, then ends or raises.
MR_ITERATOR Ref<System::Collections::IEnumerator> OneStep(bool raise)
{
    // The first MoveNext runs up to this yield and answers true. The second resumes after it, and
    // there the iterator either raises or runs off its end.
    co_yield nullptr;
    if (raise)
        mr::Raise(mr::New<System::ArgumentException>(mr::Str("step failed"), mr::Str("raise")).Get());
}

// The helper steps the runtime's own iterator without its virtual call: each end of a step is still the
// iterator's, and an enumerator of another class still runs its own MoveNext.
TEST(EngineObjects, InvokeMoveNextStepsTheRuntimeIteratorThroughEachOfItsEnds)
{
    using OrvixEngine::SetupCoroutine;
    // The same three steps for both endings: a yield, then the end or the exception, then one step
    // more.
    for (const bool raise : {false, true})
    {
        Ref<System::Collections::IEnumerator> steps = OneStep(raise);
        // Makes sure that the iterator is one the runtime recognises as its own; otherwise the
        // steps below would not test the direct path.
        EXPECT_NE(mr::CoroutineEnumerator::FromIterator(steps.Get()), nullptr);
        unsigned char result = 0x7f;
        SetupCoroutine::InvokeMoveNext(steps, &result);
        EXPECT_EQ(result, 1) << raise;
        // Put back to the marker so the next check can tell a written 0 from a byte left alone.
        result = 0x7f;
        EXPECT_EQ(RaisedBy([&] { SetupCoroutine::InvokeMoveNext(steps, &result); }).Text(),
            raise ? "System.ArgumentException: step failed\nParameter name: raise" : "")
            << raise;
        // The exception leaves the helper before it stores an answer, so the marker survives when
        // the step raises; a normal end writes 0.
        EXPECT_EQ(result, raise ? 0x7f : 0) << raise;
        // Finished either way: a further step says so and runs nothing.
        SetupCoroutine::InvokeMoveNext(steps, &result);
        EXPECT_EQ(result, 0) << raise;
    }
    Ref<Countdown> other = mr::New<Countdown>();
    other->left = 0;
    Ref<System::Collections::IEnumerator> asIterator = other;
    // Countdown is an enumerator of another class, so it is not recognised and the helper has to
    // go through its own MoveNext. With left at 0 the first step already answers 0.
    EXPECT_EQ(mr::CoroutineEnumerator::FromIterator(asIterator.Get()), nullptr);
    unsigned char result = 0x7f;
    SetupCoroutine::InvokeMoveNext(asIterator, &result);
    EXPECT_EQ(result, 0);
}

TEST(EngineObjects, BoundCallsResolveByTheirFullNames)
{
    // Each key is made from the C++ member itself and each name is spelled with managed types: a
    // float is System.Single, and a parameter passed by reference ends in &. A changed parameter
    // list changes the name, and the row for it must follow.
    const struct
    {
        mr::Class* klass;
        const void* key;
        const char* name;
    } cases[] = {
        {Object::StaticClass(), &mr::detail::kMemberKey<&Object::Destroy>, "OrvixEngine.Object::Destroy(OrvixEngine.Object,System.Single)"},
        {Object::StaticClass(), &mr::detail::kMemberKey<&Object::ToString>, "OrvixEngine.Object::ToString()"},
        {Object::StaticClass(), &mr::detail::kMemberKey<&Object::set_hideFlags>, "OrvixEngine.Object::set_hideFlags(OrvixEngine.HideFlags)"},
        {Object::StaticClass(), &mr::detail::kMemberKey<&Object::INTERNAL_CALL_Internal_InstantiateSingle>,
            "OrvixEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle(OrvixEngine.Object,OrvixEngine.Vector3&,OrvixEngine.Quaternion&)"},
        {GameObject::StaticClass(), &mr::detail::kMemberKey<&GameObject::GetComponentFastPath>,
            "OrvixEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)"},
        {GameObject::StaticClass(), &mr::detail::kMemberKey<&GameObject::SendMessage>,
            "OrvixEngine.GameObject::SendMessage(System.String,System.Object,OrvixEngine.SendMessageOptions)"},
        {GameObject::StaticClass(), &mr::detail::kMemberKey<&GameObject::GetComponentsInternal>,
            "OrvixEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,System.Boolean,System.Boolean,System.Boolean,System.Object)"},
        {MonoBehaviour::StaticClass(), &mr::detail::kMemberKey<&MonoBehaviour::StartCoroutine_Auto_Internal>,
            "OrvixEngine.MonoBehaviour::StartCoroutine_Auto_Internal(System.Collections.IEnumerator)"},
    };
    for (const auto& c : cases)
    {
        // Checked both ways: the member's key must give exactly this name, and the name must lead
        // back to a registered function.
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
        EXPECT_NE(mr::FindInternalCall(c.name), nullptr) << c.name;
    }
}

TEST(EngineObjects, DestroyedObjectsEqualNullButStayTheirOwnReference)
{
    Ref<GameObject> live = mr::New<GameObject>(mr::Str("Live"));
    Ref<GameObject> doomed = mr::New<GameObject>(mr::Str("Doomed"));
    Ref<Object> nothing;
    // Only the native object goes. The managed one stays alive through this reference, and the
    // rest of the test is about that state.
    Object::DestroyImmediate(doomed);
    // Covers the null, live and destroyed operands in both orders, because either side may be the
    // one that has to be recognised as destroyed. A destroyed object equals null and itself but
    // not a live object.
    const struct
    {
        Ref<Object> a, b;
        bool equal;
    } cases[] = {
        {nothing, nothing, true}, {live, nothing, false}, {nothing, live, false}, {live, live, true},
        {doomed, nothing, true}, {nothing, doomed, true}, {doomed, doomed, true}, {live, doomed, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Object::op_Equality(c.a, c.b), c.equal);
        // Inequality is a separate operator, so it is held to the exact opposite in every row.
        EXPECT_EQ(Object::op_Inequality(c.a, c.b), !c.equal);
    }
    EXPECT_TRUE(Object::op_Implicit(live));
    EXPECT_FALSE(Object::op_Implicit(doomed));
    EXPECT_TRUE(doomed); // still a reference
    EXPECT_TRUE(Object::HasLiveNativeObject(live));
    EXPECT_FALSE(Object::HasLiveNativeObject(doomed));
    // Unlike the equality operators, this needs a real reference: a destroyed object gives false,
    // but null raises.
    EXPECT_EQ(RaisedBy([&] { Object::HasLiveNativeObject(nothing); }).Text(),
        "System.NullReferenceException: Object reference not set to an instance of an object.");
    // A string with the same text as the object's name is still another object.
    EXPECT_FALSE(live->Equals(mr::Str("Live")));
    EXPECT_TRUE(doomed->Equals(doomed));
    EXPECT_EQ(doomed->ToString()->ToUtf8(), "null");
    EXPECT_EQ(live->ToString()->ToUtf8(), "Live (OrvixEngine.GameObject)");
    // The empty message marks a bound call that found no native object behind the reference. A
    // null reference itself raises with the usual sentence, as the check on HasLiveNativeObject
    // shows.
    EXPECT_EQ(RaisedBy([&] { doomed->get_name(); }).Text(), "System.NullReferenceException: ");
    // Destroying null is accepted without an exception, in contrast to reading a name from a
    // destroyed object.
    Object::Destroy(nothing);
    Object::DestroyImmediate(live);
}

TEST(EngineObjects, InstantiateChecksItsArgumentsWhereItsFormSays)
{
    const Vector3 at{1, 2, 3};
    const Quaternion turn{0, 0, 0, 1};
    // The forms without a parent check the source themselves and raise this text; the form with a
    // parent raises the native side's exception with its empty message instead.
    const std::string nullSource = "System.ArgumentException: Instantiate needs an object to copy; the one given is null.";
    EXPECT_EQ(RaisedBy([] { Object::Instantiate(nullptr); }).Text(), nullSource);
    EXPECT_EQ(RaisedBy([&] { Object::Instantiate(nullptr, at, turn); }).Text(), nullSource);
    // With a parent that equals null the native side meets the null source.
    EXPECT_EQ(RaisedBy([&] { Object::Instantiate(nullptr, at, turn, nullptr); }).Text(), "System.NullReferenceException: ");

    Ref<GameObject> source = mr::New<GameObject>(mr::Str("Ring"));
    Ref<GameObject> copy = mr::Cast<GameObject>(Object::Instantiate(source, at, turn));
    ASSERT_TRUE(copy);
    // The suffix is added to the source's name; the clone test further down finds its leftovers by
    // it.
    EXPECT_EQ(copy->get_name()->ToUtf8(), "Ring(Clone)");

    // The generic forms run the same checks and give the clone as the source's own class.
    Ref<GameObject> noSource;
    // A typed reference that is null picks the generic form, which must refuse it with the same
    // text as the untyped one.
    EXPECT_EQ(RaisedBy([&] { Object::Instantiate(noSource, at, turn); }).Text(), nullSource);
    Ref<GameObject> placed = Object::Instantiate(source, at, turn);
    Ref<GameObject> parented = Object::Instantiate(source, at, turn, copy->get_transform());
    ASSERT_TRUE(placed && parented);
    // Compared by address: asking for the parent gives back the same managed object, not a second
    // one for the same transform.
    EXPECT_EQ(parented->get_transform()->get_parent().Get(), copy->get_transform().Get());
    Ref<Transform> found = Object::FindObjectOfType<Transform>();
    EXPECT_TRUE(found);
    Object::DestroyImmediate(placed);
    // The parented clone is a child of this copy and goes with it, so it is not destroyed by
    // itself.
    Object::DestroyImmediate(copy);
    Object::DestroyImmediate(source);
}

// Once armed, a clone's Awake destroys what it is told to: itself, its game object or its parent.
enum class Vanish
{
    // Awake takes no arguments, so the choice reaches it through the variable below.
    Nothing,
    Itself,
    ItsGameObject,
    ItsParent,
};
// Has to be Nothing whenever an object that should survive is made, because the sources wake by
// the same Awake as their clones.
inline Vanish s_Vanish = Vanish::Nothing;
class Vanisher : public MonoBehaviour
{
    // Uses DestroyImmediate, so the object is already gone while Instantiate is still running.
    // ItsParent follows the transform's parent without a check and is therefore only for clones
    // that are made under one.
    MR_CLASS(Vanisher, MonoBehaviour)
    void Awake()
    {
        if (s_Vanish == Vanish::Itself)
            Object::DestroyImmediate(this);
        else if (s_Vanish == Vanish::ItsGameObject)
            Object::DestroyImmediate(get_gameObject());
        else if (s_Vanish == Vanish::ItsParent)
            Object::DestroyImmediate(get_transform()->get_parent()->get_gameObject());
    }
};
MR_DESCRIBE(Vanisher, "TestScripts.dll", "EngineObjectsTests")
{
    MR_CTOR();
    MR_METHOD(Awake);
}
class VanishingNotes : public OrvixEngine::ScriptableObject
{
    // Handles only Itself, since a scriptable object has no game object or transform to reach the
    // other targets through.
    MR_CLASS(VanishingNotes, OrvixEngine::ScriptableObject)
    void Awake()
    {
        if (s_Vanish == Vanish::Itself)
            Object::DestroyImmediate(this);
    }
};
MR_DESCRIBE(VanishingNotes, "TestScripts.dll", "EngineObjectsTests")
{
    MR_CTOR();
    MR_METHOD(Awake);
}

// A clone that a script destroys while it wakes comes back as none, whatever kind of object it was and
// whichever form made it; what the script left alone is still there.
TEST(EngineObjects, AnInstantiatedCloneItsAwakeDestroysComesBackAsNone)
{
    const Vector3 at{0, 0, 0};
    const Quaternion turn{0, 0, 0, 1};
    // Disarmed before the sources are made, so that their own Awake leaves them alone.
    s_Vanish = Vanish::Nothing;
    Ref<GameObject> source = mr::New<GameObject>(mr::Str("Ring"), mr::NewArray<System::Type>({Vanisher::StaticClass()->GetTypeObject()}));
    Ref<Vanisher> script = source->GetComponentOf<Vanisher>();
    Ref<OrvixEngine::ScriptableObject> notes = OrvixEngine::ScriptableObject::CreateInstance(VanishingNotes::StaticClass()->GetTypeObject());
    ASSERT_TRUE(script && notes);
    Ref<GameObject> parent = mr::New<GameObject>(mr::Str("Holder"));
    // Taken while the parent lives; after the loop the number still allows asking the engine's
    // registry whether the object exists.
    const int32_t parentID = ScriptingObjectInstanceID(parent.Get());

    // Cloning a component clones its game object too. If only the component then destroys itself,
    // one Ring(Clone) stays behind, hence 1 in the first two rows. Destroying the game object, or
    // the parent that the clone hangs under, takes the clone along and leaves 0. The scriptable
    // object has no game object to leave.
    const struct
    {
        const char* what;
        Vanish vanish;
        std::function<Ref<Object>()> instantiate;
        int32_t leftRings; // clones named Ring(Clone) the script left behind
    } cases[] = {
        {"a component destroying itself", Vanish::Itself, [&] { return Object::Instantiate(Ref<Object>(script), at, turn); }, 1},
        {"a copied component destroying itself", Vanish::Itself, [&] { return Object::Instantiate(Ref<Object>(script)); }, 1},
        {"a script destroying its game object", Vanish::ItsGameObject, [&] { return Object::Instantiate(Ref<Object>(source), at, turn); }, 0},
        {"a scriptable object destroying itself", Vanish::Itself, [&] { return Object::Instantiate(Ref<Object>(notes)); }, 0},
        {"a script destroying the new parent", Vanish::ItsParent, [&] { return Object::Instantiate(Ref<Object>(source), at, turn, parent->get_transform()); }, 0},
    };
    for (const auto& c : cases)
    {
        // Armed only around the one call and disarmed right after it, so nothing created or woken
        // later is destroyed by accident.
        s_Vanish = c.vanish;
        Ref<Object> clone = c.instantiate();
        s_Vanish = Vanish::Nothing;
        EXPECT_FALSE(clone) << c.what;
        // Searched on the native side, because the call gave back no reference through which a
        // leftover could be found.
        dynamic_array<::Object*> gameObjects(kMemTempAlloc);
        CollectObjectsOfType(FindTypeByName("GameObject"), gameObjects, true);
        int32_t left = 0;
        for (::Object* go : gameObjects)
            if (std::string(go->GetName()) == "Ring(Clone)")
            {
                // Each leftover is counted and then destroyed through its managed object, so the
                // next row starts from none and its count is its own.
                ++left;
                Object::DestroyImmediate(mr::Cast<Object>(Ref<System::Object>(ScriptingObjectForNative(go))));
            }
        EXPECT_EQ(left, c.leftRings) << c.what;
    }
    // The last row's script destroyed the parent, so its number no longer leads to an object. That
    // is also why the parent is missing from the cleanup below.
    EXPECT_EQ(FindRegisteredObject(parentID), nullptr);
    // The clones destroyed themselves through their own references; this confirms that none of
    // that reached the object they were copied from.
    EXPECT_TRUE(source->GetComponentOf<Vanisher>()) << "the source keeps its script";
    Object::DestroyImmediate(notes);
    Object::DestroyImmediate(source);
}

TEST(EngineObjects, GameObjectsAndTheirComponents)
{
    // The constructor without a name still gives one, and the object comes with a Transform that
    // nobody asked for.
    Ref<GameObject> unnamed = mr::New<GameObject>();
    EXPECT_EQ(unnamed->get_name()->ToUtf8(), "New Game Object");
    Ref<Transform> transform = unnamed->GetComponentOf<Transform>();
    ASSERT_TRUE(transform);
    // Both ways of asking must give the same managed object, so addresses are compared and not
    // just equality.
    EXPECT_EQ(transform.Get(), unnamed->get_transform().Get());
    EXPECT_EQ(transform->get_gameObject().Get(), unnamed.Get());
    EXPECT_EQ(transform->GetComponent(Transform::StaticClass()->GetTypeObject()).Get(), transform.Get());
    // Its only component is the Transform, which is not a Behaviour, so the query gives null and
    // does not raise.
    EXPECT_FALSE(unnamed->GetComponentOf<Behaviour>());
    Object::DestroyImmediate(unnamed);
    // The transform went with its game object. The managed reference is still there, so the call
    // gets as far as the native side and raises with the empty message.
    EXPECT_EQ(RaisedBy([&] { transform->GetComponentInParent(Transform::StaticClass()->GetTypeObject()); }).Text(), "System.NullReferenceException: ");
}
// Ring and Marker do nothing; they are two distinct script classes, so a query for one can be seen
// to leave the other out.
class Ring : public MonoBehaviour
{
    MR_CLASS(Ring, MonoBehaviour)
};
class Marker : public MonoBehaviour
{
    MR_CLASS(Marker, MonoBehaviour)
};
MR_DESCRIBE(Ring, "TestScripts.dll", "EngineObjectsTests") { MR_CTOR(); }
MR_DESCRIBE(Marker, "TestScripts.dll", "EngineObjectsTests") { MR_CTOR(); }

TEST(EngineObjects, GameObjectsMadeWithComponentsAndTheirComponentQueries)
{
    using System::Collections::Generic::List;
    Ref<System::Type> ringType = Ring::StaticClass()->GetTypeObject();
    Ref<GameObject> parent = mr::New<GameObject>(mr::Str("Tower"), mr::NewArray<System::Type>({ringType, Marker::StaticClass()->GetTypeObject()}));
    Ref<System::Array<OrvixEngine::Component>> own = parent->GetComponentsOf<OrvixEngine::Component>();
    // The Transform comes first although it was not listed, then the listed types in their order:
    // 1 + 2 = 3.
    ASSERT_EQ(own->get_Length(), 3);
    EXPECT_TRUE(mr::Is<Transform>((*own)[0]));
    EXPECT_TRUE(mr::Is<Ring>((*own)[1]));
    EXPECT_TRUE(mr::Is<Marker>((*own)[2]));

    Ref<GameObject> child = mr::New<GameObject>(mr::Str("Hidden"), mr::NewArray<System::Type>({ringType}));
    child->get_transform()->SetParent(parent->get_transform());
    // Only the child is switched off. The parent stays active, so the queries below differ just in
    // whether they count the child's Ring.
    child->SetActive(false);

    // Each list form replaces what the list held.
    Ref<List<Ring>> rings = mr::New<List<Ring>>();
    // More entries than any query below returns, and all null. A form that appended would give a
    // count above 10, and one that only overwrote the front would leave nulls behind.
    for (int32_t i = 0; i < 10; ++i)
        rings->Add(nullptr);
    // Searches in both directions include the object they start from. Downwards from the parent,
    // its own Ring always counts and the child's only with inactive ones: 1, then 2. Upwards from
    // the child, its own Ring is the inactive one and the parent's is the one that counts: again
    // 1, then 2.
    const struct
    {
        const char* query;
        std::function<void()> run;
        int32_t found;
    } cases[] = {
        {"own", [&] { parent->GetComponentsOf<Ring>(rings); }, 1},
        {"children, active only", [&] { parent->GetComponentsInChildrenOf<Ring>(false, rings); }, 1},
        {"children, inactive too", [&] { parent->GetComponentsInChildrenOf<Ring>(true, rings); }, 2},
        {"parents, active only", [&] { child->GetComponentsInParentOf<Ring>(false, rings); }, 1},
        {"parents, inactive too", [&] { child->GetComponentsInParentOf<Ring>(true, rings); }, 2},
        {"a component's own", [&] { parent->get_transform()->GetComponentsOf<Ring>(rings); }, 1},
    };
    for (const auto& c : cases)
    {
        c.run();
        EXPECT_EQ(rings->get_Count(), c.found) << c.query;
        // A right count alone could still be made of the old null entries, so each item is checked
        // as well.
        for (int32_t i = 0; i < rings->get_Count(); ++i)
            EXPECT_TRUE(rings->get_Item(i)) << c.query;
    }
    EXPECT_EQ(parent->GetComponentsInChildren(ringType, true)->get_Length(), 2);
    EXPECT_EQ(parent->GetComponentsInChildren(ringType, false)->get_Length(), 1);
    // Nothing found is an empty array and not null, so its length can be read directly.
    EXPECT_EQ(child->GetComponentsOf<Marker>()->get_Length(), 0);
    // A component asks its game object, and its typed forms cast what the game object finds.
    Ref<Transform> top = parent->get_transform();
    EXPECT_EQ(top->GetComponentsInChildren(ringType, true)->get_Length(), 2);
    // The search starts with the object itself, so it gives the parent's own Ring, the second
    // entry of its component list, and not the child's.
    EXPECT_EQ(top->GetComponentInChildrenOf<Ring>().Get(), (*own)[1].Get());
    // The child has no Marker; the search has to climb to the parent, and starting from an
    // inactive object does not stop it.
    EXPECT_TRUE(child->get_transform()->GetComponentInParentOf<Marker>());
    EXPECT_EQ(child->get_transform()->GetComponentOf<Ring>().Get(), child->GetComponentOf<Ring>().Get());

    EXPECT_EQ(RaisedBy([&] { mr::New<GameObject>(mr::Str("Listless"), Ref<System::Array<System::Type>>()); }).Text(),
        "System.NullReferenceException: Object reference not set to an instance of an object.");
    // The constructor creates and names the native object before it reads the type array, so the
    // null array raises but leaves the object in the scene. It has to be found by name to be
    // destroyed.
    Ref<GameObject> listless = GameObject::Find(mr::Str("Listless"));
    ASSERT_TRUE(listless);
    Object::DestroyImmediate(listless);
    // Takes the child along, since that was placed under it.
    Object::DestroyImmediate(parent);
}
class Notes : public OrvixEngine::ScriptableObject
{
    MR_CLASS(Notes, OrvixEngine::ScriptableObject)
};
MR_DESCRIBE(Notes, "TestScripts.dll", "EngineObjectsTests") { MR_CTOR(); }

// The search answers with an array of the asked type's own element class, as a managed caller receives it.
template<class T>
System::Array<T>* Found(const Ref<System::Array<Object>>& found)
{
    // C++ sees arrays of different element types as unrelated classes, so the cast goes through
    // the common Array<void>. Nothing is checked: T has to be the type that was searched for. The
    // result is a bare pointer, so the reference passed in must outlive its use.
    return static_cast<System::Array<T>*>(static_cast<System::Array<void>*>(found.Get()));
}

TEST(EngineObjects, FindObjectsOfTypeKeepsLiveSceneInstancesAndScriptableObjects)
{
    using System::Collections::Generic::List;
    Ref<System::Type> ringType = Ring::StaticClass()->GetTypeObject();
    Ref<GameObject> shown = mr::New<GameObject>(mr::Str("Shown"), mr::NewArray<System::Type>({ringType}));
    Ref<GameObject> inactive = mr::New<GameObject>(mr::Str("Inactive"), mr::NewArray<System::Type>({ringType}));
    inactive->SetActive(false);
    Ref<GameObject> hidden = mr::New<GameObject>(mr::Str("Hidden"), mr::NewArray<System::Type>({ringType}));
    // Set on the Ring and not on its game object, so it is the component's own flags that leave it
    // out.
    hidden->GetComponentOf<Ring>()->set_hideFlags(static_cast<OrvixEngine::HideFlags>(4));
    Ref<GameObject> parentOff = mr::New<GameObject>(mr::Str("ParentOff"));
    Ref<GameObject> underOff = mr::New<GameObject>(mr::Str("UnderOff"), mr::NewArray<System::Type>({ringType}));
    // Attached first and then switched off through the parent: this object's own active setting is
    // never changed, and only its parent makes it inactive.
    underOff->get_transform()->SetParent(parentOff->get_transform());
    parentOff->SetActive(false);
    Ref<OrvixEngine::ScriptableObject> notes = OrvixEngine::ScriptableObject::CreateInstance(Notes::StaticClass()->GetTypeObject());
    ASSERT_TRUE(notes);

    // Fewer than 250 candidates: the kept objects gather on the stack, so the search's only scratch
    // allocations are those of collecting the candidates.
    dynamic_array<::Object*> candidates(kMemTempAlloc);
    // Collecting the candidates makes scratch allocations of its own. They are measured first, and
    // the search must then cost exactly the same number; one more would mean that it gathered its
    // results on the heap.
    const uint64_t beforeCollect = GetThreadTempAllocationCount();
    CollectObjectsOfType(FindTypeByName("MonoBehaviour"), candidates, true);
    const uint64_t collectAllocations = GetThreadTempAllocationCount() - beforeCollect;
    const uint64_t beforeFind = GetThreadTempAllocationCount();
    Ref<System::Array<Object>> rings = Object::FindObjectsOfType(ringType);
    EXPECT_EQ(GetThreadTempAllocationCount() - beforeFind, collectAllocations);
    ASSERT_TRUE(rings);
    ASSERT_EQ(Found<Ring>(rings)->get_Length(), 1) << "inactive, hidden and under an inactive parent are left out";
    EXPECT_EQ((*Found<Ring>(rings))[0].Get(), shown->GetComponentOf<Ring>().Get());
    Ref<System::Array<Object>> found = Object::FindObjectsOfType(Notes::StaticClass()->GetTypeObject());
    ASSERT_EQ(Found<Notes>(found)->get_Length(), 1) << "a scriptable object needs no game object";
    EXPECT_EQ((*Found<Notes>(found))[0].Get(), notes.Get());
    // A type without instances gives an empty array, which can be measured without a null check.
    EXPECT_EQ(Found<Marker>(Object::FindObjectsOfType(Marker::StaticClass()->GetTypeObject()))->get_Length(), 0);

    // Past the stack's slots every kept object still arrives, in instance order.
    std::vector<Ref<GameObject>> many;
    // 260 new objects and the one still shown make 261 rings, which is past the 250 the stack
    // holds.
    for (int32_t i = 0; i < 260; ++i)
        many.push_back(mr::New<GameObject>(mr::Str("Many"), mr::NewArray<System::Type>({ringType})));
    rings = Object::FindObjectsOfType(ringType);
    ASSERT_EQ(Found<Ring>(rings)->get_Length(), 261);
    // Strictly rising numbers also prove that no object was returned twice.
    for (int32_t i = 1; i < Found<Ring>(rings)->get_Length(); ++i)
        EXPECT_LT(ScriptingObjectInstanceID((*Found<Ring>(rings))[i - 1].Get()), ScriptingObjectInstanceID((*Found<Ring>(rings))[i].Get()));
    for (const Ref<GameObject>& go : many)
        Object::DestroyImmediate(go);
    // The child is listed before its parent; the other way round it would already be gone when its
    // turn came.
    for (const Ref<GameObject>& go : {shown, inactive, hidden, underOff, parentOff})
        Object::DestroyImmediate(go);
    Object::DestroyImmediate(notes);
}
TEST(EngineObjects, LoggersFilterByTypeAndReachTheEngineLog)
{
    using OrvixEngine::LogType;
    // A logger of its own, so the filter and switch set below leave the default logger, shared by
    // the other tests, unchanged.
    Ref<OrvixEngine::DebugLogger> logger = mr::New<OrvixEngine::DebugLogger>(Ref<OrvixEngine::IDebugLogHandler>(mr::New<OrvixEngine::DebugLogHandler>().Get()));
    // A filter lets through its own type and the more serious ones: Warning stops Log but passes
    // Error, and Exception stops even Error. A value of 7 is refused although the filter is Log.
    const struct
    {
        LogType filter, type;
        bool allowed;
    } cases[] = {
        {LogType::Log, LogType::Log, true}, {LogType::Warning, LogType::Log, false}, {LogType::Warning, LogType::Error, true},
        {LogType::Error, LogType::Warning, false}, {LogType::Exception, LogType::Error, false}, {LogType::Exception, LogType::Exception, true},
        {LogType::Log, static_cast<LogType>(7), false},
    };
    for (const auto& c : cases)
    {
        logger->m_FilterLogType = c.filter;
        EXPECT_EQ(logger->IsLogTypeAllowed(c.type), c.allowed) << static_cast<int>(c.filter) << " " << static_cast<int>(c.type);
    }
    logger->m_FilterLogType = LogType::Log;

    LogCapture log;
    // Debug writes through the default logger and not the one built here, so the capture sees the
    // output of both. A null message is logged as the word Null.
    OrvixEngine::Debug::Log(nullptr);
    OrvixEngine::Debug::LogWarning(mr::Str("careful"));
    logger->LogTagged(LogType::Log, mr::Str("Net"), mr::Str("up"));
    // The switch comes before the type: with it off, neither an error nor an exception is written.
    logger->m_LogEnabled = false;
    logger->Log(LogType::Error, mr::Str("dropped"));
    logger->LogException(mr::New<System::Exception>(mr::Str("dropped too")).Get(), nullptr);
    // Five calls were made and the last two dropped. An ASSERT, because the entries are read by
    // index next.
    ASSERT_EQ(log.Count(), 3u);
    EXPECT_EQ(log.Entries()[0].message, "Null");
    EXPECT_EQ(log.Entries()[1].mode, 0x4200u);
    EXPECT_EQ(log.Entries()[2].message, "Net: up");
}

// Managed code reads the default logger and sets its filter and switch through the logger's interface.
TEST(EngineObjects, TheDefaultLoggersSettingsAreReadAndWrittenThroughItsInterface)
{
    using OrvixEngine::LogType;
    // The 0 asks for the form without parameters. The getter is then run through the method's
    // invoker, as a managed caller would reach it; it is static, so no instance is passed, and it
    // takes no arguments.
    const mr::Method* read = OrvixEngine::Debug::StaticClass()->FindMethod("get_defaultLogger", 0);
    ASSERT_NE(read, nullptr);
    Ref<OrvixEngine::IDebugLogger> logger = mr::CastReference<OrvixEngine::IDebugLogger>(read->invoker(read, nullptr, nullptr));
    ASSERT_TRUE(logger);
    EXPECT_TRUE(logger->get_logEnabled());
    EXPECT_EQ(logger->get_filterLogType(), LogType::Log);
    // Kept so that it can be put back after the test has set the handler to null.
    Ref<OrvixEngine::IDebugLogHandler> handler = logger->get_logHandler();
    EXPECT_TRUE(mr::As<OrvixEngine::DebugLogHandler>(Ref<System::Object>(mr::ObjectOf(handler.Get()))));

    LogCapture log;
    // Under this filter the error is dropped and the exception passes. The next exception is
    // logged with the switch off and is dropped whatever the filter says.
    logger->set_filterLogType(LogType::Exception);
    OrvixEngine::Debug::LogError(mr::Str("dropped"));
    OrvixEngine::Debug::LogException(mr::New<System::Exception>(mr::Str("kept")).Get());
    logger->set_filterLogType(LogType::Log);
    logger->set_logEnabled(false);
    OrvixEngine::Debug::LogException(mr::New<System::Exception>(mr::Str("switched off")).Get());
    logger->set_logEnabled(true);
    // Setting no handler is accepted; the exception comes only with the next message that has to
    // be passed on.
    logger->set_logHandler(nullptr);
    EXPECT_EQ(RaisedBy([] { OrvixEngine::Debug::Log(mr::Str("no handler")); }).Text(),
        "System.NullReferenceException: Object reference not set to an instance of an object.");
    // The default logger is shared, so its handler, like its filter and switch before, is back in
    // place for the tests that follow.
    logger->set_logHandler(handler);
    ASSERT_EQ(log.Count(), 1u);
    // Looks for the exception's message inside the entry, without fixing the rest of the text.
    EXPECT_NE(log.Entries()[0].message.find("kept"), std::string::npos);
}

// Each operation of the default logger, reached through its interface as the Debug class reaches it.
TEST(EngineObjects, EveryLoggerOperationReachesTheHandlerUnderItsTypeAndFormat)
{
    using OrvixEngine::LogType;
    // The same object that Debug logs through, so the direct calls and the Debug calls below land
    // in one capture, in the order they are made.
    Ref<OrvixEngine::IDebugLogger> logger = OrvixEngine::Debug::get_defaultLogger();
    LogCapture log;
    for (LogType type : {LogType::Log, LogType::Warning, LogType::Error})
        logger->Log(type, mr::Str("mode"));
    ASSERT_EQ(log.Count(), 3u);
    // The modes are learned from one plain message per type and not written out as numbers; what
    // follows must match the mode of its type.
    const uint32_t logMode = log.Entries()[0].mode, warningMode = log.Entries()[1].mode, errorMode = log.Entries()[2].mode;

    logger->Log(mr::Str("plain"));
    // With two strings the first is a tag and not a type, giving "Net: up". A null message after a
    // tag becomes the word Null.
    logger->Log(mr::Str("Net"), mr::Str("up"));
    logger->LogWarning(mr::Str("Net"), mr::Str("slow"));
    logger->LogError(mr::Str("Net"), nullptr);
    logger->LogFormat(LogType::Warning, mr::Str("{0}+{1}"), mr::NewArray<System::Object>({mr::Box(int32_t(1)), mr::Box(int32_t(2))}));
    OrvixEngine::Debug::LogFormat(mr::Str("n={0}"), mr::NewArray<System::Object>({mr::Box(int32_t(3))}));
    // The leading null is the context object. That form must give the same text and type as the
    // one without it.
    OrvixEngine::Debug::LogErrorFormat(nullptr, mr::Str("e={0}"), mr::NewArray<System::Object>({mr::Box(int32_t(4))}));
    OrvixEngine::Debug::LogWarningFormat(mr::Str("w={0}"), mr::NewArray<System::Object>({mr::Box(int32_t(5))}));
    OrvixEngine::Debug::LogWarningFormat(nullptr, mr::Str("c={0}"), mr::NewArray<System::Object>({mr::Box(int32_t(6))}));
    // One row for each call above, in the same order, since the entries are compared by position.
    const std::pair<const char*, uint32_t> expected[] = {
        {"plain", logMode}, {"Net: up", logMode}, {"Net: slow", warningMode}, {"Net: Null", errorMode},
        {"1+2", warningMode}, {"n=3", logMode}, {"e=4", errorMode}, {"w=5", warningMode}, {"c=6", warningMode},
    };
    // Three entries for the modes and nine for the calls make 12. The ASSERT keeps the loop from
    // reading past the end when one is missing.
    ASSERT_EQ(log.Count(), 3u + std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(log.Entries()[3 + i].message, expected[i].first) << i;
        EXPECT_EQ(log.Entries()[3 + i].mode, expected[i].second) << i;
    }
}
} // namespace EngineObjectsTests
