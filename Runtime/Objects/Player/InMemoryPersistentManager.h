#pragma once
// A persistent manager over objects described in memory: each (file path, local identifier) names a
// class, and loading produces that class at its defaults, the way a serialized file's objects come up
// (reset, marked persistent, checked, woken). The player runs on it until serialized files are read.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PersistentManager.h"

class InMemoryPersistentManager : public PersistentManager
{
public:
    InMemoryPersistentManager();
    ~InMemoryPersistentManager() override;

    // A class that cannot be produced makes the object fail to load, as a damaged file would. A class
    // given by name is looked up when the object is first asked for (after the classes registered).
    void AddObject(const char* path, int64_t localIdentifierInFile, const Type* type);
    void AddObject(const char* path, int64_t localIdentifierInFile, const char* className);
    bool HasFile(const char* path) const;

    int32_t GetInstanceID(const char* path, int64_t localIdentifierInFile) override;
    SerializedObjectRef InstanceIDToRef(int32_t instanceID) override;
    int32_t RefToInstanceID(int32_t fileIndex, int64_t localIdentifierInFile) override;
    void MakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode mode) override;
    Object* LoadObjectDirect(int32_t instanceID) override;
    Object* ReadObject(int32_t instanceID) override { return LoadObjectDirect(instanceID); }
    Object* FindLoadingObject(int32_t) override { return nullptr; }
    bool IsObjectAvailable(int32_t instanceID) override;
    const Type* GetClassOfInstanceID(int32_t instanceID) override;
    void LoadObjects(const int32_t* instanceIDs, int32_t count) override;
    bool LoadFileCompletely(const char* path) override;
    // Its loads hold no lock of their own, so there is nothing to take before the registry's.
    void LockLoad() override {}
    void UnlockLoad() override {}

private:
    struct Entry
    {
        CoreString path;
        int64_t localIdentifierInFile;
        const Type* type;
        const char* className; // static text, or null when the type is given
        int32_t instanceID; // 0 until first asked for
    };
    Entry* Find(int32_t instanceID);
    static const Type* TypeOfEntry(Entry& entry);
    int32_t FileIndexOf(const CoreString& path) const;

    dynamic_array<Entry> m_Entries;
    dynamic_array<CoreString> m_Files;
    int32_t m_NextInstanceID;
    bool m_Loading;
};

// The managers a player needs, as the build writes them: "globalgamemanagers" with every manager of
// slots 0 to 23 whose class is in the program (slot i at local identifier i + 1; a class the program lacks loads as nothing) and
// "globalgamemanagers.assets" with an empty preload list at local identifier 1, both in dataFolder.
// Writes an empty placeholder for each file into the file system when the folder is in memory ("mem:/"),
// so the start-up's file checks find them. Installs the manager; DestroyBuiltinGlobalManagers removes it.
InMemoryPersistentManager* CreateBuiltinGlobalManagers(const char* dataFolder);
void DestroyBuiltinGlobalManagers(InMemoryPersistentManager* manager);
