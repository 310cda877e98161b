/*
 * Keeps each renderer's entry in the renderer scene in step with its game object, flags, materials
 * and transform. Enabling, activation and loading all end in UpdateSceneRegistration, which adds
 * or removes the scene node; node fields may be written only while the renderer holds a scene
 * handle. Once added, the renderer listens for transform changes through its type's system, and
 * the per-frame step gathers the changed nodes and recomputes matrices and bounds in
 * ApplyTransformChange. The getters run the same path for one renderer when its cached values may
 * be stale. A count of renderers per game object decides when reparenting is listened for.
 */
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

MessageIdentifier kBecameVisible("OnBecameVisible", kMessageScriptsReceive);
MessageIdentifier kBecameInvisible("OnBecameInvisible", kMessageScriptsReceive);
MessageIdentifier kWillRenderObject("OnWillRenderObject", kMessageScriptsReceive | kMessageTrackedInMask);

namespace
{
// One function for all renderers; UpdateSortKey calls it only for a renderer that is in a sort
// group, and null turns the notice off.
RendererSortKeyChangedFunction s_SortKeyChanged = nullptr;
// Told when a transform with renderers on its object is reparented: their sort groups are found again.
int32_t s_HierarchySystem = -1;

// Game object instance id -> its renderers in the scene. Open addressing with triangular probing over a
// power-of-two table of at least 32 buckets, at most half full; after erasures a table under a fifth
// full shrinks on the next insertion.
class RendererCountMap
{
public:
    // The new count.
    int32_t Add(int32_t key)
    {
        // With 64 buckets, 11 used entries still shrink the table, since 12 x 5 = 60 is below 64,
        // while 12 do not, since 13 x 5 = 65. The 12 entries then fill under half of 32 buckets.
        if (m_ShrinkPending && (m_Used + 1) * 5 < m_Buckets.size() && m_Buckets.size() > kMinBuckets)
            Rehash(m_Buckets.size() / 2);
        m_ShrinkPending = false;
        // Erased entries count towards the load because probes walk over them. At 32 buckets, 15
        // used and 1 erased doubles the table to 64; 6 used and 10 erased rebuilds it at 32, which
        // only drops the erased marks.
        if (m_Buckets.empty() || (m_Used + m_Erased + 1) * 2 > m_Buckets.size())
            Rehash(m_Buckets.empty() ? kMinBuckets : ((m_Used + 1) * 4 > m_Buckets.size() ? m_Buckets.size() * 2 : m_Buckets.size()));
        // Taken after any rehash, as that replaces the buckets the reference points into.
        Entry& e = Find(key, true);
        if (e.key != key)
        {
            // Reusing an erased bucket moves it from one tally to the other, so used plus erased
            // stays the number of buckets that are not empty.
            if (e.key == kErased)
                --m_Erased;
            e = {key, 0};
            ++m_Used;
        }
        return ++e.count;
    }
    // The count left; 0 erases the entry.
    int32_t Remove(int32_t key)
    {
        if (m_Buckets.empty())
            return 0;
        Entry& e = Find(key, false);
        if (e.key != key)
            return 0;
        if (--e.count > 0)
            return e.count;
        // The bucket is marked erased rather than empty: an empty one would end the probe path of
        // keys that were placed beyond it.
        e = {kErased, 0};
        --m_Used;
        ++m_Erased;
        m_ShrinkPending = true;
        return 0;
    }
    int32_t Get(int32_t key)
    {
        if (m_Buckets.empty())
            return 0;
        const Entry& e = Find(key, false);
        return e.key == key ? e.count : 0;
    }

private:
    static constexpr int32_t kEmpty = 0; // no object has instance id 0
    static constexpr int32_t kErased = INT32_MIN;
    static constexpr size_t kMinBuckets = 32;
    struct Entry
    {
        int32_t key;
        int32_t count;
    };
    // Integer mix that spreads neighbouring ids over the low bits, the only ones the bucket mask
    // keeps. Unsigned arithmetic lets the sums wrap.
    static uint32_t Hash(uint32_t a)
    {
        a = (a + 0x7ed55d16u) + (a << 12);
        a = (a ^ 0xc761c23cu) ^ (a >> 19);
        a = (a + 0x165667b1u) + (a << 5);
        a = (a + 0xd3a2646cu) ^ (a << 9);
        a = (a + 0xfd7046c5u) + (a << 3);
        a = (a ^ 0xb55a4f09u) ^ (a >> 16);
        return a;
    }
    // The key's entry, else (insert) the first free one on its probe path or (look-up) the empty one.
    Entry& Find(int32_t key, bool insert)
    {
        const size_t mask = m_Buckets.size() - 1;
        size_t i = Hash(static_cast<uint32_t>(key)) & mask;
        Entry* firstErased = nullptr;
        // The offsets from the first bucket are 0, 1, 3, 6 and so on, which reach every bucket of
        // a power-of-two table. The loop has no other bound: it ends because Add keeps at least
        // one bucket empty.
        for (size_t step = 1;; ++step)
        {
            Entry& e = m_Buckets[i];
            if (e.key == key)
                return e;
            if (e.key == kEmpty)
                return insert && firstErased ? *firstErased : e;
            // Only remembered, not returned at once: the key itself may still lie further along
            // the path, and stopping here would enter it twice.
            if (e.key == kErased && firstErased == nullptr)
                firstErased = &e;
            i = (i + step) & mask;
        }
    }
    void Rehash(size_t buckets)
    {
        dynamic_array<Entry> old(kMemRenderer);
        old.swap(m_Buckets);
        m_Buckets.resize(buckets, Entry{kEmpty, 0});
        m_Used = m_Erased = 0;
        for (const Entry& e : old)
            if (e.key != kEmpty && e.key != kErased)
            {
                // The fresh table has no erased marks and no equal keys, so Find returns an empty
                // bucket and the whole entry, count included, is copied in.
                Find(e.key, true) = e;
                ++m_Used;
            }
    }

