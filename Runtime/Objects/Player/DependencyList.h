#pragma once
// Two-way links between an object and the objects that depend on it. Every link exists on both sides
// with each side knowing the position of the other, so either side unlinks in constant time (swap with
// the last link, one back-index fix-up). A dependent that needs only one target embeds a
// DependencyHandle instead of a whole list.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

class Object;
struct MessageIdentifier;
struct MessageData;
struct DependencyList;
struct DependencyHandle;

struct DependencyLink
{
    // A DependencyList, or a DependencyHandle when backIndex is -1.
    void* other;
    int32_t backIndex;

    DependencyList* OtherList() const { return static_cast<DependencyList*>(other); }
    DependencyHandle* OtherHandle() const { return static_cast<DependencyHandle*>(other); }
    bool IsHandle() const { return backIndex == -1; }
};

struct DependencyList
{
    Object* owner;
    dynamic_array<DependencyLink> links;

    DependencyList(Object* listOwner, MemoryLabel label) : owner(listOwner), links(label) {}
    // Clears, so that no peer keeps a link to a list that is gone.
    ~DependencyList();
    DependencyList(const DependencyList&) = delete;
    DependencyList& operator=(const DependencyList&) = delete;
};

struct DependencyHandle
{
    Object* owner;
    DependencyList* target = nullptr;
    int32_t index = -1;

    explicit DependencyHandle(Object* handleOwner) : owner(handleOwner) {}
    ~DependencyHandle();
    DependencyHandle(const DependencyHandle&) = delete;
    DependencyHandle& operator=(const DependencyHandle&) = delete;
};

void DependencyListLink(DependencyList& a, DependencyList& b);
void DependencyListRemoveLink(DependencyList& list, int32_t index);
void DependencyListClear(DependencyList& list);
void DependencyListReserve(DependencyList& list, size_t count);
// One send: to the owner of the link's peer.
void DependencyLinkSendMessage(const DependencyLink& link, const MessageIdentifier& message, MessageData& data);
typedef void (*DependencyLinkSender)(const DependencyLink& link, const MessageIdentifier& message, MessageData& data);
// Sends to the peers, last link first; a receiver may unlink itself (or others) meanwhile. A list whose
// peers include receivers that are no engine objects passes a sender of its own for them.
void DependencyListSendMessage(DependencyList& list, const MessageIdentifier& message, MessageData& data,
    DependencyLinkSender send = &DependencyLinkSendMessage);

void DependencyHandleSetTarget(DependencyHandle& handle, DependencyList& list);
void DependencyHandleClear(DependencyHandle& handle);
