// The root classes of the class library: Object, ValueType, Enum, the primitives, Type and attributes.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <vector>

#include "Host/ManagedRuntime/Exception.h"
#include "Host/ManagedRuntime/Library.h"
#include "Host/ManagedRuntime/Type.h"

namespace mr
{
#define MR_DESCRIBE_PRIMITIVE(CppType, ManagedName, Code) \
    void Describer<CppType>::Describe(ClassBuilder<CppType>& b) \
    { \
        b.Name("mscorlib.dll", "System", ManagedName).TypeCode(Code).Kind(kClassPrimitive); \
    } \
    static ClassRegistration MR_CONCAT(s_Primitive, __COUNTER__){&ClassOf<CppType>::Get};

MR_DESCRIBE_PRIMITIVE(bool, "Boolean", kTypeBoolean)
// Char's static helpers are free functions (char16_t has no members to describe).
void Describer<char16_t>::Describe(ClassBuilder<char16_t>& b)
{
    b.Name("mscorlib.dll", "System", "Char").TypeCode(kTypeChar).Kind(kClassPrimitive);
    b.Method<&CharIsDigit>("IsDigit");
    b.Method<&CharIsLetter>("IsLetter");
    b.Method<&CharIsLetterOrDigit>("IsLetterOrDigit");
    b.Method<&CharIsWhiteSpace>("IsWhiteSpace");
    b.Method<&CharIsUpper>("IsUpper");
    b.Method<&CharIsLower>("IsLower");
    b.Method<&CharIsPunctuation>("IsPunctuation");
    b.Method<&CharToUpper>("ToUpper");
    b.Method<&CharToLower>("ToLower");
}
static ClassRegistration s_CharRegistration{&ClassOf<char16_t>::Get};
MR_DESCRIBE_PRIMITIVE(int8_t, "SByte", kTypeI1)
MR_DESCRIBE_PRIMITIVE(uint8_t, "Byte", kTypeU1)
MR_DESCRIBE_PRIMITIVE(int16_t, "Int16", kTypeI2)
MR_DESCRIBE_PRIMITIVE(uint16_t, "UInt16", kTypeU2)
MR_DESCRIBE_PRIMITIVE(int32_t, "Int32", kTypeI4)
MR_DESCRIBE_PRIMITIVE(uint32_t, "UInt32", kTypeU4)
MR_DESCRIBE_PRIMITIVE(int64_t, "Int64", kTypeI8)
MR_DESCRIBE_PRIMITIVE(uint64_t, "UInt64", kTypeU8)
MR_DESCRIBE_PRIMITIVE(float, "Single", kTypeR4)
MR_DESCRIBE_PRIMITIVE(double, "Double", kTypeR8)
MR_DESCRIBE_PRIMITIVE(void*, "IntPtr", kTypeI)

// The value of a boxed primitive or enum as a 64-bit integer (floats truncated).
static int64_t BoxedInteger(System::Object* boxed)
{
    Class* c = boxed->klass;
    if (c->IsEnum())
        c = c->elementClass;
    void* p = UnboxAddress(boxed);
    switch (c->typeCode)
    {
    case kTypeBoolean: return *static_cast<bool*>(p);
    case kTypeChar: return *static_cast<char16_t*>(p);
    case kTypeI1: return *static_cast<int8_t*>(p);
    case kTypeU1: return *static_cast<uint8_t*>(p);
    case kTypeI2: return *static_cast<int16_t*>(p);
    case kTypeU2: return *static_cast<uint16_t*>(p);
    case kTypeI4: return *static_cast<int32_t*>(p);
    case kTypeU4: return *static_cast<uint32_t*>(p);
    case kTypeI8: return *static_cast<int64_t*>(p);
    case kTypeU8: return static_cast<int64_t>(*static_cast<uint64_t*>(p));
    case kTypeR4: return static_cast<int64_t>(*static_cast<float*>(p));
    case kTypeR8: return static_cast<int64_t>(*static_cast<double*>(p));
    default: return 0;
    }
}
} // namespace mr

