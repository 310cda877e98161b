#pragma once
// The generic collection interfaces: IEnumerator<T>, IEnumerable<T>, ICollection<T>, IList<T> and
// IDictionary<K, V>, each extending the one before in a single chain, so a collection implementing the
// deepest one it needs carries one interface pointer after the object header.
//
// IEnumerable<T>.GetEnumerator and IEnumerator<T>.Current share their C++ names with the non-generic
// members they hide but not their result types, so in C++ they are GetEnumeratorT and get_CurrentT (their
// descriptors carry the managed names); the non-generic members are implemented here from them.
//
// C++ range-for works on every IEnumerable<T> and disposes of the enumerator afterwards, as foreach does:
//
//     for (Ref<Toggle> t : *group->ActiveToggles()) ...
#include <exception>

#include "Host/ManagedRuntime/Enumerator.h"

namespace System::Collections::Generic
{
template<class T>
using Element = typename System::Array<T>::Element;

template<class T>
class IEnumerator : public System::Collections::IEnumerator, public System::IDisposable
{
public:
    typedef IEnumerator Self;
    typedef System::Collections::IEnumerator Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<IEnumerator>::Get(); }
    static void Describe(mr::ClassBuilder<IEnumerator>& b)
    {
        b.template GenericInstanceOf<IEnumerator, T>();
        b.template Implements<System::IDisposable>();
        b.template Method<&IEnumerator::get_CurrentT>("get_Current", mr::kMethodPublic | mr::kMethodVirtual);
    }
    virtual Item get_CurrentT() = 0;
    Ref<Object> get_Current() override { return mr::ToObjectArgument(get_CurrentT()); }
};
} // namespace System::Collections::Generic

namespace mr
{
struct EnumerationEnd
{
};

// The C++ iterator over an IEnumerable<T>: MoveNext ahead of each step, Dispose when the loop ends, also
// when an exception leaves it (an iterator body's locals, locks among them, are released then). A
// Dispose that fails while another exception is on its way is reported, since two cannot travel at once.
template<class T>
class Enumeration
{
public:
    typedef System::Collections::Generic::Element<T> Item;
    explicit Enumeration(Ref<System::Collections::Generic::IEnumerator<T>> enumerator)
        : m_Enumerator(enumerator), m_Exceptions(std::uncaught_exceptions())
    {
        try
        {
            m_More = m_Enumerator->MoveNext();
        }
        catch (...)
        {
            DisposeWhileUnwinding();
            throw;
        }
    }
    Enumeration(const Enumeration&) = delete;
    Enumeration& operator=(const Enumeration&) = delete;
    ~Enumeration() noexcept(false)
    {
        if (std::uncaught_exceptions() == m_Exceptions)
            m_Enumerator->Dispose();
        else
            DisposeWhileUnwinding();
    }
    Item operator*() const { return m_Enumerator->get_CurrentT(); }
    Enumeration& operator++()
    {
        m_More = m_Enumerator->MoveNext();
        return *this;
    }
    bool operator!=(EnumerationEnd) const { return m_More; }

private:
    void DisposeWhileUnwinding() noexcept
    {
        try
        {
            m_Enumerator->Dispose();
        }
        catch (const ManagedException& e)
        {
            ReportUnhandledException(e.Get());
        }
    }

    Ref<System::Collections::Generic::IEnumerator<T>> m_Enumerator;
    int m_Exceptions;
    bool m_More;
};

// Raises ArgumentNullException / ArgumentOutOfRangeException / ArgumentException when count items do not
// fit into array from index on.
void CheckCopyTo(System::Array<void>* array, int32_t index, int32_t count);
} // namespace mr

