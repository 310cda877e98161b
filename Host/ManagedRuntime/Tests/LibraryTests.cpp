#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using namespace System::Collections::Generic;
using System::Action;
using System::Func;
using TestGame::Creature;

namespace
{
struct Recorder : public Object
{
    MR_CLASS(Recorder, Object)
    Ref<String> log;
    void Note(int32_t v) { log = String::Concat(log, Str(std::to_string(v).c_str())); }
};
} // namespace

MR_DESCRIBE(Recorder, "TestGame.dll", "TestGame")
{
    MR_FIELD(log);
}

namespace
{
// By-value and by-reference parameters mixed, as a script's query callback has them.
class SplitHandler : public DelegateOf<SplitHandler, bool, int32_t, int32_t&, Ref<String>, Ref<String>&>
{
    MR_CLASS(SplitHandler, System::MulticastDelegate)
};
} // namespace

MR_DESCRIBE(SplitHandler, "TestGame.dll", "TestGame")
{
    SplitHandler::DescribeInvoke(b);
}

namespace
{
using System::Collections::IEnumerator;

Ref<IEnumerator> Countdown(int32_t from, Ref<Creature> owner)
{
    for (int32_t i = from; i > 0; --i)
    {
        owner->health = i;
        co_yield Box(i);
    }
    co_yield nullptr;
    if (from == 99)
        Throw<System::InvalidOperationException>("from inside the iterator");
}

TEST(ManagedDelegateTest, MulticastInvokesInOrderAndRemovesTheLastOccurrence)
{
    Ref<Recorder> r = New<Recorder>();
    Ref<Action<int32_t>> note = Action<int32_t>::Create(r, &Recorder::Note);
    Ref<Action<int32_t>> twice = Action<int32_t>::Create([](int32_t v) { EXPECT_GT(v, 0); });
    Ref<System::Delegate> all = System::Delegate::Combine(System::Delegate::Combine(note, twice), note);
    EXPECT_EQ(all->GetInvocationCount(), 3);
    static_cast<Action<int32_t>*>(all.Get())->Invoke(4);
    EXPECT_EQ(r->log->ToUtf8(), "44");

    Ref<System::Delegate> fewer = System::Delegate::Remove(all, Action<int32_t>::Create(r, &Recorder::Note));
    ASSERT_EQ(fewer->GetInvocationCount(), 2);
    EXPECT_EQ(fewer->GetInvocation(0), note.Get()) << "the last occurrence goes";
    EXPECT_EQ(fewer->GetInvocation(1), twice.Get());
    EXPECT_FALSE(System::Delegate::Remove(note, note)) << "removing everything leaves null";
    EXPECT_EQ(System::Delegate::Combine(nullptr, note).Get(), note.Get());
    EXPECT_TRUE(note->Equals(Ref<Object>(Action<int32_t>::Create(r, &Recorder::Note))));

    Ref<Func<int32_t, int32_t, int32_t>> add = Func<int32_t, int32_t, int32_t>::Create([](int32_t a, int32_t b) { return a + b; });
    EXPECT_EQ(add->Invoke(2, 3), 5);
    EXPECT_EQ(add->klass->name, "Func`3");
    EXPECT_EQ(add->klass->GetFullName(), "System.Func`3[System.Int32,System.Int32,System.Int32]");
    EXPECT_TRUE(add->klass->HasParent(ClassOf<System::MulticastDelegate>::Get()));
}

// Delegates of equal closures are equal whatever the closure's padding held: removing a handler made
// again from the same captures takes the one added.
TEST(ManagedDelegateTest, EqualClosuresCompareEqualWhateverTheirPaddingHeld)
{
#if !__has_builtin(__builtin_clear_padding)
    GTEST_SKIP() << "this compiler cannot clear a closure's padding";
#endif
    struct Handler
    {
        char tag; // seven bytes of padding follow
        const void* state;
        void operator()() const {}
    };
    auto make = [](unsigned char fill) {
        alignas(Handler) unsigned char storage[sizeof(Handler)];
        memset(storage, fill, sizeof(storage));
        Handler* handler = new (storage) Handler;
        handler->tag = 1;
        handler->state = nullptr;
        return Action<>::Create(*handler);
    };
    Ref<Action<>> event;
    EventAdd(event, make(0x00));
    EventRemove(event, make(0xff));
    EXPECT_EQ(event.Get(), nullptr);
}

TEST(ManagedDelegateTest, EventAddsFromManyThreadsAreAllKept)
{
    static Ref<Action<>> s_Event;
    s_Event = nullptr;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i)
                EventAdd(s_Event, Action<>::Create([] {}));
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(s_Event->GetInvocationCount(), 200);
    Ref<Action<>> first = static_cast<Action<>*>(s_Event->GetInvocation(0));
    EventRemove(s_Event, first);
    EXPECT_EQ(s_Event->GetInvocationCount(), 199);
    s_Event = nullptr;
}

