/*
 * Opens asset bundle archives, mounts them under "archive:/" and turns their serialized files into
 * registered AssetBundle objects. AssetBundleLoadFromFile reads the directory and checksum, then
 * queues the operation; IntegrateMainThread later runs LoadBundle, which mounts the reader, loads
 * the streams and lets ProduceBundle build and register the bundle. The registry in s_Manager,
 * guarded by its read-write lock, serves scene lookup, preload expansion and the unused-asset
 * collection. The archive reader belongs to the operation until ProduceBundle hands it to the
 * bundle, and AssetBundleUnload releases it after the streams are closed and the archive is
 * unmounted.
 */
#include "Runtime/Loading/AssetBundleLoading.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Containers/CoreStringHashMap.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Files/CachingManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Serialization/Files/FileSystemReadWriteLock.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"

namespace
{
const char kArchivePrefix[] = "archive:/";

bool StartsWith(const char* text, const char* start) { return strncmp(text, start, strlen(start)) == 0; }

// Folds only ASCII capitals, so 'S' (83) plus 32 matches 's' (115), while other bytes must be
// identical. It does not look for a terminator: both texts must hold at least n bytes, which the
// callers ensure by comparing sizes first.
bool EqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

bool StartsWithNoCase(const CoreString& text, const char* start)
{
    const size_t n = strlen(start);
    return text.size() >= n && EqualNoCase(text.c_str(), start, n);
}

bool EndsWithNoCase(const CoreString& text, const char* end)
{
    const size_t n = strlen(end);
    // The size test has to come first: with a text shorter than the ending, size() - n would wrap
    // around and the comparison would read outside the text.
    return text.size() >= n && EqualNoCase(text.c_str() + text.size() - n, end, n);
}

// Cuts the folder and the last extension: "Assets/Levels/Town.orvix" gives "Town", and
// "Town.v2.orvix" gives "Town.v2". The results are the keys of sceneNames, so registering,
// unregistering and resolving must all go through here.
CoreString SceneNameOf(const CoreString& path)
{
    const char* slash = strrchr(path.c_str(), '/');
    CoreString name(slash ? slash + 1 : path.c_str());
    // The dot is searched in the name, not in the whole path, so a dot in a folder such as
    // "v1.2/Town" does not cut anything.
    if (const char* dot = strrchr(name.c_str(), '.'))
        name = CoreString(name.c_str(), static_cast<size_t>(dot - name.c_str()));
    return name;
}

// Node memory of the preload expansion's ordered sets: short-lived, under the temporary label.
template<class T>
struct TempAllocSetAllocator
{
    typedef T value_type;
    TempAllocSetAllocator() = default;
    // std::set rebinds the allocator to its own node type and converts between the two through
    // this constructor.
    template<class U>
    TempAllocSetAllocator(const TempAllocSetAllocator<U>&) {}
    T* allocate(size_t n)
    {
        return static_cast<T*>(AllocateWithLabel(n * sizeof(T), alignof(T) > 16 ? alignof(T) : 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
    }
    void deallocate(T* p, size_t) { FreeWithLabel(p, kMemTempAlloc); }
    // Allocators hold no state, so memory taken through one may be given back through another.
    template<class U>
    bool operator==(const TempAllocSetAllocator<U>&) const { return true; }
};
// Being ordered, the set yields identifiers in ascending order, which keeps the results built from
// it the same from run to run.
typedef std::set<int32_t, std::less<int32_t>, TempAllocSetAllocator<int32_t>> TempIdentifierSet;

// ---- The manager's registries ----

// An operation whose two preload lists must survive an unused-asset collection while it runs.
class InFlightPreloadOperation
{
public:
    virtual bool IsDone() = 0;
    virtual const dynamic_array<int32_t>& GetPreloadIDs(int32_t list) const = 0;

protected:
    // Protected and not virtual, so an operation cannot be deleted through this interface; the
    // registry only refers to operations.
    ~InFlightPreloadOperation() = default;
};

// Bundles are held by plain pointer and are not owned, so a bundle has to be unregistered before
// its object is destroyed. A scene bundle is entered under its scenes and not in names; other
// bundles are entered only in names. The lock guards the containers.
struct AssetBundleManager
{
    // Non-scene bundles by name, sorted byte-wise so lookups are a binary search.
    dynamic_array<std::pair<CoreString, AssetBundle*>> names{kMemManager};
    // Nothing registers here yet; the unused-asset collection asks it all the same.
    std::unordered_set<InFlightPreloadOperation*> inFlight;
    // Full scene path to bundle. The first bundle to register a path keeps it.
    CoreStringHashMap<AssetBundle*> scenePaths{kMemManager};
    // Scene name without folder and extension to bundle. "Assets/A/Town.orvix" and
    // "Assets/B/Town.orvix" share the key "Town", so this map can hold fewer entries than
    // scenePaths.
    CoreStringHashMap<AssetBundle*> sceneNames{kMemManager};
    FileSystemReadWriteLock lock;
};
// Ties the read lock to a scope, so that early returns, as in AssetBundleManagerResolveScene, give
// it back too.
struct ManagerReadLock
{
    explicit ManagerReadLock(FileSystemReadWriteLock& l) : lock(l) { lock.ReadLock(); }
    ~ManagerReadLock() { lock.ReadUnlock(); }
    FileSystemReadWriteLock& lock;
};
struct ManagerWriteLock
{
    explicit ManagerWriteLock(FileSystemReadWriteLock& l) : lock(l) { lock.WriteLock(); }
    ~ManagerWriteLock() { lock.WriteUnlock(); }
    FileSystemReadWriteLock& lock;
};
RuntimeStatic<AssetBundleManager> s_Manager(kMemManager, "AssetBundle", "AssetBundleManager", kRuntimeStaticCreateOnInitialize, 1);
// Created on first use by GetAssetBundleFileSystem and deleted by ReleaseBundleServices.
AssetBundleFileSystem* s_FileSystem = nullptr;

// Appends nothing for a bundle without streamed scenes, so the scene loops of the callers simply
// do not run for it.
void ScenePathsOf(const AssetBundle& bundle, dynamic_array<CoreString>& out)
{
    if (bundle.m_IsStreamedSceneAssetBundle)
        for (const auto& entry : bundle.m_Container.entries)
            out.push_back(entry.first);
}

// Loaded bundles, and what in-flight bundle operations preload, stay through the unused-asset collection.
void MarkBundles(GarbageCollectorThreadState& state)
{
    AssetBundleManager* manager = s_Manager.Get();
    if (!manager)
        return;
    // Identifiers are copied out under the read lock and marked after it is released, so marking
    // never runs with the registry locked. A bundle with three registered scenes appears three
    // times in the list.
    dynamic_array<int32_t> ids(kMemTempAlloc);
    {
        ManagerReadLock lock(manager->lock);
        for (const auto& entry : manager->names)
            ids.push_back(entry.second->GetInstanceID());
        manager->scenePaths.ForEach([&](const CoreString&, AssetBundle* bundle) { ids.push_back(bundle->GetInstanceID()); });
    }
    AssetBundleManagerCollectInFlightPreloadIDs(ids);
    for (int32_t id : ids)
        GCMarkInstanceID(id, state);
}

void InstallCollectionRoots(void*)
{
    // The check keeps a repeated initialization from registering the callback twice.
    if (!GetEngineCallbacks().unloadUnusedAssetsMarkRoots.IsRegistered(&MarkBundles))
        GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Register(&MarkBundles);
}

void ReleaseBundleServices(void*)
{
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Unregister(&MarkBundles);
    if (s_FileSystem)
    {
        OrvixDelete(s_FileSystem, kMemFile);
        // Cleared so that a later GetAssetBundleFileSystem creates a new object instead of
        // returning the deleted one.
        s_FileSystem = nullptr;
    }
}

RuntimeInitializeAndCleanupRegistrar s_AssetBundleManagerHooks(&InstallCollectionRoots, &ReleaseBundleServices);

// The data folder of a bundle made by the loader in the memory file system; nothing else is deleted.
bool IsLoaderMemoryFolder(const CoreString& path) { return StartsWith(path.c_str(), "mem:/") && path.find("..") == CoreString::npos; }

// Gives up a bundle's data folder in the way its origin asks for. An empty path does nothing, a
// cached path is only unlocked, "mem:/bundle1" is deleted, and anything else, "mem:/../data"
// included, is reported and kept.
void ReleaseDataPath(const CoreString& path, bool cached)
{
    if (path.empty())
        return;
    if (cached)
    {
        // A cache entry is the caching manager's: only its in-use mark goes.
        CachingManagerUnlockPath(path);
        return;
    }
    if (!IsLoaderMemoryFolder(path))
    {
        ErrorStringFormat("The asset bundle data path '%s' is not a folder the loader made; it is left in place.", path.c_str());
        return;
    }
    DeleteIfExists(path, true);
    // Comes after the deletion, which still needs the memory file system to resolve the path.
    FileSystemReleaseMemoryFileSystem();
}
} // namespace

// ---- AssetBundleFileSystem ----

AssetBundleFileSystem::AssetBundleFileSystem() = default;

AssetBundleFileSystem::~AssetBundleFileSystem()
{
    // Unmounting comes first, so that no path is routed to this handler while its inner file
    // system is being deleted.
    if (m_Registered)
        FileSystemUnmountHandler(this);
    if (m_Inner)
        OrvixDelete(m_Inner, kMemFile);
}

AssetBundleFileSystem* GetAssetBundleFileSystem()
{
    if (!s_FileSystem)
        s_FileSystem = OrvixNew<AssetBundleFileSystem>(kMemFile);
    return s_FileSystem;
}

// The handler is mounted only while it has archives: the first one added mounts it, and so does
// the first one added after RemoveArchive took it down. The inner file system is created once and
// then kept.
bool AssetBundleFileSystem::AddArchive(ArchiveStorageReader* reader)
{
    if (!m_Registered)
    {
        FileSystemMountHandler(this);
        m_Registered = true;
    }
    if (!m_Inner)
        m_Inner = OrvixNew<ArchiveFileSystem>(kMemFile, kArchivePrefix);
    m_Inner->AddReader(reader);
    return true;
}

void AssetBundleFileSystem::RemoveArchive(ArchiveStorageReader* reader)
{
    if (!m_Inner)
        return;
    m_Inner->RemoveReader(reader);
    // Only the removal of the last reader unmounts the handler. The inner file system stays for
    // the next AddArchive.
    if (m_Registered && !m_Inner->HasReaders())
    {
        FileSystemUnmountHandler(this);
        m_Registered = false;
    }
}

bool AssetBundleFileSystem::OwnsPath(const char* path) { return StartsWith(path, kArchivePrefix); }

// Applying it twice changes nothing: "CAB-1/x" becomes "archive:/CAB-1/x", which is then returned
// as it is.
CoreString AssetBundleFileSystem::ToAbsolutePath(const char* path)
{
    return OwnsPath(path) ? CoreString(path) : AppendPathName(CoreString(kArchivePrefix), CoreString(path));
}

void AssetBundleFileSystem::AttachEntry(FileEntry& entry)
{
    // Until the first archive is added there is no inner file system, so the entry goes to the
    // local handler, if there is one.
    if (m_Inner)
        m_Inner->AttachEntry(entry);
    else if (FileSystemHandler* local = FileSystemGetLocalHandler())
        local->AttachEntry(entry);
}

// Refuses every lock request, whatever the mode, and leaves the reason in the entry.
bool AssetBundleFileSystem::Lock(FileEntry& entry, FileLockMode)
{
    entry.errorCode = kFileSystemErrorNotSupported;
    return false;
}

// Picks the folder an archive is mounted under from the path of its first node. "CAB-12" gives
// "CAB-12/"; "BuildPlayer-Town.sharedAssets" loses its extension and gives "BuildPlayer-Town/".
// Other names give an empty folder, so their files sit directly under "archive:/". The prefixes
// are case-sensitive.
CoreString AssetBundleArchiveFolderName(const char* nodePath)
{
    if (StartsWith(nodePath, "CustomAssetBundle") || StartsWith(nodePath, "CAB"))
        return CoreString(nodePath) + "/";
    if (StartsWith(nodePath, "BuildPlayer"))
        return SceneNameOf(CoreString(nodePath)) + "/";
    return CoreString();
}

// Loading, unloading and scene lookup all build paths with this function. They must agree, because
// streams are found and closed by these exact strings.
CoreString AssetBundleArchivePath(const char* nodePath) { return CoreString(kArchivePrefix) + AssetBundleArchiveFolderName(nodePath); }

// ---- AssetBundleManager ----

namespace
{
// The first entry whose name does not compare below the given one.
std::pair<CoreString, AssetBundle*>* LowerBoundByName(AssetBundleManager& manager, const char* name)
{
    // Relies on names being sorted by strcmp. The result may be end() or an entry with a different
    // name, so callers compare the name again; for a missing name it is also the place where
    // inserting keeps the order.
    return std::lower_bound(manager.names.begin(), manager.names.end(), name,
        [](const std::pair<CoreString, AssetBundle*>& entry, const char* text) { return strcmp(entry.first.c_str(), text) < 0; });
}
} // namespace

void AssetBundleManagerRegisterBundle(AssetBundle* bundle)
{
    AssetBundleManager* manager = s_Manager.Get();
    if (!manager || !bundle)
        return;
    // The scene paths are gathered before the write lock is taken, which keeps the locked part
    // short.
    dynamic_array<CoreString> scenes(kMemTempAlloc);
    ScenePathsOf(*bundle, scenes);
    ManagerWriteLock lock(manager->lock);
    if (!bundle->m_IsStreamedSceneAssetBundle)
    {
        // A second bundle with the same name takes over the existing entry, so a name occurs only
        // once in the list.
        auto* at = LowerBoundByName(*manager, bundle->m_AssetBundleName.c_str());
        if (at != manager->names.end() && strcmp(at->first.c_str(), bundle->m_AssetBundleName.c_str()) == 0)
            at->second = bundle;
        else
            manager->names.insert(at, std::make_pair(CoreString(bundle->m_AssetBundleName.c_str()), bundle));
    }
    for (const CoreString& path : scenes)
    {
        // Scenes follow the opposite rule to names: the bundle already registered keeps the path
        // and the newcomer only causes a warning. The short name is entered only after the path
        // was accepted.
        if (AssetBundle** registered = manager->scenePaths.Find(path))
            WarningStringFormat("Scene '%s' from AssetBundle '%s' is already registered with another AssetBundle '%s'.", path.c_str(), bundle->GetName(),
                (*registered)->GetName());
        else if (manager->scenePaths.Insert(path, bundle))
            manager->sceneNames.Insert(SceneNameOf(path), bundle);
    }
}

void AssetBundleManagerUnregisterBundle(AssetBundle* bundle)
{
    AssetBundleManager* manager = s_Manager.Get();
    if (!manager || !bundle)
        return;
    dynamic_array<CoreString> scenes(kMemTempAlloc);
    ScenePathsOf(*bundle, scenes);
    ManagerWriteLock lock(manager->lock);
    if (!bundle->m_IsStreamedSceneAssetBundle)
    {
        auto* at = LowerBoundByName(*manager, bundle->m_AssetBundleName.c_str());
        if (at != manager->names.end() && strcmp(at->first.c_str(), bundle->m_AssetBundleName.c_str()) == 0)
            manager->names.erase(at);
    }
    for (const CoreString& path : scenes)
    {
        AssetBundle** found = manager->scenePaths.Find(path);
        // The entry may belong to another bundle that registered the same path first, so it is
        // erased only if it points to this one.
        if (found && *found == bundle)
            manager->scenePaths.Erase(path);
        const CoreString name = SceneNameOf(path);
        // Checked apart from the path, since a scene in another folder may hold the same short
        // name for another bundle.
        AssetBundle** named = manager->sceneNames.Find(name);
        if (named && *named == bundle)
            manager->sceneNames.Erase(name);
    }
}

// The caller holds the lock.
AssetBundle* AssetBundleManagerFindBundleByName(const char* name)
{
    AssetBundleManager* manager = s_Manager.Get();
    if (!manager || !name)
        return nullptr;
    auto* at = LowerBoundByName(*manager, name);
    return at != manager->names.end() && strcmp(at->first.c_str(), name) == 0 ? at->second : nullptr;
}

size_t AssetBundleManagerBundleCount()
{
    AssetBundleManager* manager = s_Manager.Get();
    if (!manager)
        return 0;
    ManagerReadLock lock(manager->lock);
    // A set, because a bundle occurs once for each of its registered scenes: one bundle with three
    // scenes and one without scenes count as 2.
    std::set<AssetBundle*> all;
    for (const auto& e : manager->names)
        all.insert(e.second);
    manager->scenePaths.ForEach([&](const CoreString&, AssetBundle* bundle) { all.insert(bundle); });
    return all.size();
}

// Turns a scene reference into the path it was registered with and the path of its serialized file
// inside the mounted archive. Use the outputs only when it returns true: scenePath may already be
// written when the reader check fails.
bool AssetBundleManagerResolveScene(const char* reference, CoreString& scenePath, CoreString& sceneFilePath)
{
    AssetBundleManager* manager = s_Manager.Get();
    if (!manager || !reference)
        return false;
    const CoreString ref(reference);
    CoreString firstNode;
    {
        ManagerReadLock lock(manager->lock);
        AssetBundle* bundle = nullptr;
        // Without a slash the reference is a scene name such as "Town"; with one it is a path,
        // whole or shortened.
        if (!strchr(reference, '/'))
        {
            if (AssetBundle** found = manager->sceneNames.Find(ref))
            {
                bundle = *found;
                bool matched = false;
                for (const auto& entry : bundle->m_Container.entries)
                {
                    // sceneNames gives only the bundle, so its entries are searched for the full
                    // path. The first entry with that name wins, ignoring case.
                    const CoreString name = SceneNameOf(entry.first);
                    if (name.size() == ref.size() && EqualNoCase(name.c_str(), ref.c_str(), ref.size()))
                    {
                        scenePath = entry.first;
                        matched = true;
                        break;
                    }
                }
                if (!matched)
                    bundle = nullptr;
            }
        }
        else
        {
            CoreString path = ref;
            // Completes a shortened path: "Levels/Town" becomes "Assets/Levels/Town.orvix". The
            // prefix and extension are recognized in any case, so "assets/Town.ORVIX" is looked up
            // as written.
            if (!(StartsWithNoCase(path, "Assets/") && EndsWithNoCase(path, ".orvix")))
            {
                if (!StartsWithNoCase(path, "Assets/"))
                    path = CoreString("Assets/") + path;
                if (!EndsWithNoCase(path, ".orvix"))
                    path += ".orvix";
            }
            if (AssetBundle** found = manager->scenePaths.Find(path))
            {
                bundle = *found;
                scenePath = path;
            }
        }
        if (!bundle || !bundle->m_ArchiveReader || !bundle->m_ArchiveReader->IsDirectoryKnown() || bundle->m_ArchiveReader->GetNodes().empty())
            return false;
        // Copied while the lock is held. AssetBundleUnload must get the write lock to unregister
        // the bundle before it can release the reader that owns this string.
        firstNode = bundle->m_ArchiveReader->GetNodes()[0].path;
    }
    // With a first node "BuildPlayer-Town" and the reference "Levels/Town" this gives
    // "archive:/BuildPlayer-Town/BuildPlayer-Town".
    sceneFilePath = AssetBundleArchivePath(firstNode.c_str()) + "BuildPlayer-" + SceneNameOf(ref);
    return true;
}

// Replaces ids with the given identifiers plus all that they preload, directly or through other
// bundles, scripts first. With lockHeld the caller already holds the registry lock; otherwise it
// is taken for each lookup. Bundles are referred to between lookups, so they must stay loaded for
// the whole call.
void AssetBundleManagerCollectPreloadData(AssetBundle* bundle, const dynamic_array<CoreString>& dependencies, dynamic_array<int32_t>& ids,
    bool scriptsOnly, bool lockHeld)
{
    // An identifier still to be expanded, with the places to look for it: the bundle that named
    // it, then a list of bundle names. At most one of the two name lists is set.
    struct Pending
    {
        int32_t id;
        AssetBundle* bundle;
        // The caller's names, or those a bundle depends on.
        const dynamic_array<CoreString>* names;
        const dynamic_array<ConstantString>* bundleNames;
    };
    AssetBundleManager* bundles = s_Manager.Get();
    TempIdentifierSet visited;
    dynamic_array<Pending> stack(kMemTempAlloc);
    auto visit = [&](const dynamic_array<int32_t>& list, AssetBundle* from, const dynamic_array<CoreString>* names,
                     const dynamic_array<ConstantString>* bundleNames) {
        // Each identifier is expanded at most once, so circular references end. One whose object
        // is already registered is kept in the result but not expanded.
        for (int32_t id : list)
            if (visited.insert(id).second && FindRegisteredObject(id) == nullptr)
                stack.push_back(Pending{id, from, names, bundleNames});
    };
    visit(ids, bundle, &dependencies, nullptr);
    // Without a registry nothing is expanded, and the given identifiers are only filtered and
    // sorted.
    while (!stack.empty() && bundles)
    {
        const Pending item = stack.back();
        stack.pop_back();
        dynamic_array<int32_t> found(kMemTempAlloc);
        AssetBundle* answered = nullptr;
        {
            if (!lockHeld)
                bundles->lock.ReadLock();
            // The bundle that named the identifier is asked first, then the named bundles in
            // order, and the first that answers ends the search. If none does, the identifier
            // stays in the result without further expansion.
            if (item.bundle && item.bundle->AppendPreloadIDs(item.id, found))
                answered = item.bundle;
            const size_t count = item.names ? item.names->size() : item.bundleNames ? item.bundleNames->size() : 0;
            for (size_t i = 0; !answered && i < count; ++i)
            {
                const char* name = item.names ? (*item.names)[i].c_str() : (*item.bundleNames)[i].c_str();
                if (AssetBundle* named = AssetBundleManagerFindBundleByName(name); named && named->AppendPreloadIDs(item.id, found))
                    answered = named;
            }
            if (!lockHeld)
                bundles->lock.ReadUnlock();
        }
        // What was found is looked up next in the answering bundle and its own dependencies. If A
        // answers for 10 and lists 20, which only B knows, then 20 is tried in A, then in B as a
        // dependency of A, and what B lists goes on from B.
        if (answered)
            visit(found, answered, nullptr, &answered->m_Dependencies);
    }
    dynamic_array<int32_t> all(kMemTempAlloc);
    for (int32_t id : visited)
        all.push_back(id);
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    dynamic_array<const Type*> types(kMemTempAlloc);
    if (manager)
        manager->GetTypesOfInstanceIDs(all.data(), all.size(), types);
    struct Sorted
    {
        bool script;
        SerializedObjectIdentifier where;
        int32_t id;
    };
    dynamic_array<Sorted> sorted(kMemTempAlloc);
    for (size_t i = 0; i < all.size(); ++i)
    {
        // If types could not be obtained the list is empty and nothing counts as a script, so
        // scriptsOnly then gives an empty result.
        const bool script = i < types.size() && types[i] && types[i]->IsDerivedFrom(TypeOf(MonoScript));
        if (scriptsOnly && !script)
            continue;
        Sorted s{script, SerializedObjectIdentifier(), all[i]};
        if (manager)
            manager->InstanceIDToIdentifier(all[i], s.where);
        sorted.push_back(s);
    }
    // Scripts go first, then objects follow their place in the files. Entries that compare equal
    // keep the ascending identifier order they had in the visited set.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        if (a.script != b.script)
            return a.script;
        return a.where < b.where;
    });
    ids.clear();
    for (const Sorted& s : sorted)
        ids.push_back(s.id);
}

