/*
 * Implements managed collection classes as C++ templates over managed arrays, with the equality,
 * hashing, ordering and sorting they share. Queue and Stack wrap a List, HashSet wraps a
 * Dictionary whose keys are its items, and ArrayAdapter wraps a plain array. Apart from that array
 * view, a change of contents bumps a version counter, which enumerators and C++ iterators compare
 * with the value they took when made. CollectionEnumerator walks a source through
 * EnumerationVersion and EnumerationNext alone, so those two methods are what a new collection
 * must supply. The array helpers at the end reuse the same equality and sort.
 */
#pragma once
// Generic collections: List<T> (items array, then the 32-bit count, then the version, as native code reads
// them), Dictionary<K, V> (enumerates in insertion order, with live Keys and Values views), HashSet<T>,
// Queue<T>, Stack<T>, the default comparers, and arrays seen as IList<T> (mr::AsList). Each implements the
// generic interfaces the class library gives it. C++ range-for works on all of them and notices
// modification; so do their managed enumerators (InvalidOperationException).
#include <algorithm>
#include <cstring>
#include <functional>

#include "Host/ManagedRuntime/Delegate.h"
#include "Host/ManagedRuntime/CollectionInterfaces.h"

namespace mr
{
// The default equality of a managed type: Equals/GetHashCode for references, values by content.
template<class T>
bool DefaultEquals(const T& a, const T& b)
{
    // The branch is chosen at compile time. Structs that are not numbers, enums or pointers fall
    // to the last one, which compares raw bytes, padding included; DefaultHash must keep reading
    // those same bytes.
    if constexpr (IsRef<T>::value)
    {
        Object* x = ObjectOf(a.Get());
        Object* y = ObjectOf(b.Get());
        // The same object, or two nulls, match here without a call to Equals.
        if (x == y)
            return true;
        // Reaching this point means the two differ, so at most one is null; a null on either side
        // gives false and Equals runs with both present.
        return x && y && x->Equals(y);
    }
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>)
        return a == b;
    else
        return memcmp(&a, &b, sizeof(T)) == 0;
}

// Whatever DefaultEquals calls equal must hash alike here, or Dictionary lookups would miss. That
// is why a floating-point zero returns 0 directly: 0.0 and -0.0 are equal under == but differ in
// their bits. The result may be negative; Dictionary masks the sign off itself.
template<class T>
int32_t DefaultHash(const T& v)
{
    if constexpr (IsRef<T>::value)
    {
        Object* o = ObjectOf(v.Get());
        // Null hashes to 0, in step with two nulls being equal.
        return o ? o->GetHashCode() : 0;
    }
    else if constexpr (std::is_floating_point_v<T>)
        return v == 0 ? 0 : static_cast<int32_t>(std::hash<T>()(v));
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    {
        // Folds the upper 32 bits into the lower so that both halves of a 64-bit value count:
        // 0x100000002 gives 2 ^ 1 = 3. Small non-negative numbers hash to themselves, while sign
        // extension turns -2 into 1.
        uint64_t x = static_cast<uint64_t>(v);
        return static_cast<int32_t>(x ^ (x >> 32));
    }
    else
    {
        // Pointers and plain structs are hashed byte by byte. The arithmetic is unsigned, so the
        // multiplication wraps instead of overflowing.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < sizeof(T); ++i)
            h = (h ^ p[i]) * 16777619u;
        return static_cast<int32_t>(h);
    }
}

// The default order of a managed type: numbers and enums by value, strings as String.Compare orders them
// (nulls first); other references and unordered value types have no default order and raise
// InvalidOperationException.
int32_t CompareStrings(System::String* a, System::String* b);
// The noreturn mark matters to DefaultCompare, whose branches without an order end in this call
// and return no value.
[[noreturn]] void ThrowNoDefaultOrder();
// Gives -1, 0 or 1 for numbers and enums; callers test just the sign. A type without operator<
// still compiles and fails when a comparison is made, which lets List offer Sort and BinarySearch
// for such element types.
template<class T>
int32_t DefaultCompare(const T& a, const T& b)
{
    if constexpr (IsRef<T>::value)
    {
        if constexpr (std::is_same_v<T, Ref<System::String>>)
            return CompareStrings(a.Get(), b.Get());
        else
        {
            // Nulls are settled before the throw: two nulls are equal and a null sorts before an
            // object. An exception needs two non-null references, even when both are the same
            // object.
            if (!a || !b)
                return a ? 1 : (b ? -1 : 0);
            ThrowNoDefaultOrder();
        }
    }
    else if constexpr (requires { a < b; })
        return a < b ? -1 : (b < a ? 1 : 0);
    else
        ThrowNoDefaultOrder();
}

[[noreturn]] void ThrowCollectionModified();

// An unstable sort that stays inside [first, last) whatever the comparison answers: a comparison that
// contradicts itself gives some order, never a read or write outside the range.
template<class Item, class Less>
void SortRange(Item* first, Item* last, Less less)
{
    // Budget of partition rounds before Run gives up on quicksort, two for each halving of the
    // length. For 1000 items the loop runs 9 times (1000, 500, 250, 125, 62, 31, 15, 7, 3), so
    // depth is 18.
    int32_t depth = 0;
    for (ptrdiff_t n = last - first; n > 1; n >>= 1)
        depth += 2;
    // A local struct rather than a lambda, so that Run can call itself by name. The comparison is
    // held by reference and shared by the whole recursion.
    struct Sorter
    {
        Less& less;
        // Sorts a[lo] to a[hi], both ends included. Quicksort splits long stretches, and whatever
        // is short enough is finished by the insertion sort at the bottom.
        void Run(Item* a, ptrdiff_t lo, ptrdiff_t hi, int32_t depth)
        {
            // Stretches of 18 or more items are partitioned; 17 or fewer go to the insertion sort.
            while (hi - lo > 16)
            {
                // Repeated bad pivots would make quicksort quadratic. When the budget runs out, a
                // heap sort finishes this stretch in n log n steps.
                if (depth-- == 0)
                {
                    // The standard algorithms take an end past the last item, hence hi + 1.
                    std::make_heap(a + lo, a + hi + 1, less);
                    std::sort_heap(a + lo, a + hi + 1, less);
                    return;
                }
                // Written as an offset from lo instead of halving a sum, so the midpoint stays in
                // range for large indices.
                ptrdiff_t mid = lo + (hi - lo) / 2;
                // Three compare-and-swap steps order the first, middle and last items, which keeps
                // sorted and reversed input from giving the worst pivot.
                if (less(a[mid], a[lo]))
                    std::swap(a[mid], a[lo]);
                if (less(a[hi], a[lo]))
                    std::swap(a[hi], a[lo]);
                if (less(a[hi], a[mid]))
                    std::swap(a[hi], a[mid]);
                std::swap(a[lo], a[mid]); // the median is the pivot
                // A copy, so that comparisons do not depend on what the swaps do to the array.
                Item pivot = a[lo];
                // Both indices start one step outside the part to scan, because the loops below
                // move before they read. The first reads are a[lo + 1] and a[hi].
                ptrdiff_t i = lo, j = hi + 1;
                for (;;)
                {
                    // The test against hi is what stops the scan when the comparison keeps
                    // answering true; the pivot alone would do so only for a consistent order. The
                    // scan from the right has the matching test against lo.
                    while (less(a[++i], pivot))
                        if (i == hi)
                            break;
                    while (less(pivot, a[--j]))
                        if (j == lo)
                            break;
                    // Once the indices meet or cross, j marks the last slot of the left part.
                    // Items equal to the pivot stop both scans and are swapped, which keeps the
                    // split even when there are many duplicates.
                    if (i >= j)
                        break;
                    std::swap(a[i], a[j]);
                }
                // Puts the pivot in its final place at j. Both following ranges leave j out, so
                // each round shrinks the work by at least one item.
                std::swap(a[lo], a[j]);
                // Recursion takes the shorter side and the loop continues with the longer one,
                // which keeps the call stack logarithmic in the length.
                if (j - lo < hi - j)
                {
                    Run(a, lo, j - 1, depth);
                    lo = j + 1;
                }
                else
                {
                    Run(a, j + 1, hi, depth);
                    hi = j - 1;
                }
            }
            // Insertion sort: larger items move one slot right until v fits. The test k > lo comes
            // first, so a[k - 1] is not read below the range.
            for (ptrdiff_t i = lo + 1; i <= hi; ++i)
            {
                Item v = a[i];
                ptrdiff_t k = i;
                for (; k > lo && less(v, a[k - 1]); --k)
                    a[k] = a[k - 1];
                a[k] = v;
            }
        }
    };
    // Empty and one-item ranges make no comparison, so sorting them raises nothing even when the
    // type has no default order. Run takes an inclusive upper end, hence the - 1.
    if (last - first > 1)
        Sorter{less}.Run(first, 0, last - first - 1, depth);
}
} // namespace mr


