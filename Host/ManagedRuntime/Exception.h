#pragma once
// Managed exceptions. A managed exception travels as the C++ exception mr::ManagedException, which keeps
// the exception object alive with a strong handle while it unwinds (the C++ exception itself lives in
// memory the collector does not scan). mr::Invoke catches every one of them, so none crosses into native
// code; managed code between a raise and its catch releases what it owns through RAII.
//
// Stack traces come from a per-thread shadow stack of method descriptors: every call through mr::Invoke
// pushes its method, and managed methods push themselves with MR_FRAME(). A raise snapshots the stack.
#include <atomic>
#include <vector>

#include "Host/ManagedRuntime/Heap.h"
#include "Host/ManagedRuntime/String.h"

namespace System
{
class Exception : public Object
{
    MR_CLASS(Exception, Object)
    void ctor();
    void ctor(Ref<String> message);
    void ctor(Ref<String> message, Ref<Exception> innerException);

    virtual Ref<String> get_Message();
    Ref<Exception> get_InnerException() { return _innerException; }
    int32_t get_HResult() { return _HResult; }
    virtual Ref<String> get_StackTrace() { return _stackTraceString; }
    // "Namespace.Class: message", the inner exceptions after " ---> ", then the trace.
    Ref<String> ToString() override;

    Ref<String> _message;
    Ref<Exception> _innerException;
    Ref<String> _stackTraceString;
    Ref<String> _source;
    int32_t _HResult;
};

#define MR_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base \
    { \
        MR_CLASS(Name, Base) \
        void ctor(); \
        void ctor(Ref<String> message); \
        void ctor(Ref<String> message, Ref<Exception> innerException); \
    };

MR_DECLARE_EXCEPTION(SystemException, Exception)
MR_DECLARE_EXCEPTION(NullReferenceException, SystemException)
MR_DECLARE_EXCEPTION(IndexOutOfRangeException, SystemException)
MR_DECLARE_EXCEPTION(InvalidCastException, SystemException)
MR_DECLARE_EXCEPTION(InvalidOperationException, SystemException)
MR_DECLARE_EXCEPTION(NotSupportedException, SystemException)
MR_DECLARE_EXCEPTION(NotImplementedException, SystemException)
MR_DECLARE_EXCEPTION(ArithmeticException, SystemException)
MR_DECLARE_EXCEPTION(OverflowException, ArithmeticException)
MR_DECLARE_EXCEPTION(DivideByZeroException, ArithmeticException)
MR_DECLARE_EXCEPTION(FormatException, SystemException)
MR_DECLARE_EXCEPTION(OutOfMemoryException, SystemException)
MR_DECLARE_EXCEPTION(MemberAccessException, SystemException)
MR_DECLARE_EXCEPTION(MissingMemberException, MemberAccessException)
MR_DECLARE_EXCEPTION(MissingMethodException, MissingMemberException)
MR_DECLARE_EXCEPTION(TypeInitializationException, SystemException)
MR_DECLARE_EXCEPTION(ArrayTypeMismatchException, SystemException)

class ArgumentException : public SystemException
{
    MR_CLASS(ArgumentException, SystemException)
    void ctor();
    void ctor(Ref<String> message);
    void ctor(Ref<String> message, Ref<String> paramName);
    Ref<String> get_Message() override; // the message, then "Parameter name: ..." on its own line
    Ref<String> get_ParamName() { return m_paramName; }

    Ref<String> m_paramName;
};

class ArgumentNullException : public ArgumentException
{
    MR_CLASS(ArgumentNullException, ArgumentException)
    void ctor();
    void ctor(Ref<String> paramName);
    void ctor(Ref<String> paramName, Ref<String> message);
};

class ArgumentOutOfRangeException : public ArgumentException
{
    MR_CLASS(ArgumentOutOfRangeException, ArgumentException)
    void ctor();
    void ctor(Ref<String> paramName);
    void ctor(Ref<String> paramName, Ref<String> message);
};

namespace Collections::Generic
{
MR_DECLARE_EXCEPTION(KeyNotFoundException, SystemException)
}
namespace Reflection
{
MR_DECLARE_EXCEPTION(TargetInvocationException, Exception)
MR_DECLARE_EXCEPTION(TargetException, Exception)
MR_DECLARE_EXCEPTION(TargetParameterCountException, Exception)
MR_DECLARE_EXCEPTION(AmbiguousMatchException, SystemException)
}
} // namespace System

namespace mr
{
using System::Exception;

class ManagedException
{
public:
    explicit ManagedException(Exception* exception);
    ManagedException(const ManagedException& other);
    ManagedException& operator=(const ManagedException&) = delete;
    ~ManagedException();

