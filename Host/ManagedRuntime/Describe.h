#pragma once
// Class descriptors declared next to the C++ class, with signatures deduced from member pointers.
//
//     // Player.h
//     class Player : public OrvixEngine::MonoBehaviour
//     {
//         MR_CLASS(Player, OrvixEngine::MonoBehaviour)
//         int32_t score;
//         Ref<String> title;
//         void ctor() { Super::ctor(); score = 3; }
//         void Update();
//     };
//     // Player.cpp
//     MR_DESCRIBE(Player, "Assembly-CSharp.dll", "")
//     {
//         b.Attributes(mr::kTypeAttrSerializable);
//         MR_FIELD(score).Attr<SerializeField>();
//         MR_FIELD(title, mr::kFieldPrivate);
//         MR_CTOR();
//         MR_METHOD(Update);
//     }
//
// A descriptor is built on first use (ClassOf<T>::Get()) and registered in its image; MR_DESCRIBE also
// lists the class for look-up by name. Field, parameter and attribute types are resolved after the
// class's own description, so classes may refer to each other freely.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Host/ManagedRuntime/Class.h"
#include "Host/ManagedRuntime/Heap.h"
#include "Host/ManagedRuntime/ValueType.h"

namespace System
{
template<class T>
class Array;
}

namespace mr
{
template<class T>
inline constexpr bool kIsManagedClass = std::is_base_of_v<System::Object, T>;
template<class T>
inline constexpr bool kIsInterface = std::is_base_of_v<Interface, T> && !std::is_base_of_v<System::Object, T>;
template<class T>
inline constexpr bool kIsReferenceType = kIsManagedClass<T> || kIsInterface<T>;

// How a value of managed type T is held: Ref<T> for classes and interfaces, T itself otherwise.
template<class T>
using ManagedValue = std::conditional_t<kIsReferenceType<T>, Ref<T>, T>;

template<class T>
struct IsRef : std::false_type
{
};
template<class T>
struct IsRef<Ref<T>> : std::true_type
{
};

// Tag standing for the open definition of a generic class template (List`1, Dictionary`2 ...).
template<template<class...> class G>
struct GenericDefinitionTag
{
};
template<class T>
struct IsGenericDefinitionTag : std::false_type
{
};
template<template<class...> class G>
struct IsGenericDefinitionTag<GenericDefinitionTag<G>> : std::true_type
{
};

// How a C++ type is described; managed classes describe themselves, others specialise this.
template<class T>
struct Describer
{
    static void Describe(ClassBuilder<T>& b) { T::Describe(b); }
};

template<template<class...> class G>
struct GenericDefinitionInfo;

template<template<class...> class G>
struct Describer<GenericDefinitionTag<G>>
{
    static void Describe(ClassBuilder<GenericDefinitionTag<G>>& b)
    {
        b.Name(GenericDefinitionInfo<G>::kImage, GenericDefinitionInfo<G>::kNamespace, GenericDefinitionInfo<G>::kName);
    }
};

// Built-in value types (described with the class library).
#define MR_DECLARE_DESCRIBER(Type) \
    template<> \
    struct Describer<Type> \
    { \
        typedef Type Self; \
        static void Describe(ClassBuilder<Type>& b); \
    };
MR_DECLARE_DESCRIBER(bool)
MR_DECLARE_DESCRIBER(char16_t)
MR_DECLARE_DESCRIBER(int8_t)
MR_DECLARE_DESCRIBER(uint8_t)
MR_DECLARE_DESCRIBER(int16_t)
MR_DECLARE_DESCRIBER(uint16_t)
MR_DECLARE_DESCRIBER(int32_t)
MR_DECLARE_DESCRIBER(uint32_t)
MR_DECLARE_DESCRIBER(int64_t)
MR_DECLARE_DESCRIBER(uint64_t)
MR_DECLARE_DESCRIBER(float)
MR_DECLARE_DESCRIBER(double)
MR_DECLARE_DESCRIBER(void*) // System.IntPtr

namespace detail
{
void LockDescriptors();
void UnlockDescriptors();
void InheritFrom(Class* klass, Class* parent);
void AddInterface(Class* klass, Class* interfaceClass, int32_t offset);
void SetName(Class* klass, const char* imageName, const char* nameSpace, const char* cppName);
void SetNested(Class* klass, Class* declaring, const char* cppName);
void SetGenericInstance(Class* klass, Class* definition, std::initializer_list<Class* (*)()> arguments);
void BeginClass();
void FinishClass(Class* klass, std::atomic<int32_t>* state);
// The type-independent steps of building a descriptor: describe fills a fresh class from its C++ type.
Class* BuildClass(unsigned char* storage, std::atomic<int32_t>* state, void (*describe)(Class*));
Field& AddField(Class* klass, const char* name, uint16_t flags, int32_t offset, void* address, Class* (*type)());
Method& AddMethod(Class* klass, const char* name, uint16_t flags, const MethodParameter* parameters, size_t count,
    MethodInvoker invoker, const void* key);
} // namespace detail

template<class T>
struct ClassOf
{
    static Class* Get()
    {
        if (s_State.load(std::memory_order_acquire) == 2)
            return reinterpret_cast<Class*>(s_Storage);
        return Build();
    }

private:
    static Class* Build();
    alignas(Class) static inline unsigned char s_Storage[sizeof(Class)];
    static inline std::atomic<int32_t> s_State{0};
};

template<class T>
Class* StaticClassOf()
{
    return ClassOf<T>::Get();
}

template<class T>
Class* ArrayClassOf(); // defined in Array.h
template<class T>
struct IsArrayInstance;

// The class of a field, parameter or result of C++ type F.
template<class F>
Class* TypeClassOf()
{
    typedef std::remove_cv_t<F> D;
    if constexpr (IsRef<D>::value)
        return ClassOf<typename D::Element>::Get();
    else if constexpr (std::is_pointer_v<D>)
        return ClassOf<void*>::Get();
    else
        return ClassOf<D>::Get();
}

// Lists a class for look-up by name: every listed descriptor is built before the first search.
struct ClassRegistration
{
    Class* (*get)();
    ClassRegistration* next;
    explicit ClassRegistration(Class* (*getter)());
};

// A kept answer of an interface cast: the offset from the object to its T part, or no match.
struct InterfaceCastAnswer
{
    const void* vtable;
    const void* target;
    std::ptrdiff_t delta;
    bool matches;
};
// The calling thread's small table of answers, shared by every interface type (one table, not one a
// type: threads made with small stacks keep their thread storage there).
InterfaceCastAnswer& InterfaceCastAnswerFor(const void* vtable, const void* target);

// The object as interface T, or null. A cross-cast's answer depends only on the object's dynamic type,
// which its vtable pointer names, so recent answers are kept: the cast itself compares type names.
template<class T>
T* InterfaceOf(System::Object* object)
{
    const void* vtable;
    std::memcpy(&vtable, static_cast<const void*>(object), sizeof(vtable));
    const void* target = &typeid(T);
    InterfaceCastAnswer& a = InterfaceCastAnswerFor(vtable, target);
    if (a.vtable == vtable && a.target == target)
        return a.matches ? reinterpret_cast<T*>(reinterpret_cast<char*>(object) + a.delta) : nullptr;
    T* p = dynamic_cast<T*>(object);
    a = InterfaceCastAnswer{vtable, target, p ? reinterpret_cast<char*>(p) - reinterpret_cast<char*>(object) : 0, p != nullptr};
    return p;
}

// Casts a managed reference to T, raising InvalidCastException when the object is not a T.
template<class T>
T* CastReference(System::Object* object)
{
    if (object == nullptr)
        return nullptr;
    if constexpr (std::is_same_v<T, System::Object>)
        return object;
    else if constexpr (kIsInterface<T>)
    {
        T* p = InterfaceOf<T>(object);
        if (p == nullptr)
            ThrowInvalidCast(object->klass, ClassOf<T>::Get());
        return p;
    }
    else
    {
        if (!object->klass->HasParent(ClassOf<T>::Get()))
            ThrowInvalidCast(object->klass, ClassOf<T>::Get());
        return static_cast<T*>(object);
    }
}

// The object a reference of static type T points into (interface references point inside).
template<class T>
System::Object* ObjectOf(T* reference)
{
    if constexpr (kIsInterface<T>)
        return reference ? static_cast<System::Object*>(dynamic_cast<void*>(reference)) : nullptr;
    else
        return reference;
}
template<class T>
System::Object* ObjectOf(const Ref<T>& reference) { return ObjectOf(reference.Get()); }

// ---- invokers
namespace detail
{
inline void* NotNullArgument(void* argument)
{
    if (argument == nullptr)
        ThrowArgumentNull("argument");
    return argument;
}

template<class P>
struct Argument
{
    typedef std::remove_cvref_t<P> D;
    static constexpr bool kByRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

