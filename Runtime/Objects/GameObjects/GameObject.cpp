/*
 * Keeps a game object's component array, its cached activity and its place in one of two circular
 * lists of active objects. Switching an object on or off sets its own flag, then walks its subtree
 * through the installed hierarchy callbacks: components going inactive are told during the walk,
 * those going active are queued and woken after it. The lists are shared state that exists between
 * class initialisation and clean-up. The array also feeds a combined message mask, rebuilt when a
 * component is attached or removed and after loading.
 */
#include "Runtime/Objects/GameObjects/GameObject.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

namespace
{
// While null, every game object counts as having no parent and no children.
const GameObjectHierarchyOps* s_HierarchyOps = nullptr;
// Allocated by the class initialiser, freed by its clean-up; until then both read as the unlinked node.
GameObjectListNode* s_ActiveTagged = nullptr;
GameObjectListNode* s_ActiveUntagged = nullptr;
GameObjectListNode s_NoList;
// Lies outside the 0 and 1 that ComputeIsActive stores, so "not computed yet" can't be mistaken
// for a result.
const uint8_t kActiveUnknown = 255;

// An empty list is a sentinel pointing at itself, so linking and unlinking need no test for the
// ends. The null owner tells the sentinel from a game object's node.
void InitSentinel(GameObjectListNode& sentinel)
{
    sentinel.next = &sentinel;
    sentinel.previous = &sentinel;
    sentinel.owner = nullptr;
}

// Unlinks the nodes one at a time so that each ends with null links. A game object that outlives
// the list can then call Unlink() without writing to the freed sentinel.
void EmptySentinel(GameObjectListNode& sentinel)
{
    if (sentinel.next == nullptr)
        return;
    while (sentinel.next != &sentinel)
        sentinel.next->Unlink();
    sentinel.next = sentinel.previous = nullptr;
}

GameObject* ParentOf(GameObject* gameObject) { return s_HierarchyOps ? s_HierarchyOps->parentGameObject(gameObject) : nullptr; }
} // namespace

void SetGameObjectHierarchyOps(const GameObjectHierarchyOps* ops) { s_HierarchyOps = ops; }

// A null next marks a node as unlinked, which makes a second call harmless.
void GameObjectListNode::Unlink()
{
    if (next == nullptr)
        return;
    next->previous = previous;
    previous->next = next;
    next = previous = nullptr;
}

// Also moves a node that is already in a list. The target must be linked and must not be this
// node, since the Unlink() below would clear the links that are read next.
void GameObjectListNode::InsertAfter(GameObjectListNode& where)
{
    Unlink();
    next = where.next;
    previous = &where;
    where.next->previous = this;
    where.next = this;
}

GameObject::GameObject(MemoryLabel label, ObjectCreationMode mode)
    : EditorExtension(label, mode)
    , m_Components(label)
    , m_CullSceneMask(kDefaultCullSceneMask)
    , m_Layer(0)
    , m_Tag(0)
    , m_IsActive(false)
    , m_IsActiveCached(kActiveUnknown)
    , m_ActivationState(kGameObjectIdle)
    , m_SupportedMessages(0)
{
    m_ActiveListNode.owner = this;
}

GameObject::~GameObject() {}

// The list node is part of the object, so it has to leave the list before the object's memory
// goes.
void GameObject::ReleaseBeforeDestroy() { m_ActiveListNode.Unlink(); }

void GameObject::ClassInitialize()
{
    for (GameObjectListNode** list : {&s_ActiveTagged, &s_ActiveUntagged})
    {
        if (*list == nullptr)
            *list = OrvixNew<GameObjectListNode>(kMemBaseObject);
        // Resets the links even when the sentinel already existed, so this must run while the
        // lists are empty.
        InitSentinel(**list);
    }
}

void GameObject::ClassCleanup()
{
    for (GameObjectListNode** list : {&s_ActiveTagged, &s_ActiveUntagged})
    {
        if (*list == nullptr)
            continue;
        EmptySentinel(**list);
        OrvixDelete(*list, kMemBaseObject);
        *list = nullptr;
    }
}

GameObjectListNode& GameObject::GetActiveTaggedList() { return s_ActiveTagged ? *s_ActiveTagged : s_NoList; }
GameObjectListNode& GameObject::GetActiveUntaggedList() { return s_ActiveUntagged ? *s_ActiveUntagged : s_NoList; }

// Leaves the name, the components and the active flag as they are.
void GameObject::Reset()
{
    Super::Reset();
    m_Layer = 0;
    m_Tag = 0;
    m_CullSceneMask = kDefaultCullSceneMask;
}

