#include "Runtime/Objects/GameObjects/DelayedCallManager.h"

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"

namespace
{
const DelayedCallTimeSource* s_Time = nullptr;
// How many ring calls ahead a pass asks for an entry's memory, then for what the entry says its call reads
// (read from the entry, which has arrived by then). A call takes some nanoseconds, memory from the shared
// cache several tens.
constexpr uint64_t kFetchEntryAhead = 16;
constexpr uint64_t kFetchTouchesAhead = 8;

double ActiveTime() { return s_Time && s_Time->activeTime ? s_Time->activeTime() : 0.0; }
double FixedTime() { return s_Time && s_Time->fixedTime ? s_Time->fixedTime() : 0.0; }
double FrameTime() { return s_Time && s_Time->frameTime ? s_Time->frameTime() : 0.0; }
int32_t FrameCount() { return s_Time && s_Time->frameCount ? s_Time->frameCount() : 0; }
} // namespace

void SetDelayedCallTimeSource(const DelayedCallTimeSource* source) { s_Time = source; }

// The calls in one list ordered by time, equal times in insertion order, with an index from each time to
// its last call, so that an insertion goes after the equal range without a search when it belongs at the
// end (most do: a continuation is due no earlier than the last one) and after one lookup otherwise.
// Removal is an unlink and the walk follows one pointer; nodes come from chunks the queue keeps, so a
// steady queue allocates nothing.
// Beside the list, a ring of next-frame calls in their callers' entries (a coroutine that yielded null): they
// are scheduled in order of time and frame, so the ring needs no index and a pass reads it front to back.
// A call joins it only when neither its time nor its frame is below the ring's last; the pass and the walks
// of a cancel or a clearing take the list's and the ring's calls merged by time, then scheduling sequence,
// which is the one order of a single queue.
// The ring's calls come in runs that share time, frame and pass and whose scheduling sequences count up with
// their positions: a run holds these once, for all its calls, so a pass checks them once a run and a call
// scheduled again writes none of them.
struct DelayedCallManager::Queue
{
    typedef DelayedCallEntry Node;
    typedef std::map<double, Node*, std::less<double>, LabelledAllocator<std::pair<const double, Node*>, kMemManager>> LastOfTime;
    static constexpr size_t kChunkNodes = 256;

    Node* head = nullptr;
    Node* tail = nullptr;
    // The entry the pass looks at next; kept valid when entries are removed during a pass.
    Node* next = nullptr;
    size_t count = 0;
    LastOfTime lastOfTime;
    // The index value of the tail's time (the index's last entry), or null when the queue is empty.
    Node** lastSlot = nullptr;
    Node* freeNodes = nullptr;
    std::vector<Node*, LabelledAllocator<Node*, kMemManager>> chunks;

    // The last scheduling sequence is sequenceOffset + ringWrite: a ring push takes the next sequence as it takes
    // the next position, so it moves both by storing one, and a list call adds to the offset.
    uint64_t sequenceOffset = 0;
    uint64_t Sequence() const { return sequenceOffset + ringWrite; }
    // The ring: positions count up for ever; a slot is position & ringMask, null once its call was removed.
    // Its calls are those between the read and write positions but the removed ones (ringHoles). A pass's
    // pop and push touch no count of their own: each member a step stores is one the next step loads, and
    // a store the next step waits for costs more than the step's other work.
    Node** ring = nullptr;
    uint64_t ringMask = 0, ringCapacity = 0;
    uint64_t ringRead = 0, ringWrite = 0;
    uint64_t ringHoles = 0;
    // The runs, by start position, in a ring of their own: a run's calls are those from its start to the next
    // run's (the write position for the last). An empty one (its successor starts where it does) is harmless.
    struct Run
    {
        uint64_t start;
        uint64_t firstSequence; // the call at start's; the one at position p has firstSequence + (p - start)
        double time;
        int32_t frame;
        int32_t createdInUpdate;
    };
    Run* runs = nullptr;
    uint64_t runMask = 0, runCapacity = 0;
    uint64_t runRead = 0, runWrite = 0;
    // Moves on whenever anything but a pass's own pop and push of a ring call changes the ring, the list, the
    // sequence or the pass cursor, so that the pass may keep them in registers across a callback that left
    // it alone.
    uint64_t epoch = 0;

