/*
 * Keeps the sort groups in an array with one record of position and sort key for each, which
 * cameras copy when they sort. A change to a grouped renderer marks its group by index, and the
 * player loop's sprite step then refreshes the groups on the dirty list before it writes records.
 * A group's index is its place in both arrays, so adding and removing must keep the two in step.
 * One registrar creates the manager with its hooks, the other gives cameras access to the records.
 * Without a manager, marking does nothing and the copied list is empty.
 */
#include "Runtime/Sprites/SortGroupManager.h"

#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
SortGroupManager* s_SortGroupManager = nullptr;

void CreateSortGroupManager(void*)
{
    // The manager comes first, since both hooks set after it lead into it.
    s_SortGroupManager = OrvixNew<SortGroupManager>(kMemManager);
    SetPlayerLoopStep(kPlayerLoopSpriteRenderDataUpdate, &SortGroupManagerUpdate);
    // A grouped renderer whose sort key changes has its group sorted again.
    SetRendererSortKeyChangedFunction(&RendererUpdateSortGroup);
}
void DestroySortGroupManager(void*)
{
    // The hooks come out before the manager is deleted, so neither can reach it afterwards.
    SetRendererSortKeyChangedFunction(nullptr);
    ClearPlayerLoopStep(kPlayerLoopSpriteRenderDataUpdate);
    OrvixDelete(s_SortGroupManager, kMemManager);
    s_SortGroupManager = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_SortGroupRegistrar(&CreateSortGroupManager, &DestroySortGroupManager);

// The component search in parents: the first component of the object or of an ancestor that is a group.
SortGroup* FindSortGroupInParents(GameObject& start)
{
    // The walk starts at the object itself and takes the first group it meets, enabled or not;
    // FindEnclosingSortGroup does the filtering.
    for (Transform* t = start.QueryComponent<Transform>(); t; t = t->GetParent())
        if (GameObject* owner = t->GetGameObjectPtr())
            for (size_t i = 0; i < owner->GetComponentCount(); ++i)
                if (SortGroup* group = dynamic_cast<SortGroup*>(owner->GetComponentAtIndex(i)))
                    return group;
    return nullptr;
}
} // namespace

SortGroup::~SortGroup() = default;

// Packs layer and order so that a plain unsigned comparison sorts by layer first, then by order.
// Both halves are shifted by 0x8000 to put negative values below positive ones: layer 0 with order
// 0 gives 0x80008000, layer 0 with order -1 gives 0x80007FFF, and layer -1 with order 0 gives
// 0x7FFF8000.
uint32_t SortGroup::GetSortKey() const
{
    const uint32_t layer = static_cast<uint16_t>(sortingLayer) ^ 0x8000u;
    const uint32_t order = static_cast<uint16_t>(static_cast<int32_t>(sortingOrder) + 0x8000);
    return (layer << 16) | order;
}

SortGroupManager::SortGroupManager() = default;
// Groups are components that leave the manager themselves; it holds no ownership of them.
SortGroupManager::~SortGroupManager() = default;

namespace
{
SortGroupRecord MakeRecord(const SortGroup& group)
{
    // A group without a transform sorts from the origin.
    const Transform* transform = group.GetGroupTransform();
    const Vector3f position = transform ? TransformGetWorldPosition(*transform) : Vector3f(0, 0, 0);
    return SortGroupRecord{position, {1.0f, 1.0f, 1.0f}, group.GetSortKey()};
}
} // namespace

void SortGroupManager::AddGroup(SortGroup& group)
{
    group.index = static_cast<uint32_t>(m_Groups.size());
    m_Groups.push_back(&group);
    // A group sorts from where it was added until the next update writes its record; the records stay
    // one per group, so cameras copying before that update read no stale or unset record.
    m_Records.resize(m_Groups.size());
    m_Records[group.index] = MakeRecord(group);
}

// Fills the gap with the last group, so removal moves one element and the order of the array is
// not kept. With A, B, C at 0, 1, 2, removing A puts C at 0 and leaves a size of 2.
void SortGroupManager::RemoveGroup(SortGroup& group)
{
    // Comparing the pointer as well as the range turns away a group whose index now belongs to
    // another one.
    if (group.index >= m_Groups.size() || m_Groups[group.index] != &group)
        return;
    // The groups are themselves the list nodes, so a removed group left linked would still be
    // visited by Update.
    UnlinkDirty(group);
    SortGroup* last = m_Groups.back();
    m_Groups[group.index] = last;
    last->index = group.index;
    m_Groups.pop_back();
    if (m_Records.size() > m_Groups.size())
    {
        // The record follows its group into the gap, and has to be copied before the resize drops
        // it.
        m_Records[group.index] = m_Records.back();
        m_Records.resize(m_Groups.size());
    }
    group.index = kSortGroupNone;
}

// Harmless for a group that is not linked: it is not the front and both its pointers are null, so
// nothing changes.
void SortGroupManager::UnlinkDirty(SortGroup& group)
{
    if (m_DirtyFront == &group)
        m_DirtyFront = group.next;
    if (group.prev)
        group.prev->next = group.next;
    if (group.next)
        group.next->prev = group.prev;
    group.prev = group.next = nullptr;
}

