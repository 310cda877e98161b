#include "Runtime/Serialization/Transfer/ConvertingReader.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
bool IsFixedLayout(TypeTreeIterator node)
{
    const TypeTreeNode& stored = node.GetNode();
    return stored.m_ByteSize != -1 && (stored.m_MetaFlag & (kAlignBytesFlag | kAnyChildUsesAlignBytesFlag)) == 0;
}

uint64_t AlignUp4(uint64_t v)
{
    return (v + 3) & ~uint64_t(3);
}
}

ConvertingReader::ConvertingReader(TransferInstructionFlags flags, MemoryLabel label)
    : TransferBase(flags), m_MemLabel(label), m_Fields(kMemTempAlloc), m_Arrays(kMemTempAlloc), m_ArrayDepths(kMemTempAlloc),
      m_StoredNodes(kMemTempAlloc)
{
    m_Fields.reserve(64);
    m_Arrays.reserve(64);
    m_ArrayDepths.reserve(64);
}

void ConvertingReader::SetCachedReader(CacheReaderBase& cache, uint64_t position, uint64_t size)
{
    m_Start = position;
    m_Size = size;
    m_Cache.Start(cache, position, size);
    ForgetSkips();
}

void ConvertingReader::ForgetSkips()
{
    m_ListedTree = nullptr;
}

bool ConvertingReader::ListStoredTree(const TypeTree* tree)
{
    if (tree == m_ListedTree)
        return true;
    if (tree != m_OldBaseType.GetTree())
        return false;
    // Filled in as nodes are first stepped from: a read seldom reaches every record of a large tree (not
    // the elements of arrays it finds empty, for one), and listing them all cost more than the read.
    m_StoredNodes.resize_uninitialized(tree->NodeCount());
    std::fill(m_StoredNodes.begin(), m_StoredNodes.end(), StoredNode{kUnknownSibling, false, kUnknown, kUnknown, 0});
    m_ListedTree = tree;
    return true;
}

TypeTreeIterator ConvertingReader::NextSibling(TypeTreeIterator node)
{
    if (!ListStoredTree(node.GetTree()))
        return node.Next();
    uint32_t& next = m_StoredNodes[node.GetIndex()].nextSibling;
    if (next == kUnknownSibling)
    {
        const TypeTreeIterator found = node.Next();
        next = found ? found.GetIndex() : 0;
    }
    return next != 0 ? TypeTreeIterator(node.GetTree(), next) : TypeTreeIterator();
}

void ConvertingReader::PushFrame(TypeTreeIterator node, const char* typeName, uint64_t position)
{
    m_Fields.push_back(FieldFrame{node, typeName, position, 1, position, node.FirstChild()});
}

void ConvertingReader::RepositionCurrentField(uint64_t position)
{
    FieldFrame& f = m_Fields.back();
    f.position = position;
    f.nextChildPosition = position;
    f.nextChild = f.node.FirstChild();
}

bool ConvertingReader::ValidArrayNode(TypeTreeIterator node) const
{
    TypeTreeIterator size = node.FirstChild();
    return size && size.Next();
}

bool ConvertingReader::SkipField(TypeTreeIterator node, uint64_t& position)
{
    const uint64_t end = m_Start + m_Size;
    if (position > end)
    {
        m_Cache.ReportCorruption();
        return false;
    }
    const TypeTreeNode& stored = node.GetNode();
    const uint32_t meta = stored.m_MetaFlag;
    if (stored.m_ByteSize != -1 && (meta & kAnyChildUsesAlignBytesFlag) == 0)
    {
        position += static_cast<uint32_t>(stored.m_ByteSize);
        return EndSkippedField(meta, position);
    }
    if (!ListStoredTree(node.GetTree()))
        return SkipVariableField(node, position);
    const StoredNode& known = m_StoredNodes[node.GetIndex()];
    if (known.measuredStart == position)
    {
        position = known.measuredEnd;
        return !known.measureFailed;
    }
    const uint64_t start = position;
    const bool skipped = SkipVariableField(node, position);
    StoredNode& measured = m_StoredNodes[node.GetIndex()];
    measured.measuredStart = start;
    measured.measuredEnd = position;
    measured.measureFailed = !skipped;
    return skipped;
}

bool ConvertingReader::KnownEnd(TypeTreeIterator node, uint64_t& position)
{
    if (position > m_Start + m_Size)
        return false;
    const TypeTreeNode& stored = node.GetNode();
    if (stored.m_ByteSize != -1 && (stored.m_MetaFlag & kAnyChildUsesAlignBytesFlag) == 0)
    {
        position += static_cast<uint32_t>(stored.m_ByteSize);
        if (stored.m_MetaFlag & kAlignBytesFlag)
            position = AlignUp4(position);
        return position <= m_Start + m_Size;
    }
    if (!ListStoredTree(node.GetTree()))
        return false;
    const StoredNode& known = m_StoredNodes[node.GetIndex()];
    if (known.measuredStart != position || known.measureFailed)
        return false;
    position = known.measuredEnd;
    return true;
}