    ~Queue()
    {
        for (Node* chunk : chunks)
            FreeWithLabel(chunk, kMemManager);
        if (ring)
            FreeWithLabel(ring, kMemManager);
        if (runs)
            FreeWithLabel(runs, kMemManager);
    }

    // False when the call (time, frame and pass filled in) would break the ring's order; the caller then links
    // it into the list. Values are read into locals first: stores through the node could alias the members.
    bool PushRing(Node* node, double time, int32_t frame)
    {
        ++epoch;
        const uint64_t write = ringWrite;
        uint64_t read = ringRead;
        if (write - read == ringHoles) [[unlikely]]
        {
            // No call left: the ring starts again at the write position, under no order.
            if (time != time) // the list makes it never due
                return false;
            ringRead = read = write;
            ringHoles = 0;
            runRead = runWrite;
        }
        else if (!(time >= LastRun().time) || frame < LastRun().frame)
            return false;
        if (write - read >= ringCapacity) [[unlikely]]
            return PushRingGrown(node, time, frame);
        const uint64_t order = sequenceOffset + write + 1;
        AppendToRun(write, order, time, frame, node->call.createdInUpdate);
        ring[write & ringMask] = node;
        ringWrite = write + 1;
        node->inFrameRing = true;
        node->linked = true;
        node->call.sequence = order;
        return true;
    }
    const Run& LastRun() const { return runs[(runWrite - 1) & runMask]; }
    const Run& FrontRun() const { return runs[runRead & runMask]; }
    // The call at `position` with this order, time, frame and pass joins the last run, or starts one. Changes no
    // epoch: a pass's own push calls it.
    void AppendToRun(uint64_t position, uint64_t order, double time, int32_t frame, int32_t createdInUpdate)
    {
        if (runWrite != runRead)
        {
            const Run& last = LastRun();
            if (last.time == time && last.frame == frame && last.createdInUpdate == createdInUpdate && last.firstSequence + (position - last.start) == order)
                return;
        }
        if (runWrite - runRead >= runCapacity) [[unlikely]]
            GrowRuns();
        runs[runWrite & runMask] = Run{position, order, time, frame, createdInUpdate};
        ++runWrite;
    }
    __attribute__((noinline)) void GrowRuns()
    {
        const uint64_t capacity = runCapacity ? runCapacity * 2 : 16;
        Run* grown = static_cast<Run*>(AllocateWithLabel(sizeof(Run) * capacity, 16, kMemManager, kAllocateOptionNone, __FILE__, __LINE__));
        for (uint64_t i = runRead; i < runWrite; ++i)
            grown[i & (capacity - 1)] = runs[i & runMask];
        if (runs)
            FreeWithLabel(runs, kMemManager);
        runs = grown;
        runMask = capacity - 1;
        runCapacity = capacity;
    }
    // Runs the read position has left behind go.
    void DropPassedRuns()
    {
        while (runWrite - runRead > 1 && runs[(runRead + 1) & runMask].start <= ringRead)
            ++runRead;
    }
    // The run of a position the ring holds, among the runs [first, last) of `table`.
    static const Run& RunAt(const Run* table, uint64_t mask, uint64_t first, uint64_t last, uint64_t position)
    {
        // The last run that starts at or before the position.
        while (last - first > 1)
        {
            const uint64_t middle = first + (last - first) / 2;
            if (table[middle & mask].start <= position)
                first = middle;
            else
                last = middle;
        }
        return table[first & mask];
    }
    const Run& RunAt(uint64_t position) const { return RunAt(runs, runMask, runRead, runWrite, position); }
    // Whether the ring's call at `position`, of run `run`, comes before the list's `node`.
    static bool RingBefore(const Run& run, uint64_t position, const Node* node)
    {
        return run.time < node->call.time || (run.time == node->call.time && run.firstSequence + (position - run.start) < node->call.sequence);
    }
    // Out of line, so that a push that fits saves no registers.
    __attribute__((noinline)) bool PushRingGrown(Node* node, double time, int32_t frame)
    {
        GrowRing();
        return PushRing(node, time, frame);
    }
    void GrowRing()
    {
        ++epoch;
        const uint64_t capacity = ringCapacity ? ringCapacity * 2 : 256;
        Node** grown = static_cast<Node**>(AllocateWithLabel(sizeof(Node*) * capacity, 16, kMemManager, kAllocateOptionNone, __FILE__, __LINE__));
        for (uint64_t position = ringRead; position < ringWrite; ++position)
            grown[position & (capacity - 1)] = ring[position & ringMask];
        if (ring)
            FreeWithLabel(ring, kMemManager);
        ring = grown;
        ringMask = capacity - 1;
        ringCapacity = capacity;
    }
    // The ring's first call, the read position advanced past removed ones, or null.
    Node* RingFront()
    {
        for (; ringRead < ringWrite; ++ringRead)
        {
            if (Node* node = ring[ringRead & ringMask])
            {
                DropPassedRuns();
                return node;
            }
            --ringHoles;
        }
        return nullptr;
    }
    // The ring's first call from `position` on (advanced past removed ones), or null.
    Node* RingAt(uint64_t& position) const
    {
        for (; position < ringWrite; ++position)
            if (Node* node = ring[position & ringMask])
                return node;
        return nullptr;
    }
    // The next call of a merged walk from the list entry `it` and the ring position, advancing past it: a call
    // from the ring was at position - 1 then.
    Node* NextMerged(Node*& it, uint64_t& position) const
    {
        Node* fromRing = RingAt(position);
        if (it != nullptr && (fromRing == nullptr || !RingBefore(RunAt(position), position, it)))
        {
            Node* node = it;
            it = it->next;
            return node;
        }
        if (fromRing != nullptr)
            ++position;
        return fromRing;
    }
    // The ring's call at `position`: the walks that find a call know its position, so the ring's entries need not.
    void EraseFromRing(Node* node, uint64_t position)
    {
        ++epoch;
        ring[position & ringMask] = nullptr;
        node->inFrameRing = false;
        ++ringHoles;
        FreeNode(node);
    }
    size_t RingCount() const { return ringWrite - ringRead - ringHoles; }
    size_t Count() const { return count + RingCount(); }

