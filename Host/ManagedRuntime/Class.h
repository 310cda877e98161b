#pragma once
// Descriptors of managed classes, fields and methods, and the images that hold them by name.
//
// A descriptor is built once, on first use, from the Describe function written next to the C++ class
// (see Describe.h). After that it is only read, from any thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "Host/ManagedRuntime/Object.h"

namespace mr
{
struct Image;

// Element type codes as the metadata tables of the runtime's file format number them.
enum TypeCode : uint8_t
{
    kTypeVoid = 0x01,
    kTypeBoolean = 0x02,
    kTypeChar = 0x03,
    kTypeI1 = 0x04,
    kTypeU1 = 0x05,
    kTypeI2 = 0x06,
    kTypeU2 = 0x07,
    kTypeI4 = 0x08,
    kTypeU4 = 0x09,
    kTypeI8 = 0x0a,
    kTypeU8 = 0x0b,
    kTypeR4 = 0x0c,
    kTypeR8 = 0x0d,
    kTypeString = 0x0e,
    kTypePtr = 0x0f,
    kTypeByRef = 0x10,
    kTypeValueType = 0x11,
    kTypeClass = 0x12,
    kTypeVar = 0x13,
    kTypeGenericInst = 0x15,
    kTypeI = 0x18,
    kTypeU = 0x19,
    kTypeObject = 0x1c,
    kTypeSZArray = 0x1d,
};

// Type attribute flags (the values the metadata defines).
enum : uint32_t
{
    kTypeAttrPublic = 0x1,
    kTypeAttrInterface = 0x20,
    kTypeAttrAbstract = 0x80,
    kTypeAttrSealed = 0x100,
    kTypeAttrSerializable = 0x2000,
};

// Runtime class kinds, beyond the attribute flags.
enum : uint32_t
{
    kClassValueType = 1u << 0,
    kClassEnum = 1u << 1,
    kClassInterface = 1u << 2,
    kClassGenericDefinition = 1u << 3,
    kClassGenericInstance = 1u << 4,
    kClassArray = 1u << 5,
    kClassPrimitive = 1u << 6,
    kClassGenericParameter = 1u << 7,
    kClassHasReferences = 1u << 8,
};

// Field attribute flags.
enum : uint16_t
{
    kFieldPrivate = 0x1,
    kFieldAssembly = 0x3,
    kFieldFamily = 0x4,
    kFieldPublic = 0x6,
    kFieldAccessMask = 0x7,
    kFieldStatic = 0x10,
    kFieldInitOnly = 0x20,
    kFieldLiteral = 0x40,
    kFieldNotSerialized = 0x80,
};

// Method attribute flags.
enum : uint16_t
{
    kMethodPrivate = 0x1,
    kMethodPublic = 0x6,
    kMethodAccessMask = 0x7,
    kMethodStatic = 0x10,
    kMethodVirtual = 0x40,
    kMethodAbstract = 0x400,
    kMethodSpecialName = 0x800,
    kMethodGenericDefinition = 0x8000, // runtime flag: an open generic method, never invoked
};

// A custom attribute on a class, field or method: its class, and the maker of its instance.
struct CustomAttribute
{
    Class* attributeClass = nullptr;
    Class* (*classGetter)() = nullptr;
    void (*init)() = nullptr;                               // sets the instance's fields, or null
    void (*apply)(void (*init)(), System::Object* instance) = nullptr;
    mutable std::atomic<uint32_t> instanceHandle{0};        // strong handle of the instance, made on first use

    CustomAttribute() = default;
    CustomAttribute(const CustomAttribute& o)
        : attributeClass(o.attributeClass), classGetter(o.classGetter), init(o.init), apply(o.apply) {}
    System::Object* GetInstance() const;
};

struct Field
{
    std::string name;
    Class* declaringClass = nullptr;
    Class* typeClass = nullptr; // the field's class (System.Int32 for an int, the element's array class ...)
    uint8_t typeCode = 0;
    uint16_t flags = 0;
    int32_t offset = -1;        // from the object's start; -1 for static fields
    void* staticAddress = nullptr;
    std::vector<CustomAttribute> attributes;
    Class* (*typeGetter)() = nullptr;

