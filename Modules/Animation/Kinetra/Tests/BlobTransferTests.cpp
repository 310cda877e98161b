// The stored descriptions of blob records and converting reads of data stored with other fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestSupport.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/LogCapture.h"

namespace kinetra
{
namespace
{
// The first node named `name` at `level`, or -1.
int32_t FindNode(const TypeTree& tree, const char* name, int level)
{
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        // The level tells apart fields that share a name at different depths. An array element,
        // for example, is named "data" and sits at level 3 when its array is a level 1 field.
        if (it.GetNode().m_Level == level && std::strcmp(it.Name(), name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Axes as stored before they had limits and a type.
struct AxesWithoutLimit
{
    // The macro takes the stored type name, so these records are described as Axes although the
    // struct is named differently.
    ORVIX_DECLARE_SERIALIZE(Axes)
    float4 m_PreQ = float4{0.0f, 0.0f, 0.0f, 1.0f};
    float4 m_PostQ = float4{0.0f, 0.0f, 0.0f, 1.0f};
    // A default Axes has 1 in x, so finding -1 after a read shows that the stored value arrived
    // and was not merely left at its default.
    float3 m_Sgn = float3{-1.0f, 1.0f, 1.0f, 0.0f};
    float m_Length = 2.0f;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The converting reader pairs stored fields with those of Axes by these labels, so they
        // must stay spelled as Axes spells them.
        TransferVector(transfer, m_PreQ, "m_PreQ");
        TransferVector(transfer, m_PostQ, "m_PostQ");
        TransferVector(transfer, m_Sgn, "m_Sgn");
        transfer.Transfer(m_Length, "m_Length");
    }
};

// Stands in for Skeleton on the writing side: same type name and field labels, but its axes
// elements are the shorter records above. The arrays it points to come from the test's allocator,
// and each count must be set together with its pointer.
struct OldSkeleton
{
    ORVIX_DECLARE_SERIALIZE(Skeleton)
    uint32_t nodeCount = 0;
    OffsetPtr<Node> nodes;
    uint32_t idCount = 0;
    OffsetPtr<uint32_t> ids;
    uint32_t axesCount = 0;
    OffsetPtr<AxesWithoutLimit> axes;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBlobArray(transfer, nodes, nodeCount, "m_Node");
        TransferBlobArray(transfer, ids, idCount, "m_ID");
        TransferBlobArray(transfer, axes, axesCount, "m_AxesArray");
    }
};
// A skeleton and pose whose every record was stored under a type name of its own.
struct OtherVector
{
    ORVIX_DECLARE_SERIALIZE(Vector4f)
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    // Decides whether w is part of the stored form, so one struct serves for both three and four
    // component vectors. It changes what Transfer emits, so a value must carry the same flag as
    // the one its type tree was built from, or description and bytes disagree. Initialising with
    // three numbers leaves it false.
    bool hasW = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        if (hasW)
            transfer.Transfer(w, "w");
    }
};

// Has no constructor, so the test can fill it as {parent, axes}.
struct OtherNode
{
    ORVIX_DECLARE_SERIALIZE(SkeletonNode)
    int32_t m_ParentId = 0, m_AxesId = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ParentId, "m_ParentId");
        transfer.Transfer(m_AxesId, "m_AxesId");
    }
};

struct OtherLimit
{
    ORVIX_DECLARE_SERIALIZE(SkeletonLimit)
    OtherVector m_Min, m_Max;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Min, "m_Min");
        transfer.Transfer(m_Max, "m_Max");
    }
};

// Stores just two of the fields of Axes. The others, m_Sgn among them, are absent from the data
// and must come out of a read with the defaults of Axes.
struct OtherAxes
{
    ORVIX_DECLARE_SERIALIZE(SkeletonAxes)
    OtherVector m_PostQ{0.0f, 0.0f, 0.0f, 1.0f, true};
    OtherLimit m_Limit;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PostQ, "m_PostQ");
        transfer.Transfer(m_Limit, "m_Limit");
    }
};

struct OtherXform
{
    // Only q stores its w. An untouched record is the identity: no translation, no rotation, unit
    // scale.
    ORVIX_DECLARE_SERIALIZE(Transform)
    OtherVector t, q{0.0f, 0.0f, 0.0f, 1.0f, true}, s{1.0f, 1.0f, 1.0f, 0.0f};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(t, "t");
        transfer.Transfer(q, "q");
        transfer.Transfer(s, "s");
    }
};

