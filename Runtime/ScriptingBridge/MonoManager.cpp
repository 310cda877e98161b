/*
 * Starts and stops the managed runtime, and fills the tables that lead from names and native types
 * to managed classes. MonoManagerInitializeRuntime has to succeed before a manager awakes, or the
 * awake sets up nothing managed. The awake opens the listed assemblies, fills the core-library
 * table, builds the class maps and runs the registered callbacks last. Later lookups read those
 * tables without a lock, while the script-cache registry is reached only under its own lock. The
 * registry functions take no manager argument: they go through the manager slot and do nothing
 * while it is empty.
 */
#include "Runtime/ScriptingBridge/MonoManager.h"

#include "Runtime/Foundation/Logging/EngineCallbacks.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/ScriptingBridge/EngineScriptingHooks.h"
#include "Runtime/ScriptingBridge/InternalCallRegistry.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

const char* const kScriptingRootDomainName = "Orvix Root Domain";

namespace
{
// Run at the end of each MonoManagerAwakeFromLoad that finds the runtime started, so a callback
// registered after that waits for the next awake.
FixedCallbackList<void()> s_DidLoadScriptingCallbacks;

// Searched in this order: a class name present in both OrvixEngine and OrvixEngine.Audio resolves
// to the one in OrvixEngine.
const char* const kEngineNamespaces[] = {"OrvixEngine", "OrvixEngine.Audio", "OrvixEngine.Playables", "OrvixEngine.Playables.Audio",
    "OrvixEngine.U2D", "OrvixEngine.AI", "OrvixEngine.Profiling", "OrvixEngine.XR", "OrvixEngine.Rendering", "OrvixEngine.Tilemaps",
    "OrvixEngine.Video"};

ScriptingClassPtr FindEngineClassByName(MonoManager& manager, const char* name)
{
    for (const char* ns : kEngineNamespaces)
        if (ScriptingClassPtr c = MonoManagerFindClass(manager, "OrvixEngine.dll", ns, name))
            return c;
    return nullptr;
}

// The first class of the name decides: one that is no engine object is not passed over for a later namespace.
ScriptingClassPtr FindEngineClassForNativeType(MonoManager& manager, const char* name, ScriptingClassPtr engineObject)
{
    ScriptingClassPtr c = FindEngineClassByName(manager, name);
    // Without the engine's Object class the parent cannot be checked, so the answer is null
    // whatever was found by name.
    return c && engineObject && c->HasParent(engineObject) ? c : nullptr;
}

// A method that was not found is passed over, so set-up goes on when an assembly lacks one of
// these entry points.
void InvokeStaticLogged(ScriptingMethodPtr method)
{
    if (method == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    ScriptCallInvoke(call, nullptr);
}
} // namespace

ScriptingManager::ScriptingManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode)
    , m_Scripts(kMemScriptManager)
    , m_CorlibClasses()
    , m_ClassTable(kMemScriptManager)
    , m_ScriptCaches()
    , m_ExactClassPairs(kMemScriptManager)
    , m_AssemblyNames(kMemScriptManager)
    , m_AssemblyTypes(kMemScriptManager)
    , m_AssemblyImages(kMemScriptManager)
{
    // The first manager is the live one; a later one (a record read for inspection) leaves it its slot.
    if (GetGameManagerByIndex(kMonoManagerSlot) == nullptr)
        SetGameManager(kMonoManagerSlot, this);
}

ScriptingManager::~ScriptingManager()
{
    // The registry's references go with it; caches that components still use stay alive.
    ScriptCacheMap caches;
    {
        // Swapping the whole map out leaves an empty registry behind: the references are then
        // dropped without the lock held, and lookups no longer find these caches.
        Mutex::AutoLock lock(m_ScriptCacheLock);
        caches.swap(m_ScriptCaches);
    }
    for (auto& entry : caches)
        MonoScriptCacheDropReference(entry.second);
    if (GetGameManagerByIndex(kMonoManagerSlot) == this)
        SetGameManager(kMonoManagerSlot, nullptr);
}