    dynamic_array<Entry> m_Buckets{kMemRenderer};
    size_t m_Used = 0;
    size_t m_Erased = 0;
    bool m_ShrinkPending = false;
};

// Made on first use and not deleted here, so renderers destroyed late in shutdown can still be
// counted out.
RendererCountMap& SceneRendererCounts()
{
    static RendererCountMap* s_Counts = OrvixNew<RendererCountMap>(kMemRenderer);
    return *s_Counts;
}

// Does nothing while no reparenting system is registered, which is the case before InitializeClass
// and after CleanupClass.
void SetHierarchyInterest(GameObject& go, bool interested)
{
    Transform* transform = go.QueryComponent<Transform>();
    if (s_HierarchySystem < 0 || transform == nullptr)
        return;
    const TransformAccess access = TransformGetHierarchyAccess(*transform);
    if (access.hierarchy)
        TransformHierarchyChangeDispatchSetInterested(*access.hierarchy, access.index, s_HierarchySystem, interested);
}

void RenderersReparented(const TransformAccess* nodes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // The transform or its game object can be null for a node, and such nodes are passed over.
        Transform* transform = nodes[i].hierarchy->transforms[nodes[i].index];
        GameObject* go = transform ? transform->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            if (Renderer* renderer = dynamic_object_cast<Renderer>(go->GetComponentAtIndex(c)))
                renderer->SetSortGroupIndex(kSortGroupNone);
    }
}

// -1 for a type that registered no callbacks (or while the dispatch does not exist).
int32_t TransformSystemOf(const Renderer& renderer) { return GetRendererTypeTransformSystem(renderer.GetRendererType()); }

Transform* OwnTransform(const Renderer& renderer)
{
    const GameObject* go = renderer.GetGameObjectPtr();
    return go ? const_cast<GameObject*>(go)->QueryComponent<Transform>() : nullptr;
}

// The culling mask of the scene the renderer's game object is in; false when it is in none.
bool SceneCullingMaskOf(const Renderer& renderer, uint64_t& mask)
{
    const GameObject* go = renderer.GetGameObjectPtr();
    const Transform* transform = go ? go->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr || TransformGetScene(*transform) == nullptr)
        return false;
    mask = go->GetCullSceneMask();
    return true;
}

// The renderers of the game object and of everything below it take the culling mask of their scene; a
// renderer in no scene keeps its node's.
void TakeSceneCullingMasks(GameObject& go)
{
    // Children are visited even when this object has no renderer, since the scene change is
    // reported for the root alone.
    for (size_t c = 0; c < go.GetComponentCount(); ++c)
        if (Renderer* renderer = dynamic_object_cast<Renderer>(go.GetComponentAtIndex(c)))
        {
            uint64_t mask;
            if (renderer->IsInScene() && SceneCullingMaskOf(*renderer, mask))
                GetRendererScene().GetNode(renderer->GetSceneHandle()).cullingMask = mask;
        }
    if (const Transform* transform = go.QueryComponent<Transform>())
        for (size_t i = 0; i < transform->GetChildCount(); ++i)
            if (Transform* child = transform->GetChild(i))
                if (GameObject* childObject = child->GetGameObjectPtr())
                    TakeSceneCullingMasks(*childObject);
}

