#pragma once
// Lock-free intrusive FIFO queue. Producers swap the tail (any number of them); consumers swap {head,
// tag} (any number of them). The queue always holds one dummy node: a dequeue returns the old dummy
// carrying the payload of the node behind it, which becomes the new dummy, so the nodes that come out are
// not the nodes that went in. A producer between its tail swap and its link makes the queue look empty
// for that moment. With several consumers, nodes that come out are recycled (free lists), not freed,
// while others may still dequeue: a slow consumer may read a node that has already left. Because the
// dummy moves, every node is allocated under the queue's label with alignment 16: the node left as dummy
// is freed with the queue, and the first dummy comes out to a consumer like any other node.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/AtomicStack.h"

struct alignas(16) AtomicQueue
{
    AtomicTaggedPointer head;
    AtomicNode* tail;
    MemoryLabel label;
};

AtomicQueue* CreateAtomicQueue(MemoryLabel label);
void AtomicQueueEnqueue(AtomicQueue* queue, AtomicNode* node);
void AtomicQueueEnqueueRange(AtomicQueue* queue, AtomicNode* first, AtomicNode* last); // first..last already linked
AtomicNode* AtomicQueueDequeue(AtomicQueue* queue); // null when empty; the caller owns the node
bool AtomicQueueIsEmpty(const AtomicQueue* queue); // a snapshot
void AtomicQueueDestroy(AtomicQueue* queue, MemoryLabel label); // frees the dummy and the record
