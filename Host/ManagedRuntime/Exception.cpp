/*
 * Raises managed exceptions as C++ exceptions and gives the managed exception classes their
 * constructors and type descriptions. A raise snapshots the calling thread's shadow stack into the
 * exception object, then throws a wrapper that holds the object by a strong handle. The stack is a
 * linked list of frames living inside C++ scopes, so it has to be read before unwinding pops them.
 * The out-of-memory exception takes a shorter path: it is built once and thrown without a trace.
 * In the constructors a derived class runs its base's first and then overwrites the result code
 * and text.
 */
#include "Host/ManagedRuntime/Exception.h"

#include <atomic>
#include <cstdint>
#include <cxxabi.h>
#include <string>

namespace mr
{
// Compared by address, as a marker. Its klass function pointer is null, so Resolve must never be
// called on it; Reported and FrameMethod both test for it first.
constinit const FrameSite g_PlainFrameSite{nullptr, nullptr, nullptr, 0};
// Not an entry point's frame: a body's frame never merges with it.
constinit ShadowFrame g_NoShadowFrame{nullptr, nullptr, &g_PlainFrameSite};
// A thread starts with its top at the sentinel rather than null, and the walks below stop when
// they reach that address.
constinit thread_local ShadowFrame* t_ShadowTop MR_TLS_LOCAL_EXEC = &g_NoShadowFrame;

namespace
{
// Null means that no handler is installed, and reports are then dropped.
std::atomic<UnhandledExceptionHandler> s_UnhandledHandler{nullptr};

// Kept from start-up: raising OutOfMemoryException must not need memory.
GCHandle OutOfMemoryHandle()
{
    // A function-local static is initialised once even when threads race here. The handle is never
    // freed, so the object stays alive and at hand for the rest of the process.
    static GCHandle handle = NewStrongHandle(CreateException<System::OutOfMemoryException>(nullptr).Get());
    return handle;
}
} // namespace

ManagedException::ManagedException(Exception* exception) : m_Handle(NewStrongHandle(exception)) {}
// A copy takes a handle of its own to the same object. The C++ runtime may copy an exception while
// throwing or catching it, and sharing one handle would free it twice.
ManagedException::ManagedException(const ManagedException& other) : m_Handle(NewStrongHandle(other.Get())) {}
ManagedException::~ManagedException() { FreeHandle(m_Handle); }
Exception* ManagedException::Get() const { return static_cast<Exception*>(GetHandleTarget(m_Handle)); }
Class* ManagedException::GetClass() const { return Get() ? Get()->klass : nullptr; }

int32_t GetShadowStackDepth()
{
    // A call entered through the entry point whose body also declares a frame has two frames but
    // counts once: Reported steps from the body's frame over the entry's, giving a depth of 1.
    int32_t depth = 0;
    for (const ShadowFrame* f = t_ShadowTop; f != &g_NoShadowFrame; f = FrameScope::Reported(*f))
        ++depth;
    return depth;
}

Ref<String> CaptureStackTrace()
{
    std::string text;
    for (const ShadowFrame* f = t_ShadowTop; f != &g_NoShadowFrame; f = FrameScope::Reported(*f))
    {
        const Method* m = FrameMethod(*f);
        // Frames without a known method are left out of the text, so the trace can have fewer
        // lines than GetShadowStackDepth reports. CaptureStackFrames keeps them as null entries
        // instead.
        if (m == nullptr)
            continue;
        // For a method Run of class A.B that takes an A.C by reference and an A.D, the line reads
        // "A.B:Run (A.C&,A.D)".
        text += m->klass->GetFullName();
        text += ':';
        text += m->name;
        text += " (";
        for (size_t i = 0; i < m->parameters.size(); ++i)
        {
            if (i)
                text += ',';
            text += m->parameters[i].typeClass->GetFullName();
            if (m->parameters[i].byRef)
                text += '&';
        }
        text += ")\n";
    }
    return Str(text);
}

std::vector<const Method*> CaptureStackFrames()
{
    std::vector<const Method*> frames;
    for (const ShadowFrame* f = t_ShadowTop; f != &g_NoShadowFrame; f = FrameScope::Reported(*f))
        frames.push_back(FrameMethod(*f));
    return frames;
}

std::vector<StackFrameInfo> CaptureStackFrameInfos()
{
    std::vector<StackFrameInfo> frames;
    for (const ShadowFrame* f = t_ShadowTop; f != &g_NoShadowFrame; f = FrameScope::Reported(*f))
        frames.push_back(StackFrameInfo{FrameMethod(*f), f->site ? f->site->file : nullptr, f->site ? f->site->line : 0});
    return frames;
}

const Method* FrameSite::Resolve() const
{
    // Once looked up the answer never changes; two threads looking at once find the same.
    if (looked.load(std::memory_order_acquire))
        return method.load(std::memory_order_relaxed);
    const Method* found = FindFrameMethod(klass(), name);
    method.store(found, std::memory_order_relaxed);
    looked.store(true, std::memory_order_release);
    return found;
}

const ShadowFrame* FrameScope::Reported(const ShadowFrame& frame)
{
    // The frame below is skipped when it came from the entry point, this one was declared by a
    // body, and both name the same method. A body that calls itself directly puts a body frame on
    // a body frame, whose site is not null, so recursion still shows one frame per call.
    const ShadowFrame* below = frame.previous;
    if (below != &g_NoShadowFrame && below->site == nullptr && frame.site != nullptr && frame.site != &g_PlainFrameSite &&
        frame.site->Resolve() == below->method)
        return below->previous;
    return below;
}

// A body's frame names its method by its site.
const Method* FrameMethod(const ShadowFrame& frame)
{
    return frame.site && frame.site != &g_PlainFrameSite ? frame.site->Resolve() : frame.method;
}

const Method* FindFrameMethod(Class* klass, const char* name)
{
    // The first method with the name wins, so overloads share one answer. FrameSite keeps the
    // returned pointer for good, which means the class's methods must not be moved once frames
    // have been resolved.
    for (const Method& m : klass->methods)
        if (m.name == name)
            return &m;
    return nullptr;
}

// Replaces the handler for the whole process; passing null turns reporting off.
void SetUnhandledExceptionHandler(UnhandledExceptionHandler handler) { s_UnhandledHandler.store(handler); }

void ReportUnhandledException(Exception* exception)
{
    // Read once into a local, so that the null test and the call use the same handler even if
    // another thread replaces it in between.
    UnhandledExceptionHandler h = s_UnhandledHandler.load();
    if (h == nullptr)
        return;
    // Callers are finalizers and unwinding clean-ups, where anything thrown ends the process.
    try
    {
        h(exception);
    }
    catch (const abi::__forced_unwind&)
    {
        // Thread cancellation and pthread_exit unwind with this exception under glibc, and the
        // library aborts the process if a handler swallows it. The catch-all below would do so,
        // hence this clause before it.
        throw;
    }
    catch (...)
    {
    }
}

Exception* CreateException(Class* exceptionClass, Ref<String> message)
{
    // A null class or one outside the Exception family falls back to Exception itself. The cast
    // and the field write below depend on that.
    if (exceptionClass == nullptr || !exceptionClass->HasParent(ClassOf<Exception>::Get()))
        exceptionClass = ClassOf<Exception>::Get();
    Exception* e = static_cast<Exception*>(NewObject(exceptionClass));
    // The class's own parameterless constructor sets its HResult and default text; the message follows.
    if (const Method* ctor = FindDefaultConstructor(exceptionClass))
        ctor->invoker(ctor, e, nullptr);
    // A null message leaves the text that the constructor set. Assigning it regardless would wipe
    // the default that the message-less throw helpers rely on.
    if (message)
        e->_message = message;
    return e;
}

void Raise(Exception* exception)
{
    // Raising null becomes a NullReferenceException, as C#'s throw does with a null operand.
    if (exception == nullptr)
        exception = CreateException<System::NullReferenceException>(nullptr).Get();
    // The trace is taken while the frames are still linked. An exception that already has one
    // keeps it, so raising the same object again preserves the place of its first raise.
    if (!exception->_stackTraceString)
        exception->_stackTraceString = CaptureStackTrace();
    throw ManagedException(exception);
}

// Helpers that pass no message leave the class's default text in place. The overload below does
// the same when its message is null.
void ThrowNullReference() { Throw<System::NullReferenceException>(); }
void ThrowNullReference(const char* message) { Raise(CreateException<System::NullReferenceException>(message).Get()); }
void ThrowIndexOutOfRange() { Throw<System::IndexOutOfRangeException>(); }
void ThrowInvalidCast() { Throw<System::InvalidCastException>(); }
void ThrowInvalidCast(const Class* from, const Class* to)
{
    // Both classes are dereferenced for their names, so neither may be null.
    const std::string message = "Unable to cast object of type '" + from->GetFullName() + "' to type '" + to->GetFullName() + "'.";
    Throw<System::InvalidCastException>(message.c_str());
}

// Picks a slot in a small per-thread cache and does not check whose answer it holds. Different
// pairs can land in the same slot, so the caller has to compare what it finds before using it, and
// may overwrite it. No locking is needed, since each thread has its own table.
InterfaceCastAnswer& InterfaceCastAnswerFor(const void* vtable, const void* target)
{
    thread_local InterfaceCastAnswer answers[64] = {};
    // Pointers are aligned, so their low bits vary little; the shifts fold higher bits into the
    // slot number. With vtable 0x1000 and target 0x2000 the key is 0x1000 ^ 0x200 = 0x1200, key >>
    // 7 is 0x24 and key >> 13 is 0, so the slot is 0x1224 % 64 = 36.
    const uintptr_t key = reinterpret_cast<uintptr_t>(vtable) ^ (reinterpret_cast<uintptr_t>(target) >> 4);
    return answers[(key ^ (key >> 7) ^ (key >> 13)) % 64];
}
void ThrowArgument(const char* message) { Throw<System::ArgumentException>(message); }
void ThrowInvalidOperation(const char* message) { Throw<System::InvalidOperationException>(message); }
void ThrowNotSupported(const char* message) { Throw<System::NotSupportedException>(message); }
void ThrowNotImplemented() { Throw<System::NotImplementedException>(); }
void ThrowMissingMethod(const char* name) { Throw<System::MissingMethodException>(name); }
void ThrowOverflow() { Throw<System::OverflowException>(); }
void ThrowFormat(const char* message) { Throw<System::FormatException>(message); }
void ThrowKeyNotFound() { Throw<System::Collections::Generic::KeyNotFoundException>(); }

void ThrowArgumentNull(const char* parameterName)
{
    // Created with a null message to keep the default text; the parameter name goes into its own
    // field and get_Message appends it. For "count" the message is "Value cannot be null.", then
    // "Parameter name: count" on the next line.
    Ref<System::ArgumentNullException> e = CreateException<System::ArgumentNullException>(nullptr);
    e->m_paramName = parameterName ? Str(parameterName) : nullptr;
    Raise(e.Get());
}

void ThrowArgumentOutOfRange(const char* parameterName)
{
    Ref<System::ArgumentOutOfRangeException> e = CreateException<System::ArgumentOutOfRangeException>(nullptr);
    // Must be set before Raise, which does not return. A null name leaves the field null, and the
    // message then has no parameter line.
    e->m_paramName = parameterName ? Str(parameterName) : nullptr;
    Raise(e.Get());
}

// Throws directly instead of through Raise, whose trace capture builds strings and so needs
// memory. Throws from here share one exception object, across threads too.
void ThrowOutOfMemory() { throw ManagedException(static_cast<Exception*>(GetHandleTarget(OutOfMemoryHandle()))); }

// Has to run while memory is still available; otherwise the first ThrowOutOfMemory would be the
// call that creates the object.
void PrepareOutOfMemoryException() { OutOfMemoryHandle(); }
} // namespace mr