namespace
{
using System::IAsyncResult;
using System::Threading::ManualResetEvent;

std::string RaisedText(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const ManagedException& e)
    {
        return e.GetClass()->GetFullName() + ": " + e.Get()->get_Message()->ToUtf8();
    }
    return "nothing";
}

Ref<ManualResetEvent> s_Gate, s_CallbackDone;
Ref<IAsyncResult> s_CallbackHeard;
std::thread::id s_CallThread;
} // namespace

TEST(ManagedDelegateTest, BeginInvokeReturnsAtOnceAndEndInvokeWaitsForTheWorkersResult)
{
    s_Gate = New<ManualResetEvent>(false);
    s_CallbackDone = New<ManualResetEvent>(false);
    Ref<Func<int32_t, int32_t>> twice = Func<int32_t, int32_t>::Create([](int32_t v) {
        s_Gate->WaitOne();
        s_CallThread = std::this_thread::get_id();
        return 2 * v;
    });
    Ref<System::AsyncCallback> done = System::AsyncCallback::Create([](Ref<IAsyncResult> r) {
        EXPECT_TRUE(r->get_IsCompleted()) << "the callback comes after the call is over";
        s_CallbackHeard = r;
        s_CallbackDone->Set();
    });
    Ref<Object> state = Str("state");
    Ref<IAsyncResult> pending = twice->BeginInvoke(21, done, state);
    // The call cannot pass the gate before it opens, so BeginInvoke did not run it.
    EXPECT_FALSE(pending->get_IsCompleted());
    EXPECT_FALSE(pending->get_CompletedSynchronously());
    EXPECT_EQ(pending->get_AsyncState().Get(), state.Get());
    s_Gate->Set();
    EXPECT_EQ(twice->EndInvoke(pending), 42);
    EXPECT_TRUE(pending->get_IsCompleted());
    EXPECT_NE(s_CallThread, std::this_thread::get_id()) << "the call ran off the calling thread";
    s_CallbackDone->WaitOne();
    EXPECT_EQ(ObjectOf(s_CallbackHeard.Get()), ObjectOf(pending.Get()));
    EXPECT_EQ(CastReference<System::Runtime::Remoting::Messaging::AsyncResult>(ObjectOf(pending.Get()))->get_AsyncDelegate().Get(), twice.Get());

    // A chain runs whole and in order, and a call may begin another and wait for it.
    Ref<Recorder> r = New<Recorder>();
    Ref<Action<int32_t>> note = Action<int32_t>::Create(r, &Recorder::Note);
    Ref<Action<int32_t>> chain = static_cast<Action<int32_t>*>(System::Delegate::Combine(note, Action<int32_t>::Create([](int32_t v) {
        Ref<Func<int32_t, int32_t>> inner = Func<int32_t, int32_t>::Create([](int32_t x) { return x + 1; });
        EXPECT_EQ(inner->EndInvoke(inner->BeginInvoke(v, nullptr, nullptr)), v + 1);
    })).Get());
    chain = static_cast<Action<int32_t>*>(System::Delegate::Combine(chain, note).Get());
    chain->EndInvoke(chain->BeginInvoke(7, nullptr, nullptr));
    EXPECT_EQ(r->log->ToUtf8(), "77");
    s_Gate = nullptr;
    s_CallbackDone = nullptr;
    s_CallbackHeard = nullptr;
}

