/*
 * Owns the physics kit's global objects and runs the simulation for the engine. InitializeClass
 * builds foundation, physics, cooking and scene into one shared state, which the functions here
 * reach directly and CleanupClass takes down. A step pushes changed transforms into the actors,
 * simulates, fetches results, writes poses back to transforms and then sends messages. Trigger,
 * contact and joint callbacks only store records during the fetch; SendReports delivers them
 * afterwards, when the scene may be touched again. Changes that physics itself makes to transforms
 * are discarded after each write, so they are not taken for moves by the user.
 */
#include "Modules/Physics/PhysicsManager.h"

#include <cstring>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/MeshCollider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/PhysicsGlue.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
// The kit objects of the process, null while physics is off. They are released by hand in
// CleanupClass, since the order matters.
struct KitState
{
    PxFoundation* foundation = nullptr;
    PxPhysics* physics = nullptr;
    PxCooking* cooking = nullptr;
    PxScene* scene = nullptr;
    PxControllerManager* controllers = nullptr;
    PhysicsChangeSystems systems;
};
KitState s_Kit;

// A system that was not registered has a negative index and gives no bit, so it drops out of a
// combined mask. System 5 gives 32.
uint64_t SystemBit(int32_t system) { return system >= 0 ? (1ull << system) : 0ull; }

void OnHierarchyChanged(const TransformAccess* nodes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* t = nodes[i].hierarchy->transforms[nodes[i].index];
        GameObject* go = t ? t->GetGameObjectPtr() : nullptr;
        if (!go)
            continue;
        // An object may carry several colliders, and each is told, since a new parent can put it
        // under another body.
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            if (Collider* collider = dynamic_object_cast<Collider>(go->GetComponentAtIndex(c)))
                collider->OnParentChanged();
    }
}

void CreatePhysicsScene(bool adaptiveForce, bool enablePCM)
{
    PxSceneDesc desc = PxGetDefaultSceneDesc(s_Kit.physics->getTolerancesScale());
    desc.gravity = PxVec3(0.0f, -9.81f, 0.0f);
    desc.filterShader = &PhysicsFilterShader;
    desc.cpuDispatcher = &GetPhysicsJobDispatcher();
    // Continuous detection is enabled for the scene here, but a pair takes part only if the filter
    // shader asks for it. These flags are fixed at creation, which is why a change of the stored
    // settings needs a new scene.
    desc.flags = PxSceneFlag::eENABLE_CCD | (adaptiveForce ? PxSceneFlag::eADAPTIVE_FORCE : 0u) | (enablePCM ? PxSceneFlag::eENABLE_PCM : 0u);
    s_Kit.scene = s_Kit.physics->createScene(desc);
    RecreateControllerManager();
    ConnectVisualDebugger();
    s_Kit.scene->setGravity(PxVec3(0.0f, -9.81f, 0.0f));
    // Material 0 is the kit-wide default. It gets provisional values here, or is created if there
    // is none, so that ApplyDefaultMaterial later finds something to overwrite.
    PxMaterial* first = GetKitDefaultMaterial();
    if (first)
    {
        first->setStaticFriction(1.0f);
        first->setDynamicFriction(1.0f);
        first->setRestitution(0.01f);
    }
    else
        s_Kit.physics->createMaterial(1.0f, 1.0f, 0.01f);
    // Scale and pose of colliders are separate systems so that SyncTransforms can tell from the
    // bits which one changed. Animation has its own system for bodies, because an animated move is
    // passed on differently from an ordinary one.
    PhysicsChangeSystems& systems = s_Kit.systems;
    systems.colliderScale = TransformChangeDispatchRegisterSystem(kTransformKindsScale);
    systems.colliderPose = TransformChangeDispatchRegisterSystem(kTransformKindsPosition | kTransformKindsRotation);
    systems.bodyPose = TransformChangeDispatchRegisterSystem(kTransformKindsTRS);
    systems.bodyAnimated = TransformChangeDispatchRegisterSystem(1u << kTransformChangeAnimationFlush);
    systems.hierarchy = TransformHierarchyChangeDispatchRegisterSystem(kHierarchyReparentedInBlock, &OnHierarchyChanged);
}

void DestroyPhysicsScene()
{
    PhysicsChangeSystems& systems = s_Kit.systems;
    TransformChangeDispatchUnregisterSystem(systems.colliderScale);
    TransformChangeDispatchUnregisterSystem(systems.colliderPose);
    TransformChangeDispatchUnregisterSystem(systems.bodyPose);
    TransformChangeDispatchUnregisterSystem(systems.bodyAnimated);
    TransformHierarchyChangeDispatchUnregisterSystem(systems.hierarchy);
    // The debugger goes before the scene it is watching.
    DisconnectVisualDebugger();
    if (s_Kit.scene)
        s_Kit.scene->release();
    s_Kit.scene = nullptr;
}

// Leaves the materials it visited in the caller's array, so RecreatePhysicsSceneIfEmpty can wake
// the same objects once the new scene stands.
void ReleaseAllKitMaterials(dynamic_array<Object*>& materials)
{
    CollectObjectsOfType(TypeOf(PhysicMaterial), materials, false);
    for (Object* m : materials)
        static_cast<PhysicMaterial*>(m)->ReleaseKitMaterial();
}

bool MessageBitSet(const GameObject* go, const MessageIdentifier& message)
{
    // Lets callers skip building or tracking a message that the object does not handle.
    return go && MaskHandles(go->GetSupportedMessages(), message);
}

void SendToGameObject(GameObject* go, const MessageIdentifier& message, MessageData& data)
{
    if (go)
        GameObjectSendMessage(go, message, data);
}

MessageData ColliderArgument(Collider* collider)
{
    MessageData data;
    data.parameterClass = TypeOf(Collider);
    // The collider travels as a bare pointer, so the argument is good for the duration of the
    // send.
    data.payload = reinterpret_cast<intptr_t>(collider);
    return data;
}

GameObject* BodyOrColliderObject(Collider* collider)
{
    Rigidbody* body = collider->AttachedRigidbody();
    return body ? body->GetGameObjectPtr() : collider->GetGameObjectPtr();
}

// Tells both sides, and both the collider's and the body's object where these differ. Take a
// trigger on a child of a body, touched by a plain collider without a body: the child hears of the
// collider, the collider's object hears of the trigger, and the body's object hears of the
// collider, three messages in all. With triggers on children of bodies on both sides there are
// four.
void SendTriggerPairMessage(Collider* trigger, Collider* other, const MessageIdentifier& message)
{
    MessageData toTrigger = ColliderArgument(other);
    SendToGameObject(trigger->GetGameObjectPtr(), message, toTrigger);
    Rigidbody* otherBody = other->AttachedRigidbody();
    GameObject* otherTarget = otherBody ? otherBody->GetGameObjectPtr() : other->GetGameObjectPtr();
    MessageData toOther = ColliderArgument(trigger);
    SendToGameObject(otherTarget, message, toOther);
    // The other side's body has been told already. Its collider's own object hears it too only if
    // that collider is itself a trigger.
    if (otherBody && otherBody->GetGameObjectPtr() != other->GetGameObjectPtr() && other->IsTrigger())
    {
        MessageData again = ColliderArgument(trigger);
        SendToGameObject(other->GetGameObjectPtr(), message, again);
    }
    Rigidbody* triggerBody = trigger->AttachedRigidbody();
    if (triggerBody && triggerBody->GetGameObjectPtr() != trigger->GetGameObjectPtr())
    {
        MessageData again = ColliderArgument(other);
        SendToGameObject(triggerBody->GetGameObjectPtr(), message, again);
    }
}