namespace mr
{
// The enumerator of a collection that hands out its items by position. Source supplies
// EnumerationVersion() (changed by every modification) and EnumerationNext(position, item), which reads
// the item at or after position and moves position past it.
template<class T, class Source>
class CollectionEnumerator : public System::Object, public System::Collections::Generic::IEnumerator<T>
{
public:
    typedef CollectionEnumerator Self;
    typedef System::Object Super;
    typedef System::Collections::Generic::Element<T> Item;
    static Class* StaticClass() { return ClassOf<CollectionEnumerator>::Get(); }
    // The macros take the members through Self. The enumerator is registered as a nested type
    // named Enumerator inside the class of its source, so each source type has its own.
    static void Describe(ClassBuilder<CollectionEnumerator>& b)
    {
        b.NestedIn(ClassOf<Source>::Get(), "Enumerator");
        b.template Implements<System::Collections::Generic::IEnumerator<T>>();
        MR_FIELD(_source, kFieldPrivate);
        MR_FIELD(_current, kFieldPrivate);
        MR_FIELD(_position, kFieldPrivate);
        MR_FIELD(_version, kFieldPrivate);
        MR_FIELD(_state, kFieldPrivate);
        MR_METHOD(MoveNext);
    }

    // Takes the version at creation, so a later change of the source is noticed at the next step.
    // Position and state are not set here: the code relies on a new object being zeroed, which
    // means position 0 and kBefore.
    static Ref<System::Collections::Generic::IEnumerator<T>> Make(Source* source)
    {
        Ref<CollectionEnumerator> e = static_cast<CollectionEnumerator*>(NewObject(ClassOf<CollectionEnumerator>::Get()));
        e->_source = source;
        e->_version = source->EnumerationVersion();
        return e;
    }

    bool MoveNext() override
    {
        // Checked before the state, so a modified source raises even on an enumerator that has
        // already ended.
        if (_version != _source->EnumerationVersion())
            ThrowCollectionModified();
        // After the end the source is not asked again; Reset is the way back. EnumerationNext
        // fills _current and advances _position in one call.
        if (_state != kEnded && _source->EnumerationNext(_position, _current))
        {
            _state = kRunning;
            return true;
        }
        // Dropping the last item keeps a finished enumerator from holding a reference to it.
        _state = kEnded;
        _current = Item();
        return false;
    }
    // The typed accessor does not check the state: before the start and after the end it returns a
    // default item. The untyped one below throws in both cases.
    Item get_CurrentT() override { return _current; }
    Ref<System::Object> get_Current() override
    {
        if (_state != kRunning)
            ThrowInvalidOperation("Enumeration has either not started or has already finished.");
        return ToObjectArgument(_current);
    }
    void Reset() override
    {
        // Reset does not adopt a new version, so an enumerator whose source has changed cannot be
        // revived.
        if (_version != _source->EnumerationVersion())
            ThrowCollectionModified();
        _position = 0;
        _state = kBefore;
        _current = Item();
    }
    void Dispose() override {}

    // kBefore has to remain 0, since Make leaves a new enumerator's state as allocated.
    enum : int32_t
    {
        kBefore = 0,
        kRunning = 1,
        kEnded = 2,
    };
    Ref<Source> _source;
    Item _current;
    // Its meaning belongs to the source: an index for List, an entry slot for Dictionary, the
    // distance from the front for Queue and from the top for Stack.
    int32_t _position;
    int32_t _version;
    int32_t _state;
};
} // namespace mr

