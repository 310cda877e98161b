#pragma once
// How the runtime's blob records meet every transfer kind. Record routines name their relative pointers,
// counted arrays and fixed-capacity arrays through TransferBlobPtr, TransferBlobArray and
// TransferStaticArray, which serve the image kinds (BlobWriter, BlobSize), the blob stream kinds below, the
// engine's stream reader and writer, its converting reader and its type-tree builder alike. The reference
// visitor finds nothing in a blob and walks none of its pieces.
//
// Everything a read creates comes from the blob allocator: the stream kinds carry it, and for the engine's
// kinds the owner installs it with a BlobAllocatorScope around the transfer. Stored data may be hostile:
// every count is bounded by the bytes left, every allocation is tested, and a piece that cannot be read
// is left empty with one error for the whole read.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Serialization/Transfer/BlobWrite.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/OffsetPtr.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace kinetra
{
// The kinds that lay records out as they are in memory rather than as the stored stream.
template<class TransferFunction>
constexpr bool kIsBlobImageTransfer = std::is_same_v<TransferFunction, BlobWriter> || std::is_same_v<TransferFunction, BlobSize>;

// How the engine's converting reader matches the stored relative pointers, counted arrays and
// fixed-capacity arrays of a blob: by name alone, or by name and stored type name like every other field
// (a field stored under another type then goes to the conversion registered for the pair, else is left).
enum class BlobStoredTypes
{
    kCompoundsByName,
    kByNameAndType,
};

// The allocator and failure state of a blob read through one of the engine's kinds, for this thread.
class BlobAllocatorScope
{
public:
    explicit BlobAllocatorScope(memory::Allocator& allocator, BlobStoredTypes storedTypes = BlobStoredTypes::kCompoundsByName);
    ~BlobAllocatorScope();
    BlobAllocatorScope(const BlobAllocatorScope&) = delete;
    BlobAllocatorScope& operator=(const BlobAllocatorScope&) = delete;

    static BlobAllocatorScope* Current();
    memory::Allocator& GetAllocator() { return m_Allocator; }
    BlobStoredTypes GetStoredTypes() const { return m_StoredTypes; }
    bool Failed() const { return m_Failed; }
    // Reports the first failure of the read; later ones add nothing to the log.
    void Fail(const char* what);
    // A failure the engine's reader has reported itself.
    void MarkFailed() { m_Failed = true; }

private:
    memory::Allocator& m_Allocator;
    BlobAllocatorScope* m_Previous;
    BlobStoredTypes m_StoredTypes;
    bool m_Failed = false;
};

// Bytes one stored element takes at least; bounds the counts read from data.
template<class T>
constexpr uint64_t kBlobLeastStoredSize = kIsTransferPrimitive<T> ? sizeof(T) : 4;

// Elements whose stored bytes are their bytes in memory: a stream read copies their arrays as one block.
// float3 is not one (three stored floats fill a four-lane vector), nor bool (a stored byte is normalised).
template<class T>
constexpr bool kBlobBlockReadable = kIsMemcpyTransferable<T> && sizeof(T) == 4;

// Reads the stored stream form: fields in declaration order, single pointees in place, arrays as a 32-bit
// count and the elements, 4-byte align points. Reads past the end give zeros and fail the read once.
class BlobStreamReader : public TransferBase
{
public:
    BlobStreamReader(const void* data, uint64_t size, memory::Allocator& allocator)
        : m_Data(static_cast<const uint8_t*>(data)), m_Size(size), m_Allocator(allocator) {}

    static constexpr bool IsReading() { return true; }
    memory::Allocator& GetBlobAllocator() { return m_Allocator; }
    uint64_t GetPosition() const { return m_Position; }
    bool Failed() const { return m_Failed; }
    void Fail(const char* what);

    template<class T>
    void Transfer(T& data, const char* = nullptr, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if constexpr (kIsTransferPrimitive<T>)
            TransferBasicData(data);
        else
            data.Transfer(*this);
    }
    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            uint8_t byte = 0;
            ReadBytes(&byte, 1);
            data = byte != 0;
        }
        else
            ReadBytes(&data, sizeof(T));
    }
    void ReadBytes(void* out, uint64_t size);
    // The stored count of an array of elements of at least leastSize bytes; 0 (and a failed read) when the
    // bytes left cannot hold it.
    uint32_t ReadCount(uint64_t leastSize);
    void SkipBytes(uint64_t size);
    void Align();