Collider* ShapeCollider(const PxShape* shape) { return shape ? static_cast<Collider*>(shape->userData) : nullptr; }
} // namespace

PxPhysics* GetKitPhysics() { return s_Kit.physics; }
PxScene* GetKitScene() { return s_Kit.scene; }
PxCooking* GetKitCooking() { return s_Kit.cooking; }
const PhysicsChangeSystems& GetPhysicsChangeSystems() { return s_Kit.systems; }

PxMaterial* GetKitDefaultMaterial()
{
    // Reads one entry from index 0 of the kit's list, so the answer is the first material created
    // and still alive.
    PxMaterial* first = nullptr;
    if (s_Kit.physics && s_Kit.physics->getMaterials(&first, 1, 0) == 1)
        return first;
    return nullptr;
}

// Returns the slot by reference, so a caller can replace the shared pointer as well as read it.
PxControllerManager*& KitControllerManagerSlot() { return s_Kit.controllers; }

PhysicsManager* GetPhysicsManagerPtr() { return static_cast<PhysicsManager*>(GetGameManagerByIndex(kPhysicsManagerSlot)); }

Collider* ColliderFromFilterData(const PxFilterData& data)
{
    // The collider's address is split over two 32-bit words, low half in word1 and high half in
    // word3: 0x5678 and 0x1 give 0x100005678. Both words must be written together.
    const uintptr_t address = static_cast<uintptr_t>(data.word1) | (static_cast<uintptr_t>(data.word3) << 32);
    return reinterpret_cast<Collider*>(address);
}

// Decides for a pair of shapes whether they meet and what the kit reports about them. The low byte
// of word0 is the layer, the next 16 bits are flags the shape asks for, and word1 and word3 hold
// the collider. The kit may run filter shaders on several threads during a step, so this should go
// on reading shared state without changing it.
uint32_t PhysicsFilterShader(PxFilterObjectAttributes attributes0, PxFilterData filterData0, PxFilterObjectAttributes attributes1,
    PxFilterData filterData1, uint32_t& pairFlags, const void*, uint32_t)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    const bool layersIgnored = manager && manager->IgnoresLayerCollision(static_cast<int32_t>(filterData0.word0 & 0xff), static_cast<int32_t>(filterData1.word0 & 0xff));
    Collider* a = ColliderFromFilterData(filterData0);
    Collider* b = ColliderFromFilterData(filterData1);
    const bool pairIgnored = a && b && a->IgnoresCollider(b);
    // A suppressed pair gets no contacts or reports, but the kit still tracks it and filters it
    // again when the filter data changes.
    if (((filterData0.word2 | filterData1.word2) & 0x10) || layersIgnored || pairIgnored)
        return PxFilterFlag::eSUPPRESS;
    // Either shape can ask for a flag. Words 0x0105 and 0x0208 combine to 0x030d, and the shift
    // drops the layers 5 and 8 and leaves 0x3.
    pairFlags = ((filterData0.word0 | filterData1.word0) >> 8) & 0xffff;
    pairFlags |= ((attributes0 | attributes1) & PxFilterObjectFlag::eTRIGGER) ? 0x414u : 0x401u;
    // A bit in one shape's word2 is matched against the bit two places higher in the other's, in
    // both directions. Words 0x1 and 0x4 match, since 0x4 shifted by 2 is 0x1; two shapes with 0x1
    // do not.
    if (((filterData0.word2 & (filterData1.word2 >> 2)) | (filterData1.word2 & (filterData0.word2 >> 2))) & 0x3ff3)
        pairFlags |= 0x801u;
    return PxFilterFlag::eDEFAULT;
}

// Flags the pair and queues its key instead of erasing it, so a caller that holds an iterator or
// is walking the pairs stays valid. DropRemovedTriggerPairs erases it at the end of the step. A
// pair already marked is not queued again.
void TriggerPairMap::Mark(const TriggerPairKey& key)
{
    auto found = pairs.find(key);
    if (found != pairs.end() && !found->second.marked)
    {
        found->second.marked = true;
        removals.push_back(key);
    }
}

PhysicsManager::PhysicsManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode)
    , m_Gravity(0.0f, -9.81f, 0.0f)
    , m_SleepThreshold(0.005f)
    , m_DefaultContactOffset(0.01f)
    , m_BounceThreshold(2.0f)
    , m_QueriesHitTriggers(true)
    , m_EnableAdaptiveForce(false)
    , m_TriggerReports(kMemPhysics)
    , m_ContactReports(kMemPhysics)
    , m_BrokenJoints(kMemPhysics)
    , m_DefaultSolverIterations(6)
    , m_DefaultSolverVelocityIterations(1)
    , m_RigidbodiesAvailable(TypeOf(Rigidbody)->factory != nullptr)
    , m_EnablePCM(true)
    , m_QueriesHitBackfaces(false)
    , m_AutoSimulation(true)
    , m_LastStepTime(0.0)
    , m_LastStepLength(0.0f)
    , m_AutoSyncTransforms(true)
    , m_InSimulation(false)
{
    // One 32-bit word per layer, with a set bit for each layer it collides with; all ones lets
    // every layer meet every other.
    std::fill(m_LayerCollisionMatrix, m_LayerCollisionMatrix + kPhysicsLayerCount, 0xffffffffu);
    // Room for ordinary query results up front, so the first queries need not grow these buffers.
    m_QueryBuffers.sweepHits.reserve(128);
    m_QueryBuffers.raycastHits.reserve(128);
    m_QueryBuffers.overlapHits.reserve(128);
    m_QueryBuffers.pointers.reserve(128);
    m_QueryBuffers.hitRecords.reserve(128);
    if (s_Kit.foundation)
    {
        // The shared parameters but for the weld tolerance.
        PxCookingParams fast = MakeCookingParams();
        fast.meshWeldTolerance = 1.0f;
        m_FastCooker = PxCreateCooking(PX_PHYSICS_VERSION, *s_Kit.foundation, fast);
    }
    else
        WarningString("Could not initialize FastCooker because PxFoundation is null.");
    // The manager can exist without the kit. With it, the default material is set at once and this
    // object becomes the receiver of the scene's events.
    if (s_Kit.physics)
    {
        ApplyDefaultMaterial();
        if (s_Kit.scene)
            s_Kit.scene->setSimulationEventCallback(this);
    }
}

PhysicsManager::~PhysicsManager()
{
    if (m_FastCooker)
        m_FastCooker->release();
    // The contact records belong to this list until they are sent, so those still waiting are
    // freed here.
    for (Collision* c : m_ContactReports)
        OrvixDelete(c, kMemPhysics);
}

void PhysicsManager::ReleaseBeforeDestroy()
{
    // The lists only link nodes that live in other objects. Clearing unlinks them, so those nodes
    // do not point into a manager that is going away.
    m_InterpolationList.Clear();
    for (PhysicsList<Rigidbody>& list : m_DepthLists)
        list.Clear();
    m_PendingWarnings.Clear();
    // Another manager may have taken over the scene's events already; its registration must
    // survive this one's end.
    if (s_Kit.scene && s_Kit.scene->getSimulationEventCallback() == this)
        s_Kit.scene->setSimulationEventCallback(nullptr);
    Super::ReleaseBeforeDestroy();
}

void PhysicsManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (!s_Kit.scene)
        return;
    // The loaded values exist in the fields alone until they are pushed into the scene here. A
    // scene made anew needs the same push, so RecreatePhysicsSceneIfEmpty calls this again.
    s_Kit.scene->setGravity(PxVec3(m_Gravity.x, m_Gravity.y, m_Gravity.z));
    s_Kit.scene->setBounceThresholdVelocity(m_BounceThreshold);
    if (GetPhysicsManagerPtr())
        ApplyDefaultMaterial();
}

void PhysicsManager::Reset()
{
    Super::Reset();
    // Without the kit the fields keep what they hold, since the return comes before the first
    // assignment.
    if (!s_Kit.physics)
        return;
    m_Gravity = Vector3f(0.0f, -9.81f, 0.0f);
    m_SleepThreshold = 0.005f;
    m_DefaultContactOffset = 0.01f;
    m_BounceThreshold = 2.0f;
    m_QueriesHitTriggers = true;
    m_EnableAdaptiveForce = false;
    m_DefaultMaterial = PPtr<PhysicMaterial>();
    m_DefaultSolverIterations = 6;
    m_DefaultSolverVelocityIterations = 1;
    std::fill(m_LayerCollisionMatrix, m_LayerCollisionMatrix + kPhysicsLayerCount, 0xffffffffu);
    m_EnablePCM = true;
    m_QueriesHitBackfaces = false;
    m_AutoSimulation = true;
    m_AutoSyncTransforms = true;
    m_InSimulation = false;
    m_LastStepTime = 0.0;
    m_LastStepLength = 0.0f;
    ApplyDefaultMaterial();
    ClearTriggerPairs();
}

void PhysicsManager::ClearTriggerPairs()
{
    // Forgets the pairs outright: no exit messages are sent for them.
    m_StayPairs.Clear();
    m_NoStayPairs.Clear();
}

void PhysicsManager::SetGravity(const Vector3f& gravity)
{
    // The field is the stored value and survives the scene; a scene created later gets it through
    // AwakeFromLoad.
    m_Gravity = gravity;
    if (s_Kit.scene)
        s_Kit.scene->setGravity(PxVec3(gravity.x, gravity.y, gravity.z));
}

void PhysicsManager::SetDefaultMaterial(PhysicMaterial* material)
{
    m_DefaultMaterial = PPtr<PhysicMaterial>(material);
    ApplyDefaultMaterial();
}

// Changes the kit's first material in place rather than replacing it, so shapes that already use
// it follow. With no material assigned it falls back to friction 0.6 and no bounce.
void PhysicsManager::ApplyDefaultMaterial()
{
    // Resolves the reference once and keeps the pointer, before the early return, so the cached
    // value is current even when there is no kit material.
    m_CachedDefaultMaterial = m_DefaultMaterial.Get();
    PxMaterial* first = GetKitDefaultMaterial();
    if (!first)
        return;
    if (m_CachedDefaultMaterial)
        m_CachedDefaultMaterial->ApplyToKitMaterial(first);
    else
    {
        first->setDynamicFriction(0.6f);
        first->setStaticFriction(0.6f);
        first->setRestitution(0.0f);
    }
}

void PhysicsManager::SetDefaultContactOffset(float offset)
{
    if (!s_Kit.physics)
        return;
    // The negated test also refuses NaN.
    if (!(offset > 0.0f))
    {
        ErrorString("The default contact offset must be greater than zero");
        return;
    }
    m_DefaultContactOffset = offset;
}

bool PhysicsManager::IgnoresLayerCollision(int32_t a, int32_t b) const
{
    if (a < 0 || a >= kPhysicsLayerCount || b < 0 || b >= kPhysicsLayerCount)
    {
        ErrorStringFormat("layer numbers must be between 0 and %d", kPhysicsLayerCount - 1);
        return false;
    }
    // Only the first layer's word is read; a matrix that is not symmetric answers by order.
    return (m_LayerCollisionMatrix[a] & (1u << b)) == 0;
}

void PhysicsManager::SetLayerCollision(int32_t a, int32_t b, bool collide)
{
    if (a < 0 || a >= kPhysicsLayerCount || b < 0 || b >= kPhysicsLayerCount)
    {
        ErrorStringFormat("layer numbers must be between 0 and %d", kPhysicsLayerCount - 1);
        return;
    }
    // Writes both words, because IgnoresLayerCollision reads just one of them. Switching off 3 and
    // 5 clears bit 5 of word 3 and bit 3 of word 5. For a layer with itself the same bit is
    // written twice, which does no harm.
    for (auto [i, j] : {std::pair<int32_t, int32_t>(a, b), std::pair<int32_t, int32_t>(b, a)})
        m_LayerCollisionMatrix[i] = collide ? (m_LayerCollisionMatrix[i] | (1u << j)) : (m_LayerCollisionMatrix[i] & ~(1u << j));
}

// Keeps a count of colliders per game object, because interest in transform changes is a switch on
// the transform and not on the collider. With two colliders the count goes 1, 2, 1, and then the
// entry is erased: the switch turns on at the first registration and off at the last removal.
// Calls must therefore come in pairs.
void PhysicsManager::RegisterColliderTransform(Collider& collider, bool add)
{
    GameObject* go = collider.GetGameObjectPtr();
    if (!go)
        return;
    const int32_t key = go->GetInstanceID();
    auto found = m_ColliderCounts.find(key);
    bool switchInterest;
    if (add)
    {
        if (found != m_ColliderCounts.end())
        {
            ++found->second;
            return;
        }
        m_ColliderCounts.emplace(key, 1);
        switchInterest = true;
    }
    else
    {
        // A removal without a registration leaves the counts alone.
        if (found == m_ColliderCounts.end())
            return;
        // Compares the count before the decrement: a value of 2 becomes 1 and returns, a value of
        // 1 falls through and removes the entry.
        if (found->second-- > 1)
            return;
        m_ColliderCounts.erase(found);
        switchInterest = true;
    }
    Transform* transform = go->QueryComponent<Transform>();
    if (!switchInterest || !transform)
        return;
    TransformAccess access = TransformGetHierarchyAccess(*transform);
    const PhysicsChangeSystems& systems = s_Kit.systems;
    // The current state is asked first so the switch is set only when it differs. Systems that are
    // not registered are passed over.
    for (int32_t system : {systems.colliderScale, systems.colliderPose})
        if (system >= 0 && TransformHierarchyIsSystemInterested(*access.hierarchy, access.index, system) != add)
            TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, add);
    if (systems.hierarchy >= 0 && TransformHierarchyChangeDispatchIsInterested(*access.hierarchy, access.index, systems.hierarchy) != add)
        TransformHierarchyChangeDispatchSetInterested(*access.hierarchy, access.index, systems.hierarchy, add);
}

// Unlike the colliders' switch this one is not counted: the last call decides.
void PhysicsManager::SetRigidbodyTransformInterest(Rigidbody& body, bool on)
{
    Transform* transform = body.GetGameObjectPtr() ? body.GetGameObject().QueryComponent<Transform>() : nullptr;
    if (!transform)
        return;
    TransformAccess access = TransformGetHierarchyAccess(*transform);
    for (int32_t system : {s_Kit.systems.bodyPose, s_Kit.systems.bodyAnimated})
        if (system >= 0 && TransformHierarchyIsSystemInterested(*access.hierarchy, access.index, system) != on)
            TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, on);
}

