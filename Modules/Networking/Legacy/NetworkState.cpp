// Network views as the manager keeps them: scope slots per player, the state messages 127 and 128,
// packing by observed kind and sending to the players in scope.
#include <algorithm>

#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkServices.h"
#include "Modules/Networking/Legacy/StatePacker.h"
#include "Runtime/Foundation/Containers/ScratchList.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

using host::net::BitStream;

namespace
{
const float kPositionTolerance = 0.00001f;
const float kRotationTolerance = 0.0001f;
const float kAnimationTolerance = 0.01f;

enum ObservedKind { kObservedNone, kObservedRigidbody, kObservedTransform, kObservedAnimation, kObservedScript, kObservedUnsupported };

ObservedKind KindOf(const Object* observed)
{
    if (observed == nullptr)
        return kObservedNone;
    const Type* type = observed->GetType();
    if (type == FindTypeByName("Rigidbody"))
        return kObservedRigidbody;
    if (observed->IsDerivedFrom(TypeOf(Transform)))
        return kObservedTransform;
    if (type == FindTypeByName("Animation"))
        return kObservedAnimation;
    if (type == FindTypeByName("MonoBehaviour"))
        return kObservedScript;
    return kObservedUnsupported;
}

// Makes slot a valid index and never shrinks the list. New bits start false: growing an empty list
// for slot 3 adds four, and slots 0 to 2 then read as out of scope or as initial state not sent,
// depending on the list.
void Grow(std::vector<bool>& bits, int32_t slot)
{
    if (static_cast<int32_t>(bits.size()) <= slot)
        bits.resize(static_cast<size_t>(slot) + 1, false);
}

// Both directions go through the packer: it reads when reading and writes otherwise.
void SerializeTransform(Transform& transform, StatePacker& packer)
{
    Vector3f p = TransformGetLocalPosition(transform), s = TransformGetLocalScale(transform);
    Quaternionf r = TransformGetLocalRotation(transform);
    float position[3] = {p.x, p.y, p.z}, rotation[4] = {r.x, r.y, r.z, r.w}, scale[3] = {s.x, s.y, s.z};
    // The order position, rotation, scale is the message layout, so sender and receiver must run
    // these same calls in the same order.
    packer.Serialize(position, kPositionTolerance);
    packer.SerializeQuaternion(rotation, kRotationTolerance);
    packer.Serialize(scale, kPositionTolerance);
    if (packer.IsReading())
        TransformSetLocalTRS(transform, Vector3f(position[0], position[1], position[2]), Quaternionf(rotation[0], rotation[1], rotation[2], rotation[3]),
            Vector3f(scale[0], scale[1], scale[2]));
}

bool SerializeRigidbody(Object& body, StatePacker& packer)
{
    IPhysics* physics = GetPhysicsInterface();
    if (physics == nullptr)
        return false;
    Component* component = static_cast<Component*>(&body);
    // When receiving, the state starts at zero rather than at the body's current values, and
    // whatever the packer leaves in it is handed to physics.
    RigidbodyState state = {};
    if (!packer.IsReading())
        physics->GetRigidbodyState(component, state);
    packer.Serialize(state.position, kPositionTolerance);
    packer.SerializeQuaternion(state.rotation, kRotationTolerance);
    packer.Serialize(state.velocity, kPositionTolerance);
    packer.Serialize(state.angularVelocity, kPositionTolerance);
    if (packer.IsReading())
        physics->SetRigidbodyState(component, state);
    return true;
}

} // namespace

// Packs enabled, weight and time for each state in turn. The count itself is not written, so both
// ends must have the same states in the same order; a receiver with a different number would read
// past or short of the sender's data. A negative count is treated as zero.
bool SerializeAnimationStates(Object& animation, StatePacker& packer)
{
    INetworkSync* sync = GetNetworkSyncOptionalInterface();
    if (sync == nullptr)
        return false;
    const int32_t count = std::max(sync->GetAnimationStateCount(animation), 0);
    // A few states fit on the stack (below about 2,000 bytes); more go to a temporary allocation.
    constexpr size_t kStackStateBytes =
        (2000 / sizeof(NetworkSyncAnimationState) - 1) * sizeof(NetworkSyncAnimationState);
    // With a state of 12 bytes, for example, the stack part holds 2000 / 12 - 1 = 165 states, or
    // 1,980 bytes.
    ScratchList<NetworkSyncAnimationState, kStackStateBytes> stateList;
    stateList.resize_uninitialized(static_cast<size_t>(count));
    if (stateList.size() != static_cast<size_t>(count))
        return false; // out of memory, reported by the memory manager
    NetworkSyncAnimationState* states = stateList.data();
    for (int32_t i = 0; i < count; ++i)
        states[i] = NetworkSyncAnimationState{false, 0.0f, 0.0f};
    if (!packer.IsReading())
        sync->GetAnimationStates(animation, states, count);
    for (int32_t i = 0; i < count; ++i)
    {
        packer.Serialize(states[i].enabled);
        packer.Serialize(states[i].weight, kAnimationTolerance);
        packer.Serialize(states[i].time, kAnimationTolerance);
    }
    if (packer.IsReading())
        sync->SetAnimationStates(animation, states, count);
    return true;
}

