#include "Runtime/ScriptingBridge/EngineScriptingHooks.h"

#include <initializer_list>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Loading/UnloadUnusedAssets.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/ScriptingBridge/ManagedAttributeManager.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// The walk in progress between the collection's begin and finish steps (main thread only).
mr::LivenessState* s_HeapWalk = nullptr;

bool ScriptingAvailable() { return mr::IsInitialized() && GetMonoManagerPtr() != nullptr; }

void ReportReachedWrappers(ScriptingObjectPtr* objects, int32_t count, void* userData)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ids.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        if (int32_t id = ScriptingObjectInstanceID(objects[i]))
            ids.push_back(id);
    GCMarkManagedWrappers(ids.data(), ids.size(), *static_cast<GarbageCollectorThreadState*>(userData));
}

// Engine objects that managed code reaches from its static fields stay loaded. Wrappers that only the
// engine's own handles hold are not roots: those handles exist for every wrapped object.
void BeginHeapWalk(GarbageCollectorThreadState& state)
{
    ScriptingClassPtr engineObject = ScriptingClassForNativeType(Object::GetTypeStatic());
    if (engineObject == nullptr || s_HeapWalk != nullptr)
        return;
    s_HeapWalk = ScriptingLivenessBegin(engineObject, static_cast<int32_t>(state.entries.size()), &ReportReachedWrappers, &state, nullptr, nullptr);
    ScriptingLivenessFromStatics(s_HeapWalk);
}

void FinishHeapWalk(GarbageCollectorThreadState&)
{
    ScriptingLivenessEnd(s_HeapWalk);
    s_HeapWalk = nullptr;
}

// A scriptable object about to be unloaded hears OnDisable first, as it does at shutdown.
void NotifyScriptComponentDestruction(Component& component)
{
    if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&component))
        if (behaviour->IsInstanceAlive())
            MonoBehaviourUnloadScriptableObject(*behaviour);
}

const UnloadUnusedAssetsServices kUnloadServices = {
    &ScriptingAvailable,
    &BeginHeapWalk,
    &FinishHeapWalk,
    nullptr, // script components are scanned by their own transfer until they carry managed instances
    &NotifyScriptComponentDestruction,
    nullptr, // asset bundles are the loading system's
};

void* RunOnLoadFindClass(const char* assembly, const char* nameSpace, const char* className)
{
    return GetMonoManagerPtr() ? ScriptingFindClass(assembly, nameSpace, className) : nullptr;
}

void* RunOnLoadFindMethod(void* managedClass, const char* methodName)
{
    return const_cast<mr::Method*>(ScriptingFindMethodByName(static_cast<ScriptingClassPtr>(managedClass), methodName));
}

void RunOnLoadInvokeStatic(void* method)
{
    ScriptingMethodPtr m = static_cast<ScriptingMethodPtr>(method);
    if (m == nullptr)
        return;
    if (ScriptingMethodIsInstance(m) || ScriptingMethodGetParamCount(m) != 0)
    {
        ErrorStringFormat("The run-on-load method %s.%s is not a static method without parameters; it is not called.",
            ScriptingClassGetName(ScriptingMethodGetClass(m)), ScriptingMethodGetName(m));
        return;
    }
    ScriptCall call;
    ScriptCallInitWithMethod(call, m);
    ScriptCallInvoke(call, nullptr);
}

const RunOnLoadScriptingInterface kRunOnLoad = {&RunOnLoadFindClass, &RunOnLoadFindMethod, &RunOnLoadInvokeStatic};

