// Remote procedure calls: sending to players, the server's relay and its buffer for late joiners, the
// remove-RPCs request, the view-ID batch procedures and network instantiate/destroy.
#include "Modules/Networking/Legacy/NetworkManager.h"
#include "Modules/Networking/Legacy/NetworkRPCInvoke.h"
#include "Modules/Networking/Legacy/StatePacker.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

using host::net::BitStream;
using host::net::RPCParameters;

namespace
{
// Stands in the one-byte component index for cloning the prefab itself, which leaves 0 to 254 for
// naming one of its components.
const uint8_t kWholeGameObject = 255;
// Taken as the least a received view ID can occupy, so NetworkInstantiate can bound a count by the
// bits left: 64 unread bits allow at most 4 IDs.
const uint32_t kShortestViewIDBits = 16;
// Up to this many received IDs stay on the stack (below about 2,000 bytes); a longer list takes just its
// own size from temporary memory.
const int32_t kStackViewIDs = 2000 / sizeof(NetworkViewID) - 1;

// The transform at the top of what was instantiated: a game object's own, or a component's game object's.
Transform* RootTransformOf(Object* clone)
{
    // A clone that is a Transform takes the component path as well, through its game object. Null
    // comes back when the object is neither kind, or has no Transform; callers then have no view
    // to number and no script to notify.
    GameObject* root = dynamic_object_cast<GameObject>(clone);
    if (root == nullptr)
        if (Component* component = dynamic_object_cast<Component>(clone))
            root = component->GetGameObjectPtr();
    return root ? root->QueryComponent<Transform>() : nullptr;
}
} // namespace

// A player is reached either directly or, when relayed, through the proxy. Both paths send the
// exact number of parameter bits, reliable and ordered on channel 0.
bool NetworkManager::SendRPCToPlayer(const ConnectedPlayer& player, const char* name, const BitStream& parameters, int32_t priority,
    const uint64_t* timestamp)
{
    if (!player.relayed)
        return m_Peer->RPC(name, parameters.GetData(), parameters.GetNumberOfBitsUsed(), priority, host::net::kReliableOrdered, 0,
            player.address, false, timestamp);
    // For a relayed player the packet goes to m_ProxyAddress, so the player's own address has to
    // travel in the extra header.
    BitStream header;
    WriteRelayHeader(header, player.address);
    return m_Peer->RPC(name, parameters.GetData(), parameters.GetNumberOfBitsUsed(), priority, host::net::kReliableOrdered, 0, m_ProxyAddress,
        false, timestamp, &header);
}

// Sends one call to the listed players other than the excluded address, usually the peer the call
// came from. A player whose mask lacks the group, or who is disconnecting, is passed over.
void NetworkManager::SendRPCToPlayers(const char* name, const BitStream& parameters, int32_t priority, const SystemAddress& excluded,
    const uint64_t* timestamp, int32_t group)
{
    for (size_t i = 0; i < m_Players.size(); ++i)
    {
        const ConnectedPlayer player = m_Players[i];
        if (player.address == excluded)
            continue;
        const ConnectedPlayer* known = FindPlayer(player.address);
        if (known == nullptr)
        {
            NetworkLog(1, 0, "NetworkPlayer instance not found for address %s, probably not connected", AddressText(player.address).c_str());
            continue;
        }
        // The & 31 keeps the shift inside the 32-bit mask, where a larger shift would be
        // undefined. Group 33 therefore tests bit 1, the same as group 1.
        if ((known->sendGroupMask & (1u << (group & 31))) == 0 || player.disconnecting)
            continue;
        // A failed send is logged and the loop goes on, so one unreachable player does not keep
        // the call from the others.
        if (!SendRPCToPlayer(player, name, parameters, priority, timestamp))
            NetworkError(0, player.relayed ? "Couldn't send RPC function '%s' through proxy\n" : "Couldn't send RPC function '%s'\n", name);
    }
}

