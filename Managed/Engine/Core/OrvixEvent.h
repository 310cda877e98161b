#pragma once
// Serialisable events: listeners stored with the event's data (target, method name, argument mode) and
// listeners added by code, both turned into call objects the event runs in order. Stored calls are
// resolved by reflection at the first invocation after construction or after the event was read.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/Events.h"

namespace OrvixEngine
{
class ISerializationCallbackReceiver : public mr::Interface
{
    MR_INTERFACE(ISerializationCallbackReceiver, mr::Interface)
    virtual void OnBeforeSerialize() = 0;
    virtual void OnAfterDeserialize() = 0;
};
} // namespace OrvixEngine

namespace OrvixEngine::Events
{
using System::Reflection::MethodInfo;
typedef System::Array<System::Object> ObjectArray;
typedef System::Array<System::Type> TypeArray;

enum class StoredCallMode : int32_t
{
    EventSignature = 0,
    NoArgument = 1,
    ObjectArgument = 2,
    IntArgument = 3,
    FloatArgument = 4,
    StringArgument = 5,
    BoolArgument = 6,
};

enum class StoredCallState : int32_t
{
    Off = 0,
    On = 1,
    OnRuntime = 2,
};

class EventCall : public System::Object
{
    MR_CLASS(EventCall, System::Object)
    void ctor() { Super::ctor(); }
    // Checks what every call is made over: the target first, then the method.
    void ctor(Ref<System::Object> target, Ref<MethodInfo> method);
    virtual void Invoke(Ref<ObjectArray> args) = 0;
    virtual bool Find(Ref<System::Object> targetObj, Ref<MethodInfo> method) = 0;
    // Whether the call holds this delegate: what removing a listener by its action compares.
    virtual bool Holds(Ref<System::Delegate>) { return false; }
    // No target, a live engine object or any other object. Static listeners have no target: that case
    // is answered here, on every invoke's path.
    static bool AllowInvoke(Ref<System::Delegate> d)
    {
        System::Object* target = d->m_target.Get();
        return target == nullptr || IsTargetAlive(target);
    }
    static bool IsTargetAlive(System::Object* target);
};

namespace detail
{
// The argument-array checks and conversions shared by every call arity.
void CheckArgumentCount(Ref<ObjectArray> args, int32_t expected);
void CheckArgumentType(Ref<System::Object> arg, mr::Class* expected);

template<class T>
T ArgumentAs(Ref<System::Object> arg)
{
    if constexpr (mr::IsRef<T>::value)
        return mr::CastReference<typename T::Element>(arg.Get());
    else
    {
        if (!arg)
            mr::ThrowNullReference();
        if (arg->klass != mr::TypeClassOf<T>())
            mr::ThrowInvalidCast();
        return *static_cast<const T*>(mr::UnboxAddress(arg.Get()));
    }
}
} // namespace detail

template<class... A>
class ActionCall : public EventCall
{
public:
    typedef ActionCall Self;
    typedef EventCall Super;
    typedef OrvixAction<A...> Action;
    static mr::Class* StaticClass() { return mr::ClassOf<ActionCall>::Get(); }
    static constexpr int32_t kArity = static_cast<int32_t>(sizeof...(A));

    Ref<Action> Delegate;

    void ctor(Ref<System::Object> target, Ref<MethodInfo> method)
    {
        EventCall::ctor(target, method);
        Ref<Action> bound = Action::Bind(method->_method, target.Get());
        if constexpr (kArity <= 1)
            add_Delegate(bound);
        else
            Delegate = bound;
    }
    void ctor(Ref<Action> action)
        requires(kArity <= 1)
    {
        EventCall::ctor();
        add_Delegate(action);
    }
    void add_Delegate(Ref<Action> value) { mr::EventAdd(Delegate, value); }
    void remove_Delegate(Ref<Action> value) { mr::EventRemove(Delegate, value); }