void AssetBundleManagerCollectInFlightPreloadIDs(dynamic_array<int32_t>& ids)
{
    AssetBundleManager* manager = s_Manager.Get();
    if (!manager)
        return;
    // An identifier found in both lists or in several operations is added once. The result is
    // appended, so what the caller already put in ids stays.
    TempIdentifierSet preloaded;
    {
        ManagerReadLock lock(manager->lock);
        for (InFlightPreloadOperation* operation : manager->inFlight)
            if (operation->IsDone())
                for (int32_t list = 0; list < 2; ++list)
                    for (int32_t id : operation->GetPreloadIDs(list))
                        preloaded.insert(id);
    }
    for (int32_t id : preloaded)
        ids.push_back(id);
}

// ---- Loading ----

AssetBundleLoadFromAsyncOperation::AssetBundleLoadFromAsyncOperation(MemoryLabel label) : PreloadManagerOperation(label), m_Name("<no name>") {}

AssetBundleLoadFromAsyncOperation::~AssetBundleLoadFromAsyncOperation()
{
    // After a successful load ProduceBundle has cleared both the reader and the data path, so this
    // releases them only for an operation that never handed them over.
    if (m_Reader)
        m_Reader->Release();
    ReleaseDataPath(m_DataPath, m_DataPathIsCached);
}

