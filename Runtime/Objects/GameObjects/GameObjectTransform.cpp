// The game object's transform repairs and replacement, which need the transform unit.
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
// Goes by the stored type index, so no component is dereferenced; classes derived from Transform
// count as well.
bool IsTransformPair(const ComponentPair& pair) { return IsDerivedFromTypeIndex(static_cast<uint32_t>(pair.typeIndex), TypeOf(Transform)); }

// Moves everything that hangs on `from` over to `into`; `from` ends unlinked and is then destroyed by
// the caller.
void MergeTransformInto(Transform& from, Transform& into, bool copyValues)
{
    // Work on the links alone: both trees go back to their staging values and are rebuilt afterwards.
    if (from.GetHierarchy())
        TransformDissolveHierarchy(TransformGetRoot(from));
    // Tested only after the first dissolve, because both transforms may sit in the same tree.
    if (into.GetHierarchy())
        TransformDissolveHierarchy(TransformGetRoot(into));

    // Read before the removal below, since the root case further down still has to know which
    // scene `from` was in.
    RuntimeScene* fromScene = from.GetSceneLink().IsLinked() ? from.GetSceneInternal() : nullptr;
    TransformRemoveFromScene(from);

    Transform* fromParent = from.GetParent();
    if (fromParent)
    {
        dynamic_array<ImmediatePtr<Transform>>& siblings = fromParent->GetChildrenInternal();
        const size_t slot = TransformFindChildSlot(*fromParent, &from);
        // `into` inherits the parent only if it has none of its own and the parent is neither
        // `into` nor somewhere beneath it, as that would close a cycle. It takes the very slot of
        // `from`, so the sibling order stays the same.
        if (into.GetParent() == nullptr && fromParent != &into && !TransformIsChildOf(*fromParent, into))
        {
            if (slot < siblings.size())
                siblings[slot] = ImmediatePtr<Transform>(&into);
            into.SetParentInternal(fromParent);
            // With a parent, `into` is no longer a scene root.
            TransformRemoveFromScene(into);
        }
        else if (slot < siblings.size())
        {
            // The parent must not keep a pointer to `from`, which the caller destroys.
            siblings.erase(siblings.begin() + slot);
        }
    }
    else if (fromScene && into.GetParent() == nullptr && into.GetSceneInternal() != fromScene)
    {
        // Both are roots here, and the scene of `from` wins over the one `into` was in.
        TransformRemoveFromScene(into);
        TransformAddToScene(fromScene, into);
    }

    dynamic_array<ImmediatePtr<Transform>>& children = from.GetChildrenInternal();
    for (size_t i = 0; i < children.size(); ++i)
    {
        Transform* child = children[i].Get();
        // TransformFindChildSlot gives the child count when nothing is found, so any other result
        // means `into` already lists this child and must not get it twice.
        if (child == nullptr || child == &into || TransformFindChildSlot(into, child) != into.GetChildCount())
            continue;
        child->SetParentInternal(&into);
        into.GetChildrenInternal().push_back(ImmediatePtr<Transform>(child));
    }
    children.clear();
    from.SetParentInternal(nullptr);
    if (copyValues)
        into.TakeMergedLocalValues(from.GetStagedPosition(), from.GetStagedRotation(), from.GetStagedScale());
    // Comes last, because the rebuild works from the final links and values.
    TransformRebuildHierarchy(into);
}
} // namespace

