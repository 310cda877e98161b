// Skeletons and poses: their stream bytes, the refusal of damaged counts, and the pose algebra.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Testing/HexFixture.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestSupport.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace kinetra
{
namespace
{
// Checks skeletons, poses and node maps from the outside: bytes are read into records, validated
// and written back, and poses are pushed through local, global and affine forms and compared with
// hand-worked numbers. The stream tests start from hex fixtures, while the others build small
// records through the New functions, overwrite a few defaults and release them through the
// matching Free functions. A hierarchy is set up through parent indices, with -1 for the root and
// a parent placed before its child. Many checks plant a recognisable value first and then confirm
// that an operation left it alone. No state passes from one test to the next.
std::vector<uint8_t> Fixture(const char* name) { return ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, name)); }

// Copies the bytes into a std::vector so that EXPECT_EQ can compare them with the fixture's, in
// length as well as content.
std::vector<uint8_t> Written(dynamic_array<uint8_t>& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

using test::TrackingAllocator;
} // namespace

TEST(KinetraSkeleton, StreamFormsMatchTheFixtures)
{
    TrackingAllocator allocator;
    struct Case
    {
        const char* fixture;
        uint32_t nodes;
        uint32_t axes;
    } cases[] = {{"EmptySkeleton.hex", 0, 0}, {"SkeletonTwoNodes.hex", 2, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint8_t> bytes = Fixture(c.fixture);
        Skeleton skeleton;
        ASSERT_TRUE(BlobStreamRead(skeleton, bytes.data(), bytes.size(), allocator));
        EXPECT_EQ(skeleton.m_NodeCount, c.nodes);
        EXPECT_EQ(skeleton.m_AxesCount, c.axes);
        // The array must be null exactly when the count is zero, so both directions are checked:
        // the empty fixture needs a null pointer and the two-node one a real array.
        EXPECT_EQ(skeleton.m_Node.IsNull(), c.nodes == 0);
        EXPECT_TRUE(ValidateSkeleton(skeleton, "test"));
        dynamic_array<uint8_t> written;
        ASSERT_TRUE(BlobStreamWrite(skeleton, written, allocator));
        // Reading and then writing must reproduce the input byte for byte, so a field lost,
        // reordered or padded differently on either side shows up here.
        EXPECT_EQ(Written(written), bytes);
    }

    const std::vector<uint8_t> bytes = Fixture("SkeletonTwoNodes.hex");
    Skeleton skeleton;
    ASSERT_TRUE(BlobStreamRead(skeleton, bytes.data(), bytes.size(), allocator));
    EXPECT_EQ(skeleton.m_Node[1].m_ParentId, 0);
    EXPECT_EQ(skeleton.m_ID[1], 9u);
    // Identifier 9 sits at index 1. One that no node carries gives -1 rather than 0, because 0 is
    // a real node.
    EXPECT_EQ(FindNodeById(skeleton, 9), 1);
    EXPECT_EQ(FindNodeById(skeleton, 8), -1);
    const Axes& axes = skeleton.m_AxesArray[0];
    EXPECT_EQ(axes.m_Sgn.y, -1.0f);
    EXPECT_EQ(axes.m_Limit.m_Max.z, 1.0f);
    EXPECT_EQ(axes.m_Length, 2.0f);
    EXPECT_EQ(axes.m_Type, 2u);

    const std::vector<uint8_t> poseBytes = Fixture("EmptyPose.hex");
    SkeletonPose pose;
    ASSERT_TRUE(BlobStreamRead(pose, poseBytes.data(), poseBytes.size(), allocator));
    EXPECT_EQ(pose.m_Count, 0u);
    EXPECT_TRUE(pose.m_X.IsNull());
}

TEST(KinetraSkeleton, DamagedStreamsGiveAnEmptyRecordAndOneError)
{
    std::vector<uint8_t> good = Fixture("SkeletonTwoNodes.hex");
    // The damaged copies below index into it: a missing fixture must fail here, not write past an empty one.
    ASSERT_GT(good.size(), 30u);
    std::vector<uint8_t> mismatched = good;
    // Offset 20 is the low byte of the identifier count: the 4-byte node count and two 8-byte
    // nodes come before it. The node count itself still says 2, so the two counts disagree.
    mismatched[4 + 16] = 3; // three identifiers for two nodes
    // A 32-bit count read from these bytes is 4294967295, far more than the buffer can hold.
    std::vector<uint8_t> allOnes(good.size(), 0xFF);
    // Both counts are intact here. The identifiers start at byte 24 and need 8 bytes, so a cut at
    // 30 falls inside the second one.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 30);
    struct Case
    {
        const char* name;
        const std::vector<uint8_t>* bytes;
        // The first three cases pass -1, so the bytes alone cause the refusal. The last pairs
        // undamaged bytes with 1, so the allocator alone does.
        int failAfter;
    } cases[] = {
        {"node and identifier counts differ", &mismatched, -1},
        {"all 0xFF", &allOnes, -1},
        {"truncated", &truncated, -1},
        {"allocation fails", &good, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TrackingAllocator allocator;
        allocator.FailAfter(c.failAfter);
        // Created afresh for each case, like the allocator and the skeleton, so the single message
        // counted below belongs to this case.
        LogCapture log;
        Skeleton skeleton;
        EXPECT_FALSE(BlobStreamRead(skeleton, c.bytes->data(), c.bytes->size(), allocator));
        EXPECT_EQ(log.Messages().size(), 1u);
        // Whatever survived is consistent: a count always has its array.
        EXPECT_TRUE(skeleton.m_NodeCount == 0 || (!skeleton.m_Node.IsNull() && !skeleton.m_ID.IsNull()));
        EXPECT_TRUE(skeleton.m_AxesCount == 0 || !skeleton.m_AxesArray.IsNull());
    }
}

TEST(KinetraSkeleton, ValidationRefusesWhatEvaluationWouldTrust)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    Skeleton* skeleton = NewSkeleton(3, 1, allocator);
    ASSERT_NE(skeleton, nullptr);
    // New nodes start with parent -1, which makes all three of them roots. Since a second root is
    // refused, the chain 0, 1, 2 has to be set before validation can pass.
    EXPECT_EQ(skeleton->m_Node[2].m_ParentId, -1);
    EXPECT_EQ(skeleton->m_AxesArray[0].m_Limit.m_Max.w, -1.0f);
    skeleton->m_Node[1].m_ParentId = 0;
    skeleton->m_Node[2].m_ParentId = 1;
    EXPECT_TRUE(ValidateSkeleton(*skeleton, "test"));
    {
        LogCapture log;
        skeleton->m_Node[1].m_ParentId = 2; // child before parent
        EXPECT_FALSE(ValidateSkeleton(*skeleton, "test"));
        skeleton->m_Node[1].m_ParentId = -1; // a second root
        EXPECT_FALSE(ValidateSkeleton(*skeleton, "test"));
        // Puts the valid parent back, so that the next refusal can come from the axes index alone.
        skeleton->m_Node[1].m_ParentId = 0;
        // There is one axes record, so 0 is the only index that names one and 1 is just past the
        // end.
        skeleton->m_Node[2].m_AxesId = 1;
        EXPECT_FALSE(ValidateSkeleton(*skeleton, "test"));
        skeleton->m_Node[2].m_AxesId = 0;
        SkeletonPose* shortPose = NewPose(2, allocator);
        EXPECT_FALSE(ValidatePose(*shortPose, *skeleton, "test"));
        // With both counts at 3, an entry may be 0 to 2, or -1 for no node. The 3 is one past the
        // end; the map {2, -1, 0} further down passes.
        const int32_t map[] = {0, 3, -1};
        EXPECT_FALSE(ValidateNodeMap(map, 3, 3, "test"));
        // Five refusals, one message each: parent after child, second root, axes index, short pose
        // and node map. The log is shared by the whole block, so a check added here changes this
        // number.
        EXPECT_EQ(log.Messages().size(), 5u);
        FreePose(shortPose, allocator);
    }
    const int32_t map[] = {2, -1, 0};
    EXPECT_TRUE(ValidateNodeMap(map, 3, 3, "test"));
    FreeSkeleton(skeleton, allocator);
}

TEST(KinetraSkeleton, CreatedRecordsHoldTheirDefaultsAndOwnCopies)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    Skeleton* source = NewSkeleton(2, 2, allocator);
    Skeleton* copy = NewSkeleton(2, 2, allocator);
    // Zero counts still give a record, not a null pointer; its arrays are what stay null.
    Skeleton* empty = NewSkeleton(0, 0, allocator);
    ASSERT_TRUE(source && copy && empty);
    EXPECT_TRUE(empty->m_Node.IsNull() && empty->m_ID.IsNull() && empty->m_AxesArray.IsNull());
    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(source->m_Node[i].m_ParentId, -1);
        EXPECT_EQ(source->m_Node[i].m_AxesId, -1);
        EXPECT_EQ(source->m_ID[i], 0u);
        const Axes& a = source->m_AxesArray[i];
        // Checking element 1 as well as element 0 also shows that the size of Axes is a multiple
        // of 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&a) % 16, 0u);
        // In order: two identity rotations, signs of 1, then limits whose minimum is 1 and maximum
        // is -1, so by default the minimum lies above the maximum.
        const float expected[] = {0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1};
        const float got[] = {a.m_PreQ.x, a.m_PreQ.y, a.m_PreQ.z, a.m_PreQ.w, a.m_PostQ.x, a.m_PostQ.y, a.m_PostQ.z, a.m_PostQ.w,
            a.m_Sgn.x, a.m_Sgn.y, a.m_Sgn.z, a.m_Sgn.w, a.m_Limit.m_Min.x, a.m_Limit.m_Min.y, a.m_Limit.m_Min.z, a.m_Limit.m_Min.w,
            a.m_Limit.m_Max.x, a.m_Limit.m_Max.y, a.m_Limit.m_Max.z, a.m_Limit.m_Max.w};
        // Compares bits, so a -0.0 where 0 is expected fails here although EXPECT_EQ on the floats
        // would accept it.
        EXPECT_EQ(std::memcmp(got, expected, sizeof(got)), 0) << i;
        EXPECT_EQ(a.m_Length, 1.0f);
        EXPECT_EQ(a.m_Type, 3u);
    }
    // Both skeletons hold the same defaults, so the source must differ first; otherwise a copy
    // that did nothing would pass.
    source->m_Node[1] = Node{0, 1};
    source->m_ID[1] = 77;
    source->m_AxesArray[1].m_Type = 1;
    CopySkeleton(*source, *copy);
    EXPECT_EQ(copy->m_Node[1].m_ParentId, 0);
    EXPECT_EQ(copy->m_Node[1].m_AxesId, 1);
    EXPECT_EQ(copy->m_ID[1], 77u);
    EXPECT_EQ(copy->m_AxesArray[1].m_Type, 1u);

    SkeletonMaskElement entries[] = {{5, 0.5f}, {9, 1.0f}};
    SkeletonMask* mask = CloneSkeletonMask(2, entries, allocator);
    ASSERT_NE(mask, nullptr);
    entries[0].m_Weight = 0.0f;
    ASSERT_EQ(mask->m_Count, 2u);
    EXPECT_EQ(mask->m_Data[0].m_Weight, 0.5f) << "the mask keeps its own entries";
    EXPECT_EQ(mask->m_Data[1].m_PathHash, 9u);
    FreeSkeletonMask(mask, allocator);
    // The free functions for masks, poses and affine poses accept null.
    FreeSkeletonMask(nullptr, allocator);
    FreePose(nullptr, allocator);
    FreeAffinePose(nullptr, allocator);
    for (Skeleton* skeleton : {source, copy, empty})
        FreeSkeleton(skeleton, allocator);
}

