#pragma once
// The engine's manager of managed code: opens the assemblies it lists, runs the managed side's set-up, and
// keeps the tables through which the bridge finds managed classes (core-library classes, native type to
// managed class, exact class pairs). It lives in manager slot 5 and is read from the global managers.
#include <cstdint>
#include <map>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

struct CorlibScriptingClasses
{
    ScriptingImagePtr coreModuleImage;
    ScriptingClassPtr enumClass;
    ScriptingClassPtr iEnumerator;
    ScriptingClassPtr systemObject;
    ScriptingClassPtr systemType;
    ScriptingClassPtr valueType;
    ScriptingClassPtr attribute;
    ScriptingClassPtr fixedBufferAttribute;
    ScriptingClassPtr intPtr;
    ScriptingClassPtr uInt16;
    ScriptingClassPtr uInt32;
    ScriptingClassPtr uInt64;
    ScriptingClassPtr int16;
    ScriptingClassPtr int32;
    ScriptingClassPtr int64;
    ScriptingClassPtr boolean;
    ScriptingClassPtr multicastDelegate;
    ScriptingClassPtr attributeUsageAttribute;
    ScriptingClassPtr hashtable;
    ScriptingClassPtr arrayList;
    ScriptingClassPtr dateTime;
    ScriptingClassPtr iDictionary;
    ScriptingClassPtr iList;
    ScriptingClassPtr sByte;
    ScriptingClassPtr byte;
    ScriptingClassPtr charClass;
    ScriptingClassPtr string;
    ScriptingClassPtr single;
    ScriptingClassPtr singleArray;
    ScriptingClassPtr doubleClass;
    ScriptingMethodPtr iEnumeratorMoveNext;
    ScriptingMethodPtr iEnumeratorCurrent;
    ScriptingMethodPtr iDisposableDispose;
};

// A script asset reference as stored in the manager's list; the script class need not be linked in.
struct MonoScriptReference
{
    static const char* GetTypeString() { return "PPtr<MonoScript>"; }
    int32_t instanceID = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtrInstanceID(instanceID, transfer); }
};

struct MonoScriptCache;

struct ScriptingClassPair
{
    ScriptingClassPtr klass;
    const Type* nativeType;
};

class ScriptingManager : public GlobalGameManager
{
public:
    ScriptingManager(MemoryLabel label, ObjectCreationMode mode);
    ~ScriptingManager() override;
    // The query scripting managers add; nothing overrides it.
    virtual bool IsScriptingManagerQuery() const { return false; }

    dynamic_array<int32_t> m_Scripts;
    CorlibScriptingClasses m_CorlibClasses;
    dynamic_array<ScriptingClassPtr> m_ClassTable;
    // Script caches by key; each entry holds one reference to its cache. The main thread and the loading
    // thread's preparation of scripts both change it, hence the lock.
    typedef std::map<uint64_t, MonoScriptCache*, std::less<uint64_t>,
        LabelledAllocator<std::pair<const uint64_t, MonoScriptCache*>, kMemScriptManager>>
        ScriptCacheMap;
    ScriptCacheMap m_ScriptCaches;
    Mutex m_ScriptCacheLock;
    dynamic_array<ScriptingClassPair> m_ExactClassPairs;
    dynamic_array<CoreString> m_AssemblyNames;
    dynamic_array<int32_t> m_AssemblyTypes;
    dynamic_array<ScriptingImagePtr> m_AssemblyImages;
};

class MonoManager : public ScriptingManager
{
    ORVIX_DECLARE_OBJECT(MonoManager, ScriptingManager)
    ~MonoManager() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

template<class TransferFunction>
void MonoManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    // In memory the scripts are bare instance IDs; stored they are a set of script references.
    dynamic_array<MonoScriptReference> scripts(kMemScriptManager);
    if constexpr (!TransferFunction::IsReading())
    {
        scripts.reserve(m_Scripts.size());
        for (int32_t instanceID : m_Scripts)
            scripts.push_back(MonoScriptReference{instanceID});
    }
    transfer.TransferWithTypeString(scripts, "m_Scripts", "set");
    if (TransferFunction::IsReading() || TransferIsRemapping<TransferFunction>())
    {
        if (transfer.DidReadLastProperty())
        {
            m_Scripts.clear();
            m_Scripts.reserve(scripts.size());
            for (const MonoScriptReference& script : scripts)
                m_Scripts.push_back(script.instanceID);
        }
    }
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
    transfer.Align();
    transfer.Transfer(m_AssemblyTypes, "m_AssemblyTypes");
    transfer.Align();
}

// The fixed root-domain name and configuration name given to the runtime.
extern const char* const kScriptingRootDomainName;

// Starts the managed runtime; false (after logging why) when it cannot start.
bool MonoManagerInitializeRuntime(const char* dataDirectory, const char* configDirectory, int argc, const char* const* argv);
void MonoManagerCleanupRuntime();
// The device's clock set by the run (seconds since 1970 UTC): managed DateTime.UtcNow reads this instant
// now and runs on with the engine's clock from there.
void SetDeviceClock(int64_t unixSeconds);
void MonoManagerAwakeFromLoad(MonoManager& manager);
void MonoManagerLoadAssemblies(MonoManager& manager);
void SetUpCorlibScriptingClasses(MonoManager& manager);
void MonoManagerBuildClassMaps(MonoManager& manager);
ScriptingClassPtr MonoManagerFindClass(MonoManager& manager, const char* assembly, const char* nameSpace, const char* name);
ScriptingClassPtr MonoManagerFindClassInImageAt(MonoManager& manager, int32_t position, const char* nameSpace, const char* name);
ScriptingClassPtr MonoManagerClassForRuntimeTypeIndex(MonoManager& manager, uint32_t runtimeTypeIndex);
const Type* MonoManagerExactNativeType(MonoManager& manager, ScriptingClassPtr klass);
int32_t IndexOfAssemblyImage(const dynamic_array<ScriptingImagePtr>& images, ScriptingImagePtr image);
bool AssemblyNameMatches(const char* imageName, const char* askedName);

// The script-cache registry of the live MonoManager; without one nothing is found or stored.
MonoScriptCache* MonoManagerFindScriptCache(uint64_t key);
// Stores the cache under its own key when the key is absent or maps to null; an existing entry is kept.
void MonoManagerRegisterScriptCache(MonoScriptCache& cache);
// When only the registry's reference is left (a count below 2), removes the entry and drops that reference.
void MonoManagerReleaseScriptCache(uint64_t key);

MonoManager& GetMonoManager();
MonoManager* GetMonoManagerPtr();
const CorlibScriptingClasses& GetMonoManagerScriptTable();

// Engine callbacks run at the end of scripting set-up.
typedef void (*DidLoadScriptingCallback)();
void RegisterDidLoadScriptingCallback(DidLoadScriptingCallback callback);
void UnregisterDidLoadScriptingCallback(DidLoadScriptingCallback callback);
