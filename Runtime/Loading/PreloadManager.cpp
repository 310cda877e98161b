/*
 * Runs queued operations on a loading thread and finishes them from the main thread in time
 * slices. An operation waits in m_Pending until the loading thread picks the one with the highest
 * priority, moves it to m_Integration and calls its Perform; from then on IntegrateStep may
 * already integrate objects it has read. IDs cross between the threads through BlockQueue, which
 * takes one pushing and one popping thread. When Perform is over and the slices report completion,
 * the step calls IntegrateMainThread, the completion callbacks and Release, in the order of
 * picking. Stopping cancels whatever was not picked.
 */
#include "Runtime/Loading/PreloadManager.h"

#include <climits>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/ThreadTempMaintenance.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/UnloadUnusedAssets.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// Each entry may be null, so callers here test a function before they call it.
PreloadManagerServices s_Services = {};
const PreloadManagedThreadOps* s_ThreadOps = nullptr;

// Gives 1 for 0, and 128 for 100. The second test ends the loop at the top bit, where another
// shift would turn the result into 0 and loop forever.
uint32_t RoundUpToPowerOfTwo(uint32_t value)
{
    uint32_t result = 1;
    while (result < value && result < 0x80000000u)
        result <<= 1;
    return result;
}

// Gives 64 for 127 and 1 for 0. Comparing with value / 2 keeps the shift from overflowing for
// large values.
uint32_t LargestPowerOfTwoNotAbove(uint32_t value)
{
    uint32_t result = 1;
    while (result <= value / 2)
        result <<= 1;
    return result;
}

// Whole milliseconds, rounded down: 0.9 ms reads as 0, so a budget of 1 still lets work begin,
// while a budget of 0 lets none begin.
uint64_t ElapsedMilliseconds(uint64_t startTicks) { return MachTicksToNanoseconds(PlatformMonotonicTicks() - startTicks) / 1000000u; }

float TicksToFloatMilliseconds(uint64_t ticks)
{
    return static_cast<float>(static_cast<double>(MachTicksToNanoseconds(ticks)) * 1e-9 * 1000.0);
}

// The classes whose objects go to the main thread as soon as they are read; looked up once.
bool IsEarlyIntegrated(const Type* type)
{
    // The lookup happens on the first call, so the types must be registered by then. A name that
    // was not found stays null and is skipped below.
    static const Type* const kEarly[] = {FindTypeByName("AnimationClip"), FindTypeByName("Texture"), FindTypeByName("AudioClip"), FindTypeByName("Mesh")};
    for (const Type* base : kEarly)
        if (base && type->IsDerivedFrom(base))
            return true;
    return false;
}

// Without an upload system nothing is ever under way.
bool UploadDone(const uint64_t fence[2]) { return !s_Services.isUploadDone || s_Services.isUploadDone(fence); }
} // namespace

PreloadManagerServices& GetPreloadManagerServices() { return s_Services; }
void SetPreloadManagedThreadOps(const PreloadManagedThreadOps* ops) { s_ThreadOps = ops; }

// ---- Operations ----

PreloadManagerOperation::PreloadManagerOperation(MemoryLabel label)
    : AsyncOperation(label), m_State(kPreloadQueued), m_PerformStart(0), m_TimeSlicedTotal(0), m_PerformTime(0), m_Priority(0), m_Progress(0.0f)
{
}

void PreloadManagerOperation::ReportLoadTiming(float, float, float, float) {}

// An operation without sliced work is ready at once, so IntegrateStep completes it as soon as its
// Perform is over.
bool PreloadManagerOperation::IntegrateTimeSliced(int32_t) { return true; }

// ---- BlockQueue ----

BlockQueue::BlockQueue(uint32_t itemSize, uint32_t firstBlockItems)
    : m_ItemSize(itemSize), m_Limit(~0u), m_FirstBlockSize(RoundUpToPowerOfTwo(itemSize * firstBlockItems)), m_Label(kMemSerialization),
      m_TotalCapacity(0), m_Queued(0)
{
    m_Head = m_Tail = NewBlock(m_FirstBlockSize);
    m_TotalCapacity.store(m_FirstBlockSize, std::memory_order_relaxed);
}

BlockQueue::~BlockQueue()
{
    for (Block* block = m_Head; block;)
    {
        Block* next = block->next.load(std::memory_order_relaxed);
        FreeBlock(block);
        block = next;
    }
}

