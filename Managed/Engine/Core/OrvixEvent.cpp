/*
 * Merges the calls stored with an event and the listeners added at run time into one list that can
 * be invoked. PrepareInvoke first rebuilds the stored part if m_CallsDirty is set: StoredCallGroup
 * asks its valid StoredCalls for a runtime call, and each finds its method by name and parameter
 * types. EventCallList then joins both parts if its own m_NeedsUpdate is set. FindMethod and
 * GetRuntimeCall both switch on the stored mode and must agree on the parameter type, so a new
 * mode needs a case in both.
 */
#include "Managed/Engine/Core/OrvixEvent.h"

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/EngineAttributes.h"

namespace
{
const char kEventsNamespace[] = "OrvixEngine.Events";

const char kArgumentCountText[] = "The argument array's length does not match the call's parameter count.";
const char kArgumentTypeFormat[] = "An argument of type {0} was passed where {1} is expected.";
const char kOneParameterText[] = "An object call's method must take one argument.";
const char16_t kTextSeparator[] = u" ";

// Stored type names keep the type and assembly: the version, culture and key parts go, and names of
// the former single engine assembly move to the core module.
const char16_t* const kAssemblyDetailMarkers[] = {u", Version=", u", Culture=", u", PublicKeyToken="};
const char16_t kFacadeAssembly[] = u", OrvixEngine";
const char16_t kCoreModuleAssembly[] = u", OrvixEngine.CoreModule";

using mr::Ref;
using System::String;

bool IsEngineObjectAlive(System::Object* target)
{
    // A target of another type casts to null and counts as alive. An engine object is compared
    // through op_Equality, not by pointer, because a destroyed one still has a non-null pointer
    // but equals null there.
    OrvixEngine::Object* engineObject = mr::As<OrvixEngine::Object>(Ref<System::Object>(target)).Get();
    return engineObject == nullptr || !OrvixEngine::Object::op_Equality(engineObject, nullptr);
}
} // namespace

// A name a stored field was written under before; read, never written.
#define MR_FORMERLY(text) \
    Attr<OrvixEngine::Serialization::FormerlySerializedAsAttribute>( \
        [](OrvixEngine::Serialization::FormerlySerializedAsAttribute* a) { a->m_oldName = mr::Lit<text>(); })