// The members may be declared in another order than in OldSkeleton because the stored order comes
// from the calls in Transfer alone.
struct OtherSkeleton
{
    ORVIX_DECLARE_SERIALIZE(NodeHierarchy)
    uint32_t nodeCount = 0, idCount = 0, axesCount = 0;
    OffsetPtr<OtherNode> nodes;
    OffsetPtr<uint32_t> ids;
    OffsetPtr<OtherAxes> axes;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBlobArray(transfer, nodes, nodeCount, "m_Node");
        TransferBlobArray(transfer, ids, idCount, "m_ID");
        TransferBlobArray(transfer, axes, axesCount, "m_AxesArray");
    }
};

struct OtherPose
{
    ORVIX_DECLARE_SERIALIZE(NodePose)
    uint32_t count = 0;
    OffsetPtr<OtherXform> x;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferBlobArray(transfer, x, count, "m_X"); }
};

// The pair as an owner holds them, stored and as read today.
template<class S, class P>
struct SkeletonHolder
{
    // Both instantiations share this name, so the stored and the current holder agree at the top
    // and their type names first differ inside the two pointers.
    ORVIX_DECLARE_SERIALIZE(SkeletonHolder)
    OffsetPtr<S> skeleton;
    OffsetPtr<P> pose;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBlobPtr(transfer, skeleton, "m_Skeleton");
        TransferBlobPtr(transfer, pose, "m_Pose");
    }
};
} // namespace

// Each row builds a tree from a default-constructed value, so the description must come from the
// types alone: the element type of m_Node is expected even though no node was ever added.
TEST(KinetraBlobTransfer, TypeTreesDescribeTheStoredForm)
{
    struct Case
    {
        const char* type;
        const char* field;
        int level;
        const char* fieldType;
        // Size in the stored form, where a float3 takes 12 bytes. Axes is two float4 (32), m_Sgn
        // (12), m_Limit with two float3 (24), m_Length (4) and m_Type (4), together 76; an xform
        // is 12 + 16 + 12 = 40. Arrays and pointers have no fixed size and report -1.
        int32_t byteSize;
        // Set for the float3 and float4 fields themselves, but not for records built from them
        // such as Limit or xform.
        bool vectorFlag;
    } cases[] = {
        {"Axes", "Base", 0, "Axes", 76, false},
        {"Axes", "m_PreQ", 1, "float4", 16, true},
        {"Axes", "m_Sgn", 1, "float3", 12, true},
        {"Axes", "m_Limit", 1, "Limit", 24, false},
        {"Skeleton", "m_Node", 1, "vector", -1, false},
        {"Skeleton", "data", 3, "Node", 8, false},
        {"Human", "m_HumanBoneIndex", 1, "staticvector", -1, false},
        {"Human", "m_Handles", 1, "vector", -1, false},
        {"Human", "m_LeftHand", 1, "OffsetPtr", -1, false},
        {"AvatarConstant", "m_RootMotionBoneX", 1, "xform", 40, false},
        {"AvatarConstant", "m_Human", 1, "OffsetPtr", -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + "." + c.field);
        TypeTree tree;
        // BuildTypeTree needs a value of the real type, so the name in the row selects a branch
        // here.
        if (std::strcmp(c.type, "Axes") == 0)
        {
            Axes value;
            BuildTypeTree(value, "Axes", tree, 0);
        }
        else if (std::strcmp(c.type, "Skeleton") == 0)
        {
            Skeleton value;
            BuildTypeTree(value, "Skeleton", tree, 0);
        }
        else if (std::strcmp(c.type, "Human") == 0)
        {
            Human value;
            BuildTypeTree(value, "Human", tree, 0);
        }
        else
        {
            // Any name not matched above lands here, so a row for a further type needs a branch of
            // its own.
            AvatarConstant value;
            BuildTypeTree(value, "AvatarConstant", tree, 0);
        }
        const int32_t node = FindNode(tree, c.field, c.level);
        // Stops the test before a -1 could be turned into a huge unsigned index.
        ASSERT_GE(node, 0);
        TypeTreeIterator it(&tree, static_cast<uint32_t>(node));
        EXPECT_STREQ(it.Type(), c.fieldType);
        EXPECT_EQ(it.ByteSize(), c.byteSize);
        EXPECT_EQ((it.MetaFlags() & kVectorMetaFlag) != 0, c.vectorFlag);
    }
    Human human;
    TypeTree tree;
    BuildTypeTree(human, "Human", tree, 0);
    EXPECT_EQ(TypeTreeIterator(&tree, 0).Version(), 2);
    const int32_t last = FindNode(tree, "m_HasTDoF", 1);
    EXPECT_NE(TypeTreeIterator(&tree, static_cast<uint32_t>(last)).MetaFlags() & kAlignBytesFlag, 0u);
    AvatarConstant avatar;
    // The same tree is built a second time. Node 0 must now describe AvatarConstant, so the
    // lookups in the Human tree have to come before this call.
    BuildTypeTree(avatar, "AvatarConstant", tree, 0);
    EXPECT_EQ(TypeTreeIterator(&tree, 0).Version(), 3);
}

