/*
 * Checks component searches made on behalf of managed callers: which components a request finds,
 * in which order, and whether they come back as an array, a single object or the contents of a
 * caller's list. The tests build small trees of native game objects, run ScriptingGetComponents or
 * ScriptingGetComponentFast on them, and translate the managed results back into names or native
 * pointers to compare. The scripts declared first provide a base class, a derived class, an
 * interface and a class without instances for the matching test.
 */
#include <gtest/gtest.h>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ComponentSearch.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestClasses.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

using mr::ClassOf;
using mr::ManagedException;
using mr::New;

namespace SearchScripts
{
class IMarked : public mr::Interface
{
    MR_INTERFACE(IMarked, mr::Interface)
    virtual int32_t Mark() = 0;
};
class Marked : public OrvixEngine::MonoBehaviour, public IMarked
{
    MR_CLASS(Marked, OrvixEngine::MonoBehaviour)
    int32_t Mark() override { return 1; }
};
class Runner : public Marked
{
    MR_CLASS(Runner, Marked)
};
// No instance of it can be made: a behaviour with this script keeps the class and has no managed object.
class Pending : public Marked
{
    MR_CLASS(Pending, Marked)
    virtual void Finish() = 0;
};
MR_DESCRIBE(IMarked, "TestScripts.dll", "SearchScripts") { MR_METHOD(Mark); }
MR_DESCRIBE(Marked, "TestScripts.dll", "SearchScripts")
{
    // The interface has to be declared to the runtime here, as MR_CLASS names just the one
    // superclass. Runner and Pending do not repeat it and still match a search for IMarked through
    // their base.
    b.Implements<IMarked>();
    MR_CTOR();
}
MR_DESCRIBE(Runner, "TestScripts.dll", "SearchScripts") { MR_CTOR(); }
MR_DESCRIBE(Pending, "TestScripts.dll", "SearchScripts") {}
} // namespace SearchScripts

namespace
{
// Builds a game object with a Transform as its first component, so every node has exactly one
// component until a test adds more. An inactive node is simply one that Activate was not called
// on; its children can be activated and still count as inactive in the hierarchy.
GameObject* MakeNode(const char* name, GameObject* parent, bool active = true)
{
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName(name);
    Transform* t = ObjectProduce<Transform>();
    go->AddComponentAtFront(t);
    // The link runs between Transforms, so both must already be attached to their game objects.
    if (parent)
        TransformSetParent(*t, parent->QueryComponent<Transform>(), 0);
    if (active)
        go->Activate();
    return go;
}

// The game objects of the components in a result array, by name, in order.
std::string OwnerNames(ScriptingObjectPtr result)
{
    std::string names;
    auto* array = static_cast<ScriptingArrayPtr>(result);
    for (int32_t i = 0; i < ScriptingArrayLengthSafe(array); ++i)
    {
        // Elements are 8-byte references after a 32-byte header, so element 1 is read at byte 40.
        // The reference leads to the managed object, whose cached pointer gives the native
        // component.
        auto* c = static_cast<Component*>(ScriptingObjectCachedPtr(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, i, 8))));
        names += c ? c->GetGameObject().GetName() : "null";
        names += ",";
    }
    return names;
}
} // namespace

