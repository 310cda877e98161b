/*
 * Checks how object references survive several kinds of transfer: plain memory copies, file form,
 * JSON texts, remapping and stored data of another layout. The transfer flags decide whether the
 * m_FileID half carries an instance ID or the pair names an object in a file, and
 * FakePersistentManager supplies the mapping between the two. Many of the checks use a Holder with
 * one lazy and one immediate reference, since the two resolve at different times. Objects live in
 * a registry that outlasts a single test, so tests that create or load objects destroy them before
 * they end.
 */
#include <gtest/gtest.h>

#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Core/Tests/CoreTestClasses.h"
#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/Core/Tests/RecordingTransfer.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace
{
// The lazy member keeps the instance ID and finds the object on Get, while the immediate one
// resolves when it is read. Both are transferred under names that NarrowHolder repeats, because
// the converting reader matches members by name.
struct Holder
{
    PPtr<TestObject> lazy;
    ImmediatePtr<TestObject> immediate;
    static const char* GetTypeString() { return "Holder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(lazy, "m_Lazy");
        transfer.Transfer(immediate, "m_Immediate", kTransferMetaStrongReference);
    }
};

// A stored layout whose m_PathID is 32 bits wide, as another writer may have stored it.
struct NarrowRef
{
    int32_t fileID = 0;
    int32_t pathID = 0;
    // The type name equals that of the real reference, which leaves the width of m_PathID as the
    // difference the reader has to convert.
    static const char* GetTypeString() { return "PPtr<TestObject>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(fileID, "m_FileID");
        transfer.Transfer(pathID, "m_PathID");
    }
};
struct NarrowHolder
{
    NarrowRef lazy;
    NarrowRef immediate;
    static const char* GetTypeString() { return "Holder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(lazy, "m_Lazy");
        transfer.Transfer(immediate, "m_Immediate");
    }
};

// Writes the low size bytes of value. For 77 in 4 bytes, big-endian shifts by 24, 16, 8 and 0 and
// gives 0, 0, 0, 77; little-endian shifts the other way round and gives 77, 0, 0, 0.
void AppendValue(std::vector<uint8_t>& bytes, uint64_t value, size_t size, bool bigEndian)
{
    for (size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * (bigEndian ? size - 1 - i : i))));
}

template<class T>
T ReadBack(const std::vector<uint8_t>& bytes, uint32_t flags)
{
    RecordingReader reader(flags);
    reader.bytes = bytes;
    T value;
    reader.Transfer(value, "value");
    EXPECT_EQ(reader.readPosition, bytes.size());
    return value;
}
} // namespace

// The describer shows the flags given to the field itself, so the 64 of
// kTransferMetaStrongReference appears on m_Immediate and not on its two members.
TEST(ObjectReferences, StoredFormIsFileIDThenPathID)
{
    RecordingDescriber describer;
    Holder holder;
    describer.Transfer(holder, "Base");
    EXPECT_EQ(describer.Describe(),
        "Base Holder\n"
        "  m_Lazy PPtr<TestObject>\n"
        "    m_FileID int meta=1\n"
        "    m_PathID SInt64 meta=1\n"
        "  m_Immediate PPtr<TestObject> meta=64\n"
        "    m_FileID int meta=1\n"
        "    m_PathID SInt64 meta=1\n");
}

TEST(ObjectReferences, InMemoryCopiesCarryTheInstanceID)
{
    TestObject* target = ObjectProduce<TestObject>();
    Holder holder;
    holder.lazy = target;
    holder.immediate = target;
    RecordingWriter writer;
    writer.Transfer(holder, "Base");
    ASSERT_EQ(writer.bytes.size(), 24u); // 4 + 8 per reference, no padding between the halves
    int32_t fileID;
    int64_t pathID;
    // The path half begins at byte 4, where an int64_t may not be aligned, hence the copies.
    memcpy(&fileID, writer.bytes.data(), 4);
    memcpy(&pathID, writer.bytes.data() + 4, 8);
    EXPECT_EQ(fileID, target->GetInstanceID());
    EXPECT_EQ(pathID, 0);

    Holder copy = ReadBack<Holder>(writer.bytes, 0);
    EXPECT_EQ(copy.lazy.GetInstanceID(), target->GetInstanceID());
    EXPECT_EQ(copy.immediate.Get(), target);
    EXPECT_EQ(copy.lazy.Get(), target);
    DestroyObjectAndFree(target);
    EXPECT_EQ(copy.lazy.Get(), nullptr);
}

