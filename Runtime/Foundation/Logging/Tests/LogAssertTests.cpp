/*
 * Checks the choice of log type and level, the exact console text, listener and trace-provider
 * calls, one-time reports, nesting and the line splitter. The tests run inside LogTest, whose
 * ConsoleCapture collects the lines, while SetUp saves the trace table and TearDown puts it back
 * and removes the provider and the listeners. A test may therefore change these freely, but the
 * static state of the listeners below has to be reset by the test that uses it.
 */
#include "Runtime/Foundation/Logging/LogAssert.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
// Restores the stack-trace table and the hooks after each test.
class LogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < kStackTraceLogTableSize; ++i)
            m_Saved[i] = GetStackTraceLogType(static_cast<LogType>(i));
    }
    void TearDown() override
    {
        for (int i = 0; i < kStackTraceLogTableSize; ++i)
            SetStackTraceLogType(static_cast<LogType>(i), m_Saved[i]);
        SetScriptStackTraceHook(nullptr);
        // Drops all log listeners, since those registered by one test would otherwise hear the
        // reports of later ones.
        GetEngineCallbacks().logCallbacks.Clear();
    }
    ConsoleCapture m_Console;
    StackTraceLogType m_Saved[kStackTraceLogTableSize];
};
} // namespace

TEST_F(LogTest, DefaultStackTraceTable)
{
    // m_Saved was read before the test body, so this sees the start-up values as long as earlier
    // tests restored the table.
    const StackTraceLogType expected[] = {kStackTraceLogScriptOnly, kStackTraceLogScriptOnly, kStackTraceLogScriptOnly,
        kStackTraceLogNone, kStackTraceLogScriptOnly, kStackTraceLogScriptOnly};
    for (int i = 0; i < kStackTraceLogTableSize; ++i)
        EXPECT_EQ(m_Saved[i], expected[i]) << i;
}

TEST_F(LogTest, ModeChoosesLogTypeAndConsoleLevel)
{
    // Type and level come from different masks, so they can disagree: 0x804 is an error printed at
    // log level, and 0x1000 is a warning printed at error level. The case with two combined modes
    // shows that exception is tested ahead of error.
    struct Case
    {
        uint32_t mode;
        LogType type;
        int32_t level;
    } cases[] = {
        {kLogModeError, kLogTypeError, 0},
        {kLogModeInternalError, kLogTypeError, 0},
        {kLogModeOutOfMemory, kLogTypeError, 0},
        {kLogModeAssert, kLogTypeAssert, 1},
        {kLogModeWarning, kLogTypeWarning, 2},
        {kLogModeLog, kLogTypeLog, 3},
        {kLogModeErrorAtLogLevel, kLogTypeError, 3},
        {kLogModeException, kLogTypeException, 0},
        {kLogModeException | kLogModeError, kLogTypeException, 0},
        {0x100000, kLogTypeError, 0},
        {0x200000, kLogTypeAssert, 1},
        {0x1000, kLogTypeWarning, 0},
        {0x80, kLogTypeWarning, 2},
        {0, kLogTypeLog, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetLogTypeFromMode(c.mode), c.type) << std::hex << c.mode;
        EXPECT_EQ(GetConsoleLevelFromMode(c.mode), c.level) << std::hex << c.mode;
    }
}

TEST_F(LogTest, ConsoleLineFormat)
{
    // No trace provider is installed here, so the script-only setting gives an empty trace and the
    // text shows a bare newline, space and newline before the file part. The short line appears
    // just for the plain log without a trace setting; the warning keeps its file part through bit
    // 0x200.
    struct Case
    {
        const char* name;
        uint32_t mode;
        int32_t errorNum;
        LogType tableType;
        StackTraceLogType tableValue;
        const char* expected;
        int32_t level;
    } cases[] = {
        {"warning", kLogModeWarning, 0, kLogTypeWarning, kStackTraceLogScriptOnly, "careful\n \n(Filename: Ring.cpp Line: 12)\n\n", 2},
        {"bit 9 forces the file form", kLogModeWarning, 0, kLogTypeWarning, kStackTraceLogNone, "careful\n \n(Filename: Ring.cpp Line: 12)\n\n", 2},
        {"plain log", kLogModeLog, 0, kLogTypeLog, kStackTraceLogNone, "careful\n", 3},
        {"log with a trace setting", kLogModeLog, 0, kLogTypeLog, kStackTraceLogScriptOnly, "careful\n \n(Filename: Ring.cpp Line: 12)\n\n", 3},
        {"error number", kLogModeError, 7, kLogTypeError, kStackTraceLogScriptOnly, "careful\n \n(Error: 7 Filename: Ring.cpp Line: 12)\n\n", 0},
        {"no stack trace flag", kLogModeError | kLogModeDontExtractStacktrace, 0, kLogTypeError, kStackTraceLogFull, "careful\n \n(Filename: Ring.cpp Line: 12)\n\n", 0},
        {"full", kLogModeAssert, 0, kLogTypeAssert, kStackTraceLogFull,
            "careful\nStacktrace is not supported on this platform. \n(Filename: Ring.cpp Line: 12)\n\n", 1},
    };
    for (const Case& c : cases)
    {
        SetStackTraceLogType(c.tableType, c.tableValue);
        m_Console.Clear();
        ReportLogMessage("careful", c.errorNum, "Ring.cpp", 12, c.mode, 0);
        ASSERT_EQ(m_Console.Lines().size(), 1u) << c.name;
        EXPECT_EQ(m_Console.Lines()[0].text, c.expected) << c.name;
        EXPECT_EQ(m_Console.Lines()[0].level, c.level) << c.name;
    }
}

