/*
 * Keeps a physics body's settings beside the runtime state that ties it to its actor, and stores
 * the settings through one templated Transfer. The inline getters answer from the members and
 * never ask the actor, so they also work while m_Actor is still null. Transfer covers mass, drags,
 * gravity, kinematic state, interpolation, constraints and collision detection. The actor pointer,
 * scene flag, applied copies and list entries are not stored and start from their initialisers in
 * a new object.
 */
#pragma once
// A simulated body: one dynamic kit actor that the colliders of its game object and descendants put their
// shapes on. Keeps the authored settings and pushes each change to the actor; the actor exists from the
// first wake and is in the scene while the game object is active.
#include "Host/Physics/Physics.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Player/ModuleMessages.h"

class Collider;


// Bits of one mask, combined with or: freezing movement along X and turning about Y is 2 + 32 =
// 34. The values are stored in records through m_Constraints, so changing one changes the meaning
// of existing data.
enum RigidbodyConstraints : int32_t
{
    kFreezePositionX = 2,
    kFreezePositionY = 4,
    kFreezePositionZ = 8,
    kFreezeRotationX = 16,
    kFreezeRotationY = 32,
    kFreezeRotationZ = 64,
    // The two group values are the sums of their axes, 2 + 4 + 8 = 14 and 16 + 32 + 64 = 112.
    // Testing for a fully frozen group needs a comparison with the whole value, since a nonzero
    // and is already given by one frozen axis.
    kFreezePosition = 14,
    kFreezeRotation = 112,
};

class Rigidbody : public Component
{
    ORVIX_DECLARE_OBJECT(Rigidbody, Component)
    ~Rigidbody() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SupportedMessagesDidChange(uint32_t mask) override;
    void Deactivate(int32_t operation) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void SetMass(float mass);
    float GetMass() const { return m_Mass; }
    void SetDrag(float drag);
    float GetDrag() const { return m_Drag; }
    void SetAngularDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetUseGravity(bool use);
    bool GetUseGravity() const { return m_UseGravity; }
    void SetIsKinematic(bool kinematic);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetConstraints(int32_t constraints);
    int32_t GetConstraints() const { return m_Constraints; }
    void SetCollisionDetection(int32_t mode);
    int32_t GetCollisionDetection() const { return m_CollisionDetection; }
    void SetCollisionsEnabled(bool enabled);
    bool GetCollisionsEnabled() const { return m_CollisionsEnabled; }
    void SetInterpolation(uint8_t mode);
    uint8_t GetInterpolation() const { return m_Interpolate; }
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetVelocity() const;
    void SetAngularVelocity(const Vector3f& velocity);
    Vector3f GetAngularVelocity() const;
    void SetMassCenter(const Vector3f& centre);
    void SetInertia(const Vector3f& inertia);
    void SetInertiaFrameRotation(const Quaternionf& rotation);
    void ApplyForce(const Vector3f& force, int32_t mode);
    void ApplyForceAtPosition(const Vector3f& force, const Vector3f& position, int32_t mode);
    bool IsAsleep() const;
    void WakeIfSleeping();
    void SetActorInScene(bool inScene);
    void ReleaseActor(bool reattachColliders);
    void UpdateMassDistribution();

    // Pose sync.
    Vector3f GetWorldPosition();
    Quaternionf GetWorldRotation();
    void GetActorPose(Vector3f& position, Quaternionf& rotation) const;
    void SetWorldPosition(const Vector3f& position);
    void SetWorldRotation(const Quaternionf& rotation);
    void RotateTo(const Quaternionf& rotation);
    void SetKinematicTargetPosition(const Vector3f& position);
    void SetKinematicTargetRotation(const Quaternionf& rotation);
    void SyncActorFromTransform(bool teleport);
    void PlaceActorAtTransform();
    void EnforceConstraints();
    void ApplyAnimatorMove(RootMotionData& payload);
    void UpdateInterpolationRecord();
    void UpdateDepthListEntry();

    PxRigidDynamic* GetActor() const { return m_Actor; }
    bool IsInScene() const { return m_InScene; }
    bool IsKinematicTargetPending() const { return m_KinematicTargetPending; }
    // Changes the flag alone; the actor and its target are not touched here.
    void SetKinematicTargetPending(bool pending) { m_KinematicTargetPending = pending; }
    RigidbodyInterpolationRecord* GetInterpolationRecord() const { return m_InterpolationRecord; }
    PhysicsListNode<Rigidbody>& GetDepthEntry() { return m_DepthEntry; }
    PhysicsList<Collider>& GetMeshColliders() { return m_MeshColliders; }

    static void InitializeClass();

private:
    void MoveTo(const Vector3f* position, const Quaternionf* rotation, bool teleportMarksSkip);

    // The node is built around this body's address, so the body must stay where it is while the
    // node is linked.
    PhysicsListNode<Rigidbody> m_DepthEntry{this};
    PhysicsList<Collider> m_MeshColliders;
    PxRigidDynamic* m_Actor = nullptr;
    float m_Mass = 1.0f;
    float m_Drag = 0.0f;
    float m_AngularDrag = 0.05f;
    bool m_InScene = false;
    // Transfer passes over this flag and the next, so a stored record says nothing about either of
    // them.
    bool m_AutomaticInertia = true;
    bool m_AutomaticCenterOfMass = true;
    bool m_UseGravity = true;
    bool m_IsKinematic = false;
    int32_t m_Constraints = 0;
    int32_t m_CollisionDetection = 0;
    // Second copy of the mode, not stored. After a record with mode 1 is read into a new body, the
    // setting is 1 while this is still 0, so the two must not be taken as equal.
    int32_t m_AppliedCollisionDetection = 0;
    bool m_CollisionsEnabled = true;
    bool m_AppliedCollisionsEnabled = true;
    bool m_KinematicTargetPending = false;
    uint8_t m_Interpolate = 0;
    RigidbodyInterpolationRecord* m_InterpolationRecord = nullptr;
};

template<class TransferFunction>
void Rigidbody::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Version 2 holds the constraints as a mask; version 1 held one bool for rotation. The field
    // order below is the stored order.
    transfer.SetVersion(2);
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    // Two bools and a one-byte mode come just before, so the stream is padded here ahead of the
    // 32-bit constraints. A new byte-sized field belongs before this call, and any new field
    // changes the layout.
    transfer.Align();
    // The check for old records is compiled in only for transfer types that convert; the others go
    // straight to the mask.
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            bool freezeRotation = false;
            transfer.Transfer(freezeRotation, "m_FreezeRotation");
            // A version 1 record with the bool set becomes 112, all three rotation axes; otherwise
            // the mask is 0. Position bits cannot come from such a record.
            m_Constraints = freezeRotation ? kFreezeRotation : 0;
        }
        else
            transfer.Transfer(m_Constraints, "m_Constraints", 0x400001);
    }
    else
        transfer.Transfer(m_Constraints, "m_Constraints", 0x400001);
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
}

// Engine force mode -> kit force and mode, as the body's mass makes them.
void ConvertForceMode(const Vector3f& force, int32_t mode, float mass, PxVec3& kitForce, PxForceMode::Enum& kitMode);
