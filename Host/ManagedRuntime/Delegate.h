#pragma once
// Delegates: a target and a function, combined into invocation lists. Action<A...>, Func<A..., R>,
// Predicate<T> and Comparison<T> are made from a lambda (captures of at most 32 trivially copyable bytes,
// typically Refs), from an object and one of its member functions, from a described method (Bind) or from
// a native function (FromFunctionPointer).
//
//     Ref<Action<int32_t>> onHit = Action<int32_t>::Create(this, &Player::OnHit);
//     onHit = Delegate::Combine(onHit, Action<int32_t>::Create([](int32_t d) { ... }));
//     onHit->Invoke(3); // both, in order
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <tuple>

#include "Host/ManagedRuntime/Exception.h"
#include "Host/ManagedRuntime/WaitHandle.h"


// Marks both sides of a call across to native code: a native function called through the type its crossing
// builds, and an entry native code calls. Each side names the records by its own types, which cross in place
// with the same layout, so the function-type check would flag a call the calling convention makes sound.
#if defined(__clang__)
#define MR_FOREIGN_CALL __attribute__((no_sanitize("function")))
#else
#define MR_FOREIGN_CALL
#endif
namespace System
{
namespace Reflection
{
class MethodInfo;
}
class IAsyncResult;
class AsyncCallback;

class Delegate : public Object
{
    MR_CLASS(Delegate, Object)
    static constexpr size_t kClosureSize = 32;

    // Null operands give the other one; otherwise a new delegate with both invocation lists.
    static Ref<Delegate> Combine(Ref<Delegate> a, Ref<Delegate> b);
    // Removes the last occurrence of value's invocation list from source's; null when nothing is left.
    static Ref<Delegate> Remove(Ref<Delegate> source, Ref<Delegate> value);
    bool Equals(Ref<Object> other) override;
    int32_t GetHashCode() override;
    Ref<Object> get_Target() { return m_target; }
    // The described method a delegate was bound to; null for one made from a C++ function or member.
    Ref<Reflection::MethodInfo> get_Method();
    // Delegate.CreateDelegate(type, target, method) for a type known at run time: ArgumentNullException
    // for a missing type or method, ArgumentException for a type that is no delegate class or a method
    // that does not bind (see DelegateOf::Bind).
    static Ref<Delegate> CreateDelegate(Ref<Type> type, Ref<Object> target, Ref<Reflection::MethodInfo> method);
    // The single delegates to call, in order (this delegate alone when it has no list).
    int32_t GetInvocationCount() { return m_invocationList ? m_invocationList->get_Length() : 1; }
    Delegate* GetInvocation(int32_t i) { return m_invocationList ? (*m_invocationList)[i].Get() : this; }

    Ref<Object> m_target;
    void (*m_invoke)();                  // the typed thunk
    Ref<Array<Delegate>> m_invocationList;
    const mr::Method* m_method = nullptr; // bound through Bind
    void (*m_nativeFunction)() = nullptr; // the native function it calls (FromFunctionPointer)
    alignas(16) unsigned char m_closure[kClosureSize];
};

class MulticastDelegate : public Delegate
{
    MR_CLASS(MulticastDelegate, Delegate)
};
} // namespace System