    Node* NewNode()
    {
        if (freeNodes == nullptr)
        {
            Node* chunk = static_cast<Node*>(AllocateWithLabel(sizeof(Node) * kChunkNodes, alignof(Node) > 16 ? alignof(Node) : 16, kMemManager,
                kAllocateOptionNone, __FILE__, __LINE__));
            chunks.push_back(chunk);
            for (size_t i = kChunkNodes; i-- > 0;)
            {
                // A chunk is raw memory: scheduling compares the kept object's ID before it first sets one.
                chunk[i].resolvedStamp = kNeverResolved;
                chunk[i].resolvedID = 0;
                chunk[i].next = freeNodes;
                freeNodes = &chunk[i];
            }
        }
        Node* node = freeNodes;
        freeNodes = node->next;
        node->lent = false;
        node->inFrameRing = false;
        return node;
    }
    void FreeNode(Node* node)
    {
        if (node->lent)
        {
            node->linked = false;
            return;
        }
        node->next = freeNodes;
        freeNodes = node;
    }

    // Links a node whose call is filled in. The caller fills the node itself rather than copying a call
    // built beside it: a call written field by field and read back whole stalls the store buffer. Most
    // calls join the end of the tail's equal range (a continuation is due when the last one is).
    void Link(Node* node)
    {
        ++epoch;
        node->linked = true;
        node->inFrameRing = false;
        node->call.sequence = ++sequenceOffset + ringWrite;
        // A time that is not a number never comes due; ordering needs it to compare.
        if (node->call.time != node->call.time)
            node->call.time = std::numeric_limits<double>::infinity();
        if (tail != nullptr && tail->call.time == node->call.time)
        {
            node->previous = tail;
            node->next = nullptr;
            tail->next = node;
            tail = node;
            ++count;
            *lastSlot = node;
            return;
        }
        LinkAnywhere(node);
    }
    void RefreshLastSlot() { lastSlot = lastOfTime.empty() ? nullptr : &std::prev(lastOfTime.end())->second; }
    __attribute__((noinline)) void LinkAnywhere(Node* node)
    {
        const double time = node->call.time;
        Node* after = nullptr;
        // The index entry of `after`'s time; the tail's is the index's last.
        LastOfTime::iterator afterEntry = lastOfTime.end();
        if (tail == nullptr || tail->call.time <= time)
        {
            after = tail;
            if (after)
                afterEntry = std::prev(lastOfTime.end());
        }
        else
        {
            LastOfTime::iterator above = lastOfTime.upper_bound(time);
            if (above != lastOfTime.begin())
            {
                afterEntry = std::prev(above);
                after = afterEntry->second;
            }
        }
        node->previous = after;
        node->next = after ? after->next : head;
        if (node->next)
            node->next->previous = node;
        else
            tail = node;
        if (after)
            after->next = node;
        else
            head = node;
        ++count;
        if (after && after->call.time == time)
            afterEntry->second = node;
        else
            lastOfTime.emplace_hint(after ? std::next(afterEntry) : lastOfTime.begin(), time, node);
        RefreshLastSlot();
    }

