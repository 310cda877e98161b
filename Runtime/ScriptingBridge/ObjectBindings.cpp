// The internal calls of engine objects, game objects, components, behaviours, script components, coroutines
// and scriptable objects, with the engine operations that carry rules of their own: destruction from
// scripts, finding every live object of a managed type, scriptable objects made from managed code and
// delayed method calls.
#include <cstring>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include <cstring>

#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ComponentSearch.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// The component count is read again on each pass, since disabling a behaviour runs script code
// that may add or remove components.
void DisableBehavioursOfGameObject(GameObject& go)
{
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(go.GetComponentAtIndex(i)))
            behaviour->SetEnabled(false);
}
} // namespace

// Works from the instance ID and not a pointer, so that the object can be looked up again after
// script code has run. An unknown ID is ignored without a message.
void DestroyObjectFromScript(int32_t instanceID, float delay)
{
    if (!GetWorldPlayingFlag())
    {
        ErrorString("Destroy may not be called from edit mode! Use DestroyImmediate instead.\nAlso think twice if you really want to destroy "
                    "something in edit mode. Since this will destroy objects permanently.");
        return;
    }
    Object* object = FindRegisteredObject(instanceID);
    // Refused objects keep their behaviours enabled too.
    if (object == nullptr || !IsDestroyAllowed(object))
        return;
    // Only a destruction without delay switches behaviours off at once, so that they stop before
    // the object goes. With a delay of 2 they stay enabled and keep running until then; a negative
    // delay counts as none.
    if (delay <= 0.0f)
    {
        if (Behaviour* behaviour = dynamic_object_cast<Behaviour>(object))
            behaviour->SetEnabled(false);
        else if (GameObject* go = dynamic_object_cast<GameObject>(object))
        {
            // Covers the behaviours of the object itself and of its direct children; deeper levels
            // are not visited here. The transform is fetched after the object's own behaviours
            // were disabled, as their scripts may have changed it.
            DisableBehavioursOfGameObject(*go);
            if (Transform* transform = go->QueryComponent<Transform>())
                for (size_t i = 0; i < transform->GetChildCount(); ++i)
                    if (Transform* child = transform->GetChild(i))
                        if (GameObject* childObject = child->GetGameObjectPtr())
                            DisableBehavioursOfGameObject(*childObject);
        }
    }
    // Disabling ran script code, which may have destroyed the object already.
    object = FindRegisteredObject(instanceID);
    if (object)
        DestroyObjectDelayed(object, delay);
}

namespace
{
// Decides what a search returns. Persistent objects and those with the hide flag of value 4 are
// dropped whatever their type; after that the rule depends on the kind of object.
bool KeptByFindAll(Object& object)
{
    if ((object.GetHideFlags() & 4) != 0 || object.IsPersistent())
        return false;
    if (GameObject* go = dynamic_object_cast<GameObject>(&object))
        return go->IsActive();
    if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&object))
    {
        // Scriptable objects share the native MonoBehaviour type but live without a game object.
        // They must be let through here, or the test below would drop every one of them.
        if (MonoBehaviourGetScriptType(*behaviour) == kScriptTypeScriptableObject)
            return true;
        GameObject* go = behaviour->GetGameObjectPtr();
        // A component counts as active only through its game object, so one without a game object
        // is left out. Whether the behaviour itself is enabled plays no part.
        return go && go->IsActive();
    }
    if (Component* component = dynamic_object_cast<Component>(&object))
    {
        GameObject* go = component->GetGameObjectPtr();
        return go && go->IsActive();
    }
    // Objects that are neither game objects nor components have no active state and are kept.
    return true;
}