TEST(KinetraSkeleton, PosesConvertBetweenLocalAndGlobal)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    Skeleton* skeleton = NewSkeleton(3, 0, allocator);
    skeleton->m_Node[1].m_ParentId = 0;
    skeleton->m_Node[2].m_ParentId = 1;
    SkeletonPose* local = NewPose(3, allocator);
    SkeletonPose* global = NewPose(3, allocator);
    SkeletonPose* back = NewPose(3, allocator);
    const float h = 0.70710678f;
    local->m_X[0].t = MakeFloat3(1, 0, 0);
    local->m_X[0].q = MakeFloat4(0, 0, h, h); // 90 degrees about z
    local->m_X[1].t = MakeFloat3(1, 0, 0);
    local->m_X[1].s = MakeFloat3(2, 2, 2, 1);
    local->m_X[2].t = MakeFloat3(0, 1, 0);
    PoseToGlobal(*skeleton, *local, *global);
    // The root's quarter turn sends node 1's step (1, 0, 0) to (0, 1, 0), and adding the root's
    // own (1, 0, 0) gives (1, 1, 0).
    EXPECT_NEAR(global->m_X[1].t.x, 1.0f, 1e-6f);
    EXPECT_NEAR(global->m_X[1].t.y, 1.0f, 1e-6f);
    // Node 2 is one unit along y of node 1, scaled by 2 and turned by the root: -2 along x.
    EXPECT_NEAR(global->m_X[2].t.x, -1.0f, 1e-6f);
    EXPECT_NEAR(global->m_X[2].t.y, 1.0f, 1e-6f);
    // Going from node 2 up to stop node 0 covers the whole chain, so all three locals can be
    // compared.
    ChainToLocal(*skeleton, *global, *back, 2, 0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(back->m_X[i].t.x, local->m_X[i].t.x, 1e-5f);
        EXPECT_NEAR(back->m_X[i].t.y, local->m_X[i].t.y, 1e-5f);
        EXPECT_NEAR(back->m_X[i].s.x, local->m_X[i].s.x, 1e-5f);
        EXPECT_NEAR(back->m_X[i].q.z, local->m_X[i].q.z, 1e-5f);
    }
    // A stop node equal to the node recomputes that node only.
    global->m_X[0].t = MakeFloat3(5, 0, 0);
    ChainToGlobal(*skeleton, *local, *global, 1, 1);
    // Node 1's step along x is turned onto y, so its x is just the moved root's 5. Node 2 keeps
    // its earlier -1 even though its parent moved: descendants are not refreshed.
    EXPECT_NEAR(global->m_X[1].t.x, 5.0f, 1e-6f);
    EXPECT_NEAR(global->m_X[2].t.x, -1.0f, 1e-6f);

    // A scale below 1e-9 has a zero reciprocal.
    global->m_X[0] = xform();
    global->m_X[0].s = MakeFloat3(2, 0, 4, 1);
    global->m_X[1].t = MakeFloat3(2, 3, 4);
    // Along x the offset 2 is divided by the parent's scale 2, giving 1. Along y the reciprocal is
    // taken as 0, so the offset 3 and the scale both become 0 instead of infinity.
    ChainToLocal(*skeleton, *global, *back, 1, 1);
    EXPECT_EQ(back->m_X[1].t.y, 0.0f);
    EXPECT_EQ(back->m_X[1].s.y, 0.0f);
    EXPECT_EQ(back->m_X[1].t.x, 1.0f);

    // A mirroring ancestor flips y and z of what it composes.
    local->m_X[0] = xform();
    local->m_X[0].s = MakeFloat3(-1, 1, 1, 1);
    local->m_X[1] = xform();
    // The squared length is 0.95, not 1, so the exact components expected below also show that
    // this result is not normalised, unlike the products of ChainRotationsToGlobal.
    local->m_X[2].q = MakeFloat4(0.1f, 0.2f, 0.3f, 0.9f);
    const float4 r = NodeGlobalRotation(*skeleton, *local, 2);
    EXPECT_FLOAT_EQ(r.x, 0.1f);
    EXPECT_FLOAT_EQ(r.y, -0.2f);
    EXPECT_FLOAT_EQ(r.z, -0.3f);

    SkeletonPose* five = NewPose(5, allocator);
    five->m_X[3].t.x = 9.0f;
    // Three entries go into a pose of five: the leading ones are overwritten and entry 3 keeps its
    // planted 9.
    CopyPose(*local, *five);
    EXPECT_EQ(five->m_X[3].t.x, 9.0f);
    EXPECT_EQ(five->m_X[0].s.x, -1.0f);
    SkeletonPose* empty = NewPose(0, allocator);
    EXPECT_TRUE(empty->m_X.IsNull());
    // The source has no array at all, so the copy must finish without reading through it.
    CopyPose(*empty, *five);
    for (SkeletonPose* pose : {local, global, back, five, empty})
        FreePose(pose, allocator);
    FreeSkeleton(skeleton, allocator);
}

