/*
 * Keeps the description of a serialized type as a flat, depth-first array of nodes, in which the
 * level alone expresses parent and child. Names are offsets into a shared common table or into the
 * tree's own string buffer. Iterators find relatives by scanning the levels, and the recursive
 * reader builds the same array by appending children as it meets them. Files hold a tree either as
 * one blob or as nested nodes, chosen by file version. The readers work on a copy of the cursor
 * and hand it back on success.
 */
#include "Runtime/Serialization/Transfer/TypeTree.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Transfer/ByteSwap.h"
#include "Runtime/Serialization/Transfer/CommonStrings.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"

namespace
{
// Version 1, with size and index -1 for not known. Both string offsets are 0, which reads as an
// empty string as long as the string buffer is empty.
TypeTreeNode FreshNode(uint8_t level)
{
    return TypeTreeNode{1, level, 0, 0, 0, -1, -1, 0};
}

const char* const kHeaderInvalid = "Fatal error while reading file. Header is invalid!";
// Limits for the recursive form: children of one node, and the depth at which a node may still
// have children.
enum : uint32_t { kMaxRecursiveChildren = 5000, kMaxRecursiveDepth = 50 };

template<class T>
bool ReadValue(const uint8_t*& cursor, const uint8_t* end, T& out, bool swap)
{
    // Compares what is left instead of moving the cursor first, so a short input changes neither
    // cursor nor out. The copy goes through memcpy because values that follow inline strings can
    // lie at any address.
    if (end - cursor < static_cast<ptrdiff_t>(sizeof(T)))
        return false;
    memcpy(&out, cursor, sizeof(T));
    cursor += sizeof(T);
    if (swap)
        out = ByteSwapped(out);
    return true;
}

bool ReadCString(const uint8_t*& cursor, const uint8_t* end, const char*& out)
{
    // The terminator must lie before end. The result points into the input and is not a copy, so
    // it has to be stored while that buffer lives.
    const void* zero = memchr(cursor, 0, static_cast<size_t>(end - cursor));
    if (zero == nullptr)
        return false;
    out = reinterpret_cast<const char*>(cursor);
    cursor = static_cast<const uint8_t*>(zero) + 1;
    return true;
}

// Makes room for n more elements at the end and answers where they start. The capacity grows by half at
// least: trees are written a few bytes at a time, and growing to the exact size made that quadratic.
template<class Array>
size_t GrowBy(Array& out, size_t n)
{
    const size_t at = out.size();
    // With 100 elements in a capacity of 100, adding 4 reserves 150 and not 104. From an empty
    // array the exact size wins.
    if (at + n > out.capacity())
        out.reserve(std::max(at + n, out.capacity() + out.capacity() / 2));
    out.resize_uninitialized(at + n);
    return at;
}

template<class T>
void Append(dynamic_array<uint8_t>& out, T v, bool swap)
{
    if (swap)
        v = ByteSwapped(v);
    const size_t at = GrowBy(out, sizeof(T));
    memcpy(out.data() + at, &v, sizeof(T));
}

void AppendCString(dynamic_array<uint8_t>& out, const char* text)
{
    const size_t n = strlen(text) + 1;
    const size_t at = GrowBy(out, n);
    memcpy(out.data() + at, text, n);
}

// Depth counters of the recursive form, one per byte order; reads of trees are serialised by the
// persistent manager's lock.
int s_RecursiveDepth[2] = {0, 0};

bool ReadRecursiveNode(TypeTree& tree, uint32_t node, const uint8_t*& cursor, const uint8_t* end, int32_t version, bool swap)
{
    // A reference to the counter for this byte order, shared by all levels of the recursion.
    int& depth = s_RecursiveDepth[swap ? 1 : 0];
    const char* typeName;
    const char* name;
    int32_t byteSize, index = -1, isArray, nodeVersion;
    uint32_t metaFlags = 0, childCount;
    if (!ReadCString(cursor, end, typeName) || !ReadCString(cursor, end, name) || !ReadValue(cursor, end, byteSize, swap))
        return false;
    // Version 2 has four more bytes after the size. They are skipped here, and the writer fills
    // them with zero.
    if (version == 2)
    {
        if (end - cursor < 4)
            return false;
        cursor += 4;
    }
    if (version != 3 && !ReadValue(cursor, end, index, swap))
        return false;
    if (!ReadValue(cursor, end, isArray, swap) || !ReadValue(cursor, end, nodeVersion, swap))
        return false;
    if (version != 3 && !ReadValue(cursor, end, metaFlags, swap))
        return false;
    if (!ReadValue(cursor, end, childCount, swap))
        return false;

    // Old files spell the integer types differently. Renaming before the name is stored lets these
    // trees compare equal to built ones.
    if (strcmp(typeName, "SInt32") == 0)
        typeName = "int";
    else if (strcmp(typeName, "UInt32") == 0)
        typeName = "unsigned int";
    tree.SetTypeName(node, typeName);
    tree.SetName(node, name);
    // Good until the loop below: AddChild can move the node array, so all fields are set before
    // the first child is added.
    TypeTreeNode& n = tree.Node(node);
    n.m_ByteSize = byteSize;
    n.m_Index = index;
    n.m_IsArray = static_cast<uint8_t>(isArray & 0xFF);
    n.m_Version = static_cast<int16_t>(nodeVersion);
    n.m_MetaFlag = metaFlags;

    // Tested before any child is added, so a huge count costs no memory. A node at depth 50 passes
    // if it has no children.
    if (childCount > kMaxRecursiveChildren || (childCount != 0 && depth >= static_cast<int>(kMaxRecursiveDepth)))
    {
        ErrorString(kHeaderInvalid);
        return false;
    }
    ++depth;
    bool ok = true;
    // A child is appended and read with its whole subtree before the next one is added, which
    // keeps the array depth-first.
    for (uint32_t i = 0; i < childCount && ok; ++i)
        ok = ReadRecursiveNode(tree, tree.AddChild(node), cursor, end, version, swap);
    // Reached after a failed child too, so the counter is back at its old value for the next tree.
    --depth;
    return ok;
}

void WriteRecursiveNode(const TypeTree& tree, TypeTreeIterator it, dynamic_array<uint8_t>& out, int32_t version, bool swap)
{
    // Writes the fields in the order ReadRecursiveNode takes them, with the same version
    // conditions. A change on one side needs the same change on the other.
    const TypeTreeNode& n = it.GetNode();
    AppendCString(out, it.Type());
    AppendCString(out, it.Name());
    Append(out, n.m_ByteSize, swap);
    if (version == 2)
        Append(out, int32_t(0), swap);
    if (version != 3)
        Append(out, n.m_Index, swap);
    Append(out, int32_t(n.m_IsArray), swap);
    Append(out, int32_t(n.m_Version), swap);
    if (version != 3)
        Append(out, n.m_MetaFlag, swap);
    Append(out, it.ChildCount(), swap);
    for (TypeTreeIterator c = it.FirstChild(); c; c = c.Next())
        WriteRecursiveNode(tree, c, out, version, swap);
}

bool UsesBlobForm(int32_t fileVersion)
{
    // Version 11 went back to the recursive form, so a plain comparison with 10 would be wrong for
    // it.
    return fileVersion == 10 || fileVersion >= 12;
}
}

