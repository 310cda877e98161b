// Whole-file loads whose preallocated identifiers would not fit, and pending objects that can no longer be
// read: both must end with every object usable, never with wrapped identifiers or a read retried forever.
#include <chrono>
#include <cstdio>
#include <future>

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// From the moment it is set, every object reports an upload that never finishes.
bool s_UploadsStartAfterHandOver = false;

class PendingObjectTest : public LoadingTest
{
protected:
    // "assets": referrers 3 and 4, numbered like their local identifiers.
    void WriteAssets()
    {
        ObjectFileWriter assets(*m_Manager, "assets");
        for (int64_t id : {3, 4})
            assets.CreateObject<TestReferrer>(id)->m_Number = static_cast<int32_t>(id);
        ASSERT_TRUE(assets.Write(Path("assets").c_str()));
        DestroyEverything();
        RestartManager();
    }
    // The pending reads finish within a bound, so a read retried forever fails instead of hanging the run.
    void CompletePendingReadsInTime()
    {
        std::future<void> done = std::async(std::launch::async, [this] {
            m_Manager->LockLoad();
            m_Manager->CompletePendingReads();
            m_Manager->UnlockLoad();
        });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            fprintf(stderr, "The pending reads never finished.\n");
            std::_Exit(1);
        }
    }
    TestReferrer* Integrate(int32_t instanceID)
    {
        bool wouldBlock = true;
        Object* object = m_Manager->TryIntegrateObject(instanceID, wouldBlock);
        EXPECT_FALSE(wouldBlock);
        return dynamic_object_cast<TestReferrer>(object);
    }
};
} // namespace

TEST_F(PendingObjectTest, AWholeFileWithHugeLocalIdentifiersIsMappedObjectByObject)
{
    // Twice 2^40 + 5 wraps to twice 5 in 32 bits: preallocated identifiers would collide and go negative.
    const int64_t huge = (int64_t(1) << 40) + 5;
    {
        ObjectFileWriter writer(*m_Manager, "huge");
        TestReferrer* small = writer.CreateObject<TestReferrer>(5);
        small->m_Number = 5;
        TestReferrer* far = writer.CreateObject<TestReferrer>(huge);
        far->m_Number = 40;
        far->m_Target = PPtr<Object>(small->GetInstanceID());
        ASSERT_TRUE(writer.Write(Path("huge").c_str()));
        DestroyEverything();
        RestartManager();
    }
    const int64_t localIDs[] = {5, huge};
    int32_t instanceIDs[2] = {0, 0};
    LoadProgress progress;
    m_Manager->LockLoad();
    ASSERT_EQ(m_Manager->LoadFileCompletely("huge", localIDs, instanceIDs, 2, true, progress), 0);
    m_Manager->IntegrateAllPending();
    m_Manager->UnlockLoad();

    EXPECT_NE(instanceIDs[0], instanceIDs[1]);
    const int32_t numbers[] = {5, 40};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_GT(instanceIDs[i], 0) << localIDs[i];
        // Mapped one by one, so the identifiers stay known after the load.
        EXPECT_EQ(m_Manager->GetInstanceID("huge", localIDs[i]), instanceIDs[i]) << localIDs[i];
        TestReferrer* loaded = dynamic_object_cast<TestReferrer>(FindRegisteredObject(instanceIDs[i]));
        ASSERT_NE(loaded, nullptr) << localIDs[i];
        EXPECT_EQ(loaded->m_Number, numbers[i]);
    }
    EXPECT_EQ(dynamic_object_cast<TestReferrer>(FindRegisteredObject(instanceIDs[1]))->m_Target.GetInstanceID(), instanceIDs[0]);
}

TEST_F(PendingObjectTest, PendingObjectsThatCanNoLongerBeReadComeUpAtTheirDefaults)
{
    struct Case
    {
        const char* what;
        void (*lose)(PathNamePersistentManager& manager, const std::string& path);
    };
    const Case cases[] = {
        {"identity forgotten", [](PathNamePersistentManager& manager, const std::string&) { manager.ForgetIdentifiersOfFile("assets"); }},
        {"file gone", [](PathNamePersistentManager& manager, const std::string& path) {
             manager.UnloadStream("assets", false);
             remove(path.c_str());
         }},
    };
    for (const Case& c : cases)
    {
        WriteAssets();
        const int32_t id = m_Manager->GetInstanceID("assets", 3);
        Object* produced = m_Manager->PreallocateObject(id);
        ASSERT_NE(produced, nullptr) << c.what;
        ASSERT_EQ(m_Manager->GetPendingCount(), 1u) << c.what;
        {
            LogCapture log;
            c.lose(*m_Manager, Path("assets"));
            CompletePendingReadsInTime();
        }
        TestReferrer* object = Integrate(id);
        ASSERT_EQ(object, produced) << c.what;
        EXPECT_EQ(object->m_Number, 0) << c.what;
        EXPECT_EQ(FindRegisteredObject(id), object) << c.what;
        EXPECT_EQ(m_Manager->GetPendingCount(), 0u) << c.what;
        DestroyEverything();
        RestartManager();
    }
}

// Only an object whose fence the loading thread recorded waits for its upload; one handed over by identifier
// completes its load as soon as it is integrated, whatever upload it reports afterwards.
TEST_F(PendingObjectTest, ALoadCompletesOnceWhatItHandedOverByIdentifierIsIntegrated)
{
    WriteAssets();
    PreloadManagerServices& services = GetPreloadManagerServices();
    const PreloadManagerServices saved = services;
    s_UploadsStartAfterHandOver = false;
    services.getPendingUpload = [](Object&, uint64_t fence[2]) {
        fence[0] = fence[1] = 1;
        return s_UploadsStartAfterHandOver;
    };
    services.isUploadDone = [](const uint64_t*) { return false; };
    const int32_t id = m_Manager->GetInstanceID("assets", 3);
    LoadOperation* operation = CreateAsyncOperation<LoadOperation>(kMemDefault);
    operation->GetInstanceIDs().push_back(id);
    PreloadManager& preload = *GetPreloadManager();
    PreloadManagerQueueOperation(preload, *operation);
    while (operation->GetState() != kPreloadPerformed)
    {
        PreloadManagerIntegrateStep(preload, kPreloadStepForced, 0);
        ThreadSleep(0.001);
    }
    s_UploadsStartAfterHandOver = true;
    for (int step = 0; step < 100 && !operation->IsDone(); ++step)
        PreloadManagerIntegrateStep(preload, kPreloadStepForced, 16);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_NE(FindRegisteredObject(id), nullptr);
    operation->Release();
    DestroyPreloadManager();
    services = saved;
    s_UploadsStartAfterHandOver = false;
}
