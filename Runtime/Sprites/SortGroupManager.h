#pragma once
// The registry of sort groups: renderers below a group in the hierarchy sort as part of it. The manager
// refreshes groups whose membership changed once a frame and publishes one sorting record per group for
// the cameras. No sort group component exists in this player, so lookups find no group and renderers
// keep the index none; the manager serves whichever component registers groups.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Renderer;
class Transform;
class GameObject;

struct SortGroupRecord
{
    Vector3f position;
    float one[3];
    uint32_t sortKey;
};
static_assert(sizeof(SortGroupRecord) == 28, "a sorting record is seven 32-bit words");

// What the manager reads of a group component; a component is a group by deriving from this.
class SortGroup
{
public:
    virtual ~SortGroup();
    virtual Transform* GetGroupTransform() const = 0;
    virtual bool IsGroupActiveAndEnabled() const = 0;
    virtual void Refresh() = 0;

    uint32_t GetSortKey() const;

    uint32_t index = 0xFFFFFu;          // own place in the manager
    uint32_t sortGroupIndex = 0xFFFFFu; // the enclosing group; none for a root group
    uint8_t changed = 0;
    int16_t sortingLayer = 0;
    int16_t sortingOrder = 0;
    SortGroup* prev = nullptr; // dirty list links
    SortGroup* next = nullptr;
};

class SortGroupManager
{
public:
    SortGroupManager();
    ~SortGroupManager();

    // Groups take the next index.
    void AddGroup(SortGroup& group);
    void RemoveGroup(SortGroup& group);
    void MarkDirty(uint32_t index);
    void Update();
    void CopyRecords(dynamic_array<SortGroupRecord>& destination) const;
    size_t GetGroupCount() const { return m_Groups.size(); }
    bool IsDirtyFront(const SortGroup& group) const { return m_DirtyFront == &group; }

private:
    void MoveToFront(SortGroup& group);
    void UnlinkDirty(SortGroup& group);

    dynamic_array<SortGroup*> m_Groups;
    dynamic_array<SortGroupRecord> m_Records;
    SortGroup* m_DirtyFront = nullptr;
};

SortGroupManager* GetSortGroupManager();
void SortGroupManagerUpdate();
void SortGroupManagerMarkDirty(uint32_t index);
void SortGroupManagerCopyRecords(dynamic_array<SortGroupRecord>& destination);
SortGroup* FindEnclosingSortGroup(Renderer& renderer);
void RendererUpdateSortGroup(Renderer& renderer);
void RendererResetSortGroups(Renderer& renderer);