TEST(KinetraBlobTransfer, ConvertingReadKeepsDefaultsOfAbsentFields)
{
    test::TrackingAllocator allocator;
    OldSkeleton old;
    Node* nodes = allocator.ConstructArray<Node>(1);
    uint32_t* ids = allocator.ConstructArray<uint32_t>(1);
    ids[0] = 77;
    old.nodeCount = old.idCount = 1;
    old.nodes.Set(nodes);
    old.ids.Set(ids);
    // Two elements, so that the second one checks the stride: a stored record is 16 + 16 + 12 + 4
    // = 48 bytes, while today's Axes takes 76 in stored form.
    old.axesCount = 2;
    old.axes.Set(allocator.ConstructArray<AxesWithoutLimit>(2));
    TypeTree tree;
    // Tree and bytes are made from the same object, because the reader finds its way through the
    // bytes by the tree alone.
    BuildTypeTree(old, "Skeleton", tree, 0);
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(BlobStreamWrite(old, bytes, allocator));

    Skeleton skeleton;
    {
        // Supplies the memory for the arrays the read creates. The block ends the scope early,
        // since the orphan read further down depends on no allocator being installed.
        BlobAllocatorScope scope(allocator);
        ASSERT_TRUE(ConvertValueFromMemory(skeleton, TypeTreeIterator(&tree, 0), bytes.data(), bytes.size()));
        EXPECT_FALSE(scope.Failed());
    }
    ASSERT_EQ(skeleton.m_NodeCount, 1u);
    EXPECT_EQ(skeleton.m_ID[0], 77u);
    ASSERT_EQ(skeleton.m_AxesCount, 2u);
    const Axes& axes = skeleton.m_AxesArray[1];
    EXPECT_EQ(axes.m_Sgn.x, -1.0f);
    EXPECT_EQ(axes.m_Length, 2.0f);
    // The limit and the type were never stored. These are the defaults of Axes, an inverted range
    // with 1 as minimum and -1 as maximum, so new elements must be constructed before the stored
    // fields are written into them.
    EXPECT_EQ(axes.m_Limit.m_Min.x, 1.0f);
    EXPECT_EQ(axes.m_Limit.m_Max.y, -1.0f);
    EXPECT_EQ(axes.m_Type, 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(skeleton.m_AxesArray.Get()) % 16, 0u);

    // Without an installed allocator nothing can be created, and nothing is.
    Skeleton orphan;
    ConvertValueFromMemory(orphan, TypeTreeIterator(&tree, 0), bytes.data(), bytes.size());
    // One node is stored, yet the count has to stay 0 along with the null pointer; a count without
    // an array would send later loops through null.
    EXPECT_EQ(orphan.m_NodeCount, 0u);
    EXPECT_TRUE(orphan.m_Node.IsNull());
}