namespace System
{
using namespace mr;

Class* Object::StaticClass() { return ClassOf<Object>::Get(); }
static ClassRegistration s_ObjectRegistration{&ClassOf<Object>::Get};

void Object::Describe(ClassBuilder<Object>& b)
{
    b.Name("mscorlib.dll", "System", "Object").TypeCode(kTypeObject);
    DescribeMembers(b);
}

void Object::DescribeMembers(ClassBuilder<Object>& b)
{
    MR_CTOR();
    MR_VIRTUAL(ToString);
    MR_VIRTUAL(Equals);
    MR_VIRTUAL(GetHashCode);
    MR_METHOD(GetType);
    MR_METHOD(MemberwiseClone);
    MR_METHOD(ReferenceEquals);
}

Ref<String> Object::ToString() { return Str(klass->GetFullName().c_str()); }
bool Object::Equals(Ref<Object> other) { return other.Get() == this; }
int32_t Object::GetHashCode()
{
    uintptr_t a = reinterpret_cast<uintptr_t>(this) >> 4;
    return static_cast<int32_t>(a ^ (a >> 32));
}
Ref<Type> Object::GetType() { return klass->GetTypeObject(); }

Ref<Object> Object::MemberwiseClone()
{
    if (klass->IsArray())
    {
        Array<void>* source = static_cast<Array<void>*>(this);
        Array<void>* copy = NewArrayOf(klass, source->get_Length());
        memcpy(copy->GetElementsAddress(), source->GetElementsAddress(),
            static_cast<size_t>(source->get_Length()) * static_cast<size_t>(klass->GetElementSize()));
        return copy;
    }
    if (klass == ClassOf<String>::Get())
        return this; // immutable
    Object* copy = klass->IsValueType() ? NewBoxed(klass) : NewObject(klass);
    memcpy(reinterpret_cast<char*>(copy) + sizeof(Object), reinterpret_cast<char*>(this) + sizeof(Object),
        static_cast<size_t>(klass->instanceSize) - sizeof(Object));
    return copy;
}

MR_DESCRIBE(ValueType, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract);
}

// A value type's own ToString, Equals or GetHashCode (described on it, not inherited) answers for its
// boxed form, as a value type's override would.
static const Method* OwnMember(Class* klass, const char* name, int32_t parameterCount)
{
    const Method* m = klass->FindMethod(name, parameterCount);
    return m && m->klass == klass && !m->IsStatic() ? m : nullptr;
}

Ref<String> ValueType::ToString()
{
    if (const Method* own = OwnMember(klass, "ToString", 0))
        return static_cast<String*>(own->invoker(own, UnboxAddress(this), nullptr));
    void* p = UnboxAddress(this);
    char buffer[64];
    switch (klass->typeCode)
    {
    case kTypeBoolean: return Str(*static_cast<bool*>(p) ? "True" : "False");
    case kTypeChar: return String::FromUtf16(static_cast<char16_t*>(p), 1);
    case kTypeR4: return Str(FormatFloatInvariant(*static_cast<float*>(p), 7));
    case kTypeR8: return Str(FormatFloatInvariant(*static_cast<double*>(p), 15));
    case kTypeU8:
        snprintf(buffer, sizeof(buffer), "%" PRIu64, *static_cast<uint64_t*>(p));
        return Str(buffer);
    case kTypeI:
        snprintf(buffer, sizeof(buffer), "%" PRIdPTR, *static_cast<intptr_t*>(p));
        return Str(buffer);
    case kTypeI1: case kTypeU1: case kTypeI2: case kTypeU2: case kTypeI4: case kTypeU4: case kTypeI8:
        snprintf(buffer, sizeof(buffer), "%" PRId64, BoxedInteger(this));
        return Str(buffer);
    default:
        return Object::ToString();
    }
}

bool ValueType::Equals(Ref<Object> other)
{
    if (const Method* own = OwnMember(klass, "Equals", 1))
    {
        void* args[1] = {other.Get()};
        return Unbox<bool>(own->invoker(own, UnboxAddress(this), args));
    }
    if (!other || other->klass != klass)
        return false;
    return memcmp(UnboxAddress(this), UnboxAddress(other.Get()), static_cast<size_t>(klass->valueSize)) == 0;
}