MonoManager::MonoManager(MemoryLabel label, ObjectCreationMode mode) : ScriptingManager(label, mode) {}

// Runs before the base destructor, which is the one that empties the slot; the comparison here
// depends on the slot still being filled.
MonoManager::~MonoManager()
{
    // Only the live manager installed the hook; a scratch copy (a record read for inspection) leaves it.
    if (GetGameManagerByIndex(kMonoManagerSlot) == this)
    {
        SetScriptStackTraceHook(nullptr);
        UnbindManagedEngineCalls();
    }
}

void MonoManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    ScriptingManager::AwakeFromLoad(mode);
    MonoManagerAwakeFromLoad(*this);
}

ORVIX_IMPLEMENT_CLASS(MonoManager, false)

MonoManager* GetMonoManagerPtr() { return static_cast<MonoManager*>(GetGameManagerByIndex(kMonoManagerSlot)); }
// For callers that know a manager is live; where there may be none, GetMonoManagerPtr gives a null
// to test.
MonoManager& GetMonoManager() { return *GetMonoManagerPtr(); }
// The entries are null until SetUpCorlibScriptingClasses has filled them, and the reference lasts
// no longer than the manager.
const CorlibScriptingClasses& GetMonoManagerScriptTable() { return GetMonoManager().m_CorlibClasses; }

// The lock covers the search alone, and no reference is added for the caller. An absent key and a
// key that maps to null give the same answer.
MonoScriptCache* MonoManagerFindScriptCache(uint64_t key)
{
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr)
        return nullptr;
    Mutex::AutoLock lock(manager->m_ScriptCacheLock);
    auto it = manager->m_ScriptCaches.find(key);
    return it != manager->m_ScriptCaches.end() ? it->second : nullptr;
}

void MonoManagerRegisterScriptCache(MonoScriptCache& cache)
{
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr)
        return;
    Mutex::AutoLock lock(manager->m_ScriptCacheLock);
    // The index operator makes a null entry for an absent key, so the one test below covers both
    // an absent and a null entry. The count is not raised here: the reference that the entry
    // stands for has to be in it already.
    MonoScriptCache*& entry = manager->m_ScriptCaches[cache.key];
    if (entry == nullptr)
        entry = &cache;
}

void MonoManagerReleaseScriptCache(uint64_t key)
{
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr)
        return;
    MonoScriptCache* released = nullptr;
    {
        Mutex::AutoLock lock(manager->m_ScriptCacheLock);
        auto it = manager->m_ScriptCaches.find(key);
        // A count of 2 or more means that somebody besides the registry holds the cache, so the
        // entry stays. Test and erase share one lock, so no registry lookup can pick up the cache
        // between them.
        if (it == manager->m_ScriptCaches.end() || it->second == nullptr || it->second->referenceCount.load() >= 2)
            return;
        released = it->second;
        manager->m_ScriptCaches.erase(it);
    }
    // Outside the lock: should another reference have appeared meanwhile, the release asks again.
    MonoScriptCacheRelease(released);
}

void RegisterDidLoadScriptingCallback(DidLoadScriptingCallback callback) { s_DidLoadScriptingCallbacks.Register(callback); }
void UnregisterDidLoadScriptingCallback(DidLoadScriptingCallback callback) { s_DidLoadScriptingCallbacks.Unregister(callback); }

// The wall clock at the engine's time zero, once the run has set the device's clock.
static std::atomic<int64_t> s_DeviceClockZeroTicks{INT64_MIN};

