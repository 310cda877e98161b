#pragma once
// The intrusive list the physics records use: a node is in at most one list, unlinks itself in O(1), and a
// list keeps insertion order.
template<class T>
struct PhysicsListNode
{
    PhysicsListNode* previous = nullptr;
    PhysicsListNode* next = nullptr;
    T* owner = nullptr;

    PhysicsListNode() = default;
    explicit PhysicsListNode(T* o) : owner(o) {}
    PhysicsListNode(const PhysicsListNode&) = delete;
    PhysicsListNode& operator=(const PhysicsListNode&) = delete;
    ~PhysicsListNode() { Unlink(); }

    bool IsLinked() const { return next != nullptr; }
    void Unlink()
    {
        if (!next)
            return;
        previous->next = next;
        next->previous = previous;
        previous = next = nullptr;
    }
};

template<class T>
class PhysicsList
{
public:
    PhysicsList() { m_Head.previous = m_Head.next = &m_Head; }
    PhysicsList(const PhysicsList&) = delete;
    PhysicsList& operator=(const PhysicsList&) = delete;
    ~PhysicsList() { Clear(); }

    // Appends; a node already in a list leaves it first.
    void PushBack(PhysicsListNode<T>& node)
    {
        node.Unlink();
        node.previous = m_Head.previous;
        node.next = &m_Head;
        m_Head.previous->next = &node;
        m_Head.previous = &node;
    }
    bool Empty() const { return m_Head.next == &m_Head; }
    void Clear()
    {
        while (!Empty())
            m_Head.next->Unlink();
    }
    size_t Size() const
    {
        size_t n = 0;
        for (const PhysicsListNode<T>* i = m_Head.next; i != &m_Head; i = i->next)
            ++n;
        return n;
    }
    // Visits the owners in order; the visitor may unlink the node it is given.
    template<class F>
    void ForEach(F&& visit)
    {
        for (PhysicsListNode<T>* i = m_Head.next; i != &m_Head;)
        {
            PhysicsListNode<T>* next = i->next;
            visit(i->owner);
            i = next;
        }
    }

private:
    PhysicsListNode<T> m_Head;
};
