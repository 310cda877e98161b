/*
 * Values and names travel separately here: an addition writes its bytes into the shared value
 * buffer straight away, while its name and descriptor wait in the pending list. The flush then
 * rebuilds the group boundaries and slots the waiting entries in, never touching the value bytes.
 */
#include "Runtime/GfxDevice/DynamicPropertySheet.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

bool DynamicPropertySheet::AddPending(ShaderPropertyName name, int32_t kind, const void* value, uint32_t bytes)
{
    // Tested before anything changes, so a refused value leaves the sheet as it was.
    if (m_Values.size() + bytes > kSheetMaxValueBytes)
    {
        ErrorStringFormat("Property (%s) cannot be added: the property sheet's values would exceed %u bytes.", ShaderPropertyNameGetName(name), kSheetMaxValueBytes);
        return false;
    }
    MakeOwned();
    const uint32_t offset = static_cast<uint32_t>(m_Values.size());
    m_Values.resize_uninitialized(offset + bytes);
    memcpy(m_Values.data() + offset, value, bytes);
    // The descriptor packs the value's byte offset in the low bits and an element count of 1 above
    // them.
    m_Pending.push_back(Pending{kind, name, offset | (1u << kSheetCountShift)});
    return true;
}

bool DynamicPropertySheet::SetOrAddVector(ShaderPropertyName name, const Vector4f& value)
{
    // Pending names are not in the merged arrays yet, so they are searched first; otherwise a
    // second set before the flush could add a duplicate.
    for (const Pending& p : m_Pending)
        if (p.kind == kShaderPropVector && p.name == name)
        {
            MakeOwned();
            memcpy(m_Values.data() + (p.descriptor & kSheetOffsetMask), &value, sizeof(value));
            return true;
        }
    if (Find(name, kShaderPropVector) >= 0)
    {
        SetVector(name, value, 0);
        return true;
    }
    return AddVector(name, value);
}

void DynamicPropertySheet::Flush()
{
    if (m_Pending.empty())
        return;
    int32_t pendingOfKind[kShaderPropMatrix + 1] = {};
    for (const Pending& p : m_Pending)
        ++pendingOfKind[p.kind];

    const int32_t total = GetCount() + static_cast<int32_t>(m_Pending.size());
    MakeOwned();
    m_Names.resize_uninitialized(static_cast<size_t>(total));
    m_Descriptors.resize_uninitialized(static_cast<size_t>(total));

    // If one kind holds 2 entries with 1 pending and the next holds 1 with 1 pending, starts are 0
    // and 3, insertAt 2 and 4, and the total is 5.
    int32_t starts[kShaderPropKindCount + 1];
    int32_t insertAt[kShaderPropMatrix + 1];
    int32_t running = 0;
    for (int32_t kind = 0; kind < kShaderPropKindCount; ++kind)
    {
        starts[kind] = running;
        running += m_GroupStarts[kind + 1] - m_GroupStarts[kind];
        if (kind <= kShaderPropMatrix)
        {
            insertAt[kind] = running;
            running += pendingOfKind[kind];
        }
    }
    starts[kShaderPropKindCount] = running;

    // Groups only move towards the end: moving the last first, each from its end, overwrites nothing unmoved.
    for (int32_t kind = kShaderPropKindCount - 1; kind >= 0; --kind)
    {
        const int32_t from = m_GroupStarts[kind];
        // Nothing pending precedes this group, so it already lies in place.
        if (starts[kind] == from)
            continue;
        for (int32_t i = m_GroupStarts[kind + 1] - from - 1; i >= 0; --i)
        {
            m_Names[starts[kind] + i] = m_Names[from + i];
            m_Descriptors[starts[kind] + i] = m_Descriptors[from + i];
        }
    }
    // Remembered finds hold: they tell places within groups, and pending values join their groups' ends.
    memcpy(m_GroupStarts, starts, sizeof(starts));

    for (const Pending& p : m_Pending)
    {
        const int32_t at = insertAt[p.kind]++;
        m_Names[at] = p.name;
        // Offsets stay valid because merging moves only names and descriptors.
        m_Descriptors[at] = p.descriptor;
    }
    m_Pending.clear();
}

void DynamicPropertySheet::Clear(bool keepStorage)
{
    // A later flush would otherwise merge offsets into values already dropped.
    m_Pending.clear();
    ShaderPropertySheet::Clear(keepStorage);
}
