#pragma once
// The engine object base, instance IDs and the process-wide object registry.
//
// Every object is produced through its type's factory, lives in the registry under its instance ID and
// is destroyed through DestroyObjectAndFree (or a variant), which frees it with the label kept in its
// flags word. Run-time IDs are even negatives from a shared counter; positive IDs belong to file objects
// and come from the persistent manager.
#include <atomic>
#include <cstdint>
#include <new>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Core/Type.h"

class Mutex;
class Object;

enum AwakeFromLoadMode : int32_t
{
    kDefaultAwakeFromLoad = 0,
    kDidLoadFromDisk = 1,
    kInstantiateOrCreateFromCodeAwakeFromLoad = 2,
    kDidLoadThreaded = 3,
    kAwakeFromLoadQueue = 4,
    kActivateAwakeFromLoad = 8,
    // Serialized fields were written in place (animation, field setters); apply what differs.
    kFieldsChangedAwakeFromLoad = 16,
};

enum ObjectEventCode : int32_t
{
    kRendererBecameVisibleEvent = 0,
    kRendererBecameInvisibleEvent = 1,
    kWillDestroyEvent = 2,
    kAnimatorEvent = 3,
};

enum ObjectModeFlags : uint32_t
{
    kDisallowImmediateDestruction = 1u << 0,
    kAwakeFromLoadInProgress = 1u << 2,
};

typedef void (*ObjectEventCallback)(void* userData, Object* sender, int32_t eventCode);

struct ObjectEventEntry
{
    void* userData;
    ObjectEventEntry* next;
    ObjectEventCallback callback;
    std::atomic<int32_t> refCount;
};

// Managed mirror of an object; the managed runtime fills it through SetCachedScriptingObject.
struct ScriptingObjectHandle
{
    enum Kind : int32_t
    {
        kNone = 0,
        kWeak = 1,
        kStrong = 2,
    };
    int64_t handle = -1;
    Kind kind = kNone;
    void* cachedObject = nullptr;

    bool IsNone() const { return handle == -1 && kind == kNone; }
};

// Managed-runtime operations behind the scripting-object handle; installed by the scripting bridge.
struct ScriptingObjectHandleOps
{
    int64_t (*newStrongHandle)(void* managedObject);
    void* (*getHandleTarget)(int64_t handle);
    void (*clearNativePointer)(void* managedObject);
    void (*releaseHandle)(int64_t handle);
};
void SetScriptingObjectHandleOps(const ScriptingObjectHandleOps* ops);

class Object
{
public:
    // Flags word layout.
    enum : uint32_t
    {
        kMemLabelBits = 11,
        kMemLabelMask = (1u << kMemLabelBits) - 1,
        kHideFlagsShift = 13,
        kHideFlagsMask = 0x7Fu << kHideFlagsShift,
        kPersistentBit = 1u << 20,
        kTypeIndexShift = 21,
        kTypeIndexBits = 11,
        kTypeIndexUnassignedInFlags = (1u << kTypeIndexBits) - 1,
    };

    Object(MemoryLabel label, ObjectCreationMode mode);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual void ReleaseBeforeDestroy() {}
    virtual void AwakeFromLoad(AwakeFromLoadMode) {}
    virtual void AwakeFromLoadThreaded() {}
    virtual void CheckConsistency() {}
    virtual void Reset() {}
    virtual void SmartReset() {}
    virtual bool ManagesOwnScriptingObject() const { return false; }
    virtual const Type* GetType() const;
    virtual const char* GetName() const { return ""; }
    virtual void SetName(const char*) {}
    virtual bool IsWithoutReferenceScan() const { return false; }
    virtual void SetHideFlags(uint32_t hideFlags);
    virtual int64_t GetRuntimeMemorySize() const { return 0; }
    virtual void SetCachedScriptingObject(void* managedObject);
    virtual bool HasInstanceDependentLayout() const { return false; }

    // Object itself stores no fields.
    template<class TransferFunction>
    void Transfer(TransferFunction&) {}

    static const Type* GetTypeStatic();
    static const char* GetClassNameStatic() { return "Object"; }

    int32_t GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(int32_t id) { m_InstanceID = id; }
    uint32_t GetFlags() const { return m_Flags; }
    MemoryLabel GetMemoryLabel() const { return static_cast<MemoryLabel>(m_Flags & kMemLabelMask); }
    uint32_t GetHideFlags() const { return (m_Flags & kHideFlagsMask) >> kHideFlagsShift; }
    bool IsPersistent() const { return (m_Flags & kPersistentBit) != 0; }
    void SetIsPersistent(bool persistent) { m_Flags = persistent ? (m_Flags | kPersistentBit) : (m_Flags & ~kPersistentBit); }
    uint32_t GetRuntimeTypeIndex() const { return m_Flags >> kTypeIndexShift; }
    void UpdateRuntimeTypeIndex();

    template<class T>
    bool Is() const { return IsDerivedFromTypeIndex(GetRuntimeTypeIndex(), T::GetTypeStatic()); }
    bool IsDerivedFrom(const Type* base) const { return IsDerivedFromTypeIndex(GetRuntimeTypeIndex(), base); }
    const char* GetClassName() const { return GetType()->name; }

