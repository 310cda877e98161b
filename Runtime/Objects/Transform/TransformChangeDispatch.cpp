/*
 * Records which transforms changed for each registered system, and calls back other systems at
 * once when a hierarchy's structure changes. A hierarchy with pending bits is queued once in the
 * dispatcher's list. A gathering splits that list into blocks, walks them on jobs, hands out
 * changed nodes in batches while clearing their bits, then closes the gaps and renumbers the list.
 * The collecting and consuming functions are layers over that gathering, each with its own batch
 * callback. Structural notifications bypass the list and run on the calling thread. Registration,
 * queueing, gathering and notification all test for a null dispatcher, because both exist only
 * between the registrar's two callbacks.
 */
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

#include <algorithm>
#include <atomic>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/JobSystem.h"

namespace
{
TransformChangeDispatch* s_Dispatch = nullptr;
int32_t s_HasChangedSystem = -1;
// Bit 0: a geometry change since the last read; bits 1..63: the count readers see. Writers only set the
// bit, and only when they find it clear, so the line stays shared between the cores writing transforms
// instead of moving with every write; the count advances at most once per read, when a change is pending.
// Setting and consuming the bit are read-modify-writes of this one word, so every write ordered between two
// reads is seen by the second, also with several readers; the transforms' own data is ordered by whatever
// orders the write and the read (a job fence), so relaxed ordering suffices here.
std::atomic<uint64_t> s_GeometryChanges{0};

// A slot counts as free while its kinds are 0, so clearing the struct is enough to release it.
struct HierarchyChangeSlot
{
    uint32_t kinds;
    TransformHierarchyChangeCallback callback;
};

struct TransformHierarchyChangeDispatch
{
    uint32_t usedSystems;
    HierarchyChangeSlot slots[kMaxTransformHierarchyChangeSystems];
};
TransformHierarchyChangeDispatch* s_HierarchyDispatch = nullptr;

const int32_t kInlineEntries = 124;

// Stack buffer for the usual short lists; a temporary allocation once more entries arrive.
template<class T>
class ShortList
{
public:
    // m_Data points into the object itself while the list is short, which is why copying is
    // deleted: a copy would point at the other list's buffer or free the same allocation twice.
    ShortList() : m_Data(m_Inline), m_Size(0), m_Capacity(kInlineEntries) {}
    ~ShortList()
    {
        if (m_Data != m_Inline)
            FreeWithLabel(m_Data, kMemTempAlloc);
    }
    ShortList(const ShortList&) = delete;
    ShortList& operator=(const ShortList&) = delete;
    void Add(const T& value)
    {
        // The capacity doubles, so the 125th entry moves the list from 124 inline places to 248
        // allocated ones. Elements are assigned into raw memory and no destructors are run on it,
        // so T must be a plain value type such as TransformAccess.
        if (m_Size == m_Capacity)
        {
            T* grown = static_cast<T*>(AllocateWithLabel(sizeof(T) * m_Capacity * 2, alignof(T), kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
            std::copy(m_Data, m_Data + m_Size, grown);
            if (m_Data != m_Inline)
                FreeWithLabel(m_Data, kMemTempAlloc);
            m_Data = grown;
            m_Capacity *= 2;
        }
        m_Data[m_Size++] = value;
    }
    T* Data() { return m_Data; }
    uint32_t Size() const { return m_Size; }

private:
    T m_Inline[kInlineEntries];
    T* m_Data;
    uint32_t m_Size;
    uint32_t m_Capacity;
};

struct GatherBlock
{
    uint32_t start;
    uint32_t count;
    // Written by the block's own job: how many hierarchies still have pending bits and now sit at
    // the front of the block.
    uint32_t kept;
};

struct GatherContext;
struct GatherJobData
{
    GatherContext* context;
    uint32_t jobIndex;
};

// Lives on the stack of the gathering call and is shared by its jobs. They only read the common
// fields, and each writes to its own block and its own stretch of the list, so no lock is needed.
struct GatherContext
{
    uint64_t mask;
    TransformChangeBatchCallback batch;
    void* batchContext;
    TransformHierarchy** list;
    GatherBlock blocks[kMaxJobsPerSplit];
    GatherJobData jobs[kMaxJobsPerSplit];
};

// Walks one block of the list, reports and clears the bits in the mask, and packs the hierarchies
// that still have other bits to the block's front. A hierarchy is in the list only once, so no two
// jobs touch the same one. The batch callback can run on several threads at a time and must guard
// whatever its context shares.
void GatherJob(void* data)
{
    const GatherJobData& job = *static_cast<GatherJobData*>(data);
    GatherContext& context = *job.context;
    const uint32_t jobIndex = job.jobIndex;
    GatherBlock& block = context.blocks[jobIndex];
    const uint64_t mask = context.mask;
    const uint64_t direct = s_Dispatch->directQuerySystems;
    TransformAccess nodes[kTransformChangeBatchSize];
    uint64_t bits[kTransformChangeBatchSize];
    uint32_t filled = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < block.count; ++i)
    {
        TransformHierarchy* h = context.list[block.start + i];
        // Direct-query bits are left out, as they never keep a hierarchy listed. With direct 1,
        // mask 2 and a summary of 7, c is 6, so the nodes are walked; c then becomes 4, is stored
        // as the new summary, and the hierarchy stays listed for the system with bit 4.
        uint64_t c = h->changedSummary & ~direct;
        if (c & mask)
        {
            // The summary only says that some node may have a bit, so the whole chain from node 0
            // is searched. A walk can find nothing, for instance after a node's interest was
            // withdrawn.
            for (int32_t n = 0; n != -1; n = h->nextIndices[n])
            {
                const uint64_t hit = h->changedSystems[n] & mask;
                if (hit == 0)
                    continue;
                // Only the gathered bits are cleared; those of other systems stay until their own
                // gathering.
                h->changedSystems[n] &= ~hit;
                nodes[filled] = TransformAccess{h, n};
                bits[filled] = hit;
                if (++filled == kTransformChangeBatchSize)
                {
                    if (context.batch)
                        context.batch(context.batchContext, jobIndex, nodes, bits, filled);
                    // The arrays are reused for the next batch, so the callback must copy what it
                    // wants to keep.
                    filled = 0;
                }
            }
            c &= ~mask;
            h->changedSummary = c;
        }
        if (c != 0)
        {
            // A provisional mark meaning still listed, index not yet known. The gathering replaces
            // it with the real index once the gaps are closed; until then any value but -1 keeps
            // the hierarchy from being queued again.
            h->dispatchListPosition = -2;
            // kept never exceeds i, so this write cannot overwrite an entry that has yet to be
            // read.
            context.list[block.start + kept++] = h;
        }
        else
        {
            // Off the list, so the next change can queue it again.
            h->dispatchListPosition = -1;
        }
    }
    // Delivers the last, partly filled batch. An empty batch is never delivered, which
    // TransformChangeDispatchConsumeAny relies on.
    if (filled && context.batch)
        context.batch(context.batchContext, jobIndex, nodes, bits, filled);
    block.kept = kept;
}

// One job per block through a batch dispatcher; the caller waits for all of them. A block the job system
// refuses (none running, or stopping) is walked here.
void RunGatherJobs(GatherContext& context, uint32_t jobCount)
{
    JobCompletionFence fences[kMaxJobsPerSplit] = {};
    JobBatchDispatcher dispatcher;
    JobBatchDispatcherConstruct(dispatcher, kJobReleasePending, kJobBatchNeverKick);
    // A single block is walked directly on the calling thread, since a job would only add
    // overhead.
    const bool queued = jobCount > 1 && dispatcher.queue != nullptr;
    for (uint32_t j = 0; j < jobCount; ++j)
    {
        context.jobs[j] = GatherJobData{&context, j};
        if (!queued || !JobBatchDispatcherScheduleJob(dispatcher, fences[j], &GatherJob, &context.jobs[j], JobCompletionFence{nullptr, 0}))
            GatherJob(&context.jobs[j]);
    }
    // The dispatcher was built never to kick by itself, so the queued jobs are released here,
    // before the wait. The wait must finish before returning, because the jobs point into the
    // caller's stack.
    JobBatchDispatcherKickJobs(dispatcher);
    for (uint32_t j = 0; j < jobCount; ++j)
        SyncFence(fences[j]);
}

void CreateDispatchers(void*)
{
    s_Dispatch = OrvixNew<TransformChangeDispatch>(kMemDefault);
    // The assignment after this zeroes all slots, which is what marks them as free.
    s_HierarchyDispatch = OrvixNew<TransformHierarchyChangeDispatch>(kMemDefault);
    *s_HierarchyDispatch = TransformHierarchyChangeDispatch();
}

void DestroyDispatchers(void*)
{
    OrvixDelete(s_Dispatch, kMemDefault);
    s_Dispatch = nullptr;
    OrvixDelete(s_HierarchyDispatch, kMemDefault);
    s_HierarchyDispatch = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_DispatchRegistrar(&CreateDispatchers, &DestroyDispatchers, -2);
} // namespace

TransformChangeDispatch* GetTransformChangeDispatch() { return s_Dispatch; }
uint64_t TransformGeometryChangeCount()
{
    // With the word at 7 (count 3, change pending), the exchange stores 8 and 4 is returned; a
    // further read with no change finds 8 and returns 4 again. A failed exchange reloads the word,
    // so if another reader consumed the bit first, the loop ends and that reader's new count is
    // returned.
    uint64_t word = s_GeometryChanges.load(std::memory_order_relaxed);
    // Adding one clears the bit and carries into the count.
    while ((word & 1) != 0)
        if (s_GeometryChanges.compare_exchange_weak(word, word + 1, std::memory_order_relaxed))
            return (word + 1) >> 1;
    return word >> 1;
}

void TransformNoteGeometryChange()
{
    if ((s_GeometryChanges.load(std::memory_order_relaxed) & 1) == 0)
        s_GeometryChanges.fetch_or(1, std::memory_order_relaxed);
}

// Takes the lowest free bit and adds it to the mask of each requested kind. For example, kinds 7
// in slot 3 adds bit value 8 to the position, rotation and scale masks. Returns -1 without a
// dispatcher or when all 64 bits are taken.
int32_t TransformChangeDispatchRegisterSystem(uint32_t kinds)
{
    if (s_Dispatch == nullptr)
        return -1;
    for (int32_t i = 0; i < kMaxTransformChangeSystems; ++i)
    {
        const uint64_t bit = uint64_t(1) << i;
        if (s_Dispatch->usedSystems & bit)
            continue;
        s_Dispatch->usedSystems |= bit;
        for (int32_t k = 0; k < kTransformChangeKindCount; ++k)
            if (kinds & (1u << k))
                s_Dispatch->kindMasks[k] |= bit;
        return i;
    }
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, "Only up to %d systems are supported in TransformChangeDispatch",
        static_cast<int>(kMaxTransformChangeSystems));
    return -1;
}

// Removes the bit from the dispatcher's masks and sets the caller's index to -1, so a second call
// does nothing. Bits held in the hierarchies' nodes are not touched here.
void TransformChangeDispatchUnregisterSystem(int32_t& system)
{
    if (system < 0 || system >= kMaxTransformChangeSystems || s_Dispatch == nullptr)
    {
        system = -1;
        return;
    }
    const uint64_t bit = uint64_t(1) << system;
    s_Dispatch->usedSystems &= ~bit;
    for (uint64_t& mask : s_Dispatch->kindMasks)
        mask &= ~bit;
    s_Dispatch->directQuerySystems &= ~bit;
    system = -1;
}

uint64_t TransformChangeDispatchGetSystemsMask(uint32_t kinds)
{
    uint64_t mask = 0;
    if (s_Dispatch)
        for (int32_t k = 0; k < kTransformChangeKindCount; ++k)
            if (kinds & (1u << k))
                mask |= s_Dispatch->kindMasks[k];
    return mask;
}

uint64_t TransformChangeDispatchHasChangedSystemMask() { return s_HasChangedSystem >= 0 ? uint64_t(1) << s_HasChangedSystem : 0; }

void TransformChangeDispatchRegisterHasChangedSystem()
{
    if (s_HasChangedSystem >= 0 || s_Dispatch == nullptr)
        return;
    // Passing the static index to the unregister function resets it to -1, which lets a later call
    // here register again.
    s_HasChangedSystem = TransformChangeDispatchRegisterSystem(kTransformKindsTRS);
    if (s_HasChangedSystem >= 0)
        s_Dispatch->directQuerySystems = uint64_t(1) << s_HasChangedSystem;
}

void TransformChangeDispatchUnregisterHasChangedSystem()
{
    TransformChangeDispatchUnregisterSystem(s_HasChangedSystem);
}

int32_t TransformChangeDispatchRegisterDirectQuerySystem(uint32_t kinds)
{
    const int32_t system = TransformChangeDispatchRegisterSystem(kinds);
    if (system >= 0)
        s_Dispatch->directQuerySystems |= uint64_t(1) << system;
    return system;
}

void TransformHierarchySetSystemInterested(TransformHierarchy& h, int32_t node, int32_t system, bool interested)
{
    // The hierarchy's own copies of the kind masks are refreshed before the index is checked, so a
    // call with system -1 still brings them up to date.
    if (s_Dispatch)
    {
        h.positionSystems = s_Dispatch->kindMasks[kTransformChangePosition];
        h.rotationSystems = s_Dispatch->kindMasks[kTransformChangeRotation];
        h.scaleSystems = s_Dispatch->kindMasks[kTransformChangeScale];
    }
    if (system < 0 || system >= kMaxTransformChangeSystems)
        return;
    const uint64_t bit = uint64_t(1) << system;
    if (interested)
        h.interestedSystems[node] |= bit;
    else
    {
        // The pending bit goes along with the interest; otherwise a later gathering would still
        // report this node to the system.
        h.interestedSystems[node] &= ~bit;
        h.changedSystems[node] &= ~bit;
    }
}

bool TransformHierarchyIsSystemInterested(const TransformHierarchy& h, int32_t node, int32_t system)
{
    // The range test must come first, as shifting by a negative amount or by 64 and more is
    // undefined.
    return system >= 0 && system < kMaxTransformChangeSystems && (h.interestedSystems[node] >> system) & 1u;
}

// Expects the hierarchy's summary to hold the new bits already. The dispatcher's summary is
// updated even for a hierarchy that is already listed, because a gathering returns early when its
// mask misses that summary.
void TransformChangeDispatchQueueHierarchy(TransformHierarchy& h)
{
    if (s_Dispatch == nullptr)
        return;
    s_Dispatch->changedSummary |= h.changedSummary;
    if (h.dispatchListPosition == -1 && (h.changedSummary & ~s_Dispatch->directQuerySystems) != 0)
    {
        h.dispatchListPosition = static_cast<int32_t>(s_Dispatch->changedHierarchies.size());
        s_Dispatch->changedHierarchies.push_back(&h);
    }
}

// Blocks until all batches are delivered. The completion callback runs exactly once on the calling
// thread, also when there is nothing to gather.
void TransformChangeDispatchGatherChanges(uint64_t mask, TransformChangeBatchCallback batch, void* batchContext,
    TransformChangeCompletionCallback completion, void* completionContext)
{
    if (s_Dispatch == nullptr || s_Dispatch->changedHierarchies.empty() || (s_Dispatch->changedSummary & mask) == 0)
    {
        if (completion)
            completion(completionContext);
        return;
    }
    dynamic_array<TransformHierarchy*>& list = s_Dispatch->changedHierarchies;
    const uint32_t items = static_cast<uint32_t>(list.size());
    GatherContext context;
    context.mask = mask;
    context.batch = batch;
    context.batchContext = batchContext;
    // The jobs use this raw pointer, so nothing may be queued, and thus grow the list, while they
    // run.
    context.list = list.data();
    BlockRange ranges[kMaxJobsPerSplit];
    const uint32_t jobCount = static_cast<uint32_t>(ConfigureBlockRanges(ranges, static_cast<int32_t>(items), 1));
    for (uint32_t j = 0; j < jobCount; ++j)
    {
        context.blocks[j].start = static_cast<uint32_t>(ranges[j].startIndex);
        context.blocks[j].count = static_cast<uint32_t>(ranges[j].rangeSize);
        context.blocks[j].kept = 0;
    }
    RunGatherJobs(context, jobCount);

    // Every listed hierarchy has just been cleared of these bits, so the shared summary can drop
    // them too.
    s_Dispatch->changedSummary &= ~mask;
    // The kept entries sit at the front of each block. Every hole below the kept total takes the last kept
    // entry that lies at or beyond the total, so only the entries that must move are moved.
    uint32_t total = 0;
    for (uint32_t j = 0; j < jobCount; ++j)
        total += context.blocks[j].kept;
    // Two blocks of four that kept 1 and 3 give a total of 4. Holes 1, 2 and 3 take entries 6, 5
    // and 4, and the list is cut to four.
    int32_t source = static_cast<int32_t>(jobCount) - 1;
    uint32_t sourceLeft = jobCount ? context.blocks[source].kept : 0;
    for (uint32_t j = 0; j < jobCount; ++j)
    {
        const GatherBlock& block = context.blocks[j];
        for (uint32_t hole = block.start + block.kept; hole < block.start + block.count && hole < total; ++hole)
        {
            // Steps back to an earlier block when this one has no kept entry left at or beyond the
            // total. There are as many such entries as holes below the total, so the search ends
            // before running out of blocks.
            while (sourceLeft == 0 || context.blocks[source].start + sourceLeft - 1 < total)
            {
                --source;
                sourceLeft = context.blocks[source].kept;
            }
            list[hole] = list[context.blocks[source].start + --sourceLeft];
        }
    }
    list.resize_uninitialized(total);
    for (uint32_t i = 0; i < total; ++i)
        list[i]->dispatchListPosition = static_cast<int32_t>(i);
    if (completion)
        completion(completionContext);
}

namespace
{
struct CollectContext
{
    TransformAccess* nodes;
    uint64_t* bits;
    std::atomic<size_t> count;
};

void CollectBatch(void* data, uint32_t, const TransformAccess* nodes, const uint64_t* bits, uint32_t count)
{
    CollectContext& context = *static_cast<CollectContext*>(data);
    // Reserves a range of the output for this batch: with 64 nodes stored, a batch of 32 gets
    // places 64 to 95. Concurrent batches therefore never overlap, but their order in the output
    // is not fixed.
    const size_t at = context.count.fetch_add(count, std::memory_order_relaxed);
    std::copy(nodes, nodes + count, context.nodes + at);
    if (context.bits)
        std::copy(bits, bits + count, context.bits + at);
}

// Counts all used nodes of each listed hierarchy that may match, since the number of changed ones
// is unknown before the walk.
size_t UpperBound(uint64_t mask)
{
    size_t total = 0;
    if (s_Dispatch)
        for (TransformHierarchy* h : s_Dispatch->changedHierarchies)
            if (h->changedSummary & mask)
                total += h->UsedCount();
    return total;
}

// Sizes the output for the worst case first, because the batch callbacks write into it from
// several threads and cannot grow it, then cuts it to the number stored. The relaxed read of the
// count is enough, as the gathering has waited for its jobs.
size_t Collect(uint64_t mask, dynamic_array<TransformAccess>& out, dynamic_array<uint64_t>* outBits)
{
    const size_t bound = UpperBound(mask);
    out.resize_uninitialized(bound);
    if (outBits)
        outBits->resize_uninitialized(bound);
    CollectContext context;
    context.nodes = out.data();
    context.bits = outBits ? outBits->data() : nullptr;
    context.count.store(0, std::memory_order_relaxed);
    if (bound != 0)
        TransformChangeDispatchGatherChanges(mask, &CollectBatch, &context, nullptr, nullptr);
    const size_t count = context.count.load(std::memory_order_relaxed);
    out.resize_uninitialized(count);
    if (outBits)
        outBits->resize_uninitialized(count);
    return count;
}

void CountBatch(void* data, uint32_t, const TransformAccess*, const uint64_t*, uint32_t)
{
    static_cast<std::atomic<uint32_t>*>(data)->fetch_add(1, std::memory_order_relaxed);
}
} // namespace

size_t TransformChangeDispatchGetChangedForSystem(int32_t system, dynamic_array<TransformAccess>& out)
{
    if (system < 0 || system >= kMaxTransformChangeSystems)
    {
        out.resize_uninitialized(0);
        return 0;
    }
    return Collect(uint64_t(1) << system, out, nullptr);
}

size_t TransformChangeDispatchGetChangedForSystems(uint64_t mask, dynamic_array<TransformAccess>& out, dynamic_array<uint64_t>& outBits)
{
    return Collect(mask, out, &outBits);
}

// Clears the bits like any gathering, but only counts batches, so the answer tells whether any
// node had changed.
bool TransformChangeDispatchConsumeAny(uint64_t mask)
{
    std::atomic<uint32_t> batches{0};
    TransformChangeDispatchGatherChanges(mask, &CountBatch, &batches, nullptr, nullptr);
    return batches.load(std::memory_order_relaxed) != 0;
}

int32_t TransformHierarchyChangeDispatchRegisterSystem(uint32_t kinds, TransformHierarchyChangeCallback callback)
{
    if (s_HierarchyDispatch == nullptr)
        return -1;
    for (int32_t i = 0; i < kMaxTransformHierarchyChangeSystems; ++i)
    {
        HierarchyChangeSlot& slot = s_HierarchyDispatch->slots[i];
        if (slot.kinds != 0)
            continue;
        slot.kinds = kinds;
        slot.callback = callback;
        s_HierarchyDispatch->usedSystems |= 1u << i;
        return i;
    }
    ReportLogMessage("TransformHierarchyChangeDispatch only supports up to 31 systems", 0, __FILE__, __LINE__, kLogModeError, 0);
    return -1;
}

void TransformHierarchyChangeDispatchUnregisterSystem(int32_t& slot)
{
    if (slot < 0 || slot >= kMaxTransformHierarchyChangeSystems || s_HierarchyDispatch == nullptr)
    {
        slot = -1;
        return;
    }
    s_HierarchyDispatch->usedSystems &= ~(1u << slot);
    s_HierarchyDispatch->slots[slot] = HierarchyChangeSlot();
    slot = -1;
}

void TransformHierarchyChangeDispatchSetInterested(TransformHierarchy& h, int32_t node, int32_t slot, bool interested)
{
    if (slot < 0 || slot >= kMaxTransformHierarchyChangeSystems)
        return;
    if (interested)
        h.hierarchyChangeInterest[node] |= 1u << slot;
    else
        h.hierarchyChangeInterest[node] &= ~(1u << slot);
}

bool TransformHierarchyChangeDispatchIsInterested(const TransformHierarchy& h, int32_t node, int32_t slot)
{
    return slot >= 0 && slot < kMaxTransformHierarchyChangeSystems && (h.hierarchyChangeInterest[node] >> slot) & 1u;
}

namespace
{
// Walks up to count nodes from the given one for each slot that wants this kind, and calls the
// slot back once with its interested nodes. Slots with none are not called.
template<class NextNode>
void Notify(TransformHierarchy& h, int32_t node, uint32_t count, uint32_t kind, NextNode next)
{
    if (s_HierarchyDispatch == nullptr || node < 0)
        return;
    for (int32_t i = 0; i < kMaxTransformHierarchyChangeSystems; ++i)
    {
        // Copied, so a callback that unregisters its own slot does not alter the entry in use.
        const HierarchyChangeSlot slot = s_HierarchyDispatch->slots[i];
        // One shared bit is enough: kind 5 reaches slots registered for 1 or for 4.
        if ((slot.kinds & kind) == 0 || slot.callback == nullptr)
            continue;
        ShortList<TransformAccess> list;
        int32_t n = node;
        for (uint32_t k = 0; k < count && n != -1; ++k, n = next(n))
            if ((h.hierarchyChangeInterest[n] >> i) & 1u)
                list.Add(TransformAccess{&h, n});
        if (list.Size() != 0)
            slot.callback(list.Data(), list.Size());
    }
}
} // namespace

// Relies on a node's descendants following it directly in the next chain, so a subtree of size 3
// is the node and the two after it.
void TransformHierarchyChangeDispatchNotifySubtree(TransformHierarchy& h, int32_t node, uint32_t kind)
{
    if (node < 0)
        return;
    Notify(h, node, h.subtreeSizes[node], kind, [&h](int32_t n) { return h.nextIndices[n]; });
}

void TransformHierarchyChangeDispatchNotifyPathToRoot(TransformHierarchy& h, int32_t node, uint32_t kind)
{
    if (node < 0)
        return;
    // Counts the node and all its ancestors: a node two levels below the root gives 3. The
    // callbacks receive the nodes from the bottom up.
    uint32_t depth = 0;
    for (int32_t n = node; n != -1; n = h.parentIndices[n])
        ++depth;
    Notify(h, node, depth, kind, [&h](int32_t n) { return h.parentIndices[n]; });
}
