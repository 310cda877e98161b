#include "Runtime/Objects/GameObjects/BatchDelete.h"

#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/BaseObject.h"

namespace
{
const uint32_t kWrapMarker = 0xFFFFFFFFu;

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Single-writer single-reader ring of records. Totals only grow; a record never wraps: when the rest of
// the ring is too short, a wrap marker sends the reader back to the start.
struct DeleteStream
{
    uint8_t* data = nullptr;
    std::atomic<uint64_t> committed{0};
    std::atomic<uint64_t> consumed{0};
    uint64_t reserved = 0;
    Semaphore dataReady;
    Semaphore roomReady;
    std::atomic<bool> writerWaiting{false};
    std::atomic<uint64_t> deleted{0};
    std::atomic<uint64_t> objectsCommitted{0};
    Semaphore idle;
    std::atomic<bool> idleWaiting{false};

    // Room for `size` bytes starting at an 8-byte position; waits while the reader lags a whole ring.
    uint64_t Reserve(size_t size)
    {
        uint64_t position = AlignUp(reserved, 8);
        size_t offset = static_cast<size_t>(position % kBatchDeleteBufferSize);
        if (offset + size > kBatchDeleteBufferSize)
        {
            WaitForRoom(position + 4);
            uint32_t marker = kWrapMarker;
            memcpy(data + offset, &marker, 4);
            position += kBatchDeleteBufferSize - offset;
        }
        WaitForRoom(position + size);
        reserved = position + size;
        return position;
    }
    void WaitForRoom(uint64_t end)
    {
        while (end - consumed.load(std::memory_order_acquire) > kBatchDeleteBufferSize)
        {
            writerWaiting.store(true, std::memory_order_seq_cst);
            if (end - consumed.load(std::memory_order_seq_cst) <= kBatchDeleteBufferSize)
            {
                writerWaiting.store(false);
                break;
            }
            roomReady.WaitForSignal();
        }
    }
    void Commit()
    {
        committed.store(reserved, std::memory_order_seq_cst);
        dataReady.Signal();
    }
    uint8_t* At(uint64_t position) { return data + position % kBatchDeleteBufferSize; }
};

struct BatchDeleteThread
{
    Thread thread;
    DeleteStream stream;
};

BatchDeleteThread* s_Thread = nullptr;
Mutex s_WriterLock;

void* DeleteLoop(void* userData)
{
    DeleteStream& stream = static_cast<BatchDeleteThread*>(userData)->stream;
    uint64_t position = 0;
    for (;;)
    {
        stream.dataReady.WaitForSignal();
        position = AlignUp(position, 8);
        uint32_t count;
        memcpy(&count, stream.At(position), 4);
        if (count == kWrapMarker)
        {
            position += kBatchDeleteBufferSize - position % kBatchDeleteBufferSize;
            memcpy(&count, stream.At(position), 4);
        }
        if (count == 0)
            break;
        Object* objects[kMaxDeleteBatchObjects];
        memcpy(objects, stream.At(position + 8), sizeof(Object*) * count);
        uint64_t destroyed = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (objects[i])
            {
                ObjectDestroyNoRegistry(objects[i]);
                ++destroyed;
            }
        position += 8 + sizeof(Object*) * count;
        stream.consumed.store(position, std::memory_order_seq_cst);
        stream.deleted.fetch_add(destroyed, std::memory_order_seq_cst);
        if (stream.writerWaiting.exchange(false))
            stream.roomReady.Signal();
        if (stream.idleWaiting.exchange(false))
            stream.idle.Signal();
    }
    stream.consumed.store(AlignUp(position, 8) + 8, std::memory_order_seq_cst);
    return nullptr;
}
} // namespace

void StartBatchDeleteThread()
{
    if (s_Thread)
        return;
    BatchDeleteThread* t = OrvixNew<BatchDeleteThread>(kMemGarbageCollector);
    t->stream.data = static_cast<uint8_t*>(AllocateWithLabel(kBatchDeleteBufferSize, 16, kMemGarbageCollector, kAllocateOptionNone, __FILE__, __LINE__));
    t->thread.SetName("BatchDeleteObjects");
    s_Thread = t;
    t->thread.Run(&DeleteLoop, t);
    t->thread.SetPriority(kThreadPriorityBelowNormal);
}

void StopBatchDeleteThread()
{
    if (s_Thread == nullptr)
        return;
    {
        Mutex::AutoLock lock(s_WriterLock);
        DeleteStream& stream = s_Thread->stream;
        const uint64_t position = stream.Reserve(8);
        const uint32_t stop = 0;
        memcpy(stream.At(position), &stop, 4);
        stream.Commit();
    }
    s_Thread->thread.WaitForExit(false);
    FreeWithLabel(s_Thread->stream.data, kMemGarbageCollector);
    OrvixDelete(s_Thread, kMemGarbageCollector);
    s_Thread = nullptr;
}

bool IsBatchDeleteThreadRunning() { return s_Thread != nullptr; }

void BeginDeleteObjectsBatch(DeleteObjectsBatch& batch, uint32_t requestedCount)
{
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
    DeleteStream& stream = s_Thread->stream;
    batch.recordStart = stream.Reserve(8 + sizeof(Object*) * batch.capacity);
    memcpy(stream.At(batch.recordStart), &batch.capacity, 4);
    batch.objects = reinterpret_cast<Object**>(stream.At(batch.recordStart + 8));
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
            ObjectUnregisterForDestroy(object);
            if (s_Thread == nullptr || !ObjectCanDestroyOffMainThread(object))
            {
                mainThread.push_back(object);
                batch.objects[i] = nullptr;
            }
        }
        for (uint32_t i = batch.count; i < batch.capacity; ++i)
            batch.objects[i] = nullptr;
    }
    uint32_t handedOver = 0;
    for (uint32_t i = 0; i < batch.capacity; ++i)
        handedOver += batch.objects[i] != nullptr;
    if (s_Thread && batch.capacity != 0)
    {
        s_Thread->stream.objectsCommitted.fetch_add(handedOver);
        s_Thread->stream.Commit();
        s_WriterLock.Unlock();
    }
    else if (batch.objects)
    {
        FreeWithLabel(batch.objects, kMemGarbageCollector);
    }
    for (Object* object : mainThread)
        ObjectDestroyNoRegistry(object);
    batch = DeleteObjectsBatch();
}

void DeleteObjectsByInstanceIDs(const int32_t* instanceIDs, uint32_t count)
{
    for (uint32_t start = 0; start < count; start += kMaxDeleteBatchObjects)
    {
        const uint32_t chunk = count - start < kMaxDeleteBatchObjects ? count - start : kMaxDeleteBatchObjects;
        DeleteObjectsBatch batch;
        BeginDeleteObjectsBatch(batch, chunk);
        for (uint32_t i = 0; i < chunk; ++i)
            AddToDeleteObjectsBatch(batch, FindRegisteredObject(instanceIDs[start + i]));
        CommitDeleteObjectsBatch(batch);
    }
}

uint64_t GetBatchDeletedObjectCount() { return s_Thread ? s_Thread->stream.deleted.load() : 0; }

void WaitForBatchDeleteIdle()
{
    if (s_Thread == nullptr)
        return;
    DeleteStream& stream = s_Thread->stream;
    while (stream.deleted.load() < stream.objectsCommitted.load())
    {
        stream.idleWaiting.store(true, std::memory_order_seq_cst);
        if (stream.deleted.load() >= stream.objectsCommitted.load())
        {
            stream.idleWaiting.store(false);
            break;
        }
        stream.idle.WaitForSignal();
    }
}
