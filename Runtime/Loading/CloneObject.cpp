/*
 * Clones an object, or a game object with its components and everything below it. CloneObjectImpl
 * first produces blank clones and records each source and clone instance ID as a pair in a remap
 * table, then writes every source to a memory stream, reads it into its clone and redirects
 * references between copied objects to the clones. The result is not awake yet: AwakeClonedObjects
 * does that from the same table, after the callers have set name, parent and position. Objects are
 * found by ID between these steps, since scripts run by the awakening may destroy some of them.
 */
#include "Runtime/Loading/CloneObject.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"

namespace
{
enum : uint32_t
{
    kCloneWriteFlags = 0x4000,
    kCloneReadFlags = 0x10004080,
    kCloneRemapFlags = 0x4080,
    // Only a starting capacity; a larger hierarchy makes the table grow.
    kTempRemapTableReserve = 64,
};

// Optional: while it is null, scripts are cloned without this step.
CloneScriptBindingFunction s_CopyScriptBinding = nullptr;

// A scratch array on the stack while it stays below 2000 bytes; larger ones come from the temporary
// allocator. Every element starts as the fill value.
template<class T>
class ScratchArray
{
public:
    // The limit is exclusive: 499 int32_t take 1996 bytes and stay on the stack, 500 take exactly
    // 2000 and go to the allocator. Elements are filled in raw storage and never destroyed, which
    // suits the integers and pointers used here but not types that own something.
    ScratchArray(size_t count, T fill) : m_Heap(kMemTempAlloc)
    {
        if (count * sizeof(T) < kStackBytes)
            m_Data = reinterpret_cast<T*>(m_Stack);
        else
        {
            m_Heap.resize_uninitialized(count);
            m_Data = m_Heap.data();
        }
        std::fill(m_Data, m_Data + count, fill);
    }
    // A copy's m_Data would still point into the stack buffer of the array it was copied from.
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    T& operator[](size_t i) { return m_Data[i]; }
    T* data() { return m_Data; }
    bool OnStack() const { return m_Data == reinterpret_cast<const T*>(m_Stack); }

private:
    static constexpr size_t kStackBytes = 2000;
    alignas(T) unsigned char m_Stack[kStackBytes];
    dynamic_array<T> m_Heap;
    T* m_Data = nullptr;
};

// Maps a source's instance ID to its clone's and leaves any other ID as it is, so references that
// lead out of the copied set still reach the original object. The table is held by reference and
// has to outlive the functor.
class RemapFunctorTempRemapTable : public GenerateIDFunctor
{
public:
    explicit RemapFunctorTempRemapTable(const TempRemapTable& table) : m_Table(table) {}
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override { return RemapInstanceID(instanceID); }
    int32_t RemapInstanceID(int32_t instanceID) const
    {
        // A binary search, valid only once the table is sorted by source ID. With the pairs (10,
        // -4) and (12, -6), 12 gives -6; 11 also lands on the second pair, differs from its key
        // and comes back as 11.
        auto it = std::lower_bound(m_Table.begin(), m_Table.end(), instanceID,
            [](const std::pair<int32_t, int32_t>& pair, int32_t id) { return pair.first < id; });
        return it != m_Table.end() && it->first == instanceID ? it->second : instanceID;
    }

private:
    const TempRemapTable& m_Table;
};

// Asked for every object before the first clone is made. The producing code below uses its new
// objects without testing for null and relies on this answer.
bool CanProduce(const Object& source)
{
    const Type* type = source.GetType();
    return type && type->factory && !type->isAbstract;
}

Object* ProduceCloneOfType(Object& source)
{
    Object* clone = ObjectProduce(TypeOf(Object), source.GetType(), 0, kMemBaseObject, kCreateObjectDefault);
    // Done at production, so a script clone has its binding before its data is read into it.
    if (clone && s_CopyScriptBinding && source.IsDerivedFrom(TypeOf(MonoBehaviour)))
        s_CopyScriptBinding(*clone, source);
    return clone;
}

// Every object the hierarchy production will copy, for the check that all of them can be produced.
bool HierarchyCanBeProduced(Transform& root)
{
    TransformHierarchy& h = *root.GetHierarchy();
    int32_t node = root.GetNodeIndex();
    // A subtree lies in one unbroken run of the node list, so following the next links as often as
    // its size says visits exactly that subtree: a root with two leaf children has size 3 and
    // takes three steps. One object that can't be produced rejects the whole hierarchy.
    for (uint32_t i = 0, n = h.subtreeSizes[node]; i < n; ++i, node = h.nextIndices[node])
    {
        const Transform* t = h.transforms[node];
        GameObject* go = t ? t->GetGameObjectPtr() : nullptr;
        if (go == nullptr || !CanProduce(*go))
            return false;
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            if (Component* component = go->GetComponentAtIndex(c); component == nullptr || !CanProduce(*component))
                return false;
    }
    return true;
}

// Puts a clone of each component it is handed at the next index of the clone's list, under the type index
// of the source's pair there.
class ComponentCloneProducer : public CloneCollector
{
public:
    ComponentCloneProducer(GameObject& source, GameObject& clone, TempRemapTable& table) : m_Source(source), m_Clone(clone), m_Table(table) {}
    void Collect(Object* object) override
    {
        Component* clone = static_cast<Component*>(ProduceCloneOfType(*object));
        clone->SetGameObjectInternal(&m_Clone);
        // The list already has its final size, and m_Index counts the visits, so the source's
        // components have to arrive in list order for each clone to land under the right type
        // index.
        ComponentPair& pair = m_Clone.GetComponentContainerInternal()[m_Index];
        pair.typeIndex = m_Source.GetComponentPairAtIndex(m_Index).typeIndex;
        pair.component = clone;
        m_Table.push_back(std::make_pair(object->GetInstanceID(), clone->GetInstanceID()));
        ++m_Index;
    }

private:
    GameObject& m_Source;
    GameObject& m_Clone;
    TempRemapTable& m_Table;
    size_t m_Index = 0;
};

// Keeps the game object that ComponentVisitGameObject hands over; it stays null if none comes.
struct GameObjectOfComponent : CloneCollector
{
    void Collect(Object* object) override { gameObject = static_cast<GameObject*>(object); }
    GameObject* gameObject = nullptr;
};

// A game object and clones of its components; the transform's hierarchy links are left to the caller.
GameObject* ProduceGameObjectClone(GameObject& source, TempRemapTable& table)
{
    GameObject* go = static_cast<GameObject*>(ProduceCloneOfType(source));
    table.push_back(std::make_pair(source.GetInstanceID(), go->GetInstanceID()));
    GameObject::CopyGameObjectSettings(source, *go);
    // Sized before the visit, because the producer writes by index and doesn't append.
    go->GetComponentContainerInternal().resize(source.GetComponentCount());
    ComponentCloneProducer producer(source, *go, table);
    GameObjectVisitComponents(source, producer);
    return go;
}

void CloneTransformHierarchy(Transform& sourceRoot, Transform* parent, TempRemapTable& table)
{
    // Counts the root itself, so it is also the number of slots the destination needs.
    const uint32_t count = sourceRoot.GetHierarchy()->subtreeSizes[sourceRoot.GetNodeIndex()];
    TransformHierarchy* destination;
    int32_t parentNode = -1;
    int32_t lastOfParent = -1;
    if (parent)
    {
        // May move the parent's block, and the source's with it when they share one.
        TransformEnsureCapacity(*parent, count);
        destination = parent->GetHierarchy();
        parentNode = parent->GetNodeIndex();
        // The copied nodes are linked in after this one, which places the clone behind all the
        // parent's present descendants.
        lastOfParent = TransformLastNodeOfSubtree(*parent);
    }
    else
    {
        destination = TransformHierarchyCreate(count, kMemTransform);
    }
    // Read only after the capacity call above, which may have replaced the block; a reference
    // taken earlier could be stale.
    TransformHierarchy& source = *sourceRoot.GetHierarchy();

    // The source nodes in list order; the copy below hands them the destination's slots, which are put
    // back right after, so that only the copied nodes name the new slots.
    ScratchArray<int32_t> sourceNodes(count, -1);
    for (uint32_t i = 0, node = static_cast<uint32_t>(sourceRoot.GetNodeIndex()); i < count; ++i, node = static_cast<uint32_t>(source.nextIndices[node]))
        sourceNodes[i] = static_cast<int32_t>(node);
    int32_t first, last;
    TransformHierarchyCopySubtree(*destination, source, sourceNodes[0], parentNode, first, last);

    // Two lookup tables for the relinking: this one is indexed by destination slot, slotMap by
    // source node, with -1 for nodes that are not part of the copy. If source nodes 5, 7 and 8
    // went to slots 12, 13 and 14, slotMap[7] is 13.
    ScratchArray<Transform*> sourceTransforms(destination->capacity, nullptr);
    ScratchArray<int32_t> slotMap(source.capacity, -1);
    const uint64_t hasChanged = TransformChangeDispatchHasChangedSystemMask();
    int32_t slot = first;
    for (uint32_t i = 0; i < count; ++i, slot = destination->nextIndices[slot])
    {
        // Until the end of this pass the slot still names the source transform, which makes it the
        // way to the game object to clone.
        Transform* sourceTransform = destination->transforms[slot];
        sourceTransform->SetHierarchyNode(&source, sourceNodes[i]);
        sourceTransforms[slot] = sourceTransform;
        slotMap[sourceNodes[i]] = slot;
        // The bits are added to whatever the slot holds, and to the summary as well, so each
        // cloned node counts as changed.
        destination->changedSystems[slot] |= hasChanged;
        destination->changedSummary |= hasChanged;

        GameObject* go = ProduceGameObjectClone(*sourceTransform->GetGameObjectPtr(), table);
        // From here the slot belongs to the clone. This has to follow the production above, which
        // read the source through the same slot.
        destination->transforms[slot] = go->QueryComponent<Transform>();
    }

    // Needs both tables complete, since a node's parent and children can lie anywhere in the
    // copied range; hence a step after the loop.
    TransformHierarchyRelinkClones(*destination, sourceTransforms.data(), slotMap.data(), first);
    if (parent)
    {
        // Only the clone's root becomes a child of the parent. The nodes below it come along in
        // the range from first to last, and the ancestors are adjusted by the full count.
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(destination->transforms[first]));
        TransformHierarchyLinkAfter(*destination, lastOfParent, first, last);
        TransformHierarchyAddToAncestors(*destination, parentNode, static_cast<int32_t>(count));
    }
    TransformChangeDispatchQueueHierarchy(*destination);
}