namespace System
{
using namespace mr;

MR_DESCRIBE(Exception, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSerializable);
    MR_FIELD(_message, kFieldPrivate);
    MR_FIELD(_innerException, kFieldPrivate);
    MR_FIELD(_stackTraceString, kFieldPrivate);
    MR_FIELD(_source, kFieldPrivate);
    MR_FIELD(_HResult, kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<Exception>);
    MR_VIRTUAL(get_Message);
    MR_METHOD(get_InnerException);
    MR_METHOD(get_HResult);
    MR_VIRTUAL(get_StackTrace);
}

void Exception::ctor()
{
    Object::ctor();
    // The code does not fit a positive int32_t, so the cast wraps it: 0x80131500 is stored as
    // -2146233088.
    _HResult = static_cast<int32_t>(0x80131500);
}
void Exception::ctor(Ref<String> message)
{
    ctor();
    _message = message;
}
void Exception::ctor(Ref<String> message, Ref<Exception> innerException)
{
    ctor(message);
    _innerException = innerException;
}

Ref<String> Exception::get_Message()
{
    if (_message)
        return _message;
    // Built afresh on each call and not stored, so _message stays null. klass is the object's
    // actual class, so a derived exception without a message names itself here.
    return Str(("Exception of type '" + klass->GetFullName() + "' was thrown.").c_str());
}

