/*
 * Compares the class descriptors returned by ClassOf and FindClass with the C++ test types they
 * describe: layout, names, fields, methods, virtual slots, attributes, constructors and enums.
 * Several tests also read raw object memory or call through Invoke, so offsets and slots are held
 * against real objects and not only against other descriptor data. Descriptors are compared by
 * address, which relies on one Class per type however it is reached. Descriptors, type
 * initialisers and attribute instances outlive a single test, so a test cannot count on being the
 * first to touch a type.
 */
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using namespace TestGame;

namespace
{
TEST(ManagedLayoutTest, NativeCodeFindsEveryStatedOffset)
{
    Ref<String> s = Str("abc");
    const char* base = reinterpret_cast<const char*>(s.Get());
    // The length sits right after a 16-byte header and the UTF-16 units start at 20. With three
    // characters the closing zero is at 20 + 3 * 2 = 26.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(base + 16), 3);
    EXPECT_EQ(*reinterpret_cast<const char16_t*>(base + 20), u'a');
    EXPECT_EQ(*reinterpret_cast<const char16_t*>(base + 26), 0) << "the characters end with a zero unit";

    Ref<System::Array<int32_t>> a = NewArray<int32_t>({7, 8});
    // Array elements begin at 32, so the second int32 is at 32 + 1 * 4 = 36.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(a.Get()) + 36), 8);
    EXPECT_EQ(ClassOf<System::Array<int32_t>>::Get()->GetElementSize(), 4);

    Ref<Object> boxed = Box(Point{3, 4});
    // A boxed value follows the 16-byte object header: x is at 16 and y at 20.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(boxed.Get()) + 20), 4);
    EXPECT_EQ(boxed->klass, ClassOf<Point>::Get());

    Ref<Creature> c = New<Creature>();
    EXPECT_EQ(reinterpret_cast<const char*>(&c->health) - reinterpret_cast<const char*>(c.Get()), 16);
    EXPECT_EQ(ClassOf<Creature>::Get()->FindField("health")->offset, 16);
    EXPECT_EQ(ClassOf<Point>::Get()->FindField("y")->offset, 20) << "value-type fields count from the boxed start";
    // The class pointer is the second word of the object, at byte 8. Native code that reads it
    // there gets the same pointer as boxed->klass.
    EXPECT_EQ(*reinterpret_cast<Class* const*>(reinterpret_cast<const char*>(c.Get()) + 8), ClassOf<Creature>::Get());
}

TEST(ManagedClassTest, ClassesAreFoundByImageNamespaceAndNestedName)
{
    Class* creature = FindClass("TestGame.dll", "TestGame", "Creature");
    ASSERT_EQ(creature, ClassOf<Creature>::Get());
    EXPECT_EQ(FindClass("TestGame", "TestGame", "Creature"), creature) << "an image answers to its name without .dll";
    EXPECT_EQ(FindClass("TestGame.dll", "", "Creature"), nullptr);
    // Namespace and name are matched apart, not as one joined text.
    EXPECT_EQ(FindClass("TestGame.dll", "", "TestGame.Creature"), nullptr);
    EXPECT_EQ(FindClass("TestGame.dll", "TestGame.Creature", ""), nullptr);
    // This split and the right one both give TestGameCreature when joined without a separator, so
    // a lookup keyed on such text would wrongly find the class here.
    EXPECT_EQ(FindClass("TestGame.dll", "TestGam", "eCreature"), nullptr);
    EXPECT_EQ(FindClass("mscorlib.dll", "System", "String"), ClassOf<String>::Get());
    EXPECT_EQ(GetCorlibImage()->name, "mscorlib.dll");
    // A missing namespace or name finds nothing (a name that matched read through the missing one).
    EXPECT_EQ(GetCorlibImage()->FindClass(nullptr, "String"), nullptr);
    EXPECT_EQ(GetCorlibImage()->FindClass("System", nullptr), nullptr);

    Class* dragon = ClassOf<Dragon>::Get();
    // Nested classes are looked up one level at a time, and the full name joins the levels with a
    // slash. The chained call needs Egg to be found, as a null result there would be dereferenced.
    Class* shell = dragon->FindNestedClass("Egg")->FindNestedClass("Shell");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell, ClassOf<Dragon::Egg::Shell>::Get());
    EXPECT_EQ(shell->GetFullName(), "TestGame.Dragon/Egg/Shell");
    EXPECT_EQ(FindClass("TestGame.dll", "TestGame", "Egg"), nullptr) << "nested classes are not top-level";
}

