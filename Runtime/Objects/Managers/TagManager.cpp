#include "Runtime/Objects/Managers/TagManager.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
const CoreString& SharedEmptyString()
{
    static const CoreString s_Empty;
    return s_Empty;
}

template<class Map>
Map* NewMap()
{
    void* memory = AllocateWithLabel(sizeof(Map), alignof(Map), kMemResource, kAllocateOptionNone, __FILE__, __LINE__);
    return new (memory) Map();
}

template<class Map>
void DeleteMap(Map* map)
{
    if (map == nullptr)
        return;
    map->~Map();
    FreeWithLabel(map, kMemResource);
}

void ReportRegistration(const CoreString& message, int32_t line, int32_t instanceID)
{
    ReportLogMessage(message.c_str(), 0, "", line, kLogModeLog, instanceID);
}
} // namespace

bool StringLess::operator()(const CoreString& a, const CoreString& b) const
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = n ? memcmp(a.c_str(), b.c_str(), n) : 0;
    return c != 0 ? c < 0 : a.size() < b.size();
}

TagManager::TagManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode)
    , m_TagNumbersByName(NewMap<NameToNumber>())
    , m_TagNamesByNumber(NewMap<NumberToName>())
    , m_LayerNumbersByName(NewMap<NameToNumber>())
    , m_SortingLayers(kMemManager)
    , m_DefaultSortingLayerIndex(0)
{
    ResetToDefaults();
}

TagManager::~TagManager()
{
    DeleteMap(m_TagNumbersByName);
    DeleteMap(m_TagNamesByNumber);
    DeleteMap(m_LayerNumbersByName);
}

void TagManager::Reset()
{
    Super::Reset();
    ResetToDefaults();
}

void TagManager::ResetToDefaults()
{
    m_TagNumbersByName->clear();
    m_TagNamesByNumber->clear();
    m_LayerNumbersByName->clear();
    for (CoreString& name : m_LayerNames)
        name = CoreString();
    m_SortingLayers.clear();
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    defaultLayer.uniqueID = 0;
    m_SortingLayers.push_back(defaultLayer);
    m_DefaultSortingLayerIndex = 0;

    static const struct
    {
        int32_t number;
        const char* name;
    } kBuiltinTags[] = {{0, "Untagged"}, {1, "Respawn"}, {2, "Finish"}, {3, "EditorOnly"}, {5, "MainCamera"},
        {7, "GameController"}, {6, "Player"}};
    for (const auto& tag : kBuiltinTags)
        RegisterDefaultTag(tag.number, CoreString(tag.name));

    static const struct
    {
        int32_t number;
        const char* name;
    } kBuiltinLayers[] = {{0, "Default"}, {1, "TransparentFX"}, {2, "Ignore Raycast"}, {4, "Water"}, {5, "UI"}};
    for (const auto& layer : kBuiltinLayers)
        RegisterDefaultLayer(layer.number, CoreString(layer.name));
}

void TagManager::RegisterDefaultTag(int32_t number, const CoreString& name)
{
    if (!m_TagNumbersByName->emplace(name, number).second && !name.empty())
    {
        CoreString message("Default GameObject Tag: ");
        message += name;
        message += " already registered";
        ReportRegistration(message, 110, GetInstanceID());
    }
    if (!m_TagNamesByNumber->emplace(number, name).second)
    {
        CoreString message("Default GameObject Tag for name: ");
        message += name;
        message += " already registered";
        ReportRegistration(message, 113, GetInstanceID());
    }
}

void TagManager::RegisterDefaultLayer(int32_t number, const CoreString& name)
{
    if (number < 0 || number >= kLayerCount)
    {
        ReportLogMessage("Layer index out of bounds", 0, "", 350, kLogModeError, 0);
        return;
    }
    if (!m_LayerNumbersByName->emplace(name, number).second && !name.empty())
    {
        CoreString message("Default GameObject BitMask: ");
        message += name;
        message += " already registered";
        ReportRegistration(message, 122, GetInstanceID());
    }
    if (!m_LayerNames[number].empty())
    {
        CoreString message("Default GameObject BitMask for name: ");
        message += name;
        message += " already registered";
        ReportRegistration(message, 127, GetInstanceID());
    }
    else
        m_LayerNames[number] = name;
}

void TagManager::RegisterUserTags(const dynamic_array<CoreString>& names)
{
    for (size_t i = 0; i < names.size(); ++i)
        RegisterDefaultTag(kFirstUserTag + static_cast<int32_t>(i), names[i]);
}

