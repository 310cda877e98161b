/*
 * Keeps a physics body's stored settings, its game object's transform and the kit's dynamic actor
 * in step. The fields outlive the actor: SetActorInScene builds a new actor whenever the body
 * enters or leaves the scene and copies state across, while the setters change a field and push it
 * to the actor if there is one. Poses flow from transform to actor through SyncActorFromTransform
 * and PlaceActorAtTransform, and from script or animation through MoveTo, which treats kinematic
 * and dynamic bodies differently. Changes to shapes' mass, inertia or constraints meet in
 * UpdateMassDistribution, which finishes with EnforceConstraints.
 */
#include "Modules/Physics/Rigidbody.h"

#include <algorithm>
#include <cmath>

#include "Modules/Physics/Collider.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
PxVec3 ToPx(const Vector3f& v) { return PxVec3(v.x, v.y, v.z); }
Vector3f FromPx(const PxVec3& v) { return Vector3f(v.x, v.y, v.z); }
PxQuat ToPx(const Quaternionf& q) { return PxQuat(q.x, q.y, q.z, q.w); }
Quaternionf FromPx(const PxQuat& q) { return Quaternionf(q.x, q.y, q.z, q.w); }

// Needs a game object that has a Transform, since both are dereferenced here; callers that may run
// without a game object test GetGameObjectPtr first.
Transform& TransformOf(const Rigidbody& body) { return *body.GetGameObject().QueryComponent<Transform>(); }

// Accepts a length within 0.01 of one, so 1.005 passes and 1.02 fails. The small error let through
// is removed by the Normalize in PoseEdit::Apply.
bool IsUnitQuaternion(const Quaternionf& q)
{
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
        return false;
    return std::fabs(Magnitude(q) - 1.0f) < 0.01f;
}

// The limits are on squared lengths, so positions up to 1e-5 apart count as equal.
bool PoseMatches(const Vector3f& position, const Quaternionf& rotation, const PxTransform& pose)
{
    if (SqrMagnitude(position - FromPx(pose.p)) > 1e-10f)
        return false;
    const Quaternionf q = FromPx(pose.q);
    // q and -q describe the same rotation, so either sign is a match; testing the difference alone
    // would report a move where nothing turned.
    return SqrMagnitude(rotation - q) <= 1e-10f || SqrMagnitude(rotation + q) <= 1e-10f;
}

PhysicsManager* Manager() { return GetPhysicsManagerPtr(); }

// The constraint flags of one group (position or rotation) are three bits in X, Y, Z order.
Vector3f WithoutFrozenAxes(Vector3f v, int32_t constraints, int32_t xFlag)
{
    // xFlag is the group's lowest bit, and Y and Z follow by shifting. With xFlag 2 and
    // constraints 10, bits 2 and 8 are set, so x and z become zero and y (bit 4) is kept.
    if (constraints & xFlag)
        v.x = 0.0f;
    if (constraints & (xFlag << 1))
        v.y = 0.0f;
    if (constraints & (xFlag << 2))
        v.z = 0.0f;
    return v;
}

// Reads the shapes in blocks of eight: 11 shapes arrive as 8 from start 0, then 3 from start 8.
// The visitor must not attach or detach shapes, because later blocks are found by index. A null
// actor visits nothing, which lets callers skip their own test.
template<class F>
void ForEachShape(PxRigidDynamic* actor, F&& visit)
{
    if (!actor)
        return;
    PxShape* shapes[8];
    const uint32_t count = actor->getNbShapes();
    for (uint32_t start = 0; start < count; start += 8)
    {
        const uint32_t n = actor->getShapes(shapes, 8, start);
        for (uint32_t i = 0; i < n; ++i)
            visit(shapes[i]);
    }
}
} // namespace

// Reduces modes 1 to 5 to a plain force or impulse, scaling by mass where the result should not
// depend on it. Mode 2 with mass 3 and force (0, 2, 0) gives an impulse of (0, 6, 0), a velocity
// change of 2 at any mass. A mode outside 1 to 5 acts as an unscaled force.
void ConvertForceMode(const Vector3f& force, int32_t mode, float mass, PxVec3& kitForce, PxForceMode::Enum& kitMode)
{
    static const PxForceMode::Enum kModes[5] = {PxForceMode::eIMPULSE, PxForceMode::eIMPULSE, PxForceMode::eFORCE, PxForceMode::eFORCE, PxForceMode::eFORCE};
    kitMode = mode >= 1 && mode <= 5 ? kModes[mode - 1] : PxForceMode::eFORCE;
    const bool byMass = mode == 2 || mode == 5;
    kitForce = ToPx(byMass ? force * mass : force);
}