Ref<String> Exception::ToString()
{
    std::string text = klass->GetFullName();
    // A virtual call, so an ArgumentException contributes its parameter line as well.
    Ref<String> message = get_Message();
    if (message && message->get_Length() > 0)
        text += ": " + message->ToUtf8();
    // Recurses down the inner chain before adding this object's trace, so the inner exception's
    // text and trace come ahead of the outer trace.
    if (_innerException)
        text += " ---> " + _innerException->ToString()->ToUtf8();
    if (_stackTraceString && _stackTraceString->get_Length() > 0)
        text += "\n" + _stackTraceString->ToUtf8();
    return Str(text);
}

// Default texts and result codes of the runtime's own exceptions.
#define MR_DEFINE_EXCEPTION(Name, Base, Namespace, HResult, DefaultMessage) \
    MR_DESCRIBE(Name, "mscorlib.dll", Namespace) \
    { \
        b.Attributes(kTypeAttrSerializable); \
        MR_CTOR(); \
        MR_CTOR_OVERLOAD(Ref<String>); \
        MR_CTOR_OVERLOAD(Ref<String>, Ref<Exception>); \
    } \
    void Name::ctor() \
    { \
        Base::ctor(); \
        _HResult = static_cast<int32_t>(HResult); \
        if (DefaultMessage[0]) \
            _message = Str(DefaultMessage); \
    } \
    void Name::ctor(Ref<String> message) \
    { \
        ctor(); \
        _message = message; \
    } \
    void Name::ctor(Ref<String> message, Ref<Exception> innerException) \
    { \
        ctor(message); \
        _innerException = innerException; \
    }