int32_t ValueType::GetHashCode()
{
    if (const Method* own = OwnMember(klass, "GetHashCode", 0))
        return Unbox<int32_t>(own->invoker(own, UnboxAddress(this), nullptr));
    const unsigned char* p = static_cast<const unsigned char*>(UnboxAddress(this));
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < klass->valueSize; ++i)
        h = (h ^ p[i]) * 16777619u;
    return static_cast<int32_t>(h);
}

MR_DESCRIBE(Enum, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract);
    MR_METHOD(Parse);
    MR_METHOD(GetName);
    MR_METHOD(GetNames);
    MR_METHOD(GetValues);
    MR_METHOD(IsDefined);
    MR_METHOD(HasFlag);
}

namespace
{
Class* EnumClassOf(Ref<Type> enumType)
{
    if (!enumType)
        ThrowArgumentNull("enumType");
    if (!enumType->_impl->IsEnum())
        ThrowArgument("Type provided must be an Enum.");
    return enumType->_impl;
}

std::vector<const EnumValue*> SortedValues(Class* c)
{
    std::vector<const EnumValue*> values;
    for (const EnumValue& v : c->enumValues)
        values.push_back(&v);
    std::stable_sort(values.begin(), values.end(), [](const EnumValue* a, const EnumValue* b) {
        return static_cast<uint64_t>(a->value) < static_cast<uint64_t>(b->value);
    });
    return values;
}

// The number a boxed enum of class c, or a boxed integer, stands for.
int64_t EnumNumber(Class* c, Ref<Object> value)
{
    if (!value)
        ThrowArgumentNull("value");
    Class* k = value->klass;
    bool integer = k->IsPrimitive() && k->typeCode >= kTypeI1 && k->typeCode <= kTypeU8;
    if (k != c && !integer)
        ThrowArgument("The value passed in must be an enum base or an underlying type for an enum, such as an Int32.");
    int64_t n = BoxedInteger(value.Get());
    // Narrow to the enum's own width, as a value of the enum would be.
    switch (c->valueSize)
    {
    case 1: return c->elementClass->typeCode == kTypeI1 ? int64_t(static_cast<int8_t>(n)) : int64_t(static_cast<uint8_t>(n));
    case 2: return c->elementClass->typeCode == kTypeI2 ? int64_t(static_cast<int16_t>(n)) : int64_t(static_cast<uint16_t>(n));
    case 4: return c->elementClass->typeCode == kTypeI4 ? int64_t(static_cast<int32_t>(n)) : int64_t(static_cast<uint32_t>(n));
    default: return n;
    }
}
} // namespace

Ref<String> Enum::GetName(Ref<Type> enumType, Ref<Object> value)
{
    Class* c = EnumClassOf(enumType);
    const char* name = c->GetEnumName(EnumNumber(c, value));
    return name ? Str(name) : nullptr;
}