// Searches in two steps: the native type gives the candidates, then each one's managed class is
// compared with the class asked for. An unusable type is logged and answered with null, while a
// search that finds nothing still goes through CreateManagedObjectArray with a count of 0.
ScriptingArrayPtr FindAllObjectsOfType(ScriptingSystemTypeObjectPtr type)
{
    ScriptingClassPtr klass = type ? ScriptingClassFromType(type) : nullptr;
    if (klass == nullptr)
    {
        ErrorString("FindAllObjectsOfType: Invalid Type");
        return nullptr;
    }
    // A class without a matching native type cannot belong to an engine object, so there is
    // nothing to collect.
    const Type* native = ScriptingClassForNativeClass(klass);
    if (native == nullptr)
    {
        ErrorStringFormat("FindAllObjectsOfType: The type has to be derived from OrvixEngine.Object. Type is %s.", ScriptingClassGetName(klass));
        return nullptr;
    }
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(native, objects, true);
    // One slot per collected object; a usual search stays on the stack, which the collector also scans.
    constexpr size_t kStackSlots = 250;
    ScriptingObjectPtr stackSlots[kStackSlots];
    dynamic_array<ScriptingObjectPtr> heapSlots(kMemTempAlloc);
    ScriptingObjectPtr* kept = stackSlots;
    // The stack array is used for up to 249 candidates; from 250 on the slots come from the
    // temporary allocator. The size follows the candidates and not the kept objects, so the loop
    // below cannot run past the end.
    if (objects.size() >= kStackSlots)
    {
        heapSlots.resize_uninitialized(objects.size());
        kept = heapSlots.data();
    }
    int32_t keptCount = 0;
    for (Object* object : objects)
    {
        if (!KeptByFindAll(*object))
            continue;
        ScriptingObjectPtr managed = ScriptingObjectForNative(object);
        // Script classes all share one native type, so a search for one script class also collects
        // the others. This test removes them and keeps the class itself and those derived from it.
        if (managed && ScriptingClassHasParent(ScriptingObjectGetClass(managed), klass))
            kept[keptCount++] = managed;
    }
    // Only the first keptCount slots have been written, so that count and not the array's size is
    // passed on.
    return CreateManagedObjectArray(kept, keptCount, klass);
}

// A native script object for a managed class: made, given the class and woken as created from code.
MonoBehaviour* MakeScriptableObject(ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    // Both ways of making a scriptable object end here. Internal_CreateScriptableObject passes the
    // managed object that already exists; CreateInstanceFromType passes null and reads the
    // instance from the behaviour afterwards. The class must be set before the behaviour is woken,
    // since waking calls the script's own methods.
    MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
    if (behaviour == nullptr)
        return nullptr;
    MonoBehaviourSetScriptClass(*behaviour, klass, instance);
    // Read while the behaviour surely exists: after the wake-up the pointer may be stale, and the
    // ID is what tells whether the object is still there.
    const int32_t instanceID = behaviour->GetInstanceID();
    MonoBehaviourResetAndAwake(*behaviour, true);
    // Its Awake or OnEnable may have destroyed it.
    return MonoBehaviourOutlivedCall(*behaviour, instanceID) ? behaviour : nullptr;
}

// Invoke: the named method, called by name when its time comes; the name is the call's own copy.
int32_t InvokeDelayedCallback(Object* object, void* userData)
{
    // The cast gives null when the target is not a script component, and a behaviour without a
    // managed instance has nothing to call. The name is only read here and freed by
    // FreeInvokeName, since a repeating call needs it again.
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(object);
    // A script without a parameterless method of that name is simply not called.
    if (behaviour && behaviour->GetInstance())
        CallScriptMethodByName(*behaviour, static_cast<CoreString*>(userData)->c_str());
    return 1;
}
// Must use the same memory label as the allocation in MonoBehaviourInvokeDelayed.
void FreeInvokeName(void* userData) { OrvixDelete(static_cast<CoreString*>(userData), kMemMono); }

void MonoBehaviourInvokeDelayed(MonoBehaviour& behaviour, const CoreString& name, float delay, float repeatRate)
{
    // A rate of 0 stands for no repeat and is let through; 0.000005 and -1 are refused. Written as
    // a negated test it also refuses NaN, for which both comparisons are false. It stands before
    // the allocation, so a refused rate leaves no copy behind.
    if (!(repeatRate > 0.00001f || repeatRate == 0.0f))
        RaiseEngineException("Invoke repeat rate has to be larger than 0.00001F)");
    // The copy is handed over together with FreeInvokeName, which is how it gets freed; this
    // function must not free it. The target is passed by instance ID, so the pending call holds no
    // pointer to the behaviour.
    CoreString* copy = OrvixNew<CoreString>(kMemMono, name);
    CallDelayed(&InvokeDelayedCallback, behaviour.GetInstanceID(), delay, copy, repeatRate, &FreeInvokeName, kRunDynamicFrameRate | kRunAfterFixedUpdate);
}