int32_t CloneOf(const TempRemapTable& table, int32_t sourceID)
{
    RemapFunctorTempRemapTable lookup(table);
    // Gives the source's own ID back when the table has no pair for it.
    return lookup.RemapInstanceID(sourceID);
}

// Leads from a cloned game object or component to the transform beside it. Other objects have
// none, and null tells InstantiateCore to skip the positioning.
Transform* TransformOfClone(Object* clone)
{
    if (GameObject* go = dynamic_object_cast<GameObject>(clone))
        return go->QueryComponent<Transform>();
    if (Component* component = dynamic_object_cast<Component>(clone))
        return component->GetGameObjectPtr() ? component->GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    return nullptr;
}

Object* InstantiateCore(Object& source, Transform* parent, const Vector3f& position, const Quaternionf& rotation, TempRemapTable& table)
{
    Object* clone = CloneObjectImpl(source, parent, table);
    if (clone == nullptr)
        return nullptr;
    // "Cube" becomes "Cube(Clone)", and cloning that one gives "Cube(Clone)(Clone)". The name is
    // set before the awakening, so scripts already see it.
    clone->SetName((CoreString(clone->GetName()) + "(Clone)").c_str());
    if (Transform* transform = TransformOfClone(clone))
    {
        // A RectTransform is awakened ahead of the others, before its position and rotation are
        // written; a plain Transform waits for AwakeClonedObjects.
        if (transform->Is<RectTransform>())
            transform->AwakeFromLoad(kDefaultAwakeFromLoad);
        // These are world values even under a parent: with an unrotated, unscaled parent at (10,
        // 0, 0), a position of (12, 0, 0) leaves the clone at local (2, 0, 0).
        TransformSetWorldPosition(*transform, position);
        TransformSetWorldRotation(*transform, rotation);
    }
    return clone;
}
} // namespace