    void Invoke(Ref<ObjectArray> args) override
    {
        if constexpr (kArity == 0)
            Invoke();
        else
            InvokeArray(args, std::index_sequence_for<A...>());
    }
    virtual void Invoke(A... args)
    {
        Action* d = Delegate.operator->();
        if (AllowInvoke(Ref<System::Delegate>(d)))
            d->Invoke(args...);
    }
    // The delegate's own target and method: a listener added as a bound action is found like a call
    // made over the method (a delegate made from C++ code has no described method).
    bool Find(Ref<System::Object> targetObj, Ref<MethodInfo> method) override
    {
        Action* d = Delegate.operator->();
        return d->m_target.Get() == targetObj.Get() && method && d->m_method == method->_method;
    }
    // A delegate's target and method are those of its last member, on either side.
    bool Holds(Ref<System::Delegate> d) override
    {
        System::Delegate* mine = Delegate.operator->();
        System::Delegate* last = d->GetInvocation(d->GetInvocationCount() - 1);
        return mine->GetInvocation(mine->GetInvocationCount() - 1)->Equals(Ref<System::Object>(last));
    }

    static void Describe(mr::ClassBuilder<ActionCall>& b)
    {
        b.template GenericInstanceOf<ActionCall, A...>();
        mr::detail::NameDelegateInstance(b.GetClass(), sizeof...(A));
        b.Field("Delegate", &ActionCall::Delegate, mr::kFieldPrivate);
        b.template Method<static_cast<void (ActionCall::*)(Ref<ObjectArray>)>(&ActionCall::Invoke)>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
        b.template Method<static_cast<void (ActionCall::*)(A...)>(&ActionCall::Invoke)>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
        b.template Method<&ActionCall::Find>("Find", mr::kMethodPublic | mr::kMethodVirtual);
        if constexpr (kArity <= 1)
        {
            b.template Method<&ActionCall::add_Delegate>("add_Delegate", mr::kMethodPrivate);
            b.template Method<&ActionCall::remove_Delegate>("remove_Delegate", mr::kMethodPrivate);
        }
    }

private:
    template<size_t... I>
    void InvokeArray(Ref<ObjectArray> args, std::index_sequence<I...>)
    {
        detail::CheckArgumentCount(args, kArity);
        (detail::CheckArgumentType((*args)[static_cast<int32_t>(I)], mr::TypeClassOf<A>()), ...);
        if (AllowInvoke(Ref<System::Delegate>(Delegate.operator->())))
            Delegate->Invoke(detail::ArgumentAs<A>((*args)[static_cast<int32_t>(I)])...);
    }
};

// A call that ignores what the event passes and gives its method the stored argument instead.
template<class T>
class FixedArgumentCall : public ActionCall<T>
{
public:
    typedef FixedArgumentCall Self;
    typedef ActionCall<T> Super;
    static mr::Class* StaticClass() { return mr::ClassOf<FixedArgumentCall>::Get(); }

    T m_Argument;

    void ctor(Ref<System::Object> target, Ref<MethodInfo> method, T argument)
    {
        Super::ctor(target, method);
        m_Argument = argument;
    }
    void Invoke(Ref<ObjectArray>) override { Super::Invoke(m_Argument); }
    void Invoke(T) override { Super::Invoke(m_Argument); }

    static void Describe(mr::ClassBuilder<FixedArgumentCall>& b)
    {
        b.template GenericInstanceOf<FixedArgumentCall, T>();
        b.Field("m_Argument", &FixedArgumentCall::m_Argument, mr::kFieldPrivate | mr::kFieldInitOnly);
    }
};

// The object-argument mode: its argument type is known only from the stored data, so the call goes
// through the method's invoker rather than a typed delegate.
class ObjectArgumentCall : public EventCall
{
    MR_CLASS(ObjectArgumentCall, EventCall)
    Ref<System::Object> m_Target;
    Ref<MethodInfo> m_Method;
    Ref<OrvixEngine::Object> m_Argument;
    Ref<System::Object> m_DefaultValue; // boxed, for a method taking a value