// A script behaviour counts only when it is registered and really is a script component. The receiver is
// taken before the routine is looked at: a destroyed one answers as every destroyed receiver does.
MonoBehaviour& LiveScriptBehaviour(Object& native, const char* refusal)
{
    MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(&native);
    // Instance ID 0 marks an object that is not registered, which is refused with the same message
    // as an object of another type.
    if (behaviour == nullptr || behaviour->GetInstanceID() == 0)
        RaiseArgumentException("%s", refusal);
    return *behaviour;
}

// An interface reference need not point at the start of its object, so it must go through this
// conversion before it is used as an object pointer.
ScriptingObjectPtr EnumeratorObject(void* routine) { return mr::ToObject(GetMonoManagerScriptTable().iEnumerator, routine); }

// Fills the request by position, so the order inside the braces must follow the struct and not
// this parameter list: the list comes last here but third there. The parents flag is stored as 1
// or 0.
ComponentSearchRequest Search(GameObject* go, ScriptingSystemTypeObjectPtr type, bool recursive, bool single, bool includeInactive, bool parents,
    bool useSearchType, ScriptingObjectPtr list = nullptr)
{
    return ComponentSearchRequest{go, type, list, recursive, single, includeInactive, parents ? 1 : 0, useSearchType};
}

// For calls that cannot work without a game object. A component that has none ends in a null
// reference exception, unlike Component_get_transform, which raises a message of its own.
GameObject& GameObjectOfComponent(ScriptingObjectPtr self)
{
    GameObject* go = NativeSelf<Component>(self).GetGameObjectPtr();
    if (go == nullptr)
        RaiseNullReferenceEmpty();
    return *go;
}

// Object
ScriptingObjectPtr Object_Internal_CloneSingle(ScriptingObjectPtr source) { return ScriptingObjectForNative(CloneObject(NativeSelf<Object>(source))); }
// Position and rotation arrive by address and are dereferenced without a test, so the managed side
// must pass both.
ScriptingObjectPtr Object_INTERNAL_CALL_Internal_InstantiateSingle(ScriptingObjectPtr source, const Vector3f* position, const Quaternionf* rotation)
{
    Object& native = NativeSelf<Object>(source);
    return ScriptingObjectForNative(InstantiateObject(native, *position, *rotation));
}
ScriptingObjectPtr Object_INTERNAL_CALL_Internal_InstantiateSingleWithParent(ScriptingObjectPtr source, ScriptingObjectPtr parent,
    const Vector3f* position, const Quaternionf* rotation)
{
    // The source is resolved before the parent, so when both are unusable it is the source that
    // gets reported.
    Object& native = NativeSelf<Object>(source);
    Transform& parentTransform = NativeSelf<Transform>(parent);
    return ScriptingObjectForNative(InstantiateObjectWithParent(native, parentTransform, *position, *rotation));
}
// Only the instance ID goes on; the play mode check, the permission check and the disabling all
// happen in DestroyObjectFromScript.
void Object_Destroy(ScriptingObjectPtr object, float delay) { DestroyObjectFromScript(ScriptingObjectInstanceID(object), delay); }
// Destroys at once, without the play mode check and without disabling behaviours first. An object
// with no native side, or one that may not be destroyed, is passed over silently.
void Object_DestroyImmediate(ScriptingObjectPtr object, bool)
{
    Object* native = NativeOrNull<Object>(object);
    if (native && IsDestroyAllowed(native))
        DestroyObjectChecked(native, false);
}
ScriptingArrayPtr Object_FindObjectsOfType(ScriptingSystemTypeObjectPtr type) { return FindAllObjectsOfType(type); }
ScriptingStringPtr Object_get_name(ScriptingObjectPtr self) { return ScriptingStringFromUtf8(NativeSelf<Object>(self).GetName()); }
void Object_set_name(ScriptingObjectPtr self, ScriptingStringPtr value) { NativeSelf<Object>(self).SetName(ScriptingStringToCore(value).c_str()); }
void Object_DontDestroyOnLoad(ScriptingObjectPtr object)
{
    // A managed object whose native side is gone is ignored instead of raising, unlike the calls
    // that use NativeSelf.
    if (Object* native = NativeOrNull<Object>(object))
        RuntimeSceneManagerDontDestroyOnLoad(native);
}
void Object_set_hideFlags(ScriptingObjectPtr self, int32_t flags) { NativeSelf<Object>(self).SetHideFlags(static_cast<uint32_t>(flags)); }
// Has to work for null and destroyed objects too, so it resolves with NativeOrNull and leaves a
// null native to DescribeObject. For a script behaviour named Door whose full class name is
// Game.Opener the result is "Door (Game.Opener)".
ScriptingStringPtr Object_ToString(ScriptingObjectPtr object)
{
    Object* native = NativeOrNull<Object>(object);
    if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(native))
        return ScriptingStringFromUtf8(FormatString("%s (%s)", behaviour->GetName(), MonoBehaviourGetScriptFullClassName(*behaviour).c_str()).c_str());
    return ScriptingStringFromUtf8(DescribeObject(native).c_str());
}