namespace
{
// A script packs or applies its own state in its "OnSerializeNetworkView", handed a managed BitStream over
// the packer (and the message info by reference when it takes two parameters).
bool SerializeScript(Object& behaviour, StatePacker& packer, NetworkMessageInfo& info)
{
    MonoBehaviour& script = static_cast<MonoBehaviour&>(behaviour);
    const GameObject* go = script.GetGameObjectPtr();
    ScriptingObjectPtr instance = script.GetInstance();
    const MonoScriptCache* cache = script.GetScriptCache();
    ScriptingMethodPtr method = cache ? cache->Method(kSlotOnSerializeNetworkView) : nullptr;
    // An inactive object, a missing instance or a script without the method counts as nothing to
    // send; on the receiving side the payload is then left unread.
    if (go == nullptr || !go->IsActive() || instance == nullptr || method == nullptr)
        return false;
    ScriptingClassPtr streamClass = FindCoreModuleClass("BitStream");
    ScriptingObjectPtr stream = streamClass ? ScriptingObjectNew(streamClass) : nullptr;
    if (stream == nullptr)
        return false;
    // The managed stream wraps a packer that lives on the caller's stack, so the pointer is
    // cleared after the call; a script that kept the stream would otherwise hold a dangling
    // pointer.
    ScriptingObjectSetCachedPtr(stream, &packer);
    ScriptCall call;
    ScriptCallInitWithTarget(call, instance, method);
    call.contextInstanceID = script.GetInstanceID();
    ScriptCallAddObject(call, stream);
    if (ScriptingMethodGetParamCount(method) == 2)
        ScriptCallAddArgKind7(call, &info);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
    ScriptingObjectSetCachedPtr(stream, nullptr);
    return packer.HasChanged();
}
} // namespace

// A view belongs in m_AllViews and in one of the other two: FindView searches the split lists,
// while slot allocation walks m_AllViews.
void NetworkManager::AddView(NetworkView& view, bool synchronised)
{
    (synchronised ? m_SyncViews : m_NonSyncViews).push_back(&view);
    m_AllViews.push_back(&view);
}

void NetworkManager::RemoveView(NetworkView& view)
{
    for (std::vector<NetworkView*>* list : {&m_SyncViews, &m_NonSyncViews, &m_AllViews})
        list->erase(std::remove(list->begin(), list->end(), &view), list->end());
}

// Returns the lowest free slot, or appends one when all are taken: with used flags true, false,
// true it returns 1, with true, true it returns 2. Every view starts in scope for the new player.
int32_t NetworkManager::AllocateScopeSlot()
{
    auto free = std::find(m_UsedScopeSlots.begin(), m_UsedScopeSlots.end(), false);
    if (free == m_UsedScopeSlots.end())
    {
        const int32_t slot = static_cast<int32_t>(m_UsedScopeSlots.size());
        m_UsedScopeSlots.push_back(true);
        for (NetworkView* view : m_AllViews)
            SetScope(*view, slot, true);
        return slot;
    }
    const int32_t slot = static_cast<int32_t>(free - m_UsedScopeSlots.begin());
    *free = true;
    // The slot's last player saw these views; the new one has seen none of them.
    for (NetworkView* view : m_AllViews)
    {
        SetInitialStateSent(*view, slot, false);
        SetScope(*view, slot, true);
    }
    return slot;
}