TEST(ManagedClassTest, KindsFlagsSizesAndRelations)
{
    Class* creature = ClassOf<Creature>::Get();
    Class* dragon = ClassOf<Dragon>::Get();
    Class* greeter = ClassOf<IGreeter>::Get();
    Class* point = ClassOf<Point>::Get();
    Class* mood = ClassOf<Mood>::Get();

    EXPECT_EQ(dragon->parent, creature);
    EXPECT_EQ(creature->parent, ClassOf<Object>::Get());
    EXPECT_TRUE(creature->typeAttributes & kTypeAttrSerializable);
    EXPECT_TRUE(greeter->IsInterface() && greeter->IsAbstract());
    // IsSubclassOf accepts an implemented interface and the class itself. HasParent, checked next
    // with the same interface, does not count interfaces.
    EXPECT_TRUE(dragon->IsSubclassOf(greeter) && dragon->IsSubclassOf(creature) && dragon->IsSubclassOf(dragon));
    EXPECT_FALSE(dragon->HasParent(greeter));
    EXPECT_FALSE(creature->IsSubclassOf(greeter));
    EXPECT_TRUE(point->IsValueType() && !point->IsEnum());
    // valueSize is the bare value, two int32 fields making 8 bytes. instanceSize is the boxed
    // form, 16 bytes of header more, hence 24.
    EXPECT_EQ(point->valueSize, 8);
    EXPECT_EQ(point->instanceSize, 24);
    EXPECT_EQ(point->parent, ClassOf<System::ValueType>::Get());
    EXPECT_TRUE(mood->IsEnum());
    // elementClass has two uses: the underlying type for an enum and the element type for an
    // array.
    EXPECT_EQ(mood->elementClass, ClassOf<int32_t>::Get());
    EXPECT_STREQ(mood->GetEnumName(5), "Sleepy");
    // A number that no enumerator has gives null here, not its digits. Turning it into digits is
    // left to ToString.
    EXPECT_EQ(mood->GetEnumName(1), nullptr);
    EXPECT_EQ(creature->instanceSize, static_cast<int32_t>(sizeof(Creature)));
    EXPECT_EQ(ClassOf<System::Array<Creature>>::Get()->elementClass, creature);
    // An array of a reference type holds pointers, so its element size is 8 whatever the size of a
    // Creature.
    EXPECT_EQ(ClassOf<System::Array<Creature>>::Get()->GetElementSize(), 8);
    EXPECT_EQ(creature->arrayClass(), ClassOf<System::Array<Creature>>::Get());
}

TEST(ManagedClassTest, FieldsInDeclarationOrderWithTypesFlagsAndReferenceMap)
{
    Class* c = ClassOf<Creature>::Get();
    // One row per field, in declaration order, statics included. Flags are compared as a whole, so
    // a stray extra flag fails as surely as a missing one.
    struct Expected
    {
        const char* name;
        uint8_t typeCode;
        uint16_t flags;
        Class* type;
    } expected[] = {
        {"health", kTypeI4, kFieldPublic, ClassOf<int32_t>::Get()},
        {"title", kTypeString, kFieldPrivate, ClassOf<String>::Get()},
        {"position", kTypeValueType, kFieldPublic, ClassOf<Point>::Get()},
        {"friendOf", kTypeClass, kFieldPublic | kFieldNotSerialized, c},
        {"s_Created", kTypeI4, kFieldPublic | kFieldStatic, ClassOf<int32_t>::Get()},
        {"s_Champion", kTypeClass, kFieldPublic | kFieldStatic, c},
    };
    // This has to be an ASSERT: the loop below indexes c->fields by the table's length and would
    // run past the end if fields were missing.
    ASSERT_EQ(c->fields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        const Field& f = c->fields[i];
        EXPECT_EQ(f.name, expected[i].name);
        EXPECT_EQ(f.typeCode, expected[i].typeCode) << f.name;
        EXPECT_EQ(f.flags, expected[i].flags) << f.name;
        EXPECT_EQ(f.typeClass, expected[i].type) << f.name;
        EXPECT_EQ(f.declaringClass, c);
    }
    // A static field lives outside the object, so its descriptor holds the address of the C++
    // static itself. Index 4 is s_Created in the table above.
    EXPECT_EQ(c->fields[4].staticAddress, &Creature::s_Created);
    EXPECT_TRUE(c->fields[1].HasAttribute(ClassOf<MarkerAttribute>::Get()));
    EXPECT_FALSE(c->fields[0].HasAttribute(ClassOf<MarkerAttribute>::Get()));
    std::vector<int32_t> refs = c->referenceOffsets;
    // Only title and friendOf are references stored in the object: health and position hold plain
    // integers, and s_Champion is static. An offset missing from this map would be a reference
    // that a walk over the map never visits.
    std::vector<int32_t> want = {c->fields[1].offset, c->fields[3].offset};
    EXPECT_EQ(refs, want);
    // The pointers are compared, so Dragon must hand out its base's own Field and not a copy.
    EXPECT_EQ(ClassOf<Dragon>::Get()->FindField("health"), &c->fields[0]) << "inherited fields are found";
}