namespace System::Collections::Generic
{
template<class T>
class List : public Object, public IList<T>
{
public:
    typedef List Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<List>::Get(); }
    // Registers the members that managed code can look up by name. Overloaded methods need a cast
    // to pick one signature, and GetEnumeratorT is published under the managed name GetEnumerator.
    static void Describe(mr::ClassBuilder<List>& b)
    {
        b.template GenericInstanceOf<List, T>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<IList<T>>();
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
        b.template Method<&List::GetEnumeratorT>("GetEnumerator");
        b.template Method<static_cast<void (List::*)(Ref<IEnumerable<T>>)>(&List::AddRange)>("AddRange");
        b.template Method<static_cast<void (List::*)(Ref<Array<T>>, int32_t)>(&List::CopyTo)>("CopyTo");
        MR_METHOD(get_IsReadOnly);
        MR_METHOD(Insert);
        MR_METHOD(InsertRange);
        MR_METHOD(TrimExcess);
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

    // Capacity of the first growth, not of a new list, which starts with an empty array.
    static inline const int32_t kDefaultCapacity = 4;

    // The constructors are ordinary methods. They give _items a real array, of length zero here,
    // so the other methods use it without a null check; _size and _version are left as allocated
    // and must start at zero.
    void ctor()
    {
        Object::ctor();
        _items = mr::NewArray<T>(0);
    }
    // The capacity is used as given, with no rounding; 0 is allowed.
    void ctor(int32_t capacity)
    {
        Object::ctor();
        if (capacity < 0)
            mr::ThrowArgumentOutOfRange("capacity");
        _items = mr::NewArray<T>(capacity);
    }
    // A null collection is rejected inside AddRange.
    void ctor(Ref<IEnumerable<T>> collection)
    {
        ctor();
        AddRange(collection);
    }

    int32_t get_Count() override { return _size; }
    bool get_IsReadOnly() override { return false; }
    int32_t get_Capacity() { return _items->get_Length(); }
    // One unsigned comparison covers both bounds: -1 becomes 4294967295 and fails like an index
    // that is too large. The same form is used wherever the list takes an index.
    Item get_Item(int32_t index) override
    {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        return _items->Data()[index];
    }
    // Replacing an item counts as a modification, so a loop that writes through this setter while
    // enumerating the list raises on its next step.
    void set_Item(int32_t index, Item value) override
    {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        _items->Data()[index] = value;
        ++_version;
    }
    // Growth is checked first, so the write below has a slot. Doubling in Grow makes a long run of
    // adds cost constant time per item on average.
    void Add(Item item) override
    {
        if (_size == _items->get_Length())
            Grow(_size + 1);
        _items->Data()[_size++] = item;
        ++_version;
    }
    // An index equal to the count is valid and appends; RemoveAt and the accessors reject it.
    void Insert(int32_t index, Item item) override
    {
        if (static_cast<uint32_t>(index) > static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        if (_size == _items->get_Length())
            Grow(_size + 1);
        // Fetched after Grow, which may have replaced the array.
        Item* d = _items->Data();
        // The ranges overlap and the target lies to the right, so the items have to be moved from
        // the back.
        std::move_backward(d + index, d + _size, d + _size + 1);
        d[index] = item;
        ++_size;
        ++_version;
    }
    // Returns the first match in index order, or -1. The scan is linear and uses DefaultEquals, so
    // null can be searched for in a list of references.
    int32_t IndexOf(Item item) override
    {
        for (int32_t i = 0; i < _size; ++i)
            if (mr::DefaultEquals(_items->Data()[i], item))
                return i;
        return -1;
    }
    bool Contains(Item item) override { return IndexOf(item) >= 0; }
    bool Remove(Item item) override
    {
        int32_t i = IndexOf(item);
        if (i < 0)
            return false;
        RemoveAt(i);
        return true;
    }
    // Later items move down one slot, which keeps their order, at a cost proportional to how many
    // there are.
    void RemoveAt(int32_t index) override
    {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        Item* d = _items->Data();
        std::move(d + index + 1, d + _size, d + index);
        // The vacated slot is overwritten so that the array does not keep the old reference alive.
        d[--_size] = Item();
        ++_version;
    }
    // Compacts in one pass and keeps the order: from 1, 2, 3, 4 with a match on even numbers, 1
    // and 3 move to the front, the last two slots are cleared and 2 is returned. The version
    // changes even when nothing matched.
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
    // The array keeps its capacity; its used slots are cleared to let go of what they referred to.
    void Clear() override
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
        // SortRange asks a yes-or-no question, so the three-way answer is reduced to whether it is
        // negative. The sort works in place on the used part of the array.
        Item* d = _items->Data();
        mr::SortRange(d, d + _size, [&](const Item& a, const Item& b) { return comparison->Invoke(a, b) < 0; });
        ++_version;
    }
    void Sort(Ref<IComparer<T>> comparer)
    {
        // A null comparer means the default order, whereas the overload taking a Comparison
        // rejects null.
        if (!comparer)
            return Sort();
        Item* d = _items->Data();
        mr::SortRange(d, d + _size, [&](const Item& a, const Item& b) { return comparer->Compare(a, b) < 0; });
        ++_version;
    }
    // Uses the default order. For references other than strings this raises as soon as two
    // non-null items are compared; a list with fewer than two items passes.
    void Sort()
    {
        Item* d = _items->Data();
        mr::SortRange(d, d + _size, [](const Item& a, const Item& b) { return mr::DefaultCompare(a, b) < 0; });
        ++_version;
    }
    // The result is exactly as long as the list, whatever its capacity, and shares no storage with
    // it.
    Ref<Array<T>> ToArray()
    {
        Ref<Array<T>> a = mr::NewArray<T>(_size);
        std::copy(_items->Data(), _items->Data() + _size, a->Data());
        return a;
    }
    void CopyTo(Ref<Array<T>> array, int32_t arrayIndex) override
    {
        mr::CheckCopyTo(array.Get(), arrayIndex, _size);
        std::copy(_items->Data(), _items->Data() + _size, array->Data() + arrayIndex);
    }
    void CopyTo(Ref<Array<T>> array) { CopyTo(array, 0); }
    // The source range is checked before the target, and both before a single item is copied.
    void CopyTo(int32_t index, Ref<Array<T>> array, int32_t arrayIndex, int32_t count)
    {
        CheckRange(index, count);
        mr::CheckCopyTo(array.Get(), arrayIndex, count);
        std::copy(_items->Data() + index, _items->Data() + index + count, array->Data() + arrayIndex);
    }
    // Inserting a list into itself inserts what it held before.
    void InsertRange(int32_t index, Ref<IEnumerable<T>> items)
    {
        if (!items)
            mr::ThrowArgumentNull("collection");
        if (static_cast<uint32_t>(index) > static_cast<uint32_t>(_size))
            mr::ThrowArgumentOutOfRange("index");
        // Copying the input into its own list first gives its length and makes it independent of
        // this one, whose items are about to shift. The index was checked earlier, so a bad index
        // costs no enumeration.
        Ref<List> incoming = mr::New<List>(items);
        int32_t n = incoming->_size;
        if (_size + n > _items->get_Length())
            Grow(_size + n);
        Item* d = _items->Data();
        // Opens a gap of n slots, from the back because the ranges overlap. Inserting 8, 9 at
        // index 1 of 1, 2, 3 moves 2 and 3 to slots 3 and 4, then fills slots 1 and 2.
        std::move_backward(d + index, d + _size, d + _size + n);
        std::copy(incoming->_items->Data(), incoming->_items->Data() + n, d + index);
        _size += n;
        ++_version;
    }
    void TrimExcess()
    {
        // Reallocates only when more than about a tenth of the array is unused: with capacity 100,
        // 90 items leave it alone and 89 shrink it to 89. The division rounds down, so at capacity
        // 4 the limit is 3.
        if (_size < _items->get_Length() * 9 / 10)
            set_Capacity(_size);
    }
    // The contents do not change, so the version stays as it is and enumerators continue; they
    // read _items afresh at each step.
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
        // Reading the count first fixes how much to copy. After Grow the source array is fetched
        // through items again, so for a list added to itself both pointers refer to the new array:
        // three items are copied from slots 0 to 2 into slots 3 to 5.
        int32_t n = items->_size; // adding a list to itself doubles it
        if (_size + n > _items->get_Length())
            Grow(_size + n);
        std::copy(items->_items->Data(), items->_items->Data() + n, _items->Data() + _size);
        _size += n;
        ++_version;
    }
    // Copies the whole array with one capacity check and one version bump. An empty array still
    // bumps the version.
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
    // Lists and arrays are copied at once, other collections enumerated.
    void AddRange(Ref<IEnumerable<T>> items)
    {
        if (!items)
            mr::ThrowArgumentNull("collection");
        // Goes to the list overload, which also covers a list passed to itself through its
        // interface; enumerating it here would raise after the first Add.
        if (Ref<List> list = mr::As<List>(items))
            return AddRange(list);
        if (Ref<ICollection<T>> collection = mr::As<ICollection<T>>(items))
        {
            // The count serves to reserve space in one step. Add still checks the capacity for
            // each item, so the loop does not depend on this number being exact.
            int32_t n = collection->get_Count();
            if (_size + n > _items->get_Length())
                Grow(_size + n);
        }
        for (Item item : *items)
            Add(item);
    }
    Ref<List> GetRange(int32_t index, int32_t count)
    {
        CheckRange(index, count);
        // Made with exactly count slots, then filled directly; _size has to be set by hand because
        // Add is bypassed.
        Ref<List> range = mr::New<List>(count);
        std::copy(_items->Data() + index, _items->Data() + index + count, range->_items->Data());
        range->_size = count;
        return range;
    }
    void RemoveRange(int32_t index, int32_t count)
    {
        CheckRange(index, count);
        Item* d = _items->Data();
        // The tail moves down over the removed range. With 1 to 5, index 1 and count 2, the items
        // 4 and 5 land in slots 1 and 2, slots 3 and 4 are cleared and the count becomes 3.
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
    // Scans from the back, so among duplicates the highest index is returned.
    int32_t LastIndexOf(Item item)
    {
        for (int32_t i = _size - 1; i >= 0; --i)
            if (mr::DefaultEquals(_items->Data()[i], item))
                return i;
        return -1;
    }
    // Find and Exists build on this and inherit its null check; FindLastIndex plays the same part
    // for FindLast.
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
    // A miss returns a default item, which looks the same as a stored zero or null. Where that
    // matters, FindIndex or Exists tells the two apart.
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
        // Matches are gathered in their original order in a new list, which is empty rather than
        // null when nothing matches.
        Ref<List> found = mr::New<List>();
        for (int32_t i = 0; i < _size; ++i)
            if (match->Invoke(_items->Data()[i]))
                found->Add(_items->Data()[i]);
        return found;
    }
    bool Exists(Ref<Predicate<T>> match) { return FindIndex(match) >= 0; }
    // Stops at the first item that fails. An empty list gives true.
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
        // Compared after each call, so a change made by the action raises right away, even when it
        // was made on the last item. Assigning an item through set_Item counts as a change.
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
        // Searching 1, 3, 5 for 4 tries 3, then 5, and ends with lo = 2, so ~2 = -3 is returned;
        // the caller gets the insertion index back as ~(-3) = 2. An empty list gives -1. Among
        // duplicates, whichever one the halving meets first is returned.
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
    // The enumerator keeps a reference to the list, and with it the position and version to check.
    Ref<IEnumerator<T>> GetEnumeratorT() override { return mr::CollectionEnumerator<T, List>::Make(this); }
    int32_t EnumerationVersion() const { return _version; }
    // The version was checked by the caller; this reads one item and steps past it, or leaves both
    // arguments alone at the end.
    bool EnumerationNext(int32_t& position, Item& item)
    {
        if (position >= _size)
            return false;
        item = _items->Data()[position++];
        return true;
    }

    // C++ iteration; changing the list meanwhile raises InvalidOperationException.
    class Iterator
    {
    public:
        // Both begin and end record the version, and the tests below use that of the iterator they
        // are called on.
        Iterator(List* list, int32_t index) : m_List(list), m_Index(index), m_Version(list->_version) {}
        // Returns a reference into the array, so a range-for can change items in place. Such a
        // write bypasses set_Item and does not bump the version.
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
        // The version is tested here as well, so a change made in the loop body is reported before
        // the loop can end normally. The comparison with _size keeps the iterator within the used
        // part.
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

    // The order of these three fields is a fixed layout: the assertions in Collections.cpp expect
    // offsets 24, 32 and 36, so nothing may be inserted before or between them.
    Ref<Array<T>> _items;
    // Slots from _size up to the array's length are spare capacity. Methods that remove items
    // reset the slots they free.
    int32_t _size;
    int32_t _version;

private:
    // Used by the methods that take an index and a count. An index equal to the count of items is
    // accepted with count 0.
    void CheckRange(int32_t index, int32_t count)
    {
        if (index < 0 || count < 0)
            mr::ThrowArgumentOutOfRange(index < 0 ? "index" : "count");
        // Neither value is negative by now, so the subtraction cannot overflow. An index past the
        // end makes it negative, which is less than the smallest possible count and throws.
        if (_size - index < count)
            mr::ThrowArgument("Offset and length were out of bounds for the array or count is greater than the number of elements from index to the end of the source collection.");
    }
    // Doubles the array, or goes straight to what is needed when that is more: 0 becomes 4, 4
    // becomes 8, and 4 with 20 needed becomes 20. Pointers taken from _items->Data() beforehand
    // refer to the old array afterwards.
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

// A hash table whose entries live in parallel arrays, filled from the front, which is what keeps
// insertion order. A separate bucket array maps hashes to entries. Removing an entry leaves a
// marked gap in the arrays but none in the buckets, and Rehash squeezes the gaps out. The entry
// arrays have a power-of-two length and the buckets twice that, so at least half the buckets are
// empty and a probe is sure to reach an empty one.
template<class K, class V>
class Dictionary : public Object, public IDictionary<K, V>
{
public:
    typedef Dictionary Self;
    typedef Object Super;
    typedef Element<K> Key;
    typedef Element<V> Value;
    typedef KeyValuePair<K, V> Pair;
    static mr::Class* StaticClass() { return mr::ClassOf<Dictionary>::Get(); }
    // Add and Remove also have overloads taking a pair, so casts select the versions taking a key
    // for registration.
    static void Describe(mr::ClassBuilder<Dictionary>& b)
    {
        b.template GenericInstanceOf<Dictionary, K, V>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<IDictionary<K, V>>();
        MR_FIELD(_keys, mr::kFieldPrivate);
        MR_FIELD(_values, mr::kFieldPrivate);
        MR_FIELD(_hashes, mr::kFieldPrivate);
        MR_FIELD(_buckets, mr::kFieldPrivate);
        MR_FIELD(_count, mr::kFieldPrivate);
        MR_FIELD(_used, mr::kFieldPrivate);
        MR_FIELD(_version, mr::kFieldPrivate);
        MR_FIELD(_keyCollection, mr::kFieldPrivate);
        MR_FIELD(_valueCollection, mr::kFieldPrivate);
        MR_FIELD(_comparer, mr::kFieldPrivate);
        MR_CTOR();
        MR_METHOD(get_Count);
        MR_METHOD(get_Item);
        MR_METHOD(set_Item);
        b.template Method<static_cast<void (Dictionary::*)(Key, Value)>(&Dictionary::Add)>("Add");
        MR_METHOD(TryGetValue);
        MR_METHOD(ContainsKey);
        MR_METHOD(ContainsValue);
        b.template Method<static_cast<bool (Dictionary::*)(Key)>(&Dictionary::Remove)>("Remove");
        MR_METHOD(Clear);
        MR_METHOD(get_Keys);
        MR_METHOD(get_Values);
        b.template Method<&Dictionary::GetEnumeratorT>("GetEnumerator");
    }

