/*
 * Keeps each tree of transforms in one TransformHierarchy block, where nodes are linked in
 * depth-first order and a subtree is a run of subtreeSizes nodes. Parent and child pointers on the
 * transforms mirror that block, and staged fields hold the local values while a transform has no
 * block. Setters write the block, mark interested systems, queue the block and then send messages;
 * the silent and notify variants stop earlier. Structural edits must keep child lists, links,
 * parent indices and subtree sizes in step. Messages can run handlers that change the tree, so
 * they are sent after the edits.
 */
#include "Runtime/Objects/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

// This message carries an int payload, the change flags. The ones below are declared without a
// parameter type.
MessageIdentifier kTransformChanged("OnTransformChanged", kMessageTrackedInMask, &g_NonObjectTypeRecord_int);
MessageIdentifier kBeforeTransformParentChanged("OnBeforeTransformParentChanged", kMessageScriptsReceive);
MessageIdentifier kTransformParentChanged("OnTransformParentChanged", kMessageScriptsReceive);
MessageIdentifier kTransformChildrenChanged("OnTransformChildrenChanged", kMessageScriptsReceive);
MessageIdentifier kRectTransformRemoved("OnRectTransformRemoved", kMessageScriptsReceive);
MessageIdentifier kRectTransformDimensionsChange("OnRectTransformDimensionsChange", kMessageScriptsReceive);

namespace
{
// Number of records a RecordList holds inside itself before it turns to temporary memory.
const int32_t kInlineRecords = 124;

// Null until SetTransformSceneOps is called. Each use checks both the table and the entry it
// needs, so transforms also work with no scene system installed.
const TransformSceneOps* s_SceneOps = nullptr;

// Turns the message ID into a bit of a 32-bit mask. ID 5 gives 0x20, while -1 or 40 gives 0, which
// also avoids an undefined shift.
uint32_t TransformChangedMessageBit()
{
    const int32_t id = kTransformChanged.messageID;
    return id >= 0 && id < 32 ? 1u << id : 0u;
}

// Asks whether some component on the object handles the change message. Before the message has an
// ID or the handler is resolved the answer is false, so handler bits computed that early need
// another update.
bool GameObjectHandlesTransformChanged(const GameObject* gameObject)
{
    if (gameObject == nullptr || kTransformChanged.messageID < 0)
        return false;
    const MessageHandler& handler = GetMessageHandler();
    if (!handler.IsResolved())
        return false;
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
        if (handler.Handles(static_cast<uint32_t>(gameObject->GetComponentPairAtIndex(i).typeIndex), kTransformChanged.messageID))
            return true;
    return false;
}

void SendToGameObject(Transform* transform, const MessageIdentifier& message)
{
    if (transform == nullptr)
        return;
    MessageData data;
    GameObjectSendMessage(transform->GetGameObjectPtr(), message, data);
}

// Small per-call list: inline for the usual sizes, temporary memory beyond.
template<class T>
class RecordList
{
public:
    // The list points into its own inline array, which is why copying is disabled: a copied m_Data
    // would refer to the other object's storage.
    RecordList() : m_Data(m_Inline), m_Size(0), m_Capacity(kInlineRecords) {}
    ~RecordList()
    {
        if (m_Data != m_Inline)
            FreeWithLabel(m_Data, kMemTempAlloc);
    }
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    void push_back(const T& value)
    {
        if (m_Size == m_Capacity)
        {
            // Capacity doubles, 124 to 248 to 496. Elements are assigned into raw memory and their
            // destructors are not run there, so T should be a plain type such as a pointer, an ID
            // or a small struct.
            T* grown = static_cast<T*>(AllocateWithLabel(sizeof(T) * m_Capacity * 2, alignof(T), kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
            for (size_t i = 0; i < m_Size; ++i)
                grown[i] = m_Data[i];
            if (m_Data != m_Inline)
                FreeWithLabel(m_Data, kMemTempAlloc);
            m_Data = grown;
            m_Capacity *= 2;
        }
        m_Data[m_Size++] = value;
    }
    size_t size() const { return m_Size; }
    T& operator[](size_t i) { return m_Data[i]; }
    // back and pop_back do not check the size; callers test empty first.
    T& back() { return m_Data[m_Size - 1]; }
    void pop_back() { --m_Size; }
    bool empty() const { return m_Size == 0; }

private:
    T m_Inline[kInlineRecords];
    T* m_Data;
    size_t m_Size;
    size_t m_Capacity;
};

struct ChangeRecord
{
    // An ID is stored instead of a pointer, because the object may be gone by the time its record
    // is delivered.
    int32_t instanceID;
    uint32_t flags;
};

// Collects the systems that care about the given kinds. Position, rotation and scale use masks
// stored in the block; the remaining kinds are looked up in the dispatcher, and that call is
// skipped when there are none.
uint64_t KindSystems(const TransformHierarchy& h, uint32_t kinds)
{
    uint64_t mask = 0;
    if (kinds & kTransformKindsPosition)
        mask |= h.positionSystems;
    if (kinds & kTransformKindsRotation)
        mask |= h.rotationSystems;
    if (kinds & kTransformKindsScale)
        mask |= h.scaleSystems;
    if (kinds & ~kTransformKindsTRS)
        mask |= TransformChangeDispatchGetSystemsMask(kinds & ~kTransformKindsTRS);
    return mask;
}

// Removes the first link to the child and stops, keeping the order of the others. A child that is
// not listed leaves the array unchanged.
void RemoveChild(Transform& parent, const Transform* child)
{
    dynamic_array<ImmediatePtr<Transform>>& children = parent.GetChildrenInternal();
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].Get() == child)
        {
            children.erase(children.begin() + i);
            return;
        }
}

// Follows the last child down to a leaf. In depth-first order that is the final node of the
// subtree, so a new last child is linked right after it.
Transform* LastDescendant(Transform* transform)
{
    while (transform->GetChildCount() != 0)
        transform = transform->GetChild(transform->GetChildCount() - 1);
    return transform;
}

// The block is queued before messages go out, because a handler may restructure or destroy it.
// Neither the reference nor the node index should be used after the delivery. The transform must
// have a block.
void QueueAndDeliver(Transform& transform, uint32_t flags)
{
    TransformHierarchy& h = *transform.GetHierarchy();
    TransformChangeDispatchQueueHierarchy(h);
    TransformHierarchySendTransformChanged(h, transform.GetNodeIndex(), flags);
}

// These adapters let game object code walk the tree without knowing Transform. An object without a
// transform has no parent and zero children, and an index past the end gives null.
GameObject* HierarchyParentGameObject(GameObject* gameObject)
{
    Transform* transform = gameObject->QueryComponent<Transform>();
    Transform* parent = transform ? transform->GetParent() : nullptr;
    return parent ? parent->GetGameObjectPtr() : nullptr;
}

size_t HierarchyChildCount(GameObject* gameObject)
{
    Transform* transform = gameObject->QueryComponent<Transform>();
    return transform ? transform->GetChildCount() : 0;
}

GameObject* HierarchyChildGameObject(GameObject* gameObject, size_t index)
{
    Transform* transform = gameObject->QueryComponent<Transform>();
    if (transform == nullptr || index >= transform->GetChildCount())
        return nullptr;
    Transform* child = transform->GetChild(index);
    return child ? child->GetGameObjectPtr() : nullptr;
}

bool HierarchyIsTransform(const Component* component) { return component && component->Is<Transform>(); }

const GameObjectHierarchyOps kTransformHierarchyOps = {&HierarchyParentGameObject, &HierarchyChildCount, &HierarchyChildGameObject, &HierarchyIsTransform};
} // namespace

void SetTransformSceneOps(const TransformSceneOps* ops) { s_SceneOps = ops; }
const TransformSceneOps* GetTransformSceneOps() { return s_SceneOps; }

// With a null scene or no installed operation this does nothing, and the transform stays outside a
// root list.
void TransformAddToScene(RuntimeScene* scene, Transform& transform)
{
    if (scene && s_SceneOps && s_SceneOps->addRootTransform)
        s_SceneOps->addRootTransform(scene, &transform);
}

