#pragma once
// The scene entity: a named, tagged, layered container of components, with its own active flag and the
// active-in-hierarchy state it inherits from its parents.
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/ConstantString.h"
#include "Runtime/Objects/Core/EditorExtension.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"

class AwakeQueue;
class GameObject;
class Transform;

// Hierarchy look-ups that activation and the repairs need; installed by the transform unit. Without it a
// game object has no parent and no children.
struct GameObjectHierarchyOps
{
    GameObject* (*parentGameObject)(GameObject* gameObject);
    size_t (*childCount)(GameObject* gameObject);
    GameObject* (*childGameObject)(GameObject* gameObject, size_t index);
    bool (*isTransform)(const Component* component);
};
void SetGameObjectHierarchyOps(const GameObjectHierarchyOps* ops);

struct ComponentPair
{
    int32_t typeIndex = 0;
    ImmediatePtr<Component> component;

    static const char* GetTypeString() { return "ComponentPair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(component, "component");
        if constexpr (TransferFunction::IsReading())
            typeIndex = component.Get() ? static_cast<int32_t>(component->GetRuntimeTypeIndex()) : 0;
    }
};

// Intrusive node of the active game-object lists.
struct GameObjectListNode
{
    GameObjectListNode* next = nullptr;
    GameObjectListNode* previous = nullptr;
    GameObject* owner = nullptr;
    bool IsLinked() const { return next != nullptr; }
    void Unlink();
    void InsertAfter(GameObjectListNode& where);
};

enum GameObjectActivationState : int32_t
{
    kGameObjectIdle = 0,
    kGameObjectActivatingChildren = 1,
    kGameObjectActivatingComponents = 2,
    kGameObjectDeactivatingChildren = 4,
    kGameObjectDeactivatingComponents = 8,
    kGameObjectBeingDestroyed = 0x10,
};

class GameObject : public EditorExtension
{
    ORVIX_DECLARE_OBJECT(GameObject, EditorExtension)
    ~GameObject() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Leaves the active list while still on the main thread, so the destructor touches nothing shared.
    void ReleaseBeforeDestroy() override;
    void CheckConsistency() override;
    void Reset() override;
    const char* GetName() const override { return m_Name.c_str(); }
    void SetName(const char* name) override;
    void SetHideFlags(uint32_t hideFlags) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    template<class TransferFunction>
    void TransferOldComponentPairs(TransferFunction& transfer);

    // Components.
    size_t GetComponentCount() const { return m_Components.size(); }
    const ComponentPair& GetComponentPairAtIndex(size_t index) const { return m_Components[index]; }
    Component* GetComponentAtIndex(size_t index) const { return m_Components[index].component.Get(); }
    int32_t GetComponentIndex(const Component* component) const;
    Component* QueryComponentByType(const Type* type) const;
    Component* QueryComponentExactType(const Type* type) const;
    template<class T>
    T* QueryComponent() const { return static_cast<T*>(QueryComponentByType(T::GetTypeStatic())); }
    void AddComponentInternal(Component* component);
    void AddComponentAtFront(Component* component);
    void AddComponentNoAwake(Component* component);
    void AttachComponent(Component* component);
    void RemoveComponentAtIndex(size_t index);
    // Puts a new transform in place of the current one (pair 0), which is destroyed.
    void ReplaceTransform(Transform* newTransform);
    // Load repair: one transform, at index 0. False when several were found (merged unless persistent).
    bool EnsureSingleTransformFirst();
    dynamic_array<ComponentPair>& GetComponentContainerInternal() { return m_Components; }

    // Activation.
    // Active in the hierarchy; the answer is kept until the hierarchy's activation changes.
    bool IsActive() const { return m_IsActiveCached <= 1 ? m_IsActiveCached != 0 : ComputeIsActive(); }
    bool IsSelfActive() const { return m_IsActive; }
    void Activate();
    void Deactivate(int32_t deactivationMode = 0);
    void SetActive(bool active);
    void ReevaluateActivation();
    int32_t GetActivationState() const { return m_ActivationState; }
    bool IsDestroying() const { return m_ActivationState == kGameObjectBeingDestroyed; }
    void WillDestroyGameObject();

    // Layer, tag, masks.
    uint32_t GetLayer() const { return m_Layer; }
    void SetLayer(uint32_t layer);
    uint16_t GetTag() const { return m_Tag; }
    void SetTag(uint16_t tag);
    uint64_t GetCullSceneMask() const { return m_CullSceneMask; }
    uint32_t GetSupportedMessages() const { return m_SupportedMessages; }
    void UpdateSupportedMessages();

    static void CopyGameObjectSettings(const GameObject& source, GameObject& destination);
    static GameObjectListNode& GetActiveTaggedList();
    static GameObjectListNode& GetActiveUntaggedList();
    static void ClassInitialize();
    static void ClassCleanup();

private:
    bool ComputeIsActive() const;
    void ActivateAwakeRecursivelyInternal(int32_t deactivationMode, AwakeQueue& awakeQueue);
    void ActivateAwakeRecursively(int32_t deactivationMode);
    void UpdateActiveList();

    dynamic_array<ComponentPair> m_Components;
    uint64_t m_CullSceneMask;
    uint32_t m_Layer;
    uint16_t m_Tag;
    bool m_IsActive;
    mutable uint8_t m_IsActiveCached;
    int32_t m_ActivationState;
    uint32_t m_SupportedMessages;
    ConstantString m_Name;
    GameObjectListNode m_ActiveListNode;
};

// Handle of the scene the root of the object's transform hierarchy belongs to; -1 without one.
int32_t GameObjectGetSceneHandle(const GameObject& gameObject);

// Hands every component of the game object to the collector, in list order.
void GameObjectVisitComponents(GameObject& gameObject, CloneCollector& collector);

enum : uint64_t
{
    kDefaultCullSceneMask = 0x8000000000000000ull,
};

template<class TransferFunction>
void GameObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    if ((transfer.GetFlags() & kTransferLeaveOutHierarchy) == 0)
    {
        bool oldPairList = false;
        if constexpr (TransferFunction::IsConvertingRead())
        {
            oldPairList = transfer.IsVersionSmallerOrEqual(4);
            if (oldPairList)
                TransferOldComponentPairs(transfer);
        }
        if (!oldPairList)
            transfer.Transfer(m_Components, "m_Component", kTransferMetaHierarchyLink);
    }
    transfer.Transfer(m_Layer, "m_Layer");
    TransferConstantString(transfer, m_Name, "m_Name", 0, GetMemoryLabel());
    transfer.Transfer(m_Tag, "m_Tag");
    transfer.Transfer(m_IsActive, "m_IsActive");
    // Layouts up to 3 did not store the flag of assets, which were always active.
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsVersionSmallerOrEqual(3) && IsPersistent())
            m_IsActive = true;
}

// Layouts up to 4 stored (class ID, component) pairs; the class ID is not trusted, each component
// gives its own type.
template<class TransferFunction>
void GameObject::TransferOldComponentPairs(TransferFunction& transfer)
{
    dynamic_array<std::pair<int32_t, ImmediatePtr<Component>>> stored(kMemTempAlloc);
    transfer.Transfer(stored, "m_Component", kTransferMetaHierarchyLink);
    m_Components.clear();
    for (const std::pair<int32_t, ImmediatePtr<Component>>& entry : stored)
        if (Component* component = entry.second.Get())
        {
            ComponentPair pair;
            pair.typeIndex = static_cast<int32_t>(component->GetRuntimeTypeIndex());
            pair.component = component;
            m_Components.push_back(pair);
        }
}