namespace System::Collections::Generic
{
template<class T>
class IEnumerable : public System::Collections::IEnumerable
{
public:
    typedef IEnumerable Self;
    typedef System::Collections::IEnumerable Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<IEnumerable>::Get(); }
    static void Describe(mr::ClassBuilder<IEnumerable>& b)
    {
        b.template GenericInstanceOf<IEnumerable, T>();
        b.template Method<&IEnumerable::GetEnumeratorT>("GetEnumerator", mr::kMethodPublic | mr::kMethodVirtual);
    }
    virtual Ref<IEnumerator<T>> GetEnumeratorT() = 0;
    Ref<System::Collections::IEnumerator> GetEnumerator() override { return GetEnumeratorT(); }

    mr::Enumeration<T> begin() { return mr::Enumeration<T>(GetEnumeratorT()); }
    mr::EnumerationEnd end() { return {}; }
};

template<class T>
class ICollection : public IEnumerable<T>
{
public:
    typedef ICollection Self;
    typedef IEnumerable<T> Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<ICollection>::Get(); }
    static void Describe(mr::ClassBuilder<ICollection>& b)
    {
        b.template GenericInstanceOf<ICollection, T>();
        MR_VIRTUAL(get_Count);
        MR_VIRTUAL(get_IsReadOnly);
        MR_VIRTUAL(Add);
        MR_VIRTUAL(Clear);
        MR_VIRTUAL(Contains);
        MR_VIRTUAL(CopyTo);
        MR_VIRTUAL(Remove);
    }
    virtual int32_t get_Count() = 0;
    virtual bool get_IsReadOnly() = 0;
    virtual void Add(Item item) = 0;
    virtual void Clear() = 0;
    virtual bool Contains(Item item) = 0;
    virtual void CopyTo(Ref<System::Array<T>> array, int32_t arrayIndex) = 0;
    virtual bool Remove(Item item) = 0;
};

template<class T>
class IList : public ICollection<T>
{
public:
    typedef IList Self;
    typedef ICollection<T> Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<IList>::Get(); }
    static void Describe(mr::ClassBuilder<IList>& b)
    {
        b.template GenericInstanceOf<IList, T>();
        MR_VIRTUAL(get_Item);
        MR_VIRTUAL(set_Item);
        MR_VIRTUAL(IndexOf);
        MR_VIRTUAL(Insert);
        MR_VIRTUAL(RemoveAt);
    }
    virtual Item get_Item(int32_t index) = 0;
    virtual void set_Item(int32_t index, Item item) = 0;
    virtual int32_t IndexOf(Item item) = 0;
    virtual void Insert(int32_t index, Item item) = 0;
    virtual void RemoveAt(int32_t index) = 0;
};

// How a dictionary or set tells keys apart, and how a sort orders items, when not by the defaults.
template<class T>
class IEqualityComparer : public mr::Interface
{
public:
    typedef IEqualityComparer Self;
    typedef mr::Interface Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<IEqualityComparer>::Get(); }
    static void Describe(mr::ClassBuilder<IEqualityComparer>& b)
    {
        b.template GenericInstanceOf<IEqualityComparer, T>();
        MR_VIRTUAL(Equals);
        MR_VIRTUAL(GetHashCode);
    }
    virtual bool Equals(Item x, Item y) = 0;
    virtual int32_t GetHashCode(Item obj) = 0;
};

template<class T>
class IComparer : public mr::Interface
{
public:
    typedef IComparer Self;
    typedef mr::Interface Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<IComparer>::Get(); }
    static void Describe(mr::ClassBuilder<IComparer>& b)
    {
        b.template GenericInstanceOf<IComparer, T>();
        MR_VIRTUAL(Compare);
    }
    virtual int32_t Compare(Item x, Item y) = 0;
};

template<class K, class V>
struct KeyValuePair
{
    Element<K> key;
    Element<V> value;
    Element<K> get_Key() const { return key; }
    Element<V> get_Value() const { return value; }
};

