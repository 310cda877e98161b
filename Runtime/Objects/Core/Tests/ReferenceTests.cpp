#include <gtest/gtest.h>

#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Core/Tests/CoreTestClasses.h"
#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/Core/Tests/RecordingTransfer.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"

namespace
{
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
    DestroyObjectAndFree(FindRegisteredObject(22));
}

// A text holds a reference as {"m_FileID", "m_PathID"}: without the file form m_FileID is the instance ID,
// and a text without it leaves the reference as it was.
TEST(ObjectReferences, JsonTextsReadTheInstanceIDOrTheFilePair)
{
    FakePersistentManager pm;
    pm.AddFileObject(20, TypeOf(TestObject), 2, 77);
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
