#pragma once
// The transfer kind that describes every field (name, type name, version, size, array flag, meta flags,
// native offset) as a type tree, in the order the class routine visits them.
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

class TypeTreeBuilder : public TransferBase
{
public:
    TypeTreeBuilder(TypeTree& tree, TransferInstructionFlags flags);

    static constexpr bool IsBuildingTypeTree() { return true; }

    // Address range of the native object (and of the managed object behind a script-driven one) whose
    // fields get native offsets.
    void SetObjectRange(const void* object, int32_t size) { m_Object = static_cast<const uint8_t*>(object); m_ObjectSize = size; }
    void SetManagedRange(const void* object, int32_t size) { m_Managed = static_cast<const uint8_t*>(object); m_ManagedSize = size; }
    TypeTree& GetTree() { return m_Tree; }

    void PushField(const char* name, const char* typeName, const void* address, TransferMetaFlags metaFlags);
    void PopField();
    void PushArray(const char* name, const char* typeName, const void* countAddress, TransferMetaFlags metaFlags);
    void PopArray();
    void SetVersion(int16_t version);
    void SetByteSize(int32_t size) { m_Tree.Node(m_Open).m_ByteSize = size; }
    void Align();

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        PushField(name, SerializeTraits<T>::GetTypeString(&data), &data, metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        PopField();
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        PushField(name, typeName, &data, metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        PopField();
    }

    template<class T>
    void TransferBasicData(T&) { SetByteSize(sizeof(T)); }

    void TransferStringData(CoreString&)
    {
        int32_t count = 0;
        PushArray("Array", "Array", &count, kTransferInternalPart);
        char c = 0;
        Transfer(c, "data");
        PopArray();
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        typedef typename Container::value_type Element;
        int32_t count = static_cast<int32_t>(data.size());
        PushArray("Array", "Array", &count, metaFlags);
        Element element = Element();
        if constexpr (requires { Element::kElementNodeFlags; })
            Transfer(element, "data", Element::kElementNodeFlags);
        else
            Transfer(element, "data");
        PopArray();
    }

    void TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags);
    void TransferTypelessData(uint32_t, const void*, TransferMetaFlags = kNoTransferMetaFlags) {}

private:
    TypeTree& m_Tree;
    int32_t m_Open = -1;
    const uint8_t* m_Object = nullptr;
    int32_t m_ObjectSize = 0;
    const uint8_t* m_Managed = nullptr;
    int32_t m_ManagedSize = 0;
    int32_t m_FieldIndex = 0;
};

// Describes a whole value under the root "Base" with the given type name (a class's registered name for
// objects). The value's address range gives the native offsets.
template<class T>
void BuildTypeTree(T& value, const char* typeName, TypeTree& tree, TransferInstructionFlags flags,
    int32_t objectSize = static_cast<int32_t>(sizeof(T)), const void* managed = nullptr, int32_t managedSize = 0)
{
    tree.Reset();
    TypeTreeBuilder builder(tree, flags);
    builder.SetObjectRange(&value, objectSize);
    if (managed)
        builder.SetManagedRange(managed, managedSize);
    builder.TransferWithTypeString(value, "Base", typeName);
}