TEST(KinetraSkeleton, RotationChainsStopAtTheirStopNodeAndLeaveTranslationAndScale)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    Skeleton* skeleton = NewSkeleton(3, 0, allocator);
    skeleton->m_Node[1].m_ParentId = 0;
    skeleton->m_Node[2].m_ParentId = 1;
    SkeletonPose* local = NewPose(3, allocator);
    SkeletonPose* global = NewPose(3, allocator);
    const float h = 0.70710678f;
    // Unnormalised locals: every product is normalised, a root's rotation is copied as it stands.
    local->m_X[0].q = MakeFloat4(0, 0, 2, 0);
    local->m_X[1].q = MakeFloat4(0, 0, 3 * h, 3 * h);
    local->m_X[2].q = MakeFloat4(0, 0, 0, 5);
    for (int i = 0; i < 3; ++i)
    {
        // Planted values: the rotation chains must leave translation and scale as they find them.
        global->m_X[i].t = MakeFloat3(7, 8, 9, 1);
        global->m_X[i].s = MakeFloat3(3, 3, 3, 3);
    }
    // With stop node 1 the root's global is not recomputed: nodes 1 and 2 build on the identity it holds.
    ChainRotationsToGlobal(*skeleton, *local, *global, 2, 1);
    EXPECT_EQ(global->m_X[0].q.w, 1.0f);
    EXPECT_NEAR(global->m_X[1].q.z, h, 1e-6f);
    EXPECT_NEAR(global->m_X[2].q.z, h, 1e-6f);
    EXPECT_NEAR(global->m_X[2].q.w, h, 1e-6f);
    // A stop node off the node's path walks up to the root, which copies its local rotation.
    ChainRotationsToGlobal(*skeleton, *local, *global, 1, -1);
    EXPECT_EQ(global->m_X[0].q.z, 2.0f);
    EXPECT_NEAR(global->m_X[1].q.z, h, 1e-6f);
    // Half a turn plus a quarter turn is 270 degrees, whose half angle of 135 degrees has sine h
    // and cosine -h. The negative w is kept, not flipped to the equivalent positive form.
    EXPECT_NEAR(global->m_X[1].q.w, -h, 1e-6f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(global->m_X[i].t.x, 7.0f) << i;
        EXPECT_EQ(global->m_X[i].s.y, 3.0f) << i;
    }

    // Back to locals from node 2 up to 1: node 0's local stays, the others come out normalised.
    SkeletonPose* back = NewPose(3, allocator);
    back->m_X[0].q = MakeFloat4(1, 0, 0, 0);
    back->m_X[2].t = MakeFloat3(4, 4, 4, 4);
    ChainRotationsToLocal(*skeleton, *global, *back, 2, 1);
    EXPECT_EQ(back->m_X[0].q.x, 1.0f);
    EXPECT_NEAR(back->m_X[1].q.z, h, 1e-6f);
    EXPECT_NEAR(back->m_X[1].q.w, h, 1e-6f);
    // The last chain ended at node 1, so node 2's global is still 90 degrees while its parent's is
    // now 270. The difference of -180 degrees gives z = -1.
    EXPECT_NEAR(back->m_X[2].q.z, -1.0f, 1e-6f);
    EXPECT_EQ(back->m_X[2].t.x, 4.0f);
    // For the root the global rotation is copied as it is, so its length of 2 survives.
    ChainRotationsToLocal(*skeleton, *global, *back, 0, 0);
    EXPECT_EQ(back->m_X[0].q.z, 2.0f);
    for (SkeletonPose* pose : {local, global, back})
        FreePose(pose, allocator);
    FreeSkeleton(skeleton, allocator);
}

