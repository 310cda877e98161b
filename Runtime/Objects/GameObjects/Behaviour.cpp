#include "Runtime/Objects/GameObjects/Behaviour.h"

#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
BaseBehaviourManager* s_Managers[4] = {};

void InitHead(BehaviourListNode& head)
{
    head.next = head.previous = &head;
    head.list = &head;
}
bool Empty(const BehaviourListNode& head) { return head.next == &head; }

void Append(BehaviourListNode& head, BehaviourListNode& node)
{
    node.Unlink();
    node.previous = head.previous;
    node.next = &head;
    head.previous->next = &node;
    head.previous = &node;
    node.list = &head;
}

// Moves every node of `from`, in order, onto the end of `to`.
void SpliceAll(BehaviourListNode& from, BehaviourListNode& to, bool retag)
{
    if (Empty(from))
        return;
    if (retag)
        for (BehaviourListNode* n = from.next; n != &from; n = n->next)
            n->list = &to;
    BehaviourListNode* first = from.next;
    BehaviourListNode* last = from.previous;
    first->previous = to.previous;
    to.previous->next = first;
    last->next = &to;
    to.previous = last;
    from.next = from.previous = &from;
}

bool IsActiveInHierarchy(const Component& component)
{
    GameObject* go = component.GetGameObjectPtr();
    return go && go->IsActive();
}
} // namespace

void BehaviourListNode::Unlink()
{
    if (next == nullptr)
        return;
    next->previous = previous;
    previous->next = next;
    next = previous = nullptr;
    list = nullptr;
}

Behaviour::Behaviour(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode), m_Enabled(1), m_AddedToManager(0) {}
Behaviour::~Behaviour() {}

void Behaviour::UpdateEnabledState(bool active)
{
    if (active)
    {
        if (m_Enabled == m_AddedToManager)
            return;
        if (m_Enabled)
        {
            m_AddedToManager = 1;
            AddToManager();
        }
        else
        {
            m_AddedToManager = 0;
            RemoveFromManager();
        }
        return;
    }
    if (m_AddedToManager)
    {
        m_AddedToManager = 0;
        RemoveFromManager();
    }
}

void Behaviour::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateEnabledState(IsActiveInHierarchy(*this));
}

void Behaviour::SetEnabled(bool enabled)
{
    const uint8_t value = enabled ? 1 : 0;
    if (value == m_Enabled)
        return;
    m_Enabled = value;
    UpdateEnabledState(IsActiveInHierarchy(*this));
}

void Behaviour::Deactivate(int32_t)
{
    if (m_AddedToManager)
    {
        m_AddedToManager = 0;
        RemoveFromManager();
    }
}

void Behaviour::ClassInitialize()
{
    s_Managers[0] = OrvixNew<BehaviourManager>(kMemBaseObject);
    s_Managers[1] = OrvixNew<FixedBehaviourManager>(kMemBaseObject);
    s_Managers[2] = OrvixNew<LateBehaviourManager>(kMemBaseObject);
    s_Managers[3] = OrvixNew<UpdateManager>(kMemBaseObject);
}

void Behaviour::ClassCleanup()
{
    for (BaseBehaviourManager*& manager : s_Managers)
    {
        OrvixDelete(manager, kMemBaseObject);
        manager = nullptr;
    }
}

BaseBehaviourManager& GetBehaviourManager() { return *s_Managers[0]; }
BaseBehaviourManager& GetFixedBehaviourManager() { return *s_Managers[1]; }
BaseBehaviourManager& GetLateBehaviourManager() { return *s_Managers[2]; }
BaseBehaviourManager& GetUpdateManager() { return *s_Managers[3]; }

struct BaseBehaviourManager::Lists
{
    BehaviourListNode active;
    BehaviourListNode pending;
};

BaseBehaviourManager::BaseBehaviourManager() : m_Lists(kMemBaseObject) {}

BaseBehaviourManager::~BaseBehaviourManager()
{
    for (Entry& entry : m_Lists)
    {
        // Members outlive the manager only at shutdown; leave their nodes unlinked.
        for (BehaviourListNode* head : {&entry.lists->active, &entry.lists->pending})
            while (!Empty(*head))
                head->next->Unlink();
        OrvixDelete(entry.lists, kMemBaseObject);
    }
}

BaseBehaviourManager::Lists* BaseBehaviourManager::FindOrCreate(int32_t order)
{
    size_t low = 0, high = m_Lists.size();
    while (low < high)
    {
        const size_t mid = (low + high) / 2;
        if (m_Lists[mid].order < order)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < m_Lists.size() && m_Lists[low].order == order)
        return m_Lists[low].lists;
    Lists* lists = OrvixNew<Lists>(kMemBaseObject);
    InitHead(lists->active);
    InitHead(lists->pending);
    m_Lists.insert(m_Lists.begin() + low, Entry{order, lists});
    return lists;
}

void BaseBehaviourManager::AddBehaviour(BehaviourListNode& node, int32_t executionOrder)
{
    Lists* lists = FindOrCreate(executionOrder);
    if (node.list == &lists->pending)
        return;
    Append(lists->pending, node);
}

void BaseBehaviourManager::IntegrateLists()
{
    for (Entry& entry : m_Lists)
        SpliceAll(entry.lists->pending, entry.lists->active, true);
}

void BaseBehaviourManager::CommonUpdate(void (*call)(Behaviour& behaviour))
{
    IntegrateLists();
    // Walk by order value: an order created during the pass is reached when it sorts after the current.
    size_t index = 0;
    while (index < m_Lists.size())
    {
        const int32_t order = m_Lists[index].order;
        Lists* lists = m_Lists[index].lists;
        BehaviourListNode temporary;
        InitHead(temporary);
        SpliceAll(lists->active, temporary, false);
        while (!Empty(temporary))
        {
            BehaviourListNode* node = temporary.next;
            Append(lists->active, *node);
            call(*node->owner);
        }
        // Find the next order value after this one (the array may have grown meanwhile).
        index = 0;
        while (index < m_Lists.size() && m_Lists[index].order <= order)
            ++index;
    }
}

void BehaviourManager::Update() { CommonUpdate([](Behaviour& b) { b.Update(); }); }
void FixedBehaviourManager::Update() { CommonUpdate([](Behaviour& b) { b.FixedUpdate(); }); }
void LateBehaviourManager::Update() { CommonUpdate([](Behaviour& b) { b.LateUpdate(); }); }
void UpdateManager::Update() { CommonUpdate([](Behaviour& b) { b.Update(); }); }

// Frees nothing shared (members leave the manager lists in RemoveFromManager on the main thread).
ORVIX_IMPLEMENT_CLASS_WITH(Behaviour, &Behaviour::ClassInitialize, nullptr, &Behaviour::ClassCleanup, true)
