/*
 * Exercises the transform queries, path lookup and change dispatch against small hierarchies that
 * each test builds through the shared fixture. The query tests set local position, rotation and
 * scale, then compare world results with hand-worked values or with a second route to the same
 * answer. The dispatch tests follow one order: register a system, mark nodes as interested, change
 * something, then collect what was recorded and unregister. Structural callbacks take no context
 * argument, so their results go through file-level variables that a test must reset before it
 * reads them. Registered slots are a bounded shared resource, which is why the tests hand them
 * back at the end.
 */
#include <cmath>
#include <mutex>
#include <set>

#include "Runtime/Foundation/Memory/StackAllocator.h"
#include "Runtime/Foundation/Memory/TLSAllocator.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Transform/Tests/TransformTestSupport.h"

namespace
{
// The sine and cosine of 45 degrees are both sqrt(0.5), so the quaternion (0, 0, kHalf, kHalf)
// turns by 90 degrees about z.
const float kHalf = std::sqrt(0.5f);
const Quaternionf kZ90(0, 0, kHalf, kHalf);
} // namespace

// A mirror along x keeps the x and w parts of a child's rotation and negates y and z, since turns
// about the two other axes run backwards in the mirrored space.
TEST_F(TransformTest, MirroredParentFlipsTheChildRotation)
{
    GameObject* p = MakeTransformObject("p");
    GameObject* c = MakeTransformObject("c", &T(p));
    TransformSetLocalScale(T(p), Vector3f(-1, 1, 1));
    const Quaternionf q = TransformNormalizeRotation(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
    TransformSetLocalRotation(T(c), q);
    const Quaternionf world = TransformGetWorldRotation(T(c));
    EXPECT_FLOAT_EQ(world.x, q.x);
    EXPECT_FLOAT_EQ(world.y, -q.y);
    EXPECT_FLOAT_EQ(world.z, -q.z);
    EXPECT_FLOAT_EQ(world.w, q.w);
    EXPECT_EQ(TransformGetWorldScaleKind(T(c)), kNonUniformMirroredScaleTransform);
    // A second mirror cancels the first: the parent has one negative axis and the child now has
    // one too, so the combined kind is non-uniform but no longer mirrored.
    TransformSetLocalScale(T(c), Vector3f(1, -1, 1));
    EXPECT_EQ(TransformGetWorldScaleKind(T(c)), kNonUniformScaleTransform);
}

TEST_F(TransformTest, LossyScale)
{
    struct Case
    {
        Quaternionf parentRotation;
        Quaternionf childRotation;
        Vector3f expected;
    };
    // The parent's scale (1, 3, 1) acts in the parent's own axes. In the first case the child's x
    // axis lies along the parent's y, so x becomes 2 * 3 = 6. In the second the parent's rotation
    // turns both together, so the axes stay aligned and y gets the 6.
    const Case cases[] = {
        {Quaternionf::identity, kZ90, Vector3f(6, 2, 2)},
        {kZ90, Quaternionf::identity, Vector3f(2, 6, 2)},
    };
    for (const Case& k : cases)
    {
        GameObject* p = MakeTransformObject("p");
        GameObject* c = MakeTransformObject("c", &T(p));
        TransformSetLocalTRS(T(p), Vector3f::zero, k.parentRotation, Vector3f(1, 3, 1));
        TransformSetLocalTRS(T(c), Vector3f::zero, k.childRotation, Vector3f(2, 2, 2));
        ExpectNear(TransformGetLossyScale(T(c)), k.expected);
    }
}

// The one-walk placement is what the three separate queries give, exactly, at every depth and under a mirror.
TEST_F(TransformTest, PlacementInOneWalkEqualsTheSeparateQueries)
{
    const Quaternionf tilt = Normalize(Quaternionf(0.2f, -0.4f, 0.1f, 0.9f));
    GameObject* a = MakeTransformObject("a");
    GameObject* b = MakeTransformObject("b", &T(a));
    GameObject* c = MakeTransformObject("c", &T(b));
    TransformSetLocalTRS(T(a), Vector3f(1, 2, 3), tilt, Vector3f(2, 0.5f, 1));
    // The negative y scale puts c under a mirror, so the three-level chain covers a root, a plain
    // child and a mirrored grandchild.
    TransformSetLocalTRS(T(b), Vector3f(-4, 0, 1), kZ90, Vector3f(1, -3, 1));
    TransformSetLocalTRS(T(c), Vector3f(0.5f, 7, -2), tilt, Vector3f(1.5f, 1, 0.25f));
    // A mirrored top node: its own rotation serves both products there.
    GameObject* d = MakeTransformObject("d");
    TransformSetLocalTRS(T(d), Vector3f(3, -1, 0), Normalize(Quaternionf(-0.3f, 0.5f, 0.2f, 0.7f)), Vector3f(-1.25f, 3, 0.5f));
    for (GameObject* object : {a, b, c, d})
    {
        Vector3f position, scale, expectedPosition;
        Quaternionf rotation, expectedRotation;
        TransformGetPositionRotationAndLossyScale(T(object), position, rotation, scale);
        TransformGetPositionAndRotation(T(object), expectedPosition, expectedRotation);
        const Vector3f expectedScale = TransformGetLossyScale(T(object));
        // Compared with exact equality rather than a tolerance, so the combined walk has to round
        // just as the separate queries do. Reordering its arithmetic can fail here even when the
        // result is mathematically the same.
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(position[i], expectedPosition[i]);
            EXPECT_EQ(scale[i], expectedScale[i]);
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rotation[i], expectedRotation[i]);
    }
}

