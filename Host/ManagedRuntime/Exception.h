#pragma once
// Managed exceptions. A managed exception travels as the C++ exception mr::ManagedException, which keeps
// the exception object alive with a strong handle while it unwinds (the C++ exception itself lives in
// memory the collector does not scan). mr::Invoke catches every one of them, so none crosses into native
// code; managed code between a raise and its catch releases what it owns through RAII.
//
// Stack traces come from a per-thread shadow stack of method descriptors: every call through mr::Invoke
// pushes its method, and managed methods push themselves with MR_FRAME(). A raise snapshots the stack.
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

struct ShadowFrame
{
    const Method* method;
    ShadowFrame* previous;
    bool entry; // pushed by the call entry point
    // Where the method's body declared its frame; none (null, 0) for a frame only the entry point pushed.
    // No defaults: a frame scope writes every field, and only when it pushes.
    const char* file;
    int32_t line;
};

// This thread's innermost frame; constant-initialised, so other files reach it without a thread-storage
// wrapper call. The frames keep no count: a counter every call adds to and takes from is one more store
// the next call waits for.
extern constinit thread_local ShadowFrame* t_ShadowTop;

class FrameScope
{
public:
    // A method's own frame merges with the entry point's frame for the same call.
    // Whether to merge is decided before the frame is filled: a merged scope writes only where it returns to.
    explicit FrameScope(const Method* method, bool entry = false, const char* file = nullptr, int32_t line = 0)
    {
        ShadowFrame* top = t_ShadowTop;
        // Either way the end restores this: a merged scope found the top where it leaves it, so no flag tells
        // the two apart.
        m_Frame.previous = top;
        if (!entry && top && top->entry && top->method == method)
        {
            top->entry = false;
            top->file = file;
            top->line = line;
            return;
        }
        m_Frame.method = method;
        m_Frame.entry = entry;
        m_Frame.file = file;
        m_Frame.line = line;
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
    ~FrameScope() { t_ShadowTop = m_Frame.previous; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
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
    static const mr::Method* const mr_frameMethod = mr::FindFrameMethod(Self::StaticClass(), __func__); \
    mr::FrameScope mr_frameScope(mr_frameMethod, false, __FILE__, __LINE__)
