// Scripts reach assets by name: the engine's built-in resources by class and name, and the assets the build
// placed in Resources folders by path.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/ScriptingBridge/ComponentSearch.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
bool IsOfClass(ScriptingObjectPtr managed, ScriptingClassPtr klass)
{
    return managed != nullptr && ScriptingClassHasParent(ScriptingObjectGetClass(managed), klass);
}

ScriptingObjectPtr Resources_GetBuiltinResource(ScriptingSystemTypeObjectPtr type, ScriptingStringPtr path)
{
    const CoreString name = ScriptingStringToCore(path);
    if (name.empty())
        RaiseArgumentException("Invalid path");
    ScriptingClassPtr klass = type ? ScriptingClassFromType(type) : nullptr;
    if (klass == nullptr)
        RaiseNullReferenceFormatted("(null)");
    Object* object = GetBuiltinResourceManager().GetBuiltinResource(ScriptingClassForNativeClass(klass), name.c_str());
    ScriptingObjectPtr managed = ScriptingObjectForNative(object);
    return IsOfClass(managed, klass) ? managed : nullptr;
}

// Entries under the path in stored order: the first whose managed object is of the type, or a game object
// holding a component of it. Every candidate gets its dependencies loaded first.
ScriptingObjectPtr FindResource(const CoreString& key, ScriptingClassPtr klass, ScriptingSystemTypeObjectPtr systemType)
{
    const ResourceManager::Range range = ResourceManagerGetPathRange(key.c_str());
    for (auto it = range.first; it != range.second; ++it)
    {
        const int32_t instanceID = it->second.GetInstanceID();
        if (PPtrGetObject(instanceID) == nullptr)
            continue;
        ResourceManagerPreloadDependencies(instanceID);
        // The preload runs wake-up code; the object may be gone.
        Object* object = FindRegisteredObject(instanceID);
        ScriptingObjectPtr managed = ScriptingObjectForNative(object);
        if (IsOfClass(managed, klass))
            return managed;
        if (GameObject* go = dynamic_object_cast<GameObject>(object))
            if (ScriptingObjectPtr component = ScriptingGetComponentFast(go, systemType))
                return component;
    }
    return nullptr;
}

ScriptingObjectPtr Resources_Load(ScriptingStringPtr path, ScriptingSystemTypeObjectPtr systemType)
{
    ScriptingClassPtr klass = systemType ? ScriptingClassFromType(systemType) : nullptr;
    if (klass == nullptr)
        RaiseNullReferenceFormatted("(null)");
    ScriptingObjectPtr result = FindResource(ResourcesNormalizePath(ScriptingStringToCore(path).c_str()), klass, systemType);
    // What the load woke may have queued procedural textures; the caller gets them generated.
    if (void (*wait)() = GetPreloadManagerServices().proceduralWaitForQueue)
        wait();
    return result;
}

void RegisterResourcesBindings()
{
    static const InternalCallEntry kResourcesCalls[] = {
        ORVIX_ICALL("OrvixEngine.Resources::GetBuiltinResource", Resources_GetBuiltinResource),
        ORVIX_ICALL("OrvixEngine.Resources::Load", Resources_Load),
    };
    RegisterInternalCallTable(kResourcesCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterResourcesBindings)
} // namespace