// Each constructor runs its base's first, so the most derived values win. For
// MissingMethodException the text goes from "System error." to "Cannot access member.", "Member
// not found." and finally "Method not found.", with the code ending as 0x80131513.
MR_DEFINE_EXCEPTION(SystemException, Exception, "System", 0x80131501, "System error.")
MR_DEFINE_EXCEPTION(NullReferenceException, SystemException, "System", 0x80004003, "Object reference not set to an instance of an object.")
MR_DEFINE_EXCEPTION(IndexOutOfRangeException, SystemException, "System", 0x80131508, "Index was outside the bounds of the array.")
MR_DEFINE_EXCEPTION(InvalidCastException, SystemException, "System", 0x80004002, "Specified cast is not valid.")
MR_DEFINE_EXCEPTION(InvalidOperationException, SystemException, "System", 0x80131509, "Operation is not valid due to the current state of the object.")
MR_DEFINE_EXCEPTION(NotSupportedException, SystemException, "System", 0x80131515, "Specified method is not supported.")
MR_DEFINE_EXCEPTION(NotImplementedException, SystemException, "System", 0x80004001, "The method or operation is not implemented.")
MR_DEFINE_EXCEPTION(ArithmeticException, SystemException, "System", 0x80070216, "Overflow or underflow in the arithmetic operation.")
MR_DEFINE_EXCEPTION(OverflowException, ArithmeticException, "System", 0x80131516, "Arithmetic operation resulted in an overflow.")
MR_DEFINE_EXCEPTION(DivideByZeroException, ArithmeticException, "System", 0x80020012, "Attempted to divide by zero.")
MR_DEFINE_EXCEPTION(FormatException, SystemException, "System", 0x80131537, "Invalid format.")
MR_DEFINE_EXCEPTION(OutOfMemoryException, SystemException, "System", 0x8007000E, "Insufficient memory to continue the execution of the program.")
MR_DEFINE_EXCEPTION(MemberAccessException, SystemException, "System", 0x8013151A, "Cannot access member.")
MR_DEFINE_EXCEPTION(MissingMemberException, MemberAccessException, "System", 0x80131512, "Member not found.")
MR_DEFINE_EXCEPTION(MissingMethodException, MissingMemberException, "System", 0x80131513, "Method not found.")
MR_DEFINE_EXCEPTION(TypeInitializationException, SystemException, "System", 0x80131534, "")
MR_DEFINE_EXCEPTION(ArrayTypeMismatchException, SystemException, "System", 0x80131503, "Attempted to access an element as a type incompatible with the array.")
namespace Collections::Generic
{
// The macro defines members of the class, so it has to expand inside the C++ namespace that
// declares it. The managed namespace is given separately, as the string.
MR_DEFINE_EXCEPTION(KeyNotFoundException, SystemException, "System.Collections.Generic", 0x80131577, "The given key was not present in the dictionary.")
}
namespace Reflection
{
// This one and the next two derive straight from Exception, so a catch of SystemException does not
// take them.
MR_DEFINE_EXCEPTION(TargetInvocationException, Exception, "System.Reflection", 0x80131604, "Exception has been thrown by the target of an invocation.")
MR_DEFINE_EXCEPTION(TargetException, Exception, "System.Reflection", 0x80131603, "")
MR_DEFINE_EXCEPTION(TargetParameterCountException, Exception, "System.Reflection", 0x8002000E, "Parameter count mismatch.")
MR_DEFINE_EXCEPTION(AmbiguousMatchException, SystemException, "System.Reflection", 0x8000211D, "Ambiguous match found.")
}