void GameObject::SetName(const char* name) { m_Name.Assign(name, GetMemoryLabel()); }

void GameObject::SetHideFlags(uint32_t hideFlags)
{
    Super::SetHideFlags(hideFlags);
    for (ComponentPair& pair : m_Components)
        if (pair.component.Get())
            pair.component->SetHideFlags(hideFlags);
}

// Gives -1 when nothing matches. A null argument matches the first entry whose component doesn't
// resolve.
int32_t GameObject::GetComponentIndex(const Component* component) const
{
    for (size_t i = 0; i < m_Components.size(); ++i)
        if (m_Components[i].component.Get() == component)
            return static_cast<int32_t>(i);
    return -1;
}

// Compares the type index kept in the pair, so a component is resolved only once its type matches.
// The first match in array order wins, and the result is null if that entry's component doesn't
// resolve.
Component* GameObject::QueryComponentByType(const Type* type) const
{
    for (const ComponentPair& pair : m_Components)
        if (IsDerivedFromTypeIndex(static_cast<uint32_t>(pair.typeIndex), type))
            return pair.component.Get();
    return nullptr;
}

Component* GameObject::QueryComponentExactType(const Type* type) const
{
    for (const ComponentPair& pair : m_Components)
        if (static_cast<uint32_t>(pair.typeIndex) == type->runtimeTypeIndex)
            return pair.component.Get();
    return nullptr;
}

namespace
{
ComponentPair MakePair(Component* component)
{
    ComponentPair pair;
    pair.typeIndex = static_cast<int32_t>(component->GetRuntimeTypeIndex());
    pair.component = component;
    return pair;
}
} // namespace

void GameObject::AddComponentInternal(Component* component)
{
    m_Components.push_back(MakePair(component));
    AttachComponent(component);
}

// Shifts every existing entry up by one, so indices taken earlier are out of date.
void GameObject::AddComponentAtFront(Component* component)
{
    m_Components.insert(m_Components.begin(), MakePair(component));
    AttachComponent(component);
}

// Skips the hide flags, the message mask and the wake-up that AttachComponent handles. The mask
// catches up at the next UpdateSupportedMessages(), for instance from AwakeFromLoad.
void GameObject::AddComponentNoAwake(Component* component)
{
    m_Components.push_back(MakePair(component));
    component->SetGameObjectInternal(this);
}

// The wake-up comes last, so the component already has its owner, hide flags and an up-to-date
// message mask when it runs.
void GameObject::AttachComponent(Component* component)
{
    component->SetGameObjectInternal(this);
    component->SetHideFlags(GetHideFlags());
    UpdateSupportedMessages();
    component->AwakeFromLoad(IsActive() ? kActivateAwakeFromLoad : kDefaultAwakeFromLoad);
}

void GameObject::RemoveComponentAtIndex(size_t index)
{
    if (index >= m_Components.size())
        return;
    // Resolved before the erase, which destroys the pair. The component itself is detached, not
    // destroyed.
    Component* component = m_Components[index].component.Get();
    m_Components.erase(m_Components.begin() + index);
    if (component)
    {
        component->SetGameObjectInternal(nullptr);
        MessageData data;
        data.parameterClass = TypeOf(Component);
        data.payload = reinterpret_cast<intptr_t>(component);
        GameObjectSendMessage(this, kDidRemoveComponent, data);
    }
    UpdateSupportedMessages();
}

// The mask is the OR of the components' masks: 0x1 and 0x4 give 0x5, and removing the second gives
// 0x1 and notifies those left. During destruction it drops to 0 and nobody is notified.
void GameObject::UpdateSupportedMessages()
{
    uint32_t old = m_SupportedMessages;
    m_SupportedMessages = 0;
    if (m_ActivationState == kGameObjectBeingDestroyed)
        return;
    for (const ComponentPair& pair : m_Components)
        if (pair.component.Get())
            m_SupportedMessages |= pair.component->GetSupportedMessages();
    if (m_SupportedMessages != old)
        for (size_t i = 0; i < m_Components.size(); ++i)
            if (Component* c = m_Components[i].component.Get())
                c->SupportedMessagesDidChange(m_SupportedMessages);
}

// Active means the own flag is set, the object isn't persistent and the parent, if there is one,
// is active. With the own flag on under an inactive parent, the cache first gets 1 and then 0.
// With the flag off the parent isn't asked.
bool GameObject::ComputeIsActive() const
{
    bool result = m_IsActive && !IsPersistent();
    m_IsActiveCached = result ? 1 : 0;
    GameObject* parent = ParentOf(const_cast<GameObject*>(this));
    if (parent == nullptr || !result)
        return result;
    result = parent->IsActive();
    m_IsActiveCached = result ? 1 : 0;
    return result;
}

