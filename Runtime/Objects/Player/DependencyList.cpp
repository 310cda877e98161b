#include "Runtime/Objects/Player/DependencyList.h"

#include <algorithm>

#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

DependencyList::~DependencyList() { DependencyListClear(*this); }

DependencyHandle::~DependencyHandle() { DependencyHandleClear(*this); }

void DependencyListLink(DependencyList& a, DependencyList& b)
{
    const int32_t inA = static_cast<int32_t>(a.links.size());
    // A list linked to itself takes both links, so its second lands one further on.
    const int32_t inB = static_cast<int32_t>(b.links.size()) + (&a == &b ? 1 : 0);
    a.links.push_back(DependencyLink{&b, inB});
    b.links.push_back(DependencyLink{&a, inA});
}

void DependencyListRemoveLink(DependencyList& list, int32_t index)
{
    const int32_t last = static_cast<int32_t>(list.links.size()) - 1;
    if (index < 0 || index > last)
        return;
    if (index != last)
    {
        DependencyLink moved = list.links[static_cast<size_t>(last)];
        list.links[static_cast<size_t>(index)] = moved;
        if (moved.IsHandle())
            moved.OtherHandle()->index = index;
        else
            moved.OtherList()->links[static_cast<size_t>(moved.backIndex)].backIndex = index;
    }
    list.links.pop_back();
}

void DependencyListClear(DependencyList& list)
{
    // A peer's removal may move one of its links that points back here; it then rewrites our back index,
    // which is why the back index is read at each step, not cached.
    for (size_t i = 0; i < list.links.size(); ++i)
    {
        const DependencyLink link = list.links[i];
        if (link.IsHandle())
        {
            link.OtherHandle()->target = nullptr;
            link.OtherHandle()->index = -1;
        }
        else if (link.OtherList() != &list)
        {
            DependencyListRemoveLink(*link.OtherList(), link.backIndex);
        }
    }
    dynamic_array<DependencyLink> empty(list.links.get_label());
    list.links.swap(empty);
}

void DependencyListReserve(DependencyList& list, size_t count) { list.links.reserve(count); }

void DependencyListSendMessage(DependencyList& list, const MessageIdentifier& message, MessageData& data, DependencyLinkSender send)
{
    // Positions count from 1; after each send the position is bounded by the current count, so links a
    // receiver removed are not visited and none is visited twice.
    size_t position = list.links.size();
    while (position > 0)
    {
        send(list.links[position - 1], message, data);
        position = std::min(list.links.size(), position - 1);
    }
}

void DependencyLinkSendMessage(const DependencyLink& link, const MessageIdentifier& message, MessageData& data)
{
    // The owner alone receives it, never the rest of its game object: a dependent that is not a component
    // has no handler row to answer it.
    Object* owner = link.IsHandle() ? link.OtherHandle()->owner : link.OtherList()->owner;
    if (Component* component = dynamic_object_cast<Component>(owner))
        SendMessageToComponent(component, message, data);
}

void DependencyHandleSetTarget(DependencyHandle& handle, DependencyList& list)
{
    DependencyHandleClear(handle);
    handle.target = &list;
    handle.index = static_cast<int32_t>(list.links.size());
    list.links.push_back(DependencyLink{&handle, -1});
}

void DependencyHandleClear(DependencyHandle& handle)
{
    if (handle.target == nullptr)
        return;
    DependencyListRemoveLink(*handle.target, handle.index);
    handle.target = nullptr;
    handle.index = -1;
}
