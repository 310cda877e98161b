#pragma once
// The scene-graph node of every game object. The live local values sit in the root's TransformHierarchy
// block; the component's own m_Local* fields are a staging copy, read into the block when it is built and
// refreshed from it before the object is written out.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/TransformHierarchy.h"
#include "Runtime/Objects/Transform/TransformScene.h"

// Stored forms of the math values ("Vector3f", "Quaternionf").
struct StoredVector3f
{
    float x, y, z;
    static const char* GetTypeString() { return "Vector3f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
};

struct StoredQuaternionf
{
    float x, y, z, w;
    static const char* GetTypeString() { return "Quaternionf"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};

enum TransformSetParentOptions : uint32_t
{
    kWorldPositionStays = 0x1,
    kLocalPositionStays = 0x2,
};

class Transform : public Component
{
    ORVIX_DECLARE_OBJECT(Transform, Component)
    ~Transform() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    uint32_t GetSupportedMessages() override;
    void SupportedMessagesDidChange(uint32_t mask) override;
    // Called when this transform took the place of the game object's earlier one, with that one's local
    // position.
    virtual void DidReplaceTransform(const Vector3f& replacedLocalPosition) { (void)replacedLocalPosition; }
    // Takes a replaced transform's values when several transforms are merged into this one.
    virtual void TakeMergedLocalValues(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
    {
        SetStagedValues(position, rotation, scale);
    }
    // Rect transforms keep their size and world position across a world-keeping reparent.
    virtual bool KeepsRectAcrossReparent() const { return false; }
    virtual void SaveRectForReparent() {}
    virtual void RestoreRectAfterReparent() {}

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    TransformHierarchy* GetHierarchy() const { return m_Hierarchy; }
    int32_t GetNodeIndex() const { return m_NodeIndex; }
    TransformAccess GetAccess() const { return TransformAccess{m_Hierarchy, m_NodeIndex}; }
    void SetHierarchyNode(TransformHierarchy* hierarchy, int32_t index)
    {
        m_Hierarchy = hierarchy;
        m_NodeIndex = index;
    }

    Transform* GetParent() const { return m_Father.Get(); }
    void SetParentInternal(Transform* parent) { m_Father = parent; }
    size_t GetChildCount() const { return m_Children.size(); }
    Transform* GetChild(size_t index) const { return m_Children[index].Get(); }
    dynamic_array<ImmediatePtr<Transform>>& GetChildrenInternal() { return m_Children; }

    // The staging copy.
    const Vector3f& GetStagedPosition() const { return m_LocalPosition; }
    const Quaternionf& GetStagedRotation() const { return m_LocalRotation; }
    const Vector3f& GetStagedScale() const { return m_LocalScale; }
    void SetStagedValues(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
    {
        m_LocalPosition = position;
        m_LocalRotation = rotation;
        m_LocalScale = scale;
    }
    // Copies the node's record into the staging fields (no-op without a block).
    void RefreshStagingFromHierarchy();

    TransformSceneLink& GetSceneLink() { return m_SceneLink; }
    RuntimeScene* GetSceneInternal() const { return m_Scene; }
    void SetSceneInternal(RuntimeScene* scene) { m_Scene = scene; }

    static void ClassInitialize();
    static void ClassCleanup();

private:
    TransformHierarchy* m_Hierarchy;
    int32_t m_NodeIndex;
    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    dynamic_array<ImmediatePtr<Transform>> m_Children;
    ImmediatePtr<Transform> m_Father;
    TransformSceneLink m_SceneLink;
    RuntimeScene* m_Scene;
};

template<class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferFunction::IsWriting())
        RefreshStagingFromHierarchy();
    StoredQuaternionf rotation = {m_LocalRotation.x, m_LocalRotation.y, m_LocalRotation.z, m_LocalRotation.w};
    StoredVector3f position = {m_LocalPosition.x, m_LocalPosition.y, m_LocalPosition.z};
    StoredVector3f scale = {m_LocalScale.x, m_LocalScale.y, m_LocalScale.z};
    transfer.Transfer(rotation, "m_LocalRotation");
    transfer.Transfer(position, "m_LocalPosition");
    transfer.Transfer(scale, "m_LocalScale");
    if constexpr (TransferFunction::IsReading())
    {
        m_LocalRotation = Quaternionf(rotation.x, rotation.y, rotation.z, rotation.w);
        m_LocalPosition = Vector3f(position.x, position.y, position.z);
        m_LocalScale = Vector3f(scale.x, scale.y, scale.z);
    }
    if ((transfer.GetFlags() & kTransferLeaveOutHierarchy) == 0)
    {
        transfer.Transfer(m_Children, "m_Children", kTransferMetaHierarchyLink);
        transfer.Transfer(m_Father, "m_Father", kTransferMetaInternalPart);
    }
}

// Messages of the transform unit.
extern MessageIdentifier kTransformChanged;
extern MessageIdentifier kBeforeTransformParentChanged;
extern MessageIdentifier kTransformParentChanged;
extern MessageIdentifier kTransformChildrenChanged;
extern MessageIdentifier kRectTransformRemoved;
extern MessageIdentifier kRectTransformDimensionsChange;

// Local values.
Vector3f TransformGetLocalPosition(const Transform& transform);
Quaternionf TransformGetLocalRotation(const Transform& transform);
Vector3f TransformGetLocalScale(const Transform& transform);
TransformAccess TransformGetHierarchyAccess(Transform& transform);

// Setters: store, compare exactly, mark the change systems, deliver "OnTransformChanged" and queue.
void TransformSetLocalPosition(Transform& transform, const Vector3f& position);
void TransformSetLocalRotation(Transform& transform, const Quaternionf& rotation);
void TransformSetLocalScale(Transform& transform, const Vector3f& scale);
void TransformSetWorldPosition(Transform& transform, const Vector3f& position);
void TransformSetWorldRotation(Transform& transform, const Quaternionf& rotation);
void TransformSetPositionAndRotation(Transform& transform, const Vector3f& position, const Quaternionf& rotation);
void TransformSetLocalTRS(Transform& transform, const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
void TransformSetWorldPositionSilently(Transform& transform, const Vector3f& position);
void TransformSetWorldRotationSilently(Transform& transform, const Quaternionf& rotation);
bool TransformSetWorldPositionRotationAndScale(TransformHierarchy& hierarchy, int32_t node, const Vector3f& position, const Quaternionf& rotation,
    const Matrix3x3f& worldRotationAndScale);
void TransformSetLocalPositionAndNotify(Transform& transform, const Vector3f& position, uint64_t extraSystems);
void TransformSetLocalRotationAndNotify(Transform& transform, const Quaternionf& rotation, uint64_t extraSystems);
void TransformSetLocalScaleAndNotify(Transform& transform, const Vector3f& scale, uint64_t extraSystems);
void TransformSendPendingChanges(Transform& transform, uint32_t extraFlags);
void TransformSendTransformChanged(Transform& transform, uint32_t flags);
void TransformHierarchySendTransformChanged(TransformHierarchy& hierarchy, int32_t node, uint32_t flags);
// Marks the systems of the kinds (plus the extra mask) on the node's subtree.
void TransformHierarchyMarkChanged(TransformHierarchy& hierarchy, int32_t node, uint32_t kinds, uint64_t extraSystems);

// Structure.
bool TransformSetParent(Transform& transform, Transform* parent, uint32_t options);
void TransformSetSiblingIndex(Transform& transform, int32_t index, bool notify);
void TransformDetachForDestroy(Transform& transform);
void TransformBroadcastMessage(Transform& transform, const MessageIdentifier& message, MessageData& data);
void TransformSendChangeMessages(Transform& transform, uint32_t flags);
void TransformRebuildHierarchy(Transform& transform);
void TransformDissolveHierarchy(Transform& transform);
void TransformEnsureCapacity(Transform& transform, uint32_t extra);
void TransformEnsureHierarchy(Transform& transform);
size_t TransformFindChildSlot(const Transform& parent, const Transform* child);
RuntimeScene* TransformGetScene(const Transform& transform);
int32_t TransformLastNodeOfSubtree(const Transform& transform);
// Clone support: relinks nodes from `first` along the next links; slotMap maps a source node index to the
// destination slot.
void TransformHierarchyRelinkClones(TransformHierarchy& hierarchy, Transform* const* sourceTransforms, const int32_t* slotMap, int32_t first);
// Puts a new transform in the place of an old one: hierarchy slot, parent link, children and scene root
// membership. The old transform ends detached (no game object, parent, children or slot).
void TransformTakeOverHierarchyPlace(Transform& newTransform, Transform& oldTransform);
// Sets the node's "OnTransformChanged" handler bit from the game object's components.
void TransformUpdateHandlerBit(Transform& transform);

// Spatial queries.
Vector3f TransformGetWorldPosition(const Transform& transform);
Quaternionf TransformGetWorldRotation(const Transform& transform);
void TransformGetPositionAndRotation(const Transform& transform, Vector3f& position, Quaternionf& rotation);
Vector3f TransformGetLossyScale(const Transform& transform);
// The three above in one pass over the parents, with the same results as asking each.
void TransformGetPositionRotationAndLossyScale(const Transform& transform, Vector3f& position, Quaternionf& rotation, Vector3f& scale);
Matrix3x3f TransformGetWorldScaleMatrix(const Transform& transform);
Matrix3x3f TransformGetWorldRotationAndScale(const Transform& transform);
Matrix4x4f TransformGetLocalToWorldMatrix(const Transform& transform);
void TransformGetLocalToWorldMatrix(const Transform& transform, Matrix4x4f& out);
Matrix4x4f TransformGetWorldToLocalMatrix(const Transform& transform);
Matrix4x4f TransformGetLocalToWorldMatrixNoScale(const Transform& transform);
Matrix4x4f TransformGetWorldToLocalMatrixNoScale(const Transform& transform);
Vector3f TransformTransformPoint(const Transform& transform, const Vector3f& point);
Vector3f TransformInverseTransformPoint(const Transform& transform, const Vector3f& point);
Vector3f TransformTransformDirection(const Transform& transform, const Vector3f& direction);
Vector3f TransformInverseTransformDirection(const Transform& transform, const Vector3f& direction);
TransformScaleKind TransformGetWorldScaleKind(const Transform& transform);
Transform& TransformGetRoot(Transform& transform);
bool TransformIsChildOf(const Transform& transform, const Transform& other);
int32_t TransformGetDepth(const Transform& transform);
int32_t TransformCountSubtree(const Transform& transform);
Transform* TransformFind(Transform& transform, const char* path, bool activeOnly);
Transform* FindGameObjectByPath(const char* path);
CoreString TransformGetPath(const Transform& transform, const Transform* stop);

// Block-level forms (also usable from job threads through a TransformAccess).
Vector3f TransformHierarchyGetWorldPosition(const TransformHierarchy& hierarchy, int32_t node);
Quaternionf TransformHierarchyGetWorldRotation(const TransformHierarchy& hierarchy, int32_t node);
void TransformHierarchyGetLocalToWorldMatrix(const TransformHierarchy& hierarchy, int32_t node, Matrix4x4f& out);
// Every used node's local-to-world matrix in one pass along the list (a parent precedes its children);
// out is indexed by node and holds at least capacity entries.
void TransformHierarchyGetAllLocalToWorldMatrices(const TransformHierarchy& hierarchy, Matrix4x4f* out);
Matrix3x3f TransformHierarchyGetWorldRotationAndScale(const TransformHierarchy& hierarchy, int32_t node);
void TransformHierarchyGetPositionRotationAndLossyScale(const TransformHierarchy& hierarchy, int32_t node, Vector3f& position, Quaternionf& rotation,
    Vector3f& scale);
Vector3f TransformWorldToParentPosition(const TransformHierarchy& hierarchy, int32_t node, const Vector3f& position);
Quaternionf TransformWorldToParentRotation(const TransformHierarchy& hierarchy, int32_t node, const Quaternionf& rotation);
void TransformWorldToLocalPositionAndRotation(const TransformHierarchy& hierarchy, int32_t node, Vector3f& position, Quaternionf& rotation);
