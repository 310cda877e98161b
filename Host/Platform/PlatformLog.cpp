#include "Host/Platform/PlatformLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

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
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    if (g_Sink)
    {
        g_Sink(level, text);
        return;
    }
    fprintf(stderr, "%s%s\n", level == LogLevel::Error ? "host error: " : level == LogLevel::Warning ? "host warning: " : "", text);
}
} // namespace host