    bool IsStatic() const { return (flags & kFieldStatic) != 0; }
    bool IsReference() const;
    bool HasAttribute(const Class* attributeClass) const;
};

struct MethodParameter
{
    Class* typeClass = nullptr;
    bool byRef = false;
    Class* (*typeGetter)() = nullptr;
};

// Invoker: runs the method on an instance (object start, or a value type's own address) with one
// argument pointer per parameter: the address of a value, the reference itself, or the address of a
// reference cell for by-reference parameters. Returns the result boxed (references as they are), null for
// void. Throws managed exceptions; mr::Invoke catches them.
typedef System::Object* (*MethodInvoker)(const Method* method, void* instance, void** args);

struct Method
{
    std::string name;
    Class* klass = nullptr;
    uint16_t flags = 0;
    std::vector<MethodParameter> parameters;
    Class* returnType = nullptr; // null for void
    MethodInvoker invoker = nullptr;
    const void* key = nullptr;   // identifies the C++ member the method was described from
    int32_t slot = -1;           // virtual slot, -1 when not virtual
    std::vector<CustomAttribute> attributes;
    Class* (*returnGetter)() = nullptr;
    // A static method's own C++ function and its type, for callers that know the signature (NativeEntry).
    void (*native)() = nullptr;
    const std::type_info* nativeType = nullptr;

    bool IsStatic() const { return (flags & kMethodStatic) != 0; }
    bool IsInstance() const { return !IsStatic(); }
    bool IsGenericDefinition() const { return (flags & kMethodGenericDefinition) != 0; }
    int32_t GetParameterCount() const { return static_cast<int32_t>(parameters.size()); }
    // Same parameter types and by-reference marks: what an override or a hiding method must match.
    bool HasSameParameters(const Method& other) const;
    bool HasAttribute(const Class* attributeClass) const;
    // "Namespace.Class::Name(Type,Type&)" as internal calls are resolved by.
    std::string GetFullSignatureName() const;
    void AppendFullSignatureName(std::string& out) const;
};

struct InterfaceEntry
{
    Class* interfaceClass;
    int32_t offset; // of the interface's part within the object
};

struct EnumValue
{
    std::string name;
    int64_t value;
};

struct Class
{
    std::string name;
    std::string nameSpace;
    Image* image = nullptr;
    Class* parent = nullptr;
    Class* declaringClass = nullptr;
    uint32_t typeAttributes = 0;
    uint32_t kind = 0;
    uint8_t typeCode = kTypeClass;
    Class* elementClass = nullptr;     // arrays: element; enums: underlying type
    int32_t rank = 0;
    int32_t instanceSize = 0;          // object size with header (value types: boxed size)
    int32_t valueSize = 0;             // value types: the value's size; references: pointer size
    std::vector<Field> fields;         // declared by this class, in declaration order
    std::vector<Method> methods;
    std::vector<Class*> nestedClasses;
    std::vector<InterfaceEntry> interfaces; // own and inherited
    std::vector<CustomAttribute> attributes;
    std::vector<EnumValue> enumValues;
    std::vector<Method*> vtable;
    std::vector<int32_t> referenceOffsets;   // instance fields holding references (value-type fields expanded)
    std::vector<Class*> referenceTypes;      // the declared class of each of them
    bool linked = false;                     // inherited tables, slots and reference maps are in place
    Class* genericDefinition = nullptr;
    std::vector<Class*> genericArguments;
    Method* staticConstructor = nullptr;
    std::string marshalRefusedField;         // the field platform invocation's refusal names, when declared
    // A class whose native form is one pointer: a record's field of it crosses as that pointer, and this
    // makes the managed object that the pointer comes back as (null stays null).
    System::Object* (*fromNativeLink)(void* link) = nullptr;

