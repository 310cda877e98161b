#pragma once
// The player's end of the development connection: the connected peers, their connect and disconnect
// events, and message subscriptions by message-type GUID, which the engine's incoming messages reach.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/OrvixEvent.h"

namespace OrvixEngine::Networking::PlayerConnection
{
using mr::Ref;
using System::String;

class ConnectionMessage : public System::Object
{
    MR_CLASS(ConnectionMessage, System::Object)
    int32_t playerId;
    Ref<System::Array<uint8_t>> data; // null for an empty message
};

class MessageReceivedEvent : public Events::OrvixEvent<Ref<ConnectionMessage>>
{
    MR_CLASS(MessageReceivedEvent, Events::OrvixEvent<Ref<ConnectionMessage>>)
};

class ConnectionChangedEvent : public Events::OrvixEvent<int32_t>
{
    MR_CLASS(ConnectionChangedEvent, Events::OrvixEvent<int32_t>)
};

class MessageSubscription : public System::Object
{
    MR_CLASS(MessageSubscription, System::Object)
    Ref<String> m_messageTypeId;
    int32_t subscriberCount;
    Ref<MessageReceivedEvent> messageCallback;

    void ctor();
    System::Guid get_MessageTypeId() { return System::Guid::Parse(m_messageTypeId); }
};

class ConnectionEvents : public System::Object
{
    MR_CLASS(ConnectionEvents, System::Object)
    Ref<System::Collections::Generic::List<MessageSubscription>> messageTypeSubscribers;
    Ref<ConnectionChangedEvent> connectionEvent;
    Ref<ConnectionChangedEvent> disconnectionEvent;

    void ctor();
    // The engine's message, to every subscription of its type in list order.
    void InvokeMessageIdSubscribers(System::Guid messageId, Ref<System::Array<uint8_t>> data, int32_t playerId);
};

class PlayerConnection : public ScriptableObject
{
    MR_CLASS(PlayerConnection, ScriptableObject)
    Ref<ConnectionEvents> m_PlayerEditorConnectionEvents;
    Ref<System::Collections::Generic::List<int32_t>> m_connectedPlayers;
    static inline Ref<PlayerConnection> s_Instance;

    void ctor();
    // Made on first use, hidden (hide flags 61).
    static Ref<PlayerConnection> get_instance();

    // Called by the engine by name.
    static void MessageCallbackInternal(void* data, uint64_t size, uint64_t playerId, Ref<String> messageId);
    static void ConnectedCallbackInternal(int32_t playerId);
    static void DisconnectedCallback(int32_t playerId);
};
} // namespace OrvixEngine::Networking::PlayerConnection
