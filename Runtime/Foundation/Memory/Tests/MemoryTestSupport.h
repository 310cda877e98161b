#pragma once
// Shared helpers of the memory tests: report capture, manager set-up, and scenarios that need a manager
// nobody has set up yet (run in a fresh child process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Threads/Thread.h"

struct CapturedReport
{
    std::string message;
    uint32_t mode;
};

// Collects the memory code's reports while alive.
class ReportCapture
{
public:
    ReportCapture()
    {
        Reports().clear();
        SetMemoryReportObserver(&Observe);
    }
    ~ReportCapture() { SetMemoryReportObserver(nullptr); }

    std::vector<CapturedReport> Take()
    {
        std::lock_guard<std::mutex> lock(Lock());
        std::vector<CapturedReport> result;
        result.swap(Reports());
        return result;
    }
    int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(Lock());
        int n = 0;
        for (const CapturedReport& r : Reports())
            n += r.message.find(text) != std::string::npos;
        return n;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<CapturedReport>& Reports()
    {
        static std::vector<CapturedReport> r;
        return r;
    }
    static void Observe(const char* message, uint32_t mode)
    {
        std::lock_guard<std::mutex> lock(Lock());
        Reports().push_back({message, mode});
    }
};

inline void EnsureMemoryForTests()
{
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
}

inline BaseAllocator* FindAllocator(const char* name)
{
    for (int i = 0; i < GetMemoryManagerAllocatorCount(); ++i)
        if (std::string(GetMemoryManagerAllocator(i)->GetName()) == name)
            return GetMemoryManagerAllocator(i);
    return nullptr;
}

// Checks inside a child process: the first failure ends the child with its line on stderr.
#define CHILD_CHECK(condition)                                                                   \
    do                                                                                           \
    {                                                                                            \
        if (!(condition))                                                                        \
        {                                                                                        \
            fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #condition);        \
            _exit(1);                                                                            \
        }                                                                                        \
    } while (0)

// Runs `body` in a freshly started copy of the test program, where the memory manager is still in the
// state the program starts with. The child leaves by _exit, so no teardown of the parent's state is seen.
#define RUN_IN_FRESH_PROCESS(body)                                                   \
    do                                                                               \
    {                                                                                \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                              \
        EXPECT_EXIT(                                                                 \
            {                                                                        \
                body;                                                                \
                _exit(0);                                                            \
            },                                                                       \
            testing::ExitedWithCode(0), "");                                         \
    } while (0)