// Script handlers are told first, while the player is still in the list and its index valid; only
// then are the entry and its scope slot given up for reuse.
void NetworkManager::ReleasePlayer(const SystemAddress& address)
{
    const int32_t player = FindPlayerIndex(address);
    if (player == -1)
    {
        ReportLogMessage("A client which was not in the connected player list disconnected. ???", 0, __FILE__, __LINE__, kLogModeError, 0);
        return;
    }
    FindPlayer(address)->disconnecting = true;
    SendNetworkMessage(kOnPlayerDisconnected, player);
    // Walks backwards so an erase doesn't shift entries still to be visited, and matches by
    // address because the handlers may have changed the list since the index was taken. Every
    // entry with the address goes.
    for (size_t i = m_Players.size(); i-- > 0;)
    {
        if (m_Players[i].address != address)
            continue;
        const int32_t slot = m_Players[i].scopeSlot;
        if (slot >= 0 && slot < static_cast<int32_t>(m_UsedScopeSlots.size()))
            m_UsedScopeSlots[static_cast<size_t>(slot)] = false;
        m_Players.erase(m_Players.begin() + i);
    }
}

void NetworkManager::SetScope(NetworkView& view, int32_t slot, bool inScope)
{
    char id[128];
    const bool known = slot < static_cast<int32_t>(view.scopeBits.size());
    Grow(view.scopeBits, slot);
    view.scopeBits[static_cast<size_t>(slot)] = inScope;
    NetworkLog(1, view.instanceID, known ? "Scope index %d is now %s scope for %s" : "New scope index %d is now %s scope for %s", slot,
        inScope ? "in" : "out of", view.viewID.ToString(id));
}

// Not a pure query: a slot this view has no bit for is recorded as in scope, so a player unknown
// to the view is in scope by default.
bool NetworkManager::CheckScope(NetworkView& view, int32_t slot)
{
    if (slot < static_cast<int32_t>(view.scopeBits.size()))
        return view.scopeBits[static_cast<size_t>(slot)];
    SetScope(view, slot, true);
    return true;
}

// Clearing a slot beyond the list does nothing, as SendState reads a missing bit as not sent; only
// setting it needs the list to grow.
void NetworkManager::SetInitialStateSent(NetworkView& view, int32_t slot, bool sent)
{
    if (slot < static_cast<int32_t>(view.initialStateBits.size()))
    {
        view.initialStateBits[static_cast<size_t>(slot)] = sent;
        NetworkLog(1, view.instanceID, "Initial state being sent to index %d", slot);
    }
    else if (sent)
    {
        Grow(view.initialStateBits, slot);
        view.initialStateBits[static_cast<size_t>(slot)] = true;
    }
}

// Checks the synchronised views first and returns the first match. A miss is logged here as an
// error, so this isn't suited to merely asking whether a view exists.
NetworkView* NetworkManager::FindView(const NetworkViewID& viewID)
{
    for (std::vector<NetworkView*>* list : {&m_SyncViews, &m_NonSyncViews})
        for (NetworkView* view : *list)
            if (view->viewID == viewID)
                return view;
    char id[128];
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, "View ID %s not found during lookup. Strange behaviour may occur", viewID.ToString(id));
    return nullptr;
}

// Rebuilds stream as a complete message: an optional proxy header, the timestamp id and
// milliseconds, the message id, the view id, then the observed object's state. Values are packed
// against history when one is given, and newState collects the values for use as the next history.
// The result is false when nothing changed or could be packed; the stream still holds the header
// then, which SendStateToList sends for an initial state.
bool NetworkManager::PackState(NetworkView& view, BitStream& stream, const std::vector<uint8_t>* history, std::vector<uint8_t>& newState,
    uint8_t messageId)
{
    const ObservedKind kind = KindOf(view.observed);
    stream.Reset();
    if (m_PeerType == kClient && m_UseProxy)
        stream.Write(kNetMsgProxiedClientHeader);
    stream.Write(kKitTimestamp);
    stream.Write(host::net::GetTimeMS());
    stream.Write(messageId);
    SerializeViewIDCompact(view.viewID, stream);
    newState.clear();
    StatePacker packer(stream, &newState, history ? history->data() : nullptr, history ? static_cast<int32_t>(history->size()) : 0, false);
    NetworkMessageInfo info;
    info.viewID = view.viewID;
    switch (kind)
    {
    case kObservedNone:
        return false;
    case kObservedRigidbody:
        if (!SerializeRigidbody(*view.observed, packer))
            return false;
        break;
    case kObservedTransform:
        SerializeTransform(*static_cast<Transform*>(view.observed), packer);
        break;
    case kObservedAnimation:
        if (!SerializeAnimationStates(*view.observed, packer))
            return false;
        break;
    case kObservedScript:
        if (!SerializeScript(*view.observed, packer, info))
            return false;
        break;
    case kObservedUnsupported:
        NetworkError(view.instanceID, "Network View synchronization of  %s is not supported. Pack the state manually from a script.",
            view.observed->GetType()->name);
        return false;
    }
    return packer.HasChanged();
}