    static decltype(auto) Get(void* argument)
    {
        if constexpr (IsRef<D>::value && !kByRef)
            return D(CastReference<typename D::Element>(static_cast<System::Object*>(argument)));
        else
            return *static_cast<D*>(NotNullArgument(argument));
    }
};

template<class R>
System::Object* Result(R&& value)
{
    typedef std::remove_cvref_t<R> D;
    if constexpr (IsRef<D>::value)
        return ObjectOf(value.Get());
    else
        return Box<D>(value).Get();
}

template<class C>
C* Instance(void* instance)
{
    if (instance == nullptr)
        ThrowNullReference();
    if constexpr (kIsReferenceType<C>)
        return CastReference<C>(static_cast<System::Object*>(instance));
    else
        return static_cast<C*>(instance);
}

template<class F>
struct Signature;

template<class R, class... P>
struct SignatureBase
{
    typedef R Return;
    static constexpr size_t kArity = sizeof...(P);
    // One more entry than parameters, so that a parameterless signature has a table too.
    static constexpr MethodParameter kParameters[sizeof...(P) + 1] = {
        MethodParameter{nullptr, Argument<P>::kByRef, &TypeClassOf<std::remove_cvref_t<P>>}..., MethodParameter{}};
    template<auto M, class Self, size_t... I>
    static System::Object* Call(Self* self, void** args, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>)
        {
            if constexpr (std::is_same_v<Self, void>)
                M(Argument<P>::Get(args[I])...);
            else
                (self->*M)(Argument<P>::Get(args[I])...);
            return nullptr;
        }
        else
        {
            if constexpr (std::is_same_v<Self, void>)
                return Result(M(Argument<P>::Get(args[I])...));
            else
                return Result((self->*M)(Argument<P>::Get(args[I])...));
        }
    }
};

template<class C, class R, class... P>
struct Signature<R (C::*)(P...)> : SignatureBase<R, P...>
{
    typedef C Owner;
    static constexpr bool kStatic = false;
};
template<class C, class R, class... P>
struct Signature<R (C::*)(P...) const> : SignatureBase<R, P...>
{
    typedef C Owner;
    static constexpr bool kStatic = false;
};
template<class C, class R, class... P>
struct Signature<R (C::*)(P...) noexcept> : SignatureBase<R, P...>
{
    typedef C Owner;
    static constexpr bool kStatic = false;
};
template<class C, class R, class... P>
struct Signature<R (C::*)(P...) const noexcept> : SignatureBase<R, P...>
{
    typedef C Owner;
    static constexpr bool kStatic = false;
};
template<class R, class... P>
struct Signature<R (*)(P...)> : SignatureBase<R, P...>
{
    typedef void Owner;
    static constexpr bool kStatic = true;
};
template<class R, class... P>
struct Signature<R (*)(P...) noexcept> : SignatureBase<R, P...>
{
    typedef void Owner;
    static constexpr bool kStatic = true;
};

// T is the class the method is described on (the member may belong to a C++ base of it).
template<auto M, class T>
System::Object* Invoke(const Method*, void* instance, void** args)
{
    typedef Signature<decltype(M)> S;
    if constexpr (S::kStatic)
        return S::template Call<M, void>(nullptr, args, std::make_index_sequence<S::kArity>{});
    else
        return S::template Call<M>(static_cast<typename S::Owner*>(Instance<T>(instance)), args,
            std::make_index_sequence<S::kArity>{});
}

template<auto M>
inline constexpr char kMemberKey = 0;

template<class T, class... P>
inline constexpr char kConstructorKey = 0;

template<class T, class... P, size_t... I>
void CallConstructor(T* self, void** args, std::index_sequence<I...>)
{
    self->ctor(Argument<P>::Get(args[I])...);
}

template<class T, class... P>
System::Object* InvokeConstructor(const Method*, void* instance, void** args)
{
    CallConstructor<T, P...>(Instance<T>(instance), args, std::index_sequence_for<P...>{});
    return nullptr;
}

template<class T>
void Destroy(void* object)
{
    static_cast<T*>(object)->T::~T();
}

// The per-class hooks of a descriptor, as plain function templates: a lambda would emit its call operator,
// its static invoker and its conversion for each class.
template<class T>
void Construct(void* memory)
{
    new (memory) T();
}
template<class T>
System::Object* InterfaceToObject(void* reference)
{
    return ObjectOf(static_cast<T*>(reference));
}
template<class T>
void* InterfaceFromObject(System::Object* object)
{
    return dynamic_cast<T*>(object);
}

template<class T, class I>
__attribute__((no_sanitize("vptr"))) int32_t OffsetOfBase()
{
    // Address arithmetic only: the probe is never read.
    alignas(T) static unsigned char probe[sizeof(T)];
    T* t = reinterpret_cast<T*>(probe);
    I* i = t;
    return static_cast<int32_t>(reinterpret_cast<unsigned char*>(i) - probe);
}
} // namespace detail

