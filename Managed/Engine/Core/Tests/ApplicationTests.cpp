// The application face: its hooks for log messages, memory warnings and the before-render notice, and the
// host calls it builds as script text.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Managed/Engine/Core/EngineServices.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace ApplicationTests
{
using mr::Ref;
using OrvixEngine::Application;
using OrvixEngine::LogType;
using System::String;

// Handlers in several tests append here, and the tests compare the whole list, so each one empties
// it before it ends; a leftover entry would fail the next comparison.
std::vector<std::string> s_Heard;

TEST(ApplicationFace, HostCallsAreScriptText)
{
    EXPECT_TRUE(Application::get_runsOnMobilePlatform());
    EXPECT_FALSE(Application::get_isEditor());

    LogCapture log;
    // A script gets a closing semicolon only where it lacks one: "a" is sent as "a;", "b();" stays
    // as it is and an empty script stays empty.
    Application::EvaluateExternalScript(mr::Str("a"));
    Application::EvaluateExternalScript(mr::Str(""));
    Application::EvaluateExternalScript(mr::Str("b();"));
    Ref<System::Collections::ArrayList> list = mr::New<System::Collections::ArrayList>();
    list->Add(mr::Str("x"));
    list->Add(nullptr);
    // One argument for each way a value is written. Null is bare, strings and characters are
    // quoted with their escapes, and float, int32 and uint8 are plain numbers. The bool and the
    // int64 come out as quoted text, "True" and "5". Arrays and lists become bracketed lists,
    // where a null element stays null.
    Application::CallExternalFunction(mr::Str("f"),
        mr::NewArray<System::Object>({nullptr, mr::Str("say \"hi\"\n\\"), mr::Box(u'"'), mr::Box(u'q'), mr::Box(1.5f), mr::Box(int32_t{-3}),
            mr::Box(uint8_t{7}), mr::Box(true), mr::Box(int64_t{5}), mr::NewArray<int32_t>({1, 2}), list}));
    Application::CallExternalFunction(mr::Str("g"), mr::NewArray<System::Object>(0));
    const std::vector<std::string> expected = {
        "External Call: a;",
        "External Call: ",
        "External Call: b();",
        "External Call: f(null,\"say \\\"hi\\\"\\n\\\\\",\"\\\"\",\"q\",1.5,-3,7,\"True\",\"5\",[1,2],[\"x\",null]);",
        "External Call: g();",
    };
    // Stops the test on a wrong count, because the loop below would otherwise index past the
    // captured entries.
    ASSERT_EQ(log.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(log.Entries()[i].message, expected[i]);
}

TEST(ApplicationFace, LogHandlersHearTheirThreadsAndEngineHooksCallTheirs)
{
    typedef Application::LogMessageHandler Handler;
    Ref<Handler> mainHandler = Handler::Create([](Ref<String> message, Ref<String>, LogType type) {
        s_Heard.push_back("main " + message->ToUtf8() + " " + std::to_string(static_cast<int>(type)));
    });
    Application::AddLogMessageHandler(mainHandler);
    Application::threadedLogHandler = Handler::Create([](Ref<String> message, Ref<String>, LogType) { s_Heard.push_back("any " + message->ToUtf8()); });
    // The last argument says whether the message came from the main thread. With true both
    // handlers hear it, the main one first; with false only threadedLogHandler does.
    Application::CallLogCallback(mr::Str("from main"), String::GetEmpty(), LogType::Warning, true);
    Application::CallLogCallback(mr::Str("from worker"), String::GetEmpty(), LogType::Log, false);
    // The 2 is the numeric value of LogType::Warning, passed in the first call.
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"main from main 2", "any from main", "any from worker"}));
    s_Heard.clear();
    Application::threadedLogHandler = nullptr;

    // The engine's forwarder stays defined once the last handler is gone.
    Application::RemoveLogMessageHandler(mainHandler);
    EXPECT_FALSE(Application::logHandler);
    // Adding null leaves logHandler empty, so the following call finds nobody and has to return
    // quietly.
    Application::AddLogMessageHandler(nullptr);
    Application::CallLogCallback(mr::Str("nobody"), String::GetEmpty(), LogType::Log, true);
    EXPECT_TRUE(s_Heard.empty());

    Application::lowMemoryHandler = Application::LowMemoryHandler::Create([] { s_Heard.push_back("low memory"); });
    Application::beforeRenderHandler = OrvixEngine::Events::OrvixAction<>::Create([] { s_Heard.push_back("before render"); });
    Application::CallLowMemory();
    Application::InvokeOnBeforeRender();
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"low memory", "before render"}));
    // The hooks are statics that outlive this test, so they are cleared by hand.
    Application::lowMemoryHandler = nullptr;
    Application::beforeRenderHandler = nullptr;
    s_Heard.clear();
    Application::SetLogCallbackDefined(false);
}

