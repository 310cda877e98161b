#pragma once
// Shared helpers of the memory tests: report capture, manager set-up, and scenarios that need a manager
// nobody has set up yet (run in a fresh child process).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Threads/Thread.h"

struct CapturedReport
{
    std::string message;
    uint32_t mode;
};

// Collects the reports made while alive, through the engine's log callbacks, and keeps them off the console.
class ReportCapture
{
public:
    ReportCapture()
    {
        Take();
        GetEngineCallbacks().logCallbacks.Register(&Record, this);
        m_PreviousHook = GetConsoleHook();
        SetConsoleHook(&Silence);
    }
    ~ReportCapture()
    {
        SetConsoleHook(m_PreviousHook);
        GetEngineCallbacks().logCallbacks.Unregister(&Record, this);
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::vector<CapturedReport> Take()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<CapturedReport> result;
        result.swap(m_Reports);
        return result;
    }
    int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int n = 0;
        for (const CapturedReport& r : m_Reports)
            n += r.message.find(text) != std::string::npos;
        return n;
    }

private:
    static void Record(void* self, const LogEntry& entry, LogType, bool)
    {
        ReportCapture* capture = static_cast<ReportCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->m_Lock);
        capture->m_Reports.push_back({entry.message, entry.mode});
    }
    static bool Silence(int32_t, const char*, va_list) { return false; }

    std::mutex m_Lock;
    std::vector<CapturedReport> m_Reports;
    ConsoleHook m_PreviousHook = nullptr;
};

// Collects console lines (ConsolePrint) while alive instead of printing them.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        Text().clear();
        m_PreviousHook = GetConsoleHook();
        SetConsoleHook(&Record);
    }
    ~ConsoleCapture() { SetConsoleHook(m_PreviousHook); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string Take()
    {
        std::lock_guard<std::mutex> lock(Lock());
        std::string result;
        result.swap(Text());
        return result;
    }

private:
    static std::string& Text()
    {
        static std::string s_Text;
        return s_Text;
    }
    static std::mutex& Lock()
    {
        static std::mutex s_Lock;
        return s_Lock;
    }
    static bool Record(int32_t, const char* format, va_list args)
    {
        char line[1024];
        vsnprintf(line, sizeof(line), format, args);
        std::lock_guard<std::mutex> lock(Lock());
        Text() += line;
        return false;
    }
    ConsoleHook m_PreviousHook = nullptr;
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
