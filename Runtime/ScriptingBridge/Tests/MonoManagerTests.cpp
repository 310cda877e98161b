/*
 * Stores a MonoManager's scripts, assembly names and assembly types as bytes and reads them back,
 * checking the layout, the rewriting of script IDs and the refusal of damaged data. The record
 * tests fill scratch managers from one fixed data set, which includes a negative ID, an empty name
 * and a zero type, and compare them through plain vector copies. The last test turns to global
 * state: it needs a live manager already in its slot and checks that a second one, made and
 * destroyed beside it, disturbs neither the slot nor the stack-trace hook.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Testing/LogCapture.h"

namespace
{
// A manager record made beside the live one (which the bridge environment set up); the live one keeps slot 5.
struct ScratchMonoManager
{
    ScratchMonoManager() { manager = ObjectProduce<MonoManager>(); }
    // The wrapper owns its manager, so a test that an ASSERT ends early still destroys it.
    ~ScratchMonoManager() { DestroyObjectAndFree(manager); }
    MonoManager* operator->() { return manager; }
    MonoManager& operator*() { return *manager; }
    MonoManager* manager = nullptr;
};

// Appends without clearing, so it needs a fresh manager: the expected bytes and lists count on
// exactly three entries in each field.
void Fill(MonoManager& manager)
{
    for (int32_t id : {12, -40, 7})
        manager.m_Scripts.push_back(id);
    for (const char* name : {"OrvixEngine.dll", "", "Game.dll"})
        manager.m_AssemblyNames.push_back(CoreString(name));
    for (int32_t type : {2, 0, 16})
        manager.m_AssemblyTypes.push_back(type);
}

std::vector<int32_t> Scripts(const MonoManager& manager) { return std::vector<int32_t>(manager.m_Scripts.begin(), manager.m_Scripts.end()); }
std::vector<std::string> Names(const MonoManager& manager)
{
    std::vector<std::string> out;
    for (const CoreString& name : manager.m_AssemblyNames)
        out.push_back(name.c_str());
    return out;
}
std::vector<int32_t> Types(const MonoManager& manager) { return std::vector<int32_t>(manager.m_AssemblyTypes.begin(), manager.m_AssemblyTypes.end()); }

void ExpectSameFields(const MonoManager& a, const MonoManager& b)
{
    EXPECT_EQ(Scripts(a), Scripts(b));
    EXPECT_EQ(Names(a), Names(b));
    EXPECT_EQ(Types(a), Types(b));
}
} // namespace

TEST(MonoManagerRecordTest, StoredLayoutAndBytes)
{
    ScratchMonoManager source;
    Fill(*source);
    StoredRecord stored = StoreRecord(*source, "MonoManager");
    EXPECT_EQ(stored.tree.Root().Version(), 3);
    EXPECT_EQ(TopLevelFieldNames(stored.tree), (std::vector<std::string>{"m_Scripts", "m_AssemblyNames", "m_AssemblyTypes"}));
    TypeTreeIterator scripts = FindChild(stored.tree.Root(), "m_Scripts");
    EXPECT_STREQ(scripts.Type(), "set");
    TypeTreeIterator script = FindChild(FindChild(scripts, "Array"), "data");
    EXPECT_STREQ(script.Type(), "PPtr<MonoScript>");
    EXPECT_STREQ(FindChild(script, "m_FileID").Type(), "int");
    EXPECT_STREQ(FindChild(script, "m_PathID").Type(), "SInt64");
    EXPECT_STREQ(FindChild(stored.tree.Root(), "m_AssemblyNames").Type(), "vector");
    EXPECT_STREQ(FindChild(FindChild(FindChild(stored.tree.Root(), "m_AssemblyNames"), "Array"), "data").Type(), "string");
    EXPECT_STREQ(FindChild(FindChild(FindChild(stored.tree.Root(), "m_AssemblyTypes"), "Array"), "data").Type(), "int");

    // In memory form the reference holds the instance ID in m_FileID.
    Bytes expected;
    // The count 3 comes first, then 12 bytes for each reference: a 4-byte ID and an 8-byte
    // m_PathID of zero. The ID -40 is written as its two's complement, 0xFFFFFFD8.
    expected.u32(3).u32(12).u64(0).u32(static_cast<uint32_t>(-40)).u64(0).u32(7).u64(0);
    // Names are padded to four bytes: "OrvixEngine.dll" has 15 characters and takes one zero byte,
    // "Game.dll" has 8 and takes none, and the empty name is only its length 0.
    expected.u32(3).u32(15).str("OrvixEngine.dll").u8(0).u32(0).u32(8).str("Game.dll");
    expected.u32(3).u32(2).u32(0).u32(16);
    EXPECT_EQ(stored.bytes, expected.data);
}

TEST(MonoManagerRecordTest, StreamedAndConvertedReadsGiveTheFieldsBack)
{
    ScratchMonoManager source;
    Fill(*source);
    StoredRecord stored = StoreRecord(*source, "MonoManager");

    ScratchMonoManager streamed;
    ASSERT_TRUE(ReadRecord(*streamed, stored.bytes));
    ExpectSameFields(*source, *streamed);

    ScratchMonoManager converted;
    // The entry already there must be replaced: were 99 kept, the list would hold four scripts and
    // the comparison would fail.
    converted->m_Scripts.push_back(99);
    ASSERT_TRUE(ConvertRecord(*converted, "MonoManager", stored));
    ExpectSameFields(*source, *converted);

    // An empty record empties what was there.
    ScratchMonoManager empty;
    // The streamed manager still holds the filled data from above, so the empty lists can only
    // come from this read.
    ASSERT_TRUE(ReadRecord(*streamed, WriteRecord(*empty)));
    EXPECT_TRUE(streamed->m_Scripts.empty());
    EXPECT_TRUE(streamed->m_AssemblyNames.empty());
    EXPECT_TRUE(streamed->m_AssemblyTypes.empty());
}

TEST(MonoManagerRecordTest, TheRemapperRewritesEachScriptInOrder)
{
    ScratchMonoManager source;
    Fill(*source);
    RecordingRemapper remapper;
    // The ID 12 has no entry in the table and must come through unchanged, while 7 becomes 0 and
    // still keeps its place in the list.
    remapper.table = {{-40, 5}, {7, 0}};
    source->Transfer(remapper);
    EXPECT_EQ(remapper.visited, (std::vector<int32_t>{12, -40, 7}));
    EXPECT_EQ(Scripts(*source), (std::vector<int32_t>{12, 5, 0}));
    EXPECT_EQ(Names(*source), (std::vector<std::string>{"OrvixEngine.dll", "", "Game.dll"}));
}

TEST(MonoManagerRecordTest, TruncatedOrOverlongDataFailsWithoutCrashing)
{
    ScratchMonoManager source;
    Fill(*source);
    const std::vector<uint8_t> bytes = WriteRecord(*source);
    LogCapture log;
    // The whole record is 96 bytes. A cut at 2 ends inside the script count, one at 20 ends after
    // the second script's ID but before its m_PathID, and the last drops only the final assembly
    // type.
    for (size_t cut : {size_t(2), size_t(20), bytes.size() - 4})
    {
        ScratchMonoManager target;
        EXPECT_FALSE(ReadRecord(*target, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut))) << cut;
    }
    // A script count far beyond the data.
    std::vector<uint8_t> huge = bytes;
    // The low byte comes first, so these four bytes make the count 0x7FFFFFFF, the largest signed
    // 32-bit value, while the data behind it stays as it was.
    huge[0] = 0xFF;
    huge[1] = 0xFF;
    huge[2] = 0xFF;
    huge[3] = 0x7F;
    ScratchMonoManager target;
    EXPECT_FALSE(ReadRecord(*target, huge));
}

namespace
{
bool s_SentinelCalled = false;
// Notes only that it was called and leaves the output strings as they are.
void SentinelTrace(const CoreString&, CoreString&, CoreString&, int32_t, CoreString&, int32_t*, uint32_t, int32_t) { s_SentinelCalled = true; }
} // namespace

TEST(MonoManagerRecordTest, AReadCopyLeavesTheLiveManagersSlotAndLogHookAlone)
{
    // A second manager (a record read for inspection) is made and destroyed with nothing put back by hand:
    // the live one stays in its slot and the log's stack-trace hook stays installed.
    MonoManager* live = GetMonoManagerPtr();
    ASSERT_NE(live, nullptr);
    SetScriptStackTraceHook(&SentinelTrace);
    const StackTraceLogType previous = GetStackTraceLogType(kLogTypeError);
    // Errors ask for a script-only trace here, so that the error logged below goes through the
    // installed hook.
    SetStackTraceLogType(kLogTypeError, kStackTraceLogScriptOnly);

    MonoManager* copy = ObjectProduce<MonoManager>();
    EXPECT_EQ(GetMonoManagerPtr(), live);
    DestroyObjectAndFree(copy);
    EXPECT_EQ(GetMonoManagerPtr(), live);
    {
        LogCapture log;
        // Cleared right before the error, so a hook call made while the copy was created or
        // destroyed does not count.
        s_SentinelCalled = false;
        ErrorString("Is the stack-trace hook still there?");
    }
    EXPECT_TRUE(s_SentinelCalled);

    // Both settings are global and would otherwise carry over into later tests: the trace type
    // returns to its saved value, the hook to the bridge's own provider.
    SetStackTraceLogType(kLogTypeError, previous);
    SetScriptStackTraceHook(&LogStackTraceProvider);
}
