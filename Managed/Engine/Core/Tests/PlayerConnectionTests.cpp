// The player's end of the development connection: peers, and messages dispatched by their type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/ManagedRuntime/Heap.h"
#include "Managed/Engine/Core/PlayerConnection.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

namespace PlayerConnectionTests
{
using mr::Ref;
using namespace OrvixEngine::Networking::PlayerConnection;

// Shared by the tests and filled by the handlers that Subscribe makes; each test clears it before
// the dispatch it wants to check.
std::vector<std::string> s_Heard;
// Bare addresses that keep no message alive. They serve to compare identity and must not be
// followed once the dispatch is over.
std::vector<ConnectionMessage*> s_Messages;

// Adds a handler that records its name, the player and the payload, such as "first 7 ping", or
// "null" when the message has no data. The handler keeps the name pointer itself, so the text must
// outlive the subscription, as a string literal does. The subscription goes into the single shared
// connection, so a test that uses this must see that the list is cleared.
Ref<MessageSubscription> Subscribe(const char* guid, const char* name)
{
    Ref<MessageSubscription> s = mr::New<MessageSubscription>();
    s->m_messageTypeId = mr::Str(guid);
    s->messageCallback->AddListener(OrvixEngine::Events::OrvixAction<Ref<ConnectionMessage>>::Create([name](Ref<ConnectionMessage> m) {
        s_Heard.push_back(std::string(name) + " " + std::to_string(m->playerId) + " " +
            (m->data ? std::string(reinterpret_cast<const char*>(m->data->Data()), static_cast<size_t>(m->data->get_Length())) : "null"));
        s_Messages.push_back(m.Get());
    }));
    PlayerConnection::get_instance()->m_PlayerEditorConnectionEvents->messageTypeSubscribers->Add(s);
    return s;
}

TEST(PlayerConnection, MessagesReachTheSubscriptionsOfTheirTypeInOrder)
{
    s_Heard.clear();
    s_Messages.clear();
    Ref<PlayerConnection> connection = PlayerConnection::get_instance();
    ASSERT_TRUE(connection);
    EXPECT_EQ(PlayerConnection::get_instance().Get(), connection.Get()) << "one instance";
    const char kType[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    Subscribe(kType, "first");
    Subscribe("00000000-0000-0000-0000-000000000001", "other");
    // The same identifier as kType, in capitals and without hyphens. It must match as well,
    // because types are compared by value and not by their text.
    Subscribe("0F1E2D3C4B5A69788796A5B4C3D2E1F0", "second");

    const char payload[] = "ping";
    // The length 4 leaves out the terminating zero of "ping", and the handlers take the size from
    // the array. The 7 comes back as the message's playerId.
    PlayerConnection::MessageCallbackInternal(const_cast<char*>(payload), 4, 7, mr::Str(kType));
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"first 7 ping", "second 7 ping"}));
    ASSERT_EQ(s_Messages.size(), 2u);
    EXPECT_EQ(s_Messages[0], s_Messages[1]) << "one message object for every subscription";
    s_Heard.clear();
    // No bytes give the message a null data field, not an empty array.
    PlayerConnection::MessageCallbackInternal(nullptr, 0, 8, mr::Str(kType));
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"first 8 null", "second 8 null"}));
    s_Heard.clear();

    {
        // The capture covers this one dispatch: a type without subscriptions calls no handler and
        // leaves a single log entry naming the type.
        LogCapture log;
        PlayerConnection::MessageCallbackInternal(nullptr, 0, 1, mr::Str("11111111-2222-3333-4444-555555555555"));
        EXPECT_TRUE(s_Heard.empty());
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message, "No subscription for connection messages of type 11111111-2222-3333-4444-555555555555");
    }
    // A length of 2 to the power 63 does not fit a signed 64-bit integer. "x" is no valid
    // identifier either, yet the overflow is what gets raised, so the length is checked before the
    // identifier is parsed.
    EXPECT_EQ(RaisedBy([] { PlayerConnection::MessageCallbackInternal(nullptr, uint64_t{1} << 63, 1, mr::Str("x")); }).Text(),
        "System.OverflowException: Arithmetic operation resulted in an overflow.");
    EXPECT_EQ(RaisedBy([] { PlayerConnection::MessageCallbackInternal(nullptr, 0, 1, mr::Str("not a guid")); }).type, "System.FormatException");
    // The connection outlives the test, so subscriptions left here would also answer messages sent
    // by later tests.
    connection->m_PlayerEditorConnectionEvents->messageTypeSubscribers->Clear();
}