void TagManager::RegisterUserLayers(const dynamic_array<CoreString>& names)
{
    const size_t end = names.size() < static_cast<size_t>(kLayerCount) ? names.size() : static_cast<size_t>(kLayerCount);
    for (size_t i = kFirstUserLayer; i < end; ++i)
        RegisterDefaultLayer(static_cast<int32_t>(i), names[i]);
}

void TagManager::CollectUserTags(dynamic_array<CoreString>& out, bool skipEmpty) const
{
    out.clear();
    for (auto it = m_TagNamesByNumber->lower_bound(kFirstUserTag); it != m_TagNamesByNumber->end() && it->first <= kLastUserTag; ++it)
        if (!(skipEmpty && it->second.empty()))
            out.push_back(it->second);
}

void TagManager::CollectLayerNames(dynamic_array<CoreString>& out) const
{
    out.clear();
    out.reserve(kLayerCount);
    for (const CoreString& name : m_LayerNames)
        out.push_back(name);
}

void TagManager::EnsureDefaultSortingLayer()
{
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
    {
        if (m_SortingLayers[i].uniqueID == 0)
        {
            m_DefaultSortingLayerIndex = static_cast<int32_t>(i);
            return;
        }
    }
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    defaultLayer.uniqueID = 0;
    m_SortingLayers.insert(m_SortingLayers.begin(), defaultLayer);
    m_DefaultSortingLayerIndex = 0;
}

const CoreString& TagManager::TagToString(int32_t number) const
{
    const auto it = m_TagNamesByNumber->find(number);
    return it != m_TagNamesByNumber->end() ? it->second : SharedEmptyString();
}

int32_t TagManager::StringToTag(const CoreString& name) const
{
    const auto it = m_TagNumbersByName->find(name);
    return it != m_TagNumbersByName->end() ? it->second : -1;
}

const CoreString& TagManager::LayerToString(uint32_t number) const
{
    if (number >= static_cast<uint32_t>(kLayerCount))
    {
        ReportLogMessage("Layer index out of bounds", 0, "", 350, kLogModeError, 0);
        return SharedEmptyString();
    }
    return m_LayerNames[number];
}

int32_t TagManager::StringToLayer(const CoreString& name) const
{
    const auto it = m_LayerNumbersByName->find(name);
    return it != m_LayerNumbersByName->end() ? it->second : -1;
}

uint32_t TagManager::SortingLayerUniqueIDFromValue(int32_t value) const
{
    const int64_t position = static_cast<int64_t>(value) + m_DefaultSortingLayerIndex;
    if (position < 0 || position >= static_cast<int64_t>(m_SortingLayers.size()))
        return 0;
    return m_SortingLayers[static_cast<size_t>(position)].uniqueID;
}

int32_t TagManager::SortingLayerValueFromID(int32_t uniqueID) const
{
    if (uniqueID == 0)
        return 0;
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
        if (m_SortingLayers[i].uniqueID == static_cast<uint32_t>(uniqueID))
            return static_cast<int32_t>(i) - m_DefaultSortingLayerIndex;
    return 0;
}

bool TagManager::IsSortingLayerIDValid(int32_t uniqueID) const
{
    if (uniqueID == 0)
        return true;
    for (const SortingLayerEntry& entry : m_SortingLayers)
        if (entry.uniqueID == static_cast<uint32_t>(uniqueID))
            return true;
    return false;
}

TagManager* GetTagManagerPtr() { return static_cast<TagManager*>(GetGameManagerByIndex(kTagManagerSlot)); }
TagManager& GetTagManager() { return *GetTagManagerPtr(); }

const CoreString& TagManagerTagToString(int32_t number)
{
    TagManager* manager = GetTagManagerPtr();
    return manager ? manager->TagToString(number) : SharedEmptyString();
}

const CoreString& TagManagerLayerToString(uint32_t number)
{
    TagManager* manager = GetTagManagerPtr();
    return manager ? manager->LayerToString(number) : SharedEmptyString();
}

uint32_t TagManagerSortingLayerUniqueIDFromValue(int32_t value)
{
    TagManager* manager = GetTagManagerPtr();
    return manager ? manager->SortingLayerUniqueIDFromValue(value) : 0;
}

int32_t TagManagerSortingLayerValueFromID(int32_t uniqueID)
{
    TagManager* manager = GetTagManagerPtr();
    return manager ? manager->SortingLayerValueFromID(uniqueID) : 0;
}

bool TagManagerIsSortingLayerIDValid(int32_t uniqueID)
{
    TagManager* manager = GetTagManagerPtr();
    return manager ? manager->IsSortingLayerIDValid(uniqueID) : uniqueID == 0;
}

ORVIX_IMPLEMENT_CLASS(TagManager, true)
