#pragma once
// A check that a scenario is sound under the debug allocator (every block in its own guarded mapping): a
// use after free or an overrun, which the pooled heap hands over quietly, faults at once. The scenario runs
// in a forked child that sets the memory manager up with the debug allocator first; the parent sees only
// whether it ran to its end. Checks inside the scenario are not reported: the test's own run makes them.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace orvix_test
{
// Exit code of a child whose memory manager was already set up with the standard allocators, which cannot
// be swapped: an executable whose earlier tests set it up cannot use this check.
constexpr int kManagerSetUpAlready = 3;

inline void RunUnderDebugAllocator(const std::function<void()>& scenario)
{
    if (!MemoryManagerAllocatorsReady())
    {
        static const char* const arguments[] = {"test", "-debugallocator"};
        CommandLineInit(2, arguments);
        EnsureMemoryManagerInitialized();
        CommandLineInit(0, nullptr);
    }
    if (std::strcmp(GetAllocatorForLabel(kMemDefault)->GetName(), "ALLOC_DEBUG") != 0)
        _exit(kManagerSetUpAlready);
    scenario();
    _exit(0);
}
} // namespace orvix_test

// Variadic, so that a lambda's commas pass through.
#define EXPECT_SOUND_UNDER_DEBUG_ALLOCATOR(...) \
    EXPECT_EXIT(::orvix_test::RunUnderDebugAllocator(__VA_ARGS__), ::testing::ExitedWithCode(0), "")
