#pragma once
// The loading thread ("OrvixPreload") and the operations it runs. An operation's Perform runs on the
// loading thread; once per frame the main thread integrates what it produced within a small budget and
// completes finished operations in the order they were picked.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/Objects/Async/AsyncOperation.h"

class Object;

enum PreloadOperationState : int32_t
{
    kPreloadQueued = 0, // queued or being performed
    kPreloadPerformed = 1,
    kPreloadDone = 2,
};

class PreloadManagerOperation : public AsyncOperation
{
public:
    explicit PreloadManagerOperation(MemoryLabel label);

    bool IsDone() override { return m_State.load(std::memory_order_acquire) == kPreloadDone; }
    float GetProgress() override { return std::atomic_ref<float>(m_Progress).load(std::memory_order_relaxed); }
    int32_t GetPriority() override { return m_Priority.load(std::memory_order_relaxed); }
    void SetPriority(int32_t priority) override { m_Priority.store(priority, std::memory_order_relaxed); }

    virtual void ReportLoadTiming(float performMs, float completionMs, float timeSlicedMs, float totalMs);
    // Loading thread.
    virtual void Perform() = 0;
    // Main thread; true when nothing is left to integrate before completion.
    virtual bool IntegrateTimeSliced(int32_t budgetMilliseconds);
    virtual void IntegrateMainThread() {}
    virtual bool MustCompleteNextFrame() { return false; }
    // False: the loading thread waits after Perform until the main thread has completed this operation.
    virtual bool LoadingThreadMayContinue() { return true; }
    virtual CoreString GetDebugName() { return CoreString(); }

    int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
    void SetProgress(float progress) { std::atomic_ref<float>(m_Progress).store(progress, std::memory_order_relaxed); }
    // The persistent manager writes load progress through this (atomically: the main thread reads it).
    float* ProgressOutput() { return &m_Progress; }

private:
    friend class PreloadManager;
    std::atomic<int32_t> m_State;
    uint64_t m_PerformStart;
    uint64_t m_TimeSlicedTotal;
    uint64_t m_PerformTime;
    std::atomic<int32_t> m_Priority;
    alignas(std::atomic_ref<float>::required_alignment) float m_Progress;
};

// A single-producer single-consumer queue of fixed-size items in a chain of power-of-two ring blocks; the
// total capacity doubles whenever the producer fills the tail block. Neither side takes a lock.
class BlockQueue
{
public:
    BlockQueue(uint32_t itemSize, uint32_t firstBlockItems = 1024);
    ~BlockQueue();
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // Producer.
    bool Push(const void* item);
    // Consumer: the first item without removing it, then its removal once used.
    bool Peek(void* item);
    void Pop();
    bool IsEmpty() const { return m_Queued.load(std::memory_order_acquire) == 0; }
    uint32_t GetTotalCapacity() const { return m_TotalCapacity.load(std::memory_order_relaxed); }
    // Consumer, once the producer is done: every block freed, the queue back to its first state.
    void FreeBlocks();

private:
    struct Block
    {
        uint8_t* data;
        // Every block allocates its own storage here; the flag says whose it is to free.
        bool ownsData;
        MemoryLabel dataLabel;
        uint32_t capacity;
        std::atomic<uint32_t> readOffset;
        std::atomic<uint32_t> writeOffset;
        std::atomic<Block*> next;
    };
    Block* NewBlock(uint32_t capacity);
    void FreeBlock(Block* block);
    void SkipUnreadableTail(Block& block);

    uint32_t m_ItemSize;
    uint32_t m_Limit;
    uint32_t m_FirstBlockSize;
    MemoryLabel m_Label;
    std::atomic<uint32_t> m_TotalCapacity;
    std::atomic<uint32_t> m_Queued;
    Block* m_Head; // consumer
    Block* m_Tail; // producer
};

// What the loading thread hands the main thread while it loads: objects to integrate one by one, and
// objects whose texture upload must pass before they go live.
struct IntegrationQueues
{
    struct Upload
    {
        uint64_t fence[2];
        int32_t instanceID;
    };
    IntegrationQueues();
    BlockQueue ids;
    BlockQueue uploads;
    void FreeBlocks();
};