    // Every removal goes through here so the pass cursor stays valid; returns the entry that followed. A call
    // of the ring is at ringPosition.
    inline __attribute__((always_inline)) Node* Erase(Node* node, uint64_t ringPosition = 0)
    {
        if (node->inFrameRing)
        {
            EraseFromRing(node, ringPosition);
            return nullptr;
        }
        ++epoch;
        Node* following = node->next;
        if (node == next)
            next = following;
        const double time = node->call.time;
        // The pass removes from the front: the head's time is the index's first.
        LastOfTime::iterator last = node == head ? lastOfTime.begin() : lastOfTime.find(time);
        if (last->second == node)
        {
            if (node->previous && node->previous->call.time == time)
                last->second = node->previous;
            else
            {
                lastOfTime.erase(last);
                RefreshLastSlot();
            }
        }
        if (node->previous)
            node->previous->next = following;
        else
            head = following;
        if (following)
            following->previous = node->previous;
        else
            tail = node->previous;
        --count;
        FreeNode(node);
        return following;
    }
};

namespace
{
// The entry's object: the last answer while no object has left the registry since, else the registry's,
// kept for the next time (the count is read before the lookup, so a removal meanwhile moves it). The kept
// answer is for the call's object: whoever gives the call another object drops it (SetCallObject).
inline __attribute__((always_inline)) Object* ResolveObject(DelayedCallEntry& entry)
{
    const uint64_t removals = ObjectRegistryRemovalCount();
    if (entry.resolvedStamp == removals) [[likely]]
        return entry.resolved;
    const int32_t id = entry.call.objectInstanceID;
    Object* object = FindRegisteredObject(id);
    if (object != nullptr)
    {
        entry.resolved = object;
        entry.resolvedID = id;
        entry.resolvedStamp = removals;
    }
    return object;
}
// Every write of a call's object goes through here.
inline __attribute__((always_inline)) void SetCallObject(DelayedCallEntry& entry, int32_t instanceID)
{
    entry.call.objectInstanceID = instanceID;
    if (entry.resolvedID != instanceID)
        entry.resolvedStamp = kNeverResolved;
}
} // namespace

DelayedCallManager::DelayedCallManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Queue(OrvixNew<Queue>(kMemManager)), m_UpdateCount(0), m_PassClocks{}, m_PassDepth(0)
{
}

DelayedCallManager::~DelayedCallManager() { OrvixDelete(m_Queue, kMemManager); }

void DelayedCallManager::ReleaseBeforeDestroy()
{
    ClearAll();
    Super::ReleaseBeforeDestroy();
}

DelayedCallManager::Clocks DelayedCallManager::CurrentClocks() { return {ActiveTime(), FixedTime(), FrameTime(), FrameCount()}; }

inline __attribute__((always_inline)) void DelayedCallManager::Schedule(DelayedCallEntry* node, const Clocks& clocks, DelayedCallFunction callback,
    int32_t instanceID, float delay, void* userData, float repeatRate, DelayedCallCleanupFunction cleanup, int32_t mode)
{
    double base = (mode & kRunAfterFixedUpdate) ? clocks.fixed : DBL_MAX;
    if (mode & kRunDynamicFrameRate)
        base = std::min(base, clocks.frame);
    if ((mode & (kRunAfterFixedUpdate | kRunDynamicFrameRate)) == 0)
        base = clocks.active;
    DelayedCall& call = node->call;
    call.time = static_cast<double>(delay) + base;
    call.frame = (mode & kWaitForNextFrame) ? clocks.frameCount + 1 : -1;
    call.repeatRate = repeatRate;
    call.repeat = repeatRate != 0.0f;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    SetCallObject(*node, instanceID);
    call.mode = mode;
    call.createdInUpdate = m_UpdateCount;
    m_Queue->Link(node);
}