// A by-reference argument goes in as a copy that the call works on; EndInvoke hands each copy back
// through its own parameters, which come before the result object.
TEST(ManagedDelegateTest, AsynchronousCallsHandBackTheirByReferenceArguments)
{
    Class* klass = ClassOf<SplitHandler>::Get();
    ASSERT_TRUE(klass->FindMethod("BeginInvoke") && klass->FindMethod("EndInvoke"));
    EXPECT_EQ(klass->FindMethod("BeginInvoke")->GetFullSignatureName(),
        "TestGame.SplitHandler::BeginInvoke(System.Int32,System.Int32&,System.String,System.String&,System.AsyncCallback,System.Object)");
    EXPECT_EQ(klass->FindMethod("EndInvoke")->GetFullSignatureName(), "TestGame.SplitHandler::EndInvoke(System.Int32&,System.String&,System.IAsyncResult)");
    EXPECT_EQ(klass->FindMethod("EndInvoke")->returnType, ClassOf<bool>::Get());

    s_Gate = New<ManualResetEvent>(false);
    Ref<SplitHandler> split = SplitHandler::Create([](int32_t whole, int32_t& half, Ref<String> text, Ref<String>& echo) {
        s_Gate->WaitOne();
        half = whole / 2 + half;
        echo = String::Concat(text, echo);
        return true;
    });
    int32_t half = 1;
    Ref<String> echo = Str("!");
    Ref<IAsyncResult> pending = split->BeginInvoke(10, half, Str("ab"), echo, nullptr, nullptr);
    // The caller's variables are its own until EndInvoke: the call read the values they had at the start.
    half = 100;
    echo = nullptr;
    s_Gate->Set();
    EXPECT_TRUE((split->EndInvokeWith<int32_t&, Ref<String>&>(half, echo, pending)));
    EXPECT_EQ(half, 6);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->ToUtf8(), "ab!");
    s_Gate = nullptr;
}

TEST(ManagedDelegateTest, EndInvokeRaisesTheCallsExceptionOnceAndOnlyForItsOwnCall)
{
    Ref<Action<>> fails = Action<>::Create([] { Throw<System::FormatException>("bad digits"); });
    Ref<IAsyncResult> failed = fails->BeginInvoke(nullptr, nullptr);
    EXPECT_EQ(RaisedText([&] { fails->EndInvoke(failed); }), "System.FormatException: bad digits");
    EXPECT_EQ(RaisedText([&] { fails->EndInvoke(failed); }),
        "System.InvalidOperationException: EndInvoke can only be called once for each asynchronous operation.");

    Ref<Action<>> other = Action<>::Create([] {});
    Ref<IAsyncResult> its = other->BeginInvoke(nullptr, nullptr);
    EXPECT_EQ(RaisedText([&] { fails->EndInvoke(its); }), "System.InvalidOperationException: The IAsyncResult object provided does not match this delegate.");
    EXPECT_EQ(RaisedText([&] { other->EndInvoke(its); }), "nothing") << "a refused collection leaves the call to its own delegate";
    EXPECT_EQ(RaisedText([&] { other->EndInvoke(nullptr); }).rfind("System.ArgumentNullException: ", 0), 0u);

    // What a callback raises has no caller on the worker: it is reported as unhandled, and workers go on.
    static Ref<String> s_Unhandled;
    s_Unhandled = nullptr;
    s_CallbackDone = New<ManualResetEvent>(false);
    SetUnhandledExceptionHandler([](Exception* e) {
        s_Unhandled = e->get_Message();
        s_CallbackDone->Set();
    });
    Ref<System::AsyncCallback> throwing = System::AsyncCallback::Create([](Ref<IAsyncResult>) { ThrowInvalidOperation("from the callback"); });
    Ref<Func<int32_t>> seven = Func<int32_t>::Create([] { return 7; });
    Ref<IAsyncResult> reported = seven->BeginInvoke(throwing, nullptr);
    EXPECT_EQ(seven->EndInvoke(reported), 7);
    s_CallbackDone->WaitOne();
    SetUnhandledExceptionHandler(nullptr);
    ASSERT_TRUE(s_Unhandled);
    EXPECT_EQ(s_Unhandled->ToUtf8(), "from the callback");
    EXPECT_EQ(seven->EndInvoke(seven->BeginInvoke(nullptr, nullptr)), 7);
    s_Unhandled = nullptr;
    s_CallbackDone = nullptr;
}