void ConvertingReader::NoteReadFieldEnd(const FieldFrame& frame, const ArrayFrame* array)
{
    const TypeTreeIterator node = frame.node;
    const TypeTreeNode& stored = node.GetNode();
    const uint32_t meta = stored.m_MetaFlag;
    const uint64_t limit = m_Start + m_Size;
    if ((stored.m_ByteSize != -1 && (meta & kAnyChildUsesAlignBytesFlag) == 0) || frame.position > limit || !ListStoredTree(node.GetTree()))
        return;
    if (m_StoredNodes[node.GetIndex()].measuredStart == frame.position)
        return;
    // The same steps as SkipVariableField's, each taking a known end instead of a walk.
    uint64_t end = frame.position;
    if (node.IsArray())
    {
        if (array == nullptr || array->storedCount < 0 || !ValidArrayNode(node) || limit - end < 4)
            return;
        const int64_t count = array->storedCount;
        end += 4;
        const TypeTreeIterator element = node.FirstChild().Next();
        const uint64_t remaining = limit - end;
        if (static_cast<uint64_t>(count) > remaining || static_cast<uint64_t>(count) * MinimumElementSize(element) > remaining)
            return;
        if (IsFixedLayout(element))
            end += static_cast<uint64_t>(count) * static_cast<uint32_t>(element.ByteSize());
        else if (count > 0)
        {
            // The last element was looked for, from the elements before it, and read; the search placed
            // the first one where skipping does (a stored count of another size would not).
            if (array->broken || array->cachedIndex != count - 1 || !(frame.nextChild == element) || frame.nextChildPosition != frame.position + 4)
                return;
            end = array->cachedPosition;
            if (!KnownEnd(element, end))
                return;
        }
    }
    else if (frame.nextChild)
    {
        // The field entered last is the last stored one; the search that found it skipped those before.
        if (NextSibling(frame.nextChild))
            return;
        end = frame.nextChildPosition;
        if (!KnownEnd(frame.nextChild, end))
            return;
    }
    if (meta & kAlignBytesFlag)
        end = AlignUp4(end);
    if (end > limit)
        return;
    StoredNode& measured = m_StoredNodes[node.GetIndex()];
    measured.measuredStart = frame.position;
    measured.measuredEnd = end;
    measured.measureFailed = false;
}

bool ConvertingReader::EndSkippedField(uint32_t meta, uint64_t& position)
{
    if (meta & kAlignBytesFlag)
        position = AlignUp4(position);
    if (position > m_Start + m_Size)
    {
        // The stored tree places this field beyond the object's bytes.
        m_Cache.ReportCorruption();
        return false;
    }
    return true;
}

bool ConvertingReader::SkipVariableField(TypeTreeIterator node, uint64_t& position)
{
    const uint64_t end = m_Start + m_Size;
    const uint32_t meta = node.MetaFlags();
    if (node.IsArray())
    {
        if (!ValidArrayNode(node))
            return false;
        int32_t count = 0;
        m_Cache.ReadAt(count, position);
        if (ConvertEndianess())
            count = SwapBytes(count);
        position += 4;
        const TypeTreeIterator element = node.FirstChild().Next();
        const uint64_t remaining = position <= end ? end - position : 0;
        if (count < 0 || static_cast<uint64_t>(count) > remaining || static_cast<uint64_t>(count) * MinimumElementSize(element) > remaining)
        {
            m_Cache.ReportCorruption();
            return false;
        }
        if (IsFixedLayout(element))
            position += static_cast<uint64_t>(count) * static_cast<uint32_t>(element.ByteSize());
        else
            for (int32_t i = 0; i < count; ++i)
                if (!SkipField(element, position))
                    return false;
    }
    else
    {
        for (TypeTreeIterator child = node.FirstChild(); child; child = NextSibling(child))
            if (!SkipField(child, position))
                return false;
    }
    return EndSkippedField(meta, position);
}

uint64_t ConvertingReader::EndReading()
{
    uint64_t end = m_Start;
    const bool measured = m_OldBaseType && SkipField(m_OldBaseType, end);
    const uint64_t position = m_Cache.End();
    return measured ? end : position;
}

