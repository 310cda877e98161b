#pragma once
// Internal calls: managed methods whose bodies are native functions, bound by name. Natives register their
// entry points (`InternalCallEntryPoint<&Native>()`) by full name ("OrvixEngine.Transform::INTERNAL_get_position")
// before the runtime starts; a managed method
// resolves its own name with parameter types on its first call, falling back to the name before "(", and
// raises MissingMethodException naming it when neither is registered. Each call site keeps the resolved
// pointer.
//
//     void Transform::INTERNAL_get_position(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_position, this, value); }
//
// The native takes the object first for instance methods, then the parameters as declared (references as
// pointers to the managed objects, by-reference parameters as addresses).
#include <atomic>
#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>

#include "Host/ManagedRuntime/Describe.h"
#include "Host/ManagedRuntime/Ref.h"

namespace mr
{
// Adds the name or replaces its entry point (made by InternalCallEntryPoint); false (and nothing registered)
// once the runtime has started.
bool RegisterInternalCall(const char* name, const void* function);
// The function for a resolution name; raises MissingMethodException when none is registered.
const void* ResolveInternalCall(const char* resolutionName);
// Null instead of raising.
const void* FindInternalCall(const char* resolutionName);
size_t GetInternalCallCount();
// Stops further registration (the runtime does this when it starts).
void CloseInternalCallRegistration();
// Resolution name of a described method, "" when the member is not described in the class.
std::string InternalCallNameOf(Class* klass, const void* memberKey);

// Every internal call goes through one erased signature on both sides: the native is registered as a thunk
// whose parameters are the erased forms of its own, and managed code calls through the erased forms of its
// declaration. Managed and native sides name the same value differently (a managed `Ref<String>` or `Transform*`
// is a native `ScriptingStringPtr` or `ScriptingObjectPtr`, a managed enum a native `int32_t`, a managed struct a
// native one of the same layout), which the calling convention does not tell apart but a call through a pointer
// of another function type is; the erased forms make the types the same wherever the convention is.
namespace detail
{
template<size_t Size, size_t Align>
struct alignas(Align) PassedBytes
{
    unsigned char bytes[Size];
};

template<size_t Size>
struct PassedInteger;
template<> struct PassedInteger<1> { typedef uint8_t Type; };
template<> struct PassedInteger<2> { typedef uint16_t Type; };
template<> struct PassedInteger<4> { typedef uint32_t Type; };
template<> struct PassedInteger<8> { typedef uint64_t Type; };

template<class T>
struct IsRef : std::false_type {};
template<class U>
struct IsRef<Ref<U>> : std::true_type {};

// Passed<T>::Type is the erased form of a parameter or result of type T; To erases a value, From restores it.
template<class T, class = void>
struct Passed
{
    static_assert(std::is_trivially_copyable_v<T>, "an internal call passes only trivially copyable values");
    typedef PassedBytes<sizeof(T), alignof(T)> Type;
    static Type To(const T& value) { return std::bit_cast<Type>(value); }
    static T From(const Type& value) { return std::bit_cast<T>(value); }
};
template<class T>
struct Passed<T, std::enable_if_t<std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>>>
{
    typedef void* Type;
    static Type To(T value) { return const_cast<void*>(static_cast<const volatile void*>(value)); }
    static T From(Type value) { return static_cast<T>(value); }
};
template<class T>
struct Passed<T, std::enable_if_t<std::is_reference_v<T>>>
{
    typedef std::remove_reference_t<T> Referred;
    typedef void* Type;
    static Type To(Referred& value) { return const_cast<void*>(static_cast<const volatile void*>(&value)); }
    static T From(Type value) { return static_cast<T>(*static_cast<Referred*>(value)); }
};
template<class T>
struct Passed<T, std::enable_if_t<IsRef<T>::value>>
{
    typedef void* Type;
    static Type To(const T& value) { return const_cast<void*>(static_cast<const volatile void*>(value.Get())); }
    static T From(Type value) { return T(static_cast<typename T::Element*>(value)); }
};
template<class T>
struct Passed<T, std::enable_if_t<std::is_null_pointer_v<T>>>
{
    typedef void* Type;
    static Type To(T) { return nullptr; }
    static T From(Type) { return nullptr; }
};
// Signedness and enum types do not change how an integer is passed.
template<class T>
struct Passed<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>>
{
    typedef typename PassedInteger<sizeof(T)>::Type Type;
    static Type To(T value) { return static_cast<Type>(value); }
    static T From(Type value) { return static_cast<T>(value); }
};
template<class T>
struct Passed<T, std::enable_if_t<std::is_same_v<T, bool>>>
{
    typedef uint8_t Type;
    static Type To(T value) { return value ? 1 : 0; }
    static T From(Type value) { return value != 0; }
};
template<class T>
struct Passed<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
    typedef T Type;
    static Type To(T value) { return value; }
    static T From(Type value) { return value; }
};

template<class R>
struct PassedResult
{
    typedef typename Passed<R>::Type Type;
};
template<>
struct PassedResult<void>
{
    typedef void Type;
};

template<class Signature>
struct Erased;
template<class R, class... P>
struct Erased<R(P...)>
{
    typedef typename PassedResult<R>::Type (*Pointer)(typename Passed<P>::Type...);