// Scans for transform pairs and merges each further one into the one kept so far. With pairs [X,
// T1, T2], T1 is kept, T2 is merged into it and destroyed, the rescan finds only T1, and the list
// ends as [T1, X] with the result false.
bool GameObject::EnsureSingleTransformFirst()
{
    Transform* kept = nullptr;
    bool single = true;
    bool classChanged = false;
    for (size_t i = 0; i < m_Components.size();)
    {
        if (!IsTransformPair(m_Components[i]))
        {
            ++i;
            continue;
        }
        Transform* found = static_cast<Transform*>(m_Components[i].component.Get());
        // After a restart the scan meets the kept transform again, which must not be merged into
        // itself.
        if (kept == nullptr || found == kept)
        {
            kept = found;
            ++i;
            continue;
        }
        single = false;
        // A persistent object is left exactly as it is, so its transform may also remain at an
        // index other than 0.
        if (IsPersistent())
            return false;

        Transform* from = found;
        Transform* into = kept;
        bool copy = false;
        // With equal types the first transform survives with its own values. If the kept one is of
        // a derived class, it survives but takes the values of the other. If it is a plain
        // Transform, the derived one found later survives and takes the plain one's values;
        // classChanged then stops further duplicates from overwriting them.
        if (kept->GetType() == found->GetType() || classChanged)
            copy = false;
        else if (kept->GetType() != TypeOf(Transform))
            copy = true;
        else
        {
            from = kept;
            into = found;
            copy = true;
            classChanged = true;
        }

        GameObject* fromRoot = TransformGetRoot(*from).GetGameObjectPtr();
        const bool wasActive = fromRoot && fromRoot->IsActive();
        // The tree is inactive while its links are rewired. The root is looked up again from
        // `into` afterwards, because the old root transform may have been `from` itself.
        if (wasActive)
            fromRoot->Deactivate(0);
        MergeTransformInto(*from, *into, copy);
        // The index is searched anew, since `from` may be either of the two. The pair goes before
        // the object is destroyed, so the list never holds a freed component.
        const int32_t index = GetComponentIndex(from);
        if (index >= 0)
            m_Components.erase(m_Components.begin() + index);
        from->SetGameObjectInternal(nullptr);
        DestroyObjectAndFree(from);
        kept = into;
        if (wasActive)
            if (GameObject* keptRoot = TransformGetRoot(*into).GetGameObjectPtr())
                keptRoot->Activate();
        // Restart the scan: the pair list changed under the index.
        i = 0;
    }

    if (kept == nullptr)
    {
        ReportLogMessage("Transform component could not be found on game object. Adding one!", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID());
        // Added as scripts add components: reset, placed first, announced and woken as created.
        AddComponentWithDependencies(*this, TypeOf(Transform), nullptr, nullptr);
        return true;
    }
    const int32_t index = GetComponentIndex(kept);
    if (index > 0)
    {
        // A copy, because the erase shifts other pairs over this slot.
        ComponentPair pair = m_Components[static_cast<size_t>(index)];
        m_Components.erase(m_Components.begin() + index);
        m_Components.insert(m_Components.begin(), pair);
    }
    return single;
}

// Swaps the transform in place: the replacement first takes over the hierarchy position, then pair
// 0 and the owner links change, then the change is queued and the new component attached. The old
// transform is destroyed last, when pair 0 no longer refers to it.
void GameObject::ReplaceTransform(Transform* replacement)
{
    if (replacement == nullptr)
        return;
    Transform* old = m_Components.empty() ? nullptr : dynamic_object_cast<Transform>(m_Components[0].component.Get());
    if (old == nullptr)
    {
        AddComponentAtFront(replacement);
        return;
    }
    // Read while the old transform still holds its place in the hierarchy; DidReplaceTransform
    // needs it later.
    const Vector3f oldLocalPosition = TransformGetLocalPosition(*old);
    TransformTakeOverHierarchyPlace(*replacement, *old);
    // Index and pointer change together, as type look-ups such as IsTransformPair read the index
    // alone.
    m_Components[0].typeIndex = static_cast<int32_t>(replacement->GetRuntimeTypeIndex());
    m_Components[0].component = replacement;
    old->SetGameObjectInternal(nullptr);
    replacement->SetGameObjectInternal(this);
    TransformUpdateHandlerBit(*replacement);
    if (replacement->GetHierarchy())
    {
        TransformHierarchyMarkChanged(*replacement->GetHierarchy(), replacement->GetNodeIndex(), kTransformKindsReparent, 0);
        TransformChangeDispatchQueueHierarchy(*replacement->GetHierarchy());
    }
    replacement->DidReplaceTransform(oldLocalPosition);
    AttachComponent(replacement);
    DestroyObjectAndFree(old);
}

int32_t GameObjectGetSceneHandle(const GameObject& gameObject)
{
    Transform* transform = gameObject.QueryComponent<Transform>();
    if (transform == nullptr)
        return -1;
    RuntimeScene* scene = TransformGetScene(*transform);
    const TransformSceneOps* ops = GetTransformSceneOps();
    // The scene callbacks are optional, so a missing table or callback also gives -1.
    if (scene == nullptr || ops == nullptr || ops->sceneHandle == nullptr)
        return -1;
    return ops->sceneHandle(scene);
}
