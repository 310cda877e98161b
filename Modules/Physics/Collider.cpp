/*
 * Keeps one PhysX shape in step with each active, enabled collider. Creation runs from
 * AwakeFromLoad or SetEnabled through the subclass's CreateShape to CreateWithGeometry and
 * SetupShape, which put the shape on the actor of the nearest active rigidbody up the hierarchy,
 * or on a static actor of its own. The actor's user data tells the two apart: it is the rigidbody,
 * or null for a static actor, and release, pose and mass code all branch on it. Layer, report
 * bits, detection mode and the collider's address travel in the shape's filter words. BoxCollider
 * supplies the geometry, the centre offset and two deferred warnings.
 */
#include "Modules/Physics/Collider.h"

#include <algorithm>
#include <cmath>

#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Transform/Transform.h"

MessageIdentifier kForceRecreateCollider("ForceRecreateCollider");

namespace
{
// The value is 2^18 - 1 and is also spelled out in the error text of CreateWithGeometry, so the
// two have to change together.
const uint32_t kMaxKitShapes = 262143;

PxTransform ToPose(const Vector3f& p, const Quaternionf& q) { return PxTransform(PxVec3(p.x, p.y, p.z), PxQuat(q.x, q.y, q.z, q.w)); }

// The result can be null if there is no default material either. Callers therefore pass a material
// count of 0 in that case.
PxMaterial* KitMaterialOf(PPtr<PhysicMaterial> reference)
{
    PhysicMaterial* material = reference.Get();
    if (material && material->GetKitMaterial())
        return material->GetKitMaterial();
    return GetKitDefaultMaterial();
}

// Splits the pointer over words 1 and 3 and leaves words 0 and 2 alone. Address 0x20012345678
// gives word1 = 0x12345678 and word3 = 0x200. The value is widened to 64 bits before the shift,
// because shifting a 32-bit integer by 32 is undefined.
PxFilterData WithAddress(PxFilterData data, const Collider* collider)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(collider);
    data.word1 = static_cast<uint32_t>(address);
    data.word3 = static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32);
    return data;
}
} // namespace

// Gives null for a component without a game object. Most callers dereference the result at once,
// so they must run only while the collider is attached.
Transform* Collider::TransformOf(const Component& component)
{
    return component.GetGameObjectPtr() ? component.GetGameObject().QueryComponent<Transform>() : nullptr;
}

// The range test comes before the shift, since shifting by a negative count or by 32 and more is
// undefined. Id 5, for instance, tests bit 0x20.
bool MaskHandles(uint32_t supportedMessages, const MessageIdentifier& message)
{
    return message.messageID >= 0 && message.messageID < 32 && (supportedMessages & (1u << message.messageID)) != 0;
}

// Stay is tested first and wins when an object handles several contact messages. The result shares
// filter word 0 with the layer, so the report constants must stay clear of the low 8 bits.
uint32_t ReportBitsForMessages(uint32_t supportedMessages)
{
    if (MaskHandles(supportedMessages, kStayContact))
        return kReportStayBits;
    if (MaskHandles(supportedMessages, kEnterContact) || MaskHandles(supportedMessages, kExitContact))
        return kReportEnterExitBits;
    return 0;
}

Collider::Collider(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // With no manager the offset stays 0, and SetupShape then leaves the shape's own contact
    // offset as it is.
    m_ContactOffset = manager ? manager->GetDefaultContactOffset() : 0.0f;
}

Collider::~Collider() = default;

void Collider::InitializeClass()
{
    GetMessageHandler().RegisterCallback(TypeOf(Collider), kLayersChanged,
        [](Component* receiver, int32_t, MessageData&) { static_cast<Collider*>(receiver)->ApplyLayer(); }, nullptr);
    GetMessageHandler().RegisterCallback(TypeOf(Collider), kForceRecreateCollider,
        [](Component* receiver, int32_t, MessageData&) {
            Collider* collider = static_cast<Collider*>(receiver);
            // An inactive or disabled collider must not gain a shape from this message; it gets
            // one when it is next activated or enabled.
            if (collider->GetGameObjectPtr() && collider->GetGameObject().IsActive() && collider->GetEnabled())
                collider->CreateShape(nullptr);
        },
        nullptr);
}