// GameObject
void GameObject_Internal_CreateGameObject(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    // Only a null name gets the default; an empty string is used as given.
    const CoreString text = name ? ScriptingStringToCore(name) : CoreString("New Game Object");
    static const char* const kTransformOnly[] = {"Transform", nullptr};
    // The managed object already exists because its constructor makes this call, so the new native
    // object is tied to it and nothing is returned. When creation fails the wrapper stays
    // unconnected.
    if (GameObject* go = CreateGameObjectWithComponents(text.c_str(), kTransformOnly))
        ConnectScriptingWrapper(self, go);
}
ScriptingObjectPtr GameObject_Find(ScriptingStringPtr name)
{
    Transform* found = FindGameObjectByPath(ScriptingStringToCore(name).c_str());
    // A path that matches nothing gives null and no message.
    return found ? ScriptingObjectForNative(found->GetGameObjectPtr()) : nullptr;
}
ScriptingObjectPtr GameObject_GetComponent(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type)
{
    // Looks at this one object, stops at a single result and includes inactive ones, so a
    // component is found even while its game object is inactive.
    return ScriptingGetComponents(Search(&NativeSelf<GameObject>(self), type, false, true, true, false, true));
}
// The component is the call's result and is also written into the word before the caller's address (the
// managed wrapper's result slot); null goes there first, so a query that raises leaves null behind.
void WriteBeforeAddress(void* address, ScriptingObjectPtr value)
{
    // The value goes right in front of the address: with 8-byte pointers and an address of 0x1010
    // it is written to 0x1008. A null address skips the write, and the caller still gets the
    // component as the return value.
    if (address != nullptr)
        memcpy(static_cast<char*>(address) - sizeof(value), &value, sizeof(value));
}
ScriptingObjectPtr GameObject_GetComponentFastPath(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type, void* oneFurtherThanResultValue)
{
    WriteBeforeAddress(oneFurtherThanResultValue, nullptr);
    ScriptingObjectPtr found = ScriptingGetComponentFast(&NativeSelf<GameObject>(self), type);
    WriteBeforeAddress(oneFurtherThanResultValue, found);
    return found;
}
ScriptingObjectPtr GameObject_GetComponentInChildren(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type, bool includeInactive)
{
    // Same single search as GameObject_GetComponent, but it goes down the hierarchy, and the
    // caller decides whether inactive objects count.
    return ScriptingGetComponents(Search(&NativeSelf<GameObject>(self), type, true, true, includeInactive, false, true));
}
ScriptingObjectPtr GameObject_GetComponentInParent(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type)
{
    // Goes up instead of down and leaves inactive objects out, with no parameter for the caller to
    // change that.
    return ScriptingGetComponents(Search(&NativeSelf<GameObject>(self), type, true, true, false, true, true));
}
ScriptingObjectPtr GameObject_GetComponentsInternal(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type, bool useSearchTypeAsArrayReturnType,
    bool recursive, bool includeInactive, bool searchParents, ScriptingObjectPtr resultList)
{
    // The general form behind the plural queries: single is false, so every match is gathered, and
    // the result list, which may be null, goes along in the request.
    return ScriptingGetComponents(
        Search(&NativeSelf<GameObject>(self), type, recursive, false, includeInactive, searchParents, useSearchTypeAsArrayReturnType, resultList));
}
ScriptingObjectPtr GameObject_get_transform(ScriptingObjectPtr self)
{
    GameObject& go = NativeSelf<GameObject>(self);
    // Relies on the transform being the first component. Code that creates or reorders components
    // must keep it at index 0, or this call and Component_get_transform return something else. An
    // object without components gives null.
    return go.GetComponentCount() ? ScriptingObjectForNative(go.GetComponentAtIndex(0)) : nullptr;
}
int32_t GameObject_get_layer(ScriptingObjectPtr self) { return static_cast<int32_t>(NativeSelf<GameObject>(self).GetLayer()); }
void GameObject_set_layer(ScriptingObjectPtr self, int32_t layer) { NativeSelf<GameObject>(self).SetLayer(static_cast<uint32_t>(layer)); }
void GameObject_SetActive(ScriptingObjectPtr self, bool value) { NativeSelf<GameObject>(self).SetActive(value); }
bool GameObject_get_activeSelf(ScriptingObjectPtr self) { return NativeSelf<GameObject>(self).IsSelfActive(); }
// The same test that KeptByFindAll uses: an object that reads false here is also left out of
// FindObjectsOfType.
bool GameObject_get_activeInHierarchy(ScriptingObjectPtr self) { return NativeSelf<GameObject>(self).IsActive(); }
ScriptingStringPtr GameObject_get_tag(ScriptingObjectPtr self)
{
    const CoreString& tag = TagManagerTagToString(NativeSelf<GameObject>(self).GetTag());
    // A tag number that has no name comes back as an empty string, so an empty result is reported
    // as an undefined tag.
    if (tag.empty())
        RaiseEngineException("GameObject has undefined tag!");
    return ScriptingStringFromUtf8Len(tag.c_str(), tag.size());
}
void GameObject_SendMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value, int32_t)
{
    GameObject& go = NativeSelf<GameObject>(self);
    SendMessageToScripts(go, ScriptingStringToCore(methodName).c_str(), value);
}
// Adds a component in three stages: resolve the managed class, map it to a native type, then let
// AddComponentWithDependencies do the work. Failures are logged with the game object as context
// and answered with null, not with an exception.
ScriptingObjectPtr GameObject_Internal_AddComponentWithType(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type)
{
    GameObject& go = NativeSelf<GameObject>(self);
    const int32_t context = go.GetInstanceID();
    ScriptingClassPtr klass = type ? ScriptingClassFromType(type) : nullptr;
    if (klass == nullptr)
    {
        ReportLogMessage("AddComponent asking for invalid type", 0, __FILE__, __LINE__, kLogModeWarning, context);
        return nullptr;
    }
    ScriptingClassPtr monoBehaviour = ScriptingClassForNativeType(TypeOf(MonoBehaviour));
    // MonoBehaviour itself passes the parent test below but names no script to run, so the exact
    // class is refused first with its own message.
    if (klass == monoBehaviour)
    {
        ReportLogMessage("AddComponent with MonoBehaviour is not allowed. Create a class that derives from MonoBehaviour and add it instead.", 0,
            __FILE__, __LINE__, kLogModeError, context);
        return nullptr;
    }
    // Script classes all map to the native MonoBehaviour type. Other classes are looked up by
    // their bare name without the namespace, so the managed and native names have to agree.
    const bool isScript = monoBehaviour && ScriptingClassHasParent(klass, monoBehaviour);
    const Type* native = isScript ? TypeOf(MonoBehaviour) : FindTypeByName(ScriptingClassGetName(klass));
    if (native == nullptr)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, context, "AddComponent asking for \"%s\" which is not a Orvix engine type.",
            ScriptingClassGetName(klass));
        return nullptr;
    }
    CoreString error;
    // The class is passed on only for scripts, where the native type alone does not say which
    // script is meant. For other components the native type is enough and null is passed.
    Component* component = AddComponentWithDependencies(go, native, isScript ? reinterpret_cast<const ScriptingClass*>(klass) : nullptr, &error);
    if (component)
        return ScriptingObjectForNative(component);
    // The reason is logged when one was given; with an empty error the call returns null silently.
    if (!error.empty())
        ReportLogMessage(error.c_str(), 0, __FILE__, __LINE__, kLogModeLog, context);
    return nullptr;
}

