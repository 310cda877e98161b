#pragma once
// The reading kind for stored data whose layout differs from the running code's, or whose bytes are
// big-endian. Each field the class routine asks for is looked up by name among the stored fields of the
// type tree stored with the data (also under registered former names); stored fields nobody asks for are
// skipped, type changes go through the conversion table, and values are byte-swapped under kSwapEndianess.
//
// Stored trees and bytes come from outside: every count is bounded by the bytes of the object's range,
// malformed arrays read as absent, and reads past the range give zeros with one corruption report.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

class ConvertingReader;

// A record that declares kReadsAnyStoredType is entered whatever type name it was stored under and read
// child by child by name.
template<class T>
constexpr bool kReadsAnyStoredType = requires { T::kReadsAnyStoredType; };

// A record whose arrays declare kFitsStoredCount end a converting read with storage for exactly the
// stored count whenever the count changed.
template<class T>
constexpr bool kFitsStoredCount = requires { T::kFitsStoredCount; };

// Reads the stored value of the field entered last, converts it into data and returns true.
typedef bool (*ConversionFunction)(void* data, ConvertingReader& reader);

enum ConvertingReaderResult : int32_t
{
    kFieldConversion = -1,
    kFieldAbsent = 0,
    kFieldFound = 1,
    kFieldFoundFixedLayout = 2,
};

class ConvertingReader : public TransferBase
{
public:
    explicit ConvertingReader(TransferInstructionFlags flags, MemoryLabel label = kMemDefault);

    static constexpr bool IsReading() { return true; }
    static constexpr bool IsConvertingRead() { return true; }
    MemoryLabel GetMemoryLabel() const { return m_MemLabel; }
    bool ConvertEndianess() const { return (m_Flags & kSwapEndianess) != 0; }
    CacheBlockReader& GetCachedReader() { return m_Cache; }

    // The object's stored bytes [position, position + size) and its stored tree.
    void SetCachedReader(CacheReaderBase& cache, uint64_t position, uint64_t size);
    void SetOldBaseType(TypeTreeIterator root)
    {
        m_OldBaseType = root;
        ForgetSkips();
    }
    // End of the object's stored data as its stored tree measures it (the caller compares it with the
    // stored size); the cursor's position when the tree cannot be measured.
    uint64_t EndReading();

    ConvertingReaderResult EnterField(const char* name, const char* typeName, ConversionFunction* slot, bool acceptAnyType);
    void LeaveField();
    // kFieldAbsent or kFieldFound; count keeps its value when the stored "size" is absent. A count the
    // object's bytes cannot hold is reported as corruption and read as 0.
    ConvertingReaderResult EnterArray(const char* name, const char* typeName, int32_t& count);
    void LeaveArray();
    // Moves past fields of a stored node; false once the position runs out of the object's range.
    bool SkipField(TypeTreeIterator node, uint64_t& position);

    void SetVersion(int16_t version);
    bool IsCurrentVersion() const;
    bool IsOldVersion(int16_t version) const;
    bool IsVersionSmallerOrEqual(int16_t version) const;
    void SetExpectedTypeName(const char* typeName);
    bool DidReadLastProperty() const { return m_DidReadLastProperty; }

    // The field entered last, for routines and conversion callbacks.
    TypeTreeIterator GetCurrentStoredNode() const { return m_Fields.empty() ? TypeTreeIterator() : m_Fields.back().node; }
    uint64_t GetCurrentPosition() const { return m_Fields.empty() ? 0 : m_Fields.back().position; }
    template<class T>
    void ReadCurrentValue(T& value)
    {
        m_Cache.ReadAt(value, GetCurrentPosition());
        if (ConvertEndianess())
            value = SwapBytes(value);
    }

