#pragma once
// Queued events and the blocks that carry them. The producer collects serialised events into at most four
// blocks, decides when a block is complete, writes blocks to the archive and hands every completed block
// to its listener (the dispatcher). All block work runs as jobs on the handler's scheduler thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

namespace OrvixEngine
{
namespace CloudWebService
{
class EventBlockProducer;

typedef void (*CloudJobFunction)(void* data);

class ICloudJobScheduler
{
public:
    virtual bool Initialize() = 0;
    virtual bool Shutdown() = 0;
    // Jobs run one at a time in the order scheduled. A job still queued at shutdown never runs; its
    // abandon function (when given) frees the data instead.
    virtual bool ScheduleJob(CloudJobFunction function, void* data, CloudJobFunction abandon = nullptr) = 0;
    virtual ~ICloudJobScheduler() = default;
};

enum CloudEventKind : uint32_t
{
    kCloudEventPlain = 0,
    kCloudEventPlainVersioned = 1,
    kCloudEventNewProtocol = 2,
    kCloudEventAlone = 3, // sent on its own to its destination
};

class CloudEventRecord
{
public:
    static CloudEventRecord* Create();
    void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    // "3|destination" for kind 3, "2" for kind 2, empty for the plain kinds.
    CoreString GroupKey() const;

    CoreString text{kMemCloudService};
    CoreString destination{kMemCloudService};
    uint32_t flags = 0;
    EventBlockProducer* owner = nullptr;
    uint32_t kind = kCloudEventPlain;
    std::atomic<int32_t> refCount{1};
};

struct EventBlock
{
    EventBlock() = default;
    ~EventBlock() { Reset(); }
    EventBlock(const EventBlock&) = delete;
    EventBlock& operator=(const EventBlock&) = delete;

    // Releases the events and clears everything but the archive path, the owner and the index.
    void Reset();
    // Time-out identity: the index in the low 16 bits, the creation second in the high 32.
    uint64_t TimeoutIdentity() const { return (static_cast<uint64_t>(created) << 32) | index; }
    // Gives the block its id (creation second x 100000 + the process-wide creation counter) when it has none.
    void AssignId();
    // Removes the first count events, releasing them.
    void RemoveFront(size_t count);

    CoreString archivePath{kMemCloudService};
    CoreString folderName{kMemCloudService};
    EventBlockProducer* owner = nullptr;
    CoreString groupKey{kMemCloudService};
    CoreString sessionHeader{kMemCloudService};
    dynamic_array<CloudEventRecord*> events{kMemCloudService};
    bool inUse = false;
    bool dirty = false;
    bool headerDirty = false;
    bool heldByDispatcher = false;
    bool waiting = false;
    // Raised by the main thread's time-out check while the worker may be completing the block.
    std::atomic<bool> timedOut{false};
    uint64_t id = 0;
    uint16_t index = 0;
    uint32_t created = 0;
    uint16_t counter = 0;
    // Deletion diagnosis: folder in use, "e" deleted, "e" locked, "s" deleted, "s" locked.
    uint8_t folderInUse = 0, eventsDeleted = 0, eventsLocked = 0, headerDeleted = 0, headerLocked = 0;
};

class IDataProducerListener
{
public:
    // The block's first event asked for an immediate archive write: its folder exists, it is still filling.
    virtual void OnBlockStarted(EventBlock& block) = 0;
    // The block is complete: the listener takes it (setting heldByDispatcher) or leaves it to be reset.
    virtual void OnBlockReady(EventBlock& block) = 0;
    virtual ~IDataProducerListener() = default;
};

class EventBlockProducer
{
public:
    enum State : int32_t { kUninitialized = 0, kRunning = 1, kPaused = 2, kStopped = 3 };
    enum : uint32_t { kBlockCount = 4, kNoBlock = 4 };

    EventBlockProducer();
    ~EventBlockProducer();

    bool Initialize(const char* archivePath, ICloudJobScheduler* scheduler);
    bool Start(const CoreString& sessionHeader, uint32_t maxEventsPerBlock, uint32_t blockTimeout);
    bool Pause(bool flushNow);
    bool Stop();
    bool Shutdown();
    // Takes a reference on the record and queues its addition; false (the caller keeps its reference)
    // unless running or paused.
    bool QueueEvent(CloudEventRecord* record);
    bool ScheduleFlush();
    // Per-frame, main thread: completes a block that has waited for its time-out.
    void CheckTimeout();
    void SetListener(IDataProducerListener* listener) { m_Listener = listener; }

    State GetState() const { return m_State.load(std::memory_order_acquire); }
    EventBlock& GetBlock(uint32_t index) { return m_Blocks[index]; }
    uint32_t GetCurrentBlock() const { return m_Current.load(std::memory_order_acquire); }

private:
    static void AddEventJob(void* data);
    static void AbandonAddEventJob(void* data);
    static void FlushJob(void* data);
    static void TimeoutJob(void* data);
    void AddEvent(CloudEventRecord* record);
    EventBlock* OpenBlock();
    void CompleteBlock(EventBlock& block);
    bool Active() const
    {
        const State s = GetState();
        return s == kRunning || s == kPaused;
    }

    std::atomic<State> m_State{kUninitialized};
    uint32_t m_MaxEventsPerBlock = 0;
    uint32_t m_BlockTimeout = 0;
    CoreString m_SessionHeader{kMemCloudService};
    std::mutex m_Mutex;
    ICloudJobScheduler* m_Scheduler = nullptr;
    IDataProducerListener* m_Listener = nullptr;
    EventBlock m_Blocks[kBlockCount];
    std::atomic<uint32_t> m_Current{kNoBlock};
    std::atomic<int32_t> m_PendingJobs{0};
    std::atomic<int32_t> m_TimeoutArmed{0};
    std::atomic<uint64_t> m_ArmedIdentity{0};
    uint64_t m_SeenIdentity = 0;
    uint32_t m_SeenSince = 0;
};

// The archive: one folder per block, named "<id>.<xxh32 of the session header>", holding "e" (events, one
// line each, "(flags)" in front of non-zero flags), "s" (session header), "g" (group key) and "d" (the
// block was delivered but its folder could not be removed).
namespace Archive
{
enum : uint64_t
{
    // Bounds for reading a folder back: a longer "e" file or line is damage, not events.
    kMaxEventsFileSize = 16u << 20,
    kMaxEventLineLength = 1u << 20,
    kMaxHeaderFileSize = 1u << 20,
};
uint32_t HeaderHash(const CoreString& sessionHeader);
bool ArchiveBlock(EventBlock& block);
bool RewriteEvents(EventBlock& block);
// The id comes from the name's leading digits; refuses (with a logged error) an "e" file past the bounds above.
bool RestoreBlock(EventBlock& block, const CoreString& folderName, char* buffer, uint32_t bufferSize);
bool HasDeliveredMark(const EventBlock& block, const CoreString& folderName);
bool MarkDelivered(const EventBlock& block, const CoreString& folderName);
bool DeleteBlockFolder(EventBlock& block, const CoreString& folderName);
// The creation id the folder name starts with (0 when it does not start with digits).
uint64_t FolderId(const CoreString& folderName);
} // namespace Archive
} // namespace CloudWebService
} // namespace OrvixEngine