// Breaks the ignore links in both directions, so that no other collider keeps a pointer to this
// one after it is gone.
void Collider::ReleaseBeforeDestroy()
{
    // The loops work on a copy because SetIgnoredCollider edits m_IgnoreSet and m_IgnoredBy as it
    // goes, which would invalidate iterators into them.
    dynamic_array<Collider*> others(kMemTempAlloc);
    others.assign(m_IgnoreSet.begin(), m_IgnoreSet.end());
    for (Collider* other : others)
    {
        other->SetIgnoredCollider(this, false);
        SetIgnoredCollider(other, false);
    }
    // Copied only now: the first loop has already dropped mutual pairs, which leaves the colliders
    // that ignore this one without being ignored back.
    others.assign(m_IgnoredBy.begin(), m_IgnoredBy.end());
    for (Collider* other : others)
        other->SetIgnoredCollider(this, false);
    m_IgnoreSet.clear();
    m_IgnoredBy.clear();
    // A shape must never outlive the collider its user data names.
    ReleaseShape();
    Super::ReleaseBeforeDestroy();
}

// Serves both a first activation and a reload of a live collider. m_Registered keeps the transform
// from being registered twice.
void Collider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (GetGameObjectPtr() && GetGameObject().IsActive() && GetEnabled())
    {
        if (!m_Registered && manager)
        {
            manager->RegisterColliderTransform(*this, true);
            m_Registered = true;
        }
        // A shape that already exists is kept, so freshly loaded material and trigger values have
        // to be pushed to it here; a new shape picks them up in SetupShape. AcceptsMaterial is
        // asked first because ApplyMaterial logs an error for types without material support.
        if (m_Shape)
        {
            if (AcceptsMaterial())
                ApplyMaterial(m_Material);
            SetTrigger(m_IsTrigger);
        }
        CreateShapeIfAllowed();
        UpdateBodyMass();
    }
    else
        ReleaseShape();
}

// Disabling drops the shape but keeps the transform registration, which Deactivate removes.
// Setting the current value again does nothing, so the shape is not rebuilt needlessly.
void Collider::SetEnabled(bool enabled)
{
    if (m_Enabled == enabled)
        return;
    m_Enabled = enabled;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (!m_Registered && manager && GetGameObjectPtr())
    {
        manager->RegisterColliderTransform(*this, true);
        m_Registered = true;
    }
    if (!enabled && manager)
        manager->ForgetTriggerPairsOfCollider(*this);
    ReleaseShape();
    CreateShapeIfAllowed();
}

void Collider::Deactivate(int32_t)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (m_Registered)
    {
        if (manager && GetGameObjectPtr())
            manager->RegisterColliderTransform(*this, false);
        // Cleared even when there is no manager, so the next activation registers again.
        m_Registered = false;
    }
    if (manager)
        manager->ForgetTriggerPairsOfCollider(*this);
    ReleaseShape();
}

// Null means either that there is no shape or that the shape sits on a static actor. Callers that
// care about the difference test m_Shape first.
Rigidbody* Collider::AttachedRigidbody() const
{
    if (!m_Shape)
        return nullptr;
    return static_cast<Rigidbody*>(m_Shape->getActor()->userData);
}

// Starts at the collider's own object and walks up, so the nearest body wins. Inactive bodies are
// passed over, and skip leaves one body out of the search.
Rigidbody* Collider::FindOwningRigidbody(Rigidbody* skip) const
{
    for (Transform* t = TransformOf(*this); t; t = t->GetParent())
    {
        GameObject& go = t->GetGameObject();
        Rigidbody* body = go.QueryComponent<Rigidbody>();
        if (body && body != skip && go.IsActive())
            return body;
    }
    return nullptr;
}