const DelayedCall* DelayedCallManager::CallDelayed(DelayedCallFunction callback, int32_t instanceID, float delay, void* userData, float repeatRate,
    DelayedCallCleanupFunction cleanup, int32_t mode)
{
    const Clocks clocks = m_PassDepth > 0 ? m_PassClocks : CurrentClocks();
    DelayedCallEntry* node = m_Queue->NewNode();
    Schedule(node, clocks, callback, instanceID, delay, userData, repeatRate, cleanup, mode);
    return &node->call;
}

// Inside a pass (where continuations are scheduled) with a free entry the call takes no other call.
void DelayedCallManager::CallDelayedWithEntry(DelayedCallEntry& entry, DelayedCallFunction callback, int32_t instanceID, float delay, void* userData,
    DelayedCallCleanupFunction cleanup, int32_t mode)
{
    if (m_PassDepth <= 0 || (entry.lent && entry.linked)) [[unlikely]]
    {
        CallDelayedWithEntryFallback(entry, callback, instanceID, delay, userData, cleanup, mode);
        return;
    }
    entry.lent = true;
    Schedule(&entry, m_PassClocks, callback, instanceID, delay, userData, 0.0f, cleanup, mode);
}

bool DelayedCallManager::CallNextFrameWithEntry(DelayedCallEntry& entry, DelayedCallFunction callback, int32_t instanceID, void* userData,
    DelayedCallCleanupFunction cleanup)
{
    if (entry.lent && entry.linked) [[unlikely]]
        return false;
    entry.lent = true;
    DelayedCall& call = entry.call;
    // Schedule's time for these modes: the frame clock (a delay of 0 changes no comparison).
    const double time = m_PassClocks.frame;
    const int32_t frame = m_PassClocks.frameCount + 1;
    call.time = time;
    call.frame = frame;
    call.repeatRate = 0.0f;
    call.repeat = false;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    SetCallObject(entry, instanceID);
    call.mode = kRunDynamicFrameRate | kWaitForNextFrame;
    call.createdInUpdate = m_UpdateCount;
    if (!m_Queue->PushRing(&entry, time, frame)) [[unlikely]]
        LinkNextFrame(entry);
    return true;
}

void DelayedCallManager::LinkNextFrame(DelayedCallEntry& entry) { m_Queue->Link(&entry); }

// The pass's entry, just run, again: the function, object, user data and clean-up stay as they are.
inline __attribute__((always_inline)) void DelayedCallManager::ScheduleAgainNextFrame(DelayedCallEntry& entry)
{
    DelayedCall& call = entry.call;
    const double time = m_PassClocks.frame;
    const int32_t frame = m_PassClocks.frameCount + 1;
    call.time = time;
    call.frame = frame;
    call.repeatRate = 0.0f;
    call.repeat = false;
    call.mode = kRunDynamicFrameRate | kWaitForNextFrame;
    call.createdInUpdate = m_UpdateCount;
    if (!m_Queue->PushRing(&entry, time, frame)) [[unlikely]]
        LinkNextFrame(entry);
}

void DelayedCallManager::CallDelayedWithEntryFallback(DelayedCallEntry& entry, DelayedCallFunction callback, int32_t instanceID, float delay,
    void* userData, DelayedCallCleanupFunction cleanup, int32_t mode)
{
    if (entry.lent && entry.linked)
    {
        CallDelayed(callback, instanceID, delay, userData, 0.0f, cleanup, mode);
        return;
    }
    entry.lent = true;
    const Clocks clocks = m_PassDepth > 0 ? m_PassClocks : CurrentClocks();
    Schedule(&entry, clocks, callback, instanceID, delay, userData, 0.0f, cleanup, mode);
}