TEST(KinetraBlobTransfer, ConvertingReadEntersRecordsWhateverTheirStoredTypeName)
{
    test::TrackingAllocator allocator;
    SkeletonHolder<OtherSkeleton, OtherPose> old;
    old.skeleton.Set(allocator.Construct<OtherSkeleton>());
    old.pose.Set(allocator.Construct<OtherPose>());
    OtherSkeleton& s = *old.skeleton;
    s.nodeCount = s.idCount = s.axesCount = 1;
    s.nodes.Set(allocator.ConstructArray<OtherNode>(1));
    s.nodes[0] = OtherNode{-1, 0};
    s.ids.Set(allocator.ConstructArray<uint32_t>(1));
    s.ids[0] = 31;
    s.axes.Set(allocator.ConstructArray<OtherAxes>(1));
    // The flag has to be repeated here, because assigning a whole new vector also replaces the one
    // set by the member's default.
    s.axes[0].m_PostQ = OtherVector{0.0f, 0.6f, 0.0f, 0.8f, true};
    s.axes[0].m_Limit.m_Max = OtherVector{0.5f, 0.25f, 0.125f};
    old.pose->count = 1;
    old.pose->x.Set(allocator.ConstructArray<OtherXform>(1));
    old.pose->x[0].t = OtherVector{1.0f, 2.0f, 3.0f};
    old.pose->x[0].s = OtherVector{2.0f, 2.0f, 2.0f};
    TypeTree tree;
    BuildTypeTree(old, "SkeletonHolder", tree, 0);
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(BlobStreamWrite(old, bytes, allocator));

    // Same labels, today's types: every record beneath the holder now has a type name that differs
    // from the stored one, and only the field names still match.
    SkeletonHolder<Skeleton, SkeletonPose> read;
    {
        BlobAllocatorScope scope(allocator);
        ASSERT_TRUE(ConvertValueFromMemory(read, TypeTreeIterator(&tree, 0), bytes.data(), bytes.size()));
        EXPECT_FALSE(scope.Failed());
    }
    ASSERT_FALSE(read.skeleton.IsNull());
    ASSERT_EQ(read.skeleton->m_NodeCount, 1u);
    EXPECT_EQ(read.skeleton->m_Node[0].m_ParentId, -1);
    EXPECT_EQ(read.skeleton->m_Node[0].m_AxesId, 0);
    EXPECT_EQ(read.skeleton->m_ID[0], 31u);
    ASSERT_EQ(read.skeleton->m_AxesCount, 1u);
    const Axes& axes = read.skeleton->m_AxesArray[0];
    EXPECT_EQ(axes.m_PostQ.y, 0.6f);
    EXPECT_EQ(axes.m_PostQ.w, 0.8f);
    EXPECT_EQ(axes.m_Limit.m_Max.x, 0.5f);
    EXPECT_EQ(axes.m_Limit.m_Max.z, 0.125f);
    // A stored zero. A default limit has 1 in m_Min.x, so the minimum is really read and not
    // skipped.
    EXPECT_EQ(axes.m_Limit.m_Min.y, 0.0f);
    // OtherAxes has no m_Sgn, so this is the default of Axes.
    EXPECT_EQ(axes.m_Sgn.x, 1.0f);
    ASSERT_FALSE(read.pose.IsNull());
    ASSERT_EQ(read.pose->m_Count, 1u);
    EXPECT_EQ(read.pose->m_X[0].t.z, 3.0f);
    // The test never sets q; the 1 is the identity that OtherXform stores.
    EXPECT_EQ(read.pose->m_X[0].q.w, 1.0f);
    EXPECT_EQ(read.pose->m_X[0].s.y, 2.0f);
}

TEST(KinetraBlobTransfer, StaticArraysKeepAtMostTheirCapacity)
{
    test::TrackingAllocator allocator;
    Hand hand;
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(BlobStreamWrite(hand, bytes, allocator));
    // A 4 byte count followed by 15 bone indices of 4 bytes each: 4 + 60 = 64.
    ASSERT_EQ(bytes.size(), 64u);
    // Store 16 entries, then a count of 2: the reader keeps 15 and skips the 16th; then only 2.
    std::vector<uint8_t> longer(4 + 16 * 4);
    const uint32_t sixteen = 16;
    std::memcpy(longer.data(), &sixteen, 4);
    for (int32_t i = 0; i < 16; ++i)
        std::memcpy(longer.data() + 4 + 4 * i, &i, 4);
    Hand read;
    // Surplus entries are dropped without making the read fail.
    EXPECT_TRUE(BlobStreamRead(read, longer.data(), longer.size(), allocator));
    EXPECT_EQ(read.m_HandBoneIndex[14], 14);
    std::vector<uint8_t> shorter(4 + 2 * 4, 0);
    // Sets the low byte of the 32-bit count; the entries start at byte 4, so they read as 5 and 0.
    shorter[0] = 2;
    shorter[4] = 5;
    Hand partial;
    EXPECT_TRUE(BlobStreamRead(partial, shorter.data(), shorter.size(), allocator));
    EXPECT_EQ(partial.m_HandBoneIndex[0], 5);
    EXPECT_EQ(partial.m_HandBoneIndex[1], 0);
    // Entries past the stored count keep the -1 of a default Hand; the reader does not clear them.
    EXPECT_EQ(partial.m_HandBoneIndex[2], -1);
}

