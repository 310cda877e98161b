/*
 * Links user lists in pairs and delivers a message to each peer, through the handler of the
 * receiving list if it has one and otherwise through the object model's own sending.
 */
#include "Modules/Animation/ObjectUserList.h"

#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

void ObjectUserList::AddUser(ObjectUserList& other)
{
    if (&other != this)
        DependencyListLink(*this, other);
}

bool ObjectUserList::IsLinkedTo(const ObjectUserList& other) const
{
    const DependencyList* peer = &other;
    // Walks the links of this side only, which is enough because links are mutual.
    for (const DependencyLink& link : links)
        if (link.other == peer)
            return true;
    return false;
}

void ObjectUserList::SendMessage(const MessageIdentifier& message)
{
    MessageData data;
    DependencyListSendMessage(*this, message, data, &SendToUser);
}

void ObjectUserList::SendToUser(const DependencyLink& link, const MessageIdentifier& message, MessageData& data)
{
    ObjectUserList& receiver = *static_cast<ObjectUserList*>(link.OtherList());
    if (receiver.m_Handler)
        receiver.m_Handler(receiver, message);
    else
        DependencyLinkSendMessage(link, message, data);
}
