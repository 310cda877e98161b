/*
 * Checks that parent links, child lists and the shared node block of a transform tree stay in
 * agreement through reparenting, loading, repair and destruction. Most tests build a small tree,
 * change it, and then run a consistency check over the block next to checks of names, counts and
 * messages. Damaged data is imitated by writing parent and child links directly, past the normal
 * reparenting path, before an awake or a consistency check is asked to mend it. Messages reach a
 * shared list through listener components, so tests clear that list after building their objects.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/RecordingTransfer.h"
#include "Runtime/Objects/Transform/Tests/TransformTestSupport.h"

namespace
{
// Goes through GetGameObject, so each child must have one; transforms made bare with ObjectProduce
// cannot be listed this way.
std::vector<std::string> ChildNames(Transform& t)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < t.GetChildCount(); ++i)
        names.push_back(t.GetChild(i)->GetGameObject().GetName());
    return names;
}

// Transforms as a load makes them: persistent, not yet woken, their links set by the caller.
std::vector<Transform*> MakeLoadedTransforms(size_t count)
{
    std::vector<Transform*> t;
    for (size_t i = 0; i < count; ++i)
    {
        // These have no game object and no links yet. The caller writes the links raw, so they can
        // contradict each other as stored data may.
        t.push_back(ObjectProduce<Transform>());
        t.back()->SetIsPersistent(true);
    }
    return t;
}

// Leaves first: each takes itself out of its parent's list and block.
void DestroyLeavesFirst(std::vector<Transform*>& t)
{
    // The scan starts over after each removal, since erasing shifts the indices. It ends only if
    // the links form trees: on a loop no transform is ever without children and the outer loop
    // would not stop, so loops must be cut before this is called.
    while (!t.empty())
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i]->GetChildCount() == 0)
            {
                DestroyObjectAndFree(t[i]);
                t.erase(t.begin() + i);
                break;
            }
}
} // namespace

// A lone transform is a root: it sits at node 0 of a block with room for just itself and is listed
// in the active scene, whose handle is 7 here.
TEST_F(TransformTest, NewTransformBuildsItsOwnBlockAndJoinsTheActiveScene)
{
    GameObject* go = MakeTransformObject("a");
    Transform& t = T(go);
    ASSERT_TRUE(HierarchyIsConsistent(t));
    EXPECT_EQ(t.GetNodeIndex(), 0);
    EXPECT_EQ(t.GetHierarchy()->capacity, 1u);
    EXPECT_EQ(SceneOf(t), &g_SceneA);
    EXPECT_EQ(GameObjectGetSceneHandle(*go), 7);
    EXPECT_EQ(TransformGetLocalScale(t), Vector3f::one);
    EXPECT_EQ(TransformGetLocalRotation(t), Quaternionf::identity);
}

TEST_F(TransformTest, ReparentingKeepsEveryBlockConsistent)
{
    // a(b(c), d) and a separate root e(f): moves within one block, across blocks, to and from roots.
    GameObject* a = MakeTransformObject("a");
    GameObject* b = MakeTransformObject("b", &T(a));
    MakeTransformObject("c", &T(b));
    GameObject* d = MakeTransformObject("d", &T(a));
    GameObject* e = MakeTransformObject("e");
    GameObject* f = MakeTransformObject("f", &T(e));
    ASSERT_TRUE(HierarchyIsConsistent(T(a)));
    ASSERT_TRUE(HierarchyIsConsistent(T(e)));
    // Only roots belong to a scene directly; a child has no scene entry of its own.
    EXPECT_TRUE(SceneOf(T(b)) == nullptr);

    struct Move
    {
        GameObject* child;
        GameObject* parent;
        const char* expectAChildren;
    };
    // Each move starts from the result of the one before. The tree goes a(d(b(c))), then a and
    // d(b(c)), then d(b(c), e(f)), then a(f) with d(b(c), e), and ends as a(f, d(b(c), e)).
    const Move moves[] = {
        {b, d, "d"},      // same block, deeper
        {d, nullptr, ""}, // subtree becomes a root
        {e, d, ""},       // a root joins another block
        {f, a, "f"},      // across blocks with a parent
        {d, a, "f,d"},    // a root with a subtree joins
    };
    for (const Move& m : moves)
    {
        SCOPED_TRACE(m.child->GetName());
        ASSERT_TRUE(TransformSetParent(T(m.child), m.parent ? &T(m.parent) : nullptr, 0));
        EXPECT_TRUE(HierarchyIsConsistent(T(a)));
        EXPECT_TRUE(HierarchyIsConsistent(T(m.child)));
        std::string names;
        for (const std::string& n : ChildNames(T(a)))
            names += (names.empty() ? "" : ",") + n;
        EXPECT_EQ(names, m.expectAChildren);
        // Compares two truths: a moved transform is in the scene exactly when it was given no
        // parent.
        EXPECT_EQ(m.parent == nullptr, SceneOf(T(m.child)) == &g_SceneA);
    }
    // After the last move all six transforms share one block and a is the only root left, so the
    // scene must have dropped d and e.
    EXPECT_EQ(T(a).GetHierarchy(), T(e).GetHierarchy());
    EXPECT_EQ(TransformCountSubtree(T(a)), 6);
    EXPECT_EQ(g_SceneA.roots, std::vector<Transform*>{&T(a)});
}

TEST_F(TransformTest, WorldValuesStayWhenAskedAndLocalValuesOtherwise)
{
    GameObject* p = MakeTransformObject("p");
    TransformSetLocalPosition(T(p), Vector3f(10, 0, 0));
    // A quarter turn about z. To keep c at (1, 2, 3), its offset (-9, 2, 3) from p is turned back
    // to (2, 9, 3) and divided by the scale of 2, which gives the local position (1, 4.5, 1.5).
    TransformSetLocalRotation(T(p), Quaternionf(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)));
    TransformSetLocalScale(T(p), Vector3f(2, 2, 2));
    GameObject* c = MakeTransformObject("c");
    TransformSetLocalPosition(T(c), Vector3f(1, 2, 3));

    ASSERT_TRUE(TransformSetParent(T(c), &T(p), kWorldPositionStays));
    ExpectNear(TransformGetWorldPosition(T(c)), Vector3f(1, 2, 3));
    ExpectNear(TransformGetLossyScale(T(c)), Vector3f::one);
    ExpectNear(TransformGetLocalPosition(T(c)), Vector3f(1.0f, 4.5f, 1.5f));

    // Now the local values are kept instead, so without a parent the same numbers become the world
    // position and c jumps.
    ASSERT_TRUE(TransformSetParent(T(c), nullptr, kLocalPositionStays));
    ExpectNear(TransformGetWorldPosition(T(c)), Vector3f(1.0f, 4.5f, 1.5f));
}

TEST_F(TransformTest, RefusedReparentingChangesNothing)
{
    GameObject* a = MakeTransformObject("a", nullptr, true);
    GameObject* b = MakeTransformObject("b", &T(a), true);
    GameObject* c = MakeTransformObject("c", &T(b), true);
    g_Received.clear();
    LogCapture log;

    // Asking for the present parent counts as success but does no work. Making a transform its own
    // parent or putting it under its descendant c returns false, without a log entry or a message.
    EXPECT_TRUE(TransformSetParent(T(b), &T(a), kWorldPositionStays)); // already its parent
    EXPECT_FALSE(TransformSetParent(T(a), &T(a), 0));
    EXPECT_FALSE(TransformSetParent(T(a), &T(c), 0));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_TRUE(g_Received.empty());
    EXPECT_EQ(T(c).GetParent(), &T(b));
    EXPECT_TRUE(HierarchyIsConsistent(T(a)));
}

TEST_F(TransformTest, ReparentingSendsItsMessagesInOrder)
{
    GameObject* a = MakeTransformObject("a", nullptr, true);
    GameObject* b = MakeTransformObject("b", nullptr, true);
    GameObject* c = MakeTransformObject("c", &T(a), true);
    MakeTransformObject("d", &T(c), true);
    g_Received.clear();
    ASSERT_TRUE(TransformSetParent(T(c), &T(b), 0));
    // The whole subtree hears the warning before anything changes, then the change, then the new
    // parentage; the old parent a and the new parent b are told last, in that order. The flags
    // combine position 0x01, rotation 0x02, scale 0x08 and 0x80 for the reparent; d adds 0x10
    // because the change came from above it.
    const std::vector<ReceivedMessage> expected = {
        {"c", "OnBeforeTransformParentChanged", 0},
        {"d", "OnBeforeTransformParentChanged", 0},
        {"c", "OnTransformChanged", 0x8B},
        {"d", "OnTransformChanged", 0x9B},
        {"c", "OnTransformParentChanged", 0},
        {"d", "OnTransformParentChanged", 0},
        {"a", "OnTransformChildrenChanged", 0},
        {"b", "OnTransformChildrenChanged", 0},
    };
    EXPECT_EQ(g_Received, expected);
}

TEST_F(TransformTest, GrowingByDoublingKeepsWorldPositions)
{
    GameObject* parent = MakeTransformObject("parent");
    TransformSetLocalPosition(T(parent), Vector3f(5, 5, 5));
    // An uneven scale makes the kept world position depend on correct conversion per axis. Child
    // 199 ends up with local x = (199 - 5) / 2 = 97 and local z = (1 - 5) / 0.5 = -8.
    TransformSetLocalScale(T(parent), Vector3f(2, 1, 0.5f));
    std::vector<GameObject*> children;
    for (int i = 0; i < 200; ++i)
    {
        GameObject* child = MakeTransformObject("child");
        TransformSetLocalPosition(T(child), Vector3f(float(i), float(-i), 1));
        children.push_back(child);
    }
    std::vector<uint32_t> capacities;
    for (GameObject* child : children)
    {
        // Records only the steps at which the block was replaced. Read afresh on each turn,
        // because growing can give the parent another block.
        const uint32_t before = T(parent).GetHierarchy()->capacity;
        ASSERT_TRUE(TransformSetParent(T(child), &T(parent), kWorldPositionStays));
        if (T(parent).GetHierarchy()->capacity != before)
            capacities.push_back(T(parent).GetHierarchy()->capacity);
    }
    // used + extra doubles: 1+1 -> 4, 4+1 -> 10, 10+1 -> 22 ...
    EXPECT_EQ(capacities, (std::vector<uint32_t>{4, 10, 22, 46, 94, 190, 382}));
    ASSERT_TRUE(HierarchyIsConsistent(T(parent)));
    for (int i = 0; i < 200; ++i)
        ExpectNear(TransformGetWorldPosition(T(children[size_t(i)])), Vector3f(float(i), float(-i), 1), 1e-3f);
}

TEST_F(TransformTest, SettersCompareBeforeTheyMarkOrSend)
{
    GameObject* a = MakeTransformObject("a", nullptr, true);
    MakeTransformObject("b", &T(a), true);
    g_Received.clear();

    // These equal the values a new transform starts with, so all three setters must stay silent.
    TransformSetLocalPosition(T(a), Vector3f::zero);
    TransformSetLocalRotation(T(a), Quaternionf::identity);
    TransformSetLocalScale(T(a), Vector3f::one);
    EXPECT_TRUE(g_Received.empty());

    TransformSetLocalPosition(T(a), Vector3f(1, 0, 0));
    TransformSetLocalScale(T(a), Vector3f(2, 2, 2));
    // A rotation of zero length cannot be normalised and is stored as the identity, and (0, 0, 0,
    // 2) normalises to the identity. Both match what is already there, which is why the expected
    // list holds no rotation message.
    TransformSetLocalRotation(T(a), Quaternionf(0, 0, 0, 0));
    EXPECT_EQ(TransformGetLocalRotation(T(a)), Quaternionf::identity);
    TransformSetLocalRotation(T(a), Quaternionf(0, 0, 0, 2));
    EXPECT_EQ(TransformGetLocalRotation(T(a)), Quaternionf::identity);
    const std::vector<ReceivedMessage> expected = {
        {"a", "OnTransformChanged", 0x01},
        {"b", "OnTransformChanged", 0x11},
        {"a", "OnTransformChanged", 0x0B},
        {"b", "OnTransformChanged", 0x1B},
    };
    EXPECT_EQ(g_Received, expected);

    // A NaN never compares equal, so it is always a change.
    g_Received.clear();
    const float nan = std::nanf("");
    TransformSetLocalPosition(T(a), Vector3f(nan, 0, 0));
    // Setting the same NaN again still sends: two calls to two listeners make four messages.
    TransformSetLocalPosition(T(a), Vector3f(nan, 0, 0));
    EXPECT_EQ(g_Received.size(), 4u);
}

TEST_F(TransformTest, PendingChangesAreDeliveredOnce)
{
    GameObject* a = MakeTransformObject("a", nullptr, true);
    GameObject* b = MakeTransformObject("b", &T(a), true);
    g_Received.clear();
    // In spite of their names, these two calls send nothing; they only add to the flags waiting on
    // b's node, 0x01 for position and 0x08 for scale.
    TransformSetLocalPositionAndNotify(T(b), Vector3f(1, 1, 1), 0);
    TransformSetLocalScaleAndNotify(T(b), Vector3f(3, 3, 3), 0);
    EXPECT_TRUE(g_Received.empty());
    // The flags waiting in the subtree go out in a single message with the caller's 0x40 added:
    // 0x01 | 0x08 | 0x40 = 0x49. Nothing is waiting on a itself, so it hears nothing, and the
    // second call finds the flags already cleared.
    TransformSendPendingChanges(T(a), 0x40);
    EXPECT_EQ(g_Received, (std::vector<ReceivedMessage>{{"b", "OnTransformChanged", 0x49}}));
    g_Received.clear();
    TransformSendPendingChanges(T(a), 0);
    EXPECT_TRUE(g_Received.empty());
}

TEST_F(TransformTest, SiblingOrder)
{
    GameObject* p = MakeTransformObject("p", nullptr, true);
    GameObject* a = MakeTransformObject("a", &T(p));
    GameObject* b = MakeTransformObject("b", &T(p));
    MakeTransformObject("b1", &T(b));
    GameObject* c = MakeTransformObject("c", &T(p));
    g_Received.clear();

    TransformSetSiblingIndex(T(a), 0, true); // already first: nothing at all
    EXPECT_TRUE(g_Received.empty());
    // An index past the end is brought down to the last slot, so 0x7fffffff simply means last.
    TransformSetSiblingIndex(T(c), 0x7fffffff, true); // already last: order kept, still notified
    EXPECT_EQ(ChildNames(T(p)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(g_Received, (std::vector<ReceivedMessage>{{"p", "OnTransformChildrenChanged", 0}}));

    // b has a child, so its subtree has to move with it in the block's order and not just in the
    // child list; the consistency checks cover that.
    TransformSetSiblingIndex(T(b), 0x7fffffff, true);
    EXPECT_EQ(ChildNames(T(p)), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_TRUE(HierarchyIsConsistent(T(p)));
    TransformSetSiblingIndex(T(b), 0, true);
    EXPECT_EQ(ChildNames(T(p)), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(HierarchyIsConsistent(T(p)));
}

TEST_F(TransformTest, ReparentingDuringActivationIsRefused)
{
    GameObject* p = MakeTransformObject("p");
    GameObject* c = MakeTransformObject("c", &T(p), true);
    // Static so that the callback, a lambda without captures, can reach it. It starts as true, so
    // a callback that never ran would fail the check below.
    static bool s_Result;
    s_Result = true;
    // The child's components are deactivated while the parent deactivates its children.
    ChangeListener::s_OnDeactivate = [](ChangeListener* listener) { s_Result = TransformSetParent(*listener->GetGameObject().QueryComponent<Transform>(), nullptr, 0); };
    LogCapture log;
    p->Deactivate(0);
    // The hook is shared by all listeners and must be cleared before other objects are
    // deactivated, the fixture's own clean-up included.
    ChangeListener::s_OnDeactivate = nullptr;
    EXPECT_FALSE(s_Result);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Cannot change GameObject hierarchy while activating or deactivating the parent.");
    EXPECT_EQ(log.Messages()[0].instanceID, T(c).GetInstanceID());
    EXPECT_EQ(T(c).GetParent(), &T(p));
    EXPECT_TRUE(HierarchyIsConsistent(T(p)));
}

TEST_F(TransformTest, CheckConsistencyRepairsTheChildList)
{
    GameObject* p = MakeTransformObject("p");
    GameObject* c = MakeTransformObject("c", &T(p));
    GameObject* stranger = MakeTransformObject("s");
    dynamic_array<ImmediatePtr<Transform>>& children = T(p).GetChildrenInternal();
    // The list becomes c, c, null, c, s. Only the first link to c is valid; the stranger has no
    // parent, which also counts as not being a child of p.
    children.push_back(ImmediatePtr<Transform>(&T(c)));
    children.push_back(ImmediatePtr<Transform>(nullptr));
    children.push_back(ImmediatePtr<Transform>(&T(c)));
    children.push_back(ImmediatePtr<Transform>(&T(stranger)));

    LogCapture log;
    T(p).CheckConsistency();
    std::vector<std::pair<std::string, int32_t>> reports;
    for (const CapturedLogMessage& m : log.Messages())
        reports.emplace_back(m.message, m.instanceID);
    // Repairs are reported in list order. The two extra links to c give one report between them,
    // and the empty link is reported against p because there is no child to name.
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, int32_t>>{
                           {"CheckConsistency: Transform child is linked multiple times to parent; removed extraneous links from parent", T(c).GetInstanceID()},
                           {"CheckConsistency: Transform child can't be loaded", T(p).GetInstanceID()},
                           {"CheckConsistency: Transform child has another parent", T(stranger).GetInstanceID()},
                       }));
    EXPECT_EQ(ChildNames(T(p)), std::vector<std::string>{"c"});

    // Non-finite values become 0; a tiny rotation becomes the identity.
    T(c).SetStagedValues(Vector3f(std::nanf(""), INFINITY, 1), Quaternionf(0, 0, 0, 1e-6f), Vector3f(1, -INFINITY, 1));
    // The check works on the staged values, not on the ones in the block. Each bad component is
    // replaced alone, so the finite ones beside it are kept.
    T(c).CheckConsistency();
    EXPECT_EQ(T(c).GetStagedPosition(), Vector3f(0, 0, 1));
    EXPECT_EQ(T(c).GetStagedScale(), Vector3f(1, 0, 1));
    EXPECT_EQ(T(c).GetStagedRotation(), Quaternionf::identity);
}

// Damaged data can store a parent chain that comes back to where it started; the check cuts it at the
// transform it finds on the loop, which then stands at the top.
TEST_F(TransformTest, CheckConsistencyCutsAParentChainThatLoopsBack)
{
    GameObject* a = MakeTransformObject("a");
    GameObject* b = MakeTransformObject("b", &T(a));
    GameObject* c = MakeTransformObject("c", &T(b));
    // Closes the loop a to c to b and back to a by writing the raw links. The reparenting function
    // would refuse this, since c lies below a.
    T(a).SetParentInternal(&T(c));
    T(c).GetChildrenInternal().push_back(ImmediatePtr<Transform>(&T(a)));

    LogCapture log;
    // The check runs on b, so b is the one that loses its parent. Walking up from a then passes c
    // and ends at b, and a no longer lists b as its child.
    T(b).CheckConsistency();
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "CheckConsistency: Transform parent chain leads back to itself; detached from its parent");
    EXPECT_EQ(log.Messages()[0].instanceID, T(b).GetInstanceID());
    EXPECT_EQ(T(b).GetParent(), nullptr);
    EXPECT_EQ(T(a).GetChildCount(), 0u);
    EXPECT_EQ(&TransformGetRoot(T(a)), &T(b));
    EXPECT_EQ(ChildNames(T(b)), std::vector<std::string>{"c"});

    // A loop above a transform is left to the transforms on it.
    GameObject* d = MakeTransformObject("d", &T(a));
    T(b).SetParentInternal(&T(a));
    T(a).GetChildrenInternal().push_back(ImmediatePtr<Transform>(&T(b)));
    LogCapture quiet;
    // d hangs below the loop without being part of it. Its walk upwards must still come to an end,
    // but it finds nothing of its own to cut and reports nothing.
    T(d).CheckConsistency();
    EXPECT_EQ(quiet.Count(), 0u);
    EXPECT_EQ(T(d).GetParent(), &T(a));
    T(a).CheckConsistency();
    EXPECT_EQ(T(a).GetParent(), nullptr);
}

// Loaded transforms wake unchecked and their first wake builds the hierarchy up to the root: a stored loop
// anywhere above is cut at the first transform on it, which then stands at the top.
TEST_F(TransformTest, AwakeAfterLoadCutsAParentLoopOnTheWayUp)
{
    struct Case
    {
        const char* name;
        std::vector<int> parents; // index of each transform's parent; -1 for none
        int woken;
        int cut;
    };
    // In the first case 0 leads to 1, 2, 3 and back to 1. The walk from 0 first meets the loop at
    // 1, so 1 is detached and becomes the root, with 0 and 3 below it and 2 below 3.
    const Case cases[] = {
        {"loop above", {1, 2, 3, 1}, 0, 1},
        {"loop through the woken one", {1, 2, 0}, 1, 1},
        {"its own parent", {0}, 0, 0},
        {"no loop", {1, -1}, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Transform*> t = MakeLoadedTransforms(c.parents.size());
        for (size_t i = 0; i < t.size(); ++i)
            if (c.parents[i] >= 0)
            {
                // Both directions are written, so the stored links agree with each other and the
                // loop is the only thing wrong.
                t[i]->SetParentInternal(t[c.parents[i]]);
                t[c.parents[i]]->GetChildrenInternal().push_back(ImmediatePtr<Transform>(t[i]));
            }

        LogCapture log;
        t[c.woken]->AwakeFromLoad(kDidLoadThreaded);
        if (c.cut < 0)
        {
            EXPECT_EQ(log.Count(), 0u);
            EXPECT_EQ(&TransformGetRoot(*t[c.woken]), t[1]);
        }
        else
        {
            ASSERT_EQ(log.Count(), 1u);
            EXPECT_EQ(log.Messages()[0].message, "Transform parent chain leads back to itself; detached from its parent");
            EXPECT_EQ(log.Messages()[0].instanceID, t[c.cut]->GetInstanceID());
            EXPECT_EQ(t[c.cut]->GetParent(), nullptr);
            EXPECT_EQ(&TransformGetRoot(*t[c.woken]), t[c.cut]);
            // The slot search returns the child count when it finds nothing, so this says that no
            // transform still lists the one that was cut off.
            for (Transform* other : t)
                EXPECT_EQ(TransformFindChildSlot(*other, t[c.cut]), other->GetChildCount());
        }
        EXPECT_TRUE(HierarchyIsConsistent(*t[c.woken]));
        // Used nodes and the size of the tree must match: a transform walked twice would make the
        // first larger, and one left out would make it smaller.
        EXPECT_EQ(t[c.woken]->GetHierarchy()->UsedCount(), static_cast<uint32_t>(TransformCountSubtree(TransformGetRoot(*t[c.woken]))));

        // Relies on the loop having been cut above; with it still in place there would be no leaf
        // to start from.
        DestroyLeavesFirst(t);
    }
}

// The build after load also walks down the child lists: a stored link to a child that names another
// parent (a link back to an ancestor among them) is dropped, so neither this walk nor a later one loops.
TEST_F(TransformTest, AwakeAfterLoadDropsChildLinksThatDoNotMatchTheChildsParent)
{
    struct Case
    {
        const char* name;
        std::vector<int> parents;               // index of each transform's parent; -1 for none
        std::vector<std::vector<int>> children; // stored child lists
        int woken;
        int lister;
        int dropped;
    };
    // In the last case 0 and 1 are both roots and both list 2, whose parent is 1. Waking 0 drops
    // its link to 2, while the matching link held by 1 has to stay.
    const Case cases[] = {
        {"child lists its parent", {-1, 0}, {{1}, {0}}, 1, 1, 0},
        {"lists itself", {-1}, {{0}}, 0, 0, 0},
        {"grandchild lists the root", {-1, 0, 1}, {{1}, {2}, {0}}, 2, 2, 0},
        {"lists another tree's child", {-1, -1, 1}, {{2}, {2}, {}}, 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Transform*> t = MakeLoadedTransforms(c.parents.size());
        for (size_t i = 0; i < t.size(); ++i)
        {
            // Parents and child lists are written from separate tables, so that they can disagree.
            // An awake has to go by the child's own parent link when they do.
            if (c.parents[i] >= 0)
                t[i]->SetParentInternal(t[c.parents[i]]);
            for (int child : c.children[i])
                t[i]->GetChildrenInternal().push_back(ImmediatePtr<Transform>(t[child]));
        }

        LogCapture log;
        // Only one transform is woken, and the stray link may sit further down or on another
        // branch than the transform that is reported. The report names the child whose link was
        // dropped, not the one that listed it.
        t[c.woken]->AwakeFromLoad(kDidLoadThreaded);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message, "Transform child has another parent");
        EXPECT_EQ(log.Messages()[0].instanceID, t[c.dropped]->GetInstanceID());
        EXPECT_EQ(TransformFindChildSlot(*t[c.lister], t[c.dropped]), t[c.lister]->GetChildCount());
        EXPECT_TRUE(HierarchyIsConsistent(*t[c.woken]));
        EXPECT_EQ(t[c.woken]->GetHierarchy()->UsedCount(), static_cast<uint32_t>(TransformCountSubtree(TransformGetRoot(*t[c.woken]))));

        // Every tree gets its block before the teardown.
        for (Transform* each : t)
            each->AwakeFromLoad(kDidLoadThreaded);
        DestroyLeavesFirst(t);
    }
}

// A child its parent lists twice would take two nodes in the block; once destroyed, one of them would
// still point at it when the next rebuild checks the old block.
TEST_F(TransformTest, AwakeAfterLoadDropsASecondLinkToTheSameChild)
{
    struct Case
    {
        const char* name;
        size_t siblings;     // children of the root besides the repeated one
        size_t firstSlot;    // where the repeated child is listed, and again
        size_t secondSlot;
    };
    // A list has siblings + 2 slots. For the case named apart these are the repeated child, two
    // others, the repeated child again and the last other. Both slot numbers must lie below
    // siblings + 2, or fewer than two links would be made and the others would run out.
    const Case cases[] = {
        {"adjacent", 2, 1, 2},
        {"apart", 3, 0, 3},
        {"in a long list", 40, 5, 33},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Transform* root = ObjectProduce<Transform>();
        root->SetIsPersistent(true);
        Transform* twice = ObjectProduce<Transform>();
        twice->SetIsPersistent(true);
        twice->SetParentInternal(root);
        std::vector<Transform*> others;
        for (size_t i = 0; i < c.siblings; ++i)
        {
            others.push_back(ObjectProduce<Transform>());
            others.back()->SetIsPersistent(true);
            others.back()->SetParentInternal(root);
        }
        size_t next = 0;
        for (size_t slot = 0; slot < c.siblings + 2; ++slot)
            root->GetChildrenInternal().push_back(
                ImmediatePtr<Transform>(slot == c.firstSlot || slot == c.secondSlot ? twice : others[next++]));

        LogCapture log;
        root->AwakeFromLoad(kDidLoadThreaded);
        // Checked without stopping, so the destroy and rebuild below still run on unmended builds.
        EXPECT_EQ(log.Count(), 1u);
        if (log.Count() == 1u)
        {
            EXPECT_EQ(log.Messages()[0].message, "Transform child is linked multiple times to parent; removed extraneous links from parent");
            EXPECT_EQ(log.Messages()[0].instanceID, twice->GetInstanceID());
        }
        EXPECT_EQ(root->GetChildCount(), c.siblings + 1);
        // The first link is the one that stays, so the order of the list up to the second link
        // does not change.
        EXPECT_EQ(root->GetChildrenInternal()[c.firstSlot].Get(), twice);
        EXPECT_TRUE(HierarchyIsConsistent(*root));
        // The root, the repeated child once and its siblings. A second node for the repeated child
        // would make this one higher.
        EXPECT_EQ(root->GetHierarchy()->UsedCount(), static_cast<uint32_t>(c.siblings + 2));

        // The children are woken before one of them is destroyed, so the destruction runs on
        // transforms that have been through their own awake.
        twice->AwakeFromLoad(kDidLoadThreaded);
        for (Transform* each : others)
            each->AwakeFromLoad(kDidLoadThreaded);
        DestroyObjectAndFree(twice);
        EXPECT_EQ(root->GetChildCount(), c.siblings);
        // The rebuild goes through the old block, which by now must hold no node that still names
        // the destroyed child.
        TransformRebuildHierarchy(*root);
        EXPECT_TRUE(HierarchyIsConsistent(*root));
        EXPECT_EQ(root->GetHierarchy()->UsedCount(), static_cast<uint32_t>(c.siblings + 1));

        // The children go before the root, because each takes itself out of the root's list as it
        // is destroyed.
        for (Transform* each : others)
            DestroyObjectAndFree(each);
        DestroyObjectAndFree(root);
    }
}

// Each letter of a layout is one child of the root (the letters after them pad the list); a child linked
// several times keeps its first link and is reported once, where that link stands, on either road.
TEST_F(TransformTest, AwakeAfterLoadReportsEachRepeatedChildOnce)
{
    struct Case
    {
        const char* layout;
        size_t padding;    // distinct children appended after the layout
        const char* kept;  // the layout's letters left, in order
        const char* reported;
    };
    // For ABACBA the first links are A, B and C in slots 0, 1 and 3. The links in slots 2, 4 and 5
    // are dropped, and A and B are each reported once although A had two extra links.
    const Case cases[] = {
        {"AAA", 0, "A", "A"},
        {"ABACBA", 0, "ABC", "AB"},
        {"AAA", 30, "A", "A"},
        {"ABACBA", 30, "ABC", "AB"},
        {"ABCDA", 20, "ABCD", "A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.layout) + " padded by " + std::to_string(c.padding));
        Transform* root = ObjectProduce<Transform>();
        root->SetIsPersistent(true);
        std::map<char, Transform*> byLetter;
        std::vector<Transform*> all;
        // Sets only the parent link and leaves the root's list to the caller, since one child may
        // be listed several times. New children are kept in creation order in all.
        auto make = [&]() {
            Transform* t = ObjectProduce<Transform>();
            t->SetIsPersistent(true);
            t->SetParentInternal(root);
            all.push_back(t);
            return t;
        };
        for (const char* l = c.layout; *l; ++l)
        {
            if (!byLetter.count(*l))
                byLetter[*l] = make();
            root->GetChildrenInternal().push_back(ImmediatePtr<Transform>(byLetter[*l]));
        }
        // With padding the list is long; the last padding child also repeats the first letter at the far end.
        for (size_t i = 0; i < c.padding; ++i)
            root->GetChildrenInternal().push_back(ImmediatePtr<Transform>(make()));
        // With 30 padding children ABACBA becomes a list of 6 + 30 + 1 = 37 links, and the last
        // one names A again. It must not cause another report.
        if (c.padding)
            root->GetChildrenInternal().push_back(ImmediatePtr<Transform>(byLetter[c.layout[0]]));

        LogCapture log;
        root->AwakeFromLoad(kDidLoadThreaded);
        ASSERT_EQ(log.Count(), std::strlen(c.reported));
        for (size_t i = 0; i < log.Count(); ++i)
        {
            // Reports follow the order of the first links, not the order in which the repeats turn
            // up, so the letters can be compared one by one.
            EXPECT_EQ(log.Messages()[i].message, "Transform child is linked multiple times to parent; removed extraneous links from parent");
            EXPECT_EQ(log.Messages()[i].instanceID, byLetter[c.reported[i]]->GetInstanceID());
        }
        const size_t keptLetters = std::strlen(c.kept);
        ASSERT_EQ(root->GetChildCount(), keptLetters + c.padding);
        for (size_t i = 0; i < keptLetters; ++i)
            EXPECT_EQ(root->GetChildrenInternal()[i].Get(), byLetter[c.kept[i]]);
        // The letters were made first, so the padding children start at index byLetter.size() in
        // all. This shows that dropping repeats closes the gaps without reordering the rest.
        for (size_t i = 0; i < c.padding; ++i)
            EXPECT_EQ(root->GetChildrenInternal()[keptLetters + i].Get(), all[byLetter.size() + i]);
        EXPECT_TRUE(HierarchyIsConsistent(*root));
        EXPECT_EQ(root->GetHierarchy()->UsedCount(), static_cast<uint32_t>(all.size() + 1));

        for (Transform* each : all)
            DestroyObjectAndFree(each);
        DestroyObjectAndFree(root);
    }
}

TEST_F(TransformTest, StoredFieldsAndRoundTrip)
{
    GameObject* p = MakeTransformObject("p");
    GameObject* c = MakeTransformObject("c", &T(p));
    TransformSetLocalPosition(T(c), Vector3f(1, 2, 3));

    RecordingDescriber describe;
    T(c).Transfer(describe);
    // The order of the fields is part of the stored layout: rotation comes before position, and
    // the parent link follows the child list. A changed order or type would no longer match data
    // written this way.
    EXPECT_EQ(describe.Describe(),
        "m_GameObject PPtr<GameObject> meta=65\n"
        "  m_FileID int meta=1\n"
        "  m_PathID SInt64 meta=1\n"
        "m_LocalRotation Quaternionf\n  x float\n  y float\n  z float\n  w float\n"
        "m_LocalPosition Vector3f\n  x float\n  y float\n  z float\n"
        "m_LocalScale Vector3f\n  x float\n  y float\n  z float\n"
        "m_Children vector meta=65\n"
        "  Array Array meta=65\n"
        "    size int meta=65\n"
        "    data PPtr<Transform> meta=65\n"
        "      m_FileID int meta=1\n"
        "      m_PathID SInt64 meta=1\n"
        "m_Father PPtr<Transform> meta=1\n"
        "  m_FileID int meta=1\n"
        "  m_PathID SInt64 meta=1\n");

    // The staging copy is refreshed from the block before writing.
    RecordingWriter writer;
    T(c).Transfer(writer);
    Transform* copy = ObjectProduce<Transform>();
    RecordingReader reader;
    reader.bytes = writer.bytes;
    copy->Transfer(reader);
    // Reading has to use up exactly the bytes that were written; anything left over would mean
    // that the reading and writing paths disagree on a field.
    EXPECT_EQ(reader.readPosition, writer.bytes.size());
    // The values arrive in the staging copy. Reading sets copy's parent link to p, but p does not
    // list copy among its children.
    EXPECT_EQ(copy->GetStagedPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(copy->GetParent(), &T(p));

    RecordingDescriber flat(kTransferLeaveOutHierarchy);
    copy->Transfer(flat);
    EXPECT_EQ(flat.Describe().find("m_Children"), std::string::npos);
    // The one-sided link to p is cleared first, because a transform destroyed while linked tries
    // to take itself out of its parent's list.
    copy->SetParentInternal(nullptr);
    DestroyObjectAndFree(copy);
}

TEST_F(TransformTest, DetachForDestroyFreesTheSubtreeSlots)
{
    GameObject* p = MakeTransformObject("p", nullptr, true);
    GameObject* a = MakeTransformObject("a", &T(p));
    MakeTransformObject("a1", &T(a));
    MakeTransformObject("b", &T(p));
    const uint32_t capacity = T(p).GetHierarchy()->capacity;
    g_Received.clear();
    // Frees the nodes of a and a1 but destroys neither transform: a is left without a block, p
    // keeps only b, and the parent is told once.
    TransformDetachForDestroy(T(a));
    EXPECT_EQ(T(a).GetHierarchy(), nullptr);
    EXPECT_EQ(ChildNames(T(p)), std::vector<std::string>{"b"});
    EXPECT_TRUE(HierarchyIsConsistent(T(p)));
    // The block does not shrink. It had room for the four transforms and now holds two, so the new
    // child n fits without growth.
    EXPECT_EQ(T(p).GetHierarchy()->capacity, capacity);
    EXPECT_EQ(g_Received, (std::vector<ReceivedMessage>{{"p", "OnTransformChildrenChanged", 0}}));
    // The freed slots are reused.
    MakeTransformObject("n", &T(p));
    EXPECT_EQ(T(p).GetHierarchy()->capacity, capacity);
    EXPECT_TRUE(HierarchyIsConsistent(T(p)));
}

TEST_F(TransformTest, LoadRepairsGiveOneTransformFirst)
{
    // Two plain transforms on a scene object: the first is kept and takes the second's children.
    GameObject* go = MakeTransformObject("go");
    Transform& first = T(go);
    Transform* second = ObjectProduce<Transform>();
    go->AddComponentInternal(second);
    GameObject* child = MakeTransformObject("child");
    TransformSetParent(T(child), second, 0);
    // Puts the added transform ahead of the one the object was made with, so position in the
    // component list and order of creation disagree. Slot 0 is read again after the merge, since
    // either of the two might have been removed.
    std::swap(go->GetComponentContainerInternal()[0], go->GetComponentContainerInternal()[1]);

    LogCapture log;
    go->CheckConsistency();
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Has("GameObject has multiple Transform components! Merged into single one."));
    ASSERT_EQ(go->GetComponentCount(), 1u);
    Transform* kept = dynamic_object_cast<Transform>(go->GetComponentAtIndex(0));
    ASSERT_TRUE(kept != nullptr);
    EXPECT_EQ(T(child).GetParent(), kept);
    EXPECT_TRUE(HierarchyIsConsistent(*kept));
    (void)first;

    // On a persistent object nothing is merged.
    GameObject* asset = MakeTransformObject("asset");
    go = asset;
    go->AddComponentInternal(ObjectProduce<Transform>());
    // Made persistent only once both transforms are in place. From then on the same check reports
    // the problem but leaves the component list at 2.
    go->SetIsPersistent(true);
    log.Clear();
    go->CheckConsistency();
    EXPECT_TRUE(log.Has("Prefab has multiple Transform components! Removing them automatically would not be safe."));
    EXPECT_EQ(go->GetComponentCount(), 2u);
    go->SetIsPersistent(false);
}

TEST_F(TransformTest, ScaleKindFollowsSignsAndTolerances)
{
    struct Case
    {
        Vector3f scale;
        TransformScaleKind kind;
    };
    // The tolerance lies between 0.00005 and 0.0002: the first still counts as equal to 1 or to
    // the other axes, the second does not. Signs come before size, so (-2, -2, 2) is not uniform
    // although all axes are equally long, and an odd count of negative axes is mirrored.
    const Case cases[] = {
        {Vector3f(1, 1, 1), kNoScaleTransform},
        {Vector3f(1.00005f, 1, 0.99995f), kNoScaleTransform},
        {Vector3f(2, 2, 2), kUniformScaleTransform},
        {Vector3f(2, 2.00005f, 2), kUniformScaleTransform},
        {Vector3f(1, 1.0002f, 1), kNonUniformScaleTransform},
        {Vector3f(2, 3, 4), kNonUniformScaleTransform},
        {Vector3f(-2, -2, 2), kNonUniformScaleTransform}, // an even count of negatives is not mirrored
        {Vector3f(-1, 1, 1), kNonUniformMirroredScaleTransform},
        {Vector3f(-2, -2, -2), kNonUniformMirroredScaleTransform},
        {Vector3f(-0.0f, 1, 1), kNonUniformMirroredScaleTransform}, // negative zero counts as negative
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransformComputeScaleKind(c.scale), c.kind) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
}

// Each setter against the systems it marks (one system per kind of change), the flags it delivers and
// whether it queues the hierarchy.
TEST_F(TransformTest, SettersMarkTheirKindsAndDeliverTheirFlags)
{
    // One system per kind of change, so that the bits in changedSystems tell which kinds a setter
    // marked. The order must match the P, R, S and X bits below, since bit i stands for
    // systems[i].
    int32_t systems[4] = {TransformChangeDispatchRegisterSystem(kTransformKindsPosition), TransformChangeDispatchRegisterSystem(kTransformKindsRotation),
        TransformChangeDispatchRegisterSystem(kTransformKindsScale), TransformChangeDispatchRegisterSystem(kTransformKindsParent)};
    for (int32_t s : systems)
        ASSERT_GE(s, 0);
    // The system for parent changes is used as the extra mask because none of these setters marks
    // it by itself. X can therefore only come from the mask handed in by the caller.
    const uint64_t extra = uint64_t(1) << systems[3];
    const Quaternionf z90(0, 0, std::sqrt(0.5f), std::sqrt(0.5f));
    enum : uint32_t
    {
        P = 1,
        R = 2,
        S = 4,
        X = 8
    };
    // What a setter marks and what it delivers are judged separately. Setting all three local
    // values delivers 0x03 even when only the position differs, yet marks just P.
    struct Case
    {
        const char* name;
        void (*set)(Transform&, uint64_t extra);
        uint32_t marked;
        uint32_t delivered; // 0: nothing sent
        bool queued;
        uint8_t pending;
    };
    const Case cases[] = {
        {"local position", [](Transform& t, uint64_t) { TransformSetLocalPosition(t, Vector3f(1, 0, 0)); }, P, 0x01, true, 0},
        {"local rotation", [](Transform& t, uint64_t) { TransformSetLocalRotation(t, Quaternionf(0, 0, 1, 1)); }, P | R, 0x02, true, 0},
        {"local scale", [](Transform& t, uint64_t) { TransformSetLocalScale(t, Vector3f(2, 2, 2)); }, P | R | S, 0x0B, true, 0},
        {"world position", [](Transform& t, uint64_t) { TransformSetWorldPosition(t, Vector3f(1, 2, 3)); }, P, 0x01, true, 0},
        {"world rotation", [](Transform& t, uint64_t) { TransformSetWorldRotation(t, Quaternionf(0, 1, 0, 1)); }, P | R, 0x02, true, 0},
        {"position and rotation, rotation kept",
            [](Transform& t, uint64_t) { TransformSetPositionAndRotation(t, Vector3f(1, 2, 3), TransformGetWorldRotation(t)); }, P, 0x03, true, 0},
        {"position and rotation", [](Transform& t, uint64_t) { TransformSetPositionAndRotation(t, Vector3f(1, 2, 3), Quaternionf(1, 0, 0, 1)); }, P | R,
            0x03, true, 0},
        {"TRS, position only", [](Transform& t, uint64_t) { TransformSetLocalTRS(t, Vector3f(1, 0, 0), Quaternionf::identity, Vector3f::one); }, P, 0x03,
            true, 0},
        {"TRS, rotation", [](Transform& t, uint64_t) { TransformSetLocalTRS(t, Vector3f::zero, Quaternionf(0, 0, 1, 1), Vector3f::one); }, P | R, 0x03,
            true, 0},
        {"TRS, scale", [](Transform& t, uint64_t) { TransformSetLocalTRS(t, Vector3f::zero, Quaternionf::identity, Vector3f(1, 2, 1)); }, P | R | S, 0x0B,
            true, 0},
        {"world position silently", [](Transform& t, uint64_t) { TransformSetWorldPositionSilently(t, Vector3f(1, 2, 3)); }, P, 0, false, 0},
        {"world rotation silently", [](Transform& t, uint64_t) { TransformSetWorldRotationSilently(t, Quaternionf(0, 1, 0, 1)); }, P | R, 0, false, 0},
        {"world position, rotation and scale",
            [](Transform& t, uint64_t) {
                Matrix3x3f w = Matrix3x3f::identity;
                w.Get(1, 1) = 3;
                // The first call changes the scale along y and returns true. Repeating it with the
                // same values returns false, so the result tells whether anything changed.
                EXPECT_TRUE(TransformSetWorldPositionRotationAndScale(*t.GetHierarchy(), t.GetNodeIndex(), TransformGetWorldPosition(t),
                    TransformGetWorldRotation(t), w));
                EXPECT_FALSE(TransformSetWorldPositionRotationAndScale(*t.GetHierarchy(), t.GetNodeIndex(), TransformGetWorldPosition(t),
                    TransformGetWorldRotation(t), w));
            },
            P | R | S, 0, false, 0},
        {"local position and notify", [](Transform& t, uint64_t x) { TransformSetLocalPositionAndNotify(t, Vector3f(1, 0, 0), x); }, P | X, 0, false, 0x01},
        {"local rotation and notify", [](Transform& t, uint64_t x) { TransformSetLocalRotationAndNotify(t, Quaternionf(0, 0, 1, 1), x); }, P | R | X, 0,
            false, 0x02},
        {"local scale and notify", [](Transform& t, uint64_t x) { TransformSetLocalScaleAndNotify(t, Vector3f(2, 2, 2), x); }, P | R | S | X, 0, false,
            0x08},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        GameObject* p = MakeTransformObject("p");
        TransformSetLocalPosition(T(p), Vector3f(5, 0, 0));
        // The parent is moved and turned so that world and local values differ; a setter that
        // mixed them up would then show the wrong marks.
        TransformSetLocalRotation(T(p), z90);
        GameObject* c = MakeTransformObject("c", &T(p), true);
        TransformHierarchy& h = *T(c).GetHierarchy();
        const int32_t node = T(c).GetNodeIndex();
        // The child's node has to be of interest to all four systems before the setter runs, so
        // that a missing mark can only come from the setter.
        for (int32_t s : systems)
            TransformHierarchySetSystemInterested(h, node, s, true);
        // The hierarchy must not be queued yet, or the check for queuing after the setter would
        // prove nothing.
        ASSERT_EQ(h.dispatchListPosition, -1);
        g_Received.clear();

        k.set(T(c), extra);
        uint32_t marked = 0;
        for (int i = 0; i < 4; ++i)
            if (h.changedSystems[node] & (uint64_t(1) << systems[i]))
                marked |= 1u << i;
        EXPECT_EQ(marked, k.marked);
        EXPECT_EQ(h.dispatchListPosition >= 0, k.queued);
        EXPECT_EQ(h.pendingFlags[node], k.pending);
        if (k.delivered)
            EXPECT_EQ(g_Received, (std::vector<ReceivedMessage>{{"c", "OnTransformChanged", k.delivered}}));
        else
            EXPECT_TRUE(g_Received.empty());
        // Each case needs a new block, with no marks, no waiting flags and no place in the
        // dispatch list left over from the case before.
        DestroyTestObjects();
    }
    // Registrations outlast the test, so they are given back here.
    for (int32_t& s : systems)
        TransformChangeDispatchUnregisterSystem(s);
}

TEST_F(TransformTest, AwakeFromLoadTakesTheStagingValuesOnlyInTheDefaultMode)
{
    GameObject* go = MakeTransformObject("go", nullptr, true);
    Transform& t = T(go);
    // Changes only the staging copy; the block still holds the default values until an awake takes
    // them over.
    t.SetStagedValues(Vector3f(1, 2, 3), Quaternionf(0, 0, 1, 0), Vector3f(2, 2, 2));
    g_Received.clear();

    t.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(g_Received.empty());
    EXPECT_EQ(TransformGetLocalPosition(t), Vector3f::zero);

    t.AwakeFromLoad(kDefaultAwakeFromLoad);
    // One message covers all three values: 0x0B as for a change of scale, plus 0x100, which the
    // setters tested above do not deliver.
    EXPECT_EQ(g_Received, (std::vector<ReceivedMessage>{{"go", "OnTransformChanged", 0x10B}}));
    EXPECT_EQ(TransformGetLocalPosition(t), Vector3f(1, 2, 3));
    EXPECT_EQ(TransformGetLocalScale(t), Vector3f(2, 2, 2));
    // The kind of scale is kept per node, so taking over the staged scale must work it out again
    // as well.
    EXPECT_EQ(t.GetHierarchy()->scaleKinds[t.GetNodeIndex()], kUniformScaleTransform);

    // A root outside every scene joins the scene being loaded, unless it is persistent.
    TransformRemoveFromScene(t);
    // A different scene is made active first, so that joining the scene being loaded cannot be
    // confused with still being in the old one.
    g_ActiveScene = &g_SceneB;
    t.SetIsPersistent(true);
    t.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(SceneOf(t), nullptr);
    t.SetIsPersistent(false);
    t.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(SceneOf(t), &g_SceneB);
}

// Destroyed without the destruction rules, a linked child still takes its subtree out of the parent's
// list and block, so the parent never names a freed transform.
TEST_F(TransformTest, TransformDestroyedWhileLinkedLeavesItsParent)
{
    GameObject* p = MakeTransformObject("p");
    GameObject* b = MakeTransformObject("b", &T(p));
    // Neither c nor g has a game object, so nothing but the transform's own destruction can unlink
    // them from p.
    Transform* c = ObjectProduce<Transform>();
    Transform* g = ObjectProduce<Transform>();
    ASSERT_TRUE(TransformSetParent(*c, &T(p), 0));
    ASSERT_TRUE(TransformSetParent(*g, c, 0));
    ASSERT_EQ(T(p).GetHierarchy()->UsedCount(), 4u);

    // Both c and g leave the block, which goes from 4 used nodes to 2, although only c is
    // destroyed.
    DestroyObjectAndFree(c);
    EXPECT_EQ(ChildNames(T(p)), std::vector<std::string>{"b"});
    EXPECT_EQ(g->GetHierarchy(), nullptr);
    ASSERT_TRUE(HierarchyIsConsistent(T(p)));
    EXPECT_EQ(T(p).GetHierarchy()->UsedCount(), 2u);
    // g still names the freed c as its parent. Clearing that link first keeps g's own destruction
    // from reaching into freed memory.
    g->SetParentInternal(nullptr);
    DestroyObjectAndFree(g);
    EXPECT_TRUE(HierarchyIsConsistent(T(b)));
}
