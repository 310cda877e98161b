#pragma once
// Static script methods marked to run when the game starts, before or after the first scene has loaded.
// The build stores them as plain names (assembly, namespace, class, method) and four run lists: engine
// methods and game methods, each before and after the scene load. Engine methods always run first.
//
// Defaults: every list empty (nothing runs). The content builder writes each run list already sorted for
// running; the player does not read the order numbers.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class RuntimeScene;
struct SceneLoadInfo;

struct RuntimeInitializeClassInfo
{
    ORVIX_DECLARE_SERIALIZE(ClassInfo)
    int32_t m_AssemblyNameIndex = 0;
    int32_t m_NamespaceIndex = 0;
    CoreString m_ClassName;
    int32_t m_NumOfMethods = 0;
    int32_t m_MethodIndex = 0;
    bool m_IsOrvixClass = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_AssemblyNameIndex, "m_AssemblyNameIndex");
        transfer.Transfer(m_NamespaceIndex, "m_NamespaceIndex");
        transfer.Align();
        transfer.Transfer(m_ClassName, "m_ClassName");
        transfer.Align();
        transfer.Transfer(m_NumOfMethods, "m_NumOfMethods");
        transfer.Transfer(m_MethodIndex, "m_MethodIndex");
        transfer.Align();
        transfer.Transfer(m_IsOrvixClass, "m_IsOrvixClass");
        transfer.Align();
    }
};

struct RuntimeInitializeMethodInfo
{
    ORVIX_DECLARE_SERIALIZE(ClassMethodInfo)
    int32_t m_ClassIndex = 0;
    CoreString m_MethodName;
    int32_t m_OrderNumber = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ClassIndex, "m_ClassIndex");
        transfer.Transfer(m_MethodName, "m_MethodName");
        transfer.Align();
        transfer.Transfer(m_OrderNumber, "m_OrderNumber");
        transfer.Align();
    }
};

// What running the methods needs of the scripting bridge; the bridge installs it when it starts. Every
// look-up gives null when absent; the invocation reports a managed exception itself.
struct RunOnLoadScriptingInterface
{
    void* (*findClass)(const char* assembly, const char* nameSpace, const char* className);
    // A method of that name with any parameter count, in the class or its base classes.
    void* (*findMethod)(void* managedClass, const char* methodName);
    void (*invokeStatic)(void* method);
};
void SetRunOnLoadScriptingInterface(const RunOnLoadScriptingInterface* bridge);

enum RunOnLoadGroup : int32_t
{
    kRunBeforeSceneLoad = 0,
    kRunAfterSceneLoad = 1,
};

class RuntimeInitializeOnLoadManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(RuntimeInitializeOnLoadManager, GlobalGameManager)
    ~RuntimeInitializeOnLoadManager() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void Execute(RunOnLoadGroup group);
    // The scene manager's scene-loaded notification: the before group for load modes 2 (the first scene
    // at start-up) and 4.
    void OnSceneLoaded(int32_t loadMode);

    dynamic_array<CoreString> m_AssemblyNames{kMemManager};
    dynamic_array<CoreString> m_NamespaceNames{kMemManager};
    dynamic_array<RuntimeInitializeClassInfo> m_ClassInfos{kMemManager};
    dynamic_array<RuntimeInitializeMethodInfo> m_ClassMethodInfos{kMemManager};
    dynamic_array<int32_t> m_BeforeOrvixMethodExecutionOrders{kMemManager};
    dynamic_array<int32_t> m_AfterOrvixMethodExecutionOrders{kMemManager};
    dynamic_array<int32_t> m_BeforeMethodExecutionOrders{kMemManager};
    dynamic_array<int32_t> m_AfterMethodExecutionOrders{kMemManager};

private:
    void ExecuteList(const dynamic_array<int32_t>& list);
};

template<class TransferFunction>
void RuntimeInitializeOnLoadManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
        transfer.Align();
        transfer.Transfer(m_NamespaceNames, "m_NamespaceNames");
        transfer.Align();
        transfer.Transfer(m_ClassInfos, "m_ClassInfos");
        transfer.Align();
        transfer.Transfer(m_ClassMethodInfos, "m_ClassMethodInfos");
        transfer.Align();
        transfer.Transfer(m_BeforeOrvixMethodExecutionOrders, "m_BeforeOrvixMethodExecutionOrders");
        transfer.Align();
        transfer.Transfer(m_AfterOrvixMethodExecutionOrders, "m_AfterOrvixMethodExecutionOrders");
        transfer.Align();
        transfer.Transfer(m_BeforeMethodExecutionOrders, "m_BeforeMethodExecutionOrders");
        transfer.Align();
        transfer.Transfer(m_AfterMethodExecutionOrders, "m_AfterMethodExecutionOrders");
        transfer.Align();
    }
}

RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManagerPtr();
void RuntimeInitializeOnLoadManagerExecute(RuntimeInitializeOnLoadManager* manager, RunOnLoadGroup group);
// The entry of the scene-loaded callback list: the class initialisation adds it, the class clean-up removes it.
void RuntimeInitializeOnLoadManagerOnSceneLoaded(RuntimeScene* scene, SceneLoadInfo* loadInfo, int32_t loadMode);
