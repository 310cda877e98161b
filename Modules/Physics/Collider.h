#pragma once
// A game object's one collision shape in the kit scene: on the nearest active Rigidbody up the hierarchy,
// or on a static actor of its own. The shape's user data is the collider, and its filter words carry the
// layer, the report requests and the collider's address to the pair and query filters.
#include "Host/Physics/Physics.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

class Rigidbody;
class PhysicMaterial;
class Transform;

// Report request bits of filter word 0 (pair flags shifted left by 8).
enum : uint32_t
{
    kReportStayBits = 0x21C00,
    kReportEnterExitBits = 0x21400,
};

// Report request bits for a game object's supported-messages mask.
uint32_t ReportBitsForMessages(uint32_t supportedMessages);
bool MaskHandles(uint32_t supportedMessages, const MessageIdentifier& message);

class Collider : public Component
{
    ORVIX_DECLARE_OBJECT(Collider, Component)
    ~Collider() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void SupportedMessagesDidChange(uint32_t mask) override;
    void Deactivate(int32_t operation) override;
    bool HasEnabledProperty() const override { return true; }
    bool GetEnabled() const override { return m_Enabled; }
    void SetEnabled(bool enabled) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    virtual bool AcceptsMaterial() const { return true; }
    virtual bool AcceptsTrigger() const { return true; }
    virtual void SetTrigger(bool trigger);
    bool IsTrigger() const { return m_IsTrigger; }
    Rigidbody* AttachedRigidbody() const;
    void ComputeWorldBounds(Vector3f& centre, Vector3f& extents);
    // Each concrete collider builds its geometry; the base has none.
    virtual void CreateShape(Rigidbody* skip) = 0;
    virtual void ReleaseShape();
    void RebuildShape();
    void CreateShapeIfAllowed();
    void OnParentChanged();
    virtual void OnScaleChanged() {}
    virtual void OnPoseChanged(bool) {}
    virtual Matrix4x4f ComputeWorldMatrix() const;
    virtual void UpdateStaticActorPose();

    void ApplyMaterial(PPtr<PhysicMaterial> material);
    PPtr<PhysicMaterial> GetMaterial() const { return m_Material; }
    void SetIgnoredCollider(Collider* other, bool ignore);
    bool IgnoresCollider(const Collider* other) const;
    Rigidbody* FindOwningRigidbody(Rigidbody* skip) const;
    void CreateWithGeometry(const PxGeometry& geometry, Rigidbody* skip);
    void UpdateBodyMass();
    void SetSuppressCollisions(bool suppress);
    void SetCollisionDetectionMode(int32_t mode);
    void ApplyLayer();
    bool ComputeShapeLocalPose(const Transform& bodyTransform, PxTransform& out) const;
    void ApplyShapeLocalPose(const PxTransform& pose);
    // A moved transform: a static actor takes the pose, a body's shape its new local pose.
    void FollowPose(bool offsetChanged);

    PxShape* GetShape() const { return m_Shape; }
    float GetContactOffset() const { return m_ContactOffset; }
    bool IsRegistered() const { return m_Registered; }

    static void InitializeClass();

protected:
    // The component's transform, or null while it has no game object.
    static Transform* TransformOf(const Component& component);
    void ApplyTriggerFlags(PxShape& shape, PxGeometryType::Enum type) const;
    void SetupShape(const PxGeometry& geometry, PxRigidActor& actor, int32_t collisionDetection, bool suppress);

    PPtr<PhysicMaterial> m_Material;
    PxShape* m_Shape = nullptr;
    bool m_IsTrigger = false;
    bool m_Enabled = true;
    dynamic_array<Collider*> m_IgnoreSet = dynamic_array<Collider*>(kMemPhysics);
    // The colliders whose ignore sets hold this one, so that none keeps it after it is gone.
    dynamic_array<Collider*> m_IgnoredBy = dynamic_array<Collider*>(kMemPhysics);
    float m_ContactOffset;
    bool m_Registered = false;
};

template<class TransferFunction>
void Collider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (AcceptsMaterial())
        transfer.Transfer(m_Material, "m_Material");
    if (AcceptsTrigger())
        transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Transfer(m_Enabled, "m_Enabled", 0x101);
    transfer.Align();
}

class BoxCollider : public Collider
{
    ORVIX_DECLARE_OBJECT(BoxCollider, Collider)
    ~BoxCollider() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void SetSize(const Vector3f& size);
    void SetCenter(const Vector3f& centre);
    const Vector3f& GetSize() const { return m_Size; }
    const Vector3f& GetCenter() const { return m_Center; }
    Vector3f ComputeHalfExtents(const Vector3f& factor);
    Vector3f WorldCenter() const;

    void CreateShape(Rigidbody* skip) override;
    void ReleaseShape() override;
    void OnScaleChanged() override;
    void OnPoseChanged(bool offsetChanged) override;
    Matrix4x4f ComputeWorldMatrix() const override;
    void UpdateStaticActorPose() override;

    bool IsNegativeScaleWarningLinked() const { return m_NegativeScaleWarning.node.IsLinked(); }

private:
    void RefreshGeometry();

    Vector3f m_Center = Vector3f::zero;
    Vector3f m_Size = Vector3f::one;
    PendingColliderWarning m_NegativeScaleWarning;
    PendingColliderWarning m_StaticBatchingWarning;
};

template<class TransferFunction>
void BoxCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    if constexpr (TransferFunction::IsConvertingRead())
    {
        // Only the current layout stores the full size; every other one stores half of it.
        if (!transfer.IsOldVersion(2))
        {
            Vector3f extents = m_Size * 0.5f;
            TransferVector3f(transfer, extents, "m_Extents");
            m_Size = extents * 2.0f;
        }
        else
            TransferVector3f(transfer, m_Size, "m_Size");
    }
    else
        TransferVector3f(transfer, m_Size, "m_Size");
    TransferVector3f(transfer, m_Center, "m_Center");
}

extern MessageIdentifier kForceRecreateCollider;