TEST_F(TransformTest, PointsDirectionsAndMatricesAgree)
{
    GameObject* a = MakeTransformObject("a");
    GameObject* b = MakeTransformObject("b", &T(a));
    GameObject* c = MakeTransformObject("c", &T(b));
    // A mirrored, non-uniform scale above a tilted child gives a skewed world matrix, which a
    // single position, rotation and scale could not reproduce. The point queries must therefore
    // apply the levels one by one to match it.
    TransformSetLocalTRS(T(a), Vector3f(1, 2, 3), kZ90, Vector3f(2, -1, 1));
    TransformSetLocalTRS(T(b), Vector3f(-4, 0, 1), TransformNormalizeRotation(Quaternionf(0.3f, 0.1f, 0, 1)), Vector3f(1, 1, 3));
    TransformSetLocalTRS(T(c), Vector3f(0.5f, 0.5f, 0), Quaternionf::identity, Vector3f(0.5f, 2, 1));

    const Vector3f point(0.3f, -2, 5);
    const Matrix4x4f toWorld = TransformGetLocalToWorldMatrix(T(c));
    const Matrix4x4f toLocal = TransformGetWorldToLocalMatrix(T(c));
    const Vector3f world = TransformTransformPoint(T(c), point);
    ExpectNear(world, toWorld.MultiplyPoint3(point));
    // Going back must undo both the hierarchy walk and the matrix, so the same world point is
    // returned to local space by each route.
    ExpectNear(TransformInverseTransformPoint(T(c), world), point);
    ExpectNear(toLocal.MultiplyPoint3(world), point);
    ExpectNear(TransformGetWorldPosition(T(c)), toWorld.GetPosition());

    const Vector3f direction = Normalize(Vector3f(1, 2, -1));
    const Vector3f rotated = TransformTransformDirection(T(c), direction);
    // Scales contribute at most a sign to a direction, so a unit vector stays a unit vector even
    // though the nodes above it stretch space.
    EXPECT_NEAR(Magnitude(rotated), 1.0f, 1e-5f);
    ExpectNear(TransformInverseTransformDirection(T(c), rotated), direction);

    // World setters convert into the parent's space and land where asked.
    TransformSetWorldPosition(T(c), Vector3f(9, 8, 7));
    // The tolerance is wider because the requested position passes through the parent's inverse to
    // become local and back out again, gathering rounding error both ways.
    ExpectNear(TransformGetWorldPosition(T(c)), Vector3f(9, 8, 7), 1e-3f);
    TransformSetPositionAndRotation(T(b), Vector3f(-1, -2, -3), kZ90);
    ExpectNear(TransformGetWorldPosition(T(b)), Vector3f(-1, -2, -3), 1e-3f);
}