// The link test makes the call harmless for a transform that is in no root list, such as a child.
void TransformRemoveFromScene(Transform& transform)
{
    if (transform.GetSceneLink().IsLinked() && s_SceneOps && s_SceneOps->removeRootTransform)
        s_SceneOps->removeRootTransform(&transform);
}

Transform::Transform(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode)
    , m_Hierarchy(nullptr)
    , m_NodeIndex(-1)
    , m_LocalRotation(Quaternionf::identity)
    , m_LocalPosition(Vector3f::zero)
    , m_LocalScale(Vector3f::one)
    , m_Children(label)
    , m_Scene(nullptr)
{
    m_SceneLink.owner = this;
}

Transform::~Transform() {}

void Transform::ClassInitialize()
{
    TransformChangeDispatchRegisterHasChangedSystem();
    SetGameObjectHierarchyOps(&kTransformHierarchyOps);
}

void Transform::ClassCleanup()
{
    SetGameObjectHierarchyOps(nullptr);
    TransformChangeDispatchUnregisterHasChangedSystem();
}

// Takes the transform out of its parent's block, its scene and its own block before the base class
// releases it. After a detach m_Hierarchy is null, so the root branch below is skipped.
void Transform::ReleaseBeforeDestroy()
{
    // A transform destroyed while still linked under a parent (not through the destruction rules) takes
    // its subtree out first, so nothing keeps pointing at it.
    if (m_Hierarchy && m_NodeIndex > 0)
        TransformDetachForDestroy(*this);
    // The detach above leaves the parent pointer set, so this branch runs for transforms that had
    // no parent, the ones a scene lists as roots.
    if (GetParent() == nullptr)
        TransformRemoveFromScene(*this);
    if (m_Hierarchy && m_NodeIndex == 0)
    {
        TransformHierarchy* h = m_Hierarchy;
        // The block goes with its root. The remaining transforms are unhooked first, so none keeps
        // a pointer into freed memory.
        for (int32_t n = 0; n != -1; n = h->nextIndices[n])
            if (h->transforms[n] && h->transforms[n] != this)
                h->transforms[n]->SetHierarchyNode(nullptr, -1);
        TransformHierarchyDestroy(h);
    }
    m_Hierarchy = nullptr;
    m_NodeIndex = -1;
    Super::ReleaseBeforeDestroy();
}

void Transform::Reset()
{
    Super::Reset();
    m_LocalRotation = Quaternionf::identity;
    m_LocalPosition = Vector3f::zero;
    m_LocalScale = Vector3f::one;
}

// Copies the block's local values back into the object. It must run while m_Hierarchy and
// m_NodeIndex are still valid, that is before SetHierarchyNode(nullptr, -1).
void Transform::RefreshStagingFromHierarchy()
{
    if (m_Hierarchy == nullptr)
        return;
    const TransformTRS& trs = m_Hierarchy->localTRS[m_NodeIndex];
    m_LocalPosition = trs.position;
    m_LocalRotation = trs.rotation;
    m_LocalScale = trs.scale;
}

uint32_t Transform::GetSupportedMessages() { return GameObjectHandlesTransformChanged(GetGameObjectPtr()) ? TransformChangedMessageBit() : 0; }

// Caches in the block whether this object listens, so delivery can skip a node without looking at
// its components. A message ID outside 0 to 31 has no bit and switches the handler off here.
void Transform::SupportedMessagesDidChange(uint32_t mask)
{
    const uint32_t bit = TransformChangedMessageBit();
    if (m_Hierarchy)
        m_Hierarchy->SetHandler(m_NodeIndex, bit != 0 && (mask & bit) != 0);
}

// Recomputes the same cached bit from the components themselves instead of from a supplied mask.
void TransformUpdateHandlerBit(Transform& transform)
{
    if (transform.GetHierarchy())
        transform.GetHierarchy()->SetHandler(transform.GetNodeIndex(), GameObjectHandlesTransformChanged(transform.GetGameObjectPtr()));
}

namespace
{
// The first transform on a loop in the parent chain that starts at t (t itself when the loop passes
// through it), or null when the chain ends. Damaged data can store such a loop, and every walk up it (the
// root, the hierarchy's build) would never end.
Transform* ParentLoopEntry(Transform& t)
{
    // Two pointers climb, one by single steps and one by double steps; if there is a loop they
    // meet on it. For t to A to B to C and back to A, both stand on C after three rounds.
    Transform* slow = &t;
    Transform* fast = &t;
    do
    {
        // The fast pointer reaches a missing parent first, so slow is never null while the loop
        // runs.
        fast = fast->GetParent() ? fast->GetParent()->GetParent() : nullptr;
        slow = slow->GetParent();
        if (fast == nullptr)
            return nullptr;
    } while (fast != slow);
    // Restarting one pointer at t and moving both by single steps makes them meet where the loop
    // is entered. In the example slow goes from t to A while fast goes from C to A, so A is
    // returned.
    for (slow = &t; slow != fast; slow = slow->GetParent())
        fast = fast->GetParent();
    return slow;
}

// The transform must have a parent. Damaged data may name a parent that does not list this child,
// so the erase depends on the slot being found, but the parent pointer is cleared either way.
void DetachFromParentInternal(Transform& t, const char* why)
{
    ReportLogMessage(why, 0, __FILE__, __LINE__, kLogModeError, t.GetInstanceID());
    dynamic_array<ImmediatePtr<Transform>>& siblings = t.GetParent()->GetChildrenInternal();
    const size_t slot = TransformFindChildSlot(*t.GetParent(), &t);
    if (slot < siblings.size())
        siblings.erase(siblings.begin() + slot);
    t.SetParentInternal(nullptr);
}

// A list of up to 16 children is compared pairwise; from 17 on the sorted path is used, which
// avoids a quadratic scan.
constexpr size_t kPairwiseDuplicateScanLimit = 16;
constexpr const char* kRepeatedChildMessage = "Transform child is linked multiple times to parent; removed extraneous links from parent";

// Drops every child link below root whose child names another parent and returns the size of the tree
// that is left. Once the parent chains are free of loops, the links that are kept all lead down, so this
// walk and every later one ends; a stored link back to an ancestor is one of those dropped. A second link
// to a child its parent already lists is dropped too.
uint32_t UnlinkChildrenOfOtherParents(Transform& root)
{
    RecordList<Transform*> stack;
    // Both containers are declared outside the walk so their storage can be reused; a long list
    // clears them before use.
    std::vector<Transform*> sorted;
    std::unordered_set<Transform*> seen;
    stack.push_back(&root);
    uint32_t count = 0;
    while (!stack.empty())
    {
        Transform* t = stack.back();
        stack.pop_back();
        ++count;
        dynamic_array<ImmediatePtr<Transform>>& children = t->GetChildrenInternal();
        // A child linked twice would take two nodes in the block and leave one dangling once it is destroyed.
        // Short lists are scanned pairwise; a long one is sorted once and only tracked when it holds a repeat.
        const bool shortList = children.size() <= kPairwiseDuplicateScanLimit;
        bool longListRepeats = false;
        if (!shortList)
        {
            sorted.clear();
            sorted.reserve(children.size());
            for (size_t i = 0; i < children.size(); ++i)
                sorted.push_back(children[i].Get());
            // Sorting the copy puts equal pointers side by side, so one adjacent_find tells
            // whether there is a repeat. The real child list keeps its order.
            std::sort(sorted.begin(), sorted.end());
            longListRepeats = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
            seen.clear();
        }
        // The index moves on only when the link is kept, since an erase shifts the next link into
        // the same place.
        for (size_t i = 0; i < children.size();)
        {
            Transform* child = children[i].Get();
            if (child && child->GetParent() != t)
            {
                ReportLogMessage("Transform child has another parent", 0, __FILE__, __LINE__, kLogModeError, child->GetInstanceID());
                children.erase(children.begin() + i);
                continue;
            }
            // Reported once per child where its kept link stands, however many extra links it has.
            bool report = false;
            if (child && shortList)
            {
                // The first link is the one kept. For children A, B, A the scan from A erases the
                // third entry and leaves A, B.
                for (size_t j = i + 1; j < children.size();)
                {
                    if (children[j].Get() != child)
                    {
                        ++j;
                        continue;
                    }
                    children.erase(children.begin() + j);
                    report = true;
                }
            }
            else if (child && longListRepeats)
            {
                // A failed insert means an earlier link to this child was kept, so this one is
                // erased without another report.
                if (!seen.insert(child).second)
                {
                    children.erase(children.begin() + i);
                    continue;
                }
                // The sorted copy still holds the list as it was before erasing, so a range longer
                // than one shows at the first link that repeats will follow.
                const auto range = std::equal_range(sorted.begin(), sorted.end(), child);
                report = range.second - range.first > 1;
            }
            if (report)
                ReportLogMessage(kRepeatedChildMessage, 0, __FILE__, __LINE__, kLogModeError, child->GetInstanceID());
            // A null link stays in the list but is neither counted nor visited, which matches the
            // build, where null children get no slot.
            if (child)
                stack.push_back(child);
            ++i;
        }
    }
    return count;
}

void BuildHierarchyOfRoot(Transform& root, uint32_t count);
} // namespace

