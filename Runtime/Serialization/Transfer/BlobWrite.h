#pragma once
// The writing kind that turns a tree of plain records joined by offset pointers into one contiguous,
// relocatable byte image. Every record, array and top-level value gets a region of its own in the output;
// values are written at the region's cursor with their natural alignment, so the image has the layout the
// records have in memory (for the running platform) and may be copied into any 16-byte aligned block.
//
// Record routines follow the usual field protocol. Offset pointers are written as the distance to a copy
// of their target placed after everything written so far; equal targets are copied again, never shared.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Serialization/Transfer/OffsetPtr.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

template<class T>
struct IsOffsetPtr : std::false_type {};
template<class T>
struct IsOffsetPtr<OffsetPtr<T>> : std::true_type {};
template<class T>
struct IsOffsetPtrArrayRef : std::false_type {};
template<class T>
struct IsOffsetPtrArrayRef<OffsetPtrArrayRef<T>> : std::true_type {};

// Offset pointers are 8 bytes on the running platform (-2) and on targets 19, 24 and 25, else 4.
bool BlobTargetHasWideOffsets(int32_t targetPlatform);

// Where a value of T starts: primitives at a multiple of their size, records at their own alignment.
template<class T>
constexpr uint64_t BlobAlignmentOf()
{
    if constexpr (kIsTransferPrimitive<T>)
        return sizeof(T);
    else
    {
        // Images are copied into 16-aligned blocks; a wider record would land off its alignment there.
        static_assert(alignof(T) <= 16, "records written as blob images are at most 16-aligned");
        return alignof(T);
    }
}

inline uint64_t BlobRoundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The sizing pass: the bytes a value takes in the image, its targets not counted. A record is padded to
// its alignment before and after its fields, as the writer pads it.
class BlobSize : public TransferBase
{
public:
    explicit BlobSize(bool wideOffsets) : TransferBase(0), m_PointerSize(wideOffsets ? 8 : 4) {}

    static constexpr bool IsWriting() { return true; }
    uint64_t GetSize() const { return m_Size; }

    template<class T>
    void Transfer(T& data, const char* = nullptr, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if constexpr (kIsTransferPrimitive<T> || IsOffsetPtr<T>::value || IsOffsetPtrArrayRef<T>::value)
            SerializeTraits<T>::Transfer(data, *this);
        else
        {
            m_Size = BlobRoundUp(m_Size, BlobAlignmentOf<T>());
            SerializeTraits<T>::Transfer(data, *this);
            m_Size = BlobRoundUp(m_Size, BlobAlignmentOf<T>());
        }
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags) { Transfer(data, name, metaFlags); }

    template<class T>
    void TransferBasicData(T&) { Add(sizeof(T), sizeof(T)); }
    template<class T>
    void TransferOffsetPtr(OffsetPtr<T>&) { Add(m_PointerSize, m_PointerSize); }
    template<class T>
    void TransferOffsetPtrArray(OffsetPtr<T>&, uint32_t& count)
    {
        Transfer(count, "size");
        Add(m_PointerSize, m_PointerSize);
    }
    void Align() {}

private:
    void Add(uint64_t size, uint64_t alignment) { m_Size = BlobRoundUp(m_Size, alignment) + size; }

    uint64_t m_Size = 0;
    uint64_t m_PointerSize;
};

template<class T>
uint64_t BlobSizeOf(T& data, bool wideOffsets)
{
    BlobSize size(wideOffsets);
    size.Transfer(data, "Base");
    return size.GetSize();
}

// One region of the output: absolute start, write cursor relative to it, the value it copies, its size.
struct BlobRegion
{
    uint64_t start;
    uint64_t cursor;
    const void* source;
    uint64_t size;
};

// Positions of an offset pointer just written: its slot, its target and the output size at that moment;
// kBlobNoTarget in all three for a null pointer.
struct BlobOffsetPtrSlot
{
    uint64_t slot;
    uint64_t target;
    uint64_t outputSize;
};
enum : uint64_t
{
    kBlobNoTarget = 0xFFFFF,
};

// The writer's stack of open regions, in pages of 128 records (4096 bytes) that stay put while it grows.
class BlobRegionStack
{
public:
    enum : size_t
    {
        kRegionsPerPage = 128,
    };
    BlobRegionStack() : m_Pages(kMemSerialization) {}
    ~BlobRegionStack();
    BlobRegionStack(const BlobRegionStack&) = delete;
    BlobRegionStack& operator=(const BlobRegionStack&) = delete;

    bool empty() const { return m_Size == 0; }
    size_t size() const { return m_Size; }
    BlobRegion& back() { return m_Pages[(m_Size - 1) / kRegionsPerPage]->regions[(m_Size - 1) % kRegionsPerPage]; }
    void push_back(const BlobRegion& region);
    void pop_back() { --m_Size; }

private:
    struct Page
    {
        BlobRegion regions[kRegionsPerPage];
    };
    static_assert(sizeof(Page) == 4096, "a page holds 128 region records of 32 bytes");

    dynamic_array<Page*> m_Pages;
    size_t m_Size = 0;
};

