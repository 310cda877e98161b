/*
 * Checks the way from stored identifiers to woken objects: mapping a file and local identifier to
 * an instance ID, reading whole files, batches or single dereferenced objects, integrating what is
 * pending, and waking it in order. Tests of stored data write a file and destroy the originals
 * first, so that what they find afterwards must have come from disk. A loaded object stays pending
 * in the manager until it is integrated, which registers and wakes it; TestReferrer::s_AwakeOrder
 * records the waking. The remapper and awake queue tests drive those parts directly, without
 * files.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Serialization/SerializedFile/SerializedFileWriter.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"

namespace
{
// Serves messages whose tail holds run-time values, such as an instance ID. A message shorter than
// the prefix compares unequal and is passed over.
bool HasMessageStartingWith(const LogCapture& log, const std::string& prefix)
{
    for (const CapturedLogMessage& m : log.Messages())
        if (m.message.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

class PersistentManagerTest : public LoadingTest
{
protected:
    // "scene": a root with two children (local IDs 1-6) and a referrer (7) pointing at the root's game
    // object and, weakly, at object 3 of "assets".
    void WriteScene()
    {
        // Both writers stay alive until the end, because the scene's referrer needs the instance
        // ID of an object made by the other writer before the scene can be written.
        ObjectFileWriter scene(*m_Manager, "scene");
        GameObject* root = MakeGameObject(scene, "Root", 1, 2);
        Transform* rootTransform = root->QueryComponent<Transform>();
        rootTransform->SetStagedValues(Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
        MakeGameObject(scene, "ChildA", 3, 4, rootTransform);
        MakeGameObject(scene, "ChildB", 5, 6, rootTransform)->SetLayer(5);
        TestReferrer* referrer = scene.CreateObject<TestReferrer>(7);
        referrer->m_Target = PPtr<Object>(root->GetInstanceID());
        referrer->m_Number = 42;

        ObjectFileWriter assets(*m_Manager, "assets");
        TestReferrer* asset = assets.CreateObject<TestReferrer>(3);
        asset->SetName("Asset");
        asset->m_Number = 7;
        referrer->m_Weak = PPtr<Object>(asset->GetInstanceID());

        ASSERT_TRUE(scene.Write(Path("scene").c_str()));
        ASSERT_TRUE(assets.Write(Path("assets").c_str()));
        // The weak reference makes "assets" the scene's one external file, which later tests
        // address as file ID 1.
        ASSERT_EQ(scene.GetExternalReferences().size(), 1u);
        // Without these two steps a lookup would find the objects just made, or identities the old
        // manager had already handed out, and the tests would prove nothing about loading.
        DestroyEverything();
        RestartManager();
    }
};

TEST_F(PersistentManagerTest, InstanceIDsArePositiveEvenStableAndCaseBlind)
{
    // New identities take the next even number: 2, then 4. Asking again with the name in another
    // case finds the first one instead of taking 6.
    EXPECT_EQ(m_Manager->GetInstanceID("a", 1), 2);
    EXPECT_EQ(m_Manager->GetInstanceID("a", 9), 4);
    EXPECT_EQ(m_Manager->GetInstanceID("A", 1), 2);
    // Local identifier 0 means no object, so it gets instance ID 0 and uses up no number.
    EXPECT_EQ(m_Manager->GetInstanceID("a", 0), 0);
    EXPECT_EQ(m_Manager->FindOrInsertPathName("A", false), m_Manager->FindOrInsertPathName("a", false));
    EXPECT_STREQ(m_Manager->PathNameOfFileIndex(0).c_str(), "a");
    // Objects made at run time count downwards from zero, which keeps them apart from the positive
    // IDs of stored ones.
    EXPECT_LT(GenerateInstanceID(), 0);

    // A window maps a whole file arithmetically and stores nothing.
    InstanceIDRemapper remapper;
    // The window belongs to file 5 and starts at 100, so local identifier 7 becomes 100 + 2 * 7 =
    // 114, and 114 turns back into (114 - 100) / 2 = 7.
    remapper.OpenWindow(100, 200, 5);
    EXPECT_EQ(remapper.GetOrCreateInstanceID(SerializedObjectIdentifier{5, 7}), 114);
    SerializedObjectIdentifier identifier;
    ASSERT_TRUE(remapper.InstanceIDToIdentifier(114, identifier));
    EXPECT_EQ(identifier.fileIndex, 5);
    EXPECT_EQ(identifier.localIdentifier, 7);
    remapper.CloseWindow();
    // Nothing was stored for 114, so closing the window makes it unknown.
    EXPECT_FALSE(remapper.IsKnown(114));
}

// A whole file mapped at once must hand out exactly the IDs that mapping its identifiers one by one would: in
// position order, a repeat taking its first's, identities already known kept, forgotten ones mapped afresh.
TEST(InstanceIDRemapperTest, MappingAFileAtOnceMatchesMappingItOneByOne)
{
    struct Case
    {
        const char* name;
        std::vector<int64_t> before; // mapped one by one first
        std::vector<int64_t> forgotten; // then forgotten
        std::vector<int64_t> batch;
    };
    // Identity 77 of file 0 takes ID 2 in each case, so file 1 starts at 4. The descending case
    // then yields 4, 6, 4, 8, 6, 10, its repeats using up no number. With 4, 2 and 10 known
    // beforehand as 4, 6 and 8, the fourth batch yields 10, 6, 12, 4, 14, 8, 16. In the last case
    // 2 and 3 lose 6 and 8, and the batch gives 12 to 3 and 14 to 2, in position order.
    const Case cases[] = {
        {"dense and ascending", {}, {}, {1, 2, 3, 4, 5, 6}},
        {"descending with repeats", {}, {}, {9, 7, 9, 3, 7, 1}},
        {"sparse, negative and huge", {}, {}, {INT64_MAX, -5, 400000000000, 12, -5}},
        {"some known already", {4, 2, 10}, {}, {1, 2, 3, 4, 5, 10, 11}},
        {"forgotten ones come back with new IDs", {1, 2, 3, 4}, {2, 3}, {4, 3, 2, 1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both remappers go through the same history and differ only in how the batch is mapped,
        // so a difference in the results comes from the batch call.
        InstanceIDRemapper once, oneByOne;
        std::vector<int32_t> forgottenIDs;
        for (InstanceIDRemapper* r : {&once, &oneByOne})
        {
            r->GetOrCreateInstanceID(SerializedObjectIdentifier{0, 77}); // another file's identity in between
            for (int64_t local : c.before)
                r->GetOrCreateInstanceID(SerializedObjectIdentifier{1, local});
            for (int64_t local : c.forgotten)
            {
                // Passing false looks the ID up without creating one. Both remappers push their
                // IDs here, so the list holds each forgotten ID twice, which does no harm to the
                // check below.
                forgottenIDs.push_back(r->GetOrCreateInstanceID(SerializedObjectIdentifier{1, local}, false));
                r->Forget(forgottenIDs.back());
            }
        }
        std::vector<int32_t> batched(c.batch.size());
        once.GetOrCreateInstanceIDs(1, c.batch.data(), batched.data(), c.batch.size());
        for (size_t i = 0; i < c.batch.size(); ++i)
        {
            // The reference remapper maps its identifiers here, one per pass, which gives it the
            // same position order as the batch.
            EXPECT_EQ(batched[i], oneByOne.GetOrCreateInstanceID(SerializedObjectIdentifier{1, c.batch[i]})) << "position " << i;
            SerializedObjectIdentifier back;
            // Each ID must lead back to its identifier and be found again from it. This includes
            // local identifier 0 in the last case: the remapper maps it like any other, while the
            // manager's GetInstanceID answers 0 for it.
            ASSERT_TRUE(once.InstanceIDToIdentifier(batched[i], back));
            EXPECT_EQ(back, (SerializedObjectIdentifier{1, c.batch[i]}));
            EXPECT_EQ(once.GetOrCreateInstanceID(SerializedObjectIdentifier{1, c.batch[i]}, false), batched[i]);
        }
        // Equal highest IDs show that the batch skipped no numbers, for instance by reserving one
        // for each repeat.
        EXPECT_EQ(once.GetHighestInstanceID(), oneByOne.GetHighestInstanceID());
        for (int32_t id : forgottenIDs)
            EXPECT_FALSE(once.IsKnown(id));
        dynamic_array<int32_t> a(kMemTempAlloc), b(kMemTempAlloc);
        once.CollectInstanceIDsOfFile(1, a);
        oneByOne.CollectInstanceIDsOfFile(1, b);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "the file's IDs in identifier order";
    }
}

// Forgetting leaves the other identities intact in both directions however many go, and a forgotten one
// is unknown until it is mapped again, under a new ID.
TEST(InstanceIDRemapperTest, ForgettingKeepsEveryOtherIdentity)
{
    InstanceIDRemapper remapper;
    std::vector<int32_t> ids;
    // Indices 0 to 99 belong to file 0 and 100 to 199 to file 1. Local identifiers run on across
    // both as index + 1, so file 1 starts at 101.
    const auto fileOf = [](size_t i) { return i < 100 ? 0 : 1; };
    for (size_t i = 0; i < 200; ++i)
        ids.push_back(remapper.GetOrCreateInstanceID(SerializedObjectIdentifier{fileOf(i), static_cast<int64_t>(i) + 1}));
    remapper.GetOrCreateInstanceID(SerializedObjectIdentifier{2, 5});
    // Three in four go one by one, then file 1 entirely.
    for (size_t i = 0; i < ids.size(); ++i)
        if (i % 4 != 0)
            remapper.Forget(ids[i]);
    // IDs handed out here are even, so this odd one belongs to nothing, and forgetting it must
    // leave its neighbours alone.
    remapper.Forget(ids[0] + 1); // not an ID it handed out
    for (size_t i = 0; i < ids.size(); ++i)
    {
        SCOPED_TRACE(i);
        const SerializedObjectIdentifier expected{fileOf(i), static_cast<int64_t>(i) + 1};
        SerializedObjectIdentifier identifier;
        // Both directions are checked for each index: a forgotten ID has no identifier, and its
        // identifier looks up as 0 when creation is off.
        ASSERT_EQ(remapper.InstanceIDToIdentifier(ids[i], identifier), i % 4 == 0);
        if (i % 4 == 0)
        {
            EXPECT_EQ(identifier, expected);
        }
        EXPECT_EQ(remapper.GetOrCreateInstanceID(expected, false), i % 4 == 0 ? ids[i] : 0);
    }
    remapper.ForgetFile(1);
    dynamic_array<int32_t> left(kMemTempAlloc);
    remapper.CollectInstanceIDsOfFile(0, left);
    remapper.CollectInstanceIDsOfFile(1, left);
    remapper.CollectInstanceIDsOfFile(2, left);
    // Indices 0, 4, ..., 96 leave 25 identities in file 0, file 1 has none left, and file 2 adds
    // its single one.
    ASSERT_EQ(left.size(), 26u) << "file 0's kept quarter and file 2";
    for (int32_t id : left)
        EXPECT_TRUE(remapper.IsKnown(id));
    // The 201 identities took the even IDs up to 402, so the next two are 404 and 406. Local
    // identifier 1 of file 1 was never mapped before, while local identifier 2 of file 0 is index
    // 1, forgotten above. It gets 406, and its old ID 4 stays unknown.
    const int32_t highest = remapper.GetHighestInstanceID();
    EXPECT_EQ(remapper.GetOrCreateInstanceID(SerializedObjectIdentifier{1, 1}), highest + 2);
    EXPECT_EQ(remapper.GetOrCreateInstanceID(SerializedObjectIdentifier{0, 2}), highest + 4);
    EXPECT_FALSE(remapper.IsKnown(ids[1]));
}

TEST_F(PersistentManagerTest, WholeFileLoadIntegratesTheSceneWithItsHierarchyAndReferences)
{
    WriteScene();
    // The return value is an error code: 0 means success, while the missing file in a later test
    // gives 1.
    ASSERT_EQ(m_Manager->LoadFileCompletelyAndIntegrate("scene"), 0);
    EXPECT_EQ(m_Manager->GetPendingCount(), 0u);

    const int32_t rootID = m_Manager->GetInstanceID("scene", 1);
    GameObject* root = dynamic_object_cast<GameObject>(FindRegisteredObject(rootID));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName(), "Root");
    EXPECT_TRUE(root->IsPersistent());
    Transform* t = root->QueryComponent<Transform>();
    ASSERT_NE(t, nullptr);
    // The links are checked from both ends, game object to transform and child to parent, since
    // each is a stored reference resolved on its own.
    EXPECT_EQ(&t->GetGameObject(), root);
    ASSERT_EQ(t->GetChildCount(), 2u);
    EXPECT_STREQ(t->GetChild(0)->GetGameObject().GetName(), "ChildA");
    EXPECT_EQ(t->GetChild(1)->GetGameObject().GetLayer(), 5u);
    EXPECT_EQ(t->GetChild(1)->GetParent(), t);
    EXPECT_EQ(TransformGetWorldPosition(*t), Vector3f(1, 2, 3));
    // ChildA was written with its default local transform, so its world position equals the
    // root's.
    EXPECT_EQ(TransformGetWorldPosition(*t->GetChild(0)), Vector3f(1, 2, 3));

    TestReferrer* referrer = dynamic_object_cast<TestReferrer>(FindRegisteredObject(m_Manager->GetInstanceID("scene", 7)));
    ASSERT_NE(referrer, nullptr);
    EXPECT_EQ(referrer->m_Number, 42);
    EXPECT_EQ(referrer->m_Target.GetInstanceID(), rootID);
    // The weak reference into the other file got its identity and nothing more.
    const int32_t assetID = m_Manager->GetInstanceID("assets", 3);
    EXPECT_EQ(referrer->m_Weak.GetInstanceID(), assetID);
    EXPECT_EQ(FindRegisteredObject(assetID), nullptr);
    // Dereferencing loads it on demand, integrated and woken.
    TestReferrer* asset = dynamic_object_cast<TestReferrer>(referrer->m_Weak.Get());
    ASSERT_NE(asset, nullptr);
    EXPECT_STREQ(asset->GetName(), "Asset");
    EXPECT_EQ(asset->m_Number, 7);
    EXPECT_EQ(FindRegisteredObject(assetID), asset);
    // The asset was woken last, because it was loaded only by the dereference above, after the
    // whole scene.
    EXPECT_EQ(TestReferrer::s_AwakeOrder.back(), assetID);
}

TEST_F(PersistentManagerTest, DereferencingAStoredObjectIntegratesEveryPendingObjectInAwakeOrder)
{
    WriteScene();
    const int32_t referrerID = m_Manager->GetInstanceID("scene", 7);
    const int32_t rootID = m_Manager->GetInstanceID("scene", 1);
    // A batch leaves its objects pending until something integrates them.
    LoadProgress progress;
    // Starts at -1, a value that progress does not take, so a report of any kind is noticed.
    float reported = -1;
    progress.progress = &reported;
    progress.total = 1;
    m_Manager->LoadObjects(&rootID, 1, progress, true);
    EXPECT_FLOAT_EQ(reported, 1.0f);
    // A pending object is not registered yet, so the registry misses it while FindLoadedObject
    // sees it in the manager's own table.
    EXPECT_EQ(FindRegisteredObject(rootID), nullptr);
    EXPECT_NE(m_Manager->FindLoadedObject(rootID), nullptr);
    EXPECT_GE(m_Manager->GetPendingCount(), 2u); // the game object and its transform, read as one batch

    // The dereference asks for the referrer alone, yet it must also integrate the root and
    // transform left pending by the batch, so that no object is left half loaded.
    Object* referrer = PPtrGetObject(referrerID);
    ASSERT_NE(referrer, nullptr);
    EXPECT_EQ(m_Manager->GetPendingCount(), 0u);
    EXPECT_EQ(m_Manager->GetActivationBucketCount(), 32u) << "an emptied table is back at its smallest size";
    EXPECT_NE(FindRegisteredObject(rootID), nullptr);

    // A batch of nothing does nothing, not even report progress; a batch naming live objects reads nothing again.
    LoadProgress empty;
    empty.progress = &reported;
    reported = -1;
    m_Manager->LoadObjects(nullptr, 0, empty, true);
    EXPECT_FLOAT_EQ(reported, -1.0f);
    m_Manager->LoadObjects(&referrerID, 1, progress, true);
    EXPECT_EQ(m_Manager->GetPendingCount(), 0u);
}

TEST_F(PersistentManagerTest, PreallocatedSceneObjectsAreNotKnownAfterTheLoad)
{
    WriteScene();
    // Puts one identity on record first, so that the window has to start after an ID already in
    // use.
    m_Manager->GetInstanceID("other", 1); // highest ID 2
    LoadProgress progress;
    dynamic_array<int32_t> loaded(kMemTempAlloc);
    // With no identifier lists and a count of -1 the load takes every object in the file, and the
    // IDs it chose come back through the last argument.
    ASSERT_EQ(m_Manager->LoadFileCompletely("scene", nullptr, nullptr, -1, true, progress, &loaded), 0);
    ASSERT_EQ(loaded.size(), 7u);
    // The window starts at 4, past the highest ID 2, and local identifier n becomes 4 + 2n: 6 for
    // the root's game object up to 18 for the referrer.
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded[i], 4 + 2 * static_cast<int32_t>(i + 1));
    // The window is closed once the load ends, and with it goes the link from these IDs to the
    // file. The manager can no longer say where the objects came from or load them again.
    EXPECT_FALSE(m_Manager->GetRemapper().IsKnown(loaded[0]));
    EXPECT_FALSE(m_Manager->IsObjectAvailable(loaded[0]));
    m_Manager->LockLoad();
    m_Manager->IntegrateAllPending();
    m_Manager->UnlockLoad();
    GameObject* root = dynamic_object_cast<GameObject>(FindRegisteredObject(loaded[0]));
    ASSERT_NE(root, nullptr);
    // Objects loaded under preallocated IDs belong to the running scene and not to a stored file,
    // unlike the root in the whole-file test above, which is persistent.
    EXPECT_FALSE(root->IsPersistent());
    EXPECT_EQ(root->QueryComponent<Transform>()->GetChildCount(), 2u);
    // Identities handed out later lie past the window (the weak reference into "assets" took the first).
    EXPECT_EQ(m_Manager->GetInstanceID("assets", 3), 4 + 2 * 7 + 2);
    // The window ended at 18. Reading the referrer mapped its weak reference to 20, so this new
    // identity gets 22.
    EXPECT_EQ(m_Manager->GetInstanceID("other", 2), 4 + 2 * 7 + 4);
}

TEST_F(PersistentManagerTest, DestroyedStoredObjectsAreNeverLoadedAgain)
{
    WriteScene();
    const int32_t id = m_Manager->GetInstanceID("assets", 3);
    Object* asset = PPtrGetObject(id);
    ASSERT_NE(asset, nullptr);
    EXPECT_TRUE(m_Manager->IsObjectAvailable(id));
    DestroyObjectAndFree(asset);
    EXPECT_FALSE(m_Manager->IsObjectAvailable(id));
    // Destroying the object dropped its identity, so asking again creates a new one. Even under
    // that new ID the manager remembers the destruction and loads nothing.
    const int32_t again = m_Manager->GetInstanceID("assets", 3);
    EXPECT_NE(again, id);
    EXPECT_EQ(PPtrGetObject(again), nullptr);
    // A stream with a destroyed object stays open; an unused one is closed.
    m_Manager->OpenStream(m_Manager->FindOrInsertPathName("scene", true));
    // One is "assets", opened by the dereference above, the other is "scene", opened here without
    // loading anything from it.
    EXPECT_EQ(m_Manager->GetOpenStreamCount(), 2u);
    {
        LogCapture log;
        m_Manager->UnloadUnusedStreams();
    }
    EXPECT_TRUE(m_Manager->IsStreamLoaded("assets"));
    EXPECT_FALSE(m_Manager->IsStreamLoaded("scene"));
}

TEST_F(PersistentManagerTest, ReferencesResolveThroughTheReadingFilesExternals)
{
    WriteScene();
    // Fetching the file opens its stream. References are resolved through the list of external
    // files that the stream holds, so it must be open before the calls below.
    SerializedFile* scene = m_Manager->GetSerializedFile("scene");
    ASSERT_NE(scene, nullptr);
    const int32_t sceneIndex = m_Manager->FindOrInsertPathName("scene", false);
    // File ID 0 stands for the reading file itself, and 1 for the first entry of its external
    // list, here "assets".
    EXPECT_EQ(m_Manager->LocalRefToInstanceID(sceneIndex, 1, 3), m_Manager->GetInstanceID("assets", 3));
    EXPECT_EQ(m_Manager->LocalRefToInstanceID(sceneIndex, 0, 7), m_Manager->GetInstanceID("scene", 7));
    // The scene has a single external, so file ID 3 points past the list and yields no object
    // instead of reading beyond it. Local identifier 0 yields none either.
    EXPECT_EQ(m_Manager->LocalRefToInstanceID(sceneIndex, 3, 7), 0);
    EXPECT_EQ(m_Manager->LocalRefToInstanceID(sceneIndex, 1, 0), 0);
    // Closing and reopening keeps every identity.
    const int32_t before = m_Manager->GetInstanceID("scene", 5);
    m_Manager->UnloadStream("scene", true);
    EXPECT_FALSE(m_Manager->IsStreamLoaded("scene"));
    EXPECT_EQ(m_Manager->GetInstanceID("scene", 5), before);
    // The stream was closed above, so this dereference has to reopen it and find the object under
    // the identity it kept.
    EXPECT_NE(PPtrGetObject(before), nullptr);
}

TEST_F(PersistentManagerTest, LoadErrorsAndExplicitStreams)
{
    WriteScene();
    EXPECT_STREQ(m_Manager->GetLoadErrorMessage("scene").c_str(), "");
    // The file ends with its 20-byte header, so the version must be judged before anything behind
    // the header is read.
    FILE* f = fopen(Path("newer").c_str(), "wb");
    const unsigned char header[20] = {0, 0, 0, 1, 0, 0, 0, 20, 0, 0, 0, 18, 0, 0, 0, 20, 0, 0, 0, 0};
    fwrite(header, 1, sizeof(header), f);
    fclose(f);
    f = fopen(Path("garbage").c_str(), "wb");
    const unsigned char zeros[24] = {};
    fwrite(zeros, 1, sizeof(zeros), f);
    fclose(f);
    EXPECT_STREQ(m_Manager->GetLoadErrorMessage("newer").c_str(),
        "Failed to load 'newer' because its serialized file version is higher than what this version of Orvix supports.");
    EXPECT_STREQ(m_Manager->GetLoadErrorMessage("garbage").c_str(), "Unknown error occurred while loading 'garbage'.");
    EXPECT_EQ(m_Manager->LoadFileCompletelyAndIntegrate("missing"), 1);

    // The path name and the file on disk are separate: the manager knows this stream as
    // "bundle/scene", while its bytes come from the scene file. The name is matched without regard
    // to case here too.
    EXPECT_TRUE(m_Manager->LoadStream("bundle/scene", Path("scene").c_str(), 0, 0, -1));
    EXPECT_TRUE(m_Manager->IsStreamLoadedExplicitly("Bundle/Scene"));
    {
        LogCapture log;
        EXPECT_FALSE(m_Manager->LoadStream("bundle/scene", Path("scene").c_str(), 0, 0, -1));
        EXPECT_TRUE(log.Has("Tryng to load a stream which is already loaded."));
        // An explicitly loaded stream survives this clean-up although no object uses it, and stays
        // open until UnloadStream is called on it.
        m_Manager->UnloadUnusedStreams();
    }
    EXPECT_TRUE(m_Manager->IsStreamLoaded("bundle/scene"));
    m_Manager->UnloadStream("bundle/scene", true);
    EXPECT_FALSE(m_Manager->IsStreamLoadedExplicitly("bundle/scene"));
}

// Objects are written to the file byte by byte here instead of through ObjectFileWriter, because
// the test needs a stored size that the class itself would never produce.
TEST_F(PersistentManagerTest, ReadsThatDoNotMatchTheStoredSizeAreReportedAndTheObjectStays)
{
    // An object stored with 4 bytes more than its class reads.
    TestReferrer* source = ObjectProduce<TestReferrer>();
    source->m_Number = 9;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter cache(bytes);
        BinaryStreamWriter transfer(kReadWriteFromSerializedFile);
        transfer.SetCachedWriter(cache);
        TransferObjectWrite(*source, transfer);
        transfer.CompleteWriting();
    }
    const size_t exact = bytes.size();
    // The added zeros are in the data but not in the type tree built below. The fields therefore
    // still match the class, and the size is the one thing that differs.
    bytes.resize(exact + 4, 0);
    TypeTree tree;
    BuildObjectTypeTree(*source, tree, 0);
    SerializedFileWriter writer;
    writer.AddObject(1, writer.AddType(TypeOf(TestReferrer)->classID, &tree), bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(writer.WriteToFile(Path("long").c_str()));
    DestroyObjectAndFree(source);

    LogCapture log;
    TestReferrer* loaded = dynamic_object_cast<TestReferrer>(PPtrGetObject(m_Manager->GetInstanceID("long", 1)));
    // A size mismatch is reported but is not fatal: the object stays, with the fields it read
    // before the surplus bytes.
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->m_Number, 9);
    char expected[200];
    snprintf(expected, sizeof(expected), "Mismatched serialization in the builtin class 'TestReferrer'. (Read %d bytes but expected %d bytes)",
        static_cast<int>(exact), static_cast<int>(exact + 4));
    EXPECT_TRUE(log.Has(expected)) << expected;
}

// Answers for any behaviour, so the message must carry this name no matter which object is being
// read.
bool ScriptNamedPlayer(Object&, CoreString& name)
{
    name = "PlayerScript";
    return true;
}

TEST_F(PersistentManagerTest, ABehavioursLayoutMismatchNamesItsScriptWhenTheScriptIsLoaded)
{
    struct Case
    {
        BehaviourScriptClassNameFunction scriptName;
        const char* file;
        const char* named;
    };
    // With no name function set the message says that the script is unknown, and with one it
    // offers the name the function returned. The two cases use separate files, so the second one
    // does not meet the object loaded by the first.
    const Case cases[] = {{nullptr, "unknown", "script unknown or not yet loaded"}, {&ScriptNamedPlayer, "known", "probably PlayerScript?"}};
    for (const Case& c : cases)
    {
        MonoBehaviour* source = ObjectProduce<MonoBehaviour>();
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        {
            MemoryCacheWriter cache(bytes);
            BinaryStreamWriter transfer(kReadWriteFromSerializedFile);
            transfer.SetCachedWriter(cache);
            TransferObjectWrite(*source, transfer);
            transfer.CompleteWriting();
        }
        const size_t exact = bytes.size();
        bytes.resize(exact + 8, 0);
        TypeTree tree;
        BuildObjectTypeTree(*source, tree, 0);
        SerializedFileWriter writer;
        writer.AddObject(1, writer.AddType(TypeOf(MonoBehaviour)->classID, &tree), bytes.data(), static_cast<uint32_t>(bytes.size()));
        ASSERT_TRUE(writer.WriteToFile(Path(c.file).c_str()));
        DestroyObjectAndFree(source);

        SetBehaviourScriptClassNameFunction(c.scriptName);
        LogCapture log;
        EXPECT_NE(PPtrGetObject(m_Manager->GetInstanceID(c.file, 1)), nullptr);
        // The function is global, so it is taken back at once. The check before it is an EXPECT,
        // which does not leave the test early and cannot skip this line.
        SetBehaviourScriptClassNameFunction(nullptr);
        char expected[300];
        snprintf(expected, sizeof(expected),
            "A script behaviour (%s) has a different serialization layout when loading. (Read %d bytes but expected %d bytes)\n"
            "Did you #ifdef ORVIX_EDITOR a section of your serialized properties in any of your scripts?",
            c.named, static_cast<int>(exact), static_cast<int>(exact + 8));
        EXPECT_TRUE(log.Has(expected)) << expected;
    }
}

// In memory a reference is just an instance ID, while its stored form has a file ID and a path ID.
// The offset map must therefore place m_FileID where the reference itself lies in the object, and
// give m_PathID the offset -1.
TEST_F(PersistentManagerTest, AReferencesFileIDSitsAtItsInstanceIDInTheNativeOffsetMap)
{
    TestReferrer* referrer = ObjectProduce<TestReferrer>();
    TypeTree tree;
    BuildObjectTypeTree(*referrer, tree, 0);
    TypeTreeIterator target;
    // The iterator stays empty when no field has the name, which the assertion below turns into a
    // failure before it is used.
    for (TypeTreeIterator child = tree.Root().FirstChild(); child; child = child.Next())
        if (strcmp(child.Name(), "m_Target") == 0)
            target = child;
    ASSERT_TRUE(target);
    const TypeTreeIterator fileID = target.FirstChild();
    ASSERT_STREQ(fileID.Name(), "m_FileID");
    EXPECT_EQ(fileID.ByteOffset(), static_cast<int32_t>(reinterpret_cast<const uint8_t*>(&referrer->m_Target) - reinterpret_cast<const uint8_t*>(referrer)));
    EXPECT_EQ(fileID.ByteSize(), 4);
    EXPECT_EQ(fileID.Next().ByteOffset(), -1) << "m_PathID has no place in the object";
    EXPECT_EQ(fileID.Next().ByteSize(), 8);
    DestroyObjectAndFree(referrer);
}

TEST_F(PersistentManagerTest, AChangedStoredLayoutIsReadByName)
{
    TestReferrer* source = ObjectProduce<TestReferrer>();
    source->SetName("Renamed");
    source->m_Number = 11;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter cache(bytes);
        BinaryStreamWriter transfer(kReadWriteFromSerializedFile);
        transfer.SetCachedWriter(cache);
        TransferObjectWrite(*source, transfer);
        transfer.CompleteWriting();
    }
    // The stored tree calls the number "m_OldNumber": the running code's "m_Number" is absent from it.
    TypeTree tree;
    BuildObjectTypeTree(*source, tree, 0);
    // Only the name in the tree changes. The bytes keep the value 11, so a reader that went by
    // position would still pick it up.
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        if (strcmp(tree.GetString(tree.Node(i).m_NameStrOffset), "m_Number") == 0)
            tree.SetName(i, "m_OldNumber");
    SerializedFileWriter writer;
    writer.AddObject(1, writer.AddType(TypeOf(TestReferrer)->classID, &tree), bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(writer.WriteToFile(Path("old").c_str()));
    DestroyObjectAndFree(source);

    LogCapture log;
    TestReferrer* loaded = dynamic_object_cast<TestReferrer>(PPtrGetObject(m_Manager->GetInstanceID("old", 1)));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetName(), "Renamed");
    // A field missing from the stored tree keeps its default, and the stored field that no code
    // asks for is skipped without a message. The name before it still arrives, as it is matched by
    // name.
    EXPECT_EQ(loaded->m_Number, 0);
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(PersistentManagerTest, DereferencingWhileReadingIsRefused)
{
    WriteScene();
    // Makes TestReferrer::Transfer call Get on its target in the middle of the read. The flag is
    // static and stays set until the next SetUp clears it.
    TestReferrer::s_DereferenceWhileReading = true;
    LogCapture log;
    TestReferrer* referrer = dynamic_object_cast<TestReferrer>(PPtrGetObject(m_Manager->GetInstanceID("scene", 7)));
    ASSERT_NE(referrer, nullptr);
    // The nested dereference gives null and an error, while the outer read carries on and the
    // referrer comes up complete.
    EXPECT_EQ(referrer->m_SeenWhileReading, nullptr);
    EXPECT_TRUE(HasMessageStartingWith(log, "Recursive Serialization is not supported."));
    EXPECT_EQ(referrer->m_Number, 42);
}

// 65 pending objects need 256 buckets; when erasures leave 51 (under a fifth) the table is rebuilt at the smallest
// size that keeps it below half full, 128, and stays there while more than a fifth of that is in use. It grows only
// as entries arrive: a whole-file load of objects that are all live already leaves it at its smallest size.
TEST_F(PersistentManagerTest, TheActivationTableGrowsWithItsEntriesAndShrinksAfterErasures)
{
    {
        ObjectFileWriter file(*m_Manager, "many");
        for (int64_t local = 1; local <= 65; ++local)
            file.CreateObject<TestReferrer>(local);
        ASSERT_TRUE(file.Write(Path("many").c_str()));
        DestroyEverything();
        RestartManager();
    }
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (int64_t local = 1; local <= 65; ++local)
        ids.push_back(m_Manager->GetInstanceID("many", local));
    LoadProgress progress;
    progress.total = 65;
    m_Manager->LoadObjects(ids.data(), 65, progress, true);
    // With 65 entries a table of 128 would be more than half full, so growth goes on to 256.
    EXPECT_EQ(m_Manager->GetActivationBucketCount(), 256u);
    AwakeQueue taken;
    // Taking 35 of 65 passes the 51 mark on the way, where 51 * 5 = 255 falls below 256 and the
    // table is rebuilt. The 30 left are still more than a fifth of 128, since 30 * 5 = 150, so it
    // is not rebuilt again.
    m_Manager->TakeIntoAwakeQueue(ids.data(), 35, taken);
    EXPECT_EQ(m_Manager->GetPendingCount(), 30u);
    EXPECT_EQ(m_Manager->GetActivationBucketCount(), 128u);
    for (size_t i = 35; i < ids.size(); ++i)
        EXPECT_NE(m_Manager->FindLoadedObject(ids[i]), nullptr) << "the rebuilt table keeps every entry";
    // Objects taken into a queue have left the manager's table, so IntegrateAllPending no longer
    // reaches them. The test has to register and wake these 35 itself, in that order.
    taken.RegisterAll();
    taken.AwakeLoaded();
    m_Manager->IntegrateAllPending();
    EXPECT_EQ(m_Manager->GetActivationBucketCount(), 32u);
    LoadProgress whole;
    // Every object of the file is live by now, so the load finds nothing to read and adds no
    // entries.
    EXPECT_EQ(m_Manager->LoadFileCompletely("many", nullptr, nullptr, -1, false, whole), 0);
    EXPECT_EQ(m_Manager->GetPendingCount(), 0u);
    EXPECT_EQ(m_Manager->GetActivationBucketCount(), 32u);
    TestReferrer::s_AwakeOrder.clear();
}

TEST_F(PersistentManagerTest, UnknownReferencesFailTheWrite)
{
    ObjectFileWriter scene(*m_Manager, "scene");
    TestReferrer* referrer = scene.CreateObject<TestReferrer>(1);
    // This object was made outside the writer and has no place in a file, so a reference to it
    // cannot be stored and the write must fail, naming the object.
    TestReferrer* runtime = ObjectProduce<TestReferrer>();
    referrer->m_Target = PPtr<Object>(runtime->GetInstanceID());
    LogCapture log;
    EXPECT_FALSE(scene.Write(Path("scene").c_str()));
    EXPECT_TRUE(HasMessageStartingWith(log, "'scene' refers to TestReferrer (instance ID "));
    // Here the identity is known to the manager, but the writer never created object 2. The
    // reference would lead nowhere once loaded, so this fails as well.
    referrer->m_Target = PPtr<Object>(m_Manager->GetInstanceID("scene", 2));
    EXPECT_FALSE(scene.Write(Path("scene").c_str()));
    EXPECT_TRUE(log.Has("'scene' refers to its own object 2, which is not written."));
    // A failed write leaves the writer usable: with the reference cleared, the same writer
    // succeeds.
    referrer->m_Target = PPtr<Object>();
    EXPECT_TRUE(scene.Write(Path("scene").c_str()));
    DestroyObjectAndFree(runtime);
}

TEST(AwakeQueueTest, ClassesGoToTheirQueues)
{
    const struct
    {
        const Type* type;
        int32_t queue;
    } cases[] = {{TypeOf(Transform), 2}, {TypeOf(RectTransform), 2}, {TypeOf(GameObject), 1}, {TypeOf(Camera), 14}, {TypeOf(Mesh), 7},
        {TypeOf(MonoBehaviour), 17}, {TypeOf(Texture2D), 3}, {TypeOf(Shader), 4}, {TypeOf(Material), 5}, {TypeOf(TimeManager), 0},
        {TypeOf(Animator), 15}, {TypeOf(Rigidbody), 11}, {TypeOf(Canvas), 8}};
    for (const auto& c : cases)
        EXPECT_EQ(AwakeQueue::QueueIndexOfType(c.type), c.queue) << c.type->name;
}

TEST_F(PersistentManagerTest, AwakeQueueWakesLoadedObjectsByIDAndSkipsDestroyedOnes)
{
    AwakeQueue queue;
    TestReferrer* objects[3];
    for (int i = 0; i < 3; ++i)
    {
        // The IDs are 40, 38 and 36, added in descending order so that waking them ascending takes
        // a real sort. Objects made for the loading thread are not registered at creation;
        // RegisterAll does that for the queue.
        objects[i] = static_cast<TestReferrer*>(ObjectProduce(TypeOf(TestReferrer), TypeOf(TestReferrer), 40 - 2 * i, kMemBaseObject,
            kCreateObjectFromLoadingThread));
        queue.Add(*objects[i]);
    }
    queue.RegisterAll();
    // Destroys ID 38 between registering and waking. The queue still lists it and must pass over
    // it without touching the freed object.
    DestroyObjectAndFree(objects[1]);
    queue.AwakeLoaded();
    EXPECT_EQ(TestReferrer::s_AwakeOrder, (std::vector<int32_t>{36, 40}));
    TestReferrer::s_AwakeOrder.clear();
    // AwakeLoaded does not empty the queue, so a second pass wakes the same two objects again,
    // still without 38.
    queue.CheckAndAwake(kDefaultAwakeFromLoad, true);
    EXPECT_EQ(TestReferrer::s_AwakeOrder, (std::vector<int32_t>{36, 40}));
}

// A scene's worth of identifiers with uneven gaps, both extremes and both signs, in hash-like order.
struct ScrambledArrival
{
    std::vector<int32_t> arrival;
    std::vector<int32_t> woken;
};
// Builds the expected order first and derives the arrival order from it, so both lists hold
// exactly the same IDs.
ScrambledArrival ScrambledScene()
{
    ScrambledArrival scene;
    // The squares make the gaps grow: 4, 6, 12, 22 and so on, mirrored below zero. Starting at 4
    // and -4 keeps clear of zero and of the IDs that the registry reserves.
    for (int32_t k = 0; k < 300; ++k)
    {
        scene.woken.push_back(-4 - 2 * k * k);
        scene.woken.push_back(4 + 2 * k * k);
    }
    // The two ends of the range catch a sort that subtracts IDs, or one that treats the sign bit
    // as magnitude.
    scene.woken.push_back(INT32_MIN);
    scene.woken.push_back(INT32_MAX - 1);
    std::sort(scene.woken.begin(), scene.woken.end());
    const size_t n = scene.woken.size(); // 602, prime to the stride
    // 602 is 2 * 7 * 43 and shares no factor with 7919, so the walk meets each index exactly once.
    // It steps by 7919 % 602 = 93: 0, 93, 186, and after seven steps it wraps to 651 - 602 = 49.
    for (size_t i = 0; i < n; ++i)
        scene.arrival.push_back(scene.woken[(i * 7919) % n]);
    return scene;
}

// More objects than the wake loop reads ahead, arriving ascending, descending (a file's preallocated
// identifiers), scrambled (taken from a hash table) or mixed, across zero: all wake in ascending identifier order.
TEST_F(PersistentManagerTest, AwakeQueueWakesLoadedObjectsInAscendingIDWhateverTheirArrivalOrder)
{
    typedef ScrambledArrival Case;
    // The registry keeps -1 and -2 for itself (empty and deleted slots).
    const std::vector<int32_t> acrossZero = {-10, -8, -6, -4, 2, 4, 6, 8, 10, 12};
    const Case cases[] = {
        {{-10, -8, -6, -4, 2, 4, 6, 8, 10, 12}, acrossZero},
        {{12, 10, 8, 6, 4, 2, -4, -6, -8, -10}, acrossZero},
        {{4, -8, 12, 2, -10, 10, -6, 8, 6, -4}, acrossZero},
        ScrambledScene(),
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arrival.size());
        AwakeQueue queue;
        dynamic_array<Object*> objects(kMemTempAlloc);
        for (int32_t id : c.arrival)
        {
            objects.push_back(ObjectProduce(TypeOf(TestReferrer), TypeOf(TestReferrer), id, kMemBaseObject, kCreateObjectFromLoadingThread));
            queue.Add(*objects.back());
        }
        queue.RegisterAll();
        // The list is static and waking appends to it, so without this each case would also see
        // the IDs of the one before.
        TestReferrer::s_AwakeOrder.clear();
        queue.AwakeLoaded();
        EXPECT_EQ(TestReferrer::s_AwakeOrder, c.woken) << c.arrival.front();
        // The first three cases use the same ten IDs, so these must be free again before the next
        // case produces its objects.
        for (Object* object : objects)
            DestroyObjectAndFree(object);
    }
    TestReferrer::s_AwakeOrder.clear();
}

// With the objects in the behaviours' queue and execution orders that disagree with their identifiers: loaded
// ones wake by identifier, instantiated ones by execution order.
TEST_F(PersistentManagerTest, AwakeQueueOrdersBehavioursByExecutionOrderOnlyWhenInstantiated)
{
    // Sends TestReferrer to queue 17, where MonoBehaviour goes by default, so that plain test
    // objects are ordered the way behaviours are.
    SetAwakeQueueSortGroupFunction([](const Type* type) { return type == TypeOf(TestReferrer) ? 17 : 18; });
    // The negated ID reverses the two orders: 40 gets execution order -40 and comes first, 36 gets
    // -36 and comes last.
    SetAwakeQueueExecutionOrderFunction([](Object* object) { return -object->GetInstanceID(); });
    AwakeQueue queue;
    for (int32_t id : {40, 36, 38})
        queue.Add(*ObjectProduce(TypeOf(TestReferrer), TypeOf(TestReferrer), id, kMemBaseObject, kCreateObjectFromLoadingThread));
    queue.RegisterAll();
    queue.AwakeLoaded();
    EXPECT_EQ(TestReferrer::s_AwakeOrder, (std::vector<int32_t>{36, 38, 40}));
    TestReferrer::s_AwakeOrder.clear();
    // Passing false here selects execution order. The earlier test passed true to the same call
    // and got ascending IDs.
    queue.CheckAndAwake(kDefaultAwakeFromLoad, false);
    EXPECT_EQ(TestReferrer::s_AwakeOrder, (std::vector<int32_t>{40, 38, 36}));
    // Both functions are global and would otherwise change the ordering in every test that runs
    // later in the same process.
    SetAwakeQueueSortGroupFunction(nullptr);
    SetAwakeQueueExecutionOrderFunction(nullptr);
}
} // namespace
