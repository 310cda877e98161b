/*
 * Stands in for the file-backed manager so that registry code can be tested without files.
 * Constructing it installs it and destroying it removes it, so a test gets one simply by declaring
 * a local. AddFileObject fills the table, a load produces an object of the stored type under the
 * requested identifier, and unpersisting drops the entry again. The public vectors record requests
 * in call order, including those that found nothing.
 */
#pragma once
// A persistent manager for tests: a table of file objects by instance ID, and a record of what was asked.
#include <map>
#include <utility>
#include <vector>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/PersistentManager.h"

class FakePersistentManager : public PersistentManager
{
public:
    FakePersistentManager() { SetPersistentManager(this); }
    // Leaves no manager installed rather than bringing back an earlier one, so only one fake
    // should be alive at a time.
    ~FakePersistentManager() override { SetPersistentManager(nullptr); }

    // A file object that loads on demand as an object of the given type.
    void AddFileObject(int32_t instanceID, const Type* type, int32_t fileIndex, int64_t localID)
    {
        m_Files[instanceID] = Entry{type, fileIndex, localID};
    }

    // The path is ignored: the lowest identifier with this local identifier wins, so tests that
    // use this need distinct local identifiers.
    int32_t GetInstanceID(const char*, int64_t localID) override
    {
        for (auto& it : m_Files)
            if (it.second.localID == localID)
                return it.first;
        return 0;
    }
    SerializedObjectRef InstanceIDToRef(int32_t instanceID) override
    {
        auto it = m_Files.find(instanceID);
        if (it == m_Files.end())
            return SerializedObjectRef();
        return SerializedObjectRef{it->second.fileIndex, it->second.localID};
    }
    int32_t RefToInstanceID(int32_t fileIndex, int64_t localID) override
    {
        for (auto& it : m_Files)
            if (it.second.fileIndex == fileIndex && it.second.localID == localID)
                return it.first;
        return 0;
    }
    void MakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode mode) override
    {
        unpersistCalls.push_back(std::make_pair(instanceID, static_cast<int32_t>(mode)));
        // From here on the identifier neither maps to a reference nor loads; an object that is
        // still live only loses its persistent mark.
        m_Files.erase(instanceID);
        if (Object* live = FindRegisteredObject(instanceID))
            live->SetIsPersistent(false);
    }
    Object* LoadObjectDirect(int32_t instanceID) override
    {
        // Recorded before any look-up, so a request that returns null or a live object counts too.
        loadRequests.push_back(instanceID);
        // A live object wins over the table, so loading the same identifier twice does not produce
        // a second object.
        if (Object* live = FindRegisteredObject(instanceID))
            return live;
        auto it = m_Files.find(instanceID);
        if (it == m_Files.end())
            return nullptr;
        Object* object = ObjectProduce(it->second.type, it->second.type, instanceID, kMemBaseObject, kCreateObjectDefault);
        if (object)
        {
            // The object is marked persistent before the consistency check and the awake call, so
            // both already see it as a file object.
            ObjectSetPersistent(object, true);
            object->CheckConsistency();
            object->AwakeFromLoad(kDidLoadFromDisk);
        }
        return object;
    }
    Object* ReadObject(int32_t instanceID) override
    {
        readRequests.push_back(instanceID);
        // Goes through LoadObjectDirect, so one read shows up in both request lists.
        return LoadObjectDirect(instanceID);
    }
    Object* FindLoadingObject(int32_t) override { return nullptr; }
    bool IsObjectAvailable(int32_t instanceID) override { return m_Files.count(instanceID) != 0; }
    const Type* GetClassOfInstanceID(int32_t instanceID) override
    {
        auto it = m_Files.find(instanceID);
        return it == m_Files.end() ? nullptr : it->second.type;
    }
    void LoadObjects(const int32_t* ids, int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i)
            LoadObjectDirect(ids[i]);
    }
    bool LoadFileCompletely(const char*) override { return loadFileCompletelyFails; }
    void LockLoad() override {}
    void UnlockLoad() override {}

    std::vector<int32_t> loadRequests;
    // The loading thread's look-ups (ReadObject), a subset of loadRequests.
    std::vector<int32_t> readRequests;
    bool loadFileCompletelyFails = false;
    std::vector<std::pair<int32_t, int32_t>> unpersistCalls;

private:
    struct Entry
    {
        const Type* type;
        int32_t fileIndex;
        int64_t localID;
    };
    std::map<int32_t, Entry> m_Files;
};
