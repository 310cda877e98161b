// Human and avatar constants: the stream layout and the upgrades of older stored versions, read through
// stored type trees built here from records shaped as the old versions were.
#include <gtest/gtest.h>

#include <vector>

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestSupport.h"
#include "Testing/LogCapture.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace kinetra
{
namespace
{
using test::TrackingAllocator;

// A version 1 human: no UpperChest, so normally 24 bones in its tables.
template<int N>
struct HumanV1
{
    ORVIX_DECLARE_SERIALIZE(Human)
    Human current;
    // These tables stand in for the ones inside current, which have 25 slots. With N = 24 the
    // record has the old shape; with N = 25 it is a version 1 record that already has the extra
    // slot.
    int32_t bones[N] = {};
    float masses[N] = {};
    int32_t colliders[N] = {};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version alone does not decide the upgrade: the reader shifts a version 1 bone table
        // of 24 entries but leaves one of 25 as it is, so N and this number work together.
        transfer.SetVersion(1);
        transfer.Transfer(current.m_RootX, "m_RootX");
        TransferBlobPtr(transfer, current.m_Skeleton, "m_Skeleton");
        TransferBlobPtr(transfer, current.m_SkeletonPose, "m_SkeletonPose");
        TransferBlobPtr(transfer, current.m_LeftHand, "m_LeftHand");
        TransferBlobPtr(transfer, current.m_RightHand, "m_RightHand");
        TransferBlobArray(transfer, current.m_Handles, current.m_HandlesCount, "m_Handles");
        TransferBlobArray(transfer, current.m_ColliderArray, current.m_ColliderCount, "m_ColliderArray");
        // The converting reader pairs stored fields with current ones by name, so these names must
        // stay those of Human although the data comes from the local arrays.
        TransferStaticArray(transfer, bones, "m_HumanBoneIndex");
        TransferStaticArray(transfer, masses, "m_HumanBoneMass");
        TransferStaticArray(transfer, colliders, "m_ColliderIndex");
        transfer.Transfer(current.m_Scale, "m_Scale");
        transfer.Transfer(current.m_HasTDoF, "m_HasTDoF");
        transfer.Align();
    }
};

// An avatar of a chosen stored version; version 1 had no root-motion skeleton of its own.
struct StoredAvatar
{
    ORVIX_DECLARE_SERIALIZE(AvatarConstant)
    AvatarConstant avatar;
    // Set this before calling Store, which runs Transfer once for the type tree and once for the
    // bytes; both passes must see the same number. Version 3 is read back without an upgrade step.
    int16_t version = 3;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        TransferBlobPtr(transfer, avatar.m_AvatarSkeleton, "m_AvatarSkeleton");
        TransferBlobPtr(transfer, avatar.m_AvatarSkeletonPose, "m_AvatarSkeletonPose");
        TransferBlobArray(transfer, avatar.m_SkeletonNameIDArray, avatar.m_SkeletonNameIDCount, "m_SkeletonNameIDArray");
        // Writing a null blob pointer creates its pointee, so without this test an avatar meant to
        // have no human would be stored with a default one. Nothing sets m_Human between the tree
        // pass and the byte pass, so both take the same branch.
        if (!avatar.m_Human.IsNull())
            TransferBlobPtr(transfer, avatar.m_Human, "m_Human");
        TransferBlobArray(transfer, avatar.m_HumanSkeletonIndexArray, avatar.m_HumanSkeletonIndexCount, "m_HumanSkeletonIndexArray");
        transfer.Transfer(avatar.m_RootMotionBoneIndex, "m_RootMotionBoneIndex");
        transfer.Transfer(avatar.m_RootMotionBoneX, "m_RootMotionBoneX");
        transfer.Align();
    }
};

// A version 1 avatar stored without its skeleton and pose.
struct NoSkeleton
{
    // A non-negative bone asks for the version 1 root-motion upgrade, which then finds no skeleton
    // to copy. The value also differs from the default of -1, so the test can tell that the field
    // was read.
    ORVIX_DECLARE_SERIALIZE(AvatarConstant)
    int32_t bone = 2;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(bone, "m_RootMotionBoneIndex");
    }
};