// Managed DateTime.UtcNow: the wall clock at start-up (or the device's clock as the run set it) carried
// forward by the engine's clock, so that a run on the host's virtual time sees time pass exactly as the
// engine does.
static int64_t EngineWallClockTicks()
{
    // Taking off the time already run moves the reading back to engine time zero. A tick is 100
    // ns, so 1e7 of them make a second: first called at 2 s, this keeps the wall clock less
    // 20,000,000 ticks. Being static, it is worked out once.
    static const int64_t s_StartTicks = mr::SystemWallClockTicks() - static_cast<int64_t>(GetTimeSinceStartup() * 1e7);
    // INT64_MIN stands for "not set by the run". The value is loaded once, so the test and the sum
    // use the same one even if SetDeviceClock runs in between.
    const int64_t set = s_DeviceClockZeroTicks.load();
    return (set == INT64_MIN ? s_StartTicks : set) + static_cast<int64_t>(GetTimeSinceStartup() * 1e7);
}

// Keeps the instant as it would have been at engine time zero. Set at 5 s, the given time less
// 50,000,000 ticks is stored; at 8 s EngineWallClockTicks adds 80,000,000 and so reads the given
// time plus 3 s. A later call replaces the earlier setting.
void SetDeviceClock(int64_t unixSeconds)
{
    const int64_t ticks = System::DateTime::UnixEpochTicks + unixSeconds * System::TimeSpan::TicksPerSecond;
    s_DeviceClockZeroTicks.store(ticks - static_cast<int64_t>(GetTimeSinceStartup() * 1e7));
}

static void ReportRuntimeStartFailure(const char* message) { ErrorString(message); }

// Internal calls, arguments, directories and the clock are handed over before mr::Initialize, so
// they are in place when the runtime starts. The steps after it need a started runtime and are
// skipped when the start fails.
bool MonoManagerInitializeRuntime(const char* dataDirectory, const char* configDirectory, int argc, const char* const* argv)
{
    RegisterAllInternalCalls();
    mr::SetCommandLineArguments(argc, argv);
    mr::SetDirectories(dataDirectory, configDirectory);
    mr::SetWallClock(&EngineWallClockTicks);
    // A runtime that cannot start (its metadata file missing, damaged or not this program's) says why in
    // the engine's log; the caller then ends the start-up with its own fatal line.
    mr::SetFatalErrorHandler(&ReportRuntimeStartFailure);
    const bool started = mr::Initialize(kScriptingRootDomainName) != nullptr;
    // The handler serves the start alone and is taken out whether or not the start succeeded.
    mr::SetFatalErrorHandler(nullptr);
    if (!started)
        return false;
    GetEngineCallbacks().managedDomainReady.Invoke();
    mr::SetApplicationConfigurationName("unused_application_configuration");
    InstallEngineScriptingHooks();
    return true;
}

// The engine's hooks, command tables and clock are taken away while the runtime still exists;
// mr::Shutdown has to stay last.
void MonoManagerCleanupRuntime()
{
    RemoveEngineScriptingHooks();
    DestroyManagedFieldCommandTables();
    SetScriptStackTraceHook(nullptr);
    mr::SetWallClock(nullptr);
    mr::Shutdown();
}

void MonoManagerLoadAssemblies(MonoManager& manager)
{
    // The images stay parallel to m_AssemblyNames. An empty name keeps a null at its index instead
    // of closing the gap, because MonoManagerFindClassInImageAt and the facade rule in
    // MonoManagerFindClass go by position. Clearing first lets a repeated load start afresh.
    manager.m_AssemblyImages.clear();
    manager.m_AssemblyImages.resize(manager.m_AssemblyNames.size(), nullptr);
    for (size_t i = 0; i < manager.m_AssemblyNames.size(); ++i)
    {
        const CoreString& name = manager.m_AssemblyNames[i];
        if (name.empty())
            continue;
        manager.m_AssemblyImages[i] = mr::GetAssemblyImage(mr::OpenAssembly(mr::GetRootDomain(), name.c_str()));
    }
    // Listeners find the image list filled, and run before the managed initialisers called below.
    GetEngineCallbacks().managedAssembliesLoaded.Invoke();
    // Console output reaches the engine log from the first managed call on.
    InvokeStaticLogged(ScriptingFindMethodInAssembly("OrvixEngine.dll", "OrvixEngine", "ClassLibraryInitializer", "Init"));
    // The core module's table looks in the core module itself, whatever the facade's place in the list.
    InvokeStaticLogged(GetCoreModuleScriptingClasses().orvixSynchronizationContextInitializeSynchronizationContext);
    InvokeStaticLogged(ScriptingFindMethodInAssembly("OrvixEngine.dll", "OrvixEngine", "UnhandledExceptionHandler", "RegisterUECatcher"));
}