TEST_F(LogTest, PrintedEntryWithoutTraceKeepsOneLine)
{
    // The null console trace skips the joining step, so the text has no newline and the file part
    // follows on the same line. notifyCallbacks is false, which keeps listeners out.
    LogEntry entry = {"from a script", "", nullptr, 0, "Game.cs", 3, kLogModeError, 0, 0, nullptr, false};
    PrintLogEntry(entry);
    ASSERT_EQ(m_Console.Lines().size(), 1u);
    EXPECT_EQ(m_Console.Lines()[0].text, "from a script (Filename: Game.cs Line: 3)\n");
}

namespace
{
// Holds copies, because the strings of a LogEntry may be gone once the report returns.
struct SeenEntry
{
    std::string message, listenerTrace, file;
    int32_t line, instanceID, identifier;
    LogType type;
    bool mainThread;
};
std::vector<SeenEntry> s_Seen;

void RecordEntry(const LogEntry& e, LogType type, bool mainThread)
{
    s_Seen.push_back({e.message, e.listenerStackTrace, e.file, e.line, e.instanceID, e.identifier, type, mainThread});
}

// Builds the listener trace from the message to show that the message arrives, and replaces file
// and line to show that both reach the entry.
void ScriptTraces(const CoreString& message, CoreString& listenerTrace, CoreString& consoleTrace, int32_t, CoreString& file,
    int32_t* line, uint32_t, int32_t)
{
    listenerTrace = "Listener trace for ";
    listenerTrace += message;
    consoleTrace = "Game.Update ()";
    file = "Assets/Game.cs";
    *line = 99;
}
} // namespace

TEST_F(LogTest, OnceReportsAreSaidOncePerTextModeAndObject)
{
    // What was said stays said for the process: each run of this test says texts of its own.
    static int s_Run = 0;
    const std::string text = "Texture 'Ring' has no data " + std::to_string(++s_Run);
    const std::string other = text + " either";
    // Three equal reports print once, instance 8 and the warning mode count as new, and so does
    // the second text. Its repeat from another thread is dropped, which makes four lines.
    for (int i = 0; i < 3; ++i)
        ReportLogMessageOnce(text.c_str(), 0, "", 0, kLogModeError, 7);
    ReportLogMessageOnce(text.c_str(), 0, "", 0, kLogModeError, 8);
    ReportLogMessageOnce(text.c_str(), 0, "", 0, kLogModeWarning, 7);
    ReportLogMessageOnce(other.c_str(), 0, "", 0, kLogModeError, 7);
    std::thread([&] { ReportLogMessageOnce(other.c_str(), 0, "", 0, kLogModeError, 7); }).join();
    ASSERT_EQ(m_Console.Lines().size(), 4u);
    // rfind at position 0 is a prefix test; the newline tells the first text from the longer one
    // that starts the same.
    EXPECT_EQ(m_Console.Lines()[0].text.rfind(text + "\n", 0), 0u) << m_Console.Lines()[0].text;
    EXPECT_EQ(m_Console.Lines()[3].text.rfind(other + "\n", 0), 0u) << m_Console.Lines()[3].text;
}

TEST_F(LogTest, CallbacksSeeTheEntryAndScriptTracesReplaceFileAndLine)
{
    // Makes the test's thread the main one, so that the flag is true for the first report and
    // false for the worker's.
    SetMainThreadId();
    s_Seen.clear();
    GetEngineCallbacks().logCallbacks.Register(&RecordEntry);
    SetScriptStackTraceHook(&ScriptTraces);

    ReportLogMessage("ball lost", 0, "Ball.cpp", 5, kLogModeWarning, 1234, 77);
    // Joined at once, because s_Seen and the captured lines have no lock.
    std::thread([] { ReportLogMessage("from a worker", 0, "Worker.cpp", 6, kLogModeLog, 0); }).join();

    ASSERT_EQ(s_Seen.size(), 2u);
    EXPECT_EQ(s_Seen[0].message, "ball lost");
    EXPECT_EQ(s_Seen[0].listenerTrace, "Listener trace for ball lost");
    EXPECT_EQ(s_Seen[0].file, "Assets/Game.cs");
    EXPECT_EQ(s_Seen[0].line, 99);
    EXPECT_EQ(s_Seen[0].instanceID, 1234);
    EXPECT_EQ(s_Seen[0].identifier, 77);
    EXPECT_EQ(s_Seen[0].type, kLogTypeWarning);
    EXPECT_TRUE(s_Seen[0].mainThread);
    // The Log entry of the table is 0: no trace asked of the hook.
    EXPECT_EQ(s_Seen[1].file, "Worker.cpp");
    EXPECT_EQ(s_Seen[1].listenerTrace, "");
    EXPECT_FALSE(s_Seen[1].mainThread);
    ASSERT_EQ(m_Console.Lines().size(), 2u);
    EXPECT_EQ(m_Console.Lines()[0].text, "ball lost\nGame.Update () \n(Filename: Assets/Game.cs Line: 99)\n\n");
    EXPECT_EQ(m_Console.Lines()[1].text, "from a worker\n");
}