void RootEnteredScene(GameObject* root)
{
    if (root)
        TakeSceneCullingMasks(*root);
}

// The identity transform's game object, by instance id: 0 before the post-initialisation and after the
// clean-up.
int32_t s_IdentityTransformObject = 0;
// Hidden, never saved, kept through level unloads and unused-asset collection.
constexpr uint32_t kIdentityTransformHideFlags = 0x7D;

uint32_t MessageBit(const MessageIdentifier& message)
{
    // An id outside 0 to 31 has no bit in the mask, and shifting by it would be undefined. Id 5
    // gives 0x20.
    return message.messageID >= 0 && message.messageID < 32 ? 1u << message.messageID : 0u;
}
} // namespace

BaseRenderer::BaseRenderer(uint32_t type)
{
    // Clears every flag before the defaults are set, so whatever is not named below starts at 0,
    // visibility included.
    std::memset(&m_RendererFlags, 0, sizeof(m_RendererFlags));
    // Keeps the low six bits: 70 would be stored as 6.
    m_RendererFlags.type = type & 63u;
    m_RendererFlags.castShadows = 1;
    m_RendererFlags.receiveShadows = 1;
    m_RendererFlags.motionVectors = 1;
    m_RendererFlags.dynamicOccludee = 1;
}

BaseRenderer::~BaseRenderer()
{
    if (m_PropertySheet)
        m_PropertySheet->Release();
}

void BaseRenderer::InvokeWillRenderCallbacks(const CameraRenderData& camera)
{
    // The callback takes an array of renderers, so this one is passed as an array of length one.
    BaseRenderer* self = this;
    InvokeRendererBeforeRender(GetRendererType(), &self, 1, camera);
}

Renderer::Renderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(0, label, mode) {}

Renderer::Renderer(uint32_t type, MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), BaseRenderer(type), m_Materials(label)
{
    // Set here and not in the base, so a BaseRenderer that is no Renderer keeps both probe usages
    // at 0.
    m_RendererFlags.reflectionProbeUsage = 1;
    m_RendererFlags.lightProbeUsage = 1;
}

Renderer::~Renderer()
{
    // Deactivation took the renderer out of the scene already; a renderer destroyed without it still leaves.
    if (IsInScene())
        RemoveFromScene();
    // The sheet goes before the material list; the base only releases one that a renderer without an
    // object holds.
    ClearPropertySheet();
}

void Renderer::InitializeClass()
{
    // The node holds its own copy of the layer, so a change on the game object has to be written
    // through. A renderer outside the scene needs nothing, as AddToScene reads the layer afresh.
    GetMessageHandler().RegisterCallback(TypeOf(Renderer), kLayersChanged,
        [](Component* receiver, int32_t, MessageData&) {
            Renderer* renderer = static_cast<Renderer*>(receiver);
            if (renderer->IsInScene())
                GetRendererScene().GetNode(renderer->GetSceneHandle()).layer = renderer->GetLayer();
        },
        nullptr);
    // An object outside every scene is culled by every camera.
    GetMessageHandler().RegisterCallback(TypeOf(Renderer), kCullSceneChanged,
        [](Component* receiver, int32_t, MessageData&) {
            Renderer* renderer = static_cast<Renderer*>(receiver);
            if (!renderer->IsInScene())
                return;
            // SceneCullingMaskOf leaves the mask alone when it fails, so all bits stay set for an
            // object in no scene.
            uint64_t mask = ~uint64_t(0);
            SceneCullingMaskOf(*renderer, mask);
            GetRendererScene().GetNode(renderer->GetSceneHandle()).cullingMask = mask;
        },
        nullptr);
    // Covers a whole object tree moving between scenes; CleanupClass has to unregister the same
    // function.
    GetSceneManagerCallbacks().gameObjectSceneChanged.Register(&RootEnteredScene);
    // Kind 4 also matches a move into another block.
    s_HierarchySystem = TransformHierarchyChangeDispatchRegisterSystem(kHierarchyReparentedInBlock, &RenderersReparented);
}

void Renderer::PostInitializeClass()
{
    // A second call keeps the object already made. CleanupClass zeroes the id, after which a new
    // one can be created.
    if (s_IdentityTransformObject != 0)
        return;
    const char* const classes[] = {"Transform", nullptr};
    if (GameObject* go = CreateGameObjectWithFlags("InternalIdentityTransform", true, kIdentityTransformHideFlags, classes))
        s_IdentityTransformObject = go->GetInstanceID();
}

