#pragma once
// Reflection: System.Type objects (one per class, made on first request) and attributes.
#include "Host/ManagedRuntime/String.h"

namespace System
{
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
    bool IsSubclassOf(Ref<Type> other);
    bool IsAssignableFrom(Ref<Type> other);
    Ref<Type> GetElementType();
    Ref<String> ToString() override { return get_FullName(); }

    mr::Class* _impl;
};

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

namespace mr
{
using System::Type;
template<class T>
Ref<Type> TypeObjectOf() { return Type::GetTypeFromClass(ManagedClassOf<T>()); }
} // namespace mr
