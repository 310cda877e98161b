/*
 * Declares one object that is both a stored settings manager and the receiver of the kit's
 * simulation events. The callbacks leave their reports in arrays it holds, for the private send
 * methods to turn into messages later. Small records for warnings and interpolation carry their
 * own list nodes and are linked into the manager's lists without being copied. Queries borrow its
 * buffers, and Transfer moves the settings to and from stored data, limiting the solver counts
 * when it reads.
 */
#pragma once
// The project's physics: owns the kit (foundation, physics object, cooking, the one scene), the layer
// matrix and the pair filter, and runs the three physics steps of the player loop. It is also the scene's
// event callback: contact, trigger and joint-break reports are stored during the step and sent as
// messages after the poses are written back.
#include <map>
#include <unordered_map>

#include "Host/Physics/Physics.h"
#include "Modules/Physics/PhysicsList.h"
#include "Modules/Physics/PhysicsTransfer.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"

class Collider;
class PhysicMaterial;
class Rigidbody;
class Transform;

// A problem a collider reports at the next step rather than at once.
struct PendingColliderWarning
{
    // The node is built with the record's own address, so a list walk can get from node to record.
    // A linked record therefore has to stay where it is until it leaves the list.
    PhysicsListNode<PendingColliderWarning> node{this};
    // Just the pointer is kept, so the characters must outlive the record, as a string literal
    // does.
    const char* text = nullptr;
    Collider* collider = nullptr;
    bool isWarning = true;
};

// Previous pose of a body that interpolates or extrapolates.
struct RigidbodyInterpolationRecord
{
    PhysicsListNode<RigidbodyInterpolationRecord> node{this};
    Vector3f previousPosition = Vector3f::zero;
    Quaternionf previousRotation = Quaternionf::identity;
    Rigidbody* body = nullptr;
    int32_t skip = 1;
};

struct TriggerRecord
{
    uint32_t status;
    Collider* trigger;
    Collider* other;
};

struct ContactNode
{
    // The colliders are kept per point, in the first-to-second order of the Collision that holds
    // it. The second receiver's managed copy swaps them and negates the normal.
    Collider* collider0;
    Collider* collider1;
    Vector3f point;
    Vector3f normal;
    float separation;
};

// One reported shape pair; `flipped` tells the receiver which end it is.
struct Collision
{
    int32_t events = 0;
    // With 0 the receiver is body0 and collider0, and is shown body1 and collider1; another value
    // turns this round.
    uint8_t flipped = 0;
    Rigidbody* body0 = nullptr;
    Rigidbody* body1 = nullptr;
    Collider* collider0 = nullptr;
    Collider* collider1 = nullptr;
    Vector3f impulse = Vector3f::zero;
    // Stored as the second receiver is to see it; the first receiver's managed copy gets it
    // negated.
    Vector3f relativeVelocity = Vector3f::zero;
    dynamic_array<ContactNode> contacts = dynamic_array<ContactNode>(kMemPhysics);
};

struct TriggerPairEntry
{
    bool marked = false;
    Collider* trigger = nullptr;
    Collider* other = nullptr;
};

// The order of the two shapes counts: (a, b) and (b, a) are different keys. The map sorts by
// address, so the order of a walk depends on where the shapes were allocated and can differ
// between runs.
typedef std::pair<const PxShape*, const PxShape*> TriggerPairKey;
struct TriggerPairMap
{
    std::map<TriggerPairKey, TriggerPairEntry, std::less<TriggerPairKey>, LabelledAllocator<std::pair<const TriggerPairKey, TriggerPairEntry>, kMemPhysics>>
        pairs;
    dynamic_array<TriggerPairKey> removals = dynamic_array<TriggerPairKey>(kMemPhysics);
    void Clear()
    {
        pairs.clear();
        removals.clear();
    }
    void Mark(const TriggerPairKey& key);
};

