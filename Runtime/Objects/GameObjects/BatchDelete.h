#pragma once
// Destroying many objects at once in two halves: the main thread unregisters each object under the
// registry lock (from then on nobody finds it), and the "BatchDeleteObjects" thread runs the destructors
// and frees the memory. Objects whose class did not declare its destructor safe off the main thread are
// destroyed on the main thread at commit instead.
#include <cstdint>

class Object;
class ThreadedStreamBuffer;
struct Thread;

enum : uint32_t
{
    kMaxDeleteBatchObjects = 256,
    kBatchDeleteBufferSize = 1024 * 1024,
};

struct DeleteObjectsBatch
{
    uint32_t capacity = 0;
    uint32_t count = 0;
    Object** objects = nullptr;
    bool inStream = false; // the slots were reserved in the thread's stream (else on the heap)
};

void StartBatchDeleteThread();
void StopBatchDeleteThread();
bool IsBatchDeleteThreadRunning();
// The running thread and its stream, for inspection; null while it is not running.
const Thread* GetBatchDeleteThread();
const ThreadedStreamBuffer* GetBatchDeleteStream();

void BeginDeleteObjectsBatch(DeleteObjectsBatch& batch, uint32_t requestedCount);
// Stores the object in the next slot; false when the batch is full (commit and begin a new one first).
bool AddToDeleteObjectsBatch(DeleteObjectsBatch& batch, Object* object);
void CommitDeleteObjectsBatch(DeleteObjectsBatch& batch);
void DeleteObjectsByInstanceIDs(const int32_t* instanceIDs, uint32_t count);

// Objects the deletion thread has destroyed since it started (for tests and statistics), and a wait until
// everything committed so far has been destroyed.
uint64_t GetBatchDeletedObjectCount();
void WaitForBatchDeleteIdle();
