#pragma once
// Mutual links between an asset and what depends on it: each side keeps an entry naming the peer list and
// the index of the matching entry there, so either side unlinks both in constant time. Messages go to the
// owners of the linked lists.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class Object;
struct MessageIdentifier;
class ObjectUserList;

// How a list's owner takes a message; the default sends it to a component owner through the message handler.
typedef void (*ObjectUserMessageHandler)(ObjectUserList& receiver, const MessageIdentifier& message);

class ObjectUserList
{
public:
    struct Entry
    {
        ObjectUserList* peer;
        uint32_t peerIndex;
    };

    explicit ObjectUserList(Object* owner, ObjectUserMessageHandler handler = nullptr, void* context = nullptr)
        : m_Owner(owner), m_Handler(handler), m_Context(context) {}
    ~ObjectUserList() { Clear(); }
    ObjectUserList(const ObjectUserList&) = delete;
    ObjectUserList& operator=(const ObjectUserList&) = delete;

    // Links the two lists to each other.
    void AddUser(ObjectUserList& other);
    // Unlinks every entry from its peer and frees the storage.
    void Clear();
    void Reserve(size_t count) { m_Entries.reserve(count); }
    // To the owner of every linked list, from the last entry to the first; entries removed meanwhile are
    // skipped.
    void SendMessage(const MessageIdentifier& message);

    size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    size_t capacity() const { return m_Entries.capacity(); }
    const Entry& operator[](size_t i) const { return m_Entries[i]; }
    Object* GetOwner() const { return m_Owner; }
    void* GetContext() const { return m_Context; }
    bool IsLinkedTo(const ObjectUserList& other) const;

private:
    void RemoveAt(uint32_t index);

    Object* m_Owner;
    ObjectUserMessageHandler m_Handler;
    void* m_Context;
    dynamic_array<Entry> m_Entries{kMemDynamicArray};
};
