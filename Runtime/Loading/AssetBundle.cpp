/*
 * Orders a bundle's table of contents and answers queries about it by name, file name or instance
 * identifier. RebuildLookups derives every lookup from the container's entries, and the finders
 * read only those lookups, so a changed container or changed path flags take effect at the next
 * rebuild. Preload lists take one more step: the asset's entry gives a range, which is read from
 * the preload table at the time of the call.
 */
#include "Runtime/Loading/AssetBundle.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/ClassTypes.h"

namespace
{
bool KeyLess(const CoreString& a, const CoreString& b)
{
    const size_t n = std::min(a.size(), b.size());
    const int c = memcmp(a.c_str(), b.c_str(), n);
    // On a shared prefix the shorter key sorts first: "ab" comes before "abc".
    return c != 0 ? c < 0 : a.size() < b.size();
}

CoreString LastComponent(const CoreString& key)
{
    const char* slash = strrchr(key.c_str(), '/');
    return CoreString(slash ? slash + 1 : key.c_str());
}

CoreString WithoutExtension(const CoreString& name)
{
    // Only the last extension goes: "a.tar.gz" becomes "a.tar", and ".cfg" becomes an empty name.
    const char* dot = strrchr(name.c_str(), '.');
    return dot ? CoreString(name.c_str(), static_cast<size_t>(dot - name.c_str())) : name;
}
} // namespace

void AssetBundleContainer::Insert(const CoreString& key, const AssetInfo& info)
{
    // After every entry whose key is not greater: equal keys keep the order they came in.
    auto at = std::upper_bound(entries.begin(), entries.end(), key,
        [](const CoreString& k, const std::pair<CoreString, AssetInfo>& e) { return KeyLess(k, e.first); });
    entries.insert(at, std::make_pair(key, info));
}

void AssetBundleContainer::SortStable()
{
    std::stable_sort(entries.begin(), entries.end(),
        [](const std::pair<CoreString, AssetInfo>& a, const std::pair<CoreString, AssetInfo>& b) { return KeyLess(a.first, b.first); });
}

AssetBundle::AssetBundle(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    SetHideFlags(61);
}

AssetBundle::~AssetBundle() = default;

// The asset lookup holds pointers into the container's entries, so inserting or sorting entries
// must be followed by a rebuild before the next AppendPreloadIDs. The two name maps hold copies.
void AssetBundle::RebuildLookups()
{
    m_NameLookup.clear();
    m_FileNameLookup.clear();
    m_AssetLookup.Reset();
    m_TypeLookup.Reset();
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (const auto& entry : m_Container.entries)
    {
        const AssetInfo& info = entry.second;
        ids.push_back(info.asset.GetInstanceID());
        const CoreString file = LastComponent(entry.first);
        // With both bits set, "ui/Hero.prefab" is found as "Hero" and as "Hero.prefab".
        if (m_PathFlags & 1)
            m_NameLookup.emplace(WithoutExtension(file), info);
        if (m_PathFlags & 2)
            m_FileNameLookup.emplace(file, info);
        // An asset listed under two paths keeps the entry that sorts first, and with it that
        // entry's preload range.
        m_AssetLookup.Insert(info.asset.GetInstanceID(), &info);
    }
    dynamic_array<const Type*> types(kMemTempAlloc);
    if (PathNamePersistentManager* manager = GetPathNamePersistentManager())
        manager->GetTypesOfInstanceIDs(ids.data(), ids.size(), types);
    for (size_t i = 0; i < ids.size(); ++i)
        m_TypeLookup.Insert(ids[i], i < types.size() ? types[i] : nullptr);
}

bool AssetBundle::AppendPreloadIDs(int32_t assetInstanceID, dynamic_array<int32_t>& out) const
{
    const AssetInfo* const* found = m_AssetLookup.Find(assetInstanceID);
    if (!found)
        return false;
    const AssetInfo& info = **found;
    for (int32_t i = 0; i < info.preloadSize; ++i)
    {
        // Summed in 64 bits so that a large stored index cannot overflow. With index 3, size 4 and
        // a table of 5, elements 3 and 4 are appended and the loop stops at 5.
        const int64_t index = static_cast<int64_t>(info.preloadIndex) + i;
        // A stored range outside the table names nothing.
        if (index < 0 || index >= static_cast<int64_t>(m_PreloadTable.size()))
            break;
        out.push_back(m_PreloadTable[static_cast<size_t>(index)].GetInstanceID());
    }
    return true;
}

const AssetInfo* AssetBundle::FindByName(const char* name) const
{
    auto found = m_NameLookup.find(CoreString(name));
    return found == m_NameLookup.end() ? nullptr : &found->second;
}

const AssetInfo* AssetBundle::FindByFileName(const char* name) const
{
    auto found = m_FileNameLookup.find(CoreString(name));
    return found == m_FileNameLookup.end() ? nullptr : &found->second;
}

const Type* AssetBundle::GetAssetType(int32_t instanceID) const
{
    const Type* const* found = m_TypeLookup.Find(instanceID);
    // Null means either an unknown identifier or one whose type was not resolved at the rebuild.
    return found ? *found : nullptr;
}

ORVIX_IMPLEMENT_CLASS(AssetBundle, true)
ORVIX_REGISTER_OBJECT_TRANSFER(AssetBundle)