uint64_t ConvertingReader::MinimumStoredSize(TypeTreeIterator node, int depth)
{
    if (node.IsArray())
        return 4;
    // A claimed fixed size counts only as far as the children agree: the tree comes with the data, and a
    // record claiming 0 bytes would let a few bytes hold any number of them.
    const TypeTreeNode& stored = node.GetNode();
    const uint64_t claimed = stored.m_ByteSize >= 0 && (stored.m_MetaFlag & kAnyChildUsesAlignBytesFlag) == 0
        ? static_cast<uint32_t>(stored.m_ByteSize) : 0;
    if (depth > 8)
        return claimed;
    uint64_t children = 0;
    for (TypeTreeIterator child = node.FirstChild(); child; child = NextSibling(child))
        children += MinimumStoredSize(child, depth + 1);
    return std::max(claimed, children);
}

uint64_t ConvertingReader::MinimumElementSize(TypeTreeIterator element)
{
    if (!ListStoredTree(element.GetTree()))
        return MinimumStoredSize(element);
    uint64_t& size = m_StoredNodes[element.GetIndex()].elementSize;
    if (size == kUnknown)
        size = MinimumStoredSize(element);
    return size;
}

ConvertingReaderResult ConvertingReader::EnterField(const char* name, const char* typeName, ConversionFunction* slot, bool acceptAnyType)
{
    if (slot)
        *slot = nullptr;
    m_DidReadLastProperty = false;

    if (m_Fields.empty())
    {
        if (m_OldBaseType.IsNull())
            return kFieldAbsent;
        if (strcmp(m_OldBaseType.Name(), name) != 0)
            ErrorString("name != m_OldBaseType.Name()");
        PushFrame(m_OldBaseType, typeName, m_Start);
        return kFieldFound;
    }

    FieldFrame& frame = m_Fields.back();
    TypeTreeIterator match;
    uint64_t position = frame.nextChildPosition;
    for (TypeTreeIterator child = frame.nextChild; child; child = NextSibling(child))
    {
        if (strcmp(child.Name(), name) == 0)
        {
            match = child;
            break;
        }
        if (!SkipField(child, position))
            break;
    }
    if (!match)
    {
        uint32_t oldCount = 0;
        const char* const* oldNames = frame.expectedType ? GetOldFieldNames(frame.expectedType, name, oldCount) : nullptr;
        position = frame.position;
        for (TypeTreeIterator child = frame.node.FirstChild(); child; child = NextSibling(child))
        {
            const char* stored = child.Name();
            bool hit = strcmp(stored, name) == 0;
            for (uint32_t i = 0; i < oldCount && !hit; ++i)
                hit = strcmp(stored, oldNames[i]) == 0;
            if (hit)
            {
                match = child;
                break;
            }
            if (!SkipField(child, position))
                break;
        }
    }
    if (!match)
        return kFieldAbsent;

    frame.nextChild = match;
    frame.nextChildPosition = position;

    if (frame.node.IsArray() && !(match == frame.node.FirstChild()))
    {
        // An element: find element i of the array entered last.
        if (m_ArrayDepths.empty() || m_ArrayDepths.back() != m_Fields.size())
            return kFieldAbsent;
        ArrayFrame& array = m_Arrays.back();
        const int32_t i = array.index;
        if (IsFixedLayout(match))
            position += static_cast<uint64_t>(i) * static_cast<uint32_t>(match.ByteSize());
        else
        {
            int32_t at = 0;
            if (array.cachedIndex <= i)
            {
                at = array.cachedIndex;
                position = array.cachedPosition;
            }
            for (; at < i; ++at)
                if (!SkipField(match, position))
                {
                    m_Cache.ReportCorruption();
                    array.broken = true;
                    break;
                }
            array.cachedIndex = i;
            array.cachedPosition = position;
        }
        ++array.index;
    }

    PushFrame(match, typeName, position);
    if (acceptAnyType || strcmp(match.Type(), typeName) == 0)
        return IsFixedLayout(match) ? kFieldFoundFixedLayout : kFieldFound;
    if (slot)
        *slot = FindConversion(match.Type(), typeName);
    return kFieldConversion;
}

void ConvertingReader::LeaveField()
{
    if (!m_Fields.empty())
    {
        NoteReadFieldEnd(m_Fields.back(), nullptr);
        m_Fields.pop_back();
    }
    m_DidReadLastProperty = true;
}