// Attribute lists of a class, field or method under description.
class AttributeTarget
{
public:
    AttributeTarget(Class* klass, std::vector<CustomAttribute>* list) : m_Class(klass), m_List(list) {}
    template<class A>
    AttributeTarget& Attr()
    {
        Add(&ClassOf<A>::Get, nullptr, nullptr);
        return *this;
    }
    // init sets the attribute's fields (a captureless lambda taking A*).
    template<class A, class Init>
    AttributeTarget& Attr(Init init)
    {
        void (*fn)(A*) = init;
        Add(&ClassOf<A>::Get, reinterpret_cast<void (*)()>(fn), &Apply<A>);
        return *this;
    }

private:
    template<class A>
    static void Apply(void (*init)(), System::Object* o) { reinterpret_cast<void (*)(A*)>(init)(static_cast<A*>(o)); }
    void Add(Class* (*get)(), void (*init)(), void (*apply)(void (*)(), System::Object*));
    Class* m_Class;
    std::vector<CustomAttribute>* m_List;
};

// What a class builder holds, apart from its type: the members that do not depend on it are compiled once.
class ClassBuilderBase
{
public:
    explicit ClassBuilderBase(Class* klass) : m_Class(klass) {}
    Class* GetClass() const { return m_Class; }

    ClassBuilderBase& Name(const char* imageName, const char* nameSpace, const char* cppName)
    {
        detail::SetName(m_Class, imageName, nameSpace, cppName);
        return *this;
    }
    ClassBuilderBase& NestedIn(Class* declaring, const char* cppName)
    {
        detail::SetNested(m_Class, declaring, cppName);
        return *this;
    }
    ClassBuilderBase& Attributes(uint32_t typeAttributes)
    {
        m_Class->typeAttributes |= typeAttributes;
        return *this;
    }
    // The field platform invocation names when it refuses the class (see Marshal.h).
    ClassBuilderBase& MarshalRefusedAt(const char* fieldName)
    {
        m_Class->marshalRefusedField = fieldName;
        return *this;
    }
    // A record's field of this class crosses as the class's one-pointer native form (see Marshal.h).
    ClassBuilderBase& CrossesAsNativeLink(System::Object* (*fromNativeLink)(void* link))
    {
        m_Class->fromNativeLink = fromNativeLink;
        return *this;
    }
    ClassBuilderBase& TypeCode(uint8_t code)
    {
        m_Class->typeCode = code;
        return *this;
    }
    ClassBuilderBase& Kind(uint32_t kind)
    {
        m_Class->kind |= kind;
        return *this;
    }
    ClassBuilderBase& EnumValues(std::initializer_list<EnumValue> values)
    {
        m_Class->enumValues.assign(values);
        return *this;
    }

protected:
    Class* m_Class;
};