class BlobWriter : public TransferBase
{
public:
    // The output is not owned; what is written is appended to it.
    BlobWriter(dynamic_array<uint8_t>& output, TransferInstructionFlags flags, int32_t targetPlatform);
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;

    static constexpr bool IsWriting() { return true; }
    int32_t GetTargetPlatform() const { return m_TargetPlatform; }
    bool HasWideOffsets() const { return m_WideOffsets; }
    bool SwapsBytes() const { return m_Swap; }
    // True once a record routine wrote past the region its sizing pass gave it (the excess is dropped).
    bool Failed() const { return m_Failed; }
    size_t RegionDepth() const { return m_Regions.size(); }

    template<class T>
    void Transfer(T& data, const char* = nullptr, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if constexpr (kIsTransferPrimitive<T> || IsOffsetPtr<T>::value || IsOffsetPtrArrayRef<T>::value)
            SerializeTraits<T>::Transfer(data, *this);
        else
            TransferRecord(data);
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags) { Transfer(data, name, metaFlags); }

    template<class T>
    void TransferBasicData(T& data)
    {
        const bool ownRegion = m_NewRegion;
        if (ownRegion)
            Allocate(sizeof(T), &data, sizeof(T));
        if (sizeof(T) > 1)
            AlignCursor(sizeof(T));
        WriteValue(&data, sizeof(T));
        if (ownRegion)
            PopRegion();
    }

    template<class T>
    void TransferOffsetPtr(OffsetPtr<T>& pointer)
    {
        const bool ownRegion = BeginOffsetPtr(&pointer);
        T* target = pointer.Get();
        WriteOffsetPtr(target != nullptr, BlobAlignmentOf<T>());
        if (target)
            Transfer(*target, "data");
        if (ownRegion)
            PopRegion();
    }

    // The count, then the pointer to a region holding the elements one after another.
    template<class T>
    void TransferOffsetPtrArray(OffsetPtr<T>& data, uint32_t& count)
    {
        Transfer(count, "size");
        const bool ownRegion = BeginOffsetPtr(&data);
        T* elements = data.Get();
        const bool hasTarget = count != 0 && elements != nullptr;
        WriteOffsetPtr(hasTarget, BlobAlignmentOf<T>());
        if (hasTarget)
        {
            Allocate(BlobSizeOf(elements[0], m_WideOffsets) * count, elements, BlobAlignmentOf<T>());
            for (uint32_t i = 0; i < count; ++i)
                Transfer(elements[i], "data");
            PopRegion();
        }
        if (ownRegion)
            PopRegion();
    }

    // Placement is by natural alignment; the stream kinds' 4-byte align points do not apply.
    void Align() {}

    // The region operations the kinds above are made of.
    void Allocate(uint64_t size, const void* source, uint64_t alignment);
    BlobOffsetPtrSlot WriteOffsetPtr(bool hasTarget, uint64_t targetAlignment);
    void AlignCursor(uint64_t alignment);
    void AdvanceCursor(uint64_t count);
    void PopRegion();

private:
    template<class T>
    void TransferRecord(T& data)
    {
        const bool ownRegion = m_NewRegion;
        if (ownRegion)
            Allocate(BlobSizeOf(data, m_WideOffsets), &data, BlobAlignmentOf<T>());
        AlignCursor(BlobAlignmentOf<T>());
        SerializeTraits<T>::Transfer(data, *this);
        AlignCursor(BlobAlignmentOf<T>());
        if (ownRegion)
            PopRegion();
    }
    // Gives a pointer met as a value of its own an 8- or 4-byte region; true when it did.
    bool BeginOffsetPtr(const void* pointer);
    // Writes the value at the top region's cursor (byte-swapped when asked) and advances the cursor.
    void WriteValue(const void* value, uint64_t size);
    uint8_t* SlotAt(uint64_t size);

    dynamic_array<uint8_t>& m_Output;
    int32_t m_TargetPlatform;
    bool m_NewRegion = true;
    bool m_WideOffsets;
    bool m_Swap;
    bool m_Failed = false;
    BlobRegionStack m_Regions;
};

// The whole structure under the root "Base", appended to the output.
template<class T>
bool BlobWriteStructure(T& root, dynamic_array<uint8_t>& output, TransferInstructionFlags flags = 0,
    int32_t targetPlatform = kBuildTargetRunningPlatform)
{
    BlobWriter writer(output, flags, targetPlatform);
    writer.Transfer(root, "Base");
    return !writer.Failed();
}

// Allocates a 16-byte aligned block of the given size under the label and copies the image into it;
// null when the image is empty or the memory cannot be had.
void* BlobCopyImageToBlock(const dynamic_array<uint8_t>& image, MemoryLabel label);

// A deep copy of the structure in one fresh 16-byte aligned block of exactly its image's size, freed with
// FreeWithLabel under the same label; null on failure. size receives the block's byte count.
template<class T>
T* BlobCopyStructure(T& root, MemoryLabel label, uint64_t* size = nullptr)
{
    dynamic_array<uint8_t> image(kMemDynamicArray);
    if (!BlobWriteStructure(root, image))
        return nullptr;
    if (size)
        *size = image.size();
    return static_cast<T*>(BlobCopyImageToBlock(image, label));
}