// Scratch arrays kept on the manager so that repeated queries can reuse their memory. RaycastAll
// sizes raycastHits to 128 slots and returns a reference to hitRecords, so its result lasts until
// the next RaycastAll clears it.
struct PhysicsQueryBuffers
{
    dynamic_array<PxSweepHit> sweepHits = dynamic_array<PxSweepHit>(kMemPhysics);
    dynamic_array<PxRaycastHit> raycastHits = dynamic_array<PxRaycastHit>(kMemPhysics);
    dynamic_array<PxOverlapHit> overlapHits = dynamic_array<PxOverlapHit>(kMemPhysics);
    dynamic_array<void*> pointers = dynamic_array<void*>(kMemPhysics);
    dynamic_array<RaycastHit> hitRecords = dynamic_array<RaycastHit>(kMemPhysics);
};

enum : int32_t
{
    kPhysicsLayerCount = 32,
    kRigidbodyDepthLists = 64,
};

class PhysicsManager : public GlobalGameManager, public PxSimulationEventCallback
{
    ORVIX_DECLARE_OBJECT(PhysicsManager, GlobalGameManager)
    ~PhysicsManager() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Kit events (15.104 handlers in the engine's order).
    void onTrigger(PxTriggerPair* pairs, uint32_t count) override;
    // The kit's header and pair data are valid only during the call, so whatever is to be sent
    // later has to be copied out here.
    void onContact(const PxContactPairHeader& header, const PxContactPair* pairs, uint32_t count) override;
    void onConstraintBreak(PxConstraintInfo* constraints, uint32_t count) override;
    void onWake(PxActor**, uint32_t) override {}
    void onSleep(PxActor**, uint32_t) override {}

    void Simulate(float step);
    void SyncTransforms();
    // The ray casts and OverlapBoxWithCollector call this through Prepare before they touch the
    // scene, so that moved transforms can count in the result when automatic syncing is on.
    void SyncTransformsIfAuto();
    void ResetInterpolatedPoses();
    void Interpolate();
    void FixedUpdate();

    bool IgnoresLayerCollision(int32_t a, int32_t b) const;
    void SetLayerCollision(int32_t a, int32_t b, bool collide);
    void SetDefaultContactOffset(float offset);
    const Vector3f& GetGravity() const { return m_Gravity; }
    void SetGravity(const Vector3f& gravity);
    float GetSleepThreshold() const { return m_SleepThreshold; }
    float GetDefaultContactOffset() const { return m_DefaultContactOffset; }
    float GetBounceThreshold() const { return m_BounceThreshold; }
    int32_t GetSolverIterations() const { return m_DefaultSolverIterations; }
    int32_t GetSolverVelocityIterations() const { return m_DefaultSolverVelocityIterations; }
    bool GetQueriesHitTriggers() const { return m_QueriesHitTriggers; }
    bool GetQueriesHitBackfaces() const { return m_QueriesHitBackfaces; }
    bool GetAutoSimulation() const { return m_AutoSimulation; }
    void SetAutoSimulation(bool value) { m_AutoSimulation = value; }
    bool GetAutoSyncTransforms() const { return m_AutoSyncTransforms; }
    void SetAutoSyncTransforms(bool value) { m_AutoSyncTransforms = value; }
    const uint32_t* GetLayerCollisionMatrix() const { return m_LayerCollisionMatrix; }
    PhysicMaterial* GetDefaultMaterial() const { return m_CachedDefaultMaterial; }
    void SetDefaultMaterial(PhysicMaterial* material);
    bool IsSimulating() const { return m_InSimulation; }
    double GetLastStepTime() const { return m_LastStepTime; }
    float GetLastStepLength() const { return m_LastStepLength; }

    void RegisterColliderTransform(Collider& collider, bool add);
    void SetRigidbodyTransformInterest(Rigidbody& body, bool on);
    void SetRigidbodyDepth(PhysicsListNode<Rigidbody>& entry, int32_t depth);
    void LinkInterpolationRecord(RigidbodyInterpolationRecord& record) { m_InterpolationList.PushBack(record.node); }
    void LinkPendingWarning(PendingColliderWarning& warning) { m_PendingWarnings.PushBack(warning.node); }
    void ApplyDefaultMaterial();
    PhysicsQueryBuffers& GetQueryBuffers() { return m_QueryBuffers; }
    // The manager's second cooking object; nothing cooks with it.
    PxCooking* GetFastCooker() const { return m_FastCooker; }

    // Contact and trigger bookkeeping that colliders and bodies reach.
    void ForgetTriggerPairsOfCollider(const Collider& collider);
    void ForgetTriggerPairsOfRigidbody(const Rigidbody& body);
    void PromoteTriggerPairsOfCollider(const Collider& collider);
    void PromoteTriggerPairsOfRigidbody(const Rigidbody& body);
    void ClearTriggerPairs();

    // Start-up, shut-down and the scene, for the class callbacks and the module.
    static void InitializeClass();
    static void CleanupClass();
    static void RecreatePhysicsSceneIfEmpty();

private:
    void SendReports();
    void SendTriggerMessages();
    void SendTriggerStayMessages();
    void SendCollisionMessages();
    void SendJointBreakMessages();
    void DropRemovedTriggerPairs();
    void LogPendingWarnings();
    void WriteBack();
    void ClearPhysicsChanges();

    Vector3f m_Gravity;
    float m_SleepThreshold;
    float m_DefaultContactOffset;
    float m_BounceThreshold;
    bool m_QueriesHitTriggers;
    bool m_EnableAdaptiveForce;
    PPtr<PhysicMaterial> m_DefaultMaterial;
    // Transfer reads m_DefaultMaterial and leaves this pointer as it was, so that step by itself
    // does not change what GetDefaultMaterial returns.
    PhysicMaterial* m_CachedDefaultMaterial = nullptr;
    dynamic_array<TriggerRecord> m_TriggerReports;
    dynamic_array<Collision*> m_ContactReports;
    dynamic_array<int32_t> m_BrokenJoints;
    TriggerPairMap m_StayPairs;
    TriggerPairMap m_NoStayPairs;
    int32_t m_DefaultSolverIterations;
    int32_t m_DefaultSolverVelocityIterations;
    PhysicsList<RigidbodyInterpolationRecord> m_InterpolationList;
    PhysicsList<Rigidbody> m_DepthLists[kRigidbodyDepthLists];
    PhysicsList<PendingColliderWarning> m_PendingWarnings;
    // A set bit lets two layers collide, a cleared bit keeps them apart.
    uint32_t m_LayerCollisionMatrix[kPhysicsLayerCount];
    PhysicsQueryBuffers m_QueryBuffers;
    PxCooking* m_FastCooker = nullptr;
    bool m_RigidbodiesAvailable;
    bool m_EnablePCM;
    bool m_QueriesHitBackfaces;
    bool m_AutoSimulation;
    double m_LastStepTime;
    float m_LastStepLength;
    bool m_AutoSyncTransforms;
    bool m_InSimulation;
    std::unordered_map<int32_t, int32_t> m_ColliderCounts;
};

PhysicsManager* GetPhysicsManagerPtr();
PxPhysics* GetKitPhysics();
PxScene* GetKitScene();
PxCooking* GetKitCooking();
PxMaterial* GetKitDefaultMaterial();
// The change-dispatch systems of the current scene; -1 while no scene exists.
struct PhysicsChangeSystems
{
    int32_t colliderScale = -1;
    int32_t colliderPose = -1;
    int32_t bodyPose = -1;
    int32_t bodyAnimated = -1;
    int32_t hierarchy = -1;
};
const PhysicsChangeSystems& GetPhysicsChangeSystems();

// The scene's pair filter (exposed for tests).
uint32_t PhysicsFilterShader(PxFilterObjectAttributes attributes0, PxFilterData filterData0, PxFilterObjectAttributes attributes1,
    PxFilterData filterData1, uint32_t& pairFlags, const void* constantBlock, uint32_t constantBlockSize);
// The collider whose address filter words 1 and 3 carry.
Collider* ColliderFromFilterData(const PxFilterData& data);

// One body serves reading and writing, so the order of the calls and the Align steps is the stored
// layout; moving one changes what existing data means. When reading, most members are filled at
// once, while four settings go through locals and are taken over at the end, when the kit is known
// to exist.
template<class TransferFunction>
void PhysicsManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    TransferVector3f(transfer, m_Gravity, "m_Gravity");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    transfer.Transfer(m_BounceThreshold, "m_BounceThreshold");
    float sleep = m_SleepThreshold;
    transfer.Transfer(sleep, "m_SleepThreshold");
    float offset = m_DefaultContactOffset;
    transfer.Transfer(offset, "m_DefaultContactOffset");
    int32_t iterations = m_DefaultSolverIterations;
    transfer.Transfer(iterations, "m_DefaultSolverIterations");
    int32_t velocityIterations = m_DefaultSolverVelocityIterations;
    transfer.Transfer(velocityIterations, "m_DefaultSolverVelocityIterations");
    transfer.Transfer(m_QueriesHitBackfaces, "m_QueriesHitBackfaces");
    if constexpr (TransferFunction::IsConvertingRead())
    {
        // Data of version 1 holds this flag under the name m_RaycastsHitTriggers, later data under
        // the new one. Only a converting read looks for the old name; the other transfers skip the
        // test at compile time.
        if (transfer.IsVersionSmallerOrEqual(1))
            transfer.Transfer(m_QueriesHitTriggers, "m_RaycastsHitTriggers");
        else
            transfer.Transfer(m_QueriesHitTriggers, "m_QueriesHitTriggers");
    }
    else
        transfer.Transfer(m_QueriesHitTriggers, "m_QueriesHitTriggers");
    transfer.Transfer(m_EnableAdaptiveForce, "m_EnableAdaptiveForce");
    transfer.Transfer(m_EnablePCM, "m_EnablePCM");
    // The four flags before this are followed by wider data, and the padding belongs to the layout
    // in both directions.
    transfer.Align();
    // An array that can change length shows how many rows were stored, which the fixed member
    // could not. It starts empty for a read and with the 32 current rows otherwise.
    dynamic_array<uint32_t> matrix(kMemTempAlloc);
    if constexpr (!TransferFunction::IsReading())
        matrix.assign(m_LayerCollisionMatrix, m_LayerCollisionMatrix + kPhysicsLayerCount);
    transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    transfer.Align();
    transfer.Transfer(m_AutoSimulation, "m_AutoSimulation");
    transfer.Transfer(m_AutoSyncTransforms, "m_AutoSyncTransforms");
    if constexpr (TransferFunction::IsReading())
    {
        // A stored matrix of another length is not trusted: every layer collides.
        const bool whole = matrix.size() == kPhysicsLayerCount;
        // A matrix of 8 rows is not used in part: its rows are dropped and the 32 members become
        // all ones.
        for (int32_t i = 0; i < kPhysicsLayerCount; ++i)
            m_LayerCollisionMatrix[i] = whole ? matrix[i] : 0xffffffffu;
        // Without the kit's physics object the four held-back settings keep their present values,
        // although the rest has already been read.
        if (GetKitPhysics())
        {
            m_SleepThreshold = sleep;
            SetDefaultContactOffset(offset);
            // Counts are held to 1 to 255, the range the kit accepts for a body: 0 becomes 1, 300
            // becomes 255 and 6 stays 6.
            m_DefaultSolverIterations = iterations < 1 ? 1 : (iterations > 255 ? 255 : iterations);
            m_DefaultSolverVelocityIterations = velocityIterations < 1 ? 1 : (velocityIterations > 255 ? 255 : velocityIterations);
        }
    }
}