TEST(KinetraSkeleton, AffinePosesCarryRotationTimesScale)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    Skeleton* skeleton = NewSkeleton(2, 0, allocator);
    skeleton->m_Node[1].m_ParentId = 0;
    SkeletonPose* pose = NewPose(2, allocator);
    const float h = 0.70710678f;
    pose->m_X[0].q = MakeFloat4(0, 0, h, h); // 90 degrees about z
    pose->m_X[0].s = MakeFloat3(2, 2, 2, 1);
    pose->m_X[0].t = MakeFloat3(1, 0, 0);
    pose->m_X[1].t = MakeFloat3(1, 0, 0);
    AffinePose* local = NewAffinePose(2, allocator);
    AffinePose* global = NewAffinePose(2, allocator);
    EXPECT_EQ(local->m_X[1].c2.z, 1.0f);
    PoseToAffine(*pose, *local);
    // The columns are the turned axes times the scale of 2: x goes to (0, 2, 0), y to (-2, 0, 0)
    // and z stays on its axis as (0, 0, 2).
    EXPECT_NEAR(local->m_X[0].c0.y, 2.0f, 1e-6f);
    EXPECT_NEAR(local->m_X[0].c1.x, -2.0f, 1e-6f);
    EXPECT_NEAR(local->m_X[0].c2.z, 2.0f, 1e-6f);
    EXPECT_EQ(local->m_X[0].c0.w, 0.0f);
    AffinePoseToGlobal(*skeleton, *local, *global);
    // The child's unit step along x becomes two units along y from the parent's origin.
    EXPECT_NEAR(global->m_X[1].c3.x, 1.0f, 1e-6f);
    EXPECT_NEAR(global->m_X[1].c3.y, 2.0f, 1e-6f);
    SkeletonPose* globalPose = NewPose(2, allocator);
    // Runs the same pose through the path that keeps translation, rotation and scale apart; both
    // paths must put the child in the same place.
    PoseToGlobal(*skeleton, *pose, *globalPose);
    EXPECT_NEAR(globalPose->m_X[1].t.y, global->m_X[1].c3.y, 1e-6f);
    FreeAffinePose(local, allocator);
    FreeAffinePose(global, allocator);
    FreePose(pose, allocator);
    FreePose(globalPose, allocator);
    FreeSkeleton(skeleton, allocator);
}

