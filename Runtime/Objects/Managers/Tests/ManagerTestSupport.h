#pragma once
// Round trips of manager records through the real transfer kinds: the stream writer and reader, the
// type-tree builder and the converting reader (against a tree built from the class, or from an older
// record type standing in for data of another layout), plus a reference remapper that records the order.
#include <cstring>
#include <vector>

#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/HexFixture.h"

template<class T>
std::vector<uint8_t> WriteRecord(T& value, TransferInstructionFlags flags = 0)
{
    dynamic_array<uint8_t> bytes(kMemDefault);
    EXPECT_TRUE(WriteValueToMemory(value, bytes, flags));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

template<class T>
bool ReadRecord(T& value, const std::vector<uint8_t>& bytes, TransferInstructionFlags flags = 0)
{
    return ReadValueFromMemory(value, bytes.data(), bytes.size(), flags);
}

// A stored form: the type tree of a value (named typeName at the root) and the bytes the stream writer made.
struct StoredRecord
{
    TypeTree tree;
    std::vector<uint8_t> bytes;
};

template<class T>
StoredRecord StoreRecord(T& value, const char* typeName, TransferInstructionFlags flags = 0)
{
    StoredRecord stored;
    BuildTypeTree(value, typeName, stored.tree, flags);
    stored.bytes = WriteRecord(value, flags);
    return stored;
}

// Converting read of a stored form into value, whose root is named typeName.
template<class T>
bool ConvertRecord(T& value, const char* typeName, const StoredRecord& stored, TransferInstructionFlags flags = 0)
{
    MemoryCacheReader cache(stored.bytes.data(), stored.bytes.size());
    ConvertingReader reader(flags);
    reader.SetCachedReader(cache, 0, stored.bytes.size());
    reader.SetOldBaseType(stored.tree.Root());
    reader.TransferWithTypeString(value, "Base", typeName);
    const bool outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    reader.EndReading();
    return !outOfBounds;
}

// A stored record spelled by hand from the format tables (a fixture file): its type tree in the recursive
// form of file version 9, little-endian, then the record's bytes.
inline bool ReadStoredRecordFixture(const std::string& path, StoredRecord& stored)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(path);
    const uint8_t* cursor = bytes.data();
    if (bytes.empty() || !TypeTreeRead(stored.tree, cursor, bytes.data() + bytes.size(), 9, false))
        return false;
    stored.bytes.assign(cursor, bytes.data() + bytes.size());
    return true;
}

// The stored field names under the root, in order.
inline std::vector<std::string> TopLevelFieldNames(const TypeTree& tree)
{
    std::vector<std::string> names;
    for (TypeTreeIterator it = tree.Root().FirstChild(); it; it = it.Next())
        names.push_back(it.Name());
    return names;
}

inline TypeTreeIterator FindChild(TypeTreeIterator node, const char* name)
{
    for (TypeTreeIterator it = node.FirstChild(); it; it = it.Next())
        if (strcmp(it.Name(), name) == 0)
            return it;
    return TypeTreeIterator();
}

// Visits every reference in order and maps it through a table (IDs not in the table stay).
class RecordingRemapper : public TransferBase
{
public:
    static constexpr bool IsRemapping() { return true; }
    static constexpr bool IsRemapPPtrTransfer() { return true; }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferBasicData(T&) {}
    void TransferStringData(CoreString&) {}
    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        for (auto& element : data)
            Transfer(element, "data");
    }

    bool RemapInstanceID(int32_t& instanceID)
    {
        visited.push_back(instanceID);
        for (const auto& entry : table)
            if (entry.first == instanceID)
            {
                instanceID = entry.second;
                return true;
            }
        return false;
    }

    std::vector<int32_t> visited;
    std::vector<std::pair<int32_t, int32_t>> table;
};
