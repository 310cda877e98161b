#include "Runtime/Foundation/Threads/AtomicQueue.h"
#include "Runtime/Foundation/Threads/AtomicRefCounter.h"
#include "Runtime/Foundation/Threads/AtomicStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <sched.h>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"

namespace
{
void* AsData(uintptr_t v)
{
    return reinterpret_cast<void*>(v);
}
uintptr_t FromData(void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

AtomicNode* NewNode(MemoryLabel label)
{
    AtomicNode* node = static_cast<AtomicNode*>(AllocateWithLabel(sizeof(AtomicNode), 16, label, kAllocateOptionNone, __FILE__, __LINE__));
    *node = AtomicNode{};
    return node;
}
} // namespace

// A list that holds objects it does not own may take a reference only while one is still held elsewhere: an
// object whose last reference went is being destroyed and must not come back.
TEST(AtomicRefCounterTest, ATryRetainSucceedsOnlyWhileAReferenceIsHeld)
{
    AtomicRefCounter counter;
    EXPECT_TRUE(counter.TryRetain());
    EXPECT_EQ(counter.Count(), 2);
    EXPECT_FALSE(counter.Release());
    EXPECT_TRUE(counter.Release());
    EXPECT_FALSE(counter.TryRetain());
    EXPECT_EQ(counter.Count(), 0);
}

TEST(AtomicStackTest, LifoOrderRangesAndPopAll)
{
    AtomicStack* stack = CreateAtomicStack();
    ASSERT_NE(stack, nullptr);
    // The record is the 16-byte word pair alone, 16-byte aligned, not a padded cache line (the owner
    // reports at least the request: its block size when it is a pool heap).
    BaseAllocator* owner = GetAllocatorContainingPtr(stack);
    ASSERT_NE(owner, nullptr);
    EXPECT_GE(owner->GetPtrSize(stack), 16u);
    EXPECT_LT(owner->GetPtrSize(stack), 64u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stack) % 16, 0u);
    EXPECT_TRUE(AtomicStackIsEmpty(stack));
    EXPECT_EQ(AtomicStackPop(stack), nullptr);
    EXPECT_EQ(AtomicStackPopAll(stack), nullptr);

    AtomicNode n[5] = {};
    AtomicStackPush(stack, &n[0]);
    AtomicStackPush(stack, &n[1]);
    EXPECT_FALSE(AtomicStackIsEmpty(stack));
    EXPECT_EQ(AtomicStackPop(stack), &n[1]);

    // A pre-linked chain goes on in one step and comes off in chain order, above what was there.
    n[2].Link(&n[3]);
    n[3].Link(&n[4]);
    AtomicStackPushRange(stack, &n[2], &n[4]);
    EXPECT_EQ(AtomicStackPop(stack), &n[2]);
    EXPECT_EQ(AtomicStackPop(stack), &n[3]);
    EXPECT_EQ(AtomicStackPop(stack), &n[4]);
    EXPECT_EQ(AtomicStackPop(stack), &n[0]);
    EXPECT_EQ(AtomicStackPop(stack), nullptr);

    AtomicStackPush(stack, &n[0]);
    AtomicStackPush(stack, &n[1]);
    AtomicNode* all = AtomicStackPopAll(stack);
    ASSERT_EQ(all, &n[1]);
    EXPECT_EQ(all->Next(), &n[0]);
    EXPECT_EQ(n[0].Next(), nullptr);
    EXPECT_TRUE(AtomicStackIsEmpty(stack));
    // Every change stepped the tag: 2 + 1 + 1 + 4 + 2 + 1 swaps.
    EXPECT_EQ(stack->head.tag, 11u);
    AtomicStackPushFree(stack);
}