// Runs the ring's calls from `node`, the front of the ring's front run, which the caller found due and before
// the list's `listNext`: the run's calls up to the next run, or to the first call scheduled after `listNext` when
// that has the run's time. While a callback leaves the queue's epoch alone, the ring's slots and the pass's values
// stay in locals, and the ring's positions, which the queue's members hold as they change (so that a callback
// always finds the queue as it stands), are read back from there rather than kept across the call.
inline __attribute__((always_inline)) void DelayedCallManager::RunRing(DelayedCallEntry* node, const DelayedCallEntry* listNext, double againTime,
    int32_t againFrame)
{
    Queue& q = *m_Queue;
    const int32_t updateCount = m_UpdateCount;
    Queue::Node** const slots = q.ring;
    const uint64_t mask = q.ringMask;
    uint64_t read = q.ringRead, write = q.ringWrite;
    const Queue::Run& run = q.FrontRun();
    uint64_t end = q.runWrite - q.runRead > 1 ? q.runs[(q.runRead + 1) & q.runMask].start : write;
    if (listNext != nullptr && !(run.time < listNext->call.time))
        end = std::min(end, run.start + (listNext->call.sequence - run.firstSequence));
    // The pass's pushes share one time, frame and pass: when the first keeps the ring's order, so do the others,
    // and they make one run, which starts here. A step pushes back at most the call it took, so the ring cannot
    // fill, and the ring it pushes to holds at least the calls it had, so PushRing's empty-ring start would only
    // skip holes the pass skips anyway. Pushes that would break the order each take PushRing's way: their run
    // compares with an epoch the queue never reaches.
    const bool ordered = againTime >= q.LastRun().time && againFrame >= q.LastRun().frame;
    if (ordered)
        q.AppendToRun(write, q.Sequence() + 1, againTime, againFrame, updateCount);
    const uint64_t epoch = ordered ? q.epoch : q.epoch - 1;
    for (;;)
    {
        // Slots before the read position are never looked at again; ring entries are all lent. An entry the
        // queue no longer holds keeps inFrameRing, which only a held one's tells anything.
        q.ringRead = ++read;
        node->linked = false;
        // Asking for memory never faults, so any slot will do here: one past the ring's calls names a stale entry
        // or none, and costs only a wasted fetch.
        {
            // The two lines that hold what the pass reads of the entry; a lent entry's record keeps what its
            // callback reads there too.
            // As an integer: the slot may hold none or a marker, and pointer arithmetic on those is undefined.
            const uintptr_t far = reinterpret_cast<uintptr_t>(slots[(read + kFetchEntryAhead) & mask]);
            __builtin_prefetch(reinterpret_cast<const void*>(far));
            __builtin_prefetch(reinterpret_cast<const void*>(far + 64));
        }
        // Reading what the entry says it touches needs an entry the ring holds: those from the write position
        // on may be gone.
        if (read + kFetchTouchesAhead < write) [[likely]]
            if (const DelayedCallEntry* ahead = slots[(read + kFetchTouchesAhead) & mask])
            {
                __builtin_prefetch(ahead->touches[0]);
                __builtin_prefetch(ahead->touches[1]);
            }
        Object* object = ResolveObject(*node);
        const DelayedCallFunction callback = node->call.callback;
        const DelayedCallCleanupFunction cleanup = node->call.cleanup;
        void* const userData = node->call.userData;
        if (object == nullptr) [[unlikely]]
        {
            if (cleanup)
                cleanup(userData);
            return;
        }
        s_RunningEntry = node;
        const int32_t result = callback(object, userData);
        if (q.epoch != epoch) [[unlikely]]
        {
            if (result == kDelayedCallAgainNextFrame)
            {
                // A call from the ring has the next-frame mode and no repeat already.
                node->call.time = againTime;
                node->call.frame = againFrame;
                node->call.createdInUpdate = m_UpdateCount;
                if (!q.PushRing(node, againTime, againFrame))
                    LinkNextFrame(*node);
            }
            else if (result == 1 && cleanup)
                cleanup(userData);
            return;
        }
        if (result == kDelayedCallAgainNextFrame) [[likely]]
        {
            // Only the call's due time, frame, pass and sequence change, and the run holds them; the sequence
            // moves with the write position.
            write = q.ringWrite;
            slots[write & mask] = node;
            q.ringWrite = ++write;
            node->linked = true;
        }
        else
        {
            if (result == 1 && cleanup)
                cleanup(userData);
            if (q.epoch != epoch)
                return;
            write = q.ringWrite;
        }
        read = q.ringRead;
        if (read == end)
            return;
        node = slots[read & mask];
        if (node == nullptr)
            return;
    }
}