namespace
{
int s_NestLimit;
void ReportAgain(const LogEntry& e, LogType, bool)
{
    // The counter bounds the recursion, so a broken guard would fail the test instead of
    // overflowing the stack.
    if (s_NestLimit-- > 0)
        ReportLogMessage((std::string("nested ") + e.message).c_str(), 0, "", 0, kLogModeLog, 0);
}
} // namespace

TEST_F(LogTest, OneNestedReportIsPrintedDeeperOnesAreDropped)
{
    GetEngineCallbacks().logCallbacks.Register(&ReportAgain);
    s_NestLimit = 5;
    // The outer report runs at depth 1 and calls the listener, whose nested report runs at depth 2
    // and calls it again; that third report finds depth 2 and is dropped before it reaches the
    // listener.
    ReportLogMessage("outer", 0, "", 0, kLogModeLog, 0);
    ASSERT_EQ(m_Console.Lines().size(), 2u);
    EXPECT_EQ(m_Console.Lines()[0].text, "nested outer\n"); // callbacks run before the entry prints
    EXPECT_EQ(m_Console.Lines()[1].text, "outer\n");

    // The guard is released afterwards.
    m_Console.Clear();
    // With 0 the listener adds nothing; a depth left at 2 would drop this report.
    s_NestLimit = 0;
    ReportLogMessage("again", 0, "", 0, kLogModeLog, 0);
    EXPECT_EQ(m_Console.Text(), "again\n");
}

TEST_F(LogTest, OverlongMessagesArePrintedWholeAndFormattedOnesAreCut)
{
    // 1048576 characters do not fit the 1024-byte stack buffer, so this takes the heap path.
    std::string huge(1 << 20, 'x');
    ReportLogMessage(huge.c_str(), 0, "Big.cpp", 1, kLogModeError, 0);
    ASSERT_EQ(m_Console.Lines().size(), 1u);
    EXPECT_EQ(m_Console.Lines()[0].text, huge + "\n \n(Filename: Big.cpp Line: 1)\n\n");

    m_Console.Clear();
    ReportLogMessageFormat(0, "Big.cpp", 2, kLogModeLog, 0, "%s%s", huge.c_str(), "tail");
    ASSERT_EQ(m_Console.Lines().size(), 1u);
    // The 10240-byte buffer holds 10239 characters and the terminator, so "tail" is lost.
    EXPECT_EQ(m_Console.Lines()[0].text, std::string(10239, 'x') + "\n");

    m_Console.Clear();
    ErrorStringFormat("value %d of %s", 3, "ring");
    EXPECT_EQ(m_Console.Lines().at(0).text.rfind("value 3 of ring\n", 0), 0u);
}

TEST_F(LogTest, HookThatLetsTheLineThroughLeavesTheArgumentsIntact)
{
    // Shares the captured lines with m_Console but lets the line go on to standard output, where
    // vfprintf reads the arguments after the hook has read its copy. What standard output receives
    // is not compared.
    ConsoleCapture passThrough(true);
    ConsolePrint("%s %d\n", "[console hook pass-through check]", 42);
    ASSERT_EQ(passThrough.Lines().size(), 1u);
    EXPECT_EQ(passThrough.Lines()[0].text, "[console hook pass-through check] 42\n");
    EXPECT_EQ(passThrough.Lines()[0].level, kConsoleLevelPlain);
}

TEST_F(LogTest, LongMessagesPrintLineByLine)
{
    // The default of 1023 cuts 3000 characters into 1023, 1023 and 954. Line breaks at the start
    // or in runs give no lines of their own, and "abc" followed by a break at limit 3 gives no
    // empty piece.
    struct Case
    {
        std::string text;
        int32_t limit;
        std::vector<std::string> lines;
    } cases[] = {
        {"\r\nfirst line\r\n\r\nsecond line", -1, {"first line\n", "second line\n"}},
        {std::string(3000, 'a'), -1, {std::string(1023, 'a') + "\n", std::string(1023, 'a') + "\n", std::string(954, 'a') + "\n"}},
        {"abcdefg\nhi", 3, {"abc\n", "def\n", "g\n", "hi\n"}},
        {"abc\ndef", 3, {"abc\n", "def\n"}},
        {"\n\r\n", -1, {}},
    };
    for (const Case& c : cases)
    {
        m_Console.Clear();
        PrintLongMessageInLines(c.text.c_str(), c.limit);
        std::vector<std::string> got;
        for (const auto& l : m_Console.Lines())
            got.push_back(l.text);
        // Comparing whole lists checks the number and order of lines too.
        EXPECT_EQ(got, c.lines) << c.text.substr(0, 20);
    }
}