TEST(ObjectReferences, NullAndFileForms)
{
    FakePersistentManager pm;
    pm.AddFileObject(20, TypeOf(TestObject), 2, 77);
    pm.AddFileObject(22, TypeOf(TestOtherObject), 0, 78);

    struct Case
    {
        int32_t instanceID;
        uint32_t flags;
        int32_t fileID;
        int64_t pathID;
    };
    // The flag alone changes the result for ID 20: file form gives 2 and 77, without it the pair
    // is 20 and 0. An ID that no file knows is written like null.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, kTransferReferencesInFileForm, 0, 0},
        {20, kTransferReferencesInFileForm, 2, 77},
        {-5000, kTransferReferencesInFileForm, 0, 0}, // not in any file
        {20, 0, 20, 0},
    };
    for (const Case& c : cases)
    {
        RecordingWriter writer(c.flags);
        PPtr<TestObject> ref(c.instanceID);
        writer.Transfer(ref, "ref");
        int32_t fileID;
        int64_t pathID;
        memcpy(&fileID, writer.bytes.data(), 4);
        memcpy(&pathID, writer.bytes.data() + 4, 8);
        EXPECT_EQ(fileID, c.fileID) << c.instanceID;
        EXPECT_EQ(pathID, c.pathID) << c.instanceID;
    }

    // Reading the file form maps through the persistent manager; the immediate form loads the object and
    // keeps it only when it is of the referenced class.
    Holder fileHolder;
    {
        RecordingWriter raw;
        // The pairs follow Holder's field order: 2/77 for the lazy reference, which maps to 20,
        // then 0/78 for the immediate one, which maps to 22. The writer ignores the names of plain
        // numbers, so any will do.
        int32_t file = 2;
        int64_t path = 77;
        raw.Transfer(file, "f");
        raw.Transfer(path, "p");
        int32_t other = 0;
        int64_t otherPath = 78;
        raw.Transfer(other, "f");
        raw.Transfer(otherPath, "p");
        fileHolder = ReadBack<Holder>(raw.bytes, kTransferReferencesInFileForm);
    }
    EXPECT_EQ(fileHolder.lazy.GetInstanceID(), 20);
    EXPECT_EQ(fileHolder.immediate.Get(), nullptr); // 22 is a TestOtherObject
    EXPECT_NE(FindRegisteredObject(22), nullptr);    // but it was loaded
    DestroyObjectAndFree(fileHolder.lazy.Get());
    // The holder did not keep object 22, so the registry is the way to reach it.
    DestroyObjectAndFree(FindRegisteredObject(22));
}

// On the loading thread an immediate reference resolves through the persistent manager's read, not the
// on-demand load, and still keeps only an object of the referenced class.
TEST(ObjectReferences, LoadingThreadResolvesImmediateReferencesThroughTheRead)
{
    FakePersistentManager pm;
    // throughRead tells whether the manager must see a read request for exactly this object, kept
    // whether the reference holds it afterwards.
    struct Case
    {
        uint32_t flags;
        int64_t path;
        bool throughRead;
        bool kept;
    };
    // Path 91 maps to 30, a TestObject, and 92 to 32, a TestOtherObject that is read but then not
    // kept. The last row lacks the loading-thread flag and loads without that read request.
    const Case cases[] = {
        {kTransferReferencesInFileForm | kTransferOnLoadingThread, 91, true, true},
        {kTransferReferencesInFileForm | kTransferOnLoadingThread, 92, true, false},
        {kTransferReferencesInFileForm, 91, false, true},
    };
    for (const Case& c : cases)
    {
        // Destroying an object drops its file entry, so every case starts from the same files.
        pm.AddFileObject(30, TypeOf(TestObject), 0, 91);
        pm.AddFileObject(32, TypeOf(TestOtherObject), 0, 92);
        pm.readRequests.clear();
        RecordingWriter raw;
        // A lazy pair of 0/0 is null, so a read request can come from the immediate reference
        // alone.
        int32_t lazyFile = 0, file = 0;
        int64_t lazyPath = 0, path = c.path;
        raw.Transfer(lazyFile, "f");
        raw.Transfer(lazyPath, "p");
        raw.Transfer(file, "f");
        raw.Transfer(path, "p");
        Holder holder = ReadBack<Holder>(raw.bytes, c.flags);
        const int32_t id = c.path == 91 ? 30 : 32;
        EXPECT_EQ(pm.readRequests == std::vector<int32_t>{id}, c.throughRead) << c.path;
        EXPECT_EQ(holder.immediate.Get() != nullptr, c.kept) << c.path;
        if (c.kept)
        {
            EXPECT_EQ(holder.immediate.GetInstanceID(), id);
        }
        DestroyObjectAndFree(FindRegisteredObject(id));
    }
}