    ObjectEventEntry*& GetEventListHead() { return m_EventList; }
    ScriptingObjectHandle& GetScriptingObjectHandle() { return m_ScriptingObject; }

private:
    int32_t m_InstanceID;
    uint32_t m_Flags;
    ObjectEventEntry* m_EventList;
    ScriptingObjectHandle m_ScriptingObject;
};

// Downcast that checks the runtime type; null for null or an unrelated object.
template<class T>
T* dynamic_object_cast(Object* object)
{
    return object && object->Is<T>() ? static_cast<T*>(object) : nullptr;
}

// Factory used by every concrete class's type record.
template<class T>
Object* ProduceObjectOfClass(MemoryLabel label, ObjectCreationMode mode)
{
    void* memory = AllocateWithLabel(sizeof(T), alignof(T) > 16 ? alignof(T) : 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    return memory ? new (memory) T(label, mode) : nullptr;
}

// Declares the type plumbing of a class; goes first in the class body.
#define ORVIX_DECLARE_OBJECT(ClassName, BaseClassName) \
public: \
    typedef BaseClassName Super; \
    static const Type* GetTypeStatic() { return &g_TypeRecord_##ClassName; } \
    static const char* GetClassNameStatic() { return #ClassName; } \
    const Type* GetType() const override { return &g_TypeRecord_##ClassName; } \
    ClassName(MemoryLabel label, ObjectCreationMode mode);

// Instance IDs.
int32_t GenerateInstanceID();

// Registration. All but the *Unlocked forms take the registry lock.
Object* ObjectAssignInstanceIDAndRegister(Object* object);
Object* ObjectAssignInstanceIDAndRegisterUnlocked(Object* object);
void ObjectRegisterInstance(Object* object);
void ObjectRegisterInstanceUnlocked(Object* object);
Object* ObjectProduce(const Type* requiredBase, const Type* type, int32_t instanceID, MemoryLabel label, ObjectCreationMode mode);
void ObjectSetPersistent(Object* object, bool persistent);
inline MemoryLabel ObjectGetMemoryLabel(const Object* object) { return object->GetMemoryLabel(); }
Mutex& GetObjectRegistryLock();

template<class T>
T* ObjectProduce(MemoryLabel label = kMemBaseObject, ObjectCreationMode mode = kCreateObjectDefault)
{
    return static_cast<T*>(ObjectProduce(T::GetTypeStatic(), T::GetTypeStatic(), 0, label, mode));
}

// Look-up.
Object* PPtrGetObject(const int32_t& instanceID);
Object* FindOrLoadObjectByInstanceID(int32_t instanceID);
Object* FindObjectOrLoadingObjectByInstanceID(int32_t instanceID, uint32_t flags);
// Registry only, never loads; under the registry lock.
Object* FindRegisteredObject(int32_t instanceID);
// Counts removals from the registry (its teardown included). While it stands still, an ID that resolved to an
// object still resolves to it (an entry is never replaced), so a hot caller may keep the answer.
extern std::atomic<uint64_t> g_ObjectRegistryRemovals;
inline uint64_t ObjectRegistryRemovalCount() { return g_ObjectRegistryRemovals.load(std::memory_order_acquire); }
bool IsObjectAvailable(int32_t instanceID);
void ClearInstanceIDsAlreadyLoaded(int32_t* instanceIDs, int32_t count);
void CollectObjectsOfType(const Type* type, dynamic_array<Object*>& out, bool sortByInstanceID);
void CollectInstanceIDsOfType(const Type* type, dynamic_array<int32_t>& out, bool sortByInstanceID);
size_t GetRegisteredObjectCount();
size_t GetObjectRegistryBucketCount();
struct SerializedObjectRef;
SerializedObjectRef InstanceIDToSerializedRef(int32_t instanceID);
int32_t SerializedRefToInstanceID(int32_t fileIndex, int64_t localIdentifierInFile);

// Destruction.
void DestroyObjectAndFree(Object* object);
void DestroyObjectAndFreeNotPersistent(Object* object);
void DestroyObjectAndFreeUnlocked(Object* object);
void DestroyObjectByInstanceID(int32_t instanceID);
void ObjectUnregisterForDestroy(Object* object);
void ObjectDestroyNoRegistry(Object* object);
// Whether the object's destructor may run off the main thread (batched background deletion).
bool ObjectCanDestroyOffMainThread(const Object* object);

// Event listeners.
void ObjectEventListAdd(ObjectEventEntry*& head, ObjectEventCallback callback, void* userData);
void ObjectEventListRemove(ObjectEventEntry*& head, ObjectEventCallback callback, void* userData);
bool ObjectEventListHas(ObjectEventEntry* head, ObjectEventCallback callback, void* userData);
void ObjectInvokeEvent(Object* object, int32_t eventCode);

// Process-wide object mode word.
uint32_t GetObjectModeFlags();
uint32_t SwapObjectModeFlags(uint32_t flags);

// Runtime initialisation and clean-up of the object model's core: event pool, type registry, object
// registry, the Object type record and the common-strings registry.
void ObjectRuntimeInitialize();
void ObjectRuntimeCleanup();

extern Type g_TypeRecord_Object;
#include "Runtime/Objects/Core/ClassTypes.h"
