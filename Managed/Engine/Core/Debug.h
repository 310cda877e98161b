/*
 * Separates the decision to log from the place the text ends up. DebugLogger's short overloads
 * widen into fuller ones: a missing context becomes null, and a tagged message goes through
 * LogTagged with its log type filled in. The handler and the filter settings can be swapped on a
 * live logger, and a logger is itself a handler by inheritance, so it can serve as the handler of
 * another. The path ends in DebugLogHandler's two static calls into the engine.
 */
#pragma once
// Logging from managed code: Debug holds one default logger, which filters by log type, makes the text and
// hands it to its handler; the default handler sends it to the engine's log through the bound calls.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
// The values are fixed because Internal_Log passes them to the engine. They do not form a scale of
// severity: Error is 0 and Log is 3, but Exception is 4, so a comparison by number has to treat
// Exception apart.
enum class LogType : int32_t
{
    Error = 0,
    Assert = 1,
    Warning = 2,
    Log = 3,
    Exception = 4,
};

// What a logger needs from its output: one slot for formatted text and one for exceptions. The
// context object comes second in LogFormat but last in LogException.
class IDebugLogHandler : public mr::Interface
{
    MR_INTERFACE(IDebugLogHandler, mr::Interface)
    virtual void LogFormat(LogType logType, Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args) = 0;
    virtual void LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context) = 0;
};

class DebugLogHandler : public System::Object, public IDebugLogHandler
{
    MR_CLASS(DebugLogHandler, System::Object)
    void LogFormat(LogType logType, Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args) override;
    void LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context) override;
    // Takes finished text: there is no format or argument array here, so formatting has to happen
    // before this call.
    static void Internal_Log(LogType level, Ref<String> msg, Ref<OrvixEngine::Object> obj) { MR_INTERNAL_CALL(Internal_Log, level, msg, obj); }
    static void Internal_LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> obj) { MR_INTERNAL_CALL(Internal_LogException, exception, obj); }
};

// The logging operations of a logger, in their slot order.
class IDebugLogger : public IDebugLogHandler
{
    MR_INTERFACE(IDebugLogger, IDebugLogHandler)
    virtual void Log(LogType logType, Ref<System::Object> message) = 0;
    virtual void Log(LogType logType, Ref<System::Object> message, Ref<OrvixEngine::Object> context) = 0;
    virtual void Log(Ref<System::Object> message) = 0;
    virtual void Log(Ref<String> tag, Ref<System::Object> message) = 0;
    virtual void LogWarning(Ref<String> tag, Ref<System::Object> message) = 0;
    virtual void LogError(Ref<String> tag, Ref<System::Object> message) = 0;
    // Declaring LogFormat here hides the inherited four-argument form from C++ name lookup; the
    // using-declaration below brings it back for callers that hold an IDebugLogger.
    virtual void LogFormat(LogType logType, Ref<String> format, Ref<System::Array<System::Object>> args) = 0;
    using IDebugLogHandler::LogFormat;
    virtual Ref<IDebugLogHandler> get_logHandler() = 0;
    virtual void set_logHandler(Ref<IDebugLogHandler> value) = 0;
    virtual bool get_logEnabled() = 0;
    virtual void set_logEnabled(bool value) = 0;
    virtual LogType get_filterLogType() = 0;
    virtual void set_filterLogType(LogType value) = 0;
    virtual bool IsLogTypeAllowed(LogType logType) = 0;
};

class DebugLogger : public System::Object, public IDebugLogger
{
    MR_CLASS(DebugLogger, System::Object)
    Ref<IDebugLogHandler> m_LogHandler;
    bool m_LogEnabled;
    LogType m_FilterLogType;

    // A new logger is enabled and its filter stands at Log, value 3; the handler is kept as given,
    // with no default put in its place.
    void ctor(Ref<IDebugLogHandler> logHandler)
    {
        Super::ctor();
        m_LogHandler = logHandler;
        m_LogEnabled = true;
        m_FilterLogType = LogType::Log;
    }
    Ref<IDebugLogHandler> get_logHandler() override { return m_LogHandler; }
    void set_logHandler(Ref<IDebugLogHandler> value) override { m_LogHandler = value; }
    bool get_logEnabled() override { return m_LogEnabled; }
    void set_logEnabled(bool value) override { m_LogEnabled = value; }
    LogType get_filterLogType() override { return m_FilterLogType; }
    void set_filterLogType(LogType value) override { m_FilterLogType = value; }
    bool IsLogTypeAllowed(LogType logType) override;
    // The null context selects the three-argument overload.
    void Log(LogType logType, Ref<System::Object> message) override { Log(logType, message, nullptr); }
    void Log(LogType logType, Ref<System::Object> message, Ref<OrvixEngine::Object> context) override;
    void Log(Ref<System::Object> message) override { Log(LogType::Log, message, nullptr); }
    // Told apart from the log-type overload by its first argument: a String makes it a tag, and
    // the type is then fixed to Log.
    void Log(Ref<String> tag, Ref<System::Object> message) override { LogTagged(LogType::Log, tag, message); }
    void LogWarning(Ref<String> tag, Ref<System::Object> message) override { LogTagged(LogType::Warning, tag, message); }
    void LogError(Ref<String> tag, Ref<System::Object> message) override { LogTagged(LogType::Error, tag, message); }
    // Moves the format one place along to make room for the null context, which the four-argument
    // form expects second.
    void LogFormat(LogType logType, Ref<String> format, Ref<System::Array<System::Object>> args) override { LogFormat(logType, nullptr, format, args); }
    void LogFormat(LogType logType, Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args) override;
    void LogTagged(LogType logType, Ref<String> tag, Ref<System::Object> message);
    void LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context) override;
};

class Debug : public System::Object
{
    MR_CLASS(Debug, System::Object)
    static inline Ref<IDebugLogger> s_Logger;
    static void cctor();
    static Ref<IDebugLogger> get_defaultLogger();
    static void Log(Ref<System::Object> message);
    static void LogFormat(Ref<String> format, Ref<System::Array<System::Object>> args);
    // The context goes first here, ahead of the format, whereas LogWarning, LogError and
    // LogException take it last.
    static void LogErrorFormat(Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args);
    static void LogException(Ref<System::Exception> exception);
    static void LogWarningFormat(Ref<String> format, Ref<System::Array<System::Object>> args);
    static void LogWarningFormat(Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args);
    static void LogWarning(Ref<System::Object> message);
    static void LogWarning(Ref<System::Object> message, Ref<OrvixEngine::Object> context);
    static void LogError(Ref<System::Object> message);
    static void LogError(Ref<System::Object> message, Ref<OrvixEngine::Object> context);
    static void LogException(Ref<System::Exception> exception, Ref<OrvixEngine::Object> context);
    // Asks the engine on each call; no copy is kept in this class.
    static bool get_isDebugBuild() { MR_INTERNAL_CALL(get_isDebugBuild); }
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::LogType)