TEST(AtomicStackTest, PopChainTakesAtMostTheAskedCountFromTheTop)
{
    AtomicStack* stack = CreateAtomicStack();
    AtomicNode n[4] = {};
    uint32_t count = 99;
    AtomicNode* last = &n[0];
    EXPECT_EQ(AtomicStackPopChain(stack, 3, count, last), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(last, nullptr);
    for (AtomicNode& node : n)
        AtomicStackPush(stack, &node);
    // Top first, the end cut from what stays.
    EXPECT_EQ(AtomicStackPopChain(stack, 3, count, last), &n[3]);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(last, &n[1]);
    EXPECT_EQ(n[3].Next(), &n[2]);
    EXPECT_EQ(n[2].Next(), &n[1]);
    EXPECT_EQ(n[1].Next(), nullptr);
    // Fewer left than asked: all of them.
    EXPECT_EQ(AtomicStackPopChain(stack, 3, count, last), &n[0]);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(last, &n[0]);
    EXPECT_TRUE(AtomicStackIsEmpty(stack));
    AtomicStackPush(stack, &n[0]);
    EXPECT_EQ(AtomicStackPopChain(stack, 0, count, last), nullptr);
    EXPECT_EQ(AtomicStackPop(stack), &n[0]);
    DestroyAtomicStack(stack);
}

TEST(AtomicStackTest, SwapFromAStaleSnapshotFailsAfterThePoppedNodeCameBack)
{
    AtomicStack* stack = CreateAtomicStack();
    AtomicNode a = {}, b = {};
    AtomicStackPush(stack, &b);
    AtomicStackPush(stack, &a);
    AtomicTaggedPointer stale = AtomicTaggedLoad(stack->head); // {a, tag}: a slow pop would swap in b
    EXPECT_EQ(AtomicStackPop(stack), &a);
    EXPECT_EQ(AtomicStackPop(stack), &b);
    AtomicStackPush(stack, &a); // the same head pointer again, b is gone
    EXPECT_EQ(stack->head.node, stale.node);
    EXPECT_FALSE(AtomicTaggedCompareExchange(stack->head, stale, {&b, stale.tag + 1}));
    EXPECT_EQ(stale.node, &a);
    EXPECT_EQ(stale.tag, stack->head.tag); // the failed swap handed back the current word
    EXPECT_EQ(AtomicStackPop(stack), &a);
    EXPECT_TRUE(AtomicStackIsEmpty(stack));
    DestroyAtomicStack(stack);
}

TEST(AtomicQueueTest, FifoPayloadsTravelThroughTheDummy)
{
    AtomicQueue* queue = CreateAtomicQueue(kMemThread);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->label, kMemThread);
    // Head pair, tail and label one after the other, 16-byte aligned.
    EXPECT_EQ(offsetof(AtomicQueue, tail), 16u);
    EXPECT_EQ(offsetof(AtomicQueue, label), 24u);
    EXPECT_EQ(sizeof(AtomicQueue), 32u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(queue) % 16, 0u);
    EXPECT_LT(GetAllocatorContainingPtr(queue)->GetPtrSize(queue), 64u);
    EXPECT_TRUE(AtomicQueueIsEmpty(queue));
    EXPECT_EQ(AtomicQueueDequeue(queue), nullptr);
    AtomicNode* const firstDummy = queue->head.node;

    AtomicNode* a = NewNode(kMemThread);
    a->SetData(0, AsData(1));
    a->SetData(2, AsData(11));
    AtomicQueueEnqueue(queue, a);
    AtomicNode* b = NewNode(kMemThread);
    AtomicNode* c = NewNode(kMemThread);
    b->SetData(0, AsData(2));
    c->SetData(0, AsData(3));
    b->Link(c);
    AtomicQueueEnqueueRange(queue, b, c);
    EXPECT_FALSE(AtomicQueueIsEmpty(queue));

    std::vector<AtomicNode*> out;
    for (uintptr_t expected = 1; expected <= 3; ++expected)
    {
        AtomicNode* n = AtomicQueueDequeue(queue);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(FromData(n->GetData(0)), expected);
        out.push_back(n);
    }
    EXPECT_EQ(FromData(out[0]->GetData(2)), 11u);
    EXPECT_EQ(out[0], firstDummy); // the old dummy carries the first payload out
    EXPECT_EQ(queue->head.node, c); // the last node stays as the dummy
    EXPECT_EQ(AtomicQueueDequeue(queue), nullptr);
    EXPECT_TRUE(AtomicQueueIsEmpty(queue));

    for (AtomicNode* n : out)
        FreeWithLabel(n, kMemThread);
    AtomicQueueDestroy(queue, kMemThread);
}

TEST(AtomicQueueTest, DestroyUnderAnotherLabelIsReportedAndUsesTheQueuesOwn)
{
    ConsoleCapture console;
    AtomicQueue* queue = CreateAtomicQueue(kMemThread);
    AtomicQueueDestroy(queue, kMemNewDelete);
    ASSERT_EQ(console.Lines().size(), 1u);
    EXPECT_NE(console.Lines()[0].text.find("was destroyed under NewDelete; it is freed under Thread."), std::string::npos)
        << console.Lines()[0].text;
}