TEST(ManagedIteratorTest, CoroutineBodiesRunLazilyAndYieldInOrder)
{
    Ref<Creature> c = New<Creature>();
    Ref<IEnumerator> e = Countdown(2, c);
    EXPECT_EQ(c->health, 10) << "nothing runs before the first MoveNext";
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(Unbox<int32_t>(e->get_Current()), 2);
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(c->health, 1);
    ASSERT_TRUE(e->MoveNext());
    EXPECT_FALSE(e->get_Current());
    EXPECT_FALSE(e->MoveNext());
    EXPECT_FALSE(e->MoveNext());
    EXPECT_THROW(e->Reset(), ManagedException);
    try
    {
        e->Reset();
    }
    catch (const ManagedException& x)
    {
        EXPECT_NE(x.As<System::NotSupportedException>(), nullptr);
    }
    EXPECT_TRUE(Is<System::IDisposable>(e));
}

// The general conversion to an unsigned 32-bit value: in range it is the value, outside it an overflow, and a
// kind that is no number a refused cast.
TEST(ManagedConvertTest, BoxedIntegersEnumsAndFlagsBecomeUnsigned)
{
    const struct
    {
        Ref<Object> value;
        uint32_t expected;
        const char* raised;
    } cases[] = {
        {nullptr, 0, nullptr},
        {Box(int32_t(7)), 7, nullptr},
        {Box(TestGame::Mood::Angry), 2, nullptr},
        {Box(true), 1, nullptr},
        {Box(uint8_t(200)), 200, nullptr},
        {Box(int64_t(4294967295LL)), 4294967295u, nullptr},
        {Box(int32_t(-1)), 0, "System.OverflowException"},
        {Box(static_cast<TestGame::Mood>(-3)), 0, "System.OverflowException"},
        {Box(uint64_t(1) << 32), 0, "System.OverflowException"},
        {Str("12"), 0, "System.InvalidCastException"},
    };
    for (const auto& c : cases)
    {
        std::string raised;
        uint32_t got = 0;
        try
        {
            got = System::Convert::ToUInt32(c.value);
        }
        catch (const ManagedException& x)
        {
            raised = x.GetClass()->GetFullName();
        }
        EXPECT_EQ(raised, c.raised ? c.raised : "") << c.expected;
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ManagedIteratorTest, ExceptionsLeaveThroughMoveNextAndDisposeEndsTheIteration)
{
    Ref<IEnumerator> failing = Countdown(99, New<Creature>());
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(failing->MoveNext());
    EXPECT_THROW(failing->MoveNext(), ManagedException);
    EXPECT_FALSE(failing->MoveNext());

    Ref<IEnumerator> e = Countdown(5, New<Creature>());
    ASSERT_TRUE(e->MoveNext());
    Cast<System::IDisposable>(e)->Dispose();
    EXPECT_FALSE(e->MoveNext());
}

TEST(ManagedIteratorTest, IteratorFramesSurviveCollections)
{
    if (!HeapCollects())
        GTEST_SKIP();
    Ref<IEnumerator> e = Countdown(3, New<Creature>());
    ASSERT_TRUE(e->MoveNext());
    for (int i = 0; i < 3; ++i)
        CollectGarbage();
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(Unbox<int32_t>(e->get_Current()), 2);
}

TEST(ManagedListTest, LayoutThatNativeCodeReadsAndWrites)
{
    Ref<List<int32_t>> list = New<List<int32_t>>();
    for (int32_t i = 0; i < 5; ++i)
        list->Add(i * i);
    Class* c = list->klass;
    EXPECT_EQ(c->name, "List`1");
    EXPECT_TRUE(c->IsGenericInstance());
    EXPECT_EQ(c->genericArguments[0], ClassOf<int32_t>::Get());
    EXPECT_EQ(c->genericDefinition, FindClass("mscorlib.dll", "System.Collections.Generic", "List`1"));
    EXPECT_TRUE(c->genericDefinition->IsGenericDefinition());
    ASSERT_GE(c->fields.size(), 3u);
    const Field& items = c->fields[1];
    EXPECT_EQ(items.name, "_items") << "the item array is the second declared field";
    EXPECT_EQ(c->fields[0].flags & (kFieldStatic | kFieldLiteral), kFieldStatic | kFieldLiteral);
    const char* base = reinterpret_cast<const char*>(list.Get());
    auto* array = *reinterpret_cast<System::Array<int32_t>* const*>(base + items.offset);
    EXPECT_EQ(array, list->_items.Get());
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(base + items.offset + 8), 5) << "the count follows the item array";
    EXPECT_EQ(c->FindField("_version")->offset, items.offset + 12);

    int32_t sum = 0;
    for (int32_t v : *list)
        sum += v;
    EXPECT_EQ(sum, 30);
    EXPECT_THROW(
        {
            for (int32_t v : *list)
                list->Add(v);
        },
        ManagedException)
        << "changing a list while it is enumerated";
    EXPECT_THROW(list->get_Item(99), ManagedException);
}

