#include "Modules/Animation/ObjectUserList.h"

#include <algorithm>

#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

void ObjectUserList::AddUser(ObjectUserList& other)
{
    if (&other != this)
        DependencyListLink(*this, other);
}

bool ObjectUserList::IsLinkedTo(const ObjectUserList& other) const
{
    const DependencyList* peer = &other;
    for (const DependencyLink& link : links)
        if (link.other == peer)
            return true;
    return false;
}

void ObjectUserList::SendMessage(const MessageIdentifier& message)
{
    size_t position = links.size();
    while (position > 0)
    {
        const DependencyLink& link = links[position - 1];
        ObjectUserList& receiver = *static_cast<ObjectUserList*>(link.OtherList());
        MessageData data;
        if (receiver.m_Handler)
            receiver.m_Handler(receiver, message);
        else
            DependencyLinkSendMessage(link, message, data);
        position = std::min(links.size(), position - 1);
    }
}