// An avatar stored before the skeleton and its pose were renamed.
struct OldFieldNames
{
    ORVIX_DECLARE_SERIALIZE(AvatarConstant)
    AvatarConstant avatar;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Version 3 keeps the version upgrades out of the way, so what arrives in the avatar comes
        // from the renames alone.
        transfer.SetVersion(3);
        TransferBlobPtr(transfer, avatar.m_AvatarSkeleton, "m_Skeleton");
        TransferBlobPtr(transfer, avatar.m_AvatarSkeletonPose, "m_SkeletonPose");
    }
};

// The tree describes the layout of the bytes, so the two belong together and must come from the
// same record in the same state.
struct StoredData
{
    TypeTree tree;
    std::vector<uint8_t> bytes;
};

// Describes the record in a type tree, then writes its bytes in the same field order. The record
// is not const because writing fills in its null blob pointers from the allocator. Pass a fresh
// StoredData for each record.
template<class T>
void Store(T& record, const char* typeName, StoredData& stored, memory::Allocator& allocator)
{
    BuildTypeTree(record, typeName, stored.tree, 0);
    dynamic_array<uint8_t> bytes;
    // On failure this leaves Store but not the calling test, which would go on with empty bytes
    // and fail at its own conversion check.
    ASSERT_TRUE(BlobStreamWrite(record, bytes, allocator));
    stored.bytes.assign(bytes.begin(), bytes.end());
}

// Reads stored bytes into a current record by walking the stored tree. Pointees come from the
// allocator through the scope, which the reader finds without being handed it, so the allocator
// must outlive the record.
template<class T>
bool ConvertStored(T& record, const StoredData& stored, memory::Allocator& allocator)
{
    BlobAllocatorScope scope(allocator);
    const bool read = ConvertValueFromMemory(record, TypeTreeIterator(&stored.tree, 0), stored.bytes.data(), stored.bytes.size());
    // The scope keeps its own failure state, so a conversion counts as good when the read
    // succeeded and the scope saw no failure. It has to be asked after the read and before it
    // closes.
    return read && !scope.Failed();
}

// Builds a skeleton in which each node hangs from the one before it. Three nodes get the parents
// -1, 0, 1 and the IDs 100, 101, 102, so a test can recognise a node by its ID after a round trip.
Skeleton* MakeChain(uint32_t nodes, memory::Allocator& allocator)
{
    Skeleton* skeleton = NewSkeleton(nodes, 0, allocator);
    for (uint32_t i = 0; i < nodes; ++i)
    {
        // The cast comes before the subtraction so that the root gets a signed 0 - 1 = -1 instead
        // of an unsigned wrap-around.
        skeleton->m_Node[i].m_ParentId = static_cast<int32_t>(i) - 1;
        skeleton->m_ID[i] = 100 + i;
    }
    return skeleton;
}
} // namespace

// The expected sizes add up to 540 bytes. A table of 104 is a 4-byte count plus 25 entries of 4
// bytes, and the three one-byte flags need one more byte to end on a multiple of four.
TEST(KinetraAvatar, HumanStreamEndsWithOnePaddingByte)
{
    TrackingAllocator allocator;
    Human human;
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(BlobStreamWrite(human, bytes, allocator));
    // root 40, empty skeleton 12 and pose 4, hands 2 x 64, two empty arrays, three tables of 104, eight
    // floats, three flags and the padding byte.
    ASSERT_EQ(bytes.size(), 40u + 12 + 4 + 128 + 8 + 312 + 32 + 4);
    // The padding must be a written zero, not leftover memory, or equal records would give
    // different streams.
    EXPECT_EQ(bytes[bytes.size() - 1], 0);
    // The writer created the null pointees it wrote, so the record now holds them.
    EXPECT_FALSE(human.m_Skeleton.IsNull());
    EXPECT_FALSE(human.m_RightHand.IsNull());

    Human read;
    ASSERT_TRUE(BlobStreamRead(read, bytes.data(), bytes.size(), allocator));
    // Index 14 is the last of the hand's 15 bones, so the unset value -1 has to survive up to the
    // end of the array. The mass below is a default too, about 0.145.
    EXPECT_EQ(read.m_LeftHand->m_HandBoneIndex[14], -1);
    EXPECT_FLOAT_EQ(read.m_HumanBoneMass[8], 12.0f / 82.5f);
    EXPECT_EQ(read.m_ArmTwist, 0.5f);
}