TEST(ManagedListTest, Operations)
{
    Ref<List<String>> list = New<List<String>>();
    for (const char* s : {"pear", "apple", "fig"})
        list->Add(Str(s));
    list->Insert(1, Str("kiwi"));
    EXPECT_TRUE(list->Contains(Str("fig"))) << "found by equality, not identity";
    EXPECT_TRUE(list->Remove(Str("pear")));
    list->Sort(System::Comparison<String>::Create([](Ref<String> a, Ref<String> b) { return String::CompareOrdinal(a, b); }));
    std::string order;
    for (Ref<String> s : *list)
        order += s->ToUtf8() + ",";
    EXPECT_EQ(order, "apple,fig,kiwi,");
    EXPECT_EQ(list->RemoveAll(System::Predicate<String>::Create([](Ref<String> s) { return s->get_Length() == 3; })), 1);
    EXPECT_EQ(list->ToArray()->get_Length(), 2);

    Ref<IEnumerator> e = list->GetEnumerator();
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(Cast<String>(e->get_Current())->ToUtf8(), "apple");
    list->Clear();
    EXPECT_THROW(e->MoveNext(), ManagedException);
    EXPECT_EQ(list->get_Count(), 0);
}

TEST(ManagedListTest, RangesSearchesAndTheDefaultOrder)
{
    Ref<List<int32_t>> list = New<List<int32_t>>();
    Ref<System::Array<int32_t>> digits = NewArray<int32_t>(5);
    for (int32_t i = 0; i < 5; ++i)
        digits->Data()[i] = 9 - 2 * i; // 9 7 5 3 1
    list->AddRange(digits);
    list->AddRange(list);
    EXPECT_EQ(list->get_Count(), 10) << "adding a list to itself doubles it";
    list->RemoveRange(5, 5);
    list->Reverse();
    EXPECT_EQ(list->BinarySearch(5), 2);
    EXPECT_EQ(list->BinarySearch(4), ~2) << "a miss gives the complement of the insertion point";
    EXPECT_EQ(list->GetRange(1, 3)->get_Item(2), 7);
    auto odd = System::Predicate<int32_t>::Create([](int32_t v) { return v > 4; });
    EXPECT_EQ(list->Find(odd), 5);
    EXPECT_EQ(list->FindLast(odd), 9);
    EXPECT_EQ(list->FindIndex(odd), 2);
    EXPECT_EQ(list->FindAll(odd)->get_Count(), 3);
    EXPECT_TRUE(list->Exists(odd));
    EXPECT_FALSE(list->TrueForAll(odd));
    EXPECT_EQ(list->Find(System::Predicate<int32_t>::Create([](int32_t v) { return v > 100; })), 0);
    list->set_Capacity(5);
    EXPECT_EQ(list->get_Capacity(), 5);

    struct Failure
    {
        const char* what;
        std::function<void()> run;
    } failures[] = {
        {"range past the end", [&] { list->GetRange(3, 3); }},
        {"negative index", [&] { list->RemoveRange(-1, 1); }},
        {"capacity below the count", [&] { list->set_Capacity(2); }},
        {"changing the list in ForEach", [&] { list->ForEach(System::Action<int32_t>::Create([list](int32_t) { list->Add(0); })); }},
    };
    for (const Failure& f : failures)
        EXPECT_THROW(f.run(), ManagedException) << f.what;

    Ref<List<String>> words = New<List<String>>();
    for (const char* w : {"pear", "Apple", "fig"})
        words->Add(Str(w));
    words->Add(nullptr);
    words->Sort();
    std::string order;
    for (Ref<String> w : *words)
        order += (w ? w->ToUtf8() : "null") + ",";
    EXPECT_EQ(order, "null,Apple,fig,pear,") << "strings sort by content, not by address";
    EXPECT_LT(Comparer<String>::get_Default()->Compare(Str("a"), Str("b")), 0);
    EXPECT_GT(Comparer<float>::get_Default()->Compare(2.5f, 1.0f), 0);
    EXPECT_EQ(Comparer<int32_t>::get_Default(), Comparer<int32_t>::get_Default()) << "one default per type";
    EXPECT_TRUE(EqualityComparer<String>::get_Default()->Equals(Str("x"), Str("x")));
    EXPECT_EQ(EqualityComparer<String>::get_Default()->GetHashCode(Str("x")), Str("x")->GetHashCode());
    Ref<List<Creature>> creatures = New<List<Creature>>();
    creatures->Add(New<Creature>(1));
    creatures->Add(New<Creature>(2));
    EXPECT_THROW(creatures->Sort(), ManagedException) << "a class without an order cannot be sorted by default";
    EXPECT_NE(FindClass("mscorlib.dll", "System.Collections.Generic", "Comparer`1"), nullptr);
}

