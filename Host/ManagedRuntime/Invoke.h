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
} // namespace mr
