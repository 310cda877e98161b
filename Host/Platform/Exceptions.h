#pragma once
// The system log and the shell's assertions. An assertion failure is an exception that goes to the
// installed uncaught-exception handler (which logs it and chains to the previous one) and then ends the
// process abnormally, as on the platform.
#include <cstdarg>
#include <string>
#include <vector>

namespace host
{
struct Exception
{
    std::string name;
    std::string reason;
    std::vector<std::string> callStackSymbols;
};

using UncaughtExceptionHandler = void (*)(const Exception&);
void SetUncaughtExceptionHandler(UncaughtExceptionHandler handler);
UncaughtExceptionHandler GetUncaughtExceptionHandler();

// Raises the internal-inconsistency exception with the description; never returns.
[[noreturn]] void RaiseAssertion(const std::string& description);
// Raises an exception of the given name: the handler sees it, then the process ends.
[[noreturn]] void RaiseException(const std::string& name, const std::string& reason);
// The call stack of the caller, one frame a line.
std::vector<std::string> CallStackSymbols();

// A line to the system log (standard error), stamped with the date and the process.
void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SystemLogV(const char* format, va_list args);
} // namespace host
