/*
 * Keeps a linked chain from head to tail that is never without a node. Producers swap the tail
 * first and link afterwards; consumers move the head on with a tagged swap and leave with the node
 * that was in front. Emptiness is judged by the front node's link alone, so new nodes become
 * visible only once that link is stored.
 */
#include "Runtime/Foundation/Threads/AtomicQueue.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

AtomicQueue* CreateAtomicQueue(MemoryLabel label)
{
    void* record = AllocateWithLabel(sizeof(AtomicQueue), alignof(AtomicQueue), label, kAllocateOptionNone, __FILE__, __LINE__);
    void* dummy = AllocateWithLabel(sizeof(AtomicNode), 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    if (record == nullptr || dummy == nullptr)
    {
        FreeWithLabel(record, label);
        FreeWithLabel(dummy, label);
        return nullptr;
    }
    memset(record, 0, sizeof(AtomicQueue));
    // The dummy's null link is what marks the queue as empty.
    memset(dummy, 0, sizeof(AtomicNode));
    AtomicQueue* queue = static_cast<AtomicQueue*>(record);
    queue->head.node = static_cast<AtomicNode*>(dummy);
    queue->tail = static_cast<AtomicNode*>(dummy);
    queue->label = label;
    return queue;
}

void AtomicQueueEnqueue(AtomicQueue* queue, AtomicNode* node)
{
    AtomicQueueEnqueueRange(queue, node, node);
}

void AtomicQueueEnqueueRange(AtomicQueue* queue, AtomicNode* first, AtomicNode* last)
{
    // Must precede the swap: once last is the tail, another producer may link behind it, and
    // clearing the link later would cut that node off.
    last->Link(nullptr);
    AtomicNode* previous = __atomic_exchange_n(&queue->tail, last, __ATOMIC_SEQ_CST);
    previous->Link(first);
}

AtomicNode* AtomicQueueDequeue(AtomicQueue* queue)
{
    AtomicTaggedPointer current = AtomicTaggedLoad(queue->head);
    while (true)
    {
        AtomicNode* next = current.node->Next();
        if (next == nullptr)
            return nullptr;
        // Take the payload before the swap and store it into the old dummy only once the swap has made it
        // ours: writing it before would race with another consumer that returned the same node already.
        void* payload[3] = {next->GetData(0), next->GetData(1), next->GetData(2)};
        // With dummy D before A and B, this makes A the dummy and returns D with A's payload. A
        // failed swap reloads current for another pass.
        if (AtomicTaggedCompareExchange(queue->head, current, {next, current.tag + 1}))
        {
            AtomicNode* taken = current.node;
            for (int i = 0; i < 3; ++i)
                taken->SetData(i, payload[i]);
            return taken;
        }
    }
}

bool AtomicQueueIsEmpty(const AtomicQueue* queue)
{
    AtomicNode* head = __atomic_load_n(&queue->head.node, __ATOMIC_ACQUIRE);
    return head->Next() == nullptr;
}

void AtomicQueueDestroy(AtomicQueue* queue, MemoryLabel label)
{
    if (queue == nullptr)
        return;
    if (label != queue->label)
        ErrorStringFormat("An atomic queue made under memory label %s was destroyed under %s; it is freed under %s.",
            GetMemoryLabelName(queue->label), GetMemoryLabelName(label), GetMemoryLabelName(queue->label));
    const MemoryLabel owner = queue->label;
    // Only the front node is freed; nodes still linked behind it are not visited, so drain the
    // queue first.
    FreeWithLabel(queue->head.node, owner);
    FreeWithLabel(queue, owner);
}