// A cloned script component takes its source's script before the clone's stored state is copied in, so
// that reading the same script reference again keeps the instance it made.
void CopyScriptBinding(Object& clone, Object& source)
{
    ScriptingObjectPtr managed = ScriptingObjectHandleGetObject(source.GetScriptingObjectHandle());
    if (managed == nullptr || ScriptingObjectHandleGetObject(clone.GetScriptingObjectHandle()) != nullptr)
        return;
    MonoBehaviour* sourceBehaviour = dynamic_object_cast<MonoBehaviour>(&source);
    MonoBehaviour* cloneBehaviour = dynamic_object_cast<MonoBehaviour>(&clone);
    if (sourceBehaviour && cloneBehaviour && MonoBehaviourGetClass(*sourceBehaviour))
    {
        MonoBehaviourCopyScript(*cloneBehaviour, *sourceBehaviour);
        return;
    }
    // A managed object linked without a script: an instance of its class.
    if (ScriptingObjectPtr made = ScriptingCreateWrapperForNative(ScriptingObjectGetClass(managed), &clone))
        ScriptingObjectConstructLogged(made);
}
// Script components added from code: the class must be a script component class (a scriptable object is
// refused as not derived), and the new component gets an instance of it.
ScriptingClassPtr ScriptClassOf(const ScriptingClass* scriptClass) { return reinterpret_cast<ScriptingClassPtr>(const_cast<ScriptingClass*>(scriptClass)); }
int32_t ValidateAddedScript(const ScriptingClass* scriptClass)
{
    MonoScriptCache* cache = MonoScriptCacheCreate(ScriptClassOf(scriptClass));
    const int32_t type = cache->scriptType;
    MonoScriptCacheDropReference(cache);
    if (type == kScriptTypeMonoBehaviour)
        return 0;
    return type == kScriptTypeScriptableObject || type == kScriptTypeEditorScriptableObject ? kScriptTypeClassNotDerived : type;
}
const char* AddedScriptName(const ScriptingClass* scriptClass) { return ScriptingClassGetName(ScriptClassOf(scriptClass)); }
bool BindAddedScript(Component& component, const ScriptingClass* scriptClass)
{
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&component);
    if (behaviour == nullptr)
        return false;
    const int32_t id = behaviour->GetInstanceID();
    // A class added by type gets its script asset first, so the component stores and clones its fields as one
    // read from data does.
    ScriptingClassPtr klass = ScriptClassOf(scriptClass);
    if (klass && FindMonoScriptForClass(klass) == nullptr)
        MonoScriptCreateForClass(klass);
    MonoBehaviourSetScriptClass(*behaviour, klass);
    return FindRegisteredObject(id) != nullptr;
}
const ScriptingClass* AsScriptingClass(ScriptingClassPtr klass) { return reinterpret_cast<const ScriptingClass*>(klass); }

const ScriptingClass* SingleInstanceClass(const ScriptingClass* scriptClass)
{
    ManagedAttributeManager* attributes = GetManagedAttributeManager();
    return attributes ? AsScriptingClass(attributes->CallGetParentTypeDisallowingMultipleInclusion(ScriptClassOf(scriptClass))) : nullptr;
}
int32_t RequiredComponents(const ScriptingClass* scriptClass, RequiredComponentType* out, int32_t capacity)
{
    ManagedAttributeManager* attributes = GetManagedAttributeManager();
    ScriptingArrayPtr types = attributes ? attributes->CallGetRequiredComponents(ScriptClassOf(scriptClass)) : nullptr;
    const int32_t length = ScriptingArrayLengthSafe(types);
    ScriptingClassPtr scriptBase = FindManagedClass("OrvixEngine.CoreModule.dll", "OrvixEngine", "MonoBehaviour");
    int32_t count = 0;
    for (int32_t i = 0; i < length; ++i)
    {
        auto type = *static_cast<ScriptingSystemTypeObjectPtr*>(ScriptingArrayElementPtr8(types, i));
        ScriptingClassPtr klass = type ? ScriptingClassFromType(type) : nullptr;
        const Type* native = klass ? ScriptingClassForNativeClass(klass) : nullptr;
        if (native == nullptr)
            continue;
        if (count < capacity)
            out[count] = RequiredComponentType{native, scriptBase && klass->HasParent(scriptBase) ? AsScriptingClass(klass) : nullptr};
        ++count;
    }
    return count;
}
const ScriptingClass* ScriptClassOfComponent(Component& component)
{
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&component);
    return behaviour ? AsScriptingClass(MonoBehaviourGetClass(*behaviour)) : nullptr;
}
bool IsClassOrDerived(const ScriptingClass* klass, const ScriptingClass* base) { return ScriptClassOf(klass)->HasParent(ScriptClassOf(base)); }
bool IsScriptBeingDestroyed(Component& component)
{
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&component);
    return behaviour && behaviour->IsDestroying();
}
const ScriptingClass* ScriptClassByName(const char* name)
{
    const MonoScript* script = FindMonoScriptByName(name);
    return script ? AsScriptingClass(MonoScriptGetClass(*script)) : nullptr;
}
const ComponentScriptingOps kComponentScriptingOps = {&ValidateAddedScript, &AddedScriptName, &BindAddedScript, &SingleInstanceClass, &RequiredComponents,
    &ScriptClassOfComponent, &IsClassOrDerived, &IsScriptBeingDestroyed, &ScriptClassByName};