TEST(ManagedClassTest, MethodsAreFoundAndInvokedThroughBoxedArguments)
{
    Class* c = ClassOf<Creature>::Get();
    const Method* add = c->FindMethod("Add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->GetParameterCount(), 2);
    EXPECT_EQ(add->parameters[0].typeClass, ClassOf<int32_t>::Get());
    EXPECT_EQ(add->returnType, ClassOf<int32_t>::Get());
    EXPECT_TRUE(add->IsInstance());
    EXPECT_EQ(add->GetFullSignatureName(), "TestGame.Creature::Add(System.Int32,System.Int32)");
    // The second argument narrows the search by parameter count. Add takes two parameters, so
    // asking for one finds nothing.
    EXPECT_EQ(c->FindMethod("Add", 1), nullptr);

    Ref<Creature> creature = New<Creature>(5);
    int32_t a = 2, b = 3;
    // A value-type argument is passed as the address of the value.
    void* args[] = {&a, &b};
    Exception* exception = nullptr;
    Object* result = Invoke(add, creature.Get(), args, &exception);
    ASSERT_EQ(exception, nullptr);
    // The result is 2 + 3 plus the 5 given to New, which shows that the instance reached the
    // method along with the arguments.
    EXPECT_EQ(Unbox<int32_t>(result), 10);

    const Method* swap = c->FindMethod("Swap");
    EXPECT_TRUE(swap->IsStatic());
    EXPECT_TRUE(swap->parameters[0].byRef && swap->parameters[1].byRef);
    EXPECT_EQ(swap->GetFullSignatureName(), "TestGame.Creature::Swap(System.Int32&,System.String&)");
    Ref<String> cell;
    int32_t value = 4;
    // By-reference arguments are passed as the address of the caller's variable. For a string that
    // is the address of the Ref, so the method can store a new string in it.
    void* swapArgs[] = {&value, &cell};
    Invoke(swap, nullptr, swapArgs, &exception);
    EXPECT_EQ(value, -4);
    EXPECT_EQ(cell->ToUtf8(), "swapped");

    const Method* rename = c->FindMethod("Rename");
    // A reference argument is the object pointer itself, with no further address taken, unlike the
    // integers passed to Add.
    void* renameArgs[] = {Str("Brave").Get()};
    Invoke(rename, creature.Get(), renameArgs, &exception);
    EXPECT_EQ(creature->title->ToUtf8(), "Brave");

    const Method* sum = ClassOf<Point>::Get()->FindMethod("Sum");
    Point p{4, 5};
    EXPECT_EQ(Unbox<int32_t>(Invoke(sum, &p, nullptr, &exception)), 9) << "a value type's method runs on the value's address";
}

TEST(ManagedClassTest, ASubclassBuiltBeforeItsBaseIsFinishedStillInheritsSlotsAndReferences)
{
    // Building Nest resolves its field types, and so builds Hatchling while Nest is still incomplete.
    Class* nest = ClassOf<Nest>::Get();
    Class* hatchling = ClassOf<Hatchling>::Get();
    const Method* size = nest->FindMethod("Size");
    const Method* override = hatchling->FindMethod("Size");
    // The slot must be valid before the comparisons mean anything, since two methods that both
    // lack a slot could compare equal.
    ASSERT_GE(size->slot, 0);
    EXPECT_EQ(override->slot, size->slot);
    EXPECT_TRUE(override->flags & kMethodVirtual);
    EXPECT_EQ(hatchling->GetVirtualMethod(size), override);
    EXPECT_EQ(hatchling->vtable.size(), nest->vtable.size());

    Ref<Hatchling> h = New<Hatchling>();
    Exception* exception = nullptr;
    // Invoke is given the base's Size, so it has to pick the override from the class of the
    // object.
    EXPECT_EQ(Unbox<int32_t>(Invoke(size, h.Get(), nullptr, &exception)), 2);

    // The base's offsets come first and the subclass's own follow. Vector equality makes that
    // order part of the check.
    std::vector<int32_t> expected = {nest->FindField("firstborn")->offset, nest->FindField("label")->offset,
        hatchling->FindField("call")->offset};
    EXPECT_EQ(hatchling->referenceOffsets, expected) << "the base's references are walked in a subclass too";
}

TEST(ManagedClassTest, VirtualSlotsOverridesAndInterfaceDispatch)
{
    Class* creature = ClassOf<Creature>::Get();
    Class* dragon = ClassOf<Dragon>::Get();
    const Method* speed = creature->FindMethod("Speed");
    ASSERT_GE(speed->slot, 0);
    // GetVirtualMethod takes the slot from the base's method and reads it in the class it is
    // called on, so Dragon gives its override while Creature, below, gives back the method it was
    // asked about.
    const Method* dragonSpeed = dragon->GetVirtualMethod(speed);
    EXPECT_EQ(dragonSpeed->klass, dragon);
    EXPECT_EQ(dragonSpeed->slot, speed->slot);
    EXPECT_EQ(creature->GetVirtualMethod(speed), speed);
    EXPECT_EQ(dragon->vtable.size(), creature->vtable.size()) << "an override takes its base's slot";

    Ref<Dragon> d = New<Dragon>();
    Exception* exception = nullptr;
    EXPECT_EQ(Unbox<int32_t>(Invoke(speed, d.Get(), nullptr, &exception)), 7) << "a base method invokes the override";

    const Method* greet = ClassOf<IGreeter>::Get()->FindMethod("Greet");
    // A method of an interface resolves through the same call and yields the implementing class's
    // method.
    EXPECT_EQ(dragon->GetVirtualMethod(greet)->klass, dragon);
    void* args[] = {Str("knight").Get()};
    // The target is the start of the Dragon and not its interface pointer, even though the method
    // belongs to the interface.
    Object* result = Invoke(greet, d.Get(), args, &exception);
    ASSERT_EQ(exception, nullptr);
    EXPECT_EQ(static_cast<String*>(result)->ToUtf8(), "Roar, knight");

    Ref<IGreeter> asGreeter = As<IGreeter>(Ref<Object>(d));
    ASSERT_TRUE(asGreeter);
    // The casts to void* matter: comparing the typed pointers would let the compiler convert
    // Dragon* to IGreeter* first, and the two would then be equal.
    EXPECT_NE(static_cast<void*>(asGreeter.Get()), static_cast<void*>(d.Get())) << "an interface reference points inside";
    EXPECT_EQ(ObjectOf(asGreeter), d.Get());
    // The descriptor's interface offset must equal the distance the C++ compiler uses, or going
    // between an object and its interface reference would land on the wrong address.
    EXPECT_EQ(ClassOf<Dragon>::Get()->GetInterfaceOffset(ClassOf<IGreeter>::Get()),
        reinterpret_cast<char*>(asGreeter.Get()) - reinterpret_cast<char*>(d.Get()));
    EXPECT_FALSE(As<IGreeter>(Ref<Object>(New<Creature>())));

    // Casts of interleaved objects of other types, once the answers are kept, still answer per type.
    const Ref<Object> others[] = {New<Creature>(), New<Nest>(), New<Hatchling>(), Str("no greeter")};
    // Each failing cast sits next to a succeeding one, and later rounds repeat them, so an answer
    // kept for one class but given to another shows up. As reports failure with null, Cast by
    // throwing.
    for (int round = 0; round < 3; ++round)
        for (const Ref<Object>& other : others)
        {
            EXPECT_FALSE(As<IGreeter>(other));
            EXPECT_EQ(Cast<IGreeter>(Ref<Object>(d)).Get(), asGreeter.Get());
            EXPECT_THROW(Cast<IGreeter>(other), ManagedException);
        }
}

TEST(ManagedClassTest, CustomAttributesWithAndWithoutInheritance)
{
    Class* marker = ClassOf<MarkerAttribute>::Get();
    Class* local = ClassOf<LocalMarkerAttribute>::Get();
    Class* creature = ClassOf<Creature>::Get();
    Class* dragon = ClassOf<Dragon>::Get();
    EXPECT_TRUE(creature->HasAttribute(marker));
    EXPECT_TRUE(dragon->HasAttribute(marker, true));
    // Dragon does not carry the marker itself. It is found only when the search goes on to
    // Creature.
    EXPECT_FALSE(dragon->HasAttribute(marker, false));
    EXPECT_TRUE(creature->HasAttribute(local));
    EXPECT_FALSE(dragon->HasAttribute(local, true)) << "an attribute whose usage says not inherited";
    EXPECT_TRUE(dragon->HasAttribute(ClassOf<System::Attribute>::Get())) << "derived attribute classes match";
    auto* instance = static_cast<MarkerAttribute*>(dragon->GetAttribute(marker));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->level, 3);
    // Dragon inherits the attribute from Creature, so asking either class returns the same object.
    EXPECT_EQ(creature->GetAttribute(marker), instance) << "one instance per attribute";
}