void PhysicsManager::SetRigidbodyDepth(PhysicsListNode<Rigidbody>& entry, int32_t depth)
{
    // The last list takes everything from its depth downwards. Bodies in it are written in the
    // order they were added, so a parent may come after its child there.
    if (depth >= kRigidbodyDepthLists - 1)
    {
        ErrorString("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange");
        depth = kRigidbodyDepthLists - 1;
    }
    // PushBack takes the node out of its former list first, so a body whose depth changed simply
    // moves. A negative depth goes to the first list.
    m_DepthLists[depth < 0 ? 0 : depth].PushBack(entry);
}

// Fetches the pending changes and throws them away. Called right after physics has written
// transforms; otherwise the next SyncTransforms would push those poses back into the actors as if
// a script had moved the objects. Animation changes are left out of the mask and stay pending.
void PhysicsManager::ClearPhysicsChanges()
{
    const uint64_t mask = SystemBit(s_Kit.systems.colliderScale) | SystemBit(s_Kit.systems.colliderPose) | SystemBit(s_Kit.systems.bodyPose);
    if (!mask || !GetTransformChangeDispatch())
        return;
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    dynamic_array<uint64_t> bits(kMemTempAlloc);
    TransformChangeDispatchGetChangedForSystems(mask, changed, bits);
}

// Brings the kit up to date with transforms changed since the last sync, bodies first and then
// colliders. Fetching the changes also uses them up, so each is handled once.
void PhysicsManager::SyncTransforms()
{
    if (!s_Kit.scene || !GetTransformChangeDispatch())
        return;
    const PhysicsChangeSystems& systems = s_Kit.systems;
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    dynamic_array<uint64_t> bits(kMemTempAlloc);
    TransformChangeDispatchGetChangedForSystems(SystemBit(systems.bodyPose) | SystemBit(systems.bodyAnimated), changed, bits);
    for (size_t i = 0; i < changed.size(); ++i)
    {
        Transform* t = changed[i].hierarchy->transforms[changed[i].index];
        GameObject* go = t ? t->GetGameObjectPtr() : nullptr;
        // The flag is true for an ordinary move and false when the change came from animation. An
        // object that has lost its body since the change is skipped.
        if (Rigidbody* body = go ? go->QueryComponent<Rigidbody>() : nullptr)
            body->SyncActorFromTransform((bits[i] & SystemBit(systems.bodyAnimated)) == 0);
    }
    // The arrays are used again for the second query, so entries of the first must not remain.
    changed.clear();
    bits.clear();
    TransformChangeDispatchGetChangedForSystems(SystemBit(systems.colliderScale) | SystemBit(systems.colliderPose), changed, bits);
    for (size_t i = 0; i < changed.size(); ++i)
    {
        Transform* t = changed[i].hierarchy->transforms[changed[i].index];
        GameObject* go = t ? t->GetGameObjectPtr() : nullptr;
        if (!go)
            continue;
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
        {
            Collider* collider = dynamic_object_cast<Collider>(go->GetComponentAtIndex(c));
            if (!collider)
                continue;
            // Scale and pose are tested separately, since one change can carry both bits.
            if (bits[i] & SystemBit(systems.colliderScale))
                collider->OnScaleChanged();
            if (bits[i] & SystemBit(systems.colliderPose))
                collider->OnPoseChanged(false);
        }
    }
}

void PhysicsManager::SyncTransformsIfAuto()
{
    // With automatic syncing off, moved transforms reach the kit at the next explicit sync or
    // step.
    if (m_AutoSyncTransforms)
        SyncTransforms();
}

void PhysicsManager::LogPendingWarnings()
{
    // Warnings about colliders are kept until a step is about to run. Unlinking each one inside
    // the visit is allowed, because the list reads the next node before it calls the visitor, and
    // it keeps the warning from being logged again at the next step.
    m_PendingWarnings.ForEach([](PendingColliderWarning* warning) {
        CoreString path = SceneHierarchyPath(warning->collider);
        CoreString message(warning->text, kMemTempAlloc);
        message.append(" ");
        // The path text carries its own words and quotes.
        message.append(path);
        if (MeshCollider* meshCollider = dynamic_object_cast<MeshCollider>(warning->collider))
            if (Mesh* mesh = meshCollider->GetMesh().Get())
            {
                if (!path.empty())
                    message.append(", ");
                // The player keeps no asset paths: the quoted path is always empty.
                message.append("Mesh asset path \"\" Mesh name \"");
                message.append(mesh->GetName());
                message.append("\"");
            }
        ReportLogMessageOnce(message, warning->isWarning ? kLogModeWarning : kLogModeError, warning->collider->GetInstanceID());
        warning->node.Unlink();
    });
}

namespace
{
// Takes each interpolation record's previous pose on the job workers while the kit steps: the kit answers
// pose reads during a step with the pose the step started from.
class PreviousPoseJob
{
public:
    // Copies the list into an array first, since the workers need access by index. The object
    // itself is handed to the jobs and must stay in place until they end.
    explicit PreviousPoseJob(PhysicsList<RigidbodyInterpolationRecord>& list)
    {
        m_Count = static_cast<int32_t>(list.Size());
        if (m_Count == 0)
            return;
        m_Records.reserve(static_cast<size_t>(m_Count));
        list.ForEach([this](RigidbodyInterpolationRecord* record) { m_Records.push_back(record); });
        const int32_t jobs = ConfigureBlockRanges(m_Ranges, m_Count, kMinimumRecordsPerJob);
        // If the jobs cannot be scheduled, the same blocks run here one after another, so the
        // poses are complete either way.
        if (!IsJobQueueCreated() || !ScheduleJobForEach(m_Fence, &PreviousPoseJob::Run, this, static_cast<uint32_t>(jobs)))
            for (int32_t i = 0; i < jobs; ++i)
                Run(this, static_cast<uint32_t>(i));
    }
    // Workers read the arrays of this object, so it must not go away before they finish, whichever
    // way the caller leaves.
    ~PreviousPoseJob() { Wait(); }
    void Wait() { SyncFence(m_Fence); }

private:
    enum : int32_t
    {
        kMinimumRecordsPerJob = 256,
    };
    static void Run(void* userData, uint32_t index)
    {
        PreviousPoseJob& job = *static_cast<PreviousPoseJob*>(userData);
        const BlockRange& range = job.m_Ranges[index];
        for (int32_t i = range.startIndex; i < range.startIndex + range.rangeSize; ++i)
        {
            RigidbodyInterpolationRecord* record = job.m_Records[static_cast<size_t>(i)];
            // A record with skip set is left out by Interpolate. From this step on it has a proper
            // previous pose, so it may take part again.
            record->skip = 0;
            // Only mode 1 blends from the previous pose; the other records need none.
            if (record->body->GetInterpolation() == 1)
                record->body->GetActorPose(record->previousPosition, record->previousRotation);
        }
    }

    dynamic_array<RigidbodyInterpolationRecord*> m_Records{kMemTempJobAlloc};
    BlockRange m_Ranges[kMaxJobsPerSplit];
    JobCompletionFence m_Fence = {nullptr, 0};
    int32_t m_Count = 0;
};
} // namespace