    void ctor(Ref<System::Object> target, Ref<MethodInfo> method, Ref<OrvixEngine::Object> argument);
    void Invoke(Ref<ObjectArray> args) override;
    bool Find(Ref<System::Object> targetObj, Ref<MethodInfo> method) override;
};

class EventCallList : public System::Object
{
    MR_CLASS(EventCallList, System::Object)
    typedef System::Collections::Generic::List<EventCall> Calls;
    Ref<Calls> m_PersistentCalls;
    Ref<Calls> m_RuntimeCalls;
    Ref<Calls> m_ExecutingCalls;
    bool m_NeedsUpdate;

    void ctor();
    void AddPersistentInvokableCall(Ref<EventCall> call);
    void AddListener(Ref<EventCall> call);
    void RemoveListener(Ref<System::Object> targetObj, Ref<MethodInfo> method);
    void RemoveHolding(Ref<System::Delegate> action);
    void Clear();
    void ClearPersistent();
    Ref<Calls> PrepareInvoke();
};

class OrvixEventBase;

class StoredCallArguments : public System::Object, public ISerializationCallbackReceiver
{
    MR_CLASS(StoredCallArguments, System::Object)
    Ref<OrvixEngine::Object> m_ObjectArgument;
    Ref<String> m_ObjectArgumentAssemblyTypeName;
    int32_t m_IntArgument;
    float m_FloatArgument;
    Ref<String> m_StringArgument;
    bool m_BoolArgument;

    void ctor() { Super::ctor(); }
    Ref<OrvixEngine::Object> get_objectArgument() { return m_ObjectArgument; }
    Ref<String> get_objectArgumentAssemblyTypeName() { return m_ObjectArgumentAssemblyTypeName; }
    int32_t get_intArgument() { return m_IntArgument; }
    float get_floatArgument() { return m_FloatArgument; }
    Ref<String> get_stringArgument() { return m_StringArgument; }
    bool get_boolArgument() { return m_BoolArgument; }
    void OnBeforeSerialize() override { TidyAssemblyTypeName(); }
    void OnAfterDeserialize() override { TidyAssemblyTypeName(); }
    void TidyAssemblyTypeName();
};

class StoredCall : public System::Object
{
    MR_CLASS(StoredCall, System::Object)
    Ref<OrvixEngine::Object> m_Target;
    Ref<String> m_MethodName;
    StoredCallMode m_Mode;
    Ref<StoredCallArguments> m_Arguments;
    StoredCallState m_CallState;

    void ctor();
    Ref<OrvixEngine::Object> get_target() { return m_Target; }
    Ref<String> get_methodName() { return m_MethodName; }
    StoredCallMode get_mode() { return m_Mode; }
    Ref<StoredCallArguments> get_arguments() { return m_Arguments; }
    bool IsValid();
    Ref<EventCall> GetRuntimeCall(Ref<OrvixEventBase> theEvent);
};

class StoredCallGroup : public System::Object
{
    MR_CLASS(StoredCallGroup, System::Object)
    Ref<System::Collections::Generic::List<StoredCall>> m_Calls;

    void ctor();
    void Initialize(Ref<EventCallList> invokableList, Ref<OrvixEventBase> theEvent);
};

class OrvixEventBase : public System::Object, public ISerializationCallbackReceiver
{
    MR_CLASS(OrvixEventBase, System::Object)
    Ref<EventCallList> m_CallList;
    Ref<StoredCallGroup> m_PersistentCalls;
    Ref<String> m_TypeName;
    bool m_CallsDirty;

    void ctor();
    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override;
    virtual Ref<MethodInfo> FindMethod_Impl(Ref<String> name, Ref<System::Object> targetObj) = 0;
    virtual Ref<EventCall> GetDelegate(Ref<System::Object> target, Ref<MethodInfo> theFunction) = 0;

