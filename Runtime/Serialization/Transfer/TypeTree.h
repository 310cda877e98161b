#pragma once
// Type trees: the stored layout of one class as a depth-first list of field nodes, the iterator every
// reader of trees walks them with, and the stored forms (blob and the older recursive form).
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct TypeTreeNode
{
    int16_t m_Version;
    uint8_t m_Level;
    uint8_t m_IsArray;
    uint32_t m_TypeStrOffset;
    uint32_t m_NameStrOffset;
    int32_t m_ByteSize;
    int32_t m_Index;
    uint32_t m_MetaFlag;
};
static_assert(sizeof(TypeTreeNode) == 24, "the node record is stored as it is");

class TypeTreeIterator;

class TypeTree
{
public:
    explicit TypeTree(MemoryLabel label = kMemTypeTree);
    TypeTree(const TypeTree& other);
    TypeTree& operator=(const TypeTree& other);

    // Back to a single fresh root node.
    void Reset();
    TypeTreeIterator Root() const;
    uint32_t NodeCount() const { return static_cast<uint32_t>(m_Nodes.size()); }

    // Appends a child of the node at parent (a depth-first tree grows only under its last open node).
    uint32_t AddChild(uint32_t parent);
    void SetName(uint32_t node, const char* text) { m_Nodes[node].m_NameStrOffset = InternString(text); }
    void SetTypeName(uint32_t node, const char* text) { m_Nodes[node].m_TypeStrOffset = InternString(text); }
    void SetByteOffset(uint32_t node, int32_t offset);
    int32_t GetByteOffset(uint32_t node) const { return node < m_ByteOffsets.size() ? m_ByteOffsets[node] : -1; }

    TypeTreeNode& Node(uint32_t index) { return m_Nodes[index]; }
    const TypeTreeNode& Node(uint32_t index) const { return m_Nodes[index]; }
    // Text of a type or name offset; "" for an offset that points nowhere.
    const char* GetString(uint32_t offset) const;

    dynamic_array<TypeTreeNode>& Nodes() { return m_Nodes; }
    const dynamic_array<TypeTreeNode>& Nodes() const { return m_Nodes; }
    dynamic_array<char>& StringBuffer() { return m_StringBuffer; }
    const dynamic_array<char>& StringBuffer() const { return m_StringBuffer; }
    MemoryLabel GetLabel() const { return m_Nodes.get_label(); }

private:
    uint32_t InternString(const char* text);

    dynamic_array<TypeTreeNode> m_Nodes;
    dynamic_array<char> m_StringBuffer;
    dynamic_array<int32_t> m_ByteOffsets;
};

// A (tree, node) pair; a null tree is the end.
class TypeTreeIterator
{
public:
    TypeTreeIterator() = default;
    TypeTreeIterator(const TypeTree* tree, uint32_t index) : m_Tree(tree), m_Index(index) {}

    bool IsNull() const { return m_Tree == nullptr; }
    explicit operator bool() const { return m_Tree != nullptr; }
    bool operator==(const TypeTreeIterator& o) const { return m_Tree == o.m_Tree && (m_Tree == nullptr || m_Index == o.m_Index); }

    const TypeTree* GetTree() const { return m_Tree; }
    uint32_t GetIndex() const { return m_Index; }
    const TypeTreeNode& GetNode() const { return m_Tree->Node(m_Index); }
    const char* Name() const { return m_Tree->GetString(GetNode().m_NameStrOffset); }
    const char* Type() const { return m_Tree->GetString(GetNode().m_TypeStrOffset); }
    int32_t ByteSize() const { return GetNode().m_ByteSize; }
    uint32_t MetaFlags() const { return GetNode().m_MetaFlag; }
    int16_t Version() const { return GetNode().m_Version; }
    bool IsArray() const { return GetNode().m_IsArray != 0; }
    int32_t ByteOffset() const { return m_Tree->GetByteOffset(m_Index); }

    TypeTreeIterator FirstChild() const;
    TypeTreeIterator Next() const;
    TypeTreeIterator LastChild() const;
    TypeTreeIterator Parent() const;
    uint32_t ChildCount() const;

private:
    const TypeTree* m_Tree = nullptr;
    uint32_t m_Index = 0;
};

// Equal sizes, versions, names, types, align-after bits and children; array flags, field indices, the
// other meta bits and native offsets do not count.
bool TypeTreeEqual(TypeTreeIterator a, TypeTreeIterator b);

// Stored forms. The blob form is used by files of version 10 and 12 and later, the recursive form by
// older files and version 11. Reads advance cursor, never past end, and fail (tree reset) on bad data.
bool TypeTreeReadBlob(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, bool swap);
bool TypeTreeReadRecursive(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int32_t fileVersion, bool swap);
bool TypeTreeRead(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int32_t fileVersion, bool swap);
void TypeTreeWriteBlob(const TypeTree& tree, dynamic_array<uint8_t>& out, bool swap);
void TypeTreeWriteRecursive(const TypeTree& tree, dynamic_array<uint8_t>& out, int32_t fileVersion, bool swap);
void TypeTreeWrite(const TypeTree& tree, dynamic_array<uint8_t>& out, int32_t fileVersion, bool swap);