    // The keys in insertion order; a live view, as is ValueCollection.
    class KeyCollection : public Object, public ICollection<K>
    {
    public:
        typedef KeyCollection Self;
        typedef Object Super;
        typedef Element<K> Item;
        static mr::Class* StaticClass() { return mr::ClassOf<KeyCollection>::Get(); }
        static void Describe(mr::ClassBuilder<KeyCollection>& b)
        {
            b.NestedIn(mr::ClassOf<Dictionary>::Get(), "KeyCollection");
            b.template Implements<ICollection<K>>();
            MR_FIELD(_dictionary, mr::kFieldPrivate);
            MR_METHOD(get_Count);
            MR_METHOD(CopyTo);
            b.template Method<&KeyCollection::GetEnumeratorT>("GetEnumerator");
        }
        // The view stores nothing itself: count, lookup and enumeration go to the dictionary, so
        // later changes show through.
        int32_t get_Count() override { return _dictionary->_count; }
        bool get_IsReadOnly() override { return true; }
        // The three mutators raise NotSupportedException. ThrowReadOnly is marked noreturn, which
        // is why Remove needs no return value.
        void Add(Item) override { ThrowReadOnly(); }
        void Clear() override { ThrowReadOnly(); }
        bool Remove(Item) override { ThrowReadOnly(); }
        bool Contains(Item key) override { return _dictionary->ContainsKey(key); }
        // Steps through live entries with NextEntry, so removed ones leave no holes in the target.
        // CheckCopyTo has already confirmed room for _count keys.
        void CopyTo(Ref<Array<K>> array, int32_t arrayIndex) override
        {
            mr::CheckCopyTo(array.Get(), arrayIndex, _dictionary->_count);
            for (int32_t i = _dictionary->NextEntry(0); i >= 0; i = _dictionary->NextEntry(i + 1))
                array->Data()[arrayIndex++] = _dictionary->_keys->Data()[i];
        }
        Ref<IEnumerator<K>> GetEnumeratorT() override { return mr::CollectionEnumerator<K, KeyCollection>::Make(this); }
        // Shares the dictionary's version, so changing the dictionary ends an enumeration of its
        // keys too.
        int32_t EnumerationVersion() const { return _dictionary->_version; }
        // Position is an entry slot, not a running count. With a removed entry in slot 1, the
        // calls read slots 0 and 2 and leave position at 1 and then 3.
        bool EnumerationNext(int32_t& position, Item& item)
        {
            int32_t i = _dictionary->NextEntry(position);
            if (i < 0)
                return false;
            item = _dictionary->_keys->Data()[i];
            position = i + 1;
            return true;
        }

        Ref<Dictionary> _dictionary;

    private:
        [[noreturn]] static void ThrowReadOnly() { mr::ThrowNotSupported("Mutating a key collection derived from a dictionary is not allowed."); }
    };

    class ValueCollection : public Object, public ICollection<V>
    {
    public:
        typedef ValueCollection Self;
        typedef Object Super;
        typedef Element<V> Item;
        static mr::Class* StaticClass() { return mr::ClassOf<ValueCollection>::Get(); }
        static void Describe(mr::ClassBuilder<ValueCollection>& b)
        {
            b.NestedIn(mr::ClassOf<Dictionary>::Get(), "ValueCollection");
            b.template Implements<ICollection<V>>();
            MR_FIELD(_dictionary, mr::kFieldPrivate);
            MR_METHOD(get_Count);
            MR_METHOD(CopyTo);
            b.template Method<&ValueCollection::GetEnumeratorT>("GetEnumerator");
        }
        int32_t get_Count() override { return _dictionary->_count; }
        bool get_IsReadOnly() override { return true; }
        void Add(Item) override { ThrowReadOnly(); }
        void Clear() override { ThrowReadOnly(); }
        bool Remove(Item) override { ThrowReadOnly(); }
        // Values are not indexed, so this scans the whole dictionary, unlike the key view's hashed
        // lookup.
        bool Contains(Item value) override { return _dictionary->ContainsValue(value); }
        void CopyTo(Ref<Array<V>> array, int32_t arrayIndex) override
        {
            mr::CheckCopyTo(array.Get(), arrayIndex, _dictionary->_count);
            for (int32_t i = _dictionary->NextEntry(0); i >= 0; i = _dictionary->NextEntry(i + 1))
                array->Data()[arrayIndex++] = _dictionary->_values->Data()[i];
        }
        Ref<IEnumerator<V>> GetEnumeratorT() override { return mr::CollectionEnumerator<V, ValueCollection>::Make(this); }
        int32_t EnumerationVersion() const { return _dictionary->_version; }
        // Same walk over the entry slots as for the keys, so the two views list keys and values in
        // matching order.
        bool EnumerationNext(int32_t& position, Item& item)
        {
            int32_t i = _dictionary->NextEntry(position);
            if (i < 0)
                return false;
            item = _dictionary->_values->Data()[i];
            position = i + 1;
            return true;
        }

        Ref<Dictionary> _dictionary;

    private:
        [[noreturn]] static void ThrowReadOnly() { mr::ThrowNotSupported("Mutating a value collection derived from a dictionary is not allowed."); }
    };