// Written out instead of using the macro because the class has a field of its own and its second
// constructor argument is a parameter name, not an inner exception.
MR_DESCRIBE(ArgumentException, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSerializable);
    MR_FIELD(m_paramName, kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>);
    MR_METHOD(get_ParamName);
}

void ArgumentException::ctor()
{
    SystemException::ctor();
    _HResult = static_cast<int32_t>(0x80070057);
    _message = Str("Value does not fall within the expected range.");
}
void ArgumentException::ctor(Ref<String> message)
{
    ctor();
    // Assigned even when null, unlike in CreateException: a null message drops the default, and
    // get_Message falls back to the class-name text.
    _message = message;
}
void ArgumentException::ctor(Ref<String> message, Ref<String> paramName)
{
    ctor(message);
    m_paramName = paramName;
}

Ref<String> ArgumentException::get_Message()
{
    // The qualified call reads the base text without virtual dispatch; an unqualified one would
    // call this override again without end.
    Ref<String> message = Exception::get_Message();
    if (String::IsNullOrEmpty(m_paramName))
        return message;
    return String::Concat(message, Str("\nParameter name: "), m_paramName);
}

MR_DESCRIBE(ArgumentNullException, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSerializable);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>);
}

void ArgumentNullException::ctor()
{
    // The constructors are not virtual, so the ctor() call inside the base overload runs
    // ArgumentException's version and does not come back here. The code is set afterwards because
    // the base has just written its own.
    ArgumentException::ctor(Str("Value cannot be null."));
    _HResult = static_cast<int32_t>(0x80004003);
}
// A lone string is the parameter name here, whereas ArgumentException takes it as the message.
void ArgumentNullException::ctor(Ref<String> paramName)
{
    ctor();
    m_paramName = paramName;
}
void ArgumentNullException::ctor(Ref<String> paramName, Ref<String> message)
{
    // The name comes first and the message second, the reverse of ArgumentException's order.
    ctor(paramName);
    _message = message;
}

MR_DESCRIBE(ArgumentOutOfRangeException, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSerializable);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>);
}

void ArgumentOutOfRangeException::ctor()
{
    ArgumentException::ctor(Str("Specified argument was out of the range of valid values."));
    _HResult = static_cast<int32_t>(0x80131502);
}
// As with ArgumentNullException, the single string names the parameter and the default text stays.
void ArgumentOutOfRangeException::ctor(Ref<String> paramName)
{
    ctor();
    m_paramName = paramName;
}
void ArgumentOutOfRangeException::ctor(Ref<String> paramName, Ref<String> message)
{
    ctor(paramName);
    _message = message;
}
} // namespace System