// The shape must already be attached, because the actor decides whether it may simulate. Triggers
// stay visible to scene queries but never simulate.
void Collider::ApplyTriggerFlags(PxShape& shape, PxGeometryType::Enum type) const
{
    uint8_t flags = shape.getFlags();
    if (m_IsTrigger)
        flags = static_cast<uint8_t>((flags & ~PxShapeFlag::eSIMULATION_SHAPE) | PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    else
    {
        flags = static_cast<uint8_t>((flags & ~PxShapeFlag::eTRIGGER_SHAPE) | PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eSIMULATION_SHAPE);
        PxRigidDynamic* dynamic = shape.getActor()->is();
        const bool movingBody = dynamic && (dynamic->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) == 0;
        // PhysX does not simulate triangle meshes or height fields on a dynamic actor that is not
        // kinematic, so such a shape serves scene queries only.
        if (movingBody && (type == PxGeometryType::eTRIANGLEMESH || type == PxGeometryType::eHEIGHTFIELD))
            flags = static_cast<uint8_t>(flags & ~PxShapeFlag::eSIMULATION_SHAPE);
    }
    // Clear first, so that the kit never sees simulation and trigger together.
    shape.setFlags(static_cast<uint8_t>(flags & ~(PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eTRIGGER_SHAPE)));
    shape.setFlags(flags);
}

// Creates the shape and fills in everything but its pose. On failure m_Shape is null, which
// callers have to check.
void Collider::SetupShape(const PxGeometry& geometry, PxRigidActor& actor, int32_t collisionDetection, bool suppress)
{
    PxMaterial* material = KitMaterialOf(m_Material);
    m_Shape = actor.createShape(geometry, &material, material ? 1 : 0, PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eVISUALIZATION);
    if (!m_Shape)
        return;
    m_Shape->userData = this;
    ApplyTriggerFlags(*m_Shape, geometry.getType());
    // Contacts are reported if either the collider's object or the body's object handles them, so
    // both masks are merged before the report bits are chosen.
    uint32_t mask = GetGameObject().GetSupportedMessages();
    Rigidbody* body = static_cast<Rigidbody*>(actor.userData);
    if (body && body->GetGameObjectPtr())
        mask |= body->GetGameObject().GetSupportedMessages();
    PxFilterData simulation;
    simulation.word0 = (GetGameObject().GetLayer() & 0xff) | ReportBitsForMessages(mask);
    // Word 2 starts as 1 on a static actor and 2 on a dynamic one. The calls at the end add
    // detection bits 0xC and suppression bit 0x10, so a suppressed body in mode 2 ends at 0x1E.
    simulation.word2 = actor.is() ? 2u : 1u;
    m_Shape->setSimulationFilterData(WithAddress(simulation, this));
    PxFilterData query = simulation;
    query.word2 = 0;
    m_Shape->setQueryFilterData(WithAddress(query, this));
    m_Shape->setRestOffset(0.0f);
    if (m_ContactOffset > 0.0f)
        m_Shape->setContactOffset(m_ContactOffset);
    // These two read the filter data back from the shape and change word 2, so they must follow
    // setSimulationFilterData or their bits would be overwritten.
    SetSuppressCollisions(suppress);
    SetCollisionDetectionMode(collisionDetection);
}

// Common end of shape creation for the collider types. Without a physics kit, a scene or a game
// object it returns quietly; the other early failures log an error, and m_Shape stays null.
void Collider::CreateWithGeometry(const PxGeometry& geometry, Rigidbody* skip)
{
    PxPhysics* physics = GetKitPhysics();
    PxScene* scene = GetKitScene();
    if (!physics || !scene || !GetGameObjectPtr())
        return;
    Rigidbody* body = FindOwningRigidbody(skip);
    if (physics->getNbShapes() >= kMaxKitShapes)
    {
        ErrorStringObject("Could not create Collider. You cannot have more than 262143 Colliders enabled in total, including Tree Colliders. Try to "
                          "disable some Colliders or merge adjacent Colliders together.",
            GetInstanceID());
        return;
    }
    if (body)
    {
        // The body may not have an actor yet, for example when the collider wakes first, so one is
        // requested here in the body's current scene state.
        if (!body->GetActor())
            body->SetActorInScene(body->IsInScene());
        if (!body->GetActor())
        {
            ErrorStringObject("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?", GetInstanceID());
            return;
        }
        SetupShape(geometry, *body->GetActor(), body->GetCollisionDetection(), !body->GetCollisionsEnabled());
        if (!m_Shape)
            return;
        // The pose is relative to the body. If it is not finite the shape keeps the local pose it
        // was created with, and ComputeShapeLocalPose has logged the reason.
        PxTransform pose;
        if (ComputeShapeLocalPose(*TransformOf(*body), pose))
            ApplyShapeLocalPose(pose);
        body->UpdateMassDistribution();
        return;
    }
    PxRigidStatic* actor = physics->createRigidStatic(PxTransform());
    if (!actor)
    {
        ErrorStringObject("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?", GetInstanceID());
        return;
    }
    // Null user data marks the actor as belonging to this collider alone. AttachedRigidbody and
    // ReleaseShape depend on it.
    actor->userData = nullptr;
    SetupShape(geometry, *actor, 0, false);
    if (!m_Shape)
    {
        // Nothing else refers to the actor at this point, so it has to be released here or it
        // would leak.
        actor->release();
        return;
    }
    // The pose is set before the actor joins the scene, so the scene never holds it at a wrong
    // place.
    UpdateStaticActorPose();
    scene->addActor(*actor);
    SupportedMessagesDidChange(GetGameObject().GetSupportedMessages());
}

// Expresses the collider's world pose in the body's space, leaving scale out because the geometry
// already carries it. With unrotated objects, a body at x = 1 and a collider at x = 3 give a local
// x of 2. On failure out is not written.
bool Collider::ComputeShapeLocalPose(const Transform& bodyTransform, PxTransform& out) const
{
    Matrix4x4f local;
    MultiplyAffineMatrices(TransformGetWorldToLocalMatrixNoScale(bodyTransform), ComputeWorldMatrix(), local);
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(local.m_Data[i]))
        {
            CoreString message("Infinity or NaN floating point numbers appear when calculating the transform matrix for a Collider. ", kMemTempAlloc);
            message.append(SceneHierarchyPath(this));
            ErrorStringObject(message.c_str(), GetInstanceID());
            return false;
        }
    // Rounding in the matrix product can leave the quaternion slightly off unit length, and PhysX
    // requires a unit rotation.
    const Quaternionf rotation = Matrix4x4ToQuaternion(local);
    out = ToPose(local.GetPosition(), Normalize(rotation));
    return true;
}