void AssetBundleLoadFromAsyncOperation::SetDataPath(const char* path, bool cached)
{
    // A null path is stored as empty, which ReleaseDataPath ignores.
    m_DataPath = path ? path : "";
    m_DataPathIsCached = cached;
}

// Looks the bundle up by identifier on each call, so it returns null before the load has finished
// and again once the bundle object is destroyed. The acquire load pairs with the release store in
// ProduceBundle.
AssetBundle* AssetBundleLoadFromAsyncOperation::GetBundle() const
{
    return dynamic_object_cast<AssetBundle>(FindRegisteredObject(m_BundleInstanceID.load(std::memory_order_acquire)));
}

void AssetBundleLoadFromAsyncOperation::SetError(int32_t code, const char* message)
{
    int32_t expected = 0;
    // Only the first error is kept: the exchange succeeds only while the code is still 0. A
    // checksum error set by CheckCRC is therefore not replaced by a more general one later.
    if (code == 0 || !m_ErrorCode.compare_exchange_strong(expected, code, std::memory_order_acq_rel))
        return;
    static const char* const kTexts[] = {"",
        "Cancelled loading AssetBundle '%s'.",
        "AssetBundle '%s' has invalid crc!",
        "Failed to initialize cache for the AssetBundle '%s'.",
        "The '%s' file is not a valid AssetBundle.",
        "The AssetBundle '%s' can't be loaded because it doesn't have serialized data.",
        "The AssetBundle '%s' can't be loaded because it was not built with the right version or build target.",
        "The AssetBundle '%s' can't be loaded because another AssetBundle with the same files is already loaded.",
        "Failed to read data for the AssetBundle '%s'.",
        "Failed to decompress data for the AssetBundle '%s'."};
    char text[1024];
    if (!message)
    {
        // The code is the index into kTexts, so the texts must stay in the order of the error
        // codes. A new code needs a text and a higher bound here; codes outside 1 to 9 get the
        // general text.
        const char* format = code > 0 && code < 10 ? kTexts[code] : "The AssetBundle '%s' can't be loaded because of internal error.";
        snprintf(text, sizeof(text), format, m_Name.c_str());
        message = text;
    }
    Mutex::AutoLock lock(m_ErrorMutex);
    m_ErrorMessage = message;
}

