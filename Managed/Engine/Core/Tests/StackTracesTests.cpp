// Managed failures and console output reaching the engine log: stack-trace texts, the unhandled-exception
// catcher and the console writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/StackTraces.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"

namespace StackTracesTests
{
using mr::Ref;
using OrvixEngine::StackTraceUtility;
using System::String;

// A null reference becomes the text "(null)", so a failing expectation can print it and a null
// string stays distinct from an empty one.
std::string Utf8(Ref<String> s) { return s ? s->ToUtf8() : std::string("(null)"); }

// Builds three linked exceptions from the inside out, since each outer one has to be given the one
// it wraps. Nothing is raised here: the trace texts are assigned by hand, which lets the tests
// compare them exactly. The three types differ so that each link can be recognised by its type
// name in the output.
Ref<System::Exception> Chain(const char* outer, const char* middle, const char* inner)
{
    Ref<System::Exception> innermost = mr::New<System::InvalidOperationException>(mr::Str(inner));
    innermost->_stackTraceString = mr::Str("Game.Ring:Break ()\n");
    Ref<System::Exception> between = mr::New<System::ArgumentException>(mr::Str(middle));
    between->_innerException = innermost;
    between->_stackTraceString = mr::Str("Game.Tower:Build ()\n");
    Ref<System::Exception> top = mr::New<OrvixEngine::OrvixException>(mr::Str(outer));
    top->_innerException = between;
    top->_stackTraceString = mr::Str("Game.Flow:Start ()\n");
    return top;
}

TEST(StackTraces, PostprocessingTidiesEachLine)
{
    // The project folder is static state that outlives this test, so the last line puts the empty
    // folder back. With it set, "C:\work\game\Assets/A.cs:12" in the third row is shortened to
    // "Assets/A.cs:12".
    StackTraceUtility::SetProjectFolder(mr::Str("C:\\work\\game\\"));
    // Each row gives a raw trace, the strip flag and the tidied text. Several inputs appear with
    // the flag off to show which lines survive then: the class-library frame and the bracketed
    // line both stay. A kept line ends in a newline even where the input had none.
    const struct
    {
        const char* trace;
        bool strip;
        const char* expected;
    } cases[] = {
        {"\n  \n\t\n", true, ""},
        {"--- inner trace ends\nGame.A:B ()", false, "Game.A:B ()\n"},
        {"at Game.A:B () [0x0001f] in: C:\\work\\game\\Assets/A.cs:12", true, "Game.A:B () (at Assets/A.cs:12)\n"},
        {"Game.A:B () <unknown file>", false, "Game.A:B ()\n"},
        // Runs of class-library frames keep their last one, cut at its parameters; a last line is kept whole.
        {"System.X:A (System.Int32)\nSystem.Y:B (System.String)\nGame.A:B ()\nSystem.Z:C (System.Int32)", true,
            "System.Y:B\nGame.A:B ()\nSystem.Z:C (System.Int32)\n"},
        {"System.X:A (System.Int32)\nGame.A:B ()", false, "System.X:A (System.Int32)\nGame.A:B ()\n"},
        // The logger's frames go; stripping also drops bracketed lines and everything from the coroutine runner on.
        {"OrvixEngine.Debug:Log (System.Object)\nOrvixEngine.DebugLogger:Log ()\nGame.A:B ()\n[file line 3]", true, "Game.A:B ()\n"},
        {"Game.A:B ()\n[file line 3]", false, "Game.A:B ()\n[file line 3]\n"},
        {"Game.A:B ()\nOrvixEngine.SetupCoroutine:InvokeMoveNext ()\nGame.C:D ()", true, "Game.A:B ()\n"},
        {"Game.A:B () [0x12", false, "Game.A:B () [0x12\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(StackTraceUtility::PostprocessStacktrace(mr::Str(c.trace), c.strip)), c.expected) << c.trace;
    // A null trace counts as an empty one and gives an empty text, while a null project folder is
    // refused with an exception.
    EXPECT_EQ(Utf8(StackTraceUtility::PostprocessStacktrace(nullptr, true)), "");
    EXPECT_EQ(RaisedBy([] { StackTraceUtility::SetProjectFolder(nullptr); }).type, "System.NullReferenceException");
    StackTraceUtility::SetProjectFolder(String::GetEmpty());
}

TEST(StackTraces, ExceptionTextNamesTheInnermostAndShowsItsTraceFirst)
{
    Ref<String> message, trace;
    // The message comes from the innermost exception, here "inner" with its type name in front,
    // although the outermost one is passed in.
    StackTraceUtility::ExtractStringFromExceptionInternal(Chain("outer", "middle", "inner").Get(), message, trace);
    EXPECT_EQ(Utf8(message), "InvalidOperationException: inner");
    const std::string text = Utf8(trace);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check. Whatever follows the outermost link's trace is left open, and the full text is
    // printed on failure.
    EXPECT_EQ(text.rfind("Game.Ring:Break ()\n\n"
                         "Rethrow as ArgumentException: middle\n"
                         "Game.Tower:Build ()\n\n"
                         "Rethrow as OrvixException: outer\n"
                         "Game.Flow:Start ()\n\n",
                  0),
        0u)
        << text;

    // A blank message leaves the type alone; null and foreign objects are refused.
    StackTraceUtility::ExtractStringFromExceptionInternal(mr::New<System::Exception>(mr::Str("  ")).Get(), message, trace);
    EXPECT_EQ(Utf8(message), "Exception");
    // Both outputs go to the same string, which is acceptable because the calls below are expected
    // to raise and nobody reads it.
    Ref<String> unused;
    EXPECT_EQ(RaisedBy([&] { StackTraceUtility::ExtractStringFromExceptionInternal(nullptr, unused, unused); }).type, "System.ArgumentException");
    EXPECT_EQ(RaisedBy([&] { StackTraceUtility::ExtractStringFromExceptionInternal(mr::Str("x").Get(), unused, unused); }).type,
        "System.ArgumentException");
}

TEST(StackTraces, TheCurrentTraceLeavesOutItsOwnFrame)
{
    const std::string trace = Utf8(StackTraceUtility::ExtractStackTrace());
    EXPECT_EQ(trace.find("ExtractStackTrace"), std::string::npos) << trace;
}
} // namespace StackTracesTests

namespace TraceScripts
{
using mr::Ref;

// A script class whose trace is taken from deep inside: Run steps an iterator through the
// coroutine runner, and the iterator's body records the stack. The trace therefore holds both the
// runner's step and Run's own frame. The statics carry the result out to the test, and a further
// run overwrites them.
class Caller : public System::Object
{
    MR_CLASS(Caller, System::Object)
public:
    static inline Ref<System::String> s_Trace;
    static inline int32_t s_FrameLine = 0;
    // The trace is recorded while the runner steps this body, before the first yield, so a single
    // step from Run is enough to fill s_Trace.
    MR_ITERATOR static Ref<System::Collections::IEnumerator> Body()
    {
        s_Trace = OrvixEngine::StackTraceUtility::ExtractStackTrace();
        co_yield nullptr;
    }
    // The parameters are unused; they are there so that the frame has a parameter list to show,
    // expected as "(String,Int32)".
    static void Run(Ref<System::String>, int32_t)
    {
        // Both statements must stay on one line: __LINE__ then equals the line recorded by the
        // frame macro, and the test compares the two.
        MR_FRAME(); s_FrameLine = __LINE__;
        bool more = false;
        OrvixEngine::SetupCoroutine::InvokeMoveNext(Body(), &more);
    }
};
// Describing Run lets the test find the method by name and call it through mr::Invoke.
MR_DESCRIBE(Caller, "TestScripts.dll", "TraceScripts") { MR_METHOD(Run); }
} // namespace TraceScripts

namespace StackTracesTests
{
TEST(StackTraces, FramesShowTheirLocationExceptTheEnginesOwnSteps)
{
    TraceScripts::Caller::Run(mr::Str("tag"), 3);
    const std::string trace = Utf8(TraceScripts::Caller::s_Trace);
    // Parameter types by name; the caller's frame carries its file and the line of its frame.
    const std::string opening = "TraceScripts.Caller:Run (String,Int32) (at ";
    const std::string file = "Managed/Engine/Core/Tests/StackTracesTests.cpp";
    const size_t caller = trace.find(opening);
    ASSERT_NE(caller, std::string::npos) << trace;
    // The location is the rest of the caller's line after "(at ", with its closing parenthesis.
    // Searching for the newline from the caller's position keeps the cut inside that one line.
    const std::string location = trace.substr(caller + opening.size(), trace.find('\n', caller) - caller - opening.size());
    // A build may put a folder in front of the source path, so the known path is searched for
    // rather than expected at 0. The position found also tells how long that front part is, which
    // is needed further down.
    const size_t at = location.find(file + ":" + std::to_string(TraceScripts::Caller::s_FrameLine) + ")");
    ASSERT_NE(at, std::string::npos) << trace;
    // The 2 stands for the colon and the closing parenthesis, so nothing may follow them. For this
    // path of 46 characters and a three-digit line number, the match has to end 46 + 3 + 2 = 51
    // characters after its start.
    EXPECT_EQ(at + file.size() + std::to_string(TraceScripts::Caller::s_FrameLine).size() + 2, location.size()) << trace;
    // The coroutine runner's step is named without a location.
    const size_t step = trace.find("OrvixEngine.SetupCoroutine:InvokeMoveNext (");
    ASSERT_NE(step, std::string::npos) << trace;
    EXPECT_EQ(trace.substr(step, trace.find('\n', step) - step).find("(at "), std::string::npos) << trace;
    // The trace lists inner frames first, so the runner's step must be found at a smaller position
    // than the frame that called it.
    EXPECT_LT(step, caller) << "innermost first";

    // Invoked through the entry point, the body's frame is the entry's: one frame, with the body's location.
    const mr::Method* run = mr::ClassOf<TraceScripts::Caller>::Get()->FindMethod("Run");
    // A reference argument is passed as the object pointer itself and a value argument as the
    // address of the value. Both are held in locals so that the pointers in the array stay good
    // during the call.
    Ref<String> tag = mr::Str("tag");
    int32_t three = 3;
    void* args[] = {tag.Get(), &three};
    System::Exception* exception = nullptr;
    mr::Invoke(run, nullptr, args, &exception);
    ASSERT_EQ(exception, nullptr);
    const std::string invoked = Utf8(TraceScripts::Caller::s_Trace);
    const size_t entry = invoked.find(opening);
    ASSERT_NE(entry, std::string::npos) << invoked;
    // Searching again from one character past the first match shows that Run is not listed twice,
    // once for the entry and once for its body.
    EXPECT_EQ(invoked.find(opening, entry + 1), std::string::npos) << invoked;
    EXPECT_EQ(invoked.substr(entry + opening.size(), invoked.find('\n', entry) - entry - opening.size()), location) << invoked;

    // The project folder, given with either separator, is cut from the front of each location.
    std::string folder = location.substr(0, at) + "Managed\\Engine\\";
    // The folder is made of the build's own front part and "Managed\Engine\", so it can mix both
    // separators. Cutting it leaves "Core/Tests/StackTracesTests.cpp" at the front of the
    // location.
    StackTraceUtility::SetProjectFolder(mr::Str(folder.c_str()));
    TraceScripts::Caller::Run(mr::Str("tag"), 3);
    EXPECT_NE(Utf8(TraceScripts::Caller::s_Trace).find("(at Core/Tests/StackTracesTests.cpp:"), std::string::npos) << Utf8(TraceScripts::Caller::s_Trace);
    StackTraceUtility::SetProjectFolder(String::GetEmpty());
}

TEST(StackTraces, AnEngineExceptionIsLoggedWithItsTypeAndMessage)
{
    // The exception is created but not thrown, so the entry has to be made from its type and
    // message alone.
    Ref<System::Exception> e = mr::CreateException<OrvixEngine::OrvixException>("Transform child out of bounds");
    LogCapture log;
    ReportManagedException(e.Get(), 0, nullptr, true);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message, "OrvixException: Transform child out of bounds");

    Ref<OrvixEngine::OrvixException> plain = mr::New<OrvixEngine::OrvixException>();
    // The constant does not fit a signed 32-bit integer, hence the cast before comparing it with
    // the signed HResult.
    EXPECT_EQ(plain->get_HResult(), static_cast<int32_t>(0x80004003));
    EXPECT_GT(plain->get_Message()->get_Length(), 0);
}

// The shell ends the process at once after an unhandled exception; in its place the child prints what was
// logged and kept by then, and exits.
LogCapture* s_UnhandledLog = nullptr;
// Runs in the child process from inside the reporting call, while the LogCapture behind
// s_UnhandledLog is still in scope. The expected stack is printed as "as thrown", which keeps
// newlines and parentheses out of the pattern the parent matches. _exit ends the child with code 0
// without running exit handlers or static destructors.
void PrintWhatWasKeptAndExit()
{
    const UnhandledExceptionRecord& record = GetUnhandledExceptionRecord();
    fprintf(stderr, "entries %zu, links %zu; kept %d, type '%s', message '%s', stack '%s'\n", s_UnhandledLog->Count(),
            s_UnhandledLog->Count("InvalidOperationException: inner"), record.occurred ? 1 : 0, record.type.c_str(), record.message.c_str(),
            record.stackTrace == "Game.Flow:Start ()\n" ? "as thrown" : record.stackTrace.c_str());
    _exit(0);
}

// Everything must be in place before the report: the main thread's ID, the callback that replaces
// the crash, the catcher and the log. A null argument selects the case of a thrown object that is
// no exception.
void ReportUnhandled(Ref<System::Exception> thrown)
{
    SetMainThreadId();
    GetShellCallbacks().crashImmediately = &PrintWhatWasKeptAndExit;
    OrvixEngine::UnhandledExceptionHandler::RegisterUECatcher();
    LogCapture log;
    s_UnhandledLog = &log;
    if (thrown)
        mr::ReportUnhandledException(thrown.Get());
    else
        // Something thrown that is no exception is reported without texts.
        OrvixEngine::UnhandledExceptionHandler::HandleUnhandledException(nullptr, mr::New<System::UnhandledExceptionEventArgs>(mr::Str("odd"), true));
    // Reached only if the report returns. Exit code 1 then fails the expectation, which asks for
    // 0.
    fprintf(stderr, "the process went on\n");
    _exit(1);
}

TEST(StackTraces, AnUnhandledExceptionLogsEachLinkThenReportsTheOutermostAndEndsTheProcess)
{
    // In this style the child starts the test binary afresh and runs up to the death statement,
    // instead of continuing from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each link's entry is named after the innermost exception, as its text always is.
    EXPECT_EXIT(ReportUnhandled(Chain("outer", "middle", "inner")), ::testing::ExitedWithCode(0),
                "entries 3, links 3; kept 1, type 'OrvixException', message 'outer', stack 'as thrown'");
    // The pattern starts at "kept", so the number of log entries is not checked for this case.
    EXPECT_EXIT(ReportUnhandled(nullptr), ::testing::ExitedWithCode(0), "kept 1, type '', message ''");
}

std::string s_Console;
// Text is appended because one test makes several writes. A piece longer than 255 characters would
// be cut to fit the buffer.
bool RecordConsole(int32_t, const char* format, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
    s_Console += text;
    return false;
}

TEST(StackTraces, ConsoleOutputGoesToTheEngineConsole)
{
    OrvixEngine::ClassLibraryInitializer::Init();
    ASSERT_EQ(System::Console::get_Out()->klass, OrvixEngine::OrvixLogWriter::StaticClass());
    EXPECT_EQ(Utf8(System::Console::get_Out()->get_Encoding()->get_WebName()), "utf-8");
    s_Console.clear();
    // The earlier hook is put back after the writes, so later console output does not reach
    // RecordConsole.
    ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&RecordConsole);
    System::Console::WriteLine(mr::Str("tower ready"));
    System::Console::get_Out()->Write(u'!');
    System::Console::get_Out()->Write(mr::Str("{0} rings"), mr::NewArray<System::Object>({mr::Box(int32_t{12})}));
    // Writing null adds nothing, so the expected text is "tower ready" with its newline, then "!",
    // then "12 rings" from the format with its boxed number.
    System::Console::Write(nullptr);
    SetConsoleHook(previous);
    EXPECT_EQ(s_Console, "tower ready\n!12 rings");
}
} // namespace StackTracesTests