TypeTree::TypeTree(MemoryLabel label) : m_Nodes(label), m_StringBuffer(label), m_ByteOffsets(label)
{
    // A tree has a root from the start. AddChild depends on that, as doubling a capacity of 0
    // would make no room.
    m_Nodes.push_back(FreshNode(0));
}

TypeTree::TypeTree(const TypeTree& other) = default;
TypeTree& TypeTree::operator=(const TypeTree& other) = default;

void TypeTree::Reset()
{
    m_Nodes.clear();
    m_Nodes.push_back(FreshNode(0));
    m_StringBuffer.clear();
    m_ByteOffsets.clear();
}

TypeTreeIterator TypeTree::Root() const
{
    return TypeTreeIterator(this, 0);
}

uint32_t TypeTree::AddChild(uint32_t parent)
{
    // The new node goes to the end of the array, so parent must be the last node or one of its
    // ancestors; otherwise the node would fall under another parent. The call can move the array,
    // so references to nodes do not outlast it.
    const uint8_t level = static_cast<uint8_t>(m_Nodes[parent].m_Level + 1);
    if (m_Nodes.size() == m_Nodes.capacity())
        m_Nodes.reserve(m_Nodes.capacity() * 2);
    m_Nodes.push_back(FreshNode(level));
    return static_cast<uint32_t>(m_Nodes.size() - 1);
}

