/*
 * Routes the engine's callbacks about connected peers to managed listeners. An incoming message is
 * copied into a managed array, its type id is parsed to a GUID, and it goes to the subscriptions
 * with that GUID; connects and disconnects raise events that carry the player id. The callbacks
 * reach their state through get_instance, which makes the shared object on first use, so they need
 * no earlier setup.
 */
#include "Managed/Engine/Core/PlayerConnection.h"

#include <cstdint>
#include <cstring>

#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/Debug.h"

namespace
{
const char kNamespace[] = "OrvixEngine.Networking.PlayerConnection";
const char kNoSubscription[] = "No subscription for connection messages of type ";
} // namespace

namespace OrvixEngine::Networking::PlayerConnection
{
MR_DESCRIBE(ConnectionMessage, kCoreModule, kNamespace)
{
    MR_FIELD(playerId);
    MR_FIELD(data);
    MR_CTOR();
}
MR_DESCRIBE(MessageReceivedEvent, kCoreModule, kNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}
MR_DESCRIBE(ConnectionChangedEvent, kCoreModule, kNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

void MessageSubscription::ctor()
{
    Super::ctor();
    subscriberCount = 0;
    // Made up front, so that dispatch can invoke it without a null check even when nobody listens
    // yet.
    messageCallback = mr::New<MessageReceivedEvent>();
}
MR_DESCRIBE(MessageSubscription, kCoreModule, kNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_messageTypeId, mr::kFieldPrivate);
    MR_FIELD(subscriberCount);
    MR_FIELD(messageCallback);
    MR_CTOR();
    MR_METHOD(get_MessageTypeId);
}

// The list and both events exist from construction on, and the engine callbacks below rely on
// that.
void ConnectionEvents::ctor()
{
    Super::ctor();
    messageTypeSubscribers = mr::New<System::Collections::Generic::List<MessageSubscription>>();
    connectionEvent = mr::New<ConnectionChangedEvent>();
    disconnectionEvent = mr::New<ConnectionChangedEvent>();
}

// Works in two passes, selecting first and invoking second, so a callback that changes
// messageTypeSubscribers disturbs neither the indexes nor the choice of who gets this message. The
// selected callbacks share one ConnectionMessage object, so a change one makes to it is seen by
// the next.
void ConnectionEvents::InvokeMessageIdSubscribers(System::Guid messageId, Ref<System::Array<uint8_t>> data, int32_t playerId)
{
    // A managed list, so the collector sees the selection: a callback may unsubscribe the ones after it.
    Ref<System::Collections::Generic::List<MessageSubscription>> selected = mr::New<System::Collections::Generic::List<MessageSubscription>>();
    for (int32_t i = 0; i < messageTypeSubscribers->get_Count(); ++i)
    {
        Ref<MessageSubscription> s = messageTypeSubscribers->get_Item(i);
        // The stored id is parsed on each call and compared as a GUID value, so differences in
        // letter case between two spellings of an id don't matter.
        if (s->get_MessageTypeId() == messageId)
            selected->Add(s);
    }
    if (selected->get_Count() == 0)
    {
        Debug::LogError(String::Concat(mr::Str(kNoSubscription), messageId.ToString()));
        return;
    }
    Ref<ConnectionMessage> message = mr::New<ConnectionMessage>();
    message->playerId = playerId;
    message->data = data;
    for (int32_t i = 0; i < selected->get_Count(); ++i)
        selected->get_Item(i)->messageCallback->Invoke(message);
}
MR_DESCRIBE(ConnectionEvents, kCoreModule, kNamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(messageTypeSubscribers);
    MR_FIELD(connectionEvent);
    MR_FIELD(disconnectionEvent);
    MR_CTOR();
    MR_METHOD(InvokeMessageIdSubscribers);
}

void PlayerConnection::ctor()
{
    // The fields are filled before the base constructor runs, so anything it reaches on this
    // object finds them set.
    m_PlayerEditorConnectionEvents = mr::New<ConnectionEvents>();
    m_connectedPlayers = mr::New<System::Collections::Generic::List<int32_t>>();
    Super::ctor();
}

Ref<PlayerConnection> PlayerConnection::get_instance()
{
    MR_STATICS();
    if (Object::op_Equality(s_Instance, nullptr))
    {
        s_Instance = ScriptableObject::CreateInstanceOf<PlayerConnection>();
        s_Instance->set_hideFlags(HideFlags::HideAndDontSave);
    }
    return s_Instance;
}

void PlayerConnection::MessageCallbackInternal(void* data, uint64_t size, uint64_t playerId, Ref<String> messageId)
{
    // Stays null when size is 0, which is how an empty message reaches listeners; data is not read
    // in that case.
    Ref<System::Array<uint8_t>> payload;
    if (size > 0)
    {
        // Array lengths are int32 while size is an unsigned 64-bit count. From 2^63 up it would
        // not fit a signed 64-bit value and raises an overflow; from 2147483648 to just below 2^63
        // it raises out of memory. The casts to int32 below therefore never truncate.
        if (size >= (uint64_t{1} << 63))
            mr::Throw<System::OverflowException>("Arithmetic operation resulted in an overflow.");
        if (size > static_cast<uint64_t>(INT32_MAX))
            mr::Throw<System::OutOfMemoryException>();
        payload = mr::NewArray<uint8_t>(static_cast<int32_t>(size));
        // Listeners get their own copy, so they don't depend on the engine's buffer once this call
        // has returned.
        memcpy(payload->Data(), data, static_cast<size_t>(size));
    }
    // A malformed id raises here, before any subscriber is called.
    const System::Guid type = System::Guid::Parse(messageId);
    get_instance()->m_PlayerEditorConnectionEvents->InvokeMessageIdSubscribers(type, payload, static_cast<int32_t>(playerId));
}

void PlayerConnection::ConnectedCallbackInternal(int32_t playerId)
{
    Ref<PlayerConnection> connection = get_instance();
    // Added before the event is raised, so a listener that reads m_connectedPlayers already finds
    // the new id.
    connection->m_connectedPlayers->Add(playerId);
    connection->m_PlayerEditorConnectionEvents->connectionEvent->Invoke(playerId);
}

void PlayerConnection::DisconnectedCallback(int32_t playerId)
{
    get_instance()->m_PlayerEditorConnectionEvents->disconnectionEvent->Invoke(playerId);
}

MR_DESCRIBE(PlayerConnection, kCoreModule, kNamespace)
{
    MR_FIELD(m_PlayerEditorConnectionEvents, mr::kFieldAssembly);
    MR_FIELD(m_connectedPlayers, mr::kFieldAssembly);
    MR_STATIC_FIELD(s_Instance, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR();
    MR_METHOD(get_instance);
    MR_METHOD(MessageCallbackInternal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(ConnectedCallbackInternal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(DisconnectedCallback, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine::Networking::PlayerConnection