// The low two bits of mode choose whether the call is passed on, and bit 4 whether it is kept for
// players who join later. On a peer that is not the server this just logs.
void NetworkManager::RelayRPC(const char* name, int32_t mode, const NetworkViewID& viewID, int32_t group, uint64_t timestamp,
    const SystemAddress& sender, const BitStream& parameters)
{
    NetworkLog(2, 0, "Relay RPC - name: %s - mode %d - sender %s", name, mode & 3, AddressText(sender).c_str());
    if (m_PeerType != kServer)
        return;
    // True when the low two bits are 1 or 2. Mode 6 gives (6 - 1) & 2 = 0 and is sent; modes 0, 3
    // and 4 leave 2 and are not.
    if (((mode - 1) & 2) == 0)
        SendRPCToPlayers(name, parameters, host::net::kHighPriority, sender, &timestamp, group);
    // Independent of the send above: mode 4 stores the call without sending it, mode 6 does both.
    // The sender's player index is stored with it so that RemoveRPCs can match on it.
    if (mode & 4)
        AddToRPCBuffer(name, FindPlayerIndex(sender), viewID, group, parameters);
}

// The buffer owns the entry made here, and RemoveRPCs deletes it. Entries are appended, so the
// buffer stays in the order the calls arrived.
void NetworkManager::AddToRPCBuffer(const char* name, int32_t player, const NetworkViewID& viewID, int32_t group, const BitStream& parameters)
{
    RPCBufferEntry* entry = new RPCBufferEntry;
    entry->name = name;
    entry->viewID = viewID;
    entry->player = player;
    entry->group = group;
    // Copied as whole bytes, so the stored length is a multiple of eight bits.
    entry->parameters.WriteBytes(parameters.GetData(), parameters.GetNumberOfBytesUsed());
    m_RPCBuffer.push_back(entry);
    NetworkLog(1, 0, "Added RPC '%s' to buffer.", name);
}

// Replays the buffer to one player, oldest call first, through the same direct or relayed path as
// live calls.
void NetworkManager::SendBufferedRPCs(const ConnectedPlayer& player)
{
    // Read once, so the whole replay carries one current time stamp; an entry does not hold the
    // time of its original call.
    const uint64_t now = host::net::GetTimeMS();
    for (RPCBufferEntry* entry : m_RPCBuffer)
        if (!SendRPCToPlayer(player, entry->name.c_str(), entry->parameters, host::net::kHighPriority, &now))
            ReportLogMessage(player.relayed ? "Couldn't send buffered RPCs to proxied client" : "Couldn't send buffered RPCs to client", 0,
                __FILE__, __LINE__, kLogModeError, 0);
}

// Works in two ways. A client sends the request to the server and leaves its own buffer alone; any
// other peer filters its buffer here. Player -1 and a zero view ID each match everything, so
// player 3, a zero ID and mask 4 remove what player 3 buffered in group 2.
void NetworkManager::RemoveRPCs(int32_t player, const NetworkViewID& viewID, uint32_t groupMask)
{
    if (m_PeerType == kClient)
    {
        // The order of fields (message id, player, compact view ID, group mask) is the one
        // ReceiveRemoveRPCs reads, so the two must change together.
        BitStream message;
        message.Write(kNetMsgRemoveRPCs);
        message.Write(player);
        SerializeViewIDCompact(viewID, message);
        message.Write(groupMask);
        if (!SendTo(message, host::net::kReliableOrdered, m_ServerAddress))
            NetworkError(0, "Failed to send remove RPCs command to network");
        else
            NetworkLog(1, 0, "Sent remove RPCs player command to server");
        return;
    }
    int32_t removed = 0;
    // The index moves only past entries that are kept. Erasing index 1 of 4 slides the old entry 2
    // into its place, and stepping on would skip it.
    for (size_t i = 0; i < m_RPCBuffer.size();)
    {
        RPCBufferEntry* entry = m_RPCBuffer[i];
        // All three conditions must hold; the group is folded into 0 to 31 as in SendRPCToPlayers.
        const bool matches = (groupMask & (1u << (entry->group & 31))) != 0 && (viewID.IsZero() || viewID == entry->viewID) &&
            (player == -1 || player == entry->player);
        if (!matches)
        {
            ++i;
            continue;
        }
        char id[128];
        // Logged before the delete because the line reads the entry's own name, view ID and
        // player.
        NetworkLog(1, 0, "RPC %s with %s, player ID %d and group %d, removed from RPC buffer.", entry->name.c_str(), entry->viewID.ToString(id),
            entry->player, entry->group);
        // The vector holds plain pointers, so erasing the slot would not free the entry.
        delete entry;
        m_RPCBuffer.erase(m_RPCBuffer.begin() + static_cast<ptrdiff_t>(i));
        ++removed;
    }
    NetworkLog(1, 0, "%d RPC function were removed with RemoveRPC", removed);
}