// What the operations ask of the texture-upload and procedural-material systems, which sit above loading:
// the textures and shaders fill their entries when they start and clear them when they go. An entry is
// empty only in tests that run loading alone.
struct PreloadManagerServices
{
    bool (*getPendingUpload)(Object& object, uint64_t fence[2]);
    bool (*isUploadDone)(const uint64_t fence[2]);
    void (*incrementProceduralLoadCounter)();
    bool (*proceduralHasPendingWork)();
    void (*proceduralQueueUpdate)(bool stopping);
    // While a load waits: the device's pending resource uploads and the texture upload pass advance.
    void (*advanceUploads)();
    // An unloaded bundle's file: the upload system closes its handle unless one of its reads is in flight.
    bool (*closeUploadFile)(const CoreString& path);
    // A load by path returns only once the procedural textures it queued have been generated.
    void (*proceduralWaitForQueue)();
};
PreloadManagerServices& GetPreloadManagerServices();

// Loads a list of objects on the loading thread and integrates them on the main thread.
class LoadOperation : public PreloadManagerOperation
{
public:
    explicit LoadOperation(MemoryLabel label);
    ~LoadOperation() override;

    void Perform() override;
    bool IntegrateTimeSliced(int32_t budgetMilliseconds) override;
    void IntegrateMainThread() override { m_Queues.FreeBlocks(); }

    dynamic_array<int32_t>& GetInstanceIDs() { return m_InstanceIDs; }
    IntegrationQueues& GetQueues() { return m_Queues; }
    // The per-object step of a load's progress record (loading thread).
    static void QueueObjectForIntegration(Object* object, void* queues);

protected:
    dynamic_array<int32_t> m_InstanceIDs;
    bool m_LoadFlag;
    IntegrationQueues m_Queues;
};

// Closes unused streams on the loading thread, then collects unused assets on the main thread.
class UnloadUnusedAssetsOperation : public PreloadManagerOperation
{
public:
    UnloadUnusedAssetsOperation(MemoryLabel label, uint8_t mode) : PreloadManagerOperation(label), m_Mode(mode) {}
    void Perform() override;
    void IntegrateMainThread() override;
    bool LoadingThreadMayContinue() override { return false; }

private:
    uint8_t m_Mode;
};
// Queued at once; returned with the creator's reference.
UnloadUnusedAssetsOperation* CreateUnloadUnusedAssetsOperation(uint8_t mode);

class PreloadManager;
PreloadManager* GetPreloadManager();
// Null while none was created.
PreloadManager* GetPreloadManagerIfExists();
void PreloadManagerQueueOperation(PreloadManager& manager, PreloadManagerOperation& operation);
void PreloadManagerUpdate(PreloadManager& manager);
void PreloadManagerWaitForAllAndIntegrate(PreloadManager& manager);
enum : int32_t
{
    kPreloadStepStopping = 1,
    kPreloadStepForced = 2,
};
bool PreloadManagerIntegrateStep(PreloadManager& manager, int32_t flags, int32_t budgetMilliseconds);
bool PreloadManagerHasPending(PreloadManager& manager);
int32_t PreloadManagerGetThreadPriority(PreloadManager& manager);
void PreloadManagerSetThreadPriority(PreloadManager& manager, int32_t priority);
bool PreloadManagerIsThreadRunning(PreloadManager& manager);
void StopPreloadManager();
void DestroyPreloadManager();
// Per-frame integration budget for a loading-thread priority.
int32_t PreloadBudgetMilliseconds(int32_t priority);

// Invoked on the loading thread each time it wakes.
typedef FixedCallbackList<void()> PreloadThreadCallbackList;
// Invoked on the main thread after each frame's integration (0) and during waits and scene activation.
typedef FixedCallbackList<void(int32_t)> LoadingUpdateCallbackList;
PreloadThreadCallbackList& GetPreloadThreadCallbacks();
LoadingUpdateCallbackList& GetLoadingUpdateCallbacks();

// How the loading thread joins the managed runtime; without it the thread stays outside.
struct PreloadManagedThreadOps
{
    void* (*rootDomain)();
    void* (*attach)(void* domain);
    void (*detach)(void* thread);
};
void SetPreloadManagedThreadOps(const PreloadManagedThreadOps* ops);
