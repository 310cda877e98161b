// The internal calls of the core module's engine objects, script components and logging that managed
// code needs first: names, instance IDs, the game object and transform of a component, enabling,
// coroutines, delayed method calls and the log handler.
#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/InternalCallRegistry.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// Turns the managed object into its native one or raises, so callers use the reference unchecked.
// ScriptingObjectToNativeOrThrow covers an object with nothing native behind it, the cast one of
// the wrong type.
template<class T>
T& Self(ScriptingObjectPtr self)
{
    Object* native = ScriptingObjectToNativeOrThrow(self);
    T* object = dynamic_object_cast<T>(native);
    if (object == nullptr)
        RaiseNullReferenceEmpty();
    return *object;
}

ScriptingStringPtr Object_get_name(ScriptingObjectPtr self) { return ScriptingStringFromUtf8(Self<Object>(self).GetName()); }
void Object_set_name(ScriptingObjectPtr self, ScriptingStringPtr value) { Self<Object>(self).SetName(ScriptingStringToCore(value).c_str()); }
// Does not go through Self, so the type check and the exception raised there do not apply to this
// call.
int32_t Object_GetInstanceID(ScriptingObjectPtr self) { return ScriptingObjectInstanceID(self); }

ScriptingObjectPtr Component_get_gameObject(ScriptingObjectPtr self) { return ScriptingObjectForNative(Self<Component>(self).GetGameObjectPtr()); }
ScriptingObjectPtr Component_get_transform(ScriptingObjectPtr self)
{
    GameObject* go = Self<Component>(self).GetGameObjectPtr();
    // A component without a game object answers null instead of raising.
    return go ? ScriptingObjectForNative(go->QueryComponent<Transform>()) : nullptr;
}
void Component_SendMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value)
{
    GameObject* go = Self<Component>(self).GetGameObjectPtr();
    // The converted name is a temporary that lives until this call returns.
    if (go)
        SendMessageToScripts(*go, ScriptingStringToCore(methodName).c_str(), value);
}
bool Behaviour_get_enabled(ScriptingObjectPtr self) { return Self<Behaviour>(self).GetEnabled(); }
void Behaviour_set_enabled(ScriptingObjectPtr self, bool value) { Self<Behaviour>(self).SetEnabled(value); }

ScriptingObjectPtr GameObject_get_transform(ScriptingObjectPtr self) { return ScriptingObjectForNative(Self<GameObject>(self).QueryComponent<Transform>()); }
bool GameObject_get_activeSelf(ScriptingObjectPtr self) { return Self<GameObject>(self).IsSelfActive(); }

ScriptingStringPtr TextAsset_get_text(ScriptingObjectPtr self)
{
    const CoreString& text = Self<TextAsset>(self).GetText();
    // The length is passed along, so text containing a zero character is not cut short there.
    return ScriptingStringFromUtf8Len(text.c_str(), text.size());
}

// The routine arrives as an interface reference: the enumerator's own start is found from it.
ScriptingObjectPtr MonoBehaviour_StartCoroutineManaged2(ScriptingObjectPtr self, void* routine)
{
    // Tested before the behaviour is resolved, so a null routine is what gets reported even when
    // the behaviour is gone too.
    if (routine == nullptr)
        RaiseNullReferenceFormatted("routine is null");
    // The result is null when the behaviour is inactive, the routine cannot be started, or it
    // ended within its first step.
    return StartCoroutineManaged(Self<MonoBehaviour>(self), mr::ToObject(GetMonoManagerScriptTable().iEnumerator, routine));
}
void MonoBehaviour_StopAllCoroutines(ScriptingObjectPtr self) { StopAllCoroutines(Self<MonoBehaviour>(self)); }

// Invoke: the method named, called by name when its time comes; the name is the call's own copy.
int32_t InvokeByName(Object* object, void* userData)
{
    // A behaviour that is gone or has no managed instance drops the call without a message.
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(object);
    if (behaviour && behaviour->GetInstance())
    {
        const char* name = static_cast<CoreString*>(userData)->c_str();
        // The name is looked up when the call comes due, not when Invoke is made, so a misspelt
        // one is reported only after the delay. A method that takes parameters is reported the
        // same way; one that returns an enumerator starts a coroutine.
        ScriptingMethodPtr method = MonoBehaviourFindMethodIfInstance(*behaviour, name);
        if (method && ScriptingMethodGetParamCount(method) == 0)
            CallScriptMethodOrCoroutine(*behaviour, method);
        else
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, behaviour->GetInstanceID(), "Trying to Invoke method: %s.%s couldn't be called.",
                ScriptingClassGetName(MonoBehaviourGetClass(*behaviour)), name);
    }
    // Returned for a failed call as well. As with coroutine continuations, 0 would tell the queue
    // to run no clean-up, and the name would never be freed.
    return 1;
}
// The memory label has to stay the one MonoBehaviour_Invoke allocates the name with.
void FreeInvokeName(void* userData) { OrvixDelete(static_cast<CoreString*>(userData), kMemMono); }
// The two arguments differ in type: the pending call's own CoreString first, then the plain C
// string that IsInvoking passes.
bool InvokeNameMatches(void* callUserData, void* matchData) { return *static_cast<CoreString*>(callUserData) == static_cast<const char*>(matchData); }