TEST(ManagedClassTest, CreatingInstancesWithAndWithoutTheirConstructor)
{
    Class* c = ClassOf<Creature>::Get();
    Object* raw = NewObject(c);
    EXPECT_EQ(static_cast<Creature*>(raw)->health, 0) << "no constructor: fields zeroed";
    Exception* exception = nullptr;
    EXPECT_TRUE(RunDefaultConstructor(raw, &exception));
    // Only the constructor sets health to 10, so the zero seen above proves that NewObject did not
    // run it.
    EXPECT_EQ(static_cast<Creature*>(raw)->health, 10);
    EXPECT_EQ(New<Creature>(3)->health, 3);

    EXPECT_EQ(FindDefaultConstructor(ClassOf<NoDefault>::Get()), nullptr);
    // A class without a default constructor is reported by a false result here, whereas
    // CreateInstance below raises an exception for it.
    EXPECT_FALSE(RunDefaultConstructor(NewObject(ClassOf<NoDefault>::Get()), &exception));
    // EXPECT_THROW would only show that some ManagedException came. The managed type has to be
    // read from the caught exception through As.
    try
    {
        System::Activator::CreateInstance(TypeObjectOf<NoDefault>());
        ADD_FAILURE() << "no exception";
    }
    catch (const ManagedException& e)
    {
        EXPECT_NE(e.As<System::MissingMethodException>(), nullptr);
    }
    EXPECT_TRUE(Is<Creature>(System::Activator::CreateInstance(TypeObjectOf<Dragon>())));
    EXPECT_THROW(NewObject(ClassOf<IGreeter>::Get()), ManagedException);
}

