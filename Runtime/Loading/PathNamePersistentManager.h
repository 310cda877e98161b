#pragma once
// The persistent manager: every object that lives in a serialized file gets a positive instance ID; the
// manager keeps the two-way map between those IDs and (file, local identifier) pairs, knows every file
// ("stream") by its path name, opens and closes the files, loads objects on demand and hands loaded
// objects to the main thread.
//
// Locks, always taken in this order: the load lock (path, stream and file tables, the remapper, every
// object read), the activation lock (objects read but not yet integrated), the object registry's lock.
// All three are recursive, so code woken during integration may dereference further stored objects.
#include <cstdint>
#include <map>
#include <set>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"

#include <sparsehash/dense_hash_set>

class AwakeQueue;
class SerializedFileWriter;

struct SerializedObjectIdentifier
{
    int32_t fileIndex = -1;
    int64_t localIdentifier = 0;

    bool operator<(const SerializedObjectIdentifier& o) const
    {
        return fileIndex != o.fileIndex ? fileIndex < o.fileIndex : localIdentifier < o.localIdentifier;
    }
    bool operator==(const SerializedObjectIdentifier& o) const { return fileIndex == o.fileIndex && localIdentifier == o.localIdentifier; }
};

// Progress of a batch load; each callback is called with every object the batch loads.
struct LoadProgress
{
    typedef void (*Callback)(Object* object, void* userData);
    float* progress = nullptr;
    float scale = 1.0f;
    float total = 0.0f;
    float done = 0.0f;
    dynamic_array<std::pair<Callback, void*>> callbacks{kMemTempAlloc};
};

// Maps stored-object identifiers to instance IDs and back. A preallocation window gives a whole file's
// objects consecutive-by-two IDs from a base without any entry.
//
// Both directions are flat arrays searched by binary search: per file its identifiers in local-identifier
// order, and one array of every mapped ID in ascending order (IDs are handed out ascending, so they are
// appended). A whole file maps in one merge, and a forgotten identity leaves a hole in place (ID 0 in the
// file's array, file -1 in the ID array) rather than moving the rest; holes in the ID array are squeezed out
// once they are the majority.
class InstanceIDRemapper
{
public:
    InstanceIDRemapper();
    // File index -1 gives 0. New identifiers get the next ID when create is set, else 0.
    int32_t GetOrCreateInstanceID(const SerializedObjectIdentifier& identifier, bool create = true);
    // The same for count local identifiers of one file, in their order (a repeated one gets its first's ID).
    void GetOrCreateInstanceIDs(int32_t fileIndex, const int64_t* localIdentifiers, int32_t* instanceIDs, size_t count);
    bool InstanceIDToIdentifier(int32_t instanceID, SerializedObjectIdentifier& out) const;
    bool IsKnown(int32_t instanceID) const
    {
        SerializedObjectIdentifier unused;
        return InstanceIDToIdentifier(instanceID, unused);
    }
    void Forget(int32_t instanceID);
    void ForgetFile(int32_t fileIndex);
    // Adds the instance IDs of the file's identifiers in identifier order.
    void CollectInstanceIDsOfFile(int32_t fileIndex, dynamic_array<int32_t>& out) const;

    int32_t GetHighestInstanceID() const { return m_HighestInstanceID; }
    void SetHighestInstanceID(int32_t value) { m_HighestInstanceID = value; }
    void OpenWindow(int32_t base, int32_t end, int32_t fileIndex)
    {
        m_WindowBase = base;
        m_WindowEnd = end;
        m_WindowFile = fileIndex;
    }
    void CloseWindow() { OpenWindow(0, 0, -1); }

private:
    struct LocalEntry
    {
        int64_t localIdentifier;
        // 0: forgotten, the slot waits to be mapped again.
        int32_t instanceID;
    };
    struct InstanceEntry
    {
        int32_t instanceID;
        // -1: forgotten.
        int32_t fileIndex;
        int64_t localIdentifier;
    };
    typedef dynamic_array<LocalEntry> FileEntries;

    FileEntries& EntriesOfFile(int32_t fileIndex);
    // Index of the first entry not less than the key.
    static size_t FindLocal(const FileEntries& entries, int64_t localIdentifier);
    size_t FindInstance(int32_t instanceID) const;
    int32_t AddInstance(int32_t fileIndex, int64_t localIdentifier);
    void ForgetInstanceAt(size_t index);
    void SqueezeForgotten();

