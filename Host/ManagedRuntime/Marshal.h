#pragma once
// Platform invocation's native form of a record (a value type, or a class with its fields in order): its
// instance fields in declaration order, base class first, each at its natural alignment. Numbers,
// pointers and value types cross as their bytes, flags as one byte of 0 or 1, texts as a UTF-8 copy that
// the clean-up frees (null for a null text). A field of any other reference type cannot cross: the class
// is refused in both directions with MarshalDirectiveException naming the field, its declared refusal
// field when it has one (ClassBuilder::MarshalRefusedAt), else its first such field. A field of a delegate
// class crosses as a native function pointer (null for none) and comes back as a delegate calling it. A
// field of a class declared with ClassBuilder::CrossesAsNativeLink crosses as that class's one-pointer
// native form and comes back as the object the class makes of the pointer; nothing is released.
//
// A delegate made from a native function converts back into that function. Any other delegate converts
// into a plain native function pointer only when it is bound to a single static
// method that carries an attribute named "MonoPInvokeCallback" and was described with mr::NativeCallback,
// which keeps the C++ function as the method's native entry:
//
//     mr::NativeCallback<&Self::OnAdReady>(b, "OnAdReady", mr::kMethodPrivate).Attr<MonoPInvokeCallback>();
#include <cstddef>
#include <type_traits>

#include "Host/ManagedRuntime/Delegate.h"
#include "Host/ManagedRuntime/Describe.h"
#include "Host/ManagedRuntime/Exception.h"

namespace System::Runtime::InteropServices
{
MR_DECLARE_EXCEPTION(MarshalDirectiveException, SystemException)

class Marshal : public Object
{
    MR_CLASS(Marshal, Object)
    // The native entry of d's method. ArgumentNullException for a null delegate; NotSupportedException for
    // a combined delegate, one whose method lacks the attribute (or has none described), or one whose
    // method has no native entry.
    static void* GetFunctionPointerForDelegate(Ref<Delegate> d);
    // A new delegate of type t that calls the native function ptr (DelegateOf::FromFunctionPointer).
    // ArgumentNullException for a null pointer or type; ArgumentException for a type that is no delegate class.
    static Ref<Delegate> GetDelegateForFunctionPointer(void* ptr, Ref<Type> t);
};
} // namespace System::Runtime::InteropServices

namespace mr
{
size_t NativeSizeOf(Class* klass);
// managed: a value type's own address, or an object's start.
void MarshalToNative(Class* klass, const void* managed, void* native);
void MarshalFromNative(Class* klass, const void* native, void* managed);
// Frees what the native form owns (its texts); a refused class owns nothing.
void MarshalCleanup(Class* klass, void* native);

namespace detail
{
template<class T>
inline constexpr bool kPlainNative = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>;
template<class F>
struct IsPlainNativeFunction : std::false_type
{
};
template<class R, class... P>
struct IsPlainNativeFunction<R (*)(P...)> : std::bool_constant<(std::is_void_v<R> || kPlainNative<R>) && (kPlainNative<P> && ...)>
{
};
template<class R, class... P>
struct IsPlainNativeFunction<R (*)(P...) noexcept> : IsPlainNativeFunction<R (*)(P...)>
{
};
// Keyed by Method::key, which stays put while the class's method list grows.
void SetNativeEntry(const void* methodKey, void (*entry)());

template<class T>
inline constexpr bool kNativeRecord = std::is_class_v<T> && !IsRef<T>::value && std::is_trivially_copyable_v<T>;
template<class F>
struct IsNativeCallbackFunction : IsPlainNativeFunction<F>
{
};
template<class R, class... P>
struct IsNativeCallbackFunction<R (*)(P...)>
    : std::bool_constant<(std::is_void_v<R> || kPlainNative<R>) && ((kPlainNative<P> || kNativeRecord<P>) && ...)>
{
};
template<class R, class... P>
struct IsNativeCallbackFunction<R (*)(P...) noexcept> : IsNativeCallbackFunction<R (*)(P...)>
{
};

// A record native code passed in its native form, as the managed value it stands for: its texts become
// new managed texts; the native copies stay the caller's.
template<class P>
P FromNativeArgument(const P& native)
{
    if constexpr (kNativeRecord<P>)
    {
        Class* record = TypeClassOf<P>();
        if (!CrossesAsItsBytes(record))
        {
            P managed{};
            MarshalFromNative(record, &native, &managed);
            return managed;
        }
    }
    return native;
}
// What native code calls for F: F itself when every argument crosses unchanged, else this, which turns
// the records that hold texts or delegates into managed values first.
template<auto F, class Function = decltype(F)>
struct NativeEntryFor;
template<auto F, class R, class... P>
struct NativeEntryFor<F, R (*)(P...)>
{
    MR_FOREIGN_CALL static R Call(P... native) { return F(FromNativeArgument<P>(native)...); }
    static bool Crosses() { return (CrossesRecord<P>() && ...); }
    template<class A>
    static bool CrossesRecord()
    {
        if constexpr (kNativeRecord<A>)
            return CrossesInPlace(TypeClassOf<A>());
        else
            return true;
    }
};
template<auto F, class R, class... P>
struct NativeEntryFor<F, R (*)(P...) noexcept> : NativeEntryFor<F, R (*)(P...)>
{
};
} // namespace detail
const void* NativeEntryOf(const Method* method);

// Describes a static method native code may call directly: its parameters must be numbers, flags, enums,
// pointers or records whose native form lies where their fields do (texts as UTF-8 pointers in their
// slots), its result a number, flag, enum or pointer. A record that cannot cross leaves the method
// without a native entry, so converting a delegate of it is refused.
template<auto F, class T>
AttributeTarget NativeCallback(ClassBuilder<T>& b, const char* name, uint16_t flags = kMethodPublic)
{
    static_assert(detail::IsNativeCallbackFunction<decltype(F)>::value,
        "a native callback is a static function of numbers, flags, enums, pointers and records");
    if constexpr (detail::IsPlainNativeFunction<decltype(F)>::value)
        detail::SetNativeEntry(&detail::kMemberKey<F>, reinterpret_cast<void (*)()>(F));
    else if (detail::NativeEntryFor<F>::Crosses())
        detail::SetNativeEntry(&detail::kMemberKey<F>, reinterpret_cast<void (*)()>(&detail::NativeEntryFor<F>::Call));
    return b.template Method<F>(name, flags);
}
} // namespace mr
