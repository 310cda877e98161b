/*
 * Checks what happens to an object's stored fields when they are copied, written to memory,
 * rewritten or followed as references, and how the bounded global callback lists behave. The
 * object tests fill a source, pass it through one transfer routine and compare the resulting
 * object, bytes or set of IDs. The callback test stands apart: its callbacks add to s_Calls and
 * reach the running list through s_Invoked, so both must be set before Invoke.
 */
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"

namespace
{
typedef LoadingTest ObjectCopyTest;

TEST_F(ObjectCopyTest, CopiesStoredFieldsAndRefusesOtherClasses)
{
    TestReferrer* source = ObjectProduce<TestReferrer>();
    TestReferrer* destination = ObjectProduce<TestReferrer>();
    source->SetName("Source");
    source->m_Number = 5;
    source->m_Target = PPtr<Object>(-42);
    CopySerialized(*source, *destination);
    EXPECT_STREQ(destination->GetName(), "Source");
    EXPECT_EQ(destination->m_Number, 5);
    EXPECT_EQ(destination->m_Target.GetInstanceID(), -42);

    // A refused copy must log the mismatch and leave the destination untouched, which the game
    // object's still empty name shows.
    GameObject* go = ObjectProduce<GameObject>();
    LogCapture log;
    CopySerialized(*source, *go);
    EXPECT_TRUE(log.Has("Source and Destination Types do not match"));
    EXPECT_STREQ(go->GetName(), "");

    // A copied component keeps its own game object.
    Transform* a = ObjectProduce<Transform>();
    Transform* b = ObjectProduce<Transform>();
    go->AddComponentNoAwake(b);
    a->SetStagedValues(Vector3f(4, 5, 6), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    CopySerialized(*a, *b);
    EXPECT_EQ(b->GetGameObjectPtr(), go);
    EXPECT_EQ(b->GetStagedPosition(), Vector3f(4, 5, 6));
}

TEST_F(ObjectCopyTest, ReferencesInMemoryFormKeepTheInstanceID)
{
    TestReferrer* source = ObjectProduce<TestReferrer>();
    source->m_Target = PPtr<Object>(-42);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(*source, bytes, 0);
    // Name (length 0), then m_FileID -42 and m_PathID 0.
    int32_t fileID = 0;
    // Starts at 1 so that the zero expected below has to come from the bytes.
    int64_t pathID = 1;
    // The empty name is just its 4-byte length, which puts the file ID at offset 4 and the path ID
    // at offset 8.
    memcpy(&fileID, bytes.data() + 4, 4);
    memcpy(&pathID, bytes.data() + 8, 8);
    EXPECT_EQ(fileID, -42);
    EXPECT_EQ(pathID, 0);
    // In file form a reference with path ID 0 reads as no object whatever its file ID.
    memcpy(bytes.data() + 4, "\x03\x00\x00\x00", 4);
    TestReferrer* read = ObjectProduce<TestReferrer>();
    ReadObjectFromMemory(*read, bytes, kReadWriteFromSerializedFile);
    EXPECT_EQ(read->m_Target.GetInstanceID(), 0);

    // Visiting without write-back changes nothing, whatever the functor answers.
    struct Replace : GenerateIDFunctor
    {
        int32_t GenerateInstanceID(int32_t, TransferMetaFlags) override { return 99; }
    } replace;
    // The second argument decides write-back: with false the functor's answer of 99 is dropped,
    // with true it replaces the reference.
    PPtrRemapper look(0, false);
    look.SetGenerateIDFunctor(&replace);
    TransferObjectRemapPPtrs(*source, look);
    EXPECT_EQ(source->m_Target.GetInstanceID(), -42);
    PPtrRemapper write(0, true);
    write.SetGenerateIDFunctor(&replace);
    TransferObjectRemapPPtrs(*source, write);
    EXPECT_EQ(source->m_Target.GetInstanceID(), 99);
    // m_Weak was never set, so the functor is asked about null references too, and its answer is
    // stored for them as well.
    EXPECT_EQ(source->m_Weak.GetInstanceID(), 99);
}

TEST_F(ObjectCopyTest, PreloadListStoresReferencesThenAlignedNamesAndReadsTheNamesInterned)
{
    PreloadData* source = ObjectProduce<PreloadData>();
    source->GetAssetsInternal().push_back(PPtr<Object>(-42));
    source->GetDependenciesInternal().resize(2);
    source->GetDependenciesInternal()[0].Assign("Object", kMemString);
    source->GetDependenciesInternal()[1].Assign("cab", kMemString);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(*source, bytes, 0);
    // Name, one reference (-42, 0), two names each padded to 4.
    const uint8_t expected[] = {0, 0, 0, 0, 1, 0, 0, 0, 0xD6, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0,
        'O', 'b', 'j', 'e', 'c', 't', 0, 0, 3, 0, 0, 0, 'c', 'a', 'b', 0};
    // The parts add up to 44 bytes: 4 for the name, 4 for the reference count, 12 for the
    // reference, 4 for the name count, 12 for "Object" with its padding and 8 for "cab". The size
    // is asserted first so that memcmp stays inside the buffer.
    ASSERT_EQ(bytes.size(), sizeof(expected));
    EXPECT_EQ(memcmp(bytes.data(), expected, sizeof(expected)), 0);

    PreloadData* read = ObjectProduce<PreloadData>();
    ReadObjectFromMemory(*read, bytes, 0);
    dynamic_array<int32_t> assets(kMemTempAlloc);
    read->GetAssetList(assets);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0], -42);
    EXPECT_EQ(read->GetAssetsInternal().get_label(), kMemDynamicArray);
    ASSERT_EQ(read->GetDependenciesInternal().size(), 2u);
    EXPECT_STREQ(read->GetDependenciesInternal()[1].c_str(), "cab");
    // A common name costs nothing: it points into the shared table.
    EXPECT_STREQ(read->GetDependenciesInternal()[0].c_str(), "Object");
    EXPECT_TRUE(IsCommonString(read->GetDependenciesInternal()[0].c_str()));
}

