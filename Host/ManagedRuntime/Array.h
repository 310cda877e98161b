#pragma once
// Managed arrays: System::Array<> is System.Array, System::Array<T> a one-dimensional array of T (elements
// of reference types are Ref<T>). Elements start at byte 32; indexing is bounds-checked.
#include <cstdint>
#include <type_traits>

#include "Host/ManagedRuntime/Describe.h"

namespace mr
{
template<class T>
struct IsArrayInstance : std::false_type
{
};
template<class T>
struct IsArrayInstance<System::Array<T>> : std::true_type
{
};

namespace detail
{
void SetArrayClass(Class* arrayClass, Class* (*elementGetter)());
}

// A new zeroed array of the given array class; negative lengths raise OverflowException.
System::Array<void>* NewArrayOf(Class* arrayClass, int32_t length);
} // namespace mr

namespace System
{
template<class T = void>
class Array;
template<class T>
class Comparison;
namespace Collections::Generic
{
template<class T>
class IComparer;
}

template<>
class Array<void> : public Object
{
    MR_CLASS(Array<void>, Object)
    static constexpr int32_t kElementsOffset = 32;

    int32_t get_Length() const { return static_cast<int32_t>(max_length); }
    int32_t GetLength() const { return static_cast<int32_t>(max_length); }
    void* GetElementsAddress() { return reinterpret_cast<char*>(this) + kElementsOffset; }
    int32_t GetElementSize() const;

    // Overlapping ranges copy as if through a temporary array. Reference elements convert to the
    // destination's element type (InvalidCastException when one does not fit); other element types must
    // match (ArrayTypeMismatchException).
    static void Copy(Ref<Array<void>> sourceArray, int32_t sourceIndex, Ref<Array<void>> destinationArray,
        int32_t destinationIndex, int32_t length);
    static void Copy(Ref<Array<void>> sourceArray, Ref<Array<void>> destinationArray, int32_t length);
    // Zeroes the range (nulls, zeros, false).
    static void Clear(Ref<Array<void>> array, int32_t index, int32_t length);
    // Defined in Collections.h.
    template<class T>
    static int32_t IndexOf(Ref<Array<T>> array, typename Array<T>::Element value);
    template<class T>
    static void Resize(Ref<Array<T>>& array, int32_t newSize);
    template<class T>
    static void Reverse(Ref<Array<T>> array);
    // Unstable, as the platform's sort is.
    template<class T>
    static void Sort(Ref<Array<T>> array);
    template<class T>
    static void Sort(Ref<Array<T>> array, Ref<Comparison<T>> comparison);
    template<class T>
    static void Sort(Ref<Array<T>> array, Ref<Collections::Generic::IComparer<T>> comparer);

    void* bounds;        // null: one dimension, lower bound 0
    uintptr_t max_length;
};

template<class T>
class Array : public Array<void>
{
public:
    typedef Array<void> Super;
    typedef Array<T> Self;
    typedef std::conditional_t<mr::kIsReferenceType<T>, Ref<T>, T> Element;
    static mr::Class* StaticClass() { return mr::ClassOf<Array<T>>::Get(); }
    static void Describe(mr::ClassBuilder<Array<T>>& b) { mr::detail::SetArrayClass(b.GetClass(), &mr::TypeClassOf<T>); }

    Element& operator[](int32_t index)
    {
        if (static_cast<uintptr_t>(static_cast<uint32_t>(index)) >= max_length)
            mr::ThrowIndexOutOfRange();
        return Data()[index];
    }
    Element* Data() { return reinterpret_cast<Element*>(GetElementsAddress()); }
    Element* begin() { return Data(); }
    Element* end() { return Data() + max_length; }
};
} // namespace System

MR_ASSERT_OFFSET(System::Array<void>, bounds, 16)
MR_ASSERT_OFFSET(System::Array<void>, max_length, 24)
static_assert(sizeof(System::Array<void>) == 32, "array elements start at byte 32");

namespace mr
{
template<class T>
Class* ArrayClassOf()
{
    return ClassOf<System::Array<T>>::Get();
}

template<class T>
Ref<System::Array<T>> NewArray(int32_t length)
{
    return static_cast<System::Array<T>*>(NewArrayOf(ClassOf<System::Array<T>>::Get(), length));
}

template<class T>
Ref<System::Array<T>> NewArray(std::initializer_list<typename System::Array<T>::Element> items)
{
    Ref<System::Array<T>> array = NewArray<T>(static_cast<int32_t>(items.size()));
    int32_t i = 0;
    for (const auto& item : items)
        array->Data()[i++] = item;
    return array;
}
} // namespace mr