// Unlinks first, so an object that is no longer active simply drops out. Before class
// initialisation there is no list to join.
void GameObject::UpdateActiveList()
{
    m_ActiveListNode.Unlink();
    if (!IsActive() || s_ActiveTagged == nullptr)
        return;
    m_ActiveListNode.InsertAfter(m_Tag != 0 ? *s_ActiveTagged : *s_ActiveUntagged);
}

void GameObject::ActivateAwakeRecursivelyInternal(int32_t deactivationMode, AwakeQueue& awakeQueue)
{
    // Any of the low four bits marks a walk in progress; a nested call on the same object is
    // refused.
    if ((m_ActivationState & 0xF) != 0)
    {
        ReportLogMessage("GameObject is already being activated or deactivated.", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    bool now;
    bool changed;
    // With no earlier result to compare against, the object counts as changed and its components
    // are handled.
    if (m_IsActiveCached == kActiveUnknown)
    {
        now = IsActive();
        changed = true;
    }
    else
    {
        // Clearing the cache forces a fresh result. The parent refreshed its own before
        // descending, so the child sees the new state. A child switched off by itself goes from 0
        // to 0: unchanged, its components are left alone, yet its children are still visited.
        uint8_t old = m_IsActiveCached;
        m_IsActiveCached = kActiveUnknown;
        now = IsActive();
        changed = (old != 0) != now;
    }
    int32_t previousState = m_ActivationState;
    m_ActivationState = now ? kGameObjectActivatingChildren : kGameObjectDeactivatingChildren;

    if (s_HierarchyOps)
        for (size_t i = 0; i < s_HierarchyOps->childCount(this); ++i)
            if (GameObject* child = s_HierarchyOps->childGameObject(this, i))
                child->ActivateAwakeRecursivelyInternal(deactivationMode, awakeQueue);

    if (changed)
    {
        m_ActivationState = now ? kGameObjectActivatingComponents : kGameObjectDeactivatingComponents;
        for (size_t i = 0; i < m_Components.size(); ++i)
        {
            Component* component = m_Components[i].component.Get();
            if (component == nullptr)
                continue;
            if (now)
            {
                component->SetGameObjectInternal(this);
                awakeQueue.Add(*component);
            }
            else
            {
                component->Deactivate(deactivationMode);
            }
        }
        if (now)
            UpdateActiveList();
        else
            m_ActiveListNode.Unlink();
    }
    // A game object being destroyed stays marked as such.
    m_ActivationState = previousState == kGameObjectBeingDestroyed ? kGameObjectBeingDestroyed : kGameObjectIdle;
}

void GameObject::ActivateAwakeRecursively(int32_t deactivationMode)
{
    // The queue wakes by class (transforms before the components that read them, behaviours by their
    // scripts' execution order), each entry through its identifier in case an earlier wake-up destroyed it.
    AwakeQueue queue(kMemTempAlloc);
    // Deactivation takes effect inside this walk; wake-ups wait until the whole subtree has its
    // new state.
    ActivateAwakeRecursivelyInternal(deactivationMode, queue);
    queue.CheckAndAwake(kActivateAwakeFromLoad, false);
    queue.Free();
}

void GameObject::Activate()
{
    if (IsActive())
        return;
    if (m_ActivationState == kGameObjectBeingDestroyed)
    {
        ReportLogMessage("GameObjects can not be made active when they are being destroyed.", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    // Set before the walk, which derives the new activity from it. Under an inactive parent the
    // flag is remembered, but the result stays inactive and no component wakes.
    m_IsActive = true;
    ActivateAwakeRecursively(0);
}

void GameObject::Deactivate(int32_t deactivationMode)
{
    if (IsActive())
    {
        m_IsActive = false;
        ActivateAwakeRecursively(deactivationMode);
        return;
    }
    // Already inactive, perhaps through its parent: clearing the flag keeps it off when the parent
    // becomes active again.
    m_IsActive = false;
}

void GameObject::SetActive(bool active)
{
    if (active)
        Activate();
    else
        Deactivate(0);
}

// Brings the subtree up to date when something other than its own flag, such as the parent, has
// changed. Objects whose activity was never computed are skipped, because the walk would treat
// them as changed.
void GameObject::ReevaluateActivation()
{
    if (m_IsActiveCached != kActiveUnknown)
        ActivateAwakeRecursively(0);
}

void GameObject::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (mode == kDidLoadThreaded)
        m_IsActiveCached = kActiveUnknown;
    UpdateSupportedMessages();
    UpdateActiveList();
}

void GameObject::SetLayer(uint32_t layer)
{
    // Layer 31 is accepted and 32 refused, leaving the old layer in place. A negative argument
    // converts to a large unsigned value and is refused too.
    if (layer > 31)
    {
        ReportLogMessage("A game object can only be in one layer. The layer needs to be in the range [0...31]", 0, __FILE__, __LINE__,
            kLogModeError, GetInstanceID());
        return;
    }
    m_Layer = layer;
    MessageData data;
    GameObjectSendMessage(this, kLayersChanged, data);
}

void GameObject::SetTag(uint16_t tag)
{
    m_Tag = tag;
    // Going from tag 0 to 5 moves an active object from the untagged to the tagged list. An
    // unlinked one picks its list when it is next linked.
    if (m_ActiveListNode.IsLinked())
        UpdateActiveList();
}

void GameObject::WillDestroyGameObject()
{
    // Marked before the components are told, so that an Activate() from one of them on this
    // inactive object is refused.
    m_ActivationState = kGameObjectBeingDestroyed;
    for (size_t i = 0; i < m_Components.size(); ++i)
        if (Component* component = m_Components[i].component.Get())
            component->WillDestroyComponent();
}

// Copies neither components nor list membership. The cache is dropped because the copied flag may
// differ from the one it was computed from.
void GameObject::CopyGameObjectSettings(const GameObject& source, GameObject& destination)
{
    destination.m_Layer = source.m_Layer;
    destination.m_Tag = source.m_Tag;
    destination.m_IsActive = source.m_IsActive;
    destination.m_Name = source.m_Name;
    destination.m_IsActiveCached = kActiveUnknown;
}

// The passes depend on their order: duplicates and unavailable components go first, because the
// later ones dereference every remaining entry.
void GameObject::CheckConsistency()
{
    Super::CheckConsistency();
    const int32_t context = GetInstanceID();

    // The same component listed twice keeps its first entry.
    for (size_t i = 0; i < m_Components.size(); ++i)
    {
        int32_t id = m_Components[i].component.GetInstanceID();
        // After an erase j stays put, since the next entry has moved into its place. For A, B, A
        // the entry at index 2 goes, leaving A, B.
        for (size_t j = i + 1; j < m_Components.size();)
        {
            if (m_Components[j].component.GetInstanceID() != id)
            {
                ++j;
                continue;
            }
            const Type* type = GetTypeRegistry()->GetRuntimeType(static_cast<uint32_t>(m_Components[i].typeIndex));
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, context,
                "Object %s (named '%s') has multiple entries of the same %s component. Removing it!", "GameObject", GetName(),
                type ? type->name : "Unknown");
            m_Components.erase(m_Components.begin() + j);
        }
    }

    for (size_t i = 0; i < m_Components.size();)
    {
        if (!IsObjectAvailable(m_Components[i].component.GetInstanceID()))
        {
            ReportLogMessage("Component could not be loaded when loading game object. Cleaning up!", 0, __FILE__, __LINE__, kLogModeError, context);
            m_Components.erase(m_Components.begin() + i);
            continue;
        }
        ++i;
    }

    // The type queries trust these stored indices, so they are rebuilt from the actual components.
    for (ComponentPair& pair : m_Components)
        pair.typeIndex = static_cast<int32_t>(pair.component->GetRuntimeTypeIndex());

    // A component without an owner is adopted; one owned by another game object is dropped from
    // this array and keeps its owner.
    for (size_t i = 0; i < m_Components.size();)
    {
        Component* component = m_Components[i].component.Get();
        GameObject* owner = component->GetGameObjectPtr();
        if (owner == this)
        {
            ++i;
            continue;
        }
        if (owner == nullptr)
        {
            component->SetGameObjectInternal(this);
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, context, "Component (%s) has a broken GameObject reference. Fixing!",
                component->GetClassName());
            ++i;
            continue;
        }
        component->SetHideFlags(61);
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, context, "Failed to load component (%s)! Removing it!", component->GetClassName());
        m_Components.erase(m_Components.begin() + i);
    }

    // Runs after the ownership pass, so transforms belonging to other game objects no longer
    // count.
    if (!EnsureSingleTransformFirst())
        ReportLogMessage(IsPersistent() ? "Prefab has multiple Transform components! Removing them automatically would not be safe."
                                        : "GameObject has multiple Transform components! Merged into single one.",
            0, __FILE__, __LINE__, kLogModeError, context);
}

// Frees only its name and its component array (it leaves the active list before): safe on the
// batch-deletion thread.
ORVIX_IMPLEMENT_CLASS_WITH(GameObject, &GameObject::ClassInitialize, nullptr, &GameObject::ClassCleanup, true)
