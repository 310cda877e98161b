#pragma once
// The root of every managed class and the macros a managed class declares itself with.
//
// Object header (16 bytes): the C++ vtable pointer, then the class descriptor. Managed virtual methods are
// C++ virtual functions, so the header is exactly what the compiler lays down for a polymorphic class with
// one pointer member; instance fields follow from byte 16. Monitors live in a side table (few objects are
// ever locked).
//
// Rules for managed classes:
// - No user-provided C++ constructor and no default member initialisers: the C++ constructor only lays
//   down the vtable; the managed constructor is the method `ctor`, run by mr::New.
// - A C++ destructor is the managed finalizer (it runs on the finalizer thread once the object is
//   unreachable); classes without one are never finalized.
// - Managed references are held in fields as Ref<T>; engine (labelled) memory is not scanned, so native
//   records keep managed objects only through GC handles.
#include <cstdint>

#include "Host/ManagedRuntime/Raise.h"
#include "Host/ManagedRuntime/Ref.h"

namespace mr
{
struct Class;
struct Method;
struct Field;
template<class T>
class ClassBuilder;
template<class T>
struct ClassOf;
// ClassOf<T>::Get(), usable before ClassOf is complete (defined in Describe.h).
template<class T>
Class* StaticClassOf();

// Base of every managed interface: an abstract C++ class whose pure virtual functions are the interface
// methods. A Ref to an interface points at that interface's part of the object (ToObject finds the start).
class Interface
{
};
} // namespace mr

namespace System
{
using mr::Ref;
class String;
class Type;

class Object
{
public:
    typedef Object Self;
    static mr::Class* StaticClass();
    static void Describe(mr::ClassBuilder<Object>& b);
    static void DescribeMembers(mr::ClassBuilder<Object>& b);

    virtual Ref<String> ToString();
    virtual bool Equals(Ref<Object> other);
    virtual int32_t GetHashCode();

    void ctor() {}
    Ref<Type> GetType();
    // A shallow copy: same class, same field values (references shared). The copy's finalizer runs too.
    Ref<Object> MemberwiseClone();
    static bool ReferenceEquals(Ref<Object> a, Ref<Object> b) { return a.Get() == b.Get(); }
    mr::Class* GetClass() const { return klass; }

    mr::Class* klass;
};
static_assert(sizeof(Object) == 16, "the object header is 16 bytes");
} // namespace System

// Declares the managed-class plumbing; goes first in the class body. Base is the managed base class.
#define MR_CLASS(Type, Base) \
public: \
    typedef Type Self; \
    typedef Base Super; \
    static mr::Class* StaticClass() { return mr::StaticClassOf<Type>(); } \
    static void Describe(mr::ClassBuilder<Type>& b); \
    static void DescribeMembers(mr::ClassBuilder<Type>& b);

// Same for an interface; Base is mr::Interface or the interface it extends.
#define MR_INTERFACE(Type, Base) MR_CLASS(Type, Base)

// Asserts an offset the native side relies on (managed classes are not standard-layout, so offsetof warns).
#define MR_ASSERT_OFFSET(Type, field, offset) \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
    static_assert(offsetof(Type, field) == (offset), #Type "::" #field " must sit at " #offset); \
    _Pragma("GCC diagnostic pop")