void NetworkManager::ReceiveRemoveRPCs()
{
    // Steps over the message id byte, which RemoveRPCs writes first.
    m_MessageStream.IgnoreBits(8);
    int32_t player = 0;
    NetworkViewID viewID;
    uint32_t groupMask = 0;
    // A message that ends within any of the three fields is dropped before anything is removed.
    if (!m_MessageStream.Read(player) || !DeserializeViewIDCompact(m_MessageStream, viewID) || !m_MessageStream.Read(groupMask))
        return;
    // A client may remove only its own calls.
    if (m_PeerType == kServer && player != FindPlayerIndex(m_Packet->systemAddress))
        return;
    RemoveRPCs(player, viewID, groupMask);
}

// --- View IDs ------------------------------------------------------------------------------------------

void NetworkManager::RPCRequestViewIDBatch(RPCParameters* parameters)
{
    // The procedure is static and gets no object, so the manager is looked up on each call;
    // without one the call is ignored.
    NetworkManager* self = GetNetworkManagerPtr();
    if (self == nullptr)
        return;
    // The batch is allocated in the name of a player index, so an address outside the player list
    // gets none.
    const int32_t player = self->FindPlayerIndex(parameters->sender);
    if (player == -1)
    {
        NetworkError(0, "Failed to send RPC batch to because he is not in the player list!");
        return;
    }
    const uint32_t batch = self->m_Allocator.AllocateBatch(player);
    // The payload is a single 32-bit batch number, which is what RPCReceiveViewIDBatch reads back.
    BitStream payload;
    payload.Write(batch);
    if (self->m_Peer->RPC("__RPCReceiveViewIDBatch", payload.GetData(), payload.GetNumberOfBitsUsed(), host::net::kHighPriority,
            host::net::kReliableOrdered, 0, parameters->sender, false, nullptr))
        NetworkLog(2, 0, "Sent batch %d of size %d to %d\n", static_cast<int32_t>(batch), static_cast<int32_t>(self->m_Allocator.GetBatchSize()), player);
    else
        NetworkError(0, "Failed to send RPC batch to client!");
}

void NetworkManager::RPCReceiveViewIDBatch(RPCParameters* parameters)
{
    NetworkManager* self = GetNetworkManagerPtr();
    if (self == nullptr)
        return;
    BitStream payload;
    payload.Assign(parameters->input, parameters->numberOfBitsOfData);
    uint32_t batch = 0;
    // A payload that is too short and a sender other than m_ServerAddress end in the same error,
    // and the allocator is left untouched.
    if (!payload.Read(batch) || parameters->sender != self->m_ServerAddress)
    {
        NetworkError(0, "Failed receiving RPC batch index");
        return;
    }
    self->m_Allocator.AddBatch(batch);
    self->m_Allocator.OnBatchReceived();
}

// Gives the view its ID and derives the owner's address from the player the allocator names for
// that ID. The player lookup is done on the server; other peers know just whether the view is
// their own.
void NetworkManager::SetViewID(NetworkView& view, const NetworkViewID& viewID)
{
    // Two buffers, since both texts are used in the same log call and a shared one would hold only
    // the text written last.
    char before[128], after[128];
    NetworkLog(2, view.instanceID, "Assigning a view ID: old view ID '%s', new view ID '%s'\n", view.viewID.ToString(before), viewID.ToString(after));
    const int32_t owner = m_Allocator.FindOwner(viewID);
    // An ID of this peer's own player needs m_Peer to exist, as the owner address is then the
    // peer's external one.
    if (owner == m_PlayerID)
        view.ownerAddress = m_Peer->GetExternalID(host::net::kUnassignedSystemAddress);
    else if (m_PeerType == kServer)
    {
        // Cleared first, so an owner who is not in the player list leaves the address unassigned
        // instead of keeping the previous owner's.
        view.ownerAddress = host::net::kUnassignedSystemAddress;
        for (const ConnectedPlayer& p : m_Players)
            if (p.playerIndex == owner)
            {
                view.ownerAddress = p.address;
                break;
            }
    }
    else
        view.ownerAddress.binaryAddress = 0; // owned by another peer
    // Scope slots the view has no bit for start in scope, while existing bits keep their value: a
    // view with 2 bits and 4 slots gains two true bits.
    view.scopeBits.resize(m_UsedScopeSlots.size(), true);
    view.viewID = viewID;
}

// --- Network instantiate and destroy ---------------------------------------------------------------------