    Exception* Get() const;
    Class* GetClass() const;
    // The exception when it is a T (C#'s catch (T e)), else null.
    template<class T>
    T* As() const
    {
        Exception* e = Get();
        return e && e->klass->HasParent(ClassOf<T>::Get()) ? static_cast<T*>(e) : nullptr;
    }

private:
    GCHandle m_Handle;
};

// Creates an exception of the class (any Exception subclass) with its message constructor.
Exception* CreateException(Class* exceptionClass, Ref<String> message);
template<class T>
Ref<T> CreateException(const char* message)
{
    return static_cast<T*>(CreateException(ClassOf<T>::Get(), message ? Str(message) : nullptr));
}
template<class T>
[[noreturn]] void Throw(const char* message = nullptr)
{
    Raise(CreateException<T>(message).Get());
}

// Where a method's body declares its frame (MR_FRAME): constant, so that declaring one costs no lookup; the
// method is looked up by name the first time a reader asks for it.
struct FrameSite
{
    Class* (*klass)();
    const char* name;
    const char* file;
    int32_t line;
    mutable std::atomic<const Method*> method{nullptr};
    mutable std::atomic<bool> looked{false};
    const Method* Resolve() const;
};

// The site of a frame of no body's declaring that the call entry point did not push (a frame the entry point
// pushed has none): no site of a body, and no location.
extern constinit const FrameSite g_PlainFrameSite;

struct ShadowFrame
{
    // The entry point's method; unwritten in a frame its body declared, whose site names the method.
    const Method* method;
    ShadowFrame* previous;
    // Where the method's body declared its frame; null for a frame the entry point pushed, g_PlainFrameSite
    // for another of no body's declaring. Being the entry point's is told by the site, so that a body's frame
    // writes one field fewer.
    const FrameSite* site;
    // No defaults: a frame scope writes every field it uses, and only when it pushes.
};
// The frame's method (null when its body's class describes no method of that name).
const Method* FrameMethod(const ShadowFrame& frame);

// This thread's innermost frame; constant-initialised, so other files reach it without a thread-storage
// wrapper call. The frames keep no count: a counter every call adds to and takes from is one more store
// the next call waits for.
extern constinit thread_local ShadowFrame* t_ShadowTop MR_TLS_LOCAL_EXEC;
// Below every thread's first frame, so that a frame looks at the top without a null test: no entry point's
// frame, never written, and not a frame of the stack.
extern constinit ShadowFrame g_NoShadowFrame;

class FrameScope
{
public:
    // The entry point's frame, or a frame of no body's declaring.
    explicit FrameScope(const Method* method, bool entry = false)
    {
        ShadowFrame* top = t_ShadowTop;
        m_Frame.previous = top;
        m_Frame.method = method;
        m_Frame.site = entry ? nullptr : &g_PlainFrameSite;
        Push();
    }
    // A method's own frame. It is pushed above an entry point's frame for the same call too: the walks of the
    // stack take the two for the call's one frame (FrameScope::Reported), so that declaring a frame tests
    // nothing and calls nothing.
    explicit FrameScope(const FrameSite& site)
    {
        m_Frame.previous = t_ShadowTop;
        m_Frame.site = &site;
        Push();
    }
    ~FrameScope() { t_ShadowTop = m_Frame.previous; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

    // The frame a walk from the reported frame takes next: past the entry point's frame of the same call, when
    // the reported one is its method's body's frame right above it.
    static const ShadowFrame* Reported(const ShadowFrame& frame);

private:
    void Push()
    {
        // The destructor pops the frame before the scope ends, so the thread's top never outlives it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        t_ShadowTop = &m_Frame;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    ShadowFrame m_Frame;
};

// One line per frame, innermost first: "Namespace.Class:Method(ParamType,ParamType)\n".
Ref<String> CaptureStackTrace();
// The methods of this thread's frames, innermost first, for formatters of their own.
std::vector<const Method*> CaptureStackFrames();
struct StackFrameInfo
{
    const Method* method;
    const char* file; // null when the frame has no source location
    int32_t line;
};
std::vector<StackFrameInfo> CaptureStackFrameInfos();
int32_t GetShadowStackDepth();
// For MR_FRAME: the method of this name described for the class (first overload).
const Method* FindFrameMethod(Class* klass, const char* name);
// Records an exception that escaped where nothing could catch it (finalizers, runtime threads).
typedef void (*UnhandledExceptionHandler)(Exception* exception);
void SetUnhandledExceptionHandler(UnhandledExceptionHandler handler);
void ReportUnhandledException(Exception* exception);
} // namespace mr

#define MR_FRAME() \
    static constinit const mr::FrameSite mr_frameSite{&Self::StaticClass, __func__, __FILE__, __LINE__}; \
    mr::FrameScope mr_frameScope(mr_frameSite)