template<class K, class V>
class IDictionary : public ICollection<KeyValuePair<K, V>>
{
public:
    typedef IDictionary Self;
    typedef ICollection<KeyValuePair<K, V>> Super;
    typedef Element<K> Key;
    typedef Element<V> Value;
    static mr::Class* StaticClass() { return mr::ClassOf<IDictionary>::Get(); }
    static void Describe(mr::ClassBuilder<IDictionary>& b)
    {
        b.template GenericInstanceOf<IDictionary, K, V>();
        MR_VIRTUAL(get_Item);
        MR_VIRTUAL(set_Item);
        b.template Method<static_cast<void (IDictionary::*)(Key, Value)>(&IDictionary::Add)>("Add", mr::kMethodPublic | mr::kMethodVirtual);
        MR_VIRTUAL(ContainsKey);
        b.template Method<static_cast<bool (IDictionary::*)(Key)>(&IDictionary::Remove)>("Remove", mr::kMethodPublic | mr::kMethodVirtual);
        MR_VIRTUAL(TryGetValue);
        MR_VIRTUAL(get_Keys);
        MR_VIRTUAL(get_Values);
    }
    using Super::Add;
    using Super::Remove;
    // A missing key raises KeyNotFoundException.
    virtual Value get_Item(Key key) = 0;
    virtual void set_Item(Key key, Value value) = 0;
    virtual void Add(Key key, Value value) = 0;
    virtual bool ContainsKey(Key key) = 0;
    virtual bool Remove(Key key) = 0;
    virtual bool TryGetValue(Key key, Value& value) = 0;
    // Live views: they follow later changes of the dictionary.
    virtual Ref<ICollection<K>> get_Keys() = 0;
    virtual Ref<ICollection<V>> get_Values() = 0;
};
} // namespace System::Collections::Generic

MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::IEnumerator, "mscorlib.dll", "System.Collections.Generic", "IEnumerator`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::IEnumerable, "mscorlib.dll", "System.Collections.Generic", "IEnumerable`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::ICollection, "mscorlib.dll", "System.Collections.Generic", "ICollection`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::IList, "mscorlib.dll", "System.Collections.Generic", "IList`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::IDictionary, "mscorlib.dll", "System.Collections.Generic", "IDictionary`2")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::KeyValuePair, "mscorlib.dll", "System.Collections.Generic", "KeyValuePair`2")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::IEqualityComparer, "mscorlib.dll", "System.Collections.Generic", "IEqualityComparer`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::IComparer, "mscorlib.dll", "System.Collections.Generic", "IComparer`1")

// Iterator methods of the generic kinds, written as C++20 coroutines like the non-generic ones:
//
//     Ref<IEnumerable<Ref<Toggle>>> ToggleGroup::ActiveToggles()
//     {
//         for (Ref<Toggle> t : *m_Toggles)
//             if (t->get_isOn())
//                 co_yield t;
//     }
//
// The body runs lazily, one step per MoveNext. A coroutine cannot be started again from its arguments,
// so the sequence of an IEnumerable<T> iterator hands out its one enumerator once; a second
// GetEnumerator raises NotSupportedException.
namespace mr
{
template<class T>
class IteratorEnumerator : public System::Object, public System::Collections::Generic::IEnumerator<T>
{
public:
    typedef IteratorEnumerator Self;
    typedef System::Object Super;
    typedef System::Collections::Generic::Element<T> Item;
    static Class* StaticClass() { return ClassOf<IteratorEnumerator>::Get(); }
    static void Describe(ClassBuilder<IteratorEnumerator>& b)
    {
        b.template GenericInstanceOf<IteratorEnumerator, T>().Attributes(kTypeAttrSealed);
        b.template Implements<System::Collections::Generic::IEnumerator<T>>();
        MR_FIELD(m_current, kFieldPrivate);
        MR_METHOD(MoveNext);
    }

