#include "Host/ManagedRuntime/Delegate.h"

#include "Host/ManagedRuntime/Type.h"

#include <vector>

namespace System
{
using namespace mr;

MR_DESCRIBE(Delegate, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract | kTypeAttrSerializable);
    MR_FIELD(m_target, kFieldPrivate);
    MR_FIELD(m_invocationList, kFieldPrivate);
    MR_METHOD(Combine);
    MR_METHOD(Remove);
    MR_METHOD(get_Target);
    MR_METHOD(get_Method);
    MR_METHOD(CreateDelegate);
}

MR_DESCRIBE(MulticastDelegate, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract | kTypeAttrSerializable);
}

MR_REGISTER_GENERIC_DEFINITION(Action)
MR_REGISTER_GENERIC_DEFINITION(Func)
MR_REGISTER_GENERIC_DEFINITION(Predicate)
MR_REGISTER_GENERIC_DEFINITION(Comparison)

static bool SameSingle(Delegate* a, Delegate* b)
{
    return a == b || (a->klass == b->klass && a->m_invoke == b->m_invoke && a->m_target.Get() == b->m_target.Get() &&
                         memcmp(a->m_closure, b->m_closure, Delegate::kClosureSize) == 0);
}

static void Flatten(Delegate* d, std::vector<Delegate*>& out)
{
    for (int32_t i = 0; i < d->GetInvocationCount(); ++i)
        out.push_back(d->GetInvocation(i));
}

static Ref<Delegate> FromList(Class* klass, const std::vector<Delegate*>& list)
{
    if (list.empty())
        return nullptr;
    if (list.size() == 1)
        return list[0];
    Delegate* d = static_cast<Delegate*>(NewObject(klass));
    Delegate* last = list.back();
    d->m_target = last->m_target;
    d->m_invoke = last->m_invoke;
    d->m_method = last->m_method;
    d->m_nativeFunction = last->m_nativeFunction;
    memcpy(d->m_closure, last->m_closure, Delegate::kClosureSize);
    d->m_invocationList = NewArray<Delegate>(static_cast<int32_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i)
        (*d->m_invocationList)[static_cast<int32_t>(i)] = list[i];
    return d;
}

Ref<Delegate> Delegate::Combine(Ref<Delegate> a, Ref<Delegate> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    if (a->klass != b->klass)
        ThrowArgument("Delegates must be of the same type.");
    std::vector<Delegate*> list;
    Flatten(a.Get(), list);
    Flatten(b.Get(), list);
    return FromList(a->klass, list);
}

Ref<Delegate> Delegate::Remove(Ref<Delegate> source, Ref<Delegate> value)
{
    if (!source || !value)
        return source;
    std::vector<Delegate*> list, remove;
    Flatten(source.Get(), list);
    Flatten(value.Get(), remove);
    for (size_t start = list.size() >= remove.size() ? list.size() - remove.size() + 1 : 0; start-- > 0;)
    {
        bool match = true;
        for (size_t i = 0; i < remove.size() && match; ++i)
            match = SameSingle(list[start + i], remove[i]);
        if (match)
        {
            list.erase(list.begin() + static_cast<ptrdiff_t>(start), list.begin() + static_cast<ptrdiff_t>(start + remove.size()));
            return FromList(source->klass, list);
        }
    }
    return source;
}

Ref<Reflection::MethodInfo> Delegate::get_Method() { return m_method ? Reflection::MethodInfo::For(m_method) : nullptr; }

Ref<Delegate> Delegate::CreateDelegate(Ref<Type> type, Ref<Object> target, Ref<Reflection::MethodInfo> method)
{
    if (!type)
        ThrowArgumentNull("type");
    if (!method)
        ThrowArgumentNull("method");
    Class* klass = type->GetClassDescriptor();
    if (klass->bindDelegate == nullptr)
        ThrowArgument("Type must derive from Delegate.");
    return static_cast<Delegate*>(klass->bindDelegate(method->_method, target.Get()));
}

bool Delegate::Equals(Ref<Object> other)
{
    Delegate* d = other && other->klass == klass ? static_cast<Delegate*>(other.Get()) : nullptr;
    if (d == nullptr || d->GetInvocationCount() != GetInvocationCount())
        return false;
    for (int32_t i = 0; i < GetInvocationCount(); ++i)
        if (!SameSingle(GetInvocation(i), d->GetInvocation(i)))
            return false;
    return true;
}

int32_t Delegate::GetHashCode()
{
    uintptr_t h = reinterpret_cast<uintptr_t>(m_invoke) ^ reinterpret_cast<uintptr_t>(m_target.Get());
    return static_cast<int32_t>(h ^ (h >> 32));
}
} // namespace System

namespace mr::detail
{
void NameDelegateInstance(Class* klass, size_t arity)
{
    // Action (no arguments) is not generic; the others are named by their arity.
    if (arity != 0)
        klass->name += "`" + std::to_string(arity);
}
} // namespace mr::detail
