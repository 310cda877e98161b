#pragma once
// What every internal-call native does first: take the engine object it works on (required, or optional)
// and hand its value-type results back. Registration goes through a table per file, walked once.
#include <cstddef>

#include "Runtime/ScriptingBridge/InternalCallRegistry.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

// The native object behind a required managed engine object: a null, destroyed or foreign one raises
// NullReferenceException with an empty message.
template<class T>
T& NativeSelf(ScriptingObjectPtr managed)
{
    T* object = dynamic_object_cast<T>(ScriptingObjectToNativeOrThrow(managed));
    if (object == nullptr)
        RaiseNullReferenceEmpty();
    return *object;
}

// An optional engine object: null and destroyed ones both read as none.
template<class T>
T* NativeOrNull(ScriptingObjectPtr managed)
{
    return dynamic_object_cast<T>(static_cast<Object*>(ScriptingObjectCachedPtr(managed)));
}

struct InternalCallEntry
{
    const char* name;
    const void* function;
};
// The native's erased entry point (Host/ManagedRuntime/InternalCalls.h, which a file registering natives includes).
#define ORVIX_ICALL(name, function) InternalCallEntry{name, mr::InternalCallEntryPoint<&function>()}

template<size_t N>
void RegisterInternalCallTable(const InternalCallEntry (&table)[N])
{
    for (const InternalCallEntry& entry : table)
        ScriptingRegisterInternalCall(entry.name, entry.function);
}
