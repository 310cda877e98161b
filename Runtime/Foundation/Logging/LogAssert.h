#pragma once
// The one entry point for engine diagnostics, and the console printer under it.
#include <cstdarg>
#include <cstdint>

enum LogType : int32_t
{
    kLogTypeError = 0,
    kLogTypeAssert = 1,
    kLogTypeWarning = 2,
    kLogTypeLog = 3,
    kLogTypeException = 4,
};

// Mode words the engine reports with.
enum : uint32_t
{
    kLogModeError = 0x1,
    kLogModeAssert = 0x2,
    kLogModeLog = 0x4,
    kLogModeInternalError = 0x11,
    kLogModeOutOfMemory = 0x8011,
    kLogModeWarning = 0x200,
    kLogModeErrorAtLogLevel = 0x804,
    kLogModeException = 0x20000,
    kLogModeDontExtractStacktrace = 0x40000,
};

// Level handed to the console printer (and its hook).
enum : int32_t
{
    kConsoleLevelError = 0,
    kConsoleLevelAssert = 1,
    kConsoleLevelWarning = 2,
    kConsoleLevelLog = 3,
    kConsoleLevelPlain = 5,
};

enum StackTraceLogType : int32_t
{
    kStackTraceLogNone = 0,
    kStackTraceLogScriptOnly = 1,
    kStackTraceLogFull = 2,
};

// Entries 0-4 are the log types; the table has one spare entry.
constexpr int32_t kStackTraceLogTableSize = 6;

void SetStackTraceLogTypeAll(StackTraceLogType type);
void SetStackTraceLogType(LogType logType, StackTraceLogType type);
StackTraceLogType GetStackTraceLogType(LogType logType);

class CoreString;

struct LogEntry
{
    const char* message;
    const char* listenerStackTrace; // handed to log callbacks
    const char* consoleStackTrace;  // printed on the console; null: none
    int32_t errorNum;
    const char* file;
    int32_t line;
    uint32_t mode;
    int32_t instanceID;
    int32_t identifier;
    void* extra;
    bool notifyCallbacks;
};

// The platform's console hook: returning false means the hook consumed the line.
typedef bool (*ConsoleHook)(int32_t level, const char* format, va_list args);
void SetConsoleHook(ConsoleHook hook);
ConsoleHook GetConsoleHook();

// The scripting layer's stack-trace provider: fills both traces and may replace the file and the line.
typedef void (*ScriptStackTraceProvider)(const CoreString& message, CoreString& listenerTrace, CoreString& consoleTrace,
    int32_t errorNum, CoreString& file, int32_t* line, uint32_t mode, int32_t instanceID);
void SetScriptStackTraceHook(ScriptStackTraceProvider hook);

LogType GetLogTypeFromMode(uint32_t mode);
int32_t GetConsoleLevelFromMode(uint32_t mode);

void ReportLogMessage(const char* message, int32_t errorNum, const char* file, int32_t line, uint32_t mode,
    int32_t instanceID, int32_t identifier = 0, void* extra = nullptr);

// ReportLogMessage for the first report of a (text, mode, instance identifier) only; later ones are dropped.
void ReportLogMessageOnce(const char* message, int32_t errorNum, const char* file, int32_t line, uint32_t mode, int32_t instanceID);

// The print step of ReportLogMessage alone, for entries that come with their own traces.
void PrintLogEntry(const LogEntry& entry);

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsolePrintVA(int32_t level, const char* format, va_list args);

// Prints a long text line by line, each line cut into pieces of at most maxLength characters (-1: 1023).
void PrintLongMessageInLines(const char* text, int32_t maxLength = -1);

// Printf-style reports: formatted into the engine's fixed 10240-byte buffer first, then reported.
void ReportLogMessageFormat(int32_t errorNum, const char* file, int32_t line, uint32_t mode, int32_t instanceID,
    const char* format, ...) __attribute__((format(printf, 6, 7)));

#define ErrorString(message) ReportLogMessage((message), 0, __FILE__, __LINE__, kLogModeError, 0)
#define ErrorStringObject(message, instanceID) ReportLogMessage((message), 0, __FILE__, __LINE__, kLogModeError, (instanceID))
#define InternalErrorString(message) ReportLogMessage((message), 0, __FILE__, __LINE__, kLogModeInternalError, 0)
#define WarningString(message) ReportLogMessage((message), 0, __FILE__, __LINE__, kLogModeWarning, 0)
#define WarningStringObject(message, instanceID) ReportLogMessage((message), 0, __FILE__, __LINE__, kLogModeWarning, (instanceID))
#define LogString(message) ReportLogMessage((message), 0, __FILE__, __LINE__, kLogModeLog, 0)
#define AssertString(message) ReportLogMessage((message), 0, __FILE__, __LINE__, kLogModeAssert, 0)

#define ErrorStringFormat(...) ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, __VA_ARGS__)
#define InternalErrorStringFormat(...) ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeInternalError, 0, __VA_ARGS__)
#define WarningStringFormat(...) ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, 0, __VA_ARGS__)
#define LogStringFormat(...) ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeLog, 0, __VA_ARGS__)