void NetworkManager::RPCNetworkInstantiate(RPCParameters* parameters)
{
    NetworkManager* self = GetNetworkManagerPtr();
    if (self == nullptr)
        return;
    BitStream stream;
    stream.Assign(parameters->input, parameters->numberOfBitsOfData);
    int32_t group = 0;
    // The group is the first field of the payload. It is read ahead so a call in a disabled group
    // is dropped before anything is created.
    stream.Read(group);
    const ConnectedPlayer* sender = self->FindPlayer(parameters->sender);
    if (sender == nullptr || (sender->receiveGroupMask & (1u << (group & 31))) == 0)
    {
        NetworkLog(1, 0, "Network.Instantiate was ignored since the group of the network view is disabled.");
        return;
    }
    // NetworkInstantiate reads the payload from its start, group included, so the read-ahead has
    // to be undone.
    stream.ResetReadPointer();
    self->NetworkInstantiate(stream, parameters->sender, parameters->remoteTimestamp);
    stream.ResetReadPointer();
    // Relayed whatever the local result was, since other peers may succeed where this one did not.
    // Mode 6 both sends and buffers. The entry is stored with a zero view ID, so a later
    // RemoveRPCs that names a particular view does not match it; one by player or group does.
    self->RelayRPC("__RPCNetworkInstantiate", 6, NetworkViewID(), group, parameters->remoteTimestamp, parameters->sender, stream);
}

// Reads the whole description first (group, GUID, component index, position, rotation, ID count,
// IDs) and only then looks up the prefab, so a rejected call leaves no object behind. The group is
// read just to step over it.
Object* NetworkManager::NetworkInstantiate(BitStream& stream, const SystemAddress& sender, uint64_t timestamp)
{
    StatePacker packer(stream, nullptr, nullptr, 0, true);
    int32_t group = 0, count = 0;
    OrvixGUID guid;
    uint8_t componentIndex = 0;
    float position[3] = {0, 0, 0}, rotation[4] = {0, 0, 0, 1};
    packer.Serialize(group);
    for (uint32_t& word : guid.data)
    {
        // The GUID words are unsigned but travel as signed integers; the cast back keeps the same
        // bits.
        int32_t w = 0;
        packer.Serialize(w);
        word = static_cast<uint32_t>(w);
    }
    packer.Serialize(componentIndex);
    packer.Serialize(position, 0);
    packer.SerializeQuaternion(rotation, 0);
    packer.Serialize(count);
    // Bounds the count before it sizes any memory. With 160 bits unread at most 10 IDs could
    // follow, so a count of 11 is refused, as is a negative one.
    if (count < 0 || static_cast<uint32_t>(count) > stream.GetNumberOfUnreadBits() / kShortestViewIDBits)
        return nullptr;
    // Zeroed, so an ID that a short stream leaves unread is all zero rather than stack garbage.
    NetworkViewID stackIDs[kStackViewIDs];
    dynamic_array<NetworkViewID> heapIDs(kMemTempAlloc);
    NetworkViewID* ids = stackIDs;
    // With 12-byte IDs the stack array holds 2000 / 12 - 1 = 165, so a count of 166 is the first
    // to use temporary memory.
    if (count > kStackViewIDs)
    {
        heapIDs.resize(static_cast<size_t>(count));
        if (heapIDs.size() != static_cast<size_t>(count))
            return nullptr; // out of memory, reported by the memory manager
        ids = heapIDs.data();
    }
    for (int32_t i = 0; i < count; ++i)
        packer.Serialize(ids[i]);

    auto entry = m_AssetToPrefab.find(guid);
    if (entry == m_AssetToPrefab.end())
    {
        NetworkError(0, "Network.Instantiate on the receiving client failed because the asset couldn't be found in the project");
        return nullptr;
    }
    GameObject* prefab = entry->second;
    if (prefab == nullptr)
    {
        NetworkError(0, "Network.Instantiate sent component but found asset is not a prefab.");
        return nullptr;
    }
    Object* source = prefab;
    if (componentIndex != kWholeGameObject)
    {
        // With three components, indices 0 to 2 are accepted; the whole-object value 255 does not
        // reach this test.
        if (componentIndex >= prefab->GetComponentCount())
        {
            NetworkError(0, "Network.Instantiate component index is out of bounds.");
            return nullptr;
        }
        source = prefab->GetComponentAtIndex(componentIndex);
    }
    // The same table must be handed to AwakeClonedObjects below, which finishes the clone started
    // here.
    TempRemapTable table(kMemTempAlloc);
    Object* clone = InstantiateObjectUnawakened(*source, Vector3f(position[0], position[1], position[2]),
        Quaternionf(rotation[0], rotation[1], rotation[2], rotation[3]), table);
    if (clone == nullptr)
        return nullptr;
    // The views take their IDs before any clone wakes, so a wake-up already sees its view's own ID.
    Transform* transform = RootTransformOf(clone);
    // Without a transform there is nowhere to put IDs, so only a count of 0 matches. A mismatch is
    // logged but does not stop the clone: it is still woken and returned.
    if (!(transform ? AssignViewIDs(*transform, ids, count) : count == 0))
        NetworkError(0, "Network.Instantiate received non-matching number of view id's as contained in prefab");
    // Scripts woken or called here may destroy the clone, so it is looked up again after each step.
    const bool cloneIsTransform = clone->Is<Transform>();
    int32_t cloneID = clone->GetInstanceID();
    AwakeClonedObjects(clone, table);
    // For a Transform the ID is taken again after waking, and a null pointer becomes ID 0.
    if (cloneIsTransform)
        cloneID = clone ? clone->GetInstanceID() : 0;
    if ((transform = RootTransformOf(FindRegisteredObject(cloneID))) != nullptr)
        CallOnNetworkInstantiate(*transform, timestamp, sender);
    // Null when the scripts run above destroyed the clone, so a caller must not assume that
    // success leaves an object.
    return FindRegisteredObject(cloneID);
}

