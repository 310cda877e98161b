/*
 * Turns a managed exception into one log entry, and gives ordinary log entries their managed stack
 * trace. ReportManagedException gets the texts from ExtractManagedExceptionText, which calls the
 * managed helper and then has ScriptingPostprocessStackTrace make the listeners' trace; EmitEntry
 * passes the result to the log. LogStackTraceProvider ends in the same post-processing. The
 * helpers are managed code and may raise themselves, so a count of the reports open on a thread
 * keeps them from nesting without end.
 */
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"

#include <atomic>
#include <cstdio>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

const char* const kManagedExceptionFileText = "<file information is not available on the managed runtime>";
const char* const kManagedProjectFolderPlaceholder = "<player has no project folder>";

namespace
{
constexpr uint32_t kExceptionReportMode = 0x20100;
// A bit of a log entry's mode: when it is set, LogStackTraceProvider leaves out the closing "[file
// line n]".
constexpr uint32_t kNoFileAndLineInTrace = 0x4000;

std::atomic<bool> s_ProjectFolderSet{false};
// Counted per thread, so that reports made at the same time on other threads do not use up this
// one's depth.
thread_local int32_t t_ReportDepth = 0;

struct DepthScope
{
    DepthScope() { ++t_ReportDepth; }
    ~DepthScope() { --t_ReportDepth; }
};

void EmitEntry(const ManagedExceptionText& text, int32_t instanceID, bool forward)
{
    LogEntry entry{};
    entry.message = text.message.c_str();
    entry.listenerStackTrace = text.strippedStackTrace.c_str();
    entry.consoleStackTrace = text.fullStackTrace.c_str();
    entry.errorNum = text.errorNumber;
    entry.file = text.file.c_str();
    entry.line = text.line;
    entry.mode = kExceptionReportMode;
    entry.instanceID = instanceID;
    entry.identifier = 0;
    entry.notifyCallbacks = forward;
    PrintLogEntry(entry);
}

CoreString ClassNameOf(ScriptingObjectPtr object)
{
    return CoreString(object ? object->klass->GetFullName().c_str() : "", kMemString);
}

// "Class: message": the text of a report cut short because the helpers keep failing.
CoreString PlainExceptionText(ScriptingExceptionPtr exception)
{
    CoreString text = ClassNameOf(exception);
    if (exception == nullptr)
        return text;
    // The message getter is managed code that may itself raise; the class name alone then stands.
    try
    {
        // The getter runs before anything is appended, so when it raises, text still holds the
        // bare class name without a stray ": ".
        CoreString message = ScriptingStringToCore(exception->get_Message().Get());
        text += ": ";
        text += message;
    }
    catch (const mr::ManagedException&)
    {
    }
    return text;
}
} // namespace

// When the helper raises, its failure is logged here and text stays as the caller passed it. When
// no helper is bound, message and full trace keep their values, while file, line and error number
// are still set.
void ExtractManagedExceptionText(ScriptingExceptionPtr exception, ManagedExceptionText& text)
{
    if (ScriptingMethodPtr extract = GetCoreModuleScriptingClasses().stackTraceUtilityExtractStringFromExceptionInternal)
    {
        // The managed method fills these through the out references. Either may still be null
        // afterwards, hence the test before each conversion.
        ScriptingStringPtr message = nullptr;
        ScriptingStringPtr trace = nullptr;
        ScriptCall call;
        ScriptCallInitWithMethod(call, extract);
        ScriptCallAddObject(call, exception);
        ScriptCallAddOutRef(call, &message);
        ScriptCallAddOutRef(call, &trace);
        ScriptingExceptionPtr thrown = nullptr;
        ScriptCallInvoke(call, &thrown);
        if (thrown)
        {
            CoreString report("Couldn't extract exception string from exception (another exception of class '");
            report += ClassNameOf(thrown);
            report += "' was thrown while processing the stack trace)";
            ErrorString(report.c_str());
            return;
        }
        if (message)
            text.message = ScriptingStringToCore(message);
        if (trace)
            text.fullStackTrace = ScriptingStringToCore(trace);
    }
    ScriptingPostprocessStackTrace(text.fullStackTrace.c_str(), text.strippedStackTrace);
    text.errorNumber = 0;
    text.file = kManagedExceptionFileText;
    text.line = -1;
}