Transform* Renderer::GetIdentityTransform()
{
    // Looked up by id on each call, so an object that has been destroyed yields null and not a
    // stale pointer. Callers must cope with null.
    GameObject* go = s_IdentityTransformObject != 0 ? dynamic_object_cast<GameObject>(FindRegisteredObject(s_IdentityTransformObject)) : nullptr;
    return go ? go->QueryComponent<Transform>() : nullptr;
}

void Renderer::CleanupClass()
{
    s_IdentityTransformObject = 0;
    if (s_HierarchySystem >= 0)
        TransformHierarchyChangeDispatchUnregisterSystem(s_HierarchySystem);
    // Back to -1, so that renderers leaving the scene later do not pass a system id that is no
    // longer registered.
    s_HierarchySystem = -1;
    GetSceneManagerCallbacks().gameObjectSceneChanged.Unregister(&RootEnteredScene);
}

void SetRendererSortKeyChangedFunction(RendererSortKeyChangedFunction function) { s_SortKeyChanged = function; }

int32_t GetSceneRendererCount(int32_t gameObjectInstanceID) { return SceneRendererCounts().Get(gameObjectInstanceID); }

// Copy on write: a sheet with one reference is edited in place, a shared one is replaced by a copy
// first. Ask again before each round of edits, since a reference kept from earlier may by then be
// shared with a frame being drawn.
ShaderPropertySheet& Renderer::GetWritablePropertySheet()
{
    if (m_PropertySheet == nullptr)
        m_PropertySheet = OrvixNew<ShaderPropertySheet>(kMemShader, kMemShader);
    else if (m_PropertySheet->GetRefCount() != 1)
    {
        // Render nodes of frames still drawing hold the sheet: they keep the values they were prepared with.
        ShaderPropertySheet* copy = OrvixNew<ShaderPropertySheet>(kMemShader, kMemShader, *m_PropertySheet);
        // Gives up only this renderer's reference; the other holders keep the old sheet alive.
        m_PropertySheet->Release();
        m_PropertySheet = copy;
    }
    return *m_PropertySheet;
}

void Renderer::ClearPropertySheet()
{
    if (m_PropertySheet)
        m_PropertySheet->Release();
    // Without the null the base destructor would release the same reference a second time.
    m_PropertySheet = nullptr;
}

// Takes the renderer out of every level, not just the first match, because one renderer may be
// listed in several levels of its group.
void Renderer::ReleaseBeforeDestroy()
{
    // The group would otherwise keep a dangling entry in its levels.
    if (m_LODGroup)
    {
        for (LODLevel& level : m_LODGroup->levels)
            LODRemoveRenderer(level.renderers, this);
        m_LODGroup = nullptr;
    }
    Super::ReleaseBeforeDestroy();
}

void Renderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loading may have changed the enabled state, the sorting values and the flags, so
    // registration, sort key and node flags are all brought up to date.
    RefreshSceneNode();
}

void Renderer::Reset()
{
    Super::Reset();
    // Leaves one material slot. A list that already has exactly one is not touched.
    SetMaterialCount(1);
}

void Renderer::CheckConsistency()
{
    Super::CheckConsistency();
    // A batch range cannot cover more submeshes than there are materials: a stored count of 5 with
    // 3 materials becomes 3. The first submesh is left as it is.
    if (m_StaticBatchInfo.subMeshCount > m_Materials.size())
        m_StaticBatchInfo.subMeshCount = static_cast<uint16_t>(m_Materials.size());
}

// All of these must hold: the renderer's own switch, the owner's active state as last reported, a
// game object, and that object being active now.
bool Renderer::ShouldBeInScene() const
{
    const GameObject* go = GetGameObjectPtr();
    return m_Enabled && m_OwnerActive && go && go->IsActive();
}

// Safe to call repeatedly, as it acts only when the wanted and the actual state differ. That keeps
// the per-object count and the transform interest balanced.
void Renderer::UpdateSceneRegistration()
{
    const bool belongs = ShouldBeInScene();
    if (belongs && !IsInScene())
        AddToScene();
    else if (!belongs && IsInScene())
        RemoveFromScene();
}

