/*
 * Describes the test classes to the runtime: their fields, methods, constructors, attributes and
 * interfaces. Reflection and the metadata file work from these descriptions and not from the C++
 * declarations, so a member changed in TestClasses.h has to be changed here as well. The metadata
 * tests compare some of the resulting lines literally.
 */
#include "Host/ManagedRuntime/Tests/TestClasses.h"

MR_DESCRIBE_VALUE_TYPE(TestGame::Point, "TestGame.dll", "TestGame")
{
    MR_FIELD(x);
    MR_FIELD(y);
    MR_METHOD(Sum);
}

MR_DESCRIBE_VALUE_TYPE(TestGame::Mood, "TestGame.dll", "TestGame")
{
    // Names and values repeat the C++ enum by hand and have to stay equal to it.
    b.EnumValues({{"Calm", 0}, {"Angry", 2}, {"Sleepy", 5}});
}

namespace TestGame
{
MR_DESCRIBE(MarkerAttribute, "TestGame.dll", "TestGame")
{
    MR_FIELD(level);
    MR_CTOR();
}

MR_DESCRIBE(LocalMarkerAttribute, "TestGame.dll", "TestGame")
{
    b.Attr<System::AttributeUsageAttribute>([](System::AttributeUsageAttribute* a) {
        // The constructor runs before the field is set, as with a named argument on a managed
        // attribute.
        a->ctor(System::AttributeTargets::All);
        a->m_inherited = false;
    });
}

MR_DESCRIBE(IGreeter, "TestGame.dll", "TestGame")
{
    b.template Method<&Self::Greet>("Greet", mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}

MR_DESCRIBE(Creature, "TestGame.dll", "TestGame")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Attr<MarkerAttribute>([](MarkerAttribute* a) { a->level = 3; });
    b.Attr<LocalMarkerAttribute>();
    MR_FIELD(health);
    // Private only in the description; the C++ member is declared like its neighbours.
    MR_FIELD(title, mr::kFieldPrivate).Attr<MarkerAttribute>();
    MR_FIELD(position);
    MR_FIELD(friendOf, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_STATIC_FIELD(s_Created);
    MR_STATIC_FIELD(s_Champion);
    MR_CTOR();
    MR_CTOR_OVERLOAD(int32_t);
    // Speed is introduced as virtual here, while Dragon describes its override with MR_METHOD.
    // Nest and Hatchling do the same with Size.
    MR_VIRTUAL(Speed);
    MR_METHOD(Add);
    MR_METHOD(Hurt);
    MR_METHOD(Rename);
    MR_METHOD(Twice);
    MR_METHOD(Swap);
    MR_METHOD(Touch);
}

MR_DESCRIBE(Dragon, "TestGame.dll", "TestGame")
{
    b.Implements<IGreeter>();
    MR_FIELD(wingspan);
    // Dragon declares no ctor of its own and inherits Creature's, so a new Dragon also starts with
    // health 10 and adds to s_Created.
    MR_CTOR();
    MR_METHOD(Speed);
    MR_METHOD(Greet);
}

MR_DESCRIBE_NESTED(Dragon::Egg, Dragon)
{
    MR_FIELD(warmth);
}

MR_DESCRIBE_NESTED(Dragon::Egg::Shell, Dragon::Egg)
{
}

MR_DESCRIBE(NoDefault, "TestGame.dll", "TestGame")
{
    MR_FIELD(value);
    MR_CTOR_OVERLOAD(int32_t);
}

MR_DESCRIBE(Late, "TestGame.dll", "TestGame")
{
    // s_InitCount is left out, so it is visible to C++ tests but not described as a field.
    MR_STATIC_FIELD(s_Value);
    MR_CCTOR();
}

MR_DESCRIBE(Native, "TestGame.dll", "TestGame")
{
    MR_FIELD(factor);
    MR_METHOD(Scale);
    MR_METHOD(Version);
    MR_METHOD(Missing);
}

MR_DESCRIBE(Thrower, "TestGame.dll", "TestGame")
{
    MR_CTOR();
    MR_METHOD(Outer);
    MR_METHOD(Inner);
    MR_METHOD(Wrapped);
}

MR_DESCRIBE(Finalizable, "TestGame.dll", "TestGame")
{
    MR_CTOR();
}

MR_DESCRIBE(Nest, "TestGame.dll", "TestGame")
{
    MR_FIELD(firstborn);
    MR_FIELD(label);
    MR_CTOR();
    MR_VIRTUAL(Size);
}

MR_DESCRIBE(Hatchling, "TestGame.dll", "TestGame")
{
    MR_FIELD(call);
    MR_CTOR();
    MR_METHOD(Size);
}
} // namespace TestGame