// The whole road of an engine log message: the log dispatch, the engine's forwarder, CallLogCallback.
TEST(ApplicationFace, EngineLogMessagesReachTheHandlersOfTheLoggingThread)
{
    // Makes this thread the main one, which decides below whether mainHandler hears a message.
    SetMainThreadId();
    typedef Application::LogMessageHandler Handler;
    // Starts without the forwarder, whatever ran earlier, so the count taken next is a true
    // baseline.
    Application::SetLogCallbackDefined(false);
    LogCallbackList& callbacks = GetEngineCallbacks().logCallbacks;
    const uint32_t undefined = callbacks.GetCount();
    // Even a null handler defines the forwarder.
    Application::AddLogMessageHandler(nullptr);
    EXPECT_EQ(callbacks.GetCount(), undefined + 1);

    Ref<Handler> mainHandler = Handler::Create([](Ref<String> message, Ref<String>, LogType type) {
        s_Heard.push_back("main " + message->ToUtf8() + " " + std::to_string(static_cast<int>(type)));
    });
    Application::AddLogMessageHandler(mainHandler);
    // A second handler must not add a second forwarder, or each message would be delivered twice.
    EXPECT_EQ(callbacks.GetCount(), undefined + 1);
    Application::threadedLogHandler = Handler::Create([](Ref<String> message, Ref<String>, LogType) { s_Heard.push_back("any " + message->ToUtf8()); });
    {
        LogCapture quiet;
        LogStringFormat("on main");
        std::thread attached([] {
            // Attaching to the script domain is what lets this worker's message reach a managed
            // handler; the unattached thread below logs too, and nobody hears it.
            ScriptingThreadAttachScopeEnter(ScriptingGetDomain());
            WarningStringFormat("from an attached worker");
        });
        // Each worker is joined before the next step, which fixes the order in s_Heard and keeps
        // two threads from appending at once.
        attached.join();
        std::thread unattached([] { LogStringFormat("from an unattached worker"); });
        unattached.join();
    }
    // Three entries for three messages: the main thread's is heard twice, the attached worker's
    // once by threadedLogHandler, the unattached worker's not at all. The 3 is the number the
    // plain log type arrives with.
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"main on main 3", "any on main", "any from an attached worker"}));
    s_Heard.clear();

    // Removing the last handler keeps the forwarder; the message still reaches CallLogCallback, which calls nobody.
    Application::threadedLogHandler = nullptr;
    Application::RemoveLogMessageHandler(mainHandler);
    EXPECT_EQ(callbacks.GetCount(), undefined + 1);
    {
        LogCapture quiet;
        LogStringFormat("after the last handler");
    }
    EXPECT_TRUE(s_Heard.empty());
    Application::SetLogCallbackDefined(false);
}

// A handler that throws is reported on the console only: forwarding that report would call the handler again.
TEST(ApplicationFace, AThrowingLogHandlerIsReportedWithoutBeingCalledAgain)
{
    SetMainThreadId();
    // Static because the lambdas below capture nothing and could not reach ordinary locals. They
    // keep their values between runs, so both are reset here.
    static int s_Calls;
    static std::string s_Console;
    s_Calls = 0;
    s_Console.clear();
    Application::threadedLogHandler = Application::LogMessageHandler::Create([](Ref<String>, Ref<String>, LogType) {
        ++s_Calls;
        mr::Throw<System::InvalidOperationException>("handler failed");
    });
    // threadedLogHandler was assigned directly, without AddLogMessageHandler, so the forwarder has
    // to be defined explicitly.
    Application::SetLogCallbackDefined(true);
    {
        LogCapture capture;
        // Collects the formatted console text, at most 1023 characters for each call, so the
        // report can be searched afterwards.
        SetConsoleHook([](int32_t, const char* format, va_list args) {
            char text[1024];
            vsnprintf(text, sizeof(text), format, args);
            s_Console += text;
            return false;
        });
        LogStringFormat("one message");
        EXPECT_EQ(s_Calls, 1);
        // The capture sees the original message alone; a second entry would mean the report had
        // gone through the log dispatch.
        ASSERT_EQ(capture.Count(), 1u) << "the handler's exception is not forwarded";
        EXPECT_EQ(capture.Entries()[0].message, "one message");
    }
    EXPECT_NE(s_Console.find("handler failed"), std::string::npos) << s_Console;
    Application::threadedLogHandler = nullptr;
    Application::SetLogCallbackDefined(false);
}

TEST(ApplicationFace, ATargetFrameRateIsKeptAndTheShellToldOnce)
{
    static std::vector<int32_t> s_Told;
    s_Told.clear();
    // The target rate is global state, so the old value is put back at the end.
    const int32_t kept = GetTargetFrameRate();
    GetShellCallbacks().framerateChanged = [](int32_t framesPerSecond) { s_Told.push_back(framesPerSecond); };
    Application::set_targetFrameRate(45);
    EXPECT_EQ(GetTargetFrameRate(), 45);
    // Comparing with a one-element list checks both the value and that the shell was called
    // exactly once.
    EXPECT_EQ(s_Told, std::vector<int32_t>{45});
    // The callback is taken out before the old rate is restored, so the restoring call is not
    // recorded.
    GetShellCallbacks().framerateChanged = nullptr;
    SetTargetFrameRate(kept);
}
} // namespace ApplicationTests
