/*
 * Ends the process on a raised exception and writes the system log. RaiseException collects the
 * call stack, passes it to the installed handler or, without one, logs the name and reason, and
 * then aborts.
 */
#include "Host/Platform/Exceptions.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <sys/time.h>
#include <unistd.h>

namespace host
{
namespace
{
// Atomic, so one thread can install a handler while another raises.
std::atomic<UncaughtExceptionHandler> g_Handler{nullptr};
}

void SetUncaughtExceptionHandler(UncaughtExceptionHandler handler)
{
    g_Handler.store(handler);
}

UncaughtExceptionHandler GetUncaughtExceptionHandler()
{
    return g_Handler.load();
}

std::vector<std::string> CallStackSymbols()
{
    void* frames[64];
    int n = backtrace(frames, 64);
    std::vector<std::string> symbols;
    char** names = backtrace_symbols(frames, n);
    // Frame 0 is this function.
    for (int i = 1; i < n; ++i)
        symbols.push_back(names ? names[i] : "?");
    // backtrace_symbols returns one allocated block that holds the strings too, so a single free
    // releases everything; free accepts the null of a failed call.
    free(names);
    return symbols;
}

void RaiseAssertion(const std::string& description) { RaiseException("NSInternalInconsistencyException", description); }

void RaiseException(const std::string& name, const std::string& reason)
{
    Exception e{name, reason, CallStackSymbols()};
    if (UncaughtExceptionHandler handler = g_Handler.load())
        handler(e);
    else
        SystemLog("*** Terminating app due to uncaught exception '%s', reason: '%s'", e.name.c_str(), e.reason.c_str());
    // Reached also when the handler returns, which keeps the noreturn promise.
    abort();
}

void SystemLogV(const char* format, va_list args)
{
    char text[4096];
    // Longer messages are cut to 4095 characters and the terminator.
    vsnprintf(text, sizeof(text), format, args);
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    // The test of text[0] keeps an empty message from indexing before the buffer.
    fprintf(stderr, "%s.%03d skivdorn[%d] %s%s", stamp, static_cast<int>(now.tv_usec / 1000), static_cast<int>(getpid()), text,
            text[0] && text[strlen(text) - 1] == '\n' ? "" : "\n");
    fflush(stderr);
}

void SystemLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SystemLogV(format, args);
    va_end(args);
}
} // namespace host