// Component
ScriptingObjectPtr Component_get_transform(ScriptingObjectPtr self)
{
    GameObject* go = NativeSelf<Component>(self).GetGameObjectPtr();
    if (go == nullptr)
        RaiseEngineException("The component is not attached to any game object!");
    return go->GetComponentCount() ? ScriptingObjectForNative(go->GetComponentAtIndex(0)) : nullptr;
}
ScriptingObjectPtr Component_get_gameObject(ScriptingObjectPtr self) { return ScriptingObjectForNative(NativeSelf<Component>(self).GetGameObjectPtr()); }
ScriptingObjectPtr Component_GetComponentFastPath(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type, void* oneFurtherThanResultValue)
{
    WriteBeforeAddress(oneFurtherThanResultValue, nullptr);
    // Here the game object must exist: GameObjectOfComponent raises otherwise, and by then the
    // result slot already holds null.
    ScriptingObjectPtr found = ScriptingGetComponentFast(&GameObjectOfComponent(self), type);
    WriteBeforeAddress(oneFurtherThanResultValue, found);
    return found;
}
void Component_GetComponentsForListInternal(ScriptingObjectPtr self, ScriptingSystemTypeObjectPtr type, ScriptingObjectPtr list)
{
    GameObject* go = NativeSelf<Component>(self).GetGameObjectPtr();
    // Gathers all matches on this one game object, inactive ones included, into the caller's list;
    // there is no return value, so the list is the only way out.
    ScriptingGetComponents(Search(go, type, false, false, true, false, false, list));
}

