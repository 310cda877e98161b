// The reflection subset: types by name, methods by name, flags and parameter types, invocation with
// boxed arguments, and custom attributes.
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "Host/ManagedRuntime/Invoke.h"
#include "Host/ManagedRuntime/Type.h"

namespace System
{
using namespace mr;
using Reflection::BindingFlags;
using Reflection::MethodInfo;

namespace
{
bool Has(BindingFlags flags, BindingFlags bit) { return (static_cast<int32_t>(flags) & static_cast<int32_t>(bit)) != 0; }

bool IsPublic(const Method& m) { return (m.flags & kMethodAccessMask) == kMethodPublic; }

// Whether m, found on class c while searching from start, answers a look-up with these flags.
bool Matches(const Method& m, const Class* c, const Class* start, const char* name, BindingFlags flags)
{
    if (m.IsGenericDefinition() || m.name == ".ctor" || m.name == ".cctor")
        return false;
    if (Has(flags, BindingFlags::IgnoreCase) ? strcasecmp(m.name.c_str(), name) != 0 : m.name != name)
        return false;
    if (!(IsPublic(m) ? Has(flags, BindingFlags::Public) : Has(flags, BindingFlags::NonPublic)))
        return false;
    if (!(m.IsStatic() ? Has(flags, BindingFlags::Static) : Has(flags, BindingFlags::Instance)))
        return false;
    if (c != start)
    {
        // Private members of bases are not inherited; their statics only with FlattenHierarchy.
        if ((m.flags & kMethodAccessMask) == kMethodPrivate)
            return false;
        if (m.IsStatic() && !Has(flags, BindingFlags::FlattenHierarchy))
            return false;
    }
    return true;
}

// Every method that answers, most derived first; an override hides the method it overrides.
std::vector<const Method*> FindMethods(const Class* start, const char* name, BindingFlags flags)
{
    std::vector<const Method*> found;
    for (const Class* c = start; c; c = c->parent)
    {
        for (const Method& m : c->methods)
        {
            if (!Matches(m, c, start, name, flags))
                continue;
            bool hidden = false;
            for (const Method* f : found)
                hidden = hidden || (f->IsStatic() == m.IsStatic() && f->HasSameParameters(m));
            if (!hidden)
                found.push_back(&m);
        }
        if (Has(flags, BindingFlags::DeclaredOnly))
            break;
    }
    return found;
}

std::string TypeName(const Class* c, bool byRef) { return c->GetFullName() + (byRef ? "&" : ""); }

[[noreturn]] void ThrowUnfit(Object* argument, const MethodParameter& p)
{
    std::string message = "Object of type '" + argument->klass->GetFullName() + "' cannot be converted to type '" +
                          TypeName(p.typeClass, p.byRef) + "'.";
    ThrowArgument(message.c_str());
}

// Whether an attribute of this class on a base class applies to derived classes too.
bool Inherits(const Class* attributeClass)
{
    auto* usage = static_cast<AttributeUsageAttribute*>(attributeClass->GetAttribute(ClassOf<AttributeUsageAttribute>::Get(), true));
    return usage == nullptr || usage->m_inherited;
}

bool Fits(Object* argument, const MethodParameter& p)
{
    if (argument == nullptr)
        return true;
    if (p.typeClass->IsValueType())
        return UnboxCheck(argument, p.typeClass);
    return argument->klass->IsSubclassOf(p.typeClass);
}
// The code a boxed value widens from: an enum's is its underlying type's; zero for no primitive.
uint8_t PrimitiveCode(const Class* c)
{
    if (c->IsEnum())
        c = c->elementClass;
    return c->IsPrimitive() && c->typeCode >= kTypeBoolean && c->typeCode <= kTypeR8 ? c->typeCode : 0;
}

constexpr uint32_t Bit(uint8_t code) { return 1u << code; }

// The primitive widenings of the default binder: the codes each code converts to without loss of range.
bool Widens(uint8_t from, uint8_t to)
{
    constexpr uint32_t toLong = Bit(kTypeI8) | Bit(kTypeR4) | Bit(kTypeR8);
    uint32_t targets = 0;
    switch (from)
    {
    case kTypeChar: targets = Bit(kTypeU2) | Bit(kTypeU4) | Bit(kTypeI4) | Bit(kTypeU8) | toLong; break;
    case kTypeI1: targets = Bit(kTypeI2) | Bit(kTypeI4) | toLong; break;
    case kTypeU1: targets = Bit(kTypeChar) | Bit(kTypeU2) | Bit(kTypeI2) | Bit(kTypeU4) | Bit(kTypeI4) | Bit(kTypeU8) | toLong; break;
    case kTypeI2: targets = Bit(kTypeI4) | toLong; break;
    case kTypeU2: targets = Bit(kTypeChar) | Bit(kTypeU4) | Bit(kTypeI4) | Bit(kTypeU8) | toLong; break;
    case kTypeI4: targets = toLong; break;
    case kTypeU4: targets = Bit(kTypeU8) | toLong; break;
    case kTypeI8:
    case kTypeU8: targets = Bit(kTypeR4) | Bit(kTypeR8); break;
    case kTypeR4: targets = Bit(kTypeR8); break;
    default: break;
    }
    return to != 0 && (targets & Bit(to)) != 0;
}

// How the default binder passes an argument for a parameter.
enum class Fit
{
    None,
    Exact,
    Widened,
};

Fit BinderFit(Object* argument, const MethodParameter& p)
{
    if (Fits(argument, p))
        return Fit::Exact;
    if (!p.byRef && p.typeClass->IsPrimitive() && Widens(PrimitiveCode(argument->klass), PrimitiveCode(p.typeClass)))
        return Fit::Widened;
    return Fit::None;
}

// Whether parameter type a is at least as specific as b for the binder: the same, derived, or widening to it.
bool AsSpecific(const MethodParameter& a, const MethodParameter& b)
{
    if (a.typeClass == b.typeClass && a.byRef == b.byRef)
        return true;
    if (a.byRef != b.byRef)
        return false;
    if (a.typeClass->IsPrimitive() && b.typeClass->IsPrimitive())
        return Widens(PrimitiveCode(a.typeClass), PrimitiveCode(b.typeClass));
    return a.typeClass->IsSubclassOf(b.typeClass);
}

bool MoreSpecific(const Method& a, const Method& b)
{
    bool strictly = false;
    for (size_t i = 0; i < a.parameters.size(); ++i)
    {
        if (!AsSpecific(a.parameters[i], b.parameters[i]))
            return false;
        strictly = strictly || !AsSpecific(b.parameters[i], a.parameters[i]);
    }
    return strictly;
}

template<class To>
void Store(void* to, uint8_t fromCode, const void* from)
{
    To& out = *static_cast<To*>(to);
    switch (fromCode)
    {
    case kTypeChar: out = static_cast<To>(*static_cast<const char16_t*>(from)); break;
    case kTypeI1: out = static_cast<To>(*static_cast<const int8_t*>(from)); break;
    case kTypeU1: out = static_cast<To>(*static_cast<const uint8_t*>(from)); break;
    case kTypeI2: out = static_cast<To>(*static_cast<const int16_t*>(from)); break;
    case kTypeU2: out = static_cast<To>(*static_cast<const uint16_t*>(from)); break;
    case kTypeI4: out = static_cast<To>(*static_cast<const int32_t*>(from)); break;
    case kTypeU4: out = static_cast<To>(*static_cast<const uint32_t*>(from)); break;
    case kTypeI8: out = static_cast<To>(*static_cast<const int64_t*>(from)); break;
    case kTypeU8: out = static_cast<To>(*static_cast<const uint64_t*>(from)); break;
    case kTypeR4: out = static_cast<To>(*static_cast<const float*>(from)); break;
    default: break;
    }
}

// A new box of the parameter's primitive type holding the widened value.
Object* Widen(Object* argument, Class* to)
{
    Object* result = NewBoxed(to);
    const uint8_t from = PrimitiveCode(argument->klass);
    const void* in = UnboxAddress(argument);
    void* out = UnboxAddress(result);
    switch (to->typeCode)
    {
    case kTypeChar: Store<char16_t>(out, from, in); break;
    case kTypeI2: Store<int16_t>(out, from, in); break;
    case kTypeU2: Store<uint16_t>(out, from, in); break;
    case kTypeI4: Store<int32_t>(out, from, in); break;
    case kTypeU4: Store<uint32_t>(out, from, in); break;
    case kTypeI8: Store<int64_t>(out, from, in); break;
    case kTypeU8: Store<uint64_t>(out, from, in); break;
    case kTypeR4: Store<float>(out, from, in); break;
    case kTypeR8: Store<double>(out, from, in); break;
    default: break;
    }
    return result;
}
} // namespace

Ref<Type> Type::GetType(Ref<String> typeName)
{
    if (!typeName)
        ThrowArgumentNull("typeName");
    std::string text = typeName->ToUtf8();
    std::string assembly;
    size_t comma = text.find(',');
    if (comma != std::string::npos)
    {
        assembly = text.substr(comma + 1);
        text.resize(comma);
        size_t a = assembly.find_first_not_of(' ');
        assembly = a == std::string::npos ? "" : assembly.substr(a);
        size_t end = assembly.find_first_of(", ");
        if (end != std::string::npos)
            assembly.resize(end);
    }
    std::vector<std::string> nested;
    for (size_t plus; (plus = text.rfind('+')) != std::string::npos; text.resize(plus))
        nested.insert(nested.begin(), text.substr(plus + 1));
    size_t dot = text.rfind('.');
    std::string ns = dot == std::string::npos ? "" : text.substr(0, dot);
    std::string name = dot == std::string::npos ? text : text.substr(dot + 1);

    std::vector<Image*> images;
    if (!assembly.empty())
    {
        if (Image* image = FindImage(assembly.c_str()))
            images.push_back(image);
        else if (Image* dll = FindImage((assembly + ".dll").c_str()))
            images.push_back(dll);
    }
    else
    {
        std::vector<Image*> all;
        GetImages(all);
        images.push_back(GetCorlibImage());
        images.insert(images.end(), all.begin(), all.end());
    }
    for (Image* image : images)
    {
        Class* c = image ? image->FindClass(ns.c_str(), name.c_str()) : nullptr;
        for (size_t i = 0; c && i < nested.size(); ++i)
            c = c->FindNestedClass(nested[i].c_str());
        if (c)
            return GetTypeFromClass(c);
    }
    return nullptr;
}

Ref<MethodInfo> Type::GetMethod(Ref<String> name)
{
    return GetMethod(name, BindingFlags::Public | BindingFlags::Instance | BindingFlags::Static);
}

Ref<MethodInfo> Type::GetMethod(Ref<String> name, BindingFlags bindingAttr)
{
    if (!name)
        ThrowArgumentNull("name");
    std::vector<const Method*> found = FindMethods(_impl, name->ToUtf8().c_str(), bindingAttr);
    if (found.size() > 1)
        Throw<Reflection::AmbiguousMatchException>();
    return found.empty() ? nullptr : MethodInfo::For(found[0]);
}

Ref<MethodInfo> Type::GetMethod(Ref<String> name, BindingFlags bindingAttr, Ref<Object>, Ref<Array<Type>> types, Ref<Object>)
{
    if (!name)
        ThrowArgumentNull("name");
    if (!types)
        ThrowArgumentNull("types");
    for (const Method* m : FindMethods(_impl, name->ToUtf8().c_str(), bindingAttr))
    {
        if (m->GetParameterCount() != types->get_Length())
            continue;
        bool same = true;
        for (int32_t i = 0; same && i < types->get_Length(); ++i)
        {
            Type* t = types->Data()[i].Get();
            if (t == nullptr)
                ThrowArgumentNull("types");
            same = t->_impl == m->parameters[static_cast<size_t>(i)].typeClass && t->_isByRef == m->parameters[static_cast<size_t>(i)].byRef;
        }
        if (same)
            return MethodInfo::For(m);
    }
    return nullptr;
}

Ref<Object> Type::InvokeMember(Ref<String> name, BindingFlags invokeAttr, Ref<Object>, Ref<Object> target, Ref<Array<Object>> args)
{
    if (!name)
        ThrowArgumentNull("name");
    if (!Has(invokeAttr, BindingFlags::InvokeMethod))
        ThrowNotSupported("Only method invocation is supported.");
    // Members are looked up on the target's own class when there is one.
    const Class* start = target ? target->klass : _impl;
    std::string methodName = name->ToUtf8();
    int32_t count = args ? args->get_Length() : 0;
    // The default binder: every method the arguments fit, exactly or by primitive widening, then the
    // most specific of them.
    std::vector<const Method*> fitting;
    for (const Method* m : FindMethods(start, methodName.c_str(), invokeAttr))
    {
        if (m->GetParameterCount() != count || (m->IsInstance() && !target))
            continue;
        bool fit = true;
        for (int32_t i = 0; fit && i < count; ++i)
            fit = BinderFit(args->Data()[i].Get(), m->parameters[static_cast<size_t>(i)]) != Fit::None;
        if (fit)
            fitting.push_back(m);
    }
    const Method* chosen = nullptr;
    for (const Method* m : fitting)
    {
        bool best = true;
        for (const Method* other : fitting)
            best = best && (other == m || MoreSpecific(*m, *other));
        if (best)
            chosen = m;
    }
    if (chosen == nullptr && !fitting.empty())
        Throw<Reflection::AmbiguousMatchException>();
    if (chosen)
    {
        // Widened values replace the arguments in the caller's array, boxed as the parameters' types.
        for (int32_t i = 0; i < count; ++i)
        {
            Object* a = args->Data()[i].Get();
            const MethodParameter& p = chosen->parameters[static_cast<size_t>(i)];
            if (BinderFit(a, p) == Fit::Widened)
                args->Data()[i] = Widen(a, p.typeClass);
        }
        return MethodInfo::For(chosen)->Invoke(target, args);
    }
    std::string message = "Method '" + start->GetFullName() + "." + methodName + "' not found.";
    ThrowMissingMethod(message.c_str());
}

Ref<Type> Type::GetGenericTypeDefinition()
{
    if (_impl->IsGenericDefinition())
        return this;
    if (!_impl->IsGenericInstance())
        ThrowInvalidOperation("This operation is only valid on generic types.");
    return GetTypeFromClass(_impl->genericDefinition);
}

Ref<Array<Type>> Type::GetGenericArguments()
{
    Ref<Array<Type>> arguments = NewArray<Type>(static_cast<int32_t>(_impl->genericArguments.size()));
    for (size_t i = 0; i < _impl->genericArguments.size(); ++i)
        arguments->Data()[i] = GetTypeFromClass(_impl->genericArguments[i]);
    return arguments;
}

Ref<Type> Type::GetNestedType(Ref<String> name)
{
    if (!name)
        ThrowArgumentNull("name");
    return GetTypeFromClass(_impl->FindNestedClass(name->ToUtf8().c_str()));
}

Ref<Type> Type::MakeByRefType()
{
    if (_isByRef)
        ThrowArgument("Cannot make a by-reference type of a by-reference type.");
    if (!_byRefType)
    {
        Ref<Type> t = static_cast<Type*>(NewObject(ClassOf<Type>::Get()));
        t->_impl = _impl;
        t->_isByRef = true;
        _byRefType = t;
    }
    return _byRefType;
}

Ref<Array<Object>> Type::GetCustomAttributes(bool inherit) { return GetCustomAttributes(ClassOf<Attribute>::Get()->GetTypeObject(), inherit); }

Ref<Array<Object>> Type::GetCustomAttributes(Ref<Type> attributeType, bool inherit)
{
    if (!attributeType)
        ThrowArgumentNull("attributeType");
    std::vector<Object*> found;
    for (const Class* c = _impl; c; c = inherit ? c->parent : nullptr)
        for (const CustomAttribute& a : c->attributes)
        {
            if (!a.attributeClass->HasParent(attributeType->_impl))
                continue;
            if (c == _impl || Inherits(a.attributeClass))
                found.push_back(a.GetInstance());
        }
    Ref<Array<Object>> result = NewArray<Object>(static_cast<int32_t>(found.size()));
    for (size_t i = 0; i < found.size(); ++i)
        result->Data()[i] = found[i];
    return result;
}

bool Type::IsDefined(Ref<Type> attributeType, bool inherit)
{
    if (!attributeType)
        ThrowArgumentNull("attributeType");
    return _impl->HasAttribute(attributeType->_impl, inherit);
}

namespace Reflection
{
MR_DESCRIBE(MethodInfo, "mscorlib.dll", "System.Reflection")
{
    MR_METHOD(get_Name);
    MR_METHOD(get_DeclaringType);
    MR_METHOD(get_IsStatic);
    MR_METHOD(Invoke);
}

Ref<MethodInfo> MethodInfo::For(const Method* method)
{
    Ref<MethodInfo> info = static_cast<MethodInfo*>(NewObject(ClassOf<MethodInfo>::Get()));
    info->_method = method;
    return info;
}

Ref<String> MethodInfo::get_Name() { return Str(_method->name.c_str()); }
Ref<Type> MethodInfo::get_DeclaringType() { return Type::GetTypeFromClass(_method->klass); }
Ref<Type> MethodInfo::get_ReturnType() { return Type::GetTypeFromClass(_method->returnType); }

Ref<Array<Type>> MethodInfo::GetParameterTypes()
{
    Ref<Array<Type>> types = NewArray<Type>(_method->GetParameterCount());
    for (int32_t i = 0; i < types->get_Length(); ++i)
    {
        const MethodParameter& p = _method->parameters[static_cast<size_t>(i)];
        Ref<Type> t = Type::GetTypeFromClass(p.typeClass);
        types->Data()[i] = p.byRef ? t->MakeByRefType() : t;
    }
    return types;
}

Ref<Object> MethodInfo::Invoke(Ref<Object> obj, Ref<Array<Object>> parameters)
{
    const Method* m = _method;
    int32_t count = parameters ? parameters->get_Length() : 0;
    if (count != m->GetParameterCount())
        Throw<TargetParameterCountException>();
    void* instance = nullptr;
    if (m->IsInstance())
    {
        if (!obj)
            Throw<TargetException>("Non-static method requires a target.");
        if (!obj->klass->IsSubclassOf(m->klass))
            Throw<TargetException>("Object does not match target type.");
        instance = m->klass->IsValueType() ? UnboxAddress(obj.Get()) : obj.Get();
    }
    // By-reference cells and default values live on the collected heap, so whatever the method stores
    // in them stays visible to the collector until it is written back.
    Ref<Array<Object>> cells = NewArray<Object>(count);
    void** raw = static_cast<void**>(cells->GetElementsAddress());
    std::vector<void*> args(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        const MethodParameter& p = m->parameters[static_cast<size_t>(i)];
        Object* a = parameters->Data()[i].Get();
        if (!Fits(a, p))
            ThrowUnfit(a, p);
        if (p.typeClass->IsValueType())
        {
            // A copy for by-reference values (written back below), zeroes for a missing value.
            if (p.byRef || a == nullptr)
            {
                Object* copy = NewBoxed(p.typeClass);
                if (a)
                    memcpy(UnboxAddress(copy), UnboxAddress(a), static_cast<size_t>(p.typeClass->valueSize));
                cells->Data()[i] = copy;
                a = copy;
            }
            args[static_cast<size_t>(i)] = UnboxAddress(a);
        }
        else if (p.byRef)
        {
            // The cell holds the reference as the parameter's type does (an interface points inside).
            void* reference = a && p.typeClass->IsInterface() && p.typeClass->fromObject ? p.typeClass->fromObject(a) : a;
            raw[i] = reference;
            args[static_cast<size_t>(i)] = &raw[i];
        }
        else
            args[static_cast<size_t>(i)] = a;
    }
    Exception* exception = nullptr;
    Object* result = mr::Invoke(m, instance, args.data(), &exception);
    for (int32_t i = 0; i < count; ++i)
    {
        const MethodParameter& p = m->parameters[static_cast<size_t>(i)];
        if (!p.byRef)
            continue;
        if (p.typeClass->IsValueType())
            parameters->Data()[i] = cells->Data()[i];
        else
            parameters->Data()[i] = ToObject(p.typeClass, raw[i]);
    }
    if (exception)
        Raise(New<TargetInvocationException>(Str("Exception has been thrown by the target of an invocation."), Ref<Exception>(exception)).Get());
    return result;
}

bool MethodInfo::Equals(Ref<Object> other)
{
    Ref<MethodInfo> o = As<MethodInfo>(other);
    return o && o->_method == _method;
}

int32_t MethodInfo::GetHashCode()
{
    uintptr_t a = reinterpret_cast<uintptr_t>(_method) >> 3;
    return static_cast<int32_t>(a ^ (a >> 32));
}

// "Int32 Add(Int32, Int32&)"
Ref<String> MethodInfo::ToString()
{
    std::string s = (_method->returnType ? _method->returnType->name : std::string("Void")) + " " + _method->name + "(";
    for (size_t i = 0; i < _method->parameters.size(); ++i)
    {
        if (i)
            s += ", ";
        s += _method->parameters[i].typeClass->name;
        if (_method->parameters[i].byRef)
            s += "&";
    }
    return Str((s + ")").c_str());
}
} // namespace Reflection
} // namespace System

MR_DESCRIBE_VALUE_TYPE(System::Reflection::BindingFlags, "mscorlib.dll", "System.Reflection")
{
    b.EnumValues({{"Default", 0}, {"IgnoreCase", 1}, {"DeclaredOnly", 2}, {"Instance", 4}, {"Static", 8}, {"Public", 16},
        {"NonPublic", 32}, {"FlattenHierarchy", 64}, {"InvokeMethod", 256}, {"CreateInstance", 512}, {"GetField", 1024},
        {"SetField", 2048}, {"GetProperty", 4096}, {"SetProperty", 8192}});
}
