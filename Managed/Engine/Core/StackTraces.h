/*
 * Declares the managed entry points that carry failures and console text to native code.
 * ClassLibraryInitializer::Init makes an OrvixLogWriter the console output, and both of its Write
 * overrides end in WriteStringToOrvixLog. The exception catcher and the trace builder work apart
 * from it, each with one static reference as its state: the subscribed handler and the project
 * folder.
 */
#pragma once
// Managed failures and console output on their way to the engine log: the unhandled-exception catcher,
// the console writer and the stack-trace texts the engine asks for by name.
#include "Host/ManagedRuntime/Console.h"
#include "Managed/Engine/Core/Debug.h"

namespace OrvixEngine
{
class UnhandledExceptionHandler : public System::Object
{
    MR_CLASS(UnhandledExceptionHandler, System::Object)
    static inline Ref<System::UnhandledExceptionEventHandler> s_Handler;

    static void RegisterUECatcher();
    // The sender is ignored; only the object carried by args is looked at.
    static void HandleUnhandledException(Ref<System::Object> sender, Ref<System::UnhandledExceptionEventArgs> args);
    // All three strings are null when the thrown object was not an exception.
    static void NativeUnhandledExceptionHandler(Ref<String> managedExceptionType, Ref<String> managedExceptionMessage, Ref<String> managedExceptionStack)
    {
        MR_INTERNAL_CALL(NativeUnhandledExceptionHandler, managedExceptionType, managedExceptionMessage, managedExceptionStack);
    }
};

class OrvixLogWriter : public System::IO::TextWriter
{
    MR_CLASS(OrvixLogWriter, System::IO::TextWriter)
    using TextWriter::Write;
    static void Init();
    Ref<System::Text::Encoding> get_Encoding() override { return System::Text::Encoding::get_UTF8(); }
    // Each character becomes a one-unit string and a log call of its own.
    void Write(char16_t value) override { WriteStringToOrvixLog(String::FromUtf16(&value, 1)); }
    void Write(Ref<String> s) override { WriteStringToOrvixLog(s); }
    static void WriteStringToOrvixLog(Ref<String> s) { MR_INTERNAL_CALL(WriteStringToOrvixLog, s); }
};

class ClassLibraryInitializer : public System::Object
{
    MR_CLASS(ClassLibraryInitializer, System::Object)
    static void Init() { OrvixLogWriter::Init(); }
};

class StackTraceUtility : public System::Object
{
    MR_CLASS(StackTraceUtility, System::Object)
    static inline Ref<String> projectFolder;

    static void cctor();
    static void SetProjectFolder(Ref<String> folder);
    static Ref<String> ExtractStackTrace();
    static void ExtractStringFromExceptionInternal(Ref<System::Object> exceptionObject, Ref<String>& message, Ref<String>& stackTrace);
    // A null text gives an empty string. The flag governs the coroutine, class-library and
    // bracketed lines only; the remaining cleanup is done either way.
    static Ref<String> PostprocessStacktrace(Ref<String> oldString, bool stripEngineInternalInformation);
    // This thread's frames, innermost first, leaving out the innermost skipFrames.
    static Ref<String> ExtractFormattedStackTrace(int32_t skipFrames);
};
} // namespace OrvixEngine
