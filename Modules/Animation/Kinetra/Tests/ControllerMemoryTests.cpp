// Evaluation memories copied as blob images: the region order of the image and relocation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "Modules/Animation/Kinetra/ControllerMemoryCopy.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestSupport.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace kinetra
{
namespace
{
// Two state machines (three motion-set weights and none), one layer, two positions and one bool.
struct SmallControllerMemory
{
    // Declared before memory, so it is destroyed after it; the records memory points to are blocks
    // taken from this allocator.
    test::TrackingAllocator allocator;
    ControllerMemory memory;

    // Builds the records from separate allocations, so a copy has to gather scattered blocks into
    // one image. Fields not assigned here keep their defaults.
    SmallControllerMemory()
    {
        StateMachineMemory* first = allocator.Construct<StateMachineMemory>();
        StateMachineMemory* second = allocator.Construct<StateMachineMemory>();
        float* weights = allocator.ConstructArray<float>(3);
        // Quarters are exact in binary floating point, which lets the tests compare copied weights
        // for equality.
        weights[0] = 0.25f;
        weights[1] = 0.5f;
        weights[2] = 0.75f;
        first->m_MotionSetCount = 3;
        first->m_MotionSetAutoWeightArray.Set(weights);
        first->m_CurrentStateIndex = 2;
        // The second machine gets no weight array: its pointer stays null, and the copy has to
        // keep it null instead of pointing at an empty region.
        second->m_NextStateIndex = 1;
        OffsetPtr<StateMachineMemory>* machines = allocator.ConstructArray<OffsetPtr<StateMachineMemory>>(2);
        machines[0].Set(first);
        machines[1].Set(second);
        memory.m_StateMachineCount = 2;
        memory.m_StateMachineMemory.Set(machines);
        float* layers = allocator.ConstructArray<float>(1);
        layers[0] = 1.0f;
        memory.m_LayerCount = 1;
        memory.m_LayerWeights.Set(layers);
        ValueArray* values = allocator.Construct<ValueArray>();
        float3* positions = allocator.ConstructArray<float3>(2);
        positions[0] = MakeFloat3(1, 2, 3);
        positions[1] = MakeFloat3(4, 5, 6);
        bool* bools = allocator.ConstructArray<bool>(1);
        bools[0] = true;
        values->m_PositionCount = 2;
        values->m_PositionValues.Set(positions);
        values->m_BoolCount = 1;
        values->m_BoolValues.Set(bools);
        memory.m_Values.Set(values);
        memory.m_FirstEval = 1;
        memory.m_InPlayback = true;
    }
};
} // namespace

// Compares the image byte for byte with a stored fixture, so a changed region order, field offset
// or padding byte fails here even if the image would still read back correctly.
TEST(KinetraControllerMemory, ImageFollowsTheWritersRegionOrder)
{
    SmallControllerMemory source;
    dynamic_array<uint8_t> image;
    ASSERT_TRUE(BlobWriteStructure(source.memory, image));
    const std::vector<uint8_t> expected = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "ControllerMemoryImage.hex"));
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()), expected);
}

