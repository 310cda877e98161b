/*
 * Tests option matching, value collection, the run-mode flags and the stack-trace option. The
 * command line is process-wide state that only points at the caller's vector, so the tests go
 * through a small CommandLine object that installs a vector and clears it again on destruction.
 * Only one such object should be live at a time, since the destructor clears whatever is
 * installed.
 */
#include "Runtime/Foundation/Config/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
// Keeps the argument vector alive while the command line refers to it.
class CommandLine
{
public:
    explicit CommandLine(std::vector<const char*> arguments) : m_Arguments(std::move(arguments))
    {
        // Takes the place of the executable path, so the arguments under test start at index 1.
        // The insertion may move the storage, so CommandLineInit must come after it.
        m_Arguments.insert(m_Arguments.begin(), "/bin/skivdorn");
        CommandLineInit(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    }
    // The body runs before m_Arguments is destroyed, so the statics let go of the vector while it
    // still exists.
    ~CommandLine() { CommandLineInit(0, nullptr); }

private:
    std::vector<const char*> m_Arguments;
};

// Copies the values into standard strings so that gtest can compare and print them.
std::vector<std::string> Values(const char* name)
{
    std::vector<std::string> out;
    for (const CoreString& v : CommandLineGetValues(name))
        out.emplace_back(v.c_str(), v.size());
    return out;
}
}