void Collider::ApplyShapeLocalPose(const PxTransform& pose)
{
    if (!m_Shape)
        return;
    m_Shape->setLocalPose(pose);
    PxRigidDynamic* dynamic = m_Shape->getActor()->is();
    // A sleeping body would not notice that its shape moved. PhysX allows wakeUp only for an actor
    // that is in a scene and not kinematic, hence the two conditions.
    if (dynamic && dynamic->getScene() && !(dynamic->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC))
        dynamic->wakeUp();
}

// Brings the shape to the transform's current pose, by moving the static actor or by changing the
// local pose on the body.
void Collider::FollowPose(bool offsetChanged)
{
    if (!m_Shape)
        return;
    Rigidbody* body = AttachedRigidbody();
    if (!body)
    {
        UpdateStaticActorPose();
        return;
    }
    PxTransform pose;
    if (ComputeShapeLocalPose(*TransformOf(*body), pose))
        ApplyShapeLocalPose(pose);
    // A collider on the body's own object moves along with it, so the mass distribution stays the
    // same unless its offset changed. A collider on a child object moves relative to the body and
    // needs the update.
    if (body->GetGameObjectPtr() != GetGameObjectPtr() || offsetChanged)
        UpdateBodyMass();
}

void Collider::ReleaseShape()
{
    if (!m_Shape)
        return;
    // The extension is told first, while the shape and its actor still exist.
    if (IPhysicsSceneExtension* extension = GetPhysicsSceneOptionalInterfaceB())
        extension->ColliderShapeReleased(*this);
    PxRigidActor* actor = m_Shape->getActor();
    // A rigidbody's actor belongs to the body and may carry other shapes, so only this shape is
    // detached. A static actor exists for this collider alone and takes the shape with it.
    if (actor->userData)
        actor->detachShape(*m_Shape, true);
    else
        actor->release();
    m_Shape = nullptr;
}

// Does nothing without a shape, so a disabled collider is not given one by a rebuild.
void Collider::RebuildShape()
{
    if (!m_Shape)
        return;
    ReleaseShape();
    CreateShape(nullptr);
}

