#include "Runtime/Objects/Player/InMemoryPersistentManager.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

InMemoryPersistentManager::InMemoryPersistentManager()
    : m_Entries(kMemSerialization), m_Files(kMemSerialization), m_NextInstanceID(2), m_Loading(false)
{
}

InMemoryPersistentManager::~InMemoryPersistentManager()
{
    if (GetPersistentManager() == this)
        SetPersistentManager(nullptr);
}

void InMemoryPersistentManager::AddObject(const char* path, int64_t localIdentifierInFile, const Type* type)
{
    Entry entry{CoreString(path, kMemSerialization), localIdentifierInFile, type, nullptr, 0};
    m_Entries.push_back(entry);
    if (FileIndexOf(entry.path) < 0)
        m_Files.push_back(entry.path);
}

void InMemoryPersistentManager::AddObject(const char* path, int64_t localIdentifierInFile, const char* className)
{
    AddObject(path, localIdentifierInFile, static_cast<const Type*>(nullptr));
    m_Entries.back().className = className;
}

const Type* InMemoryPersistentManager::TypeOfEntry(Entry& entry)
{
    if (!entry.type && entry.className && GetTypeRegistry())
        entry.type = FindTypeByName(entry.className);
    return entry.type;
}

int32_t InMemoryPersistentManager::FileIndexOf(const CoreString& path) const
{
    for (size_t i = 0; i < m_Files.size(); ++i)
        if (m_Files[i] == path)
            return static_cast<int32_t>(i);
    return -1;
}

bool InMemoryPersistentManager::HasFile(const char* path) const { return FileIndexOf(CoreString(path)) >= 0; }

InMemoryPersistentManager::Entry* InMemoryPersistentManager::Find(int32_t instanceID)
{
    if (instanceID <= 0)
        return nullptr;
    for (Entry& entry : m_Entries)
        if (entry.instanceID == instanceID)
            return &entry;
    return nullptr;
}

int32_t InMemoryPersistentManager::GetInstanceID(const char* path, int64_t localIdentifierInFile)
{
    if (localIdentifierInFile == 0)
        return 0;
    for (Entry& entry : m_Entries)
    {
        if (entry.localIdentifierInFile != localIdentifierInFile || strcmp(entry.path.c_str(), path) != 0)
            continue;
        if (entry.instanceID == 0)
        {
            entry.instanceID = m_NextInstanceID;
            m_NextInstanceID += 2;
        }
        return entry.instanceID;
    }
    return 0;
}

SerializedObjectRef InMemoryPersistentManager::InstanceIDToRef(int32_t instanceID)
{
    Entry* entry = Find(instanceID);
    if (!entry)
        return SerializedObjectRef();
    return SerializedObjectRef{FileIndexOf(entry->path), entry->localIdentifierInFile};
}

int32_t InMemoryPersistentManager::RefToInstanceID(int32_t fileIndex, int64_t localIdentifierInFile)
{
    if (localIdentifierInFile == 0 || fileIndex < 0 || fileIndex >= static_cast<int32_t>(m_Files.size()))
        return 0;
    return GetInstanceID(m_Files[fileIndex].c_str(), localIdentifierInFile);
}

void InMemoryPersistentManager::MakeObjectUnpersistent(int32_t instanceID, PersistentManagerUnpersistMode)
{
    Object* live = FindRegisteredObject(instanceID);
    if (live && !live->IsPersistent())
        return;
    if (Entry* entry = Find(instanceID))
        entry->instanceID = -1; // forgotten: the next request for the pair gets no object
    if (live)
        live->SetIsPersistent(false);
}

Object* InMemoryPersistentManager::LoadObjectDirect(int32_t instanceID)
{
    if (Object* live = FindRegisteredObject(instanceID))
        return live;
    Entry* entry = Find(instanceID);
    const Type* type = entry ? TypeOfEntry(*entry) : nullptr;
    if (!type)
        return nullptr;
    if (m_Loading)
    {
        ErrorString("Recursive Serialization is not supported. You can't dereference a PPtr while loading. (Constructors of C# classes "
                    "may not load objects either. See stacktrace.)");
        return nullptr;
    }
    if (type->factory == nullptr)
        return nullptr;
    m_Loading = true;
    Object* object = ObjectProduce(type, type, instanceID, kMemBaseObject, kCreateObjectDefault);
    if (object)
    {
        object->Reset();
        ObjectSetPersistent(object, true);
        object->CheckConsistency();
        const uint32_t previousMode = SwapObjectModeFlags(kAwakeFromLoadInProgress);
        object->AwakeFromLoad(kDidLoadFromDisk);
        SwapObjectModeFlags(previousMode);
    }
    m_Loading = false;
    return object;
}

bool InMemoryPersistentManager::IsObjectAvailable(int32_t instanceID) { return Find(instanceID) != nullptr; }

const Type* InMemoryPersistentManager::GetClassOfInstanceID(int32_t instanceID)
{
    Entry* entry = Find(instanceID);
    return entry ? TypeOfEntry(*entry) : nullptr;
}

void InMemoryPersistentManager::LoadObjects(const int32_t* instanceIDs, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        LoadObjectDirect(instanceIDs[i]);
}

bool InMemoryPersistentManager::LoadFileCompletely(const char* path)
{
    if (!HasFile(path))
        return true;
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        if (strcmp(m_Entries[i].path.c_str(), path) != 0)
            continue;
        const int32_t id = GetInstanceID(path, m_Entries[i].localIdentifierInFile);
        LoadObjectDirect(id);
    }
    return false;
}

namespace
{
// Whether the built-in managers hold a use of the memory file system.
bool s_HoldsMemoryFileSystem = false;

void WritePlaceholderFile(const CoreString& path)
{
    File file;
    if (file.Open(path, kFileOpenWrite))
        file.Close();
}
} // namespace

InMemoryPersistentManager* CreateBuiltinGlobalManagers(const char* dataFolder)
{
    InMemoryPersistentManager* manager = OrvixNew<InMemoryPersistentManager>(kMemSerialization);
    CoreString managers(dataFolder);
    managers += "/globalgamemanagers";
    CoreString assets(managers);
    assets += ".assets";
    // Slots whose class the program lacks load as nothing, as they would from a file written without them.
    for (int32_t slot = 0; slot < kGlobalManagerCount; ++slot)
        manager->AddObject(managers.c_str(), slot + 1, GetGameManagerSlotClassName(slot));
    manager->AddObject(assets.c_str(), 1, TypeOf(PreloadData));
    if (strncmp(dataFolder, "mem:/", 5) == 0 && !s_HoldsMemoryFileSystem && FileSystemAcquireMemoryFileSystem())
    {
        s_HoldsMemoryFileSystem = true;
        WritePlaceholderFile(managers);
        WritePlaceholderFile(assets);
    }
    SetPersistentManager(manager);
    return manager;
}

void DestroyBuiltinGlobalManagers(InMemoryPersistentManager* manager)
{
    if (!manager)
        return;
    OrvixDelete(manager, kMemSerialization);
    if (s_HoldsMemoryFileSystem)
    {
        s_HoldsMemoryFileSystem = false;
        FileSystemReleaseMemoryFileSystem();
    }
}
