/*
 * Finds objects by resource path and loads what they depend on. ResourcesLoad normalises the path,
 * takes the matching range of the path map, and for each candidate preloads dependencies before
 * testing its type. The preload walks the dependency records twice, first loading only scripts and
 * then everything. Those records are found by binary search, so SortDependentAssets must run after
 * any change to them and before the next look-up.
 */
#include "Runtime/Objects/Managers/ResourceManager.h"

#include <algorithm>
#include <set>

#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
const int32_t kMonoScriptClassID = 115;

// IDs whose dependency records a pass has already entered.
typedef std::set<int32_t, std::less<int32_t>, LabelledAllocator<int32_t, kMemTempAlloc>> VisitedSet;

// Works byte by byte and changes only A-Z, plus backslashes when slashes is set; other bytes,
// including those of non-ASCII characters, stay. "UI\Icon" gives "ui/icon" with slashes and
// "ui\icon" without. A null path gives an empty string.
CoreString LowerAscii(const char* path, bool slashes)
{
    CoreString result(path ? path : "", kMemResource);
    char* text = result.mutable_data();
    for (size_t i = 0; i < result.size(); ++i)
    {
        char& c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (slashes && c == '\\')
            c = '/';
    }
    return result;
}

// A live object is returned from the registry, so the general look-up runs only for objects not
// yet registered.
Object* LoadDependency(int32_t instanceID)
{
    if (Object* live = FindRegisteredObject(instanceID))
        return live;
    return FindOrLoadObjectByInstanceID(instanceID);
}

// Finds the type without loading the object: a live one is asked directly, otherwise the
// persistent manager is asked for the class of the ID. This lets the script pass leave other
// assets unloaded.
bool IsScriptRecord(int32_t instanceID, const Type* monoScript)
{
    if (monoScript == nullptr)
        return false;
    const Type* type = nullptr;
    if (Object* live = FindRegisteredObject(instanceID))
        type = live->GetType();
    else
        type = PersistentManagerGetClassOfInstanceID(instanceID);
    return type != nullptr && type->IsDerivedFrom(monoScript);
}

// Gives the no-manager case two iterators of one real container that outlives the caller, so a
// loop over the range ends at once.
const ResourceManager::Container& EmptyContainer()
{
    static const ResourceManager::Container s_Empty;
    return s_Empty;
}
} // namespace

ResourceManager::ResourceManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

ResourceManager::~ResourceManager() {}

void ResourceManager::ContainerToRecords(dynamic_array<ContainerRecord>& out) const
{
    out.reserve(m_Container.size());
    for (const auto& entry : m_Container)
        out.push_back(ContainerRecord(entry.first, entry.second));
}

void ResourceManager::ContainerFromRecords(const dynamic_array<ContainerRecord>& records)
{
    m_Container.clear();
    // Records written by ContainerToRecords come in key order, so the end hint makes each
    // insertion cheap. Unsorted records still land in their right place, and equal keys keep their
    // record order.
    for (const ContainerRecord& record : records)
        m_Container.insert(m_Container.end(), std::make_pair(CoreString(record.first.c_str(), record.first.size(), kMemResource), record.second));
}

// GetPathRange lowers the path it searches for but not the keys, so an entry added as "UI/Icon" is
// never matched; pass a lowered path. A null path is stored under the empty key.
void ResourceManager::AddResource(const char* path, int32_t instanceID)
{
    m_Container.insert(std::make_pair(CoreString(path ? path : "", kMemResource), PPtr<Object>(instanceID)));
}

void ResourceManager::SortDependentAssets()
{
    // Stable, so among records with the same object ID the first stored one stays first, and that
    // is the one FindDependencies returns.
    std::stable_sort(m_DependentAssets.begin(), m_DependentAssets.end(),
        [](const ResourceManager_Dependency& a, const ResourceManager_Dependency& b) {
            return a.m_Object.GetInstanceID() < b.m_Object.GetInstanceID();
        });
}

ResourceManager::Range ResourceManager::GetPathRange(const char* path) const
{
    return m_Container.equal_range(LowerAscii(path, false));
}