// Needs a valid scene handle, so callers check IsInScene first.
void Renderer::WriteNodeFlags()
{
    SceneNode& node = GetRendererScene().GetNode(m_SceneHandle);
    // Clears just the bits written here. The LOD index shares the same word and belongs to
    // RefreshLODMembership, so it must survive.
    uint32_t flags = node.flags & ~(kSceneNodeWantsWillRender | (3u << kSceneNodeCastShadowsShift));
    const GameObject* go = GetGameObjectPtr();
    if (go && (go->GetSupportedMessages() & MessageBit(kWillRenderObject)))
        flags |= kSceneNodeWantsWillRender;
    flags |= static_cast<uint32_t>(m_RendererFlags.castShadows) << kSceneNodeCastShadowsShift;
    node.flags = flags;
    node.dynamicOccludee = m_RendererFlags.dynamicOccludee;
}

void Renderer::SetCastShadows(uint32_t mode)
{
    // Two bits, matching the two-bit field in the node flags: a mode of 5 is stored as 1.
    m_RendererFlags.castShadows = mode & 3u;
    if (IsInScene())
        WriteNodeFlags();
}

void Renderer::SetDynamicOccludee(bool occludee)
{
    m_RendererFlags.dynamicOccludee = occludee ? 1u : 0u;
    if (IsInScene())
        WriteNodeFlags();
}

void Renderer::AddToScene()
{
    RendererScene& scene = GetRendererScene();
    m_SceneHandle = scene.Add(this);
    // Without a handle nothing below may run, as it all writes to the node or must be undone on
    // removal. The counted id stays as it was.
    if (m_SceneHandle == -1)
        return;
    WriteNodeFlags();
    RefreshLODMembership();
    scene.GetNode(m_SceneHandle).layer = GetLayer();
    // Marks the renderer as never updated, so its first update sets the previous matrix equal to
    // the current one and shows no motion.
    m_UpdateFrame = -1;
    // The next transform step takes the new renderer's data.
    SetTransformInterest(GetGameObjectPtr(), true);
    if (GameObject* go = GetGameObjectPtr())
    {
        // The id is kept because removal must lower the same entry even when the game object can
        // no longer be reached.
        m_CountedGameObject = go->GetInstanceID();
        // Only the first renderer of the object turns the reparenting notice on; the removal that
        // brings the count to 0 turns it off.
        if (SceneRendererCounts().Add(m_CountedGameObject) == 1)
            SetHierarchyInterest(*go, true);
    }
    OnAddedToScene();
    // Asked again because the hook above runs in between, and the node may be used only while the
    // handle is valid.
    if (IsInScene())
    {
        uint64_t mask;
        if (SceneCullingMaskOf(*this, mask))
            scene.GetNode(m_SceneHandle).cullingMask = mask;
    }
}

// Rebuilds the LOD part of the node from nothing, so a renderer that has left its group ends with
// mask 0 and index 0 and keeps no trace of the old group.
void Renderer::RefreshLODMembership()
{
    if (!IsInScene())
        return;
    SceneNode& node = GetRendererScene().GetNode(m_SceneHandle);
    node.lodState = 0;
    node.lodMask = 0;
    node.flags &= ~kSceneNodeLODIndexMask;
    if (m_LODGroup)
    {
        uint32_t recordIndex = 0;
        node.lodMask = LODRendererMask(*m_LODGroup, this, recordIndex);
        node.flags |= recordIndex & kSceneNodeLODIndexMask;
    }
}

void Renderer::RemoveFromScene()
{
    // Read before anything is torn down, as it decides whether the invisible notices are still
    // owed.
    const bool wasVisible = m_RendererFlags.visible;
    // As for the count below, the game object is found by its id: it may be gone already.
    SetTransformInterest(m_CountedGameObject != 0 ? dynamic_object_cast<GameObject>(FindRegisteredObject(m_CountedGameObject)) : nullptr, false);
    GetRendererScene().Remove(m_SceneHandle);
    // Dropped before the notices below, so that code they reach sees a renderer that is already
    // out of the scene.
    m_SceneHandle = -1;
    if (wasVisible)
        BecameInvisible();
    // The game object may be gone already (a renderer destroyed without deactivation): it is found by the
    // id it was counted under.
    if (m_CountedGameObject != 0 && SceneRendererCounts().Remove(m_CountedGameObject) == 0)
        if (GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(m_CountedGameObject)))
            SetHierarchyInterest(*go, false);
    // Zero means not counted, which keeps a later removal from lowering the count again.
    m_CountedGameObject = 0;
    OnRemovedFromScene();
}