// root > a (inactive) > a1 ; root > b
TEST(ComponentSearchTest, ChildrenParentsActiveStateAndResultShapes)
{
    GameObject* root = MakeNode("root", nullptr);
    GameObject* a = MakeNode("a", root, false);
    GameObject* a1 = MakeNode("a1", a);
    GameObject* b = MakeNode("b", root);
    ScriptingSystemTypeObjectPtr component = TypeObject(OrvixEngine::Component::StaticClass());
    ScriptingSystemTypeObjectPtr gameObjectType = TypeObject(OrvixEngine::GameObject::StaticClass());
    // The kind decides how candidates are compared. Player derives from the engine's Object but is
    // a script's own class, so it is classed by script class and not by native type.
    EXPECT_EQ(MakeComponentQuery(component).kind, kComponentQueryNativeType);
    EXPECT_EQ(MakeComponentQuery(TypeObject(ClassOf<System::IDisposable>::Get())).kind, kComponentQueryInterface);
    EXPECT_EQ(MakeComponentQuery(TypeObject(TestScripts::Player::StaticClass())).kind, kComponentQueryScriptClass);

    // Each expected string also fixes the order: downwards a parent comes before its children and
    // a's subtree before b, upwards the start comes first and root last. Without recursion only
    // the starting object is looked at, so the last row yields a1 although parents are requested.
    struct Case
    {
        GameObject* start;
        bool recursive, includeInactive;
        int32_t parents;
        const char* expected;
    } cases[] = {
        {root, false, false, 0, "root,"},
        {root, true, false, 0, "root,b,"},
        {root, true, true, 0, "root,a,a1,b,"},
        {a, true, false, 0, "a,a1,"},   // the starting object is searched whatever its state
        {a1, true, false, 1, "root,"},  // a1 and a are inactive in the hierarchy
        {a1, true, true, 1, "a1,a,root,"},
        {a1, false, false, 1, "a1,"},
    };
    for (const Case& c : cases)
    {
        // The null third member means no list to fill, so the results come back as an array. The
        // final true asks for the search type as element type, which the elementClass check below
        // depends on.
        ComponentSearchRequest r{c.start, component, nullptr, c.recursive, false, c.includeInactive, c.parents, true};
        ScriptingObjectPtr result = ScriptingGetComponents(r);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->klass->elementClass, OrvixEngine::Component::StaticClass());
        EXPECT_EQ(OwnerNames(result), c.expected) << c.start->GetName() << " recursive " << c.recursive << " inactive "
                                             << c.includeInactive << " parents " << c.parents;
    }

    // The fifth member asks for the first match alone, returned as the object itself and not in an
    // array. Going up from a1, both a1 and a are skipped as inactive, which leaves root's
    // Transform.
    ComponentSearchRequest single{a1, component, nullptr, true, true, false, 1, true};
    ScriptingObjectPtr first = ScriptingGetComponents(single);
    EXPECT_EQ(ScriptingObjectCachedPtr(first), root->QueryComponent<Transform>());
    // Comparing managed pointers shows that the fast path hands out the wrapper already linked to
    // the component, not a second one.
    EXPECT_EQ(ScriptingGetComponentFast(b, component), ScriptingObjectForNative(b->QueryComponent<Transform>()));
    EXPECT_EQ(ScriptingGetComponentFast(b, gameObjectType), nullptr) << "a game object is no component";
    ComponentSearchRequest none{root, TypeObject(ClassOf<System::IDisposable>::Get()), nullptr, true, false, true, 0, false};
    EXPECT_EQ(OwnerNames(ScriptingGetComponents(none)), "");

    ComponentSearchRequest noType{root, nullptr, nullptr, false, true, true, 0, true};
    // Caught by hand because both the exception's class and its message text are checked.
    try
    {
        ScriptingGetComponents(noType);
        ADD_FAILURE() << "a null type raises";
    }
    catch (const ManagedException& e)
    {
        EXPECT_EQ(e.GetClass(), ClassOf<System::ArgumentException>::Get());
        EXPECT_EQ(e.Get()->get_Message()->ToUtf8(), "Type cannot be null.");
    }
    // Children go before their parents, and each Transform before its game object, since it is
    // looked up through that object.
    for (GameObject* go : {a1, b, a, root})
    {
        DestroyObjectAndFree(go->QueryComponent<Transform>());
        DestroyObjectAndFree(go);
    }
}

TEST(ComponentSearchTest, FillingAListReusesItsItemsAndClearsTheTail)
{
    GameObject* root = MakeNode("root", nullptr);
    GameObject* child = MakeNode("child", root);
    ScriptingSystemTypeObjectPtr component = TypeObject(OrvixEngine::Component::StaticClass());
    auto list = New<System::Collections::Generic::List<OrvixEngine::Component>>();
    // Five entries against two results leave three old references behind, which the search has to
    // clear.
    for (int i = 0; i < 5; ++i)
        list->Add(static_cast<OrvixEngine::Component*>(ScriptingObjectForNative(root->QueryComponent<Transform>())));
    // The raw array pointer and the version are taken before the search, to show afterwards that
    // the store was kept and the list still marked as modified.
    auto* items = list->_items.Get();
    int32_t version = list->_version;
    ComponentSearchRequest r{root, component, list.Get(), true, false, true, 0, false};
    EXPECT_EQ(ScriptingGetComponents(r), nullptr);
    EXPECT_EQ(list->get_Count(), 2);
    EXPECT_EQ(list->_items.Get(), items) << "long enough: reused";
    EXPECT_NE(list->_version, version);
    // The loop runs to the array's length, not the list's count, so spare capacity beyond the five
    // added entries is checked as well.
    for (int32_t i = 2; i < items->get_Length(); ++i)
        EXPECT_EQ(items->Data()[i].Get(), nullptr) << i;
    EXPECT_EQ(ScriptingObjectCachedPtr(list->get_Item(1).Get()), child->QueryComponent<Transform>());

    auto empty = New<System::Collections::Generic::List<OrvixEngine::Component>>();
    // A new list has no room for two results, so this request takes the path that replaces the
    // item array.
    ComponentSearchRequest grow{root, component, empty.Get(), true, false, true, 0, false};
    ScriptingGetComponents(grow);
    EXPECT_EQ(empty->get_Count(), 2);
    EXPECT_EQ(empty->_items->get_Length(), 2) << "a short item array is replaced by one of exactly the length";

    // Without the search type as the element type, the grown store is still the list's own T[].
    auto transforms = New<System::Collections::Generic::List<OrvixEngine::Transform>>();
    ComponentSearchRequest typed{root, TypeObject(OrvixEngine::Transform::StaticClass()), transforms.Get(), true, false, true, 0, false};
    ScriptingGetComponents(typed);
    ASSERT_EQ(transforms->get_Count(), 2);
    EXPECT_EQ(transforms->_items->klass, (mr::ClassOf<System::Array<OrvixEngine::Transform>>::Get()));
    for (GameObject* go : {child, root})
    {
        DestroyObjectAndFree(go->QueryComponent<Transform>());
        DestroyObjectAndFree(go);
    }
}

