/*
 * Answers option queries by scanning the argument vector that CommandLineInit stored, and keeps a
 * few run-mode flags worked out at that time. FindOption gives the index of the first match, and
 * the value readers start from the argument after it. All state sits in unsynchronised statics, so
 * CommandLineInit has to run before a query can find anything. Calling it again replaces the
 * vector and the flags.
 */
#include "Runtime/Foundation/Config/CommandLine.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"

static int s_ArgumentCount;
static const char* const* s_Arguments;
static bool s_BatchMode;
static bool s_RunTests;
static bool s_Automated;

// Case folding is ASCII only, whatever the locale.
static bool MatchesOption(const char* argument, const CoreString& name)
{
    if (argument == nullptr || argument[0] != '-')
        return false;
    const char* text = argument + 1;
    const char* wanted = name.c_str();
    const size_t length = name.size();
    // The terminator test stops at the end of a shorter argument: "-batch" against "batchmode"
    // fails at index 5 and reads no further.
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\0' || ToLowerAscii(text[i]) != ToLowerAscii(wanted[i]))
            return false;
    // Rejects longer arguments: "-force-gfx-st" is no match for "force-gfx", since text[9] is '-'.
    return text[length] == '\0';
}

bool CommandLineIsOptionArgument(const char* argument)
{
    return argument != nullptr && argument[0] == '-' && argument[1] != '\0' && !(argument[1] >= '0' && argument[1] <= '9');
}

bool CommandLineParseStackTraceLogType(const char* value, int32_t& type)
{
    // The index is cast to StackTraceLogType in CommandLineInit, so the order of the names
    // matters.
    static const char* const kNames[] = {"None", "ScriptOnly", "Full"};
    for (int32_t i = 0; i < 3; ++i)
    {
        if (strcmp(value, kNames[i]) == 0)
        {
            type = i;
            return true;
        }
    }
    // type keeps the caller's value when nothing matches.
    return false;
}

void CommandLineInit(int argc, const char* const* argv)
{
    if (argc < 0 || argv == nullptr)
        argc = 0;
    // Stored before the flags, because the queries below read these statics.
    s_ArgumentCount = argc;
    s_Arguments = argv;
    s_BatchMode = CommandLineHasArgument("batchmode");
    s_RunTests = CommandLineHasArgument("runTests") || CommandLineHasArgument("runEditorTests");
    s_Automated = CommandLineHasArgument("automated");
    if (CommandLineHasArgument("stackTraceLogType"))
    {
        CoreString value = CommandLineGetValue("stackTraceLogType");
        int32_t type;
        // type is set only when the parse succeeds; an unknown name leaves the current stack-trace
        // types alone.
        if (CommandLineParseStackTraceLogType(value.c_str(), type))
            SetStackTraceLogTypeAll(static_cast<StackTraceLogType>(type));
    }
}

static int FindOption(const CoreString& name)
{
    for (int i = 0; i < s_ArgumentCount; ++i)
        if (MatchesOption(s_Arguments[i], name))
            return i;
    return -1;
}

bool CommandLineHasArgument(const CoreString& name) { return FindOption(name) >= 0; }

dynamic_array<CoreString> CommandLineGetValues(const CoreString& name)
{
    dynamic_array<CoreString> values(kMemString);
    int index = FindOption(name);
    if (index < 0)
        return values;
    // The argument count is an upper bound for the number of values.
    values.reserve(static_cast<size_t>(s_ArgumentCount));
    for (int i = index + 1; i < s_ArgumentCount; ++i)
    {
        const char* argument = s_Arguments[i];
        if (argument == nullptr || argument[0] == '\0' || CommandLineIsOptionArgument(argument))
            break;
        values.emplace_back(argument, kMemString);
    }
    return values;
}

CoreString CommandLineGetValue(const CoreString& name)
{
    int index = FindOption(name);
    // Covers both a missing option and one that is the last argument, with nothing after it to
    // read.
    if (index < 0 || index + 1 >= s_ArgumentCount)
        return CoreString(kMemString);
    const char* argument = s_Arguments[index + 1];
    if (argument == nullptr || argument[0] == '\0' || CommandLineIsOptionArgument(argument))
        return CoreString(kMemString);
    return CoreString(argument, kMemString);
}

int CommandLineGetArgumentCount() { return s_ArgumentCount; }
const char* const* CommandLineGetArguments() { return s_Arguments; }

bool GetCommandLineFlagBatchMode() { return s_BatchMode; }
void SetCommandLineFlagBatchMode(bool batchMode) { s_BatchMode = batchMode; }
bool GetCommandLineFlagRunTests() { return s_RunTests; }
bool GetCommandLineFlagAutomated() { return s_Automated; }
// Reads the flags at each call, so SetCommandLineFlagBatchMode changes the answer.
bool IsInteractiveRun() { return !s_BatchMode && !s_RunTests && !s_Automated; }