    Ref<MethodInfo> FindMethod(Ref<StoredCall> call);
    void DirtyPersistentCalls();
    void RebuildPersistentCallsIfNeeded();
    void AddCall(Ref<EventCall> call) { m_CallList->AddListener(call); }
    void RemoveListener(Ref<System::Object> targetObj, Ref<MethodInfo> method) { m_CallList->RemoveListener(targetObj, method); }
    void RemoveAllListeners() { m_CallList->Clear(); }
    Ref<EventCallList::Calls> PrepareInvoke();
    Ref<String> ToString() override;
    Ref<String> AssemblyQualifiedTypeName();
    static Ref<MethodInfo> GetValidMethodInfo(Ref<System::Object> obj, Ref<String> functionName, Ref<TypeArray> argumentTypes);
    // The argument type an object-mode call names, the engine object type when it names none that exists.
    static Ref<System::Type> StoredObjectArgumentType(Ref<StoredCall> call);
};

template<class... A>
class OrvixEvent : public OrvixEventBase
{
public:
    typedef OrvixEvent Self;
    typedef OrvixEventBase Super;
    typedef OrvixAction<A...> Action;
    typedef ActionCall<A...> Call;
    static mr::Class* StaticClass() { return mr::ClassOf<OrvixEvent>::Get(); }
    static constexpr int32_t kArity = static_cast<int32_t>(sizeof...(A));

    Ref<ObjectArray> m_InvokeArray;
    // The delegate of each listener's call in the executing list (null for the other calls), so that an
    // invoke calls listeners without visiting their call objects; remade when the list changes.
    Ref<System::Array<Action>> m_TypedDelegates;
    Ref<EventCallList::Calls> m_TypedFor;
    int32_t m_TypedVersion;

    void ctor()
    {
        m_InvokeArray = nullptr;
        OrvixEventBase::ctor();
    }
    // A call over an action exists only for events of up to one argument.
    void AddListener(Ref<Action> call)
        requires(kArity <= 1)
    {
        AddCall(mr::New<Call>(call));
    }
    void RemoveListener(Ref<Action> call)
        requires(kArity <= 1)
    {
        m_CallList->RemoveHolding(Ref<System::Delegate>(call.Get()));
    }
    using OrvixEventBase::RemoveListener;
    Ref<MethodInfo> FindMethod_Impl(Ref<String> name, Ref<System::Object> targetObj) override
    {
        return GetValidMethodInfo(targetObj, name, mr::NewArray<System::Type>({mr::TypeClassOf<A>()->GetTypeObject()...}));
    }
    Ref<EventCall> GetDelegate(Ref<System::Object> target, Ref<MethodInfo> theFunction) override
    {
        return Ref<EventCall>(mr::New<Call>(target, theFunction).Get());
    }
    void Invoke(A... args)
    {
        // Nothing to rebuild is the usual case: the list of the last invoke is taken as it is.
        EventCallList* list = m_CallList.Get();
        Ref<EventCallList::Calls> calls =
            list && !m_CallsDirty && !list->m_NeedsUpdate && list->m_ExecutingCalls ? list->m_ExecutingCalls : PrepareInvoke();
        EventCallList::Calls* executing = calls.operator->();
        if (executing != m_TypedFor.Get() || executing->_version != m_TypedVersion)
            CacheTypedDelegates(executing);
        const int32_t version = m_TypedVersion;
        const int32_t count = executing->_size;
        Ref<Action>* const typed = m_TypedDelegates->Data();
        for (int32_t i = 0; i < count; ++i)
        {
            if (Action* d = typed[i].Get())
            {
                if (EventCall::AllowInvoke(Ref<System::Delegate>(d)))
                {
                    // A listener is one delegate unless the same call was given several.
                    if (!d->m_invocationList)
                        reinterpret_cast<typename Action::Thunk>(d->m_invoke)(d, args...);
                    else
                        d->Invoke(args...);
                }
            }
            else
                InvokeCall(executing->_items->Data()[i], args...);
            // A listener's nested invoke may have rebuilt the list: the rest is read from it afresh.
            if (executing->_version != version)
            {
                for (++i; i < executing->_size; ++i)
                    InvokeCall(executing->_items->Data()[i], args...);
                return;
            }
        }
    }

