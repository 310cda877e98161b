#pragma once
// Managed exceptions caught at the bridge become one exception entry in the log: the exception's text,
// the post-processed trace for log listeners, the full trace for the console, and the instance ID of the
// object on whose behalf the managed code ran. The texts come from the engine's managed helper class
// StackTraceUtility; the same helpers give ordinary log entries their managed stack traces.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

// The file of every exception entry: the runtime keeps no source positions.
extern const char* const kManagedExceptionFileText;
// Handed to SetProjectFolder once: the player has no project folder.
extern const char* const kManagedProjectFolderPlaceholder;
// Reports nested deeper than this (a helper that throws while a report is being made, whose report throws
// again...) are cut short with one plain entry.
constexpr int32_t kMaxManagedExceptionReportDepth = 4;

struct ManagedExceptionText
{
    CoreString message;
    CoreString strippedStackTrace;
    CoreString fullStackTrace;
    int32_t errorNumber = 0;
    CoreString file;
    int32_t line = -1;
};

void ReportManagedException(ScriptingExceptionPtr exception, int32_t instanceID, const char* prefix, bool forwardToListeners);
void ExtractManagedExceptionText(ScriptingExceptionPtr exception, ManagedExceptionText& text);
void ScriptingPostprocessStackTrace(const char* trace, CoreString& result);
// The project folder is told on the first post-processing of the process; tests start that count again.
void ResetProjectFolderToldForTests();
void LogStackTraceProvider(const CoreString& message, CoreString& listenerTrace, CoreString& consoleTrace, int32_t errorNum,
    CoreString& file, int32_t* line, uint32_t mode, int32_t instanceID);