    // Starts with room for 8 entries and 16 buckets. With no comparer set, keys use the default
    // equality and hash.
    void ctor()
    {
        Object::ctor();
        Reset(8);
    }
    void ctor(int32_t capacity)
    {
        Object::ctor();
        if (capacity < 0)
            mr::ThrowArgumentOutOfRange("capacity");
        // Rounds up to a power of two, since lookups pick a bucket with a mask: capacity 100 gives
        // 128 entries and 256 buckets. The loop stops at 2^29, for which the bucket array has 2^30
        // slots.
        int32_t size = 8;
        while (size < capacity && size < (1 << 29))
            size *= 2;
        Reset(size);
    }
    // Keys are told apart by comparer (null: their own Equals and GetHashCode).
    void ctor(Ref<IEqualityComparer<K>> comparer)
    {
        // The comparer is stored while the table is still empty, so no key gets hashed under a
        // different rule. It must not be swapped later, because stored hashes depend on it.
        ctor();
        _comparer = comparer;
    }
    Ref<IEqualityComparer<K>> get_Comparer() { return _comparer; }
    // A copy of another dictionary, in its enumeration order.
    void ctor(Ref<IDictionary<K, V>> dictionary)
    {
        ctor();
        if (!dictionary)
            mr::ThrowArgumentNull("dictionary");
        // The pairs go in through Add under this dictionary's default comparer; keys that it
        // considers equal raise ArgumentException.
        for (Pair pair : *Ref<IEnumerable<Pair>>(dictionary))
            Add(pair.key, pair.value);
    }
    int32_t get_Count() override { return _count; }
    bool get_IsReadOnly() override { return false; }
    // A missing key raises an exception; TryGetValue is the form that reports it instead.
    Value get_Item(Key key) override
    {
        int32_t i = Find(key);
        if (i < 0)
            mr::ThrowKeyNotFound();
        return _values->Data()[i];
    }
    // The last argument of Insert decides what a key already present means: the setter overwrites
    // its value, while both forms of Add throw.
    void set_Item(Key key, Value value) override { Insert(key, value, false); }
    void Add(Key key, Value value) override { Insert(key, value, true); }
    void Add(Pair pair) override { Insert(pair.key, pair.value, true); }
    // On a miss value is set to a default rather than left as it was.
    bool TryGetValue(Key key, Value& value) override
    {
        int32_t i = Find(key);
        value = i >= 0 ? _values->Data()[i] : Value();
        return i >= 0;
    }
    bool ContainsKey(Key key) override { return Find(key) >= 0; }
    // Scans entry slots in insertion order. Removed slots were reset to a default value, so the
    // hash test keeps them from matching a search for zero or null.
    bool ContainsValue(Value value)
    {
        for (int32_t i = 0; i < _used; ++i)
            if (_hashes->Data()[i] >= 0 && mr::DefaultEquals(_values->Data()[i], value))
                return true;
        return false;
    }
    // A pair is in the dictionary when its key is and maps to an equal value.
    bool Contains(Pair pair) override
    {
        int32_t i = Find(pair.key);
        return i >= 0 && mr::DefaultEquals(_values->Data()[i], pair.value);
    }
    bool Remove(Key key) override
    {
        int32_t i = Find(key);
        if (i < 0)
            return false;
        RemoveEntry(i);
        return true;
    }
    bool Remove(Pair pair) override
    {
        // The key must be present with an equal value; a different value leaves the entry in place
        // and returns false.
        int32_t i = Find(pair.key);
        if (i < 0 || !mr::DefaultEquals(_values->Data()[i], pair.value))
            return false;
        RemoveEntry(i);
        return true;
    }
    // Keeps the table, as the platform's dictionary does: one that is filled and emptied each frame must not
    // reallocate and rehash its way back up every time.
    void Clear() override
    {
        // An unused table has nothing to wipe. The buckets have to be zeroed together with the
        // entries, since they would otherwise point at slots that are about to be reused.
        if (_used > 0)
        {
            std::fill(_keys->Data(), _keys->Data() + _used, Key());
            std::fill(_values->Data(), _values->Data() + _used, Value());
            std::fill(_hashes->Data(), _hashes->Data() + _used, 0);
            std::fill(_buckets->Data(), _buckets->Data() + _buckets->get_Length(), 0);
        }
        _count = 0;
        _used = 0;
        // Bumped even when the dictionary was already empty.
        ++_version;
    }
    void CopyTo(Ref<Array<Pair>> array, int32_t arrayIndex) override
    {
        mr::CheckCopyTo(array.Get(), arrayIndex, _count);
        for (int32_t i = NextEntry(0); i >= 0; i = NextEntry(i + 1))
            array->Data()[arrayIndex++] = Pair{_keys->Data()[i], _values->Data()[i]};
    }
    // One view of each kind per dictionary, made on first use.
    Ref<ICollection<K>> get_Keys() override
    {
        // Later calls return the same object. Because the view reads through to the dictionary, it
        // does not go stale.
        if (!_keyCollection)
        {
            Ref<KeyCollection> keys = static_cast<KeyCollection*>(mr::NewObject(mr::ClassOf<KeyCollection>::Get()));
            keys->_dictionary = this;
            _keyCollection = keys;
        }
        return _keyCollection;
    }
    Ref<ICollection<V>> get_Values() override
    {
        if (!_valueCollection)
        {
            Ref<ValueCollection> values = static_cast<ValueCollection*>(mr::NewObject(mr::ClassOf<ValueCollection>::Get()));
            values->_dictionary = this;
            _valueCollection = values;
        }
        return _valueCollection;
    }
    Ref<IEnumerator<Pair>> GetEnumeratorT() override { return mr::CollectionEnumerator<Pair, Dictionary>::Make(this); }
    int32_t EnumerationVersion() const { return _version; }
    // Skips removed slots and stores the slot after the one read, so the next call continues from
    // there.
    bool EnumerationNext(int32_t& position, Pair& item)
    {
        int32_t i = NextEntry(position);
        if (i < 0)
            return false;
        item = Pair{_keys->Data()[i], _values->Data()[i]};
        position = i + 1;
        return true;
    }
    // The first live entry at or after position in insertion order, -1 when there is none.
    int32_t NextEntry(int32_t position) const
    {
        // A negative hash marks a removed entry; HashOf keeps real hashes non-negative. The bound
        // is tested first, so no slot past _used is read.
        while (position < _used && _hashes->Data()[position] < 0)
            ++position;
        return position < _used ? position : -1;
    }

    // Insertion-order iteration over KeyValuePair values.
    class Iterator
    {
    public:
        // Skips at once, so that begin lands on a live entry even when the first ones have been
        // removed.
        Iterator(Dictionary* d, int32_t i) : m_Dictionary(d), m_Index(i), m_Version(d->_version) { Skip(); }
        // Builds the pair by value, so assigning to it in a loop does not change the dictionary.
        Pair operator*() const
        {
            Check();
            return Pair{m_Dictionary->_keys->Data()[m_Index], m_Dictionary->_values->Data()[m_Index]};
        }
        Iterator& operator++()
        {
            ++m_Index;
            Skip();
            return *this;
        }
        // Uses less-than against the end index, which is _used at the time the loop began. When no
        // live entry remains, Skip stops at _used and the loop ends.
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

    // The three entry arrays have equal length and share one index: slot i holds the key, value
    // and hash of the same entry.
    Ref<Array<K>> _keys;
    Ref<Array<V>> _values;
    Ref<Array<int32_t>> _hashes;  // per entry; -1 for a removed entry
    Ref<Array<int32_t>> _buckets; // entry index + 1, open addressing with linear probing
    // Live entries; _used - _count is the number of removed slots waiting to be squeezed out.
    int32_t _count;
    int32_t _used; // entries in insertion order, removed ones included
    int32_t _version;
    Ref<KeyCollection> _keyCollection;
    Ref<ValueCollection> _valueCollection;
    Ref<IEqualityComparer<K>> _comparer;

private:
    // Clearing the sign bit keeps a stored hash from being mistaken for the -1 of a removed entry,
    // and makes it usable with the bucket mask.
    int32_t HashOf(const Key& key) { return (_comparer ? _comparer->GetHashCode(key) : mr::DefaultHash(key)) & 0x7FFFFFFF; }
    // Must agree with HashOf: both switch to the comparer together, so keys it calls equal need
    // equal hash codes from it as well.
    bool SameKey(const Key& a, const Key& b) { return _comparer ? _comparer->Equals(a, b) : mr::DefaultEquals(a, b); }

    // Replaces the tables with empty ones and leaves the version and comparer alone. Capacity must
    // be a power of two so that the doubled bucket count works as a mask. A bucket value of 0
    // means empty, so fresh zeroed buckets need no filling.
    void Reset(int32_t capacity)
    {
        _keys = mr::NewArray<K>(capacity);
        _values = mr::NewArray<V>(capacity);
        _hashes = mr::NewArray<int32_t>(capacity);
        _buckets = mr::NewArray<int32_t>(capacity * 2);
        _count = 0;
        _used = 0;
    }

    // Returns the entry slot or -1. A null reference key is refused here, which covers lookups,
    // inserts and removals alike.
    int32_t Find(const Key& key)
    {
        if constexpr (mr::IsRef<Key>::value)
            if (!key)
                mr::ThrowArgumentNull("key");
        int32_t h = HashOf(key);
        // The bucket count is a power of two, so the mask takes the remainder: with 16 buckets,
        // hash 35 starts at bucket 3.
        int32_t mask = _buckets->get_Length() - 1;
        // Walks from the home bucket and wraps at the end. The loop has no count of its own; it
        // relies on an empty bucket existing.
        for (int32_t b = h & mask;; b = (b + 1) & mask)
        {
            int32_t slot = _buckets->Data()[b];
            // An empty bucket ends the run of entries that could hold this key. That holds because
            // Unplace closes gaps when it removes an entry.
            if (slot == 0)
                return -1;
            int32_t i = slot - 1;
            // The stored hash is compared first, which spares most calls to Equals for other keys
            // in the same run.
            if (_hashes->Data()[i] == h && SameKey(_keys->Data()[i], key))
                return i;
        }
    }

    // Puts entry i in the first free bucket of its run. Its hash must be stored before the call,
    // and the key must not be in the table yet, since nothing here looks for duplicates.
    void Place(int32_t i)
    {
        int32_t mask = _buckets->get_Length() - 1;
        int32_t b = _hashes->Data()[i] & mask;
        while (_buckets->Data()[b] != 0)
            b = (b + 1) & mask;
        // Stored as i + 1 because 0 means empty; entry 0 is therefore held as 1.
        _buckets->Data()[b] = i + 1;
    }

    // Empties the entry's bucket and closes the gap in its probe run (backward-shift deletion), so a
    // removal costs a probe run, not a rebuild of the table.
    void Unplace(int32_t i)
    {
        int32_t* buckets = _buckets->Data();
        int32_t mask = _buckets->get_Length() - 1;
        // The entry may sit beyond its home bucket, so the search follows its run until it finds
        // the bucket naming it. The entry must be present, or this loop has nothing to stop at.
        int32_t hole = _hashes->Data()[i] & mask;
        while (buckets[hole] != i + 1)
            hole = (hole + 1) & mask;
        // Suppose A and B have home 3 and sit in buckets 3 and 4, and C has home 5 and sits in 5.
        // Removing A moves B into 3 and the hole to 4; C stays, as its home lies after the hole.
        // Bucket 6 is empty, so the walk ends and bucket 4 is cleared.
        for (int32_t b = (hole + 1) & mask; buckets[b] != 0; b = (b + 1) & mask)
        {
            int32_t home = _hashes->Data()[buckets[b] - 1] & mask;
            // The entry at b may move into the hole unless its home lies cyclically in (hole, b].
            bool stays = hole <= b ? (home > hole && home <= b) : (home > hole || home <= b);
            if (!stays)
            {
                buckets[hole] = buckets[b];
                hole = b;
            }
        }
        // Cleared last, when the hole has reached its final place; emptying it sooner could not
        // hurt the walk but would be undone by each move.
        buckets[hole] = 0;
    }