void SetCloneScriptBindingFunction(CloneScriptBindingFunction function) { s_CopyScriptBinding = function; }

Object* CloneObjectImpl(Object& source, Transform* parent, TempRemapTable& table)
{
    table.reserve(kTempRemapTableReserve);
    GameObject* sourceGameObject = dynamic_object_cast<GameObject>(&source);
    if (sourceGameObject == nullptr)
        if (Component* component = dynamic_object_cast<Component>(&source))
        {
            // A component can't be cloned alone: its whole game object is copied, and the return
            // at the end picks out the clone of the component that was asked for.
            GameObjectOfComponent found;
            ComponentVisitGameObject(*component, found);
            sourceGameObject = found.gameObject;
        }

    {
        // The registry lock covers the checks, the production and the sort. The transfer below
        // runs after it is released.
        Mutex::AutoLock lock(GetObjectRegistryLock());
        if (sourceGameObject)
        {
            Transform* root = sourceGameObject->QueryComponent<Transform>();
            if (root && root->GetHierarchy() == nullptr)
                TransformEnsureHierarchy(*root);
            if (root && root->GetHierarchy())
            {
                // Refused before anything is produced, so a null result leaves no half-made
                // hierarchy and adds nothing to the table.
                if (!HierarchyCanBeProduced(*root))
                    return nullptr;
                CloneTransformHierarchy(*root, parent, table);
            }
            else
            {
                if (!CanProduce(*sourceGameObject))
                    return nullptr;
                for (size_t i = 0; i < sourceGameObject->GetComponentCount(); ++i)
                    if (Component* component = sourceGameObject->GetComponentAtIndex(i); component == nullptr || !CanProduce(*component))
                        return nullptr;
                // A game object without a transform hierarchy has no children to follow and is
                // copied by itself.
                ProduceGameObjectClone(*sourceGameObject, table);
            }
        }
        else
        {
            if (!CanProduce(source))
                return nullptr;
            Object* clone = ProduceCloneOfType(source);
            table.push_back(std::make_pair(source.GetInstanceID(), clone->GetInstanceID()));
        }
        // Pairs sort by source ID first, which the binary search of the remap functor depends on;
        // it can't be used before this point. The loops over the table therefore run in ID order,
        // not in hierarchy order.
        std::sort(table.begin(), table.end());
    }

    // One stream, its blocks reused by every object; one remapper for every clone.
    BlockMemoryCacheWriter stream(kMemTempAlloc);
    RemapFunctorTempRemapTable functor(table);
    PPtrRemapper remapper(kCloneRemapFlags, true);
    remapper.SetGenerateIDFunctor(&functor);
    for (const std::pair<int32_t, int32_t>& pair : table)
    {
        Object* from = FindRegisteredObject(pair.first);
        Object* to = FindRegisteredObject(pair.second);
        if (from == nullptr || to == nullptr)
            continue;
        const Type* type = from->GetType();
        // The game object's settings and the hierarchy's nodes were copied during production. The
        // test is for the exact type, so a RectTransform is not skipped and its data goes through
        // the stream.
        if (type == TypeOf(GameObject) || type == TypeOf(Transform))
            continue;
        BinaryStreamWriter writer(kCloneWriteFlags);
        writer.SetCachedWriter(stream);
        TransferObjectWrite(*from, writer);
        // Finishes the stream before its blocks and length are handed to the reader.
        writer.CompleteWriting();

        MemoryCacherReadBlocks blocks(stream.GetBlocks(), stream.GetFileLength(), BlockMemoryCacheWriter::kBlockSize);
        BinaryStreamReader reader(kCloneReadFlags, to->GetMemoryLabel());
        reader.SetCachedReader(blocks, 0, stream.GetFileLength());
        TransferObjectRead(*to, reader);
        reader.EndReading();
        // The data just read still refers to the source's objects, so this has to follow the read.
        // A script that pointed at a child in the copied set now points at the child's clone,
        // while a reference to something outside that set keeps its target.
        TransferObjectRemapPPtrs(*to, remapper);
    }
    return FindRegisteredObject(CloneOf(table, source.GetInstanceID()));
}

