/*
 * Formats a printf-style line and hands it to the installed sink, or to standard error, under one
 * mutex.
 */
#include "Host/Platform/PlatformLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace host
{
namespace
{
std::mutex g_SinkMutex;
LogSink g_Sink;
} // namespace

void SetLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    g_Sink = std::move(sink);
}

void Log(LogLevel level, const char* format, ...)
{
    // Most lines fit the stack buffer; a long one (a preferences dump) gets the room it needs.
    char small[1024];
    std::string large;
    const char* text = small;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int needed = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    // The returned length excludes the terminator: 1023 characters fit the buffer, 1024 do not.
    if (needed >= static_cast<int>(sizeof(small)))
    {
        large.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(&large[0], large.size(), format, again);
        text = large.c_str();
    }
    va_end(again);
    // Held while the sink runs, so a sink must not call Log or SetLogSink.
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    if (g_Sink)
    {
        g_Sink(level, text);
        return;
    }
    fprintf(stderr, "%s%s\n", level == LogLevel::Error ? "host error: " : level == LogLevel::Warning ? "host warning: " : "", text);
}
} // namespace host
