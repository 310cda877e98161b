#pragma once
// A managed reference: one pointer, as native code sees it in fields and arrays. Dereferencing a null
// reference raises the managed NullReferenceException instead of crashing, so a missing check in managed
// code surfaces as an exception in its caller.
#include <cstddef>
#include <type_traits>

namespace mr
{
[[noreturn]] void ThrowNullReference();

template<class T>
class Ref
{
public:
    typedef T Element;

    Ref() : m_Ptr(nullptr) {}
    Ref(std::nullptr_t) : m_Ptr(nullptr) {}
    Ref(T* p) : m_Ptr(p) {}
    template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) : m_Ptr(other.Get()) {}

    T* operator->() const
    {
        if (m_Ptr == nullptr)
            ThrowNullReference();
        return m_Ptr;
    }
    T& operator*() const { return *operator->(); }
    T* Get() const { return m_Ptr; }
    explicit operator bool() const { return m_Ptr != nullptr; }

    template<class U>
    bool operator==(const Ref<U>& other) const { return m_Ptr == other.Get(); }
    bool operator==(std::nullptr_t) const { return m_Ptr == nullptr; }

private:
    T* m_Ptr;
};

template<class T>
Ref(T*) -> Ref<T>;
} // namespace mr