void Collider::CreateShapeIfAllowed()
{
    if (!m_Shape && GetGameObjectPtr() && GetGameObject().IsActive() && GetEnabled())
        CreateShape(nullptr);
}

void Collider::OnParentChanged()
{
    // Moving between parents under the same body, or between parents without one, leaves the owner
    // equal and the shape in place. FollowPose deals with the position.
    if (m_Shape && AttachedRigidbody() != FindOwningRigidbody(nullptr))
        RebuildShape();
}

// Holds position and rotation but no scale, as ComputeShapeLocalPose expects. Subclasses with a
// centre offset override it.
Matrix4x4f Collider::ComputeWorldMatrix() const
{
    Vector3f position;
    Quaternionf rotation;
    TransformGetPositionAndRotation(*TransformOf(*this), position, rotation);
    Matrix4x4f m;
    Matrix4x4SetTR(m, position, rotation);
    return m;
}

void Collider::UpdateStaticActorPose()
{
    if (!m_Shape)
        return;
    Vector3f position;
    Quaternionf rotation;
    TransformGetPositionAndRotation(*TransformOf(*this), position, rotation);
    m_Shape->getActor()->setGlobalPose(ToPose(position, rotation), true);
}

void Collider::ApplyMaterial(PPtr<PhysicMaterial> material)
{
    if (!AcceptsMaterial())
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), "Setting the Material property is not supported for Colliders of type %s.",
            GetClassName());
    m_Material = material;
    if (m_Shape)
    {
        PxMaterial* kit = KitMaterialOf(material);
        m_Shape->setMaterials(&kit, kit ? 1 : 0);
    }
}

void Collider::SetTrigger(bool trigger)
{
    m_IsTrigger = trigger;
    if (!m_Shape)
        return;
    // The flags depend on the geometry type as well as on the trigger setting, so the type is read
    // back from the live shape.
    ApplyTriggerFlags(*m_Shape, m_Shape->getGeometryType());
    UpdateBodyMass();
}

void Collider::SupportedMessagesDidChange(uint32_t mask)
{
    // Shapes on a rigidbody are left alone, because their report bits merge two objects' masks and
    // this mask alone would overwrite that.
    if (!m_Shape || AttachedRigidbody())
        return;
    if (MaskHandles(mask, kStayTrigger))
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->PromoteTriggerPairsOfCollider(*this);
    PxFilterData data = m_Shape->getSimulationFilterData();
    // The low byte is the layer and is carried over; the rest of word 0 is rebuilt from the new
    // mask.
    data.word0 = ReportBitsForMessages(mask) | (data.word0 & 0xff);
    m_Shape->setSimulationFilterData(data);
}

// Links one direction only: this collider ignores other, and a mutual pair takes a call from each
// side. Repeated calls change nothing, as do null and the collider itself.
void Collider::SetIgnoredCollider(Collider* other, bool ignore)
{
    if (other == this || other == nullptr)
        return;
    if (m_Shape)
        m_Shape->setSimulationFilterData(m_Shape->getSimulationFilterData());
    // m_IgnoreSet stays sorted by address so that IgnoresCollider can use a binary search.
    // Inserting at the lower bound keeps that order and exposes duplicates.
    Collider** position = std::lower_bound(m_IgnoreSet.begin(), m_IgnoreSet.end(), other);
    const bool present = position != m_IgnoreSet.end() && *position == other;
    if (ignore && !present)
    {
        m_IgnoreSet.insert(position, other);
        // The back link lets the other collider find and undo this entry when it is destroyed, so
        // the two lists must change together.
        other->m_IgnoredBy.push_back(this);
    }
    else if (!ignore && present)
    {
        m_IgnoreSet.erase(position);
        Collider** back = std::find(other->m_IgnoredBy.begin(), other->m_IgnoredBy.end(), this);
        if (back != other->m_IgnoredBy.end())
            other->m_IgnoredBy.erase(back);
    }
}

bool Collider::IgnoresCollider(const Collider* other) const
{
    return std::binary_search(m_IgnoreSet.begin(), m_IgnoreSet.end(), const_cast<Collider*>(other));
}

void Collider::UpdateBodyMass()
{
    if (Rigidbody* body = AttachedRigidbody())
        body->UpdateMassDistribution();
}