    void CacheTypedDelegates(EventCallList::Calls* executing)
    {
        const int32_t n = executing->_size;
        if (!m_TypedDelegates || m_TypedDelegates->get_Length() < n)
            m_TypedDelegates = mr::NewArray<Action>(n);
        mr::Class* const typedClass = Call::StaticClass();
        for (int32_t i = 0; i < m_TypedDelegates->get_Length(); ++i)
        {
            EventCall* call = i < n ? executing->_items->Data()[i].Get() : nullptr;
            m_TypedDelegates->Data()[i] = call && call->klass == typedClass ? static_cast<Call*>(call)->Delegate : nullptr;
        }
        m_TypedFor = executing;
        m_TypedVersion = executing->_version;
    }

    void InvokeCall(Ref<EventCall> call, A... args)
    {
        // The managed class says whether the call takes the arguments typed: a listener's call, or a
        // fixed-argument call, which derives from it and overrides the typed invoke.
        if (call->klass->HasParent(Call::StaticClass()))
        {
            static_cast<Call*>(call.Get())->Invoke(args...);
            return;
        }
        if (!m_InvokeArray)
            m_InvokeArray = mr::NewArray<System::Object>(kArity);
        int32_t slot = 0;
        ((void)((*m_InvokeArray)[slot++] = mr::ToObjectArgument(args)), ...);
        call->Invoke(m_InvokeArray);
    }

    static void Describe(mr::ClassBuilder<OrvixEvent>& b)
    {
        b.template GenericInstanceOf<OrvixEvent, A...>().Attributes(mr::kTypeAttrSerializable);
        mr::detail::NameDelegateInstance(b.GetClass(), sizeof...(A));
        b.Field("m_InvokeArray", &OrvixEvent::m_InvokeArray, mr::kFieldPrivate | mr::kFieldNotSerialized);
        b.Field("m_TypedDelegates", &OrvixEvent::m_TypedDelegates, mr::kFieldPrivate | mr::kFieldNotSerialized);
        b.Field("m_TypedFor", &OrvixEvent::m_TypedFor, mr::kFieldPrivate | mr::kFieldNotSerialized);
        b.Field("m_TypedVersion", &OrvixEvent::m_TypedVersion, mr::kFieldPrivate | mr::kFieldNotSerialized);
        b.template Constructor<>();
        if constexpr (kArity <= 1)
        {
            b.template Method<static_cast<void (OrvixEvent::*)(Ref<Action>)>(&OrvixEvent::AddListener)>("AddListener");
            b.template Method<static_cast<void (OrvixEvent::*)(Ref<Action>)>(&OrvixEvent::RemoveListener)>("RemoveListener");
        }
        b.template Method<&OrvixEvent::FindMethod_Impl>("FindMethod_Impl", mr::kMethodPublic | mr::kMethodVirtual);
        b.template Method<&OrvixEvent::GetDelegate>("GetDelegate", mr::kMethodPublic | mr::kMethodVirtual);
        b.template Method<&OrvixEvent::Invoke>("Invoke");
    }
};
} // namespace OrvixEngine::Events

MR_DECLARE_VALUE_TYPE(OrvixEngine::Events::StoredCallMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Events::StoredCallState)
MR_DECLARE_GENERIC_DEFINITION(OrvixEngine::Events::ActionCall, "OrvixEngine.CoreModule.dll", "OrvixEngine.Events", "ActionCall")
MR_DECLARE_GENERIC_DEFINITION(OrvixEngine::Events::FixedArgumentCall, "OrvixEngine.CoreModule.dll", "OrvixEngine.Events", "FixedArgumentCall`1")
MR_DECLARE_GENERIC_DEFINITION(OrvixEngine::Events::OrvixEvent, "OrvixEngine.CoreModule.dll", "OrvixEngine.Events", "OrvixEvent")