// Interest is held per transform node and system, not per renderer, so renderers of types with the
// same system share one bit. It may be cleared only when the last of them leaves.
void Renderer::SetTransformInterest(GameObject* go, bool interested)
{
    const int32_t system = TransformSystemOf(*this);
    Transform* transform = go ? go->QueryComponent<Transform>() : nullptr;
    if (system < 0 || transform == nullptr)
        return;
    const TransformAccess access = TransformGetHierarchyAccess(*transform);
    if (access.hierarchy == nullptr)
        return;
    if (!interested)
    {
        // Another renderer of the object in the scene may still listen through the same system.
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            if (Renderer* other = dynamic_object_cast<Renderer>(go->GetComponentAtIndex(c)))
                if (other != this && other->IsInScene() && TransformSystemOf(*other) == system)
                    return;
        TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, false);
        return;
    }
    TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, true);
    // A new listener has seen no change yet; marking the node makes the next transform step
    // compute its matrix and bounds.
    MarkTransformChanged();
}

void Renderer::MarkTransformChanged()
{
    Transform* transform = OwnTransform(*this);
    const TransformAccess access = transform ? TransformGetHierarchyAccess(*transform) : TransformAccess{nullptr, -1};
    if (access.hierarchy == nullptr)
        return;
    TransformHierarchy& h = *access.hierarchy;
    // Keeps to renderer systems that listen on this node: with interested bits 0110 and renderer
    // systems 0011, only 0010 is marked.
    const uint64_t systems = h.interestedSystems[access.index] & GetRendererSystemsUnionMask();
    if (systems == 0)
        return;
    // The node bits, the hierarchy's summary and the queue go together. The node says what
    // changed, the other two let the dispatch find it.
    h.changedSystems[access.index] |= systems;
    h.changedSummary |= systems;
    TransformChangeDispatchQueueHierarchy(h);
}

void Renderer::RefreshSceneNode()
{
    UpdateSceneRegistration();
    UpdateSortKey();
    // AddToScene writes the flags only for a renderer that enters now; one that was already in the
    // scene gets them here.
    if (IsInScene())
        WriteNodeFlags();
}

void Renderer::Deactivate(int32_t mode)
{
    Super::Deactivate(mode);
    if (IsInScene())
        RemoveFromScene();
    else
        GetRendererScene().WithdrawPending(this);
}

void Renderer::SupportedMessagesDidChange(uint32_t mask)
{
    Super::SupportedMessagesDidChange(mask);
    // The node caches whether the object's scripts take the will-render message, and this is the
    // moment that answer can change.
    if (IsInScene())
        WriteNodeFlags();
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled ? 1 : 0;
    UpdateSceneRegistration();
}

void Renderer::SetOwnerActive(bool active)
{
    m_OwnerActive = active ? 1 : 0;
    UpdateSceneRegistration();
}

void Renderer::BecameVisible()
{
    // Set before the event and the message, so their receivers already read the new state.
    // BecameInvisible sends the two in the opposite order.
    m_RendererFlags.visible = 1;
    ObjectInvokeEvent(this, kRendererBecameVisibleEvent);
    if (GameObject* go = GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, kBecameVisible, data);
    }
}

void Renderer::SendWillRenderMessage()
{
    if (GameObject* go = GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, kWillRenderObject, data);
    }
}

void Renderer::BecameInvisible()
{
    m_RendererFlags.visible = 0;
    if (GameObject* go = GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, kBecameInvisible, data);
    }
    ObjectInvokeEvent(this, kRendererBecameInvisibleEvent);
}

uint32_t Renderer::GetLayer() const
{
    const GameObject* go = GetGameObjectPtr();
    return go ? go->GetLayer() : 0;
}

// Packs layer and order so that one unsigned comparison sorts by layer first, then by order. Both
// are shifted by 0x8000 to put negative values below positive ones: layer -1 with order 0 gives
// 0x7FFF8000, layer 0 with order -1 gives 0x80007FFF, which sorts later.
void Renderer::UpdateSortKey()
{
    const uint32_t layer = static_cast<uint16_t>(m_SortingLayer) ^ 0x8000u;
    const uint32_t order = static_cast<uint16_t>(static_cast<int32_t>(m_SortingOrder) + 0x8000);
    m_SortKey = (layer << 16) | order;
    // A renderer outside a sort group has nobody to tell; one inside must report it, since the
    // group's order depends on the key.
    if (GetSortGroupIndex() != kSortGroupNone && s_SortKeyChanged)
        s_SortKeyChanged(*this);
}