// Directions are negated only by a scale below zero, while a rotation flips on the sign bit, so a -0
// scale leaves a direction alone but still mirrors the child's rotation. The no-scale matrices ignore
// every scale and use the world position and rotation alone.
TEST_F(TransformTest, MirroringOfDirectionsAndNoScaleMatrices)
{
    struct Case
    {
        Vector3f parentScale;
        bool directionNegated;
    };
    // The parents have no rotation, so a mirror shows up directly as a negated x. The middle row
    // separates the two sign rules: -0 is not below zero, but its sign bit is set.
    const Case cases[] = {
        {Vector3f(-1, 1, 1), true},
        {Vector3f(-0.0f, 1, 1), false},
        {Vector3f(2, 3, 4), false},
    };
    const Quaternionf q = TransformNormalizeRotation(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
    const Vector3f direction(1, 2, 3);
    for (const Case& k : cases)
    {
        GameObject* p = MakeTransformObject("p");
        GameObject* c = MakeTransformObject("c", &T(p));
        TransformSetLocalTRS(T(p), Vector3f(5, -1, 2), Quaternionf::identity, k.parentScale);
        TransformSetLocalTRS(T(c), Vector3f(1, 1, 1), q, Vector3f(3, 3, 3));

        // The child's scale of 3 is left out on purpose: directions are not stretched by it.
        Vector3f expected = RotateVectorByQuat(q, direction);
        if (k.directionNegated)
            expected.x = -expected.x;
        const Vector3f world = TransformTransformDirection(T(c), direction);
        ExpectNear(world, expected);
        ExpectNear(TransformInverseTransformDirection(T(c), world), direction);

        // std::signbit is true for -0 where a comparison with zero would be false, so the first
        // two rows both expect a flipped rotation.
        const bool mirrored = std::signbit(k.parentScale.x);
        const Quaternionf rotation = TransformGetWorldRotation(T(c));
        EXPECT_FLOAT_EQ(rotation.y, mirrored ? -q.y : q.y);
        EXPECT_FLOAT_EQ(rotation.z, mirrored ? -q.z : q.z);

        const Vector3f point(0.5f, -2, 4);
        const Vector3f position = TransformGetWorldPosition(T(c));
        const Vector3f moved = TransformGetLocalToWorldMatrixNoScale(T(c)).MultiplyPoint3(point);
        // The position still includes the parent's scale, as for (2, 3, 4), where it is (5 + 2, -1
        // + 3, 2 + 4) = (7, 2, 6). Only the offset from that position goes unscaled.
        ExpectNear(moved, position + RotateVectorByQuat(rotation, point));
        // The inverse works even for the row with a zero x scale, because no scale has to be
        // divided out.
        ExpectNear(TransformGetWorldToLocalMatrixNoScale(T(c)).MultiplyPoint3(moved), point);
    }
}

// Inverting a zero scale yields zero on that axis instead of infinity or NaN, so (3, 4, 5) becomes
// (3, 0, 5). The point query and the matrix must follow the same rule.
TEST_F(TransformTest, ZeroScaleGivesZeroAlongThatAxis)
{
    GameObject* p = MakeTransformObject("p");
    TransformSetLocalScale(T(p), Vector3f(1, 0, 1));
    ExpectNear(TransformInverseTransformPoint(T(p), Vector3f(3, 4, 5)), Vector3f(3, 0, 5));
    ExpectNear(TransformGetWorldToLocalMatrix(T(p)).MultiplyPoint3(Vector3f(3, 4, 5)), Vector3f(3, 0, 5));
}

TEST_F(TransformTest, FindAndPaths)
{
    GameObject* root = MakeTransformObject("root");
    GameObject* a = MakeTransformObject("a", &T(root));
    GameObject* b = MakeTransformObject("b", &T(root));
    GameObject* deep = MakeTransformObject("deep", &T(b));
    GameObject* hidden = MakeTransformObject("hidden", &T(root));
    hidden->Deactivate(0);

    struct Case
    {
        Transform* from;
        const char* path;
        bool activeOnly;
        Transform* expected;
    };
    // The rows fix the path rules: an empty path is the starting node, ".." above a root finds
    // nothing, names must match in full ("bb" does not find "b"), and a leading slash begins at
    // the top level whatever the starting node is. Inactive objects are skipped only when
    // activeOnly is set.
    const Case cases[] = {
        {&T(root), "", false, &T(root)},
        {&T(root), "b/deep", false, &T(deep)},
        {&T(a), "../b", false, &T(b)},
        {&T(root), "a/../b/deep", false, &T(deep)},
        {&T(root), "..", false, nullptr},
        {&T(root), "hidden", true, nullptr},
        {&T(root), "hidden", false, &T(hidden)},
        {&T(root), "bb", false, nullptr},
        {&T(a), "/root/b", false, &T(b)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TransformFind(*k.from, k.path, k.activeOnly), k.expected) << k.path;

    // Without a leading slash the first name may match an object at any depth, so "b" is found
    // below root. With the slash it has to be a top-level object.
    EXPECT_EQ(FindGameObjectByPath("root/b/deep"), &T(deep));
    EXPECT_EQ(FindGameObjectByPath("/b"), nullptr); // b has a parent
    EXPECT_EQ(FindGameObjectByPath("b"), &T(b));
    EXPECT_EQ(FindGameObjectByPath("/"), nullptr);

    // A null base gives the names from the root down, without a leading slash. A given base is
    // itself left out of the path.
    EXPECT_STREQ(TransformGetPath(T(deep), nullptr).c_str(), "root/b/deep");
    EXPECT_STREQ(TransformGetPath(T(deep), &T(root)).c_str(), "b/deep");
    // A transform counts as a child of itself, so callers that need a strict descendant must rule
    // out equality themselves.
    EXPECT_TRUE(TransformIsChildOf(T(deep), T(deep)));
    EXPECT_TRUE(TransformIsChildOf(T(deep), T(root)));
    EXPECT_FALSE(TransformIsChildOf(T(root), T(deep)));
    // Depth counts the steps up to the root: deep to b to root is 2, and a root has depth 0.
    EXPECT_EQ(TransformGetDepth(T(deep)), 2);
    EXPECT_EQ(&TransformGetRoot(T(deep)), &T(root));
}

TEST_F(TransformTest, FindGivesUpWhenNestedTooDeep)
{
    // A chain of 2100 nested "x" objects: a path through all of them nests deeper than 2000 calls.
    GameObject* top = MakeTransformObject("x");
    Transform* t = &T(top);
    std::string path;
    // The path names the 2100 objects below top and not top itself, so it has one part for each
    // pass of the loop.
    for (int i = 0; i < 2100; ++i)
    {
        t = &T(MakeTransformObject("x", t));
        path += i ? "/x" : "x";
    }
    EXPECT_EQ(TransformFind(T(top), path.c_str(), false), nullptr);
    // 100 names and the 99 slashes between them take 199 characters, so this prefix ends on a
    // whole name. It shows that the same chain is searchable while the nesting stays shallow.
    EXPECT_NE(TransformFind(T(top), path.substr(0, 2 * 100 - 1).c_str(), false), nullptr);
}

namespace
{
// Record of one gather, passed as the context pointer to both OnBatch and OnComplete.
struct Gathered
{
    std::vector<uint32_t> batchSizes;
    std::vector<TransformAccess> nodes;
    int completions = 0;
};
// Copies the nodes, so the test does not depend on the array after the call. It takes no lock and
// suits only a gather whose batches arrive one at a time; OnJobBatch is the counterpart for
// several jobs.
void OnBatch(void* context, uint32_t, const TransformAccess* nodes, const uint64_t*, uint32_t count)
{
    Gathered& g = *static_cast<Gathered*>(context);
    g.batchSizes.push_back(count);
    g.nodes.insert(g.nodes.end(), nodes, nodes + count);
}
void OnComplete(void* context) { ++static_cast<Gathered*>(context)->completions; }

// One entry per callback, so the number of entries tells how often it ran and the second value how
// many nodes each call carried. Entries pile up until a test clears them.
std::vector<std::pair<uint32_t, uint32_t>> g_Structural;
void OnStructural(const TransformAccess*, uint32_t count) { g_Structural.emplace_back(0u, count); }

// What one structural notification handed over, and the temporary blocks this thread held meanwhile.
struct NotifiedList
{
    std::vector<int32_t> nodes;
    int32_t tempBlocks = 0;
};
NotifiedList g_Notified;
// This thread's temporary stack when it has one; the overflow serves a thread without.
int32_t ThreadTempBlocks()
{
    // The sum is meaningful only as a difference between two readings on the same thread, since
    // other blocks may already be held.
    const StackAllocator* stack = TLSAllocator<StackAllocator>::Current();
    return (stack ? stack->GetNumberOfAllocations() : 0) + GetAllocatorForLabel(kMemTempOverflow)->GetNumberOfAllocations();
}
void OnNotified(const TransformAccess* nodes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        g_Notified.nodes.push_back(nodes[i].index);
    // Read inside the callback, while the list is still alive; after the notification returns, its
    // block would already be gone.
    g_Notified.tempBlocks = ThreadTempBlocks();
}
} // namespace

TEST_F(TransformTest, ChangeSystemRegistrationIsBoundedAt64)
{
    std::vector<int32_t> systems;
    // Ends because registration returns a negative value once the slots run out.
    for (;;)
    {
        const int32_t s = TransformChangeDispatchRegisterSystem(kTransformKindsPosition);
        if (s < 0)
            break;
        systems.push_back(s);
    }
    // The has-changed system and the rect transforms' kept corners hold one bit each already.
    EXPECT_EQ(systems.size(), 62u);
    // Capturing starts after the loop's own refusal, so one more attempt is made below to see the
    // message.
    LogCapture log;
    EXPECT_EQ(TransformChangeDispatchRegisterSystem(kTransformKindsPosition), -1);
    EXPECT_TRUE(log.Has("Only up to 64 systems are supported in TransformChangeDispatch"));
    // Unregistering writes -1 into the variable it is given. Using a copy keeps the old number in
    // systems[5], to compare with the slot handed out next; that slot is then released by the loop
    // below.
    int32_t fifth = systems[5];
    TransformChangeDispatchUnregisterSystem(fifth);
    EXPECT_EQ(fifth, -1);
    EXPECT_EQ(TransformChangeDispatchRegisterSystem(kTransformKindsPosition), systems[5]);
    for (int32_t& s : systems)
        TransformChangeDispatchUnregisterSystem(s);
    // Unregistering a handle that is already -1 must be harmless.
    int32_t none = -1;
    TransformChangeDispatchUnregisterSystem(none);
}

TEST_F(TransformTest, GatheringDeliversBatchesAndKeepsTheListValid)
{
    int32_t system = TransformChangeDispatchRegisterSystem(kTransformKindsPosition);
    int32_t other = TransformChangeDispatchRegisterSystem(kTransformKindsPosition);
    ASSERT_GE(system, 0);
    TransformChangeDispatch& dispatch = *GetTransformChangeDispatch();

    // A fresh transform carries only the has-changed bit: not listed.
    GameObject* root = MakeTransformObject("root");
    TransformHierarchy* h = T(root).GetHierarchy();
    EXPECT_EQ(h->changedSystems[0], TransformChangeDispatchHasChangedSystemMask());
    EXPECT_EQ(h->dispatchListPosition, -1);

    Gathered none;
    // With nothing listed, completion still runs exactly once and no empty batch is delivered, so
    // a caller can rely on completion to finish its work.
    TransformChangeDispatchGatherChanges(uint64_t(1) << system, &OnBatch, &none, &OnComplete, &none);
    EXPECT_EQ(none.completions, 1);
    EXPECT_TRUE(none.batchSizes.empty());

    for (int i = 0; i < 32; ++i)
        MakeTransformObject("n", &T(root));
    // Fetched again because adding children can move the nodes to another hierarchy block, which
    // would leave the earlier pointer stale.
    h = T(root).GetHierarchy();
    // Nodes are chained through nextIndices, starting at node 0 and ending at -1.
    for (int32_t n = 0; n != -1; n = h->nextIndices[n])
    {
        TransformHierarchySetSystemInterested(*h, n, system, true);
        TransformHierarchySetSystemInterested(*h, n, other, true);
    }
    // Moving the root changes the world position of its 32 children too, so all 33 nodes are
    // marked for both systems.
    TransformSetLocalPosition(T(root), Vector3f(1, 0, 0));
    ASSERT_GE(h->dispatchListPosition, 0);
    EXPECT_EQ(dispatch.changedHierarchies[size_t(h->dispatchListPosition)], h);

    Gathered got;
    TransformChangeDispatchGatherChanges(uint64_t(1) << system, &OnBatch, &got, &OnComplete, &got);
    // A batch holds at most 32 nodes, so 33 changes arrive as 32 and 1, with a single completion
    // after them.
    EXPECT_EQ(got.batchSizes, (std::vector<uint32_t>{32, 1}));
    EXPECT_EQ(got.completions, 1);
    // Still holds the other system's bits: kept, with a valid position.
    ASSERT_GE(h->dispatchListPosition, 0);
    EXPECT_EQ(dispatch.changedHierarchies[size_t(h->dispatchListPosition)], h);

    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    // Taking the last system's bits also takes the hierarchy off the list. Its position must
    // return to -1, or it would point at an entry that is no longer its own.
    EXPECT_EQ(TransformChangeDispatchGetChangedForSystem(other, changed), 33u);
    EXPECT_EQ(h->dispatchListPosition, -1);
    // Nothing is left after the previous call took the bits. Interest itself survives, so the next
    // move marks the nodes again without a new registration.
    EXPECT_FALSE(TransformChangeDispatchConsumeAny(uint64_t(1) << other));
    TransformSetLocalPosition(T(root), Vector3f(2, 0, 0));
    EXPECT_TRUE(TransformChangeDispatchConsumeAny(uint64_t(1) << other));

    TransformChangeDispatchUnregisterSystem(system);
    TransformChangeDispatchUnregisterSystem(other);
}

namespace
{
// Shared by batches from several jobs at once. The lock guards both containers, and the set keeps
// one entry per job however many batches that job delivers.
struct JobGathered
{
    std::mutex lock;
    std::set<uint32_t> jobs;
    std::vector<TransformAccess> nodes;
};
void OnJobBatch(void* context, uint32_t jobIndex, const TransformAccess* nodes, const uint64_t*, uint32_t count)
{
    JobGathered& g = *static_cast<JobGathered*>(context);
    std::lock_guard<std::mutex> hold(g.lock);
    g.jobs.insert(jobIndex);
    g.nodes.insert(g.nodes.end(), nodes, nodes + count);
}
} // namespace

// With workers the listed hierarchies are split into blocks, one job each (20 over at most 2 x 3 + 2 jobs:
// blocks of 3, so 7 jobs), every changed node is delivered once, and the hierarchies still holding bits
// are packed to the front of the list with their new positions.
TEST_F(TransformTest, GatheringSplitsTheListOverJobs)
{
    // The test starts and shuts down its own job system, so none may exist beforehand; the
    // expected split depends on having exactly 3 workers.
    ASSERT_FALSE(IsJobQueueCreated());
    InitializeJobSystem(3);
    int32_t system = TransformChangeDispatchRegisterSystem(kTransformKindsPosition);
    int32_t other = TransformChangeDispatchRegisterSystem(kTransformKindsPosition);
    std::vector<Transform*> roots;
    for (int i = 0; i < 20; ++i)
    {
        // An object without a parent has a hierarchy of its own, so 20 objects give 20 list
        // entries to share out.
        Transform& t = T(MakeTransformObject("r"));
        TransformHierarchySetSystemInterested(*t.GetHierarchy(), t.GetNodeIndex(), system, true);
        // Every third one stays listed for the other system, in blocks across the whole list.
        TransformHierarchySetSystemInterested(*t.GetHierarchy(), t.GetNodeIndex(), other, i % 3 == 0);
        TransformSetLocalPosition(t, Vector3f(float(i + 1), 0, 0));
        roots.push_back(&t);
    }
    EXPECT_EQ(GetTransformChangeDispatch()->changedHierarchies.size(), 20u);

    JobGathered got;
    // The results are read without the lock straight after this call, so it must not return before
    // its jobs have finished.
    TransformChangeDispatchGatherChanges(uint64_t(1) << system, &OnJobBatch, &got, nullptr, nullptr);
    // Six blocks of 3 and a last one of 2 make up the 20 entries, giving job indices 0 to 6.
    EXPECT_EQ(got.jobs, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(got.nodes.size(), 20u);
    std::set<TransformHierarchy*> seen;
    for (const TransformAccess& a : got.nodes)
        seen.insert(a.hierarchy);
    // 20 delivered nodes from 20 different hierarchies means none was lost or delivered twice.
    EXPECT_EQ(seen.size(), 20u);
    const dynamic_array<TransformHierarchy*>& list = GetTransformChangeDispatch()->changedHierarchies;
    // Indices 0, 3, 6, 9, 12, 15 and 18 still hold bits for the other system, which makes 7.
    EXPECT_EQ(list.size(), 7u);
    for (size_t i = 0; i < roots.size(); ++i)
    {
        const TransformHierarchy* h = roots[i]->GetHierarchy();
        const int32_t at = h->dispatchListPosition;
        // Packing may reorder the entries, so no particular slot is expected. What must hold is
        // that a listed hierarchy's position leads back to it, and that a dropped one says -1.
        if (i % 3 != 0)
            EXPECT_EQ(at, -1) << i;
        else
            EXPECT_TRUE(at >= 0 && size_t(at) < list.size() && list[size_t(at)] == h) << i;
    }
    dynamic_array<TransformAccess> rest(kMemTempAlloc);
    EXPECT_EQ(TransformChangeDispatchGetChangedForSystem(other, rest), 7u);
    // The list is a reference to the live one, so it shows the removals made by the call above.
    EXPECT_TRUE(list.empty());
    TransformChangeDispatchUnregisterSystem(system);
    TransformChangeDispatchUnregisterSystem(other);
    ShutdownJobSystem();
}

TEST_F(TransformTest, StructuralNotificationsReachInterestedNodesOnly)
{
    int32_t slot = TransformHierarchyChangeDispatchRegisterSystem(kHierarchyChildrenChanged | kHierarchyMovedToOtherBlock, &OnStructural);
    ASSERT_GE(slot, 0);
    GameObject* p = MakeTransformObject("p");
    GameObject* c = MakeTransformObject("c");
    // Drops whatever earlier calls left, so the check below sees only this reparenting. Neither
    // node is interested yet, and a slot without interested nodes is not called at all.
    g_Structural.clear();
    TransformSetParent(T(c), &T(p), 0);
    EXPECT_TRUE(g_Structural.empty());

    TransformHierarchyChangeDispatchSetInterested(*T(p).GetHierarchy(), T(p).GetNodeIndex(), slot, true);
    TransformHierarchyChangeDispatchSetInterested(*T(c).GetHierarchy(), T(c).GetNodeIndex(), slot, true);
    GameObject* d = MakeTransformObject("d");
    TransformSetParent(T(d), &T(c), 0);
    // Kind 5 for d's subtree (not interested), kind 2 along c -> p.
    EXPECT_EQ(g_Structural, (std::vector<std::pair<uint32_t, uint32_t>>{{0u, 2u}}));

    std::vector<int32_t> slots;
    // With the first slot still held, 30 more registrations succeed before a negative value ends
    // the loop.
    for (int32_t s; (s = TransformHierarchyChangeDispatchRegisterSystem(kHierarchyRebuilt, &OnStructural)) >= 0;)
        slots.push_back(s);
    EXPECT_EQ(slots.size(), 30u);
    TransformHierarchyChangeDispatchUnregisterSystem(slot);
    for (int32_t& s : slots)
        TransformHierarchyChangeDispatchUnregisterSystem(s);
}

// The list handed to a structural callback takes temporary memory only once it outgrows its 124 stack
// entries, however large the subtree it was collected from.
TEST_F(TransformTest, StructuralNotificationListsGrowPastTheirStackEntriesOnlyWhenFilled)
{
    int32_t slot = TransformHierarchyChangeDispatchRegisterSystem(kHierarchyRebuilt, &OnNotified);
    ASSERT_GE(slot, 0);
    GameObject* root = MakeTransformObject("root");
    for (int i = 0; i < 199; ++i)
        MakeTransformObject("child", &T(root));
    // Taken after the last child is added, as growing the hierarchy could leave an earlier
    // reference stale.
    TransformHierarchy& h = *T(root).GetHierarchy();
    ASSERT_EQ(h.subtreeSizes[0], 200u);

    struct Case
    {
        uint32_t interested; // the first nodes along the list
        bool tempMemory;
    };
    // 124 is the boundary: a list that exactly fills the stack entries must not spill, while 130
    // must. The subtree is 200 nodes in every case, so its size alone cannot be what triggers the
    // allocation.
    for (const Case& c : {Case{2, false}, Case{124, false}, Case{130, true}})
    {
        std::vector<int32_t> expected;
        int32_t n = 0;
        // Follows the chain rather than the indices, so expected is in the order the callback
        // should receive. Interest is also cleared on the remaining nodes, because the setting
        // would otherwise carry over from the case before.
        for (uint32_t i = 0; i < h.subtreeSizes[0]; ++i, n = h.nextIndices[n])
        {
            TransformHierarchyChangeDispatchSetInterested(h, n, slot, i < c.interested);
            if (i < c.interested)
                expected.push_back(n);
        }
        g_Notified = NotifiedList();
        g_Notified.nodes.reserve(h.subtreeSizes[0]); // the callback's own record allocates nothing
        const int32_t before = ThreadTempBlocks();
        TransformHierarchyChangeDispatchNotifySubtree(h, 0, kHierarchyRebuilt);
        EXPECT_EQ(g_Notified.nodes, expected) << c.interested;
        EXPECT_EQ(g_Notified.tempBlocks > before, c.tempMemory) << c.interested;
        // Any block taken for a long list has to be returned by the time the notification ends.
        EXPECT_EQ(ThreadTempBlocks(), before) << c.interested;
    }
    TransformHierarchyChangeDispatchUnregisterSystem(slot);
}
