/*
 * Turns diagnostics into listener calls and console text. A report fills a LogEntry, gets its
 * stack traces as the table entry for its log type says, and goes to PrintLogEntry, which runs the
 * listeners, then formats the entry and passes it to ConsolePrintVA. There the hook sees it first,
 * and standard output gets it unless the hook consumed it. Hooks and the trace table are
 * process-wide atomics, while the nesting depth is kept per thread. Strings in an entry are
 * borrowed, so a listener must copy what it keeps beyond the call.
 */
#include "Runtime/Foundation/Logging/LogAssert.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
const char kNoStackTraceText[] = "Stacktrace is not supported on this platform.";

// Hooks and the table are set up on the main thread before other threads report; atomics keep the
// late changes a test makes well defined.
std::atomic<ConsoleHook> s_ConsoleHook{nullptr};
std::atomic<ScriptStackTraceProvider> s_ScriptStackTraceHook{nullptr};
std::atomic<int32_t> s_StackTraceLogTypes[kStackTraceLogTableSize] = {
    {kStackTraceLogScriptOnly}, {kStackTraceLogScriptOnly}, {kStackTraceLogScriptOnly},
    {kStackTraceLogNone}, {kStackTraceLogScriptOnly}, {kStackTraceLogScriptOnly}};

// Depth of PrintLogEntry on this thread: one nested report is printed, deeper ones are dropped.
thread_local int32_t s_LogDepth = 0;

struct LogDepthScope
{
    LogDepthScope() { ++s_LogDepth; }
    ~LogDepthScope() { --s_LogDepth; }
};

int32_t StackTraceSetting(LogType type)
{
    // Types outside the table read as no trace instead of indexing past its end.
    return (type >= 0 && type < kStackTraceLogTableSize) ? s_StackTraceLogTypes[type].load(std::memory_order_relaxed) : kStackTraceLogNone;
}

void ConsolePrintLevel(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ConsolePrintLevel(int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsolePrintVA(level, format, args);
    va_end(args);
}
} // namespace

LogType GetLogTypeFromMode(uint32_t mode)
{
    // The first match wins, so the order ranks the types: 0x20001 is an exception although its
    // lowest bit alone means error. Mode 0x804 is an error through bit 0x800, and a mode with none
    // of the tested bits is a plain log.
    if (mode & 0x20000)
        return kLogTypeException;
    if (mode & 0x102951)
        return kLogTypeError;
    if (mode & 0x200002)
        return kLogTypeAssert;
    if (mode & 0x1280)
        return kLogTypeWarning;
    return kLogTypeLog;
}

int32_t GetConsoleLevelFromMode(uint32_t mode)
{
    // Here the log bits are tested first, so 0x804 prints at log level though its type is error. A
    // mode that matches nothing, such as 0 or 0x1, falls to error level.
    if (mode & 0x404)
        return kConsoleLevelLog;
    if (mode & 0x280)
        return kConsoleLevelWarning;
    if (mode & 0x200002)
        return kConsoleLevelAssert;
    return kConsoleLevelError;
}

void SetStackTraceLogTypeAll(StackTraceLogType type)
{
    for (auto& entry : s_StackTraceLogTypes)
        entry.store(type, std::memory_order_relaxed);
}

void SetStackTraceLogType(LogType logType, StackTraceLogType type)
{
    if (logType >= 0 && logType < kStackTraceLogTableSize)
        s_StackTraceLogTypes[logType].store(type, std::memory_order_relaxed);
}

StackTraceLogType GetStackTraceLogType(LogType logType) { return static_cast<StackTraceLogType>(StackTraceSetting(logType)); }

// Release here pairs with acquire at the loads, so a thread that sees the hook also sees what the
// setter wrote before installing it.
void SetConsoleHook(ConsoleHook hook) { s_ConsoleHook.store(hook, std::memory_order_release); }
ConsoleHook GetConsoleHook() { return s_ConsoleHook.load(std::memory_order_acquire); }
void SetScriptStackTraceHook(ScriptStackTraceProvider hook) { s_ScriptStackTraceHook.store(hook, std::memory_order_release); }

void ReportLogMessage(const char* message, int32_t errorNum, const char* file, int32_t line, uint32_t mode,
    int32_t instanceID, int32_t identifier, void* extra)
{
    LogEntry entry = {message ? message : "", "", "", errorNum, file ? file : "", line, mode, instanceID, identifier, extra, true};

    // External references: nothing is copied unless the stack-trace hook writes.
    CoreString consoleTrace(kMemLog);
    CoreString listenerTrace(kMemLog);
    // Must outlive the switch: entry.file may point into it until PrintLogEntry returns.
    CoreString fileText(kMemLog);
    if ((mode & kLogModeDontExtractStacktrace) == 0)
    {
        switch (StackTraceSetting(GetLogTypeFromMode(mode)))
        {
            case kStackTraceLogFull:
                consoleTrace.assign_external(kNoStackTraceText, sizeof(kNoStackTraceText) - 1);
                listenerTrace.assign_external(kNoStackTraceText, sizeof(kNoStackTraceText) - 1);
                break;
            case kStackTraceLogScriptOnly:
                if (ScriptStackTraceProvider hook = s_ScriptStackTraceHook.load(std::memory_order_acquire))
                {
                    CoreString messageText(kMemLog);
                    messageText.assign_external(entry.message);
                    fileText.assign_external(entry.file);
                    hook(messageText, listenerTrace, consoleTrace, errorNum, fileText, &entry.line, mode, instanceID);
                    entry.file = fileText.c_str();
                }
                break;
            default:
                break;
        }
    }
    // Without a trace these are empty strings, not null, so in the form with file and line the
    // message still gets a newline after it.
    entry.consoleStackTrace = consoleTrace.c_str();
    entry.listenerStackTrace = listenerTrace.c_str();
    PrintLogEntry(entry);
}