// An aggregate over its base, so that no constructor is compiled per class: ClassBuilder<T> b{ClassBuilderBase(c)}.
template<class T>
class ClassBuilder : public ClassBuilderBase
{
public:
    template<template<class...> class G, class... Args>
    ClassBuilder& GenericInstanceOf()
    {
        detail::SetGenericInstance(m_Class, ClassOf<GenericDefinitionTag<G>>::Get(), {&TypeClassOf<Args>...});
        return *this;
    }
    template<class... I>
    ClassBuilder& Implements()
    {
        static_assert((std::is_base_of_v<I, T> && ...), "a class implements only interfaces it derives from");
        (detail::AddInterface(m_Class, ClassOf<I>::Get(), detail::OffsetOfBase<T, I>()), ...);
        return *this;
    }
    template<class A>
    ClassBuilder& Attr()
    {
        AttributeTarget(m_Class, &m_Class->attributes).Attr<A>();
        return *this;
    }
    template<class A, class Init>
    ClassBuilder& Attr(Init init)
    {
        AttributeTarget(m_Class, &m_Class->attributes).Attr<A>(init);
        return *this;
    }

    template<class F, class C>
    AttributeTarget Field(const char* name, F C::*member, uint16_t flags = kFieldPublic)
    {
        static_assert(std::is_same_v<C, T>, "a class describes the fields it declares");
        static_assert(std::is_trivially_destructible_v<F> || !kIsManagedClass<T>,
            "managed fields are references, primitives or value types");
        ptrdiff_t offset;
        memcpy(&offset, &member, sizeof(offset)); // a data member pointer holds the member's offset
        if constexpr (!kIsReferenceType<T>)
            offset += kBoxedPayloadOffset; // value-type fields count from the boxed object's start
        return AttributeTarget(m_Class, &detail::AddField(m_Class, name, flags, static_cast<int32_t>(offset), nullptr, &TypeClassOf<F>).attributes);
    }
    template<class F>
    AttributeTarget StaticField(const char* name, F* address, uint16_t flags = kFieldPublic)
    {
        return AttributeTarget(m_Class, &detail::AddField(m_Class, name, flags | kFieldStatic, -1,
            const_cast<void*>(static_cast<const void*>(address)), &TypeClassOf<std::remove_cv_t<F>>).attributes);
    }
    template<auto M>
    AttributeTarget Method(const char* name, uint16_t flags = kMethodPublic)
    {
        typedef detail::Signature<decltype(M)> S;
        mr::Method& m = detail::AddMethod(m_Class, name, static_cast<uint16_t>(flags | (S::kStatic ? kMethodStatic : 0)),
            S::kParameters, S::kArity, &detail::Invoke<M, T>, &detail::kMemberKey<M>);
        if constexpr (!std::is_void_v<typename S::Return>)
            m.returnGetter = &TypeClassOf<std::remove_cvref_t<typename S::Return>>;
        if constexpr (S::kStatic)
        {
            m.native = reinterpret_cast<void (*)()>(M);
            m.nativeType = &typeid(decltype(M));
        }
        return AttributeTarget(m_Class, &m.attributes);
    }
    // The managed constructor ctor(P...) (C++ member pointers to an inherited ctor cannot be template
    // arguments, so constructors get invokers of their own).
    template<class... P>
    AttributeTarget Constructor()
    {
        mr::Method& m = detail::AddMethod(m_Class, ".ctor", kMethodPublic | kMethodSpecialName,
            detail::SignatureBase<void, P...>::kParameters, sizeof...(P), &detail::InvokeConstructor<T, P...>,
            &detail::kConstructorKey<T, P...>);
        return AttributeTarget(m_Class, &m.attributes);
    }
    template<auto M>
    ClassBuilder& StaticConstructor()
    {
        Method<M>(".cctor", kMethodStatic | kMethodPrivate | kMethodSpecialName);
        return *this;
    }
};

