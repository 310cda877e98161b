/*
 * Runs the static script methods that the build listed for the time before or after a scene load.
 * Execute picks two run lists, and ExecuteList resolves each index through the method, class and
 * name tables, then finds and invokes the method through the scripting bridge. The bridge must be
 * installed first, since without it nothing runs. Class initialisation hooks the manager into the
 * scene-loaded callbacks, which start the before group.
 */
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

namespace
{
// Not owned: the installed table must stay alive while it is set here. Null turns execution off.
const RunOnLoadScriptingInterface* s_Bridge = nullptr;

// Bounds-checked access that gives null for a negative or too large index. The sign is tested
// before the cast, which would turn -1 into a huge number.
template<class T>
const T* At(const dynamic_array<T>& array, int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < array.size() ? &array[static_cast<size_t>(index)] : nullptr;
}
} // namespace

void SetRunOnLoadScriptingInterface(const RunOnLoadScriptingInterface* bridge) { s_Bridge = bridge; }

RuntimeInitializeOnLoadManager::RuntimeInitializeOnLoadManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

RuntimeInitializeOnLoadManager::~RuntimeInitializeOnLoadManager() {}

// Any group value other than kRunBeforeSceneLoad selects the after lists.
void RuntimeInitializeOnLoadManager::Execute(RunOnLoadGroup group)
{
    if (group == kRunBeforeSceneLoad)
    {
        ExecuteList(m_BeforeOrvixMethodExecutionOrders);
        ExecuteList(m_BeforeMethodExecutionOrders);
    }
    else
    {
        ExecuteList(m_AfterOrvixMethodExecutionOrders);
        ExecuteList(m_AfterMethodExecutionOrders);
    }
}

void RuntimeInitializeOnLoadManager::ExecuteList(const dynamic_array<int32_t>& stored)
{
    if (stored.empty() || s_Bridge == nullptr)
        return;
    // A method may load data that replaces the lists; run the copy.
    const dynamic_array<int32_t> list(stored);
    for (int32_t index : list)
    {
        // Indices come from the data: one that points nowhere is reported and skipped.
        const RuntimeInitializeMethodInfo* method = At(m_ClassMethodInfos, index);
        // Each step starts from the one before: index 3 reads method 3, its m_ClassIndex of 1
        // reads class 1, and that class gives the assembly and namespace indices. A null at one
        // step makes the later ones null.
        const RuntimeInitializeClassInfo* info = method ? At(m_ClassInfos, method->m_ClassIndex) : nullptr;
        const CoreString* assembly = info ? At(m_AssemblyNames, info->m_AssemblyNameIndex) : nullptr;
        const CoreString* nameSpace = info ? At(m_NamespaceNames, info->m_NamespaceIndex) : nullptr;
        // This one test therefore also covers a missing method or class, so both may be
        // dereferenced below.
        if (!assembly || !nameSpace)
        {
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(),
                "Run-on-load method %d refers to an entry the stored lists do not hold; it is skipped.", index);
            continue;
        }
        // A class or method the bridge cannot find, or a bridge entry left null, skips the method
        // without a message, unlike a bad index.
        void* managedClass = s_Bridge->findClass ? s_Bridge->findClass(assembly->c_str(), nameSpace->c_str(), info->m_ClassName.c_str()) : nullptr;
        if (managedClass == nullptr)
            continue;
        void* managedMethod = s_Bridge->findMethod ? s_Bridge->findMethod(managedClass, method->m_MethodName.c_str()) : nullptr;
        if (managedMethod == nullptr)
            continue;
        // The invoked method may replace the tables, so the pointers taken above must not be used
        // after this call. The next round looks everything up again.
        if (s_Bridge->invokeStatic)
            s_Bridge->invokeStatic(managedMethod);
    }
}

// Other load modes run nothing, and the after group is never started from here; it needs its own
// call to Execute.
void RuntimeInitializeOnLoadManager::OnSceneLoaded(int32_t loadMode)
{
    if (loadMode == 2 || loadMode == 4)
        Execute(kRunBeforeSceneLoad);
}

RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManagerPtr()
{
    return static_cast<RuntimeInitializeOnLoadManager*>(GetGameManagerByIndex(kRuntimeInitializeOnLoadManagerSlot));
}

void RuntimeInitializeOnLoadManagerExecute(RuntimeInitializeOnLoadManager* manager, RunOnLoadGroup group)
{
    if (manager)
        manager->Execute(group);
}

// The manager is looked up at each notification, so the callback can be registered before one
// exists. The scene and load info are not used.
void RuntimeInitializeOnLoadManagerOnSceneLoaded(RuntimeScene*, SceneLoadInfo*, int32_t loadMode)
{
    if (RuntimeInitializeOnLoadManager* manager = GetRuntimeInitializeOnLoadManagerPtr())
        manager->OnSceneLoaded(loadMode);
}

namespace
{
void RuntimeInitializeOnLoadManagerInitializeClass()
{
    SceneLoadedCallbackList& list = GetSceneLoadedCallbacks();
    // A second registration could run the before group twice for one scene load.
    if (!list.IsRegistered(&RuntimeInitializeOnLoadManagerOnSceneLoaded))
        list.Register(&RuntimeInitializeOnLoadManagerOnSceneLoaded);
}

void RuntimeInitializeOnLoadManagerCleanupClass() { GetSceneLoadedCallbacks().Unregister(&RuntimeInitializeOnLoadManagerOnSceneLoaded); }
} // namespace

ORVIX_IMPLEMENT_CLASS_WITH(RuntimeInitializeOnLoadManager, &RuntimeInitializeOnLoadManagerInitializeClass, nullptr,
    &RuntimeInitializeOnLoadManagerCleanupClass, true)
