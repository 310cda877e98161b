/*
 * Checks type trees from three sides: trees built from live records, trees read from hand-spelled
 * bytes, and bytes written back from built trees. Expected trees are listed flat in depth-first
 * order, the order in which the nodes are stored. The blob form and the recursive form each have
 * fixtures, limits and damaged input of their own. The last test goes one step further and uses
 * the trees it read to decode a record stored behind them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Serialization/Transfer/CommonStrings.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestTypes.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace
{
// One expected row of a tree. Rows stand in depth-first order, and level alone tells which row is
// the parent.
struct ExpectedNode
{
    const char* name;
    const char* type;
    int level;
    int byteSize;
    uint32_t meta;
    int isArray;
};

void ExpectTree(const TypeTree& tree, std::initializer_list<ExpectedNode> expected)
{
    // A wrong count leaves this helper before the loop, so no iterator is made for a node that
    // does not exist. The assertion returns from the helper and not from the calling test.
    ASSERT_EQ(tree.NodeCount(), expected.size());
    uint32_t i = 0;
    for (const ExpectedNode& e : expected)
    {
        TypeTreeIterator it(&tree, i);
        EXPECT_STREQ(it.Name(), e.name) << i;
        EXPECT_STREQ(it.Type(), e.type) << i;
        EXPECT_EQ(it.GetNode().m_Level, e.level) << i;
        EXPECT_EQ(it.ByteSize(), e.byteSize) << i;
        EXPECT_EQ(it.MetaFlags(), e.meta) << i;
        EXPECT_EQ(it.GetNode().m_IsArray, e.isArray) << i;
        // A built tree numbers its nodes by position, so the stored index must equal the row
        // number.
        EXPECT_EQ(it.GetNode().m_Index, static_cast<int32_t>(i)) << i;
        ++i;
    }
}

struct ThreeInts
{
    ORVIX_DECLARE_SERIALIZE(ThreeInts)
    int32_t a = 0, b = 0;
    float c = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
        transfer.Transfer(c, "c");
    }
};

// Asks for the flags 0x1 and 0x8000 on a nested record, so a test can tell which of them reaches
// the field and its children.
struct Flagged
{
    ORVIX_DECLARE_SERIALIZE(Flagged)
    ThreeInts inner;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(inner, "inner", kTransferInternalPart | kAnyChildUsesAlignBytesFlag); }
};

// SmallRecord's tree spelled from the format tables: 7 nodes of 24 bytes, then the string buffer
// "SmallRecord\0m_Value\0". Common names by their table offsets.
Bytes SmallRecordBlob(bool bigEndian)
{
    Bytes b;
    // These two pick the byte order of the multi-byte values. Single bytes go through b.u8
    // directly because they have no order.
    auto u16 = [&](uint16_t v) { bigEndian ? b.be16(v) : b.u16(v); };
    auto u32 = [&](uint32_t v) { bigEndian ? b.be32(v) : b.u32(v); };
    u32(7);
    // "SmallRecord" takes 12 bytes with its terminator and "m_Value" takes 8, which makes 20 and
    // puts "m_Value" at offset 12.
    u32(20);
    struct N { uint8_t level, isArray; uint32_t type, name; int32_t size; uint32_t meta; };
    // The high bit says that the offset points into the common table; without it the offset counts
    // from the start of the tree's own string buffer.
    const uint32_t C = 0x80000000u;
    const N nodes[] = {
        {0, 0, 0, C | 55, -1, 0x8000},           // Base : SmallRecord
        {1, 0, C | 76, C | 349, 1, 0x4000},      // m_Enabled : bool
        {1, 0, C | 222, 12, 4, 0},               // m_Value : int
        {1, 0, C | 840, C | 427, -1, 0x8000},    // m_Name : string
        {2, 1, C | 49, C | 49, -1, 0x4001},      // Array : Array
        {3, 0, C | 222, C | 795, 4, 0x1},        // size : int
        {3, 0, C | 81, C | 106, 1, 0x1},         // data : char
    };
    int32_t index = 0;
    for (const N& n : nodes)
    {
        // Node version 1. With the level and array bytes, two string offsets, size, index and meta
        // flags a node takes 2 + 1 + 1 + 5 * 4 = 24 bytes.
        u16(1);
        b.u8(n.level).u8(n.isArray);
        u32(n.type);
        u32(n.name);
        u32(static_cast<uint32_t>(n.size));
        u32(static_cast<uint32_t>(index++));
        u32(n.meta);
    }
    b.cstr("SmallRecord").cstr("m_Value");
    return b;
}
}

TEST(TypeTree, CommonTableMatchesTheStoredFormat)
{
    const char* table = GetTypeTreeCommonStrings();
    const std::pair<int, const char*> samples[] = {{0, "AABB"}, {49, "Array"}, {427, "m_Name"}, {795, "size"},
        {934, "unsigned int"}, {1015, "m_ScriptingClassIdentifier"}, {1083, "BoundsInt"}, {1093, ""}};
    // Goes both ways for a named sample: the offset must lead to the name, and a search for the
    // name must lead back to the same offset.
    for (auto& [offset, name] : samples)
    {
        EXPECT_STREQ(table + offset, name);
        if (*name)
        {
            EXPECT_EQ(FindTypeTreeCommonString(name), offset) << name;
        }
    }
    EXPECT_EQ(FindTypeTreeCommonString("m_NotCommon"), -1);
    // A pointer into the table itself is looked up like any other text and gives its own offset.
    EXPECT_EQ(FindTypeTreeCommonString(table + 427), 427);
}

TEST(TypeTree, RecordWithStringHasAlignFlagsAndVariableSize)
{
    SmallRecord r;
    TypeTree tree;
    // The align mark after m_Enabled shows as 0x4000 on that field. The string's inner array has
    // it too, and 0x8000 on m_Name and on the root tells that something below them aligns. One
    // part of variable length gives its parents size -1.
    BuildTypeTree(r, "SmallRecord", tree, 0);
    ExpectTree(tree, {
        {"Base", "SmallRecord", 0, -1, 0x8000, 0},
        {"m_Enabled", "bool", 1, 1, 0x4000, 0},
        {"m_Value", "int", 1, 4, 0, 0},
        {"m_Name", "string", 1, -1, 0x8000, 0},
        {"Array", "Array", 2, -1, 0x4001, 1},
        {"size", "int", 3, 4, 0x1, 0},
        {"data", "char", 3, 1, 0x1, 0},
    });
    // Native offsets of the fields inside the value; the string's inner nodes lie outside it.
    EXPECT_EQ(TypeTreeIterator(&tree, 1).ByteOffset(), static_cast<int32_t>(offsetof(SmallRecord, m_Enabled)));
    EXPECT_EQ(TypeTreeIterator(&tree, 2).ByteOffset(), static_cast<int32_t>(offsetof(SmallRecord, m_Value)));
    EXPECT_EQ(TypeTreeIterator(&tree, 5).ByteOffset(), -1);
    // Names outside the common table are stored once.
    EXPECT_EQ(std::string(tree.StringBuffer().data(), tree.StringBuffer().size()), std::string("SmallRecord\0m_Value\0", 20));
    // m_Name is in the common table at 427, so its offset carries the high bit and the name takes
    // no room in the string buffer.
    EXPECT_EQ(tree.Node(3).m_NameStrOffset, 427u | 0x80000000u);
}

TEST(TypeTree, FixedRecordSumsSizesAndFlagsInheritButNotAlignMarks)
{
    ThreeInts t;
    TypeTree tree;
    BuildTypeTree(t, "ThreeInts", tree, 0);
    // Three fields of 4 bytes give 12; no part has a variable length, so the sum stays known.
    EXPECT_EQ(tree.Node(0).m_ByteSize, 12);
    EXPECT_EQ(tree.NodeCount(), 4u);
    EXPECT_EQ(tree.Node(3).m_Index, 3);

    Flagged f;
    // The tree is used again, so Node(1) is now the field inner and Node(2) is its first field, a.
    BuildTypeTree(f, "Flagged", tree, 0);
    // 0x8000 is neither given to a field nor inherited; 0x1 travels down.
    EXPECT_EQ(tree.Node(1).m_MetaFlag, 0x1u);
    EXPECT_EQ(tree.Node(2).m_MetaFlag, 0x1u);
}

TEST(TypeTree, ContainersAndTypelessData)
{
    WideRecord w;
    TypeTree tree;
    BuildTypeTree(w, "WideRecord", tree, 0);
    EXPECT_EQ(tree.Node(0).m_Version, 2);
    // m_Floats: vector > Array(size, data)
    TypeTreeIterator floats = tree.Root().FirstChild();
    // Walks the root's children by name. A missing field ends the walk on an empty iterator, which
    // the assertion below catches before it is used.
    while (floats && strcmp(floats.Name(), "m_Floats") != 0)
        floats = floats.Next();
    ASSERT_TRUE(floats);
    EXPECT_STREQ(floats.Type(), "vector");
    TypeTreeIterator array = floats.FirstChild();
    EXPECT_TRUE(array.IsArray());
    EXPECT_STREQ(array.FirstChild().Name(), "size");
    EXPECT_STREQ(array.FirstChild().Next().Type(), "float");
    // The element is a float of known size, but the count is not part of the type, so the vector's
    // size is -1.
    EXPECT_EQ(floats.ByteSize(), -1);

    // Drives the builder by hand to get a typeless block. Unlike a vector, which has an Array node
    // between itself and its parts, m_Data is itself the array node and holds size and data
    // directly.
    TypeTree blob;
    uint32_t size = 3;
    TypeTreeBuilder builder(blob, 0);
    builder.PushField("Base", "Holder", nullptr, 0);
    builder.TransferTypeless(&size, "m_Data");
    builder.PopField();
    ExpectTree(blob, {
        {"Base", "Holder", 0, -1, 0x8000, 0},
        {"m_Data", "TypelessData", 1, -1, 0x4000, 1},
        {"size", "int", 2, 4, 0, 0},
        {"data", "UInt8", 2, 1, 0, 0},
    });
}

TEST(TypeTree, EqualityIgnoresIndicesAndOtherMetaBitsButNotAlignment)
{
    SmallRecord r;
    TypeTree a, b;
    BuildTypeTree(r, "SmallRecord", a, 0);
    b = a;
    // These three changes must not count: the index, a meta bit other than 0x4000, and the array
    // mark on node 4.
    b.Node(2).m_Index = 99;
    b.Node(2).m_MetaFlag |= 0x40;
    b.Node(4).m_IsArray = 0;
    EXPECT_TRUE(TypeTreeEqual(a.Root(), b.Root()));
    // Removes the align mark of m_Enabled. That changes where the following data lies, so the
    // trees must differ.
    b.Node(1).m_MetaFlag &= ~0x4000u;
    EXPECT_FALSE(TypeTreeEqual(a.Root(), b.Root()));
    // Starts again from an equal copy, so that the version is the one difference under test.
    b = a;
    b.Node(2).m_Version = 3;
    EXPECT_FALSE(TypeTreeEqual(a.Root(), b.Root()));
    TypeTree c;
    ThreeInts t;
    // Uses the same type name for another record: both roots read "SmallRecord", but their sizes
    // are 12 and -1.
    BuildTypeTree(t, "SmallRecord", c, 0);
    EXPECT_FALSE(TypeTreeEqual(a.Root(), c.Root()));
}

TEST(TypeTree, HandSpelledBlobReadsAsTheBuiltTree)
{
    SmallRecord r;
    TypeTree built;
    BuildTypeTree(r, "SmallRecord", built, 0);
    for (bool bigEndian : {false, true})
    {
        Bytes fixture = SmallRecordBlob(bigEndian);
        TypeTree read;
        const uint8_t* cursor = fixture.data.data();
        // File version 17 selects the blob form. Success must move the cursor over all 196 bytes:
        // 8 of counts, 7 * 24 of nodes and 20 of strings.
        ASSERT_TRUE(TypeTreeRead(read, cursor, cursor + fixture.data.size(), 17, bigEndian));
        EXPECT_EQ(cursor, fixture.data.data() + fixture.data.size());
        EXPECT_TRUE(TypeTreeEqual(read.Root(), built.Root()));
        EXPECT_STREQ(read.Root().Type(), "SmallRecord");
        // Checked on its own because TypeTreeEqual does not compare the array mark.
        EXPECT_EQ(read.Node(4).m_IsArray, 1);

        // Our writer produces exactly the spelled bytes.
        dynamic_array<uint8_t> written;
        TypeTreeWriteBlob(built, written, bigEndian);
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), fixture.data);
    }
}

TEST(TypeTree, DamagedBlobsFailWithoutReading)
{
    Bytes good = SmallRecordBlob(false);
    // One way to damage the good blob: overwrite the value at offset, or drop the last byte when
    // cut is set, in which case offset and value are not used.
    struct Case
    {
        const char* what;
        size_t offset;
        uint32_t value;
        bool cut;
    };
    // Offsets count from the blob's start: 8 bytes of counts, then 24 per node. So 8 + 2 * 24 + 8
    // is the name offset of node 2, where 20 is the first value outside the 20-byte buffer, and 8
    // + 24 + 2 is the level byte of node 1, which may not jump from 0 to 5.
    const Case cases[] = {
        {"string buffer past the end", 4, 21, false},
        {"node count past the end", 0, 0x10000000, false},
        {"no nodes", 0, 0, false},
        {"truncated", 0, 0, true},
        {"name offset outside the buffer", 8 + 2 * 24 + 8, 20, false},
        {"common offset outside the table", 8 + 8, 0x80000000u | 1094, false},
        {"level jump", 8 + 24 + 2, 5, false},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes = good.data;
        // The level is a single byte, so that case writes one byte. Four would also overwrite the
        // array mark and part of the type offset, and the blob could then fail for another reason.
        if (c.cut)
            bytes.resize(bytes.size() - 1);
        else if (std::string(c.what) == "level jump")
            bytes[c.offset] = static_cast<uint8_t>(c.value);
        else
            memcpy(bytes.data() + c.offset, &c.value, 4);
        LogCapture log;
        TypeTree tree;
        const uint8_t* cursor = bytes.data();
        EXPECT_FALSE(TypeTreeReadBlob(tree, cursor, bytes.data() + bytes.size(), false)) << c.what;
        // A failed read leaves the caller's cursor where it was, whether the sizes or the contents
        // were refused.
        EXPECT_EQ(cursor, bytes.data()) << c.what;
        // One node is the state of a fresh tree. Cases refused by size never touch the tree; those
        // refused by content are reset to it.
        EXPECT_EQ(tree.NodeCount(), 1u) << c.what;
    }
}

namespace
{
// One recursive-form node spelled by hand (file version 9: index and meta flags present).
void RecursiveNode(Bytes& b, const char* type, const char* name, int32_t size, int32_t index, int32_t isArray, uint32_t meta, uint32_t children)
{
    // The literal 1 is the node's version, which stands between the array mark and the meta flags.
    // The child count comes last, and the children's own nodes must follow directly.
    b.cstr(type).cstr(name).u32(static_cast<uint32_t>(size)).u32(static_cast<uint32_t>(index)).u32(static_cast<uint32_t>(isArray)).u32(1).u32(meta).u32(children);
}
}

TEST(TypeTree, HandSpelledRecursiveTreeRenamesOldIntegerNames)
{
    Bytes b;
    RecursiveNode(b, "ThreeInts", "Base", 12, 0, 0, 0, 3);
    RecursiveNode(b, "SInt32", "a", 4, 1, 0, 0, 0);
    RecursiveNode(b, "UInt32", "b", 4, 2, 0, 0, 0);
    RecursiveNode(b, "float", "c", 4, 3, 0, 0, 0);
    TypeTree tree;
    const uint8_t* cursor = b.data.data();
    // Version 9 selects the recursive form, where strings stand inline and children follow their
    // parent.
    ASSERT_TRUE(TypeTreeRead(tree, cursor, cursor + b.data.size(), 9, false));
    EXPECT_EQ(tree.NodeCount(), 4u);
    EXPECT_STREQ(TypeTreeIterator(&tree, 1).Type(), "int");
    EXPECT_STREQ(TypeTreeIterator(&tree, 2).Type(), "unsigned int");
    // That is 10 bytes for "ThreeInts" and 2 for each one-letter name. The remaining names come
    // from the common table, and the old integer names are replaced before they are stored.
    EXPECT_EQ(tree.StringBuffer().size(), strlen("ThreeInts") + 1 + 6); // "ThreeInts", "a", "b", "c"

    // Writing the same tree in the recursive form gives the spelled bytes back.
    ThreeInts t;
    TypeTree built;
    BuildTypeTree(t, "ThreeInts", built, 0);
    TypeTree current = built;
    // Two copies part here: current gets the names expected after reading, and built gets the old
    // spellings for writing, since the writer puts out type names as they stand.
    current.SetTypeName(2, "unsigned int");
    built.SetTypeName(1, "SInt32");
    built.SetTypeName(2, "UInt32");
    dynamic_array<uint8_t> written;
    TypeTreeWrite(built, written, 9, false);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), b.data);

    // Version 3 has neither index nor meta flags; a swapped tree reads the same.
    for (int version : {3, 2, 11})
        for (bool swap : {false, true})
        {
            dynamic_array<uint8_t> bytes;
            TypeTreeWrite(built, bytes, version, swap);
            TypeTree back;
            const uint8_t* c = bytes.data();
            ASSERT_TRUE(TypeTreeRead(back, c, c + bytes.size(), version, swap)) << version;
            EXPECT_EQ(c, bytes.data() + bytes.size());
            // Holds for version 3 as well: its index comes back as -1, which the comparison
            // ignores, and its lost meta flags held no align mark.
            EXPECT_TRUE(TypeTreeEqual(back.Root(), current.Root())) << version;
            EXPECT_STREQ(TypeTreeIterator(&back, 1).Type(), "int");
        }
}

TEST(TypeTree, RecursiveLimitsFailWithTheHeaderError)
{
    const char* const kInvalid = "Fatal error while reading file. Header is invalid!";
    Bytes wide;
    // One more than the 5000 children allowed. No child is spelled, so the count itself must be
    // refused before a child is read.
    RecursiveNode(wide, "T", "Base", -1, 0, 0, 0, 5001);
    Bytes deep;
    // Every node claims one child. The root is read at depth 0, so the 51st node claims its child
    // at depth 50 and is refused; the 52nd is not read.
    for (int i = 0; i < 52; ++i)
        RecursiveNode(deep, "T", "f", -1, i, 0, 0, 1);
    Bytes okDeep;
    for (int i = 0; i < 50; ++i)
        RecursiveNode(okDeep, "T", "f", -1, i, 0, 0, 1);
    // Also stands at depth 50, but it has no children, and the depth limit applies to nodes that
    // have some.
    RecursiveNode(okDeep, "T", "f", -1, 50, 0, 0, 0);
    for (auto [bytes, fails] : {std::pair{&wide, true}, {&deep, true}, {&okDeep, false}})
    {
        LogCapture log;
        TypeTree tree;
        const uint8_t* c = bytes->data.data();
        EXPECT_EQ(TypeTreeReadRecursive(tree, c, c + bytes->data.size(), 9, false), !fails);
        // The message must appear exactly when a limit was broken, and must be absent for the
        // deepest tree allowed.
        EXPECT_EQ(log.Has(kInvalid), fails);
    }
    // Running out of bytes fails quietly (the metadata reader reports the file).
    Bytes cut;
    // Promises two children and ends there, so reading the first child's type name finds no bytes.
    RecursiveNode(cut, "T", "Base", -1, 0, 0, 0, 2);
    TypeTree tree;
    const uint8_t* c = cut.data.data();
    EXPECT_FALSE(TypeTreeReadRecursive(tree, c, c + cut.data.size(), 9, false));
    EXPECT_EQ(tree.NodeCount(), 1u);
}

namespace
{
// Matches the record stored behind the fixture trees: its field names are those of the tree's
// nodes m_Count and m_Values.
struct StoredRecord
{
    int32_t m_Count = 0;
    dynamic_array<float> m_Values{kMemTempAlloc};
    static const char* GetTypeString() { return "Record"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Count, "m_Count");
        transfer.Transfer(m_Values, "m_Values");
    }
};
} // namespace

TEST(TypeTree, HandSpelledRecursiveTreesOfVersions2And3And11ReadTheirRecords)
{
    const struct
    {
        const char* fixture;
        int32_t version;
        bool bigEndian;
        bool indexAndMetaStored;
    } cases[] = {
        {"RecursiveTreeV2.hex", 2, true, true},
        {"RecursiveTreeV3.hex", 3, false, false},
        {"RecursiveTreeV11.hex", 11, true, true},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, c.fixture));
        // The record takes the last 16 bytes, so a shorter file would put recordStart before the
        // buffer.
        ASSERT_GT(bytes.size(), 16u) << c.fixture;
        const uint8_t* cursor = bytes.data();
        const uint8_t* recordStart = bytes.data() + bytes.size() - 16;
        TypeTree tree;
        ASSERT_TRUE(TypeTreeRead(tree, cursor, bytes.data() + bytes.size(), c.version, c.bigEndian)) << c.fixture;
        // The tree reader must stop at the end of the tree and leave the record's bytes unread.
        EXPECT_EQ(cursor, recordStart) << c.fixture;

        const struct
        {
            const char* type;
            const char* name;
            int level, byteSize, isArray, version;
            uint32_t meta;
        } nodes[] = {
            {"Record", "Base", 0, -1, 0, 2, 0},
            {"int", "m_Count", 1, 4, 0, 1, 0},
            {"vector", "m_Values", 1, -1, 0, 1, kAlignBytesFlag},
            {"Array", "Array", 2, -1, 1, 1, 0},
            {"int", "size", 3, 4, 0, 1, 0},
            {"float", "data", 3, 4, 0, 1, 0},
        };
        ASSERT_EQ(tree.NodeCount(), 6u) << c.fixture;
        for (uint32_t i = 0; i < 6; ++i)
        {
            TypeTreeIterator it(&tree, i);
            EXPECT_STREQ(it.Type(), nodes[i].type) << c.fixture << " " << i;
            EXPECT_STREQ(it.Name(), nodes[i].name) << c.fixture << " " << i;
            EXPECT_EQ(it.GetNode().m_Level, nodes[i].level) << c.fixture << " " << i;
            EXPECT_EQ(it.ByteSize(), nodes[i].byteSize) << c.fixture << " " << i;
            EXPECT_EQ(it.GetNode().m_IsArray, nodes[i].isArray) << c.fixture << " " << i;
            EXPECT_EQ(it.GetNode().m_Version, nodes[i].version) << c.fixture << " " << i;
            // Version 3 stores neither value, so the reader's defaults remain: no flags and an
            // index of -1.
            EXPECT_EQ(it.MetaFlags(), c.indexAndMetaStored ? nodes[i].meta : 0u) << c.fixture << " " << i;
            EXPECT_EQ(it.GetNode().m_Index, c.indexAndMetaStored ? static_cast<int32_t>(i) : -1) << c.fixture << " " << i;
        }

        // The tree reads the record stored after it, in the file's byte order.
        StoredRecord record;
        MemoryCacheReader cache(recordStart, 16);
        ConvertingReader reader(c.bigEndian ? TransferInstructionFlags(kSwapEndianess) : TransferInstructionFlags(0));
        reader.SetCachedReader(cache, 0, 16);
        // The stored tree has to be set before the transfer, since it describes the layout of the
        // bytes to be read.
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(record, "Base", "Record");
        EXPECT_FALSE(reader.GetCachedReader().IsOutOfBounds()) << c.fixture;
        // The count takes 4 bytes, the array size 4 and two floats 8, so the whole record is used
        // up.
        EXPECT_EQ(reader.EndReading(), 16u) << c.fixture;
        EXPECT_EQ(record.m_Count, 3) << c.fixture;
        ASSERT_EQ(record.m_Values.size(), 2u) << c.fixture;
        EXPECT_EQ(record.m_Values[0], 1.5f) << c.fixture;
        EXPECT_EQ(record.m_Values[1], -2.0f) << c.fixture;
    }
}
