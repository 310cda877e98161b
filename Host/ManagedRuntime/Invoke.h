#pragma once
// The call entry point: every call from native code into managed code goes through Invoke, which catches
// every managed exception into the exception cell so none crosses a native frame.
#include "Host/ManagedRuntime/Exception.h"

namespace mr
{
// instance: the object (null for static methods) or, for a value type's method, the value's own address.
// args: one entry per parameter (see MethodInvoker). Returns the result (boxed for values) or null; on an
// exception, null with the exception in *exception.
System::Object* Invoke(const Method* method, void* instance, void** args, Exception** exception);

// Runs the class's parameterless constructor on an existing object; the exception is handed back.
bool RunDefaultConstructor(System::Object* object, Exception** exception);

// The static method's own function when its type is exactly F (a function pointer type), else null.
template<class F>
F NativeEntry(const Method* method)
{
    if (method == nullptr || method->nativeType == nullptr || method->IsGenericDefinition())
        return nullptr;
    if (method->nativeType != &typeid(F) && *method->nativeType != typeid(F))
        return nullptr;
    return reinterpret_cast<F>(method->native);
}

// The exception being handled, as the managed exception Invoke hands back; call only inside a catch
// block. Thread cancellation is rethrown.
Exception* CaughtException();

// Invoke for an instance method its caller has already resolved and checked (not static, not a
// constructor, not an open generic): the same frame on the shadow stack and the same exception cell,
// without Invoke's per-call checks and class initialisation. Anything else goes through Invoke.
inline System::Object* InvokeResolvedInstance(const Method* method, void* instance, void** args, Exception** exception)
{
    if ((method->flags & (kMethodStatic | kMethodGenericDefinition)) != 0 || !t_ThreadAttached)
        return Invoke(method, instance, args, exception);
    *exception = nullptr;
    try
    {
        FrameScope frame(method, true);
        return method->invoker(method, instance, args);
    }
    catch (...)
    {
        *exception = CaughtException();
    }
    return nullptr;
}

// Calls a static method's native entry as Invoke calls the method: its class initialised, its frame on
// the shadow stack and every exception caught into *exception. Skips the invoker's argument records and
// casts: the caller passes arguments of the exact parameter types.
template<class Call>
auto InvokeNative(const Method* method, Exception** exception, Call&& call) -> decltype(call())
{
    *exception = nullptr;
    EnsureThreadAttached();
    try
    {
        if (!method->klass->IsInitialized())
            method->klass->EnsureInitialized();
        FrameScope frame(method, true);
        return call();
    }
    catch (...)
    {
        *exception = CaughtException();
    }
    return decltype(call())();
}

// InvokeNative for a native entry that opens its own frame for the method (MR_FRAME), which would merge with
// the entry point's, whose class the caller saw initialised already (an initialised class stays so) on a
// thread it saw attached: the same single frame and exception cell, and no check on each call. The exception
// goes to caught(exception) inside the handler, so that the caller keeps nothing of it across the handler's
// end. True when the call returned.
template<class Call, class Caught>
bool InvokeReadySelfFramed(Call&& call, Caught&& caught)
{
    try
    {
        call();
        return true;
    }
    catch (...)
    {
        caught(CaughtException());
    }
    return false;
}
} // namespace mr