private:
    const uint8_t* m_Data;
    uint64_t m_Size;
    uint64_t m_Position = 0;
    memory::Allocator& m_Allocator;
    bool m_Failed = false;
};

// Writes the stored stream form; null single pointees are first created with their defaults.
class BlobStreamWriter : public TransferBase
{
public:
    BlobStreamWriter(dynamic_array<uint8_t>& output, memory::Allocator& allocator) : m_Output(output), m_Allocator(allocator) {}

    static constexpr bool IsWriting() { return true; }
    memory::Allocator& GetBlobAllocator() { return m_Allocator; }
    bool Failed() const { return m_Failed; }
    void Fail(const char* what);

    template<class T>
    void Transfer(T& data, const char* = nullptr, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if constexpr (kIsTransferPrimitive<T>)
            TransferBasicData(data);
        else
            data.Transfer(*this);
    }
    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            const uint8_t byte = data ? 1 : 0;
            WriteBytes(&byte, 1);
        }
        else
            WriteBytes(&data, sizeof(T));
    }
    void WriteBytes(const void* data, uint64_t size);
    void Align();

private:
    dynamic_array<uint8_t>& m_Output;
    memory::Allocator& m_Allocator;
    bool m_Failed = false;
};

namespace blob_detail
{
template<class TransferFunction>
memory::Allocator* AllocatorOf(TransferFunction& transfer)
{
    if constexpr (requires { transfer.GetBlobAllocator(); })
        return &transfer.GetBlobAllocator();
    else
    {
        BlobAllocatorScope* scope = BlobAllocatorScope::Current();
        return scope ? &scope->GetAllocator() : nullptr;
    }
}

template<class TransferFunction>
void Fail(TransferFunction& transfer, const char* what)
{
    if constexpr (requires { transfer.Fail(what); })
        transfer.Fail(what);
    else if (BlobAllocatorScope* scope = BlobAllocatorScope::Current())
        scope->Fail(what);
}

// Enters a stored blob compound for the converting reader under the current scope's matching rule (or
// whatever its stored type when anyType says so). A field stored under another type is handed to its
// registered conversion, if any, and left; only a kFieldFound result is to be read and then left by the
// caller.
inline ConvertingReaderResult EnterCompound(ConvertingReader& reader, const char* name, const char* typeName, void* data,
                                            bool anyType = false)
{
    const BlobAllocatorScope* scope = BlobAllocatorScope::Current();
    anyType = anyType || !scope || scope->GetStoredTypes() == BlobStoredTypes::kCompoundsByName;
    ConversionFunction conversion = nullptr;
    const ConvertingReaderResult entered = reader.EnterField(name, typeName, &conversion, anyType);
    if (entered != kFieldConversion)
        return entered == kFieldAbsent ? kFieldAbsent : kFieldFound;
    if (conversion)
        conversion(data, reader);
    reader.LeaveField();
    return kFieldConversion;
}

// A record read by the converting reader as a compound of the scope's rule: a record that reads any
// stored type always is, the vector values and transforms shared with stricter forms only where the
// scope matches compounds by name alone.
template<class T>
void ReadCompound(ConvertingReader& reader, T& value, const char* name)
{
    if (EnterCompound(reader, name, SerializeTraits<T>::GetTypeString(&value), &value, kReadsAnyStoredType<T>) != kFieldFound)
        return;
    SerializeTraits<T>::Transfer(value, reader);
    reader.LeaveField();
}

// A default pointee for a null pointer; false (with the read failed) when none can be had.
template<class TransferFunction, class T>
bool EnsurePointee(TransferFunction& transfer, OffsetPtr<T>& pointer)
{
    if (!pointer.IsNull())
        return true;
    memory::Allocator* allocator = AllocatorOf(transfer);
    T* target = allocator ? allocator->template Construct<T>() : nullptr;
    if (!target)
    {
        Fail(transfer, "a record");
        return false;
    }
    pointer.Set(target);
    return true;
}

// The stream readers: ours carries its own bounds, the engine's is read through its block cursor with the
// same rule (a count the bytes left cannot hold reads as 0, fails the read and ends it). The engine's cursor
// reports the damage once for the whole object, so the blob read adds no message of its own.
template<class TransferFunction>
uint32_t StreamReadCount(TransferFunction& transfer, uint64_t leastSize)
{
    if constexpr (requires { transfer.ReadCount(leastSize); })
        return transfer.ReadCount(leastSize);
    else
    {
        CacheBlockReader& cache = transfer.GetCachedReader();
        int32_t count = 0;
        cache.Read(count);
        if (count != 0 && !transfer.CheckCount(count, static_cast<uint32_t>(leastSize)))
        {
            if (BlobAllocatorScope* scope = BlobAllocatorScope::Current())
                scope->MarkFailed();
            cache.Skip(cache.GetBytesRemaining());
            return 0;
        }
        return static_cast<uint32_t>(count);
    }
}

template<class TransferFunction>
void StreamReadBytes(TransferFunction& transfer, void* out, uint64_t size)
{
    if constexpr (requires { transfer.ReadBytes(out, size); })
        transfer.ReadBytes(out, size);
    else
        transfer.GetCachedReader().ReadBytes(out, size);
}

template<class TransferFunction>
void StreamSkipBytes(TransferFunction& transfer, uint64_t size)
{
    if constexpr (requires { transfer.SkipBytes(size); })
        transfer.SkipBytes(size);
    else
    {
        CacheBlockReader& cache = transfer.GetCachedReader();
        cache.Skip(size < cache.GetBytesRemaining() ? size : cache.GetBytesRemaining());
    }
}

// Steps over n stored elements that cannot be kept: scalars by their bytes, records by reading each into a
// scratch copy (their stored size is not fixed), so the fields after them still read from their own place.
template<class T, class TransferFunction>
void StepOverElements(TransferFunction& transfer, uint64_t n)
{
    if constexpr (kIsTransferPrimitive<T>)
        StreamSkipBytes(transfer, n * sizeof(T));
    else
        for (uint64_t i = 0; i < n; ++i)
        {
            T scratch;
            transfer.Transfer(scratch, "data");
        }
}

// Points the array at count fresh default elements (null for 0); the old piece is left to the allocator.
template<class TransferFunction, class T>
bool ResizeArray(TransferFunction& transfer, OffsetPtr<T>& pointer, uint32_t& count, uint32_t newCount)
{
    pointer.Set(nullptr);
    count = 0;
    if (newCount == 0)
        return true;
    memory::Allocator* allocator = AllocatorOf(transfer);
    T* elements = allocator ? allocator->template ConstructArray<T>(newCount) : nullptr;
    if (!elements)
    {
        Fail(transfer, "an array");
        return false;
    }
    pointer.Set(elements);
    count = newCount;
    return true;
}
} // namespace blob_detail