CoreString AssetBundleLoadFromAsyncOperation::GetError()
{
    Mutex::AutoLock lock(m_ErrorMutex);
    return m_ErrorMessage;
}

// Returns 0 when the archive can be used in place, 1 when its header was read but the directory is
// unknown or blocks are compressed as a stream, and -1 when the header or checksum fails. Only 0
// leaves a reader in m_Reader. The file is not kept open between this call and LoadBundle.
int32_t AssetBundleLoadFromAsyncOperation::OpenArchive(const char* path, uint64_t baseOffset)
{
    if (m_Reader)
        m_Reader->Release();
    m_Reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    int32_t result = m_Reader->ReadHeader(path, true, baseOffset) == 0 ? 0 : -1;
    if (result == 0 && (!m_Reader->IsDirectoryKnown() || m_Reader->HasStreamedCompressedBlocks()))
    {
        m_Reader->ReleaseFile();
        result = 1;
    }
    else if (result == 0 && !CheckCRC())
    {
        // CheckCRC reads through the reader, so the file is released only after it has run.
        m_Reader->ReleaseFile();
        result = -1;
    }
    else if (result == 0)
        m_Reader->ReleaseFile();
    if (result != 0)
    {
        m_Reader->Release();
        m_Reader = nullptr;
    }
    return result;
}