// Makes sure the tree has a block, then for a default load copies the staged values into it and
// announces them. A tree shares one block, so the first transform to wake builds it and the others
// find it ready.
void Transform::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loads from disk are not checked before they wake, and the hierarchy's build walks up to the root and
    // then down its child lists: a loop damaged data stored anywhere above is cut where this chain meets it,
    // and a child link that does not match the child's parent (a loop downwards among them) is dropped.
    if (m_Hierarchy == nullptr)
    {
        // The loop has to be cut before TransformGetRoot, which would otherwise climb forever.
        if (Transform* entry = ParentLoopEntry(*this))
            DetachFromParentInternal(*entry, "Transform parent chain leads back to itself; detached from its parent");
        Transform& root = TransformGetRoot(*this);
        // The walk has counted the tree the build takes.
        BuildHierarchyOfRoot(root, UnlinkChildrenOfOtherParents(root));
    }
    // The block can still be missing when it could not be created. The values then stay staged.
    if (m_Hierarchy == nullptr)
        return;
    TransformUpdateHandlerBit(*this);
    if (mode == kDefaultAwakeFromLoad)
    {
        // The block may have been built from values staged before this load, so the loaded ones
        // are written again. The scale kind is derived from the scale and must be refreshed with
        // it.
        TransformTRS& trs = m_Hierarchy->localTRS[m_NodeIndex];
        trs.position = m_LocalPosition;
        trs.rotation = m_LocalRotation;
        trs.scale = m_LocalScale;
        m_Hierarchy->scaleKinds[m_NodeIndex] = TransformComputeScaleKind(m_LocalScale);
        TransformHierarchyMarkChanged(*m_Hierarchy, m_NodeIndex, kTransformKindsTRS, 0);
        QueueAndDeliver(*this, kTRSChanged | kChangedByLoadOrLayout);
    }
    // Only a root that is not persistent and not yet linked is added to a scene. This comes after
    // delivery, so the parent and link are tested as the handlers left them.
    if (!m_SceneLink.IsLinked() && GetParent() == nullptr && !IsPersistent() && s_SceneOps && s_SceneOps->loadingOrActiveScene)
        TransformAddToScene(s_SceneOps->loadingOrActiveScene(), *this);
}