    dynamic_array<FileEntries> m_Files;
    dynamic_array<InstanceEntry> m_Instances;
    size_t m_ForgottenInstances;
    int32_t m_HighestInstanceID;
    int32_t m_WindowBase;
    int32_t m_WindowEnd;
    int32_t m_WindowFile;
};

// An object read (or about to be read) but not yet integrated. The entry is its own bucket, keyed by its
// instance identifier: packed to 16 bytes, four to a cache line, so growing the table fills and copies half
// the bytes a separate key would cost. The table hands out const entries; the key never changes in place.
struct __attribute__((packed, aligned(4))) PersistentActivationEntry
{
    int32_t instanceID;
    mutable Object* object;
    // Fields read and the after-read step run.
    mutable bool loaded;
    // A read was scheduled or done; preallocated objects wait without one.
    mutable bool readRequested;
};
static_assert(sizeof(PersistentActivationEntry) == 16, "activation buckets are 16 bytes");

struct PersistentActivationEntryKey
{
    size_t operator()(const PersistentActivationEntry& entry) const { return IntegerHashFunctor()(entry.instanceID); }
    bool operator()(const PersistentActivationEntry& a, const PersistentActivationEntry& b) const { return a.instanceID == b.instanceID; }
};

class PathNamePersistentManager : public PersistentManager
{
public:
    PathNamePersistentManager();
    ~PathNamePersistentManager() override;
    PathNamePersistentManager(const PathNamePersistentManager&) = delete;
    PathNamePersistentManager& operator=(const PathNamePersistentManager&) = delete;