void Collider::SetSuppressCollisions(bool suppress)
{
    if (!m_Shape)
        return;
    PxFilterData data = m_Shape->getSimulationFilterData();
    data.word2 = suppress ? (data.word2 | 0x10u) : (data.word2 & ~0x10u);
    m_Shape->setSimulationFilterData(data);
}

void Collider::SetCollisionDetectionMode(int32_t mode)
{
    if (!m_Shape)
        return;
    PxFilterData data = m_Shape->getSimulationFilterData();
    // Both bits are cleared first, since going from mode 2 to mode 1 would otherwise leave 0x8
    // behind. A dynamic shape goes from 0xE to 0x6.
    data.word2 &= ~0xCu;
    data.word2 |= mode == 1 ? 0x4u : (mode == 2 ? 0xCu : 0u);
    m_Shape->setSimulationFilterData(data);
}

// Swaps the layer byte and keeps the report bits above it. Going from layer 8 to 10 turns the low
// byte from 0x08 into 0x0A in both filter words.
void Collider::ApplyLayer()
{
    if (!m_Shape)
        return;
    PxFilterData simulation = m_Shape->getSimulationFilterData();
    simulation.word0 = (simulation.word0 & ~0xffu) | (GetGameObject().GetLayer() & 0xff);
    PxFilterData query = m_Shape->getQueryFilterData();
    query.word0 = simulation.word0;
    m_Shape->setSimulationFilterData(WithAddress(simulation, this));
    m_Shape->setQueryFilterData(WithAddress(query, this));
}

// Without a shape the result is a point at the transform's position.
void Collider::ComputeWorldBounds(Vector3f& centre, Vector3f& extents)
{
    if (!m_Shape)
    {
        centre = TransformGetWorldPosition(*TransformOf(*this));
        extents = Vector3f::zero;
        return;
    }
    // Pending transform changes are flushed before the poses are read, or the bounds could
    // describe an earlier position.
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->SyncTransformsIfAuto();
    const PxTransform actor = m_Shape->getActor()->getGlobalPose();
    const PxTransform local = m_Shape->getLocalPose();
    const Quaternionf qa(actor.q.x, actor.q.y, actor.q.z, actor.q.w), ql(local.q.x, local.q.y, local.q.z, local.q.w);
    // The local offset is rotated by the actor before it is added. An actor at (1, 0, 0) turned 90
    // degrees about z with a local offset of (2, 0, 0) gives (1, 2, 0).
    const Vector3f position = Vector3f(actor.p.x, actor.p.y, actor.p.z) + RotateVectorByQuat(qa, Vector3f(local.p.x, local.p.y, local.p.z));
    const Quaternionf rotation = qa * ql;
    PxBounds3 bounds;
    PxBoxGeometry box;
    if (m_Shape->getBoxGeometry(box))
        bounds = PxGeometryQuery::getWorldBounds(box, ToPose(position, rotation), 1.0f);
    else
    {
        // Geometry that is neither box, convex nor triangle mesh falls through to zero extents at
        // the shape's position.
        PxConvexMeshGeometry convex;
        PxTriangleMeshGeometry triangles;
        if (m_Shape->getConvexMeshGeometry(convex))
            bounds = PxGeometryQuery::getWorldBounds(convex, ToPose(position, rotation), 1.0f);
        else if (m_Shape->getTriangleMeshGeometry(triangles))
            bounds = PxGeometryQuery::getWorldBounds(triangles, ToPose(position, rotation), 1.0f);
        else
            bounds.minimum = bounds.maximum = PxVec3(position.x, position.y, position.z);
    }
    // Turns minimum and maximum into centre and half size: 1 and 5 on an axis give centre 3 and
    // extent 2.
    centre = Vector3f((bounds.minimum.x + bounds.maximum.x) * 0.5f, (bounds.minimum.y + bounds.maximum.y) * 0.5f, (bounds.minimum.z + bounds.maximum.z) * 0.5f);
    extents = Vector3f((bounds.maximum.x - bounds.minimum.x) * 0.5f, (bounds.maximum.y - bounds.minimum.y) * 0.5f, (bounds.maximum.z - bounds.minimum.z) * 0.5f);
}

// ---------------------------------------------------------------------------------------------------
// Box collider

