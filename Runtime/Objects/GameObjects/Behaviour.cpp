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

// Moves every node of `from`, in order, into `to` before `at` (the end of `to` when `at` is its head).
void SpliceAll(BehaviourListNode& from, BehaviourListNode& to, BehaviourListNode& at)
{
    if (Empty(from))
        return;
    for (BehaviourListNode* n = from.next; n != &from; n = n->next)
        n->list = &to;
    BehaviourListNode* first = from.next;
    BehaviourListNode* last = from.previous;
    first->previous = at.previous;
    at.previous->next = first;
    last->next = &at;
    at.previous = last;
    from.next = from.previous = &from;
}

// The passes in progress on this thread, innermost first. Each names the member it visits next, so a
// member leaving its list while it is that one moves the pass on to its successor.
struct PassCursor
{
    BehaviourListNode* next;
    BehaviourListNode* list;
    PassCursor* outer;
};
thread_local PassCursor* t_Passes = nullptr;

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
    for (PassCursor* pass = t_Passes; pass; pass = pass->outer)
        if (pass->next == this)
            pass->next = next;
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
    {
        // A list being walked takes its joiners after the members already visited, so that they wait for
        // the next pass and the members still to come follow them.
        BehaviourListNode* at = &entry.lists->active;
        for (PassCursor* pass = t_Passes; pass; pass = pass->outer)
            if (pass->list == &entry.lists->active)
            {
                at = pass->next;
                break;
            }
        SpliceAll(entry.lists->pending, entry.lists->active, *at);
    }
}

template<class Call>
void BaseBehaviourManager::CommonUpdate(Call call)
{
    IntegrateLists();
    // Walk by order value: an order created during the pass is reached when it sorts after the current.
    size_t index = 0;
    while (index < m_Lists.size())
    {
        const int32_t order = m_Lists[index].order;
        BehaviourListNode& active = m_Lists[index].lists->active;
        // The members are visited where they stand, up to an end marker: the cursor skips a member that
        // leaves before its turn, and members joining during the pass go in before the cursor. Order and
        // membership come out as if each member were moved from a detached list back before its call.
        struct Walk
        {
            BehaviourListNode end;
            PassCursor pass;
            explicit Walk(BehaviourListNode& list)
            {
                Append(list, end);
                pass = {list.next, &list, t_Passes};
                t_Passes = &pass;
            }
            ~Walk()
            {
                t_Passes = pass.outer;
                end.Unlink();
            }
        } walk(active);
        while (walk.pass.next != &walk.end)
        {
            BehaviourListNode* node = walk.pass.next;
            BehaviourListNode* next = node->next;
            walk.pass.next = next;
            // The members lie apart in memory: while this one runs, the next one's object and the node
            // after it come in (the next node itself came in during the previous call).
            __builtin_prefetch(next->owner);
            __builtin_prefetch(next->next);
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