    // The object model's interface.
    int32_t GetInstanceID(const char* path, int64_t localIdentifierInFile) override;
    SerializedObjectRef InstanceIDToRef(int32_t instanceID) override { return InstanceIDToLocalRef(instanceID); }
    int32_t RefToInstanceID(int32_t localFileIdentifier, int64_t localIdentifier) override
    {
        return LocalRefToInstanceID(m_ActiveReadFileIndex, localFileIdentifier, localIdentifier);
    }
    void MakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode mode) override;
    Object* LoadObjectDirect(int32_t instanceID) override;
    Object* ReadObject(int32_t instanceID) override { return PreallocateObject(instanceID); }
    Object* FindLoadingObject(int32_t instanceID) override { return FindLoadedObject(instanceID); }
    bool IsObjectAvailable(int32_t instanceID) override;
    const Type* GetClassOfInstanceID(int32_t instanceID) override { return GetTypeOfInstanceID(instanceID); }
    // On the main thread with no loading thread: the batch is loaded and integrated at once.
    void LoadObjects(const int32_t* instanceIDs, int32_t count) override;
    bool LoadFileCompletely(const char* path) override { return LoadFileCompletelyAndIntegrate(path) != 0; }

    // Files of the data folder are named relative to it ("level0", "sharedassets0.assets"), the way
    // serialized files name each other; a path inside the folder is entered under that relative name, so
    // both spellings are one file.
    void SetDataFolder(const char* folder);
    const CoreString& GetDataFolder() const { return m_DataFolder; }

    // Path table.
    virtual int32_t FindOrInsertFileIdentifier(const SerializedExternal& reference, bool create);
    virtual int32_t FindOrInsertPathName(const char* pathName, bool create);
    virtual CoreString PathNameOfFileIndex(int32_t index);
    virtual SerializedExternal FileIdentifierOfFileIndex(int32_t index);

    // Streams.
    SerializedFile* OpenStream(int32_t fileIndex);
    bool LoadStream(const char* pathName, const char* filePath, uint32_t options, uint32_t startOffset, int64_t sizeLimit);
    void UnloadStream(const char* path, bool freeDestroyed);
    void UnloadUnusedStreams();
    bool IsStreamLoaded(const char* path);
    bool IsStreamLoadedExplicitly(const char* path);
    SerializedFile* GetSerializedFile(const char* path);
    void SetPathRemap(const char* path, const char* replacement);
    CoreString GetLoadErrorMessage(const char* path);
    int32_t GetLoadError(const char* path);
    size_t GetOpenStreamCount();

    // Identifiers.
    int32_t LocalRefToInstanceID(int32_t readingFileIndex, int32_t localFileIdentifier, int64_t localIdentifier);
    SerializedObjectRef InstanceIDToLocalRef(int32_t instanceID);
    bool InstanceIDToIdentifier(int32_t instanceID, SerializedObjectIdentifier& out);
    const Type* GetTypeOfInstanceID(int32_t instanceID);
    const Type* GetTypeOfLocalID(const char* path, int64_t localIdentifier);
    void GetTypesOfInstanceIDs(const int32_t* instanceIDs, size_t count, dynamic_array<const Type*>& out);
    void GetLocalIDsOfFile(const char* path, dynamic_array<int64_t>& out, dynamic_array<const Type*>* types = nullptr);
    // Sorted, without duplicates.
    void GetLoadedInstanceIDsOfFile(const char* path, dynamic_array<int32_t>& inOut);
    bool ForgetIdentifiersOfFile(const char* path);
    // The file leaves the manager: its stream closes if it is open and its identifiers are forgotten, under
    // one hold of the load lock so that no load reopens it in between. False for an unknown path.
    bool ForgetPath(const char* path);
    InstanceIDRemapper& GetRemapper() { return m_Remapper; }

    void LockLoad() override { m_LoadLock.Lock(); }
    void UnlockLoad() override { m_LoadLock.Unlock(); }
    int32_t GetActiveReadFileIndex() const { return m_ActiveReadFileIndex; }

    // Writing: references written while a file is active resolve against it; a target in another file
    // becomes one of the writer's externals. References to IDs the manager does not know are written as
    // (0, 0) and collected, so the writer's owner can refuse them.
    void BeginWritingFile(const char* pathName, SerializedFileWriter& writer);
    void EndWritingFile();
    const dynamic_array<int32_t>& GetUnresolvedWrites() const { return m_UnresolvedWrites; }
    const dynamic_array<SerializedObjectIdentifier>& GetWrittenReferences() const { return m_WrittenReferences; }

    // Loading.
    Object* ProduceObject(SerializedFile& file, int32_t fileIndex, int64_t localIdentifier, int32_t instanceID);
    // Caller holds the load lock.
    Object* LoadObject(int32_t instanceID, const SerializedObjectIdentifier& identifier, SerializedFile* file, bool persistent);
    void CompletePendingReads();
    Object* PreallocateObject(int32_t instanceID);
    void LoadObjects(const int32_t* instanceIDs, int32_t count, LoadProgress& progress, bool sort);
    // 0 on success, 1 when the file cannot be opened. count -1 loads every object of the file.
    int32_t LoadFileCompletely(const char* path, const int64_t* localIDs, int32_t* instanceIDs, int32_t count, bool preallocate,
        LoadProgress& progress, dynamic_array<int32_t>* loadedInstanceIDs = nullptr);
    int32_t LoadFileCompletelyAndIntegrate(const char* path);
    // Caller holds the activation lock; it is released on return.
    Object* IntegrateObject(int32_t instanceID);
    // Caller holds the load lock.
    void IntegrateAllPending();
    // Appends every pending instance ID, awake-queue order.
    void CollectPendingInstanceIDs(dynamic_array<int32_t>& out);
    // Main thread: integrates one pending object unless the loading thread holds the activation lock.
    Object* TryIntegrateObject(int32_t instanceID, bool& wouldBlock);
    void TakeIntoAwakeQueue(const int32_t* instanceIDs, size_t count, AwakeQueue& queue);
    bool ReloadFromDisk(Object& object);
    Object* FindLoadedObject(int32_t instanceID);
    size_t GetPendingCount();
    size_t GetActivationBucketCount();