namespace mr
{
using System::Delegate;

namespace detail
{
// What an invoker takes for a parameter of C++ type P: the address of a value or of a by-reference cell,
// the object itself for references.
template<class P, class A>
void* InvokerArgument(A& arg)
{
    if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>)
        return const_cast<void*>(static_cast<const void*>(&arg));
    else if constexpr (IsRef<std::remove_cvref_t<A>>::value)
        return ObjectOf(arg.Get());
    else
        return const_cast<void*>(static_cast<const void*>(&arg));
}

template<class R>
R FromResult(System::Object* result)
{
    if constexpr (IsRef<R>::value)
        return CastReference<typename R::Element>(result);
    else
        return Unbox<R>(result);
}

template<class R, class... P>
bool SignatureFits(const Method* method)
{
    if (method->GetParameterCount() != static_cast<int32_t>(sizeof...(P)))
        return false;
    Class* types[sizeof...(P) + 1] = {TypeClassOf<std::remove_cvref_t<P>>()..., nullptr};
    bool byRef[sizeof...(P) + 1] = {(std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>)..., false};
    for (size_t i = 0; i < sizeof...(P); ++i)
        if (method->parameters[i].typeClass != types[i] || method->parameters[i].byRef != byRef[i])
            return false;
    if constexpr (std::is_void_v<R>)
        return method->returnType == nullptr;
    else
    {
        Class* result = TypeClassOf<std::remove_cvref_t<ManagedValue<R>>>();
        return method->returnType == result || (method->returnType && !result->IsValueType() && method->returnType->IsSubclassOf(result));
    }
}

// How an argument of a delegate that calls a native function crosses: numbers, flags, enums, pointers and
// plain records as they are, a text as a UTF-8 copy that lives for the call, a delegate as its native
// function pointer, a record that crosses in place as its native form. Any other reference, and a
// by-reference parameter, cannot cross.
void* FunctionPointerForDelegate(Delegate* d);
[[noreturn]] void ThrowSignatureNotMarshalable(Class* delegateClass);
// A record crosses by value only when its native form is its bytes (no texts, flags or references in it).
bool CrossesAsItsBytes(Class* record);
// Whether a record's native form lies exactly where its managed fields do (texts and delegates as pointers
// in their own slots), so that the native form passes by value as the managed one would.
bool CrossesInPlace(Class* record);
} // namespace detail
void MarshalToNative(Class* klass, const void* managed, void* native);
void MarshalCleanup(Class* klass, void* native);
namespace detail
{

template<class A>
struct NativeArgument
{
    static constexpr bool kCrossable = !IsRef<A>::value && std::is_trivially_copyable_v<A>;
    typedef A Native;
    A value;
    // Set while value holds a native form whose text copies are released with the argument.
    Class* owner = nullptr;
    NativeArgument(const A& v) : value(v)
    {
        if constexpr (std::is_class_v<A> && kCrossable)
            if (Class* record = TypeClassOf<A>(); !CrossesAsItsBytes(record))
            {
                std::array<unsigned char, sizeof(A)> native;
                MarshalToNative(record, &v, native.data());
                value = std::bit_cast<A>(native);
                owner = record;
            }
    }
    NativeArgument(const NativeArgument&) = delete;
    NativeArgument& operator=(const NativeArgument&) = delete;
    ~NativeArgument()
    {
        if (owner != nullptr)
        {
            std::array<unsigned char, sizeof(A)> native = std::bit_cast<std::array<unsigned char, sizeof(A)>>(value);
            MarshalCleanup(owner, native.data());
        }
    }
    Native Get() const { return value; }
};
template<>
struct NativeArgument<Ref<System::String>>
{
    static constexpr bool kCrossable = true;
    typedef const char* Native;
    bool null;
    std::string text;
    NativeArgument(const Ref<System::String>& v) : null(!v), text(v ? v->ToUtf8() : std::string()) {}
    Native Get() const { return null ? nullptr : text.c_str(); }
};
template<class T>
struct NativeArgument<Ref<T>>
{
    static constexpr bool kCrossable = std::is_base_of_v<Delegate, T>;
    typedef void* Native;
    void* value = nullptr;
    NativeArgument(const Ref<T>& v)
    {
        if constexpr (kCrossable)
            value = v ? FunctionPointerForDelegate(v.Get()) : nullptr;
    }
    Native Get() const { return value; }
};
template<class A>
Class* RecordClassOf()
{
    if constexpr (std::is_class_v<A> && !IsRef<A>::value)
        return TypeClassOf<A>();
    else
        return nullptr;
}
// The arguments of an asynchronous call and its result, kept in collected memory so that the references
// among them stay alive while the call waits for a worker.
template<class R, class... A>
struct AsyncFrame
{
    std::tuple<A...> args;
    R result;
};
template<class... A>
struct AsyncFrame<void, A...>
{
    std::tuple<A...> args;
};
// Queues run(delegate, frame) for a worker thread and returns the call's result object.
Ref<System::IAsyncResult> BeginAsyncCall(Delegate* d, void* frame, void (*run)(Delegate*, void*), Ref<System::AsyncCallback> callback,
    Ref<System::Object> state);
// Waits for the call begun on d, raises what it raised, else gives its frame.
void* EndAsyncCall(Delegate* d, Ref<System::IAsyncResult> result);

// Of a delegate's parameters, the by-reference ones that an asynchronous call hands back at its end.
template<class P>
inline constexpr bool kPassedBack = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
template<class... P>
struct PassedBack
{
    typedef std::tuple<> Type;
};
template<class H, class... T>
struct PassedBack<H, T...>
{
    typedef typename PassedBack<T...>::Type Rest;
    typedef std::conditional_t<kPassedBack<H>, decltype(std::tuple_cat(std::declval<std::tuple<H>>(), std::declval<Rest>())), Rest> Type;
};

template<class R>
inline constexpr bool kNativeResult = std::is_void_v<R> || (!IsRef<R>::value && std::is_trivially_copyable_v<R>);
} // namespace detail