namespace
{
const char kNegativeScaleText[] =
    "BoxColliders does not support negative scale or size.\nThe effective box size has been forced positive and is likely to give unexpected collision "
    "geometry.\nIf you absolutely need to use negative scaling you can use the convex MeshCollider.";
const char kStaticBatchingText[] =
    "BoxColliders created at Runtime does not work well with Statically Combined meshes.\nStatically Combined meshes cannot be expected to have the same size "
    "as the original Mesh.\nPlease either add the BoxColliders in the Editor or avoid setting the GameObject to Static.";
} // namespace

// The warnings are members filled in once and linked into the manager's list when their condition
// arises, so raising one allocates nothing here.
BoxCollider::BoxCollider(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    m_NegativeScaleWarning.text = kNegativeScaleText;
    m_NegativeScaleWarning.collider = this;
    m_StaticBatchingWarning.text = kStaticBatchingText;
    m_StaticBatchingWarning.collider = this;
}

BoxCollider::~BoxCollider()
{
    // The manager's list may still point at these nodes, which live inside this object, so they
    // have to leave it before the memory goes. Unlinking is also done on nodes that were never
    // linked.
    m_NegativeScaleWarning.node.Unlink();
    m_StaticBatchingWarning.node.Unlink();
}

void BoxCollider::ReleaseBeforeDestroy()
{
    m_NegativeScaleWarning.node.Unlink();
    m_StaticBatchingWarning.node.Unlink();
    Super::ReleaseBeforeDestroy();
}

void BoxCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // A live shape gets the loaded size and centre before the base class reapplies material and
    // trigger. Without a shape, the base class creates one from those values.
    if (m_Shape)
    {
        RefreshGeometry();
        OnPoseChanged(true);
    }
    Super::AwakeFromLoad(mode);
}

void BoxCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f::zero;
    m_Size = Vector3f::one;
}

namespace
{
// The game object's renderer bounds in the object's local space; false without a renderer or when its
// bounds are empty.
bool RendererLocalBounds(GameObject& go, AABB& out, Renderer*& renderer)
{
    renderer = go.QueryComponent<Renderer>();
    Transform* transform = go.QueryComponent<Transform>();
    out = AABB(Vector3f::zero, Vector3f::zero);
    if (!renderer || !transform)
        return false;
    const AABB local = renderer->GetLocalAABB();
    if (local.m_Extent == Vector3f::zero)
        return false;
    // Maps renderer space to world space and then into the object's space with scale divided out,
    // because ComputeHalfExtents multiplies the size by the scale again.
    Matrix4x4f toObject;
    MultiplyAffineMatrices(TransformGetWorldToLocalMatrix(*transform), renderer->GetWorldMatrix(), toObject);
    TransformAABB(local, toObject, out);
    return true;
}
} // namespace

void BoxCollider::SmartReset()
{
    AABB bounds;
    Renderer* renderer = nullptr;
    if (!GetGameObjectPtr() || !RendererLocalBounds(GetGameObject(), bounds, renderer))
    {
        SetSize(Vector3f::one);
        SetCenter(Vector3f::zero);
        return;
    }
    // The extent is half the size, so an extent of (0.5, 1, 0.5) becomes a size of (1, 2, 1).
    SetSize(bounds.m_Extent * 2.0f);
    SetCenter(bounds.m_Center);
    m_StaticBatchingWarning.node.Unlink();
    // A combined mesh is not the size of the source the bounds came from.
    const MeshRenderer* meshRenderer = dynamic_object_cast<MeshRenderer>(renderer);
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (meshRenderer && meshRenderer->GetStaticBatchInfo().subMeshCount != 0 && m_Shape && manager)
        manager->LinkPendingWarning(m_StaticBatchingWarning);
}