    void RemoveEntry(int32_t i)
    {
        // Has to come first, because Unplace finds the bucket through the hash that the next line
        // overwrites.
        Unplace(i);
        _hashes->Data()[i] = -1;
        // Key and value are reset so that the gap holds no references.
        _keys->Data()[i] = Key();
        _values->Data()[i] = Value();
        --_count;
        ++_version;
        // Compacts once more than half of the used slots are gaps: 10 used with 5 live stays, 10
        // used with 4 live is rebuilt at the same capacity. Small tables are left to Insert, which
        // compacts when the slots run out.
        if (_used - _count > _used / 2 && _used > 8)
            Rehash(_keys->get_Length());
    }

    // Moves the live entries into fresh arrays with the gaps squeezed out and their order kept.
    // Slot numbers change, which makes positions held by enumerators meaningless; callers bump the
    // version for that reason.
    void Rehash(int32_t capacity)
    {
        // The old arrays are held in locals because Reset replaces the fields and sets _used to 0.
        Ref<Array<K>> keys = _keys;
        Ref<Array<V>> values = _values;
        Ref<Array<int32_t>> hashes = _hashes;
        int32_t used = _used;
        Reset(capacity);
        // The stored hashes are carried over, so neither GetHashCode nor the comparer is called
        // again. Each hash is written before Place reads it.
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

    // Looks the key up first, so a rejected duplicate leaves the dictionary and its version
    // unchanged.
    void Insert(const Key& key, const Value& value, bool add)
    {
        int32_t i = Find(key);
        if (i >= 0)
        {
            if (add)
                mr::ThrowArgument("An item with the same key has already been added.");
            // The entry keeps its slot, so overwriting a value does not move the key in
            // enumeration order, yet it does count as a modification.
            _values->Data()[i] = value;
            ++_version;
            return;
        }
        // The slots are used up, though some may be gaps. With 8 slots and 8 live entries the
        // table doubles to 16; with 4 live it is rebuilt at 8, which frees 4 slots.
        if (_used == _keys->get_Length())
            Rehash(_count * 2 > _keys->get_Length() ? _keys->get_Length() * 2 : _keys->get_Length());
        // Taken after a possible Rehash, which changes _used. New entries go at the end, so a key
        // removed and added again moves to the back of the order.
        i = _used++;
        _keys->Data()[i] = key;
        _values->Data()[i] = value;
        _hashes->Data()[i] = HashOf(key);
        Place(i);
        ++_count;
        ++_version;
    }
};

} // namespace System::Collections::Generic

namespace mr::detail
{
// ICollection<T>.Add of a set, which adds through the set's own bool Add.
template<class T, class Set>
class SetCollection : public System::Object, public System::Collections::Generic::ICollection<T>
{
public:
    // The cast reaches the derived set, whose bool Add hides this one by name; the call therefore
    // goes there and does not recurse. The split exists because an override cannot change the
    // return type from void to bool.
    void Add(System::Collections::Generic::Element<T> item) override { static_cast<Set*>(this)->Add(item); }
};
} // namespace mr::detail

namespace System::Collections::Generic
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual" // Add(const Item&) hides ICollection's void Add on purpose
// A set stored as the keys of a Dictionary whose values are just true. Hashing, insertion order,
// version checks and the refusal of null references come from that dictionary.
template<class T>
class HashSet : public mr::detail::SetCollection<T, HashSet<T>>
{
public:
    typedef HashSet Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<HashSet>::Get(); }
    static void Describe(mr::ClassBuilder<HashSet>& b)
    {
        b.template GenericInstanceOf<HashSet, T>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<ICollection<T>>();
        MR_FIELD(_map, mr::kFieldPrivate);
        MR_CTOR();
        MR_METHOD(Add);
        MR_METHOD(Contains);
        MR_METHOD(Remove);
        MR_METHOD(get_Count);
        MR_METHOD(Clear);
        MR_METHOD(UnionWith);
        MR_METHOD(ExceptWith);
        MR_METHOD(IntersectWith);
        MR_METHOD(RemoveWhere);
        MR_METHOD(IsSubsetOf);
        MR_METHOD(IsSupersetOf);
        MR_METHOD(Overlaps);
        MR_METHOD(SetEquals);
        b.template Method<&HashSet::GetEnumeratorT>("GetEnumerator");
    }
    void ctor()
    {
        Object::ctor();
        _map = mr::New<Dictionary<T, bool>>();
    }
    // Uses the default comparer and drops duplicates; a null collection is rejected by UnionWith.
    void ctor(Ref<IEnumerable<T>> collection)
    {
        ctor();
        UnionWith(collection);
    }
    // A null comparer is accepted and means default equality, which Distinct relies on.
    void ctor(Ref<IEqualityComparer<T>> comparer)
    {
        Object::ctor();
        _map = mr::New<Dictionary<T, bool>>(comparer);
    }
    // False when the item was there already.
    bool Add(const Item& item)
    {
        // Tested beforehand because the dictionary's Add throws on a key it already has. A
        // duplicate also leaves the version alone.
        if (_map->ContainsKey(item))
            return false;
        _map->Add(item, true);
        return true;
    }
    bool Contains(Item item) override { return _map->ContainsKey(item); }
    bool Remove(Item item) override { return _map->Remove(item); }
    int32_t get_Count() override { return _map->get_Count(); }
    bool get_IsReadOnly() override { return false; }
    void Clear() override { _map->Clear(); }
    // The key view copies in insertion order and checks the target.
    void CopyTo(Ref<Array<T>> array, int32_t arrayIndex) override { _map->get_Keys()->CopyTo(array, arrayIndex); }
    void UnionWith(Ref<IEnumerable<T>> other)
    {
        if (!other)
            mr::ThrowArgumentNull("other");
        // Passing the set itself is harmless to the loop: each item is already present, so Add
        // changes nothing and the enumeration goes on.
        for (Item item : *other)
            Add(item);
    }
    void ExceptWith(Ref<IEnumerable<T>> other)
    {
        if (!other)
            mr::ThrowArgumentNull("other");
        // Removing items while enumerating the same set would raise, so subtracting a set from
        // itself is handled as a clear. ObjectOf allows an interface reference to be compared with
        // this object.
        if (mr::ObjectOf(other) == this)
            return Clear();
        for (Item item : *other)
            _map->Remove(item);
    }
    void IntersectWith(Ref<IEnumerable<T>> other)
    {
        if (!other)
            mr::ThrowArgumentNull("other");
        Ref<HashSet> keep = mr::As<HashSet>(other);
        if (!keep)
        {
            keep = mr::New<HashSet>();
            for (Item item : *other)
                if (Contains(item))
                    keep->Add(item);
        }
        // RemoveWhere asks about the items before it removes one, so keep may be this very set.
        // The lambda holds its own reference to keep.
        RemoveWhere(System::Predicate<T>::Create([keep](Item item) { return !keep->Contains(item); }));
    }
    bool IsSubsetOf(Ref<IEnumerable<T>> other)
    {
        // Rejects null even when this set is empty; otherwise an empty set is a subset of whatever
        // is passed.
        Ref<HashSet> o = Distinct(other);
        for (KeyValuePair<T, bool> entry : *_map)
            if (!o->Contains(entry.key))
                return false;
        return true;
    }
    bool IsSupersetOf(Ref<IEnumerable<T>> other)
    {
        if (!other)
            mr::ThrowArgumentNull("other");
        // Needs no second set, since repeated items in other just repeat the same lookup. An empty
        // other gives true.
        for (Item item : *other)
            if (!Contains(item))
                return false;
        return true;
    }
    bool Overlaps(Ref<IEnumerable<T>> other)
    {
        if (!other)
            mr::ThrowArgumentNull("other");
        // Stops at the first shared item; two empty collections do not overlap.
        for (Item item : *other)
            if (Contains(item))
                return true;
        return false;
    }
    bool SetEquals(Ref<IEnumerable<T>> other)
    {
        Ref<HashSet> o = Distinct(other);
        // Equal sizes plus one-way containment mean equal sets. Duplicates in other do not disturb
        // this: 1, 1, 2 becomes a set of two before it is compared with 1, 2.
        return o->get_Count() == get_Count() && IsSubsetOf(o);
    }
    int32_t RemoveWhere(Ref<System::Predicate<T>> match)
    {
        if (!match)
            mr::ThrowArgumentNull("match");
        // Matches are collected first, because removing from the dictionary during its own
        // iteration would raise. An exception from match therefore leaves the set as it was.
        Ref<List<T>> doomed = mr::New<List<T>>();
        for (KeyValuePair<T, bool> entry : *_map)
            if (match->Invoke(entry.key))
                doomed->Add(entry.key);
        for (Item item : *doomed)
            _map->Remove(item);
        return doomed->get_Count();
    }
    // Enumerates the dictionary's key view, so managed code gets the items in insertion order with
    // the dictionary's version check.
    Ref<IEnumerator<T>> GetEnumeratorT() override { return _map->get_Keys()->GetEnumeratorT(); }