// Repairs loaded data in the staged fields and the child links, not in a block. Values are fixed
// first, then a parent loop, then the link from the parent, and finally this transform's own child
// list.
void Transform::CheckConsistency()
{
    Super::CheckConsistency();
    // Replaces NaN and infinities by 0. The rotation is cleaned component by component before it
    // is normalized, because one NaN would spread through the length to all four.
    auto finite = [](float& v) {
        if (!std::isfinite(v))
            v = 0.0f;
    };
    finite(m_LocalRotation.x);
    finite(m_LocalRotation.y);
    finite(m_LocalRotation.z);
    finite(m_LocalRotation.w);
    finite(m_LocalPosition.x);
    finite(m_LocalPosition.y);
    finite(m_LocalPosition.z);
    finite(m_LocalScale.x);
    finite(m_LocalScale.y);
    finite(m_LocalScale.z);
    m_LocalRotation = TransformNormalizeRotation(m_LocalRotation, 0.00001f * 0.00001f);

    // A loop above that does not pass through this transform is left to the transforms on it.
    if (ParentLoopEntry(*this) == this)
        DetachFromParentInternal(*this, "CheckConsistency: Transform parent chain leads back to itself; detached from its parent");
    // The parent is read again because the loop repair may just have cleared it. A parent that
    // does not list this transform gets it appended as the last child.
    Transform* parent = GetParent();
    if (parent && TransformFindChildSlot(*parent, this) == parent->GetChildCount())
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(this));

    for (size_t i = 0; i < m_Children.size();)
    {
        Transform* child = m_Children[i].Get();
        // Unlike the walk used while waking, this check removes null links too.
        if (child == nullptr)
        {
            ReportLogMessage("CheckConsistency: Transform child can't be loaded", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        if (child->GetParent() != this)
        {
            ReportLogMessage("CheckConsistency: Transform child has another parent", 0, __FILE__, __LINE__, kLogModeError, child->GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        bool removed = false;
        // Later links to the same child are removed and the first keeps its place, with one report
        // however many there were.
        for (size_t j = i + 1; j < m_Children.size();)
        {
            if (m_Children[j].Get() != child)
            {
                ++j;
                continue;
            }
            m_Children.erase(m_Children.begin() + j);
            removed = true;
        }
        if (removed)
            ReportLogMessage("CheckConsistency: Transform child is linked multiple times to parent; removed extraneous links from parent", 0, __FILE__,
                __LINE__, kLogModeError, child->GetInstanceID());
        ++i;
    }
}

// While a transform has a block, the block holds the current value and the staged copy may be
// stale. The three getters therefore read the staged field only without one.
Vector3f TransformGetLocalPosition(const Transform& t) { return t.GetHierarchy() ? t.GetHierarchy()->localTRS[t.GetNodeIndex()].position : t.GetStagedPosition(); }
Quaternionf TransformGetLocalRotation(const Transform& t) { return t.GetHierarchy() ? t.GetHierarchy()->localTRS[t.GetNodeIndex()].rotation : t.GetStagedRotation(); }
Vector3f TransformGetLocalScale(const Transform& t) { return t.GetHierarchy() ? t.GetHierarchy()->localTRS[t.GetNodeIndex()].scale : t.GetStagedScale(); }

// Builds the block on demand, so the returned access refers to a node unless the block could not
// be created.
TransformAccess TransformGetHierarchyAccess(Transform& t)
{
    TransformEnsureHierarchy(t);
    return t.GetAccess();
}

// Sets changed bits on the node and all its descendants, since a parent's change also moves its
// children in the world. It neither queues the block nor sends messages.
void TransformHierarchyMarkChanged(TransformHierarchy& h, int32_t node, uint32_t kinds, uint64_t extraSystems)
{
    if (kinds & kTransformKindsReparent)
        TransformNoteGeometryChange();
    // extraSystems lets a caller mark systems beyond those registered for the kinds. An empty mask
    // skips the walk.
    const uint64_t mask = KindSystems(h, kinds) | extraSystems;
    if (mask == 0)
        return;
    const uint32_t count = h.subtreeSizes[node];
    int32_t n = node;
    // A subtree is a run in the linked order, so following subtreeSizes links from the node visits
    // exactly its members.
    for (uint32_t i = 0; i < count; ++i, n = h.nextIndices[n])
    {
        // Only systems interested in this node are marked. The summary gathers the bits of all
        // nodes, so it must be updated along with the node's own.
        const uint64_t hit = mask & h.interestedSystems[n];
        h.changedSystems[n] |= hit;
        h.changedSummary |= hit;
    }
}

// Works in three passes: spread pending flags down the subtree, turn them into records while
// clearing them, then send. The block is not touched once sending starts, because a handler may
// change or free it.
void TransformHierarchySendTransformChanged(TransformHierarchy& h, int32_t node, uint32_t flags)
{
    const uint32_t count = h.subtreeSizes[node];
    // Only the low six bits fit the pending byte's use here. Higher flags still reach the
    // receivers, because the records below combine flags with the pending value.
    h.pendingFlags[node] = static_cast<uint8_t>(h.pendingFlags[node] | (flags & 0x3F));
    int32_t n = h.nextIndices[node];
    for (uint32_t i = 1; i < count; ++i, n = h.nextIndices[n])
    {
        const uint8_t before = h.pendingFlags[n];
        // Parents come before children in the list, so the parent's pending value is already
        // complete. A clean child of a rotated node gets rotation, position and the
        // through-ancestor flag.
        uint8_t value = static_cast<uint8_t>(before | h.pendingFlags[h.parentIndices[n]] | (kPositionChanged | kChangedThroughAncestor));
        // A node with a pending change of its own drops the through-ancestor flag but still takes
        // on its parent's other flags.
        if (before != 0)
            value = static_cast<uint8_t>(value & ~kChangedThroughAncestor);
        h.pendingFlags[n] = value;
    }
    RecordList<ChangeRecord> records;
    n = node;
    for (uint32_t i = 0; i < count; ++i, n = h.nextIndices[n])
    {
        // Nodes without a handler get no record, but their pending flags are cleared below all the
        // same, so nothing is reported twice.
        if (h.HasHandler(n))
            records.push_back(ChangeRecord{h.transforms[n]->GetInstanceID(), flags | h.pendingFlags[n]});
        h.pendingFlags[n] = 0;
    }
    // A handler may destroy objects of later records: look each one up again.
    for (size_t i = 0; i < records.size(); ++i)
    {
        Transform* transform = dynamic_object_cast<Transform>(FindRegisteredObject(records[i].instanceID));
        if (transform == nullptr || transform->GetGameObjectPtr() == nullptr)
            continue;
        MessageData data;
        data.parameterClass = kTransformChanged.parameterClass;
        data.payload = static_cast<intptr_t>(records[i].flags);
        GameObjectSendMessage(transform->GetGameObjectPtr(), kTransformChanged, data);
    }
}

// Also delivers any flags left pending in the subtree by the notify setters, since the delivery
// merges them.
void TransformSendTransformChanged(Transform& t, uint32_t flags)
{
    TransformEnsureHierarchy(t);
    if (t.GetHierarchy())
        QueueAndDeliver(t, flags);
}

// Sends what the notify setters left pending. A node with pending flags is delivered with its
// whole subtree, so that part is then skipped.
void TransformSendPendingChanges(Transform& t, uint32_t extraFlags)
{
    TransformEnsureHierarchy(t);
    TransformHierarchy* h = t.GetHierarchy();
    if (h == nullptr)
        return;
    TransformChangeDispatchQueueHierarchy(*h);
    const int32_t top = t.GetNodeIndex();
    const uint32_t count = h->subtreeSizes[top];
    int32_t n = top;
    uint32_t i = 0;
    while (i < count)
    {
        if (h->pendingFlags[n] == 0)
        {
            n = h->nextIndices[n];
            ++i;
            continue;
        }
        const uint32_t size = h->subtreeSizes[n];
        // The following node is read before delivery, which may change links. With a pending node
        // at position 3 and size 4, the walk goes on at position 7.
        const int32_t after = h->Advance(n, size);
        // From extraFlags only bits 6 to 9 are passed on; the low six come from the node's own
        // pending value.
        TransformHierarchySendTransformChanged(*h, n, (extraFlags & 0x3C0) | h->pendingFlags[n]);
        // Delivery may restructure the block; stop if this transform lost it.
        if (t.GetHierarchy() != h)
            return;
        n = after;
        i += size;
    }
}

namespace
{
// Shared tail of the setters: mark, then (unless silent) queue and deliver.
void Changed(Transform& t, uint32_t kinds, uint32_t flags, bool deliver)
{
    // Callers obtain the record first, which ensures that the block exists. With deliver false the
    // changed bits are set, but the block is not queued here and no message is sent.
    TransformHierarchy& h = *t.GetHierarchy();
    TransformHierarchyMarkChanged(h, t.GetNodeIndex(), kinds, 0);
    if (deliver)
        QueueAndDeliver(t, flags);
}

// Gives the local values inside the block, building it if needed, or null when that fails. The
// pointer lasts only as long as the block, so setters finish writing before Changed delivers
// messages.
TransformTRS* Record(Transform& t)
{
    TransformEnsureHierarchy(t);
    return t.GetHierarchy() ? &t.GetHierarchy()->localTRS[t.GetNodeIndex()] : nullptr;
}

void SetWorldPosition(Transform& t, const Vector3f& position, bool deliver)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr)
        return;
    const Vector3f local = TransformWorldToParentPosition(*t.GetHierarchy(), t.GetNodeIndex(), position);
    // The comparison is made in parent space, after the conversion, because that is the value
    // stored. An equal result ends the call without marks or messages.
    if (trs->position == local)
        return;
    trs->position = local;
    Changed(t, kTransformKindsPosition, kPositionChanged, deliver);
}

void SetWorldRotation(Transform& t, const Quaternionf& rotation, bool deliver)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr)
        return;
    const Quaternionf local = TransformNormalizeRotation(TransformWorldToParentRotation(*t.GetHierarchy(), t.GetNodeIndex(), rotation));
    if (trs->rotation == local)
        return;
    trs->rotation = local;
    // Position is marked along with rotation, because turning a parent moves its descendants in
    // the world.
    Changed(t, kTransformKindsPosition | kTransformKindsRotation, kRotationChanged, deliver);
}
} // namespace

void TransformSetLocalPosition(Transform& t, const Vector3f& position)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr || trs->position == position)
        return;
    trs->position = position;
    Changed(t, kTransformKindsPosition, kPositionChanged, true);
}

void TransformSetLocalRotation(Transform& t, const Quaternionf& rotation)
{
    TransformTRS* trs = Record(t);
    // Normalizing before the comparison means that a scaled version of the stored rotation can
    // count as no change.
    const Quaternionf q = TransformNormalizeRotation(rotation);
    if (trs == nullptr || trs->rotation == q)
        return;
    trs->rotation = q;
    Changed(t, kTransformKindsPosition | kTransformKindsRotation, kRotationChanged, true);
}

void TransformSetLocalScale(Transform& t, const Vector3f& scale)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr || trs->scale == scale)
        return;
    trs->scale = scale;
    // The scale kind is a cached classification of the scale, so it is updated before the change
    // is marked or delivered.
    t.GetHierarchy()->scaleKinds[t.GetNodeIndex()] = TransformComputeScaleKind(scale);
    Changed(t, kTransformKindsTRS, kPositionChanged | kRotationChanged | kScaleChanged, true);
}

void TransformSetWorldPosition(Transform& t, const Vector3f& position) { SetWorldPosition(t, position, true); }
void TransformSetWorldRotation(Transform& t, const Quaternionf& rotation) { SetWorldRotation(t, rotation, true); }
// The silent variants write and mark but leave queueing and messages to the caller.
void TransformSetWorldPositionSilently(Transform& t, const Vector3f& position) { SetWorldPosition(t, position, false); }
void TransformSetWorldRotationSilently(Transform& t, const Quaternionf& rotation) { SetWorldRotation(t, rotation, false); }

void TransformSetPositionAndRotation(Transform& t, const Vector3f& position, const Quaternionf& rotation)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr)
        return;
    TransformHierarchy& h = *t.GetHierarchy();
    Vector3f p = position;
    Quaternionf q = rotation;
    // A parent index of -1 means the node is the root, whose world values are its local values, so
    // no conversion is needed.
    const int32_t parent = h.parentIndices[t.GetNodeIndex()];
    if (parent != -1)
        TransformWorldToLocalPositionAndRotation(h, parent, p, q);
    q = TransformNormalizeRotation(q);
    const bool rotationChanged = trs->rotation != q;
    const bool positionChanged = trs->position != p;
    if (!rotationChanged && !positionChanged)
        return;
    trs->position = p;
    trs->rotation = q;
    // Position is marked even if only the rotation changed, and the message reports both. The
    // rotation kind is added only when the rotation differs, which spares systems that watch
    // rotation alone.
    Changed(t, kTransformKindsPosition | (rotationChanged ? uint32_t(kTransformKindsRotation) : 0u), kPositionChanged | kRotationChanged, true);
}

