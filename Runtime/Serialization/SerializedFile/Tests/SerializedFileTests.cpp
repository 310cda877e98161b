/*
 * Checks the reader and the writer of serialized files against each other and against two
 * hand-made hex fixtures. A test takes the bytes of a fixture, or has the writer assemble some,
 * patches fields at known offsets, stores the result in a temporary directory and opens it from
 * there. Successful opens are compared table by table and, for the one-object record, by reading
 * it back; refused ones by result code, logged text and, for the damaged files, memory use. A
 * builder further down respells the one-object fixture in format versions 8 to 16, so that older
 * layouts run through the same checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Testing/TestFixtures.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Serialization/SerializedFile/SerializedFileWriter.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/HexFixture.h"
#include "Testing/PeakAllocator.h"

namespace
{
// The record stored in OneObject.hex, where it holds 7 and "hi" in 12 bytes. Transfer drives the
// built tree, writing and reading alike, so the order and names of its fields must stay as the
// fixture has them.
struct Fixture
{
    int32_t m_Value = 0;
    CoreString m_Name;
    static const char* GetTypeString() { return "Fixture"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Name, "m_Name");
    }
};

// Collects the log messages of its scope and swaps the console hook for that time. It registers
// its own address with the logger, so it must stay where it was created until the destructor
// unregisters it.
struct Messages
{
    Messages()
    {
        GetEngineCallbacks().logCallbacks.Register(&Record, this);
        m_Previous = GetConsoleHook();
        SetConsoleHook([](int32_t, const char*, va_list) { return false; });
    }
    ~Messages()
    {
        SetConsoleHook(m_Previous);
        GetEngineCallbacks().logCallbacks.Unregister(&Record, this);
    }
    static void Record(void* self, const LogEntry& entry, LogType, bool) { static_cast<Messages*>(self)->list.push_back(entry.message); }
    bool HasPrefix(const std::string& prefix) const
    {
        // A message shorter than the prefix does not match, since compare then sees just what is
        // there. An empty prefix matches any message.
        for (const std::string& m : list)
            if (m.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    std::vector<std::string> list;
    ConsoleHook m_Previous;
};

std::vector<uint8_t> ReadHexFixture(const char* name) { return ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, name)); }

void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    // The shifts run 24, 16, 8, 0, so the highest byte comes first, as the header words need.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

template<class T>
void PutLittle(std::vector<uint8_t>& bytes, size_t at, T value)
{
    // Metadata fields can lie at odd offsets, such as 57 for the tree, which memcpy allows. The
    // vector is not grown: the whole value must lie within it.
    memcpy(bytes.data() + at, &value, sizeof(T));
}

class SerializedFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/orvix-serialized-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        CreateFileSystem();
    }
    void TearDown() override
    {
        // The file system goes first, before the files it served are removed. FTW_DEPTH then
        // visits a directory after its contents, because remove fails on one that is not empty,
        // and FTW_PHYS keeps the walk from following symbolic links.
        DestroyFileSystem();
        nftw(m_Root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = m_Root + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        // An empty vector gives a file of no bytes, which the test of huge sources then extends.
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }
    // Opens the bytes as a file; the file is released by the caller.
    SerializedFile* Open(const std::vector<uint8_t>& bytes, int32_t& result, uint32_t options = 0, MemoryLabel label = kMemSerialization)
    {
        // The same name is reused, so a second call overwrites the bytes under the first file;
        // release that one before opening another. The object is returned after a failed open too
        // and has to be released then as well.
        SerializedFile* file = SerializedFileCreate(label);
        result = file->Open(Write("file", bytes).c_str(), ResourceImageGroup(), kSerializedFileBlockSize, false, options, 0, -1);
        return file;
    }
    int32_t OpenResult(const std::vector<uint8_t>& bytes, uint32_t options = 0)
    {
        // Suits tests that need nothing but the code: the file is gone before the result is
        // returned.
        int32_t result = 0;
        SerializedFileRelease(Open(bytes, result, options));
        return result;
    }
    std::string m_Root;
};

// Metadata starts after the 20-byte header; offsets below are the fixture's, from its comments.
constexpr size_t kMeta = 20;

TEST_F(SerializedFileTest, HandMadeFileOpensWithItsTablesAndObject)
{
    // The 364 bytes are 20 of header, 327 of metadata, 5 of padding up to offset 352, and the
    // 12-byte record.
    const std::vector<uint8_t> bytes = ReadHexFixture("OneObject.hex");
    ASSERT_EQ(bytes.size(), 364u);
    // No result code has the value -5, so an open that failed to set the result would show.
    int32_t result = -5;
    SerializedFile* file = Open(bytes, result);
    ASSERT_EQ(result, kSerializedFileOpenSuccess);
    EXPECT_EQ(file->GetFormatVersion(), 17);
    EXPECT_EQ(file->GetTargetPlatform(), 9);
    EXPECT_STREQ(file->GetEngineVersion().c_str(), "test");
    EXPECT_TRUE(file->HasTypeTrees());
    EXPECT_FALSE(file->IsBigEndian());
    ASSERT_EQ(file->GetTypes().size(), 1u);
    EXPECT_EQ(file->GetTypes()[0].classID, 1000);
    EXPECT_EQ(file->GetTypes()[0].scriptTypeIndex, -1);
    ASSERT_EQ(file->GetObjectCount(), 1u);
    const SerializedObjectEntry* entry = file->FindObject(1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->byteStart, 352u);
    EXPECT_EQ(entry->byteSize, 12u);
    EXPECT_EQ(file->FindObject(2), nullptr);
    EXPECT_EQ(file->HighestLocalIdentifier(), 1);
    ASSERT_EQ(file->GetExternalCount(), 1u);
    EXPECT_STREQ(file->GetExternal(1).path.c_str(), "sharedassets0.assets");

    // The stored tree is the one the running code builds for the record.
    Fixture record;
    TypeTree built;
    BuildTypeTree(record, "Fixture", built, 0);
    ASSERT_NE(file->GetTypes()[0].storedTree, nullptr);
    EXPECT_TRUE(TypeTreeEqual(file->GetTypes()[0].storedTree->Root(), built.Root()));

    BinaryStreamReader reader(kReadWriteFromSerializedFile);
    // The entry's start is absolute in the file, and EndReading returns a position on the same
    // scale. Their difference must be the full 12 bytes: a smaller or larger one means that the
    // record and its stored size disagree.
    reader.SetCachedReader(*file->GetCacher(), entry->byteStart, entry->byteSize);
    reader.Transfer(record, "Base");
    EXPECT_EQ(reader.EndReading() - entry->byteStart, entry->byteSize);
    EXPECT_EQ(record.m_Value, 7);
    EXPECT_STREQ(record.m_Name.c_str(), "hi");
    // The entry and the stored tree belong to the file, so both are used before this release.
    file->Release();
}

TEST_F(SerializedFileTest, WriterSpellsTheHandMadeFileByteForByte)
{
    const std::vector<uint8_t> fixture = ReadHexFixture("OneObject.hex");
    int32_t result = 0;
    SerializedFile* file = Open(fixture, result);
    ASSERT_EQ(result, 0);

    SerializedFileWriter writer;
    // The writer would otherwise store the build's own engine version, and the bytes would differ
    // from the fixture's "test".
    writer.SetEngineVersion("test");
    // AddType copies the tree, so the file opened above remains the owner of the one passed here.
    const uint32_t type = writer.AddType(1000, file->GetTypes()[0].storedTree);
    Fixture record;
    record.m_Value = 7;
    record.m_Name = "hi";
    dynamic_array<uint8_t> data(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(record, data));
    ASSERT_TRUE(writer.AddObject(1, type, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(writer.AddExternal("sharedassets0.assets"), 1);
    // The second spelling differs only in case and must return the first entry's number. Another
    // entry would also break the byte comparison below.
    EXPECT_EQ(writer.AddExternal("SharedAssets0.assets"), 1);
    dynamic_array<uint8_t> out(kMemTempAlloc);
    ASSERT_TRUE(writer.Assemble(out));
    // Equality covers the padding, the sizes in the header and the zeroed type hash as well, not
    // just the values a reader looks at.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), fixture);
    file->Release();
}

TEST_F(SerializedFileTest, WrittenObjectsAreSortedAlignedAndBoundedByTheFile)
{
    SerializedFileWriter writer;
    Fixture record;
    TypeTree tree;
    BuildTypeTree(record, "Fixture", tree, 0);
    const uint32_t type = writer.AddType(1000, &tree);
    const uint8_t odd[5] = {1, 2, 3, 4, 5};
    // The remainders give sizes 4, 3, 0 and 4 in the order added. Sorted as 3, 4, 9, 200, the
    // objects start at 0, 4, 8 and 12 from the data offset, so one needs padding behind it and one
    // is empty.
    for (int64_t id : {9, 3, 200, 4})
        ASSERT_TRUE(writer.AddObject(id, type, odd, static_cast<uint32_t>(id % 5)));
    {
        Messages messages;
        // Two refusals, one message each: identifier 0, and type index 5 where the writer lists a
        // single type. Neither leaves an object behind, as the count of 4 below confirms.
        EXPECT_FALSE(writer.AddObject(0, type, odd, 1));
        EXPECT_FALSE(writer.AddObject(7, 5, odd, 1));
        EXPECT_EQ(messages.list.size(), 2u);
        SerializedFileWriter twice;
        // AddType runs while the arguments are evaluated, so type 0 exists when AddObject checks
        // it. Both objects are accepted; the shared identifier 3 is noticed in Assemble, which
        // adds the third message.
        twice.AddObject(3, twice.AddType(1000, &tree), odd, 1);
        twice.AddObject(3, 0, odd, 2);
        dynamic_array<uint8_t> refused(kMemTempAlloc);
        EXPECT_FALSE(twice.Assemble(refused));
        EXPECT_EQ(messages.list.size(), 3u);
    }
    dynamic_array<uint8_t> out(kMemTempAlloc);
    ASSERT_TRUE(writer.Assemble(out));
    int32_t result = -5;
    SerializedFile* file = Open(std::vector<uint8_t>(out.begin(), out.end()), result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(file->GetObjectCount(), 4u);
    // Starting from 0 works because the identifiers used here are positive; the strict comparison
    // also rules out duplicates.
    int64_t previous = 0;
    for (size_t i = 0; i < file->GetObjectCount(); ++i)
    {
        const SerializedObjectEntry& e = file->GetObjectAt(i);
        EXPECT_GT(e.localIdentifier, previous);
        previous = e.localIdentifier;
        EXPECT_EQ(e.byteStart % 4, 0u);
        EXPECT_EQ(e.byteSize, static_cast<uint32_t>(e.localIdentifier % 5));
        // Equality is allowed for object 200, which is empty and starts exactly at the end of the
        // file.
        EXPECT_LE(e.byteStart + e.byteSize, out.size());
        if (e.byteSize)
        {
            EXPECT_EQ(memcmp(out.data() + e.byteStart, odd, e.byteSize), 0);
        }
        // Comparing addresses shows that the look-up lands on this very table entry and not merely
        // on an equal one.
        EXPECT_EQ(file->FindObject(e.localIdentifier), &e);
    }
    // 3 and 4 sit at their place from the first identifier, 9 and 200 past the table's end; the rest are absent.
    for (int64_t absent : {int64_t(1), int64_t(2), int64_t(5), int64_t(6), int64_t(201), int64_t(-1), INT64_MIN, INT64_MAX})
        EXPECT_EQ(file->FindObject(absent), nullptr) << absent;
    file->Release();
}

TEST_F(SerializedFileTest, DamagedFilesAreRefusedWithTheirResultCodes)
{
    const std::vector<uint8_t> good = ReadHexFixture("OneObject.hex");
    // The lambdas below capture nothing, which is what lets them convert to a plain function
    // pointer.
    struct Case
    {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        int32_t result;
    };
    // Several values miss by one: the data offset 365 lies past 364 bytes, the metadata size 328
    // exceeds 327, and size 13 ends the object at 352 + 13 = 365. The start 0xFFFFFFF0 plus 352
    // would wrap to 336 in 32 bits and look valid. The last case overwrites both the terminator of
    // the path at +325 and the final empty text at +326, so no zero byte is left before the
    // metadata ends.
    const Case cases[] = {
        {"version 18", [](std::vector<uint8_t>& b) { PutBigEndian(b, 8, 18); }, kSerializedFileVersionTooNew},
        {"version 1", [](std::vector<uint8_t>& b) { PutBigEndian(b, 8, 1); }, kSerializedFileInvalid},
        {"metadata size all ones", [](std::vector<uint8_t>& b) { PutBigEndian(b, 0, 0xFFFFFFFFu); }, kSerializedFileInvalid},
        {"metadata size 0", [](std::vector<uint8_t>& b) { PutBigEndian(b, 0, 0); }, kSerializedFileInvalid},
        {"metadata past the file", [](std::vector<uint8_t>& b) { PutBigEndian(b, 0, 400); }, kSerializedFileInvalid},
        {"endianness 2", [](std::vector<uint8_t>& b) { b[16] = 2; }, kSerializedFileInvalid},
        {"data offset past the file", [](std::vector<uint8_t>& b) { PutBigEndian(b, 12, 365); }, kSerializedFileInvalid},
        {"file longer than its source", [](std::vector<uint8_t>& b) { b.resize(363); }, kSerializedFileInvalid},
        {"fewer than 20 bytes", [](std::vector<uint8_t>& b) { b.resize(19); }, kSerializedFileInvalid},
        {"one metadata byte left over", [](std::vector<uint8_t>& b) { PutBigEndian(b, 0, 328); }, kSerializedFileInvalid},
        {"type count beyond the metadata", [](std::vector<uint8_t>& b) { PutLittle<int32_t>(b, kMeta + 10, 0x10000000); }, kSerializedFileInvalid},
        {"negative type count", [](std::vector<uint8_t>& b) { PutLittle<int32_t>(b, kMeta + 10, -1); }, kSerializedFileInvalid},
        {"tree node count beyond the metadata", [](std::vector<uint8_t>& b) { PutLittle<uint32_t>(b, kMeta + 37, 0x7FFFFFFF); }, kSerializedFileInvalid},
        {"object count beyond the metadata", [](std::vector<uint8_t>& b) { PutLittle<int32_t>(b, kMeta + 249, 0x7FFFFFFF); }, kSerializedFileInvalid},
        {"object past the file", [](std::vector<uint8_t>& b) { PutLittle<uint32_t>(b, kMeta + 268, 13); }, kSerializedFileInvalid},
        {"object start overflowing", [](std::vector<uint8_t>& b) { PutLittle<uint32_t>(b, kMeta + 264, 0xFFFFFFF0u); }, kSerializedFileInvalid},
        {"type index past the types", [](std::vector<uint8_t>& b) { PutLittle<uint32_t>(b, kMeta + 272, 1); }, kSerializedFileInvalid},
        {"external count beyond the metadata", [](std::vector<uint8_t>& b) { PutLittle<int32_t>(b, kMeta + 280, 1000); }, kSerializedFileInvalid},
        {"unterminated path", [](std::vector<uint8_t>& b) { b[kMeta + 325] = 'x'; b[kMeta + 326] = 'y'; }, kSerializedFileInvalid},
    };
    Messages messages;
    // Counts and sizes claiming gigabytes are refused before anything is allocated by them: what the file
    // holds at its peak is its read cache and a few tables of the fixture's size.
    const uint64_t peakBound = 2 * kSerializedFileBlockSize + 8192;
    for (const Case& c : cases)
    {
        // Every case starts from a fresh copy, so exactly one field is wrong at a time.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        // The file allocates under this label and is released before the figures are read. Held
        // must then be 0, which shows that a refused open leaks nothing; Peak also covers what was
        // freed on the way. The bound is 2 * 7168 + 8192 = 22528 bytes.
        ScopedPeakLabel peak;
        int32_t result = 0;
        SerializedFileRelease(Open(bytes, result, 0, peak.Label()));
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_LT(peak.Peak(), peakBound) << c.what;
        EXPECT_EQ(peak.Held(), 0u) << c.what;
    }
    // The undamaged bytes still open, so the refusals above come from the damage and not from the
    // fixture.
    EXPECT_EQ(OpenResult(good), kSerializedFileOpenSuccess);
}

TEST_F(SerializedFileTest, ForeignBuildTargetAndForeignEngineVersionAreReported)
{
    std::vector<uint8_t> bytes = ReadHexFixture("OneObject.hex");
    {
        std::vector<uint8_t> foreign = bytes;
        // The target platform follows the 5 bytes of "test" with its terminator; the fixture holds
        // 9 there.
        PutLittle<int32_t>(foreign, kMeta + 5, 13);
        Messages messages;
        EXPECT_EQ(OpenResult(foreign), kSerializedFileInvalid);
        EXPECT_TRUE(messages.HasPrefix("The file can not be loaded because it was created for another build target"));
        EXPECT_TRUE(messages.HasPrefix("The file can not be loaded") && messages.list[0].find("File's Build target is: 13\n") != std::string::npos);
    }
    // Without trees the stored engine version must be this one's, unless the file is a built-in resource file.
    bytes[kMeta + 9] = 0;
    // The tree runs from +37 to the object count at +249, which makes 212 bytes.
    const size_t treeStart = kMeta + 37, treeSize = 212;
    bytes.erase(bytes.begin() + treeStart, bytes.begin() + treeStart + treeSize);
    // The header must follow the cut: 115 metadata bytes, a file of 152 and data at 140. That
    // offset is no multiple of 16, so the success further down also shows that the reader does not
    // insist on one.
    PutBigEndian(bytes, 0, 327 - treeSize);
    PutBigEndian(bytes, 4, 364 - treeSize);
    PutBigEndian(bytes, 12, 352 - treeSize);
    // Removing 212 bytes keeps the object entry 4-aligned (212 % 4 == 0) and the metadata exact.
    {
        Messages messages;
        EXPECT_EQ(OpenResult(bytes), kSerializedFileInvalid);
        // The whole text is compared, including the path, so this also fixes the file name that
        // Open uses.
        ASSERT_EQ(messages.list.size(), 1u);
        EXPECT_EQ(messages.list[0], std::string("Invalid serialized file version. File: \"") + m_Root + "/file\". Expected version: " +
                                        GetSerializedFileEngineVersion() + ". Actual version: test.");
    }
    EXPECT_EQ(OpenResult(bytes, 0x1000000u), kSerializedFileOpenSuccess);
    // The expected version is shared by all files rather than held by one. Once it equals the
    // stored "test", the same bytes open without the option.
    SetSerializedFileEngineVersionForTests("test");
    EXPECT_EQ(OpenResult(bytes), kSerializedFileOpenSuccess);
    SetSerializedFileEngineVersionForTests(nullptr);
}

TEST_F(SerializedFileTest, OlderClassIdentifiersAreReplaced)
{
    std::vector<uint8_t> bytes = ReadHexFixture("OneObject.hex");
    const struct
    {
        // The last two pairs are the limits of the mapping: 1000 has no replacement and stays,
        // while the negative -2 comes out as -1, the value for no class.
        int32_t stored, produced;
    } cases[] = {{245, 272}, {241, 240}, {243, 273}, {1012, 319}, {1053, 1055}, {1000, 1000}, {-2, -1}};
    for (const auto& c : cases)
    {
        // The class ID is overwritten in place on each turn, so no copy is needed. Do not add 114
        // or -1 as stored values: entries of these classes carry 16 more bytes of script hash, and
        // the rest of the fixture would no longer line up.
        PutLittle<int32_t>(bytes, kMeta + 14, c.stored);
        int32_t result = -5;
        SerializedFile* file = Open(bytes, result);
        ASSERT_EQ(result, 0) << c.stored;
        EXPECT_EQ(file->GetClassID(1), c.produced) << c.stored;
        file->Release();
    }
}

TEST_F(SerializedFileTest, SourcesOfFourGigabytesOrMoreAreTooLarge)
{
    // The file is created empty and extended with truncate, so its size of 4294967296 + 10 bytes
    // is reached without writing any data.
    const std::string path = Write("huge", {});
    ASSERT_EQ(truncate(path.c_str(), (off_t(1) << 32) + 10), 0);
    Messages messages;
    SerializedFile* file = SerializedFileCreate();
    EXPECT_EQ(file->Open(path.c_str(), ResourceImageGroup(), kSerializedFileBlockSize, false, 0, 0, -1), kSerializedFileTooLarge);
    file->Release();
    ASSERT_EQ(messages.list.size(), 1u);
    // A find result of 0 means that the message begins with this text; the file name behind it is
    // left unchecked.
    EXPECT_EQ(messages.list[0].find("Serialized file size of 4.00 GB (4294967306 bytes) exceeds maximum. File name: "), 0u) << messages.list[0];
}
TEST_F(SerializedFileTest, HandMadeFileWithSeveralTypesAndScriptTypesOpensSorted)
{
    const std::vector<uint8_t> bytes = ReadHexFixture("SeveralTypes.hex");
    ASSERT_EQ(bytes.size(), 540u);
    int32_t result = -5;
    SerializedFile* file = Open(bytes, result);
    ASSERT_EQ(result, kSerializedFileOpenSuccess);

    const dynamic_array<SerializedTypeEntry>& types = file->GetTypes();
    ASSERT_EQ(types.size(), 3u);
    // The hashes in the fixture count upwards from the byte given here, 0xB0, 0xB1 and so on. A
    // first script hash byte of 0 stands for a hash of zeros, as class 1000 has no script.
    const struct
    {
        int32_t classID;
        int16_t scriptTypeIndex;
        uint8_t firstScriptHashByte, firstTypeHashByte;
        const char* rootType;
        const char* field;
    } expectedTypes[] = {
        {1000, -1, 0x00, 0xA0, "Fixture", "m_Value"},
        {114, 0, 0xB0, 0xC0, "MonoBehaviour", "m_Speed"},
        {114, 1, 0xD0, 0xE0, "MonoBehaviour", "m_Jump"},
    };
    for (size_t i = 0; i < 3; ++i)
    {
        const SerializedTypeEntry& type = types[i];
        EXPECT_EQ(type.classID, expectedTypes[i].classID) << i;
        EXPECT_EQ(type.scriptTypeIndex, expectedTypes[i].scriptTypeIndex) << i;
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_EQ(type.scriptIDHash[k], expectedTypes[i].firstScriptHashByte ? expectedTypes[i].firstScriptHashByte + k : 0) << i;
            EXPECT_EQ(type.typeHash[k], expectedTypes[i].firstTypeHashByte + k) << i;
        }
        // Stops the test on a missing tree, since the next lines dereference it.
        ASSERT_NE(type.storedTree, nullptr);
        EXPECT_STREQ(type.storedTree->Root().Type(), expectedTypes[i].rootType) << i;
        EXPECT_STREQ(type.storedTree->Root().FirstChild().Name(), expectedTypes[i].field) << i;
    }

    const dynamic_array<SerializedScriptType>& scripts = file->GetScriptTypes();
    // Type 1 uses script 0 and type 2 uses script 1. The expected objects below follow this chain
    // from object to type to script reference.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].localFileIndex, 1);
    EXPECT_EQ(scripts[0].localIdentifier, 11500000);
    EXPECT_EQ(scripts[1].localFileIndex, 0);
    EXPECT_EQ(scripts[1].localIdentifier, 4);
    ASSERT_EQ(file->GetExternalCount(), 1u);
    EXPECT_STREQ(file->GetExternal(1).path.c_str(), "scripts.assets");
    EXPECT_EQ(file->GetExternal(1).type, 3);
    EXPECT_EQ(file->GetExternal(1).guid[3], 4u);

    // The table was stored 30, 10, 20: look-ups are binary searches over the sorted table.
    ASSERT_EQ(file->GetObjectCount(), 3u);
    // Object 20 has type 2 and so script 1, which is (0, 4); object 30 has type 1 and script 0,
    // (1, 11500000). Object 10 has no script and must report (-1, 0). The three 4-byte objects
    // fill the file from 528 to its end at 540.
    const struct
    {
        int64_t localIdentifier;
        uint32_t byteStart;
        int32_t classID;
        int32_t scriptFile;
        int64_t scriptIdentifier;
    } expectedObjects[] = {{10, 528, 1000, -1, 0}, {20, 532, 114, 0, 4}, {30, 536, 114, 1, 11500000}};
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& e = expectedObjects[i];
        EXPECT_EQ(file->GetObjectAt(i).localIdentifier, e.localIdentifier);
        const SerializedObjectEntry* entry = file->FindObject(e.localIdentifier);
        ASSERT_NE(entry, nullptr) << e.localIdentifier;
        EXPECT_EQ(entry->byteStart, e.byteStart) << e.localIdentifier;
        EXPECT_EQ(entry->byteSize, 4u);
        // Both outputs start with values that differ from what is expected for object 10, so a
        // call that left them alone would be caught there.
        int32_t classID = 0;
        SerializedScriptType script = {};
        EXPECT_TRUE(file->GetObjectInfo(e.localIdentifier, classID, script));
        EXPECT_EQ(classID, e.classID) << e.localIdentifier;
        EXPECT_EQ(script.localFileIndex, e.scriptFile) << e.localIdentifier;
        EXPECT_EQ(script.localIdentifier, e.scriptIdentifier) << e.localIdentifier;
    }
    EXPECT_EQ(file->FindObject(15), nullptr);
    EXPECT_EQ(file->HighestLocalIdentifier(), 30);
    float speed = 0;
    // Reads the raw four bytes at the absolute start, with no transfer in between.
    file->GetCacher()->DirectRead(&speed, file->FindObject(30)->byteStart, 4);
    EXPECT_EQ(speed, 1.5f);
    file->Release();
}

TEST_F(SerializedFileTest, DuplicateLocalIdentifiersAndStrayScriptTypeIndices)
{
    const std::vector<uint8_t> good = ReadHexFixture("SeveralTypes.hex");
    {
        // Object 20 stored as a second 10, out of order as the rest.
        std::vector<uint8_t> duplicate = good;
        // Table entries take 20 bytes and start at +376, so the identifiers 30, 10 and 20 lie at
        // +376, +396 and +416. The table now reads 30, 10, 10, and the duplicate becomes a
        // neighbour only through sorting.
        PutLittle<int64_t>(duplicate, kMeta + 416, 10);
        EXPECT_EQ(OpenResult(duplicate), kSerializedFileInvalid);
        // ...and in order, right after the first.
        PutLittle<int64_t>(duplicate, kMeta + 376, 5);
        // The table now reads 5, 10, 10, which is already in order, so the duplicate has to be
        // found without any sorting being due.
        EXPECT_EQ(OpenResult(duplicate), kSerializedFileInvalid);
    }
    // A script type index past the script types is dropped, not trusted.
    std::vector<uint8_t> stray = good;
    // This is the script type index of the third type. The file has two script types, so 2 is the
    // first value out of range.
    PutLittle<int16_t>(stray, kMeta + 251, 2);
    int32_t result = -5;
    SerializedFile* file = Open(stray, result);
    ASSERT_EQ(result, kSerializedFileOpenSuccess);
    EXPECT_EQ(file->GetTypes()[2].scriptTypeIndex, -1);
    int32_t classID = 0;
    SerializedScriptType script = {};
    // Object 20 is of the changed type and loses its script with it, yet the file still opens.
    file->GetObjectInfo(20, classID, script);
    EXPECT_EQ(script.localFileIndex, -1);
    file->Release();
}

} // namespace

namespace
{
// The one-object fixture respelled in an older format version (8 to 16): the same record, tree and
// external, with the fields each version stores. Before 16 the object names its type by the class
// identifier the type entry was keyed with; before 12 (but for 10) the tree is in its recursive form;
// before 9 the metadata follows the data at the end of the file, behind a byte order byte.
struct OlderObject
{
    // Used from version 11 on, and the flag below from 15; OlderFile leaves out what the requested
    // version does not store.
    int16_t scriptType;
    uint8_t stripped;
};

// The same in an older format version with the given class and objects (identifiers 1, 2 ...), all
// stored over the one record's bytes.
std::vector<uint8_t> OlderFile(uint32_t version, uint16_t classID, const std::vector<OlderObject>& objects)
{
    const std::vector<uint8_t> current = ReadHexFixture("OneObject.hex");
    // These are the 212 tree bytes of the fixture, between the type entry's fixed part and the
    // object count.
    std::vector<uint8_t> tree(current.begin() + kMeta + 37, current.begin() + kMeta + 249);
    // Version 10 keeps the blob form, although 11 goes back to the recursive one; hence the
    // separate test.
    if (version < 12 && version != 10)
    {
        TypeTree parsed;
        const uint8_t* cursor = tree.data();
        EXPECT_TRUE(TypeTreeReadBlob(parsed, cursor, tree.data() + tree.size(), false));
        dynamic_array<uint8_t> recursive(kMemTempAlloc);
        TypeTreeWriteRecursive(parsed, recursive, static_cast<int32_t>(version), false);
        tree.assign(recursive.begin(), recursive.end());
    }
    const bool metadataAtEnd = version < 9;
    const uint32_t dataAt = 16; // after the four header words
    std::vector<uint8_t> m;
    auto bytes = [&](const void* p, size_t n) { m.insert(m.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); };
    auto i32 = [&](int32_t v) { bytes(&v, 4); };
    // Padding is counted from the start of the metadata, which works because the versions that
    // pad, 14 and later, put it at byte 20, a multiple of 4.
    auto align4 = [&] {
        while (m.size() % 4)
            m.push_back(0);
    };
    bytes("test", 5);
    i32(9);
    if (version >= 13)
        m.push_back(1); // type trees present
    i32(1);
    i32(classID);
    if (version >= 16)
        m.push_back(0);
    // Only class 114 gets this hash here; for class 1000 the type hash follows the class ID
    // directly.
    if (version >= 13 && classID == 114)
        m.insert(m.end(), 16, 0); // script identifier hash
    if (version >= 13)
        m.insert(m.end(), 16, 0); // type hash
    m.insert(m.end(), tree.begin(), tree.end());
    if (version <= 13)
        i32(0); // reserved
    i32(static_cast<int32_t>(objects.size()));
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // Identifiers have 64 bits and are aligned from version 14 on; before that they have 32
        // bits and follow without padding.
        if (version >= 14)
        {
            align4();
            const int64_t id = static_cast<int64_t>(i + 1);
            bytes(&id, 8);
        }
        else
            i32(static_cast<int32_t>(i + 1));
        i32(metadataAtEnd ? static_cast<int32_t>(dataAt) : 0); // byte start: in the file before 9, else after the data offset
        i32(12);   // byte size
        // Version 16 names the type by index, 0 being the only entry. Earlier ones name it by
        // class ID, and up to 15 a 16-bit copy of the class ID follows.
        i32(version >= 16 ? 0 : classID);
        if (version <= 15)
            bytes(&classID, 2);
        if (version <= 10)
            m.insert(m.end(), 2, 0);
        if (version >= 11)
            bytes(&objects[i].scriptType, 2);
        // This single byte leaves the next entry unaligned, so align4 has work to do between
        // objects as well as before the first.
        if (version >= 15)
            m.push_back(objects[i].stripped);
    }
    if (version >= 11)
        i32(0); // no script types
    // One external as the fixture has it: an empty text, a zero guid, type 0 and the path. One
    // more empty text closes the metadata.
    i32(1);
    m.push_back(0);
    m.insert(m.end(), 16, 0);
    i32(0);
    bytes("sharedassets0.assets", 21);
    m.push_back(0);

    if (metadataAtEnd)
    {
        // The order here is 16 header bytes, the 12-byte record, the byte order byte, then the
        // metadata. The stored metadata size counts the byte order byte, hence the + 1, and the
        // fourth header word stays 0.
        std::vector<uint8_t> file(dataAt, 0);
        file.insert(file.end(), current.end() - 12, current.end());
        file.push_back(0); // little-endian
        file.insert(file.end(), m.begin(), m.end());
        PutBigEndian(file, 0, static_cast<uint32_t>(m.size() + 1));
        PutBigEndian(file, 4, static_cast<uint32_t>(file.size()));
        PutBigEndian(file, 8, version);
        return file;
    }
    // For version 15 the metadata takes 328 bytes, so (20 + 328 + 15) / 16 * 16 = 352. The zero
    // fill also sets the byte order flag at 16 to little-endian.
    const uint32_t dataOffset = static_cast<uint32_t>((kMeta + m.size() + 15) / 16 * 16);
    std::vector<uint8_t> file(dataOffset, 0);
    memcpy(file.data() + kMeta, m.data(), m.size());
    file.insert(file.end(), current.end() - 12, current.end());
    PutBigEndian(file, 0, static_cast<uint32_t>(m.size()));
    PutBigEndian(file, 4, static_cast<uint32_t>(file.size()));
    PutBigEndian(file, 8, version);
    PutBigEndian(file, 12, dataOffset);
    return file;
}

std::vector<uint8_t> OlderOneObject(uint32_t version) { return OlderFile(version, 1000, {{-1, 0}}); }
} // namespace

TEST_F(SerializedFileTest, OlderFormatVersionsOpenWithTheSameObject)
{
    // The versions cover each switch in the builder: 8 has its metadata at the end, 9 and 11 a
    // recursive tree, 10 a blob, 13 the tree flag and hashes, 14 wide identifiers, 15 the stripped
    // flag and 16 the type index.
    for (uint32_t version : {8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u})
    {
        int32_t result = -5;
        SerializedFile* file = Open(OlderOneObject(version), result);
        ASSERT_EQ(result, kSerializedFileOpenSuccess) << version;
        EXPECT_EQ(file->GetFormatVersion(), static_cast<int32_t>(version));
        ASSERT_EQ(file->GetTypes().size(), 1u);
        EXPECT_EQ(file->GetTypes()[0].classID, 1000);
        EXPECT_EQ(file->GetClassID(1), 1000) << version;
        const SerializedObjectEntry* entry = file->FindObject(1);
        ASSERT_NE(entry, nullptr) << version;
        EXPECT_EQ(entry->byteSize, 12u);
        ASSERT_EQ(file->GetExternalCount(), 1u);
        EXPECT_STREQ(file->GetExternal(1).path.c_str(), "sharedassets0.assets");
        Fixture record;
        BinaryStreamReader reader(kReadWriteFromSerializedFile);
        // The start is 16 in version 8 and data offset plus 0 in the others; the entry holds an
        // absolute position for both, so one way of reading serves all.
        reader.SetCachedReader(*file->GetCacher(), entry->byteStart, entry->byteSize);
        reader.Transfer(record, "Base");
        EXPECT_EQ(reader.EndReading() - entry->byteStart, entry->byteSize) << version;
        EXPECT_EQ(record.m_Value, 7) << version;
        EXPECT_STREQ(record.m_Name.c_str(), "hi");
        file->Release();
    }
    // An object naming a type key no entry has falls back to the class identifier it stores itself.
    std::vector<uint8_t> stray = OlderOneObject(15);
    // version, platform, trees flag, type count, class, hash, tree, object count, pad, identifier, start, size
    const size_t key = kMeta + 5 + 4 + 1 + 4 + 4 + 16 + 212 + 4 + 2 + 8 + 4 + 4;
    // Confirms that the offset summed by hand hits the field: 1000 is 0x03E8, stored with its low
    // byte first.
    ASSERT_EQ(stray[key], 0xE8);
    // Only the 32-bit key changes. The 16-bit class ID behind it still says 1000, and the object
    // must end up with that class.
    PutLittle<int32_t>(stray, key, 999);
    int32_t result = -5;
    SerializedFile* file = Open(stray, result);
    EXPECT_EQ(result, kSerializedFileOpenSuccess);
    EXPECT_EQ(file->GetClassID(1), 1000);
    file->Release();
}

// Before version 16 the objects, not the type entries, carry the stripped flag and the script type index.
TEST_F(SerializedFileTest, OlderObjectsFixTheirTypesStrippedFlagAndScript)
{
    // The expected message contains the path, so this has to match the name that Open writes to.
    const std::string path = m_Root + "/file";
    struct Case
    {
        uint32_t version;
        uint16_t classID;
        std::vector<OlderObject> objects;
        int32_t result;
        std::string message;
    };
    // In the second case two objects of one type disagree about the stripped flag, and the file is
    // refused. In the third, version 10 stores no script index with the object, so the reference
    // has to come from the object's own data; the -1 given here is never written.
    const Case cases[] = {
        // A behaviour naming a script type the file does not have keeps no script.
        {15, 114, {{3, 0}}, kSerializedFileOpenSuccess, ""},
        {15, 1000, {{-1, 0}, {-1, 1}}, kSerializedFileInvalid, "Invalid serialized file. File: \"" + path + "\""},
        // The record's string comes before any "m_Script", so its script reference cannot be found.
        {10, 114, {{-1, 0}}, kSerializedFileInvalid, "Script extraction failure"},
    };
    for (const Case& c : cases)
    {
        // A new collector for every case keeps the messages of one from satisfying another.
        Messages log;
        int32_t result = -5;
        SerializedFile* file = Open(OlderFile(c.version, c.classID, c.objects), result);
        EXPECT_EQ(result, c.result) << c.version;
        // The front of the list is read only when the check fails, and then the list is not empty.
        if (c.message.empty())
            EXPECT_TRUE(log.list.empty()) << log.list.front();
        else
            EXPECT_TRUE(log.HasPrefix(c.message)) << c.message;
        // After a refused open there are no tables to look at, but the file is released below all
        // the same.
        if (result == kSerializedFileOpenSuccess)
        {
            int32_t classID = 0;
            SerializedScriptType script = {};
            ASSERT_TRUE(file->GetObjectInfo(1, classID, script));
            EXPECT_EQ(classID, c.classID);
            EXPECT_EQ(script.localFileIndex, -1);
            EXPECT_EQ(file->GetTypes()[0].scriptTypeIndex, -1);
        }
        file->Release();
    }
}
