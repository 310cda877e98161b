/*
 * Checks the two walks over a sub-emitter graph, one that orders the systems and one that sums
 * their lifetimes. Both take the graph through callbacks, so plain Node objects stand in for
 * particle systems. The caller seeds the path with the root before a walk, which is how a link
 * back to the root is recognised as a cycle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Modules/Particles/ParticleSubEmitterWalk.h"

namespace
{
struct Node
{
    const char* name;
    std::vector<Node*> subs = {};
    float lifetime = 1.0f;
};

struct Walk
{
    std::vector<std::string> cycles;
    void (*unused)() = nullptr;

    std::string Chain(Node* root)
    {
        dynamic_array<ParticleChainEntry<Node>> chain(kMemTempAlloc);
        // The chain starts with the root, which has no spawner and prints as "A<- ".
        chain.push_back(ParticleChainEntry<Node>{root, nullptr, 0});
        dynamic_array<Node*> path(kMemTempAlloc), reported(kMemTempAlloc);
        path.push_back(root);
        auto subs = [](Node* n, auto& out) {
            for (Node* s : n->subs)
                out.push_back(s);
        };
        auto onCycle = [this](Node* n) { cycles.push_back(n->name); };
        CollectSubEmitterChain(root, 0, chain, path, reported, subs, onCycle);
        std::string text;
        // Entries whose system is null are skipped, so the text lists just the systems that would
        // run, in order.
        for (const ParticleChainEntry<Node>& e : chain)
            if (e.system != nullptr)
                text += std::string(e.system->name) + "<" + (e.spawner ? e.spawner->name : "-") + " ";
        return text;
    }
};
} // namespace

TEST(ParticleSubEmitterWalk, ChainRunsEverySystemAfterItsDeepestSpawner)
{
    Node a{"A"}, b{"B"}, c{"C"}, d{"D"};
    struct Case
    {
        std::vector<Node*> aSubs, bSubs;
        const char* chain;
    };
    const Case cases[] = {
        {{&b}, {}, "A<- B<A "},
        {{&c, &b}, {&c}, "A<- B<A C<B "}, // C listed by A and by B runs once, after B
        {{&b, &c}, {&c}, "A<- B<A C<B "},
        {{&b, &d}, {&c}, "A<- B<A C<B D<A "},
    };
    for (const Case& k : cases)
    {
        a.subs = k.aSubs;
        b.subs = k.bSubs;
        Walk w;
        EXPECT_EQ(w.Chain(&a), k.chain);
        EXPECT_TRUE(w.cycles.empty());
    }
}

TEST(ParticleSubEmitterWalk, CyclesAreDroppedAndReportedOnce)
{
    Node a{"A"}, b{"B"}, c{"C"};
    a.subs = {&b};
    b.subs = {&c, &a};
    c.subs = {&b, &a};
    Walk w;
    // The links back to B and A are dropped, so the chain ends at C. A is reached as a cycle from
    // both C and B but is reported once.
    EXPECT_EQ(w.Chain(&a), "A<- B<A C<B ");
    ASSERT_EQ(w.cycles.size(), 2u);
    EXPECT_EQ(w.cycles[0], "B");
    EXPECT_EQ(w.cycles[1], "A");

    dynamic_array<Node*> path(kMemTempAlloc), reported(kMemTempAlloc);
    path.push_back(&a);
    auto subs = [](Node* n, auto& out) {
        for (Node* s : n->subs)
            out.push_back(s);
    };
    auto lifetime = [](Node* n) { return n->lifetime; };
    int cycles = 0;
    auto onCycle = [&cycles](Node*) { ++cycles; };
    b.lifetime = 2.0f;
    c.lifetime = 3.0f;
    // The longest chain is A, B, C, with lifetimes 1 + 2 + 3 = 6. The links back add nothing, and
    // without that the sum would have no end.
    EXPECT_FLOAT_EQ(MaxSubEmitterChainLifetime(&a, 1.0f, path, reported, subs, lifetime, onCycle), 6.0f);
    EXPECT_EQ(cycles, 2);
}