void ResetProjectFolderToldForTests() { s_ProjectFolderSet.store(false); }

// Writes result only when post-processing succeeds: with no helper bound, or after a raised
// exception, it keeps what it held.
void ScriptingPostprocessStackTrace(const char* trace, CoreString& result)
{
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    // The exchange lets one caller through even when several threads arrive together, and that
    // caller tells the folder before its own trace is processed.
    if (!s_ProjectFolderSet.exchange(true) && core.stackTraceUtilitySetProjectFolder)
    {
        ScriptCall call;
        ScriptCallInitWithMethod(call, core.stackTraceUtilitySetProjectFolder);
        ScriptCallAddCString(call, kManagedProjectFolderPlaceholder);
        ScriptCallInvoke(call, nullptr);
    }
    if (core.stackTraceUtilityPostprocessStacktrace == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, core.stackTraceUtilityPostprocessStacktrace);
    ScriptCallAddCString(call, trace);
    ScriptCallAddBool(call, true);
    ScriptingExceptionPtr thrown = nullptr;
    ScriptingObjectPtr processed = ScriptCallInvoke(call, &thrown);
    if (thrown)
    {
        ConsolePrint("Failed to postprocess stacktrace\n");
        return;
    }
    result = ScriptingStringToCore(static_cast<ScriptingStringPtr>(processed));
}

void ReportManagedException(ScriptingExceptionPtr exception, int32_t instanceID, const char* prefix, bool forwardToListeners)
{
    // Must stand before the test below. The outermost report counts as 1, so with a limit of 4 the
    // fifth nested one takes the plain path. The destructor lowers the count on both ways out.
    DepthScope depth;
    ManagedExceptionText text;
    if (t_ReportDepth > kMaxManagedExceptionReportDepth)
    {
        // The helpers keep failing while reporting their own failures: report this one without them.
        text.message = PlainExceptionText(exception);
        // Line and error number keep their initial -1 and 0, and both traces stay empty.
        text.file = kManagedExceptionFileText;
        EmitEntry(text, instanceID, forwardToListeners);
        return;
    }
    ExtractManagedExceptionText(exception, text);
    if (prefix)
    {
        CoreString message(prefix);
        message += text.message;
        text.message = message;
    }
    EmitEntry(text, instanceID, forwardToListeners);
}

// Fills both traces of an ordinary log entry. Each early return comes before the first assignment,
// so the traces then stay as the caller passed them.
void LogStackTraceProvider(const CoreString&, CoreString& listenerTrace, CoreString& consoleTrace, int32_t, CoreString& file,
    int32_t* line, uint32_t mode, int32_t)
{
    if (mode & kLogModeDontExtractStacktrace)
        return;
    // Without a current managed thread there is no managed stack to extract.
    if (ScriptingThreadCurrent() == nullptr)
        return;
    ScriptingClassPtr utility = ScriptingFindClass("OrvixEngine.dll", "OrvixEngine", "StackTraceUtility");
    ScriptingMethodPtr extract = utility ? ScriptingFindMethod(utility, "ExtractStackTrace", 0, 0).method : nullptr;
    if (extract == nullptr)
        return;
    ScriptingExceptionPtr thrown = nullptr;
    ScriptingObjectPtr trace = mr::Invoke(extract, nullptr, nullptr, &thrown);
    if (thrown)
    {
        ConsolePrint("Extracting the managed stack trace of a log message failed.\n");
        return;
    }
    CoreString full = ScriptingStringToCore(static_cast<ScriptingStringPtr>(trace));
    if (full.empty())
        return;
    if ((mode & kNoFileAndLineInTrace) == 0)
    {
        CoreString formatted(kMemString);
        int32_t n = snprintf(nullptr, 0, "%s\n[%s line %d]", full.c_str(), file.c_str(), line ? *line : 0);
        formatted.resize(static_cast<size_t>(n));
        snprintf(formatted.mutable_data(), static_cast<size_t>(n) + 1, "%s\n[%s line %d]", full.c_str(), file.c_str(), line ? *line : 0);
        full = formatted;
    }
    // Set before post-processing, so the console has its trace even when that step fails.
    consoleTrace = full;
    ScriptingPostprocessStackTrace(full.c_str(), listenerTrace);
}