    void (*construct)(void* memory) = nullptr; // lays down the C++ vtable on zeroed memory
    void (*finalize)(void* object) = nullptr;  // runs the C++ destructor; null when there is none
    System::Object* (*toObject)(void* reference) = nullptr; // interface part -> object start
    void* (*fromObject)(System::Object* object) = nullptr;  // object start -> this interface's part
    Class* (*arrayClass)() = nullptr;          // the class of one-dimensional arrays of this class
    Class* (*elementGetter)() = nullptr;
    // Delegate classes: a new delegate of this class for a described method (its Bind), which is how a
    // delegate is made from a type known only at run time.
    System::Object* (*bindDelegate)(const Method* method, System::Object* target) = nullptr;
    // Delegate classes: a new delegate of this class calling a native function (its FromFunctionPointer).
    System::Object* (*wrapNativeFunction)(void* function) = nullptr;

    std::atomic<int32_t> cctorState{0};
    std::atomic<System::Type*> typeObject{nullptr};

    bool IsValueType() const { return (kind & kClassValueType) != 0; }
    bool IsEnum() const { return (kind & kClassEnum) != 0; }
    bool IsInterface() const { return (kind & (kClassInterface | kClassGenericParameter)) != 0; }
    bool IsAbstract() const { return (typeAttributes & kTypeAttrAbstract) != 0; }
    bool IsGenericDefinition() const { return (kind & kClassGenericDefinition) != 0; }
    bool IsGenericInstance() const { return (kind & kClassGenericInstance) != 0; }
    bool IsArray() const { return (kind & kClassArray) != 0; }
    bool IsPrimitive() const { return (kind & kClassPrimitive) != 0; }
    int32_t GetElementSize() const; // arrays: the size of one element

    // Equal, derived from, or (for interfaces) implementing.
    bool IsSubclassOf(const Class* other) const;
    // Equal or derived; interfaces are not considered.
    bool HasParent(const Class* other) const;
    bool Implements(const Class* interfaceClass) const;
    int32_t GetInterfaceOffset(const Class* interfaceClass) const; // -1 when not implemented
    bool HasAttribute(const Class* attributeClass, bool inherit = true) const;
    System::Object* GetAttribute(const Class* attributeClass, bool inherit = true) const;

    const Field* FindField(const char* fieldName) const;          // this class, then its bases
    const Method* FindMethod(const char* methodName, int32_t parameterCount = -1) const;
    const Method* FindMethodByKey(const void* key) const;
    Class* FindNestedClass(const char* nestedName) const;
    // The override of a virtual or interface method for objects of this class.
    const Method* GetVirtualMethod(const Method* method) const;
    const char* GetEnumName(int64_t value) const; // null when no name has the value
    bool TryParseEnum(const char* text, bool ignoreCase, int64_t& value) const;

    std::string GetFullName() const; // "Namespace.Outer/Inner", generic arguments in brackets
    void AppendFullName(std::string& out) const;
    // Runs the static constructor once, before first use; safe from any thread.
    void EnsureInitialized();
    // No static constructor, or it has run.
    bool IsInitialized() const { return staticConstructor == nullptr || cctorState.load(std::memory_order_acquire) == 2; }
    System::Type* GetTypeObject();
};

struct Image
{
    std::string name;         // "mscorlib.dll"
    std::string assemblyName; // "mscorlib"
    std::vector<Class*> classes; // top-level classes in registration order

    Class* FindClass(const char* nameSpace, const char* className) const;
};

// Image registry. Images come into being when the first class names them.
Image* GetImage(const char* name);          // creates
Image* FindImage(const char* name);         // null when no class named it; "mscorlib" matches "mscorlib.dll"
Image* GetCorlibImage();
void GetImages(std::vector<Image*>& out);
// Every registered class, generic instances made so far included (descriptors are built first).
void GetAllClasses(std::vector<Class*>& out);
Class* FindClass(const char* imageName, const char* nameSpace, const char* className);

// Creates an instance without running a constructor (fields zeroed); throws OutOfMemory on failure.
System::Object* NewObject(Class* klass);
// The parameterless constructor, when the class has one.
const Method* FindDefaultConstructor(const Class* klass);
// Class of a managed reference, adjusted for interface references: the object's start.
System::Object* ToObject(Class* declared, void* reference);
} // namespace mr