// The pointers in a copy must stay within it and hold relative positions, so that moving the whole
// block with memcpy needs no fixing up. The test moves the block, then reads every kind of region
// through the moved root.
TEST(KinetraControllerMemory, CopiesStayValidWhereverTheyAreMoved)
{
    SmallControllerMemory source;
    test::TrackingAllocator destination;
    uint64_t size = 0;
    ControllerMemory* copy = CopyAnimationMemory(source.memory, destination, size);
    ASSERT_NE(copy, nullptr);
    // Without values the image has 324 bytes. Padding to 328, a value array of six 16-byte count
    // and pointer pairs (424), padding to 432, two 16-byte positions (464) and one bool give 465.
    EXPECT_EQ(size, 465u);
    // Move the copy byte for byte into a buffer of our own.
    alignas(16) uint8_t moved[512];
    // Starting 16 bytes in keeps the 16-byte alignment the positions need and leaves 496 bytes,
    // enough for the 465 of the copy.
    memory::InPlaceAllocator inPlace(moved + 16, sizeof(moved) - 16);
    void* target = inPlace.Allocate(size, 16);
    ASSERT_NE(target, nullptr);
    memcpy(target, copy, size);
    // Overwriting the first copy makes a pointer that still leads back to it read the 0xCD
    // pattern, so the checks below would fail instead of passing on stale data.
    memset(static_cast<void*>(copy), 0xCD, size);
    const ControllerMemory& m = *static_cast<ControllerMemory*>(target);
    ASSERT_EQ(m.m_StateMachineCount, 2u);
    const StateMachineMemory& first = *m.m_StateMachineMemory[0];
    EXPECT_EQ(first.m_CurrentStateIndex, 2u);
    EXPECT_EQ(first.m_MotionSetAutoWeightArray[2], 0.75f);
    EXPECT_TRUE(m.m_StateMachineMemory[1]->m_MotionSetAutoWeightArray.IsNull());
    EXPECT_EQ(m.m_StateMachineMemory[1]->m_NextStateIndex, 1u);
    EXPECT_EQ(m.m_LayerWeights[0], 1.0f);
    EXPECT_EQ(m.m_Values->m_PositionValues[1].y, 5.0f);
    EXPECT_TRUE(m.m_Values->m_BoolValues[0]);
    EXPECT_TRUE(m.m_Values->m_QuaternionValues.IsNull());
    // The single bool is the last region of the image, so finding it inside the moved range shows
    // that even the farthest pointer moved with the block.
    const uint8_t* begin = static_cast<const uint8_t*>(target);
    const uint8_t* last = reinterpret_cast<const uint8_t*>(m.m_Values->m_BoolValues.Get());
    EXPECT_TRUE(last >= begin && last < begin + size);

    // A too-small buffer gives no copy.
    alignas(16) uint8_t tiny[64];
    // 64 bytes could hold the 48-byte root record but not the whole image; the result must be
    // null, not a partial copy.
    memory::InPlaceAllocator small(tiny, sizeof(tiny));
    EXPECT_EQ(CopyAnimationMemory(source.memory, small, size), nullptr);
}

TEST(KinetraControllerMemory, NullValuesAndAvatarMemoryCopyAsOneRegion)
{
    SmallControllerMemory source;
    // With the values gone the sizes are 48 for the root, 16 for two pointers, 120 and 12 for the
    // first machine and its weights, 4 of padding, then 120 for the second machine and 4 for the
    // layer weight: 324.
    source.memory.m_Values.Set(nullptr);
    dynamic_array<uint8_t> image;
    ASSERT_TRUE(BlobWriteStructure(source.memory, image));
    EXPECT_EQ(image.size(), 324u); // ends with the layer weight
    EXPECT_TRUE(reinterpret_cast<ControllerMemory*>(image.data())->m_Values.IsNull());

    AvatarMemory avatar;
    // The fourth lanes are set as well, here to 9 and in the foot transform to 7, because a copy
    // that went by x, y and z alone would lose them.
    avatar.m_Pivot = MakeFloat3(1, 2, 3, 9);
    avatar.m_LeftFootX.t.w = 7.0f;
    avatar.m_PivotWeight = 0.5f;
    avatar.m_SkeletonPoseOutputReady = true;
    test::TrackingAllocator destination;
    uint64_t size = 0;
    AvatarMemory* copy = CopyAnimationMemory(avatar, destination, size);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, sizeof(AvatarMemory));
    // Up to the last field: the source's trailing padding holds whatever its stack held.
    EXPECT_EQ(std::memcmp(copy, &avatar, offsetof(AvatarMemory, m_SkeletonPoseOutputReady) + 1), 0);
    EXPECT_EQ(copy->m_Pivot.w, 9.0f);
    EXPECT_TRUE(copy->m_SkeletonPoseOutputReady);
}
} // namespace kinetra