private:
    struct StreamRecord
    {
        SerializedFile* file = nullptr;
        dynamic_array<int64_t>* destroyed = nullptr;
        int32_t loadError = 0;
        // Sorted (local file identifier, file index) and (file index, local file identifier) pairs.
        dynamic_array<std::pair<int32_t, int32_t>> localToFile{kMemManager};
        dynamic_array<std::pair<int32_t, int32_t>> fileToLocal{kMemManager};
    };
    typedef google::dense_hash_set<PersistentActivationEntry, PersistentActivationEntryKey, PersistentActivationEntryKey,
        LabelledAllocator<PersistentActivationEntry, kMemManager>>
        ActivationTable;
    ActivationTable::iterator FindActivationEntry(int32_t instanceID) const
    {
        return m_Activation.find(PersistentActivationEntry{instanceID, nullptr, false, false});
    }

    StreamRecord& Stream(int32_t index) { return *m_Streams[index]; }
    void CloseStream(int32_t index, bool freeDestroyed);
    void RegisterExternals(int32_t index);
    bool IsDestroyed(int32_t index, int64_t localIdentifier);
    // The file holding the stored object of an identifier, when the object is present and not destroyed.
    SerializedFile* FindObjectFile(const SerializedObjectIdentifier& identifier);
    void ClearActivationTable();
    void EraseActivationEntry(ActivationTable::iterator entry);
    typedef PersistentActivationEntry ActivationEntry;
    // Answers a copy taken under the activation lock: the main thread erases integrated entries without the
    // load lock, so a pointer into the table is not safe to read once the lock is released.
    bool CreateEntry(int32_t instanceID, const SerializedObjectIdentifier& identifier, SerializedFile& file, bool readRequested,
        ActivationEntry& out);
    CoreString ResolveFilePath(const CoreString& pathName);
    static CoreString Lowercase(const char* text);

    // The name a path is entered under (relative to the data folder when inside it).
    const char* CanonicalPathName(const char* pathName) const;

    CoreString m_DataFolder;
    dynamic_array<CoreString> m_PathNames;
    std::map<CoreString, int32_t, std::less<CoreString>, LabelledAllocator<std::pair<const CoreString, int32_t>, kMemManager>> m_PathIndex;
    dynamic_array<StreamRecord*> m_Streams;
    dynamic_array<std::pair<CoreString, CoreString>> m_PathRemap;
    std::set<CoreString, std::less<CoreString>, LabelledAllocator<CoreString, kMemManager>> m_ExplicitlyLoaded;
    // Serialization memory, destroyed after the streams close and before the tables.
    InstanceIDRemapper& m_Remapper;
    ActivationTable m_Activation;
    int32_t m_ActiveReadFileIndex;
    int32_t m_ActiveWriteFileIndex;
    SerializedFileWriter* m_Writer;
    dynamic_array<std::pair<int32_t, int32_t>> m_WriteFileToLocal;
    dynamic_array<int32_t> m_UnresolvedWrites;
    dynamic_array<SerializedObjectIdentifier> m_WrittenReferences;
    Mutex m_LoadLock;
    Mutex m_ActivationLock;
    Mutex m_SetLock;
};

// Reads the stored object's fields into object (stream reader when the stored layout matches the running
// code's, converting reader otherwise) and reports a read whose size differs from the stored one.
// Mode 1 (the only one used) reads on behalf of the loading thread.
void SerializedFileReadObject(SerializedFile& file, int64_t localIdentifier, int32_t mode, bool persistent, TypeTree** storedTree,
    bool* converted, Object& object);

// Binds a loaded behaviour to its script (the script's instance ID even when the script object is not
// loaded, with script null then); installed by the scripting layer.
typedef void (*LoadedBehaviourScriptFunction)(Object* behaviour, int32_t scriptInstanceID, Object* script);
void SetLoadedBehaviourScriptFunction(LoadedBehaviourScriptFunction function);
// The class name of the loaded script a behaviour refers to; false when its script is unknown or not
// loaded (the layout-mismatch report names the script through it). Installed by the scripting layer.
typedef bool (*BehaviourScriptClassNameFunction)(Object& behaviour, CoreString& className);
void SetBehaviourScriptClassNameFunction(BehaviourScriptClassNameFunction function);

// The process-wide manager as this layer's type (null until created).
PathNamePersistentManager* GetPathNamePersistentManager();
// Creates the manager, installs it as the object model's persistent manager and makes the serialized
// files ask the type registry about classes. Destroying closes every stream.
PathNamePersistentManager* CreatePathNamePersistentManager();
void DestroyPathNamePersistentManager();

// The pair engine start-up calls to create the manager for a data folder and to destroy it.
struct PersistentManagerFactory;
const PersistentManagerFactory* GetPathNamePersistentManagerFactory();
// Makes a built-in file name resolve to a path (an empty path removes the mapping); without the path-name
// manager nothing is opened by name, so the call does nothing.
void PathNamePersistentManagerRemapPath(const char* name, const char* path);