// The typed invocation shared by every delegate class of one signature.
template<class D, class Result, class... Params>
class DelegateOf : public System::MulticastDelegate
{
public:
    typedef ManagedValue<Result> R;
    typedef R (*Thunk)(Delegate* self, ManagedValue<Params>... args);

    R Invoke(ManagedValue<Params>... args)
    {
        int32_t n = GetInvocationCount();
        for (int32_t i = 0; i + 1 < n; ++i)
        {
            Delegate* d = GetInvocation(i);
            reinterpret_cast<Thunk>(d->m_invoke)(d, args...);
        }
        Delegate* last = GetInvocation(n - 1);
        return reinterpret_cast<Thunk>(last->m_invoke)(last, args...);
    }

    // Returns at once; a worker thread then invokes the delegate (its whole list, in order) with copies of
    // the arguments and, when given, calls callback with the result object. state is its AsyncState. A
    // by-reference argument is copied in too: the call works on that copy, which EndInvoke hands back.
    Ref<System::IAsyncResult> BeginInvoke(ManagedValue<Params>... args, Ref<System::AsyncCallback> callback, Ref<System::Object> state)
    {
        AsyncFrameType* frame = new (HeapAllocate(sizeof(AsyncFrameType), false)) AsyncFrameType();
        frame->args = std::tuple<std::remove_cvref_t<ManagedValue<Params>>...>(args...);
        return detail::BeginAsyncCall(this, frame, &RunAsync, callback, state);
    }
    // Waits for the call BeginInvoke started on this delegate; its result, or its exception raised again.
    R EndInvoke(Ref<System::IAsyncResult> result)
    {
        [[maybe_unused]] AsyncFrameType* frame = static_cast<AsyncFrameType*>(detail::EndAsyncCall(this, result));
        if constexpr (!std::is_void_v<R>)
            return frame->result;
    }
    // EndInvoke of a signature with by-reference parameters: Outs are those parameters' types, in order,
    // and each receives what the call left in its copy (onHit->EndInvokeWith<RaycastHit&>(hit, pending)).
    template<class... Outs>
    R EndInvokeWith(Outs... outs, Ref<System::IAsyncResult> result)
    {
        static_assert(std::is_same_v<std::tuple<Outs...>, typename detail::PassedBack<ManagedValue<Params>...>::Type>,
            "EndInvokeWith names the by-reference parameters of the delegate, in order");
        AsyncFrameType* frame = static_cast<AsyncFrameType*>(detail::EndAsyncCall(this, result));
        std::tuple<Outs...> targets(outs...);
        CopyBack<0, 0>(*frame, targets);
        if constexpr (!std::is_void_v<R>)
            return frame->result;
    }

    template<class F>
    static Ref<D> Create(F function)
    {
        static_assert(sizeof(F) <= kClosureSize && std::is_trivially_copyable_v<F>,
            "a delegate's closure holds at most 32 trivially copyable bytes");
        Ref<D> d = static_cast<D*>(NewObject(ClassOf<D>::Get()));
        // Delegates compare by their closure's bytes, which start zeroed: an empty closure (a lambda that
        // captures nothing) has no value to copy, and another's padding is cleared before it is copied
        // (by compilers that have the builtin for it).
        if constexpr (!std::is_empty_v<F>)
        {
#if __has_builtin(__builtin_clear_padding)
            __builtin_clear_padding(&function);
#endif
            memcpy(d->m_closure, &function, sizeof(F));
        }
        d->m_invoke = reinterpret_cast<void (*)()>(static_cast<Thunk>([](Delegate* self, ManagedValue<Params>... args) -> R {
            return (*reinterpret_cast<F*>(self->m_closure))(args...);
        }));
        return d;
    }