TEST(KinetraBlobTransfer, RecordsThatCannotBeKeptAreSteppedOverWhole)
{
    test::TrackingAllocator allocator;
    // A pose stored with a fifth goal: the reader keeps four and the fields after the goals still read.
    HumanPose pose;
    // The marked values lie in the last goal and in fields behind the goals. If the surplus goal
    // were not consumed in full, everything after it would be read 64 bytes too early.
    pose.m_GoalArray[3].m_HintWeightT = 0.25f;
    pose.m_LeftHandPose.m_GrabX.t.x = 2.0f;
    pose.m_DoFArray[54] = 0.5f;
    pose.m_TDoFArray[7].z = 3.0f;
    dynamic_array<uint8_t> written;
    ASSERT_TRUE(BlobStreamWrite(pose, written, allocator));
    // Root 40, look-at position 12 and weights 16, then the goal count and four goals of 64 bytes.
    constexpr size_t kGoalCount = 68, kGoalsEnd = 72 + 4 * 64;
    // Confirms the computed offset, 40 + 12 + 16 = 68, before the bytes are patched by hand.
    ASSERT_EQ(written[kGoalCount], 4);
    std::vector<uint8_t> longer(written.begin(), written.end());
    longer[kGoalCount] = 5;
    // Places a copy of the first goal at byte 72 + 256 = 328, right behind the fourth. The source
    // is the separate written buffer, so growing this one leaves the source iterators valid.
    longer.insert(longer.begin() + kGoalsEnd, written.begin() + 72, written.begin() + 72 + 64);
    HumanPose read;
    EXPECT_TRUE(BlobStreamRead(read, longer.data(), longer.size(), allocator));
    // The fifth goal must not overwrite the last one kept.
    EXPECT_EQ(read.m_GoalArray[3].m_HintWeightT, 0.25f);
    EXPECT_EQ(read.m_LeftHandPose.m_GrabX.t.x, 2.0f);
    EXPECT_EQ(read.m_DoFArray[54], 0.5f);
    EXPECT_EQ(read.m_TDoFArray[7].z, 3.0f);

    // Handles whose array cannot be allocated are stepped over, so the human's tables still read.
    Human human;
    human.m_Handles.Set(allocator.ConstructArray<Handle>(2));
    human.m_HandlesCount = 2;
    human.m_HumanBoneIndex[24] = 7;
    human.m_Scale = 1.25f;
    dynamic_array<uint8_t> humanBytes;
    // Written before failures are switched on, since writing is handed the same allocator.
    ASSERT_TRUE(BlobStreamWrite(human, humanBytes, allocator));
    // The skeleton, its pose and the two hands are the four pieces before the handles.
    allocator.FailAfter(4);
    LogCapture log;
    Human partial;
    // Unlike a surplus goal, a failed allocation makes the read report failure, but it still
    // carries on to the end of the record.
    EXPECT_FALSE(BlobStreamRead(partial, humanBytes.data(), humanBytes.size(), allocator));
    // The failure is logged once, not again for each handle stepped over.
    EXPECT_EQ(log.Messages().size(), 1u);
    // Two handles were stored, but with no array to hold them the count must read 0.
    EXPECT_EQ(partial.m_HandlesCount, 0u);
    EXPECT_EQ(partial.m_HumanBoneIndex[24], 7);
    EXPECT_EQ(partial.m_Scale, 1.25f);
}
} // namespace kinetra
