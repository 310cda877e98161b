#pragma once
// The JSON utility's two internal calls, found by the names managed code binds them by.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

typedef ScriptingStringPtr (*ToJsonFunction)(ScriptingObjectPtr, bool);
typedef ScriptingObjectPtr (*FromJsonFunction)(ScriptingStringPtr, ScriptingSystemTypeObjectPtr);

inline mr::TypedInternalCall<ToJsonFunction> ToJson()
{
    return mr::InternalCallAs<ToJsonFunction>(mr::FindInternalCall("OrvixEngine.JsonUtility::ToJson"));
}
inline mr::TypedInternalCall<FromJsonFunction> FromJson()
{
    return mr::InternalCallAs<FromJsonFunction>(mr::FindInternalCall("OrvixEngine.JsonUtility::FromJson"));
}