void TypeTree::SetByteOffset(uint32_t node, int32_t offset)
{
    // Offsets are stored up to the highest node that has one. Setting node 3 first fills 0 to 2
    // with -1, meaning no offset.
    if (m_ByteOffsets.size() <= node)
        m_ByteOffsets.resize(node + 1, -1);
    m_ByteOffsets[node] = offset;
}

const char* TypeTree::GetString(uint32_t offset) const
{
    if (offset & kTypeTreeCommonStringFlag)
    {
        // Clears the mark to get the position in the common table. A position outside either table
        // gives an empty string instead of a read past its end.
        const uint32_t at = offset & ~kTypeTreeCommonStringFlag;
        return at < kTypeTreeCommonStringsSize ? GetTypeTreeCommonStrings() + at : "";
    }
    // Stored buffers are checked to end with a terminator when read.
    return offset < m_StringBuffer.size() ? m_StringBuffer.data() + offset : "";
}

uint32_t TypeTree::InternString(const char* text)
{
    // The common table comes first, so a common name takes no space in this tree and gets the same
    // offset in all trees.
    const int32_t common = FindTypeTreeCommonString(text);
    if (common >= 0)
        return static_cast<uint32_t>(common) | kTypeTreeCommonStringFlag;
    const size_t length = strlen(text);
    const char* buffer = m_StringBuffer.data();
    size_t at = 0;
    // Steps from string to string over the terminators, so the buffer must end with one. After
    // "SmallRecord" the next string starts at 12.
    while (at < m_StringBuffer.size())
    {
        const size_t here = strlen(buffer + at);
        if (here == length && memcmp(buffer + at, text, length) == 0)
            return static_cast<uint32_t>(at);
        at += here + 1;
    }
    const size_t start = GrowBy(m_StringBuffer, length + 1);
    memcpy(m_StringBuffer.data() + start, text, length + 1);
    return static_cast<uint32_t>(start);
}

