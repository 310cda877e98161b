#pragma once
// Walks over the sub-emitter relation. The relation comes from scene data and may contain cycles (a
// system reachable from itself); every walk here keeps the systems of its current path and drops a system
// met again on it, reporting it once per walk, so a cycle can neither recurse without end nor schedule a
// system after itself.
#include <cstdint>

#include "Modules/Particles/ParticleScratchList.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

template<class System>
struct ParticleChainEntry
{
    System* system;  // null once the system moved to a deeper place in the chain
    System* spawner; // the system whose job this one waits for; null for the root
    int32_t depth;
};

namespace particle_walk_detail
{
// One level's direct sub-emitters: a few dozen stay on the stack, so that a deep walk stays shallow.
template<class System>
using SubList = ParticleScratchList<System*, 256>;

template<class List, class System>
bool Contains(const List& list, const System* s)
{
    for (System* e : list)
        if (e == s)
            return true;
    return false;
}
} // namespace particle_walk_detail

// Appends the sub-emitters below `system` so that each runs after its deepest spawner. `subEmitters
// (system, out)` lists a system's direct sub-emitters into a list with push_back or resize_uninitialized; `onCycle(system)` is told of a system that is
// reachable from itself, once per walk. `path` holds the systems being walked (the root on entry). The
// chain and the path are any lists with push_back, pop_back and iteration.
template<class System, class Chain, class Path, class SubEmitters, class OnCycle>
void CollectSubEmitterChain(System* system, int32_t depth, Chain& chain, Path& path, Path& reported, SubEmitters& subEmitters, OnCycle& onCycle)
{
    particle_walk_detail::SubList<System> subs;
    subEmitters(system, subs);
    for (System* s : subs)
    {
        if (particle_walk_detail::Contains(path, s))
        {
            if (!particle_walk_detail::Contains(reported, s))
            {
                reported.push_back(s);
                onCycle(s);
            }
            continue;
        }
        ParticleChainEntry<System>* found = nullptr;
        for (ParticleChainEntry<System>& e : chain)
            if (e.system == s)
            {
                found = &e;
                break;
            }
        if (found != nullptr)
        {
            if (found->depth > depth)
                continue;
            if (found->depth < depth)
                found->system = nullptr;
        }
        chain.push_back(ParticleChainEntry<System>{s, system, depth});
        path.push_back(s);
        CollectSubEmitterChain(s, depth + 1, chain, path, reported, subEmitters, onCycle);
        path.pop_back();
    }
}

// Calls `visit(s)` for every system below `system` (each once), descending below a system only when
// `descend(s)` holds.
template<class System, class SubEmitters, class Visit, class Descend, class OnCycle>
void ForEachSubEmitterBelow(System* system, dynamic_array<System*>& path, dynamic_array<System*>& reported, SubEmitters& subEmitters,
    Visit& visit, Descend& descend, OnCycle& onCycle)
{
    particle_walk_detail::SubList<System> subs;
    subEmitters(system, subs);
    for (System* s : subs)
    {
        if (particle_walk_detail::Contains(path, s))
        {
            if (!particle_walk_detail::Contains(reported, s))
            {
                reported.push_back(s);
                onCycle(s);
            }
            continue;
        }
        visit(s);
        if (descend(s))
        {
            path.push_back(s);
            ForEachSubEmitterBelow(s, path, reported, subEmitters, visit, descend, onCycle);
            path.pop_back();
        }
    }
}

// The largest x plus the sum of `lifetime(s)` along any chain of sub-emitters below `system`; 0 with none.
template<class System, class SubEmitters, class Lifetime, class OnCycle>
float MaxSubEmitterChainLifetime(System* system, float x, dynamic_array<System*>& path, dynamic_array<System*>& reported,
    SubEmitters& subEmitters, Lifetime& lifetime, OnCycle& onCycle)
{
    particle_walk_detail::SubList<System> subs;
    subEmitters(system, subs);
    float best = 0.0f;
    for (System* s : subs)
    {
        if (s == system)
            continue;
        if (particle_walk_detail::Contains(path, s))
        {
            if (!particle_walk_detail::Contains(reported, s))
            {
                reported.push_back(s);
                onCycle(s);
            }
            continue;
        }
        const float sum = x + lifetime(s);
        path.push_back(s);
        const float below = MaxSubEmitterChainLifetime(s, sum, path, reported, subEmitters, lifetime, onCycle);
        path.pop_back();
        const float v = below > sum ? below : sum;
        if (v > best)
            best = v;
    }
    return best;
}