Ref<Array<String>> Enum::GetNames(Ref<Type> enumType)
{
    std::vector<const EnumValue*> values = SortedValues(EnumClassOf(enumType));
    Ref<Array<String>> names = NewArray<String>(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        names->Data()[i] = Str(values[i]->name.c_str());
    return names;
}

Ref<Array<void>> Enum::GetValues(Ref<Type> enumType)
{
    Class* c = EnumClassOf(enumType);
    std::vector<const EnumValue*> values = SortedValues(c);
    Array<void>* array = NewArrayOf(c->arrayClass(), static_cast<int32_t>(values.size()));
    char* out = static_cast<char*>(array->GetElementsAddress());
    for (size_t i = 0; i < values.size(); ++i)
        memcpy(out + i * static_cast<size_t>(c->valueSize), &values[i]->value, static_cast<size_t>(c->valueSize));
    return array;
}

bool Enum::IsDefined(Ref<Type> enumType, Ref<Object> value)
{
    Class* c = EnumClassOf(enumType);
    if (Ref<String> name = As<String>(value))
    {
        int64_t ignored = 0;
        return c->TryParseEnum(name->ToUtf8().c_str(), false, ignored);
    }
    return c->GetEnumName(EnumNumber(c, value)) != nullptr;
}

Ref<Object> Enum::ToObject(Ref<Type> enumType, int64_t value)
{
    Class* c = EnumClassOf(enumType);
    Object* boxed = NewBoxed(c);
    memcpy(UnboxAddress(boxed), &value, static_cast<size_t>(c->valueSize));
    return boxed;
}

bool Enum::HasFlag(Ref<Enum> flag)
{
    if (!flag)
        ThrowArgumentNull("flag");
    if (flag->klass != klass)
        ThrowArgument("The argument type is not the same as the enum type.");
    uint64_t f = static_cast<uint64_t>(flag->GetValue());
    return (static_cast<uint64_t>(GetValue()) & f) == f;
}

int64_t Enum::GetValue() const { return BoxedInteger(const_cast<Enum*>(this)); }

Ref<String> Enum::ToString()
{
    int64_t value = GetValue();
    if (const char* name = klass->GetEnumName(value))
        return Str(name);
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%" PRId64, value);
    return Str(buffer);
}

Ref<Object> Enum::Parse(Ref<Type> enumType, Ref<String> value, bool ignoreCase)
{
    if (!enumType)
        ThrowArgumentNull("enumType");
    if (!value)
        ThrowArgumentNull("value");
    Class* c = enumType->_impl;
    if (!c->IsEnum())
        ThrowArgument("Type provided must be an Enum.");
    std::string text = value->Trim()->ToUtf8();
    int64_t result = 0;
    if (!c->TryParseEnum(text.c_str(), ignoreCase, result))
    {
        char* end = nullptr;
        long long number = strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != 0)
            ThrowArgument(("Requested value '" + text + "' was not found.").c_str());
        result = number;
    }
    Object* boxed = NewBoxed(c);
    memcpy(UnboxAddress(boxed), &result, static_cast<size_t>(c->valueSize));
    return boxed;
}

MR_DESCRIBE(Type, "mscorlib.dll", "System")
{
    MR_METHOD(get_Name);
    MR_METHOD(get_Namespace);
    MR_METHOD(get_FullName);
    MR_METHOD(get_BaseType);
    MR_METHOD(IsSubclassOf);
    MR_METHOD(IsAssignableFrom);
    MR_METHOD(GetElementType);
}

Ref<Type> Type::GetTypeFromClass(Class* klass) { return klass ? klass->GetTypeObject() : nullptr; }
Ref<String> Type::get_Name() { return Str(_impl->name.c_str()); }
Ref<String> Type::get_Namespace() { return Str(_impl->nameSpace.c_str()); }
Ref<String> Type::get_FullName() { return Str(_impl->GetFullName().c_str()); }
Ref<Type> Type::get_BaseType() { return GetTypeFromClass(_impl->parent); }
bool Type::IsSubclassOf(Ref<Type> other)
{
    return other && other->_impl != _impl && _impl->HasParent(other->_impl);
}
bool Type::IsAssignableFrom(Ref<Type> other) { return other && other->_impl->IsSubclassOf(_impl); }
Ref<Type> Type::GetElementType() { return _impl->IsArray() ? GetTypeFromClass(_impl->elementClass) : nullptr; }

MR_DESCRIBE(Attribute, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract | kTypeAttrSerializable);
}

MR_DESCRIBE(ObsoleteAttribute, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSealed);
    MR_FIELD(_message, kFieldPrivate);
    MR_FIELD(_error, kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_Message);
    MR_METHOD(get_IsError);
}

MR_DESCRIBE(AttributeUsageAttribute, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSealed);
    MR_CTOR_OVERLOAD(AttributeTargets);
}

void AttributeUsageAttribute::ctor(AttributeTargets validOn)
{
    Attribute::ctor();
    m_attributeTarget = validOn;
    m_inherited = true;
}

MR_DESCRIBE(Activator, "mscorlib.dll", "System")
{
    MR_METHOD(CreateInstance);
}

Ref<Object> Activator::CreateInstance(Ref<Type> type)
{
    if (!type)
        ThrowArgumentNull("type");
    Class* c = type->_impl;
    if (c->IsValueType())
        return NewBoxed(c);
    const Method* ctor = FindDefaultConstructor(c);
    if (ctor == nullptr)
        ThrowMissingMethod("No parameterless constructor defined for this object.");
    Object* object = NewObject(c);
    ctor->invoker(ctor, object, nullptr);
    return object;
}
} // namespace System