TypeTreeIterator TypeTreeIterator::FirstChild() const
{
    // In depth-first order a first child can stand nowhere but directly behind its parent, one
    // level deeper.
    const uint32_t next = m_Index + 1;
    if (next < m_Tree->NodeCount() && m_Tree->Node(next).m_Level == GetNode().m_Level + 1)
        return TypeTreeIterator(m_Tree, next);
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::Next() const
{
    const uint8_t level = GetNode().m_Level;
    for (uint32_t i = m_Index + 1; i < m_Tree->NodeCount(); ++i)
    {
        const uint8_t l = m_Tree->Node(i).m_Level;
        // Deeper nodes belong to this node's subtree and are passed over. A shallower node means
        // that the parent has ended, so there is no further sibling.
        if (l == level)
            return TypeTreeIterator(m_Tree, i);
        if (l < level)
            break;
    }
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::LastChild() const
{
    TypeTreeIterator last = *this;
    for (TypeTreeIterator it = Next(); it; it = it.Next())
        last = it;
    return last;
}

TypeTreeIterator TypeTreeIterator::Parent() const
{
    const uint8_t level = GetNode().m_Level;
    // The nearest earlier node one level up is the parent. For the root the loop does not run and
    // the result is empty.
    for (uint32_t i = m_Index; i-- > 0;)
    {
        if (m_Tree->Node(i).m_Level + 1 == level)
            return TypeTreeIterator(m_Tree, i);
    }
    return TypeTreeIterator();
}

uint32_t TypeTreeIterator::ChildCount() const
{
    uint32_t count = 0;
    // Nothing stores the count; each step passes over a child's whole subtree, so counting costs
    // time in proportion to the nodes below.
    for (TypeTreeIterator c = FirstChild(); c; c = c.Next())
        ++count;
    return count;
}

bool TypeTreeEqual(TypeTreeIterator a, TypeTreeIterator b)
{
    const TypeTreeNode& na = a.GetNode();
    const TypeTreeNode& nb = b.GetNode();
    // Of the meta flags only the align mark counts, since it changes the layout of the data:
    // 0x4001 and 0x4000 agree, 0x4000 and 0 do not.
    if (na.m_ByteSize != nb.m_ByteSize || na.m_Version != nb.m_Version || ((na.m_MetaFlag ^ nb.m_MetaFlag) & kAlignBytesFlag) != 0)
        return false;
    // Compares text and not offsets, because the same name can lie at different places in two
    // string buffers.
    if (strcmp(a.Name(), b.Name()) != 0 || strcmp(a.Type(), b.Type()) != 0)
        return false;
    TypeTreeIterator ca = a.FirstChild();
    TypeTreeIterator cb = b.FirstChild();
    for (; ca && cb; ca = ca.Next(), cb = cb.Next())
        if (!TypeTreeEqual(ca, cb))
            return false;
    // Both lists must end together; a tree with an extra child is not equal.
    return !ca && !cb;
}

bool TypeTreeReadBlob(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, bool swap)
{
    uint32_t nodeCount, stringSize;
    const uint8_t* p = cursor;
    if (!ReadValue(p, end, nodeCount, swap) || !ReadValue(p, end, stringSize, swap))
        return false;
    // Computed in 64 bits: a count of 0x10000000 times 24 needs more than 32. Seven nodes and 20
    // string bytes need 188.
    const uint64_t need = uint64_t(nodeCount) * sizeof(TypeTreeNode) + stringSize;
    // Up to here the tree is untouched, and a short or empty blob fails without a message.
    if (nodeCount == 0 || need > static_cast<uint64_t>(end - p))
        return false;

    dynamic_array<TypeTreeNode>& nodes = tree.Nodes();
    nodes.clear();
    nodes.resize_uninitialized(nodeCount);
    // Copies the nodes as they lie in the file, so the members of TypeTreeNode must keep the order
    // and sizes that TypeTreeWriteBlob puts out.
    memcpy(nodes.data(), p, uint64_t(nodeCount) * sizeof(TypeTreeNode));
    p += uint64_t(nodeCount) * sizeof(TypeTreeNode);
    dynamic_array<char>& strings = tree.StringBuffer();
    strings.clear();
    strings.resize_uninitialized(stringSize);
    if (stringSize)
        memcpy(strings.data(), p, stringSize);
    p += stringSize;

    // Levels must describe a depth-first tree under one root, and every name must lie inside a table.
    bool valid = stringSize == 0 || strings[stringSize - 1] == 0;
    // With a terminator as the buffer's last byte, a string that starts inside the buffer also
    // ends inside it.
    for (uint32_t i = 0; i < nodeCount && valid; ++i)
    {
        TypeTreeNode& n = nodes[i];
        // Must come before the checks, which need the offsets in native order. Level and array
        // mark are single bytes and stay as they are.
        if (swap)
        {
            n.m_Version = ByteSwapped(n.m_Version);
            n.m_TypeStrOffset = ByteSwapped(n.m_TypeStrOffset);
            n.m_NameStrOffset = ByteSwapped(n.m_NameStrOffset);
            n.m_ByteSize = ByteSwapped(n.m_ByteSize);
            n.m_Index = ByteSwapped(n.m_Index);
            n.m_MetaFlag = ByteSwapped(n.m_MetaFlag);
        }
        // After a node of level 1 the next may have level 1 or 2, but not 3, and not 0, which
        // belongs to the root.
        if (i == 0 ? n.m_Level != 0 : (n.m_Level == 0 || n.m_Level > nodes[i - 1].m_Level + 1))
            valid = false;
        for (uint32_t offset : {n.m_TypeStrOffset, n.m_NameStrOffset})
        {
            const bool common = (offset & kTypeTreeCommonStringFlag) != 0;
            if (common ? (offset & ~kTypeTreeCommonStringFlag) >= kTypeTreeCommonStringsSize : offset >= stringSize)
                valid = false;
        }
    }
    if (!valid)
    {
        ErrorString(kHeaderInvalid);
        // The bad nodes are already in the tree, so it goes back to a single fresh root.
        tree.Reset();
        return false;
    }
    cursor = p;
    return true;
}

bool TypeTreeReadRecursive(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int32_t fileVersion, bool swap)
{
    tree.Reset();
    const uint8_t* p = cursor;
    if (!ReadRecursiveNode(tree, 0, p, end, fileVersion, swap))
    {
        // Drops the nodes that were added before the failure, so the caller never sees half a
        // tree.
        tree.Reset();
        return false;
    }
    cursor = p;
    return true;
}

bool TypeTreeRead(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int32_t fileVersion, bool swap)
{
    return UsesBlobForm(fileVersion) ? TypeTreeReadBlob(tree, cursor, end, swap) : TypeTreeReadRecursive(tree, cursor, end, fileVersion, swap);
}

void TypeTreeWriteBlob(const TypeTree& tree, dynamic_array<uint8_t>& out, bool swap)
{
    const dynamic_array<TypeTreeNode>& nodes = tree.Nodes();
    const dynamic_array<char>& strings = tree.StringBuffer();
    // Room for the two counts, the nodes and the strings at once, so the small appends below need
    // not grow the array.
    out.reserve(out.size() + 8 + nodes.size() * sizeof(TypeTreeNode) + strings.size());
    Append(out, static_cast<uint32_t>(nodes.size()), swap);
    Append(out, static_cast<uint32_t>(strings.size()), swap);
    for (const TypeTreeNode& n : nodes)
    {
        // Written member by member so that each value can be swapped by its own width; the order
        // is that of the node in memory.
        Append(out, n.m_Version, swap);
        Append(out, n.m_Level, false);
        Append(out, n.m_IsArray, false);
        Append(out, n.m_TypeStrOffset, swap);
        Append(out, n.m_NameStrOffset, swap);
        Append(out, n.m_ByteSize, swap);
        Append(out, n.m_Index, swap);
        Append(out, n.m_MetaFlag, swap);
    }
    const size_t at = out.size();
    out.resize_uninitialized(at + strings.size());
    if (strings.size())
        memcpy(out.data() + at, strings.data(), strings.size());
}

void TypeTreeWriteRecursive(const TypeTree& tree, dynamic_array<uint8_t>& out, int32_t fileVersion, bool swap)
{
    WriteRecursiveNode(tree, tree.Root(), out, fileVersion, swap);
}

void TypeTreeWrite(const TypeTree& tree, dynamic_array<uint8_t>& out, int32_t fileVersion, bool swap)
{
    // Must choose as TypeTreeRead does, or a tree could not be read back under its own file
    // version.
    if (UsesBlobForm(fileVersion))
        TypeTreeWriteBlob(tree, out, swap);
    else
        TypeTreeWriteRecursive(tree, out, fileVersion, swap);
}
