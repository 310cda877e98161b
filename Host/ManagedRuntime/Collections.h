#pragma once
// Generic collections: List<T> (items array, then the 32-bit count, then the version, as native code reads
// them), Dictionary<K, V> (enumerates in insertion order), HashSet<T>, Queue<T>, Stack<T>, KeyValuePair and
// the default equality comparer. C++ range-for works on all of them and notices modification.
#include <algorithm>
#include <cstring>
#include <functional>

#include "Host/ManagedRuntime/Delegate.h"
#include "Host/ManagedRuntime/Enumerator.h"

namespace mr
{
// The default equality of a managed type: Equals/GetHashCode for references, values by content.
template<class T>
bool DefaultEquals(const T& a, const T& b)
{
    if constexpr (IsRef<T>::value)
    {
        Object* x = ObjectOf(a.Get());
        Object* y = ObjectOf(b.Get());
        if (x == y)
            return true;
        return x && y && x->Equals(y);
    }
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>)
        return a == b;
    else
        return memcmp(&a, &b, sizeof(T)) == 0;
}

template<class T>
int32_t DefaultHash(const T& v)
{
    if constexpr (IsRef<T>::value)
    {
        Object* o = ObjectOf(v.Get());
        return o ? o->GetHashCode() : 0;
    }
    else if constexpr (std::is_floating_point_v<T>)
        return v == 0 ? 0 : static_cast<int32_t>(std::hash<T>()(v));
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    {
        uint64_t x = static_cast<uint64_t>(v);
        return static_cast<int32_t>(x ^ (x >> 32));
    }
    else
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < sizeof(T); ++i)
            h = (h ^ p[i]) * 16777619u;
        return static_cast<int32_t>(h);
    }
}

// The default order of a managed type: numbers and enums by value, strings as String.Compare orders them
// (nulls first); other references have no default order and raise InvalidOperationException.
int32_t CompareStrings(System::String* a, System::String* b);
[[noreturn]] void ThrowNoDefaultOrder();
template<class T>
int32_t DefaultCompare(const T& a, const T& b)
{
    if constexpr (IsRef<T>::value)
    {
        if constexpr (std::is_same_v<T, Ref<System::String>>)
            return CompareStrings(a.Get(), b.Get());
        else
        {
            if (!a || !b)
                return a ? 1 : (b ? -1 : 0);
            ThrowNoDefaultOrder();
        }
    }
    else
        return a < b ? -1 : (b < a ? 1 : 0);
}

[[noreturn]] void ThrowCollectionModified();
} // namespace mr

namespace System::Collections::Generic
{
template<class T>
using Element = typename System::Array<T>::Element;

template<class T>
class List : public Object, public System::Collections::IEnumerable
{
public:
    typedef List Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<List>::Get(); }
    static void Describe(mr::ClassBuilder<List>& b)
    {
        b.template GenericInstanceOf<List, T>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<System::Collections::IEnumerable>();
        b.StaticField("_defaultCapacity", &kDefaultCapacity, mr::kFieldPrivate | mr::kFieldLiteral);
        MR_FIELD(_items, mr::kFieldPrivate);
        MR_FIELD(_size, mr::kFieldPrivate);
        MR_FIELD(_version, mr::kFieldPrivate);
        MR_CTOR();
        MR_METHOD(Add);
        MR_METHOD(get_Count);
        MR_METHOD(get_Item);
        MR_METHOD(set_Item);
        MR_METHOD(Clear);
        MR_METHOD(Contains);
        MR_METHOD(IndexOf);
        MR_METHOD(RemoveAt);
        MR_METHOD(Remove);
        MR_METHOD(ToArray);
        MR_METHOD(GetEnumerator);
        MR_METHOD(Insert);
        MR_METHOD(LastIndexOf);
        MR_METHOD(get_Capacity);
        MR_METHOD(set_Capacity);
        MR_METHOD(GetRange);
        MR_METHOD(RemoveRange);
        MR_METHOD(RemoveAll);
        MR_METHOD(Reverse);
        MR_METHOD(Find);
        MR_METHOD(FindLast);
        MR_METHOD(FindIndex);
        MR_METHOD(FindLastIndex);
        MR_METHOD(FindAll);
        MR_METHOD(Exists);
        MR_METHOD(TrueForAll);
        MR_METHOD(ForEach);
        MR_METHOD(BinarySearch);
    }