    template<class C, class M>
    static Ref<D> Create(C* target, M member)
    {
        if (target == nullptr)
            ThrowArgumentNull("target");
        Ref<D> d = static_cast<D*>(NewObject(ClassOf<D>::Get()));
        d->m_target = ObjectOf(target);
        memcpy(d->m_closure, &member, sizeof(M));
        d->m_invoke = reinterpret_cast<void (*)()>(static_cast<Thunk>([](Delegate* self, ManagedValue<Params>... args) -> R {
            M m;
            memcpy(&m, self->m_closure, sizeof(M));
            C* t = CastReference<C>(self->m_target.Get());
            return (t->*m)(args...);
        }));
        return d;
    }
    template<class C, class M>
    static Ref<D> Create(const Ref<C>& target, M member) { return Create(target.Get(), member); }

    // A delegate calling a described method through its invoker (Delegate.CreateDelegate): the method's
    // parameters must be the delegate's, by-reference ones included, and its result the delegate's or
    // derived from it; otherwise ArgumentException. target: the instance, null for a static method.
    static Ref<D> Bind(const Method* method, System::Object* target)
    {
        if (method == nullptr)
            ThrowArgumentNull("method");
        if (!detail::SignatureFits<R, Params...>(method))
            ThrowArgument("Cannot bind to the target method because its signature is not compatible with that of the delegate type.");
        if (method->IsInstance() && (target == nullptr || !target->klass->IsSubclassOf(method->klass)))
            ThrowArgument("The target of an instance method must be an instance of its class.");
        Ref<D> d = static_cast<D*>(NewObject(ClassOf<D>::Get()));
        d->m_target = method->IsInstance() ? target : nullptr;
        d->m_method = method;
        memcpy(d->m_closure, &method, sizeof(method));
        d->m_invoke = reinterpret_cast<void (*)()>(static_cast<Thunk>([](Delegate* self, ManagedValue<Params>... args) -> R {
            const Method* m;
            memcpy(&m, self->m_closure, sizeof(m));
            System::Object* t = self->m_target.Get();
            void* instance = t && m->klass->IsValueType() ? UnboxAddress(t) : t;
            void* argv[sizeof...(Params) + 1] = {detail::InvokerArgument<Params>(args)..., nullptr};
            System::Object* result = m->invoker(m, instance, argv);
            if constexpr (!std::is_void_v<R>)
                return detail::FromResult<R>(result);
        }));
        return d;
    }
    static System::Object* BindUntyped(const Method* method, System::Object* target) { return Bind(method, target).Get(); }

    // A delegate that calls a native function (Marshal.GetDelegateForFunctionPointer), its arguments crossing
    // as detail::NativeArgument says; converting it back to a function pointer gives that function. A
    // signature that cannot cross is refused with MarshalDirectiveException.
    static Ref<D> FromFunctionPointer(void* function)
    {
        if (function == nullptr)
            ThrowArgumentNull("ptr");
        constexpr bool crossable = detail::kNativeResult<R> && (detail::NativeArgument<ManagedValue<Params>>::kCrossable && ...);
        if constexpr (!crossable)
            detail::ThrowSignatureNotMarshalable(ClassOf<D>::Get());
        else
        {
            // A record result comes back as its bytes: nothing would turn its texts back.
            if (Class* result = detail::RecordClassOf<R>(); result != nullptr && !detail::CrossesAsItsBytes(result))
                detail::ThrowSignatureNotMarshalable(ClassOf<D>::Get());
            Class* records[] = {nullptr, detail::RecordClassOf<ManagedValue<Params>>()...};
            for (Class* record : records)
                if (record != nullptr && !detail::CrossesInPlace(record))
                    detail::ThrowSignatureNotMarshalable(ClassOf<D>::Get());
            Ref<D> d = static_cast<D*>(NewObject(ClassOf<D>::Get()));
            d->m_nativeFunction = reinterpret_cast<void (*)()>(function);
            // Two wrappers of one function are the same delegate.
            memcpy(d->m_closure, &function, sizeof(function));
            d->m_invoke = reinterpret_cast<void (*)()>(static_cast<Thunk>([](Delegate* self, ManagedValue<Params>... args) -> R {
                typedef R (*Native)(typename detail::NativeArgument<ManagedValue<Params>>::Native...);
                // Converted in order; the copies of texts are released when the call returns or raises.
                std::tuple<detail::NativeArgument<ManagedValue<Params>>...> crossing {args...};
                return std::apply([self](auto&... a) MR_FOREIGN_CALL -> R { return reinterpret_cast<Native>(self->m_nativeFunction)(a.Get()...); }, crossing);
            }));
            return d;
        }
    }
    static System::Object* FromFunctionPointerUntyped(void* function) { return FromFunctionPointer(function).Get(); }