// Runs one whole step on the calling thread's account and returns when it is finished, messages
// included. The order is fixed: transforms into the kit, previous poses, simulate, wait, fetch,
// poses back into transforms, messages.
void PhysicsManager::Simulate(float step)
{
    // Refuses zero and NaN as well as negative steps.
    if (!(step > 0.0f))
    {
        WarningString("Physics.Simulate(...) was called with a negative time. This is not supported therefore the simulation was not run.");
        return;
    }
    // The flag stays set until the reports are sent, so a message handler that calls Simulate ends
    // up here instead of starting a step inside a step.
    if (m_InSimulation)
    {
        WarningString(
            "Physics.Simulate(...) was called from a physics callback. This is not supported as it can cause many side effects therefore the simulation was not run.");
        return;
    }
    if (!s_Kit.scene)
        return;
    LogPendingWarnings();
    PxSimulationStatistics stats;
    s_Kit.scene->getSimulationStatistics(stats);
    // With no dynamic body there is nothing to move, so the step is skipped before the transforms
    // are synced; their changes stay pending for a later sync. A connected debugger still gets its
    // step.
    if (stats.nbDynamicBodies == 0 && !IsVisualDebuggerConnected())
        return;
    SyncTransforms();
    PreviousPoseJob previousPoses(m_InterpolationList);
    m_InSimulation = true;
    // Interpolate measures the time since the step from this value and divides by the length
    // stored below, so both are set with every step that runs.
    if (TimeManager* time = GetTimeManagerPtr())
        m_LastStepTime = time->GetFixedTime().time;
    m_LastStepLength = step;
    CompletionTask& task = GetCompletionTask();
    // The task must hold its own reference before simulate adds the kit's. Giving it up after
    // simulate leaves the last kit task to start it; giving it up earlier could run the task
    // before the step had begun, and the wait would end too soon.
    PrepareCompletionTask(task, *s_Kit.scene);
    s_Kit.scene->simulate(step, &task, nullptr, 0, true);
    task.removeReference();
    WaitForCompletionTask(task);
    // The poses must be taken before the results are fetched: a job a busy worker starts only after the
    // fetch would read the new pose as the previous one.
    previousPoses.Wait();
    // The kit calls onTrigger, onContact and onConstraintBreak from inside this call, and only
    // after it do pose reads return the new poses.
    s_Kit.scene->fetchResults(true);
    WriteBack();
    // Before the messages on purpose: the poses just written are dropped from the change list,
    // while moves made by handlers in SendReports come later and stay in it for the next sync.
    ClearPhysicsChanges();
    SendReports();
    m_InSimulation = false;
}

void PhysicsManager::WriteBack()
{
    // Goes from shallow bodies to deep ones. World poses are written, and moving a parent carries
    // its children along, so a child written first would be pulled off its pose when its parent
    // followed.
    for (PhysicsList<Rigidbody>& list : m_DepthLists)
        list.ForEach([](Rigidbody* body) {
            PxRigidDynamic* actor = body->GetActor();
            if (!actor)
                return;
            // A kinematic body is led by its transform, so here the actor follows the transform
            // and nothing is written back.
            if (body->IsKinematicTargetPending() && body->GetIsKinematic())
            {
                body->SyncActorFromTransform(true);
                return;
            }
            // A sleeping body has not moved, and leaving its transform alone avoids needless
            // change notices.
            if (actor->isSleeping())
                return;
            // Must come before the pose is read, so that the transform receives the corrected one.
            if (body->GetConstraints() != 0)
                body->EnforceConstraints();
            Vector3f position;
            Quaternionf rotation;
            body->GetActorPose(position, rotation);
            GameObject& go = body->GetGameObject();
            TransformSetPositionAndRotation(*go.QueryComponent<Transform>(), position, rotation);
            if (MessageBitSet(&go, kDidVelocityChange))
            {
                Vector3f velocity = body->GetVelocity();
                MessageData data;
                data.parameterClass = &g_NonObjectTypeRecord_Vector3f;
                // Points to a local variable, so a receiver has to copy the vector and must not
                // keep the address.
                data.payload = reinterpret_cast<intptr_t>(&velocity);
                GameObjectSendMessage(&go, kDidVelocityChange, data);
            }
        });
}

// Puts the simulated poses back into transforms that Interpolate had set to in-between values.
// Pending moves are synced first, as they would otherwise be overwritten by the actors' old poses,
// and the writes made here are discarded from the change list at the end.
void PhysicsManager::ResetInterpolatedPoses()
{
    if (m_InterpolationList.Empty())
        return;
    SyncTransforms();
    m_InterpolationList.ForEach([](RigidbodyInterpolationRecord* record) {
        Rigidbody* body = record->body;
        if (body->IsAsleep())
            return;
        Vector3f position;
        Quaternionf rotation;
        body->GetActorPose(position, rotation);
        TransformSetPositionAndRotation(*body->GetGameObject().QueryComponent<Transform>(), position, rotation);
    });
    ClearPhysicsChanges();
}

// Writes display poses between steps, without touching the actors. Mode 1 blends the last two
// simulated poses and so lags up to one step behind; mode 2 carries the latest pose forward with
// the body's velocities.
void PhysicsManager::Interpolate()
{
    if (!m_RigidbodiesAvailable || !s_Kit.scene)
        return;
    // Moves made by scripts go to the actors before their transforms are overwritten below.
    SyncTransforms();
    TimeManager* time = GetTimeManagerPtr();
    const double elapsed = (time ? time->GetCurTimeDouble() : 0.0) - m_LastStepTime;
    // A step of 0.02 taken at time 1.00 and a current time of 1.015 give 0.015 / 0.02 = 0.75,
    // which is three quarters of the new pose and one quarter of the previous one. Before the
    // first step the length is 0 and the factor 1, which shows the current pose.
    float factor = m_LastStepLength > 0.0f ? static_cast<float>(elapsed / m_LastStepLength) : 1.0f;
    factor = std::clamp(factor, 0.0f, 1.0f);
    struct Entry
    {
        RigidbodyInterpolationRecord* record;
        int32_t depth;
    };
    // Up to 2000 bytes of entries live on the stack; the order among equal depths does not matter.
    constexpr size_t kStackBytes = 2000;
    ScratchArray<Entry, kStackBytes / sizeof(Entry)> scratch;
    const size_t count = m_InterpolationList.Size();
    // The test is strict: with 16-byte entries, 124 of them take 1984 bytes and pass it, while 125
    // take exactly 2000 and do not.
    Entry* entries = scratch.Take(count, count * sizeof(Entry) < kStackBytes);
    size_t filled = 0;
    m_InterpolationList.ForEach([entries, &filled](RigidbodyInterpolationRecord* record) {
        entries[filled++] = Entry{record, TransformGetDepth(*record->body->GetGameObject().QueryComponent<Transform>())};
    });
    // Parents are written before their children for the same reason as in WriteBack.
    std::sort(entries, entries + filled, [](const Entry& a, const Entry& b) { return a.depth < b.depth; });
    for (size_t i = 0; i < filled; ++i)
    {
        const Entry& entry = entries[i];
        Rigidbody* body = entry.record->body;
        if (entry.record->skip || body->IsAsleep())
            continue;
        Vector3f p;
        Quaternionf q;
        body->GetActorPose(p, q);
        Vector3f position;
        Quaternionf rotation;
        if (body->GetInterpolation() == 1)
        {
            position = p * factor + entry.record->previousPosition * (1.0f - factor);
            rotation = QuaternionSlerp(entry.record->previousRotation, q, factor);
        }
        else if (body->GetInterpolation() == 2)
        {
            // The elapsed time is used as it is here, not the clamped factor, so the prediction
            // goes on for as long as no new step arrives.
            const float t = static_cast<float>(elapsed);
            position = p + body->GetVelocity() * t;
            const Vector3f w = body->GetAngularVelocity();
            const float speed = Magnitude(w);
            Quaternionf d = Quaternionf::identity;
            if (speed > 1e-5f)
            {
                // Builds the rotation for the angle speed * t about the axis w / speed. A
                // quaternion takes half the angle, and dividing the sine by the speed turns w into
                // a unit axis in the same go. At 2 radians per second and 0.01 seconds the half
                // angle is 0.01. Speeds near zero keep the identity, as the division would blow
                // up.
                const float s = std::sin(speed * t * 0.5f) / speed;
                d = Quaternionf(w.x * s, w.y * s, w.z * s, std::cos(speed * t * 0.5f));
                const float length = Magnitude(d);
                d = length < 1e-5f ? Quaternionf::identity : d / length;
            }
            // The angular velocity is in world space, so the extra turn goes on the left of the
            // body's rotation.
            rotation = d * q;
        }
        else
            continue;
        TransformSetPositionAndRotation(*body->GetGameObject().QueryComponent<Transform>(), position, rotation);
    }
    ClearPhysicsChanges();
    if (IsVisualDebuggerConnected())
        if (Camera* camera = GetRenderManager().GetCurrentCamera(); camera && camera->GetGameObjectPtr())
        {
            const Transform& transform = *camera->GetGameObject().QueryComponent<Transform>();
            const Vector3f position = TransformGetWorldPosition(transform);
            const Vector3f up = TransformTransformDirection(transform, Vector3f(0, 1, 0));
            // The debugger wants a point to look at, so the target is one unit ahead of the
            // camera.
            const Vector3f target = position + TransformTransformDirection(transform, Vector3f(0, 0, 1));
            GetKitPhysics()->getVisualDebugger()->updateCamera(
                "Camera", PxVec3(position.x, position.y, position.z), PxVec3(up.x, up.y, up.z), PxVec3(target.x, target.y, target.z));
        }
}

