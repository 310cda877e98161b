#pragma once
// Value types: plain C++ structs, byte-identical to the native structs they mirror. Boxed, a value sits at
// byte 16 of an object of class ValueType (Enum for enums) whose descriptor is the value type's.
#include <cstring>
#include <type_traits>

#include "Host/ManagedRuntime/Object.h"

namespace System
{
template<class T>
class Array;

class ValueType : public Object
{
    MR_CLASS(ValueType, Object)
    Ref<String> ToString() override;
    bool Equals(Ref<Object> other) override;
    int32_t GetHashCode() override;
};

class Enum : public ValueType
{
    MR_CLASS(Enum, ValueType)
    Ref<String> ToString() override;
    int64_t GetValue() const;
    static Ref<Object> Parse(Ref<Type> enumType, Ref<String> value, bool ignoreCase);
    // Names and values in the order of the values (as unsigned numbers); GetValues gives an array of the
    // enum type. A value is a boxed enum or integer; IsDefined also takes a name.
    static Ref<String> GetName(Ref<Type> enumType, Ref<Object> value);
    static Ref<Array<String>> GetNames(Ref<Type> enumType);
    static Ref<Array<void>> GetValues(Ref<Type> enumType);
    static bool IsDefined(Ref<Type> enumType, Ref<Object> value);
    static Ref<Object> ToObject(Ref<Type> enumType, int64_t value);
    bool HasFlag(Ref<Enum> flag);
};
} // namespace System

namespace mr
{
using System::Object;

template<class V>
class Boxed : public std::conditional_t<std::is_enum_v<V>, System::Enum, System::ValueType>
{
public:
    V value;
};

constexpr int32_t kBoxedPayloadOffset = 16;

inline void* UnboxAddress(Object* boxed) { return reinterpret_cast<char*>(boxed) + kBoxedPayloadOffset; }

// Allocates a boxed value of a value-type class, its payload zeroed.
Object* NewBoxed(Class* valueClass);

template<class V>
Ref<Object> Box(const V& value)
{
    Object* boxed = NewBoxed(ClassOf<V>::Get());
    memcpy(UnboxAddress(boxed), &value, sizeof(V));
    return boxed;
}

// Checks the boxed class (an enum also unboxes as its underlying type) and copies the value out.
bool UnboxCheck(Object* boxed, Class* valueClass);
template<class V>
V Unbox(Ref<Object> boxed)
{
    if (!boxed)
        ThrowNullReference();
    if (!UnboxCheck(boxed.Get(), ClassOf<V>::Get()))
        ThrowInvalidCast();
    V value;
    memcpy(&value, UnboxAddress(boxed.Get()), sizeof(V));
    return value;
}
} // namespace mr
