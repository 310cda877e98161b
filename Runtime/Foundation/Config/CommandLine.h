#pragma once
// The process command line, kept for option queries, and the run-mode flags derived from it once.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

// Stores the vector without copying it (it must outlive every query; element 0 is the executable) and
// derives the flags: "batchmode", "runTests" / "runEditorTests", "automated"; "stackTraceLogType" with
// "None", "ScriptOnly" or "Full" sets the stack-trace type of every log type.
void CommandLineInit(int argc, const char* const* argv);

// True when any argument, element 0 included, equals '-' + name, ignoring ASCII case.
bool CommandLineHasArgument(const CoreString& name);
// The arguments after the first one that matches '-' + name, up to the first empty or option argument.
dynamic_array<CoreString> CommandLineGetValues(const CoreString& name);
// The first of CommandLineGetValues, or empty.
CoreString CommandLineGetValue(const CoreString& name);

int CommandLineGetArgumentCount();
const char* const* CommandLineGetArguments();

// An option starts with '-' followed by anything but the end or an ASCII digit: a lone dash and negative
// numbers are values.
bool CommandLineIsOptionArgument(const char* argument);

// The stack-trace type a "stackTraceLogType" value names (exact case), or false for any other text.
bool CommandLineParseStackTraceLogType(const char* value, int32_t& type);

bool GetCommandLineFlagBatchMode();
void SetCommandLineFlagBatchMode(bool batchMode);
bool GetCommandLineFlagRunTests();
bool GetCommandLineFlagAutomated();
// An ordinary interactive run: none of batch mode, run tests and automated.
bool IsInteractiveRun();