void SortGroupManager::MoveToFront(SortGroup& group)
{
    if (m_DirtyFront == &group)
        return;
    // Unlinking first keeps a group from appearing twice, and leaves prev null as the front node
    // needs.
    UnlinkDirty(group);
    group.next = m_DirtyFront;
    if (m_DirtyFront)
        m_DirtyFront->prev = &group;
    m_DirtyFront = &group;
}

// An index that names no group is ignored. A group whose sortGroupIndex is kSortGroupNone is
// flagged but not linked, as Update writes its record every time anyway.
void SortGroupManager::MarkDirty(uint32_t index)
{
    if (index == kSortGroupNone || index >= m_Groups.size())
        return;
    SortGroup& group = *m_Groups[index];
    group.changed = 1;
    if (group.sortGroupIndex != kSortGroupNone)
        MoveToFront(group);
}

void SortGroupManager::Update()
{
    if (m_Groups.empty())
        return;
    // The list keeps its nodes: a group's refresh decides when it leaves.
    for (SortGroup* group = m_DirtyFront; group;)
    {
        // Read before the refresh, because a group that leaves the list during it has its next
        // pointer cleared.
        SortGroup* next = group->next;
        group->Refresh();
        group = next;
    }
    // This pass leaves the record of a group with any other sortGroupIndex as it is.
    m_Records.resize(m_Groups.size());
    for (size_t i = 0; i < m_Groups.size(); ++i)
        if (m_Groups[i]->sortGroupIndex == kSortGroupNone)
            m_Records[i] = MakeRecord(*m_Groups[i]);
}

void SortGroupManager::CopyRecords(dynamic_array<SortGroupRecord>& destination) const
{
    destination.assign(m_Records.begin(), m_Records.end());
}

SortGroupManager* GetSortGroupManager() { return s_SortGroupManager; }

void SortGroupManagerUpdate()
{
    if (s_SortGroupManager)
        s_SortGroupManager->Update();
}

void SortGroupManagerMarkDirty(uint32_t index)
{
    if (s_SortGroupManager)
        s_SortGroupManager->MarkDirty(index);
}

void SortGroupManagerCopyRecords(dynamic_array<SortGroupRecord>& destination)
{
    if (s_SortGroupManager)
        s_SortGroupManager->CopyRecords(destination);
    else
        destination.clear();
}

// Steps over groups that are disabled or not in the manager and resumes from the parent of each. A
// renderer below a disabled group inside an enabled one therefore belongs to the outer group.
SortGroup* FindEnclosingSortGroup(Renderer& renderer)
{
    GameObject* start = renderer.GetGameObjectPtr();
    while (start)
    {
        SortGroup* group = FindSortGroupInParents(*start);
        if (group == nullptr)
            return nullptr;
        if (group->IsGroupActiveAndEnabled() && group->index != kSortGroupNone)
            return group;
        const Transform* transform = group->GetGroupTransform();
        const Transform* parent = transform ? transform->GetParent() : nullptr;
        start = parent ? parent->GetGameObjectPtr() : nullptr;
    }
    return nullptr;
}

void RendererResetSortGroups(Renderer& renderer) { renderer.SetSortGroupIndex(kSortGroupNone); }

// A renderer that already has a group index only marks that group, without searching its parents
// again. Otherwise the enclosing group is looked up and flagged, but the renderer's own index is
// not assigned here.
void RendererUpdateSortGroup(Renderer& renderer)
{
    if (renderer.GetSortGroupIndex() != kSortGroupNone)
    {
        SortGroupManagerMarkDirty(renderer.GetSortGroupIndex());
        return;
    }
    SortGroup* group = FindEnclosingSortGroup(renderer);
    if (group == nullptr)
    {
        RendererResetSortGroups(renderer);
        return;
    }
    group->changed = 1;
    if (group->sortGroupIndex != kSortGroupNone && s_SortGroupManager)
        s_SortGroupManager->MarkDirty(group->index);
}

namespace
{
// Each camera sorts the renderers of a group from the group's record of the frame.
void CopySortingGroupsForCameras(dynamic_array<SortingGroupRecord>& out)
{
    dynamic_array<SortGroupRecord> records(kMemTempAlloc);
    SortGroupManagerCopyRecords(records);
    // The elements start out unset, which is fine only because the loop fills every one of them.
    out.resize_uninitialized(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        out[i] = SortingGroupRecord{records[i].position, Vector3f(records[i].one[0], records[i].one[1], records[i].one[2]), records[i].sortKey};
}
void InstallSortingGroupRecords(void*) { SetSortingGroupRecordsFunction(&CopySortingGroupsForCameras); }
void UninstallSortingGroupRecords(void*)
{
    // Clears the function only while it is still this one, so a replacement installed by other
    // code stays in place.
    if (GetSortingGroupRecordsFunction() == &CopySortingGroupsForCameras)
        SetSortingGroupRecordsFunction(nullptr);
}
RuntimeInitializeAndCleanupRegistrar s_SortingGroupRecordsRegistrar(&InstallSortingGroupRecords, &UninstallSortingGroupRecords);
} // namespace