void TransformSetLocalTRS(Transform& t, const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr)
        return;
    const Quaternionf q = TransformNormalizeRotation(rotation);
    const bool positionChanged = trs->position != position;
    const bool rotationChanged = trs->rotation != q;
    const bool scaleChanged = trs->scale != scale;
    // All three comparisons are made before the writes below, as they need the old values.
    if (!positionChanged && !rotationChanged && !scaleChanged)
        return;
    trs->position = position;
    trs->rotation = q;
    trs->scale = scale;
    if (scaleChanged)
    {
        // A new scale affects the whole subtree's position, rotation and scale, so all kinds are
        // marked. Without a scale change the narrower marks in the other branch are enough.
        t.GetHierarchy()->scaleKinds[t.GetNodeIndex()] = TransformComputeScaleKind(scale);
        Changed(t, kTransformKindsTRS, kPositionChanged | kRotationChanged | kScaleChanged, true);
    }
    else
    {
        Changed(t, kTransformKindsPosition | (rotationChanged ? uint32_t(kTransformKindsRotation) : 0u), kPositionChanged | kRotationChanged, true);
    }
}

namespace
{
// Inverse of a rotation-and-scale level: S^-1 R^T, where an inverse scale is 0 for |s| < 1e-9.
Matrix3x3f InverseLevel(const TransformTRS& trs)
{
    Matrix3x3f r;
    QuaternionToMatrix3x3(trs.rotation, r);
    // For a rotation matrix the transpose is the inverse. Each row is then multiplied by the
    // inverse scale of its axis.
    Matrix3x3Transpose(r);
    const float s[3] = {trs.scale.x, trs.scale.y, trs.scale.z};
    for (int row = 0; row < 3; ++row)
    {
        // A scale near zero has no usable inverse, so its row becomes 0 instead of huge or
        // infinite. Scale (2, 0, 4) gives the row factors 0.5, 0 and 0.25.
        const float inverse = std::fabs(s[row]) < 1e-9f ? 0.0f : 1.0f / s[row];
        for (int column = 0; column < 3; ++column)
            r.Get(row, column) *= inverse;
    }
    return r;
}
} // namespace

// Finds local values that reproduce a world placement under the current parent. It marks changes
// but does not queue or send messages, and returns whether a value changed. In TransformSetParent
// it must run after relinking, since it reads the new parent chain.
bool TransformSetWorldPositionRotationAndScale(TransformHierarchy& h, int32_t node, const Vector3f& position, const Quaternionf& rotation,
    const Matrix3x3f& worldRotationAndScale)
{
    TransformTRS& trs = h.localTRS[node];
    Vector3f p = position;
    Quaternionf q = rotation;
    const int32_t parent = h.parentIndices[node];
    if (parent != -1)
        TransformWorldToLocalPositionAndRotation(h, parent, p, q);
    q = TransformNormalizeRotation(q);

    Matrix3x3f inverseRotation;
    QuaternionToMatrix3x3(q, inverseRotation);
    Matrix3x3Transpose(inverseRotation);
    Matrix3x3f m = inverseRotation;
    if (parent != -1)
    {
        Matrix3x3f parentInverse = Matrix3x3f::identity;
        // The inverse of a chain of levels is the product of the inverses in reverse order, so the
        // walk starts at the parent and ends at the root.
        for (int32_t a = parent; a != -1; a = h.parentIndices[a])
        {
            Matrix3x3f level = InverseLevel(h.localTRS[a]);
            Matrix3x3MultiplyInPlace(parentInverse, level);
        }
        Matrix3x3MultiplyInPlace(m, parentInverse);
    }
    Matrix3x3MultiplyInPlace(m, worldRotationAndScale);
    // Only the diagonal is kept, because a local scale cannot hold shear. Under an unrotated
    // parent of scale 2, a world diagonal of 6 becomes a local scale of 3.
    const Vector3f scale(m.Get(0, 0), m.Get(1, 1), m.Get(2, 2));

    const bool positionChanged = trs.position != p;
    const bool rotationChanged = trs.rotation != q;
    const bool scaleChanged = trs.scale != scale;
    trs.position = p;
    trs.rotation = q;
    trs.scale = scale;
    h.scaleKinds[node] = TransformComputeScaleKind(scale);
    if (scaleChanged)
        TransformHierarchyMarkChanged(h, node, kTransformKindsTRS, 0);
    else if (positionChanged || rotationChanged)
        TransformHierarchyMarkChanged(h, node, kTransformKindsPosition | (rotationChanged ? uint32_t(kTransformKindsRotation) : 0u), 0);
    return positionChanged || rotationChanged || scaleChanged;
}

// Stores the value, marks systems and leaves a pending flag, but sends nothing. Several such
// writes can be made before one TransformSendPendingChanges reports them; a delivery over this
// node reports them too.
void TransformSetLocalPositionAndNotify(Transform& t, const Vector3f& position, uint64_t extraSystems)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr || trs->position == position)
        return;
    trs->position = position;
    TransformHierarchyMarkChanged(*t.GetHierarchy(), t.GetNodeIndex(), kTransformKindsPosition, extraSystems);
    t.GetHierarchy()->pendingFlags[t.GetNodeIndex()] |= kPositionChanged;
}

void TransformSetLocalRotationAndNotify(Transform& t, const Quaternionf& rotation, uint64_t extraSystems)
{
    TransformTRS* trs = Record(t);
    const Quaternionf q = TransformNormalizeRotation(rotation);
    if (trs == nullptr || trs->rotation == q)
        return;
    trs->rotation = q;
    // As in the plain setter, position is marked because descendants move, while the pending flag
    // names just the rotation.
    TransformHierarchyMarkChanged(*t.GetHierarchy(), t.GetNodeIndex(), kTransformKindsPosition | kTransformKindsRotation, extraSystems);
    t.GetHierarchy()->pendingFlags[t.GetNodeIndex()] |= kRotationChanged;
}

void TransformSetLocalScaleAndNotify(Transform& t, const Vector3f& scale, uint64_t extraSystems)
{
    TransformTRS* trs = Record(t);
    if (trs == nullptr || trs->scale == scale)
        return;
    trs->scale = scale;
    t.GetHierarchy()->scaleKinds[t.GetNodeIndex()] = TransformComputeScaleKind(scale);
    TransformHierarchyMarkChanged(*t.GetHierarchy(), t.GetNodeIndex(), kTransformKindsTRS, extraSystems);
    // Just the scale flag is left pending here, whereas TransformSetLocalScale reports position,
    // rotation and scale.
    t.GetHierarchy()->pendingFlags[t.GetNodeIndex()] |= kScaleChanged;
}

// Counts the transform and its descendants through the child lists, not through a block, so it
// also works before one exists. Null links are skipped. A downward loop would keep it from ending.
int32_t TransformCountSubtree(const Transform& transform)
{
    RecordList<const Transform*> stack;
    stack.push_back(&transform);
    int32_t count = 0;
    while (!stack.empty())
    {
        const Transform* t = stack.back();
        stack.pop_back();
        ++count;
        for (size_t i = 0; i < t->GetChildCount(); ++i)
            if (const Transform* child = t->GetChild(i))
                stack.push_back(child);
    }
    return count;
}

// Rebuilds the whole tree from its root, whichever transform is passed, because a block holds a
// complete tree.
void TransformRebuildHierarchy(Transform& transform)
{
    Transform& root = TransformGetRoot(transform);
    BuildHierarchyOfRoot(root, static_cast<uint32_t>(TransformCountSubtree(root)));
}