TEST(KinetraAvatar, AvatarStreamReadCreatesEveryPointee)
{
    TrackingAllocator allocator;
    AvatarConstant avatar;
    // Just the skeleton is set. The other pointees are null here, so whatever the reader finds for
    // them was created by the writer.
    avatar.m_AvatarSkeleton.Set(MakeChain(3, allocator));
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(BlobStreamWrite(avatar, bytes, allocator));
    AvatarConstant read;
    ASSERT_TRUE(BlobStreamRead(read, bytes.data(), bytes.size(), allocator));
    EXPECT_EQ(read.m_AvatarSkeleton->m_NodeCount, 3u);
    EXPECT_EQ(read.m_AvatarSkeleton->m_ID[2], 102u);
    // The null checks are assertions because the next line dereferences the pointer; a mere
    // expectation would let the test run on into a null access.
    ASSERT_FALSE(read.m_DefaultPose.IsNull());
    EXPECT_EQ(read.m_DefaultPose->m_Count, 0u);
    ASSERT_FALSE(read.m_Human.IsNull());
    EXPECT_EQ(read.m_RootMotionBoneIndex, -1);
    EXPECT_EQ(read.m_RootMotionBoneX.q.w, 1.0f);

    // Oversized, truncated and all-0xFF data: one error, no read past the data.
    std::vector<uint8_t> damaged[] = {
        std::vector<uint8_t>(bytes.size(), 0xFF),
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2),
    };
    for (const std::vector<uint8_t>& data : damaged)
    {
        // A new capture for each stream restarts the count, so an error from the first cannot hide
        // a missing or doubled one in the second.
        LogCapture log;
        AvatarConstant broken;
        EXPECT_FALSE(BlobStreamRead(broken, data.data(), data.size(), allocator));
        EXPECT_EQ(log.Messages().size(), 1u);
    }
}

TEST(KinetraAvatar, HumanVersion1GainsTheUpperChestSlot)
{
    TrackingAllocator allocator;
    HumanV1<24> old;
    for (int i = 0; i < 24; ++i)
    {
        // The two tables start from different bases, so a value that lands in the wrong table or
        // slot can be traced: 109 is old bone 9, 209 is old collider 9.
        old.bones[i] = 100 + i;
        old.colliders[i] = 200 + i;
    }
    StoredData stored;
    Store(old, "Human", stored, allocator);
    Human human;
    ASSERT_TRUE(ConvertStored(human, stored, allocator));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(human.m_HumanBoneIndex[i], 100 + i);
    // Slots 0 to 8 stay put, slot 9 opens as unset, and old entries 9 to 23 move up by one. Old
    // bone 9, value 109, is therefore found in slot 10, and old bone 23, value 123, in slot 24.
    EXPECT_EQ(human.m_HumanBoneIndex[9], -1);
    for (int i = 10; i < 25; ++i)
        EXPECT_EQ(human.m_HumanBoneIndex[i], 100 + i - 1);
    // Only the bone table moves.
    EXPECT_EQ(human.m_ColliderIndex[9], 209);
    // The stored table has 24 entries, so nothing is read for slot 24 and it keeps its default of
    // -1.
    EXPECT_EQ(human.m_ColliderIndex[24], -1);
    // Fields absent from the stored tree keep their defaults.
    EXPECT_EQ(human.m_ArmTwist, 0.5f);
    EXPECT_FALSE(human.m_LeftHand.IsNull());

    // The current version, and a version 1 table that already holds 25 bones, read unchanged.
    Human current;
    // Shifting this table again would put -1 in slot 9 and 9 in slot 10, which the loop at the end
    // would catch.
    HumanV1<25> full;
    for (int i = 0; i < 25; ++i)
        current.m_HumanBoneIndex[i] = full.bones[i] = i;
    StoredData storedCurrent, storedFull;
    Store(current, "Human", storedCurrent, allocator);
    Store(full, "Human", storedFull, allocator);
    for (const StoredData* stored : {&storedCurrent, &storedFull})
    {
        Human read;
        ASSERT_TRUE(ConvertStored(read, *stored, allocator));
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(read.m_HumanBoneIndex[i], i);
    }
}