namespace detail
{
// The defaults that follow from what T is, then T's own description: one function per class.
template<class T>
void DescribeClass(Class* c)
{
    ClassBuilder<T> b{ClassBuilderBase(c)};
    if constexpr (IsGenericDefinitionTag<T>::value)
    {
        c->kind |= kClassGenericDefinition;
    }
    else if constexpr (kIsInterface<T>)
    {
        c->kind |= kClassInterface;
        c->typeAttributes |= kTypeAttrInterface | kTypeAttrAbstract;
        c->valueSize = sizeof(void*);
        c->toObject = &detail::InterfaceToObject<T>;
        c->fromObject = &detail::InterfaceFromObject<T>;
        c->arrayClass = &ArrayClassOf<T>;
        if constexpr (!std::is_same_v<typename T::Super, Interface>)
            b.template Implements<typename T::Super>();
    }
    else if constexpr (kIsManagedClass<T>)
    {
        if constexpr (!std::is_same_v<T, System::Object>)
        {
            static_assert(std::is_base_of_v<typename T::Super, T>, "Super names the managed base class");
            detail::InheritFrom(c, ClassOf<typename T::Super>::Get());
        }
        c->instanceSize = sizeof(T);
        c->valueSize = sizeof(void*);
        if constexpr (std::is_abstract_v<T>)
            c->typeAttributes |= kTypeAttrAbstract;
        else
            c->construct = &detail::Construct<T>;
        if constexpr (!std::is_trivially_destructible_v<T>)
            c->finalize = &detail::Destroy<T>;
        if constexpr (!IsArrayInstance<T>::value)
            c->arrayClass = &ArrayClassOf<T>;
        if constexpr (requires { &T::BindUntyped; })
            c->bindDelegate = &T::BindUntyped;
        if constexpr (requires { &T::FromFunctionPointerUntyped; })
            c->wrapNativeFunction = &T::FromFunctionPointerUntyped;
    }
    else
    {
        c->kind |= kClassValueType;
        c->typeCode = kTypeValueType;
        c->typeAttributes |= kTypeAttrSealed;
        c->instanceSize = kBoxedPayloadOffset + static_cast<int32_t>(sizeof(T));
        c->valueSize = sizeof(T);
        c->construct = &detail::Construct<Boxed<T>>;
        MR_ASSERT_OFFSET(Boxed<T>, value, kBoxedPayloadOffset)
        c->arrayClass = &ArrayClassOf<T>;
        if constexpr (std::is_enum_v<T>)
        {
            detail::InheritFrom(c, ClassOf<System::Enum>::Get());
            c->kind |= kClassEnum;
            c->elementGetter = &TypeClassOf<std::underlying_type_t<T>>;
        }
        else
            detail::InheritFrom(c, ClassOf<System::ValueType>::Get());
    }
    Describer<T>::Describe(b);
}
} // namespace detail

