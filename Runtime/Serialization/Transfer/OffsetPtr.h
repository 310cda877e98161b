#pragma once
// Relative pointers for relocatable data: a field holds the signed byte distance from itself to its
// target (0 for none), so a block of records joined this way may be moved or copied as a whole.
#include <cstdint>

#include "Runtime/Serialization/Transfer/SerializeTraits.h"

template<class T>
class OffsetPtr
{
public:
    typedef T value_type;

    OffsetPtr() : m_Offset(0) {}
    // A copy points at the same target from its own address.
    OffsetPtr(const OffsetPtr& other) : m_Offset(0) { Set(other.Get()); }
    OffsetPtr& operator=(const OffsetPtr& other)
    {
        Set(other.Get());
        return *this;
    }

    T* Get() const
    {
        return m_Offset == 0 ? nullptr : reinterpret_cast<T*>(reinterpret_cast<intptr_t>(this) + static_cast<intptr_t>(m_Offset));
    }
    void Set(T* target)
    {
        m_Offset = target == nullptr ? 0 : static_cast<int64_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(this));
    }
    bool IsNull() const { return m_Offset == 0; }
    int64_t GetOffset() const { return m_Offset; }

    T& operator*() const { return *Get(); }
    T* operator->() const { return Get(); }
    T& operator[](size_t i) const { return Get()[i]; }

private:
    int64_t m_Offset;
};

// A counted array of a record: the element count, declared just before the offset pointer to the first
// element. A count of 0 goes with a null pointer.
template<class T>
struct OffsetPtrArrayRef
{
    typedef T value_type;
    OffsetPtr<T>& data;
    uint32_t& count;
};

template<class T>
struct SerializeTraits<OffsetPtr<T>>
{
    static const char* GetTypeString(const OffsetPtr<T>*) { return "OffsetPtr"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 1;
    template<class TransferFunction>
    static void Transfer(OffsetPtr<T>& data, TransferFunction& transfer) { transfer.TransferOffsetPtr(data); }
};

template<class T>
struct SerializeTraits<OffsetPtrArrayRef<T>>
{
    static const char* GetTypeString(const OffsetPtrArrayRef<T>*) { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(OffsetPtrArrayRef<T>& data, TransferFunction& transfer) { transfer.TransferOffsetPtrArray(data.data, data.count); }
};

// The record routine's form for a counted array: count and pointer are one stored "vector".
template<class TransferFunction, class T>
void TransferOffsetPtrArray(TransferFunction& transfer, OffsetPtr<T>& data, uint32_t& count, const char* name)
{
    OffsetPtrArrayRef<T> ref{data, count};
    transfer.Transfer(ref, name);
}
