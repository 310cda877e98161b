#include "Runtime/Foundation/Threads/AtomicStack.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"

static_assert(sizeof(AtomicTaggedPointer) == 16 && alignof(AtomicTaggedPointer) == 16, "one 16-byte swap unit");
static_assert(sizeof(AtomicNode) == 32, "a link and 24 bytes of payload");

bool AtomicTaggedCompareExchange(AtomicTaggedPointer& word, AtomicTaggedPointer& expected, AtomicTaggedPointer desired)
{
    unsigned __int128 expect;
    unsigned __int128 want;
    memcpy(&expect, &expected, sizeof(expect));
    memcpy(&want, &desired, sizeof(want));
    const unsigned __int128 seen = __sync_val_compare_and_swap(reinterpret_cast<unsigned __int128*>(&word), expect, want);
    if (seen == expect)
        return true;
    memcpy(&expected, &seen, sizeof(seen));
    return false;
}

AtomicStack* CreateAtomicStack()
{
    void* memory = AllocateWithLabel(sizeof(AtomicStack), 16, kMemThread, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    memset(memory, 0, sizeof(AtomicStack));
    return static_cast<AtomicStack*>(memory);
}

void DestroyAtomicStack(AtomicStack* stack)
{
    FreeWithLabel(stack, kMemThread);
}

void AtomicStackPush(AtomicStack* stack, AtomicNode* node)
{
    AtomicStackPushRange(stack, node, node);
}

void AtomicStackPushRange(AtomicStack* stack, AtomicNode* first, AtomicNode* last)
{
    AtomicTaggedPointer current = AtomicTaggedLoad(stack->head);
    do
        last->Link(current.node);
    while (!AtomicTaggedCompareExchange(stack->head, current, {first, current.tag + 1}));
}

AtomicNode* AtomicStackPop(AtomicStack* stack)
{
    AtomicTaggedPointer current = AtomicTaggedLoad(stack->head);
    while (current.node != nullptr)
    {
        // The node may already be someone else's again; then its link is stale and the swap fails.
        AtomicNode* next = current.node->Next();
        if (AtomicTaggedCompareExchange(stack->head, current, {next, current.tag + 1}))
            return current.node;
        // Lost to another popper: give the line a moment instead of fighting over it.
        ThreadYieldProcessor();
    }
    return nullptr;
}

AtomicNode* AtomicStackPopChain(AtomicStack* stack, uint32_t maxCount, uint32_t& count, AtomicNode*& last)
{
    AtomicTaggedPointer current = AtomicTaggedLoad(stack->head);
    while (current.node != nullptr && maxCount != 0)
    {
        // While the tag stands nobody has popped, so no link below the head has changed: a swap that
        // succeeds proves the walked chain was the stack's. A walk through nodes taken meanwhile may read
        // anything, and its swap fails.
        AtomicNode* tail = current.node;
        AtomicNode* next = tail->Next();
        uint32_t taken = 1;
        while (taken < maxCount && next != nullptr)
        {
            tail = next;
            next = tail->Next();
            ++taken;
        }
        if (AtomicTaggedCompareExchange(stack->head, current, {next, current.tag + 1}))
        {
            tail->Link(nullptr);
            count = taken;
            last = tail;
            return current.node;
        }
        ThreadYieldProcessor();
    }
    count = 0;
    last = nullptr;
    return nullptr;
}

AtomicNode* AtomicStackPopAll(AtomicStack* stack)
{
    AtomicTaggedPointer current = AtomicTaggedLoad(stack->head);
    while (current.node != nullptr)
    {
        if (AtomicTaggedCompareExchange(stack->head, current, {nullptr, current.tag + 1}))
            return current.node;
    }
    return nullptr;
}

bool AtomicStackIsEmpty(const AtomicStack* stack)
{
    return __atomic_load_n(&stack->head.node, __ATOMIC_ACQUIRE) == nullptr;
}
