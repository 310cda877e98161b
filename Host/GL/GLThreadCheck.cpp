#include "Host/GL/GLThreadCheck.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

#include "Host/GL/EAGL.h"
#include "Host/Platform/PlatformLog.h"

namespace host
{
namespace
{
std::atomic<int> g_Enabled{-1}; // -1: the environment not read yet

// Threads that call GL, by a small number, so that one thread can name another (by the name it had at its
// first call); a thread's number is free again when it ends.
constexpr uint32_t kMaxNamedThreads = 64;
constexpr uint32_t kUnnamedThread = kMaxNamedThreads + 1;
std::mutex g_NamesMutex;
char g_Names[kMaxNamedThreads][16];
bool g_NameUsed[kMaxNamedThreads];

// The number of the thread inside GL (0: none) and the call it entered with (a literal, always readable).
std::atomic<uint32_t> g_Inside{0};
std::atomic<const char*> g_InsideCall{nullptr};

std::atomic<uint64_t> g_Faults[kGLFaultCount];
std::atomic<bool> g_Reported[kGLFaultCount];

struct ThreadNumber
{
    uint32_t number = 0;
    ~ThreadNumber()
    {
        if (number == 0 || number == kUnnamedThread)
            return;
        std::lock_guard<std::mutex> lock(g_NamesMutex);
        g_NameUsed[number - 1] = false;
        // A GL call from a later destructor of this thread must not name the thread that takes the number.
        number = kUnnamedThread;
    }
};
thread_local ThreadNumber t_Number;
thread_local uint32_t t_Depth = 0;
thread_local bool t_Owns = false;

uint32_t CurrentThreadNumber()
{
    if (t_Number.number != 0)
        return t_Number.number;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0 || name[0] == 0)
        strcpy(name, "unnamed");
    std::lock_guard<std::mutex> lock(g_NamesMutex);
    t_Number.number = kUnnamedThread;
    for (uint32_t i = 0; i < kMaxNamedThreads; ++i)
        if (!g_NameUsed[i])
        {
            g_NameUsed[i] = true;
            memcpy(g_Names[i], name, sizeof(name));
            t_Number.number = i + 1;
            break;
        }
    return t_Number.number;
}

void CopyName(uint32_t number, char (&out)[16])
{
    std::lock_guard<std::mutex> lock(g_NamesMutex);
    if (number == 0 || number > kMaxNamedThreads)
        strcpy(out, "unnamed");
    else
        memcpy(out, g_Names[number - 1], sizeof(out));
}

// True for the first fault of its kind since the reset.
bool Count(GLThreadFault fault)
{
    g_Faults[fault].fetch_add(1, std::memory_order_relaxed);
    return !g_Reported[fault].exchange(true, std::memory_order_relaxed);
}
} // namespace

bool GLThreadCheckEnabled()
{
    int enabled = g_Enabled.load(std::memory_order_relaxed);
    if (enabled < 0)
    {
        const char* value = getenv("ORVIX_CHECK_GL_THREADS");
        enabled = value && strcmp(value, "1") == 0 ? 1 : 0;
        int unread = -1;
        if (!g_Enabled.compare_exchange_strong(unread, enabled, std::memory_order_relaxed))
            enabled = unread;
    }
    return enabled == 1;
}

void SetGLThreadCheck(bool on) { g_Enabled.store(on ? 1 : 0, std::memory_order_relaxed); }

uint64_t GLThreadFaultCount(GLThreadFault fault) { return g_Faults[fault].load(std::memory_order_relaxed); }

void ResetGLThreadCheck()
{
    for (int i = 0; i < kGLFaultCount; ++i)
    {
        g_Faults[i].store(0, std::memory_order_relaxed);
        g_Reported[i].store(false, std::memory_order_relaxed);
    }
}

void GLCallScope::Enter(const char* call)
{
    m_Entered = true;
    if (t_Depth++ != 0)
        return;
    const uint32_t self = CurrentThreadNumber();
    uint32_t other = 0;
    t_Owns = g_Inside.compare_exchange_strong(other, self, std::memory_order_acq_rel);
    if (t_Owns)
        g_InsideCall.store(call, std::memory_order_relaxed);
    else if (Count(kGLFaultConcurrent))
    {
        const char* otherCall = g_InsideCall.load(std::memory_order_relaxed);
        char selfName[16], otherName[16];
        CopyName(self, selfName);
        CopyName(other, otherName);
        Log(LogLevel::Error, "GL thread check: %s on thread \"%s\" while thread \"%s\" is inside GL (%s); the driver takes one thread at a time.",
            call, selfName, otherName, otherCall ? otherCall : "?");
    }
    if (!EAGLContext::HasCurrentContext() && Count(kGLFaultNoContext))
    {
        char selfName[16];
        CopyName(self, selfName);
        Log(LogLevel::Error, "GL thread check: %s on thread \"%s\", which has no GL context current.", call, selfName);
    }
}

void GLCallScope::Leave()
{
    if (--t_Depth == 0 && t_Owns)
    {
        t_Owns = false;
        g_Inside.store(0, std::memory_order_release);
    }
}
} // namespace host