// A behaviour matches by its script class, derived classes and implemented interfaces included; one whose
// class could not be instantiated still matches and is returned as null.
TEST(ComponentSearchTest, BehavioursMatchByTheirScriptClass)
{
    GameObject* go = MakeNode("scripts", nullptr);
    MonoBehaviour* running = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(running);
    MonoBehaviourSetScriptClass(*running, SearchScripts::Runner::StaticClass());
    MonoBehaviour* pending = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(pending);
    MonoBehaviourSetScriptClass(*pending, SearchScripts::Pending::StaticClass());
    // The table below relies on both conditions: a behaviour with an instance prints its class
    // name, one without prints null.
    ASSERT_NE(running->GetInstance(), nullptr);
    ASSERT_EQ(pending->GetInstance(), nullptr);

    // Reads the managed elements directly, unlike OwnerNames, because a matched behaviour without
    // an instance shows up as a null element.
    auto classNames = [](ScriptingObjectPtr result) {
        std::string names;
        auto* array = static_cast<ScriptingArrayPtr>(result);
        for (int32_t i = 0; i < ScriptingArrayLengthSafe(array); ++i)
        {
            ScriptingObjectPtr element = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, i, 8));
            names += element ? element->klass->name : "null";
            names += ",";
        }
        return names;
    };
    // Runner and Pending are siblings under Marked, so searching for either finds one behaviour,
    // while Marked finds both in the order they were added. MonoBehaviour itself is matched by
    // native type. The node's Transform appears in no row.
    struct Case
    {
        ScriptingClassPtr klass;
        ComponentQueryKind kind;
        const char* expected;
    } cases[] = {
        {SearchScripts::Runner::StaticClass(), kComponentQueryScriptClass, "Runner,"},
        {SearchScripts::Marked::StaticClass(), kComponentQueryScriptClass, "Runner,null,"},
        {SearchScripts::Pending::StaticClass(), kComponentQueryScriptClass, "null,"},
        {SearchScripts::IMarked::StaticClass(), kComponentQueryInterface, "Runner,null,"},
        {OrvixEngine::MonoBehaviour::StaticClass(), kComponentQueryNativeType, "Runner,null,"},
    };
    for (const Case& c : cases)
    {
        ScriptingSystemTypeObjectPtr type = TypeObject(c.klass);
        EXPECT_EQ(MakeComponentQuery(type).kind, c.kind) << c.klass->name;
        ComponentSearchRequest all{go, type, nullptr, false, false, true, 0, false};
        EXPECT_EQ(classNames(ScriptingGetComponents(all)), c.expected) << c.klass->name;
    }
    // Both behaviours match Marked; the Runner was added first, so its instance is the single
    // result.
    ComponentSearchRequest first{go, TypeObject(SearchScripts::Marked::StaticClass()), nullptr, false, true, true, 0, false};
    EXPECT_EQ(ScriptingGetComponents(first), running->GetInstance());
    // The pending behaviour matches, but it has no managed object to return. A null from the fast
    // path therefore does not prove that nothing matched.
    EXPECT_EQ(ScriptingGetComponentFast(go, TypeObject(SearchScripts::Pending::StaticClass())), nullptr);
    DestroyGameObjectHierarchy(*go);
}