MR_DESCRIBE_VALUE_TYPE(System::AttributeTargets, "mscorlib.dll", "System")
{
    b.EnumValues({{"Class", 4}, {"Struct", 8}, {"Enum", 16}, {"Method", 64}, {"Field", 256}, {"Interface", 1024}, {"All", 32767}});
}


namespace System
{
MR_DESCRIBE(Array<void>, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract | kTypeAttrSerializable);
    MR_METHOD(get_Length);
    MR_STATIC_OVERLOAD(Copy, void(Ref<Array<void>>, int32_t, Ref<Array<void>>, int32_t, int32_t));
    MR_METHOD(Clear);
}

namespace
{
// The object an array element of class elementClass holds (interface references point inside it).
Object* ElementObject(Class* elementClass, void* reference) { return ToObject(elementClass, reference); }
} // namespace

void Array<void>::Copy(Ref<Array<void>> sourceArray, int32_t sourceIndex, Ref<Array<void>> destinationArray,
    int32_t destinationIndex, int32_t length)
{
    if (!sourceArray)
        ThrowArgumentNull("sourceArray");
    if (!destinationArray)
        ThrowArgumentNull("destinationArray");
    if (length < 0)
        ThrowArgumentOutOfRange("length");
    if (sourceIndex < 0)
        ThrowArgumentOutOfRange("sourceIndex");
    if (destinationIndex < 0)
        ThrowArgumentOutOfRange("destinationIndex");
    if (sourceArray->get_Length() - sourceIndex < length)
        ThrowArgument("Source array was not long enough. Check srcIndex and length, and the array's lower bounds.");
    if (destinationArray->get_Length() - destinationIndex < length)
        ThrowArgument("Destination array was not long enough. Check destIndex and length, and the array's lower bounds.");
    Class* from = sourceArray->klass->elementClass;
    Class* to = destinationArray->klass->elementClass;
    size_t size = static_cast<size_t>(sourceArray->GetElementSize());
    char* src = static_cast<char*>(sourceArray->GetElementsAddress()) + size * static_cast<size_t>(sourceIndex);
    char* dst = static_cast<char*>(destinationArray->GetElementsAddress()) + size * static_cast<size_t>(destinationIndex);
    bool plain = from == to || (!from->IsValueType() && !to->IsValueType() && !from->IsInterface() &&
                                   !to->IsInterface() && from->HasParent(to));
    if (plain)
    {
        memmove(dst, src, size * static_cast<size_t>(length));
        return;
    }
    if (from->IsValueType() || to->IsValueType())
        Throw<ArrayTypeMismatchException>("Source array type cannot be assigned to destination array type.");
    // References of other declared types: convert each one, through a copy on the collected heap (the
    // ranges may overlap, and a moved object must stay visible to the collector).
    Ref<Array<Object>> objects = NewArray<Object>(length);
    for (int32_t i = 0; i < length; ++i)
        objects->Data()[i] = ElementObject(from, reinterpret_cast<void**>(src)[i]);
    void** out = reinterpret_cast<void**>(dst);
    for (int32_t i = 0; i < length; ++i)
    {
        Object* o = objects->Data()[i].Get();
        void* converted = nullptr;
        if (o)
        {
            converted = to->IsInterface() ? (to->fromObject ? to->fromObject(o) : nullptr)
                                          : (o->klass->HasParent(to) ? o : nullptr);
            if (converted == nullptr)
                Throw<InvalidCastException>("At least one element in the source array could not be cast down to the destination array type.");
        }
        out[i] = converted;
    }
}

void Array<void>::Copy(Ref<Array<void>> sourceArray, Ref<Array<void>> destinationArray, int32_t length)
{
    Copy(sourceArray, 0, destinationArray, 0, length);
}

void Array<void>::Clear(Ref<Array<void>> array, int32_t index, int32_t length)
{
    if (!array)
        ThrowArgumentNull("array");
    if (index < 0 || length < 0 || array->get_Length() - index < length)
        ThrowIndexOutOfRange();
    size_t size = static_cast<size_t>(array->GetElementSize());
    memset(static_cast<char*>(array->GetElementsAddress()) + size * static_cast<size_t>(index), 0, size * static_cast<size_t>(length));
}
} // namespace System