bool AssetBundleLoadFromAsyncOperation::CheckCRC()
{
    if (!m_Reader)
        return false;
    // An expected value of 0 means that no check was asked for.
    if (m_ExpectedCRC == 0)
        return true;
    uint32_t crc = CRC32Init();
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    buffer.resize_uninitialized(32768);
    const uint64_t length = m_Reader->GetStreamLength();
    // Reads at most 32768 bytes at a time: a stream of 70000 bytes takes 32768, 32768 and 4464 if
    // each read is full. A shorter read just moves position by what arrived.
    for (uint64_t position = 0; position < length;)
    {
        uint64_t read = 0;
        // A read that gives nothing must end the loop, since position would no longer advance. The
        // checksum of the bytes read so far is then compared.
        if (!m_Reader->Read(position, std::min<uint64_t>(buffer.size(), length - position), buffer.data(), &read) || read == 0)
            break;
        crc = CRC32Update(crc, buffer.data(), static_cast<size_t>(read));
        position += read;
    }
    crc = CRC32Finish(crc);
    if (crc == m_ExpectedCRC)
        return true;
    char text[512];
    snprintf(text, sizeof(text), "CRC Mismatch. Provided %x, calculated %x from data. Will not load AssetBundle '%s'", m_ExpectedCRC, crc, m_Name.c_str());
    SetError(kAssetBundleInvalidCRC, text);
    return false;
}

