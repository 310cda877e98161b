/*
 * Turns the calls of a class's transfer routine into the nodes of a type tree. Pushes and pops
 * must pair up, because m_Open names the one node that new children, sizes, versions and alignment
 * apply to. A node's size starts at 0 and grows as its children close, so a parent's size is final
 * only at its own pop.
 */
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

TypeTreeBuilder::TypeTreeBuilder(TypeTree& tree, TransferInstructionFlags flags) : TransferBase(flags), m_Tree(tree)
{
}

void TypeTreeBuilder::PushField(const char* name, const char* typeName, const void* address, TransferMetaFlags metaFlags)
{
    uint32_t node;
    if (m_Open >= 0)
    {
        // Copied out before AddChild, which may move the node array. Children take over the
        // parent's flags except the any-child-aligns bit, which PopField passes upwards instead.
        const uint32_t inherited = m_Tree.Node(m_Open).m_MetaFlag;
        node = m_Tree.AddChild(static_cast<uint32_t>(m_Open));
        m_Tree.Node(node).m_MetaFlag = (metaFlags | inherited) & ~kAnyChildUsesAlignBytesFlag;
    }
    else
    {
        node = 0;
        m_Tree.Node(0).m_MetaFlag = metaFlags;
    }
    m_Tree.SetTypeName(node, typeName);
    m_Tree.SetName(node, name);
    TypeTreeNode& n = m_Tree.Node(node);
    n.m_ByteSize = 0;
    n.m_Index = m_FieldIndex++;
    if (address && m_Object)
    {
        const ptrdiff_t d = static_cast<const uint8_t*>(address) - m_Object;
        if (d >= 0 && d < m_ObjectSize)
            m_Tree.SetByteOffset(node, static_cast<int32_t>(d));
        else if (m_Managed)
        {
            // The top bit marks an offset into the managed object: offset 16 is stored as
            // 0x80000010. An address in neither range, such as a local element count, gets no
            // offset.
            const ptrdiff_t e = static_cast<const uint8_t*>(address) - m_Managed;
            if (e >= 0 && e < m_ManagedSize)
                m_Tree.SetByteOffset(node, static_cast<int32_t>(static_cast<uint32_t>(e) | 0x80000000u));
        }
    }
    m_Open = static_cast<int32_t>(node);
}

void TypeTreeBuilder::PopField()
{
    const TypeTreeIterator closed(&m_Tree, static_cast<uint32_t>(m_Open));
    const TypeTreeIterator parent = closed.Parent();
    if (!parent)
    {
        m_Open = -1;
        return;
    }
    TypeTreeNode& p = m_Tree.Node(parent.GetIndex());
    const TypeTreeNode& c = m_Tree.Node(closed.GetIndex());
    // -1 means variable size and spreads to every enclosing node: 4 + 4 gives 8, but 8 and -1 give
    // -1.
    p.m_ByteSize = (p.m_ByteSize == -1 || c.m_ByteSize == -1) ? -1 : p.m_ByteSize + c.m_ByteSize;
    if (c.m_MetaFlag & kAnyChildUsesAlignBytesFlag)
        p.m_MetaFlag |= kAnyChildUsesAlignBytesFlag;
    m_Open = static_cast<int32_t>(parent.GetIndex());
}

void TypeTreeBuilder::PushArray(const char* name, const char* typeName, const void* countAddress, TransferMetaFlags metaFlags)
{
    PushField(name, typeName, nullptr, metaFlags);
    m_Tree.Node(m_Open).m_IsArray = 1;
    PushField("size", "int", countAddress, kNoTransferMetaFlags);
    SetByteSize(4);
    PopField();
}

void TypeTreeBuilder::PopArray()
{
    // Replaces the sum of the count and one element, for instance 4 + 1, before the pop hands it
    // to the parent.
    SetByteSize(-1);
    PopField();
}

void TypeTreeBuilder::SetVersion(int16_t version)
{
    if (m_Open >= 0)
        m_Tree.Node(m_Open).m_Version = version;
}

void TypeTreeBuilder::Align()
{
    if (m_Open < 0)
        return;
    const TypeTreeIterator open(&m_Tree, static_cast<uint32_t>(m_Open));
    const TypeTreeIterator first = open.FirstChild();
    if (!first)
        return;
    // The mark goes on the field closed last, not on the open one.
    m_Tree.Node(first.LastChild().GetIndex()).m_MetaFlag |= kAlignBytesFlag;
    m_Tree.Node(m_Open).m_MetaFlag |= kAnyChildUsesAlignBytesFlag;
}

void TypeTreeBuilder::TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags)
{
    PushArray(name, "TypelessData", byteSize, metaFlags);
    PushField("data", "UInt8", nullptr, metaFlags);
    SetByteSize(1);
    PopField();
    PopArray();
    Align();
}
