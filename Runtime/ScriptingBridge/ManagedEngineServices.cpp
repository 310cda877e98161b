/*
 * Lets native code call a small, fixed set of static managed methods and points the modules' class
 * and method lookups at the scripting layer. Installing sets the lookups. Binding comes after the
 * core module's class table is rebuilt: it checks the form of each method and stores it in one
 * shared structure. The frame and display calls then invoke what is stored, and do nothing when an
 * entry is null or managed code cannot run. Collection and shutdown act only while the services
 * are installed.
 */
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
const char kEngineNamespace[] = "OrvixEngine";

// The managed engine interface's methods the frame calls; null until scripting set-up found them.
struct ManagedEngineCalls
{
    ScriptingMethodPtr invokeOnBeforeRender;
    ScriptingMethodPtr callLowMemory;
    ScriptingMethodPtr doSendMouseEvents;
    ScriptingMethodPtr executeTasks;
    ScriptingMethodPtr recreateDisplayList;
    ScriptingMethodPtr fireDisplaysUpdated;
};
ManagedEngineCalls s_Calls = {};
// From the runtime's start to its stop: the collection and the shutdown steps have a runtime to act on.
bool s_Installed = false;

// Both are needed: a runtime that is up, and the scripting manager.
bool ManagedCodeRuns() { return mr::IsInitialized() && GetMonoManagerPtr() != nullptr; }

void InvokeStatic(ScriptingMethodPtr method)
{
    if (method == nullptr || !ManagedCodeRuns())
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallInvoke(call, nullptr);
}

ScriptingClassPtr IntPtrClass() { return mr::GetCorlibImage()->FindClass("System", "IntPtr"); }

void FullCollect()
{
    // Tested here as well because the installed flag does not prove it: installing sets that flag
    // without asking the runtime.
    if (mr::IsInitialized())
        ScriptingCollectGarbage();
}

// The frame's methods are all static; a method of that name with another form is not called.
ScriptingMethodPtr CheckEngineMethod(ScriptingMethodPtr method, const char* className, const char* methodName, int32_t intParameters)
{
    if (method == nullptr)
        return nullptr;
    // The count is compared before any parameter type is read, so the loop never asks for a
    // parameter the method lacks. With one int expected, a method taking two ints fails on the
    // count, and one taking a single float passes the count but fails on the class.
    bool fits = !ScriptingMethodIsInstance(method) && ScriptingMethodGetParamCount(method) == intParameters;
    ScriptingClassPtr int32Class = mr::GetCorlibImage()->FindClass("System", "Int32");
    for (int32_t i = 0; fits && i < intParameters; ++i)
        fits = ScriptingTypeGetClass(ScriptingMethodGetParamType(method, i)) == int32Class;
    if (!fits)
    {
        // The wording covers parameter counts of 0 and 1, the two that binding asks for; another
        // count would need its own text.
        ErrorStringFormat("The method %s.%s.%s is not a static method %s; the engine does not call it.", kEngineNamespace, className,
            methodName, intParameters == 0 ? "without parameters" : "with one int parameter");
        return nullptr;
    }
    return method;
}

ScriptingMethodPtr CheckRecreateDisplayList(ScriptingMethodPtr method)
{
    if (method == nullptr)
        return nullptr;
    // The argument is built below as an array of IntPtr, so a method taking any other type must
    // not be bound. The count is tested first, which makes reading parameter 0 valid.
    if (ScriptingMethodIsInstance(method) || ScriptingMethodGetParamCount(method) != 1 ||
        ScriptingTypeGetClass(ScriptingMethodGetParamType(method, 0)) != ScriptingArrayClassOf(IntPtrClass(), 1))
    {
        ErrorStringFormat("The method %s.Display.RecreateDisplayList is not a static method with one IntPtr array parameter; the engine does not call it.",
            kEngineNamespace);
        return nullptr;
    }
    return method;
}
} // namespace

ScriptingClassPtr FindModuleClass(const char* assembly, const char* nameSpace, const char* name)
{
    return FindManagedClass(assembly, nameSpace, name);
}

ScriptingMethodPtr FindModuleMethod(const char* assembly, const char* nameSpace, const char* className, const char* method)
{
    return FindManagedMethodOrLog(assembly, nameSpace, className, method);
}

namespace
{
// The entries are matched by position, so they must follow the member order of ScriptingLookupOps.
// The table is static, so its address stays good for as long as it is installed.
const ScriptingLookupOps kModuleLookups = {
    &FindModuleClass,
    &FindModuleMethod,
    &RegisterScriptingCallbackPair,
    &FindManagedMethod,
};
} // namespace