void AwakeClonedObjects(Object*& clone, const TempRemapTable& table)
{
    // A script's Awake may destroy any clone, the returned one too: it is held by instance ID and found
    // again afterwards, a transform through its game object.
    const int32_t cloneID = clone ? clone->GetInstanceID() : 0;
    const bool wasTransform = clone && clone->Is<Transform>();
    const int32_t gameObjectID = wasTransform && static_cast<Transform*>(clone)->GetGameObjectPtr()
        ? static_cast<Transform*>(clone)->GetGameObjectPtr()->GetInstanceID()
        : 0;
    AwakeQueue queue(kMemTempAlloc);
    queue.Reserve(table.size());
    for (const std::pair<int32_t, int32_t>& pair : table)
    {
        if (Object* object = FindRegisteredObject(pair.second))
        {
            // Hide flags are not inherited: whatever the source carried is reset before the clone
            // awakes.
            object->SetHideFlags(0);
            queue.Add(*object);
        }
    }
    // Scripts can run in here, so object pointers obtained earlier are not to be used after this
    // line.
    queue.CheckAndAwake(kAwakeFromLoadQueue, false);
    queue.Free();
    if (wasTransform)
    {
        GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(gameObjectID));
        // The game object is asked for the transform it has now. If the game object was destroyed
        // in the meantime, the caller gets null.
        clone = go ? go->QueryComponent<Transform>() : nullptr;
    }
    else
        clone = cloneID != 0 ? FindRegisteredObject(cloneID) : nullptr;
}