// The subscriptions chosen for a message are all called, even when an earlier one unsubscribes the rest and a
// collection runs before they are reached.
TEST(PlayerConnection, SubscriptionsDroppedDuringADispatchAreStillCalledForIt)
{
    Ref<PlayerConnection> connection = PlayerConnection::get_instance();
    auto subscribers = connection->m_PlayerEditorConnectionEvents->messageTypeSubscribers;
    const char kType[] = "aaaaaaaa-0000-0000-0000-000000000002";
    // Built by hand because its handler must do more than record. It is added before the others,
    // since subscriptions are called in the order they were added.
    Ref<MessageSubscription> first = mr::New<MessageSubscription>();
    first->m_messageTypeId = mr::Str(kType);
    first->messageCallback->AddListener(OrvixEngine::Events::OrvixAction<Ref<ConnectionMessage>>::Create([subscribers](Ref<ConnectionMessage>) {
        s_Heard.push_back("first");
        subscribers->Clear();
        mr::CollectGarbage();
    }));
    subscribers->Add(first);
    // The returned references are discarded, so the list is what holds these eight. Once the first
    // handler clears it and collects, only the running dispatch can still keep them alive.
    for (int i = 0; i < 8; ++i)
        Subscribe(kType, "later");
    s_Heard.clear();
    PlayerConnection::MessageCallbackInternal(nullptr, 0, 1, mr::Str(kType));
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"first", "later 1 null", "later 1 null", "later 1 null", "later 1 null", "later 1 null",
                           "later 1 null", "later 1 null", "later 1 null"}));
    s_Heard.clear();
    // The recorded addresses may belong to messages that have since been collected, so they are
    // not left for another test.
    s_Messages.clear();
}

TEST(PlayerConnection, PeersStayListedAfterTheyDisconnect)
{
    static std::vector<std::string> s_Peers;
    s_Peers.clear();
    Ref<PlayerConnection> connection = PlayerConnection::get_instance();
    // Both delegates are kept in variables because removing a listener at the end needs the same
    // delegate that was added.
    auto up = OrvixEngine::Events::OrvixAction<int32_t>::Create([](int32_t p) { s_Peers.push_back("up " + std::to_string(p)); });
    auto down = OrvixEngine::Events::OrvixAction<int32_t>::Create([](int32_t p) { s_Peers.push_back("down " + std::to_string(p)); });
    connection->m_PlayerEditorConnectionEvents->connectionEvent->AddListener(up);
    connection->m_PlayerEditorConnectionEvents->disconnectionEvent->AddListener(down);
    PlayerConnection::ConnectedCallbackInternal(3);
    PlayerConnection::DisconnectedCallback(3);
    EXPECT_EQ(s_Peers, (std::vector<std::string>{"up 3", "down 3"}));
    // Connecting player 3 adds it to the list; disconnecting raises its event but does not take
    // the entry out, so the count is still 1.
    ASSERT_EQ(connection->m_connectedPlayers->get_Count(), 1);
    EXPECT_EQ(connection->m_connectedPlayers->get_Item(0), 3);
    // The connection lives for the process: leave it as it was found.
    connection->m_PlayerEditorConnectionEvents->connectionEvent->RemoveListener(up);
    connection->m_PlayerEditorConnectionEvents->disconnectionEvent->RemoveListener(down);
    connection->m_connectedPlayers->Clear();
}
} // namespace PlayerConnectionTests