// Behaviour
bool Behaviour_get_enabled(ScriptingObjectPtr self) { return NativeSelf<Behaviour>(self).GetEnabled(); }
void Behaviour_set_enabled(ScriptingObjectPtr self, bool value) { NativeSelf<Behaviour>(self).SetEnabled(value); }
// Reports whether the behaviour is added to its manager at this moment and does not work it out
// from the enabled flag and the game object's state.
bool Behaviour_get_isActiveAndEnabled(ScriptingObjectPtr self) { return NativeSelf<Behaviour>(self).IsAddedToManager(); }

// MonoBehaviour
void MonoBehaviour_Invoke(ScriptingObjectPtr self, ScriptingStringPtr methodName, float time)
{
    // The repeat rate of 0 means a single call and passes the rate check in
    // MonoBehaviourInvokeDelayed.
    MonoBehaviourInvokeDelayed(NativeSelf<MonoBehaviour>(self), ScriptingStringToCore(methodName), time, 0.0f);
}
// The routine arrives as an interface reference: the enumerator's own start is found from it.
ScriptingObjectPtr MonoBehaviour_StartCoroutine_Auto_Internal(ScriptingObjectPtr self, void* routine)
{
    // The order of the checks decides which error a script sees: first the receiver, then a null
    // routine, then a receiver that is not a script component.
    Object& native = *ScriptingObjectToNativeOrThrow(self);
    if (routine == nullptr)
        RaiseNullReferenceFormatted("(null)");
    MonoBehaviour& behaviour = LiveScriptBehaviour(native, "Coroutines can only be started from a MonoBehaviour");
    return StartCoroutineManaged(behaviour, EnumeratorObject(routine));
}
void MonoBehaviour_StopCoroutineViaEnumerator_Auto(ScriptingObjectPtr self, void* routine)
{
    Object& native = *ScriptingObjectToNativeOrThrow(self);
    if (routine == nullptr)
        RaiseNullReferenceFormatted("(null)");
    StopCoroutineByEnumerator(LiveScriptBehaviour(native, "Coroutines can only be stopped on a MonoBehaviour"), EnumeratorObject(routine));
}
void MonoBehaviour_StopCoroutine_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    Object& native = *ScriptingObjectToNativeOrThrow(self);
    // The native record's pointer is read from 16 bytes into the managed object, so the managed
    // class must keep that field there; Coroutine_ReleaseCoroutine reads the same place. A null
    // routine and a routine whose record is null raise the same exception.
    Coroutine* record = routine ? *reinterpret_cast<Coroutine**>(reinterpret_cast<char*>(routine) + 16) : nullptr;
    if (record == nullptr)
        RaiseNullReferenceFormatted("(null)");
    StopCoroutineByRecord(LiveScriptBehaviour(native, "Coroutines can only be stopped on a MonoBehaviour"), record);
}
void Coroutine_ReleaseCoroutine(ScriptingObjectPtr self)
{
    // Null is passed on when there is no managed object, so CoroutineReleaseFromManaged has to
    // accept it.
    CoroutineReleaseFromManaged(self ? *reinterpret_cast<Coroutine**>(reinterpret_cast<char*>(self) + 16) : nullptr);
}

