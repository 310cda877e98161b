#pragma once
// The table of strings of controllers and avatars: the text behind each 32-bit name hash, stored as a
// "map" of (unsigned int, string) pairs in ascending key order.
#include <cstdint>
#include <map>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

// Reads clear the table and keep the first entry of a key; a converting read of data without the field
// keeps the table as it was. Writes go in ascending order of the unsigned keys. With anyStoredType a
// converting read finds the field by its name whatever type name it was stored under.
template<class TransferFunction>
void TransferNameTable(TransferFunction& transfer, std::map<uint32_t, CoreString>& table, const char* name, bool anyStoredType = false)
{
    dynamic_array<std::pair<uint32_t, CoreString>> pairs(kMemTempAlloc);
    if constexpr (!TransferFunction::IsReading())
    {
        pairs.reserve(table.size());
        for (const auto& entry : table)
            pairs.push_back(entry);
    }
    if (anyStoredType && TransferFunction::IsConvertingRead())
        TransferAnyStoredType(transfer, pairs, name);
    else
        transfer.TransferWithTypeString(pairs, name, "map");
    if constexpr (TransferFunction::IsReading())
    {
        if constexpr (TransferFunction::IsConvertingRead())
            if (!transfer.DidReadLastProperty())
                return;
        table.clear();
        for (auto& entry : pairs)
            table.emplace(entry.first, std::move(entry.second));
    }
}
