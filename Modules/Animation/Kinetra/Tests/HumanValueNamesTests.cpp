/*
 * Checks the table of humanoid value names against fixed indices and against CRC-32 keys computed
 * by zlib. The fixture builds the names before each test and clears them after it, while lookup by
 * key is expected to work even once the names are gone.
 */
#include <cstring>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Modules/Animation/Kinetra/HumanValueNames.h"

using namespace kinetra;

namespace
{
// Hashes the characters without the terminating zero, starting from zlib's initial value of 0.
uint32_t ZlibKey(const char* name) { return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(name), uInt(strlen(name)))); }

class KinetraHumanValueNames : public testing::Test
{
protected:
    void SetUp() override { InitializeHumanValueNames(); }
    void TearDown() override { ClearHumanValueNames(); }
};

TEST_F(KinetraHumanValueNames, NamesByIndex)
{
    // The picks sit mostly at the ends of blocks. A position and rotation take 3 + 4 = 7 values,
    // so LeftHandT.z is 14 + 2 * 7 + 2 = 30. Each finger takes 4, so the left index spread is 97 +
    // 4 + 1 = 102.
    const struct
    {
        int32_t index;
        const char* name;
    } cases[] = {
        {0, "MotionT.x"},        {6, "MotionQ.w"},
        {7, "RootT.x"},          {13, "RootQ.w"},
        {14, "LeftFootT.x"},     {20, "LeftFootQ.w"},
        {21, "RightFootT.x"},    {30, "LeftHandT.z"},
        {41, "RightHandQ.w"},    {42, "Spine Front-Back"},
        {62, "Jaw Left-Right"},  {96, "Right Hand In-Out"},
        {97, "LeftHand.Thumb.1 Stretched"}, {98, "LeftHand.Thumb.Spread"},
        {102, "LeftHand.Index.Spread"},     {116, "LeftHand.Little.3 Stretched"},
        {117, "RightHand.Thumb.1 Stretched"}, {136, "RightHand.Little.3 Stretched"},
        {137, "SpineTDOF.x"},    {151, "LeftUpperLegTDOF.z"},
        {160, "RightShoulderTDOF.z"},
    };
    // Stops the test on a wrong size, because the loop indexes the vector unchecked.
    ASSERT_EQ(HumanValueNames().size(), size_t(kHumanValueCount));
    for (const auto& c : cases)
        EXPECT_STREQ(HumanValueNames()[c.index].c_str(), c.name) << c.index;
}

// Every name's key is the zlib CRC-32 of its bytes, the table is sorted by key, and each key finds its index.
TEST_F(KinetraHumanValueNames, KeysAgainstZlib)
{
    const HumanValueKey* keys = HumanValueKeys();
    for (int32_t i = 0; i < kHumanValueCount; ++i)
    {
        if (i > 0)
        {
            // Strictly less also rules out duplicates, which would leave two names sharing one
            // key.
            EXPECT_LT(keys[i - 1].key, keys[i].key);
        }
        const char* name = HumanValueNames()[keys[i].index].c_str();
        EXPECT_EQ(keys[i].key, ZlibKey(name)) << name;
        EXPECT_EQ(HumanValueIndexFromID(ZlibKey(name)), keys[i].index) << name;
    }
    // Fixed numbers here catch a table that is consistent with itself but wrongly ordered.
    EXPECT_EQ(HumanValueIndexFromID(ZlibKey("MotionT.x")), 0);
    EXPECT_EQ(HumanValueIndexFromID(ZlibKey("RootQ.w")), 13);
    EXPECT_EQ(HumanValueIndexFromID(ZlibKey("RightHand.Little.3 Stretched")), 136);
    EXPECT_EQ(HumanValueIndexFromID(ZlibKey("RightShoulderTDOF.z")), 160);
    // Near misses, one with an extra dot and one with a dot missing, must return -1 and not a
    // neighbouring entry.
    EXPECT_EQ(HumanValueIndexFromID(ZlibKey("LeftHand.T.x")), -1);
    EXPECT_EQ(HumanValueIndexFromID(ZlibKey("LeftHandIndex.Spread")), -1);
    EXPECT_EQ(HumanValueIndexFromID(0), -1);
}

TEST_F(KinetraHumanValueNames, ClearFreesNamesAndKeepsLookup)
{
    // TearDown clears again afterwards, so clearing twice must be harmless.
    ClearHumanValueNames();
    EXPECT_EQ(HumanValueNames().size(), 0u);
    // Emptying a vector normally keeps its buffer; zero capacity shows the memory was released.
    EXPECT_EQ(HumanValueNames().capacity(), 0u);
    EXPECT_EQ(HumanValueIndexFromID(ZlibKey("RootQ.w")), 13);
}
} // namespace
