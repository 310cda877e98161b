#pragma once
// Mutual links between an asset and what depends on it, on the object model's dependency lists: either
// side unlinks both in constant time. Messages go to the owners of the linked lists.
#include <cstdint>

#include "Runtime/Objects/Player/DependencyList.h"

class Object;
struct MessageIdentifier;
class ObjectUserList;

// How a list's owner takes a message; the default sends it to a component owner through the message handler.
typedef void (*ObjectUserMessageHandler)(ObjectUserList& receiver, const MessageIdentifier& message);

// Every peer of a user list is a user list. One whose receiver is no engine object (a playable) names a
// handler of its own.
class ObjectUserList : private DependencyList
{
public:
    explicit ObjectUserList(Object* owner, ObjectUserMessageHandler handler = nullptr, void* context = nullptr)
        : DependencyList(owner, kMemDynamicArray), m_Handler(handler), m_Context(context) {}
    ObjectUserList(const ObjectUserList&) = delete;
    ObjectUserList& operator=(const ObjectUserList&) = delete;

    // Links the two lists to each other.
    void AddUser(ObjectUserList& other);
    // Unlinks every entry from its peer and frees the storage.
    void Clear() { DependencyListClear(*this); }
    void Reserve(size_t count) { DependencyListReserve(*this, count); }
    // To the owner of every linked list, from the last entry to the first; entries removed meanwhile are
    // skipped.
    void SendMessage(const MessageIdentifier& message);

    size_t size() const { return links.size(); }
    bool empty() const { return links.empty(); }
    size_t capacity() const { return links.capacity(); }
    Object* GetOwner() const { return owner; }
    void* GetContext() const { return m_Context; }
    bool IsLinkedTo(const ObjectUserList& other) const;

private:
    static void SendToUser(const DependencyLink& link, const MessageIdentifier& message, MessageData& data);

    ObjectUserMessageHandler m_Handler;
    void* m_Context;
};