// Threads pop, hold and push back nodes of one small pool in singles, chains, counted chains and whole-stack grabs. A lost
// tag check would hand one node to two threads (caught by the owner flags) or lose or duplicate nodes
// (caught by the final count).
TEST(AtomicStackTest, StressSharedPoolKeepsEveryNodeOnce)
{
    constexpr int kThreads = 4, kNodes = 32, kRounds = 60000;
    AtomicStack* stack = CreateAtomicStack();
    std::vector<AtomicNode> nodes(kNodes);
    std::vector<std::atomic<int>> owned(kNodes);
    for (int i = 0; i < kNodes; ++i)
    {
        nodes[i].data[0] = AsData(static_cast<uintptr_t>(i));
        AtomicStackPush(stack, &nodes[i]);
    }
    std::atomic<int> doubleOwned{0};
    auto take = [&](AtomicNode* n) {
        if (owned[FromData(n->data[0])].exchange(1) != 0)
            ++doubleOwned;
    };
    auto give = [&](AtomicNode* n) { owned[FromData(n->data[0])].store(0); };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            AtomicNode* held[4];
            for (int round = 0; round < kRounds; ++round)
            {
                const unsigned choice = random() % 16;
                if (choice == 0)
                {
                    AtomicNode* chain = AtomicStackPopAll(stack);
                    if (chain == nullptr)
                        continue;
                    AtomicNode* last = chain;
                    for (AtomicNode* n = chain; n != nullptr; n = n->Next())
                    {
                        take(n);
                        last = n;
                    }
                    for (AtomicNode* n = chain; n != nullptr; n = n->Next())
                        give(n);
                    AtomicStackPushRange(stack, chain, last);
                    continue;
                }
                if (choice == 1)
                {
                    // A chain taken in one swap, walked through links other threads may be rewriting.
                    uint32_t taken = 0;
                    AtomicNode* last = nullptr;
                    AtomicNode* chain = AtomicStackPopChain(stack, 1 + random() % 6, taken, last);
                    if (chain == nullptr)
                        continue;
                    uint32_t walked = 0;
                    for (AtomicNode* n = chain; n != nullptr && walked <= taken; n = n->Next(), ++walked)
                        take(n);
                    if (walked != taken)
                        ++doubleOwned; // the chain's end lost or its count wrong
                    for (AtomicNode* n = chain; n != nullptr; n = n->Next())
                        give(n);
                    AtomicStackPushRange(stack, chain, last);
                    continue;
                }
                const int want = 1 + static_cast<int>(choice % 4);
                int count = 0;
                while (count < want)
                {
                    AtomicNode* n = AtomicStackPop(stack);
                    if (n == nullptr)
                        break;
                    take(n);
                    held[count++] = n;
                }
                for (int i = 0; i < count; ++i)
                    give(held[i]);
                if (count > 1)
                {
                    for (int i = 0; i + 1 < count; ++i)
                        held[i]->Link(held[i + 1]);
                    AtomicStackPushRange(stack, held[0], held[count - 1]);
                }
                else if (count == 1)
                    AtomicStackPush(stack, held[0]);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(doubleOwned.load(), 0);
    std::vector<int> seen(kNodes, 0);
    int total = 0;
    for (AtomicNode* n = AtomicStackPopAll(stack); n != nullptr && total <= kNodes; n = n->Next(), ++total)
        ++seen[FromData(n->data[0])];
    EXPECT_EQ(total, kNodes);
    for (int i = 0; i < kNodes; ++i)
        EXPECT_EQ(seen[i], 1) << i;
    DestroyAtomicStack(stack);
}

// Producers send numbered messages through one queue to several consumers, drawing nodes from a shared
// free stack that consumers refill with what they dequeue. Every message must arrive once, and each
// consumer must see every producer's messages in sending order.
TEST(AtomicQueueTest, StressManyProducersManyConsumers)
{
    constexpr int kProducers = 3, kConsumers = 3, kMessages = 40000, kPool = 64;
    AtomicQueue* queue = CreateAtomicQueue(kMemThread);
    AtomicStack* freeNodes = CreateAtomicStack();
    for (int i = 0; i < kPool; ++i)
        AtomicStackPush(freeNodes, NewNode(kMemThread));

    std::atomic<int> received{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<uint64_t> checksum{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
    {
        threads.emplace_back([&, p] {
            for (uintptr_t seq = 1; seq <= kMessages; ++seq)
            {
                AtomicNode* n;
                while ((n = AtomicStackPop(freeNodes)) == nullptr)
                    sched_yield();
                n->SetData(0, AsData(static_cast<uintptr_t>(p)));
                n->SetData(1, AsData(seq));
                n->SetData(2, AsData(seq * 2654435761u));
                AtomicQueueEnqueue(queue, n);
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c)
    {
        threads.emplace_back([&] {
            uintptr_t last[kProducers] = {};
            while (received.load() < kProducers * kMessages)
            {
                AtomicNode* n = AtomicQueueDequeue(queue);
                if (n == nullptr)
                {
                    sched_yield();
                    continue;
                }
                const uintptr_t producer = FromData(n->GetData(0));
                const uintptr_t seq = FromData(n->GetData(1));
                if (producer >= kProducers || seq <= last[producer] || FromData(n->GetData(2)) != seq * 2654435761u)
                    ++outOfOrder;
                else
                    last[producer] = seq;
                checksum += seq * (producer + 1);
                AtomicStackPush(freeNodes, n);
                ++received;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(received.load(), kProducers * kMessages);
    EXPECT_EQ(outOfOrder.load(), 0);
    const uint64_t perProducer = uint64_t{kMessages} * (kMessages + 1) / 2;
    EXPECT_EQ(checksum.load(), perProducer * (1 + 2 + 3));
    EXPECT_TRUE(AtomicQueueIsEmpty(queue));
    int freed = 0;
    while (AtomicNode* n = AtomicStackPop(freeNodes))
    {
        FreeWithLabel(n, kMemThread);
        ++freed;
    }
    EXPECT_EQ(freed, kPool); // one node stays in the queue as its dummy
    DestroyAtomicStack(freeNodes);
    AtomicQueueDestroy(queue, kMemThread);
}