// Capacity must be a power of two, because positions are found by masking the offsets with
// capacity - 1. The block remembers the label its data came from, and FreeBlock frees with that
// one.
BlockQueue::Block* BlockQueue::NewBlock(uint32_t capacity)
{
    Block* block = OrvixNew<Block>(m_Label);
    block->data = static_cast<uint8_t*>(AllocateWithLabel(capacity, 16, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
    block->ownsData = true;
    block->dataLabel = m_Label;
    block->capacity = capacity;
    block->readOffset.store(0, std::memory_order_relaxed);
    block->writeOffset.store(0, std::memory_order_relaxed);
    block->next.store(nullptr, std::memory_order_relaxed);
    return block;
}

// Producer side; only this method moves m_Tail. The offsets count bytes and are never reduced, so
// write - read is the used size even after the 32-bit counters wrap. Returns false only when there
// is no room at all, in which case nothing was stored.
bool BlockQueue::Push(const void* item)
{
    for (;;)
    {
        Block& tail = *m_Tail;
        const uint32_t write = tail.writeOffset.load(std::memory_order_relaxed);
        const uint32_t read = tail.readOffset.load(std::memory_order_acquire);
        // An item is never split across the block's end. With 24-byte items in a 64-byte block,
        // the third push finds write at 48 and toEnd at 16: those 16 bytes become padding, and the
        // loop runs again to store the item at the start of this block or in a new one.
        const uint32_t toEnd = tail.capacity - (write & (tail.capacity - 1));
        const uint32_t freeBytes = tail.capacity - (write - read);
        const uint32_t queued = m_Queued.load(std::memory_order_relaxed);
        uint32_t room = std::min(std::min(toEnd, freeBytes), std::min(m_Limit - queued, m_ItemSize));
        if (room == 0)
            return false;
        if (room == m_ItemSize)
            memcpy(tail.data + (write & (tail.capacity - 1)), item, m_ItemSize);
        // A short room at the block's end is padding the consumer skips.
        tail.writeOffset.store(write + room, std::memory_order_release);
        // Padding is counted as queued too; SkipUnreadableTail subtracts the same amount, so the
        // count returns to zero once everything is read.
        m_Queued.fetch_add(room, std::memory_order_acq_rel);
        // The successor is made as soon as a block fills up, not at the next push, so below the
        // limit the tail has free bytes whenever a push begins.
        const bool full = (write + room) - tail.readOffset.load(std::memory_order_acquire) == tail.capacity;
        if (full && m_Queued.load(std::memory_order_relaxed) < m_Limit)
        {
            const uint32_t total = m_TotalCapacity.load(std::memory_order_relaxed);
            // This is the smallest power of two not below the present total: 64 gives 127 and so
            // 64, a total of 128 then gives 255 and so 128. Each growth thus at least doubles the
            // total, and the block can hold at least one item.
            const uint32_t capacity = std::max(LargestPowerOfTwoNotAbove(2 * total - 1), RoundUpToPowerOfTwo(m_ItemSize));
            Block* block = NewBlock(capacity);
            m_TotalCapacity.fetch_add(capacity, std::memory_order_relaxed);
            // Once next is visible the consumer may free the old block, so tail must not be
            // touched after this store, and the capacity has to be added before it.
            tail.next.store(block, std::memory_order_release);
            m_Tail = block;
        }
        if (room == m_ItemSize)
            return true;
    }
}

void BlockQueue::FreeBlock(Block* block)
{
    if (block->ownsData)
        FreeWithLabel(block->data, block->dataLabel);
    OrvixDelete(block, m_Label);
}

// Consumer side. Steps over the padding that Push leaves when less than one item fits before the
// block's end. It waits until the whole remainder has been written, and lowers m_Queued by the
// skipped bytes.
void BlockQueue::SkipUnreadableTail(Block& block)
{
    for (;;)
    {
        const uint32_t read = block.readOffset.load(std::memory_order_relaxed);
        const uint32_t readable = block.writeOffset.load(std::memory_order_acquire) - read;
        const uint32_t toEnd = block.capacity - (read & (block.capacity - 1));
        if (toEnd >= m_ItemSize || readable < toEnd || readable == 0)
            return;
        block.readOffset.store(read + toEnd, std::memory_order_release);
        m_Queued.fetch_sub(toEnd, std::memory_order_acq_rel);
    }
}

// Copies the front item without removing it, so the caller can leave it queued and try again
// later. Drained blocks are freed on the way, but the last block stays, so m_Head is never null.
bool BlockQueue::Peek(void* item)
{
    for (;;)
    {
        Block& head = *m_Head;
        SkipUnreadableTail(head);
        const uint32_t read = head.readOffset.load(std::memory_order_relaxed);
        const uint32_t readable = head.writeOffset.load(std::memory_order_acquire) - read;
        if (readable >= m_ItemSize)
        {
            memcpy(item, head.data + (read & (head.capacity - 1)), m_ItemSize);
            return true;
        }
        // The producer moves on to a successor only after its last write into this block.
        Block* next = head.next.load(std::memory_order_acquire);
        if (readable != 0 || next == nullptr)
            return false;
        // The first read of writeOffset may predate the producer's last write here. Having seen
        // next, this second read is sure to include it; without the check, a block still holding
        // items could be freed.
        if (head.writeOffset.load(std::memory_order_acquire) != read)
            continue;
        m_TotalCapacity.fetch_sub(head.capacity, std::memory_order_relaxed);
        FreeBlock(&head);
        m_Head = next;
    }
}

// Call only after a Peek that returned true: Peek has moved m_Head to the right block and skipped
// any padding, so the item starts exactly at readOffset.
void BlockQueue::Pop()
{
    Block& head = *m_Head;
    head.readOffset.store(head.readOffset.load(std::memory_order_relaxed) + m_ItemSize, std::memory_order_release);
    m_Queued.fetch_sub(m_ItemSize, std::memory_order_acq_rel);
}

// Drops whatever is still queued and starts again with one block of the first size. Neither thread
// may be using the queue, since both end pointers are replaced without synchronization.
void BlockQueue::FreeBlocks()
{
    for (Block* block = m_Head; block;)
    {
        Block* next = block->next.load(std::memory_order_relaxed);
        FreeBlock(block);
        block = next;
    }
    m_Head = m_Tail = NewBlock(m_FirstBlockSize);
    m_TotalCapacity.store(m_FirstBlockSize, std::memory_order_relaxed);
    m_Queued.store(0, std::memory_order_release);
}

IntegrationQueues::IntegrationQueues() : ids(sizeof(int32_t)), uploads(sizeof(Upload)) {}

void IntegrationQueues::FreeBlocks()
{
    ids.FreeBlocks();
    uploads.FreeBlocks();
}

// ---- LoadOperation ----

LoadOperation::LoadOperation(MemoryLabel label) : PreloadManagerOperation(label), m_InstanceIDs(label), m_LoadFlag(true) {}

LoadOperation::~LoadOperation() = default;

// Runs on the loading thread for each object of the batch, while the main thread may already be
// draining the same queues. The upload test comes first, so a texture with a pending upload goes
// to uploads and not to ids.
void LoadOperation::QueueObjectForIntegration(Object* object, void* userData)
{
    IntegrationQueues& queues = *static_cast<IntegrationQueues*>(userData);
    // An object whose upload is under way goes live only once its fence has passed; heavy assets go to
    // the main thread as soon as they are read; the rest waits in the pending set.
    IntegrationQueues::Upload upload{};
    if (s_Services.getPendingUpload && s_Services.getPendingUpload(*object, upload.fence))
    {
        upload.instanceID = object->GetInstanceID();
        queues.uploads.Push(&upload);
    }
    else if (IsEarlyIntegrated(object->GetType()))
    {
        const int32_t id = object->GetInstanceID();
        queues.ids.Push(&id);
    }
}

// Objects reach the queues in two waves: those the callback picks out while the batch loads, then
// every ID still pending afterwards. An early object that is not yet integrated can therefore be
// queued twice.
void LoadOperation::Perform()
{
    if (s_Services.incrementProceduralLoadCounter)
        s_Services.incrementProceduralLoadCounter();
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    if (manager)
    {
        LoadProgress progress;
        progress.progress = ProgressOutput();
        progress.scale = 0.9f;
        progress.total = static_cast<float>(m_InstanceIDs.size());
        progress.callbacks.set_label(kMemSerialization);
        progress.callbacks.push_back(std::make_pair(&QueueObjectForIntegration, static_cast<void*>(&m_Queues)));
        manager->LoadObjects(m_InstanceIDs.data(), static_cast<int32_t>(m_InstanceIDs.size()), progress, !m_LoadFlag);
        dynamic_array<int32_t> pending(kMemTempAlloc);
        manager->CollectPendingInstanceIDs(pending);
        for (int32_t id : pending)
            m_Queues.ids.Push(&id);
    }
    // The temporary takes over the ID storage and frees it here, rather than when the operation
    // itself is destroyed.
    dynamic_array<int32_t>(GetMemoryLabel()).swap(m_InstanceIDs);
    SetProgress(1.0f);
}

// Called repeatedly, also while Perform is still pushing. True means that the queues were empty
// and no procedural work was left at this moment; whether loading is over is for IntegrateStep to
// decide. A budget of zero or less integrates nothing.
bool LoadOperation::IntegrateTimeSliced(int32_t budgetMilliseconds)
{
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    if (manager && !(m_Queues.ids.IsEmpty() && m_Queues.uploads.IsEmpty()))
    {
        const uint64_t start = PlatformMonotonicTicks();
        const uint64_t budget = budgetMilliseconds > 0 ? static_cast<uint64_t>(budgetMilliseconds) : 0;
        IntegrationQueues::Upload upload;
        while (ElapsedMilliseconds(start) < budget && m_Queues.uploads.Peek(&upload))
        {
            // A fence that has not passed ends the whole slice. The entry stays at the front, and
            // the plain IDs behind it wait as well.
            if (!UploadDone(upload.fence))
                return false;
            bool wouldBlock = false;
            manager->TryIntegrateObject(upload.instanceID, wouldBlock);
            // The loading thread holds the activation lock. Giving up keeps the main thread from
            // stalling, and as the entry was only peeked at, the next slice tries it again.
            if (wouldBlock)
                return false;
            m_Queues.uploads.Pop();
        }
        int32_t id;
        while (ElapsedMilliseconds(start) < budget && m_Queues.ids.Peek(&id))
        {
            bool wouldBlock = false;
            manager->TryIntegrateObject(id, wouldBlock);
            if (wouldBlock)
                return false;
            m_Queues.ids.Pop();
        }
        if (!(m_Queues.ids.IsEmpty() && m_Queues.uploads.IsEmpty()))
            return false;
    }
    return !(s_Services.proceduralHasPendingWork && s_Services.proceduralHasPendingWork());
}

// The streams are closed on the loading thread; the unloading of assets itself is left to
// IntegrateMainThread.
void UnloadUnusedAssetsOperation::Perform()
{
    if (PathNamePersistentManager* manager = GetPathNamePersistentManager())
        manager->UnloadUnusedStreams();
}

void UnloadUnusedAssetsOperation::IntegrateMainThread()
{
    UnloadUnusedAssets(m_Mode != 0);
    SetProgress(1.0f);
}

// The queue takes a reference of its own. The manager is created here if there is none yet.
UnloadUnusedAssetsOperation* CreateUnloadUnusedAssetsOperation(uint8_t mode)
{
    UnloadUnusedAssetsOperation* operation = CreateAsyncOperation<UnloadUnusedAssetsOperation>(kMemDefault, mode);
    PreloadManagerQueueOperation(*GetPreloadManager(), *operation);
    return operation;
}

// ---- PreloadManager ----

class PreloadManager
{
public:
    PreloadManager()
    {
        m_Thread.SetName("OrvixPreload");
        ThreadSetPriority(m_Thread, kThreadPriorityBelowNormal);
    }
    // The thread uses the members below, so it has to end before they are destroyed.
    ~PreloadManager() { StopThread(); }

    static void* ThreadLoop(void* userData);
    void StartThreadIfNeeded(int32_t flags);
    void PerformNext();
    bool IntegrateStep(int32_t flags, int32_t budget);
    void StopThread();
    // Picking moves an operation between the lists under a single hold of the lock, so one in
    // transit is still seen here.
    bool HasPending()
    {
        Mutex::AutoLock lock(m_QueueMutex);
        return !m_Pending.empty() || !m_Integration.empty();
    }

    Thread m_Thread;
    // Signalled once per queued operation, and once more to wake the loop for quitting.
    Semaphore m_Work;
    // Holds the loading thread after an operation that does not let it continue, until that
    // operation's IntegrateMainThread has returned.
    Semaphore m_IntegrationDone;
    // Guards m_Pending and m_Integration. It is not held while an operation performs or
    // integrates.
    Mutex m_QueueMutex;
    dynamic_array<PreloadManagerOperation*> m_Pending{kMemDynamicArray};
    dynamic_array<PreloadManagerOperation*> m_Integration{kMemDynamicArray};
    void* m_Domain = nullptr;
};

namespace
{
PreloadManager* s_PreloadManager = nullptr;
PreloadThreadCallbackList* s_PreloadThreadCallbacks = nullptr;
LoadingUpdateCallbackList* s_LoadingUpdateCallbacks = nullptr;
} // namespace

PreloadThreadCallbackList& GetPreloadThreadCallbacks()
{
    if (!s_PreloadThreadCallbacks)
        s_PreloadThreadCallbacks = OrvixNew<PreloadThreadCallbackList>(kMemPermanent);
    return *s_PreloadThreadCallbacks;
}

LoadingUpdateCallbackList& GetLoadingUpdateCallbacks()
{
    if (!s_LoadingUpdateCallbacks)
        s_LoadingUpdateCallbacks = OrvixNew<LoadingUpdateCallbackList>(kMemPermanent);
    return *s_LoadingUpdateCallbacks;
}

void* PreloadManager::ThreadLoop(void* userData)
{
    PreloadManager& self = *static_cast<PreloadManager*>(userData);
    void* attached = nullptr;
    // The ops may be taken away while the thread runs (clean-up before it stops): it detaches with the
    // ones it attached with.
    const PreloadManagedThreadOps* ops = s_ThreadOps;
    if (ops && ops->attach && self.m_Domain)
        attached = ops->attach(self.m_Domain);
    self.m_Domain = nullptr;
    for (;;)
    {
        self.m_Work.WaitForSignal();
        GetPreloadThreadCallbacks().Invoke();
        // Tested after waking and before picking, so a stop lets the current operation finish but
        // begins no other, even when signals are left over.
        if (self.m_Thread.IsQuitSignalled())
            break;
        self.PerformNext();
        MemoryManagerThreadTempMaintenance();
    }
    if (attached && ops->detach)
        ops->detach(attached);
    return nullptr;
}

// Called at every step, so the thread comes up only once something is queued. Signals given
// earlier stay counted in m_Work. The stopping flag keeps StopThread's own steps from starting the
// thread again.
void PreloadManager::StartThreadIfNeeded(int32_t flags)
{
    if (m_Thread.IsRunning() || (flags & kPreloadStepStopping))
        return;
    {
        Mutex::AutoLock lock(m_QueueMutex);
        if (m_Pending.empty())
            return;
    }
    m_Domain = s_ThreadOps && s_ThreadOps->rootDomain ? s_ThreadOps->rootDomain() : nullptr;
    m_Thread.m_TempMemorySize = 262144;
    ThreadRun(m_Thread, &ThreadLoop, this, 131072, 1);
}

void PreloadManager::PerformNext()
{
    PreloadManagerOperation* operation = nullptr;
    {
        Mutex::AutoLock lock(m_QueueMutex);
        if (m_Pending.empty())
            return;
        size_t best = 0;
        // The strict comparison leaves ties to the operation queued first: priorities 0, 5, 5 pick
        // index 1.
        for (size_t i = 1; i < m_Pending.size(); ++i)
            if (m_Pending[i]->GetPriority() > m_Pending[best]->GetPriority())
                best = i;
        operation = m_Pending[best];
        m_Pending.erase(m_Pending.begin() + best);
        m_Integration.push_back(operation);
    }
    operation->m_PerformStart = PlatformMonotonicTicks();
    operation->Perform();
    operation->m_PerformTime = PlatformMonotonicTicks() - operation->m_PerformStart;
    // Asked before the state is published: once the main thread sees kPreloadPerformed it may
    // complete and release the operation, so this thread must not touch it afterwards.
    const bool mayContinue = operation->LoadingThreadMayContinue();
    operation->m_State.store(kPreloadPerformed, std::memory_order_seq_cst);
    if (!mayContinue)
        m_IntegrationDone.WaitForSignal();
}

// Returns true only if it completed one operation, which tells the caller that the next may be
// tried. Only the front of m_Integration is looked at, so an operation that is not finished or not
// allowed to activate holds back those behind it.
bool PreloadManager::IntegrateStep(int32_t flags, int32_t budget)
{
    StartThreadIfNeeded(flags);
    // Uploads progress while a load waits for its textures.
    if (s_Services.advanceUploads)
        s_Services.advanceUploads();
    if (s_Services.proceduralHasPendingWork && s_Services.proceduralQueueUpdate && s_Services.proceduralHasPendingWork())
        s_Services.proceduralQueueUpdate((flags & kPreloadStepStopping) != 0);

    PreloadManagerOperation* operation = nullptr;
    {
        Mutex::AutoLock lock(m_QueueMutex);
        if (m_Integration.empty())
            return false;
        operation = m_Integration[0];
    }
    // Read before the slice on purpose. If Perform was already over, nothing more can be pushed,
    // so a slice that then returns true has drained everything. Read afterwards, the state could
    // turn to performed after objects were queued behind the slice's back, and they would be
    // missed.
    const int32_t state = operation->m_State.load(std::memory_order_seq_cst);
    const uint64_t sliceStart = PlatformMonotonicTicks();
    const bool integrated = operation->IntegrateTimeSliced(budget);
    operation->m_TimeSlicedTotal += PlatformMonotonicTicks() - sliceStart;
    if (!integrated)
        return false;
    const bool allowed = operation->GetAllowSceneActivation();
    // Stopping or forced steps complete an operation even if its scene activation is held back.
    if (state != kPreloadPerformed || !((flags & (kPreloadStepStopping | kPreloadStepForced)) || allowed))
        return false;

    const uint64_t completionStart = PlatformMonotonicTicks();
    {
        Mutex::AutoLock lock(m_QueueMutex);
        // PerformNext only appends, so the front is still this operation. It leaves the list
        // before its final work, so a step nested in that work would not pick it again.
        m_Integration.erase(m_Integration.begin());
    }
    operation->IntegrateMainThread();
    // Must give the same answer as in PerformNext, or the loading thread would wait without a
    // signal, or a leftover signal would end a later wait too early.
    if (!operation->LoadingThreadMayContinue())
        m_IntegrationDone.Signal();
    const uint64_t now = PlatformMonotonicTicks();
    // In milliseconds: the Perform call, this final completion, the sum of all slices, and the
    // whole span since Perform began.
    operation->ReportLoadTiming(TicksToFloatMilliseconds(operation->m_PerformTime), TicksToFloatMilliseconds(now - completionStart),
        TicksToFloatMilliseconds(operation->m_TimeSlicedTotal), TicksToFloatMilliseconds(now - operation->m_PerformStart));
    // Set before the callbacks so that they see a finished operation. The Release after them gives
    // back the queue's reference and may destroy it.
    operation->m_State.store(kPreloadDone, std::memory_order_seq_cst);
    AsyncOperationInvokeCompletion(*operation);
    operation->Release();
    return true;
}

// Afterwards the manager can be used again: the quit flag is cleared and a later step may start a
// new thread.
void PreloadManager::StopThread()
{
    if (m_Thread.m_Handle != 0)
    {
        // The quit flag goes up before the signal, so the loop finds it set when it wakes.
        ThreadSignalQuit(m_Thread);
        m_Work.Signal();
        // Picked operations are driven to completion while the loop finishes the one it performs.
        for (;;)
        {
            bool listEmpty;
            {
                Mutex::AutoLock lock(m_QueueMutex);
                listEmpty = m_Integration.empty();
            }
            if (listEmpty && !m_Thread.IsRunning())
                break;
            // Simply waiting for the thread could hang, because it may be blocked on
            // m_IntegrationDone, which only these steps signal. INT_MAX lifts the slice limit.
            IntegrateStep(kPreloadStepStopping, INT_MAX);
            ThreadSleep(0.010);
        }
        ThreadWaitForExit(m_Thread, true);
    }
    // Drops the signals of operations that were never picked; a restarted thread would wake for
    // them in vain.
    m_Work.Reset();
    dynamic_array<PreloadManagerOperation*> cancelled(kMemTempAlloc);
    {
        Mutex::AutoLock lock(m_QueueMutex);
        // Taken out under the lock but cancelled outside it, so code run by the cancelling or the
        // release does not hold the queue.
        cancelled.assign(m_Pending.begin(), m_Pending.end());
        dynamic_array<PreloadManagerOperation*>(kMemDynamicArray).swap(m_Pending);
    }
    for (PreloadManagerOperation* operation : cancelled)
    {
        AsyncOperationCancelCompletion(*operation);
        operation->Release();
    }
    m_Domain = nullptr;
    m_Thread.m_QuitSignalled.store(false);
}

PreloadManager* GetPreloadManager()
{
    if (!s_PreloadManager)
        s_PreloadManager = new PreloadManager();
    return s_PreloadManager;
}

PreloadManager* GetPreloadManagerIfExists() { return s_PreloadManager; }

// The reference added here is given back by IntegrateStep on completion or by StopThread on
// cancelling. The thread is not started here; that happens at the next step.
void PreloadManagerQueueOperation(PreloadManager& manager, PreloadManagerOperation& operation)
{
    Mutex::AutoLock lock(manager.m_QueueMutex);
    operation.AddRef();
    manager.m_Pending.push_back(&operation);
    manager.m_Work.Signal();
}

int32_t PreloadBudgetMilliseconds(int32_t priority)
{
    static const int32_t kBudgets[] = {2, 4, 10, 4, 50};
    // A negative priority becomes a huge unsigned index and so gets the default: 2 gives 10 ms, 4
    // gives 50 ms, -1 gives 4 ms.
    const uint32_t index = static_cast<uint32_t>(priority);
    return index < 5 ? kBudgets[index] : 4;
}

void PreloadManagerUpdate(PreloadManager& manager)
{
    bool mustComplete = false;
    {
        Mutex::AutoLock lock(manager.m_QueueMutex);
        for (PreloadManagerOperation* operation : manager.m_Pending)
            mustComplete = operation->MustCompleteNextFrame() || mustComplete;
        for (PreloadManagerOperation* operation : manager.m_Integration)
            mustComplete = operation->MustCompleteNextFrame() || mustComplete;
    }
    if (mustComplete)
    {
        PreloadManagerWaitForAllAndIntegrate(manager);
        return;
    }
    const int32_t budget = PreloadBudgetMilliseconds(manager.m_Thread.m_Priority);
    const uint64_t start = PlatformMonotonicTicks();
    // Further operations are tried only while each step completes one, with what is left of the
    // budget: at 10 ms, a first step of 6 ms leaves 4 for the next.
    if (manager.IntegrateStep(0, budget))
        for (;;)
        {
            const int64_t remaining = static_cast<int64_t>(budget) - static_cast<int64_t>(ElapsedMilliseconds(start));
            if (remaining <= 0 || !manager.IntegrateStep(0, static_cast<int32_t>(remaining)))
                break;
        }
    GetLoadingUpdateCallbacks().Invoke(0);
}

// Blocks the caller until both lists are empty, with the loading thread raised to high priority
// meanwhile. The callbacks get 1 while work remains and 0 on the last round; with nothing pending
// they are not called.
void PreloadManagerWaitForAllAndIntegrate(PreloadManager& manager)
{
    const int32_t priority = manager.m_Thread.m_Priority;
    ThreadSetPriority(manager.m_Thread, kThreadPriorityHigh);
    while (manager.HasPending())
    {
        // Forced, since an operation with its activation held back would otherwise keep this loop
        // going forever.
        manager.IntegrateStep(kPreloadStepForced, 16);
        ThreadSleep(0.010);
        ThreadSleep(0.001);
        GetLoadingUpdateCallbacks().Invoke(manager.HasPending() ? 1 : 0);
    }
    ThreadSetPriority(manager.m_Thread, priority);
}

bool PreloadManagerIntegrateStep(PreloadManager& manager, int32_t flags, int32_t budgetMilliseconds) { return manager.IntegrateStep(flags, budgetMilliseconds); }
bool PreloadManagerHasPending(PreloadManager& manager) { return manager.HasPending(); }
int32_t PreloadManagerGetThreadPriority(PreloadManager& manager) { return manager.m_Thread.m_Priority; }
void PreloadManagerSetThreadPriority(PreloadManager& manager, int32_t priority) { ThreadSetPriority(manager.m_Thread, priority); }
bool PreloadManagerIsThreadRunning(PreloadManager& manager) { return manager.m_Thread.IsRunning(); }

void StopPreloadManager()
{
    if (s_PreloadManager)
        s_PreloadManager->StopThread();
}

void DestroyPreloadManager()
{
    if (!s_PreloadManager)
        return;
    // The destructor still completes picked operations. The pointer is cleared only afterwards, so
    // a GetPreloadManager call made by that work finds this manager and does not create a second
    // one.
    delete s_PreloadManager;
    s_PreloadManager = nullptr;
}