// Undoes a LoadBundle that failed after mounting. Streams are closed before the archive they read
// from is removed. The reader itself stays with the operation, whose destructor releases it.
void AssetBundleLoadFromAsyncOperation::UnloadStreams(const dynamic_array<CoreString>& paths)
{
    if (PathNamePersistentManager* manager = GetPathNamePersistentManager())
        for (const CoreString& path : paths)
        {
            manager->UnloadStream(path.c_str(), true);
            manager->ForgetIdentifiersOfFile(path.c_str());
        }
    GetAssetBundleFileSystem()->RemoveArchive(m_Reader);
}

bool AssetBundleLoadFromAsyncOperation::LoadBundle()
{
    // An error or cancellation recorded before integration ends the load here, before anything is
    // mounted.
    if (GetErrorCode() != 0 || !m_Reader)
    {
        if (m_Reader)
            m_Reader->Release();
        m_Reader = nullptr;
        return false;
    }
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    if (!manager)
        return false;
    const dynamic_array<ArchiveNode>& nodes = m_Reader->GetNodes();
    const char* first = nodes.empty() ? "" : nodes[0].path.c_str();
    // The mount name and the prefix below come from the same first node. If they differed, the
    // paths given to LoadStream would not be found in the mounted archive.
    m_Reader->SetMountName(AssetBundleArchiveFolderName(first).c_str());
    const CoreString prefix = AssetBundleArchivePath(first);
    dynamic_array<CoreString> paths(kMemTempAlloc);
    // Only nodes flagged as serialized files become streams. Others are reached through the
    // mounted archive when something opens them.
    for (const ArchiveNode& node : nodes)
        if (node.flags & kNodeFlagSerializedFile)
            paths.push_back(prefix + node.path);
    if (paths.empty())
    {
        SetError(kAssetBundleNoSerializedData);
        return false;
    }
    // Held from the duplicate check until the streams are loaded and checked, so that no other
    // load can take the same paths in between.
    manager->LockLoad();
    // All paths are checked before the archive is mounted, so this failure leaves nothing to undo.
    for (const CoreString& path : paths)
        if (manager->IsStreamLoaded(path.c_str()))
        {
            manager->UnlockLoad();
            SetError(kAssetBundleAlreadyLoaded);
            return false;
        }
    // Has to come before LoadStream, which opens the files by their "archive:/" paths.
    GetAssetBundleFileSystem()->AddArchive(m_Reader);
    for (const CoreString& path : paths)
    {
        if (!manager->LoadStream(path.c_str(), path.c_str(), 0x100, 0, -1))
        {
            manager->UnlockLoad();
            SetError(kAssetBundleIncompatible);
            UnloadStreams(paths);
            return false;
        }
    }
    // The types are compared before ProduceBundle creates any object, so data with a different
    // layout is never read into one.
    for (const CoreString& path : paths)
    {
        CoreString message;
        if (!AssetBundleCheckFileTypes(manager->GetSerializedFile(path.c_str()), m_Name.c_str(), message))
        {
            manager->UnlockLoad();
            SetError(kAssetBundleIncompatible, message.c_str());
            UnloadStreams(paths);
            return false;
        }
    }
    manager->UnlockLoad();
    return ProduceBundle(paths);
}

