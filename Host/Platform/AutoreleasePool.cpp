#include "Host/Platform/AutoreleasePool.h"

#include <atomic>
#include <utility>
#include <vector>

namespace host
{
namespace
{
struct Held
{
    void* object;
    void (*release)(void*);
};

// Each pool is the index of its first reference in the thread's list.
struct ThreadPools
{
    std::vector<Held> held;
    std::vector<size_t> starts;
};
thread_local ThreadPools t_Pools;
std::atomic<uint64_t> s_Pushes{0};
} // namespace

void AutoreleasePoolPush()
{
    t_Pools.starts.push_back(t_Pools.held.size());
    s_Pushes.fetch_add(1, std::memory_order_relaxed);
}

void AutoreleasePoolPop()
{
    ThreadPools& pools = t_Pools;
    if (pools.starts.empty())
        return;
    const size_t start = pools.starts.back();
    pools.starts.pop_back();
    // A release may autorelease again (into the pool below, or at once when none is left).
    std::vector<Held> drained(pools.held.begin() + static_cast<std::ptrdiff_t>(start), pools.held.end());
    pools.held.resize(start);
    for (const Held& h : drained)
        h.release(h.object);
}

void AutoreleasePoolAdd(void* object, void (*release)(void*))
{
    if (!object || !release)
        return;
    if (t_Pools.starts.empty())
    {
        release(object);
        return;
    }
    t_Pools.held.push_back(Held{object, release});
}

int32_t AutoreleasePoolDepth() { return static_cast<int32_t>(t_Pools.starts.size()); }
uint64_t AutoreleasePoolPushCount() { return s_Pushes.load(std::memory_order_relaxed); }
} // namespace host