namespace OrvixEngine
{
MR_DESCRIBE(ISerializationCallbackReceiver, kCoreModule, "OrvixEngine")
{
    MR_METHOD(OnBeforeSerialize, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(OnAfterDeserialize, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
} // namespace OrvixEngine

namespace OrvixEngine::Events
{
using System::Collections::Generic::List;

// Calls -------------------------------------------------------------------------------------------------

void EventCall::ctor(Ref<System::Object> target, Ref<MethodInfo> method)
{
    Super::ctor();
    if (!target)
        mr::ThrowArgumentNull("target");
    if (!method)
        mr::ThrowArgumentNull("function");
}

// Gives code outside this source file a way to reach the check, whose own function is local to it.
bool EventCall::IsTargetAlive(System::Object* target) { return IsEngineObjectAlive(target); }

MR_DESCRIBE(EventCall, kCoreModule, kEventsNamespace)
{
    MR_CTOR_OVERLOAD(Ref<System::Object>, Ref<MethodInfo>);
    MR_METHOD(Invoke, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(Find, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(AllowInvoke, mr::kMethodPrivate | mr::kMethodStatic);
}

namespace detail
{
void CheckArgumentCount(Ref<ObjectArray> args, int32_t expected)
{
    if (args->get_Length() != expected)
        mr::ThrowArgument(kArgumentCountText);
}

void CheckArgumentType(Ref<System::Object> arg, mr::Class* expected)
{
    // A null argument has no class to compare and passes for whatever type is expected.
    if (arg && !arg->klass->IsSubclassOf(expected))
        mr::Raise(mr::CreateException(System::ArgumentException::StaticClass(),
            String::Format(mr::Str(kArgumentTypeFormat), mr::Str(arg->klass->GetFullName()), mr::Str(expected->GetFullName()))));
}

} // namespace detail

void ObjectArgumentCall::ctor(Ref<System::Object> target, Ref<MethodInfo> method, Ref<OrvixEngine::Object> argument)
{
    // Must run first: it rejects a null target or method, and the next line reads through method.
    EventCall::ctor(target, method);
    if (method->_method->GetParameterCount() != 1)
        mr::ThrowArgument(kOneParameterText);
    m_Target = target;
    m_Method = method;
    m_Argument = argument;
    // No object is a value, so a value parameter always gets its type's default.
    mr::Class* parameter = method->_method->parameters[0].typeClass;
    // The default is boxed once here and reused by later invocations. For a reference parameter
    // m_DefaultValue stays null, which is how Invoke tells the two cases apart.
    if (parameter->IsValueType())
        m_DefaultValue = mr::NewBoxed(parameter);
}

// The event's own arguments are ignored; the method gets the argument fixed at construction.
void ObjectArgumentCall::Invoke(Ref<ObjectArray>)
{
    // A listener whose target was destroyed is skipped silently, so the remaining calls of the
    // event can still run.
    if (!IsEngineObjectAlive(m_Target.Get()))
        return;
    const mr::Method* method = m_Method->_method;
    // The invoker takes a value parameter as the address of the value inside its box, but a
    // reference parameter as the object pointer itself.
    void* argv[1] = {m_DefaultValue ? mr::UnboxAddress(m_DefaultValue.Get()) : static_cast<void*>(m_Argument.Get())};
    method->invoker(method, m_Target.Get(), argv);
}

bool ObjectArgumentCall::Find(Ref<System::Object> targetObj, Ref<MethodInfo> method)
{
    // Compares the underlying method, so a different MethodInfo object for the same method still
    // matches.
    return m_Target.Get() == targetObj.Get() && method && m_Method->_method == method->_method;
}

MR_DESCRIBE(ObjectArgumentCall, kCoreModule, kEventsNamespace)
{
    MR_FIELD(m_Target, mr::kFieldPrivate);
    MR_FIELD(m_Method, mr::kFieldPrivate);
    MR_FIELD(m_Argument, mr::kFieldPrivate);
    MR_FIELD(m_DefaultValue, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<System::Object>, Ref<MethodInfo>, Ref<OrvixEngine::Object>);
    MR_VIRTUAL(Invoke);
    MR_VIRTUAL(Find);
}

// The call list -----------------------------------------------------------------------------------------

void EventCallList::ctor()
{
    Super::ctor();
    m_PersistentCalls = mr::New<Calls>();
    m_RuntimeCalls = mr::New<Calls>();
    m_ExecutingCalls = mr::New<Calls>();
    m_NeedsUpdate = true;
}

void EventCallList::AddPersistentInvokableCall(Ref<EventCall> call)
{
    m_PersistentCalls->Add(call);
    m_NeedsUpdate = true;
}

void EventCallList::AddListener(Ref<EventCall> call)
{
    m_RuntimeCalls->Add(call);
    m_NeedsUpdate = true;
}

// Removes every runtime call that matches, so a listener added twice is gone after one removal.
// Stored calls are not touched.
void EventCallList::RemoveListener(Ref<System::Object> targetObj, Ref<MethodInfo> method)
{
    Ref<Calls> found = mr::New<Calls>();
    for (int32_t i = 0; i < m_RuntimeCalls->get_Count(); ++i)
        if (m_RuntimeCalls->get_Item(i)->Find(targetObj, method))
            found->Add(m_RuntimeCalls->get_Item(i));
    // The matches were collected beforehand, so Find does not run while the list is being changed.
    // The lambda captures the reference by value and keeps the collected list alive.
    m_RuntimeCalls->RemoveAll(System::Predicate<EventCall>::Create([found](Ref<EventCall> call) { return found->Contains(call); }));
    m_NeedsUpdate = true;
}

void EventCallList::RemoveHolding(Ref<System::Delegate> action)
{
    // Checked up front, so a null action raises even when there are no listeners.
    if (!action)
        mr::ThrowNullReference();
    m_RuntimeCalls->RemoveAll(System::Predicate<EventCall>::Create([action](Ref<EventCall> call) { return call->Holds(action); }));
    m_NeedsUpdate = true;
}

void EventCallList::Clear()
{
    // Drops the runtime listeners only; the stored calls stay, and ClearPersistent is the
    // counterpart for them.
    m_RuntimeCalls->Clear();
    m_NeedsUpdate = true;
}

void EventCallList::ClearPersistent()
{
    m_PersistentCalls->Clear();
    m_NeedsUpdate = true;
}

// Returns the list itself, not a copy. Adding or removing a listener during an invocation changes
// just the source lists and the flag, so a loop over the result is undisturbed until the next
// PrepareInvoke refills this same list.
Ref<EventCallList::Calls> EventCallList::PrepareInvoke()
{
    if (m_NeedsUpdate)
    {
        m_ExecutingCalls->Clear();
        // Stored calls go in first and therefore come before the runtime listeners.
        m_ExecutingCalls->AddRange(m_PersistentCalls);
        m_ExecutingCalls->AddRange(m_RuntimeCalls);
        m_NeedsUpdate = false;
    }
    return m_ExecutingCalls;
}

MR_DESCRIBE(EventCallList, kCoreModule, kEventsNamespace)
{
    MR_FIELD(m_PersistentCalls, mr::kFieldPrivate);
    MR_FIELD(m_RuntimeCalls, mr::kFieldPrivate);
    MR_FIELD(m_ExecutingCalls, mr::kFieldPrivate);
    MR_FIELD(m_NeedsUpdate, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(AddPersistentInvokableCall);
    MR_METHOD(AddListener);
    MR_METHOD(RemoveListener);
    MR_METHOD(Clear);
    MR_METHOD(ClearPersistent);
    MR_METHOD(PrepareInvoke);
}

// Stored calls ------------------------------------------------------------------------------------------

void StoredCallArguments::TidyAssemblyTypeName()
{
    if (String::IsNullOrEmpty(m_ObjectArgumentAssemblyTypeName))
        return;
    Ref<String> name = m_ObjectArgumentAssemblyTypeName;
    // Starting at the full length keeps a name without any marker whole.
    int32_t cut = name->get_Length();
    for (const char16_t* marker : kAssemblyDetailMarkers)
    {
        const int32_t at = name->IndexOf(mr::Str(marker), 0, System::StringComparison::Ordinal);
        if (at >= 0 && at < cut)
            cut = at;
    }
    name = name->Substring(0, cut);
    const int32_t facade = name->IndexOf(mr::Str(kFacadeAssembly), 0, System::StringComparison::Ordinal);
    // The old assembly name is also the beginning of the new one, so it must stand at the very end
    // to be replaced. "Game.Item, OrvixEngine" becomes "Game.Item, OrvixEngine.CoreModule", and a
    // second pass leaves that unchanged.
    if (facade >= 0 && name->EndsWith(mr::Str(kFacadeAssembly), System::StringComparison::Ordinal))
        name = String::Concat(name->Substring(0, facade), mr::Str(kCoreModuleAssembly));
    m_ObjectArgumentAssemblyTypeName = name;
}

MR_DESCRIBE(StoredCallArguments, kCoreModule, kEventsNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Implements<ISerializationCallbackReceiver>();
    // Stored data finds a field by its name, so renaming one of these needs a further former name
    // or the old data no longer reaches it.
    MR_FIELD(m_ObjectArgument, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("objectArgument");
    MR_FIELD(m_ObjectArgumentAssemblyTypeName, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("objectArgumentAssemblyTypeName");
    MR_FIELD(m_IntArgument, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("intArgument");
    MR_FIELD(m_FloatArgument, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("floatArgument");
    MR_FIELD(m_StringArgument, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("stringArgument");
    MR_FIELD(m_BoolArgument, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_objectArgument);
    MR_METHOD(get_objectArgumentAssemblyTypeName);
    MR_METHOD(get_intArgument);
    MR_METHOD(get_floatArgument);
    MR_METHOD(get_stringArgument);
    MR_METHOD(get_boolArgument);
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}

void StoredCall::ctor()
{
    Super::ctor();
    m_Mode = StoredCallMode::EventSignature;
    m_Arguments = mr::New<StoredCallArguments>();
    m_CallState = StoredCallState::OnRuntime;
}

// The comparison through op_Equality also turns down a target that was destroyed, which a plain
// pointer test would let through.
bool StoredCall::IsValid() { return !OrvixEngine::Object::op_Equality(m_Target, nullptr) && !String::IsNullOrEmpty(m_MethodName); }

Ref<EventCall> StoredCall::GetRuntimeCall(Ref<OrvixEventBase> theEvent)
{
    // Only Off suppresses the call; On and OnRuntime are treated alike here.
    if (m_CallState == StoredCallState::Off || !theEvent)
        return nullptr;
    // A method that no longer exists or has other parameters gives no call and no exception; the
    // caller just skips it.
    Ref<MethodInfo> method = theEvent->FindMethod(this);
    if (!method)
        return nullptr;
    Ref<System::Object> target(m_Target.Get());
    switch (m_Mode)
    {
    // The event builds this call itself, since its arguments are known only when the event is
    // invoked.
    case StoredCallMode::EventSignature:
        return theEvent->GetDelegate(target, method);
    case StoredCallMode::NoArgument:
        return Ref<EventCall>(mr::New<ActionCall<>>(target, method).Get());
    case StoredCallMode::ObjectArgument:
    {
        // FindMethod takes the parameter type from this same function, so the argument is checked
        // against the type the method was matched with.
        Ref<System::Type> type = OrvixEventBase::StoredObjectArgumentType(this);
        Ref<OrvixEngine::Object> argument = m_Arguments->m_ObjectArgument;
        // A live object of another type is not passed; a missing or destroyed one is passed as stored.
        if (argument && !OrvixEngine::Object::op_Equality(argument, nullptr) && !argument->klass->IsSubclassOf(type->GetClassDescriptor()))
            argument = nullptr;
        // A destroyed object is passed as it is, which a value parameter cannot take: no call.
        if (argument && type->GetClassDescriptor()->IsValueType())
            return nullptr;
        return Ref<EventCall>(mr::New<ObjectArgumentCall>(target, method, argument).Get());
    }
    // The stored argument is read here, while the call is built, and not at each invocation.
    case StoredCallMode::IntArgument:
        return Ref<EventCall>(mr::New<FixedArgumentCall<int32_t>>(target, method, m_Arguments->m_IntArgument).Get());
    case StoredCallMode::FloatArgument:
        return Ref<EventCall>(mr::New<FixedArgumentCall<float>>(target, method, m_Arguments->m_FloatArgument).Get());
    case StoredCallMode::StringArgument:
        return Ref<EventCall>(mr::New<FixedArgumentCall<Ref<String>>>(target, method, m_Arguments->m_StringArgument).Get());
    case StoredCallMode::BoolArgument:
        return Ref<EventCall>(mr::New<FixedArgumentCall<bool>>(target, method, m_Arguments->m_BoolArgument).Get());
    }
    // A mode without a case does not get this far, because FindMethod has already returned null
    // for it.
    return nullptr;
}

MR_DESCRIBE(StoredCall, kCoreModule, kEventsNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Target, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("instance");
    MR_FIELD(m_MethodName, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("methodName");
    MR_FIELD(m_Mode, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("mode");
    MR_FIELD(m_Arguments, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("arguments");
    // Two former names are listed, so data written under either still loads.
    MR_FIELD(m_CallState, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("enabled").MR_FORMERLY("m_Enabled");
    MR_CTOR();
    MR_METHOD(get_target);
    MR_METHOD(get_methodName);
    MR_METHOD(get_mode);
    MR_METHOD(get_arguments);
    MR_METHOD(IsValid);
    MR_METHOD(GetRuntimeCall);
}

void StoredCallGroup::ctor()
{
    Super::ctor();
    m_Calls = mr::New<List<StoredCall>>();
}

// Appends without clearing, so the list's stored part must be empty beforehand;
// DirtyPersistentCalls sees to that.
void StoredCallGroup::Initialize(Ref<EventCallList> invokableList, Ref<OrvixEventBase> theEvent)
{
    for (int32_t i = 0; i < m_Calls->get_Count(); ++i)
    {
        Ref<StoredCall> call = m_Calls->get_Item(i);
        // Entries without a usable target or method name are passed over, and the order of the
        // others is kept.
        if (!call || !call->IsValid())
            continue;
        if (Ref<EventCall> runtimeCall = call->GetRuntimeCall(theEvent))
            invokableList->AddPersistentInvokableCall(runtimeCall);
    }
}

MR_DESCRIBE(StoredCallGroup, kCoreModule, kEventsNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Calls, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("m_Listeners");
    MR_CTOR();
    MR_METHOD(Initialize);
}

// Events ------------------------------------------------------------------------------------------------

void OrvixEventBase::ctor()
{
    Super::ctor();
    // Starts dirty so that the first PrepareInvoke builds the stored calls.
    m_CallsDirty = true;
    m_CallList = mr::New<EventCallList>();
    m_PersistentCalls = mr::New<StoredCallGroup>();
    m_TypeName = AssemblyQualifiedTypeName();
}

void OrvixEventBase::OnAfterDeserialize()
{
    DirtyPersistentCalls();
    // The name is computed again from the object's real class, so a stale one in the stored data
    // does not survive loading.
    m_TypeName = AssemblyQualifiedTypeName();
}

Ref<String> OrvixEventBase::AssemblyQualifiedTypeName()
{
    // Without an image the assembly part is empty and the name ends after the comma and space.
    return mr::Str(klass->GetFullName() + ", " + (klass->image ? klass->image->assemblyName : std::string()));
}

void OrvixEventBase::DirtyPersistentCalls()
{
    // The old calls go at once, not at the next rebuild, because Initialize only appends. Runtime
    // listeners stay.
    m_CallList->ClearPersistent();
    m_CallsDirty = true;
}

void OrvixEventBase::RebuildPersistentCallsIfNeeded()
{
    if (!m_CallsDirty)
        return;
    // A stored call that raises while being made leaves the event dirty: the calls made before it are
    // dropped, or every later rebuild would append them again and they would run more than once.
    try
    {
        m_PersistentCalls->Initialize(m_CallList, this);
    }
    catch (...)
    {
        m_CallList->ClearPersistent();
        throw;
    }
    // Reached only when every stored call was handled without an exception; until then the next
    // PrepareInvoke tries again.
    m_CallsDirty = false;
}

Ref<EventCallList::Calls> OrvixEventBase::PrepareInvoke()
{
    // Must precede the merge: the calls it adds set the list's m_NeedsUpdate, which makes the
    // merge below pick them up.
    RebuildPersistentCallsIfNeeded();
    return m_CallList->PrepareInvoke();
}

Ref<System::Type> OrvixEventBase::StoredObjectArgumentType(Ref<StoredCall> call)
{
    Ref<System::Type> fallback = OrvixEngine::Object::StaticClass()->GetTypeObject();
    Ref<String> name = call->m_Arguments->m_ObjectArgumentAssemblyTypeName;
    if (String::IsNullOrEmpty(name))
        return fallback;
    Ref<System::Type> type;
    // A name without a comma carries no assembly, so the core module is tried first: "Game.Item"
    // is looked up as "Game.Item, OrvixEngine.CoreModule" and, if that fails, as it stands.
    if (name->IndexOf(u',') < 0)
        type = System::Type::GetType(String::Concat(name, mr::Str(kCoreModuleAssembly)));
    if (!type)
        type = System::Type::GetType(name);
    // An unknown type falls back to the engine's Object, so only a method declared with exactly
    // that parameter can then match.
    return type ? type : fallback;
}

Ref<MethodInfo> OrvixEventBase::FindMethod(Ref<StoredCall> call)
{
    Ref<System::Type> argumentType;
    switch (call->m_Mode)
    {
    case StoredCallMode::EventSignature:
        // The derived event knows its own parameter types, so it does the search for this mode.
        return FindMethod_Impl(call->m_MethodName, Ref<System::Object>(call->m_Target.Get()));
    case StoredCallMode::NoArgument:
        // The empty array asks for a method with no parameters.
        return GetValidMethodInfo(Ref<System::Object>(call->m_Target.Get()), call->m_MethodName, mr::NewArray<System::Type>(0));
    case StoredCallMode::ObjectArgument:
        argumentType = StoredObjectArgumentType(call);
        break;
    case StoredCallMode::IntArgument:
        argumentType = mr::TypeClassOf<int32_t>()->GetTypeObject();
        break;
    case StoredCallMode::FloatArgument:
        argumentType = mr::TypeClassOf<float>()->GetTypeObject();
        break;
    case StoredCallMode::StringArgument:
        argumentType = mr::TypeClassOf<Ref<String>>()->GetTypeObject();
        break;
    case StoredCallMode::BoolArgument:
        argumentType = mr::TypeClassOf<bool>()->GetTypeObject();
        break;
    default:
        return nullptr;
    }
    return GetValidMethodInfo(Ref<System::Object>(call->m_Target.Get()), call->m_MethodName, mr::NewArray<System::Type>({argumentType}));
}

Ref<MethodInfo> OrvixEventBase::GetValidMethodInfo(Ref<System::Object> obj, Ref<String> functionName, Ref<TypeArray> argumentTypes)
{
    if (!obj)
        mr::ThrowNullReference();
    const std::string name = functionName ? functionName->ToUtf8() : std::string();
    const int32_t count = argumentTypes->get_Length();
    // Goes from the object's own class up through its bases, so the most derived match wins. It
    // stops before System::Object, whose own methods cannot be bound.
    for (const mr::Class* c = obj->klass; c && c != System::Object::StaticClass(); c = c->parent)
    {
        // Iterates by reference because MethodInfo::For receives the address of the element; a
        // copy would be gone after the loop.
        for (const mr::Method& m : c->methods)
        {
            if (m.name != name || m.IsStatic() || m.GetParameterCount() != count)
                continue;
            bool fits = true;
            for (int32_t i = 0; i < count && fits; ++i)
            {
                const mr::Class* wanted = (*argumentTypes)[i]->GetClassDescriptor();
                // Types must be identical, not merely compatible: a method taking a base class of
                // the wanted type does not fit, nor does one taking it by reference.
                fits = !m.parameters[i].byRef && m.parameters[i].typeClass == wanted && wanted->IsPrimitive() == m.parameters[i].typeClass->IsPrimitive();
            }
            if (fits)
                return MethodInfo::For(&m);
        }
    }
    return nullptr;
}

Ref<String> OrvixEventBase::ToString()
{
    return String::Concat(System::Object::ToString(), mr::Str(kTextSeparator), GetType()->get_FullName());
}

MR_DESCRIBE(OrvixEventBase, kCoreModule, kEventsNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Implements<ISerializationCallbackReceiver>();
    // The built calls and the dirty flag are working state and are kept out of stored data; they
    // are recreated from m_PersistentCalls.
    MR_FIELD(m_CallList, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_PersistentCalls, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("m_PersistentListeners");
    MR_FIELD(m_TypeName, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CallsDirty, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
    MR_METHOD(FindMethod_Impl, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(GetDelegate, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(FindMethod);
    MR_METHOD(DirtyPersistentCalls);
    MR_METHOD(RebuildPersistentCallsIfNeeded);
    MR_METHOD(AddCall);
    MR_OVERLOAD(RemoveListener, void(Ref<System::Object>, Ref<MethodInfo>));
    MR_METHOD(RemoveAllListeners);
    MR_METHOD(PrepareInvoke);
    MR_VIRTUAL(ToString);
    MR_METHOD(GetValidMethodInfo);
}
} // namespace OrvixEngine::Events

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Events::StoredCallMode, kCoreModule, kEventsNamespace)
{
    // The mode is a serialized field of StoredCall, so renumbering these would change what
    // existing data means.
    b.EnumValues({{"EventSignature", 0}, {"NoArgument", 1}, {"ObjectArgument", 2}, {"IntArgument", 3}, {"FloatArgument", 4}, {"StringArgument", 5},
        {"BoolArgument", 6}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Events::StoredCallState, kCoreModule, kEventsNamespace)
{
    b.EnumValues({{"Off", 0}, {"On", 1}, {"OnRuntime", 2}});
}
MR_REGISTER_GENERIC_DEFINITION(OrvixEngine::Events::ActionCall)
MR_REGISTER_GENERIC_DEFINITION(OrvixEngine::Events::FixedArgumentCall)
MR_REGISTER_GENERIC_DEFINITION(OrvixEngine::Events::OrvixEvent)
