#pragma once
// The console and the application domain's unhandled-exception event. Console output goes through a
// replaceable TextWriter (standard output until a host installs its own); every writer operation ends in
// Write(char) or Write(String), so a writer that overrides those two sees all of it.
#include "Host/ManagedRuntime/Array.h"
#include "Host/ManagedRuntime/Delegate.h"

namespace System
{
namespace Text
{
// The text encodings of the class library's registry: UTF-8 (code page 65001), ASCII (20127), Latin-1
// (28591) and Windows-1252 (1252). A character or byte the encoding cannot hold becomes '?'.
class Encoding : public Object
{
    MR_CLASS(Encoding, Object)
    static Ref<Encoding> get_UTF8();
    static Ref<Encoding> get_ASCII();
    // By a registered name or alias, compared without regard to case; ArgumentException for any other.
    static Ref<Encoding> GetEncoding(Ref<String> name);
    Ref<String> get_WebName() { return m_webName; }
    int32_t get_CodePage() { return m_codePage; }
    Ref<Array<uint8_t>> GetBytes(Ref<String> s);
    Ref<String> GetString(Ref<Array<uint8_t>> bytes);

    Ref<String> m_webName;
    int32_t m_codePage;
};
} // namespace Text

namespace IO
{
class TextWriter : public Object
{
    MR_CLASS(TextWriter, Object)
    virtual Ref<Text::Encoding> get_Encoding() = 0;
    // The base writes nothing for a character and a string character by character.
    virtual void Write(char16_t value);
    virtual void Write(Ref<String> value);
    void Write(Ref<Object> value);
    void Write(Ref<String> format, Ref<Array<Object>> args);
    void WriteLine();
    void WriteLine(Ref<String> value);
    void WriteLine(Ref<Object> value);
    virtual void Flush() {}
};
} // namespace IO

class Console : public Object
{
    MR_CLASS(Console, Object)
    static Ref<IO::TextWriter> get_Out();
    static void SetOut(Ref<IO::TextWriter> newOut);
    static void Write(Ref<String> value) { get_Out()->Write(value); }
    static void WriteLine() { get_Out()->WriteLine(); }
    static void WriteLine(Ref<String> value) { get_Out()->WriteLine(value); }
    static void WriteLine(Ref<Object> value) { get_Out()->WriteLine(value); }

    static inline Ref<IO::TextWriter> s_out;
};

class UnhandledExceptionEventArgs : public Object
{
    MR_CLASS(UnhandledExceptionEventArgs, Object)
    void ctor(Ref<Object> exception, bool isTerminating);
    Ref<Object> get_ExceptionObject() { return m_exception; }
    bool get_IsTerminating() { return m_isTerminating; }

    Ref<Object> m_exception;
    bool m_isTerminating;
};

class UnhandledExceptionEventHandler
    : public mr::DelegateOf<UnhandledExceptionEventHandler, void, Ref<Object>, Ref<UnhandledExceptionEventArgs>>
{
    MR_CLASS(UnhandledExceptionEventHandler, MulticastDelegate)
};

// One domain. Exceptions the runtime cannot hand to a caller (finalizers, runtime threads) raise its
// event once someone listens.
class AppDomain : public Object
{
    MR_CLASS(AppDomain, Object)
    static Ref<AppDomain> get_CurrentDomain();
    void add_UnhandledException(Ref<UnhandledExceptionEventHandler> value);
    void remove_UnhandledException(Ref<UnhandledExceptionEventHandler> value);
    // Calls the listeners in order with the exception; what they raise stays with the runtime's reporter.
    void OnUnhandledException(Ref<Object> exception, bool isTerminating);

    Ref<UnhandledExceptionEventHandler> m_unhandledException;
};
} // namespace System
