#pragma once
// Orders objects that become live together: registered first, then woken class group by class group
// (managers, game objects, transforms, textures, shaders, materials, ..., components, behaviours), so
// that what an object's wake-up relies on is live and consistent before it runs.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/BaseObject.h"

enum : int32_t
{
    kAwakeQueueCount = 18,
};

// Script execution order of a behaviour (0 when it has no script), and the queue a type's sort group
// puts it in (18: the queue its class decides); the scripting layer's execution-order table installs
// both when the engine starts.
typedef int32_t (*AwakeQueueExecutionOrderFunction)(Object* behaviour);
void SetAwakeQueueExecutionOrderFunction(AwakeQueueExecutionOrderFunction function);
typedef int32_t (*AwakeQueueSortGroupFunction)(const Type* type);
void SetAwakeQueueSortGroupFunction(AwakeQueueSortGroupFunction function);

class AwakeQueue
{
public:
    struct Entry
    {
        Object* object;
        int32_t instanceID;
        const Type* type;
    };

    explicit AwakeQueue(MemoryLabel label = kMemTempAlloc);
    AwakeQueue(const AwakeQueue&) = delete;
    AwakeQueue& operator=(const AwakeQueue&) = delete;

    static int32_t QueueIndexOfType(const Type* type);
    // The order CheckAndAwake wakes behaviours in: the installed function's answer, 0 without one.
    static int32_t ExecutionOrderOf(Object& object);

    void Reserve(size_t count);
    void Add(Object& object);
    // Under the registry lock, in queue order: every object gets its runtime type index and its registry entry.
    void RegisterAll();
    // Objects from serialized files: each queue sorted by instance ID (behaviours by execution order
    // first), woken with mode 3.
    void AwakeLoaded();
    // Instantiated objects: consistency checks (game objects and transforms first), behaviours by
    // execution order, then every queue woken with the mode.
    void CheckAndAwake(AwakeFromLoadMode mode, bool check);
    void Free();

    size_t Size() const;
    const dynamic_array<Entry>& Queue(int32_t index) const { return m_Queues[index]; }

private:
    dynamic_array<Entry> m_Queues[kAwakeQueueCount];
};