    bool MoveNext() override
    {
        if (m_finished || m_frame == nullptr)
            return false;
        std::coroutine_handle<> h = std::coroutine_handle<>::from_address(m_frame);
        h.resume();
        if (*m_exception)
        {
            std::exception_ptr e = *m_exception;
            *m_exception = nullptr;
            m_finished = true;
            std::rethrow_exception(e);
        }
        if (h.done())
        {
            m_finished = true;
            m_current = Item();
            return false;
        }
        return true;
    }
    Item get_CurrentT() override { return m_current; }
    void Reset() override { ThrowNotSupported(); }
    // Ends the iteration, running the destructors of the body's live locals.
    void Dispose() override
    {
        if (m_frame == nullptr)
            return;
        std::coroutine_handle<> h = std::coroutine_handle<>::from_address(m_frame);
        m_frame = nullptr;
        m_finished = true;
        m_current = Item();
        h.destroy();
    }

    void* m_frame; // the coroutine frame (collected memory)
    std::exception_ptr* m_exception; // in the frame's promise
    Item m_current;
    bool m_finished;
};

template<class T>
class IteratorSequence : public System::Object, public System::Collections::Generic::IEnumerable<T>
{
public:
    typedef IteratorSequence Self;
    typedef System::Object Super;
    static Class* StaticClass() { return ClassOf<IteratorSequence>::Get(); }
    static void Describe(ClassBuilder<IteratorSequence>& b)
    {
        b.template GenericInstanceOf<IteratorSequence, T>().Attributes(kTypeAttrSealed);
        b.template Implements<System::Collections::Generic::IEnumerable<T>>();
        MR_FIELD(m_enumerator, kFieldPrivate);
    }
    Ref<System::Collections::Generic::IEnumerator<T>> GetEnumeratorT() override
    {
        if (m_taken)
            ThrowNotSupported("An iterator's sequence can be enumerated only once.");
        m_taken = true;
        return m_enumerator;
    }

    Ref<IteratorEnumerator<T>> m_enumerator;
    bool m_taken;
};

// R is Ref<IEnumerator<T>> or Ref<IEnumerable<T>>.
template<class T, class R>
struct GenericIteratorPromise
{
    typedef System::Collections::Generic::Element<T> Item;
    IteratorEnumerator<T>* enumerator = nullptr;
    std::exception_ptr exception;

    static void* operator new(size_t size) { return HeapAllocate(size, false); }
    static void operator delete(void*) {} // the collector reclaims the frame

    R get_return_object()
    {
        Ref<IteratorEnumerator<T>> e = static_cast<IteratorEnumerator<T>*>(NewObject(ClassOf<IteratorEnumerator<T>>::Get()));
        e->m_frame = std::coroutine_handle<GenericIteratorPromise>::from_promise(*this).address();
        e->m_exception = &exception;
        enumerator = e.Get();
        if constexpr (std::is_same_v<R, Ref<System::Collections::Generic::IEnumerator<T>>>)
            return e;
        else
        {
            Ref<IteratorSequence<T>> s = static_cast<IteratorSequence<T>*>(NewObject(ClassOf<IteratorSequence<T>>::Get()));
            s->m_enumerator = e;
            return s;
        }
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { exception = std::current_exception(); }
    std::suspend_always yield_value(Item value)
    {
        enumerator->m_current = value;
        return {};
    }
};
} // namespace mr

template<class T, class... Args>
struct std::coroutine_traits<mr::Ref<System::Collections::Generic::IEnumerator<T>>, Args...>
{
    typedef mr::GenericIteratorPromise<T, mr::Ref<System::Collections::Generic::IEnumerator<T>>> promise_type;
};
template<class T, class... Args>
struct std::coroutine_traits<mr::Ref<System::Collections::Generic::IEnumerable<T>>, Args...>
{
    typedef mr::GenericIteratorPromise<T, mr::Ref<System::Collections::Generic::IEnumerable<T>>> promise_type;
};

MR_DECLARE_GENERIC_DEFINITION(mr::IteratorEnumerator, "mscorlib.dll", "System.Runtime.CompilerServices", "IteratorEnumerator`1")
MR_DECLARE_GENERIC_DEFINITION(mr::IteratorSequence, "mscorlib.dll", "System.Runtime.CompilerServices", "IteratorSequence`1")