// ScriptableObject
void ScriptableObject_Internal_CreateScriptableObject(ScriptingObjectPtr self)
{
    // An object that already has its native side was set up elsewhere and must not get a second
    // one. Past this point the object was built with new.
    if (self == nullptr || ScriptingObjectCachedPtr(self))
        return;
    ScriptingClassPtr klass = ScriptingObjectGetClass(self);
    const char* nameSpace = ScriptingClassGetNamespace(klass);
    const char* name = ScriptingClassGetName(klass);
    // With namespace Game and class Stats the text begins "Game.Stats must be" and ends "instead
    // of new Stats."; without a namespace the dot is dropped too. It is only a warning: the object
    // is still made usable below.
    WarningStringFormat("%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new %s.", nameSpace,
        nameSpace[0] ? "." : "", name, name);
    MakeScriptableObject(klass, self);
}
ScriptingObjectPtr ScriptableObject_CreateInstanceFromType(ScriptingSystemTypeObjectPtr type)
{
    ScriptingClassPtr klass = type ? ScriptingClassFromType(type) : nullptr;
    if (klass == nullptr)
        return nullptr;
    // No managed instance is passed, so the one to return is read from the behaviour's handle. The
    // result is null when the object did not outlive its own Awake or OnEnable.
    MonoBehaviour* behaviour = MakeScriptableObject(klass, nullptr);
    return behaviour ? ScriptingObjectHandleGetObject(behaviour->GetScriptingObjectHandle()) : nullptr;
}

ScriptingStringPtr TextAsset_get_text(ScriptingObjectPtr self)
{
    // The text ends at its first zero byte: assets may carry binary data after it.
    const CoreString& text = NativeSelf<TextAsset>(self).GetText();
    // strnlen stops at the first zero byte or at the stored size, whichever comes first: the four
    // bytes a, b, 0, c give a text of length 2. The asset's own bytes are left unchanged.
    return ScriptingStringFromUtf8Len(text.c_str(), strnlen(text.c_str(), text.size()));
}