TEST(ManagedDictionaryTest, MembersReachableByNameWithByRefResults)
{
    Ref<Dictionary<String, int32_t>> d = New<Dictionary<String, int32_t>>();
    d->Add(Str("one"), 1);
    Class* c = d->klass;
    const Method* tryGet = c->FindMethod("TryGetValue");
    ASSERT_NE(tryGet, nullptr);
    Ref<String> key = Str("one");
    int32_t value = 0;
    void* args[] = {key.Get(), &value};
    System::Exception* exception = nullptr;
    EXPECT_TRUE(Unbox<bool>(Invoke(tryGet, d.Get(), args, &exception)));
    EXPECT_EQ(value, 1) << "the out argument is written through";
    for (const char* name : {"get_Item", "set_Item", "Add", "ContainsValue"})
        EXPECT_NE(c->FindMethod(name), nullptr) << name;
    for (const char* name : {"Insert", "GetRange", "FindIndex", "ForEach", "BinarySearch", "set_Capacity"})
        EXPECT_NE(ClassOf<List<int32_t>>::Get()->FindMethod(name), nullptr) << name;
}

TEST(ManagedDictionaryTest, EnumeratesInInsertionOrderThroughRemovalsAndGrowth)
{
    Ref<Dictionary<String, int32_t>> d = New<Dictionary<String, int32_t>>();
    for (int32_t i = 0; i < 40; ++i)
        d->Add(Str(("k" + std::to_string(i)).c_str()), i);
    for (int32_t i = 0; i < 40; i += 3)
        EXPECT_TRUE(d->Remove(Str(("k" + std::to_string(i)).c_str())));
    d->set_Item(Str("k1"), 100);
    d->Add(Str("late"), -1);
    std::string order;
    for (KeyValuePair<String, int32_t> kv : *d)
        order += kv.key->ToUtf8() + "=" + std::to_string(kv.value) + " ";
    EXPECT_EQ(order.substr(0, 24), "k1=100 k2=2 k4=4 k5=5 k7") << order;
    EXPECT_EQ(order.substr(order.size() - 8), "late=-1 ");
    EXPECT_EQ(d->get_Count(), 40 - 14 + 1);
    int32_t v = 0;
    EXPECT_TRUE(d->TryGetValue(Str("k38"), v));
    EXPECT_EQ(v, 38);
    EXPECT_FALSE(d->TryGetValue(Str("k39"), v));
    EXPECT_THROW(d->get_Item(Str("k0")), ManagedException);
    EXPECT_THROW(d->Add(Str("late"), 0), ManagedException);
    EXPECT_THROW(d->ContainsKey(nullptr), ManagedException);
}