namespace
{
// Fills a new block in depth-first order, taking values from each transform's old block or its
// staged fields. If the block cannot be created, the transforms keep what they had.
void BuildHierarchyOfRoot(Transform& root, uint32_t count)
{
    TransformHierarchy* h = TransformHierarchyCreate(count, root.GetMemoryLabel());
    if (h == nullptr)
        return;
    RecordList<TransformHierarchy*> oldBlocks;
    const uint64_t hasChanged = TransformChangeDispatchHasChangedSystemMask();

    struct Visit
    {
        Transform* transform;
        int32_t slot;
        uint32_t nextChild;
    };
    // An explicit stack replaces recursion, so a deep tree does not exhaust the call stack. Each
    // entry remembers which child comes next.
    RecordList<Visit> stack;
    int32_t next = 0;
    auto enter = [&](Transform* t, int32_t parentSlot) {
        const int32_t slot = next++;
        TransformHierarchy* old = t->GetHierarchy();
        // A transform that had a block keeps its handler bit, system interest and unreported
        // changes. These must be read before SetHierarchyNode below points it at the new block.
        if (old)
        {
            const int32_t o = t->GetNodeIndex();
            h->localTRS[slot] = old->localTRS[o];
            h->scaleKinds[slot] = old->scaleKinds[o];
            h->SetHandler(slot, old->HasHandler(o));
            h->changedSystems[slot] = old->changedSystems[o];
            h->interestedSystems[slot] = old->interestedSystems[o];
            h->hierarchyChangeInterest[slot] = old->hierarchyChangeInterest[o];
            bool listed = false;
            // Transforms can come from several blocks, and each block is listed once so that it is
            // not destroyed twice.
            for (size_t i = 0; i < oldBlocks.size() && !listed; ++i)
                listed = oldBlocks[i] == old;
            if (!listed)
                oldBlocks.push_back(old);
        }
        else
        {
            TransformTRS& trs = h->localTRS[slot];
            trs.position = t->GetStagedPosition();
            trs.positionPad = 0.0f;
            trs.rotation = t->GetStagedRotation();
            trs.scale = t->GetStagedScale();
            trs.scalePad = 0.0f;
            h->scaleKinds[slot] = TransformComputeScaleKind(trs.scale);
            // A new node starts with its handler bit computed from the components, and with the
            // has-changed system both interested and marked.
            h->SetHandler(slot, GameObjectHandlesTransformChanged(t->GetGameObjectPtr()));
            h->changedSystems[slot] = hasChanged;
            h->interestedSystems[slot] = hasChanged;
            h->hierarchyChangeInterest[slot] = 0;
        }
        h->parentIndices[slot] = parentSlot;
        h->transforms[slot] = t;
        h->pendingFlags[slot] = 0;
        h->nextIndices[slot] = -1;
        // Slots are given out in visiting order, so neighbours in the list are neighbours in the
        // arrays. Root, A, A's child C, then B get slots 0, 1, 2 and 3.
        h->previousIndices[slot] = slot - 1;
        if (slot > 0)
            h->nextIndices[slot - 1] = slot;
        h->changedSummary |= h->changedSystems[slot];
        t->SetHierarchyNode(h, slot);
        stack.push_back(Visit{t, slot, 0});
    };
    enter(&root, -1);
    while (!stack.empty())
    {
        Visit& top = stack.back();
        // The second test keeps the build from taking more than count slots. Count must equal the
        // number of non-null transforms reached, or some are left out.
        if (top.nextChild < top.transform->GetChildCount() && next < static_cast<int32_t>(count))
        {
            // The child index is advanced before enter, whose push may move the stack's storage
            // and leave top dangling. After the call top is not used again.
            Transform* child = top.transform->GetChild(top.nextChild++);
            if (child)
                enter(child, top.slot);
            continue;
        }
        // All descendants have slots by now, so the difference is the subtree size. With slots 0
        // to 3 as above, A at slot 1 closes when next is 3 and gets size 2.
        h->subtreeSizes[top.slot] = static_cast<uint32_t>(next - top.slot);
        stack.pop_back();
    }
    h->firstFree = -1;

    TransformChangeDispatchQueueHierarchy(*h);
    // An old block goes once none of its nodes' transforms still uses it.
    for (size_t i = 0; i < oldBlocks.size(); ++i)
    {
        TransformHierarchy* old = oldBlocks[i];
        bool inUse = false;
        // The old list is searched for a transform that still points at this block. One is enough
        // to keep the block alive.
        for (int32_t n = 0; n != -1 && !inUse; n = old->nextIndices[n])
            inUse = old->transforms[n] && old->transforms[n]->GetHierarchy() == old;
        if (!inUse)
            TransformHierarchyDestroy(old);
    }
    TransformHierarchyChangeDispatchNotifySubtree(*h, 0, kHierarchyRebuilt);
}
} // namespace

void TransformEnsureHierarchy(Transform& transform)
{
    if (transform.GetHierarchy() == nullptr)
        TransformRebuildHierarchy(transform);
}

// Makes room for extra nodes, possibly by moving the tree to a larger block. Blocks and node
// indices fetched earlier must be read again afterwards.
void TransformEnsureCapacity(Transform& transform, uint32_t extra)
{
    TransformEnsureHierarchy(transform);
    TransformHierarchy* old = transform.GetHierarchy();
    if (old == nullptr)
        return;
    const uint32_t used = old->UsedCount();
    if (used + extra <= old->capacity)
        return;
    // With 6 used, 4 extra and capacity 8, the need is 10 and the new block gets 20 slots, which
    // leaves room for later additions. If creation fails, the old block stays in place.
    TransformHierarchy* grown = TransformHierarchyCreate(2 * (used + extra), old->memoryLabel);
    if (grown == nullptr)
        return;
    int32_t first, last;
    TransformHierarchyCopySubtree(*grown, *old, 0, -1, first, last);
    TransformHierarchyDestroy(old);
    TransformChangeDispatchQueueHierarchy(*grown);
    TransformHierarchyChangeDispatchNotifySubtree(*grown, 0, kHierarchyRebuilt);
}

// Takes the block away from every transform in the tree while keeping the local values. The values
// are copied to the staged fields before each node is unhooked, and the block is destroyed after
// the walk that reads its links.
void TransformDissolveHierarchy(Transform& transform)
{
    TransformHierarchy* h = transform.GetHierarchy();
    if (h == nullptr)
        return;
    for (int32_t n = 0; n != -1; n = h->nextIndices[n])
    {
        Transform* t = h->transforms[n];
        if (t == nullptr)
            continue;
        t->RefreshStagingFromHierarchy();
        t->SetHierarchyNode(nullptr, -1);
    }
    TransformHierarchyDestroy(h);
}

// Returns the child count when the child is not found, so callers must compare the result with the
// count before using it as an index.
size_t TransformFindChildSlot(const Transform& parent, const Transform* child)
{
    for (size_t i = 0; i < parent.GetChildCount(); ++i)
        if (parent.GetChild(i) == child)
            return i;
    return parent.GetChildCount();
}

// Scene membership is recorded on the root, so the chain is climbed first. The result is null when
// the root is in no scene.
RuntimeScene* TransformGetScene(const Transform& transform)
{
    const Transform* t = &transform;
    while (t->GetParent())
        t = t->GetParent();
    return t->GetSceneInternal();
}

int32_t TransformLastNodeOfSubtree(const Transform& transform)
{
    return LastDescendant(const_cast<Transform*>(&transform))->GetNodeIndex();
}

// IDs are kept on the stack because a handler may destroy transforms still waiting there; an ID
// that no longer resolves is skipped.
void TransformBroadcastMessage(Transform& transform, const MessageIdentifier& message, MessageData& data)
{
    RecordList<int32_t> stack;
    stack.push_back(transform.GetInstanceID());
    while (!stack.empty())
    {
        Transform* t = dynamic_object_cast<Transform>(FindRegisteredObject(stack.back()));
        stack.pop_back();
        if (t == nullptr)
            continue;
        GameObjectSendMessage(t->GetGameObjectPtr(), message, data);
        // Children are read after the parent's message, so changes its handlers made to the list
        // are respected. Pushing them in reverse visits the first child first.
        for (size_t i = t->GetChildCount(); i-- > 0;)
            if (Transform* child = t->GetChild(i))
                stack.push_back(child->GetInstanceID());
    }
}