void DelayedCallManager::Update(int32_t modeMask)
{
    const Clocks outer = m_PassClocks;
    DelayedCallManager* const outerPass = s_RunningPass;
    const DelayedCallEntry* const outerEntry = s_RunningEntry;
    s_RunningPass = this;
    m_PassClocks = CurrentClocks();
    const double now = m_PassClocks.active;
    const int32_t frameCount = m_PassClocks.frameCount;
    ++m_PassDepth;
    ++m_UpdateCount;
    Queue& q = *m_Queue;
    // The ring's calls share one mode. Its order is that of their times, frames and passes, so the first call
    // it cannot run now ends its part of the pass.
    const bool ringRuns = (modeMask & (kRunDynamicFrameRate | kWaitForNextFrame)) != 0;
    // What ScheduleAgainNextFrame gives a call; a nested pass puts these clocks back when it ends.
    const double againTime = m_PassClocks.frame;
    const int32_t againFrame = frameCount + 1;
    q.next = q.head;
    for (;;)
    {
        Queue::Node* it = q.next;
        if (it != nullptr && !(it->call.time <= now))
            it = nullptr;
        if (ringRuns)
            if (Queue::Node* node = q.RingFront())
            {
                const Queue::Run& run = q.FrontRun();
                if (run.time <= now && frameCount >= run.frame && run.createdInUpdate != m_UpdateCount &&
                    (it == nullptr || Queue::RingBefore(run, q.ringRead, it)))
                {
                    RunRing(node, it, againTime, againFrame);
                    continue;
                }
            }
        if (it == nullptr)
            break;
        q.next = it->next;
        const DelayedCall& call = it->call;
        if ((call.mode & modeMask) != 0 && call.createdInUpdate != m_UpdateCount && frameCount >= call.frame)
        {
            Object* object = ResolveObject(*it);
            if (object && call.repeat)
            {
                Queue::Node* again = q.NewNode();
                again->call = call;
                // The node's kept answer may be for the object of the call it held before.
                again->resolvedStamp = kNeverResolved;
                again->call.time += call.repeatRate;
                if (call.mode & kWaitForNextFrame)
                    again->call.frame = frameCount + 1;
                q.Link(again);
                const DelayedCallFunction callback = call.callback;
                void* const userData = call.userData;
                q.Erase(it);
                s_RunningEntry = nullptr;
                callback(object, userData);
            }
            else
            {
                // The entry may be scheduled again by its own callback once it is unlinked.
                const DelayedCallFunction callback = call.callback;
                const DelayedCallCleanupFunction cleanup = call.cleanup;
                void* const userData = call.userData;
                const bool lent = it->lent;
                q.Erase(it);
                if (object == nullptr)
                {
                    if (cleanup)
                        cleanup(userData);
                    continue;
                }
                // A lent entry is the caller's still; one of the queue's own is back on its free list, and its
                // callback cannot name it.
                s_RunningEntry = lent ? it : nullptr;
                const int32_t result = callback(object, userData);
                if (result == kDelayedCallAgainNextFrame && s_RunningEntry == it)
                    ScheduleAgainNextFrame(*it);
                else if (result == 1 && cleanup)
                    cleanup(userData);
            }
        }
    }
    q.next = nullptr;
    // An outer pass on this queue reads it again.
    ++q.epoch;
    --m_PassDepth;
    m_PassClocks = outer;
    s_RunningPass = outerPass;
    s_RunningEntry = outerEntry;
}

void DelayedCallManager::Cancel(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData)
{
    Queue& q = *m_Queue;
    Queue::Node* it = q.head;
    uint64_t position = q.ringRead;
    while (Queue::Node* node = q.NextMerged(it, position))
        if (node->call.objectInstanceID == instanceID && node->call.callback == callback && (match == nullptr || match(node->call.userData, matchData)))
        {
            const DelayedCall call = node->call;
            q.Erase(node, position - 1);
            if (call.cleanup)
                call.cleanup(call.userData);
        }
}

