/*
 * Carries native calls into managed methods and turns what escapes them into one managed exception
 * pointer. Invoke checks the method, opens its frame and runs its invoker; its handler leaves the
 * sorting of the exception to CaughtException, and RunDefaultConstructor is built on Invoke.
 */
#include "Host/ManagedRuntime/Invoke.h"

#include <cxxabi.h>
#include <new>

namespace mr
{
Exception* CaughtException()
{
    try
    {
        // Rethrowing lets the typed catches below sort the exception; the forced-unwind clause
        // must stand before the catch-all, which would otherwise swallow a cancellation.
        throw;
    }
    catch (const ManagedException& e)
    {
        return e.Get();
    }
    catch (const abi::__forced_unwind&)
    {
        throw; // thread cancellation must finish unwinding
    }
    catch (const std::bad_alloc&)
    {
        try
        {
            return CreateException<System::OutOfMemoryException>(nullptr).Get();
        }
        catch (...)
        {
        }
    }
    catch (...)
    {
        // Native code below a managed method failed in a way it should not; it still must not escape.
        try
        {
            return CreateException<System::SystemException>("A native exception was thrown inside managed code.").Get();
        }
        catch (...)
        {
        }
    }
    return nullptr;
}

System::Object* Invoke(const Method* method, void* instance, void** args, Exception** exception)
{
    Exception* local = nullptr;
    // The handler can write through cell without a test, even when the caller passed null.
    Exception** cell = exception ? exception : &local;
    *cell = nullptr;
    EnsureThreadAttached();
    try
    {
        if (method == nullptr)
            ThrowArgumentNull("method");
        if (method->IsGenericDefinition())
            ThrowInvalidOperation("Late bound operations cannot be performed on types or methods for which ContainsGenericParameters is true.");
        if (method->IsStatic() || (method->name.size() == 5 && method->name == ".ctor"))
            method->klass->EnsureInitialized();
        FrameScope frame(method, true);
        return method->invoker(method, instance, args);
    }
    catch (...)
    {
        *cell = CaughtException();
    }
    return nullptr;
}

bool RunDefaultConstructor(System::Object* object, Exception** exception)
{
    if (exception)
        *exception = nullptr;
    if (object == nullptr)
        return false;
    const Method* ctor = FindDefaultConstructor(object->klass);
    if (ctor == nullptr)
        return false;
    Exception* e = nullptr;
    // A value type's constructor works on the payload inside the box, so it gets that address, not
    // the object's.
    Invoke(ctor, object->klass->IsValueType() ? UnboxAddress(object) : object, nullptr, &e);
    if (exception)
        *exception = e;
    return e == nullptr;
}
} // namespace mr