void TransformSendChangeMessages(Transform& t, uint32_t flags)
{
    TransformSendTransformChanged(t, flags);
    // The parent flag takes precedence over sibling order. Activation is re-evaluated before the
    // broadcast, so handlers see the state that follows from the new parent.
    if (flags & kParentChanged)
    {
        if (GameObject* go = t.GetGameObjectPtr())
            go->ReevaluateActivation();
        MessageData data;
        TransformBroadcastMessage(t, kTransformParentChanged, data);
    }
    else if (flags & kSiblingOrderChanged)
    {
        SendToGameObject(t.GetParent(), kTransformChildrenChanged);
    }
}

// Moves a subtree to a new parent, or to the root level for null. Refusals come first; then world
// values are saved, links and block changed, systems notified, messages sent and the scene list
// updated. Setting the current parent again succeeds without messages.
bool TransformSetParent(Transform& t, Transform* parent, uint32_t options)
{
    Transform* oldParent = t.GetParent();
    if (parent == oldParent)
        return true;
    GameObject* go = t.GetGameObjectPtr();
    GameObject* parentGo = parent ? parent->GetGameObjectPtr() : nullptr;
    GameObject* oldParentGo = oldParent ? oldParent->GetGameObjectPtr() : nullptr;
    if ((go && go->IsDestroying()) || (parentGo && parentGo->IsDestroying()))
        return false;
    if ((oldParentGo && (oldParentGo->GetActivationState() & 0xF)) || (parentGo && (parentGo->GetActivationState() & 0xF)))
    {
        ReportLogMessage("Cannot change GameObject hierarchy while activating or deactivating the parent.", 0, __FILE__, __LINE__, kLogModeError,
            t.GetInstanceID());
        return false;
    }
    // The new parent must not be the transform itself or lie below it, or the parent chain would
    // close into a loop. Climbing from the new parent finds both cases.
    for (Transform* a = parent; a; a = a->GetParent())
        if (a == &t)
            return false;

    MessageData beforeData;
    // Sent after the refusals and before anything is changed, so handlers still see the old
    // parent.
    TransformBroadcastMessage(t, kBeforeTransformParentChanged, beforeData);

    TransformEnsureHierarchy(t);
    if (parent)
        TransformEnsureHierarchy(*parent);
    if (t.GetHierarchy() == nullptr || (parent && parent->GetHierarchy() == nullptr))
        return false;

    // World values have to be saved now, because they depend on the old parent chain that is cut
    // below.
    const bool keepWorld = (options & kWorldPositionStays) != 0;
    Vector3f worldPosition;
    Quaternionf worldRotation;
    Matrix3x3f worldRotationAndScale;
    if (keepWorld)
    {
        TransformGetPositionAndRotation(t, worldPosition, worldRotation);
        worldRotationAndScale = TransformGetWorldRotationAndScale(t);
        if (t.KeepsRectAcrossReparent())
            t.SaveRectForReparent();
    }

    // Read while the old root can still be reached. A child moved to the root level is put into
    // this scene further down.
    const RuntimeScene* oldRootScene = TransformGetScene(t);
    if (oldParent)
        RemoveChild(*oldParent, &t);

    const uint32_t size = t.GetHierarchy()->subtreeSizes[t.GetNodeIndex()];
    Transform* insertAfter = nullptr;
    if (parent)
    {
        // Moving within one block reuses the subtree's slots, so extra capacity is needed only
        // when the blocks differ.
        if (t.GetHierarchy() != parent->GetHierarchy())
            TransformEnsureCapacity(*parent, size);
        // Found after the transform left its old parent and before it joins the new one. Otherwise
        // the last descendant could lie in the moved subtree, which would then be linked after
        // itself.
        insertAfter = LastDescendant(parent);
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(&t));
    }
    t.SetParentInternal(parent);

    TransformHierarchy* oldBlock = t.GetHierarchy();
    const int32_t node = t.GetNodeIndex();
    // The old parent's node and the end of the subtree are taken from the old block before its
    // links are changed.
    const int32_t oldParentNode = oldBlock->parentIndices[node];
    const int32_t oldLast = oldBlock->LastOfSubtree(node);
    uint32_t structuralKind = kHierarchyMovedToOtherBlock;
    // A new root gets a block of its own, sized to the subtree. The copy is made before the old
    // range is unlinked and freed, and the old ancestors' sizes shrink by the nodes removed.
    if (parent == nullptr)
    {
        TransformHierarchy* block = TransformHierarchyCreate(size, t.GetMemoryLabel());
        if (block == nullptr)
            return false;
        int32_t first, last;
        TransformHierarchyCopySubtree(*block, *oldBlock, node, -1, first, last);
        TransformHierarchyUnlinkRange(*oldBlock, node, oldLast);
        TransformHierarchyFreeRange(*oldBlock, node, oldLast);
        TransformHierarchyAddToAncestors(*oldBlock, oldParentNode, -static_cast<int32_t>(size));
        TransformChangeDispatchQueueHierarchy(*oldBlock);
    }
    else if (oldParent && oldBlock == parent->GetHierarchy())
    {
        // Slots and values stay where they are and only links change. For a subtree of 3 moved
        // from P to Q, the path above P loses 3 and the path above Q gains 3, so a common ancestor
        // ends up unchanged.
        TransformHierarchy& h = *oldBlock;
        TransformHierarchyUnlinkRange(h, node, oldLast);
        TransformHierarchyAddToAncestors(h, oldParentNode, -static_cast<int32_t>(size));
        TransformHierarchyLinkAfter(h, insertAfter->GetNodeIndex(), node, oldLast);
        h.parentIndices[node] = parent->GetNodeIndex();
        TransformHierarchyAddToAncestors(h, parent->GetNodeIndex(), static_cast<int32_t>(size));
        structuralKind = kHierarchyReparentedInBlock;
    }
    else
    {
        TransformHierarchy& destination = *parent->GetHierarchy();
        const int32_t after = insertAfter->GetNodeIndex();
        int32_t first, last;
        TransformHierarchyCopySubtree(destination, *oldBlock, node, parent->GetNodeIndex(), first, last);
        TransformHierarchyLinkAfter(destination, after, first, last);
        TransformHierarchyAddToAncestors(destination, parent->GetNodeIndex(), static_cast<int32_t>(size));
        // With an old parent, only the subtree's range leaves the old block. Without one the
        // transform was the root, so its entire block has been copied and can be destroyed.
        if (oldParent)
        {
            TransformHierarchyUnlinkRange(*oldBlock, node, oldLast);
            TransformHierarchyFreeRange(*oldBlock, node, oldLast);
            TransformHierarchyAddToAncestors(*oldBlock, oldParentNode, -static_cast<int32_t>(size));
            TransformChangeDispatchQueueHierarchy(*oldBlock);
        }
        else
        {
            TransformHierarchyDestroy(oldBlock);
        }
    }

    // Block and node are read again, because the move may have put the transform into another
    // block.
    TransformHierarchy& h = *t.GetHierarchy();
    TransformHierarchyMarkChanged(h, t.GetNodeIndex(), kTransformKindsReparent, 0);
    TransformChangeDispatchQueueHierarchy(h);
    if (keepWorld)
    {
        TransformSetWorldPositionRotationAndScale(h, t.GetNodeIndex(), worldPosition, worldRotation, worldRotationAndScale);
        if (t.KeepsRectAcrossReparent())
            t.RestoreRectAfterReparent();
    }
    TransformChangeDispatchQueueHierarchy(*t.GetHierarchy());
    // Systems are told about the structure before game objects receive messages, since a handler
    // could change the tree again.
    TransformHierarchyChangeDispatchNotifySubtree(*t.GetHierarchy(), t.GetNodeIndex(), structuralKind);
    if (oldParent && oldParent->GetHierarchy())
        TransformHierarchyChangeDispatchNotifyPathToRoot(*oldParent->GetHierarchy(), oldParent->GetNodeIndex(), kHierarchyChildrenChanged);
    if (parent)
        TransformHierarchyChangeDispatchNotifyPathToRoot(*parent->GetHierarchy(), parent->GetNodeIndex(), kHierarchyChildrenChanged);

    TransformSendChangeMessages(t, kParentChanged | kPositionChanged | kRotationChanged | kScaleChanged);
    SendToGameObject(oldParent, kTransformChildrenChanged);
    SendToGameObject(parent, kTransformChildrenChanged);

    // A former root leaves its scene list, as a child is not a root. A new root joins the scene of
    // its former root, or the active scene if that one had none.
    if (oldParent == nullptr)
        TransformRemoveFromScene(t);
    if (parent == nullptr && !t.IsPersistent())
    {
        RuntimeScene* scene = const_cast<RuntimeScene*>(oldRootScene);
        if (scene == nullptr && s_SceneOps && s_SceneOps->activeScene)
            scene = s_SceneOps->activeScene();
        TransformAddToScene(scene, t);
    }
    return true;
}