const ResourceManager_Dependency* ResourceManager::FindDependencies(int32_t instanceID) const
{
    // The search gives the first record whose ID is not smaller, which may belong to another
    // object. With IDs 10, 20 and 30, looking for 25 stops at 30, and the equality test turns that
    // into null.
    auto it = std::lower_bound(m_DependentAssets.begin(), m_DependentAssets.end(), instanceID,
        [](const ResourceManager_Dependency& d, int32_t id) { return d.m_Object.GetInstanceID() < id; });
    return it != m_DependentAssets.end() && it->m_Object.GetInstanceID() == instanceID ? &*it : nullptr;
}

void ResourceManager::PreloadDependencies(int32_t instanceID)
{
    // Each pass keeps its own visited set, so the second walks the whole graph again.
    PreloadPass(instanceID, true);
    PreloadPass(instanceID, false);
}

// Depth first, each dependency visited right after it is loaded. An explicit stack: the graph comes from
// data and may be deep or cyclic.
void ResourceManager::PreloadPass(int32_t root, bool scriptsOnly)
{
    // If the script type is not registered this is null, IsScriptRecord answers false for every
    // ID, and the first pass loads nothing.
    const Type* monoScript = scriptsOnly ? FindTypeByClassID(kMonoScriptClassID) : nullptr;
    VisitedSet visited;
    struct Frame
    {
        // Points into m_DependentAssets, so that array must not be resized or sorted while a pass
        // runs.
        const ResourceManager_Dependency* record;
        size_t next;
    };
    dynamic_array<Frame> stack(kMemTempAlloc);

    // Pushes an ID once, and only if it has a record. This ends cycles; an ID without a record is
    // a leaf and is not remembered.
    auto enter = [&](int32_t id) {
        if (visited.count(id) != 0)
            return;
        const ResourceManager_Dependency* record = FindDependencies(id);
        if (record == nullptr)
            return;
        visited.insert(id);
        stack.push_back(Frame{record, 0});
    };

    enter(root);
    while (!stack.empty())
    {
        Frame& top = stack.back();
        if (top.next >= top.record->m_Dependencies.size())
        {
            stack.pop_back();
            continue;
        }
        // The index advances and the ID is copied before enter runs, because its push may move the
        // stack and leave top dangling. If A lists {B, 0, C} and B lists {A}, the full pass loads
        // B, then A, whose record is already visited, skips the 0 and loads C.
        const int32_t dependency = top.record->m_Dependencies[top.next++].GetInstanceID();
        if (dependency == 0)
            continue;
        // A dependency that does not load is skipped; the walk goes on through its own record.
        if (!scriptsOnly || IsScriptRecord(dependency, monoScript))
            LoadDependency(dependency);
        enter(dependency);
    }
}

ResourceManager* GetResourceManager()
{
    return dynamic_object_cast<ResourceManager>(GetGameManagerByIndex(kResourceManagerSlot));
}

ResourceManager::Range ResourceManagerGetPathRange(const char* path)
{
    if (ResourceManager* manager = GetResourceManager())
        return manager->GetPathRange(path);
    return ResourceManager::Range(EmptyContainer().end(), EmptyContainer().end());
}

void ResourceManagerPreloadDependencies(int32_t instanceID)
{
    if (ResourceManager* manager = GetResourceManager())
        manager->PreloadDependencies(instanceID);
}

CoreString ResourcesNormalizePath(const char* path) { return LowerAscii(path, true); }

Object* ResourcesLoad(const char* path, const Type* type)
{
    if (type == nullptr)
        return nullptr;
    const CoreString key = ResourcesNormalizePath(path);
    const ResourceManager::Range range = ResourceManagerGetPathRange(key.c_str());
    for (auto it = range.first; it != range.second; ++it)
    {
        Object* object = PPtrGetObject(it->second.GetInstanceID());
        if (object == nullptr)
            continue;
        // Runs before the type test, so a candidate of the wrong type still has its dependencies
        // loaded.
        ResourceManagerPreloadDependencies(object->GetInstanceID());
        // The preload runs wake-up code; the object may be gone.
        object = FindRegisteredObject(it->second.GetInstanceID());
        if (object == nullptr)
            continue;
        if (object->GetType()->IsDerivedFrom(type))
            return object;
        // An object that is not of the type itself may be a game object carrying such a component;
        // the component is then returned instead.
        if (GameObject* go = dynamic_object_cast<GameObject>(object))
            if (Component* component = go->QueryComponentByType(type))
                return component;
    }
    return nullptr;
}

ORVIX_IMPLEMENT_CLASS(ResourceManager, true)