Object* CloneObject(Object& source)
{
    TempRemapTable table(kMemTempAlloc);
    Object* clone = CloneObjectImpl(source, nullptr, table);
    if (clone == nullptr)
        return nullptr;
    // No position is set on this path, unlike in InstantiateCore; the clone keeps the one that was
    // copied.
    clone->SetName((CoreString(clone->GetName()) + "(Clone)").c_str());
    AwakeClonedObjects(clone, table);
    return clone;
}

Object* InstantiateObject(Object& source, const Vector3f& worldPosition, const Quaternionf& worldRotation)
{
    TempRemapTable table(kMemTempAlloc);
    Object* clone = InstantiateCore(source, nullptr, worldPosition, worldRotation, table);
    if (clone)
        AwakeClonedObjects(clone, table);
    return clone;
}

// The caller receives the clone before any script of it has run and has to pass the same table to
// AwakeClonedObjects later.
Object* InstantiateObjectUnawakened(Object& source, const Vector3f& worldPosition, const Quaternionf& worldRotation, TempRemapTable& table)
{
    return InstantiateCore(source, nullptr, worldPosition, worldRotation, table);
}

Object* InstantiateObjectWithParent(Object& source, Transform& parent, const Vector3f& worldPosition, const Quaternionf& worldRotation)
{
    GameObject* parentGameObject = parent.GetGameObjectPtr();
    // A parent on its way out doesn't fail the call: the error is logged and the clone is made at
    // the same world position without a parent.
    if (parentGameObject && parentGameObject->IsDestroying())
    {
        ReportLogMessage("Cannot instantiate objects with a parent which is being destroyed. New object will be created without a parent.", 0,
            __FILE__, 420, kLogModeError, parentGameObject->GetInstanceID());
        return InstantiateObject(source, worldPosition, worldRotation);
    }
    TempRemapTable table(kMemTempAlloc);
    Object* clone = InstantiateCore(source, &parent, worldPosition, worldRotation, table);
    if (clone == nullptr)
        return nullptr;
    // A clone's Awake may destroy the parent as well; only a parent that is still there hears of its child.
    const int32_t parentID = parent.GetInstanceID();
    AwakeClonedObjects(clone, table);
    // The reference passed in may be dead by now, so from here only the transform found by ID is
    // used.
    Transform* liveParent = dynamic_object_cast<Transform>(FindRegisteredObject(parentID));
    if (liveParent == nullptr)
        return clone;
    if (TransformHierarchy* h = liveParent->GetHierarchy())
        TransformHierarchyChangeDispatchNotifyPathToRoot(*h, liveParent->GetNodeIndex(), kHierarchyChildrenChanged);
    MessageData data;
    // Sent after the awakening, so handlers on the parent meet an awake child. It is sent even if
    // that child destroyed itself and clone has become null.
    GameObjectSendMessage(liveParent->GetGameObjectPtr(), kTransformChildrenChanged, data);
    return clone;
}