    template<class T>
    static T SwapBytes(T value)
    {
        if constexpr (sizeof(T) == 1)
            return value;
        else
        {
            uint8_t bytes[sizeof(T)];
            memcpy(bytes, &value, sizeof(T));
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
            {
                uint8_t t = bytes[i];
                bytes[i] = bytes[sizeof(T) - 1 - i];
                bytes[sizeof(T) - 1 - i] = t;
            }
            memcpy(&value, bytes, sizeof(T));
            return value;
        }
    }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(&data), metaFlags);
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, TransferMetaFlags = kNoTransferMetaFlags)
    {
        ConversionFunction conversion = nullptr;
        const ConvertingReaderResult r = EnterField(name, typeName, &conversion, kReadsAnyStoredType<T>);
        if (r == kFieldAbsent)
            return;
        if (r > 0)
            SerializeTraits<T>::Transfer(data, *this);
        else if (conversion)
            conversion(&data, *this);
        LeaveField();
    }

    // Enters a record whatever its stored type and reads the children it has by name.
    template<class T>
    void TransferAnyType(T& data, const char* name)
    {
        if (EnterField(name, SerializeTraits<T>::GetTypeString(&data), nullptr, true) == kFieldAbsent)
            return;
        SerializeTraits<T>::Transfer(data, *this);
        LeaveField();
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            uint8_t byte;
            ReadCurrentValue(byte);
            data = byte != 0;
        }
        else
            ReadCurrentValue(data);
    }

    void TransferStringData(CoreString& data);

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename Container::value_type Element;
        int32_t count = static_cast<int32_t>(data.size());
        if (EnterArray("Array", "Array", count) == kFieldAbsent)
            return;
        if (count <= 0)
        {
            FitStoredCount(data, 0);
            data.resize(0);
        }
        else
        {
            ConversionFunction conversion = nullptr;
            const ConvertingReaderResult first =
                EnterField("data", SerializeTraits<Element>::GetTypeString(static_cast<const Element*>(nullptr)), &conversion, kReadsAnyStoredType<Element>);
            if (first == kFieldAbsent || (first == kFieldConversion && conversion == nullptr))
            {
                // Stored elements of a type this one neither is nor converts from give nothing to read, so the
                // container keeps what it holds, as a single field of such a type does. Sizing it to the stored
                // count would make that many native elements from as few as one stored byte each.
                if (first != kFieldAbsent)
                    LeaveField();
                LeaveArray();
                return;
            }
            if constexpr (requires { SerializeTraits<Element>::kGrowsZeroed; })
            {
                // A stored element that lacks a field leaves zero there, not the type's own default.
                static_assert(std::is_trivially_copyable_v<Element>);
                Element zero;
                std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
                data.resize(static_cast<size_t>(count), zero);
            }
            else
            {
                FitStoredCount(data, static_cast<size_t>(count));
                data.resize(static_cast<size_t>(count));
            }
            if (first == kFieldFoundFixedLayout)
            {
                // Same type, fixed layout: element i lies at element 0 + i * size, no search needed.
                const uint64_t start = GetCurrentPosition();
                const uint64_t size = static_cast<uint64_t>(GetCurrentStoredNode().ByteSize());
                if constexpr (kIsMemcpyTransferable<Element>)
                {
                    if (size == sizeof(Element) && !ConvertEndianess())
                    {
                        m_Cache.ReadBytesAt(data.data(), start, size * static_cast<uint64_t>(count));
                        LeaveField();
                        LeaveArray();
                        return;
                    }
                }
                for (int32_t i = 0; i < count; ++i)
                {
                    RepositionCurrentField(start + size * static_cast<uint64_t>(i));
                    SerializeTraits<Element>::Transfer(data[i], *this);
                }
                LeaveField();
            }
            else
            {
                if (first > 0)
                    SerializeTraits<Element>::Transfer(data[0], *this);
                else
                    conversion(&data[0], *this);
                LeaveField();
                for (int32_t i = 1; i < count; ++i)
                    Transfer(data[i], "data");
            }
        }
        LeaveArray();
    }

    void Align() {}

    // A changed count leaves storage for exactly the stored elements, however the array held them.
    template<class Container>
    static void FitStoredCount(Container& data, size_t count)
    {
        if constexpr (kFitsStoredCount<typename Container::value_type>)
        {
            if (count == data.size() || data.capacity() == count)
                return;
            Container fitted(data.get_label());
            fitted.reserve(count);
            const size_t kept = std::min(data.size(), count);
            for (size_t i = 0; i < kept; ++i)
                fitted.push_back(std::move(data[i]));
            data.swap(fitted);
        }
    }

    void TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags = kNoTransferMetaFlags);
    void TransferTypelessData(uint32_t byteSize, void* copyData, TransferMetaFlags = kNoTransferMetaFlags);