void PhysicsManager::FixedUpdate()
{
    if (GetWorldPlayingFlag())
    {
        // With automatic simulation off nothing is done here, not even a sync: stepping is left to
        // callers of Simulate.
        if (m_AutoSimulation)
        {
            TimeManager* time = GetTimeManagerPtr();
            Simulate(time ? time->GetFixedDeltaTime() : 0.02f);
        }
    }
    else
        SyncTransforms();
}

// ---------------------------------------------------------------------------------------------------
// Reports

void PhysicsManager::onTrigger(PxTriggerPair* pairs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const PxTriggerPair& pair = pairs[i];
        Collider* trigger;
        Collider* other;
        if (pair.flags & (PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER | PxTriggerPairFlag::eREMOVED_SHAPE_OTHER))
        {
            // A removed shape can no longer be asked for its collider. Its address still works as
            // a key, so the colliders come from the entry remembered when the pair was entered.
            const TriggerPairKey key(pair.triggerShape, pair.otherShape);
            trigger = other = nullptr;
            // A promoted pair is in both maps, so both are searched and marked. An entry that is
            // already marked is passed over, and a pair found in neither map produces no report.
            for (TriggerPairMap* map : {&m_StayPairs, &m_NoStayPairs})
            {
                auto found = map->pairs.find(key);
                if (found == map->pairs.end() || found->second.marked)
                    continue;
                map->Mark(key);
                trigger = found->second.trigger;
                other = found->second.other;
            }
            if (!trigger || !other)
                continue;
        }
        else
        {
            trigger = ShapeCollider(pair.triggerShape);
            other = ShapeCollider(pair.otherShape);
        }
        m_TriggerReports.push_back(TriggerRecord{pair.status, trigger, other});
    }
}

void PhysicsManager::onContact(const PxContactPairHeader& header, const PxContactPair* pairs, uint32_t count)
{
    // The user data of a removed actor or shape may not be read, so such contacts produce no
    // record.
    if (header.flags & (PxContactPairHeaderFlag::eREMOVED_ACTOR_0 | PxContactPairHeaderFlag::eREMOVED_ACTOR_1))
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        const PxContactPair& pair = pairs[i];
        if (pair.flags & (PxContactPairFlag::eREMOVED_SHAPE_0 | PxContactPairFlag::eREMOVED_SHAPE_1))
            continue;
        // Owned by the report list until SendCollisionMessages deletes it, or the destructor if it
        // is not sent.
        Collision* record = OrvixNew<Collision>(kMemPhysics);
        record->events = static_cast<int32_t>(pair.events);
        record->body0 = static_cast<Rigidbody*>(header.actors[0]->userData);
        record->body1 = static_cast<Rigidbody*>(header.actors[1]->userData);
        record->collider0 = ShapeCollider(pair.shapes[0]);
        record->collider1 = ShapeCollider(pair.shapes[1]);
        if (pair.contactCount > 0)
        {
            dynamic_array<PxContactPairPoint> points(kMemTempAlloc);
            points.resize_uninitialized(pair.contactCount);
            const uint32_t n = pair.extractContacts(points.data(), pair.contactCount);
            for (uint32_t p = 0; p < n; ++p)
            {
                const PxContactPairPoint& point = points[p];
                record->contacts.push_back(ContactNode{record->collider0, record->collider1, Vector3f(point.position.x, point.position.y, point.position.z),
                    Vector3f(point.normal.x, point.normal.y, point.normal.z), point.separation});
                // The record carries the sum of the impulses of all its points, while each point
                // keeps its own position, normal and separation.
                record->impulse = record->impulse + Vector3f(point.impulse.x, point.impulse.y, point.impulse.z);
            }
        }
        const auto velocity = [](PxRigidActor* actor) {
            PxRigidDynamic* dynamic = actor->is();
            const PxVec3 v = dynamic ? dynamic->getLinearVelocity() : PxVec3();
            return Vector3f(v.x, v.y, v.z);
        };
        // The first actor's velocity minus the second's, with a static actor counting as zero: a
        // body at (3, 0, 0) against a wall gives (3, 0, 0).
        record->relativeVelocity = velocity(header.actors[0]) - velocity(header.actors[1]);
        m_ContactReports.push_back(record);
    }
}

// Keeps identifiers rather than pointers, because the joint may be destroyed before the messages
// go out.
void PhysicsManager::onConstraintBreak(PxConstraintInfo* constraints, uint32_t count)
{
    // No joint component exists; a broken constraint names its joint's instance identifier.
    for (uint32_t i = 0; i < count; ++i)
    {
        Object* joint = static_cast<Object*>(constraints[i].externalReference);
        const int32_t id = joint ? joint->GetInstanceID() : 0;
        // The live objects first; only an object that is not live is looked for among the stored ones.
        if (id != 0 && (FindRegisteredObject(id) || FindOrLoadObjectByInstanceID(id)))
            m_BrokenJoints.push_back(id);
    }
}

void PhysicsManager::SendReports()
{
    // The trigger and collision records hold bare pointers to colliders and bodies, so handlers
    // may not destroy objects on the spot while these are being sent. The old flags come back
    // before the joints, which are destroyed as part of their own step. Marked pairs are dropped
    // last, after everything that can mark one.
    const uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kDisallowImmediateDestruction);
    SendTriggerMessages();
    SendTriggerStayMessages();
    SendCollisionMessages();
    SwapObjectModeFlags(previous);
    SendJointBreakMessages();
    DropRemovedTriggerPairs();
}