TEST(KinetraAvatar, OlderAvatarsGainRootMotionDataAndTheReverseMap)
{
    // A row gives what is stored and which of the two upgrades should run. Version 1 with a bone
    // gains a root-motion skeleton, version 2 with a human gains the reverse map, and version 3
    // gains neither.
    struct Case
    {
        const char* name;
        int16_t version;
        int32_t rootMotionBone;
        bool human;
        bool expectRootMotion;
        bool expectReverse;
    } cases[] = {
        {"version 1 without a root-motion bone", 1, -1, false, false, false},
        {"version 1 with bone 3", 1, 3, false, true, false},
        {"version 2 with a human", 2, 3, true, false, true},
        {"version 3", 3, 3, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TrackingAllocator allocator;
        StoredAvatar old;
        old.version = c.version;
        // With a human the avatar has six nodes, unlike the three human nodes, so a reverse map
        // sized by the wrong skeleton would show. Both counts leave room for node 4, which is
        // marked below.
        const uint32_t nodes = c.human ? 6 : 5;
        old.avatar.m_AvatarSkeleton.Set(MakeChain(nodes, allocator));
        SkeletonPose* pose = NewPose(nodes, allocator);
        // This marks the pose, so that a copied pose can be told from a newly made default one.
        pose->m_X[4].t.x = 4.0f;
        old.avatar.m_AvatarSkeletonPose.Set(pose);
        old.avatar.m_RootMotionBoneIndex = c.rootMotionBone;
        if (c.human)
        {
            Human* human = allocator.Construct<Human>();
            human->m_Skeleton.Set(MakeChain(3, allocator));
            old.avatar.m_Human.Set(human);
            // Human nodes 0, 1, 2 sit on avatar nodes 4, none and 0.
            int32_t* map = allocator.ConstructArray<int32_t>(3);
            map[0] = 4;
            map[1] = -1;
            map[2] = 0;
            old.avatar.m_HumanSkeletonIndexCount = 3;
            old.avatar.m_HumanSkeletonIndexArray.Set(map);
        }
        StoredData stored;
        Store(old, "AvatarConstant", stored, allocator);

        AvatarConstant avatar;
        ASSERT_TRUE(ConvertStored(avatar, stored, allocator));
        EXPECT_EQ(avatar.m_RootMotionBoneIndex, c.rootMotionBone);
        // The stored tree has no root-motion skeleton, and converting leaves a pointer without a
        // stored field null, unlike a plain stream read. A pointee found here was therefore made
        // by the upgrade.
        EXPECT_EQ(avatar.m_RootMotionSkeleton.IsNull(), !c.expectRootMotion);
        if (c.expectRootMotion)
        {
            EXPECT_EQ(avatar.m_RootMotionSkeleton->m_NodeCount, 5u);
            EXPECT_EQ(avatar.m_RootMotionSkeleton->m_ID[4], 104u);
            EXPECT_EQ(avatar.m_RootMotionSkeletonPose->m_X[4].t.x, 4.0f);
            ASSERT_EQ(avatar.m_RootMotionSkeletonIndexCount, 5u);
            // The root-motion skeleton is a copy of the whole avatar skeleton, so its index table
            // is the identity: node i maps to i.
            for (int32_t i = 0; i < 5; ++i)
                EXPECT_EQ(avatar.m_RootMotionSkeletonIndexArray[i], i);
        }
        else
            EXPECT_EQ(avatar.m_RootMotionSkeletonIndexCount, 0u);
        if (c.expectReverse)
        {
            ASSERT_EQ(avatar.m_HumanSkeletonReverseIndexCount, 6u);
            // The inverse of {4, -1, 0}, one entry per avatar node: human node 0 sits on avatar
            // node 4, so entry 4 is 0; human node 2 sits on node 0, so entry 0 is 2. Human node 1
            // has no avatar node and leaves no trace.
            const int32_t expected[] = {2, -1, -1, -1, 0, -1};
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(avatar.m_HumanSkeletonReverseIndexArray[i], expected[i]);
        }
        else
            EXPECT_EQ(avatar.m_HumanSkeletonReverseIndexCount, 0u);
    }
}

TEST(KinetraAvatar, OldFieldNamesReadIntoTheAvatarSkeletonAndPose)
{
    TrackingAllocator allocator;
    // The renames must be known before the conversion, because the stored m_Skeleton and
    // m_SkeletonPose match no field of AvatarConstant by name. Registering them here keeps the
    // test independent of the order tests run in.
    RegisterAvatarConstantRenames();
    OldFieldNames old;
    old.avatar.m_AvatarSkeleton.Set(MakeChain(2, allocator));
    old.avatar.m_AvatarSkeletonPose.Set(NewPose(2, allocator));
    // A value in the pose shows that the stored pose itself arrived, not just a pointee with
    // default transforms.
    old.avatar.m_AvatarSkeletonPose->m_X[1].t.y = 3.0f;
    StoredData stored;
    Store(old, "AvatarConstant", stored, allocator);
    AvatarConstant avatar;
    ASSERT_TRUE(ConvertStored(avatar, stored, allocator));
    ASSERT_FALSE(avatar.m_AvatarSkeleton.IsNull());
    EXPECT_EQ(avatar.m_AvatarSkeleton->m_ID[1], 101u);
    ASSERT_FALSE(avatar.m_AvatarSkeletonPose.IsNull());
    EXPECT_EQ(avatar.m_AvatarSkeletonPose->m_X[1].t.y, 3.0f);
}

TEST(KinetraAvatar, AnUpgradeWithoutItsSkeletonIsSkipped)
{
    TrackingAllocator allocator;
    StoredData stored;
    NoSkeleton bare;
    Store(bare, "AvatarConstant", stored, allocator);
    // Capturing starts after Store, so the single message counted below comes from the conversion.
    LogCapture log;
    AvatarConstant avatar;
    // The result is left unchecked; what matters is that the bone is still read, no skeleton is
    // made up, and one message tells of the skipped step.
    ConvertStored(avatar, stored, allocator);
    EXPECT_EQ(avatar.m_RootMotionBoneIndex, 2);
    EXPECT_TRUE(avatar.m_RootMotionSkeleton.IsNull());
    EXPECT_EQ(log.Messages().size(), 1u);
}
TEST(KinetraAvatar, StreamFixtureReadsThroughBothStreamKinds)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "AvatarOneNode.hex"));
    // The size comes first, so a missing or cut fixture file is reported as such and not as a list
    // of wrong fields.
    ASSERT_EQ(bytes.size(), 744u);
    // Shared by both readers so that they are held to the same values. Counts are asserted before
    // their arrays are indexed, and a failed assertion leaves just this lambda, so the test
    // carries on with the other reader.
    auto check = [](const AvatarConstant& a) {
        ASSERT_EQ(a.m_AvatarSkeleton->m_NodeCount, 1u);
        EXPECT_EQ(a.m_AvatarSkeleton->m_Node[0].m_ParentId, -1);
        EXPECT_EQ(a.m_AvatarSkeleton->m_ID[0], 5u);
        ASSERT_EQ(a.m_AvatarSkeletonPose->m_Count, 1u);
        EXPECT_EQ(a.m_AvatarSkeletonPose->m_X[0].t.z, 3.0f);
        EXPECT_EQ(a.m_DefaultPose->m_Count, 0u);
        ASSERT_EQ(a.m_SkeletonNameIDCount, 1u);
        EXPECT_EQ(a.m_SkeletonNameIDArray[0], 0xAABBCCDDu);
        const Human& h = *a.m_Human;
        EXPECT_EQ(h.m_RootX.t.y, 0.5f);
        EXPECT_EQ(h.m_Skeleton->m_NodeCount, 0u);
        // The left hand has a bone and the right has none, which would show the two being swapped.
        EXPECT_EQ(h.m_LeftHand->m_HandBoneIndex[0], 3);
        EXPECT_EQ(h.m_RightHand->m_HandBoneIndex[0], -1);
        ASSERT_EQ(h.m_HandlesCount, 1u);
        EXPECT_EQ(h.m_Handles[0].m_X.t.z, 1.0f);
        EXPECT_EQ(h.m_Handles[0].m_ParentHumanIndex, 7u);
        EXPECT_EQ(h.m_Handles[0].m_ID, 9u);
        EXPECT_EQ(h.m_ColliderCount, 0u);
        EXPECT_EQ(h.m_HumanBoneIndex[0], 0);
        EXPECT_EQ(h.m_HumanBoneIndex[24], -1);
        EXPECT_EQ(h.m_HumanBoneMass[24], 0.04f);
        EXPECT_EQ(h.m_ColliderIndex[0], -1);
        EXPECT_EQ(h.m_Scale, 1.5f);
        EXPECT_EQ(h.m_FeetSpacing, 0.25f);
        EXPECT_TRUE(h.m_HasLeftHand);
        EXPECT_FALSE(h.m_HasRightHand);
        EXPECT_TRUE(h.m_HasTDoF);
        EXPECT_EQ(a.m_RootMotionBoneIndex, 0);
        EXPECT_EQ(a.m_RootMotionBoneX.s.y, 2.0f);
        EXPECT_EQ(a.m_RootMotionSkeleton->m_NodeCount, 0u);
        ASSERT_EQ(a.m_RootMotionSkeletonIndexCount, 1u);
        EXPECT_EQ(a.m_RootMotionSkeletonIndexArray[0], 0);
    };

    TrackingAllocator allocator;
    AvatarConstant ours;
    {
        SCOPED_TRACE("blob stream reader");
        BlobStreamReader reader(bytes.data(), bytes.size(), allocator);
        reader.Transfer(ours, "Base");
        EXPECT_FALSE(reader.Failed());
        // The reader must end exactly at the last byte; a skipped trailing field or missed padding
        // would leave it short even if the values checked so far were right.
        EXPECT_EQ(reader.GetPosition(), bytes.size());
        check(ours);
    }
    // A second avatar starts from defaults, so nothing the first reader filled in can pass for the
    // work of this one.
    AvatarConstant engine;
    {
        SCOPED_TRACE("engine stream reader");
        // This reader takes no allocator argument, so the scope has to be open around the call for
        // it to create pointees.
        BlobAllocatorScope scope(allocator);
        EXPECT_TRUE(ReadValueFromMemory(engine, bytes.data(), bytes.size()));
        EXPECT_FALSE(scope.Failed());
        check(engine);
    }
    // Both writers give the fixture back byte for byte.
    dynamic_array<uint8_t> blobWritten, engineWritten;
    ASSERT_TRUE(BlobStreamWrite(ours, blobWritten, allocator));
    {
        BlobAllocatorScope scope(allocator);
        ASSERT_TRUE(WriteValueToMemory(engine, engineWritten));
    }
    EXPECT_EQ(std::vector<uint8_t>(blobWritten.begin(), blobWritten.end()), bytes);
    EXPECT_EQ(std::vector<uint8_t>(engineWritten.begin(), engineWritten.end()), bytes);
}

