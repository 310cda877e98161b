// Records spelled by hand from their stored layouts: each reads as spelled and writes back byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/AnimationCurveRecords.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace
{
// Fixtures are looked up by bare file name under the fixture folder that the build passes in as
// ORVIX_TEST_FIXTURES.
std::vector<uint8_t> Fixture(const char* name) { return ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, name)); }

// Works for any value type the stream writer knows; a failed write is reported here and the
// caller's comparison still runs.
template<class T>
std::vector<uint8_t> Written(T& value)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    EXPECT_TRUE(WriteValueToMemory(value, out));
    // Copied into a std::vector so that the bytes outlive the temporary array and compare with ==
    // against a fixture.
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> WrittenObject(Object& object)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    WriteObjectToMemory(object, out, 0);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The reader takes a dynamic_array, so the fixture's bytes are copied into one first. It fills an
// object that already exists, so a field the record does not store keeps the value it had before.
void ReadObject(Object& object, const std::vector<uint8_t>& bytes)
{
    dynamic_array<uint8_t> data(kMemTempAlloc);
    data.assign(bytes.begin(), bytes.end());
    ReadObjectFromMemory(object, data, 0);
}
} // namespace

TEST(StoredFixtures, AnimatorRecord)
{
    const std::vector<uint8_t> spelled = Fixture("AnimatorRecord.hex");
    // 56 bytes in all. Asserting the size first makes a cut or padded fixture fail here and not as
    // a puzzling field value further down.
    ASSERT_EQ(spelled.size(), 16u + 40u);
    OwnedObject<Animator> animator;
    ReadObject(*animator, spelled);
    EXPECT_EQ(animator->GetAvatar(), nullptr);
    EXPECT_EQ(animator->GetController(), nullptr);
    EXPECT_EQ(animator->GetCullingMode(), 1);
    EXPECT_EQ(animator->GetUpdateMode(), 2);
    EXPECT_TRUE(animator->GetApplyRootMotion());
    EXPECT_TRUE(animator->GetLinearVelocityBlending());
    EXPECT_FALSE(animator->GetHasTransformHierarchy());
    EXPECT_FALSE(animator->GetAllowConstantClipSamplingOptimization());
    // Closes the round trip: a field that is read but not written, or written in another place,
    // shows up as a byte difference.
    EXPECT_EQ(WrittenObject(*animator), spelled);
}

TEST(StoredFixtures, ControllerWithoutConstant)
{
    const std::vector<uint8_t> spelled = Fixture("ControllerWithoutConstant.hex");
    ASSERT_EQ(spelled.size(), 8u + 4u + 36u + 6u * 4u);
    // Written from a fresh controller: the writer makes the empty constant it stores.
    OwnedObject<AnimatorController> fresh;
    fresh->SetName("Bare");
    EXPECT_EQ(WrittenObject(*fresh), spelled);

    OwnedObject<AnimatorController> read;
    // Set to the opposite of what the record holds, so that the true expected below can only have
    // come from reading.
    read->SetMultiThreadedStateMachine(false);
    ReadObject(*read, spelled);
    EXPECT_STREQ(read->GetName(), "Bare");
    // Asserted because the next line dereferences it. The constant exists but is empty, with no
    // layers.
    ASSERT_NE(read->GetControllerConstant(true), nullptr);
    EXPECT_EQ(read->GetControllerConstant(true)->m_LayerCount, 0u);
    EXPECT_TRUE(read->GetTOS().empty());
    EXPECT_TRUE(read->AnimationClips().empty());
    EXPECT_TRUE(read->IsMultiThreadedStateMachine());
    EXPECT_EQ(WrittenObject(*read), spelled);
}

TEST(StoredFixtures, QuaternionCurveWithTwoKeys)
{
    const std::vector<uint8_t> spelled = Fixture("QuaternionCurveTwoKeys.hex");
    // 4 + 104 + 12 + 12 = 132 bytes. A key takes 52: a 4-byte time and three quaternions of four
    // floats for value, in slope and out slope.
    ASSERT_EQ(spelled.size(), 4u + 2u * 52u + 12u + 12u);
    QuaternionCurve curve;
    ASSERT_TRUE(ReadValueFromMemory(curve, spelled.data(), spelled.size()));
    EXPECT_STREQ(curve.path.c_str(), "Visual");
    // Must stop the test on a wrong count, since the checks below index keys 0 and 1.
    ASSERT_EQ(curve.curve.m_Curve.size(), 2u);
    const KeyframeQuaternion& second = curve.curve.m_Curve[1];
    EXPECT_EQ(second.time, 0.5f);
    // Exact comparison is right here: the float is copied from the stored bits, not computed.
    EXPECT_EQ(second.value.y, 0.70710677f);
    EXPECT_EQ(second.inSlope.w, -1.0f);
    EXPECT_EQ(second.outSlope.y, -2.0f);
    EXPECT_EQ(curve.curve.m_Curve[0].value.w, 1.0f);
    EXPECT_EQ(curve.curve.m_PreInfinity, 0);
    EXPECT_EQ(curve.curve.m_PostInfinity, 1);
    EXPECT_EQ(curve.curve.m_RotationOrder, 4);
    EXPECT_EQ(Written(curve), spelled);
}

TEST(StoredFixtures, PackedIntAndFloatVectors)
{
    const uint32_t ints[] = {1, 2, 3};
    PackedIntVector packedInts;
    packedInts.PackInts(ints, 3);
    // Packing and reading are tested apart, each against the fixture, so matching mistakes in the
    // two cannot cancel out.
    EXPECT_EQ(Written(packedInts), Fixture("PackedIntVector.hex"));
    const std::vector<uint8_t> spelledInts = Fixture("PackedIntVector.hex");
    PackedIntVector readInts;
    ASSERT_TRUE(ReadValueFromMemory(readInts, spelledInts.data(), spelledInts.size()));
    uint32_t unpacked[3] = {};
    ASSERT_EQ(readInts.UnpackInts(unpacked, 3), 3u);
    EXPECT_EQ(std::vector<uint32_t>(unpacked, unpacked + 3), (std::vector<uint32_t>{1, 2, 3}));

    const float floats[] = {0.0f, 0.5f, 1.0f};
    PackedFloatVector packedFloats;
    // Packed at two bits a value, which leaves four levels over the range 0 to 1: 0, 1/3, 2/3 and
    // 1.
    packedFloats.PackFloats(floats, 1, sizeof(float), 3, 2, false);
    EXPECT_EQ(Written(packedFloats), Fixture("PackedFloatVector.hex"));
    const std::vector<uint8_t> spelledFloats = Fixture("PackedFloatVector.hex");
    PackedFloatVector readFloats;
    ASSERT_TRUE(ReadValueFromMemory(readFloats, spelledFloats.data(), spelledFloats.size()));
    float values[3] = {};
    ASSERT_EQ(readFloats.UnpackFloats(values, 1, sizeof(float), 0, -1), 3u);
    EXPECT_EQ(values[0], 0.0f);
    // 0.5 lies at 1.5 of 3 steps and is stored as step 2, so it comes back as 2/3. The two ends of
    // the range survive exactly.
    EXPECT_FLOAT_EQ(values[1], 2.0f / 3.0f);
    EXPECT_EQ(values[2], 1.0f);
}