void SetUpCorlibScriptingClasses(MonoManager& manager)
{
    RunScriptingSetUpCallbacks();
    CorlibScriptingClasses& c = manager.m_CorlibClasses;
    // The set-up callbacks have just rebuilt the core module's table.
    ScriptingClassPtr engineObject = GetCoreModuleScriptingClasses().object;
    // Stays null when the engine's Object class was not found.
    c.coreModuleImage = engineObject ? engineObject->image : nullptr;
    c.enumClass = FindCorlibClassOrLog("System", "Enum");
    c.iEnumerator = FindCorlibClassOrLog("System.Collections", "IEnumerator");
    c.systemObject = FindCorlibClassOrLog("System", "Object");
    c.systemType = FindCorlibClassOrLog("System", "Type");
    c.valueType = FindCorlibClassOrLog("System", "ValueType");
    c.attribute = FindCorlibClassOrLog("System", "Attribute");
    c.fixedBufferAttribute = FindCorlibClassOrLog("System.Runtime.CompilerServices", "FixedBufferAttribute");
    c.intPtr = FindCorlibClassOrLog("System", "IntPtr");
    c.uInt16 = FindCorlibClassOrLog("System", "UInt16");
    c.uInt32 = FindCorlibClassOrLog("System", "UInt32");
    c.uInt64 = FindCorlibClassOrLog("System", "UInt64");
    c.int16 = FindCorlibClassOrLog("System", "Int16");
    c.int32 = FindCorlibClassOrLog("System", "Int32");
    c.int64 = FindCorlibClassOrLog("System", "Int64");
    c.boolean = FindCorlibClassOrLog("System", "Boolean");
    c.multicastDelegate = FindCorlibClassOrLog("System", "MulticastDelegate");
    c.attributeUsageAttribute = FindCorlibClassOrLog("System", "AttributeUsageAttribute");
    c.hashtable = FindCorlibClassOrLog("System.Collections", "Hashtable");
    c.arrayList = FindCorlibClassOrLog("System.Collections", "ArrayList");
    c.dateTime = FindCorlibClassOrLog("System", "DateTime");
    c.iDictionary = FindCorlibClassOrLog("System.Collections", "IDictionary");
    c.iList = FindCorlibClassOrLog("System.Collections", "IList");
    c.sByte = FindCorlibClassOrLog("System", "SByte");
    c.byte = FindCorlibClassOrLog("System", "Byte");
    c.charClass = FindCorlibClassOrLog("System", "Char");
    c.string = FindCorlibClassOrLog("System", "String");
    c.single = FindCorlibClassOrLog("System", "Single");
    // Derived from the entry just filled, so it has to come after it.
    c.singleArray = ScriptingArrayClassOf(c.single, 1);
    c.doubleClass = FindCorlibClassOrLog("System", "Double");
    c.iEnumeratorMoveNext = FindCorlibMethodOrLog("System.Collections", "IEnumerator", "MoveNext");
    c.iEnumeratorCurrent = FindCorlibMethodOrLog("System.Collections", "IEnumerator", "get_Current");
    c.iDisposableDispose = FindCorlibMethodOrLog("System", "IDisposable", "Dispose");
}

