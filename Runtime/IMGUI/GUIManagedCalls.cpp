/*
 * Forwards native GUI calls to managed static methods, looking each method up in a class table at
 * the moment of the call. Every call fills a ScriptCall record with its arguments in order and
 * then invokes it. The Call... functions take an optional exception cell, and the small adapters
 * above them bind those calls into a GUIManagedCalls table. Native GUI code reaches managed code
 * through that mutable table, so a replaced entry takes effect at the next call.
 */
#include "Runtime/IMGUI/GUIManagedCalls.h"

#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
const IMGUIModuleScriptingClasses& Table() { return GetIMGUIModuleScriptingClasses(); }

// A static call through a call record. With the caller's cell the exception is left to the caller;
// without one it is reported here.
void PrepareStatic(ScriptCall& call, ScriptingMethodPtr method, ScriptingExceptionPtr* exception)
{
    ScriptCallInitWithMethod(call, method);
    // Cleared after the record has been set up from the method, so that the caller holding the
    // cell decides whether the exception is reported.
    if (exception)
        call.logExceptions = 0;
}

// These adapters fit the table's signatures, which have no exception cell. Passing null means a
// throw is reported rather than returned to the native caller.
void TakeCapture() { CallGUIUtilityTakeCapture(nullptr); }
void RemoveCapture() { CallGUIUtilityRemoveCapture(nullptr); }
void BeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout) { CallGUIUtilityBeginGUI(skinMode, instanceID, useGUILayout, nullptr); }
void EndGUI(int32_t useGUILayout) { CallGUIUtilityEndGUI(useGUILayout, nullptr); }
bool EndGUIFromException(ScriptingExceptionPtr exception) { return CallGUIUtilityEndGUIFromException(exception, nullptr); }
void MakeMasterEventCurrent(int32_t display) { CallEventMakeMasterEventCurrent(display, nullptr); }

// The mouse-event system sits in the core module.
void SetMouseMoved()
{
    ScriptCall call;
    PrepareStatic(call, GetCoreModuleScriptingClasses().sendMouseEventsSetMouseMoved, nullptr);
    ScriptCallInvoke(call, nullptr);
}

// Unlike its neighbours, this adapter hands the caller's cell through, so the code running the
// window learns that its function threw and can clean up.
void CallWindowDelegate(ScriptingObjectPtr function, int32_t id, int32_t ownerID, ScriptingObjectPtr skin, int32_t forceRect, float width,
    float height, ScriptingObjectPtr style, ScriptingExceptionPtr* exception)
{
    CallGUIWindowDelegate(function, id, ownerID, skin, forceRect, width, height, style, exception);
}

// Writes result only when it returns true; on a missing method, an exception or a null return the
// caller's variable keeps its old value.
bool GUITargetAttrValue(ScriptingSystemTypeObjectPtr type, const char* methodName, int32_t& result)
{
    ScriptingMethodPtr method = Table().guiTargetAttributeGetGUITargetAttrValue;
    if (method == nullptr)
        return false;
    ScriptCall call;
    ScriptingExceptionPtr exception = nullptr;
    // The local cell keeps a throwing query quiet: the exception turns into a false return and is
    // not reported.
    PrepareStatic(call, method, &exception);
    ScriptCallAddObject(call, reinterpret_cast<ScriptingObjectPtr>(type));
    ScriptCallAddString(call, ScriptingStringFromUtf8(methodName));
    ScriptingObjectPtr value = ScriptCallInvoke(call, &exception);
    // Tested before unboxing, because after a throw or a null return there is no boxed integer to
    // read.
    if (exception || value == nullptr)
        return false;
    result = *static_cast<int32_t*>(ScriptingObjectUnbox(value));
    return true;
}

// Filled by position, so the order must match the fields of GUIManagedCalls. takeCapture,
// removeCapture and setMouseMoved share one signature, and swapping them would still compile.
const GUIManagedCalls kByName = {&TakeCapture, &RemoveCapture, &BeginGUI, &EndGUI, &EndGUIFromException, &MakeMasterEventCurrent, &SetMouseMoved,
    &CallWindowDelegate, &GUITargetAttrValue};
// The working copy that callers may change; kByName stays const as the source for a reset.
GUIManagedCalls s_Calls = kByName;
} // namespace

void CallEventMakeMasterEventCurrent(int32_t display, ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    PrepareStatic(call, Table().eventInternalMakeMasterEventCurrent, exception);
    ScriptCallAddInt(call, display);
    ScriptCallInvoke(call, exception);
}

void CallGUIWindowDelegate(ScriptingObjectPtr function, int32_t id, int32_t ownerID, ScriptingObjectPtr skin, int32_t forceRect, float width,
    float height, ScriptingObjectPtr style, ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    PrepareStatic(call, Table().guiCallWindowDelegate, exception);
    // Arguments are added by position, so their order and kinds have to follow the managed
    // method's parameter list.
    ScriptCallAddObject(call, function);
    ScriptCallAddInt(call, id);
    ScriptCallAddInt(call, ownerID);
    ScriptCallAddObject(call, skin);
    ScriptCallAddInt(call, forceRect);
    ScriptCallAddFloat(call, width);
    ScriptCallAddFloat(call, height);
    ScriptCallAddObject(call, style);
    ScriptCallInvoke(call, exception);
}

bool CallGUIUtilityEndGUIFromException(ScriptingExceptionPtr thrown, ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    PrepareStatic(call, Table().guiUtilityEndGUIFromException, exception);
    ScriptCallAddObject(call, reinterpret_cast<ScriptingObjectPtr>(thrown));
    return ScriptCallInvokeBool(call, exception);
}

void CallGUIUtilityBeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout, ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    PrepareStatic(call, Table().guiUtilityBeginGUI, exception);
    ScriptCallAddInt(call, skinMode);
    ScriptCallAddInt(call, instanceID);
    ScriptCallAddInt(call, useGUILayout);
    ScriptCallInvoke(call, exception);
}

void CallGUIUtilityEndGUI(int32_t useGUILayout, ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    PrepareStatic(call, Table().guiUtilityEndGUI, exception);
    ScriptCallAddInt(call, useGUILayout);
    ScriptCallInvoke(call, exception);
}

void CallGUIUtilityRemoveCapture(ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    PrepareStatic(call, Table().guiUtilityRemoveCapture, exception);
    ScriptCallInvoke(call, exception);
}

void CallGUIUtilityTakeCapture(ScriptingExceptionPtr* exception)
{
    ScriptCall call;
    PrepareStatic(call, Table().guiUtilityTakeCapture, exception);
    ScriptCallInvoke(call, exception);
}

GUIManagedCalls& GetGUIManagedCalls() { return s_Calls; }
// Copies over the existing table, so references obtained earlier from GetGUIManagedCalls stay
// valid and see the restored entries.
void ResetGUIManagedCalls() { s_Calls = kByName; }