void Renderer::SetSortingLayer(int16_t layer, int32_t uniqueID)
{
    m_SortingLayer = layer;
    m_SortingLayerID = uniqueID;
    UpdateSortKey();
}

void Renderer::SetSortingOrder(int16_t order)
{
    m_SortingOrder = order;
    UpdateSortKey();
}

void Renderer::SetMaterialCount(int32_t count)
{
    // A negative or unchanged count is ignored and does not mark the renderer dirty.
    if (count < 0 || static_cast<size_t>(count) == m_Materials.size())
        return;
    if (static_cast<size_t>(count) > m_Materials.capacity())
        m_Materials.reserve(static_cast<size_t>(count));
    m_Materials.resize(static_cast<size_t>(count));
    // Same rule as in CheckConsistency: the batch range must not outgrow the material list when it
    // shrinks.
    if (m_StaticBatchInfo.subMeshCount > count)
        m_StaticBatchInfo.subMeshCount = static_cast<uint16_t>(count);
    MarkSceneDirty();
}

void Renderer::SetStaticBatchInfo(uint16_t firstSubMesh, uint16_t subMeshCount)
{
    m_StaticBatchInfo.firstSubMesh = firstSubMesh;
    m_StaticBatchInfo.subMeshCount = subMeshCount;
}

void Renderer::ClearStaticBatchInfo()
{
    m_StaticBatchInfo = StaticBatchInfo();
    MarkSceneDirty();
}

// A submesh count above 0 means the renderer is statically batched and is placed by the batch
// root, not by its own object. If the root cannot be found the identity transform stands in, and
// even that can be null.
Transform* Renderer::GetBatchTransform() const
{
    if (m_StaticBatchInfo.subMeshCount != 0)
    {
        Transform* root = dynamic_object_cast<Transform>(FindRegisteredObject(m_StaticBatchRoot));
        return root ? root : GetIdentityTransform();
    }
    const GameObject* go = GetGameObjectPtr();
    return go ? const_cast<GameObject*>(go)->QueryComponent<Transform>() : nullptr;
}

// Goes through the transform change path, so the next transform step recomputes matrix and bounds
// although the transform itself did not move.
void Renderer::MarkSceneDirty()
{
    if (IsInScene())
        MarkTransformChanged();
}

void Renderer::UpdateTransformInfo()
{
    RendererScene& scene = GetRendererScene();
    const RendererTypeCallbackEntry* entry = GetRendererTypeCallbacks(GetRendererType());
    Transform* own = OwnTransform(*this);
    if (entry == nullptr || entry->system < 0 || entry->transformChanged == nullptr || own == nullptr || own->GetHierarchy() == nullptr)
        return;
    const TransformAccess node = TransformGetHierarchyAccess(*own);
    const uint64_t bit = uint64_t(1) << entry->system;
    // A node that is listened to and has no pending change has current values, so the work is
    // skipped. Without interest, as outside the scene, changes are not tracked and the values are
    // computed on every call.
    if (TransformHierarchyIsSystemInterested(*node.hierarchy, node.index, entry->system) && (node.hierarchy->changedSystems[node.index] & bit) == 0)
        return;
    // A renderer outside the scene has no bounds entry: the job's scratch record takes its bounds.
    RendererJobData* data = entry->createForOne(scene, *this);
    // The scene's frame number is passed on, so a second update in one frame does not overwrite
    // the previous matrix.
    data->frameCounter = RendererSceneGetFrameCounter();
    // Passes this node alone with only the bit of its own system, as a change list of length one.
    entry->transformChanged(*data, &node, &bit, 1);
    entry->release(data);
}

void Renderer::ApplyTransformChange(RendererJobData& data)
{
    const Transform* transform = GetBatchTransform();
    // The first update of a frame keeps the frame's starting matrix for motion vectors.
    if (m_UpdateFrame != -1 && m_UpdateFrame != data.frameCounter)
        m_PreviousWorldMatrix = m_WorldMatrix;
    // Without any transform the renderer is placed at the origin and its transform type is 0.
    m_WorldMatrix = transform ? TransformGetLocalToWorldMatrix(*transform) : Matrix4x4f::identity;
    m_TransformType = transform ? static_cast<uint32_t>(TransformGetWorldScaleKind(*transform)) & GetTransformTypeMask() : 0u;
    // The world box is derived from the local box and the new matrix, so both have to be ready
    // first.
    m_LocalAABB = ComputeLocalAABB();
    TransformAABB(m_LocalAABB, m_WorldMatrix, m_WorldAABB);
    data.BoundsOf(m_SceneHandle) = m_WorldAABB;
    // A renderer new to the scene has not moved yet.
    if (m_UpdateFrame == -1)
        m_PreviousWorldMatrix = m_WorldMatrix;
    m_UpdateFrame = data.frameCounter;
}