    // The delegate's calls as its class describes them. EndInvoke takes the by-reference parameters, in
    // order, before the result object.
    static void DescribeInvoke(ClassBuilder<D>& b)
    {
        b.template Method<&DelegateOf::Invoke>("Invoke", kMethodPublic | kMethodVirtual);
        b.template Method<&DelegateOf::BeginInvoke>("BeginInvoke", kMethodPublic | kMethodVirtual);
        typedef typename detail::PassedBack<ManagedValue<Params>...>::Type Outs;
        if constexpr (std::tuple_size_v<Outs> == 0)
            b.template Method<&DelegateOf::EndInvoke>("EndInvoke", kMethodPublic | kMethodVirtual);
        else
            b.template Method<EndInvokeWithOf(static_cast<Outs*>(nullptr))>("EndInvoke", kMethodPublic | kMethodVirtual);
    }

private:
    typedef detail::AsyncFrame<R, std::remove_cvref_t<ManagedValue<Params>>...> AsyncFrameType;

    template<class... Outs>
    static constexpr auto EndInvokeWithOf(std::tuple<Outs...>*)
    {
        return &DelegateOf::template EndInvokeWith<Outs...>;
    }
    // Copies each by-reference parameter's copy (argument I) into its target (K).
    template<size_t I, size_t K, class Targets>
    static void CopyBack(AsyncFrameType& frame, Targets& targets)
    {
        if constexpr (I < sizeof...(Params))
        {
            typedef std::tuple_element_t<I, std::tuple<ManagedValue<Params>...>> P;
            if constexpr (detail::kPassedBack<P>)
            {
                std::get<K>(targets) = std::get<I>(frame.args);
                CopyBack<I + 1, K + 1>(frame, targets);
            }
            else
                CopyBack<I + 1, K>(frame, targets);
        }
    }
    static void RunAsync(Delegate* self, void* f)
    {
        auto& frame = *static_cast<AsyncFrameType*>(f);
        auto call = [self](ManagedValue<Params>... a) -> R { return static_cast<DelegateOf*>(self)->Invoke(a...); };
        if constexpr (std::is_void_v<R>)
            std::apply(call, frame.args);
        else
            frame.result = std::apply(call, frame.args);
    }
};