// Reorders the transform among its siblings in both the child list and the block. Negative indices
// mean first, and those past the end mean last. Without notify, the order changes but no system or
// object is told.
void TransformSetSiblingIndex(Transform& t, int32_t index, bool notify)
{
    Transform* parent = t.GetParent();
    if (parent == nullptr)
        return;
    dynamic_array<ImmediatePtr<Transform>>& children = parent->GetChildrenInternal();
    const size_t count = children.size();
    const size_t current = TransformFindChildSlot(*parent, &t);
    if (current == count)
        return;
    const size_t wanted = index < 0 ? 0 : static_cast<size_t>(index);
    if (wanted < count && current == wanted)
        return;
    // The target counts positions after the removal. For A, B, C, D with B moved to index 9, the
    // target is 3; erasing leaves A, C, D and inserting at 3 gives A, C, D, B.
    const size_t target = wanted < count ? wanted : count - 1;
    children.erase(children.begin() + current);
    children.insert(children.begin() + target, ImmediatePtr<Transform>(&t));

    TransformEnsureHierarchy(t);
    TransformHierarchy* h = t.GetHierarchy();
    if (h == nullptr)
        return;
    const int32_t node = t.GetNodeIndex();
    const int32_t last = h->LastOfSubtree(node);
    // The subtree is unlinked first, so the place to insert is found in a list that no longer
    // contains it. Subtree sizes and parent indices stay valid, because the parent is the same.
    TransformHierarchyUnlinkRange(*h, node, last);
    // The node goes behind the whole subtree of the sibling before it, not just behind that
    // sibling. As the first child it follows the parent directly.
    const int32_t after = target > 0 ? h->LastOfSubtree(children[target - 1]->GetNodeIndex()) : parent->GetNodeIndex();
    TransformHierarchyLinkAfter(*h, after, node, last);
    if (!notify)
        return;
    TransformHierarchyChangeDispatchNotifyPathToRoot(*h, parent->GetNodeIndex(), kHierarchyChildrenChanged);
    TransformHierarchyMarkChanged(*h, node, kTransformKindsSiblingOrder, 0);
    TransformChangeDispatchQueueHierarchy(*h);
    TransformSendChangeMessages(t, kSiblingOrderChanged);
}

// Cuts a subtree out of its block before it is destroyed. Systems are told first, while the nodes
// are still in place. A root returns after that, and its block is freed in ReleaseBeforeDestroy.
void TransformDetachForDestroy(Transform& t)
{
    TransformHierarchy* h = t.GetHierarchy();
    if (h == nullptr)
        return;
    const int32_t node = t.GetNodeIndex();
    TransformHierarchyChangeDispatchNotifySubtree(*h, node, kHierarchyWillDestroy);
    Transform* parent = t.GetParent();
    if (parent == nullptr || node == 0)
        return;
    // Only the parent's link is removed. The transform keeps its own parent pointer, and links
    // inside the detached subtree stay intact.
    RemoveChild(*parent, &t);
    const uint32_t size = h->subtreeSizes[node];
    const int32_t last = h->LastOfSubtree(node);
    const int32_t parentNode = h->parentIndices[node];
    // The detached transforms keep their values in the staging fields and no longer use the freed slots.
    int32_t n = node;
    // This walk needs the next links, so it runs before the range is unlinked and freed. Values
    // are staged before the node is cleared, since the copy reads through it.
    for (uint32_t i = 0; i < size; ++i, n = h->nextIndices[n])
    {
        h->transforms[n]->RefreshStagingFromHierarchy();
        h->transforms[n]->SetHierarchyNode(nullptr, -1);
    }
    TransformHierarchyUnlinkRange(*h, node, last);
    TransformHierarchyFreeRange(*h, node, last);
    TransformHierarchyAddToAncestors(*h, parentNode, -static_cast<int32_t>(size));
    TransformHierarchyChangeDispatchNotifyPathToRoot(*h, parentNode, kHierarchyChildrenChanged);
    SendToGameObject(parent, kTransformChildrenChanged);
}

// Gives cloned transforms their own parent and child pointers. sourceTransforms is indexed by the
// clone's slot, while slotMap turns a source node into a clone slot.
void TransformHierarchyRelinkClones(TransformHierarchy& h, Transform* const* sourceTransforms, const int32_t* slotMap, int32_t first)
{
    for (int32_t n = first; n != -1; n = h.nextIndices[n])
    {
        Transform* clone = h.transforms[n];
        if (clone == nullptr)
            continue;
        clone->SetHierarchyNode(&h, n);
        const int32_t parentSlot = h.parentIndices[n];
        clone->SetParentInternal(parentSlot >= 0 ? h.transforms[parentSlot] : nullptr);
        const Transform* source = sourceTransforms[n];
        dynamic_array<ImmediatePtr<Transform>>& children = clone->GetChildrenInternal();
        children.clear();
        if (source == nullptr)
            continue;
        for (size_t i = 0; i < source->GetChildCount(); ++i)
        {
            const Transform* child = source->GetChild(i);
            // The source's child list supplies the sibling order. A child at source node 5 with
            // slotMap[5] equal to 2 becomes the clone in slot 2; a child without a node is
            // skipped.
            if (child && child->GetNodeIndex() >= 0)
                children.push_back(ImmediatePtr<Transform>(h.transforms[slotMap[child->GetNodeIndex()]]));
        }
    }
}

// Puts the replacement where the old transform was: same values, node, sibling position, children
// and scene. The old one ends up without links, so destroying it does not disturb the tree.
void TransformTakeOverHierarchyPlace(Transform& replacement, Transform& old)
{
    old.RefreshStagingFromHierarchy();
    replacement.SetStagedValues(old.GetStagedPosition(), old.GetStagedRotation(), old.GetStagedScale());
    if (TransformHierarchy* h = old.GetHierarchy())
    {
        // Only the owner of the node changes. Links, sizes and changed bits in the block stay
        // valid because the index is the same.
        h->transforms[old.GetNodeIndex()] = &replacement;
        replacement.SetHierarchyNode(h, old.GetNodeIndex());
        old.SetHierarchyNode(nullptr, -1);
    }
    Transform* parent = old.GetParent();
    replacement.SetParentInternal(parent);
    if (parent)
    {
        dynamic_array<ImmediatePtr<Transform>>& siblings = parent->GetChildrenInternal();
        const size_t slot = TransformFindChildSlot(*parent, &old);
        if (slot < siblings.size())
            siblings[slot] = ImmediatePtr<Transform>(&replacement);
    }
    dynamic_array<ImmediatePtr<Transform>>& children = replacement.GetChildrenInternal();
    children = old.GetChildrenInternal();
    // Each child must name the replacement as its parent, or the consistency checks would drop it
    // from the list as belonging to another.
    for (size_t i = 0; i < children.size(); ++i)
        if (Transform* child = children[i].Get())
            child->SetParentInternal(&replacement);
    old.GetChildrenInternal().clear();
    old.SetParentInternal(nullptr);
    if (old.GetSceneLink().IsLinked())
    {
        // The scene is read before the removal, which may clear it on the transform.
        RuntimeScene* scene = old.GetSceneInternal();
        TransformRemoveFromScene(old);
        TransformAddToScene(scene, replacement);
    }
}

ORVIX_IMPLEMENT_CLASS_WITH(Transform, &Transform::ClassInitialize, nullptr, &Transform::ClassCleanup, true)