    Ref<Dictionary<T, bool>> _map;

private:
    // other as a set under this set's comparer.
    Ref<HashSet> Distinct(Ref<IEnumerable<T>> other)
    {
        if (!other)
            mr::ThrowArgumentNull("other");
        // Sharing the comparer makes duplicates in other collapse by the same rule that this set
        // uses for its own items.
        Ref<HashSet> set = mr::New<HashSet>(_map->get_Comparer());
        set->UnionWith(other);
        return set;
    }
};
#pragma GCC diagnostic pop

// Keeps its items in a List and marks the front with _head. Dequeued slots stay before _head until
// enough have gathered, then the rest is moved down. It edits the list's fields directly, so both
// classes must change together.
template<class T>
class Queue : public Object, public IEnumerable<T>
{
public:
    typedef Queue Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<Queue>::Get(); }
    static void Describe(mr::ClassBuilder<Queue>& b)
    {
        b.template GenericInstanceOf<Queue, T>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<IEnumerable<T>>();
        MR_FIELD(_items, mr::kFieldPrivate);
        MR_FIELD(_head, mr::kFieldPrivate);
        MR_FIELD(_version, mr::kFieldPrivate);
        MR_CTOR();
        MR_METHOD(Enqueue);
        MR_METHOD(Dequeue);
        MR_METHOD(Peek);
        MR_METHOD(get_Count);
        MR_METHOD(Clear);
        MR_METHOD(Contains);
        MR_METHOD(ToArray);
        b.template Method<&Queue::GetEnumeratorT>("GetEnumerator");
    }
    void ctor()
    {
        Object::ctor();
        _items = mr::New<List<T>>();
    }
    // A negative capacity is rejected by the list's constructor.
    void ctor(int32_t capacity)
    {
        Object::ctor();
        _items = mr::New<List<T>>(capacity);
    }
    void Enqueue(Item item)
    {
        _items->Add(item);
        ++_version;
    }
    Item Dequeue()
    {
        // Peek raises on an empty queue before a field has been touched.
        Item front = Peek();
        // Clears the slot as it is left behind, so that the item is not kept alive until the next
        // compaction.
        _items->_items->Data()[_head++] = Item();
        // Moves the rest down once half of the list has been consumed. With 4 items, the first
        // Dequeue leaves _head at 1; the second makes it 2, moves the last 2 items to the start
        // and resets it. No more items are moved than were dequeued since the last time, so the
        // average cost stays constant. Taking the last item also ends here and empties the list.
        if (_head * 2 >= _items->get_Count())
        {
            Item* d = _items->_items->Data();
            int32_t n = _items->get_Count() - _head;
            std::move(d + _head, d + _head + n, d);
            // Clears the slots the moved items came from, while _size still has the old length.
            std::fill(d + n, d + _items->_size, Item());
            _items->_size = n;
            ++_items->_version;
            _head = 0;
        }
        ++_version;
        return front;
    }
    // Looks at the front without removing it and raises InvalidOperationException when the queue
    // is empty.
    Item Peek()
    {
        if (get_Count() == 0)
            mr::ThrowInvalidOperation("Queue empty.");
        return _items->_items->Data()[_head];
    }
    // The list's own count includes the consumed slots, so they are subtracted.
    int32_t get_Count() { return _items->get_Count() - _head; }
    void Clear()
    {
        _items->Clear();
        _head = 0;
        ++_version;
    }
    bool Contains(Item item)
    {
        // Starts at _head: the slots before it were cleared and would falsely match a search for a
        // default item.
        for (int32_t i = _head; i < _items->_size; ++i)
            if (mr::DefaultEquals(_items->_items->Data()[i], item))
                return true;
        return false;
    }
    // Front first.
    Ref<Array<T>> ToArray()
    {
        Ref<Array<T>> a = mr::NewArray<T>(get_Count());
        std::copy(_items->_items->Data() + _head, _items->_items->Data() + _items->_size, a->Data());
        return a;
    }
    // Enumeration runs from front to back without removing items.
    Ref<IEnumerator<T>> GetEnumeratorT() override { return mr::CollectionEnumerator<T, Queue>::Make(this); }
    int32_t EnumerationVersion() const { return _version; }
    // Position counts from the front, so _head is added to reach the slot.
    bool EnumerationNext(int32_t& position, Item& item)
    {
        if (position >= get_Count())
            return false;
        item = _items->_items->Data()[_head + position++];
        return true;
    }

    Ref<List<T>> _items;
    int32_t _head;
    // The queue needs its own counter, since a Dequeue that just advances _head leaves the list's
    // version unchanged.
    int32_t _version;
};

// A List with its top at the end, so Push and Pop do not shift other items.
template<class T>
class Stack : public Object, public IEnumerable<T>
{
public:
    typedef Stack Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<Stack>::Get(); }
    static void Describe(mr::ClassBuilder<Stack>& b)
    {
        b.template GenericInstanceOf<Stack, T>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<IEnumerable<T>>();
        MR_FIELD(_items, mr::kFieldPrivate);
        MR_CTOR();
        MR_METHOD(Push);
        MR_METHOD(Pop);
        MR_METHOD(Peek);
        MR_METHOD(get_Count);
        MR_METHOD(Clear);
        MR_METHOD(Contains);
        MR_METHOD(ToArray);
        b.template Method<&Stack::GetEnumeratorT>("GetEnumerator");
    }
    void ctor()
    {
        Object::ctor();
        _items = mr::New<List<T>>();
    }
    void Push(Item item) { _items->Add(item); }
    // Peek raises on an empty stack before RemoveAt runs. RemoveAt clears the slot and bumps the
    // version.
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
    void Clear() { _items->Clear(); }
    bool Contains(Item item) { return _items->Contains(item); }
    // Top first, the order Pop would give.
    Ref<Array<T>> ToArray()
    {
        Ref<Array<T>> a = _items->ToArray();
        std::reverse(a->Data(), a->Data() + a->get_Length());
        return a;
    }
    // Enumerates from the top down.
    Ref<IEnumerator<T>> GetEnumeratorT() override { return mr::CollectionEnumerator<T, Stack>::Make(this); }
    // Changes to the stack go through the list's methods, so the list's version is enough.
    int32_t EnumerationVersion() const { return _items->_version; }
    bool EnumerationNext(int32_t& position, Item& item)
    {
        if (position >= _items->_size)
            return false;
        // Position counts down from the top: with 3 items, positions 0, 1 and 2 read slots 2, 1
        // and 0.
        item = _items->_items->Data()[_items->_size - 1 - position++];
        return true;
    }

    Ref<List<T>> _items;
};

// EqualityComparer<T>.Default and Comparer<T>.Default: the default equality and order of T.
template<class T>
class EqualityComparer : public Object, public IEqualityComparer<T>
{
public:
    typedef EqualityComparer Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<EqualityComparer>::Get(); }
    static void Describe(mr::ClassBuilder<EqualityComparer>& b)
    {
        b.template GenericInstanceOf<EqualityComparer, T>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<IEqualityComparer<T>>();
        MR_METHOD(get_Default);
        b.template Method<static_cast<bool (EqualityComparer::*)(Item, Item)>(&EqualityComparer::Equals)>("Equals", mr::kMethodPublic | mr::kMethodVirtual);
        b.template Method<static_cast<int32_t (EqualityComparer::*)(Item)>(&EqualityComparer::GetHashCode)>("GetHashCode", mr::kMethodPublic | mr::kMethodVirtual);
    }
    // The function-local static creates one instance for each T on first use. The strong handle
    // keeps that object alive between calls, since the static itself holds just the handle.
    static Ref<EqualityComparer> get_Default()
    {
        static mr::GCHandle instance = mr::NewStrongHandle(mr::New<EqualityComparer>().Get());
        return static_cast<EqualityComparer*>(mr::GetHandleTarget(instance));
    }
    using Object::Equals;
    using Object::GetHashCode;
    // These forward to the helpers that collections use when no comparer is given, so passing this
    // object to a Dictionary gives the same behaviour as passing null. The using declarations keep
    // Object's own overloads visible beside them.
    bool Equals(Item a, Item b) override { return mr::DefaultEquals(a, b); }
    int32_t GetHashCode(Item value) override { return mr::DefaultHash(value); }
};