void NetworkManager::UnpackState(NetworkView& view, BitStream& stream, NetworkMessageInfo& info, uint8_t messageId)
{
    char id[128];
    if (messageId == kNetMsgInitialState)
    {
        view.initialStateReceived = true;
        // An initial state is packed without history, so the old one is dropped to decode it the
        // same way; the flag lets later deltas through.
        view.lastState.clear();
    }
    else if (view.synchronization == NetworkView::kReliableDeltaCompressed && !view.initialStateReceived)
    {
        // A delta only makes sense against a known starting point, so nothing is decoded until an
        // initial state has arrived.
        NetworkError(view.instanceID, "Received state update for view ID %s but no initial state has ever been sent. Ignoring message.\n",
            view.viewID.ToString(id));
        return;
    }
    const bool delta = view.synchronization == NetworkView::kReliableDeltaCompressed;
    std::vector<uint8_t> newState;
    // The sender packs every mode against a history (none outside reliable delta mode), so each value
    // carries its changed bit; reading plainly here would misread every unreliable update.
    StatePacker packer(stream, &newState, delta ? view.lastState.data() : nullptr, delta ? static_cast<int32_t>(view.lastState.size()) : 0, true);
    switch (KindOf(view.observed))
    {
    case kObservedNone:
        NetworkLogMessage(view.instanceID, "Receiving state for an object whose network view exists but the observed object no longer exists");
        break;
    case kObservedRigidbody:
        SerializeRigidbody(*view.observed, packer);
        break;
    case kObservedTransform:
        SerializeTransform(*static_cast<Transform*>(view.observed), packer);
        break;
    case kObservedAnimation:
        SerializeAnimationStates(*view.observed, packer);
        break;
    case kObservedScript:
        SerializeScript(*view.observed, packer, info);
        break;
    case kObservedUnsupported:
        ReportLogMessage("Network View synchronization error. Received packet but the observed class is not supported as a synchronization type", 0,
            __FILE__, __LINE__, kLogModeError, view.instanceID);
        break;
    }
    NetworkLog(2, view.instanceID, "Received state update for view ID %s\n", view.viewID.ToString(id));
    if (!delta)
        newState.clear();
    // In delta mode this must end up equal to the sender's lastState, or later changes would be
    // decoded against the wrong base.
    view.lastState.swap(newState);
}

// Packs once and sends the same bytes to each listed player, so all of them are taken to share the
// view's single history. broadcast only affects the log text.
void NetworkManager::SendStateToList(NetworkView& view, const std::vector<const ConnectedPlayer*>& players, bool initial, bool broadcast)
{
    char id[128];
    const bool delta = view.synchronization == NetworkView::kReliableDeltaCompressed;
    BitStream stream;
    std::vector<uint8_t> newState;
    const bool wrote = PackState(view, stream, !initial && delta ? &view.lastState : nullptr, newState, initial ? kNetMsgInitialState : kNetMsgStateUpdate);
    // An initial state goes out even when nothing was packed, since UnpackState refuses deltas
    // until one arrives. An update without changes stops here and leaves lastState as it was.
    if (!initial && !wrote)
        return;
    // Each delta builds on the one before, so losing or reordering one would corrupt the rest; an
    // update packed without history can be dropped because the next replaces it.
    const int32_t reliability = initial || delta ? host::net::kReliableOrdered : host::net::kUnreliableSequenced;
    for (const ConnectedPlayer* player : players)
    {
        if (player->relayed)
        {
            BitStream relay;
            WriteRelayHeader(relay, player->address);
            relay.WriteBytes(stream.GetData(), stream.GetNumberOfBytesUsed());
            if (!SendTo(relay, reliability, m_ProxyAddress))
                NetworkError(view.instanceID, initial ? "Failed to send relayed initial update" : "Failed to send relayed state update");
            NetworkLog(2, view.instanceID,
                initial ? "Sending initial state relay message through proxy, destination is %s" : "Sending state update relay message through proxy, destination is %s",
                AddressText(player->address).c_str());
        }
        else if (!SendTo(stream, reliability, player->address))
            NetworkError(view.instanceID, initial ? "Failed to send initial update" : "Failed to send state update");
    }
    NetworkLog(2, view.instanceID, initial ? "Sending generic initial state update, broadcast %s, view ID '%s'\n" : "Sending generic state update, broadcast %s, view ID '%s'\n",
        broadcast ? "on" : "off", view.viewID.ToString(id));
    view.lastState.swap(newState);
}

