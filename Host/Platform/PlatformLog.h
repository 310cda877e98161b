#pragma once
// Where the host layer reports what went wrong. The host never includes engine headers, so the shell
// routes these lines into the engine's log by installing a sink; without one they go to standard error.
#include <functional>

namespace host
{
enum class LogLevel
{
    Info,
    Warning,
    Error
};

using LogSink = std::function<void(LogLevel, const char* text)>;

// Replaces the sink (an empty one restores standard error). Not meant to race with reports.
void SetLogSink(LogSink sink);
void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
} // namespace host