Rigidbody::Rigidbody(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Rigidbody::~Rigidbody()
{
    // The actor is not touched here: ReleaseBeforeDestroy has the job of giving it back.
    m_MeshColliders.Clear();
    if (m_InterpolationRecord)
        OrvixDelete(m_InterpolationRecord, kMemPhysics);
}

void Rigidbody::InitializeClass()
{
    GetMessageHandler().RegisterCallback(TypeOf(Rigidbody), kAnimatorMoveBuiltin,
        [](Component* receiver, int32_t, MessageData& data) {
            // The message carries the root motion by pointer, so ApplyAnimatorMove can mark it
            // handled for the sender and later receivers. A null payload is ignored.
            if (RootMotionData* payload = reinterpret_cast<RootMotionData*>(data.payload))
                static_cast<Rigidbody*>(receiver)->ApplyAnimatorMove(*payload);
        },
        nullptr);
}

void Rigidbody::ReleaseBeforeDestroy()
{
    // False, because no collider should build a new shape for a body that is going away.
    ReleaseActor(false);
    m_MeshColliders.Clear();
    Super::ReleaseBeforeDestroy();
}

void Rigidbody::CheckConsistency()
{
    Super::CheckConsistency();
    // Written as a negated comparison so that a NaN mass is replaced too; mass < 1e-7f would be
    // false for NaN and let it through.
    if (!(m_Mass > 1e-7f))
        m_Mass = 1e-7f;
}

void Rigidbody::Reset()
{
    Super::Reset();
    // With an actor the setters carry each default to the kit. Without one, plain writes are
    // enough, since SetActorInScene reads mass, drags, gravity, the kinematic flag and collision
    // detection from the fields when it creates the actor.
    if (m_Actor)
    {
        SetMass(1.0f);
        SetAngularDrag(0.05f);
        SetDrag(0.0f);
        SetConstraints(0);
        SetIsKinematic(false);
        SetUseGravity(true);
        SetCollisionDetection(0);
    }
    else
    {
        m_Mass = 1.0f;
        m_AngularDrag = 0.05f;
        m_Drag = 0.0f;
        m_Constraints = 0;
        m_IsKinematic = false;
        m_UseGravity = true;
        m_CollisionDetection = 0;
        // The applied copies must move with the fields, or a later setter would compare against a
        // stale value and take the wrong branch.
        m_AppliedCollisionDetection = 0;
        m_CollisionsEnabled = m_AppliedCollisionsEnabled = true;
    }
    m_Interpolate = 0;
}

void Rigidbody::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    PhysicsManager* manager = Manager();
    if (!manager || !GetKitScene() || !GetGameObjectPtr())
        return;
    const bool active = GetGameObject().IsActive();
    manager->SetRigidbodyTransformInterest(*this, active);
    // Creates the actor even for an inactive object; it is then left outside the scene.
    SetActorInScene(active);
    if (!m_Actor)
        return;
    // After a load from disk the actor has normally just been built from the stored fields. In
    // other modes it may be older than the fields, and SetActorInScene returns early if the scene
    // state is unchanged, so the values are pushed again. This works because the setters compare
    // with the kit's flag or the applied copy, not with the field passed in.
    if ((mode & kDidLoadFromDisk) == 0)
    {
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        m_Actor->setLinearDamping(std::max(0.0f, m_Drag));
        m_Actor->setAngularDamping(std::max(0.0f, m_AngularDrag));
        SetUseGravity(m_UseGravity);
        SetCollisionDetection(m_CollisionDetection);
        SetCollisionsEnabled(m_CollisionsEnabled);
    }
    UpdateInterpolationRecord();
    // Comes after the actor has entered the scene, because a kinematic target can be set only
    // there.
    if (active)
        PlaceActorAtTransform();
    // A pending target from a time when the body was kinematic has no meaning for a dynamic one.
    if (!m_IsKinematic)
        m_KinematicTargetPending = false;
    // Sent once the actor exists, is in its scene state and has been placed, so colliders in the
    // hierarchy that rebuild on this message find the body ready.
    if (mode & kActivateAwakeFromLoad)
    {
        MessageData none;
        TransformBroadcastMessage(TransformOf(*this), kForceRecreateCollider, none);
    }
    UpdateDepthListEntry();
}

void Rigidbody::Deactivate(int32_t operation)
{
    // Trigger pairs are dropped while the actor and its shapes still exist; SetActorInScene below
    // replaces them.
    if (PhysicsManager* manager = Manager())
    {
        manager->ForgetTriggerPairsOfRigidbody(*this);
        manager->SetRigidbodyTransformInterest(*this, false);
    }
    // Operation 2 leaves the actor as it is. Any other value swaps an actor in the scene for one
    // outside it.
    if (operation != 2)
        SetActorInScene(false);
    // ReleaseActor also unlinks the entry, but it does not run for operation 2 or when the actor
    // is already outside the scene.
    m_DepthEntry.Unlink();
}

void Rigidbody::SupportedMessagesDidChange(uint32_t mask)
{
    if (!m_Actor)
        return;
    const uint32_t bits = ReportBitsForMessages(mask);
    if (MaskHandles(mask, kStayTrigger))
        if (PhysicsManager* manager = Manager())
            manager->PromoteTriggerPairsOfRigidbody(*this);
    ForEachShape(m_Actor, [bits](PxShape* shape) {
        PxFilterData data = shape->getSimulationFilterData();
        // The low eight bits of word0 belong to other data and are kept; the report bits above
        // them are replaced. With word0 0x305 and report bits 0x400 the result is 0x405.
        data.word0 = bits | (data.word0 & 0xff);
        shape->setSimulationFilterData(data);
    });
}