void PhysicsManager::SendTriggerMessages()
{
    for (size_t i = 0; i < m_TriggerReports.size(); ++i)
    {
        // Copied by value, so the record stays whole whatever happens to the array during the
        // sends.
        const TriggerRecord record = m_TriggerReports[i];
        // A collider that has lost its shape since the report cannot form a key, and its report is
        // dropped.
        if (!record.trigger->GetShape() || !record.other->GetShape())
            continue;
        const TriggerPairKey key(record.trigger->GetShape(), record.other->GetShape());
        if (record.status == PxPairFlag::eNOTIFY_TOUCH_LOST)
        {
            // The pair may be in either map or in both, so it is marked in both; a map without it
            // ignores the call.
            m_StayPairs.Mark(key);
            m_NoStayPairs.Mark(key);
            SendTriggerPairMessage(record.trigger, record.other, kExitTrigger);
            continue;
        }
        // Pairs for which one of the objects involved handles the stay message go into a map of
        // their own, so the stay pass of each step need not visit the rest. The choice is made
        // here, on entering; the promote functions correct it later.
        const bool stay = MessageBitSet(record.trigger->GetGameObjectPtr(), kStayTrigger) || MessageBitSet(record.other->GetGameObjectPtr(), kStayTrigger) ||
            MessageBitSet(BodyOrColliderObject(record.other), kStayTrigger) || MessageBitSet(BodyOrColliderObject(record.trigger), kStayTrigger);
        TriggerPairEntry& entry = (stay ? m_StayPairs : m_NoStayPairs).pairs[key];
        // Revives an entry that was marked earlier in this same step.
        entry.marked = false;
        entry.trigger = record.trigger;
        entry.other = record.other;
        SendTriggerPairMessage(record.trigger, record.other, kEnterTrigger);
    }
    m_TriggerReports.clear();
}

// Runs after the enter messages, so a pair that has just been entered gets its first stay message
// in the same step.
void PhysicsManager::SendTriggerStayMessages()
{
    dynamic_array<TriggerPairKey> keys(kMemTempAlloc);
    // The keys are copied out first because handlers may alter the map while messages are sent.
    // Each pair is then looked up again and skipped if it has gone or been marked meanwhile.
    for (const auto& [key, entry] : m_StayPairs.pairs)
        if (!entry.marked)
            keys.push_back(key);
    for (const TriggerPairKey& key : keys)
    {
        auto found = m_StayPairs.pairs.find(key);
        if (found == m_StayPairs.pairs.end() || found->second.marked)
            continue;
        TriggerPairEntry entry = found->second;
        // A collider may have been given a new shape since the pair was entered. The key then no
        // longer fits, and the pair is retired without a message.
        if (entry.trigger->GetShape() == key.first && entry.other->GetShape() == key.second)
            SendTriggerPairMessage(entry.trigger, entry.other, kStayTrigger);
        else
            m_StayPairs.Mark(key);
    }
}

void PhysicsManager::SendCollisionMessages()
{
    dynamic_array<Collision*> reports(kMemPhysics);
    // Takes the whole list away before sending, so the member is empty and ready for new records
    // while handlers run.
    reports.swap(m_ContactReports);
    for (Collision* record : reports)
    {
        // One record can carry several events; those present are sent in the order enter, exit,
        // stay.
        const MessageIdentifier* messages[3] = {
            (record->events & PxPairFlag::eNOTIFY_TOUCH_FOUND) ? &kEnterContact : nullptr,
            (record->events & PxPairFlag::eNOTIFY_TOUCH_LOST) ? &kExitContact : nullptr,
            (record->events & PxPairFlag::eNOTIFY_TOUCH_PERSISTS) ? &kStayContact : nullptr,
        };
        for (const MessageIdentifier* message : messages)
        {
            if (!message)
                continue;
            MessageData data;
            data.parameterClass = &g_NonObjectTypeRecord_Collision;
            data.payload = reinterpret_cast<intptr_t>(record);
            // Both sides receive the same record. The flag tells from which side it is to be read,
            // so it must be set before each send.
            record->flipped = 0;
            // The body hears of the contact if there is one, otherwise the collider itself.
            Component* first = record->body0 ? static_cast<Component*>(record->body0) : record->collider0;
            if (first)
                ComponentSendMessage(first, *message, data);
            record->flipped = 1;
            Component* second = record->body1 ? static_cast<Component*>(record->body1) : record->collider1;
            if (second)
                ComponentSendMessage(second, *message, data);
        }
        // Freed after the last send: a handler that kept the pointer would be left with nothing
        // behind it.
        OrvixDelete(record, kMemPhysics);
    }
}

void PhysicsManager::SendJointBreakMessages()
{
    // Nothing creates kit constraints, so the list stays empty; the identifiers are checked all the same.
    dynamic_array<int32_t> joints(kMemTempAlloc);
    joints.swap(m_BrokenJoints);
    for (int32_t id : joints)
    {
        // Looked up by identifier, since the joint may have gone after the break was recorded.
        Component* joint = dynamic_object_cast<Component>(FindRegisteredObject(id));
        if (!joint)
            continue;
        if (joint->GetGameObjectPtr() && joint->GetGameObject().IsActive())
        {
            // A float argument travels as its bits.
            const float force = 0.0f;
            uint32_t bits;
            memcpy(&bits, &force, sizeof(bits));
            MessageData data;
            data.parameterClass = &g_NonObjectTypeRecord_float;
            data.payload = static_cast<intptr_t>(bits);
            const uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kDisallowImmediateDestruction);
            GameObjectSendMessage(joint->GetGameObjectPtr(), kJointBreak, data);
            SwapObjectModeFlags(previous);
        }
        // A broken joint goes whether or not it heard of it.
        if (FindRegisteredObject(id) && joint->GetGameObjectPtr())
            DestroyObjectChecked(joint, false);
    }
}

void PhysicsManager::DropRemovedTriggerPairs()
{
    for (TriggerPairMap* map : {&m_StayPairs, &m_NoStayPairs})
    {
        for (const TriggerPairKey& key : map->removals)
        {
            auto found = map->pairs.find(key);
            // A key can be queued although its pair is in use again. If a pair is lost and entered
            // anew within one step, Mark queues the key and the enter clears the flag, so the
            // entry must stay.
            if (found != map->pairs.end() && found->second.marked)
                map->pairs.erase(found);
        }
        map->removals.clear();
    }
}

namespace
{
bool PairInvolves(const TriggerPairEntry& entry, const Collider* collider, const Rigidbody* body)
{
    // Callers pass either a collider or a body. A null body would match every collider without
    // one, so both must not be null.
    if (collider)
        return entry.trigger == collider || entry.other == collider;
    return (entry.trigger && entry.trigger->AttachedRigidbody() == body) || (entry.other && entry.other->AttachedRigidbody() == body);
}

// Ends matching pairs without sending a message. From then on onTrigger passes over them when the
// kit reports their shapes as removed, so colliders that have been forgotten are not reported.
void MarkInvolving(TriggerPairMap& map, const Collider* collider, const Rigidbody* body)
{
    dynamic_array<TriggerPairKey> keys(kMemTempAlloc);
    for (const auto& [key, entry] : map.pairs)
        if (!entry.marked && PairInvolves(entry, collider, body))
            keys.push_back(key);
    for (const TriggerPairKey& key : keys)
        map.Mark(key);
}
} // namespace

void PhysicsManager::ForgetTriggerPairsOfCollider(const Collider& collider)
{
    MarkInvolving(m_StayPairs, &collider, nullptr);
    MarkInvolving(m_NoStayPairs, &collider, nullptr);
}

void PhysicsManager::ForgetTriggerPairsOfRigidbody(const Rigidbody& body)
{
    MarkInvolving(m_StayPairs, nullptr, &body);
    MarkInvolving(m_NoStayPairs, nullptr, &body);
}