// A byte above 127 after the dash still makes an option, while "-0.5" is a value because only the
// first character after the dash counts.
TEST(CommandLine, OptionArgumentsAreDashThenNeitherEndNorDigit)
{
    struct Case { const char* argument; bool option; };
    const Case cases[] = {
        {"-a", true}, {"--data", true}, {"-\x80", true}, {"-", false}, {"-5", false}, {"-0.5", false},
        {"a", false}, {"", false}, {"x-y", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CommandLineIsOptionArgument(c.argument), c.option) << '"' << c.argument << '"';
}

// "value" is present but has no dash, so it is not found. The empty name would match only a lone
// dash, and this line has none.
TEST(CommandLine, HasArgumentMatchesWholeNameIgnoringAsciiCase)
{
    CommandLine line({"-BATCHMODE", "value", "-force-gfx-st", "-x"});
    struct Case { const char* name; bool present; };
    const Case cases[] = {
        {"batchmode", true}, {"BatchMode", true}, {"force-gfx-st", true}, {"force-gfx", false},
        {"batchmodex", false}, {"value", false}, {"x", true}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CommandLineHasArgument(c.name), c.present) << c.name;
}

TEST(CommandLine, ExecutablePathCountsAsAnArgument)
{
    // Calls CommandLineInit directly, because the helper would put its own path at element 0.
    const char* arguments[] = {"-automated"};
    CommandLineInit(1, arguments);
    EXPECT_TRUE(CommandLineHasArgument("automated"));
    EXPECT_TRUE(GetCommandLineFlagAutomated());
    // Drops the pointer before the local array goes out of scope.
    CommandLineInit(0, nullptr);
}

// Only the first match counts: "-a 1 -a 2" gives just "1", since the second "-a" ends the run.
// "-5" and "-" do not end it, as they are values.
TEST(CommandLine, ValuesRunFromTheFirstMatchToTheNextOptionOrEmptyArgument)
{
    struct Case { std::vector<const char*> arguments; std::vector<std::string> values; };
    const std::vector<Case> cases = {
        {{"-a", "1", "2", "-b", "3"}, {"1", "2"}},
        {{"-a", "-b"}, {}},
        {{"-a", "1", "-a", "2"}, {"1"}},
        {{"-A", "-5", "-", "x"}, {"-5", "-", "x"}},
        {{"-a", "1", "", "2"}, {"1"}},
        {{"-a"}, {}},
        {{"a", "1"}, {}},
    };
    for (const Case& c : cases)
    {
        CommandLine line(c.arguments);
        EXPECT_EQ(Values("a"), c.values) << c.arguments.size() << " arguments starting " << c.arguments[0];
        CoreString first = CommandLineGetValue("a");
        // The single-value query must agree with the first element of the list, or be empty when
        // the list is.
        EXPECT_STREQ(first.c_str(), c.values.empty() ? "" : c.values[0].c_str());
        EXPECT_EQ(first.get_label(), kMemString);
    }
}

// Each case installs a new command line, so a flag left over from the case before would show up
// here.
TEST(CommandLine, FlagsAreDerivedOnInit)
{
    struct Case { std::vector<const char*> arguments; bool batch, tests, automated; };
    const std::vector<Case> cases = {
        {{}, false, false, false},
        {{"-batchmode"}, true, false, false},
        {{"-runTests"}, false, true, false},
        {{"-RUNEDITORTESTS"}, false, true, false},
        {{"-automated", "-batchmode"}, true, false, true},
        {{"batchmode"}, false, false, false},
    };
    for (const Case& c : cases)
    {
        CommandLine line(c.arguments);
        EXPECT_EQ(GetCommandLineFlagBatchMode(), c.batch);
        EXPECT_EQ(GetCommandLineFlagRunTests(), c.tests);
        EXPECT_EQ(GetCommandLineFlagAutomated(), c.automated);
        EXPECT_EQ(IsInteractiveRun(), !c.batch && !c.tests && !c.automated);
    }
    CommandLine line({"-batchmode"});
    // The setter overrides the derived flag while "-batchmode" is still on the command line.
    SetCommandLineFlagBatchMode(false);
    EXPECT_FALSE(GetCommandLineFlagBatchMode());
    EXPECT_TRUE(IsInteractiveRun());
}

TEST(CommandLine, StackTraceLogTypeNamesAreExact)
{
    struct Case { const char* value; bool known; int32_t type; };
    const Case cases[] = {
        {"None", true, 0}, {"ScriptOnly", true, 1}, {"Full", true, 2},
        {"none", false, 0}, {"FULL", false, 0}, {"", false, 0}, {"Full ", false, 0}};
    for (const Case& c : cases)
    {
        // -1 is no valid type, so an unchanged -1 proves that a failed parse writes nothing.
        int32_t type = -1;
        EXPECT_EQ(CommandLineParseStackTraceLogType(c.value, type), c.known) << c.value;
        EXPECT_EQ(type, c.known ? c.type : -1) << c.value;
    }
}

TEST(CommandLine, StackTraceLogTypeOptionSetsEveryLogType)
{
    // The stack-trace types outlive the command line, so they are read before the first change.
    const StackTraceLogType saved[] = {GetStackTraceLogType(kLogTypeError), GetStackTraceLogType(kLogTypeLog)};
    {
        CommandLine line({"-stackTraceLogType", "Full"});
        EXPECT_EQ(GetStackTraceLogType(kLogTypeError), kStackTraceLogFull);
        EXPECT_EQ(GetStackTraceLogType(kLogTypeLog), kStackTraceLogFull);
    }
    {
        CommandLine line({"-stacktracelogtype", "None"});
        EXPECT_EQ(GetStackTraceLogType(kLogTypeException), kStackTraceLogNone);
    }
    // These rely on None being set by the block above: an ignored value must leave it in place.
    // "none" has the wrong case, and "-Full" is an option itself, so no value is found.
    for (const char* ignored : {"none", "-Full", ""})
    {
        CommandLine line({"-stackTraceLogType", ignored});
        EXPECT_EQ(GetStackTraceLogType(kLogTypeWarning), kStackTraceLogNone) << ignored;
    }
    // Clearing the command line does not undo the types set by the option, so the test sets them
    // again by hand.
    SetStackTraceLogType(kLogTypeError, saved[0]);
    for (LogType type : {kLogTypeAssert, kLogTypeWarning, kLogTypeException})
        SetStackTraceLogType(type, saved[0]);
    SetStackTraceLogType(kLogTypeLog, saved[1]);
}