// Changing scene state swaps the actor for a new one instead of moving the old one, so everything
// the kit alone holds (velocities, manual mass frame, iteration counts, sleep and speed limits)
// has to be read from the old actor and written to the new. A new per-actor setting must be added
// to that copy or it is lost on each activation.
void Rigidbody::SetActorInScene(bool inScene)
{
    PxPhysics* physics = GetKitPhysics();
    PhysicsManager* manager = Manager();
    if (!physics || !manager)
        return;
    if (m_Actor && m_InScene == inScene)
        return;
    PxRigidDynamic* actor = physics->createRigidDynamic(PxTransform());
    if (!actor)
        return;
    actor->setSolverIterationCounts(static_cast<uint32_t>(manager->GetSolverIterations()), static_cast<uint32_t>(manager->GetSolverVelocityIterations()));
    actor->setSleepThreshold(manager->GetSleepThreshold());
    actor->userData = this;
    // Has to be set here for a replacement actor: ReleaseActor marks the stored mode as applied,
    // so the later SetCollisionDetection call returns before it reaches the kit flag.
    actor->setRigidBodyFlag(PxRigidBodyFlag::eENABLE_CCD, m_CollisionDetection != 0);
    if (!m_Actor)
    {
        m_InScene = inScene;
        m_Actor = actor;
        // Unit inertia stands in until there are shapes to compute from, the same value
        // UpdateMassDistribution uses for a body without solid shapes.
        actor->setMassSpaceInertiaTensor(PxVec3(1, 1, 1));
        actor->setMass(m_Mass);
        // With zero as the first argument std::max turns a NaN into 0 as well as a negative drag.
        actor->setLinearDamping(std::max(0.0f, m_Drag));
        actor->setAngularDamping(std::max(0.0f, m_AngularDrag));
        actor->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, !m_UseGravity);
        actor->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, m_IsKinematic);
        m_AppliedCollisionDetection = m_CollisionDetection;
    }
    else
    {
        PxRigidDynamic* old = m_Actor;
        // All of these reads must precede ReleaseActor, which frees the old actor.
        const PxTransform massPose = old->getCMassLocalPose();
        const PxVec3 inertia = old->getMassSpaceInertiaTensor();
        const PxVec3 velocity = old->getLinearVelocity();
        const PxVec3 angular = old->getAngularVelocity();
        uint32_t positionIterations, velocityIterations;
        old->getSolverIterationCounts(positionIterations, velocityIterations);
        const float sleep = old->getSleepThreshold();
        const float maxAngular = old->getMaxAngularVelocity();
        const float maxDepenetration = old->getMaxDepenetrationVelocity();
        ReleaseActor(true);
        m_InScene = inScene;
        m_Actor = actor;
        // Only manual values are carried over; automatic ones are recomputed from the shapes.
        // Inertia goes before the centre, because SetMassCenter runs UpdateMassDistribution, which
        // keeps whatever manual inertia the actor holds at that moment.
        if (!m_AutomaticInertia)
        {
            SetInertiaFrameRotation(FromPx(massPose.q));
            SetInertia(FromPx(inertia));
        }
        if (!m_AutomaticCenterOfMass)
            SetMassCenter(FromPx(massPose.p));
        // Velocities are written while the new actor is still dynamic, so before SetIsKinematic:
        // the kit does not accept them on a kinematic actor.
        SetVelocity(FromPx(velocity));
        SetAngularVelocity(FromPx(angular));
        // Replaces the manager's defaults set above, so counts chosen for this body survive the
        // swap. The kit accepts 1 to 255.
        actor->setSolverIterationCounts(std::clamp(positionIterations, 1u, 255u), std::clamp(velocityIterations, 1u, 255u));
        actor->setSleepThreshold(sleep);
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        actor->setLinearDamping(std::max(0.0f, m_Drag));
        actor->setAngularDamping(std::max(0.0f, m_AngularDrag));
        SetUseGravity(m_UseGravity);
        SetCollisionDetection(m_CollisionDetection);
        SetCollisionsEnabled(m_CollisionsEnabled);
        actor->setMaxAngularVelocity(maxAngular);
        actor->setMaxDepenetrationVelocity(maxDepenetration);
    }
    if (inScene)
    {
        // The report bits are written to the shapes' filter data once the actor is in the scene,
        // from the messages the game object handles now.
        GetKitScene()->addActor(*m_Actor);
        SupportedMessagesDidChange(GetGameObject().GetSupportedMessages());
    }
    // ReleaseActor deleted any earlier record, so one is made again here if the body still
    // interpolates and is in the scene.
    UpdateInterpolationRecord();
}

