/*
 * Exercises the generic collections through their own members, through their interfaces and
 * through their class descriptors. Small classes defined here stand in for user code: a sequence
 * that counts how often it was disposed, and two comparers handed to dictionaries, sets and sorts.
 * Their MR_DESCRIBE blocks tell the runtime which interfaces they implement. Iterator methods are
 * coroutines whose bodies advance with MoveNext, so several tests watch when a body runs and when
 * its locals are destroyed. Raised runs a function and gives the name of the managed exception's
 * class, or an empty string when none left it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
namespace G = System::Collections::Generic;
using G::Dictionary;
using G::List;

namespace
{
// A user collection written against the generic interface, as managed UI code writes its own lists: it
// counts how often its enumerators were disposed.
class Countdown;

// Counts down to zero. MoveNext lowers next before testing it, so a start of 3 yields 2, 1, 0, and
// the step to -1 ends the sequence.
class CountdownEnumerator : public Object, public G::IEnumerator<int32_t>
{
    MR_CLASS(CountdownEnumerator, Object)
    bool MoveNext() override { return --next >= 0; }
    int32_t get_CurrentT() override { return next; }
    void Reset() override { ThrowNotSupported(); }
    // Defined after Countdown, because it reaches into the owner, whose type is still incomplete
    // here.
    void Dispose() override;

    // The collection whose counter Dispose raises. GetEnumeratorT sets it; an enumerator created
    // without that step has no owner to count on.
    Ref<Countdown> owner;
    // Holds one more than the value to come until MoveNext is called, then the current value.
    int32_t next;
};

class Countdown : public Object, public G::IEnumerable<int32_t>
{
    MR_CLASS(Countdown, Object)
    Ref<G::IEnumerator<int32_t>> GetEnumeratorT() override
    {
        // Each call makes a new enumerator, so one loop does not disturb the position of another.
        Ref<CountdownEnumerator> e = New<CountdownEnumerator>();
        e->owner = this;
        e->next = from;
        return e;
    }
    // How many values a loop sees: 3 gives 2, 1, 0, and 0 gives an empty sequence.
    int32_t from;
    // Counts over the life of the collection, so a test that loops twice expects 2.
    int32_t disposed;
};

void CountdownEnumerator::Dispose() { ++owner->disposed; }

// Keys that differ only in letter case are the same key.
class IgnoreCase : public G::EqualityComparer<String>
{
    MR_CLASS(IgnoreCase, G::EqualityComparer<String>)
    bool Equals(Ref<String> a, Ref<String> b) override { return String::Equals(a, b, System::StringComparison::OrdinalIgnoreCase); }
    // Has to agree with Equals: keys that count as equal must have equal hashes, or a lookup for
    // "KEY" would search in a different place from the one where "Key" was stored. Lowering the
    // case first ensures that.
    int32_t GetHashCode(Ref<String> s) override { return s->ToLower()->GetHashCode(); }
};

// Orders large before small by swapping the signs: Compare(1, 3) is 1, which puts 1 after 3.
// Comparing instead of subtracting keeps it correct for values whose difference would overflow.
class Descending : public Object, public G::IComparer<int32_t>
{
    MR_CLASS(Descending, Object)
    int32_t Compare(int32_t a, int32_t b) override { return a > b ? -1 : (a < b ? 1 : 0); }
};
} // namespace

// Empty because the interface comes from the base class: EqualityComparer already implements
// IEqualityComparer.
MR_DESCRIBE(IgnoreCase, "TestGame.dll", "TestGame")
{
}

MR_DESCRIBE(Descending, "TestGame.dll", "TestGame")
{
    // The managed base class is plain Object, which brings no comparer interface, so it has to be
    // named here.
    b.Implements<G::IComparer<int32_t>>();
}

MR_DESCRIBE(CountdownEnumerator, "TestGame.dll", "TestGame")
{
    b.Implements<G::IEnumerator<int32_t>>();
    MR_FIELD(owner);
    MR_FIELD(next);
}

MR_DESCRIBE(Countdown, "TestGame.dll", "TestGame")
{
    b.Implements<G::IEnumerable<int32_t>>();
    // The managed name differs from the C++ one. Lookups by name, like the one in the foreach
    // test, search for "GetEnumerator".
    b.Method<&Countdown::GetEnumeratorT>("GetEnumerator");
    MR_FIELD(from);
    MR_FIELD(disposed);
}

namespace
{
TEST(ManagedCollectionInterfacesTest, CollectionsImplementTheirGenericInterfaces)
{
    Class* ienumerable = ClassOf<G::IEnumerable<int32_t>>::Get();
    Class* icollection = ClassOf<G::ICollection<int32_t>>::Get();
    Class* ilist = ClassOf<G::IList<int32_t>>::Get();
    Class* idictionary = ClassOf<G::IDictionary<int32_t, int32_t>>::Get();
    Class* nongeneric = ClassOf<System::Collections::IEnumerable>::Get();
    // Each row also names an interface the class must not claim. Queue and Stack can be enumerated
    // but are no ICollection, and a dictionary is a collection of pairs, not of keys.
    struct Row
    {
        Class* klass;
        std::vector<Class*> implemented;
        std::vector<Class*> notImplemented;
    } rows[] = {
        {ClassOf<List<int32_t>>::Get(), {ilist, icollection, ienumerable, nongeneric}, {idictionary}},
        {ClassOf<Dictionary<int32_t, int32_t>>::Get(), {idictionary, ClassOf<G::ICollection<G::KeyValuePair<int32_t, int32_t>>>::Get(), nongeneric}, {ilist}},
        {ClassOf<G::HashSet<int32_t>>::Get(), {icollection, ienumerable, nongeneric}, {ilist}},
        {ClassOf<G::Queue<int32_t>>::Get(), {ienumerable, nongeneric}, {icollection}},
        {ClassOf<G::Stack<int32_t>>::Get(), {ienumerable, nongeneric}, {icollection}},
        {ClassOf<Dictionary<int32_t, int32_t>::KeyCollection>::Get(), {icollection, ienumerable}, {ilist}},
        {ClassOf<ArrayAdapter<int32_t>>::Get(), {ilist, icollection, ienumerable}, {idictionary}},
    };
    for (const Row& r : rows)
    {
        for (Class* i : r.implemented)
            EXPECT_TRUE(r.klass->IsSubclassOf(i)) << r.klass->GetFullName() << " implements " << i->GetFullName();
        for (Class* i : r.notImplemented)
            EXPECT_FALSE(r.klass->IsSubclassOf(i)) << r.klass->GetFullName() << " does not implement " << i->GetFullName();
    }
    // The name of a closed generic class carries the number of parameters after the backtick and
    // the arguments in brackets.
    EXPECT_EQ(ilist->GetFullName(), "System.Collections.Generic.IList`1[System.Int32]");
    EXPECT_TRUE(ilist->IsInterface());
    // Looked up by name, "IDictionary`2" is the open definition, the same descriptor that the
    // closed class refers to.
    EXPECT_EQ(FindClass("mscorlib.dll", "System.Collections.Generic", "IDictionary`2"), idictionary->genericDefinition);
    typedef Dictionary<int32_t, int32_t>::KeyCollection Keys;
    // A nested class is named after its outer class, including that class's type arguments,
    // followed by a slash and its own name.
    EXPECT_EQ(ClassOf<Keys>::Get()->GetFullName(), "System.Collections.Generic.Dictionary`2[System.Int32,System.Int32]/KeyCollection");
}

TEST(ManagedCollectionInterfacesTest, ListThroughItsInterfacesByCastAndByDescriptor)
{
    Ref<List<String>> list = New<List<String>>();
    // Going through Ref<Object> hides the static type, so the cast has to find the interface at
    // run time.
    Ref<G::IList<String>> ilist = Cast<G::IList<String>>(Ref<Object>(list.Get()));
    // The list goes from b to a, b and then to a, c. The checks read it through the original
    // reference to show that both name one object.
    ilist->Add(Str("b"));
    ilist->Insert(0, Str("a"));
    ilist->set_Item(1, Str("c"));
    EXPECT_EQ(list->get_Count(), 2);
    EXPECT_EQ(ilist->IndexOf(Str("c")), 1);
    EXPECT_FALSE(ilist->get_IsReadOnly());
    Ref<G::IEnumerable<String>> sequence = ilist;
    // With several C++ bases, an interface pointer need not equal the object's address, so
    // ObjectOf is used to get back to the object before comparing.
    EXPECT_EQ(ObjectOf(sequence), list.Get()) << "an interface reference still names the list";
    std::string joined;
    for (Ref<String> s : *sequence)
        joined += s->ToUtf8();
    EXPECT_EQ(joined, "ac");

    // Native code calls interface methods through their descriptors; the list's own member answers.
    const Method* count = ClassOf<G::ICollection<String>>::Get()->FindMethod("get_Count");
    ASSERT_NE(count, nullptr);
    System::Exception* exception = nullptr;
    // The descriptor found above belongs to the interface. GetVirtualMethod maps it to the method
    // with which the list's class implements it, and that one is invoked.
    EXPECT_EQ(Unbox<int32_t>(Invoke(list->klass->GetVirtualMethod(count), list.Get(), nullptr, &exception)), 2);
    const Method* getEnumerator = list->klass->FindMethod("GetEnumerator");
    ASSERT_NE(getEnumerator, nullptr);
    Object* e = Invoke(getEnumerator, list.Get(), nullptr, &exception);
    // Stops here if the call raised, because the lines below dereference the returned object.
    ASSERT_EQ(exception, nullptr);
    EXPECT_TRUE(e->klass->IsSubclassOf(ClassOf<G::IEnumerator<String>>::Get()));
    EXPECT_TRUE(e->klass->IsSubclassOf(ClassOf<System::IDisposable>::Get()));
    EXPECT_EQ(e->klass->declaringClass, list->klass) << "the enumerator is nested in its collection";

    // An empty sequence is a valid source and gives an empty list.
    Ref<List<String>> copy = New<List<String>>(Ref<G::IEnumerable<String>>(New<G::HashSet<String>>().Get()));
    EXPECT_EQ(copy->get_Count(), 0);
    Ref<G::Queue<String>> queue = New<G::Queue<String>>();
    queue->Enqueue(Str("x"));
    queue->Enqueue(Str("y"));
    // AddRange takes any sequence in its own order: x, y from the queue and then a, c from the
    // list, so index 3 holds "c".
    copy->AddRange(Ref<G::IEnumerable<String>>(queue));
    copy->AddRange(Ref<G::IEnumerable<String>>(list));
    EXPECT_EQ(copy->get_Count(), 4);
    EXPECT_EQ(copy->get_Item(3)->ToUtf8(), "c");
}

TEST(ManagedCollectionInterfacesTest, EnumeratorsFollowTheClassLibraryRules)
{
    Ref<List<int32_t>> list = New<List<int32_t>>();
    list->Add(7);
    // The list holds just 7, so the first MoveNext succeeds and the second one reaches the end.
    Ref<G::IEnumerator<int32_t>> e = list->GetEnumeratorT();
    EXPECT_EQ(Raised([&] { e->get_Current(); }), "InvalidOperationException") << "Current before MoveNext";
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(e->get_CurrentT(), 7);
    EXPECT_EQ(Unbox<int32_t>(e->get_Current().Get()), 7) << "the non-generic Current boxes";
    EXPECT_FALSE(e->MoveNext());
    EXPECT_FALSE(e->MoveNext()) << "an ended enumerator stays ended";
    EXPECT_EQ(Raised([&] { e->get_Current(); }), "InvalidOperationException") << "Current after the end";
    // Reset goes back to before the first element, even after the end was reached.
    e->Reset();
    EXPECT_TRUE(e->MoveNext());

    // Each collection's enumerator notices a change made after it was made.
    Ref<Dictionary<int32_t, int32_t>> d = New<Dictionary<int32_t, int32_t>>();
    d->Add(1, 1);
    Ref<G::HashSet<int32_t>> set = New<G::HashSet<int32_t>>();
    set->Add(1);
    Ref<G::Queue<int32_t>> q = New<G::Queue<int32_t>>();
    q->Enqueue(1);
    q->Enqueue(2);
    q->Enqueue(3);
    Ref<G::Stack<int32_t>> s = New<G::Stack<int32_t>>();
    s->Push(1);
    // make creates the enumerator and change alters its collection. The rows share their
    // collections and run in order: after "dictionary remove" the dictionary is empty, so the keys
    // enumerator of the next row starts over nothing and still has to notice the key added.
    struct Change
    {
        const char* what;
        // Returns the non-generic interface, which lets one table hold enumerators over lists,
        // pairs, keys and values alike.
        std::function<Ref<System::Collections::IEnumerator>()> make;
        std::function<void()> change;
    } changes[] = {
        {"list add", [&] { return list->GetEnumerator(); }, [&] { list->Add(1); }},
        {"dictionary set", [&] { return d->GetEnumerator(); }, [&] { d->set_Item(1, 2); }},
        {"dictionary remove", [&] { return d->GetEnumerator(); }, [&] { d->Remove(1); }},
        {"keys after add", [&] { return d->get_Keys()->GetEnumerator(); }, [&] { d->Add(5, 5); }},
        {"values after clear", [&] { return d->get_Values()->GetEnumerator(); }, [&] { d->Clear(); }},
        {"set add", [&] { return set->GetEnumerator(); }, [&] { set->Add(2); }},
        {"queue dequeue", [&] { return q->GetEnumerator(); }, [&] { q->Dequeue(); }},
        {"stack push", [&] { return s->GetEnumerator(); }, [&] { s->Push(2); }},
    };
    for (const Change& c : changes)
    {
        // The enumerator must exist before the change, since it compares against the state it was
        // made from. In the "dictionary set" row, overwriting the value of an existing key is
        // enough to invalidate it.
        Ref<System::Collections::IEnumerator> en = c.make();
        c.change();
        EXPECT_EQ(Raised([&] { en->MoveNext(); }), "InvalidOperationException") << c.what;
    }
    // The collection itself stays usable after its enumerator failed; the empty string means that
    // nothing was raised.
    EXPECT_EQ(Raised([&] { set->Add(3); }), "");
    Ref<G::IEnumerator<int32_t>> unchanged = set->GetEnumeratorT();
    EXPECT_TRUE(set->Contains(3));
    EXPECT_TRUE(unchanged->MoveNext()) << "reading does not invalidate";
}

TEST(ManagedCollectionInterfacesTest, QueueAndStackEnumerateInTheirOrder)
{
    Ref<G::Queue<int32_t>> q = New<G::Queue<int32_t>>();
    for (int32_t i = 0; i < 6; ++i)
        q->Enqueue(i);
    // Removes 0 and 1 from the front before 6 joins at the back, which leaves 2, 3, 4, 5, 6.
    q->Dequeue();
    q->Dequeue();
    q->Enqueue(6);
    std::string order;
    for (int32_t v : *q)
        order += std::to_string(v);
    EXPECT_EQ(order, "23456") << "front to back after wrapping";
    EXPECT_TRUE(q->Contains(6));
    EXPECT_FALSE(q->Contains(0)) << "dequeued items are gone";
    // ToArray starts at the front of the queue, wherever that lies in the storage.
    EXPECT_EQ(q->ToArray()->Data()[0], 2);

    Ref<G::Stack<int32_t>> s = New<G::Stack<int32_t>>();
    for (int32_t i = 0; i < 4; ++i)
        s->Push(i);
    // The string is reused from the queue's part and must start empty.
    order.clear();
    for (int32_t v : *s)
        order += std::to_string(v);
    EXPECT_EQ(order, "3210") << "top down, the order Pop gives";
    // The array has the top first as well, so it matches the loop and not the order of the pushes.
    EXPECT_EQ(s->ToArray()->Data()[0], 3);
    s->Clear();
    EXPECT_EQ(s->get_Count(), 0);
}

TEST(ManagedCollectionInterfacesTest, RangeForDisposesAsForeachDoes)
{
    Ref<Countdown> c = New<Countdown>();
    c->from = 3;
    std::string order;
    // The loop takes an enumerator, steps it to the end and disposes it, which raises the
    // collection's counter to 1.
    for (int32_t v : *c)
        order += std::to_string(v);
    EXPECT_EQ(order, "210");
    EXPECT_EQ(c->disposed, 1);
    // Leaves after 2 and 1 with 0 still to come, so the disposal cannot depend on MoveNext having
    // returned false.
    for (int32_t v : *c)
        if (v == 1)
            break;
    EXPECT_EQ(c->disposed, 2) << "leaving the loop early disposes too";
    Ref<List<int32_t>> copy = New<List<int32_t>>(Ref<G::IEnumerable<int32_t>>(c));
    EXPECT_EQ(copy->get_Count(), 3) << "a list copies any sequence";
    EXPECT_NE(c->klass->FindMethod("GetEnumerator"), nullptr);
}

// Shared by all iterator bodies in this file, so the checks compare with a copy taken beforehand
// rather than with a fixed number.
int32_t g_BodyLocalsDestroyed = 0;
// Placed inside an iterator body, it shows when the locals of that body are destroyed.
struct BodyLocal
{
    ~BodyLocal() { ++g_BodyLocalsDestroyed; }
};

// Yields the even members of a list as it finds them; fails on a negative one.
Ref<G::IEnumerable<int32_t>> Evens(Ref<List<int32_t>> source, int32_t* steps)
{
    // Lives in the coroutine's frame, so it is destroyed when the body ends, when an exception
    // leaves it, or when the enumerator is disposed while the body waits at a co_yield.
    BodyLocal guard;
    for (int32_t v : *source)
    {
        // Counts the elements looked at, not those yielded. The coroutine keeps the bare pointer,
        // so the counter has to outlive the sequence.
        ++*steps;
        if (v < 0)
            ThrowArgument("negative");
        // Yielding suspends the body here until the next MoveNext.
        if (v % 2 == 0)
            co_yield v;
    }
}

// Returns an enumerator directly instead of a sequence to take one from. The null in the middle is
// an ordinary element and does not end the iteration.
Ref<G::IEnumerator<String>> Words()
{
    co_yield Str("one");
    co_yield nullptr;
    co_yield Str("three");
}

TEST(ManagedCollectionInterfacesTest, GenericIteratorMethodsRunLazily)
{
    Ref<List<int32_t>> source = New<List<int32_t>>();
    // The -1 at the end makes the body raise, but only for a caller that goes on past 4.
    for (int32_t v : {1, 2, 3, 4, -1})
        source->Add(v);
    int32_t steps = 0;
    Ref<G::IEnumerable<int32_t>> evens = Evens(source, &steps);
    EXPECT_EQ(steps, 0) << "nothing runs before the first MoveNext";
    std::string seen;
    int32_t destroyedBefore = g_BodyLocalsDestroyed;
    // Stops while the body is suspended at the co_yield of 4. The elements 1, 2, 3 and 4 were
    // looked at, so steps is 4 and the -1 is not reached.
    for (int32_t v : *evens)
    {
        seen += std::to_string(v);
        if (v == 4)
            break;
    }
    EXPECT_EQ(seen, "24");
    EXPECT_EQ(steps, 4) << "the body stopped at the fourth element";
    EXPECT_EQ(g_BodyLocalsDestroyed, destroyedBefore + 1) << "leaving the loop disposes the body's locals";
    EXPECT_EQ(Raised([&] { evens->GetEnumerator(); }), "NotSupportedException") << "the one enumerator is taken";

    // An exception leaving the loop, from its body or from the iterator, still disposes.
    destroyedBefore = g_BodyLocalsDestroyed;
    // The exception starts in the loop body while the iterator is suspended after yielding 2.
    // Unwinding has to dispose the enumerator, which the count below confirms.
    EXPECT_EQ(Raised([&] {
        for (int32_t v : *Evens(source, &steps))
            if (v == 2)
                ThrowInvalidOperation("from the loop body");
    }),
        "InvalidOperationException");
    EXPECT_EQ(g_BodyLocalsDestroyed, destroyedBefore + 1) << "the body's locals went with the loop";
    Ref<List<int32_t>> negative = New<List<int32_t>>();
    // With -3 as the sole element, the body raises during the first MoveNext, before any value was
    // yielded.
    negative->Add(-3);
    EXPECT_EQ(Raised([&] {
        for (int32_t v : *Evens(negative, &steps))
            (void)v;
    }),
        "ArgumentException")
        << "an iterator failing at its first step";

    // The sequence is a temporary here and just its enumerator is kept, so the enumerator must
    // hold on to the body by itself.
    Ref<G::IEnumerator<int32_t>> failing = Evens(source, &steps)->GetEnumeratorT();
    int32_t yielded = 0;
    EXPECT_EQ(Raised([&] {
        while (failing->MoveNext())
            ++yielded;
    }),
        "ArgumentException")
        << "an exception in the body leaves through MoveNext";
    // 2 and 4 arrived before the -1 raised.
    EXPECT_EQ(yielded, 2);
    // Stepping again returns false; it neither raises the same exception again nor resumes the
    // body.
    EXPECT_FALSE(failing->MoveNext()) << "a failed iterator is finished";
    EXPECT_EQ(Raised([&] { failing->Reset(); }), "NotSupportedException");

    Ref<G::IEnumerator<String>> words = Words();
    EXPECT_TRUE(ObjectOf(words)->klass->IsSubclassOf(ClassOf<System::IDisposable>::Get()));
    std::string text;
    // Null is written as "-" so that it shows up in the text: "one", "-" and "three" join to
    // "one-three".
    while (words->MoveNext())
        text += words->get_CurrentT() ? words->get_CurrentT()->ToUtf8() : "-";
    EXPECT_EQ(text, "one-three");
}

TEST(ManagedDictionaryViewsTest, KeysAndValuesAreLiveViewsInInsertionOrder)
{
    Ref<Dictionary<String, int32_t>> d = New<Dictionary<String, int32_t>>();
    // Both views are taken while the dictionary is still empty, so whatever they show later was
    // read at that time and not copied here.
    Ref<G::ICollection<String>> keys = d->get_Keys();
    Ref<G::ICollection<int32_t>> values = d->get_Values();
    EXPECT_EQ(keys.Get(), d->get_Keys().Get()) << "one view per dictionary";
    EXPECT_EQ(keys->get_Count(), 0);
    // The value is the letter's distance from 'a', so c, a, b, d get 2, 0, 1, 3.
    for (const char* k : {"c", "a", "b", "d"})
        d->Add(Str(k), k[0] - 'a');
    // A key added after a removal goes to the end and not into the freed place, and overwriting b
    // keeps its position. That leaves c=2, b=10, d=3, e=4.
    d->Remove(Str("a"));
    d->Add(Str("e"), 4);
    d->set_Item(Str("b"), 10);
    std::string seen;
    for (Ref<String> k : *keys)
        seen += k->ToUtf8();
    EXPECT_EQ(seen, "cbde") << "the view made first shows later changes, in insertion order";
    seen.clear();
    for (int32_t v : *values)
        seen += std::to_string(v) + ",";
    EXPECT_EQ(seen, "2,10,3,4,");
    EXPECT_EQ(keys->get_Count(), 4);
    EXPECT_TRUE(keys->Contains(Str("d")));
    EXPECT_FALSE(keys->Contains(Str("a")));
    EXPECT_TRUE(values->Contains(10));
    EXPECT_TRUE(keys->get_IsReadOnly());

    Ref<System::Array<int32_t>> out = NewArray<int32_t>(6);
    // Four values from index 2 fill the array exactly up to index 5. The failing case below starts
    // at 3 and would need a seventh slot.
    values->CopyTo(out, 2);
    EXPECT_EQ(out->Data()[2], 2);
    EXPECT_EQ(out->Data()[5], 4);
    // Changes have to go through the dictionary, so the views refuse them. Bad arguments to CopyTo
    // raise an exception of their own for each kind of mistake.
    struct Failure
    {
        const char* what;
        std::function<void()> run;
        const char* exception;
    } failures[] = {
        {"adding a key through the view", [&] { keys->Add(Str("x")); }, "NotSupportedException"},
        {"removing a key through the view", [&] { keys->Remove(Str("c")); }, "NotSupportedException"},
        {"clearing the values", [&] { values->Clear(); }, "NotSupportedException"},
        {"copying past the end", [&] { values->CopyTo(out, 3); }, "ArgumentException"},
        {"copying to a negative index", [&] { keys->CopyTo(NewArray<String>(4), -1); }, "ArgumentOutOfRangeException"},
        {"copying to no array", [&] { keys->CopyTo(nullptr, 0); }, "ArgumentNullException"},
    };
    for (const Failure& f : failures)
        EXPECT_EQ(Raised(f.run), f.exception) << f.what;
    // Checked after all the failures, since a refused call must not have altered the dictionary on
    // its way.
    EXPECT_EQ(d->get_Count(), 4) << "nothing changed";
    d->Clear();
    EXPECT_EQ(keys->get_Count(), 0);
}

TEST(ManagedDictionaryViewsTest, DictionaryAsIDictionaryAndPairCollection)
{
    Ref<Dictionary<String, int32_t>> d = New<Dictionary<String, int32_t>>();
    Ref<G::IDictionary<String, int32_t>> id = d;
    id->Add(Str("one"), 1);
    // This Add takes a whole pair and comes from the side of the interface that treats a
    // dictionary as a collection of pairs.
    id->Add(G::KeyValuePair<String, int32_t>{Str("two"), 2});
    EXPECT_EQ(id->get_Item(Str("two")), 2);
    EXPECT_TRUE(id->Contains(G::KeyValuePair<String, int32_t>{Str("one"), 1}));
    EXPECT_FALSE(id->Contains(G::KeyValuePair<String, int32_t>{Str("one"), 5})) << "a pair needs its value too";
    // The key is there but its value is 1, so nothing is removed. The next call, with the right
    // value, takes the entry out.
    EXPECT_FALSE(id->Remove(G::KeyValuePair<String, int32_t>{Str("one"), 5}));
    EXPECT_TRUE(id->Remove(G::KeyValuePair<String, int32_t>{Str("one"), 1}));
    EXPECT_EQ(Raised([&] { id->get_Item(Str("one")); }), "KeyNotFoundException");
    // One slot is enough, because "two" is the sole entry left.
    Ref<System::Array<G::KeyValuePair<String, int32_t>>> pairs = NewArray<G::KeyValuePair<String, int32_t>>(1);
    id->CopyTo(pairs, 0);
    EXPECT_EQ(pairs->Data()[0].value, 2);
    int32_t n = 0;
    // Converted to the pair sequence explicitly, so that the loop runs over the interface and not
    // over the dictionary's own iterator.
    for (G::KeyValuePair<String, int32_t> kv : *Ref<G::IEnumerable<G::KeyValuePair<String, int32_t>>>(id))
        n += kv.value;
    EXPECT_EQ(n, 2);
    Ref<System::Collections::IEnumerator> e = id->GetEnumerator();
    ASSERT_TRUE(e->MoveNext());
    typedef G::KeyValuePair<String, int32_t> Pair;
    EXPECT_EQ(e->get_Current()->klass, ClassOf<Pair>::Get()) << "pairs box as pairs";
}

// Removals close their probe run instead of rebuilding the table; check against a plain model under
// keys that share their low bits, so runs are long and wrap around the table's end.
TEST(ManagedDictionaryViewsTest, ChurnWithCollidingKeysMatchesAModel)
{
    Ref<Dictionary<int32_t, int32_t>> d = New<Dictionary<int32_t, int32_t>>();
    // A plain vector searched from the front. It is slow but simple enough to trust, and it
    // records the insertion order that the dictionary has to keep.
    std::vector<std::pair<int32_t, int32_t>> model; // insertion order
    // The standard fixes the numbers this generator gives for a seed, so a failing step number can
    // be reproduced.
    std::mt19937 rng(12345);
    for (int32_t step = 0; step < 4000; ++step)
    {
        // Multiples of 64 up to 3008, half of them with 15 added, such as 5 * 64 + 15 = 335. The
        // low six bits are therefore 0 or 15, and with 96 possible keys, hits and misses both come
        // up often.
        int32_t key = static_cast<int32_t>(rng() % 48) * 64 + static_cast<int32_t>(rng() % 2) * 15;
        auto it = std::find_if(model.begin(), model.end(), [key](const auto& e) { return e.first == key; });
        if (rng() % 3 == 0)
        {
            // Remove is also called for keys that are not there and must then return false without
            // disturbing the others.
            EXPECT_EQ(d->Remove(key), it != model.end()) << "step " << step;
            if (it != model.end())
                model.erase(it);
        }
        else if (it == model.end())
        {
            // Add raises on a key that is present, so this branch depends on the search above
            // having found none.
            d->Add(key, step);
            model.emplace_back(key, step);
        }
        else
        {
            // Overwriting keeps the entry's place in the order, so the model changes its value
            // without moving it.
            d->set_Item(key, step);
            it->second = step;
        }
        // The full comparison runs on steps 0, 97, 194 and so on. In between, just the results of
        // Remove are checked.
        if (step % 97 == 0)
        {
            ASSERT_EQ(d->get_Count(), static_cast<int32_t>(model.size()));
            size_t i = 0;
            for (G::KeyValuePair<int32_t, int32_t> kv : *d)
            {
                // Guards the model access below in case the dictionary yields more entries than it
                // counts.
                ASSERT_LT(i, model.size());
                EXPECT_EQ(kv.key, model[i].first) << "step " << step;
                EXPECT_EQ(kv.value, model[i].second);
                ++i;
            }
            // The loop above enumerates, while this one searches by hash. An entry cut off by a
            // badly closed probe run could still be enumerated, but it would not be found here.
            for (const auto& e : model)
                EXPECT_TRUE(d->ContainsKey(e.first)) << e.first << " at step " << step;
        }
    }
}

TEST(ManagedSetTest, SetOperationsAndAddThroughTheInterface)
{
    Ref<G::HashSet<int32_t>> set = New<G::HashSet<int32_t>>();
    Ref<G::ICollection<int32_t>> collection = set;
    // Through the interface, Add has no result and ignores a duplicate silently. The set's own Add
    // below reports whether the value was new.
    collection->Add(1);
    collection->Add(1);
    EXPECT_EQ(set->get_Count(), 1) << "the interface's Add keeps the set a set";
    EXPECT_TRUE(set->Add(2));
    EXPECT_FALSE(set->Add(2));
    Ref<List<int32_t>> more = New<List<int32_t>>();
    for (int32_t v : {2, 3, 4, 5})
        more->Add(v);
    // The 2 is already there, so 1, 2 and the new 3, 4, 5 make five members.
    set->UnionWith(more);
    EXPECT_EQ(set->get_Count(), 5);
    Ref<List<int32_t>> odd = New<List<int32_t>>();
    for (int32_t v : {1, 3, 5, 7})
        odd->Add(v);
    // Keeps 1, 3 and 5. The 7 occurs in the list alone and must not be added.
    set->IntersectWith(odd);
    std::string members;
    for (int32_t v : *set)
        members += std::to_string(v);
    EXPECT_EQ(members, "135");
    // The set is its own argument. Removing members while enumerating the same set would trip the
    // check for changes, so this case has to be handled apart.
    set->ExceptWith(set);
    EXPECT_EQ(set->get_Count(), 0) << "removing a set from itself empties it";
    set->UnionWith(odd);
    // Of 1, 3, 5 and 7, the three above 2 go. The 1 that stays fits the array of one slot below.
    EXPECT_EQ(set->RemoveWhere(System::Predicate<int32_t>::Create([](int32_t v) { return v > 2; })), 3);
    Ref<System::Array<int32_t>> out = NewArray<int32_t>(1);
    collection->CopyTo(out, 0);
    EXPECT_EQ(out->Data()[0], 1);
    EXPECT_EQ(Raised([&] { set->UnionWith(nullptr); }), "ArgumentNullException");
}

TEST(ManagedArrayAsListTest, AFixedSizeViewOverTheSameElements)
{
    Ref<System::Array<String>> array = NewArray<String>({Str("a"), Str("b")});
    Ref<G::IList<String>> list = AsList(array);
    EXPECT_EQ(list->get_Count(), 2);
    list->set_Item(0, Str("z"));
    EXPECT_EQ(array->Data()[0]->ToUtf8(), "z") << "writes reach the array";
    EXPECT_EQ(list->IndexOf(Str("b")), 1);
    // Read-only here means a fixed size: the elements can be replaced, as shown above, but not
    // added or removed.
    EXPECT_TRUE(list->get_IsReadOnly());
    std::string joined;
    for (Ref<String> s : *list)
        joined += s->ToUtf8();
    EXPECT_EQ(joined, "zb");
    // These four calls would change the length, which an array cannot do.
    for (const auto& change : std::vector<std::function<void()>>{[&] { list->Add(Str("c")); }, [&] { list->RemoveAt(0); },
             [&] { list->Insert(0, nullptr); }, [&] { list->Clear(); }})
        EXPECT_EQ(Raised(change), "NotSupportedException");
    // The exception is the one an array raises for a bad index, not the
    // ArgumentOutOfRangeException of the lists.
    EXPECT_EQ(Raised([&] { list->get_Item(2); }), "IndexOutOfRangeException");
    // A null array gives a null list rather than a view over nothing. The element type is spelled
    // out because nullptr cannot supply it.
    EXPECT_EQ(AsList<String>(nullptr).Get(), nullptr);
    Ref<List<String>> copy = New<List<String>>(Ref<G::IEnumerable<String>>(list));
    EXPECT_EQ(copy->get_Count(), 2);
}
} // namespace

namespace
{
TEST(ManagedComparerTest, DictionariesSetsAndSortsTakeTheirComparer)
{
    // The conversion to the interface type names the constructor that takes a comparer.
    Ref<Dictionary<String, int32_t>> d = New<Dictionary<String, int32_t>>(Ref<G::IEqualityComparer<String>>(New<IgnoreCase>()));
    d->Add(Str("Key"), 1);
    EXPECT_EQ(Raised([&] { d->Add(Str("KEY"), 2); }), "ArgumentException") << "the comparer decides what a duplicate is";
    // Finds the entry stored as "Key" and overwrites it, so the count stays at 1.
    d->set_Item(Str("key"), 3);
    EXPECT_EQ(d->get_Count(), 1);
    EXPECT_EQ(d->get_Item(Str("kEy")), 3);
    // Fifty more keys make the table grow and place its entries anew. Lookups in the other case
    // afterwards show that the comparer was still used.
    for (int32_t i = 0; i < 50; ++i)
        d->Add(Str(("k" + std::to_string(i)).c_str()), i);
    EXPECT_TRUE(d->Remove(Str("K7")));
    EXPECT_TRUE(d->ContainsKey(Str("K49"))) << "after growing, hashes still come from the comparer";
    d->Clear();
    d->Add(Str("a"), 1);
    EXPECT_TRUE(d->ContainsKey(Str("A"))) << "clearing keeps the comparer";

    Ref<G::HashSet<String>> set = New<G::HashSet<String>>(Ref<G::IEqualityComparer<String>>(New<IgnoreCase>()));
    EXPECT_TRUE(set->Add(Str("Ring")));
    EXPECT_FALSE(set->Add(Str("RING")));

    Ref<List<int32_t>> list = New<List<int32_t>>();
    for (int32_t v : {3, 1, 2})
        list->Add(v);
    // Gives 3, 2, 1, so index 0 holds the largest number and index 2 the smallest.
    list->Sort(Ref<G::IComparer<int32_t>>(New<Descending>()));
    EXPECT_EQ(list->get_Item(0), 3);
    EXPECT_EQ(list->get_Item(2), 1);
    list->Sort(Ref<G::IComparer<int32_t>>(G::Comparer<int32_t>::get_Default()));
    EXPECT_EQ(list->get_Item(0), 1) << "the default comparer is an IComparer too";
    // The array starts out ascending from the sort above, so a 3 in front proves that this
    // overload used its comparer.
    Ref<System::Array<int32_t>> a = list->ToArray();
    System::Array<>::Sort(a, Ref<G::IComparer<int32_t>>(New<Descending>()));
    EXPECT_EQ(a->Data()[0], 3);
    EXPECT_TRUE(ClassOf<G::EqualityComparer<int32_t>>::Get()->IsSubclassOf(ClassOf<G::IEqualityComparer<int32_t>>::Get()));
}
} // namespace

namespace
{
TEST(ManagedCollectionExtrasTest, RangesCopiesAndSetRelations)
{
    Ref<List<int32_t>> list = New<List<int32_t>>();
    for (int32_t v : {1, 2, 3})
        list->Add(v);
    // The list is both source and target. Its three elements must be taken as they were before the
    // insertion: 1, then 1 2 3, then the remaining 2 3.
    list->InsertRange(1, list);
    std::string order;
    for (int32_t v : *list)
        order += std::to_string(v);
    EXPECT_EQ(order, "112323") << "a list inserted into itself, as it was before";
    Ref<System::Array<int32_t>> out = NewArray<int32_t>(3);
    // The arguments are the source index, the array, the array index and the count: elements 2 and
    // 3 of the list go to slots 1 and 2.
    list->CopyTo(2, out, 1, 2);
    EXPECT_EQ(out->Data()[1], 2);
    EXPECT_EQ(out->Data()[2], 3);
    // The list has six elements, so just one is left from index 5, though the array would have
    // room for two.
    EXPECT_EQ(Raised([&] { list->CopyTo(5, out, 0, 2); }), "ArgumentException");
    // Index 6 would append at the end; 7 is the first one out of range.
    EXPECT_EQ(Raised([&] { list->InsertRange(7, list); }), "ArgumentOutOfRangeException");
    list->TrimExcess();
    // Trimming brings the capacity down to the number of elements.
    EXPECT_EQ(list->get_Capacity(), 6);

    Ref<Dictionary<String, int32_t>> d = New<Dictionary<String, int32_t>>();
    d->Add(Str("b"), 2);
    d->Add(Str("a"), 1);
    Ref<Dictionary<String, int32_t>> copy = New<Dictionary<String, int32_t>>(Ref<G::IDictionary<String, int32_t>>(d));
    // Added after the copy was made, so the copy must still count two.
    d->Add(Str("c"), 3);
    EXPECT_EQ(copy->get_Count(), 2) << "a copy, not a view";
    EXPECT_EQ((*copy->begin()).key->ToUtf8(), "b") << "in the source's order";

    // The six list elements hold three different values, so the set is 1, 2, 3.
    Ref<G::HashSet<int32_t>> set = New<G::HashSet<int32_t>>(Ref<G::IEnumerable<int32_t>>(list));
    Ref<List<int32_t>> same = New<List<int32_t>>();
    for (int32_t v : {3, 3, 2, 1})
        same->Add(v);
    Ref<List<int32_t>> fewer = New<List<int32_t>>();
    fewer->Add(2);
    EXPECT_TRUE(set->SetEquals(same)) << "duplicates in the other sequence do not count";
    EXPECT_FALSE(set->SetEquals(fewer));
    EXPECT_TRUE(set->IsSupersetOf(fewer));
    EXPECT_FALSE(set->IsSubsetOf(fewer));
    // The relation the other way round holds: the set of just 2 lies within 1, 2, 3.
    EXPECT_TRUE(New<G::HashSet<int32_t>>(Ref<G::IEnumerable<int32_t>>(fewer))->IsSubsetOf(set));
    EXPECT_TRUE(set->Overlaps(fewer));
    // Swaps the one shared value for 9, which leaves the two without a common member.
    fewer->set_Item(0, 9);
    EXPECT_FALSE(set->Overlaps(fewer));
}
} // namespace
