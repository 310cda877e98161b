#include "Runtime/Objects/GameObjects/AwakeQueue.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "Runtime/Foundation/Threads/Mutex.h"

namespace
{
AwakeQueueExecutionOrderFunction s_ExecutionOrder = nullptr;
AwakeQueueSortGroupFunction s_SortGroup = nullptr;

constexpr size_t kPrefetchDistance = 8;
constexpr size_t kRadixSortMinimum = 256;

constexpr auto ByInstanceID = [](const AwakeQueue::Entry& a, const AwakeQueue::Entry& b) { return a.instanceID < b.instanceID; };

// Objects taken from the activation table arrive in hash order. For a queue of a scene's size, counting passes
// over the identifier's bytes (a pass every identifier agrees on is skipped) beat a comparison sort; equal
// identifiers are the same object, so stability is not needed but comes free.
void RadixSortByInstanceID(dynamic_array<AwakeQueue::Entry>& queue)
{
    const size_t count = queue.size();
    const auto key = [](const AwakeQueue::Entry& entry) { return static_cast<uint32_t>(entry.instanceID) ^ 0x80000000u; };
    uint32_t counts[4][256] = {};
    for (const AwakeQueue::Entry& entry : queue)
    {
        const uint32_t k = key(entry);
        ++counts[0][k & 0xff];
        ++counts[1][(k >> 8) & 0xff];
        ++counts[2][(k >> 16) & 0xff];
        ++counts[3][k >> 24];
    }
    dynamic_array<AwakeQueue::Entry> buffer(kMemTempAlloc);
    buffer.resize_uninitialized(count);
    AwakeQueue::Entry* from = queue.data();
    AwakeQueue::Entry* to = buffer.data();
    for (uint32_t pass = 0; pass < 4; ++pass)
    {
        const uint32_t shift = 8 * pass;
        if (counts[pass][(key(from[0]) >> shift) & 0xff] == count)
            continue;
        uint32_t offsets[256];
        uint32_t sum = 0;
        for (uint32_t digit = 0; digit < 256; ++digit)
        {
            offsets[digit] = sum;
            sum += counts[pass][digit];
        }
        for (size_t i = 0; i < count; ++i)
            to[offsets[(key(from[i]) >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != queue.data())
        std::copy(from, from + count, queue.data());
}

// A file's objects arrive in one run of identifiers, ascending or descending: such a queue needs one pass,
// not a sort. Entries with equal identifiers are the same object, so their order does not matter.
void SortByInstanceID(dynamic_array<AwakeQueue::Entry>& queue)
{
    if (std::is_sorted(queue.begin(), queue.end(), ByInstanceID))
        return;
    if (std::is_sorted(std::make_reverse_iterator(queue.end()), std::make_reverse_iterator(queue.begin()), ByInstanceID))
        std::reverse(queue.begin(), queue.end());
    else if (queue.size() >= kRadixSortMinimum)
        RadixSortByInstanceID(queue);
    else
        std::sort(queue.begin(), queue.end(), ByInstanceID);
}

// An earlier wake-up may have destroyed the object: entries go through their instance IDs.
Object* LiveObject(const AwakeQueue::Entry& entry) { return FindRegisteredObject(entry.instanceID); }

// Instantiated behaviours wake in their scripts' execution order; for equal orders in descending instance ID
// (the order they were made in).
void SortByExecutionOrder(dynamic_array<AwakeQueue::Entry>& queue)
{
    // Orders are taken before sorting: an earlier wake-up may have destroyed a behaviour.
    dynamic_array<std::pair<int32_t, AwakeQueue::Entry>> ordered(kMemTempAlloc);
    ordered.reserve(queue.size());
    for (const AwakeQueue::Entry& entry : queue)
    {
        Object* live = LiveObject(entry);
        ordered.push_back(std::make_pair(live ? AwakeQueue::ExecutionOrderOf(*live) : 0, entry));
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const std::pair<int32_t, AwakeQueue::Entry>& a, const std::pair<int32_t, AwakeQueue::Entry>& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second.instanceID > b.second.instanceID;
    });
    for (size_t k = 0; k < queue.size(); ++k)
        queue[k] = ordered[k].second;
}
} // namespace

void SetAwakeQueueExecutionOrderFunction(AwakeQueueExecutionOrderFunction function) { s_ExecutionOrder = function; }
void SetAwakeQueueSortGroupFunction(AwakeQueueSortGroupFunction function) { s_SortGroup = function; }

int32_t AwakeQueue::ExecutionOrderOf(Object& object) { return s_ExecutionOrder ? s_ExecutionOrder(&object) : 0; }

AwakeQueue::AwakeQueue(MemoryLabel label)
{
    for (dynamic_array<Entry>& queue : m_Queues)
        queue.set_label(label);
}

int32_t AwakeQueue::QueueIndexOfType(const Type* type)
{
    if (type == nullptr)
        return 7;
    if (s_SortGroup != nullptr)
    {
        const int32_t group = s_SortGroup(type);
        if (group >= 0 && group < kAwakeQueueCount)
            return group;
    }
    if (type->IsDerivedFrom(TypeOf(Transform)))
        return 2;
    if (type == TypeOf(MonoBehaviour))
        return 17;
    if (type == TypeOf(GameObject))
        return 1;
    if (type == TypeOf(Animator))
        return 15;
    if (type == TypeOf(Rigidbody))
        return 11;
    if (type == TypeOf(Canvas))
        return 8;
    if (type->IsDerivedFrom(TypeOf(Component)))
        return 14;
    if (type->IsDerivedFrom(TypeOf(GameManager)))
        return 0;
    if (type == TypeOf(Material))
        return 5;
    if (type == TypeOf(Shader))
        return 4;
    if (type->IsDerivedFrom(TypeOf(Texture)))
        return 3;
    return 7;
}

void AwakeQueue::Reserve(size_t count)
{
    for (int32_t i = 1; i < kAwakeQueueCount; ++i)
        m_Queues[i].reserve(count);
}

void AwakeQueue::Add(Object& object)
{
    const Type* type = object.GetType();
    m_Queues[QueueIndexOfType(type)].push_back(Entry{&object, object.GetInstanceID(), type});
}

size_t AwakeQueue::Size() const
{
    size_t size = 0;
    for (const dynamic_array<Entry>& queue : m_Queues)
        size += queue.size();
    return size;
}

void AwakeQueue::RegisterAll()
{
    Mutex::AutoLock lock(GetObjectRegistryLock());
    // The loading thread made these objects: each one's first touch here misses the cache, so the next
    // few are fetched while this one registers.
    for (dynamic_array<Entry>& queue : m_Queues)
        for (size_t k = 0; k < queue.size(); ++k)
        {
            if (k + kPrefetchDistance < queue.size())
                __builtin_prefetch(queue[k + kPrefetchDistance].object);
            ObjectRegisterInstanceUnlocked(queue[k].object);
        }
}

void AwakeQueue::AwakeLoaded()
{
    for (int32_t i = 0; i < kAwakeQueueCount; ++i)
    {
        // Loaded objects wake in their files' order, behaviours too: execution order is for instantiated ones.
        dynamic_array<Entry>& queue = m_Queues[i];
        SortByInstanceID(queue);
        const uint32_t previous = i == 1 ? SwapObjectModeFlags(kAwakeFromLoadInProgress) : 0;
        // Wake-ups may add to other queues of this object's owner, never to this one: index, not iterator.
        for (size_t k = 0; k < queue.size(); ++k)
        {
            // A prefetch of an object an earlier wake-up destroyed is harmless: it is never dereferenced.
            if (k + kPrefetchDistance < queue.size())
                __builtin_prefetch(queue[k + kPrefetchDistance].object);
            if (Object* object = LiveObject(queue[k]))
                object->AwakeFromLoad(kDidLoadThreaded);
        }
        if (i == 1)
            SwapObjectModeFlags(previous);
    }
}

void AwakeQueue::CheckAndAwake(AwakeFromLoadMode mode, bool check)
{
    if (check)
        for (int32_t i : {1, 2})
            for (size_t k = 0; k < m_Queues[i].size(); ++k)
                if (Object* object = LiveObject(m_Queues[i][k]))
                    object->CheckConsistency();
    for (int32_t i = 0; i < kAwakeQueueCount; ++i)
    {
        dynamic_array<Entry>& queue = m_Queues[i];
        if (i == 17)
            SortByExecutionOrder(queue);
        if (check && i != 1 && i != 2)
            for (size_t k = 0; k < queue.size(); ++k)
                if (Object* object = LiveObject(queue[k]))
                    object->CheckConsistency();
        for (size_t k = 0; k < queue.size(); ++k)
            if (Object* object = LiveObject(queue[k]))
                object->AwakeFromLoad(mode);
    }
}

void AwakeQueue::Free()
{
    for (dynamic_array<Entry>& queue : m_Queues)
    {
        dynamic_array<Entry> empty(queue.get_label());
        queue.swap(empty);
    }
}