void Rigidbody::ReleaseActor(bool reattachColliders)
{
    // Deactivation releases actors often: the list stays on the stack unless a body has very many shapes.
    constexpr uint32_t kCollidersOnStack = 2000 / sizeof(Collider*);
    Collider* onStack[kCollidersOnStack];
    dynamic_array<Collider*> onHeap(kMemTempAlloc);
    Collider** colliders = onStack;
    uint32_t colliderCount = 0;
    if (m_Actor)
    {
        const uint32_t shapeCount = m_Actor->getNbShapes();
        // With eight-byte pointers the stack array holds 250 entries, so a body with 251 shapes is
        // the first to use the heap.
        if (shapeCount > kCollidersOnStack)
        {
            onHeap.resize_uninitialized(shapeCount);
            colliders = onHeap.data();
        }
        // Listed first: each release takes a shape off the actor.
        ForEachShape(m_Actor, [&](PxShape* shape) {
            if (Collider* collider = static_cast<Collider*>(shape->userData))
                colliders[colliderCount++] = collider;
        });
        for (uint32_t i = 0; i < colliderCount; ++i)
            colliders[i]->ReleaseShape();
        // The second argument wakes bodies that were touching this one; otherwise a sleeping stack
        // could stay in the air after its support has gone.
        if (m_InScene && m_Actor->getScene())
            m_Actor->getScene()->removeActor(*m_Actor, true);
        m_Actor->release();
        m_Actor = nullptr;
    }
    if (reattachColliders)
        for (uint32_t i = 0; i < colliderCount; ++i)
        {
            Collider* collider = colliders[i];
            // Colliders that are disabled or on inactive objects lose their shape without getting
            // a new one. If there was no actor the list is empty and nothing is rebuilt.
            if (collider->GetGameObjectPtr() && collider->GetGameObject().IsActive() && collider->GetEnabled())
                collider->CreateShape(this);
        }
    if (m_InterpolationRecord)
    {
        OrvixDelete(m_InterpolationRecord, kMemPhysics);
        m_InterpolationRecord = nullptr;
    }
    m_AppliedCollisionDetection = m_CollisionDetection;
    m_AppliedCollisionsEnabled = m_CollisionsEnabled;
    m_DepthEntry.Unlink();
}

void Rigidbody::SetMass(float mass)
{
    // Limits the mass to 1e-7 through 1e9: 0 becomes 1e-7 and 5e9 becomes 1e9. The inner test is
    // false for NaN, which therefore also becomes 1e-7, as std::clamp alone would pass it through.
    m_Mass = std::clamp(mass >= 1e-7f ? mass : 1e-7f, 1e-7f, 1e9f);
    if (!m_Actor)
        return;
    // Automatic inertia depends on mass and must be recomputed. With automatic inertia, each path
    // through UpdateMassDistribution also sets the actor's mass, so no separate setMass is needed.
    if (m_AutomaticInertia)
        UpdateMassDistribution();
    else
        m_Actor->setMass(m_Mass);
}

void Rigidbody::SetDrag(float drag)
{
    m_Drag = drag;
    if (m_Actor)
        m_Actor->setLinearDamping(drag);
}

void Rigidbody::SetAngularDrag(float drag)
{
    m_AngularDrag = drag;
    if (m_Actor)
        m_Actor->setAngularDamping(drag);
}

void Rigidbody::SetUseGravity(bool use)
{
    // A sleeping body would hang where it is when gravity returns. The test needs the old value,
    // which is why the field is written last.
    if (use && !m_UseGravity)
        WakeIfSleeping();
    if (m_Actor)
        m_Actor->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, !use);
    m_UseGravity = use;
}

void Rigidbody::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (!m_Actor)
        return;
    // Compares with the actor's flag and not the field, so SetActorInScene and AwakeFromLoad can
    // pass m_IsKinematic itself and still have it applied.
    const bool current = (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0;
    if (current == kinematic)
        return;
    dynamic_array<Collider*> meshColliders(kMemTempAlloc);
    // Works on a copy so the walk stays valid even if building a shape changes the list.
    m_MeshColliders.ForEach([&meshColliders](Collider* c) { meshColliders.push_back(c); });
    const auto recreate = [&meshColliders]() {
        for (Collider* c : meshColliders)
            if (c->GetGameObjectPtr() && c->GetGameObject().IsActive() && c->GetEnabled())
                c->CreateShape(nullptr);
    };
    // The kit allows simulated triangle meshes on a kinematic actor but not on a dynamic one. Mesh
    // colliders are therefore rebuilt before the flag is cleared, and in the other direction after
    // it is set. m_IsKinematic already holds the new value in both cases.
    if (!kinematic && m_InScene && !meshColliders.empty())
        recreate();
    m_Actor->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, kinematic);
    if (kinematic && m_InScene && !meshColliders.empty())
        recreate();
    UpdateInterpolationRecord();
    // A body turning dynamic needs real inertia, since while it was kinematic only its mass was
    // kept up to date.
    UpdateMassDistribution();
    // Read back from the actor, so the field shows the state the kit really took.
    m_IsKinematic = (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0;
    m_KinematicTargetPending = false;
    if (!m_IsKinematic)
        WakeIfSleeping();
}

void Rigidbody::SetConstraints(int32_t constraints)
{
    if (constraints == m_Constraints)
        return;
    // Finds the axes being freed: going from 6 to 2 leaves bit 4, so the body wakes and can move
    // along it; going from 2 to 6 leaves 0, and it may stay asleep.
    if (m_Constraints & ~constraints)
        WakeIfSleeping();
    m_Constraints = constraints;
    // Freezing a rotation sets that axis's inertia to zero, so with automatic inertia a freed axis
    // gets its value back through this recomputation.
    UpdateMassDistribution();
}

