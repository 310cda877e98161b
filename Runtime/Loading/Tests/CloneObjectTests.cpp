/*
 * Checks cloning of whole game object hierarchies and of single objects that belong to none. The
 * tests build a source in memory with the fixture's helpers, clone it, and compare the two through
 * a text form of the tree, the instance IDs held in references and the state of the hierarchy
 * nodes. A reference to something inside the cloned set must lead to its clone, while one to
 * something outside must stay as it was. The source is checked too, since cloning must not alter
 * it. After each test the fixture destroys what is left, so objects do not leak into the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Loading/Tests/AssetStandIns.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
class CloneObjectTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(GameObject), objects, true);
        for (Object* object : objects)
        {
            GameObject* go = static_cast<GameObject*>(object);
            Transform* t = go->QueryComponent<Transform>();
            if (FindRegisteredObject(go->GetInstanceID()) && (t == nullptr || t->GetParent() == nullptr))
                DestroyObjectChecked(go, false);
        }
        objects.clear();
        // Materials hang on no game object, so destroying the hierarchies does not free them and
        // they need this second pass.
        CollectObjectsOfType(TypeOf(NamedObject), objects, true);
        for (Object* object : objects)
            DestroyObjectAndFree(object);
    }

    // Builds an active game object with a plain transform, as a root when no parent is given. A
    // new node comes after its parent's existing children, and the expected shapes rely on that
    // order.
    static GameObject* Node(const char* name, GameObject* parent = nullptr, const Vector3f& position = Vector3f(0, 0, 0))
    {
        GameObject* go = ObjectProduce<GameObject>();
        go->SetName(name);
        Transform* t = ObjectProduce<Transform>();
        go->AddComponentAtFront(t);
        go->Activate();
        if (parent)
            TransformSetParent(*t, parent->QueryComponent<Transform>(), 0);
        // The position is set after the parent and is local to it, so the x values in the expected
        // shapes are the numbers passed here.
        TransformSetLocalPosition(*t, position);
        return go;
    }
    // The result is dereferenced without a check, so the game object must have a transform. A rect
    // transform is found as well.
    static Transform& T(GameObject* go) { return *go->QueryComponent<Transform>(); }
    template<class C>
    static C* Add(GameObject* go)
    {
        C* component = ObjectProduce<C>();
        go->AddComponentInternal(component);
        return component;
    }
    // "name(child,child(grandchild))" with the local x of every node.
    static std::string Shape(Transform& t)
    {
        // The cast drops the fraction of x, so two positions that differ only after the point look
        // alike; the tests use whole numbers. A node "Enemy" at 1 with a child "arm" at 2 gives
        // "Enemy@1(arm@2)".
        std::string out = std::string(t.GetGameObjectPtr()->GetName()) + "@" + std::to_string(static_cast<int>(TransformGetLocalPosition(t).x));
        if (t.GetChildCount())
        {
            out += "(";
            for (size_t i = 0; i < t.GetChildCount(); ++i)
            {
                // Each call also checks that the children point back to this parent, so comparing
                // two shapes tests the links in both directions.
                EXPECT_EQ(t.GetChild(i)->GetParent(), &t);
                out += (i ? "," : "") + Shape(*t.GetChild(i));
            }
            out += ")";
        }
        return out;
    }
};

TEST_F(CloneObjectTest, HierarchyIsCopiedWithReferencesInsideItRemapped)
{
    Material* material = ObjectProduce<Material>();
    material->SetName("material");
    GameObject* enemy = Node("Enemy", nullptr, Vector3f(1, 0, 0));
    GameObject* arm = Node("arm", enemy, Vector3f(2, 0, 0));
    GameObject* hand = Node("hand", arm, Vector3f(3, 0, 0));
    Node("leg", enemy, Vector3f(4, 0, 0));
    MeshRenderer* renderer = Add<MeshRenderer>(hand);
    // The material lies outside the hierarchy, so the renderer's clone must share it. The script's
    // target below is a component two levels down, so it must be remapped.
    renderer->m_Materials.push_back(PPtr<Material>(material));
    MonoBehaviour* script = Add<MonoBehaviour>(enemy);
    script->m_Target = PPtr<Object>(renderer);
    MonoBehaviour* outward = Add<MonoBehaviour>(arm);
    outward->m_Target = PPtr<Object>(material);
    // The flags are set on the source so that the later checks for zero prove that clones do not
    // take them over.
    enemy->SetHideFlags(1);
    renderer->SetHideFlags(2);
    // The shape is recorded before cloning, to show afterwards that the source has not moved or
    // gained nodes.
    const std::string sourceShape = Shape(T(enemy));

    // Cloning a component clones its whole game object and returns the component's clone.
    Object* clone = CloneObject(*script);
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->GetType(), TypeOf(MonoBehaviour));
    MonoBehaviour* scriptClone = static_cast<MonoBehaviour*>(clone);
    GameObject* enemyClone = scriptClone->GetGameObjectPtr();
    ASSERT_NE(enemyClone, nullptr);
    EXPECT_NE(enemyClone, enemy);
    EXPECT_STREQ(enemyClone->GetName(), "Enemy(Clone)");
    // Only the root's name gets the suffix; the children keep their names, order and local
    // positions.
    EXPECT_EQ(Shape(T(enemyClone)), "Enemy(Clone)@1(arm@2(hand@3),leg@4)");
    EXPECT_EQ(Shape(T(enemy)), sourceShape);
    // The clone lives in a hierarchy of its own, so later changes to one tree do not touch the
    // node data of the other.
    EXPECT_NE(T(enemyClone).GetHierarchy(), T(enemy).GetHierarchy());
    EXPECT_EQ(T(enemyClone).GetParent(), nullptr);

    // The first child is the arm and its first child the hand, which carries the renderer.
    GameObject* handClone = T(enemyClone).GetChild(0)->GetChild(0)->GetGameObjectPtr();
    MeshRenderer* rendererClone = handClone->QueryComponent<MeshRenderer>();
    ASSERT_NE(rendererClone, nullptr);
    EXPECT_NE(rendererClone, renderer);
    // Inside the clone set references move to the clones; outside they stay.
    EXPECT_EQ(scriptClone->m_Target.GetInstanceID(), rendererClone->GetInstanceID());
    ASSERT_EQ(rendererClone->m_Materials.size(), 1u);
    EXPECT_EQ(rendererClone->m_Materials[0].GetInstanceID(), material->GetInstanceID());
    MonoBehaviour* outwardClone = T(enemyClone).GetChild(0)->GetGameObjectPtr()->QueryComponent<MonoBehaviour>();
    ASSERT_NE(outwardClone, nullptr);
    EXPECT_EQ(outwardClone->m_Target.GetInstanceID(), material->GetInstanceID());
    EXPECT_EQ(enemyClone->GetHideFlags(), 0u);
    EXPECT_EQ(rendererClone->GetHideFlags(), 0u);
    // The remapping must be done on the copy alone: the source script still refers to the source
    // renderer.
    EXPECT_EQ(script->m_Target.GetInstanceID(), renderer->GetInstanceID());

    // The clone of a clone.
    Object* second = CloneObject(*enemyClone);
    ASSERT_NE(second, nullptr);
    // The suffix is added to whatever name the source has, so it builds up when a clone is cloned.
    EXPECT_STREQ(second->GetName(), "Enemy(Clone)(Clone)");
}

// Small hierarchies clone with scratch arrays on the stack, large ones with temporary memory: both whole.
TEST_F(CloneObjectTest, HierarchiesOfEverySizeKeepTheirShape)
{
    for (int children : {3, 260, 600})
    {
        GameObject* root = Node("root");
        // Even numbers hang under the root and odd ones under the root's latest child, so the tree
        // has both width and depth. Three nodes give "root@0(c@0(c@1),c@2)".
        for (int i = 0; i < children; ++i)
            Node("c", i % 2 ? T(root).GetChild(T(root).GetChildCount() - 1)->GetGameObjectPtr() : root, Vector3f(static_cast<float>(i), 0, 0));
        GameObject* clone = dynamic_object_cast<GameObject>(CloneObject(*root));
        ASSERT_NE(clone, nullptr) << children;
        // Cutting the first four characters removes "root" from the source's shape, and the rest
        // must follow the clone's longer name unchanged.
        EXPECT_EQ(Shape(T(clone)), "root(Clone)" + Shape(T(root)).substr(4)) << children;
        // A subtree's size counts its own root, so 3 added nodes give 4.
        EXPECT_EQ(T(clone).GetHierarchy()->subtreeSizes[T(clone).GetNodeIndex()], static_cast<uint32_t>(children + 1));
    }
}

// Game objects and transforms skip the stream copy: their settings and node state come from production.
TEST_F(CloneObjectTest, ClonesKeepSettingsAndStartAsChanged)
{
    GameObject* root = Node("root");
    root->SetLayer(8);
    root->SetTag(5);
    GameObject* idle = Node("idle", root);
    idle->SetLayer(3);
    idle->Deactivate();
    // As after a has-changed query reset the source nodes: the clone's nodes are new all the same.
    const uint64_t hasChanged = TransformChangeDispatchHasChangedSystemMask();
    // With an empty mask the loop below would clear nothing, and the two checks on the clone's
    // nodes would hold whatever their state.
    ASSERT_NE(hasChanged, 0u);
    TransformHierarchy& source = *T(root).GetHierarchy();
    // The walk starts at the root and follows the next links, so its two rounds reach the root and
    // its only child.
    for (int32_t n = T(root).GetNodeIndex(), i = 0; i < 2; ++i, n = source.nextIndices[n])
        source.changedSystems[n] &= ~hasChanged;

    GameObject* clone = dynamic_object_cast<GameObject>(CloneObject(*root));
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(T(clone).GetChildCount(), 1u);
    GameObject* idleClone = T(clone).GetChild(0)->GetGameObjectPtr();
    EXPECT_EQ(clone->GetLayer(), 8u);
    EXPECT_EQ(clone->GetTag(), 5u);
    EXPECT_TRUE(clone->IsActive());
    EXPECT_STREQ(idleClone->GetName(), "idle");
    EXPECT_EQ(idleClone->GetLayer(), 3u);
    // The child was switched off itself while its parent stayed active, so this shows that the
    // child's own setting was copied and not taken from the parent.
    EXPECT_FALSE(idleClone->IsSelfActive());
    EXPECT_FALSE(idleClone->IsActive());
    TransformHierarchy& h = *T(clone).GetHierarchy();
    EXPECT_EQ(h.changedSystems[T(clone).GetNodeIndex()] & hasChanged, hasChanged);
    EXPECT_EQ(h.changedSystems[T(idleClone).GetNodeIndex()] & hasChanged, hasChanged);
    // The summary has to carry the bits too, not just the single nodes.
    EXPECT_NE(h.changedSummary & hasChanged, 0u);
}

TEST_F(CloneObjectTest, InstantiateUnderAParentAppendsTheNewRoot)
{
    GameObject* parent = Node("parent", nullptr, Vector3f(10, 0, 0));
    Node("first", parent);
    GameObject* prefab = Node("prefab");
    Node("part", prefab, Vector3f(1, 0, 0));

    // The position is given in world space: with the parent at 10, a world x of 15 becomes the
    // local x of 5 in the expected shape.
    Object* clone = InstantiateObjectWithParent(*prefab, T(parent), Vector3f(15, 2, 0), Quaternionf(0, 0, 0, 1));
    GameObject* go = dynamic_object_cast<GameObject>(clone);
    ASSERT_NE(go, nullptr);
    ASSERT_EQ(T(parent).GetChildCount(), 2u);
    EXPECT_EQ(T(parent).GetChild(1), &T(go));
    // Under a parent the clone joins the parent's hierarchy instead of getting its own.
    EXPECT_EQ(T(go).GetHierarchy(), T(parent).GetHierarchy());
    EXPECT_EQ(Shape(T(parent)), "parent@10(first@0,prefab(Clone)@5(part@1))");
    // The four nodes are the parent, its first child, the new root and that root's part.
    EXPECT_EQ(T(parent).GetHierarchy()->UsedCount(), 4u);
    EXPECT_EQ(T(parent).GetHierarchy()->subtreeSizes[T(parent).GetNodeIndex()], 4u);

    // A sibling cloned under its own parent: the shared block grows and the source stays whole.
    Object* again = InstantiateObjectWithParent(*go, T(parent), Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1));
    ASSERT_NE(again, nullptr);
    // The new sibling stands at world x 0, which is -10 under the parent at 10. Its two nodes
    // raise the used count from 4 to 6.
    EXPECT_EQ(Shape(T(parent)), "parent@10(first@0,prefab(Clone)@5(part@1),prefab(Clone)(Clone)@-10(part@1))");
    EXPECT_EQ(T(parent).GetHierarchy()->UsedCount(), 6u);
}

// A rect transform is not a plain transform: its own stored state (anchors, size, pivot) is copied into
// the clone, while the hierarchy production alone places plain transforms.
TEST_F(CloneObjectTest, RectTransformsKeepTheirRectState)
{
    // The panel is put together by hand because the node helper would give it a plain transform.
    GameObject* panel = ObjectProduce<GameObject>();
    panel->SetName("panel");
    RectTransform* rect = ObjectProduce<RectTransform>();
    panel->AddComponentAtFront(rect);
    panel->Activate();
    rect->SetAnchorMin(Vector2f(0.1f, 0.2f));
    rect->SetAnchorMax(Vector2f(0.7f, 0.9f));
    rect->SetSizeDelta(Vector2f(30, 40));
    rect->SetPivot(Vector2f(0, 1));
    // The plain child puts both kinds of transform in one hierarchy, so a single clone has to
    // handle the two together.
    Node("label", panel, Vector3f(2, 0, 0));

    GameObject* clone = dynamic_object_cast<GameObject>(InstantiateObject(*panel, Vector3f(5, 6, 0), Quaternionf(0, 0, 0, 1)));
    ASSERT_NE(clone, nullptr);
    // The query asks for the base class, so the cast is what proves that the clone's transform is
    // still a rect transform.
    RectTransform* cloneRect = dynamic_object_cast<RectTransform>(clone->QueryComponent<Transform>());
    ASSERT_NE(cloneRect, nullptr);
    EXPECT_NE(cloneRect, rect);
    EXPECT_EQ(cloneRect->GetAnchorMin(), Vector2f(0.1f, 0.2f));
    EXPECT_EQ(cloneRect->GetAnchorMax(), Vector2f(0.7f, 0.9f));
    EXPECT_EQ(cloneRect->GetSizeDelta(), Vector2f(30, 40));
    EXPECT_EQ(cloneRect->GetPivot(), Vector2f(0, 1));
    // The clone is a root, so its local x is the requested world x of 5, whatever anchors were
    // copied. The child keeps its local 2.
    EXPECT_EQ(Shape(*cloneRect), "panel(Clone)@5(label@2)");
    EXPECT_EQ(cloneRect->GetParent(), nullptr);
    EXPECT_EQ(rect->GetChildCount(), 1u);
}

TEST_F(CloneObjectTest, ParentBeingDestroyedGivesARootClone)
{
    GameObject* parent = Node("parent");
    GameObject* prefab = Node("prefab");
    // This only marks the parent as being destroyed; it still exists, so its transform can be
    // passed as the parent below.
    parent->WillDestroyGameObject();
    LogCapture log;
    Object* clone = InstantiateObjectWithParent(*prefab, T(parent), Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Cannot instantiate objects with a parent which is being destroyed. New object will be created without a parent.");
    EXPECT_EQ(log.Messages()[0].line, 420);
    EXPECT_EQ(log.Messages()[0].instanceID, parent->GetInstanceID());
    // The refused parent does not make the call fail: a clone is still returned, as a root.
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(T(static_cast<GameObject*>(clone)).GetParent(), nullptr);
    EXPECT_EQ(T(parent).GetChildCount(), 0u);
    // Already marked as being destroyed: freed here, component first.
    DestroyObjectAndFree(parent->QueryComponent<Transform>());
    DestroyObjectAndFree(parent);
}

TEST_F(CloneObjectTest, LooseObjectsAreCopiedAndWoken)
{
    TestReferrer* source = ObjectProduce<TestReferrer>();
    source->SetName("referrer");
    source->m_Number = 42;
    // The object refers to itself, the smallest case of a reference inside the cloned set: the
    // clone must refer to itself and not to the source.
    source->m_Target = PPtr<Object>(source);
    Material* material = ObjectProduce<Material>();
    source->m_Weak = PPtr<Object>(material);
    // The list is static and may hold entries from producing the source or from earlier tests, so
    // it is emptied just before cloning.
    TestReferrer::s_AwakeOrder.clear();

    TestReferrer* clone = dynamic_object_cast<TestReferrer>(CloneObject(*source));
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->GetName(), "referrer(Clone)");
    EXPECT_EQ(clone->m_Number, 42);
    EXPECT_EQ(clone->m_Target.GetInstanceID(), clone->GetInstanceID());
    EXPECT_EQ(clone->m_Weak.GetInstanceID(), material->GetInstanceID());
    // Exactly one entry is expected: the clone is woken once, and the source is not woken again.
    EXPECT_EQ(TestReferrer::s_AwakeOrder, (std::vector<int32_t>{clone->GetInstanceID()}));
}
} // namespace