// Pairs each managed method's full name with its native function. The names must match the managed
// declarations letter for letter, and the parameters must agree in order and type; a new binding
// needs a row here to be reachable through this table.
const InternalCallEntry kObjectCalls[] = {
    ORVIX_ICALL("OrvixEngine.Object::Internal_CloneSingle", Object_Internal_CloneSingle),
    ORVIX_ICALL("OrvixEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle", Object_INTERNAL_CALL_Internal_InstantiateSingle),
    ORVIX_ICALL("OrvixEngine.Object::INTERNAL_CALL_Internal_InstantiateSingleWithParent", Object_INTERNAL_CALL_Internal_InstantiateSingleWithParent),
    ORVIX_ICALL("OrvixEngine.Object::Destroy", Object_Destroy),
    ORVIX_ICALL("OrvixEngine.Object::DestroyImmediate", Object_DestroyImmediate),
    ORVIX_ICALL("OrvixEngine.Object::FindObjectsOfType", Object_FindObjectsOfType),
    ORVIX_ICALL("OrvixEngine.Object::get_name", Object_get_name),
    ORVIX_ICALL("OrvixEngine.Object::set_name", Object_set_name),
    ORVIX_ICALL("OrvixEngine.Object::DontDestroyOnLoad", Object_DontDestroyOnLoad),
    ORVIX_ICALL("OrvixEngine.Object::set_hideFlags", Object_set_hideFlags),
    ORVIX_ICALL("OrvixEngine.Object::ToString", Object_ToString),
    ORVIX_ICALL("OrvixEngine.GameObject::Internal_CreateGameObject", GameObject_Internal_CreateGameObject),
    ORVIX_ICALL("OrvixEngine.GameObject::Find", GameObject_Find),
    ORVIX_ICALL("OrvixEngine.GameObject::GetComponent", GameObject_GetComponent),
    ORVIX_ICALL("OrvixEngine.GameObject::GetComponentFastPath", GameObject_GetComponentFastPath),
    ORVIX_ICALL("OrvixEngine.GameObject::GetComponentInChildren", GameObject_GetComponentInChildren),
    ORVIX_ICALL("OrvixEngine.GameObject::GetComponentInParent", GameObject_GetComponentInParent),
    ORVIX_ICALL("OrvixEngine.GameObject::GetComponentsInternal", GameObject_GetComponentsInternal),
    ORVIX_ICALL("OrvixEngine.GameObject::get_transform", GameObject_get_transform),
    ORVIX_ICALL("OrvixEngine.GameObject::get_layer", GameObject_get_layer),
    ORVIX_ICALL("OrvixEngine.GameObject::set_layer", GameObject_set_layer),
    ORVIX_ICALL("OrvixEngine.GameObject::SetActive", GameObject_SetActive),
    ORVIX_ICALL("OrvixEngine.GameObject::get_activeSelf", GameObject_get_activeSelf),
    ORVIX_ICALL("OrvixEngine.GameObject::get_activeInHierarchy", GameObject_get_activeInHierarchy),
    ORVIX_ICALL("OrvixEngine.GameObject::get_tag", GameObject_get_tag),
    ORVIX_ICALL("OrvixEngine.GameObject::SendMessage", GameObject_SendMessage),
    ORVIX_ICALL("OrvixEngine.GameObject::Internal_AddComponentWithType", GameObject_Internal_AddComponentWithType),
    ORVIX_ICALL("OrvixEngine.Component::get_transform", Component_get_transform),
    ORVIX_ICALL("OrvixEngine.Component::get_gameObject", Component_get_gameObject),
    ORVIX_ICALL("OrvixEngine.Component::GetComponentFastPath", Component_GetComponentFastPath),
    ORVIX_ICALL("OrvixEngine.Component::GetComponentsForListInternal", Component_GetComponentsForListInternal),
    ORVIX_ICALL("OrvixEngine.Behaviour::get_enabled", Behaviour_get_enabled),
    ORVIX_ICALL("OrvixEngine.Behaviour::set_enabled", Behaviour_set_enabled),
    ORVIX_ICALL("OrvixEngine.Behaviour::get_isActiveAndEnabled", Behaviour_get_isActiveAndEnabled),
    ORVIX_ICALL("OrvixEngine.MonoBehaviour::Invoke", MonoBehaviour_Invoke),
    ORVIX_ICALL("OrvixEngine.MonoBehaviour::StartCoroutine_Auto_Internal", MonoBehaviour_StartCoroutine_Auto_Internal),
    ORVIX_ICALL("OrvixEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto", MonoBehaviour_StopCoroutineViaEnumerator_Auto),
    ORVIX_ICALL("OrvixEngine.MonoBehaviour::StopCoroutine_Auto", MonoBehaviour_StopCoroutine_Auto),
    ORVIX_ICALL("OrvixEngine.Coroutine::ReleaseCoroutine", Coroutine_ReleaseCoroutine),
    ORVIX_ICALL("OrvixEngine.ScriptableObject::Internal_CreateScriptableObject", ScriptableObject_Internal_CreateScriptableObject),
    ORVIX_ICALL("OrvixEngine.ScriptableObject::CreateInstanceFromType", ScriptableObject_CreateInstanceFromType),
    ORVIX_ICALL("OrvixEngine.TextAsset::get_text", TextAsset_get_text),
};

void RegisterObjectBindings() { RegisterInternalCallTable(kObjectCalls); }
// Hooks the table up for registration. RegisterObjectBindings is in the unnamed namespace, so this
// line has to stay in the same source file.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterObjectBindings)
} // namespace
