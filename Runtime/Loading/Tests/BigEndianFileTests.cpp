// A big-endian serialized file spelled by hand: its objects read with their bytes swapped, whether the
// file stores the class's tree (the same as the running code's) or none.
#include <cstdio>

#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"
#include "Testing/LogCapture.h"

namespace
{
class BigEndianFileTest : public LoadingTest
{
protected:
    void WriteFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        FILE* f = fopen(Path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
} // namespace

TEST_F(BigEndianFileTest, ObjectsReadSwappedWithTheStoredTreeOrWithout)
{
    const std::vector<uint8_t> withTree = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "BigEndianReferrers.hex"));
    ASSERT_EQ(withTree.size(), 620u);
    // The same file without its tree: the type entry loses the tree's 416 bytes (a multiple of 4, so the
    // object table stays aligned), and every later offset moves back by as much.
    std::vector<uint8_t> withoutTree = withTree;
    const size_t treeStart = 20 + 37, treeSize = 416;
    withoutTree[20 + 9] = 0;
    withoutTree.erase(withoutTree.begin() + treeStart, withoutTree.begin() + treeStart + treeSize);
    PutBigEndian(withoutTree, 0, 509 - treeSize);
    PutBigEndian(withoutTree, 4, 620 - treeSize);
    PutBigEndian(withoutTree, 12, 544 - treeSize);
    WriteFile("tree", withTree);
    WriteFile("bare", withoutTree);
    // A file without trees must come from this engine version.
    struct EngineVersion
    {
        EngineVersion() { SetSerializedFileEngineVersionForTests("test"); }
        ~EngineVersion() { SetSerializedFileEngineVersionForTests(nullptr); }
    } version;

    for (const char* name : {"tree", "bare"})
    {
        {
            SerializedFile* file = m_Manager->GetSerializedFile(name);
            ASSERT_NE(file, nullptr) << name;
            EXPECT_TRUE(file->IsBigEndian());
            EXPECT_EQ(file->HasTypeTrees(), name == std::string("tree"));
            if (file->HasTypeTrees())
            {
                TestReferrer* probe = ObjectProduce<TestReferrer>();
                TypeTree running;
                BuildObjectTypeTree(*probe, running, 0);
                DestroyObjectAndFree(probe);
                ASSERT_NE(file->GetTypes()[0].storedTree, nullptr);
                EXPECT_TRUE(TypeTreeEqual(file->GetTypes()[0].storedTree->Root(), running.Root())) << "the spelled tree is the class's";
            }
        }
        LogCapture log;
        TestReferrer* big = dynamic_object_cast<TestReferrer>(PPtrGetObject(m_Manager->GetInstanceID(name, 2)));
        ASSERT_NE(big, nullptr) << name;
        EXPECT_STREQ(big->GetName(), "Big") << name;
        EXPECT_EQ(big->m_Number, -2) << name;
        EXPECT_EQ(big->m_Target.GetInstanceID(), m_Manager->GetInstanceID(name, 1)) << name;
        EXPECT_EQ(big->m_Weak.GetInstanceID(), 0) << name;
        TestReferrer* target = dynamic_object_cast<TestReferrer>(big->m_Target.Get());
        ASSERT_NE(target, nullptr) << name;
        EXPECT_STREQ(target->GetName(), "Target") << name;
        EXPECT_EQ(target->m_Number, 0x01020304) << name;
        EXPECT_EQ(log.Count(), 0u) << name << ": " << (log.Count() ? log.Messages()[0].message : "");
    }
}
