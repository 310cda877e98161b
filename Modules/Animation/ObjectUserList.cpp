#include "Modules/Animation/ObjectUserList.h"

#include "Runtime/Objects/GameObjects/Component.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

void ObjectUserList::AddUser(ObjectUserList& other)
{
    if (&other == this)
        return;
    const uint32_t mine = static_cast<uint32_t>(m_Entries.size());
    const uint32_t theirs = static_cast<uint32_t>(other.m_Entries.size());
    m_Entries.push_back(Entry{&other, theirs});
    other.m_Entries.push_back(Entry{this, mine});
}

void ObjectUserList::RemoveAt(uint32_t index)
{
    // Swap-remove: the moved entry's peer learns its new index.
    const uint32_t last = static_cast<uint32_t>(m_Entries.size()) - 1;
    if (index != last)
    {
        m_Entries[index] = m_Entries[last];
        Entry& moved = m_Entries[index];
        moved.peer->m_Entries[moved.peerIndex].peerIndex = index;
    }
    m_Entries.pop_back();
}

void ObjectUserList::Clear()
{
    while (!m_Entries.empty())
    {
        const uint32_t index = static_cast<uint32_t>(m_Entries.size()) - 1;
        const Entry entry = m_Entries[index];
        m_Entries.pop_back();
        entry.peer->RemoveAt(entry.peerIndex);
    }
    dynamic_array<Entry> empty(kMemDynamicArray);
    m_Entries.swap(empty);
}

bool ObjectUserList::IsLinkedTo(const ObjectUserList& other) const
{
    for (const Entry& entry : m_Entries)
        if (entry.peer == &other)
            return true;
    return false;
}

void ObjectUserList::SendMessage(const MessageIdentifier& message)
{
    for (size_t i = m_Entries.size(); i-- > 0;)
    {
        if (i >= m_Entries.size())
            continue;
        ObjectUserList& receiver = *m_Entries[i].peer;
        if (receiver.m_Handler)
        {
            receiver.m_Handler(receiver, message);
        }
        else if (Component* component = dynamic_object_cast<Component>(receiver.m_Owner))
        {
            MessageData data;
            SendMessageToComponent(component, message, data);
        }
    }
}