bool AssetBundleCheckFileTypes(const SerializedFile* file, const char* name, CoreString& message)
{
    if (file == nullptr)
        return false;
    // Files that store type trees read through the converting reader when a layout drifted.
    if (file->HasTypeTrees())
        return true;
    for (const SerializedTypeEntry& type : file->GetTypes())
    {
        // Script types are identified by the hash of their script, built-in types by class number,
        // so each kind has its own table of expected hashes.
        const bool script = type.classID == TypeOf(MonoBehaviour)->classID;
        Hash128Value expected;
        if (script)
        {
            Hash128Value scriptID;
            memcpy(scriptID.bytes, type.scriptIDHash, 16);
            expected = BuildSettingsFindScriptHash(scriptID);
        }
        else
            expected = BuildSettingsFindRuntimeClassHash(FindTypeByClassID(type.classID));
        // The hash stored in the file has to equal the one known to the running build. The first
        // type that differs decides the result and the message.
        if (memcmp(expected.bytes, type.typeHash, 16) == 0)
            continue;
        message = FormatString(script ? "The AssetBundle '%s' could not be loaded because it references scripts that are not compatible with the currently "
                                        "loaded ones. Rebuild the AssetBundle to fix this error."
                                      : "The AssetBundle '%s' could not be loaded because it contains run-time classes of incompatible version. Rebuild "
                                        "the AssetBundle to fix this error.",
            name);
        return false;
    }
    return true;
}

bool AssetBundleLoadFromAsyncOperation::ProduceBundle(const dynamic_array<CoreString>& paths)
{
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    AssetBundle* bundle = nullptr;
    // The bundle object is looked for in the first serialized file at local identifier 1, then 2.
    // LoadBundle has already ruled out an empty list, so paths[0] exists.
    for (int64_t local : {int64_t(1), int64_t(2)})
        if (!bundle && manager->GetTypeOfLocalID(paths[0].c_str(), local) == TypeOf(AssetBundle))
            bundle = dynamic_object_cast<AssetBundle>(manager->LoadObjectDirect(manager->GetInstanceID(paths[0].c_str(), local)));
    if (!bundle)
    {
        // With no bundle object found, an empty one stands in. Its compatibility of 0 leads into
        // the error branch below, where AssetBundleUnload can take the streams and the archive
        // down in the usual way.
        bundle = ObjectProduce<AssetBundle>(kMemBaseObject);
        bundle->Reset();
        bundle->AwakeFromLoad(kAwakeFromLoadQueue);
        bundle->m_RuntimeCompatibility = 0;
    }
    // From here the bundle owns the reader and the data path. The operation's own fields are
    // cleared so that its destructor does not release them a second time.
    bundle->m_ArchiveReader = m_Reader;
    m_Reader = nullptr;
    bundle->m_DataPath = m_DataPath;
    bundle->m_DataPathIsCached = m_DataPathIsCached;
    m_DataPath.clear();
    if (bundle->m_RuntimeCompatibility == 0)
    {
        char text[512];
        snprintf(text, sizeof(text),
            "The AssetBundle '%s' could not be loaded because it is not compatible with this newer version of the Orvix runtime. Rebuild the "
            "AssetBundle to fix this error.",
            m_Name.c_str());
        SetError(kAssetBundleIncompatible, text);
        AssetBundleUnload(bundle, true);
        return false;
    }
    // Registration comes before the identifier is published, so whoever gets the bundle through
    // GetBundle finds it in the registry as well.
    AssetBundleManagerRegisterBundle(bundle);
    m_BundleInstanceID.store(bundle->GetInstanceID(), std::memory_order_release);
    return true;
}