TEST(ManagedCollectionsTest, HashSetQueueAndStack)
{
    Ref<HashSet<int32_t>> set = New<HashSet<int32_t>>();
    EXPECT_TRUE(set->Add(3));
    EXPECT_FALSE(set->Add(3));
    EXPECT_TRUE(set->Contains(3));
    Ref<Queue<int32_t>> q = New<Queue<int32_t>>();
    for (int32_t i = 0; i < 10; ++i)
        q->Enqueue(i);
    std::string out;
    while (q->get_Count() > 0)
        out += std::to_string(q->Dequeue());
    EXPECT_EQ(out, "0123456789");
    EXPECT_THROW(q->Dequeue(), ManagedException);
    Ref<Stack<String>> s = New<Stack<String>>();
    s->Push(Str("a"));
    s->Push(Str("b"));
    EXPECT_EQ(s->Pop()->ToUtf8(), "b");
    EXPECT_EQ(s->Peek()->ToUtf8(), "a");
    Class* pair = ClassOf<KeyValuePair<String, int32_t>>::Get();
    EXPECT_EQ(pair->GetFullName(), "System.Collections.Generic.KeyValuePair`2[System.String,System.Int32]");
    EXPECT_TRUE(pair->IsValueType());
}
} // namespace

namespace
{
struct Found
{
    std::vector<Object*> objects;
    int32_t batches = 0;
    int32_t begun = 0;
    int32_t ended = 0;
};

TEST(ManagedLivenessTest, ReachableObjectsOfOneClassFromARootAndFromStatics)
{
    Ref<Creature> root = New<Creature>();
    Ref<TestGame::Dragon> dragon = New<TestGame::Dragon>();
    root->friendOf = dragon;
    dragon->friendOf = root; // a cycle ends the walk, not the process
    Ref<List<Creature>> crowd = New<List<Creature>>();
    for (int i = 0; i < 3; ++i)
        crowd->Add(New<Creature>(i));
    dragon->title = Str("unrelated class");
    Ref<List<Object>> holder = New<List<Object>>();
    holder->Add(crowd);
    holder->Add(root);

    Found found;
    LivenessState* s = LivenessBegin(ClassOf<Creature>::Get(), 10, [](Object** objects, int32_t n, void* user) {
        Found* f = static_cast<Found*>(user);
        ++f->batches;
        f->objects.insert(f->objects.end(), objects, objects + n);
    }, &found, [](void* user) { ++static_cast<Found*>(user)->begun; }, [](void* user) { ++static_cast<Found*>(user)->ended; });
    EXPECT_EQ(found.begun, 1);
    LivenessFromRoot(holder.Get(), s);
    EXPECT_EQ(found.objects.size(), 5u) << "three in the list, the root and the dragon (a derived class)";
    LivenessFromRoot(root.Get(), s);
    EXPECT_EQ(found.objects.size(), 5u) << "marks hold until the walk ends";

    Creature::s_Champion = New<Creature>(77);
    LivenessFromStatics(s);
    ASSERT_EQ(found.objects.size(), 6u);
    EXPECT_EQ(static_cast<Creature*>(found.objects.back())->health, 77);
    LivenessEnd(s);
    EXPECT_EQ(found.ended, 1);
    Creature::s_Champion = nullptr;
}

TEST(ManagedThreadingTest, WaitReleasesTheLockUntilAPulse)
{
    using System::Threading::Monitor;
    Ref<Object> gate = New<Object>();
    EXPECT_THROW(Monitor::Wait(gate), ManagedException) << "waiting needs the lock";
    EXPECT_THROW(Monitor::Pulse(gate), ManagedException);
    Monitor::Enter(gate);
    Monitor::Enter(gate);
    EXPECT_FALSE(Monitor::Wait(gate, 0)) << "nobody pulsed";
    Monitor::Exit(gate);
    EXPECT_TRUE(Monitor::IsEntered(gate)) << "taken back as deep as it was";
    Monitor::Exit(gate);

    // Consumers wait for items a producer hands over one at a time; every item reaches one consumer.
    std::vector<int32_t> queue;
    int32_t consumed = 0;
    int64_t sum = 0;
    bool done = false;
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c)
        consumers.emplace_back([&] {
            Lock lock(gate);
            for (;;)
            {
                while (queue.empty() && !done)
                    Monitor::Wait(gate);
                if (queue.empty())
                    return;
                sum += queue.back();
                queue.pop_back();
                ++consumed;
                Monitor::PulseAll(gate); // the producer waits for room
            }
        });
    for (int32_t i = 1; i <= 200; ++i)
    {
        Lock lock(gate);
        while (queue.size() >= 2)
            Monitor::Wait(gate);
        queue.push_back(i);
        Monitor::Pulse(gate);
    }
    {
        Lock lock(gate);
        done = true;
        Monitor::PulseAll(gate);
    }
    for (std::thread& t : consumers)
        t.join();
    EXPECT_EQ(consumed, 200);
    EXPECT_EQ(sum, 200 * 201 / 2);
}

TEST(ManagedThreadingTest, MonitorIsReentrantAndExclusive)
{
    Ref<Object> gate = New<Object>();
    System::Threading::Monitor::Enter(gate);
    EXPECT_TRUE(System::Threading::Monitor::TryEnter(gate)) << "re-entry on the owning thread";
    bool other = true;
    std::thread([&] { other = System::Threading::Monitor::TryEnter(gate); }).join();
    EXPECT_FALSE(other);
    System::Threading::Monitor::Exit(gate);
    System::Threading::Monitor::Exit(gate);
    EXPECT_THROW(System::Threading::Monitor::Exit(gate), ManagedException);
    std::thread([&] {
        Lock lock(gate);
        other = System::Threading::Monitor::IsEntered(gate);
    }).join();
    EXPECT_TRUE(other);
    int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                System::Threading::Interlocked::Increment(counter);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 4000);
}
} // namespace
