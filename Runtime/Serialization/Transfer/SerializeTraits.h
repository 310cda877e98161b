#pragma once
// How each stored value type meets the transfer kinds. A record type declares its stored type name with
// ORVIX_DECLARE_SERIALIZE and has one member
//     template<class TransferFunction> void Transfer(TransferFunction& transfer);
// naming its fields in declaration order; every kind instantiates that one routine.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"

#define ORVIX_DECLARE_SERIALIZE(TypeName) \
public: \
    static const char* GetTypeString() { return #TypeName; }

// Stored type name of each primitive; nullptr for types that are not primitives.
template<class T>
constexpr const char* PrimitiveTypeName()
{
    if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, char>)
        return "char";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
        return std::is_signed_v<T> ? "SInt8" : "UInt8";
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 2)
        return std::is_signed_v<T> ? "SInt16" : "UInt16";
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
        return std::is_signed_v<T> ? "int" : "unsigned int";
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 8)
        return std::is_signed_v<T> ? "SInt64" : "UInt64";
    else
        return nullptr;
}

template<class T>
constexpr bool kIsTransferPrimitive = PrimitiveTypeName<T>() != nullptr;

// Records (anything with a Transfer member and GetTypeString).
template<class T, class Enable = void>
struct SerializeTraits
{
    static const char* GetTypeString(const T*) { return T::GetTypeString(); }
    static constexpr bool kIsBasicType = false;
    // Bytes one stored element takes at least; bounds element counts read from data.
    static constexpr uint32_t kMinStoredSize = 1;
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

template<class T>
struct SerializeTraits<T, std::enable_if_t<kIsTransferPrimitive<T>>>
{
    static const char* GetTypeString(const T*) { return PrimitiveTypeName<T>(); }
    static constexpr bool kIsBasicType = true;
    static constexpr uint32_t kMinStoredSize = sizeof(T);
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { transfer.TransferBasicData(data); }
};

// Engine strings: "string" holding an "Array" of "char"; stream kinds align after the characters.
template<>
struct SerializeTraits<CoreString>
{
    static const char* GetTypeString(const CoreString*) { return "string"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(CoreString& data, TransferFunction& transfer)
    {
        transfer.TransferStringData(data);
        transfer.Align();
    }
};

template<class T, size_t A>
struct SerializeTraits<dynamic_array<T, A>>
{
    static const char* GetTypeString(const dynamic_array<T, A>*) { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(dynamic_array<T, A>& data, TransferFunction& transfer) { transfer.TransferSTLStyleArray(data); }
};

template<class A, class B>
struct SerializeTraits<std::pair<A, B>>
{
    static const char* GetTypeString(const std::pair<A, B>*) { return "pair"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = SerializeTraits<A>::kMinStoredSize + SerializeTraits<B>::kMinStoredSize;
    template<class TransferFunction>
    static void Transfer(std::pair<A, B>& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.first, "first");
        transfer.Transfer(data.second, "second");
    }
};

// Elements that may be copied as one block of bytes in the stream kinds.
template<class T>
constexpr bool kIsMemcpyTransferable = SerializeTraits<T>::kIsBasicType && !std::is_same_v<T, bool>;

// Records whose stream form is their memory image (declared by kStreamIsMemoryImage: 4-byte fields, no
// padding): the binary reader reads an array of them as one block. Other kinds still go field by field.
template<class T>
constexpr bool kIsStreamBlockReadable = kIsMemcpyTransferable<T> || requires { requires SerializeTraits<T>::kStreamIsMemoryImage; };

// Common operations of every transfer kind; kinds override by hiding.
class TransferBase
{
public:
    explicit TransferBase(TransferInstructionFlags flags = 0) : m_Flags(flags) {}

    TransferInstructionFlags GetFlags() const { return m_Flags; }
    void SetFlags(TransferInstructionFlags flags) { m_Flags = flags; }
    bool NeedsInstanceIDRemapping() const { return (m_Flags & kReadWriteFromSerializedFile) != 0; }
    bool IgnoresHierarchyLinks() const { return (m_Flags & kIgnoreHierarchyLinks) != 0; }

    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return false; }
    static constexpr bool IsRemapPPtrTransfer() { return false; }
    // The reference-visiting kind (references go through its functor instead of being stored).
    static constexpr bool IsRemapping() { return false; }
    static constexpr bool IsBuildingTypeTree() { return false; }
    static constexpr bool IsConvertingRead() { return false; }

    // Layout versions: only the type-tree, converting and JSON kinds act on them.
    void SetVersion(int16_t) {}
    bool IsCurrentVersion() const { return true; }
    bool IsOldVersion(int16_t) const { return false; }
    bool IsVersionSmallerOrEqual(int16_t) const { return false; }
    // Whether the field transferred last was present in the stored data (readers that can tell).
    bool DidReadLastProperty() const { return true; }
    void Align() {}

protected:
    TransferInstructionFlags m_Flags;
};

// A record the converting reader takes whatever type it was stored under, child by child by name (a
// Vector3 stored as a Vector2 keeps its z); every other kind transfers it as usual.
template<class TransferFunction, class T>
void TransferAnyStoredType(TransferFunction& transfer, T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
{
    if constexpr (TransferFunction::IsConvertingRead())
        transfer.TransferAnyType(data, name);
    else
        transfer.Transfer(data, name, metaFlags);
}