ConvertingReaderResult ConvertingReader::EnterArray(const char* name, const char* typeName, int32_t& count)
{
    if (EnterField(name, typeName, nullptr, false) == kFieldAbsent)
        return kFieldAbsent;
    const TypeTreeIterator node = GetCurrentStoredNode();
    if (!node.IsArray() || !ValidArrayNode(node))
    {
        // Not stored as an array: nothing to read, the container keeps its value.
        LeaveField();
        return kFieldAbsent;
    }
    const uint64_t start = GetCurrentPosition();
    int64_t storedCount = -1;
    ConversionFunction conversion = nullptr;
    const ConvertingReaderResult r = EnterField("size", "int", &conversion, false);
    if (r > 0)
    {
        ReadCurrentValue(count);
        if (GetCurrentStoredNode() == node.FirstChild() && GetCurrentPosition() == start)
            storedCount = count;
    }
    else if (r == kFieldConversion && conversion)
        conversion(&count, *this);
    if (r != kFieldAbsent)
    {
        const uint64_t after = GetCurrentPosition() + 4;
        LeaveField();
        const uint64_t end = m_Start + m_Size;
        const uint64_t remaining = after <= end ? end - after : 0;
        const uint64_t minimum = MinimumElementSize(node.FirstChild().Next());
        if (count < 0 || static_cast<uint64_t>(count) > remaining || static_cast<uint64_t>(count) * minimum > remaining)
        {
            m_Cache.ReportCorruption();
            count = 0;
        }
    }
    m_Arrays.push_back(ArrayFrame{0, static_cast<uint64_t>(-1), 0x7fffffff, false, storedCount});
    m_ArrayDepths.push_back(static_cast<uint32_t>(m_Fields.size()));
    return kFieldFound;
}

void ConvertingReader::LeaveArray()
{
    if (!m_Fields.empty())
    {
        const bool own = !m_Arrays.empty() && m_ArrayDepths.back() == m_Fields.size();
        NoteReadFieldEnd(m_Fields.back(), own ? &m_Arrays.back() : nullptr);
        m_Fields.pop_back();
    }
    if (!m_Arrays.empty())
    {
        m_Arrays.pop_back();
        m_ArrayDepths.pop_back();
    }
    m_DidReadLastProperty = true;
}

void ConvertingReader::SetVersion(int16_t version)
{
    if (!m_Fields.empty())
        m_Fields.back().expectedVersion = version;
}

bool ConvertingReader::IsCurrentVersion() const
{
    return m_Fields.empty() || m_Fields.back().node.Version() == m_Fields.back().expectedVersion;
}

bool ConvertingReader::IsOldVersion(int16_t version) const
{
    return !m_Fields.empty() && m_Fields.back().node.Version() == version;
}

bool ConvertingReader::IsVersionSmallerOrEqual(int16_t version) const
{
    return !m_Fields.empty() && m_Fields.back().node.Version() <= version;
}

void ConvertingReader::SetExpectedTypeName(const char* typeName)
{
    if (!m_Fields.empty())
        m_Fields.back().expectedType = typeName;
}

void ConvertingReader::TransferStringData(CoreString& data)
{
    int32_t count = static_cast<int32_t>(data.size());
    if (EnterArray("Array", "Array", count) == kFieldAbsent)
        return;
    data.resize(static_cast<size_t>(count));
    if (count > 0)
    {
        ConversionFunction conversion = nullptr;
        const ConvertingReaderResult r = EnterField("data", "char", &conversion, false);
        if (r == kFieldFoundFixedLayout && GetCurrentStoredNode().ByteSize() == 1)
        {
            m_Cache.ReadBytesAt(data.mutable_data(), GetCurrentPosition(), static_cast<uint64_t>(count));
            LeaveField();
        }
        else
        {
            char* chars = data.mutable_data();
            if (r != kFieldAbsent)
            {
                if (r > 0)
                    TransferBasicData(chars[0]);
                else if (conversion)
                    conversion(&chars[0], *this);
                LeaveField();
            }
            for (int32_t i = 1; i < count; ++i)
                Transfer(chars[i], "data");
        }
    }
    LeaveArray();
}

void ConvertingReader::TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags)
{
    m_TypelessNode = TypeTreeIterator();
    int32_t count = 0;
    if (EnterArray(name, "TypelessData", count) == kFieldAbsent)
    {
        *byteSize = 0;
        return;
    }
    m_TypelessNode = GetCurrentStoredNode();
    // The bytes follow the stored count.
    m_TypelessPosition = GetCurrentPosition() + 4;
    *byteSize = static_cast<uint32_t>(count);
    LeaveArray();
}

void ConvertingReader::TransferTypelessData(uint32_t byteSize, void* copyData, TransferMetaFlags)
{
    if (byteSize != 0 && copyData != nullptr && m_TypelessNode)
        m_Cache.ReadBytesAt(copyData, m_TypelessPosition, byteSize);
    m_TypelessNode = TypeTreeIterator();
}