// Size 2 at scale -1.5 gives -1.5, which is stored as 1.5 with the warning linked. Two negatives
// cancel out and raise no warning. The warning is unlinked first, so it goes away once the scale
// is positive again.
Vector3f BoxCollider::ComputeHalfExtents(const Vector3f& factor)
{
    const Vector3f scale = TransformGetLossyScale(*TransformOf(*this));
    Vector3f h(m_Size.x * scale.x * factor.x * 0.5f, m_Size.y * scale.y * factor.y * 0.5f, m_Size.z * scale.z * factor.z * 0.5f);
    const bool negative = h.x < 0.0f || h.y < 0.0f || h.z < 0.0f;
    h = Abs(h);
    m_NegativeScaleWarning.node.Unlink();
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (m_Shape && negative && manager)
        manager->LinkPendingWarning(m_NegativeScaleWarning);
    // The comparisons below need their operand order: any test against NaN is false and so selects
    // this value. Zero sizes end here too.
    const float smallest = 1.1920929e-7f;
    // NaN sizes also end at the smallest extent, so the kit never receives them.
    return Vector3f(h.x > smallest ? h.x : smallest, h.y > smallest ? h.y : smallest, h.z > smallest ? h.z : smallest);
}

// Changes the geometry in place, so the shape keeps its actor, flags and filter words. The body's
// mass distribution depends on the size and follows.
void BoxCollider::RefreshGeometry()
{
    if (!m_Shape)
        return;
    const Vector3f h = ComputeHalfExtents(Vector3f::one);
    m_Shape->setGeometry(PxBoxGeometry(PxVec3(h.x, h.y, h.z)));
    UpdateBodyMass();
}

void BoxCollider::SetSize(const Vector3f& size)
{
    if (size != m_Size)
        m_Size = size;
    RefreshGeometry();
}

void BoxCollider::SetCenter(const Vector3f& centre)
{
    if (centre != m_Center)
        m_Center = centre;
    if (m_Shape)
        OnPoseChanged(true);
}

// The centre is in local units and is scaled with the object: centre x = 1 at scale 2 and position
// x = 5 lies at x = 7.
Vector3f BoxCollider::WorldCenter() const { return TransformTransformPoint(*TransformOf(*this), m_Center); }

void BoxCollider::CreateShape(Rigidbody* skip)
{
    // An existing shape is released first, so the recreate message can call this directly without
    // leaving a second shape behind.
    if (m_Shape)
        ReleaseShape();
    if (!GetGameObjectPtr() || !TransformOf(*this))
        return;
    const Vector3f h = ComputeHalfExtents(Vector3f::one);
    CreateWithGeometry(PxBoxGeometry(PxVec3(h.x, h.y, h.z)), skip);
}

void BoxCollider::ReleaseShape()
{
    m_NegativeScaleWarning.node.Unlink();
    m_StaticBatchingWarning.node.Unlink();
    Super::ReleaseShape();
}

void BoxCollider::OnScaleChanged() { RefreshGeometry(); }

void BoxCollider::OnPoseChanged(bool offsetChanged) { FollowPose(offsetChanged); }

// Puts the centre into the translation, so the local pose computed by the base class places the
// box around its centre rather than the object's origin.
Matrix4x4f BoxCollider::ComputeWorldMatrix() const
{
    Matrix4x4f m;
    Matrix4x4SetTR(m, WorldCenter(), TransformGetWorldRotation(*TransformOf(*this)));
    return m;
}

void BoxCollider::UpdateStaticActorPose()
{
    if (!m_Shape)
        return;
    // On a static actor the centre goes into the actor's own pose and the shape's local pose is
    // left alone.
    m_Shape->getActor()->setGlobalPose(ToPose(WorldCenter(), TransformGetWorldRotation(*TransformOf(*this))), true);
}

ORVIX_IMPLEMENT_CLASS_WITH(Collider, &Collider::InitializeClass, nullptr, nullptr, false)
namespace
{
// The collection of unused assets follows a box collider's physic material directly.
void BoxColliderInitializeClass()
{
    // References are marked by hand here, so a new asset reference on BoxCollider needs its own
    // mark or the asset may be collected while in use.
    GCRegisterFastScan(TypeOf(BoxCollider), [](Object& object, bool persistent, GarbageCollectorThreadState& state) {
        if (persistent)
            GCMarkGameObjectOf(object, state);
        GCMarkInstanceID(static_cast<BoxCollider&>(object).GetMaterial().GetInstanceID(), state);
    });
}
} // namespace

ORVIX_IMPLEMENT_CLASS_WITH(BoxCollider, &BoxColliderInitializeClass, nullptr, nullptr, false)