// A text holds a reference as {"m_FileID", "m_PathID"}: without the file form m_FileID is the instance ID,
// and a text without it leaves the reference as it was.
TEST(ObjectReferences, JsonTextsReadTheInstanceIDOrTheFilePair)
{
    FakePersistentManager pm;
    pm.AddFileObject(20, TypeOf(TestObject), 2, 77);
    // The reference starts at 31, which shows whether a text left it alone. In file form a missing
    // m_FileID counts as 0, and as 0/77 is no entry the result is null, not the old 31.
    const struct
    {
        const char* text;
        uint32_t flags;
        int32_t expected;
    } cases[] = {
        {"{\"ref\":{\"m_FileID\":-40,\"m_PathID\":9}}", 0, -40},
        {"{\"ref\":{\"m_PathID\":9}}", 0, 31},
        {"{\"ref\":{}}", 0, 31},
        {"{\"ref\":{\"m_FileID\":2,\"m_PathID\":77}}", kTransferReferencesInFileForm, 20},
        {"{\"ref\":{\"m_PathID\":77}}", kTransferReferencesInFileForm, 0},
    };
    for (const auto& c : cases)
    {
        JsonTransferReader reader;
        ASSERT_EQ(reader.InitDocument(c.text, c.flags), 0) << c.text;
        PPtr<TestObject> ref(31);
        reader.Transfer(ref, "ref");
        EXPECT_EQ(ref.GetInstanceID(), c.expected) << c.text;
    }
}

TEST(ObjectReferences, RemappingSeesMetaFlagsAndWritesBack)
{
    TestObject* a = ObjectProduce<TestObject>();
    TestObject* b = ObjectProduce<TestObject>();
    Holder holder;
    holder.lazy = a;
    holder.immediate = a;

    RecordingRemapper visitor;
    // With write-back off, the callback answers b for every ID, yet the holder must still point at
    // a. The flags are collected all the same, the lazy reference first.
    visitor.writeBack = false;
    visitor.remap = [&](int32_t) { return b->GetInstanceID(); };
    visitor.Transfer(holder, "Base");
    EXPECT_EQ(holder.immediate.Get(), a);
    EXPECT_EQ(visitor.remappedMetaFlags, (std::vector<uint32_t>{0u, kTransferMetaStrongReference}));

    RecordingRemapper remapper;
    remapper.remap = [&](int32_t id) { return id == a->GetInstanceID() ? b->GetInstanceID() : id; };
    remapper.Transfer(holder, "Base");
    EXPECT_EQ(holder.lazy.GetInstanceID(), b->GetInstanceID());
    EXPECT_EQ(holder.immediate.Get(), b);
    DestroyObjectAndFree(a);
    DestroyObjectAndFree(b);
}

// Stored data of another layout or byte order: the converting reader finds both members by name, converts a
// member stored under another type and swaps big-endian values before the pair is resolved.
TEST(ObjectReferences, ConvertingReadsResolveOtherLayoutsAndByteOrders)
{
    FakePersistentManager pm;
    pm.AddFileObject(20, TypeOf(TestObject), 2, 77);
    // The trees describe how the stored bytes are laid out; the value read into is the normal
    // Holder in either case.
    TypeTree wide, narrow;
    Holder wideProto;
    NarrowHolder narrowProto;
    BuildTypeTree(wideProto, "Holder", wide, 0);
    BuildTypeTree(narrowProto, "Holder", narrow, 0);

    struct Case
    {
        bool narrowPath;
        bool bigEndian;
        uint32_t flags;
        int32_t expected;
    };
    // In the last row the pair is not mapped, so 2 is taken as an instance ID. No object has it:
    // the lazy reference keeps the number 2 while the immediate one ends at 0.
    const Case cases[] = {
        {false, true, kTransferReferencesInFileForm, 20},
        {true, false, kTransferReferencesInFileForm, 20},
        {true, true, kTransferReferencesInFileForm, 20},
        {false, true, 0, 2}, // an in-memory copy: m_FileID is the instance ID
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.narrowPath ? "narrow" : "wide") << (c.bigEndian ? " big-endian" : "") << " flags " << c.flags);
        std::vector<uint8_t> bytes;
        for (int reference = 0; reference < 2; ++reference)
        {
            AppendValue(bytes, 2, 4, c.bigEndian);
            AppendValue(bytes, 77, c.narrowPath ? 4 : 8, c.bigEndian);
        }
        const uint32_t flags = c.flags | (c.bigEndian ? uint32_t(kSwapEndianess) : 0u);
        Holder holder;
        ASSERT_TRUE(ConvertValueFromMemory(holder, (c.narrowPath ? narrow : wide).Root(), bytes.data(), bytes.size(), flags));
        EXPECT_EQ(holder.lazy.GetInstanceID(), c.expected);
        EXPECT_EQ(holder.immediate.GetInstanceID(), c.expected == 20 ? 20 : 0);
    }
    // The first three cases share object 20, which was loaded for the immediate reference and
    // stayed registered between them.
    DestroyObjectAndFree(FindRegisteredObject(20));
}