// A field of a blob record that may be a record itself: the converting reader enters a record as a
// compound (any stored type where the scope says so), every other kind and every scalar as usual.
template<class TransferFunction, class T>
void TransferBlobRecord(TransferFunction& transfer, T& value, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
{
    if constexpr (std::is_same_v<TransferFunction, ConvertingReader> && !kIsTransferPrimitive<T>)
        blob_detail::ReadCompound(transfer, value, name);
    else
        transfer.Transfer(value, name, metaFlags);
}

template<class TransferFunction, class T>
void TransferBlobPtr(TransferFunction& transfer, OffsetPtr<T>& pointer, const char* name)
{
    if constexpr (kIsBlobImageTransfer<TransferFunction>)
        transfer.Transfer(pointer, name);
    else if constexpr (std::is_same_v<TransferFunction, TypeTreeBuilder>)
    {
        transfer.PushField(name, "OffsetPtr", &pointer, kNoTransferMetaFlags);
        T pointee;
        transfer.Transfer(pointee, "data");
        transfer.PopField();
    }
    else if constexpr (std::is_same_v<TransferFunction, ConvertingReader>)
    {
        if (blob_detail::EnterCompound(transfer, name, "OffsetPtr", &pointer) != kFieldFound)
            return;
        if (blob_detail::EnsurePointee(transfer, pointer))
            blob_detail::ReadCompound(transfer, *pointer, "data");
        transfer.LeaveField();
    }
    else if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    else if constexpr (TransferFunction::IsWriting())
    {
        // The stream kinds hold every pointee in place: a null one is created and kept when the blob
        // allocator can hold it, and written as its defaults all the same when it cannot.
        if (!pointer.IsNull() || (blob_detail::AllocatorOf(transfer) && blob_detail::EnsurePointee(transfer, pointer)))
            transfer.Transfer(*pointer, "data");
        else
        {
            T pointee;
            transfer.Transfer(pointee, "data");
        }
    }
    else
    {
        if (blob_detail::EnsurePointee(transfer, pointer))
            transfer.Transfer(*pointer, "data");
    }
}

// The vector-valued elements ("float3", "float4", "Vector2f") carry the vector flag in the stored
// description, as their fields do.
template<class T>
constexpr TransferMetaFlags kBlobElementMetaFlags = 0;

// Returns the stored count of a read (the count written otherwise). alignAfterArray marks the described
// array node as the align point when the record aligns right after this field.
template<class TransferFunction, class T>
uint32_t TransferBlobArray(TransferFunction& transfer, OffsetPtr<T>& pointer, uint32_t& count, const char* name, bool alignAfterArray = false)
{
    if constexpr (kIsBlobImageTransfer<TransferFunction>)
    {
        ::TransferOffsetPtrArray(transfer, pointer, count, name);
        return count;
    }
    else if constexpr (std::is_same_v<TransferFunction, TypeTreeBuilder>)
    {
        transfer.PushField(name, "vector", &pointer, kNoTransferMetaFlags);
        int32_t size = 0;
        transfer.PushArray("Array", "Array", &size, kNoTransferMetaFlags);
        T element;
        transfer.Transfer(element, "data", kBlobElementMetaFlags<T>);
        transfer.PopArray();
        if (alignAfterArray)
            transfer.Align();
        transfer.PopField();
        return count;
    }
    else if constexpr (std::is_same_v<TransferFunction, ConvertingReader>)
    {
        if (blob_detail::EnterCompound(transfer, name, "vector", &pointer) != kFieldFound)
            return count;
        int32_t stored = static_cast<int32_t>(count);
        if (transfer.EnterArray("Array", "Array", stored) != kFieldAbsent)
        {
            if (stored < 0)
                stored = 0;
            if (blob_detail::ResizeArray(transfer, pointer, count, static_cast<uint32_t>(stored)))
                for (uint32_t i = 0; i < count; ++i)
                    TransferBlobRecord(transfer, pointer.Get()[i], "data");
            transfer.LeaveArray();
        }
        transfer.LeaveField();
        return static_cast<uint32_t>(stored);
    }
    else if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return count;
    else if constexpr (TransferFunction::IsReading())
    {
        const uint32_t stored = blob_detail::StreamReadCount(transfer, kBlobLeastStoredSize<T>);
        if (!blob_detail::ResizeArray(transfer, pointer, count, stored))
        {
            // The elements cannot be kept; step over them so the fields after still read.
            blob_detail::StepOverElements<T>(transfer, stored);
            return stored;
        }
        T* elements = pointer.Get();
        if constexpr (kBlobBlockReadable<T>)
        {
            if (count)
                blob_detail::StreamReadBytes(transfer, elements, uint64_t(sizeof(T)) * count);
        }
        else
            for (uint32_t i = 0; i < count; ++i)
                transfer.Transfer(elements[i], "data");
        return stored;
    }
    else
    {
        T* elements = pointer.Get();
        uint32_t written = elements ? count : 0;
        transfer.Transfer(written, "size");
        for (uint32_t i = 0; i < written; ++i)
            transfer.Transfer(elements[i], "data");
        return written;
    }
}

// Returns the stored count of a read (N otherwise); at most N entries are ever kept.
template<class TransferFunction, class T, size_t N>
uint32_t TransferStaticArray(TransferFunction& transfer, T (&array)[N], const char* name)
{
    constexpr uint32_t capacity = static_cast<uint32_t>(N);
    if constexpr (kIsBlobImageTransfer<TransferFunction>)
    {
        for (T& element : array)
            transfer.Transfer(element, "data");
        return capacity;
    }
    else if constexpr (std::is_same_v<TransferFunction, TypeTreeBuilder>)
    {
        transfer.PushField(name, "staticvector", array, kNoTransferMetaFlags);
        int32_t size = 0;
        transfer.PushArray("Array", "Array", &size, kNoTransferMetaFlags);
        T element = array[0];
        transfer.Transfer(element, "data", kBlobElementMetaFlags<T>);
        transfer.PopArray();
        transfer.PopField();
        return capacity;
    }
    else if constexpr (std::is_same_v<TransferFunction, ConvertingReader>)
    {
        if (blob_detail::EnterCompound(transfer, name, "staticvector", array) != kFieldFound)
            return capacity;
        int32_t stored = 0;
        if (transfer.EnterArray("Array", "Array", stored) != kFieldAbsent)
        {
            const uint32_t kept = stored < 0 ? 0 : (static_cast<uint32_t>(stored) < capacity ? static_cast<uint32_t>(stored) : capacity);
            for (uint32_t i = 0; i < kept; ++i)
                TransferBlobRecord(transfer, array[i], "data");
            transfer.LeaveArray();
        }
        transfer.LeaveField();
        return stored < 0 ? 0 : static_cast<uint32_t>(stored);
    }
    else if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return capacity;
    else if constexpr (TransferFunction::IsReading())
    {
        const uint32_t stored = blob_detail::StreamReadCount(transfer, kBlobLeastStoredSize<T>);
        const uint32_t kept = stored < capacity ? stored : capacity;
        if constexpr (kIsMemcpyTransferable<T> && sizeof(T) == 4)
        {
            if (kept)
                blob_detail::StreamReadBytes(transfer, array, 4ull * kept);
        }
        else
            for (uint32_t i = 0; i < kept; ++i)
                transfer.Transfer(array[i], "data");
        if (stored > capacity)
            blob_detail::StepOverElements<T>(transfer, stored - capacity);
        return stored;
    }
    else
    {
        uint32_t written = capacity;
        transfer.Transfer(written, "size");
        for (T& element : array)
            transfer.Transfer(element, "data");
        return capacity;
    }
}

// Reads a blob record from its stream form; false (record defaulted piece by piece) on damaged data.
template<class T>
bool BlobStreamRead(T& record, const void* data, uint64_t size, memory::Allocator& allocator)
{
    BlobStreamReader reader(data, size, allocator);
    reader.Transfer(record, "Base");
    return !reader.Failed();
}

template<class T>
bool BlobStreamWrite(T& record, dynamic_array<uint8_t>& output, memory::Allocator& allocator)
{
    BlobStreamWriter writer(output, allocator);
    writer.Transfer(record, "Base");
    return !writer.Failed();
}
} // namespace kinetra
