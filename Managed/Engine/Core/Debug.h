#pragma once
// Logging from managed code: Debug.Log hands the text to the engine's console through the log handler.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
enum class LogType : int32_t
{
    Error = 0,
    Assert = 1,
    Warning = 2,
    Log = 3,
    Exception = 4,
};

class DebugLogHandler : public System::Object
{
    MR_CLASS(DebugLogHandler, System::Object)
    static void Internal_Log(LogType level, Ref<String> msg, Ref<Object> obj) { MR_INTERNAL_CALL(Internal_Log, level, msg, obj); }
};

class Debug : public System::Object
{
    MR_CLASS(Debug, System::Object)
    static void Log(Ref<System::Object> message);
    static void LogWarning(Ref<System::Object> message);
    static void LogError(Ref<System::Object> message);
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::LogType)
