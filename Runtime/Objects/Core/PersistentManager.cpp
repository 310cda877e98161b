/*
 * Publishes one process-wide manager through an atomic pointer and forwards free-function calls to
 * it. Each forwarder loads the pointer once into a local, so the null test and the call use the
 * same manager even if another thread installs a new one in between. The pointer keeps nothing
 * alive: whoever removes a manager must make sure no call or load lock is still using it before
 * destroying it.
 */
#include "Runtime/Objects/Core/PersistentManager.h"

#include <atomic>

namespace
{
std::atomic<PersistentManager*> s_PersistentManager{nullptr};
std::atomic<uint32_t> s_PersistentManagerGeneration{0};
}

PersistentManager* GetPersistentManager() { return s_PersistentManager.load(std::memory_order_acquire); }
void SetPersistentManager(PersistentManager* manager)
{
    s_PersistentManager.store(manager, std::memory_order_release);
    // Bumped after the pointer is stored, so a thread that sees the new generation also sees that
    // pointer or a later one.
    s_PersistentManagerGeneration.fetch_add(1, std::memory_order_acq_rel);
}
uint32_t GetPersistentManagerGeneration() { return s_PersistentManagerGeneration.load(std::memory_order_acquire); }

int32_t PersistentManagerGetInstanceID(const char* path, int64_t localIdentifierInFile)
{
    PersistentManager* pm = GetPersistentManager();
    return pm ? pm->GetInstanceID(path, localIdentifierInFile) : 0;
}

SerializedObjectRef PersistentManagerInstanceIDToRef(int32_t instanceID)
{
    PersistentManager* pm = GetPersistentManager();
    // ID 0 is answered here as the empty reference and never reaches the manager.
    if (pm == nullptr || instanceID == 0)
        return SerializedObjectRef();
    return pm->InstanceIDToRef(instanceID);
}

int32_t PersistentManagerRefToInstanceID(int32_t fileIndex, int64_t localIdentifierInFile)
{
    PersistentManager* pm = GetPersistentManager();
    if (pm == nullptr || localIdentifierInFile == 0)
        return 0;
    return pm->RefToInstanceID(fileIndex, localIdentifierInFile);
}

void PersistentManagerMakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode mode)
{
    if (PersistentManager* pm = GetPersistentManager())
        pm->MakeObjectUnpersistent(instanceID, mode);
}

Object* PersistentManagerLoadObjectDirect(int32_t instanceID)
{
    PersistentManager* pm = GetPersistentManager();
    return pm ? pm->LoadObjectDirect(instanceID) : nullptr;
}

Object* PersistentManagerReadObject(int32_t instanceID)
{
    PersistentManager* pm = GetPersistentManager();
    return pm ? pm->ReadObject(instanceID) : nullptr;
}

Object* PersistentManagerFindLoadingObject(int32_t instanceID)
{
    PersistentManager* pm = GetPersistentManager();
    return pm ? pm->FindLoadingObject(instanceID) : nullptr;
}

bool PersistentManagerIsObjectAvailable(int32_t instanceID)
{
    PersistentManager* pm = GetPersistentManager();
    return pm ? pm->IsObjectAvailable(instanceID) : false;
}

const Type* PersistentManagerGetClassOfInstanceID(int32_t instanceID)
{
    PersistentManager* pm = GetPersistentManager();
    return pm ? pm->GetClassOfInstanceID(instanceID) : nullptr;
}

void PersistentManagerLoadObjects(const int32_t* instanceIDs, int32_t count)
{
    if (PersistentManager* pm = GetPersistentManager())
        pm->LoadObjects(instanceIDs, count);
}

// The manager is remembered at construction, so the destructor unlocks the one that was locked
// even if another has been installed meanwhile.
PersistentManagerLoadLock::PersistentManagerLoadLock() : m_Manager(GetPersistentManager())
{
    if (m_Manager)
        m_Manager->LockLoad();
}

PersistentManagerLoadLock::~PersistentManagerLoadLock()
{
    if (m_Manager)
        m_Manager->UnlockLoad();
}

bool PersistentManagerLoadFileCompletely(const char* path)
{
    PersistentManager* pm = GetPersistentManager();
    // With no manager the answer is true, because true means failure here, unlike in
    // IsObjectAvailable.
    return pm ? pm->LoadFileCompletely(path) : true;
}