    static inline const int32_t kDefaultCapacity = 4;

    void ctor()
    {
        Object::ctor();
        _items = mr::NewArray<T>(0);
    }
    void ctor(int32_t capacity)
    {
        Object::ctor();
        if (capacity < 0)
            mr::ThrowArgumentOutOfRange("capacity");
        _items = mr::NewArray<T>(capacity);
    }

    int32_t get_Count() { return _size; }
    int32_t get_Capacity() { return _items->get_Length(); }
    Item get_Item(int32_t index)
    {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        return _items->Data()[index];
    }
    void set_Item(int32_t index, Item value)
    {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        _items->Data()[index] = value;
        ++_version;
    }
    void Add(Item item)
    {
        if (_size == _items->get_Length())
            Grow(_size + 1);
        _items->Data()[_size++] = item;
        ++_version;
    }
    void Insert(int32_t index, Item item)
    {
        if (static_cast<uint32_t>(index) > static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        if (_size == _items->get_Length())
            Grow(_size + 1);
        Item* d = _items->Data();
        std::move_backward(d + index, d + _size, d + _size + 1);
        d[index] = item;
        ++_size;
        ++_version;
    }
    int32_t IndexOf(Item item)
    {
        for (int32_t i = 0; i < _size; ++i)
            if (mr::DefaultEquals(_items->Data()[i], item))
                return i;
        return -1;
    }
    bool Contains(Item item) { return IndexOf(item) >= 0; }
    bool Remove(Item item)
    {
        int32_t i = IndexOf(item);
        if (i < 0)
            return false;
        RemoveAt(i);
        return true;
    }
    void RemoveAt(int32_t index)
    {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        Item* d = _items->Data();
        std::move(d + index + 1, d + _size, d + index);
        d[--_size] = Item();
        ++_version;
    }
    int32_t RemoveAll(Ref<Predicate<T>> match)
    {
        if (!match)
            mr::ThrowArgumentNull("match");
        Item* d = _items->Data();
        int32_t kept = 0;
        for (int32_t i = 0; i < _size; ++i)
            if (!match->Invoke(d[i]))
                d[kept++] = d[i];
        int32_t removed = _size - kept;
        std::fill(d + kept, d + _size, Item());
        _size = kept;
        ++_version;
        return removed;
    }
    void Clear()
    {
        std::fill(_items->Data(), _items->Data() + _size, Item());
        _size = 0;
        ++_version;
    }
    // Unstable, as the platform's sort is.
    void Sort(Ref<Comparison<T>> comparison)
    {
        if (!comparison)
            mr::ThrowArgumentNull("comparison");
        Item* d = _items->Data();
        std::sort(d, d + _size, [&](const Item& a, const Item& b) { return comparison->Invoke(a, b) < 0; });
        ++_version;
    }
    void Sort()
    {
        Item* d = _items->Data();
        std::sort(d, d + _size, [](const Item& a, const Item& b) { return mr::DefaultCompare(a, b) < 0; });
        ++_version;
    }
    Ref<Array<T>> ToArray()
    {
        Ref<Array<T>> a = mr::NewArray<T>(_size);
        std::copy(_items->Data(), _items->Data() + _size, a->Data());
        return a;
    }
    void set_Capacity(int32_t capacity)
    {
        if (capacity < _size)
            mr::ThrowArgumentOutOfRange("value");
        if (capacity == _items->get_Length())
            return;
        Ref<Array<T>> resized = mr::NewArray<T>(capacity);
        std::copy(_items->Data(), _items->Data() + _size, resized->Data());
        _items = resized;
    }
    void AddRange(Ref<List> items)
    {
        if (!items)
            mr::ThrowArgumentNull("collection");
        int32_t n = items->_size; // adding a list to itself doubles it
        if (_size + n > _items->get_Length())
            Grow(_size + n);
        std::copy(items->_items->Data(), items->_items->Data() + n, _items->Data() + _size);
        _size += n;
        ++_version;
    }
    void AddRange(Ref<Array<T>> items)
    {
        if (!items)
            mr::ThrowArgumentNull("collection");
        int32_t n = items->get_Length();
        if (_size + n > _items->get_Length())
            Grow(_size + n);
        std::copy(items->Data(), items->Data() + n, _items->Data() + _size);
        _size += n;
        ++_version;
    }
    Ref<List> GetRange(int32_t index, int32_t count)
    {
        CheckRange(index, count);
        Ref<List> range = mr::New<List>(count);
        std::copy(_items->Data() + index, _items->Data() + index + count, range->_items->Data());
        range->_size = count;
        return range;
    }
    void RemoveRange(int32_t index, int32_t count)
    {
        CheckRange(index, count);
        Item* d = _items->Data();
        std::move(d + index + count, d + _size, d + index);
        std::fill(d + _size - count, d + _size, Item());
        _size -= count;
        ++_version;
    }
    void Reverse()
    {
        std::reverse(_items->Data(), _items->Data() + _size);
        ++_version;
    }
    int32_t LastIndexOf(Item item)
    {
        for (int32_t i = _size - 1; i >= 0; --i)
            if (mr::DefaultEquals(_items->Data()[i], item))
                return i;
        return -1;
    }
    int32_t FindIndex(Ref<Predicate<T>> match)
    {
        if (!match)
            mr::ThrowArgumentNull("match");
        for (int32_t i = 0; i < _size; ++i)
            if (match->Invoke(_items->Data()[i]))
                return i;
        return -1;
    }
    int32_t FindLastIndex(Ref<Predicate<T>> match)
    {
        if (!match)
            mr::ThrowArgumentNull("match");
        for (int32_t i = _size - 1; i >= 0; --i)
            if (match->Invoke(_items->Data()[i]))
                return i;
        return -1;
    }
    Item Find(Ref<Predicate<T>> match)
    {
        int32_t i = FindIndex(match);
        return i >= 0 ? _items->Data()[i] : Item();
    }
    Item FindLast(Ref<Predicate<T>> match)
    {
        int32_t i = FindLastIndex(match);
        return i >= 0 ? _items->Data()[i] : Item();
    }
    Ref<List> FindAll(Ref<Predicate<T>> match)
    {
        if (!match)
            mr::ThrowArgumentNull("match");
        Ref<List> found = mr::New<List>();
        for (int32_t i = 0; i < _size; ++i)
            if (match->Invoke(_items->Data()[i]))
                found->Add(_items->Data()[i]);
        return found;
    }
    bool Exists(Ref<Predicate<T>> match) { return FindIndex(match) >= 0; }
    bool TrueForAll(Ref<Predicate<T>> match)
    {
        if (!match)
            mr::ThrowArgumentNull("match");
        for (int32_t i = 0; i < _size; ++i)
            if (!match->Invoke(_items->Data()[i]))
                return false;
        return true;
    }
    // Changing the list from the action raises InvalidOperationException.
    void ForEach(Ref<System::Action<T>> action)
    {
        if (!action)
            mr::ThrowArgumentNull("action");
        int32_t version = _version;
        for (int32_t i = 0; i < _size; ++i)
        {
            action->Invoke(_items->Data()[i]);
            if (version != _version)
                mr::ThrowCollectionModified();
        }
    }
    // The list must be sorted; a miss gives the complement of the insertion point.
    int32_t BinarySearch(Item item)
    {
        int32_t lo = 0, hi = _size - 1;
        while (lo <= hi)
        {
            int32_t mid = lo + (hi - lo) / 2;
            int32_t order = mr::DefaultCompare(_items->Data()[mid], item);
            if (order == 0)
                return mid;
            if (order < 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return ~lo;
    }
    Ref<System::Collections::IEnumerator> GetEnumerator() override;

    // C++ iteration; changing the list meanwhile raises InvalidOperationException.
    class Iterator
    {
    public:
        Iterator(List* list, int32_t index) : m_List(list), m_Index(index), m_Version(list->_version) {}
        Item& operator*() const
        {
            if (m_Version != m_List->_version)
                mr::ThrowCollectionModified();
            return m_List->_items->Data()[m_Index];
        }
        Iterator& operator++()
        {
            ++m_Index;
            return *this;
        }
        bool operator!=(const Iterator& other) const
        {
            if (m_Version != m_List->_version)
                mr::ThrowCollectionModified();
            return m_Index != other.m_Index && m_Index < m_List->_size;
        }

    private:
        List* m_List;
        int32_t m_Index;
        int32_t m_Version;
    };
    Iterator begin() { return Iterator(this, 0); }
    Iterator end() { return Iterator(this, _size); }

    Ref<Array<T>> _items;
    int32_t _size;
    int32_t _version;

private:
    void CheckRange(int32_t index, int32_t count)
    {
        if (index < 0 || count < 0)
            mr::ThrowArgumentOutOfRange(index < 0 ? "index" : "count");
        if (_size - index < count)
            mr::ThrowArgument("Offset and length were out of bounds for the array or count is greater than the number of elements from index to the end of the source collection.");
    }
    void Grow(int32_t needed)
    {
        int32_t capacity = _items->get_Length() == 0 ? kDefaultCapacity : _items->get_Length() * 2;
        if (capacity < needed)
            capacity = needed;
        Ref<Array<T>> bigger = mr::NewArray<T>(capacity);
        std::copy(_items->Data(), _items->Data() + _size, bigger->Data());
        _items = bigger;
    }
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
class Dictionary : public Object
{
public:
    typedef Dictionary Self;
    typedef Object Super;
    typedef Element<K> Key;
    typedef Element<V> Value;
    static mr::Class* StaticClass() { return mr::ClassOf<Dictionary>::Get(); }
    static void Describe(mr::ClassBuilder<Dictionary>& b)
    {
        b.template GenericInstanceOf<Dictionary, K, V>().Attributes(mr::kTypeAttrSerializable);
        MR_FIELD(_keys, mr::kFieldPrivate);
        MR_FIELD(_values, mr::kFieldPrivate);
        MR_FIELD(_count, mr::kFieldPrivate);
        MR_FIELD(_version, mr::kFieldPrivate);
        MR_CTOR();
        MR_METHOD(get_Count);
        MR_METHOD(get_Item);
        MR_METHOD(set_Item);
        MR_METHOD(Add);
        MR_METHOD(TryGetValue);
        MR_METHOD(ContainsKey);
        MR_METHOD(ContainsValue);
        MR_METHOD(Remove);
        MR_METHOD(Clear);
    }

    void ctor()
    {
        Object::ctor();
        Reset(8);
    }
    int32_t get_Count() { return _count; }
    Value get_Item(Key key)
    {
        int32_t i = Find(key);
        if (i < 0)
            mr::ThrowKeyNotFound();
        return _values->Data()[i];
    }
    void set_Item(Key key, Value value) { Insert(key, value, false); }
    void Add(Key key, Value value) { Insert(key, value, true); }
    bool TryGetValue(Key key, Value& value)
    {
        int32_t i = Find(key);
        value = i >= 0 ? _values->Data()[i] : Value();
        return i >= 0;
    }
    bool ContainsKey(Key key) { return Find(key) >= 0; }
    bool ContainsValue(Value value)
    {
        for (int32_t i = 0; i < _used; ++i)
            if (_hashes->Data()[i] >= 0 && mr::DefaultEquals(_values->Data()[i], value))
                return true;
        return false;
    }
    bool Remove(Key key)
    {
        int32_t i = Find(key);
        if (i < 0)
            return false;
        _hashes->Data()[i] = -1;
        _keys->Data()[i] = Key();
        _values->Data()[i] = Value();
        --_count;
        ++_version;
        if (_used - _count > _used / 2 && _used > 8)
            Rehash(_keys->get_Length());
        else
            RebuildBuckets();
        return true;
    }
    void Clear()
    {
        Reset(8);
        ++_version;
    }

    // Insertion-order iteration over KeyValuePair values.
    class Iterator
    {
    public:
        Iterator(Dictionary* d, int32_t i) : m_Dictionary(d), m_Index(i), m_Version(d->_version) { Skip(); }
        KeyValuePair<K, V> operator*() const
        {
            Check();
            return KeyValuePair<K, V>{m_Dictionary->_keys->Data()[m_Index], m_Dictionary->_values->Data()[m_Index]};
        }
        Iterator& operator++()
        {
            ++m_Index;
            Skip();
            return *this;
        }
        bool operator!=(const Iterator& other) const
        {
            Check();
            return m_Index < other.m_Index;
        }

    private:
        void Check() const
        {
            if (m_Version != m_Dictionary->_version)
                mr::ThrowCollectionModified();
        }
        void Skip()
        {
            while (m_Index < m_Dictionary->_used && m_Dictionary->_hashes->Data()[m_Index] < 0)
                ++m_Index;
        }
        Dictionary* m_Dictionary;
        int32_t m_Index;
        int32_t m_Version;
    };
    Iterator begin() { return Iterator(this, 0); }
    Iterator end() { return Iterator(this, _used); }

    Ref<Array<K>> _keys;
    Ref<Array<V>> _values;
    Ref<Array<int32_t>> _hashes;  // per entry; -1 for a removed entry
    Ref<Array<int32_t>> _buckets; // entry index + 1, open addressing
    int32_t _count;
    int32_t _used; // entries in insertion order, removed ones included
    int32_t _version;

private:
    static int32_t HashOf(const Key& key) { return mr::DefaultHash(key) & 0x7FFFFFFF; }

    void Reset(int32_t capacity)
    {
        _keys = mr::NewArray<K>(capacity);
        _values = mr::NewArray<V>(capacity);
        _hashes = mr::NewArray<int32_t>(capacity);
        _buckets = mr::NewArray<int32_t>(capacity * 2);
        _count = 0;
        _used = 0;
    }

    int32_t Find(const Key& key)
    {
        if constexpr (mr::IsRef<Key>::value)
            if (!key)
                mr::ThrowArgumentNull("key");
        int32_t h = HashOf(key);
        int32_t mask = _buckets->get_Length() - 1;
        for (int32_t b = h & mask;; b = (b + 1) & mask)
        {
            int32_t slot = _buckets->Data()[b];
            if (slot == 0)
                return -1;
            int32_t i = slot - 1;
            if (_hashes->Data()[i] == h && mr::DefaultEquals(_keys->Data()[i], key))
                return i;
        }
    }

    void Place(int32_t i)
    {
        int32_t mask = _buckets->get_Length() - 1;
        int32_t b = _hashes->Data()[i] & mask;
        while (_buckets->Data()[b] != 0)
            b = (b + 1) & mask;
        _buckets->Data()[b] = i + 1;
    }

    void RebuildBuckets()
    {
        std::fill(_buckets->Data(), _buckets->Data() + _buckets->get_Length(), 0);
        for (int32_t i = 0; i < _used; ++i)
            if (_hashes->Data()[i] >= 0)
                Place(i);
    }

    void Rehash(int32_t capacity)
    {
        Ref<Array<K>> keys = _keys;
        Ref<Array<V>> values = _values;
        Ref<Array<int32_t>> hashes = _hashes;
        int32_t used = _used;
        Reset(capacity);
        for (int32_t i = 0; i < used; ++i)
            if (hashes->Data()[i] >= 0)
            {
                _keys->Data()[_used] = keys->Data()[i];
                _values->Data()[_used] = values->Data()[i];
                _hashes->Data()[_used] = hashes->Data()[i];
                Place(_used++);
                ++_count;
            }
    }

    void Insert(const Key& key, const Value& value, bool add)
    {
        int32_t i = Find(key);
        if (i >= 0)
        {
            if (add)
                mr::ThrowArgument("An item with the same key has already been added.");
            _values->Data()[i] = value;
            ++_version;
            return;
        }
        if (_used == _keys->get_Length())
            Rehash(_count * 2 > _keys->get_Length() ? _keys->get_Length() * 2 : _keys->get_Length());
        i = _used++;
        _keys->Data()[i] = key;
        _values->Data()[i] = value;
        _hashes->Data()[i] = HashOf(key);
        Place(i);
        ++_count;
        ++_version;
    }
};

template<class T>
class HashSet : public Object
{
public:
    typedef HashSet Self;
    typedef Object Super;
    typedef Element<T> Item;
    static void Describe(mr::ClassBuilder<HashSet>& b)
    {
        b.template GenericInstanceOf<HashSet, T>();
        MR_FIELD(_map, mr::kFieldPrivate);
        MR_CTOR();
    }
    void ctor()
    {
        Object::ctor();
        _map = mr::New<Dictionary<T, bool>>();
    }
    bool Add(Item item)
    {
        if (_map->ContainsKey(item))
            return false;
        _map->Add(item, true);
        return true;
    }
    bool Contains(Item item) { return _map->ContainsKey(item); }
    bool Remove(Item item) { return _map->Remove(item); }
    int32_t get_Count() { return _map->get_Count(); }
    void Clear() { _map->Clear(); }

    Ref<Dictionary<T, bool>> _map;
};

template<class T>
class Queue : public Object
{
public:
    typedef Queue Self;
    typedef Object Super;
    typedef Element<T> Item;
    static void Describe(mr::ClassBuilder<Queue>& b)
    {
        b.template GenericInstanceOf<Queue, T>();
        MR_FIELD(_items, mr::kFieldPrivate);
        MR_CTOR();
    }
    void ctor()
    {
        Object::ctor();
        _items = mr::New<List<T>>();
    }
    void Enqueue(Item item) { _items->Add(item); }
    Item Dequeue()
    {
        Item front = Peek();
        ++_head;
        if (_head * 2 >= _items->get_Count())
        {
            Item* d = _items->_items->Data();
            int32_t n = _items->get_Count() - _head;
            std::move(d + _head, d + _head + n, d);
            std::fill(d + n, d + _items->_size, Item());
            _items->_size = n;
            ++_items->_version;
            _head = 0;
        }
        return front;
    }
    Item Peek()
    {
        if (get_Count() == 0)
            mr::ThrowInvalidOperation("Queue empty.");
        return _items->_items->Data()[_head];
    }
    int32_t get_Count() { return _items->get_Count() - _head; }
    void Clear()
    {
        _items->Clear();
        _head = 0;
    }

    Ref<List<T>> _items;
    int32_t _head;
};

template<class T>
class Stack : public Object
{
public:
    typedef Stack Self;
    typedef Object Super;
    typedef Element<T> Item;
    static void Describe(mr::ClassBuilder<Stack>& b)
    {
        b.template GenericInstanceOf<Stack, T>();
        MR_FIELD(_items, mr::kFieldPrivate);
        MR_CTOR();
    }
    void ctor()
    {
        Object::ctor();
        _items = mr::New<List<T>>();
    }
    void Push(Item item) { _items->Add(item); }
    Item Pop()
    {
        Item top = Peek();
        _items->RemoveAt(_items->get_Count() - 1);
        return top;
    }
    Item Peek()
    {
        if (_items->get_Count() == 0)
            mr::ThrowInvalidOperation("Stack empty.");
        return _items->_items->Data()[_items->get_Count() - 1];
    }
    int32_t get_Count() { return _items->get_Count(); }

    Ref<List<T>> _items;
};

// EqualityComparer<T>.Default and Comparer<T>.Default: the default equality and order of T.
template<class T>
class EqualityComparer : public Object
{
public:
    typedef EqualityComparer Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<EqualityComparer>::Get(); }
    static void Describe(mr::ClassBuilder<EqualityComparer>& b)
    {
        b.template GenericInstanceOf<EqualityComparer, T>().Attributes(mr::kTypeAttrSerializable);
        MR_METHOD(get_Default);
        b.template Method<static_cast<bool (EqualityComparer::*)(Item, Item)>(&EqualityComparer::Equals)>("Equals", mr::kMethodPublic | mr::kMethodVirtual);
        b.template Method<static_cast<int32_t (EqualityComparer::*)(Item)>(&EqualityComparer::GetHashCode)>("GetHashCode", mr::kMethodPublic | mr::kMethodVirtual);
    }
    static Ref<EqualityComparer> get_Default()
    {
        static mr::GCHandle instance = mr::NewStrongHandle(mr::New<EqualityComparer>().Get());
        return static_cast<EqualityComparer*>(mr::GetHandleTarget(instance));
    }
    using Object::Equals;
    using Object::GetHashCode;
    virtual bool Equals(Item a, Item b) { return mr::DefaultEquals(a, b); }
    virtual int32_t GetHashCode(Item value) { return mr::DefaultHash(value); }
};

template<class T>
class Comparer : public Object
{
public:
    typedef Comparer Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<Comparer>::Get(); }
    static void Describe(mr::ClassBuilder<Comparer>& b)
    {
        b.template GenericInstanceOf<Comparer, T>().Attributes(mr::kTypeAttrSerializable);
        MR_METHOD(get_Default);
        b.template Method<&Comparer::Compare>("Compare", mr::kMethodPublic | mr::kMethodVirtual);
    }
    static Ref<Comparer> get_Default()
    {
        static mr::GCHandle instance = mr::NewStrongHandle(mr::New<Comparer>().Get());
        return static_cast<Comparer*>(mr::GetHandleTarget(instance));
    }
    virtual int32_t Compare(Item a, Item b) { return mr::DefaultCompare(a, b); }
};

// The enumerator a List hands to code that only knows IEnumerator.
template<class T>
class ListEnumerator : public Object, public System::Collections::IEnumerator
{
public:
    typedef ListEnumerator Self;
    typedef Object Super;
    static void Describe(mr::ClassBuilder<ListEnumerator>& b)
    {
        b.template GenericInstanceOf<ListEnumerator, T>();
        b.template Implements<System::Collections::IEnumerator>();
        MR_FIELD(_list, mr::kFieldPrivate);
    }
    bool MoveNext() override
    {
        if (_version != _list->_version)
            mr::ThrowCollectionModified();
        if (_index >= _list->_size)
            return false;
        _current = mr::ToObjectArgument(_list->_items->Data()[_index++]);
        return true;
    }
    Ref<Object> get_Current() override { return _current; }
    void Reset() override
    {
        _index = 0;
        _current = nullptr;
    }

    Ref<List<T>> _list;
    Ref<Object> _current;
    int32_t _index;
    int32_t _version;
};

template<class T>
Ref<System::Collections::IEnumerator> List<T>::GetEnumerator()
{
    Ref<ListEnumerator<T>> e = static_cast<ListEnumerator<T>*>(mr::NewObject(mr::ClassOf<ListEnumerator<T>>::Get()));
    e->_list = this;
    e->_version = _version;
    return e;
}
} // namespace System::Collections::Generic

namespace mr
{
template<class K, class V>
struct Describer<System::Collections::Generic::KeyValuePair<K, V>>
{
    typedef System::Collections::Generic::KeyValuePair<K, V> Self;
    static void Describe(ClassBuilder<Self>& b)
    {
        b.template GenericInstanceOf<System::Collections::Generic::KeyValuePair, K, V>();
        b.GetClass()->typeCode = kTypeGenericInst;
        MR_FIELD(key, kFieldPrivate);
        MR_FIELD(value, kFieldPrivate);
    }
};
} // namespace mr

MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::List, "mscorlib.dll", "System.Collections.Generic", "List`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Dictionary, "mscorlib.dll", "System.Collections.Generic", "Dictionary`2")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::HashSet, "System.Core.dll", "System.Collections.Generic", "HashSet`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Queue, "System.dll", "System.Collections.Generic", "Queue`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Stack, "System.dll", "System.Collections.Generic", "Stack`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::KeyValuePair, "mscorlib.dll", "System.Collections.Generic", "KeyValuePair`2")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::EqualityComparer, "mscorlib.dll", "System.Collections.Generic", "EqualityComparer`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Comparer, "mscorlib.dll", "System.Collections.Generic", "Comparer`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::ListEnumerator, "mscorlib.dll", "System.Collections.Generic", "Enumerator")