void MonoBehaviour_Invoke(ScriptingObjectPtr self, ScriptingStringPtr methodName, float time)
{
    // Resolved before the name is allocated: if Self raised afterwards, the copy would have no
    // owner.
    MonoBehaviour& behaviour = Self<MonoBehaviour>(self);
    CoreString* copy = OrvixNew<CoreString>(kMemMono, ScriptingStringToCore(methodName));
    // From here the queue owns the copy and releases it through FreeInvokeName. The behaviour is
    // named by instance ID, not by address, so the pending call holds no pointer to an object that
    // may be destroyed first.
    CallDelayed(&InvokeByName, behaviour.GetInstanceID(), time, copy, 0.0f, &FreeInvokeName, kRunDynamicFrameRate);
}
// Drops the behaviour's pending Invoke calls whatever method they name. Coroutine continuations
// sit in the same queue under another function and stay.
void MonoBehaviour_CancelInvoke(ScriptingObjectPtr self) { CancelCallDelayed(Self<MonoBehaviour>(self).GetInstanceID(), &InvokeByName); }
bool MonoBehaviour_IsInvoking(ScriptingObjectPtr self, ScriptingStringPtr methodName)
{
    DelayedCallManager* manager = GetDelayedCallManager();
    // Kept in a local because the matcher reads its characters during the query; they are only
    // compared, never changed.
    CoreString name = ScriptingStringToCore(methodName);
    return manager && manager->HasDelayedCall(Self<MonoBehaviour>(self).GetInstanceID(), &InvokeByName, &InvokeNameMatches, name.mutable_data());
}

// Log types of the managed side: Error 0, Assert 1, Warning 2, Log 3, Exception 4.
void DebugLogHandler_Internal_Log(int32_t level, ScriptingStringPtr message, ScriptingObjectPtr context)
{
    static const uint32_t kModes[] = {kLogModeError, kLogModeAssert, kLogModeWarning, kLogModeLog, kLogModeException};
    // The range is tested before the table is read: 4 gives the exception mode, while 5 or -1 is
    // logged as a plain message.
    const uint32_t mode = level >= 0 && level <= 4 ? kModes[level] : kLogModeLog;
    const CoreString text = ScriptingStringToCore(message);
    // The text goes in as a finished message, not as a format, so percent signs in a script's
    // message stay as they are.
    ReportLogMessage(text.c_str(), 0, "", 0, mode | kLogModeDontExtractStacktrace, ScriptingObjectInstanceID(context));
}

// The cast drops the function's signature, so the compiler cannot check it against the managed
// declaration: parameter order and types must be kept in step by hand, and a misspelt name still
// compiles.
#define ORVIX_BIND(managedName, function) ScriptingRegisterInternalCall(managedName, reinterpret_cast<const void*>(&function))
void RegisterCoreModuleBindings()
{
    ORVIX_BIND("OrvixEngine.Object::get_name", Object_get_name);
    ORVIX_BIND("OrvixEngine.Object::set_name", Object_set_name);
    ORVIX_BIND("OrvixEngine.Object::GetInstanceID", Object_GetInstanceID);
    ORVIX_BIND("OrvixEngine.Component::get_gameObject", Component_get_gameObject);
    ORVIX_BIND("OrvixEngine.Component::get_transform", Component_get_transform);
    ORVIX_BIND("OrvixEngine.Component::SendMessage", Component_SendMessage);
    ORVIX_BIND("OrvixEngine.Behaviour::get_enabled", Behaviour_get_enabled);
    ORVIX_BIND("OrvixEngine.Behaviour::set_enabled", Behaviour_set_enabled);
    ORVIX_BIND("OrvixEngine.GameObject::get_transform", GameObject_get_transform);
    ORVIX_BIND("OrvixEngine.GameObject::get_activeSelf", GameObject_get_activeSelf);
    ORVIX_BIND("OrvixEngine.TextAsset::get_text", TextAsset_get_text);
    ORVIX_BIND("OrvixEngine.MonoBehaviour::StartCoroutineManaged2", MonoBehaviour_StartCoroutineManaged2);
    ORVIX_BIND("OrvixEngine.MonoBehaviour::StopAllCoroutines", MonoBehaviour_StopAllCoroutines);
    ORVIX_BIND("OrvixEngine.MonoBehaviour::Invoke", MonoBehaviour_Invoke);
    ORVIX_BIND("OrvixEngine.MonoBehaviour::CancelInvoke", MonoBehaviour_CancelInvoke);
    ORVIX_BIND("OrvixEngine.MonoBehaviour::IsInvoking", MonoBehaviour_IsInvoking);
    ORVIX_BIND("OrvixEngine.DebugLogHandler::Internal_Log", DebugLogHandler_Internal_Log);
}
// Hands the function above to the registry; a native added to this file also needs its own line in
// that function to be bound.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterCoreModuleBindings)
} // namespace
