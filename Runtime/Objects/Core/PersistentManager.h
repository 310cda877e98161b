#pragma once
// What the object model asks of the persistent manager: the mapping between positive instance IDs and
// (file, local identifier) pairs, and loading objects on demand. The serialization layer's path-name
// persistent manager implements this interface and installs itself with SetPersistentManager when the
// engine creates it; until one is installed no file object exists, so positive IDs resolve to nothing.
#include <cstdint>

class Object;
struct Type;
class CoreString;

struct SerializedObjectRef
{
    int32_t fileIndex = 0;
    int64_t localIdentifierInFile = 0;
};

enum PersistentManagerUnpersistMode : int32_t
{
    kUnpersistKeepInFile = 0,
    kUnpersistObjectDestroyed = 1,
};

class PersistentManager
{
public:
    virtual ~PersistentManager() = default;

    // Stable instance ID of (file path, local identifier), assigned on first request.
    virtual int32_t GetInstanceID(const char* path, int64_t localIdentifierInFile) = 0;
    // (0, 0) for ID 0 or an unmapped ID.
    virtual SerializedObjectRef InstanceIDToRef(int32_t instanceID) = 0;
    // Local identifier 0 gives 0; a non-zero file index refers to the current file's external list.
    virtual int32_t RefToInstanceID(int32_t fileIndex, int64_t localIdentifierInFile) = 0;
    virtual void MakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode mode) = 0;
    // The live object or the object loaded from its file; null when it cannot be loaded or the manager
    // is already loading (it reports that itself).
    virtual Object* LoadObjectDirect(int32_t instanceID) = 0;
    // The loading thread's look-up: registry, objects being loaded, else produce and read.
    virtual Object* ReadObject(int32_t instanceID) = 0;
    virtual Object* FindLoadingObject(int32_t instanceID) = 0;
    virtual bool IsObjectAvailable(int32_t instanceID) = 0;
    virtual const Type* GetClassOfInstanceID(int32_t instanceID) = 0;
    virtual void LoadObjects(const int32_t* instanceIDs, int32_t count) = 0;
    // False on success, true when the file cannot be used.
    virtual bool LoadFileCompletely(const char* path) = 0;
    // The lock under which objects are read and the mapping changes (recursive). Loading takes the object
    // registry's lock inside it, so whoever needs both takes this one first.
    virtual void LockLoad() = 0;
    virtual void UnlockLoad() = 0;
};

// Holds the installed manager's load lock for its scope; nothing while none is installed.
class PersistentManagerLoadLock
{
public:
    PersistentManagerLoadLock();
    ~PersistentManagerLoadLock();
    PersistentManagerLoadLock(const PersistentManagerLoadLock&) = delete;
    PersistentManagerLoadLock& operator=(const PersistentManagerLoadLock&) = delete;

private:
    PersistentManager* m_Manager;
};

// The installed persistent manager, or null.
PersistentManager* GetPersistentManager();
// Installs (or, with null, removes) the process-wide persistent manager. The caller keeps ownership.
void SetPersistentManager(PersistentManager* manager);
// Changes whenever a manager is installed or removed: instance IDs asked of an earlier manager mean nothing
// to the next one, so whoever keeps them asks again when this moves.
uint32_t GetPersistentManagerGeneration();

// Forwarders that answer "no such object" while no manager is installed.
int32_t PersistentManagerGetInstanceID(const char* path, int64_t localIdentifierInFile);
SerializedObjectRef PersistentManagerInstanceIDToRef(int32_t instanceID);
int32_t PersistentManagerRefToInstanceID(int32_t fileIndex, int64_t localIdentifierInFile);
void PersistentManagerMakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode mode);
Object* PersistentManagerLoadObjectDirect(int32_t instanceID);
Object* PersistentManagerReadObject(int32_t instanceID);
Object* PersistentManagerFindLoadingObject(int32_t instanceID);
bool PersistentManagerIsObjectAvailable(int32_t instanceID);
const Type* PersistentManagerGetClassOfInstanceID(int32_t instanceID);
void PersistentManagerLoadObjects(const int32_t* instanceIDs, int32_t count);
bool PersistentManagerLoadFileCompletely(const char* path);

// How start-up makes the process's persistent manager and shutdown destroys it: the data folder's
// serialized files, or the built-in in-memory managers.
struct PersistentManagerFactory
{
    void (*create)(const char* dataFolder);
    void (*destroy)();
};
