#pragma once
// The values audio extensions keep on a listener or a source, each under an extension name and a property
// name (engine property-name identifiers handed in by managed code).
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct AudioExtensionProperty
{
    int32_t extensionName;
    int32_t propertyName;
    float value;
};

class AudioExtensionPropertyList
{
public:
    int32_t GetCount() const { return static_cast<int32_t>(m_Entries.size()); }
    size_t GetCapacity() const { return m_Entries.capacity(); }
    // Reads outside the list answer 0.
    int32_t GetExtensionName(int32_t index) const { return InRange(index) ? m_Entries[index].extensionName : 0; }
    int32_t GetPropertyName(int32_t index) const { return InRange(index) ? m_Entries[index].propertyName : 0; }
    float GetValue(int32_t index) const { return InRange(index) ? m_Entries[index].value : 0.0f; }
    void Add(int32_t extensionName, int32_t propertyName, float value) { m_Entries.push_back(AudioExtensionProperty{extensionName, propertyName, value}); }
    // From the last entry down, each removed entry's place takes the current last one.
    void ClearExtension(int32_t extensionName)
    {
        for (size_t i = m_Entries.size(); i-- > 0;)
            if (m_Entries[i].extensionName == extensionName)
            {
                m_Entries[i] = m_Entries.back();
                m_Entries.pop_back();
            }
    }
    void Clear() { m_Entries.clear(); }
    // Empties the list and gives its storage back.
    void Release() { dynamic_array<AudioExtensionProperty>(kMemDynamicArray).swap(m_Entries); }

private:
    bool InRange(int32_t index) const { return index >= 0 && index < GetCount(); }
    dynamic_array<AudioExtensionProperty> m_Entries{kMemDynamicArray};
};