// Fills two tables by different rules. m_ClassTable gives a native type its own managed class or
// else that of its nearest base that has one; m_ExactClassPairs takes only a type's own class, so
// the way back from a managed class does not land on a type that merely borrowed it. If Child
// derives from Parent and only Parent has a managed class, both table slots hold Parent's class,
// but only Parent gets a pair.
void MonoManagerBuildClassMaps(MonoManager& manager)
{
    dynamic_array<const Type*> types(kMemTempAlloc);
    FindAllDerivedTypes(Object::GetTypeStatic(), types, false);
    TypeRegistry* registry = GetTypeRegistry();
    manager.m_ClassTable.clear();
    // One slot for each runtime type index. Without a registry the table is empty and the loop
    // below skips every type.
    manager.m_ClassTable.resize(registry ? registry->GetRuntimeTypeCount() : 0, nullptr);
    manager.m_ExactClassPairs.clear();
    ScriptingClassPtr engineObject = MonoManagerFindClass(manager, "OrvixEngine.dll", "OrvixEngine", "Object");
    for (const Type* type : types)
    {
        if (type->runtimeTypeIndex >= manager.m_ClassTable.size())
            continue;
        ScriptingClassPtr own = FindEngineClassForNativeType(manager, type->name, engineObject);
        ScriptingClassPtr klass = own;
        // Stops at the first base that yields a class. At the root it takes the engine's Object
        // class directly instead of searching by name.
        for (const Type* t = type->base; klass == nullptr && t; t = t->base)
            klass = t == Object::GetTypeStatic() ? engineObject : FindEngineClassForNativeType(manager, t->name, engineObject);
        // The walk above begins at the base and so cannot serve the root type itself.
        if (klass == nullptr && type == Object::GetTypeStatic())
            klass = engineObject;
        manager.m_ClassTable[type->runtimeTypeIndex] = klass;
        if (own)
            manager.m_ExactClassPairs.push_back(ScriptingClassPair{own, type});
    }
    // Pairs added through this helper skip the engine-object check made in the loop. A class or
    // native type that was not found adds nothing.
    auto addPair = [&](ScriptingClassPtr klass, const char* nativeName) {
        const Type* type = FindTypeByName(nativeName);
        if (klass && type)
            manager.m_ExactClassPairs.push_back(ScriptingClassPair{klass, type});
    };
    addPair(FindEngineClassByName(manager, "Collision"), "Collision");
    addPair(FindEngineClassByName(manager, "Collision2D"), "Collision2D");
    addPair(manager.m_CorlibClasses.boolean, "bool");
    addPair(manager.m_CorlibClasses.int32, "int");
    addPair(manager.m_CorlibClasses.single, "float");
    // The order by class pointer is what MonoManagerExactNativeType's binary search relies on. The
    // sort is stable and std::unique keeps the first of equals, so of several native types with
    // one class the pair added earliest stays.
    std::stable_sort(manager.m_ExactClassPairs.begin(), manager.m_ExactClassPairs.end(),
        [](const ScriptingClassPair& a, const ScriptingClassPair& b) { return a.klass < b.klass; });
    auto last = std::unique(manager.m_ExactClassPairs.begin(), manager.m_ExactClassPairs.end(),
        [](const ScriptingClassPair& a, const ScriptingClassPair& b) { return a.klass == b.klass; });
    // std::unique only moves the kept pairs to the front; the leftovers behind them are cut off
    // here.
    manager.m_ExactClassPairs.resize(static_cast<size_t>(last - manager.m_ExactClassPairs.begin()));
}

// The order matters: classes are looked up in the opened images, and the class maps take bool, int
// and float from the core-library table. The callbacks come last so that they can use all of it.
void MonoManagerAwakeFromLoad(MonoManager& manager)
{
    // A player started without the managed runtime has no managed code to set up.
    if (!mr::IsInitialized())
        return;
    MonoManagerLoadAssemblies(manager);
    SetUpCorlibScriptingClasses(manager);
    MonoManagerBuildClassMaps(manager);
    BindManagedEngineCalls();
    SetScriptStackTraceHook(&LogStackTraceProvider);
    BuildManagedFieldCommandTables();
    s_DidLoadScriptingCallbacks.Invoke();
}

