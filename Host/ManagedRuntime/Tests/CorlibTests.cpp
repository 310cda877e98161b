/*
 * Runs unit tests of the managed runtime's core library as C++ sees it: number parsing, arrays,
 * object cloning and casts, delegates, reflection, enums and static constructors. Most tests hold
 * a table of inputs beside the expected result or exception name, and a loop feeds the rows
 * through the call. Types that the tests need beyond the shared test classes are declared here and
 * then described to the runtime at namespace scope, which is why the anonymous namespace is closed
 * and reopened around the descriptions. Some of those types keep static state that outlives a
 * test, so the tests reset it or allow for it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using System::Array;
using TestGame::Creature;
using TestGame::Dragon;
using TestGame::IGreeter;

namespace TestGame
{
// The values are out of order on purpose for the enum tests: sorted as unsigned 32-bit numbers
// they run 1, 3, 4294967295, so Last with its -1 comes after B, where a signed sort would put it
// first.
enum class Order : int32_t
{
    B = 3,
    A = 1,
    Last = -1,
};
} // namespace TestGame
MR_DECLARE_VALUE_TYPE(TestGame::Order)
MR_DESCRIBE_VALUE_TYPE(TestGame::Order, "TestGame.dll", "TestGame")
{
    // These names and numbers are a second copy of the enum above, so a change to one has to be
    // made in the other.
    b.EnumValues({{"B", 3}, {"A", 1}, {"Last", -1}});
}

namespace
{
TEST(ManagedNumberParseTest, IntegersTable)
{
    struct Row
    {
        const char* text;
        const char* raised; // by Int32.Parse; "" when it parses
        // Also the value TryParse must leave behind, so failing rows hold 0 and not a filler. The
        // smallest int is written as -2147483647 - 1 because 2147483648 by itself does not fit an
        // int.
        int32_t value;
    } rows[] = {
        {"42", "", 42},
        {"  -17\t", "", -17},
        {"+8", "", 8},
        {"2147483647", "", 2147483647},
        {"-2147483648", "", -2147483647 - 1},
        {"2147483648", "OverflowException", 0},
        {"-99999999999999999999999", "OverflowException", 0},
        {"", "FormatException", 0},
        {"-", "FormatException", 0},
        {"1.5", "FormatException", 0},
        {"12a", "FormatException", 0},
        {"1 2", "FormatException", 0},
        {"0x10", "FormatException", 0},
    };
    for (const Row& r : rows)
    {
        // No row expects -1, so a call that leaves its variable untouched shows up as a mismatch.
        int32_t parsed = -1;
        // Raised gives the class name of the managed exception the callable throws, or an empty
        // string when it returns normally, so one comparison covers both kinds of row.
        EXPECT_EQ(Raised([&] { parsed = System::Int32::Parse(Str(r.text)); }), r.raised) << r.text;
        int32_t tried = -1;
        EXPECT_EQ(System::Int32::TryParse(Str(r.text), tried), *r.raised == 0) << r.text;
        EXPECT_EQ(tried, r.value) << "TryParse gives 0 on failure: " << r.text;
        // After an exception the assignment never took place and parsed still holds -1, so it is
        // compared only for rows that parse.
        if (*r.raised == 0)
        {
            EXPECT_EQ(parsed, r.value) << r.text;
        }
    }
    // The 64-bit limits are tried at the edge: the minimum itself parses, while
    // 9223372036854775808 is one more than the maximum and must fail, not wrap round.
    int64_t big = 0;
    EXPECT_TRUE(System::Int64::TryParse(Str("-9223372036854775808"), big));
    EXPECT_EQ(big, System::Int64::MinValue);
    EXPECT_FALSE(System::Int64::TryParse(Str("9223372036854775808"), big));
    EXPECT_EQ(Raised([] { System::Int32::Parse(nullptr); }), "ArgumentNullException");
    int32_t ignored = 0;
    // Null text is an error only for Parse; TryParse reports it as an ordinary failure.
    EXPECT_FALSE(System::Int32::TryParse(nullptr, ignored));
}

TEST(ManagedNumberParseTest, RealsAndBooleansTable)
{
    struct Row
    {
        const char* text;
        const char* raised; // by Single.Parse
        // Commas are skipped once a digit has been seen, whatever the group size, so "1,5" reads
        // as 15, while ",5" is refused. The range is treated unevenly: 1e-60 is too small and
        // quietly becomes 0, but 1e39 is above the largest float, about 3.4e38, and raises an
        // overflow.
        float value;
    } rows[] = {
        {"1.5", "", 1.5f},
        {" -0.25 ", "", -0.25f},
        {".5", "", 0.5f},
        {"5.", "", 5.0f},
        {"1e3", "", 1000.0f},
        {"2.5E-2", "", 0.025f},
        {"1,234.5", "", 1234.5f},
        {"1e-60", "", 0.0f},
        {"3.4028235e38", "", 3.4028235e38f},
        {"1e39", "OverflowException", 0},
        {"1,5", "", 15.0f},
        {"", "FormatException", 0},
        {".", "FormatException", 0},
        {"1e", "FormatException", 0},
        {",5", "FormatException", 0},
        {"1.2.3", "FormatException", 0},
        {"abc", "FormatException", 0},
    };
    for (const Row& r : rows)
    {
        float parsed = -1;
        EXPECT_EQ(Raised([&] { parsed = System::Single::Parse(Str(r.text)); }), r.raised) << r.text;
        // Failing rows carry a value that nothing reads, since this table does not go through
        // TryParse.
        if (*r.raised == 0)
        {
            // The comparison is exact, so the parser must land on the same float as the compiler
            // does for the literal, even for 0.025, which has no exact binary form.
            EXPECT_EQ(parsed, r.value) << r.text;
        }
    }
    EXPECT_TRUE(std::isnan(System::Single::Parse(Str("NaN"))));
    EXPECT_EQ(System::Double::Parse(Str("-Infinity")), -INFINITY);
    EXPECT_EQ(System::Double::Parse(Str("0.1")), 0.1) << "doubles parse to the nearest double";
    double d = 0;
    // 1e300 is far outside float but inside double, whose limit is about 1.8e308; 1e400 exceeds
    // that too, and TryParse answers false.
    EXPECT_TRUE(System::Double::TryParse(Str("1e300"), d));
    EXPECT_FALSE(System::Double::TryParse(Str("1e400"), d));

    // Surrounding blanks and letter case are ignored, but only the words true and false count, so
    // "yes" is a format error.
    EXPECT_TRUE(System::Boolean::Parse(Str(" TRUE ")));
    EXPECT_FALSE(System::Boolean::Parse(Str("false")));
    EXPECT_EQ(Raised([] { System::Boolean::Parse(Str("yes")); }), "FormatException");
    EXPECT_EQ(Raised([] { System::Boolean::Parse(nullptr); }), "ArgumentNullException");
}

TEST(ManagedArrayTest, CopyConvertsReferencesAndRefusesMismatches)
{
    Ref<Array<int32_t>> numbers = NewArray<int32_t>({1, 2, 3, 4, 5});
    // Four elements move up by one within the same array, giving {1, 1, 2, 3, 4}. A plain forward
    // loop would read slots it had just overwritten and fill the array with 1s.
    Array<>::Copy(numbers, 0, numbers, 1, 4);
    EXPECT_EQ(numbers->Data()[1], 1);
    EXPECT_EQ(numbers->Data()[4], 4) << "overlapping ranges copy as through a temporary";

    Ref<Dragon> dragon = New<Dragon>();
    Ref<Array<IGreeter>> greeters = NewArray<IGreeter>(2);
    // Slot 1 stays null, so the two-element copies below also take a null reference through the
    // conversion.
    greeters->Data()[0] = dragon.Get();
    Ref<Array<Object>> objects = NewArray<Object>(2);
    Array<>::Copy(greeters, objects, 2);
    // An object's interface pointer and its Object pointer may have different addresses. The copy
    // therefore has to convert each reference, and a raw copy of the bytes could leave a wrong
    // pointer here.
    EXPECT_EQ(objects->Data()[0].Get(), static_cast<Object*>(dragon.Get())) << "interface references become objects";
    Ref<Array<IGreeter>> back = NewArray<IGreeter>(2);
    Array<>::Copy(objects, back, 2);
    EXPECT_EQ(back->Data()[0].Get(), static_cast<IGreeter*>(dragon.Get()));
    Ref<Array<Creature>> creatures = NewArray<Creature>(2);
    // The array's static element type is Object, so going down to Creature depends on what each
    // element really is; the dragon in slot 0 qualifies.
    Array<>::Copy(objects, creatures, 1);
    EXPECT_EQ(creatures->Data()[0].Get(), dragon.Get());

    // Sets up the first failure row: slot 0 still converts to Creature, but slot 1 now holds a
    // string, so a copy of two has to fail on the second element.
    objects->Data()[1] = Str("not a creature");
    struct Failure
    {
        const char* what;
        // The lambdas capture the arrays by reference and run only in the loop below, while those
        // locals are still alive.
        std::function<void()> run;
        // The range rows work on five elements: copying 3 from index 3 would need 6, and so would
        // clearing 2 from index 4. A null destination is refused even when the length is 0.
        const char* exception;
    } failures[] = {
        {"an element of the wrong class", [&] { Array<>::Copy(objects, creatures, 2); }, "InvalidCastException"},
        {"values into references", [&] { Array<>::Copy(numbers, objects, 1); }, "ArrayTypeMismatchException"},
        {"different value types", [&] { Array<>::Copy(numbers, NewArray<float>(5), 1); }, "ArrayTypeMismatchException"},
        {"a source too short", [&] { Array<>::Copy(numbers, 3, numbers, 0, 3); }, "ArgumentException"},
        {"a negative length", [&] { Array<>::Copy(numbers, numbers, -1); }, "ArgumentOutOfRangeException"},
        {"no destination", [&] { Array<>::Copy(numbers, nullptr, 0); }, "ArgumentNullException"},
        {"clearing past the end", [&] { Array<>::Clear(numbers, 4, 2); }, "IndexOutOfRangeException"},
    };
    for (const Failure& f : failures)
        EXPECT_EQ(Raised(f.run), f.exception) << f.what;
    // Starting from {1, 1, 2, 3, 4}, clearing three elements from index 1 leaves {1, 0, 0, 0, 4},
    // so the sum below is 1 + 0 + 0.
    Array<>::Clear(numbers, 1, 3);
    EXPECT_EQ(numbers->Data()[0] + numbers->Data()[1] + numbers->Data()[3], 1);
}

TEST(ManagedArrayTest, IndexOfResizeReverseAndSort)
{
    Ref<Array<String>> words = NewArray<String>({Str("b"), Str("c"), Str("a")});
    // Str makes a new object at every call, so a search that compared addresses would not find
    // this "a".
    EXPECT_EQ(Array<>::IndexOf(words, Str("a")), 2) << "by equality";
    EXPECT_EQ(Array<>::IndexOf(words, Str("z")), -1);
    // The order goes from b, c, a to a, b, c and, after Reverse, to c, b, a. The resize checks
    // below rely on "a" being at index 2.
    Array<>::Sort(words);
    EXPECT_EQ(words->Data()[0]->ToUtf8(), "a");
    Array<>::Reverse(words);
    EXPECT_EQ(words->Data()[0]->ToUtf8(), "c");
    Ref<Array<String>> grown = words;
    // Resize works through the reference it is given: the old elements keep their indexes and the
    // added slots are null.
    Array<>::Resize(grown, 5);
    EXPECT_EQ(grown->get_Length(), 5);
    EXPECT_EQ(grown->Data()[2]->ToUtf8(), "a");
    EXPECT_FALSE(grown->Data()[4]);
    Ref<Array<String>> none;
    // A null reference is accepted and receives a new array of the requested length.
    Array<>::Resize(none, 1);
    EXPECT_EQ(none->get_Length(), 1);

    // 7919 shares no factor with 500, so (i * 7919) % 500 yields each number from 0 to 499 exactly
    // once, in scattered order. That is what lets the sorted result be checked as 499 - i.
    Ref<Array<int32_t>> many = NewArray<int32_t>(500);
    for (int32_t i = 0; i < 500; ++i)
        many->Data()[i] = (i * 7919) % 500;
    // Subtracting the other way round sorts in descending order, and with values from 0 to 499 the
    // difference cannot overflow.
    Array<>::Sort(many, System::Comparison<int32_t>::Create([](int32_t a, int32_t b) { return b - a; }));
    for (int32_t i = 0; i < 500; ++i)
        ASSERT_EQ(many->Data()[i], 499 - i);
    // A comparison that contradicts itself gives some order and stays inside the array (the sanitizer
    // build checks the second half).
    auto liar = System::Comparison<int32_t>::Create([](int32_t a, int32_t b) { return (a ^ b) & 1 ? -1 : 1; });
    // For 2 and 3 the lowest bits differ, so liar returns -1 whichever comes first; for two values
    // of equal parity it returns 1, even for a value compared with itself.
    Array<>::Sort(many, liar);
    Ref<System::Collections::Generic::List<int32_t>> list = New<System::Collections::Generic::List<int32_t>>();
    // The list is filled from the array that liar has already sorted, so the final sum of 124750
    // covers both sorts.
    list->AddRange(many);
    list->Sort(liar);
    int64_t sum = 0;
    for (int32_t v : *list)
        sum += v;
    EXPECT_EQ(sum, 499 * 500 / 2) << "no element lost or duplicated";
}

TEST(ManagedObjectTest, MemberwiseCloneCopiesFieldsShallowly)
{
    Ref<Creature> c = New<Creature>(4);
    c->title = Str("brave");
    // A value-type field, unlike the title, is stored inside the object itself, so the clone gets
    // its own copy of it.
    c->position = TestGame::Point{1, 2};
    Ref<Creature> copy = Cast<Creature>(c->MemberwiseClone());
    // A distinct object with the same klass: the copy is a real instance of the source's run-time
    // class.
    EXPECT_NE(copy.Get(), c.Get());
    EXPECT_EQ(copy->klass, c->klass);
    EXPECT_EQ(copy->health, 4);
    EXPECT_EQ(copy->title.Get(), c->title.Get()) << "references are shared";
    EXPECT_EQ(copy->position.y, 2);
    EXPECT_EQ(Cast<Dragon>(New<Dragon>()->MemberwiseClone())->Speed(), 7) << "virtual calls reach the copy's class";
    Ref<Array<int32_t>> a = NewArray<int32_t>({3, 4});
    Ref<Array<int32_t>> b = Cast<Array<int32_t>>(a->MemberwiseClone());
    // The clone of an array has its own elements, so this write must not show in the original.
    // Element 1 is left alone, and its 4 can only have come from the copy.
    b->Data()[0] = 9;
    EXPECT_EQ(a->Data()[0], 3);
    EXPECT_EQ(b->Data()[1], 4);
    EXPECT_TRUE(Object::ReferenceEquals(c, c));
    // Equal text does not make two strings the same object, because each Str call creates one.
    EXPECT_FALSE(Object::ReferenceEquals(Str("x"), Str("x")));

    // A failed cast names both classes.
    const struct
    {
        // The cast goes by the object's actual class: c was created as a plain Creature, so
        // casting it down to Dragon fails even though the two are related.
        Ref<Object> object;
        std::string message;
    } casts[] = {
        {Ref<Object>(c.Get()), "Unable to cast object of type 'TestGame.Creature' to type 'TestGame.Dragon'."},
        {Ref<Object>(Str("x").Get()), "Unable to cast object of type 'System.String' to type 'TestGame.Dragon'."},
    };
    for (const auto& k : casts)
        try
        {
            // The cast must throw; reaching the line after it is recorded as a failure for that
            // row.
            Cast<Dragon>(k.object);
            ADD_FAILURE() << k.message;
        }
        catch (const ManagedException& e)
        {
            EXPECT_EQ(e.Get()->get_Message()->ToUtf8(), k.message);
        }

    int32_t counter = 5;
    // Add returns the new value, 5 + 3 = 8, whereas Exchange below returns what the slot held
    // before the swap.
    EXPECT_EQ(System::Threading::Interlocked::Add(counter, 3), 8);
    Ref<Creature> slot = c;
    EXPECT_EQ(System::Threading::Interlocked::Exchange(slot, copy).Get(), c.Get());
    EXPECT_EQ(slot.Get(), copy.Get());
}
} // namespace

namespace
{
// Both parameters are C++ references, to match the by-reference parameters of the Swap method it
// is bound to. An Action over the same types passes them by value and is refused by CreateDelegate
// in a failure row below.
class SwapHandler : public mr::DelegateOf<SwapHandler, void, int32_t&, Ref<String>&>
{
    MR_CLASS(SwapHandler, System::MulticastDelegate)
};
} // namespace

MR_DESCRIBE(SwapHandler, "TestGame.dll", "TestGame")
{
    b.Method<&SwapHandler::Invoke>("Invoke");
}

namespace
{
using System::Reflection::BindingFlags;
using System::Reflection::MethodInfo;

TEST(ManagedReflectionTest, DelegatesBoundToLookedUpMethods)
{
    Ref<Type> creature = TypeObjectOf<Creature>();
    // Twice is static, so no target is given; the instance methods below need the object as the
    // second argument.
    auto twice = CreateDelegate<System::Func<int32_t, int32_t>>(creature->GetMethod(Str("Twice")));
    EXPECT_EQ(twice->Invoke(21), 42);
    Ref<Creature> c = New<Creature>(1);
    auto add = CreateDelegate<System::Func<int32_t, int32_t, int32_t>>(creature->GetMethod(Str("Add")), c);
    // The result includes the 1 that the target was built with: 1 + 2 + 3 = 6, which shows that
    // the call reached that very object.
    EXPECT_EQ(add->Invoke(2, 3), 6);
    auto swap = CreateDelegate<SwapHandler>(creature->GetMethod(Str("Swap")));
    int32_t n = 4;
    Ref<String> s;
    // Here s goes in as null, so the method must be able to store a new reference in the caller's
    // variable as well as change the number.
    swap->Invoke(n, s);
    EXPECT_EQ(n, -4) << "by-reference arguments reach the caller's variables";
    EXPECT_EQ(s->ToUtf8(), "swapped");
    auto hurt = CreateDelegate<System::Action<int32_t>>(creature->GetMethod(Str("Hurt")), c);
    EXPECT_EQ(Raised([&] { hurt->Invoke(-1); }), "ArgumentException") << "the method's exception, unwrapped";
    struct Failure
    {
        const char* what;
        std::function<void()> run;
    } failures[] = {
        {"other parameter types", [&] { CreateDelegate<System::Func<float, float>>(creature->GetMethod(Str("Twice"))); }},
        {"by value for by reference", [&] { CreateDelegate<System::Action<int32_t, String>>(creature->GetMethod(Str("Swap"))); }},
        {"another result", [&] { CreateDelegate<System::Action<int32_t>>(creature->GetMethod(Str("Twice"))); }},
        {"an instance method without its target", [&] { CreateDelegate<System::Action<int32_t>>(creature->GetMethod(Str("Hurt"))); }},
        {"no method", [&] { CreateDelegate<System::Action<int32_t>>(nullptr); }},
    };
    for (const Failure& f : failures)
        EXPECT_NE(Raised(f.run).find("Argument"), std::string::npos) << f.what;
}

// A delegate type known only as a Type object binds as the typed form does, and remembers its method.
TEST(ManagedReflectionTest, DelegatesOfATypeKnownAtRunTime)
{
    using System::Delegate;
    typedef System::Func<int32_t, int32_t> Unary;
    typedef System::Func<int32_t, int32_t, int32_t> Binary;
    Ref<Type> creature = TypeObjectOf<Creature>();
    Ref<MethodInfo> twiceMethod = creature->GetMethod(Str("Twice"));
    // The arguments are the delegate type, the target and the method, with a null target for a
    // static method. The result is typed as the base Delegate and has to be cast before it can be
    // invoked.
    Ref<Delegate> twice = Delegate::CreateDelegate(TypeObjectOf<Unary>(), nullptr, twiceMethod);
    // The class is asserted because the cast on the next line depends on it.
    ASSERT_EQ(twice->klass, ClassOf<Unary>::Get());
    EXPECT_EQ(Cast<Unary>(twice)->Invoke(5), 10);
    EXPECT_TRUE(twice->get_Method()->Equals(twiceMethod));
    Ref<Creature> c = New<Creature>(1);
    Ref<Delegate> add = Delegate::CreateDelegate(TypeObjectOf<Binary>(), c, creature->GetMethod(Str("Add")));
    EXPECT_EQ(Cast<Binary>(add)->Invoke(2, 3), 6);
    EXPECT_EQ(add->get_Target().Get(), c.Get());
    // A combined delegate answers its last method; one made from a C++ function has none described.
    EXPECT_TRUE(Delegate::Combine(add, add)->get_Method()->Equals(creature->GetMethod(Str("Add"))));
    EXPECT_FALSE(System::Action<int32_t>::Create([](int32_t) {})->get_Method());

    // Among the refused types are a class that is no delegate at all and MulticastDelegate itself,
    // which has no signature to bind to. The last row gives an instance method without a target.
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"ArgumentNullException", [&] { Delegate::CreateDelegate(nullptr, nullptr, twiceMethod); }},
        {"ArgumentNullException", [&] { Delegate::CreateDelegate(TypeObjectOf<Unary>(), nullptr, nullptr); }},
        {"ArgumentException", [&] { Delegate::CreateDelegate(creature, nullptr, twiceMethod); }},
        {"ArgumentException", [&] { Delegate::CreateDelegate(TypeObjectOf<System::MulticastDelegate>(), nullptr, twiceMethod); }},
        {"ArgumentException", [&] { Delegate::CreateDelegate(TypeObjectOf<System::Func<float, float>>(), nullptr, twiceMethod); }},
        {"ArgumentException", [&] { Delegate::CreateDelegate(TypeObjectOf<System::Action<int32_t>>(), nullptr, creature->GetMethod(Str("Hurt"))); }},
    };
    for (size_t i = 0; i < std::size(failures); ++i)
        EXPECT_EQ(Raised(failures[i].second), failures[i].first) << i;
}

TEST(ManagedReflectionTest, TypesByNameAndMethodsByNameFlagsAndParameters)
{
    struct Row
    {
        // An assembly name after the comma, written without its .dll ending, limits the search to
        // that assembly, so Creature is not found under mscorlib. A bare name is looked up in both
        // assemblies, and + leads to a nested type.
        const char* name;
        Class* expected;
    } rows[] = {
        {"TestGame.Creature, TestGame", ClassOf<Creature>::Get()},
        {"TestGame.Creature", ClassOf<Creature>::Get()},
        {"TestGame.Dragon+Egg+Shell", ClassOf<Dragon::Egg::Shell>::Get()},
        {"System.Int32", ClassOf<int32_t>::Get()},
        {"System.String, mscorlib, Version=2.0.0.0", ClassOf<String>::Get()},
        {"TestGame.Creature, mscorlib", nullptr},
        {"TestGame.Nobody", nullptr},
    };
    for (const Row& r : rows)
    {
        Ref<Type> t = Type::GetType(Str(r.name));
        // An unknown name gives a null Type and no exception, hence the check before _impl is
        // read.
        EXPECT_EQ(t ? t->_impl : nullptr, r.expected) << r.name;
    }

    Ref<Type> dragon = TypeObjectOf<Dragon>();
    const BindingFlags publicStatic = BindingFlags::Public | BindingFlags::Static;
    struct Lookup
    {
        const char* name;
        BindingFlags flags;
        // Dragon inherits Add and Twice from Creature, so DeclaredOnly hides Add, and the static
        // Twice appears only with FlattenHierarchy. Public alone finds nothing, because a lookup
        // must also ask for Instance or Static. Constructors are not returned as methods, whatever
        // the flags in the row.
        bool found;
    } lookups[] = {
        {"Add", BindingFlags::Public | BindingFlags::Instance, true},
        {"add", BindingFlags::Public | BindingFlags::Instance, false},
        {"add", BindingFlags::Public | BindingFlags::Instance | BindingFlags::IgnoreCase, true},
        {"Add", BindingFlags::NonPublic | BindingFlags::Instance, false},
        {"Add", BindingFlags::Public | BindingFlags::Instance | BindingFlags::DeclaredOnly, false},
        {"Add", BindingFlags::Public, false},
        {"Twice", publicStatic, false},
        {"Twice", publicStatic | BindingFlags::FlattenHierarchy, true},
        {"Speed", BindingFlags::Public | BindingFlags::Instance | BindingFlags::DeclaredOnly, true},
        {".ctor", BindingFlags::Public | BindingFlags::Instance, false},
    };
    for (const Lookup& l : lookups)
        EXPECT_EQ(bool(dragon->GetMethod(Str(l.name), l.flags)), l.found) << l.name << " " << static_cast<int32_t>(l.flags);
    // Both Dragon and its base have a Speed; the lookup must settle on the override and not call
    // the name ambiguous.
    Ref<MethodInfo> speed = dragon->GetMethod(Str("Speed"));
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->get_DeclaringType().Get(), dragon.Get()) << "the override, not the overridden";
    EXPECT_EQ(speed->ToString()->ToUtf8(), "Int32 Speed()");

    Ref<Type> creature = TypeObjectOf<Creature>();
    // The parameter types have to match in by-reference form too: Int32& is a Type of its own,
    // distinct from Int32.
    Ref<Array<Type>> swapTypes = NewArray<Type>({TypeObjectOf<int32_t>()->MakeByRefType(), TypeObjectOf<String>()->MakeByRefType()});
    Ref<MethodInfo> swap = creature->GetMethod(Str("Swap"), publicStatic, nullptr, swapTypes, nullptr);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->ToString()->ToUtf8(), "Void Swap(Int32&, String&)");
    EXPECT_FALSE(creature->GetMethod(Str("Swap"), publicStatic, nullptr,
        NewArray<Type>({TypeObjectOf<int32_t>(), TypeObjectOf<String>()}), nullptr))
        << "by-value types do not match by-reference parameters";
    EXPECT_TRUE(TypeObjectOf<int32_t>()->MakeByRefType()->get_IsByRef());

    Ref<Type> list = TypeObjectOf<System::Collections::Generic::List<int32_t>>();
    EXPECT_TRUE(list->get_IsGenericType());
    EXPECT_FALSE(list->get_IsGenericTypeDefinition());
    // The open generic type is found under its metadata name, in which the number after the
    // backtick counts the type parameters.
    EXPECT_EQ(list->GetGenericTypeDefinition()->_impl, FindClass("mscorlib.dll", "System.Collections.Generic", "List`1"));
    EXPECT_EQ(list->GetGenericArguments()->Data()[0].Get(), TypeObjectOf<int32_t>().Get());
    EXPECT_EQ(Raised([&] { dragon->GetGenericTypeDefinition(); }), "InvalidOperationException");
    Ref<Type> egg = dragon->GetNestedType(Str("Egg"));
    ASSERT_TRUE(egg);
    EXPECT_TRUE(egg->get_IsNested());
    EXPECT_EQ(egg->get_DeclaringType().Get(), dragon.Get());
    // Asking twice must give the same object, so that by-reference types can be compared by
    // address, as plain types are above.
    EXPECT_EQ(TypeObjectOf<int32_t>()->MakeByRefType().Get(), TypeObjectOf<int32_t>()->MakeByRefType().Get());
}

TEST(ManagedReflectionTest, InvokeWithBoxedArgumentsWritesBackByRefsAndWrapsExceptions)
{
    Ref<Dragon> dragon = New<Dragon>();
    Ref<Type> creature = TypeObjectOf<Creature>();
    Ref<MethodInfo> add = creature->GetMethod(Str("Add"));
    // A method looked up on Creature accepts a Dragon as its target. The dragon contributes 10 of
    // its own, so 10 + 2 + 3 = 15.
    EXPECT_EQ(Unbox<int32_t>(add->Invoke(dragon, NewArray<Object>({Box(2), Box(3)}))), 15);

    // The array is kept in a variable because the new values of by-reference arguments are stored
    // back into its slots, replacing the boxed 5 and the "x".
    Ref<Array<Object>> swapArgs = NewArray<Object>({Box(5), Str("x")});
    creature->GetMethod(Str("Swap"))->Invoke(nullptr, swapArgs);
    EXPECT_EQ(Unbox<int32_t>(swapArgs->Data()[0]), -5) << "by-reference arguments come back in the array";
    EXPECT_EQ(Cast<String>(swapArgs->Data()[1])->ToUtf8(), "swapped");

    Ref<MethodInfo> hurt = creature->GetMethod(Str("Hurt"));
    struct Failure
    {
        const char* what;
        std::function<void()> run;
        // Arguments are not narrowed or parsed to fit: the boxed 1.0f is refused for an int
        // although its value is whole, and so is the text "1". An exception thrown by the method
        // itself arrives wrapped, unlike one thrown through a delegate.
        const char* exception;
    } failures[] = {
        {"too few arguments", [&] { add->Invoke(dragon, NewArray<Object>({Box(1)})); }, "TargetParameterCountException"},
        {"no target", [&] { add->Invoke(nullptr, NewArray<Object>({Box(1), Box(2)})); }, "TargetException"},
        {"a target of another class", [&] { add->Invoke(Str("s"), NewArray<Object>({Box(1), Box(2)})); }, "TargetException"},
        {"an unfit argument", [&] { add->Invoke(dragon, NewArray<Object>({Str("1"), Box(2)})); }, "ArgumentException"},
        {"a float for an int", [&] { add->Invoke(dragon, NewArray<Object>({Box(1.0f), Box(2)})); }, "ArgumentException"},
        {"the method's own exception", [&] { hurt->Invoke(dragon, NewArray<Object>({Box(-1)})); }, "TargetInvocationException"},
        {"a member nobody has", [&] { creature->InvokeMember(Str("Fly"), static_cast<BindingFlags>(308), nullptr, dragon, nullptr); }, "MissingMethodException"},
    };
    for (const Failure& f : failures)
        EXPECT_EQ(Raised(f.run), f.exception) << f.what;
    try
    {
        // Raised tells only the name of the outer exception, so the call is repeated here to look
        // at the one inside.
        hurt->Invoke(dragon, NewArray<Object>({Box(-1)}));
    }
    catch (const ManagedException& e)
    {
        ASSERT_TRUE(e.Get()->get_InnerException());
        EXPECT_EQ(e.Get()->get_InnerException()->klass, ClassOf<System::ArgumentException>::Get()) << "the cause is inside";
    }
    // The null counts as 0 for the int parameter, so the sum is 10 + 0 + 1 = 11.
    EXPECT_EQ(Unbox<int32_t>(add->Invoke(dragon, NewArray<Object>({nullptr, Box(1)}))), 11) << "null for a value is its default";

    // The lookup flags a coroutine starter uses: instance, public and not, invoke.
    const BindingFlags invoke = static_cast<BindingFlags>(308);
    // The lookup starts from Creature, yet the answer is Dragon's 7, because the call is
    // dispatched on the target's class. A null argument array stands for no arguments.
    EXPECT_EQ(Unbox<int32_t>(creature->InvokeMember(Str("Speed"), invoke, nullptr, dragon, nullptr)), 7);
    creature->InvokeMember(Str("Rename"), invoke, nullptr, dragon, NewArray<Object>({Str("Smaug")}));
    EXPECT_EQ(dragon->title->ToUtf8(), "Smaug");
}

namespace
{
// Same-count overloads for the default binder to choose among.
class Tuner : public System::Object
{
    MR_CLASS(Tuner, System::Object)
    static inline std::string heard;
    // Each overload writes its own word before the value, so heard shows which one ran and what
    // the argument had become after conversion. std::to_string prints six decimals, so a 3 widened
    // to float reads "float 3.000000".
    void Set(float value) { heard = "float " + std::to_string(value); }
    void Set(double value) { heard = "double " + std::to_string(value); }
    void Set(Ref<String> value) { heard = "text " + value->ToUtf8(); }
    // The two Pick parameters are base and derived class, so a dragon fits both, and only the rule
    // that prefers the more derived type decides.
    void Pick(Ref<Object>) { heard = "object"; }
    void Pick(Ref<Creature>) { heard = "creature"; }
    // There is no overload to choose here, so Wide tests the widening to a 64-bit integer alone.
    void Wide(int64_t value) { heard = "long " + std::to_string(value); }
};
} // namespace
MR_DESCRIBE(Tuner, "TestGame.dll", "TestGame")
{
    MR_CTOR();
    // The signature has to be spelled out because the name Set alone could mean any of the three
    // overloads.
    MR_OVERLOAD(Set, void(float));
    MR_OVERLOAD(Set, void(double));
    MR_OVERLOAD(Set, void(Ref<String>));
    MR_OVERLOAD(Pick, void(Ref<Object>));
    MR_OVERLOAD(Pick, void(Ref<Creature>));
    MR_METHOD(Wide);
}

TEST(ManagedReflectionTest, InvokeMemberChoosesTheOverloadAndWidensLikeTheDefaultBinder)
{
    const BindingFlags invoke = static_cast<BindingFlags>(308);
    Ref<Tuner> tuner = New<Tuner>();
    Ref<Type> type = tuner->GetType();
    const struct
    {
        const char* method;
        // The boxed type decides, not the value. A 64-bit integer may still widen to float, and 2
        // to the power 40 is a power of two, so it survives exactly. The byte 200 must arrive as
        // 200, not as a negative number, and the character 'A' as its code, 65.
        Ref<Object> argument;
        const char* heard;
    } cases[] = {
        {"Set", Box(int32_t{3}), "float 3.000000"}, // both floats widen it; the narrower one is chosen
        {"Set", Box(2.5), "double 2.500000"},
        {"Set", Box(1.5f), "float 1.500000"},
        {"Set", Str("x"), "text x"},
        {"Set", Box(int64_t{1} << 40), "float 1099511627776.000000"},
        {"Pick", Ref<Object>(New<Dragon>()), "creature"},
        {"Pick", Str("y"), "object"},
        {"Wide", Box(uint8_t{200}), "long 200"},
        {"Wide", Box(char16_t{'A'}), "long 65"},
        {"Wide", Box(int32_t{-7}), "long -7"},
    };
    for (const auto& c : cases)
    {
        // The string is static and shared by all cases, so without clearing it a call that did
        // nothing could pass on the text of the previous case.
        tuner->heard.clear();
        Ref<Array<Object>> args = NewArray<Object>({c.argument});
        EXPECT_EQ(Raised([&] { type->InvokeMember(Str(c.method), invoke, nullptr, tuner, args); }), "") << c.heard;
        EXPECT_EQ(tuner->heard, c.heard);
    }

    // No overload takes the argument, not even by widening: a missing method, and nothing is called.
    const struct
    {
        const char* method;
        // A bool does not widen to any number, a float does not turn into an integer, an unsigned
        // 64-bit value may exceed the signed range, and text is not parsed.
        Ref<Object> argument;
    } misses[] = {
        {"Set", Box(true)},
        {"Wide", Box(1.0f)},
        {"Wide", Box(uint64_t{1})},
        {"Wide", Str("1")},
    };
    for (const auto& m : misses)
    {
        tuner->heard.clear();
        EXPECT_EQ(Raised([&] { type->InvokeMember(Str(m.method), invoke, nullptr, tuner, NewArray<Object>({m.argument})); }),
            "MissingMethodException") << m.method;
        EXPECT_EQ(tuner->heard, "");
    }
    // A null fits every overload: the derived parameter is the narrower one, and float and text are unordered.
    tuner->heard.clear();
    // An array with one null element is a call with one argument, which is different from passing
    // a null array.
    type->InvokeMember(Str("Pick"), invoke, nullptr, tuner, NewArray<Object>({Ref<Object>()}));
    EXPECT_EQ(tuner->heard, "creature");
    EXPECT_EQ(Raised([&] { type->InvokeMember(Str("Set"), invoke, nullptr, tuner, NewArray<Object>({Ref<Object>()})); }),
        "AmbiguousMatchException");
    // The static text would otherwise outlast this test.
    Tuner::heard.clear();
}

TEST(ManagedReflectionTest, CustomAttributesThroughTheType)
{
    Ref<Type> creature = TypeObjectOf<Creature>();
    Ref<Type> dragon = TypeObjectOf<Dragon>();
    Ref<Type> marker = TypeObjectOf<TestGame::MarkerAttribute>();
    // Creature carries two attributes of its own and Dragon none, so whatever is found on Dragon
    // below was inherited.
    EXPECT_EQ(creature->GetCustomAttributes(false)->get_Length(), 2);
    EXPECT_EQ(dragon->GetCustomAttributes(false)->get_Length(), 0);
    Ref<Array<Object>> inherited = dragon->GetCustomAttributes(true);
    ASSERT_EQ(inherited->get_Length(), 1) << "the attribute whose usage forbids inheriting stays behind";
    EXPECT_EQ(inherited->Data()[0]->klass, marker->_impl);
    // The level of 3 was given on Creature; reading it through Dragon shows that the inherited
    // attribute keeps its data.
    EXPECT_EQ(Cast<TestGame::MarkerAttribute>(dragon->GetCustomAttributes(marker, true)->Data()[0])->level, 3);
    EXPECT_TRUE(dragon->IsDefined(marker, true));
    EXPECT_FALSE(dragon->IsDefined(marker, false));
}
} // namespace

namespace
{
using TestGame::Order;

TEST(ManagedEnumTest, NamesValuesAndDefinitions)
{
    Ref<Type> order = TypeObjectOf<Order>();
    std::string names;
    for (Ref<String> n : *System::Enum::GetNames(order))
        names += n->ToUtf8() + ",";
    EXPECT_EQ(names, "A,B,Last,") << "in the order of the values as unsigned numbers";
    Ref<Array<void>> values = System::Enum::GetValues(order);
    // The array comes back with no static element type, so this check is what justifies the cast
    // to an array of Order two lines below.
    EXPECT_EQ(values->klass->elementClass, ClassOf<Order>::Get()) << "an array of the enum type";
    ASSERT_EQ(values->get_Length(), 3);
    EXPECT_EQ(static_cast<Array<Order>*>(values.Get())->Data()[2], Order::Last);

    struct Row
    {
        // A boxed enum and boxed integers of other widths are all accepted and matched by number,
        // so a 64-bit 1 still finds A.
        Ref<Object> value;
        const char* name; // null: not defined
    } rows[] = {
        {Box(Order::B), "B"},
        {Box(3), "B"},
        {Box(int64_t(1)), "A"},
        {Box(-1), "Last"},
        {Box(7), nullptr},
    };
    for (const Row& r : rows)
    {
        Ref<String> name = System::Enum::GetName(order, r.value);
        // A missing name is a null reference, which is turned into the word "null" on both sides
        // so that the two can be compared as text.
        EXPECT_EQ(name ? name->ToUtf8() : "null", r.name ? r.name : "null");
        EXPECT_EQ(System::Enum::IsDefined(order, r.value), r.name != nullptr);
    }
    EXPECT_TRUE(System::Enum::IsDefined(order, Str("Last")));
    EXPECT_FALSE(System::Enum::IsDefined(order, Str("last"))) << "names match exactly";
    EXPECT_EQ(System::Enum::ToObject(order, 1)->ToString()->ToUtf8(), "A");
    // HasFlag needs every bit of its argument: 3 & 1 is 1, so B has A, but 1 & 3 is 1 and not 3,
    // so A does not have B.
    EXPECT_TRUE(Cast<System::Enum>(Box(Order::B))->HasFlag(Cast<System::Enum>(Box(Order::A))));
    EXPECT_FALSE(Cast<System::Enum>(Box(Order::A))->HasFlag(Cast<System::Enum>(Box(Order::B))));
    EXPECT_EQ(Raised([&] { System::Enum::GetName(order, Box(1.5f)); }), "ArgumentException");
    EXPECT_EQ(Raised([&] { System::Enum::GetNames(TypeObjectOf<int32_t>()); }), "ArgumentException");
    // Both operands must be of the same enum type; a value of another enum is an argument error,
    // whatever its number.
    EXPECT_EQ(Raised([&] { Cast<System::Enum>(Box(Order::A))->HasFlag(Cast<System::Enum>(Box(TestGame::Mood::Calm))); }), "ArgumentException");
}
} // namespace

namespace
{
class Settings : public Object
{
    MR_CLASS(Settings, Object)
    static inline int32_t s_Volume;
    // Counts the runs of cctor, so the test can tell that it ran once and not before it was
    // needed.
    static inline int32_t s_Runs;
    static void cctor()
    {
        ++s_Runs;
        s_Volume = 7;
    }
    static int32_t Volume()
    {
        // Runs the class's cctor if that has not yet happened. Without this line the first call
        // would return the zero that s_Volume starts with, not 7.
        MR_STATICS();
        return s_Volume;
    }
};

class Broken : public Object
{
    MR_CLASS(Broken, Object)
    static void cctor() { ThrowInvalidOperation("no settings file"); }
    static int32_t Get()
    {
        // The initializer throws here, so the return below is not reached and callers get the
        // exception.
        MR_STATICS();
        return 1;
    }
};
} // namespace

MR_DESCRIBE(Settings, "TestGame.dll", "TestGame")
{
    MR_CCTOR();
}

MR_DESCRIBE(Broken, "TestGame.dll", "TestGame")
{
    MR_CCTOR();
}

namespace
{
TEST(ManagedStaticConstructorTest, StaticMembersRunItBeforeFirstUse)
{
    // A type initialiser runs once per process: a repeated run of this test finds it already run.
    static bool firstRun = true;
    // Reading the counter directly does not trigger the initializer, since only Volume contains
    // MR_STATICS; this has to come before the first call to Volume.
    EXPECT_EQ(Settings::s_Runs, firstRun ? 0 : 1) << "nothing ran it before its first use";
    firstRun = false;
    EXPECT_EQ(Settings::Volume(), 7);
    EXPECT_EQ(Settings::Volume(), 7);
    EXPECT_EQ(Settings::s_Runs, 1);
    // The InvalidOperationException thrown in cctor reaches the caller as a
    // TypeInitializationException, and the second call raises the same type again.
    EXPECT_EQ(Raised([] { Broken::Get(); }), "TypeInitializationException");
    EXPECT_EQ(Raised([] { Broken::Get(); }), "TypeInitializationException") << "a failed initializer stays failed";
}
} // namespace