void Rigidbody::SetCollisionDetection(int32_t mode)
{
    // The field may have been changed by loading without reaching the actor, so the applied copy
    // decides whether there is work to do.
    if (mode == m_AppliedCollisionDetection)
    {
        m_CollisionDetection = mode;
        return;
    }
    m_CollisionDetection = m_AppliedCollisionDetection = mode;
    if (!m_Actor)
        return;
    // The actor's flag is on for any nonzero mode; the exact mode goes to each collider.
    m_Actor->setRigidBodyFlag(PxRigidBodyFlag::eENABLE_CCD, mode != 0);
    ForEachShape(m_Actor, [mode](PxShape* shape) {
        if (Collider* collider = static_cast<Collider*>(shape->userData))
            collider->SetCollisionDetectionMode(mode);
    });
}

void Rigidbody::SetCollisionsEnabled(bool enabled)
{
    if (enabled == m_AppliedCollisionsEnabled)
    {
        m_CollisionsEnabled = enabled;
        return;
    }
    m_CollisionsEnabled = m_AppliedCollisionsEnabled = enabled;
    ForEachShape(m_Actor, [enabled](PxShape* shape) {
        if (Collider* collider = static_cast<Collider*>(shape->userData))
            collider->SetSuppressCollisions(!enabled);
    });
}

void Rigidbody::SetInterpolation(uint8_t mode)
{
    m_Interpolate = mode;
    UpdateInterpolationRecord();
}

void Rigidbody::SetVelocity(const Vector3f& velocity)
{
    if (!m_Actor)
        return;
    // EnforceConstraints clears frozen axes when constraints or mass change, so a velocity set
    // afterwards has to be stripped here as well.
    m_Actor->setLinearVelocity(ToPx(WithoutFrozenAxes(velocity, m_Constraints, kFreezePositionX)), true);
}

Vector3f Rigidbody::GetVelocity() const { return m_Actor ? FromPx(m_Actor->getLinearVelocity()) : Vector3f::zero; }

void Rigidbody::SetAngularVelocity(const Vector3f& velocity)
{
    if (!m_Actor)
        return;
    m_Actor->setAngularVelocity(ToPx(WithoutFrozenAxes(velocity, m_Constraints, kFreezeRotationX)), true);
}

Vector3f Rigidbody::GetAngularVelocity() const { return m_Actor ? FromPx(m_Actor->getAngularVelocity()) : Vector3f::zero; }

void Rigidbody::SetMassCenter(const Vector3f& centre)
{
    m_AutomaticCenterOfMass = false;
    if (m_Actor)
    {
        // Written before UpdateMassDistribution, which reads the manual centre back from the actor
        // and, with automatic inertia, computes the inertia about it.
        PxTransform pose = m_Actor->getCMassLocalPose();
        pose.p = ToPx(centre);
        m_Actor->setCMassLocalPose(pose);
    }
    UpdateMassDistribution();
}

void Rigidbody::SetInertia(const Vector3f& inertia)
{
    m_AutomaticInertia = false;
    // The negated form rejects NaN along with zero and negative values.
    if (!(inertia.x > 1.1920929e-7f && inertia.y > 1.1920929e-7f && inertia.z > 1.1920929e-7f))
    {
        ErrorStringObject("Inertia tensor must be larger then zero in all coordinates.", GetInstanceID());
        return;
    }
    if (m_Actor)
        m_Actor->setMassSpaceInertiaTensor(ToPx(inertia));
}

void Rigidbody::SetInertiaFrameRotation(const Quaternionf& rotation)
{
    m_AutomaticInertia = false;
    if (!m_Actor)
        return;
    // Position and rotation share one mass pose, so it is read first to keep the centre of mass.
    PxTransform pose = m_Actor->getCMassLocalPose();
    pose.q = ToPx(rotation);
    m_Actor->setCMassLocalPose(pose);
}

void Rigidbody::ApplyForce(const Vector3f& force, int32_t mode)
{
    // Forces need a dynamic actor in a scene. A zero force returns here, before the waking call,
    // and so leaves a sleeping body asleep.
    if (!m_Actor || !m_InScene || force == Vector3f::zero || (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC))
        return;
    PxVec3 kitForce;
    PxForceMode::Enum kitMode;
    ConvertForceMode(force, mode, m_Mass, kitForce, kitMode);
    m_Actor->addForce(kitForce, kitMode, true);
}

void Rigidbody::ApplyForceAtPosition(const Vector3f& force, const Vector3f& position, int32_t mode)
{
    if (!m_Actor || !m_InScene || force == Vector3f::zero || (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC))
        return;
    PxVec3 kitForce;
    PxForceMode::Enum kitMode;
    ConvertForceMode(force, mode, m_Mass, kitForce, kitMode);
    // Adds the torque about the centre of mass that a force at this world position causes. The
    // kit's helper takes only force and impulse modes, which is why ConvertForceMode scales by
    // mass instead of using the acceleration and velocity-change modes.
    PxRigidBodyExt::addForceAtPos(*m_Actor, kitForce, ToPx(position), kitMode, true);
}

bool Rigidbody::IsAsleep() const { return m_Actor && m_Actor->isSleeping(); }