// The result holds the starting object itself, the game object its strong reference names and the
// transform reached through that game object. The object named by m_Weak stays out, because that
// field is transferred without the strong flag.
TEST_F(ObjectCopyTest, CollectionFollowsStrongReferencesOnce)
{
    GameObject* go = ObjectProduce<GameObject>();
    Transform* t = ObjectProduce<Transform>();
    go->AddComponentNoAwake(t);
    TestReferrer* referrer = ObjectProduce<TestReferrer>();
    TestReferrer* weak = ObjectProduce<TestReferrer>();
    referrer->m_Target = PPtr<Object>(go->GetInstanceID());
    referrer->m_Weak = PPtr<Object>(weak->GetInstanceID());
    InstanceIDSet set;
    CollectReferencedObjects(*referrer, set);
    EXPECT_EQ(set, (InstanceIDSet{referrer->GetInstanceID(), go->GetInstanceID(), t->GetInstanceID()}));
}

int s_Calls = 0;
void Count() { ++s_Calls; }
void CountWithData(void* data) { s_Calls += *static_cast<int*>(data); }
GlobalCallbackList* s_Invoked = nullptr;
void RemoveNext() { s_Invoked->Unregister(&Count); }

TEST(GlobalCallbacksTest, ModulesInitialiseOnceAndListsStayBounded)
{
    GlobalCallbacks callbacks;
    // Static so that the captureless lambda can reach it, and reset by assignment because its
    // value survives a repeated run of the test.
    static int registrations;
    registrations = 0;
    SetStaticModuleRegistration([] { ++registrations; });
    InitializeModulesOnce(callbacks);
    InitializeModulesOnce(callbacks);
    EXPECT_EQ(registrations, 1);
    SetStaticModuleRegistration(nullptr);

    // Registration order matters here. CountWithData adds 10, RemoveNext takes out the first Count
    // from the slot after its own, and the remaining Count slides into that slot and adds 1,
    // giving 11. A loop that fixed its end before running, or skipped the slot, would give another
    // sum.
    int ten = 10;
    s_Calls = 0;
    callbacks.initialize.Register(&CountWithData, &ten);
    callbacks.initialize.Register(&RemoveNext);
    callbacks.initialize.Register(&Count);
    callbacks.initialize.Register(&Count);
    s_Invoked = &callbacks.initialize;
    callbacks.initialize.Invoke();
    // The first Count was removed while the list ran; the second moved into its place and still ran.
    EXPECT_EQ(s_Calls, 11);

    LogCapture log;
    GlobalCallbackList full;
    // The same function may be registered many times, so one callback is enough to fill the list
    // to its limit.
    for (uint32_t i = 0; i < kMaxCallback; ++i)
        ASSERT_TRUE(full.Register(&Count));
    EXPECT_FALSE(full.Register(&Count));
    EXPECT_EQ(full.GetCount(), kMaxCallback);
    EXPECT_TRUE(log.Has("Callback registration failed. Increase kMaxCallback."));
}
} // namespace