TEST(ManagedClassTest, StaticConstructorRunsOnceOnFirstUse)
{
    // A type initialiser runs once per process: a repeated run of this test finds it already run.
    static bool firstRun = true;
    // Reading the C++ statics directly does not trigger the initialiser, so the count is still 0
    // here on a first run. The first New raises it to 1 and the second leaves it there.
    EXPECT_EQ(Late::s_InitCount, firstRun ? 0 : 1);
    firstRun = false;
    New<Late>();
    New<Late>();
    EXPECT_EQ(Late::s_Value, 42);
    EXPECT_EQ(Late::s_InitCount, 1);
}

TEST(ManagedClassTest, EnumsBoxParseAndPrintTheirNames)
{
    Ref<Object> boxed = Box(Mood::Angry);
    EXPECT_EQ(boxed->ToString()->ToUtf8(), "Angry");
    // No enumerator has the value 3, so ToString falls back to the digits.
    EXPECT_EQ(Box(static_cast<Mood>(3))->ToString()->ToUtf8(), "3");
    EXPECT_EQ(Unbox<int32_t>(boxed), 2) << "an enum unboxes as its underlying type";
    // Spaces around the name are ignored, and the last argument makes the match ignore case.
    // Without it the lower-case name below is refused.
    Ref<Object> parsed = System::Enum::Parse(TypeObjectOf<Mood>(), Str(" sleepy "), true);
    EXPECT_EQ(Unbox<Mood>(parsed), Mood::Sleepy);
    EXPECT_THROW(System::Enum::Parse(TypeObjectOf<Mood>(), Str("sleepy"), false), ManagedException);
    // Unboxing checks the type and not only the size: a float is as wide as the enum's int32 and
    // is still refused.
    EXPECT_THROW(Unbox<float>(boxed), ManagedException);
}
} // namespace