// The managed scene manager's notifications; a scene crosses as its handle, which is all a Scene holds.
// What a listener raises is reported with its trace and stops only the listeners after it.
void CallSceneManager(ScriptingMethodPtr (CoreModuleScriptingClasses::*entry), std::initializer_list<int32_t> arguments)
{
    ScriptingMethodPtr m = ScriptingAvailable() ? GetCoreModuleScriptingClasses().*entry : nullptr;
    if (m == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, m);
    for (int32_t argument : arguments)
        ScriptCallAddInt(call, argument);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}
void NotifySceneLoaded(int32_t handle, int32_t loadMode) { CallSceneManager(&CoreModuleScriptingClasses::sceneManagerInternalSceneLoaded, {handle, loadMode}); }
void NotifySceneUnloaded(int32_t handle) { CallSceneManager(&CoreModuleScriptingClasses::sceneManagerInternalSceneUnloaded, {handle}); }
void NotifyActiveSceneChanged(int32_t previousHandle, int32_t nextHandle)
{
    CallSceneManager(&CoreModuleScriptingClasses::sceneManagerInternalActiveSceneChanged, {previousHandle, nextHandle});
}
const SceneManagerScriptingOps kSceneManagerOps = {&NotifySceneLoaded, &NotifySceneUnloaded, &NotifyActiveSceneChanged};

// Layout components listen on the managed side for rect transforms whose driven values must be set again.
void ReapplyDrivenProperties(RectTransform& rectTransform)
{
    ScriptingMethodPtr m = mr::IsInitialized() ? GetCoreModuleScriptingClasses().rectTransformSendReapplyDrivenProperties : nullptr;
    if (m == nullptr)
        return;
    ScriptingObjectPtr wrapper = ScriptingObjectForNative(&rectTransform);
    if (wrapper == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, m);
    ScriptCallAddObject(call, wrapper);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}
const RectTransformScriptingOps kRectTransformOps = {&ReapplyDrivenProperties};
} // namespace

void InstallEngineScriptingHooks()
{
    SetUnloadUnusedAssetsServices(&kUnloadServices);
    SetRunOnLoadScriptingInterface(&kRunOnLoad);
    SetCloneScriptBindingFunction(&CopyScriptBinding);
    SetComponentScriptingOps(&kComponentScriptingOps);
    SetAsyncOperationScriptingOps(&ScriptingAsyncOperationOps());
    SetSceneManagerScriptingOps(&kSceneManagerOps);
    SetRectTransformScriptingOps(&kRectTransformOps);
    InstallManagedEngineServices();
}

void RemoveEngineScriptingHooks()
{
    SetUnloadUnusedAssetsServices(nullptr);
    SetRunOnLoadScriptingInterface(nullptr);
    SetCloneScriptBindingFunction(nullptr);
    SetComponentScriptingOps(nullptr);
    SetAsyncOperationScriptingOps(nullptr);
    SetSceneManagerScriptingOps(nullptr);
    SetRectTransformScriptingOps(nullptr);
    RemoveManagedEngineServices();
}
