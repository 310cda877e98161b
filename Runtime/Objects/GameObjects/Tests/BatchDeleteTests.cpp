/*
 * Checks that batch deletion destroys objects of thread-safe classes on its worker thread and all
 * others on the main thread. Two test classes differ only in that registration flag, and their
 * destructors add to one of two counters according to the thread they run on. Each test makes
 * objects, deletes them by ID or through an explicit batch, then waits for the worker or stops it
 * before reading the worker's counter. Some tests also inspect the thread's settings and the
 * records left in its ring buffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/GameObjects/Tests/GameObjectTestSupport.h"

Type g_TypeRecord_ThreadSafeTestObject = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_MainThreadTestObject = ORVIX_UNREGISTERED_TYPE_RECORD;

namespace
{
// Atomic because the worker adds to its counter while the test's thread may be reading or
// resetting it.
std::atomic<int> s_OffMainDestroyed{0};
std::atomic<int> s_OnMainDestroyed{0};

void CountDestruction()
{
    if (CurrentThreadIsMainThread())
        ++s_OnMainDestroyed;
    else
        ++s_OffMainDestroyed;
}
} // namespace

class ThreadSafeTestObject : public EditorExtension
{
    ORVIX_DECLARE_OBJECT(ThreadSafeTestObject, EditorExtension)
    ~ThreadSafeTestObject() override { CountDestruction(); }
};
ThreadSafeTestObject::ThreadSafeTestObject(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}

class MainThreadTestObject : public EditorExtension
{
    ORVIX_DECLARE_OBJECT(MainThreadTestObject, EditorExtension)
    ~MainThreadTestObject() override { CountDestruction(); }
};
MainThreadTestObject::MainThreadTestObject(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}

// Fills both type records, giving each class its factory and its destructor flag. The flag is the
// setting the tests depend on: with true for both rows, the ten main-thread objects would no
// longer be told apart.
void RegisterDestructionTestClasses()
{
    struct Row
    {
        Type* record;
        const char* name;
        int32_t classID;
        ObjectFactoryFunction factory;
        bool threadSafe;
    };
    const Row rows[] = {
        {&g_TypeRecord_ThreadSafeTestObject, "ThreadSafeTestObject", 900120, &ProduceObjectOfClass<ThreadSafeTestObject>, true},
        {&g_TypeRecord_MainThreadTestObject, "MainThreadTestObject", 900121, &ProduceObjectOfClass<MainThreadTestObject>, false},
    };
    for (const Row& row : rows)
    {
        TypeRegistrationDesc desc = {};
        desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
        desc.init.base = TypeOf(EditorExtension);
        desc.init.factory = row.factory;
        desc.init.name = row.name;
        desc.init.classID = row.classID;
        desc.type = row.record;
        desc.destructorIsThreadSafe = row.threadSafe;
        GetTypeRegistry()->RegisterClassType(desc);
    }
}

namespace
{
class BatchDeleteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CountDestruction asks whether it runs on the main thread, so the thread running the test
        // has to be marked as such first.
        SetMainThreadId();
        s_OffMainDestroyed = 0;
        s_OnMainDestroyed = 0;
    }
    // Also runs after a failed assertion, so no worker is left for the next test. Some tests have
    // already stopped it by then.
    void TearDown() override { StopBatchDeleteThread(); }

    // Returns IDs rather than pointers, since the objects are destroyed while the tests still hold
    // the result.
    template<class T>
    std::vector<int32_t> Make(int count)
    {
        std::vector<int32_t> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(ObjectProduce<T>()->GetInstanceID());
        return ids;
    }
};
} // namespace

TEST_F(BatchDeleteTest, DestructorsRunOnTheThreadOnlyForThreadSafeClasses)
{
    StartBatchDeleteThread();
    // Counted before any object is made, so finding the same number after the delete means that
    // all 600 have left the registry.
    const size_t registered = GetRegisteredObjectCount();
    std::vector<int32_t> ids = Make<ThreadSafeTestObject>(590);
    std::vector<int32_t> mainOnly = Make<MainThreadTestObject>(10);
    // Places the ten main-thread objects at positions 300 to 309, in the midst of thread-safe
    // ones, so the split has to be made per object and not per call.
    ids.insert(ids.begin() + 300, mainOnly.begin(), mainOnly.end());
    ids.push_back(123456); // not registered: a null slot
    DeleteObjectsByInstanceIDs(ids.data(), static_cast<uint32_t>(ids.size()));
    // Unregistered at commit, whatever the thread has done so far.
    EXPECT_EQ(GetRegisteredObjectCount(), registered);
    // Read before the wait on purpose: main-thread objects must already be destroyed when the
    // delete call returns.
    EXPECT_EQ(s_OnMainDestroyed.load(), 10);
    WaitForBatchDeleteIdle();
    EXPECT_EQ(s_OffMainDestroyed.load(), 590);
    EXPECT_EQ(GetBatchDeletedObjectCount(), 590u);
}

TEST_F(BatchDeleteTest, TheThreadStartsNamedAtItsLevelOverAOneMebibyteRing)
{
    StartBatchDeleteThread();
    const Thread* thread = GetBatchDeleteThread();
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    ASSERT_NE(thread, nullptr);
    EXPECT_STREQ(thread->GetName(), "BatchDeleteObjects");
    EXPECT_EQ(thread->m_Priority, kThreadPriorityBelowNormal);
    // The level is set before the thread is created, so it starts in the level's class.
    EXPECT_EQ(thread->m_CreationQoSClass, static_cast<uint32_t>(kThreadQoSUtility));
    const ThreadedStreamBuffer* stream = GetBatchDeleteStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetMode(), ThreadedStreamBuffer::kModeThreaded);
    EXPECT_EQ(stream->GetAllocatedSize(), 1048576u);
    StopBatchDeleteThread();
    EXPECT_EQ(GetBatchDeleteThread(), nullptr);
    EXPECT_EQ(GetBatchDeleteStream(), nullptr);
}

TEST_F(BatchDeleteTest, PartlyFilledBatchAndStopRightAfterCommit)
{
    StartBatchDeleteThread();
    std::vector<int32_t> ids = Make<ThreadSafeTestObject>(7);
    DeleteObjectsBatch batch;
    // Reserves ten slots but fills seven, so the worker must cope with three empty ones. Stopping
    // without a wait shows that committed work is finished before the thread ends.
    BeginDeleteObjectsBatch(batch, 10);
    for (int32_t id : ids)
        EXPECT_TRUE(AddToDeleteObjectsBatch(batch, FindRegisteredObject(id)));
    CommitDeleteObjectsBatch(batch);
    StopBatchDeleteThread();
    EXPECT_FALSE(IsBatchDeleteThreadRunning());
    EXPECT_EQ(s_OffMainDestroyed.load(), 7);
}

// The records as the ring holds them: a count word, then at the next 8-byte position that many slots.
TEST_F(BatchDeleteTest, RecordsHoldAtMost256SlotsAndNullWhatWasNotAdded)
{
    StartBatchDeleteThread();
    std::vector<int32_t> ids = Make<ThreadSafeTestObject>(599);
    // The list now has 600 entries, which split into records of 256, 256 and 88. Entry 300 falls
    // in the second record, at slot 300 - 256 = 44.
    ids.insert(ids.begin() + 300, 123456); // not registered
    DeleteObjectsByInstanceIDs(ids.data(), static_cast<uint32_t>(ids.size()));
    std::vector<int32_t> partial = Make<ThreadSafeTestObject>(7);
    DeleteObjectsBatch batch;
    BeginDeleteObjectsBatch(batch, 10);
    for (int32_t id : partial)
        AddToDeleteObjectsBatch(batch, FindRegisteredObject(id));
    CommitDeleteObjectsBatch(batch);
    WaitForBatchDeleteIdle();
    EXPECT_EQ(s_OffMainDestroyed.load(), 606);

    // The worker has finished with these bytes, but they are still in the ring: the four records
    // take 4912 bytes, so nothing has wrapped over them. The stored pointers refer to destroyed
    // objects and are only compared with null.
    const char* ring = static_cast<const char*>(GetBatchDeleteStream()->GetReadBufferPointer());
    const struct
    {
        uint32_t count;
        std::vector<uint32_t> nullSlots;
    } records[] = {{256, {}}, {256, {300 - 256}}, {88, {}}, {10, {7, 8, 9}}};
    uint32_t at = 0;
    for (const auto& record : records)
    {
        uint32_t count;
        memcpy(&count, ring + at, sizeof(count));
        ASSERT_EQ(count, record.count) << at;
        // Skips the count and its padding. The first count is at 0 with its slots at 8; these end
        // at 8 + 8 * 256 = 2056, where the second count lies, with its slots at 2064.
        at = ThreadedStreamBuffer::AlignUp(at + 4, 8);
        std::vector<uint32_t> nullSlots;
        for (uint32_t i = 0; i < count; ++i)
        {
            const void* slot;
            memcpy(&slot, ring + at + 8 * i, sizeof(slot));
            if (slot == nullptr)
                nullSlots.push_back(i);
        }
        EXPECT_EQ(nullSlots, record.nullSlots) << record.count;
        at += 8 * count;
    }
}

TEST_F(BatchDeleteTest, FullRingsAndNoThread)
{
    // Many batches: the writer waits for room and records wrap around the ring.
    StartBatchDeleteThread();
    int total = 0;
    for (int round = 0; round < 1800; ++round) // about 1.3 MiB of records
    {
        // A third of the rounds fill a whole record of 256 and the rest hold 3, so records of
        // different sizes meet the end of the ring. That makes 600 * 256 + 1200 * 3 = 157200
        // objects.
        std::vector<int32_t> ids = Make<ThreadSafeTestObject>(round % 3 == 0 ? 256 : 3);
        total += static_cast<int>(ids.size());
        DeleteObjectsByInstanceIDs(ids.data(), static_cast<uint32_t>(ids.size()));
    }
    WaitForBatchDeleteIdle();
    EXPECT_EQ(s_OffMainDestroyed.load(), total);
    StopBatchDeleteThread();

    // Without the thread everything is destroyed at commit.
    std::vector<int32_t> ids = Make<ThreadSafeTestObject>(5);
    DeleteObjectsByInstanceIDs(ids.data(), 5);
    // The main-thread counter was still 0 up to here, as the earlier objects were all destroyed by
    // the worker.
    EXPECT_EQ(s_OnMainDestroyed.load(), 5);
}

TEST_F(BatchDeleteTest, ABatchForNoObjectsLeavesTheThreadRunning)
{
    // A record with a count of 0 is the thread's stop record: an empty batch must not write one.
    StartBatchDeleteThread();
    DeleteObjectsBatch empty;
    BeginDeleteObjectsBatch(empty, 0);
    EXPECT_FALSE(AddToDeleteObjectsBatch(empty, nullptr));
    CommitDeleteObjectsBatch(empty);

    // These six show that the worker is still reading: had the empty batch ended it, they would
    // not be counted as destroyed off the main thread.
    std::vector<int32_t> ids = Make<ThreadSafeTestObject>(6);
    DeleteObjectsByInstanceIDs(ids.data(), static_cast<uint32_t>(ids.size()));
    // Stopping waits for the thread to reach the stop record, so everything queued before it is destroyed.
    StopBatchDeleteThread();
    EXPECT_EQ(s_OffMainDestroyed.load(), 6);
    EXPECT_EQ(s_OnMainDestroyed.load(), 0);
}