void DelayedCallManager::Cancel2(int32_t instanceID, DelayedCallFunction a, DelayedCallFunction b)
{
    Queue& q = *m_Queue;
    Queue::Node* it = q.head;
    uint64_t position = q.ringRead;
    while (Queue::Node* node = q.NextMerged(it, position))
        if (node->call.objectInstanceID == instanceID && (node->call.callback == a || node->call.callback == b))
        {
            const DelayedCall call = node->call;
            q.Erase(node, position - 1);
            if (call.cleanup)
                call.cleanup(call.userData);
        }
}

void DelayedCallManager::ClearAll()
{
    // Take the calls out first: a callback may schedule or cancel while the queue is cleared.
    Queue& q = *m_Queue;
    Queue::Node* calls = q.head;
    Queue::Node** const ring = q.ring;
    const uint64_t ringMask = q.ringMask, ringWrite = q.ringWrite;
    uint64_t position = q.ringRead;
    Queue::Run* const runs = q.runs;
    const uint64_t runMask = q.runMask, runRead = q.runRead, runWrite = q.runWrite;
    q.head = q.tail = q.next = nullptr;
    q.count = 0;
    q.lastOfTime.clear();
    q.lastSlot = nullptr;
    q.ring = nullptr;
    // The sequence keeps counting up from where the ring's write position took it.
    q.sequenceOffset += ringWrite;
    q.ringMask = q.ringCapacity = q.ringRead = q.ringWrite = 0;
    q.ringHoles = 0;
    q.runs = nullptr;
    q.runMask = q.runCapacity = q.runRead = q.runWrite = 0;
    ++q.epoch;
    for (;;)
    {
        Queue::Node* fromRing = nullptr;
        for (; position < ringWrite && fromRing == nullptr; ++position)
            fromRing = ring[position & ringMask];
        Queue::Node* node;
        if (calls != nullptr &&
            (fromRing == nullptr || !Queue::RingBefore(Queue::RunAt(runs, runMask, runRead, runWrite, position - 1), position - 1, calls)))
        {
            if (fromRing != nullptr)
                --position; // looked at again next time
            node = calls;
            calls = node->next;
        }
        else if (fromRing != nullptr)
        {
            node = fromRing;
            node->inFrameRing = false;
        }
        else
            break;
        const DelayedCall call = node->call;
        q.FreeNode(node);
        if (call.mode & kCallOnClearAll)
            if (Object* object = FindRegisteredObject(call.objectInstanceID))
                call.callback(object, call.userData);
        if (call.cleanup)
            call.cleanup(call.userData);
    }
    if (ring)
        FreeWithLabel(ring, kMemManager);
    if (runs)
        FreeWithLabel(runs, kMemManager);
}

size_t DelayedCallManager::GetCallCount() const { return m_Queue->Count(); }

bool DelayedCallManager::HasDelayedCall(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData) const
{
    const Queue& q = *m_Queue;
    auto matches = [&](const Queue::Node* node) {
        return node->call.objectInstanceID == instanceID && node->call.callback == callback && (match == nullptr || match(node->call.userData, matchData));
    };
    for (const Queue::Node* it = q.head; it != nullptr; it = it->next)
        if (matches(it))
            return true;
    for (uint64_t position = q.ringRead; position < q.ringWrite; ++position)
        if (const Queue::Node* node = q.ring[position & q.ringMask]; node && matches(node))
            return true;
    return false;
}

DelayedCallManager* GetDelayedCallManager() { return static_cast<DelayedCallManager*>(GetGameManagerByIndex(kDelayedCallManagerSlot)); }

const DelayedCall* CallDelayed(DelayedCallFunction callback, int32_t instanceID, float delay, void* userData, float repeatRate,
    DelayedCallCleanupFunction cleanup, int32_t mode)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        return manager->CallDelayed(callback, instanceID, delay, userData, repeatRate, cleanup, mode);
    if (cleanup)
        cleanup(userData);
    return nullptr;
}

void CancelCallDelayed(int32_t instanceID, DelayedCallFunction callback, DelayedCallMatchFunction match, void* matchData)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Cancel(instanceID, callback, match, matchData);
}

void CancelCallDelayed2(int32_t instanceID, DelayedCallFunction a, DelayedCallFunction b)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Cancel2(instanceID, a, b);
}

// The destructor frees the queue's memory only (ClearAll ran in ReleaseBeforeDestroy).
ORVIX_IMPLEMENT_CLASS(DelayedCallManager, true)
