#pragma once
// The build's map from the paths of assets placed in Resources folders to their objects, and for each such
// asset the objects it depends on. Scripts load through it by path; loading an asset first brings in the
// scripts its dependencies use, then the dependencies themselves. Loaded once with the global managers and
// read-only afterwards.
#include <map>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct ResourceManager_Dependency
{
    ORVIX_DECLARE_SERIALIZE(ResourceManager_Dependency)
    PPtr<Object> m_Object;
    dynamic_array<PPtr<Object>> m_Dependencies{kMemResource};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Object, "m_Object");
        transfer.Transfer(m_Dependencies, "m_Dependencies");
        transfer.Align();
    }
};

class ResourceManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(ResourceManager, GlobalGameManager)
    ~ResourceManager() override;
    bool IsWithoutReferenceScan() const override { return true; }

    // Keys compare byte-wise; equal keys keep the order they were added (read) in.
    typedef std::multimap<CoreString, PPtr<Object>, std::less<CoreString>,
        LabelledAllocator<std::pair<const CoreString, PPtr<Object>>, kMemResource>>
        Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The entries stored under the path with A-Z lowered.
    Range GetPathRange(const char* path) const;
    // Loads every script record among the asset's dependencies (transitively), then every dependency.
    void PreloadDependencies(int32_t instanceID);
    // Adds an entry after any with the same key (the path is taken as given).
    void AddResource(const char* path, int32_t instanceID);
    // Orders the dependency records by their object's instance ID, as the look-ups need.
    void SortDependentAssets();

    const Container& GetContainer() const { return m_Container; }
    dynamic_array<ResourceManager_Dependency>& GetDependentAssets() { return m_DependentAssets; }

private:
    typedef std::pair<CoreString, PPtr<Object>> ContainerRecord;
    void ContainerToRecords(dynamic_array<ContainerRecord>& out) const;
    void ContainerFromRecords(const dynamic_array<ContainerRecord>& records);
    const ResourceManager_Dependency* FindDependencies(int32_t instanceID) const;
    void PreloadPass(int32_t instanceID, bool scriptsOnly);

    Container m_Container;
    dynamic_array<ResourceManager_Dependency> m_DependentAssets{kMemResource};
};

template<class TransferFunction>
void ResourceManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        for (auto& entry : m_Container)
            transfer.Transfer(entry.second, "second");
        for (ResourceManager_Dependency& dependency : m_DependentAssets)
        {
            transfer.Transfer(dependency.m_Object, "m_Object");
            transfer.Transfer(dependency.m_Dependencies, "m_Dependencies");
        }
    }
    else
    {
        dynamic_array<ContainerRecord> records(kMemTempAlloc);
        if constexpr (!TransferFunction::IsReading())
            ContainerToRecords(records);
        transfer.TransferWithTypeString(records, "m_Container", "map");
        if constexpr (TransferFunction::IsReading())
            ContainerFromRecords(records);
        transfer.Transfer(m_DependentAssets, "m_DependentAssets");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            SortDependentAssets();
    }
}

// The manager of the game-manager table, or null before the managers are loaded.
ResourceManager* GetResourceManager();
// An empty range when no manager is loaded.
ResourceManager::Range ResourceManagerGetPathRange(const char* path);
void ResourceManagerPreloadDependencies(int32_t instanceID);

// Loading by path for engine code: backslashes count as '/'; the first entry (in stored order) whose object
// is of the type, or a game object holding a component of it, wins after its dependencies are loaded.
Object* ResourcesLoad(const char* path, const Type* type);
// The path as the container's keys spell it: '/' for '\', A-Z lowered.
CoreString ResourcesNormalizePath(const char* path);
