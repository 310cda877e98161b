/*
 * Answers with the first source that gives a positive count: the override, the platform query, the
 * affinity set, the online processors, and finally 1.
 */
#include "Runtime/Foundation/Threads/ProcessorCount.h"

#include <atomic>
#include <sched.h>
#include <unistd.h>

namespace
{
std::atomic<int32_t> s_Override{0};
std::atomic<int32_t (*)()> s_PlatformQuery{nullptr};
}

int32_t GetProcessorCount()
{
    const int32_t forced = s_Override.load(std::memory_order_relaxed);
    if (forced > 0)
        return forced;
    // The pointer is loaded once, so the one tested is the one called even if it is replaced
    // meanwhile.
    if (int32_t (*query)() = s_PlatformQuery.load(std::memory_order_acquire))
    {
        const int32_t count = query();
        if (count > 0)
            return count;
    }
    // The affinity set, not the machine: a container limited to two processors must size for two.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    // Reached when the affinity call fails; sysconf may fail too, with -1, which becomes 1.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(online) : 1;
}

void SetProcessorCountOverride(int32_t count)
{
    s_Override.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

void SetPlatformProcessorCountQuery(int32_t (*query)()) { s_PlatformQuery.store(query, std::memory_order_release); }