void ReportLogMessageOnce(const char* message, int32_t errorNum, const char* file, int32_t line, uint32_t mode, int32_t instanceID)
{
    // Any thread may report: the reports said so far are shared under a lock, kept for the process.
    static Mutex s_Lock;
    static std::set<std::tuple<std::string, uint32_t, int32_t>> s_Said;
    {
        Mutex::AutoLock lock(s_Lock);
        // The text is stored by value, since the caller's buffer may be reused. File, line and
        // error number are no part of the key, and a key counts as said even if the nesting guard
        // then drops the print.
        if (!s_Said.emplace(message ? message : "", mode, instanceID).second)
            return;
    }
    // Reported after the lock is released, so listeners and hooks do not run under it and a
    // listener may call this function again.
    ReportLogMessage(message, errorNum, file, line, mode, instanceID);
}

void PrintLogEntry(const LogEntry& entry)
{
    // An outer report enters at depth 0 and a listener's own report at 1; a third level finds 2
    // and stops, which ends the recursion of a listener that reports on each call.
    if (s_LogDepth > 1)
        return;
    LogDepthScope depth;

    const LogType type = GetLogTypeFromMode(entry.mode);
    if (entry.notifyCallbacks)
        GetEngineCallbacks().logCallbacks.Invoke(entry, type, CurrentThreadIsMainThread());

    const char* message = entry.message ? entry.message : "";
    const int32_t level = GetConsoleLevelFromMode(entry.mode);
    // The short form needs both no trace setting and neither of the bits 0x100 and 0x200, so
    // warnings (0x200) carry their file and line whatever the table says.
    if (StackTraceSetting(type) == kStackTraceLogNone && (entry.mode & 0x300) == 0)
    {
        ConsolePrintLevel(level, "%s\n", message);
        return;
    }

    // Console text: the message, then a newline and the console trace when there is one.
    char stackText[1024];
    CoreString heapText(kMemLog);
    const char* text = message;
    if (entry.consoleStackTrace != nullptr)
    {
        const size_t messageLength = strlen(message);
        const size_t traceLength = strlen(entry.consoleStackTrace);
        const size_t total = messageLength + 1 + traceLength;
        char* out = stackText;
        // total leaves out the terminator: 1023 characters plus it fill the stack buffer exactly,
        // and 1024 go to the heap.
        if (total >= sizeof(stackText))
        {
            heapText.resize(total);
            out = heapText.mutable_data();
            if (heapText.size() != total) // allocation failed and was reported: print the message alone
                out = nullptr;
        }
        if (out != nullptr)
        {
            memcpy(out, message, messageLength);
            out[messageLength] = '\n';
            memcpy(out + messageLength + 1, entry.consoleStackTrace, traceLength);
            out[total] = 0;
            text = out;
        }
    }

    char errorText[32] = "";
    if (entry.errorNum != 0)
        snprintf(errorText, sizeof(errorText), "Error: %i ", entry.errorNum);
    // The message "careful" with an empty trace prints as the message, a newline, a space, a
    // newline, the file part and two newlines. A one-line message with a null trace keeps its file
    // part on the same line.
    const bool multiLine = strchr(text, '\n') != nullptr;
    ConsolePrintLevel(level, "%s %s(%sFilename: %s Line: %i)%s", text, multiLine ? "\n" : "", errorText,
        entry.file ? entry.file : "", entry.line, multiLine ? "\n\n" : "\n");
}

void ConsolePrintVA(int32_t level, const char* format, va_list args)
{
    if (format == nullptr)
        return;
    if (ConsoleHook hook = s_ConsoleHook.load(std::memory_order_acquire))
    {
        // The hook gets its own copy: the arguments may still be needed for standard output.
        va_list hookArgs;
        va_copy(hookArgs, args);
        const bool print = hook(level, format, hookArgs);
        va_end(hookArgs);
        if (!print)
            return;
    }
    static FILE* const s_Out = stdout;
    vfprintf(s_Out, format, args);
    fflush(s_Out);
}

void ConsolePrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsolePrintVA(kConsoleLevelPlain, format, args);
    va_end(args);
}

void PrintLongMessageInLines(const char* text, int32_t maxLength)
{
    if (text == nullptr)
        return;
    const size_t limit = maxLength > 0 ? static_cast<size_t>(maxLength) : 1023;
    const char* p = text;
    while (*p == '\r' || *p == '\n')
        ++p;
    CoreString piece(kMemLog);
    while (*p != 0)
    {
        const char* q = p;
        // Each pass takes at least one character, as p is not at a line break here and limit is at
        // least 1. With a limit of 3, abcdefg prints as abc, def and g.
        while (*q != 0 && *q != '\r' && *q != '\n' && static_cast<size_t>(q - p) < limit)
            ++q;
        piece.assign(p, static_cast<size_t>(q - p));
        ConsolePrint("%s\n", piece.c_str());
        // Runs of line breaks are swallowed, so blank lines are not printed and a piece that ends
        // exactly at a break is not followed by an empty one.
        while (*q == '\r' || *q == '\n')
            ++q;
        p = q;
    }
}

void ReportLogMessageFormat(int32_t errorNum, const char* file, int32_t line, uint32_t mode, int32_t instanceID, const char* format, ...)
{
    char buffer[kFormatStringBufferSize];
    va_list args;
    va_start(args, format);
    FormatToBufferVA(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The text is already formatted, so percent signs in it are passed on as plain characters.
    ReportLogMessage(buffer, errorNum, file, line, mode, instanceID);
}