// Sorts players into those that get an update and those that still need an initial state, then
// sends each group its own message. With broadcast set, address is the one player left out;
// without it, address is the only one served. A client skips the group and address filters and
// considers everyone in its list.
void NetworkManager::SendState(NetworkView& view, const SystemAddress& address, bool broadcast)
{
    // The two lists point into this copy, so they stay valid if a script run while packing changes
    // m_Players.
    const std::vector<ConnectedPlayer> players(m_Players.begin(), m_Players.end());
    std::vector<const ConnectedPlayer*> updates, initials;
    for (const ConnectedPlayer& p : players)
    {
        if (m_PeerType != kClient)
        {
            const ConnectedPlayer* known = FindPlayer(p.address);
            if (known == nullptr)
            {
                NetworkLog(1, view.instanceID, "NetworkPlayer instance not found for address %s, probably not connected", AddressText(p.address).c_str());
                continue;
            }
            // Groups map to 32 mask bits, so group 33 shares bit 1 with group 1.
            if ((known->sendGroupMask & (1u << (view.group & 31))) == 0)
                continue;
            if (broadcast ? p.address == address : p.address != address)
                continue;
        }
        if (!CheckScope(view, p.scopeSlot))
            continue;
        const bool sent = p.scopeSlot < static_cast<int32_t>(view.initialStateBits.size()) && view.initialStateBits[static_cast<size_t>(p.scopeSlot)];
        if (sent)
            updates.push_back(&p);
        else
        {
            initials.push_back(&p);
            SetInitialStateSent(view, p.scopeSlot, true);
        }
    }
    // Updates go first because they are packed against lastState. Sending the initial state first
    // would replace lastState with the current values, a delta update would then find no change,
    // and players already in sync would miss it.
    if (!updates.empty())
        SendStateToList(view, updates, false, broadcast);
    if (!initials.empty())
        SendStateToList(view, initials, true, broadcast);
}

// Reads the header PackState wrote from m_MessageStream, which must stand at the timestamp or
// message id, past any proxy header, and checks view, group and sender before a single state value
// is decoded.
void NetworkManager::ReceiveState(const SystemAddress& sender)
{
    char id[128];
    NetworkMessageInfo info;
    uint8_t messageId = 0;
    m_MessageStream.Read(messageId);
    if (messageId == kKitTimestamp)
    {
        uint64_t timestamp = 0;
        m_MessageStream.Read(timestamp);
        // Milliseconds become seconds: 2500 turns into 2.5. A message without a timestamp leaves
        // the field at its default.
        info.timestamp = static_cast<double>(timestamp) / 1000.0;
        m_MessageStream.Read(messageId);
    }
    NetworkViewID viewID;
    DeserializeViewIDCompact(m_MessageStream, viewID);
    info.sender = FindPlayerIndex(sender);
    info.viewID = viewID;
    NetworkView* view = FindView(viewID);
    if (view == nullptr)
    {
        NetworkError(0, "Received state update for view id' %s' but the NetworkView doesn't exist", viewID.ToString(id));
        return;
    }
    const ConnectedPlayer* player = FindPlayer(sender);
    // The view's group has to be open for receiving from this player; an unknown sender is turned
    // away by the same test.
    if (player == nullptr || (player->receiveGroupMask & (1u << (view->group & 31))) == 0)
    {
        NetworkLog(1, view->instanceID, "Received state update for view '%s' and ignored it because the channel %d is disabled.\n", viewID.ToString(id), view->group);
        return;
    }
    if (m_PeerType == kClient)
    {
        if (view->ownerAddress.binaryAddress != 0)
        {
            NetworkError(view->instanceID, "State update for an object this players owns has been received. Packet was ignored.");
            return;
        }
        // With a proxy in use, the server's messages arrive from the proxy's address, so that is
        // the one to compare with.
        const SystemAddress& server = m_UseProxy ? m_ProxyAddress : m_ServerAddress;
        if (sender != server)
        {
            NetworkError(view->instanceID, "State update was received from someone else than the server. Packet was ignored. Sender was %s",
                AddressText(sender).c_str());
            return;
        }
    }
    UnpackState(*view, m_MessageStream, info, messageId);
}