// Shared callback for changed nodes: bits[i] tells which systems saw node i change. With bits 100,
// a renderer of system 2 is updated and one of system 3 on the same object is not.
void RendererTransformChanged(RendererJobData& data, const TransformAccess* nodes, const uint64_t* bits, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* transform = nodes[i].hierarchy->transforms[nodes[i].index];
        GameObject* go = transform ? transform->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            if (Renderer* renderer = dynamic_object_cast<Renderer>(go->GetComponentAtIndex(c)))
                if (const int32_t system = TransformSystemOf(*renderer); system >= 0 && ((bits[i] >> system) & 1u))
                    renderer->ApplyTransformChange(data);
    }
}

// This getter and the two below refresh first and then return a reference to the member, whose
// contents change with the next update. Copy the value to keep it.
const Matrix4x4f& Renderer::GetWorldMatrix()
{
    UpdateTransformInfo();
    return m_WorldMatrix;
}

const AABB& Renderer::GetWorldAABB()
{
    UpdateTransformInfo();
    return m_WorldAABB;
}

const AABB& Renderer::GetLocalAABB()
{
    UpdateTransformInfo();
    return m_LocalAABB;
}

void RendererSceneUpdateTransforms(RendererScene& scene)
{
    RendererTypeCallbackTable* table = GetRendererTypeCallbackTable();
    if (table == nullptr)
        return;
    RendererJobData* jobs[kRendererTypeCount] = {};
    // One job for each type that owns its system. Types that share a system get none of their own,
    // so its changes are fetched once.
    for (uint32_t type = 0; type < kRendererTypeCount; ++type)
        if (const RendererTypeCallbackEntry& entry = table->entries[type]; entry.ownsSystem && entry.create)
        {
            jobs[type] = entry.create(scene);
            jobs[type]->frameCounter = table->currentFrame;
        }
    // Gathered on this thread: the callbacks may reach components and the memory of their renderers.
    dynamic_array<TransformAccess> nodes(kMemTempAlloc);
    dynamic_array<uint64_t> bits(kMemTempAlloc);
    for (uint32_t type = 0; type < kRendererTypeCount; ++type)
    {
        const RendererTypeCallbackEntry& entry = table->entries[type];
        if (jobs[type] == nullptr || entry.transformChanged == nullptr)
            continue;
        TransformChangeDispatchGetChangedForSystems(uint64_t(1) << entry.system, nodes, bits);
        // Hands the nodes over in runs, the last one shorter: with a batch size of 100, 250 nodes
        // would go as 100, 100 and 50.
        for (size_t first = 0; first < nodes.size(); first += kTransformChangeBatchSize)
            entry.transformChanged(*jobs[type], nodes.data() + first, bits.data() + first,
                static_cast<uint32_t>(std::min<size_t>(kTransformChangeBatchSize, nodes.size() - first)));
    }
    // Released only after all types have run, and for each job made, including those whose type
    // has no change callback.
    for (uint32_t type = 0; type < kRendererTypeCount; ++type)
        if (jobs[type])
            table->entries[type].release(jobs[type]);
    // Renderers last taken in the previous step and not in this one stopped moving.
    if (table->lastProcessedFrame < table->currentFrame)
    {
        scene.CopyPreviousMatrices(table->lastProcessedFrame);
        table->lastProcessedFrame = table->currentFrame;
    }
}

void Renderer::UpdateSceneTransforms()
{
    // Advanced first, so the changes taken below count as the new frame's and push the old
    // matrices back.
    AdvanceFrameCounter();
    RendererSceneUpdateTransforms(GetRendererScene());
}

// Takes changes made since the last step without starting a new frame, so a matrix already saved
// as the previous one is kept.
void Renderer::RefreshSceneTransforms() { RendererSceneUpdateTransforms(GetRendererScene()); }

int32_t Renderer::GetFrameCounter() { return RendererSceneGetFrameCounter(); }

void Renderer::AdvanceFrameCounter() { RendererSceneAdvanceFrameCounter(); }

ORVIX_IMPLEMENT_CLASS_WITH(Renderer, &Renderer::InitializeClass, &Renderer::PostInitializeClass, &Renderer::CleanupClass, false)