template<class T>
Class* ClassOf<T>::Build()
{
    return detail::BuildClass(s_Storage, &s_State, &detail::DescribeClass<T>);
}

// ---- object creation
template<class T, class... A>
Ref<T> New(A&&... args)
{
    T* object = static_cast<T*>(NewObject(ClassOf<T>::Get()));
    object->ctor(std::forward<A>(args)...);
    return object;
}

// Class of T's managed type; ManagedClassOf<Ref<X>> and ManagedClassOf<X> name the same class.
template<class T>
Class* ManagedClassOf() { return TypeClassOf<T>(); }

// C#'s `is` and `as`.
template<class T, class U>
Ref<T> As(const Ref<U>& reference)
{
    System::Object* o = ObjectOf(reference.Get());
    if (o == nullptr)
        return nullptr;
    if constexpr (kIsInterface<T>)
        return InterfaceOf<T>(o);
    else
        return o->klass->HasParent(ClassOf<T>::Get()) ? static_cast<T*>(o) : nullptr;
}
template<class T, class U>
bool Is(const Ref<U>& reference) { return As<T>(reference).Get() != nullptr; }
// A cast that raises InvalidCastException.
template<class T, class U>
Ref<T> Cast(const Ref<U>& reference) { return CastReference<T>(ObjectOf(reference.Get())); }
} // namespace mr

#define MR_CONCAT_(a, b) a##b
#define MR_CONCAT(a, b) MR_CONCAT_(a, b)

