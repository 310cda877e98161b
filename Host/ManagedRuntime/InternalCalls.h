#pragma once
// Internal calls: managed methods whose bodies are native functions, bound by name. Natives register by
// full name ("OrvixEngine.Transform::INTERNAL_get_position") before the runtime starts; a managed method
// resolves its own name with parameter types on its first call, falling back to the name before "(", and
// raises MissingMethodException naming it when neither is registered. Each call site keeps the resolved
// pointer.
//
//     void Transform::INTERNAL_get_position(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_position, this, value); }
//
// The native takes the object first for instance methods, then the parameters as declared (references as
// pointers to the managed objects, by-reference parameters as addresses).
#include <atomic>
#include <string>

#include "Host/ManagedRuntime/Describe.h"

namespace mr
{
// Adds the name or replaces its function; false (and nothing registered) once the runtime has started.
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

namespace detail
{
template<class F, class Owner>
struct NativeOf;
template<class Owner, class C, class R, class... P>
struct NativeOf<R (C::*)(P...), Owner>
{
    typedef R (*Type)(Owner*, P...);
};
template<class Owner, class C, class R, class... P>
struct NativeOf<R (C::*)(P...) const, Owner>
{
    typedef R (*Type)(Owner*, P...);
};
template<class Owner, class R, class... P>
struct NativeOf<R (*)(P...), Owner>
{
    typedef R (*Type)(P...);
};
} // namespace detail

template<auto M, class Owner>
struct InternalCall
{
    typedef typename detail::NativeOf<decltype(M), Owner>::Type Function;

    static Function Get()
    {
        const void* f = s_Function.load(std::memory_order_acquire);
        if (f == nullptr)
        {
            std::string name = InternalCallNameOf(ClassOf<Owner>::Get(), &detail::kMemberKey<M>);
            f = ResolveInternalCall(name.c_str());
            s_Function.store(f, std::memory_order_release);
        }
        return reinterpret_cast<Function>(const_cast<void*>(f));
    }

private:
    static inline std::atomic<const void*> s_Function{nullptr};
};
} // namespace mr

#define MR_INTERNAL_CALL(name, ...) return mr::InternalCall<&Self::name, Self>::Get()(__VA_ARGS__)
// The bound one of overloaded members, picked by its pointer type (a typedef: the type has commas).
#define MR_INTERNAL_CALL_OVERLOAD(PointerType, name, ...) return mr::InternalCall<static_cast<PointerType>(&Self::name), Self>::Get()(__VA_ARGS__)