void AssetBundleLoadFromAsyncOperation::IntegrateMainThread()
{
    if (!LoadBundle())
    {
        const int32_t code = GetErrorCode();
        // A cancelled load fails without a log entry. Progress reaches 1 in every case, so callers
        // must check the error or the bundle to learn the outcome.
        if (code != kAssetBundleNoError && code != kAssetBundleCancelled)
            ErrorString(GetError().c_str());
    }
    SetProgress(1.0f);
}

// Opens the archive at once and leaves the rest to the preload queue. On failure it logs the
// error, releases the operation and returns null, so a returned operation has always been queued.
AssetBundleLoadFromAsyncOperation* AssetBundleLoadFromFile(const char* path, uint32_t crc, uint64_t offset)
{
    AssetBundleLoadFromAsyncOperation* operation = CreateAsyncOperation<AssetBundleLoadFromAsyncOperation>(kMemDefault);
    operation->SetName(path);
    operation->SetExpectedCRC(crc);
    const int32_t opened = operation->OpenArchive(path, offset);
    if (opened != 0)
    {
        // A checksum failure has already set its own error. Other failures get the general one,
        // including result 1, an archive that cannot be used in place.
        if (operation->GetErrorCode() == 0)
            operation->SetError(kAssetBundleNotABundle);
        ErrorString(operation->GetError().c_str());
        operation->Release();
        return nullptr;
    }
    PreloadManagerQueueOperation(*GetPreloadManager(), *operation);
    return operation;
}

// ---- Unloading ----

void AssetBundleUnload(AssetBundle* bundle, bool destroyObjects)
{
    if (!bundle)
        return;
    // Done first, so that lookups in the registry no longer find the bundle while it is taken
    // apart.
    AssetBundleManagerUnregisterBundle(bundle);
    ArchiveStorageReader* reader = bundle->m_ArchiveReader;
    // The reader is cleared by the first unload, so a second call on the same object ends here
    // with an error.
    if (!reader)
    {
        ErrorString("Resource file has already been unloaded.");
        return;
    }
    // The bundle object may be one of its file's objects and go with them: nothing of it is read after this.
    const int32_t bundleID = bundle->GetInstanceID();
    const CoreString dataPath = bundle->m_DataPath;
    const bool cached = bundle->m_DataPathIsCached;
    bundle->m_ArchiveReader = nullptr;
    bundle = nullptr;
    // Refers to memory of the reader, which is why the reader is released only after the last use
    // of the nodes.
    const dynamic_array<ArchiveNode>& nodes = reader->GetNodes();
    const CoreString folder = AssetBundleArchivePath(nodes.empty() ? "" : nodes[0].path.c_str());
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    bool (*closeUploadFile)(const CoreString&) = GetPreloadManagerServices().closeUploadFile;
    dynamic_array<CoreString> serialized(kMemTempAlloc);
    for (const ArchiveNode& node : nodes)
    {
        const CoreString path = folder + node.path; // as the loader named it
        if ((node.flags & kNodeFlagSerializedFile) && manager)
        {
            serialized.push_back(path);
            if (destroyObjects)
            {
                dynamic_array<int32_t> loaded(kMemTempAlloc);
                manager->GetLoadedInstanceIDsOfFile(path.c_str(), loaded);
                // Held over both loops, so that the objects looked up by identifier cannot
                // disappear between the lookup and their destruction.
                Mutex::AutoLock lock(GetObjectRegistryLock());
                // Components added at run time are not the file's: they go first.
                for (int32_t id : loaded)
                    if (GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id)))
                        for (size_t i = go->GetComponentCount(); i-- > 0;)
                            if (Component* component = go->GetComponentAtIndex(i); component && !component->IsPersistent())
                            {
                                // Components are visited from last to first, so removing one does
                                // not shift those still to come.
                                go->RemoveComponentAtIndex(i);
                                DestroyObjectAndFreeNotPersistent(component);
                            }
                // Looked up again by identifier, because destroying one object may already have
                // taken others in the list with it.
                for (int32_t id : loaded)
                    if (Object* object = FindRegisteredObject(id))
                        DestroyObjectAndFreeUnlocked(object);
            }
            // Objects that stay live on without the file; its identifiers go once the bundle object is gone.
            manager->UnloadStream(path.c_str(), true);
        }
        // Every file, streamed texture data included: its pending uploads end with the file, before the
        // next file of the archive is taken down.
        if (closeUploadFile)
            closeUploadFile(path);
    }
    // Works by identifier because the object may already be gone with the file's objects. If
    // objects were to be kept, this is where the bundle object itself is destroyed.
    DestroyObjectByInstanceID(bundleID);
    if (manager)
        for (const CoreString& path : serialized)
            manager->ForgetPath(path.c_str());
    // The order matters: the streams are closed by now, then the archive is unmounted, the reader
    // released, and last the data folder it may have read from is given up.
    GetAssetBundleFileSystem()->RemoveArchive(reader);
    reader->Release();
    ReleaseDataPath(dataPath, cached);
}
