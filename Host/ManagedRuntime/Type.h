#pragma once
// Reflection: System.Type objects (one per class, made on first request) and attributes.
#include "Host/ManagedRuntime/String.h"

namespace System
{
namespace Reflection
{
enum class BindingFlags : int32_t
{
    Default = 0,
    IgnoreCase = 1,
    DeclaredOnly = 2,
    Instance = 4,
    Static = 8,
    Public = 16,
    NonPublic = 32,
    FlattenHierarchy = 64,
    InvokeMethod = 256,
    CreateInstance = 512,
    GetField = 1024,
    SetField = 2048,
    GetProperty = 4096,
    SetProperty = 8192,
};
constexpr BindingFlags operator|(BindingFlags a, BindingFlags b)
{
    return static_cast<BindingFlags>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
class MethodInfo;
} // namespace Reflection

class Type : public Object
{
    MR_CLASS(Type, Object)
    static Ref<Type> GetTypeFromClass(mr::Class* klass);

    mr::Class* GetClassDescriptor() const { return _impl; }
    Ref<String> get_Name();
    Ref<String> get_Namespace();
    Ref<String> get_FullName();
    Ref<Type> get_BaseType();
    bool get_IsValueType() { return _impl->IsValueType(); }
    bool get_IsEnum() { return _impl->IsEnum(); }
    bool get_IsInterface() { return _impl->IsInterface(); }
    bool get_IsAbstract() { return _impl->IsAbstract(); }
    bool get_IsArray() { return _impl->IsArray(); }
    bool get_IsPrimitive() { return _impl->IsPrimitive(); }
    bool get_IsClass() { return !_impl->IsValueType() && !_impl->IsInterface(); }
    bool get_IsSealed() { return (_impl->typeAttributes & mr::kTypeAttrSealed) != 0; }
    bool get_IsGenericType() { return _impl->IsGenericInstance() || _impl->IsGenericDefinition(); }
    bool get_IsGenericTypeDefinition() { return _impl->IsGenericDefinition(); }
    bool get_IsNested() { return _impl->declaringClass != nullptr; }
    Ref<Type> get_DeclaringType() { return GetTypeFromClass(_impl->declaringClass); }
    Ref<Type> GetGenericTypeDefinition(); // InvalidOperationException for a type that is not generic
    Ref<Array<Type>> GetGenericArguments();
    Ref<Type> GetNestedType(Ref<String> name);
    bool IsSubclassOf(Ref<Type> other);
    bool IsAssignableFrom(Ref<Type> other);
    Ref<Type> GetElementType();
    Ref<String> ToString() override { return get_FullName(); }

    // "Namespace.Name", nested classes after '+', optionally ", AssemblyName"; null when there is none.
    static Ref<Type> GetType(Ref<String> typeName);
    // Public instance or static methods; several overloads of the name raise AmbiguousMatchException.
    Ref<Reflection::MethodInfo> GetMethod(Ref<String> name);
    Ref<Reflection::MethodInfo> GetMethod(Ref<String> name, Reflection::BindingFlags bindingAttr);
    // The method whose parameter types are exactly types (by-reference ones from MakeByRefType).
    Ref<Reflection::MethodInfo> GetMethod(Ref<String> name, Reflection::BindingFlags bindingAttr, Ref<Object> binder,
        Ref<Array<Type>> types, Ref<Object> modifiers);
    // InvokeMethod only, with the default binder: the most specific method of that name whose parameters the
    // arguments fit, exactly or by primitive widening (widened arguments are replaced in args), run on target
    // (MissingMethodException when there is none; its exceptions come wrapped in TargetInvocationException).
    Ref<Object> InvokeMember(Ref<String> name, Reflection::BindingFlags invokeAttr, Ref<Object> binder, Ref<Object> target,
        Ref<Array<Object>> args);
    Ref<Type> MakeByRefType();
    bool get_IsByRef() { return _isByRef; }
    // Attribute instances of the class (and of its bases when inherit, for attributes that inherit).
    Ref<Array<Object>> GetCustomAttributes(bool inherit);
    Ref<Array<Object>> GetCustomAttributes(Ref<Type> attributeType, bool inherit);
    bool IsDefined(Ref<Type> attributeType, bool inherit);

    mr::Class* _impl;
    Ref<Type> _byRefType; // made on first request
    bool _isByRef;
};

namespace Reflection
{
class MethodInfo : public Object
{
    MR_CLASS(MethodInfo, Object)
    Ref<String> get_Name();
    Ref<Type> get_DeclaringType();
    Ref<Type> get_ReturnType(); // System.Void's stand-in: null for void methods
    bool get_IsStatic() { return _method->IsStatic(); }
    bool get_IsPublic() { return (_method->flags & mr::kMethodAccessMask) == mr::kMethodPublic; }
    bool get_IsVirtual() { return (_method->flags & mr::kMethodVirtual) != 0; }
    int32_t GetParameterCount() { return _method->GetParameterCount(); }
    Ref<Array<Type>> GetParameterTypes();
    // obj is ignored for static methods. By-reference arguments are written back into parameters.
    // Wrong counts raise TargetParameterCountException, unfit arguments ArgumentException, a missing or
    // wrong target TargetException; the method's own exception comes wrapped in TargetInvocationException.
    Ref<Object> Invoke(Ref<Object> obj, Ref<Array<Object>> parameters);
    bool IsDefined(Ref<Type> attributeType) { return attributeType && _method->HasAttribute(attributeType->_impl); }
    bool Equals(Ref<Object> other) override;
    int32_t GetHashCode() override;
    Ref<String> ToString() override;

    static Ref<MethodInfo> For(const mr::Method* method);

    const mr::Method* _method;
};
} // namespace Reflection

class Attribute : public Object
{
    MR_CLASS(Attribute, Object)
};

enum class AttributeTargets : int32_t
{
    Class = 4,
    Struct = 8,
    Enum = 16,
    Method = 64,
    Field = 256,
    Interface = 1024,
    All = 32767,
};

// Marks a class or member kept only for older callers; the message says what to use instead.
class ObsoleteAttribute : public Attribute
{
    MR_CLASS(ObsoleteAttribute, Attribute)
    Ref<String> _message;
    bool _error;
    Ref<String> get_Message() { return _message; }
    bool get_IsError() { return _error; }
};

class AttributeUsageAttribute : public Attribute
{
    MR_CLASS(AttributeUsageAttribute, Attribute)
    void ctor(AttributeTargets validOn);

    AttributeTargets m_attributeTarget;
    bool m_allowMultiple;
    bool m_inherited;
};

class Activator : public Object
{
    MR_CLASS(Activator, Object)
    // A new instance through its parameterless constructor (MissingMethodException when it has none).
    static Ref<Object> CreateInstance(Ref<Type> type);
};
} // namespace System

MR_DECLARE_VALUE_TYPE(System::AttributeTargets)
MR_DECLARE_VALUE_TYPE(System::Reflection::BindingFlags)

namespace mr
{
// Delegate.CreateDelegate(typeof(D), target, method), typed: see DelegateOf::Bind.
template<class D>
Ref<D> CreateDelegate(Ref<System::Reflection::MethodInfo> method, Ref<System::Object> target = nullptr)
{
    if (!method)
        ThrowArgumentNull("method");
    return D::Bind(method->_method, target.Get());
}
} // namespace mr

namespace mr
{
using System::Type;
template<class T>
Ref<Type> TypeObjectOf() { return Type::GetTypeFromClass(ManagedClassOf<T>()); }
} // namespace mr
