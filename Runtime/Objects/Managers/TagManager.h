#pragma once
// Names of the three small vocabularies scenes classify objects with: tags (16-bit numbers in every game
// object), layers (0..31) and sorting layers (an ordered list; a layer's value is its position relative to
// the default layer, whose unique ID is 0). Names are registered only while the defaults are set up and
// while the stored record is read; afterwards the manager answers look-ups.
//
// Defaults (what the content builder gets without writing a value): the built-in tags 0-7, the built-in
// layers 0-5 and one sorting layer "Default" with unique ID 0. User tags are stored by name and numbered
// from 20000 in stored order; user layers are positions 8..31 of "layers".
#include <map>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

enum : int32_t
{
    kFirstUserTag = 20000,
    kLastUserTag = 30000,
    kLayerCount = 32,
    kFirstUserLayer = 8,
};

struct SortingLayerEntry
{
    ORVIX_DECLARE_SERIALIZE(SortingLayerEntry)
    CoreString name;
    // 0 is the default layer; an entry made by resizing while reading has 1.
    uint32_t uniqueID = 1;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(uniqueID, "uniqueID");
    }
};

// Unsigned byte order; a prefix sorts before the longer key.
struct StringLess
{
    bool operator()(const CoreString& a, const CoreString& b) const;
};

class TagManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(TagManager, GlobalGameManager)
    ~TagManager() override;

    void Reset() override;
    bool IsWithoutReferenceScan() const override { return true; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void RegisterDefaultTag(int32_t number, const CoreString& name);
    void RegisterDefaultLayer(int32_t number, const CoreString& name);

    const CoreString& TagToString(int32_t number) const;
    // Tag number of a name, or -1 when the name is not registered.
    int32_t StringToTag(const CoreString& name) const;
    const CoreString& LayerToString(uint32_t number) const;
    // Layer number of a name, or -1.
    int32_t StringToLayer(const CoreString& name) const;

    uint32_t SortingLayerUniqueIDFromValue(int32_t value) const;
    int32_t SortingLayerValueFromID(int32_t uniqueID) const;
    bool IsSortingLayerIDValid(int32_t uniqueID) const;
    int32_t GetDefaultSortingLayerIndex() const { return m_DefaultSortingLayerIndex; }
    const dynamic_array<SortingLayerEntry>& GetSortingLayers() const { return m_SortingLayers; }

private:
    typedef std::map<CoreString, int32_t, StringLess, LabelledAllocator<std::pair<const CoreString, int32_t>, kMemPermanent>> NameToNumber;
    typedef std::map<int32_t, CoreString, std::less<int32_t>, LabelledAllocator<std::pair<const int32_t, CoreString>, kMemPermanent>> NumberToName;

    void ResetToDefaults();
    void RegisterUserTags(const dynamic_array<CoreString>& names);
    // Positions 8 up to min(count, 32) - 1.
    void RegisterUserLayers(const dynamic_array<CoreString>& names);
    void CollectUserTags(dynamic_array<CoreString>& out, bool skipEmpty) const;
    void CollectLayerNames(dynamic_array<CoreString>& out) const;
    void EnsureDefaultSortingLayer();
    // Version-1 records name each layer in its own field.
    template<class TransferFunction>
    void TransferVersion1Layers(TransferFunction& transfer);

    NameToNumber* m_TagNumbersByName;
    NumberToName* m_TagNamesByNumber;
    NameToNumber* m_LayerNumbersByName;
    CoreString m_LayerNames[kLayerCount];
    dynamic_array<SortingLayerEntry> m_SortingLayers;
    int32_t m_DefaultSortingLayerIndex;
};

template<class TransferFunction>
void TagManager::TransferVersion1Layers(TransferFunction& transfer)
{
    for (int32_t n = 0; n < kLayerCount; ++n)
    {
        char fieldName[32];
        snprintf(fieldName, sizeof(fieldName), n < kFirstUserLayer ? "Builtin Layer %d" : "User Layer %d", n);
        CoreString value = m_LayerNames[n];
        transfer.Transfer(value, fieldName);
        // The old record kept each name in a 64-byte buffer.
        if (value.size() > 63)
            value.resize(63);
        if (n >= kFirstUserLayer && transfer.DidReadLastProperty())
            RegisterDefaultLayer(n, value);
    }
}

template<class TransferFunction>
void TagManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else if constexpr (TransferFunction::IsReading())
    {
        ResetToDefaults();
        dynamic_array<CoreString> tags(kMemManager);
        transfer.Transfer(tags, "tags");
        if (transfer.DidReadLastProperty())
            RegisterUserTags(tags);
        transfer.Align();
        if (TransferFunction::IsConvertingRead() && transfer.IsOldVersion(1))
            TransferVersion1Layers(transfer);
        else
        {
            dynamic_array<CoreString> layers(kMemManager);
            CollectLayerNames(layers);
            transfer.Transfer(layers, "layers");
            if (transfer.DidReadLastProperty())
                RegisterUserLayers(layers);
            transfer.Align();
        }
        transfer.Transfer(m_SortingLayers, "m_SortingLayers");
        transfer.Align();
        EnsureDefaultSortingLayer();
    }
    else
    {
        dynamic_array<CoreString> tags(kMemManager);
        if constexpr (TransferFunction::IsWriting())
            CollectUserTags(tags, (transfer.GetFlags() & kReadWriteFromSerializedFile) != 0);
        transfer.Transfer(tags, "tags");
        transfer.Align();
        dynamic_array<CoreString> layers(kMemManager);
        CollectLayerNames(layers);
        transfer.Transfer(layers, "layers");
        transfer.Align();
        transfer.Transfer(m_SortingLayers, "m_SortingLayers");
        transfer.Align();
    }
}

TagManager* GetTagManagerPtr();
TagManager& GetTagManager();
const CoreString& TagManagerTagToString(int32_t number);
const CoreString& TagManagerLayerToString(uint32_t number);
uint32_t TagManagerSortingLayerUniqueIDFromValue(int32_t value);
int32_t TagManagerSortingLayerValueFromID(int32_t uniqueID);
bool TagManagerIsSortingLayerIDValid(int32_t uniqueID);