    // Calls an erased entry point with the values of the caller's declared types.
    static R Call(const void* function, P... arguments)
    {
        Pointer f = reinterpret_cast<Pointer>(const_cast<void*>(function));
        if constexpr (std::is_void_v<R>)
            f(Passed<P>::To(arguments)...);
        else
            return Passed<R>::From(f(Passed<P>::To(arguments)...));
    }

    // The erased entry point of a native.
    template<R (*Native)(P...)>
    static typename PassedResult<R>::Type Thunk(typename Passed<P>::Type... arguments)
    {
        if constexpr (std::is_void_v<R>)
            Native(Passed<P>::From(arguments)...);
        else
            return Passed<R>::To(Native(Passed<P>::From(arguments)...));
    }
};

template<class F>
struct SignatureOf;
template<class R, class... P>
struct SignatureOf<R (*)(P...)>
{
    typedef R Type(P...);
};
template<class R, class... P>
struct SignatureOf<R (*)(P...) noexcept>
{
    typedef R Type(P...);
};

template<class F, class Owner>
struct NativeOf;
template<class Owner, class C, class R, class... P>
struct NativeOf<R (C::*)(P...), Owner>
{
    typedef R Signature(Owner*, P...);
};
template<class Owner, class C, class R, class... P>
struct NativeOf<R (C::*)(P...) const, Owner>
{
    typedef R Signature(Owner*, P...);
};
template<class Owner, class R, class... P>
struct NativeOf<R (*)(P...), Owner>
{
    typedef R Signature(P...);
};

template<class Signature, class Derived>
struct Invoker;
template<class R, class... P, class Derived>
struct Invoker<R(P...), Derived>
{
    static R Invoke(P... arguments) { return Erased<R(P...)>::Call(Derived::Get(), arguments...); }
};
} // namespace detail

// The registered entry point of a native function: what RegisterInternalCall takes.
template<auto Native>
const void* InternalCallEntryPoint()
{
    typedef typename detail::SignatureOf<decltype(Native)>::Type Signature;
    return reinterpret_cast<const void*>(&detail::Erased<Signature>::template Thunk<Native>);
}

// Calls a registered entry point as a function of the given type (a function type or a pointer to one).
template<class F, class... A>
decltype(auto) CallInternal(const void* entry, A&&... arguments)
{
    typedef std::remove_pointer_t<F> Signature;
    return detail::Erased<Signature>::Call(entry, std::forward<A>(arguments)...);
}

// A registered entry point held as a function of type F, for native code that finds a call by name.
template<class F>
struct TypedInternalCall
{
    const void* entry;

    template<class... A>
    decltype(auto) operator()(A&&... arguments) const { return CallInternal<F>(entry, std::forward<A>(arguments)...); }
    explicit operator bool() const { return entry != nullptr; }
    bool operator==(std::nullptr_t) const { return entry == nullptr; }
};
template<class F>
TypedInternalCall<F> InternalCallAs(const void* entry)
{
    return TypedInternalCall<F>{entry};
}

template<auto M, class Owner>
struct InternalCall : detail::Invoker<typename detail::NativeOf<decltype(M), Owner>::Signature, InternalCall<M, Owner>>
{
    static const void* Get()
    {
        const void* f = s_Function.load(std::memory_order_acquire);
        if (f == nullptr)
        {
            std::string name = InternalCallNameOf(ClassOf<Owner>::Get(), &detail::kMemberKey<M>);
            f = ResolveInternalCall(name.c_str());
            s_Function.store(f, std::memory_order_release);
        }
        return f;
    }

private:
    static inline std::atomic<const void*> s_Function{nullptr};
};
} // namespace mr

#define MR_INTERNAL_CALL(name, ...) return mr::InternalCall<&Self::name, Self>::Invoke(__VA_ARGS__)
// The bound one of overloaded members, picked by its pointer type (a typedef: the type has commas).
#define MR_INTERNAL_CALL_OVERLOAD(PointerType, name, ...) return mr::InternalCall<static_cast<PointerType>(&Self::name), Self>::Invoke(__VA_ARGS__)