namespace
{
// Depth first: a transform's components in order, then its children. Meeting a view after the IDs ran
// out leaves the count at -1 and stops that branch.
void AssignViewIDsBelow(NetworkManager& manager, Transform& transform, const NetworkViewID*& next, int32_t& remaining)
{
    GameObject& gameObject = transform.GetGameObject();
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentAtIndex(i);
        // When no such function is set, no component counts as a view, and AssignViewIDs then
        // succeeds only for a count of 0.
        NetworkViewOfComponentFunction viewOf = GetNetworkViewOfComponentFunction();
        NetworkView* view = component && viewOf ? viewOf(*component) : nullptr;
        if (view == nullptr)
            continue;
        // Two IDs for three views count 2, 1, 0 and then -1. Once at -1 the count cannot return to
        // 0, even though sibling branches are still walked.
        if (remaining <= 0)
        {
            remaining = -1;
            return;
        }
        // Both the pointer and the count are references shared by the whole recursion, so each
        // branch carries on where the last one stopped. IDs are matched by position alone, so the
        // sender must list them in this same walk order.
        manager.SetViewID(*view, *next++);
        --remaining;
    }
    for (size_t c = 0; c < transform.GetChildCount(); ++c)
        if (Transform* child = transform.GetChild(c))
            AssignViewIDsBelow(manager, *child, next, remaining);
}
} // namespace

bool NetworkManager::AssignViewIDs(Transform& root, const NetworkViewID* ids, int32_t count)
{
    int32_t remaining = count;
    AssignViewIDsBelow(*this, root, ids, remaining);
    // Left-over IDs fail as well: three IDs for two views leave 1. IDs already handed out stay on
    // their views either way.
    return remaining == 0;
}

void NetworkManager::RPCNetworkDestroy(RPCParameters* parameters)
{
    NetworkManager* self = GetNetworkManagerPtr();
    if (self == nullptr)
        return;
    BitStream stream;
    stream.Assign(parameters->input, parameters->numberOfBitsOfData);
    NetworkViewID viewID;
    DeserializeViewIDCompact(stream, viewID);
    char id[128];
    NetworkLog(2, 0, "Network destroying view ID '%s'", viewID.ToString(id));
    int32_t group = 0;
    if (NetworkView* view = self->FindView(viewID))
    {
        // Saved before the destroy call, after which the view may no longer exist.
        group = view->group;
        if (view->gameObject)
            DestroyObjectFromScript(view->gameObject->GetInstanceID(), -1);
    }
    else
        NetworkError(0, "Couldn't perform remote Network.Destroy because the network view '%s' could not be located.", viewID.ToString(id));
    stream.ResetReadPointer();
    // The server passes the call on even when it has no such view itself, then with group 0. It
    // goes straight to SendRPCToPlayers and not through RelayRPC, so a destroy is not buffered.
    if (self->m_PeerType == kServer)
        self->SendRPCToPlayers("__RPCNetworkDestroy", stream, host::net::kHighPriority, parameters->sender, nullptr, group);
}
