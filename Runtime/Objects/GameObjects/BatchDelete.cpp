/*
 * Feeds a worker thread through a ring buffer whose slots the caller fills in place. Begin
 * reserves the slots, Add fills them, and Commit unregisters the objects, submits the record and
 * destroys whatever the worker may not. For a batch in the stream, the writer lock is taken in
 * Begin and released in Commit, so each such Begin needs its Commit. Without a worker the same
 * three calls use heap slots and destroy everything in Commit. Two running totals, committed and
 * deleted, tell the idle wait when the worker has caught up.
 */
#include "Runtime/Objects/GameObjects/BatchDelete.h"

#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Objects/Core/BaseObject.h"

namespace
{
// The thread, its stream and the counts the idle wait compares, allocated together at start-up.
struct BatchDeleteThread
{
    Thread thread;
    ThreadedStreamBuffer stream;
    // Never runs ahead of objectsCommitted, which is raised before the record is submitted; the
    // idle wait relies on this.
    std::atomic<uint64_t> deleted{0};
    std::atomic<uint64_t> objectsCommitted{0};
    Semaphore idle;
    std::atomic<bool> idleWaiting{false};
};

BatchDeleteThread* s_Thread = nullptr;
Mutex s_WriterLock;

// A record is the u32 object count at a 4-byte position, then that many pointers at the next 8-byte
// position; a count of 0 stops the thread. Reader and writer place the two items with the same sizes and
// alignments, so both skip the same bytes where the ring wraps.
void* DeleteLoop(void* userData)
{
    BatchDeleteThread& self = *static_cast<BatchDeleteThread*>(userData);
    ThreadedStreamBuffer& stream = self.stream;
    for (;;)
    {
        const uint32_t count = stream.ReadValueType<uint32_t>(4);
        if (count == 0)
            break;
        Object* const* objects = static_cast<Object* const*>(stream.GetReadDataPointer(sizeof(Object*) * count, 8));
        if (objects == nullptr)
            break;
        // Null slots are normal: commit clears the ones it did not use or kept for itself.
        // Counting only real objects keeps this total comparable with objectsCommitted.
        uint64_t destroyed = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            Object* object;
            memcpy(&object, objects + i, sizeof(object));
            if (object)
            {
                ObjectDestroyNoRegistry(object);
                ++destroyed;
            }
        }
        // The slots are read in place, so their space goes back to the writer only after the last
        // one has been used.
        stream.ReadReleaseData();
        self.deleted.fetch_add(destroyed, std::memory_order_seq_cst);
        // Raised after the destructors have run and before the flag is tested. A waiter that set
        // its flag too late to be seen here therefore finds the new total in its own second check.
        if (self.idleWaiting.exchange(false))
            self.idle.Signal();
    }
    stream.ReadReleaseData();
    return nullptr;
}
} // namespace

void StartBatchDeleteThread()
{
    if (s_Thread)
        return;
    BatchDeleteThread* t = OrvixNew<BatchDeleteThread>(kMemGarbageCollector);
    if (t == nullptr)
        return;
    if (!t->stream.Create(ThreadedStreamBuffer::kModeThreaded, kBatchDeleteBufferSize, kMemGarbageCollector))
    {
        OrvixDelete(t, kMemGarbageCollector);
        return;
    }
    t->thread.SetName("BatchDeleteObjects");
    t->thread.SetPriority(kThreadPriorityBelowNormal);
    s_Thread = t;
    if (!t->thread.Run(&DeleteLoop, t))
    {
        // Without the thread every batch is destroyed at commit.
        s_Thread = nullptr;
        OrvixDelete(t, kMemGarbageCollector);
    }
}

// A batch still open in the stream must be committed first, because its commit uses s_Thread and
// the lock taken in Begin.
void StopBatchDeleteThread()
{
    if (s_Thread == nullptr)
        return;
    {
        Mutex::AutoLock lock(s_WriterLock);
        ThreadedStreamBuffer& stream = s_Thread->stream;
        // The zero count queues behind all submitted batches, so the thread destroys those before
        // it stops. No batch can be mistaken for it, since Begin never writes a capacity of 0 to
        // the stream.
        stream.WriteValueType<uint32_t>(0, 4);
        stream.WriteSubmitData();
    }
    // The thread works on memory inside s_Thread until it exits, so the join has to come before
    // the delete.
    s_Thread->thread.WaitForExit(false);
    OrvixDelete(s_Thread, kMemGarbageCollector);
    s_Thread = nullptr;
}

const Thread* GetBatchDeleteThread() { return s_Thread ? &s_Thread->thread : nullptr; }
const ThreadedStreamBuffer* GetBatchDeleteStream() { return s_Thread ? &s_Thread->stream : nullptr; }

bool IsBatchDeleteThreadRunning() { return s_Thread != nullptr; }

