#include "Runtime/IMGUI/GUIManagedCalls.h"

#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// The managed immediate-mode GUI classes live in their own module; the mouse-event system in the core one.
const char* const kIMGUIAssembly = "OrvixEngine.IMGUIModule.dll";

// The method of a GUI-module (else core-module) class, found once; a class or method the runtime lacks stays null and is
// looked for again next time (the managed GUI may load later).
ScriptingMethodPtr Method(const char* className, const char* methodName, int32_t argCount)
{
    ScriptingClassPtr klass = FindManagedClass(kIMGUIAssembly, "OrvixEngine", className);
    if (klass == nullptr)
        klass = FindCoreModuleClass(className);
    return klass ? ScriptingFindMethodByNameAndArgCount(klass, methodName, argCount) : nullptr;
}

// Calls a static method; an exception is reported unless the caller takes it.
ScriptingObjectPtr CallStatic(ScriptingMethodPtr method, void** arguments, ScriptingExceptionPtr* taken = nullptr)
{
    if (method == nullptr)
        return nullptr;
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr result = ScriptingMethodInvoke(method, nullptr, arguments, &exception);
    if (exception && taken)
        *taken = exception;
    else if (exception)
        ReportManagedException(exception, 0, nullptr, true);
    return exception ? nullptr : result;
}

void TakeCapture() { CallStatic(Method("GUIUtility", "TakeCapture", 0), nullptr); }
void RemoveCapture() { CallStatic(Method("GUIUtility", "RemoveCapture", 0), nullptr); }

void BeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout)
{
    void* arguments[3] = {&skinMode, &instanceID, &useGUILayout};
    CallStatic(Method("GUIUtility", "BeginGUI", 3), arguments);
}

void EndGUI(int32_t useGUILayout)
{
    void* arguments[1] = {&useGUILayout};
    CallStatic(Method("GUIUtility", "EndGUI", 1), arguments);
}

bool EndGUIFromException(ScriptingExceptionPtr exception)
{
    ScriptingMethodPtr method = Method("GUIUtility", "EndGUIFromException", 1);
    if (method == nullptr)
        return false;
    void* arguments[1] = {exception};
    ScriptingObjectPtr result = CallStatic(method, arguments);
    return result && *static_cast<bool*>(ScriptingObjectUnbox(result));
}

void MakeMasterEventCurrent(int32_t display)
{
    void* arguments[1] = {&display};
    CallStatic(Method("Event", "Internal_MakeMasterEventCurrent", 1), arguments);
}

void SetMouseMoved() { CallStatic(Method("SendMouseEvents", "SetMouseMoved", 0), nullptr); }

void CallWindowDelegate(ScriptingObjectPtr function, int32_t id, int32_t ownerID, ScriptingObjectPtr skin, int32_t forceRect, float width,
    float height, ScriptingObjectPtr style, ScriptingExceptionPtr* exception)
{
    void* arguments[8] = {function, &id, &ownerID, skin, &forceRect, &width, &height, style};
    CallStatic(Method("GUI", "CallWindowDelegate", 8), arguments, exception);
}

bool GUITargetAttrValue(ScriptingSystemTypeObjectPtr type, const char* methodName, int32_t& result)
{
    ScriptingMethodPtr method = Method("GUITargetAttribute", "GetGUITargetAttrValue", 2);
    if (method == nullptr)
        return false;
    void* arguments[2] = {type, ScriptingStringFromUtf8(methodName)};
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr value = CallStatic(method, arguments, &exception);
    if (exception || value == nullptr)
        return false;
    result = *static_cast<int32_t*>(ScriptingObjectUnbox(value));
    return true;
}

const GUIManagedCalls kByName = {&TakeCapture, &RemoveCapture, &BeginGUI, &EndGUI, &EndGUIFromException, &MakeMasterEventCurrent, &SetMouseMoved,
    &CallWindowDelegate, &GUITargetAttrValue};
GUIManagedCalls s_Calls = kByName;
} // namespace

GUIManagedCalls& GetGUIManagedCalls() { return s_Calls; }
void ResetGUIManagedCalls() { s_Calls = kByName; }