void Rigidbody::WakeIfSleeping()
{
    // The scene and kinematic tests come first because the kit's sleep calls are valid only for a
    // dynamic actor in a scene.
    if (m_Actor && m_InScene && !(m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) && m_Actor->isSleeping())
        m_Actor->wakeUp();
}

// Recomputes the automatic parts of the mass frame from the shapes and leaves the manual parts
// alone. Call it after a change to mass, constraints or the kinematic state; the kit does not
// derive inertia from shapes by itself.
void Rigidbody::UpdateMassDistribution()
{
    if (!m_Actor)
        return;
    if (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC)
    {
        m_Actor->setMass(m_Mass);
        return;
    }
    if (!m_AutomaticInertia && !m_AutomaticCenterOfMass)
        return;
    bool anySolid = false;
    // Trigger shapes have no mass, so a body with nothing but triggers takes the branch without
    // solid shapes.
    ForEachShape(m_Actor, [&anySolid](PxShape* shape) { anySolid |= (shape->getFlags() & PxShapeFlag::eTRIGGER_SHAPE) == 0; });
    if (anySolid)
    {
        // The kit call below overwrites the whole mass frame, so the manual values are saved
        // first.
        const PxTransform kept = m_Actor->getCMassLocalPose();
        const PxVec3 keptInertia = m_Actor->getMassSpaceInertiaTensor();
        PxRigidBodyExt::setMassAndUpdateInertia(*m_Actor, m_Mass, m_AutomaticCenterOfMass ? nullptr : &kept.p, false);
        if (!m_AutomaticInertia)
        {
            PxTransform pose = m_Actor->getCMassLocalPose();
            // Restores the rotation together with the inertia, as the three moments refer to the
            // axes of that frame. The position stays as the call left it, either recomputed or the
            // manual centre passed in.
            pose.q = kept.q;
            m_Actor->setCMassLocalPose(pose);
            m_Actor->setMassSpaceInertiaTensor(keptInertia);
        }
    }
    else
    {
        if (m_AutomaticCenterOfMass)
        {
            PxTransform pose = m_Actor->getCMassLocalPose();
            // With nothing solid to average, the centre of mass goes to the actor's origin.
            pose.p = PxVec3();
            m_Actor->setCMassLocalPose(pose);
        }
        if (m_AutomaticInertia)
        {
            m_Actor->setMass(m_Mass);
            m_Actor->setMassSpaceInertiaTensor(PxVec3(1, 1, 1));
        }
    }
    // Has to come last, because recomputed inertia is nonzero on the frozen axes too.
    if (m_Constraints != 0)
        EnforceConstraints();
}

// ---------------------------------------------------------------------------------------------------
// Pose sync

Vector3f Rigidbody::GetWorldPosition()
{
    // Pushes waiting transform changes to the actor first, so a position just set through the
    // transform is what the caller reads.
    if (PhysicsManager* manager = Manager())
        manager->SyncTransformsIfAuto();
    return m_Actor ? FromPx(m_Actor->getGlobalPose().p) : TransformGetWorldPosition(TransformOf(*this));
}

Quaternionf Rigidbody::GetWorldRotation()
{
    if (PhysicsManager* manager = Manager())
        manager->SyncTransformsIfAuto();
    return m_Actor ? FromPx(m_Actor->getGlobalPose().q) : TransformGetWorldRotation(TransformOf(*this));
}

void Rigidbody::GetActorPose(Vector3f& position, Quaternionf& rotation) const
{
    // Reads the pose as it stands, without the transform sync GetWorldPosition asks for.
    const PxTransform pose = m_Actor ? m_Actor->getGlobalPose() : PxTransform();
    position = FromPx(pose.p);
    rotation = FromPx(pose.q);
}

namespace
{
// A pose with the given position, rotation, or both replaced.
struct PoseEdit
{
    const Vector3f* position;
    const Quaternionf* rotation;
    void Apply(PxTransform& pose) const
    {
        if (position)
            pose.p = ToPx(*position);
        if (rotation)
            pose.q = ToPx(Normalize(*rotation));
    }
};
} // namespace