void BeginDeleteObjectsBatch(DeleteObjectsBatch& batch, uint32_t requestedCount)
{
    // A request above the limit is cut, not refused: asking for 300 gives 256 slots, and the 257th
    // Add returns false.
    batch.capacity = requestedCount < kMaxDeleteBatchObjects ? requestedCount : kMaxDeleteBatchObjects;
    batch.count = 0;
    if (s_Thread == nullptr || batch.capacity == 0)
    {
        // Without the thread (or with nothing to hold) the slots live on the heap and commit destroys in place.
        batch.objects = batch.capacity
            ? static_cast<Object**>(AllocateWithLabel(sizeof(Object*) * batch.capacity, 8, kMemGarbageCollector, kAllocateOptionNone, __FILE__, __LINE__))
            : nullptr;
        return;
    }
    s_WriterLock.Lock(); // held until commit: one batch is written at a time
    ThreadedStreamBuffer& stream = s_Thread->stream;
    // Waiting for room here is the stream's own: the thread frees it as it consumes earlier batches.
    stream.WriteValueType<uint32_t>(batch.capacity, 4);
    // The record already announces the full capacity, although fewer slots may get filled; commit
    // makes up the difference with nulls.
    batch.objects = static_cast<Object**>(stream.GetWriteDataPointer(sizeof(Object*) * batch.capacity, 8));
    batch.inStream = true;
}

bool AddToDeleteObjectsBatch(DeleteObjectsBatch& batch, Object* object)
{
    if (batch.count >= batch.capacity)
        return false;
    batch.objects[batch.count++] = object;
    return true;
}

void CommitDeleteObjectsBatch(DeleteObjectsBatch& batch)
{
    dynamic_array<Object*> mainThread(kMemTempAlloc);
    {
        Mutex::AutoLock lock(GetObjectRegistryLock());
        for (uint32_t i = 0; i < batch.count; ++i)
        {
            Object* object = batch.objects[i];
            if (object == nullptr)
                continue;
            // Every object leaves the registry here, whichever thread destroys it afterwards.
            ObjectUnregisterForDestroy(object);
            // Clearing the slot leaves the object with one destroyer, since the worker skips
            // nulls.
            if (!batch.inStream || !ObjectCanDestroyOffMainThread(object))
            {
                mainThread.push_back(object);
                batch.objects[i] = nullptr;
            }
        }
        // The worker walks all slots up to the capacity, and the unfilled ones hold leftover
        // bytes. With capacity 5 and 3 objects added, slots 3 and 4 are cleared here.
        for (uint32_t i = batch.count; i < batch.capacity; ++i)
            batch.objects[i] = nullptr;
    }
    // Counted before the submit, because afterwards the worker may already have released the
    // slots. If one of those 3 objects stays on this thread, the count is 2.
    uint32_t handedOver = 0;
    for (uint32_t i = 0; i < batch.capacity; ++i)
        handedOver += batch.objects[i] != nullptr;
    if (batch.inStream)
    {
        s_Thread->objectsCommitted.fetch_add(handedOver);
        s_Thread->stream.WriteSubmitData();
        s_WriterLock.Unlock();
    }
    else if (batch.objects)
    {
        FreeWithLabel(batch.objects, kMemGarbageCollector);
    }
    // Runs after both locks are released, so these destructors do not hold up other writers or
    // registry users.
    for (Object* object : mainThread)
        ObjectDestroyNoRegistry(object);
    batch = DeleteObjectsBatch();
}

void DeleteObjectsByInstanceIDs(const int32_t* instanceIDs, uint32_t count)
{
    // 600 IDs become batches of 256, 256 and 88.
    for (uint32_t start = 0; start < count; start += kMaxDeleteBatchObjects)
    {
        const uint32_t chunk = count - start < kMaxDeleteBatchObjects ? count - start : kMaxDeleteBatchObjects;
        DeleteObjectsBatch batch;
        BeginDeleteObjectsBatch(batch, chunk);
        // An ID with no registered object may leave a null slot, which commit passes over.
        for (uint32_t i = 0; i < chunk; ++i)
            AddToDeleteObjectsBatch(batch, FindRegisteredObject(instanceIDs[start + i]));
        CommitDeleteObjectsBatch(batch);
    }
}

// Leaves out objects destroyed in commit itself, and starts again from 0 with each new thread.
uint64_t GetBatchDeletedObjectCount() { return s_Thread ? s_Thread->deleted.load() : 0; }

void WaitForBatchDeleteIdle()
{
    if (s_Thread == nullptr)
        return;
    BatchDeleteThread& stream = *s_Thread;
    while (stream.deleted.load() < stream.objectsCommitted.load())
    {
        // The flag goes up before the totals are compared again; otherwise the worker could finish
        // between the check and the wait, and no signal would come.
        stream.idleWaiting.store(true, std::memory_order_seq_cst);
        if (stream.deleted.load() >= stream.objectsCommitted.load())
        {
            stream.idleWaiting.store(false);
            break;
        }
        // The worker clears the flag and signals after any batch, not just the last. With 300
        // committed and 256 deleted, the loop raises the flag and waits again. A signal left over
        // from an earlier wait costs only one more turn.
        stream.idle.WaitForSignal();
    }
}
