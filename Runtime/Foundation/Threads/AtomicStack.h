#pragma once
// Lock-free intrusive stack (and the node shared with AtomicQueue), on a 16-byte compare-and-swap of
// {head, tag}: every change increments the tag, so a node popped and pushed back between another
// thread's read and its swap makes that swap fail instead of corrupting the list. A pop reads the link of
// a node another thread may just have taken, so nodes of a shared stack are recycled, not freed, while
// the stack is in use.
#include <cstdint>

// A node begins with its link; the rest belongs to its owner. Nodes of an AtomicQueue carry a 24-byte
// payload that the queue copies from node to node: a consumer may still read a recycled node's payload
// (and discard what it read), so payloads of queued nodes are written and read through SetData/GetData.
struct AtomicNode
{
    AtomicNode* _next;
    void* data[3];

    AtomicNode* Next() const { return __atomic_load_n(&_next, __ATOMIC_ACQUIRE); }
    void Link(AtomicNode* next) { __atomic_store_n(&_next, next, __ATOMIC_RELEASE); }
    void* GetData(int i) const { return __atomic_load_n(&data[i], __ATOMIC_RELAXED); }
    void SetData(int i, void* value) { __atomic_store_n(&data[i], value, __ATOMIC_RELAXED); }
};

struct alignas(16) AtomicTaggedPointer
{
    AtomicNode* node;
    uint64_t tag;
};

// The pair as one snapshot may be torn; a swap from a torn snapshot fails, which is all callers need.
// The tag is read first, so that a snapshot showing a swap's tag also acquires through the swapped word: a swap
// releases through the word's own address (its first half), so acquiring the tag's half alone pairs with no
// release in the language's model or the thread sanitizer's, however x86 orders locked swaps.
inline AtomicTaggedPointer AtomicTaggedLoad(const AtomicTaggedPointer& word)
{
    AtomicTaggedPointer value;
    value.tag = __atomic_load_n(&word.tag, __ATOMIC_ACQUIRE);
    value.node = __atomic_load_n(&word.node, __ATOMIC_ACQUIRE);
    return value;
}

// Sequentially consistent 16-byte compare-and-swap (cmpxchg16b); on failure `expected` gets the current value.
bool AtomicTaggedCompareExchange(AtomicTaggedPointer& word, AtomicTaggedPointer& expected, AtomicTaggedPointer desired);

struct alignas(16) AtomicStack
{
    AtomicTaggedPointer head;
};

AtomicStack* CreateAtomicStack();                // zeroed, label Thread, alignment 16
void DestroyAtomicStack(AtomicStack* stack);     // frees the record; nodes stay their owners'
inline void AtomicStackPushFree(AtomicStack* stack) { DestroyAtomicStack(stack); }
void AtomicStackPush(AtomicStack* stack, AtomicNode* node);
void AtomicStackPushRange(AtomicStack* stack, AtomicNode* first, AtomicNode* last); // first..last already linked
AtomicNode* AtomicStackPop(AtomicStack* stack);
AtomicNode* AtomicStackPopAll(AtomicStack* stack);
// Removes up to maxCount nodes from the top in one swap: returns the first (null when empty), with the
// number taken in count and the last in last, whose link is cleared. maxCount bounds the walk a failed swap repeats.
AtomicNode* AtomicStackPopChain(AtomicStack* stack, uint32_t maxCount, uint32_t& count, AtomicNode*& last);
bool AtomicStackIsEmpty(const AtomicStack* stack);
