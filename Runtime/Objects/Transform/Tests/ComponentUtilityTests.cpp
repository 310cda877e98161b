/*
 * Checks the rules for adding, removing and destroying components and game objects, along with the
 * texts that describe them. The tests build small objects, call the utility functions and compare
 * the return value, the error string or captured log entry, and what is left on the object or in
 * the registry. Exact messages and the line number recorded with a log entry are part of what is
 * checked, so changing either one in the code under test breaks these tests.
 */
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/Transform/Tests/TransformTestSupport.h"

// Stand-ins for classes of other subsystems, registered under their own table records so the rule
// tables see them.
#define ORVIX_TEST_STAND_IN(Name) \
    class Name : public Component \
    { \
        ORVIX_DECLARE_OBJECT(Name, Component) \
    }; \
    Name::Name(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {} \
    ORVIX_IMPLEMENT_CLASS(Name, true)
ORVIX_TEST_STAND_IN(MeshRenderer)
ORVIX_TEST_STAND_IN(SpriteRenderer)
ORVIX_TEST_STAND_IN(AudioSource)
ORVIX_TEST_STAND_IN(Light)
ORVIX_TEST_STAND_IN(Camera)
ORVIX_TEST_STAND_IN(FlareLayer)

namespace
{
class ComponentRulesTest : public TransformTest
{
};
} // namespace

TEST_F(ComponentRulesTest, AddingFollowsTheRuleTables)
{
    GameObject* go = MakeTransformObject("go");
    struct Case
    {
        const Type* type;
        bool added;
        const char* error;
    };
    // The cases share one object and run in order, so earlier ones set up later ones: MeshRenderer
    // is refused because SpriteRenderer is there, while a second AudioSource is accepted and a
    // second Light is not.
    const Case cases[] = {
        {TypeOf(SpriteRenderer), true, ""},
        {TypeOf(MeshRenderer), false, "Can't add component 'MeshRenderer' to go because it conflicts with the existing 'SpriteRenderer' derived component!"},
        {TypeOf(AudioSource), true, ""},
        {TypeOf(AudioSource), true, ""},
        {TypeOf(Light), true, ""},
        {TypeOf(Light), false, "Can't add component 'Light' to go because such a component is already added to the game object!"},
        {TypeOf(Behaviour), false, "Can't add component 'Behaviour' to go because such a component is already added to the game object!"}, // Light is one
        {TypeOf(Collider), false, "Cannot add component of type 'Collider' because it is abstract. Add component of type that is derived from 'Collider' instead."},
        {TypeOf(Transform), false, "Can't add component 'Transform' to go because such a component is already added to the game object!"},
        {TypeOf(GameObject), false, "Can't add component because 'GameObject' is not derived from Component."},
    };
    for (const Case& k : cases)
    {
        // A fresh string per case, so text left by an earlier refusal cannot spoil the empty
        // string expected on success.
        CoreString error;
        Component* c = AddComponentWithDependencies(*go, k.type, nullptr, &error);
        EXPECT_EQ(c != nullptr, k.added) << k.type->name;
        EXPECT_STREQ(error.c_str(), k.error);
    }
    // The transform, one SpriteRenderer, two AudioSource and one Light make 5, so the refused adds
    // left nothing behind.
    EXPECT_EQ(go->GetComponentCount(), 5u);

    // A requirement is created first; the result is the requested component.
    CoreString error;
    Component* flare = AddComponentWithDependencies(*go, TypeOf(FlareLayer), nullptr, &error);
    ASSERT_TRUE(flare != nullptr);
    EXPECT_EQ(flare->GetType(), TypeOf(FlareLayer));
    // FlareLayer requires a Camera, which must sit directly before it in the component order.
    EXPECT_EQ(go->GetComponentIndex(go->QueryComponentByType(TypeOf(Camera))) + 1, go->GetComponentIndex(flare));

    EXPECT_EQ(AddComponentByName(*go, "OrvixEngine.Nope", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add component because class 'Nope' doesn't exist!");
    // This name belongs to a class that is no component, so the text differs from that for an
    // unknown class.
    EXPECT_EQ(AddComponentByName(*go, "TimeManager", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add component because 'TimeManager' is not derived from Component.");
    EXPECT_EQ(AddComponentWithDependencies(*go, TypeOf(MonoBehaviour), nullptr, &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add script behaviour because the script couldn't be found.");
}

TEST_F(ComponentRulesTest, CreatingWithNamesReportsEachFailureWithItsLine)
{
    LogCapture log;
    // The list ends at the null entry. The first Light succeeds, so just the unknown name and the
    // second Light are logged, and creation goes on past a failure.
    const char* names[] = {"Nope", "Light", "Light", nullptr};
    GameObject* go = CreateGameObjectWithComponents("made", names);
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Messages()[0].line, 781);
    EXPECT_EQ(log.Messages()[1].line, 789);
    EXPECT_EQ(log.Messages()[1].message, "Can't add component 'Light' to made because such a component is already added to the game object!");
    EXPECT_EQ(log.Messages()[1].instanceID, go->GetInstanceID());
    // No transform is added by the names alone: Light requires one and created it.
    ASSERT_EQ(go->GetComponentCount(), 2u);
    EXPECT_TRUE(go->GetComponentAtIndex(0)->Is<Transform>());
    EXPECT_TRUE(go->IsActive());
    DestroyObjectChecked(go, false);
}

TEST_F(ComponentRulesTest, RemovalRespectsDependants)
{
    GameObject* go = MakeTransformObject("go");
    CoreString error;
    Component* flare = AddComponentWithDependencies(*go, TypeOf(FlareLayer), nullptr, &error);
    Component* camera = go->QueryComponentByType(TypeOf(Camera));
    ASSERT_TRUE(flare && camera);
    EXPECT_FALSE(CanRemoveComponent(*camera, &error));
    EXPECT_STREQ(error.c_str(), "Can't remove Camera because FlareLayer depends on it");
    EXPECT_FALSE(CanRemoveComponent(T(go), &error));
    EXPECT_STREQ(error.c_str(), "Can't destroy Transform component of 'go'. If you want to destroy the game object, please call 'Destroy' on the game "
                                "object instead. Destroying the transform component is not allowed.");

    LogCapture log;
    // A refused destruction returns 0 and logs. The capture began after the CanRemoveComponent
    // checks, so this is entry 0.
    EXPECT_EQ(DestroyObjectChecked(camera, false), 0);
    EXPECT_EQ(log.Messages().at(0).line, 1509);
    EXPECT_EQ(DestroyObjectChecked(&T(go), true), 0);
    EXPECT_EQ(log.Messages().at(1).line, 1525);

    // With a second Camera the FlareLayer's need is still met, so the first may go. The successful
    // check also has to empty error, which still holds the text of the last refusal.
    Component* second = ObjectProduce<Camera>();
    go->AddComponentInternal(second);
    EXPECT_TRUE(CanRemoveComponent(*camera, &error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(DestroyObjectChecked(camera, false), 1);
    EXPECT_EQ(go->GetComponentIndex(second) >= 0, true);
}

TEST_F(ComponentRulesTest, DestroyingAHierarchy)
{
    for (bool thread : {false, true})
    {
        SCOPED_TRACE(thread);
        if (thread)
            StartBatchDeleteThread();
        GameObject* keep = MakeTransformObject("keep");
        GameObject* root = ObjectProduce<GameObject>();
        root->AddComponentAtFront(ObjectProduce<Transform>());
        root->Activate();
        TransformSetParent(*root->QueryComponent<Transform>(), &T(keep), 0);
        // IDs are collected up front, because the pointers must not be used once the objects are
        // destroyed.
        std::vector<int32_t> ids{root->GetInstanceID(), root->QueryComponent<Transform>()->GetInstanceID()};
        Transform* parent = root->QueryComponent<Transform>();
        for (int i = 0; i < 300; ++i)
        {
            GameObject* child = ObjectProduce<GameObject>();
            Transform* t = ObjectProduce<Transform>();
            child->AddComponentAtFront(t);
            child->Activate();
            TransformSetParent(*t, parent, 0);
            ids.push_back(child->GetInstanceID());
            ids.push_back(t->GetInstanceID());
            // Every tenth child becomes the next parent, so the tree is both deep and wide: child
            // 0 holds children 1 to 10, child 10 holds 11 to 20, giving 30 nested parents below
            // root.
            if (i % 10 == 0)
                parent = t;
        }
        EXPECT_EQ(DestroyObjectChecked(root, false), 1);
        // Checked before WaitForBatchDeleteIdle, so the IDs must be gone from the registry when
        // DestroyObjectChecked returns, with or without the thread.
        for (int32_t id : ids)
            EXPECT_EQ(FindRegisteredObject(id), nullptr);
        EXPECT_EQ(T(keep).GetChildCount(), 0u);
        EXPECT_TRUE(HierarchyIsConsistent(T(keep)));
        WaitForBatchDeleteIdle();
        StopBatchDeleteThread();
    }
}

TEST_F(ComponentRulesTest, DestructionRefusedWhileDeactivating)
{
    GameObject* p = MakeTransformObject("p", nullptr, true);
    // The lambda below captures nothing, so its target and result pass through statics.
    static GameObject* s_Target;
    static int32_t s_Result;
    s_Target = p;
    ChangeListener::s_OnDeactivate = [](ChangeListener*) { s_Result = DestroyObjectChecked(s_Target, false); };
    LogCapture log;
    p->Deactivate(0);
    // Taken out again so that later deactivations do not run the lambda on an old target.
    ChangeListener::s_OnDeactivate = nullptr;
    EXPECT_EQ(s_Result, 0);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Cannot destroy GameObject while it is being activated or deactivated.");
    EXPECT_EQ(log.Messages()[0].line, 1582);
    EXPECT_NE(FindRegisteredObject(p->GetInstanceID()), nullptr);

    GameObject* hidden = MakeTransformObject("hidden");
    hidden->SetHideFlags(64);
    EXPECT_FALSE(IsDestroyAllowed(hidden));
    EXPECT_EQ(log.Messages().back().message, "Destroying object \"hidden\" is not allowed at this time.");
    EXPECT_EQ(log.Messages().back().line, 1301);
}

TEST_F(ComponentRulesTest, DelayedDestruction)
{
    DelayedCallManager* manager = ObjectProduce<DelayedCallManager>();
    SetGameManager(kDelayedCallManagerSlot, manager);
    GameObject* a = ObjectProduce<GameObject>();
    a->AddComponentAtFront(ObjectProduce<Transform>());
    GameObject* b = ObjectProduce<GameObject>();
    b->AddComponentAtFront(ObjectProduce<Transform>());
    const int32_t aID = a->GetInstanceID(), bID = b->GetInstanceID();
    DestroyObjectDelayed(a, 0.0f);
    DestroyObjectDelayed(b, 100.0f);
    // A delay of 0 still waits for the manager: a lives until Update runs, while b with its delay
    // of 100 outlasts that update.
    EXPECT_NE(FindRegisteredObject(aID), nullptr);
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(FindRegisteredObject(aID), nullptr);
    EXPECT_NE(FindRegisteredObject(bID), nullptr);
    // Clearing the manager completes the pending destruction.
    DestroyObjectAndFree(manager);
    EXPECT_EQ(FindRegisteredObject(bID), nullptr);
}

TEST_F(ComponentRulesTest, Descriptions)
{
    GameObject* p = MakeTransformObject("p");
    GameObject* c = MakeTransformObject("c", &T(p));
    EXPECT_STREQ(DescribeObject(nullptr).c_str(), "null");
    EXPECT_STREQ(DescribeObject(&T(c)).c_str(), "c (OrvixEngine.Transform)");
    EXPECT_STREQ(SceneHierarchyPath(&T(c)).c_str(), "Scene hierarchy path \"p/c\"");
    // The search starts at the object itself, so c's own transform is found before p's.
    EXPECT_EQ(FindComponentInParents(*c, TypeOf(Transform)), &T(c));
    dynamic_array<Component*> found(kMemTempAlloc);
    CollectComponentsInChildren(*p, false, TypeOf(Transform), found);
    // The collection also includes the starting object: p and c make 2.
    EXPECT_EQ(found.size(), 2u);
}