// Accepts the exact name, or the image's file name without folder and extension. For the image
// "Data/Game.dll" the base is "Game.dll" and n is 4, so "Game" matches, while "Game.dll" does not:
// it is neither the whole name nor 4 characters long.
bool AssemblyNameMatches(const char* imageName, const char* askedName)
{
    if (strcmp(imageName, askedName) == 0)
        return true;
    const char* base = strrchr(imageName, '/');
    base = base ? base + 1 : imageName;
    const char* dot = strrchr(base, '.');
    size_t n = dot ? static_cast<size_t>(dot - base) : strlen(base);
    return strlen(askedName) == n && strncmp(base, askedName, n) == 0;
}

// The core library is asked through the runtime, so it is found even when the manager lists no
// assemblies. Other names are compared with each open image. If the sole match is the facade at
// position 0 and it lacks the class, positions 1 to 43 are tried in list order and the first hit
// wins.
ScriptingClassPtr MonoManagerFindClass(MonoManager& manager, const char* assembly, const char* nameSpace, const char* name)
{
    if (AssemblyNameMatches("mscorlib.dll", assembly))
        return mr::GetCorlibImage()->FindClass(nameSpace, name);
    if (manager.m_AssemblyNames.empty())
        return nullptr;
    ScriptingClassPtr found = nullptr;
    int32_t matches = 0;
    bool onlyFirst = false;
    for (size_t i = 0; i < manager.m_AssemblyImages.size(); ++i)
    {
        ScriptingImagePtr image = manager.m_AssemblyImages[i];
        if (image == nullptr || !AssemblyNameMatches(image->name.c_str(), assembly))
            continue;
        found = image->FindClass(nameSpace, name);
        // True only while the one match so far sits at position 0: a second match clears it, and a
        // first match further on does not set it.
        onlyFirst = ++matches == 1 && i == 0;
    }
    if (found)
        return found;
    // The first assembly is a facade: its classes live in the ones that follow.
    if (matches == 1 && onlyFirst)
        for (size_t i = 1; i < manager.m_AssemblyImages.size() && i <= 43; ++i)
            if (ScriptingImagePtr image = manager.m_AssemblyImages[i])
                if (ScriptingClassPtr c = image->FindClass(nameSpace, name))
                    return c;
    return nullptr;
}

ScriptingClassPtr MonoManagerFindClassInImageAt(MonoManager& manager, int32_t position, const char* nameSpace, const char* name)
{
    // The sign is tested first, because a negative position cast to size_t would turn into a huge
    // index.
    if (position < 0 || static_cast<size_t>(position) >= manager.m_AssemblyImages.size() || !manager.m_AssemblyImages[position])
        return nullptr;
    return manager.m_AssemblyImages[position]->FindClass(nameSpace, name);
}

// The class may be one borrowed from a base type, as MonoManagerBuildClassMaps fills it in; an
// index outside the table gives null.
ScriptingClassPtr MonoManagerClassForRuntimeTypeIndex(MonoManager& manager, uint32_t runtimeTypeIndex)
{
    return runtimeTypeIndex < manager.m_ClassTable.size() ? manager.m_ClassTable[runtimeTypeIndex] : nullptr;
}

const Type* MonoManagerExactNativeType(MonoManager& manager, ScriptingClassPtr klass)
{
    auto it = std::lower_bound(manager.m_ExactClassPairs.begin(), manager.m_ExactClassPairs.end(), klass,
        [](const ScriptingClassPair& p, ScriptingClassPtr k) { return p.klass < k; });
    // lower_bound lands on the next larger class when this one has no pair, hence the test for
    // equality.
    return it != manager.m_ExactClassPairs.end() && it->klass == klass ? it->nativeType : nullptr;
}

// Gives -1 for an image that is not in the list; asked for null, it gives the first slot that
// holds no image.
int32_t IndexOfAssemblyImage(const dynamic_array<ScriptingImagePtr>& images, ScriptingImagePtr image)
{
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i] == image)
            return static_cast<int32_t>(i);
    return -1;
}