// Starts stay messages for pairs that were entered when no object involved handled them. The entry
// is copied, not moved, so the pair is afterwards in both maps, which is why exits are marked in
// both. Pairs that are marked, or whose shapes are gone, are left out.
void PhysicsManager::PromoteTriggerPairsOfCollider(const Collider& collider)
{
    for (const auto& [key, entry] : m_NoStayPairs.pairs)
        if (!entry.marked && entry.trigger && entry.other && PairInvolves(entry, &collider, nullptr) && entry.trigger->GetShape() && entry.other->GetShape())
            m_StayPairs.pairs[TriggerPairKey(entry.trigger->GetShape(), entry.other->GetShape())] = TriggerPairEntry{false, entry.trigger, entry.other};
}

// Works as the collider version does, but selects pairs in which either collider is attached to
// the body.
void PhysicsManager::PromoteTriggerPairsOfRigidbody(const Rigidbody& body)
{
    for (const auto& [key, entry] : m_NoStayPairs.pairs)
        if (!entry.marked && entry.trigger && entry.other && PairInvolves(entry, nullptr, &body) && entry.trigger->GetShape() && entry.other->GetShape())
            m_StayPairs.pairs[TriggerPairKey(entry.trigger->GetShape(), entry.other->GetShape())] = TriggerPairEntry{false, entry.trigger, entry.other};
}

// ---------------------------------------------------------------------------------------------------
// Start-up and shut-down

void PhysicsManager::InitializeClass()
{
    // Data stored under an earlier field name is read into the present field. The old names must
    // stay exactly as they were written, the odd spelling included.
    RegisterRenamedField("PhysicsManager", "m_BounceTreshold", "m_BounceThreshold");
    RegisterRenamedField("PhysicsManager", "m_SolverIterationCount", "m_DefaultSolverIterations");
    RegisterRenamedField("PhysicsManager", "m_SolverVelocityIterationCount", "m_DefaultSolverVelocityIterations");
    RegisterRenamedField("PhysicsManager", "m_SolverVelocityIterations", "m_DefaultSolverVelocityIterations");
    // Set up before the kit and independent of it; CleanupClass accordingly removes it before
    // checking whether the kit exists.
    CreateRaycastInterface();
    s_Kit.foundation = PxCreateFoundation(PX_PHYSICS_VERSION, GetPhysicsAllocator(), GetPhysicsErrorStream());
    if (!s_Kit.foundation)
    {
        ErrorString("Couldn't load physics");
        return;
    }
    // The mask lets everything through except these two codes, so the kit does not raise them at
    // all; the error stream would drop them anyway.
    s_Kit.foundation->setErrorLevel(~static_cast<uint32_t>(PxErrorCode::eDEBUG_WARNING | PxErrorCode::ePERF_WARNING));
    PxTolerancesScale scale;
    // The kit derives its tolerances from typical sizes and speeds, here objects of about 1 unit
    // moving at about 10 units per second.
    scale.length = 1.0f;
    scale.mass = 1000.0f;
    scale.speed = 10.0f;
    s_Kit.physics = PxCreatePhysics(PX_PHYSICS_VERSION, *s_Kit.foundation, scale, false, nullptr);
    if (!s_Kit.physics)
    {
        // Everything below needs the physics object: physics stays off and callers find no kit.
        ErrorString("Couldn't load physics");
        s_Kit.foundation->release();
        s_Kit.foundation = nullptr;
        return;
    }
    PxRegisterHeightFields(*s_Kit.physics);
    // A failure is logged and start-up goes on.
    if (!PxInitExtensions(*s_Kit.physics))
        ErrorString("PxInitExtensions failed!");
    s_Kit.cooking = PxCreateCooking(PX_PHYSICS_VERSION, *s_Kit.foundation, MakeCookingParams());
    // The scene comes before the controller manager, which is created on it. The two flags equal
    // the defaults in the constructor, as no stored settings are available yet.
    CreatePhysicsScene(false, true);
    CreateControllerManager();
    InstallPhysicsPlayerLoopSteps();
    // After a level's objects are destroyed: a scene left empty is made anew with the stored flags.
    GetEngineCallbacks().resetLevelState.Register(&PhysicsManager::RecreatePhysicsSceneIfEmpty);
}

// Takes things down from the outside in: player-loop steps and callback first, so nothing calls in
// any more, then controllers, materials and scene, then cooked meshes and cooking. The extensions
// close while the physics object still exists, and the foundation goes last because everything
// else was created from it.
void PhysicsManager::CleanupClass()
{
    DestroyRaycastInterface();
    if (!s_Kit.physics)
        return;
    RemovePhysicsPlayerLoopSteps();
    GetEngineCallbacks().resetLevelState.Unregister(&PhysicsManager::RecreatePhysicsSceneIfEmpty);
    ReleaseControllerManager();
    dynamic_array<Object*> materials(kMemTempAlloc);
    ReleaseAllKitMaterials(materials);
    if (s_Kit.scene)
        s_Kit.scene->setSimulationEventCallback(nullptr);
    DestroyPhysicsScene();
    ReleaseAllCookedMeshCaches();
    if (s_Kit.cooking)
        s_Kit.cooking->release();
    s_Kit.cooking = nullptr;
    PxCloseExtensions();
    s_Kit.physics->release();
    s_Kit.physics = nullptr;
    s_Kit.foundation->release();
    s_Kit.foundation = nullptr;
}

void PhysicsManager::RecreatePhysicsSceneIfEmpty()
{
    if (!s_Kit.physics || !s_Kit.scene)
        return;
    // The pairs are forgotten even if the scene turns out to be in use and is kept.
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager)
        manager->ClearTriggerPairs();
    // Finishes a step that might still be open before the scene is counted or released.
    s_Kit.scene->fetchResults(true);
    // With an actor left the scene cannot be replaced, so it stays along with its old flags.
    if (s_Kit.scene->getNbActors(PxActorTypeFlag::eRIGID_DYNAMIC | PxActorTypeFlag::eRIGID_STATIC) != 0)
        return;
    dynamic_array<Object*> materials(kMemTempAlloc);
    ReleaseAllKitMaterials(materials);
    s_Kit.scene->setSimulationEventCallback(nullptr);
    DestroyPhysicsScene();
    // This is where changed adaptive force and contact settings take effect, since they can only
    // be given at creation.
    CreatePhysicsScene(manager ? manager->m_EnableAdaptiveForce : false, manager ? manager->m_EnablePCM : true);
    if (manager)
        s_Kit.scene->setSimulationEventCallback(manager);
    // The materials gave up their kit objects above and are woken against the new scene. The
    // manager follows and replaces the provisional gravity, bounce threshold and default material
    // with its own values.
    for (Object* m : materials)
        m->AwakeFromLoad(kDefaultAwakeFromLoad);
    if (manager)
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
}

PxControllerManager* GetControllerManager() { return s_Kit.controllers; }

void CreateControllerManager()
{
    if (s_Kit.scene)
        s_Kit.controllers = PxCreateControllerManager(*s_Kit.scene);
}

void ReleaseControllerManager()
{
    if (s_Kit.controllers)
        s_Kit.controllers->release();
    s_Kit.controllers = nullptr;
}

void RecreateControllerManager()
{
    // Does nothing while no manager exists, as when InitializeClass builds the first scene and
    // creates the manager afterwards.
    if (!s_Kit.controllers)
        return;
    ReleaseControllerManager();
    CreateControllerManager();
}

ORVIX_IMPLEMENT_CLASS_WITH(PhysicsManager, &PhysicsManager::InitializeClass, nullptr, &PhysicsManager::CleanupClass, false)