// Opens the description of a managed class or interface (declared with MR_CLASS / MR_INTERFACE).
#define MR_DESCRIBE(Type, ImageName, Namespace) \
    static mr::ClassRegistration MR_CONCAT(s_ClassRegistration, __COUNTER__){&mr::ClassOf<Type>::Get}; \
    void Type::Describe(mr::ClassBuilder<Type>& b) \
    { \
        b.Name(ImageName, Namespace, #Type); \
        DescribeMembers(b); \
    } \
    void Type::DescribeMembers([[maybe_unused]] mr::ClassBuilder<Type>& b)

// A class nested in Outer; its name is its own, its image that of Outer.
#define MR_DESCRIBE_NESTED(Type, Outer) \
    static mr::ClassRegistration MR_CONCAT(s_ClassRegistration, __COUNTER__){&mr::ClassOf<Type>::Get}; \
    void Type::Describe(mr::ClassBuilder<Type>& b) \
    { \
        b.NestedIn(mr::ClassOf<Outer>::Get(), #Type); \
        DescribeMembers(b); \
    } \
    void Type::DescribeMembers([[maybe_unused]] mr::ClassBuilder<Type>& b)

// Value types and enums are plain C++ types: declare the describer beside the type (at namespace scope
// of the global namespace or any), describe in one source file.
#define MR_DECLARE_VALUE_TYPE(Type) \
    template<> \
    struct mr::Describer<Type> \
    { \
        typedef Type Self; \
        static void Describe(mr::ClassBuilder<Type>& b); \
        static void DescribeMembers(mr::ClassBuilder<Type>& b); \
    };
#define MR_DESCRIBE_VALUE_TYPE(Type, ImageName, Namespace) \
    static mr::ClassRegistration MR_CONCAT(s_ClassRegistration, __COUNTER__){&mr::ClassOf<Type>::Get}; \
    void mr::Describer<Type>::Describe(mr::ClassBuilder<Type>& b) \
    { \
        b.Name(ImageName, Namespace, #Type); \
        DescribeMembers(b); \
    } \
    void mr::Describer<Type>::DescribeMembers([[maybe_unused]] mr::ClassBuilder<Type>& b)

// Open generic definitions, declared beside the template at global scope:
//     MR_DECLARE_GENERIC_DEFINITION(System::Collections::Generic::List, "mscorlib.dll", "System.Collections.Generic", "List`1")
// and listed for look-up by name in one source file with MR_REGISTER_GENERIC_DEFINITION(Template). Closed
// types describe themselves with GenericInstanceOf.
#define MR_DECLARE_GENERIC_DEFINITION(Template, ImageName, Namespace, Name) \
    template<> \
    struct mr::GenericDefinitionInfo<Template> \
    { \
        static constexpr const char* kImage = ImageName; \
        static constexpr const char* kNamespace = Namespace; \
        static constexpr const char* kName = Name; \
    };
#define MR_REGISTER_GENERIC_DEFINITION(Template) \
    static mr::ClassRegistration MR_CONCAT(s_ClassRegistration, __COUNTER__){&mr::ClassOf<mr::GenericDefinitionTag<Template>>::Get};

#define MR_FIELD(name, ...) b.Field(#name, &Self::name, ##__VA_ARGS__)
#define MR_STATIC_FIELD(name, ...) b.StaticField(#name, &Self::name, ##__VA_ARGS__)
#define MR_METHOD(name, ...) b.template Method<&Self::name>(#name, ##__VA_ARGS__)
#define MR_VIRTUAL(name) b.template Method<&Self::name>(#name, mr::kMethodPublic | mr::kMethodVirtual)
// An overload, picked by its C++ signature: MR_OVERLOAD(Add, void(int32_t)).
#define MR_OVERLOAD(name, ...) b.template Method<static_cast<mr::detail::MemberOf<Self, __VA_ARGS__>::Type>(&Self::name)>(#name)
#define MR_STATIC_OVERLOAD(name, ...) b.template Method<static_cast<std::add_pointer_t<__VA_ARGS__>>(&Self::name)>(#name)
// Constructors are the methods named ctor; MR_CTOR describes the parameterless one.
#define MR_CTOR() b.template Constructor<>()
#define MR_CTOR_OVERLOAD(...) b.template Constructor<__VA_ARGS__>()
#define MR_CCTOR() b.template StaticConstructor<&Self::cctor>()
// The first statement of a static member function of a class with a static constructor (native code,
// constructors and described calls run it themselves): runs the constructor once before the statics are
// used; a constructor that failed raises TypeInitializationException at every later use.
#define MR_STATICS() Self::StaticClass()->EnsureInitialized()

namespace mr::detail
{
template<class C, class F>
struct MemberOf;
template<class C, class R, class... P>
struct MemberOf<C, R(P...)>
{
    typedef R (C::*Type)(P...);
};
template<class C, class R, class... P>
struct MemberOf<C, R(P...) const>
{
    typedef R (C::*Type)(P...) const;
};
} // namespace mr::detail

#include "Host/ManagedRuntime/Array.h"