TEST(KinetraSkeleton, NodeMapsFollowIdentifiers)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    Skeleton* a = NewSkeleton(3, 0, allocator);
    Skeleton* b = NewSkeleton(4, 0, allocator);
    const uint32_t idsA[] = {10, 20, 30};
    const uint32_t idsB[] = {30, 5, 10, 10};
    for (int i = 0; i < 3; ++i)
        a->m_ID[i] = idsA[i];
    for (int i = 0; i < 4; ++i)
        b->m_ID[i] = idsB[i];
    int32_t map[3];
    MapNodesById(map, *a, *b);
    EXPECT_EQ(map[0], 2); // the lower of two equal identifiers
    EXPECT_EQ(map[1], -1);
    EXPECT_EQ(map[2], 0);
    int32_t inverse[4];
    InvertNodeMap(inverse, map, *a, *b);
    // The inverse follows the map, not the identifiers: b's node 3 also carries 10, but no entry
    // of the map points to it, so it gets -1.
    const int32_t expected[] = {2, -1, 0, -1};
    EXPECT_EQ(std::memcmp(inverse, expected, sizeof(expected)), 0);
    // Entries that name no node of b are dropped; nothing past b's nodes is written.
    const int32_t outside[] = {4, -7, 1};
    int32_t guarded[6] = {9, 9, 9, 9, 9, 9};
    InvertNodeMap(guarded, outside, *a, *b);
    const int32_t expectedGuarded[] = {-1, 2, -1, -1, 9, 9};
    EXPECT_EQ(std::memcmp(guarded, expectedGuarded, sizeof(expectedGuarded)), 0);

    // Scattering a's pose onto b's through the map: the node b lacks goes nowhere, not to entry -1.
    SkeletonPose* source = NewPose(3, allocator);
    for (int i = 0; i < 3; ++i)
        source->m_X[i].t.x = static_cast<float>(i + 1);
    std::vector<xform> storage(5);
    storage[0].t.x = -9.0f; // the entry just before b's first
    SkeletonPose target;
    target.m_Count = 4;
    // The pose borrows the vector's memory from its second element on, so a write to entry -1
    // would land in storage[0] and be seen. The vector owns that memory, which is why this pose is
    // not passed to FreePose.
    target.m_X.Set(storage.data() + 1);
    ScatterPose(*source, target, 3, map);
    // Shifted by one for the guard entry: a's node 2 (value 3) lands on b's node 0 and a's node 0
    // (value 1) on b's node 2. The value 2 of a's node 1 must appear nowhere.
    const float expectedScatter[] = {-9.0f, 3.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(storage[i].t.x, expectedScatter[i]) << i;
    FreePose(source, allocator);
    FreeSkeleton(a, allocator);
    FreeSkeleton(b, allocator);
}
} // namespace kinetra