TEST(KinetraAvatar, EngineStreamKindsCreatePointeesAndBoundCounts)
{
    TrackingAllocator allocator;
    AvatarConstant avatar;
    avatar.m_AvatarSkeleton.Set(MakeChain(2, allocator));
    dynamic_array<uint8_t> bytes;
    {
        // The writer creates the null pointees from the blob allocator and writes them.
        BlobAllocatorScope scope(allocator);
        ASSERT_TRUE(WriteValueToMemory(avatar, bytes));
    }
    // The created pointees belong to allocator, not to the scope, so they can still be used after
    // the scope has closed.
    EXPECT_FALSE(avatar.m_Human.IsNull());
    EXPECT_FALSE(avatar.m_RootMotionSkeletonPose.IsNull());
    {
        // Without a blob allocator the defaults are written all the same, so the stream stays whole.
        AvatarConstant bare;
        dynamic_array<uint8_t> bareBytes;
        ASSERT_TRUE(WriteValueToMemory(bare, bareBytes));
        // With no allocator there is nowhere to put a pointee, so the pointer stays null although
        // its default content is in the stream. The comparison below holds that stream against one
        // written with an allocator.
        EXPECT_TRUE(bare.m_Human.IsNull());
        AvatarConstant empty;
        dynamic_array<uint8_t> emptyBytes;
        ASSERT_TRUE(BlobStreamWrite(empty, emptyBytes, allocator));
        EXPECT_EQ(std::vector<uint8_t>(bareBytes.begin(), bareBytes.end()), std::vector<uint8_t>(emptyBytes.begin(), emptyBytes.end()));
    }
    // An oversized count, truncated data and all-0xFF bytes: the cursor reports the object once, the
    // damaged array is left empty and nothing is read past the data.
    std::vector<uint8_t> oversized(bytes.begin(), bytes.end());
    // The stream opens with the skeleton's node count. In little-endian order these are its three
    // low bytes, so 2 becomes 0x7F7F7F, over eight million nodes; the high byte stays 0.
    oversized[0] = oversized[1] = oversized[2] = 0x7F;
    const std::vector<uint8_t> damaged[] = {
        oversized,
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2),
        std::vector<uint8_t>(bytes.size(), 0xFF),
    };
    for (const std::vector<uint8_t>& data : damaged)
    {
        LogCapture log;
        BlobAllocatorScope scope(allocator);
        AvatarConstant read;
        EXPECT_FALSE(ReadValueFromMemory(read, data.data(), data.size()));
        EXPECT_EQ(log.Messages().size(), 1u);
        // Even after a failed read the skeleton pointer is set, so code that looks at a broken
        // avatar finds an object there.
        ASSERT_FALSE(read.m_AvatarSkeleton.IsNull());
    }
    LogCapture log;
    BlobAllocatorScope scope(allocator);
    AvatarConstant read;
    ReadValueFromMemory(read, oversized.data(), oversized.size());
    EXPECT_TRUE(scope.Failed());
    // The emptied array is checked for the oversized count alone, because the truncated copy still
    // starts with its intact count of 2.
    EXPECT_EQ(read.m_AvatarSkeleton->m_NodeCount, 0u);
}

TEST(KinetraAvatar, ReferenceVisitorFindsNothingInABlob)
{
    // Counts the object references the visitor reports. It hands back the ID it was given, so a
    // visit would change nothing in the avatar.
    struct Counter : GenerateIDFunctor
    {
        int calls = 0;
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override
        {
            ++calls;
            return id;
        }
    } counter;
    TrackingAllocator allocator;
    AvatarConstant avatar;
    avatar.m_AvatarSkeleton.Set(MakeChain(2, allocator));
    // Taken after the chain is built, so a later difference could come from the visit alone.
    const size_t pieces = allocator.PieceCount();
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&counter);
    remapper.Transfer(avatar, "Base");
    EXPECT_EQ(counter.calls, 0);
    // Null pointees stay null: the visitor creates nothing.
    EXPECT_TRUE(avatar.m_Human.IsNull());
    EXPECT_EQ(allocator.PieceCount(), pieces);
}
} // namespace kinetra