// Adds or removes an event handler atomically: concurrent adds never lose one another. A result that is not
// of the event's delegate class (a handler of another class added to an empty event) raises InvalidCastException.
template<class D>
void EventAdd(Ref<D>& field, Ref<D> handler)
{
    D** slot = reinterpret_cast<D**>(&field);
    D* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    for (;;)
    {
        D* combined = CastReference<D>(Delegate::Combine(current, handler).Get());
        if (__atomic_compare_exchange_n(slot, &current, combined, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}
template<class D>
void EventRemove(Ref<D>& field, Ref<D> handler)
{
    D** slot = reinterpret_cast<D**>(&field);
    D* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    for (;;)
    {
        D* reduced = CastReference<D>(Delegate::Remove(current, handler).Get());
        if (__atomic_compare_exchange_n(slot, &current, reduced, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}

namespace detail
{
template<class... T>
struct SplitLast;
template<class R>
struct SplitLast<R>
{
    typedef R Last;
    typedef std::tuple<> Init;
};
template<class H, class... T>
struct SplitLast<H, T...>
{
    typedef typename SplitLast<T...>::Last Last;
    typedef decltype(std::tuple_cat(std::declval<std::tuple<H>>(), std::declval<typename SplitLast<T...>::Init>())) Init;
};
template<class D, class R, class Tuple>
struct DelegateBaseOf;
template<class D, class R, class... A>
struct DelegateBaseOf<D, R, std::tuple<A...>>
{
    typedef DelegateOf<D, R, A...> Type;
};
void NameDelegateInstance(Class* klass, size_t arity);
} // namespace detail
} // namespace mr

namespace System
{
class IAsyncResult : public mr::Interface
{
    MR_INTERFACE(IAsyncResult, mr::Interface)
    virtual Ref<Object> get_AsyncState() = 0;
    virtual Ref<Threading::WaitHandle> get_AsyncWaitHandle() = 0;
    virtual bool get_CompletedSynchronously() = 0;
    virtual bool get_IsCompleted() = 0;
};

class AsyncCallback : public mr::DelegateOf<AsyncCallback, void, Ref<IAsyncResult>>
{
    MR_CLASS(AsyncCallback, MulticastDelegate)
};

namespace Runtime::Remoting::Messaging
{
// What BeginInvoke returns: the call's state until EndInvoke collects its outcome.
class AsyncResult : public Object, public IAsyncResult
{
    MR_CLASS(AsyncResult, Object)
    Ref<Object> get_AsyncState() override { return m_asyncState; }
    // Signalled once the call is over, before the callback runs.
    Ref<Threading::WaitHandle> get_AsyncWaitHandle() override { return m_waitHandle; }
    // Never: the call always runs on a worker.
    bool get_CompletedSynchronously() override { return false; }
    bool get_IsCompleted() override { return __atomic_load_n(&m_completed, __ATOMIC_ACQUIRE); }
    Ref<Object> get_AsyncDelegate() { return m_asyncDelegate; }
    bool get_EndInvokeCalled() { return __atomic_load_n(&m_endInvokeCalled, __ATOMIC_ACQUIRE); }

    Ref<Object> m_asyncState;
    Ref<Delegate> m_asyncDelegate;
    Ref<AsyncCallback> m_callback;
    Ref<Threading::ManualResetEvent> m_waitHandle;
    Ref<Exception> m_exception; // what the call raised, for EndInvoke to raise again
    void* m_frame;              // detail::AsyncFrame in collected memory
    void (*m_run)(Delegate*, void*);
    bool m_completed;
    bool m_endInvokeCalled;
};
} // namespace Runtime::Remoting::Messaging

template<class... A>
class Action : public mr::DelegateOf<Action<A...>, void, A...>
{
public:
    typedef Action Self;
    typedef MulticastDelegate Super;
    static void Describe(mr::ClassBuilder<Action>& b)
    {
        b.template GenericInstanceOf<Action, A...>();
        mr::detail::NameDelegateInstance(b.GetClass(), sizeof...(A));
        Action::DescribeInvoke(b);
    }
};

template<class... T>
class Func : public mr::detail::DelegateBaseOf<Func<T...>, typename mr::detail::SplitLast<T...>::Last,
                 typename mr::detail::SplitLast<T...>::Init>::Type
{
public:
    typedef Func Self;
    typedef MulticastDelegate Super;
    static void Describe(mr::ClassBuilder<Func>& b)
    {
        b.template GenericInstanceOf<Func, T...>();
        mr::detail::NameDelegateInstance(b.GetClass(), sizeof...(T));
        Func::DescribeInvoke(b);
    }
};

template<class T>
class Predicate : public mr::DelegateOf<Predicate<T>, bool, T>
{
public:
    typedef Predicate Self;
    typedef MulticastDelegate Super;
    static void Describe(mr::ClassBuilder<Predicate>& b)
    {
        b.template GenericInstanceOf<Predicate, T>();
        Predicate::DescribeInvoke(b);
    }
};

template<class T>
class Comparison : public mr::DelegateOf<Comparison<T>, int32_t, T, T>
{
public:
    typedef Comparison Self;
    typedef MulticastDelegate Super;
    static void Describe(mr::ClassBuilder<Comparison>& b)
    {
        b.template GenericInstanceOf<Comparison, T>();
        Comparison::DescribeInvoke(b);
    }
};
} // namespace System

MR_DECLARE_GENERIC_DEFINITION(System::Action, "mscorlib.dll", "System", "Action")
MR_DECLARE_GENERIC_DEFINITION(System::Func, "mscorlib.dll", "System", "Func")
MR_DECLARE_GENERIC_DEFINITION(System::Predicate, "mscorlib.dll", "System", "Predicate`1")
MR_DECLARE_GENERIC_DEFINITION(System::Comparison, "mscorlib.dll", "System", "Comparison`1")