private:
    struct FieldFrame
    {
        TypeTreeIterator node;
        const char* expectedType;
        uint64_t position;
        int32_t expectedVersion;
        uint64_t nextChildPosition;
        TypeTreeIterator nextChild;
    };
    struct ArrayFrame
    {
        int32_t index;
        uint64_t cachedPosition;
        int32_t cachedIndex;
        // An element was looked for past a skip that failed, so cachedPosition is no element's start.
        bool broken;
        // The count as skipping reads it, -1 when the stored "size" is not read from where skipping reads it.
        int64_t storedCount;
    };

    // Per node of the stored tree: its next sibling's index (0 for none: the root follows nothing), its
    // smallest size as an element, and where the node last measured ends when it starts at measuredStart
    // (measureFailed: the skip from there fails, leaving the position at measuredEnd). The bytes and the
    // tree stay as they are while the reader reads, so a node's end follows from where it starts; finding a
    // field skips each sibling before it, and without the ends a nested record would be walked once more
    // for each level it lies under.
    struct StoredNode
    {
        uint32_t nextSibling;
        bool measureFailed;
        uint64_t elementSize;
        uint64_t measuredStart;
        uint64_t measuredEnd;
    };

    void PushFrame(TypeTreeIterator node, const char* typeName, uint64_t position);
    bool SkipVariableField(TypeTreeIterator node, uint64_t& position);
    // Aligns after a skipped field and refuses one that ends beyond the object's bytes.
    bool EndSkippedField(uint32_t meta, uint64_t& position);
    // Where a field that was read ends, when its last stored field's end is known, so that the search for
    // the next field (and for the next element) need not walk it again.
    void NoteReadFieldEnd(const FieldFrame& frame, const ArrayFrame* array);
    // Moves position past a node that skips in constant time or was measured from there before.
    bool KnownEnd(TypeTreeIterator node, uint64_t& position);
    void ForgetSkips();
    void RepositionCurrentField(uint64_t position);
    // Makes room for the per-node tables of the stored tree; false for a node of any other tree.
    bool ListStoredTree(const TypeTree* tree);
    // The stored node after this one under the same parent. Finding it by levels walks the node's whole
    // subtree, and skips and field searches step over every record's children.
    TypeTreeIterator NextSibling(TypeTreeIterator node);
    // Smallest number of bytes a stored node can take.
    uint64_t MinimumStoredSize(TypeTreeIterator node, int depth = 0);
    // The same for an array's element, measured once: every array skipped or entered measures its element,
    // and nested arrays of many records would otherwise measure one subtree once per record.
    uint64_t MinimumElementSize(TypeTreeIterator element);
    bool ValidArrayNode(TypeTreeIterator node) const;

    CacheBlockReader m_Cache;
    MemoryLabel m_MemLabel;
    uint64_t m_Start = 0;
    uint64_t m_Size = 0;
    TypeTreeIterator m_OldBaseType;
    dynamic_array<FieldFrame> m_Fields;
    dynamic_array<ArrayFrame> m_Arrays;
    // The frame depth each open array belongs to; elements are entered only from their own array.
    dynamic_array<uint32_t> m_ArrayDepths;
    bool m_DidReadLastProperty = false;
    TypeTreeIterator m_TypelessNode;
    uint64_t m_TypelessPosition = 0;
    static constexpr uint32_t kUnknownSibling = ~uint32_t(0);
    static constexpr uint64_t kUnknown = ~uint64_t(0);
    const TypeTree* m_ListedTree = nullptr;
    dynamic_array<StoredNode> m_StoredNodes;
};

// Conversions between stored and expected type names; the built-in ones are present from the start.
void RegisterConversion(const char* storedType, const char* expectedType, ConversionFunction function);
ConversionFunction FindConversion(const char* storedType, const char* expectedType);

// Former field names, keyed by (type name of the containing field, current field name).
void RegisterRenamedField(const char* typeName, const char* oldName, const char* newName);
// Calls visit for each former name in character order; stops when visit returns true, and returns that.
template<class Visitor>
bool ForEachOldFieldName(const char* typeName, const char* newName, Visitor&& visit);
// Former names of (typeName, newName) in character order; count is the number available.
const char* const* GetOldFieldNames(const char* typeName, const char* newName, uint32_t& count);

template<class Visitor>
bool ForEachOldFieldName(const char* typeName, const char* newName, Visitor&& visit)
{
    uint32_t count = 0;
    const char* const* names = GetOldFieldNames(typeName, newName, count);
    for (uint32_t i = 0; i < count; ++i)
        if (visit(names[i]))
            return true;
    return false;
}

// Reads a whole value tree against a stored tree (the converting counterpart of ReadValueFromMemory).
template<class T>
bool ConvertValueFromMemory(T& value, TypeTreeIterator storedRoot, const void* data, uint64_t size,
    TransferInstructionFlags flags = 0, MemoryLabel label = kMemDefault)
{
    MemoryCacheReader cache(data, size);
    ConvertingReader reader(flags, label);
    reader.SetCachedReader(cache, 0, size);
    reader.SetOldBaseType(storedRoot);
    reader.Transfer(value, "Base");
    const bool outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    reader.EndReading();
    return !outOfBounds;
}
