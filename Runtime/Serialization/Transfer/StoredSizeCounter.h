#pragma once
// The fewest bytes one value of a type takes in the stream layout: every primitive at its size, every
// string, array and typeless block at its 4-byte count with nothing behind it, no padding. The stream
// reader bounds stored element counts by it, so a few bytes cannot claim a huge array of a large record.
//
// Like the type-tree kind, the walk neither reads nor writes: a record routine names the same fields
// whatever its values hold (the stored type tree depends on that as well), so one walk over a default
// value answers for every value of the type.
#include <algorithm>
#include <atomic>

#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class StoredSizeCounter : public TransferBase
{
public:
    explicit StoredSizeCounter(TransferInstructionFlags flags) : TransferBase(flags) {}

    uint64_t GetSize() const { return m_Size; }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }

    template<class T>
    void TransferBasicData(T&) { m_Size += sizeof(T); }
    void TransferStringData(CoreString&) { m_Size += 4; }
    template<class Container>
    void TransferSTLStyleArray(Container&, TransferMetaFlags = kNoTransferMetaFlags) { m_Size += 4; }
    void TransferTypeless(uint32_t* byteSize, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        *byteSize = 0;
        m_Size += 4;
    }
    void TransferTypelessData(uint32_t, const void*, TransferMetaFlags = kNoTransferMetaFlags) {}

private:
    uint64_t m_Size = 0;
};

// At least the traits' own floor (one byte for a record). Routines may name other fields under other
// flags, so the answer is kept for the flags asked last: readers of one kind of data ask with one set.
template<class T>
uint32_t LeastStoredSize(TransferInstructionFlags flags)
{
    if constexpr (SerializeTraits<T>::kIsBasicType)
        return SerializeTraits<T>::kMinStoredSize;
    else
    {
        // flags in the high half; the low half holds the size with its top bit marking it filled.
        static std::atomic<uint64_t> s_Kept{0};
        constexpr uint64_t kFilled = 0x80000000u;
        const uint64_t kept = s_Kept.load(std::memory_order_relaxed);
        if ((kept & kFilled) != 0 && static_cast<TransferInstructionFlags>(kept >> 32) == flags)
            return static_cast<uint32_t>(kept & (kFilled - 1));
        T value = T();
        StoredSizeCounter counter(flags);
        SerializeTraits<T>::Transfer(value, counter);
        const uint64_t size = std::min<uint64_t>(std::max<uint64_t>(counter.GetSize(), SerializeTraits<T>::kMinStoredSize), kFilled - 1);
        s_Kept.store(static_cast<uint64_t>(flags) << 32 | kFilled | size, std::memory_order_relaxed);
        return static_cast<uint32_t>(size);
    }
}