template<class T>
class Comparer : public Object, public IComparer<T>
{
public:
    typedef Comparer Self;
    typedef Object Super;
    typedef Element<T> Item;
    static mr::Class* StaticClass() { return mr::ClassOf<Comparer>::Get(); }
    static void Describe(mr::ClassBuilder<Comparer>& b)
    {
        b.template GenericInstanceOf<Comparer, T>().Attributes(mr::kTypeAttrSerializable);
        b.template Implements<IComparer<T>>();
        MR_METHOD(get_Default);
        b.template Method<&Comparer::Compare>("Compare", mr::kMethodPublic | mr::kMethodVirtual);
    }
    // One instance for each T, created on first use and kept alive by its handle, as in
    // EqualityComparer.
    static Ref<Comparer> get_Default()
    {
        static mr::GCHandle instance = mr::NewStrongHandle(mr::New<Comparer>().Get());
        return static_cast<Comparer*>(mr::GetHandleTarget(instance));
    }
    // Raises InvalidOperationException for types without a default order.
    int32_t Compare(Item a, Item b) override { return mr::DefaultCompare(a, b); }
};

} // namespace System::Collections::Generic

namespace mr
{
// A one-dimensional array seen as IList<T>: a fixed-size view over the same elements (writes reach the
// array, changes of size raise NotSupportedException). C++ arrays cannot carry the interface themselves:
// their elements start right after the array header.
template<class T>
class ArrayAdapter : public System::Object, public System::Collections::Generic::IList<T>
{
public:
    typedef ArrayAdapter Self;
    typedef System::Object Super;
    typedef System::Collections::Generic::Element<T> Item;
    static Class* StaticClass() { return ClassOf<ArrayAdapter>::Get(); }
    static void Describe(ClassBuilder<ArrayAdapter>& b)
    {
        b.template GenericInstanceOf<ArrayAdapter, T>();
        b.template Implements<System::Collections::Generic::IList<T>>();
        MR_FIELD(_array, kFieldPrivate);
    }
    int32_t get_Count() override { return _array->get_Length(); }
    // Reports true although set_Item works: the flag stands for the fixed size, and writes to
    // existing elements still go to the array.
    bool get_IsReadOnly() override { return true; }
    Item get_Item(int32_t index) override { return (*_array)[index]; }
    void set_Item(int32_t index, Item item) override { (*_array)[index] = item; }
    // Linear scan with the default equality; -1 when there is no match.
    int32_t IndexOf(Item item) override
    {
        for (int32_t i = 0; i < _array->get_Length(); ++i)
            if (DefaultEquals(_array->Data()[i], item))
                return i;
        return -1;
    }
    bool Contains(Item item) override { return IndexOf(item) >= 0; }
    void CopyTo(Ref<System::Array<T>> array, int32_t arrayIndex) override
    {
        CheckCopyTo(array.Get(), arrayIndex, _array->get_Length());
        std::copy(_array->Data(), _array->Data() + _array->get_Length(), array->Data() + arrayIndex);
    }
    // The members that would change the length throw through a noreturn helper, so Remove compiles
    // without a return value.
    void Add(Item) override { ThrowFixedSize(); }
    void Clear() override { ThrowFixedSize(); }
    bool Remove(Item) override { ThrowFixedSize(); }
    void Insert(int32_t, Item) override { ThrowFixedSize(); }
    void RemoveAt(int32_t) override { ThrowFixedSize(); }
    Ref<System::Collections::Generic::IEnumerator<T>> GetEnumeratorT() override { return CollectionEnumerator<T, ArrayAdapter>::Make(this); }
    // An array carries no version, so writes during an enumeration go unnoticed and later steps
    // see the new elements. The fixed length keeps positions valid.
    int32_t EnumerationVersion() const { return 0; }
    bool EnumerationNext(int32_t& position, Item& item)
    {
        if (position >= _array->get_Length())
            return false;
        item = _array->Data()[position++];
        return true;
    }

    // Must be set before use, since no method here checks it for null; AsList does so right after
    // creating the adapter.
    Ref<System::Array<T>> _array;

private:
    [[noreturn]] static void ThrowFixedSize() { ThrowNotSupported("Collection was of a fixed size."); }
};

// T[] where managed code expects IList<T> (or ICollection<T>, IEnumerable<T>); null stays null.
template<class T>
Ref<System::Collections::Generic::IList<T>> AsList(Ref<System::Array<T>> array)
{
    if (!array)
        return nullptr;
    // Each call makes a new adapter, so two views of one array are different objects even though
    // they share its elements.
    Ref<ArrayAdapter<T>> adapter = static_cast<ArrayAdapter<T>*>(NewObject(ClassOf<ArrayAdapter<T>>::Get()));
    adapter->_array = array;
    return adapter;
}
} // namespace mr

namespace mr
{
// The description is attached from outside through a specialization, so the pair itself declares
// no Describe.
template<class K, class V>
struct Describer<System::Collections::Generic::KeyValuePair<K, V>>
{
    typedef System::Collections::Generic::KeyValuePair<K, V> Self;
    static void Describe(ClassBuilder<Self>& b)
    {
        b.template GenericInstanceOf<System::Collections::Generic::KeyValuePair, K, V>();
        // Sets the type code explicitly for this class, which the classes above leave to their
        // builder.
        b.GetClass()->typeCode = kTypeGenericInst;
        MR_FIELD(key, kFieldPrivate);
        MR_FIELD(value, kFieldPrivate);
    }
};
} // namespace mr

// Gives each template its managed identity: assembly, namespace and name, where the number after
// the backtick counts the type parameters. These names have their counterpart in the registrations
// in Collections.cpp, so a new collection needs an entry in both places.
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::List, "mscorlib.dll", "System.Collections.Generic", "List`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Dictionary, "mscorlib.dll", "System.Collections.Generic", "Dictionary`2")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::HashSet, "System.Core.dll", "System.Collections.Generic", "HashSet`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Queue, "System.dll", "System.Collections.Generic", "Queue`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Stack, "System.dll", "System.Collections.Generic", "Stack`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::EqualityComparer, "mscorlib.dll", "System.Collections.Generic", "EqualityComparer`1")
MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::Comparer, "mscorlib.dll", "System.Collections.Generic", "Comparer`1")
MR_DECLARE_GENERIC_DEFINITION(mr::ArrayAdapter, "mscorlib.dll", "System", "ArrayAdapter`1")

template<class T>
int32_t System::Array<void>::IndexOf(Ref<Array<T>> array, typename Array<T>::Element value)
{
    if (!array)
        mr::ThrowArgumentNull("array");
    // The first match wins; -1 means there is none. Null can be searched for in an array of
    // references.
    for (int32_t i = 0; i < array->get_Length(); ++i)
        if (mr::DefaultEquals(array->Data()[i], value))
            return i;
    return -1;
}

template<class T>
void System::Array<void>::Resize(Ref<Array<T>>& array, int32_t newSize)
{
    if (newSize < 0)
        mr::ThrowArgumentOutOfRange("newSize");
    // A managed array cannot change length, so a new one is made even when the size is the same.
    // The size is checked first, so a bad one leaves the caller's array as it was.
    Ref<Array<T>> resized = mr::NewArray<T>(newSize);
    if (array)
    {
        // Copies what fits: going from 5 to 3 drops the last two, going from 3 to 5 leaves two new
        // slots. A null array is treated as empty.
        int32_t n = std::min(newSize, array->get_Length());
        std::copy(array->Data(), array->Data() + n, resized->Data());
    }
    // Replaces the caller's reference; others that still hold the old array keep seeing it.
    array = resized;
}

template<class T>
void System::Array<void>::Reverse(Ref<Array<T>> array)
{
    if (!array)
        mr::ThrowArgumentNull("array");
    // Works in place, so other holders of the array see the new order.
    std::reverse(array->begin(), array->end());
}

template<class T>
void System::Array<void>::Sort(Ref<Array<T>> array)
{
    if (!array)
        mr::ThrowArgumentNull("array");
    typedef typename Array<T>::Element Item;
    // Sorts in place and is unstable, like the list's Sort. Types without a default order raise
    // once two elements have to be compared.
    mr::SortRange(array->begin(), array->end(), [](const Item& a, const Item& b) { return mr::DefaultCompare(a, b) < 0; });
}

template<class T>
void System::Array<void>::Sort(Ref<Array<T>> array, Ref<Collections::Generic::IComparer<T>> comparer)
{
    // A null comparer selects the default order; the array is then checked for null by that
    // overload.
    if (!comparer)
        return Sort(array);
    if (!array)
        mr::ThrowArgumentNull("array");
    typedef typename Array<T>::Element Item;
    mr::SortRange(array->begin(), array->end(), [&](const Item& a, const Item& b) { return comparer->Compare(a, b) < 0; });
}

template<class T>
void System::Array<void>::Sort(Ref<Array<T>> array, Ref<Comparison<T>> comparison)
{
    // Both arguments are required here; unlike the comparer overload, a null comparison does not
    // fall back to the default order.
    if (!array)
        mr::ThrowArgumentNull("array");
    if (!comparison)
        mr::ThrowArgumentNull("comparison");
    typedef typename Array<T>::Element Item;
    mr::SortRange(array->begin(), array->end(), [&](const Item& a, const Item& b) { return comparison->Invoke(a, b) < 0; });
}