// Kinematic bodies move to the edited pose through their target; others are teleported, which also
// keeps their interpolation off until the next step.
void Rigidbody::MoveTo(const Vector3f* position, const Quaternionf* rotation, bool teleportMarksSkip)
{
    if (!m_Actor)
        return;
    const PoseEdit edit{position, rotation};
    if (m_IsKinematic)
    {
        if (m_InScene)
        {
            PxTransform target;
            // Starts from a target already set for this step, so separate position and rotation
            // calls add up: the second keeps what the first wrote. Starting from the current pose
            // would undo the first.
            if (!m_Actor->getKinematicTarget(target))
            {
                // A rotation alone keeps the actor's position, which must first see the transform's moves.
                if (!position)
                    if (PhysicsManager* manager = Manager())
                        manager->SyncTransformsIfAuto();
                // Asked again because the sync may just have set a target through
                // SyncActorFromTransform.
                if (!m_Actor->getKinematicTarget(target))
                    target = m_Actor->getGlobalPose();
            }
            edit.Apply(target);
            m_Actor->setKinematicTarget(target);
        }
        // An explicit move takes the place of the target that came from the transform.
        m_KinematicTargetPending = false;
        // SetWorldPosition and SetWorldRotation go on and change the pose at once too; RotateTo
        // and the kinematic target setters stop here, so the body travels to the target during the
        // next step.
        if (!teleportMarksSkip)
            return;
    }
    else if (teleportMarksSkip && m_InterpolationRecord)
        m_InterpolationRecord->skip = 1;
    PxTransform pose = m_Actor->getGlobalPose();
    edit.Apply(pose);
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::SetWorldPosition(const Vector3f& position) { MoveTo(&position, nullptr, true); }

void Rigidbody::SetWorldRotation(const Quaternionf& rotation)
{
    if (!IsUnitQuaternion(rotation))
    {
        ErrorStringObject("Rotation quaternions must be unit length.", GetInstanceID());
        return;
    }
    MoveTo(nullptr, &rotation, true);
}

void Rigidbody::RotateTo(const Quaternionf& rotation)
{
    if (!IsUnitQuaternion(rotation))
    {
        ErrorStringObject("Rotation quaternions must be unit length.", GetInstanceID());
        return;
    }
    // False is the difference from SetWorldRotation: a dynamic body turns at once but keeps
    // interpolating, and a kinematic one turns through its target alone.
    MoveTo(nullptr, &rotation, false);
}

void Rigidbody::SetKinematicTargetPosition(const Vector3f& position)
{
    // MoveTo clears the pending flag, so it is saved and put back: these setters change the target
    // without altering whether one from the transform is pending. Dynamic bodies ignore the call.
    const bool pending = m_KinematicTargetPending;
    if (m_IsKinematic)
        MoveTo(&position, nullptr, false);
    m_KinematicTargetPending = pending;
}

void Rigidbody::SetKinematicTargetRotation(const Quaternionf& rotation)
{
    const bool pending = m_KinematicTargetPending;
    if (m_IsKinematic)
        MoveTo(nullptr, &rotation, false);
    m_KinematicTargetPending = pending;
}

void Rigidbody::SyncActorFromTransform(bool teleport)
{
    if (!m_Actor)
        return;
    Vector3f position;
    Quaternionf rotation;
    TransformGetPositionAndRotation(TransformOf(*this), position, rotation);
    if (m_IsKinematic)
    {
        // Compared with the target if there is one, as that is where the body is already heading;
        // an equal target is not set again.
        PxTransform current;
        if (!m_Actor->getKinematicTarget(current))
            current = m_Actor->getGlobalPose();
        if (!PoseMatches(position, rotation, current) && m_InScene)
            m_Actor->setKinematicTarget(PxTransform(ToPx(position), ToPx(rotation)));
        m_KinematicTargetPending = true;
    }
    else if (m_InterpolationRecord)
        m_InterpolationRecord->skip = 1;
    // Setting the pose wakes the actor, so a pose that already matches is left alone and a
    // sleeping body stays asleep.
    if (teleport && !PoseMatches(position, rotation, m_Actor->getGlobalPose()))
        m_Actor->setGlobalPose(PxTransform(ToPx(position), ToPx(rotation)), true);
}

void Rigidbody::PlaceActorAtTransform()
{
    if (!m_Actor)
        return;
    Vector3f position;
    Quaternionf rotation;
    TransformGetPositionAndRotation(TransformOf(*this), position, rotation);
    const PxTransform pose(ToPx(position), ToPx(rotation));
    if (m_IsKinematic && m_InScene)
    {
        // The target is set along with the pose, so an older target cannot pull the body away from
        // where it was placed.
        m_Actor->setKinematicTarget(pose);
        m_KinematicTargetPending = true;
    }
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::EnforceConstraints()
{
    if (!m_Actor || !GetGameObjectPtr())
        return;
    Vector3f transformPosition;
    Quaternionf transformRotation;
    TransformGetPositionAndRotation(TransformOf(*this), transformPosition, transformRotation);
    PxTransform actorPose = m_Actor->getGlobalPose();
    const Quaternionf actorRotation = FromPx(actorPose.q);
    // A frozen position axis holds the centre of mass, which sits off the origin when the shapes do.
    const Vector3f massOffset = FromPx(m_Actor->getCMassLocalPose().p);
    // Works on the centre of mass, not the origin. Take an offset of (0, 1, 0), Y frozen, the
    // transform unrotated at y 5 and the actor turned 180 degrees about X at y 3. The centre is at
    // 2 and the placed one at 6, so it becomes 6, and the actor's origin ends at 6 - (-1) = 7.
    Vector3f centre = FromPx(actorPose.p) + RotateVectorByQuat(actorRotation, massOffset);
    const Vector3f placed = transformPosition + RotateVectorByQuat(transformRotation, massOffset);
    if (m_Constraints & kFreezePositionX)
        centre.x = placed.x;
    if (m_Constraints & kFreezePositionY)
        centre.y = placed.y;
    if (m_Constraints & kFreezePositionZ)
        centre.z = placed.z;
    const bool kinematic = (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0;
    if (m_Constraints & kFreezePosition)
    {
        const Vector3f v = WithoutFrozenAxes(FromPx(m_Actor->getLinearVelocity()), m_Constraints, kFreezePositionX);
        if (!kinematic)
            m_Actor->setLinearVelocity(ToPx(v), false);
    }
    if (m_Constraints & kFreezeRotation)
    {
        // Inertia moments and the spin to be cleared are both expressed along the mass frame's
        // axes, so the angular velocity is turned into that frame and back.
        const Quaternionf frame = actorRotation * FromPx(m_Actor->getCMassLocalPose().q);
        Vector3f w = RotateVectorByQuat(Inverse(frame), FromPx(m_Actor->getAngularVelocity()));
        PxVec3 inertia = m_Actor->getMassSpaceInertiaTensor();
        bool changed = false;
        // An axis already at zero inertia is left alone: the kit holds it, whatever its spin.
        const auto freeze = [&changed](bool frozen, float& i, float& omega) {
            if (frozen && i > 0.0f)
            {
                // The kit takes zero inertia as infinite, so no torque can turn the body about
                // this axis; the spin it already had must be cleared separately.
                i = 0.0f;
                omega = 0.0f;
                changed = true;
            }
        };
        freeze((m_Constraints & kFreezeRotationX) != 0, inertia.x, w.x);
        freeze((m_Constraints & kFreezeRotationY) != 0, inertia.y, w.y);
        freeze((m_Constraints & kFreezeRotationZ) != 0, inertia.z, w.z);
        if (changed)
        {
            m_Actor->setMassSpaceInertiaTensor(inertia);
            if (!kinematic)
                m_Actor->setAngularVelocity(ToPx(RotateVectorByQuat(frame, w)), true);
        }
    }
    actorPose.p = ToPx(centre - RotateVectorByQuat(actorRotation, massOffset));
    // Does not wake the body, so enforcing constraints on a sleeping one leaves it asleep.
    m_Actor->setGlobalPose(actorPose, false);
}

void Rigidbody::ApplyAnimatorMove(RootMotionData& payload)
{
    // The handled mark means another receiver has already used this motion; applying it twice
    // would double the movement.
    if (!m_Actor || payload.handled)
        return;
    if (m_IsKinematic)
    {
        if (PhysicsManager* manager = Manager())
            manager->SyncTransformsIfAuto();
        // The actor's pose is read after the sync, so the animation step is added to the latest
        // transform position.
        SetWorldPosition(FromPx(m_Actor->getGlobalPose().p) + payload.deltaPosition);
        SetWorldRotation(payload.rotation);
    }
    else
    {
        const Quaternionf q = GetWorldRotation();
        const Vector3f v = GetVelocity();
        TimeManager* time = GetTimeManagerPtr();
        // Turns this frame's displacement into a velocity: 0.1 units at an inverse delta time of
        // 50 gives 5 per second.
        const Vector3f animation = payload.deltaPosition * (time ? time->GetInverseDeltaTime() : 0.0f);
        const Vector3f localAnimation = RotateVectorByQuat(Inverse(q), animation);
        const Vector3f localVelocity = RotateVectorByQuat(Inverse(q), v);
        // Sideways and forward motion come from the animation, while the body's local Y blends in
        // its own velocity by gravityWeight. With weight 0.25, a body velocity of -4 and an
        // animation velocity of 2, Y is -1 + 1.5 = 0.5, and the force below cancels 75% of
        // gravity.
        const Vector3f local(localAnimation.x, payload.gravityWeight * localVelocity.y + (1.0f - payload.gravityWeight) * localAnimation.y, localAnimation.z);
        // Mode 5 is an acceleration: the share of gravity cancelled is the same for every mass, as gravity is.
        if (!(m_Actor->getActorFlags() & PxActorFlag::eDISABLE_GRAVITY))
            if (PhysicsManager* manager = Manager())
                ApplyForce(manager->GetGravity() * -(1.0f - payload.gravityWeight), 5);
        SetVelocity(RotateVectorByQuat(q, local));
        RotateTo(payload.rotation);
    }
    payload.handled = true;
}

void Rigidbody::UpdateInterpolationRecord()
{
    PhysicsManager* manager = Manager();
    // A record exists only while the body interpolates, is in the scene and has a manager.
    // Switching between two nonzero modes keeps the same record.
    if (m_Interpolate == 0 || !m_InScene || !manager)
    {
        if (m_InterpolationRecord)
        {
            OrvixDelete(m_InterpolationRecord, kMemPhysics);
            m_InterpolationRecord = nullptr;
        }
        return;
    }
    if (m_InterpolationRecord)
        return;
    m_InterpolationRecord = OrvixNew<RigidbodyInterpolationRecord>(kMemPhysics);
    m_InterpolationRecord->body = this;
    manager->LinkInterpolationRecord(*m_InterpolationRecord);
}

void Rigidbody::UpdateDepthListEntry()
{
    // Unlinked first, so calling this again moves the entry to its new depth; a body outside the
    // scene ends up in no list.
    m_DepthEntry.Unlink();
    PhysicsManager* manager = Manager();
    if (m_InScene && manager && GetGameObjectPtr())
        manager->SetRigidbodyDepth(m_DepthEntry, TransformGetDepth(TransformOf(*this)));
}

ORVIX_IMPLEMENT_CLASS_WITH(Rigidbody, &Rigidbody::InitializeClass, nullptr, nullptr, false)
