#pragma once
// The JSON utility's two internal calls, found by the names managed code binds them by.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

typedef ScriptingStringPtr (*ToJsonFunction)(ScriptingObjectPtr, bool);
typedef ScriptingObjectPtr (*FromJsonFunction)(ScriptingStringPtr, ScriptingSystemTypeObjectPtr);

inline ToJsonFunction ToJson()
{
    return reinterpret_cast<ToJsonFunction>(const_cast<void*>(mr::FindInternalCall("OrvixEngine.JsonUtility::ToJson")));
}
inline FromJsonFunction FromJson()
{
    return reinterpret_cast<FromJsonFunction>(const_cast<void*>(mr::FindInternalCall("OrvixEngine.JsonUtility::FromJson")));
}