void InstallModuleLookups() { SetScriptingLookupOps(&kModuleLookups); }
void RemoveModuleLookups() { SetScriptingLookupOps(nullptr); }

void InstallManagedEngineServices()
{
    s_Installed = true;
    InstallModuleLookups();
}

void BindManagedEngineCalls()
{
    // The core module's table was rebuilt by the set-up callbacks that ran before this, in the open assemblies.
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    // Binding again overwrites every entry. One that is missing from the table or fails its check
    // becomes null, which turns off that call alone; the others still work. The last argument is
    // the number of int parameters expected.
    s_Calls.invokeOnBeforeRender = CheckEngineMethod(core.applicationInvokeOnBeforeRender, "Application", "InvokeOnBeforeRender", 0);
    s_Calls.callLowMemory = CheckEngineMethod(core.applicationCallLowMemory, "Application", "CallLowMemory", 0);
    s_Calls.doSendMouseEvents = CheckEngineMethod(core.sendMouseEventsDoSendMouseEvents, "SendMouseEvents", "DoSendMouseEvents", 1);
    s_Calls.executeTasks = CheckEngineMethod(core.orvixSynchronizationContextExecuteTasks, "OrvixSynchronizationContext", "ExecuteTasks", 0);
    s_Calls.recreateDisplayList = CheckRecreateDisplayList(core.displayRecreateDisplayList);
    s_Calls.fireDisplaysUpdated = CheckEngineMethod(core.displayFireDisplaysUpdated, "Display", "FireDisplaysUpdated", 0);
}

void UnbindManagedEngineCalls() { s_Calls = ManagedEngineCalls{}; }

void RemoveManagedEngineServices()
{
    // The stored methods go first, so from here on the frame's calls do nothing.
    UnbindManagedEngineCalls();
    s_Installed = false;
    RemoveModuleLookups();
}

void ManagedInvokeOnBeforeRender() { InvokeStatic(s_Calls.invokeOnBeforeRender); }
void ManagedCallLowMemory() { InvokeStatic(s_Calls.callLowMemory); }
void ManagedExecuteSynchronizationContextTasks() { InvokeStatic(s_Calls.executeTasks); }

void ManagedSendMouseEvents(int32_t mode)
{
    // Not sent through InvokeStatic because this method takes an argument, so the same two tests
    // are repeated here.
    if (s_Calls.doSendMouseEvents == nullptr || !ManagedCodeRuns())
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, s_Calls.doSendMouseEvents);
    ScriptCallAddInt(call, mode);
    ScriptCallInvoke(call, nullptr);
}

// Tells only whether the method was bound, not whether managed code can run;
// ManagedDisplaysUpdated tests that itself.
bool ManagedDisplayListBound() { return s_Calls.recreateDisplayList != nullptr; }

void ManagedDisplaysUpdated(const void* const* displays, int32_t count)
{
    if (s_Calls.recreateDisplayList == nullptr || !ManagedCodeRuns())
        return;
    // One pointer-sized element for each display. The elements are native addresses, not managed
    // references, so the loop can store them directly.
    ScriptingArrayPtr list = ScriptingArrayCreate(IntPtrClass(), sizeof(void*), count);
    for (int32_t i = 0; i < count; ++i)
        *static_cast<const void**>(ScriptingArrayElementPtr(list, i, sizeof(void*))) = displays[i];
    ScriptCall call;
    ScriptCallInitWithMethod(call, s_Calls.recreateDisplayList);
    ScriptCallAddObject(call, reinterpret_cast<ScriptingObjectPtr>(list));
    ScriptCallInvoke(call, nullptr);
    // Fired after the list is rebuilt, so that listeners find the new displays. If only this
    // method is unbound, the list is still rebuilt and the event is skipped.
    InvokeStatic(s_Calls.fireDisplaysUpdated);
}

void ManagedFullCollect()
{
    if (s_Installed)
        FullCollect();
}

void ShutdownScriptingHelpers()
{
    if (!s_Installed)
        return;
    // Unbinding comes before the collection, so a frame call after this point reaches no managed
    // method. The installed flag stays set, because ShutdownScriptingManager still needs it.
    UnbindManagedEngineCalls();
    ScriptingShutdownNoOp();
    FullCollect();
}

void ShutdownScriptingManager()
{
    // Must run before RemoveManagedEngineServices, which clears the flag; in the other order the
    // runtime clean-up would be skipped.
    if (s_Installed)
        MonoManagerCleanupRuntime();
}
