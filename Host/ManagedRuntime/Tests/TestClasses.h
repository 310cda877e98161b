/*
 * Declares small managed classes that between them cover value types, attributes, an interface,
 * inheritance, nesting, static initialisation, finalizers, internal calls and stack traces. Their
 * descriptions are in TestClasses.cpp, and a member has to agree in both places. Several classes
 * keep static counters that persist across the tests of a process. Raised, at the end, turns a
 * managed exception into its class name for easy comparison.
 */
#pragma once
// Managed classes the runtime's tests describe and run.
#include <atomic>
#include <functional>
#include <string>

#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace TestGame
{
using mr::Ref;
using System::Object;
using System::String;

struct Point
{
    int32_t x;
    int32_t y;
    int32_t Sum() { return x + y; }
};

// The values have gaps, so a value cannot be mistaken for a position: Angry is second but has the
// value 2.
enum class Mood : int32_t
{
    Calm = 0,
    Angry = 2,
    Sleepy = 5,
};

class MarkerAttribute : public System::Attribute
{
    MR_CLASS(MarkerAttribute, System::Attribute)
    int32_t level;
};

class LocalMarkerAttribute : public System::Attribute
{
    MR_CLASS(LocalMarkerAttribute, System::Attribute)
};

class IGreeter : public mr::Interface
{
    MR_INTERFACE(IGreeter, mr::Interface)
    virtual Ref<String> Greet(Ref<String> name) = 0;
};

class Creature : public Object
{
    MR_CLASS(Creature, Object)
    int32_t health;
    Ref<String> title;
    Point position;
    Ref<Creature> friendOf;
    static inline int32_t s_Created;
    static inline Ref<Creature> s_Champion;

    void ctor()
    {
        Object::ctor();
        health = 10;
        // Counts constructions. The overload below goes through this one, so ctor(25) sets health
        // to 10, counts once, then sets 25.
        ++s_Created;
    }
    void ctor(int32_t startHealth)
    {
        ctor();
        health = startHealth;
    }
    virtual int32_t Speed() { return 1; }
    // Adding health makes the result depend on the receiver: Add(2, 3) on a new Creature gives 15.
    int32_t Add(int32_t a, int32_t b) { return a + b + health; }
    void Hurt(int32_t amount)
    {
        // Checked before health changes, so a refused call leaves the object as it was. Zero is
        // accepted.
        if (amount < 0)
            mr::ThrowArgument("Damage cannot be negative.");
        health -= amount;
    }
    void Rename(Ref<String> name) { title = name; }
    static int32_t Twice(int32_t v) { return v * 2; }
    static void Swap(int32_t& a, Ref<String>& s)
    {
        // Both arguments are written through their references: 5 becomes -5 and the caller's
        // string is replaced.
        a = -a;
        s = mr::Str("swapped");
    }
    int32_t Touch() { return friendOf->health; }
};

// IGreeter is a second base, so converting a Dragon to it can change the pointer's address.
class Dragon : public Creature, public IGreeter
{
    MR_CLASS(Dragon, Creature)
    float wingspan;
    int32_t Speed() override { return 7; }
    // Concat treats null as empty, so a null name gives "Roar, ".
    Ref<String> Greet(Ref<String> name) override { return String::Concat(mr::Str("Roar, "), name); }
    class Egg : public Object
    {
        MR_CLASS(Egg, Object)
        int32_t warmth;
        class Shell : public Object
        {
            MR_CLASS(Shell, Object)
        };
    };
};

class NoDefault : public Object
{
    MR_CLASS(NoDefault, Object)
    int32_t value;
    void ctor(int32_t v) { value = v; }
};

class Late : public Object
{
    MR_CLASS(Late, Object)
    static inline int32_t s_Value;
    static inline int32_t s_InitCount;
    static void cctor()
    {
        // s_Value is 0 until this runs, and the counter shows how many times it ran.
        s_Value = 42;
        ++s_InitCount;
    }
};

// Counts finalizer runs.
class Finalizable : public Object
{
    MR_CLASS(Finalizable, Object)
    static inline std::atomic<int32_t> s_Finalized{0};
    // The count is atomic, so it holds even when destructors run on another thread than the one
    // reading it.
    ~Finalizable() { s_Finalized.fetch_add(1); }
};
// Methods whose bodies are internal calls.
class Native : public Object
{
    MR_CLASS(Native, Object)
    int32_t factor;
    // An instance method passes its receiver first; the static Version passes none.
    int32_t Scale(int32_t v) { MR_INTERNAL_CALL(Scale, this, v); }
    static int32_t Version() { MR_INTERNAL_CALL(Version); }
    void Missing(Point& p) { MR_INTERNAL_CALL(Missing, this, p); }
};

// A chain of managed calls for stack traces.
class Thrower : public Object
{
    MR_CLASS(Thrower, Object)
    void Outer(int32_t depth)
    {
        MR_FRAME();
        Inner(depth);
    }
    void Inner(int32_t depth)
    {
        MR_FRAME();
        // Only a positive depth throws; Outer(0) returns normally.
        if (depth > 0)
            mr::Throw<System::InvalidOperationException>("deep trouble");
    }
    void Wrapped()
    {
        try
        {
            Outer(1);
        }
        catch (const mr::ManagedException& e)
        {
            // The caught exception becomes the inner exception of the new one, so both can be
            // examined afterwards.
            Ref<System::Exception> wrapper = mr::New<System::Exception>(mr::Str("wrapped"), Ref<System::Exception>(e.Get()));
            mr::Raise(wrapper.Get());
        }
    }
};

// A base whose first field names its own subclass, so the subclass is built before the base is finished.
class Hatchling;
class Nest : public Object
{
    // Ref<Hatchling> has to work from the forward declaration, since Hatchling cannot be complete
    // before its base.
    MR_CLASS(Nest, Object)
    Ref<Hatchling> firstborn;
    Ref<String> label;
    virtual int32_t Size() { return 1; }
};
class Hatchling : public Nest
{
    MR_CLASS(Hatchling, Nest)
    Ref<String> call;
    int32_t Size() override { return 2; }
};
} // namespace TestGame

// The class of the managed exception run() raises, or "" when it returns.
inline std::string Raised(const std::function<void()>& run)
{
    // Only managed exceptions are caught; any other C++ exception passes through to the test.
    try
    {
        run();
    }
    catch (const mr::ManagedException& e)
    {
        return e.GetClass()->name;
    }
    return "";
}

// Value types have no MR_CLASS line inside them, so they are declared here, at global scope and
// after their definitions.
MR_DECLARE_VALUE_TYPE(TestGame::Point)
MR_DECLARE_VALUE_TYPE(TestGame::Mood)
