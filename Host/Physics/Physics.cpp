/*
 * Implements the Px interface on top of Bullet: the Px classes are thin handles, and the Kit
 * structs behind them hold the state and the Bullet objects. PxScene::simulate freezes the public
 * poses, moves kinematic bodies to their targets, steps the world, gathers contacts and queues
 * events; fetchResults unfreezes the poses and hands the events to the callback. During a step
 * Bullet calls back for pair filtering, material combining, damping and swept motion, and user
 * pointers lead from its objects back to the Kit structs. Memory comes from the foundation's
 * allocator, so the foundation must be created first and released last.
 */
#include "Host/Physics/Physics.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <LinearMath/btConvexHullComputer.h>

namespace
{
// The single foundation, set by PxCreateFoundation and cleared by its release. Reporting and
// allocation both go through it: while it is null, Report returns at once and KitAllocate yields
// null.
PxFoundation* s_Foundation = nullptr;

// The attribute lets the compiler check the arguments against the format string, which is
// parameter 4, with its values starting at parameter 5.
void Report(PxErrorCode::Enum code, const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
void Report(PxErrorCode::Enum code, const char* file, int line, const char* format, ...)
{
    // The error level is a bit mask with one bit per code, so a muted code costs no formatting.
    if (s_Foundation == nullptr || (s_Foundation->getErrorLevel() & static_cast<uint32_t>(code)) == 0)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    s_Foundation->getErrorCallback().reportError(code, text, file, line);
}
// Report returns void, so a void function can write "return KIT_INVALID(...)" to report and leave
// in one statement. Functions with a result need a separate return.
#define KIT_INVALID(...) Report(PxErrorCode::eINVALID_PARAMETER, __FILE__, __LINE__, __VA_ARGS__)

void* KitAllocate(size_t size)
{
    return s_Foundation ? s_Foundation->getAllocator().allocate(size, "kit", __FILE__, __LINE__) : nullptr;
}
void KitFree(void* memory)
{
    // Without a foundation there is no allocator to give the block back to, so the call does
    // nothing. Objects made with KitNew therefore have to be deleted before the foundation is
    // released.
    if (memory && s_Foundation)
        s_Foundation->getAllocator().deallocate(memory);
}

template<class T, class... Args>
T* KitNew(Args&&... args)
{
    // Allocation failure comes back as null and no constructor runs, so callers test the result
    // instead of catching an exception.
    void* memory = KitAllocate(sizeof(T));
    return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

template<class T>
void KitDelete(T* object)
{
    if (object)
    {
        // The memory came from the foundation's allocator by placement new, so the destructor is
        // called by hand and the block handed back separately; a plain delete would go to the
        // wrong heap. The destructor that runs is that of T as named at the call, unless it is
        // virtual.
        object->~T();
        KitFree(object);
    }
}

bool Finite(float v) { return std::isfinite(v); }
bool Finite(const PxVec3& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }
bool ValidPose(const PxTransform& t)
{
    if (!Finite(t.p) || !Finite(t.q.x) || !Finite(t.q.y) || !Finite(t.q.z) || !Finite(t.q.w))
        return false;
    // This is the squared length of the quaternion, accepted within 0.001 of 1. A zero quaternion
    // gives 0 and is refused, while one with a squared length of 1.0005 passes and is not
    // renormalised here.
    const float length = t.q.x * t.q.x + t.q.y * t.q.y + t.q.z * t.q.z + t.q.w * t.q.w;
    return std::fabs(length - 1.0f) < 1e-3f;
}

btVector3 ToBt(const PxVec3& v) { return btVector3(v.x, v.y, v.z); }
btQuaternion ToBt(const PxQuat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
// btTransform takes the rotation first and the position second, the reverse of the PxTransform
// constructor used for the way back.
btTransform ToBt(const PxTransform& t) { return btTransform(ToBt(t.q), ToBt(t.p)); }
PxVec3 ToPx(const btVector3& v) { return PxVec3(v.x(), v.y(), v.z()); }
PxQuat ToPx(const btQuaternion& q) { return PxQuat(q.x(), q.y(), q.z(), q.w()); }
PxTransform ToPx(const btTransform& t) { return PxTransform(ToPx(t.getOrigin()), ToPx(t.getRotation())); }

// Stored as the user index of a Bullet object, it says what the user pointer is: a KitShapeData
// for kShapeObject, a KitActorData for kBodyObject. The index must be checked before the pointer
// is cast.
enum ObjectKind : int
{
    kShapeObject = 1,
    kBodyObject = 2,
};
} // namespace

// Geometry shared between the user's handle and the shapes made from it, freed when the last
// reference goes. A convex mesh has only vertices and a margin; a triangle mesh also has indices,
// a remap entry per triangle and the Bullet tree built over them.
struct KitMeshData
{
    bool convex = false;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> remap;
    float margin = 0.0f;
    // The first reference belongs to the user's handle and is dropped by its release(); each shape
    // using the mesh holds one more. A mesh released by the user while two shapes use it goes from
    // 3 to 2 and stays alive.
    int32_t references = 1;
    // The array points straight into vertices and indices, so those vectors must not be resized
    // once it exists.
    btTriangleIndexVertexArray* array = nullptr;
    btBvhTriangleMeshShape* bvh = nullptr;
    // The user's handle lives as long as the data: shapes keep naming it after the user's release.
    PxConvexMesh* convexHandle = nullptr;
    PxTriangleMesh* triangleHandle = nullptr;

    ~KitMeshData();
    void Retain() { ++references; }
    void Release()
    {
        // The object may be gone after this call, so callers must not touch it afterwards.
        if (--references == 0)
            KitDelete(this);
    }
};

KitMeshData::~KitMeshData()
{
    // The tree reads its triangles through the array, so it goes first. The handles die here and
    // not in release(), since shapes may still name them until the last reference is dropped.
    delete bvh;
    delete array;
    KitDelete(convexHandle);
    KitDelete(triangleHandle);
}

struct KitContactPoints
{
    std::vector<PxContactPairPoint> points;
};

// State of one shape. Its Bullet side takes one of two forms: a child of the actor's compound,
// marked by childIndex of 0 or more, or a world object of its own in object. RebuildCompound and
// UpdateShapeObject keep the two in step with flags.
struct KitShapeData
{
    PxShape* shape = nullptr;
    PxRigidActor* actor = nullptr;
    uint8_t flags = 0;
    PxFilterData simulation;
    PxFilterData query;
    // Not owned: the shape neither retains nor deletes the material.
    PxMaterial* material = nullptr;
    float contactOffset = 0.02f;
    float restOffset = 0.0f;
    PxTransform localPose;
    // Tells which of the stored geometries below is current; the others hold stale or default
    // values. Spheres are not stored as geometry, only as collisionShape.
    PxGeometryType::Enum type = PxGeometryType::eINVALID;
    PxBoxGeometry box;
    PxCapsuleGeometry capsule;
    PxConvexMeshGeometry convex;
    PxTriangleMeshGeometry triangles;
    // Owned by the shape. Its user pointer leads back to this struct, which is how contacts and
    // ray hits on a compound find the shape they belong to.
    btCollisionShape* collisionShape = nullptr;
    // The shape's own world object, unless it is a simulated child of its dynamic actor's compound.
    btCollisionObject* object = nullptr;
    // Position in the actor's compound, or -1 when the shape is not in it. RebuildCompound
    // renumbers it, so it must not be kept across changes to the actor's shapes.
    int32_t childIndex = -1;
    uint64_t serial = 0;

    // Answers the mesh the shape refers to for its current type, or null for the other types.
    // Reference counting relies on it: after the type or geometry is overwritten it no longer
    // finds the old mesh, so that one must be fetched beforehand.
    KitMeshData* Mesh() const
    {
        if (type == PxGeometryType::eCONVEXMESH && convex.convexMesh)
            return convex.convexMesh->data();
        if (type == PxGeometryType::eTRIANGLEMESH && triangles.triangleMesh)
            return triangles.triangleMesh->data();
        return nullptr;
    }
};

// State of one actor, static or dynamic. A static actor has no body and lives only through its
// shapes' world objects; a dynamic one has a rigid body that carries the compound of its simulated
// shapes.
struct KitActorData
{
    PxRigidActor* actor = nullptr;
    PxPhysics* physics = nullptr;
    PxScene* scene = nullptr;
    bool dynamic = false;
    // The true pose of a static actor. For a dynamic actor it is just the pose last set from
    // outside; the body holds the current one, so reads go through LivePose.
    PxTransform pose;
    std::vector<PxShape*> shapes;
    uint8_t actorFlags = PxActorFlag::eVISUALIZATION;
    // Dynamic actors.
    btRigidBody* body = nullptr;
    btCompoundShape* compound = nullptr;
    // Stands in as the body's shape while the compound has no children.
    btEmptyShape* empty = nullptr;
    float mass = 1.0f;
    // Mass and inertia are kept here as well as in the body, because a kinematic body is given
    // zero mass and the values have to come back when it turns dynamic again.
    PxVec3 inertia = PxVec3(1.0f, 1.0f, 1.0f);
    PxTransform massPose;
    float linearDamping = 0.0f;
    float angularDamping = 0.05f;
    float maxAngularVelocity = 7.0f;
    float maxDepenetrationVelocity = 1e32f;
    // An energy per unit of mass, turned into a speed for Bullet: v = sqrt(2 * 0.005) = 0.1.
    float sleepThreshold = 0.005f;
    uint32_t positionIterations = 4;
    uint32_t velocityIterations = 1;
    uint8_t bodyFlags = 0;
    // Set by setKinematicTarget and cleared by the step that uses the target, so one target moves
    // the body once.
    bool hasTarget = false;
    PxTransform target;
    // Copy of the pose taken just before a step, answered by getGlobalPose while the step is under
    // way.
    PxTransform stepStartPose;

    bool Kinematic() const { return dynamic && (bodyFlags & PxRigidBodyFlag::eKINEMATIC) != 0; }
    // Neither static nor kinematic: the solver decides its motion. At least one such actor is
    // needed for a pair to exist.
    bool Moving() const { return dynamic && !Kinematic(); }
};

namespace
{
// Identifies an unordered pair of shapes. Build it through MakeKey, which puts the lower address
// first; otherwise (x, y) and (y, x) would count as two pairs.
struct PairKey
{
    const void* a;
    const void* b;
    bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};
PairKey MakeKey(const void* x, const void* y) { return x < y ? PairKey{x, y} : PairKey{y, x}; }
struct PairKeyHash
{
    size_t operator()(const PairKey& k) const { return std::hash<const void*>()(k.a) * 31u ^ std::hash<const void*>()(k.b); }
};

// One touching pair as found after a step. The scene keeps the records of the last step so that
// the next one can tell new, lasting and ended touches apart; the order of 0 and 1 is the one in
// which the pair was first seen in that step.
struct TouchRecord
{
    PxShape* shape0;
    PxShape* shape1;
    PxRigidActor* actor0;
    PxRigidActor* actor1;
    // What the filter shader asked for when the record was made. Lost reports use this stored
    // value, so they follow the earlier verdict.
    uint32_t pairFlags;
    bool trigger;
    KitContactPoints points;
};

// A contact report waiting for fetchResults. pair.points is left unset until delivery, since the
// address of points changes when the vector holding these entries grows.
struct PendingContact
{
    PxContactPairHeader header;
    PxContactPair pair;
    KitContactPoints points;
};
} // namespace

class KitDispatcher;
class KitBroadphaseFilter;

// State of one scene together with the Bullet objects it owns. The actors are not owned: releasing
// the scene only takes them out of it.
struct KitSceneData
{
    PxScene* scene = nullptr;
    PxPhysics* physics = nullptr;
    PxSceneDesc desc = PxSceneDesc(PxTolerancesScale());
    PxTaskManager* taskManager = nullptr;
    btDefaultCollisionConfiguration* configuration = nullptr;
    KitDispatcher* dispatcher = nullptr;
    btDbvtBroadphase* broadphase = nullptr;
    KitBroadphaseFilter* filter = nullptr;
    btSequentialImpulseConstraintSolver* solver = nullptr;
    btDiscreteDynamicsWorld* world = nullptr;
    std::vector<PxRigidActor*> actors;
    // Pairs that touched after the last step, at most one record per pair of shapes. ForgetTouches
    // removes entries when a shape or actor leaves, so the next comparison does not follow dead
    // pointers.
    std::vector<TouchRecord> touching;
    std::vector<PxTriggerPair> pendingTriggers;
    std::vector<PendingContact> pendingContacts;
    float stepLength = 0.0f;
    // From simulate to fetchResults the public pose reads of dynamic actors answer the pose the step
    // started from, as a buffered kit does, so that other threads may read poses beside the step. A
    // reader announces itself before it looks at the flag; the step waits for readers that looked
    // before it was set.
    std::atomic<bool> stepping{false};
    std::atomic<int32_t> poseReaders{0};
    // Scene queries come from worker threads too (particle and flare jobs), but Bullet's ray traversal
    // keeps its stack in the broadphase and pair tests take algorithms from the dispatcher's pools: one
    // query at a time.
    std::mutex queries;
};

namespace
{
KitShapeData* ShapeOfCollisionShape(const btCollisionShape* shape)
{
    // Shapes that belong to no KitShapeData, such as an actor's compound, have a null user pointer
    // and give null here.
    return shape ? static_cast<KitShapeData*>(shape->getUserPointer()) : nullptr;
}

KitShapeData* ShapeOfObject(const btCollisionObject* object, int childIndex)
{
    // An object made for a single shape answers directly, whatever the child index says.
    if (object->getUserIndex() == kShapeObject)
        return static_cast<KitShapeData*>(object->getUserPointer());
    const btCollisionShape* shape = object->getCollisionShape();
    if (shape->isCompound())
    {
        const btCompoundShape* compound = static_cast<const btCompoundShape*>(shape);
        // For a body, Bullet's child index matches the childIndex handed out by RebuildCompound.
        // An index outside the compound is tolerated only if there is a single child, where no
        // doubt remains.
        if (childIndex >= 0 && childIndex < compound->getNumChildShapes())
            return ShapeOfCollisionShape(compound->getChildShape(childIndex));
        if (compound->getNumChildShapes() == 1)
            return ShapeOfCollisionShape(compound->getChildShape(0));
    }
    return nullptr;
}

KitShapeData* ShapeOfWrapper(const btCollisionObjectWrapper* wrapper)
{
    // Bullet may report a contact on a temporary piece, such as one triangle of a mesh, that has
    // no user pointer. Climbing the parents reaches the first shape that has one.
    for (; wrapper; wrapper = wrapper->m_parent)
        if (KitShapeData* shape = ShapeOfCollisionShape(wrapper->getCollisionShape()))
            return shape;
    return nullptr;
}

KitActorData* ActorOfObject(const btCollisionObject* object)
{
    // Works for both kinds of object, so callers need not know whether a shape has its own object
    // or is part of a body. Objects of another kind give null, which ActorsMayPair refuses.
    if (object->getUserIndex() == kShapeObject)
        return static_cast<KitShapeData*>(object->getUserPointer())->actor->data();
    if (object->getUserIndex() == kBodyObject)
        return static_cast<KitActorData*>(object->getUserPointer());
    return nullptr;
}

bool ActorsMayPair(const KitActorData* a, const KitActorData* b)
{
    // No pairs inside one actor, and none between actors of which neither moves.
    return a && b && a != b && (a->Moving() || b->Moving());
}

// The filter shader's verdict for two shapes; pairFlags receives what the pair asks for.
bool ShapesPair(const KitShapeData* a, const KitShapeData* b, uint32_t* pairFlags)
{
    if (!a || !b || !ActorsMayPair(a->actor->data(), b->actor->data()))
        return false;
    const bool triggerA = (a->flags & PxShapeFlag::eTRIGGER_SHAPE) != 0, triggerB = (b->flags & PxShapeFlag::eTRIGGER_SHAPE) != 0;
    const bool simA = (a->flags & PxShapeFlag::eSIMULATION_SHAPE) != 0, simB = (b->flags & PxShapeFlag::eSIMULATION_SHAPE) != 0;
    // Each side has to be a simulation or a trigger shape, and two triggers never meet. Shapes
    // that are only there for queries drop out at this point.
    if (!(simA || triggerA) || !(simB || triggerB) || (triggerA && triggerB))
        return false;
    // Only the first shape's scene is asked; both are taken to be in the same one.
    const KitSceneData* scene = a->actor->getScene() ? a->actor->getScene()->data() : nullptr;
    if (!scene || !scene->desc.filterShader)
    {
        // Without a filter shader the pair is solved as an ordinary contact and asks for no
        // notifications.
        if (pairFlags)
            *pairFlags = PxPairFlag::eSOLVE_CONTACT | PxPairFlag::eDETECT_DISCRETE_CONTACT;
        return true;
    }
    // The shader sees only these attributes and the shapes' filter data, with a as the first side
    // and b as the second.
    const uint32_t attributes0 = (triggerA ? PxFilterObjectFlag::eTRIGGER : 0u) | (a->actor->data()->Kinematic() ? PxFilterObjectFlag::eKINEMATIC : 0u);
    const uint32_t attributes1 = (triggerB ? PxFilterObjectFlag::eTRIGGER : 0u) | (b->actor->data()->Kinematic() ? PxFilterObjectFlag::eKINEMATIC : 0u);
    uint32_t flags = 0;
    const uint32_t result = scene->desc.filterShader(attributes0, a->simulation, attributes1, b->simulation, flags, scene->desc.filterShaderData,
        scene->desc.filterShaderDataSize);
    // Killed and suppressed pairs are treated alike: the pair is refused now, and the shader is
    // asked again the next time the question comes up. pairFlags stays untouched in that case.
    if (result & (PxFilterFlag::eKILL | PxFilterFlag::eSUPPRESS))
        return false;
    // Callers that want only the yes or no pass null.
    if (pairFlags)
        *pairFlags = flags;
    return true;
}

// Decides for two world objects, each a single shape or a whole body, if anything in them may
// pair. It is a coarse test for the dispatcher: a true answer for a body still leaves each child
// pair to ChildShapesPair.
bool ObjectsMayPair(const btCollisionObject* a, const btCollisionObject* b)
{
    const KitShapeData* shapeA = a->getUserIndex() == kShapeObject ? static_cast<const KitShapeData*>(a->getUserPointer()) : nullptr;
    const KitShapeData* shapeB = b->getUserIndex() == kShapeObject ? static_cast<const KitShapeData*>(b->getUserPointer()) : nullptr;
    if (shapeA && shapeB)
        return ShapesPair(shapeA, shapeB, nullptr);
    // Cheap refusal by actor before walking any child lists.
    const KitActorData* actorA = ActorOfObject(a);
    const KitActorData* actorB = ActorOfObject(b);
    if (!ActorsMayPair(actorA, actorB))
        return false;
    // A body's compound: some child pair has to pass; the child callback decides per pair.
    const auto anyChild = [](const KitActorData* actor, const KitShapeData* other, const KitActorData* otherActor) {
        // Only shapes that are in the compound count; the others have an object of their own and
        // are judged separately.
        for (PxShape* s : actor->shapes)
        {
            const KitShapeData* child = s->data();
            if (child->childIndex < 0)
                continue;
            if (other ? ShapesPair(child, other, nullptr) : true)
                return true;
        }
        (void)otherActor;
        return false;
    };
    if (!shapeA && !shapeB)
    {
        // Two bodies: each simulated child of the first is tried against those of the second, and
        // one accepted pair is enough. With 3 and 4 children that is up to 12 filter calls, fewer
        // when an early pair passes.
        for (PxShape* s : actorA->shapes)
            if (s->data()->childIndex >= 0 && anyChild(actorB, s->data(), actorA))
                return true;
        return false;
    }
    return shapeA ? anyChild(actorB, shapeA, actorA) : anyChild(actorA, shapeB, actorB);
}

bool ChildShapesPair(const btCollisionShape* a, const btCollisionShape* b)
{
    const KitShapeData* shapeA = ShapeOfCollisionShape(a);
    const KitShapeData* shapeB = ShapeOfCollisionShape(b);
    // A shape that cannot be traced back to a KitShapeData is let through, so the callback refuses
    // only pairs it can judge.
    return !shapeA || !shapeB || ShapesPair(shapeA, shapeB, nullptr);
}

// Merges one coefficient of two materials. For 0.2 and 0.8, mode 1 gives 0.2, mode 2 gives 0.16,
// mode 3 gives 0.8 and any other mode the average, 0.5.
float CombineValues(int32_t mode, float a, float b)
{
    switch (mode)
    {
    case 1:
        return std::min(a, b);
    case 2:
        return a * b;
    case 3:
        return std::max(a, b);
    default:
        return (a + b) * 0.5f;
    }
}

// Runs when Bullet adds a contact point to a pair in which an object carries the custom material
// flag, which CreateActor and UpdateShapeObject set. It overrides the friction and restitution
// Bullet worked out from the objects, since those know nothing of per-shape materials.
bool CombineMaterials(btManifoldPoint& point, const btCollisionObjectWrapper* wrapper0, int, int, const btCollisionObjectWrapper* wrapper1, int, int)
{
    const KitShapeData* a = ShapeOfWrapper(wrapper0);
    const KitShapeData* b = ShapeOfWrapper(wrapper1);
    // Without a material on both sides the point keeps the values Bullet gave it.
    if (!a || !b || !a->material || !b->material)
        return false;
    const PxMaterial& ma = *a->material;
    const PxMaterial& mb = *b->material;
    // If the two materials name different modes, the higher number wins, so a mode 3 material
    // against a mode 1 material uses the maximum. Only dynamic friction takes part, as a Bullet
    // contact has one friction value.
    point.m_combinedFriction = CombineValues(std::max(ma.getFrictionCombineMode(), mb.getFrictionCombineMode()), ma.getDynamicFriction(), mb.getDynamicFriction());
    point.m_combinedRestitution =
        CombineValues(std::max(ma.getRestitutionCombineMode(), mb.getRestitutionCombineMode()), ma.getRestitution(), mb.getRestitution());
    return true;
}

// Number of live scenes. Bullet's contact callbacks are global, so the first scene installs them
// and the last one to go removes them.
std::atomic<int32_t> s_SceneCount{0};
} // namespace

// The sweep of a fast body's sphere towards static and kinematic colliders it may collide with and does not
// touch yet (touching pairs are the solver's).
class StaticSweepCallback final : public btCollisionWorld::ClosestConvexResultCallback
{
public:
    StaticSweepCallback(btCollisionObject& me, const btVector3& from, const btVector3& to, btOverlappingPairCache& pairs, btScalar allowedPenetration)
        : ClosestConvexResultCallback(from, to), m_Me(me), m_Pairs(pairs), m_AllowedPenetration(allowedPenetration)
    {
        // The sweep takes over the body's own collision group and mask, so that it meets what the
        // body itself would meet.
        m_collisionFilterGroup = me.getBroadphaseHandle()->m_collisionFilterGroup;
        m_collisionFilterMask = me.getBroadphaseHandle()->m_collisionFilterMask;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const btCollisionObject* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        // Objects without contact response are left out because they could never stop the body:
        // triggers and query-only shapes would otherwise halt it in mid-air.
        if (other == &m_Me || !other->isStaticOrKinematicObject() || !other->hasContactResponse() || !ClosestConvexResultCallback::needsCollision(proxy))
            return false;
        // The overlap filter is applied again because the sweep reaches objects beyond the body's
        // current bounds, for which no pair was ever filtered.
        if (m_Pairs.getOverlapFilterCallback() && !m_Pairs.needsBroadphaseCollision(proxy, m_Me.getBroadphaseHandle()))
            return false;
        btBroadphasePair* pair = m_Pairs.findPair(m_Me.getBroadphaseHandle(), proxy);
        // A pair without an algorithm has not been through contact generation, so it cannot have
        // contact points and remains a candidate.
        if (pair && pair->m_algorithm)
        {
            btManifoldArray manifolds;
            pair->m_algorithm->getAllContactManifolds(manifolds);
            for (int i = 0; i < manifolds.size(); ++i)
                if (manifolds[i]->getNumContacts() > 0)
                    return false;
        }
        return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        // Returning 1 leaves the recorded closest hit as it was, so the sweep goes on as if this
        // object were not there.
        if (result.m_hitCollisionObject == &m_Me || !result.m_hitCollisionObject->hasContactResponse())
            return 1;
        const btVector3 normal =
            normalInWorldSpace ? result.m_hitNormalLocal : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        // A surface the sphere leaves or slides along stops nothing.
        if (normal.dot(m_convexToWorld - m_convexFromWorld) >= -m_AllowedPenetration)
            return 1;
        return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
    }

private:
    btCollisionObject& m_Me;
    btOverlappingPairCache& m_Pairs;
    btScalar m_AllowedPenetration;
};

// Bullet clamps a fast body's motion to its first hit only when the body's shape is convex, and a kit body's
// shape is always the compound of its colliders: without this a body with continuous detection passed
// through thin static colliders once a step moved it further than their thickness. The same clamp is made
// here for compound bodies, with the same swept sphere, against static and kinematic colliders (continuous
// detection is against static colliders); every other body integrates as Bullet does.
class KitDynamicsWorld final : public btDiscreteDynamicsWorld
{
public:
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

protected:
    void integrateTransforms(btScalar timeStep) override
    {
        // This mode has its own handling in the base class, so the clamping is left out entirely.
        if (getApplySpeculativeContactRestitution())
            return btDiscreteDynamicsWorld::integrateTransforms(timeStep);
        // A member rather than a local, so its storage is reused from step to step. Bodies that
        // ClampFastMotion has moved are kept out of it, since integrating them again would move
        // them twice.
        m_Free.clear();
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
            if (!ClampFastMotion(*m_nonStaticRigidBodies[i], timeStep))
                m_Free.push_back(m_nonStaticRigidBodies[i]);
        if (!m_Free.empty())
            integrateTransformsInternal(m_Free.data(), static_cast<int>(m_Free.size()), timeStep);
    }

private:
    // Returns true only if it has already moved the body. In the other cases the body is untouched
    // and must go through the normal integration.
    bool ClampFastMotion(btRigidBody& body, btScalar timeStep)
    {
        const btScalar threshold = body.getCcdSquareMotionThreshold();
        // A threshold of 0 means continuous detection is off for this body, as RebuildCompound
        // sets it. The broadphase handle is needed because the sweep reads its group and mask.
        if (!getDispatchInfo().m_useContinuous || threshold == 0 || !body.isActive() || body.isStaticOrKinematicObject() ||
            !body.getCollisionShape()->isCompound() || !body.getBroadphaseHandle())
            return false;
        btTransform predicted;
        body.predictIntegratedTransform(timeStep, predicted);
        const btVector3 from = body.getWorldTransform().getOrigin();
        // Both sides are squared lengths, which saves a square root. Motion up to the threshold
        // cannot skip a collider and stays with the ordinary contact handling.
        if ((predicted.getOrigin() - from).length2() <= threshold)
            return false;
        StaticSweepCallback sweep(body, from, predicted.getOrigin(), *getBroadphase()->getOverlappingPairCache(),
            getDispatchInfo().m_allowedCcdPenetration);
        // The sphere is smaller than the body, so the clamp lets the body come into slight contact
        // instead of stopping it short. Only the origin's path is swept, with the rotation held
        // fixed.
        btSphereShape sphere(body.getCcdSweptSphereRadius());
        convexSweepTest(&sphere, body.getWorldTransform(), btTransform(body.getWorldTransform().getBasis(), predicted.getOrigin()), sweep);
        if (!sweep.hasHit() || sweep.m_closestHitFraction >= 1)
            return false;
        body.setHitFraction(sweep.m_closestHitFraction);
        // The motion is replayed for the part of the step before the hit: a hit at 0.25 of a 0.02
        // s step integrates 0.005 s. The velocity is left as it is, so the solver deals with the
        // impact once contact exists.
        body.predictIntegratedTransform(timeStep * sweep.m_closestHitFraction, predicted);
        body.setHitFraction(0);
        body.proceedToTransform(predicted);
        return true;
    }

    std::vector<btRigidBody*> m_Free;
};

// Brings the kit's filter into Bullet's pair handling. The kit's verdict is asked first and
// Bullet's own rules still apply, so both have to agree.
class KitDispatcher : public btCollisionDispatcher
{
public:
    explicit KitDispatcher(btCollisionConfiguration* configuration) : btCollisionDispatcher(configuration) {}
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override
    {
        return ObjectsMayPair(a, b) && btCollisionDispatcher::needsCollision(a, b);
    }
    bool needsResponse(const btCollisionObject* a, const btCollisionObject* b) override
    {
        // Asked separately from collision: a pair may produce contact points, as triggers do, and
        // still get no response from Bullet because an object carries the no-response flag.
        return ObjectsMayPair(a, b) && btCollisionDispatcher::needsResponse(a, b);
    }
};

class KitBroadphaseFilter : public btOverlapFilterCallback
{
public:
    bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override
    {
        const btCollisionObject* a = static_cast<const btCollisionObject*>(proxy0->m_clientObject);
        const btCollisionObject* b = static_cast<const btCollisionObject*>(proxy1->m_clientObject);
        // Query-only world objects (the overlap probe) carry no kind and meet everything.
        if (a->getUserIndex() == 0 || b->getUserIndex() == 0)
            return true;
        // Only the actors are compared here, as this runs when bounds begin to overlap. The shape
        // filter is left to the dispatcher, which asks again later, so a change of shape flags
        // needs no new broadphase pair to take effect.
        return ActorsMayPair(ActorOfObject(a), ActorOfObject(b));
    }
};

// ---------------------------------------------------------------------------------------------------
// Tasks

void PxTaskManager::addReference(PxBaseTask& task)
{
    PxLightCpuTask& light = static_cast<PxLightCpuTask&>(task);
    __atomic_add_fetch(&light.mRefCount, 1, __ATOMIC_ACQ_REL);
}

void PxTaskManager::removeReference(PxBaseTask& task)
{
    // The counter lives in PxLightCpuTask, so tasks handed to the manager have to be of that type.
    PxLightCpuTask& light = static_cast<PxLightCpuTask&>(task);
    // The thread that brings the count to zero starts the task, and because the decrement is
    // atomic only one thread can see that zero. With a dispatcher the task is handed over and may
    // already be running elsewhere when this returns.
    if (__atomic_sub_fetch(&light.mRefCount, 1, __ATOMIC_ACQ_REL) == 0)
    {
        if (m_Dispatcher)
            m_Dispatcher->submitTask(task);
        else
        {
            // Without a dispatcher the task runs on the calling thread. release() has to follow
            // run(), as it is what lets the continuation go ahead.
            task.run();
            task.release();
        }
    }
}

// The continuation is read and written atomically: a task may be set up again for its next round while
// the thread that ran its last round is still releasing it.
void PxLightCpuTask::setContinuation(PxTaskManager& taskManager, PxBaseTask* continuation)
{
    mTm = &taskManager;
    // The count starts at 1, held by whoever set the task up. The task cannot start until that
    // reference is removed, which leaves time to add further ones.
    __atomic_store_n(&mRefCount, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&mCont, continuation, __ATOMIC_RELEASE);
    // The continuation is held back by one reference for this task, given back in release(). If
    // three tasks name the same continuation, it starts after the third release once its own first
    // reference is gone.
    if (continuation)
        continuation->addReference();
}

void PxLightCpuTask::addReference()
{
    if (mTm)
        mTm->addReference(*this);
    else
        __atomic_add_fetch(&mRefCount, 1, __ATOMIC_ACQ_REL);
}

void PxLightCpuTask::removeReference()
{
    // Without a manager nothing happens, because nobody could start the task; setContinuation has
    // to come first.
    if (mTm)
        mTm->removeReference(*this);
}

int32_t PxLightCpuTask::getReference() const { return __atomic_load_n(&mRefCount, __ATOMIC_ACQUIRE); }

void PxLightCpuTask::release()
{
    // Read once into a local, so that a new setContinuation on another thread cannot change it
    // between the test and the call.
    if (PxBaseTask* continuation = __atomic_load_n(&mCont, __ATOMIC_ACQUIRE))
        continuation->removeReference();
}

// ---------------------------------------------------------------------------------------------------
// Foundation and physics

namespace
{
void* BulletAllocate(size_t size) { return KitAllocate(size); }
void BulletFree(void* memory) { KitFree(memory); }
} // namespace

PxFoundation* PxCreateFoundation(uint32_t version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback)
{
    // Only one foundation may exist at a time, and a second request gives null until the first is
    // released.
    if (version != PX_PHYSICS_VERSION || s_Foundation != nullptr)
        return nullptr;
    // KitAllocate cannot be used yet, since it needs the foundation that is being made here.
    void* memory = allocator.allocate(sizeof(PxFoundation), "PxFoundation", __FILE__, __LINE__);
    if (!memory)
        return nullptr;
    PxFoundation* foundation = new (memory) PxFoundation();
    foundation->m_Allocator = &allocator;
    foundation->m_ErrorCallback = &errorCallback;
    s_Foundation = foundation;
    // From here on Bullet's own allocations use the same allocator. It has to be set after
    // s_Foundation, which BulletAllocate reads, and before any Bullet object is created.
    btAlignedAllocSetCustom(&BulletAllocate, &BulletFree);
    return foundation;
}

PxFoundation* PxGetFoundation() { return s_Foundation; }

void PxFoundation::release()
{
    // Bullet goes back to its default allocator. Bullet objects still alive now would later be
    // freed through a different allocator than the one that made them, so they must be gone
    // already.
    btAlignedAllocSetCustom(nullptr, nullptr);
    // Kept in a local because the member is gone once the destructor has run.
    PxAllocatorCallback* allocator = m_Allocator;
    s_Foundation = nullptr;
    this->~PxFoundation();
    allocator->deallocate(this);
}

PxPhysics* PxCreatePhysics(uint32_t version, PxFoundation& foundation, const PxTolerancesScale& scale, bool, void*)
{
    // The foundation passed in must be the current one, as the code below allocates through the
    // global and not through the argument.
    if (version != PX_PHYSICS_VERSION || &foundation != s_Foundation)
        return nullptr;
    PxPhysics* physics = KitNew<PxPhysics>();
    if (physics)
        physics->m_Scale = scale;
    return physics;
}

bool PxRegisterHeightFields(PxPhysics&) { return true; }
bool PxInitExtensions(PxPhysics&) { return s_Foundation != nullptr; }
void PxCloseExtensions() {}

// ---------------------------------------------------------------------------------------------------
// Visual debugger

bool PxVisualDebuggerConnection::isConnected() const
{
    // Connection state is not stored but worked out on each call from the socket itself.
    if (m_Socket < 0)
        return false;
    pollfd descriptor = {m_Socket, POLLIN, 0};
    // With a timeout of 0 the call never waits. No event means nothing to read and no error, so
    // the connection stands.
    if (poll(&descriptor, 1, 0) <= 0)
        return true;
    if (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL))
        return false;
    // Readable: either data from the peer (still connected) or an orderly close.
    char byte;
    // An orderly close is signalled by a read of 0 bytes. Peeking leaves real data in the stream
    // for its reader, and a failed read of -1 counts as still connected.
    return recv(m_Socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

void PxVisualDebuggerConnection::disconnect()
{
    if (m_Socket >= 0)
        close(m_Socket);
    // Marks the socket as gone, so a second call does not close a descriptor number that may have
    // been reused meanwhile.
    m_Socket = -1;
}

void PxVisualDebuggerConnection::release()
{
    disconnect();
    // The manager hands out its stored connection to later callers, so it has to forget this one
    // before the memory goes.
    if (m_Manager)
        m_Manager->Forget(this);
    KitDelete(this);
}

PxVisualDebuggerConnection* PxVisualDebuggerConnectionManager::connect(const char* host, int32_t port, uint32_t timeoutMilliseconds, uint32_t connectionFlags)
{
    // One connection at a time: while it exists, a further call returns it and ignores the new
    // address, port and flags.
    if (m_Connection)
        return m_Connection;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The host has to be a numeric IPv4 address, since inet_pton does no name lookup. Ports
    // outside 1 to 65535 are refused here, before the truncated value stored above is used.
    if (!host || port <= 0 || port > 0xffff || inet_pton(AF_INET, host, &address.sin_addr) != 1)
        return nullptr;
    // Non-blocking, so that the connection attempt can be given a time limit, and closed on exec
    // so that child processes do not inherit it.
    const int socketHandle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socketHandle < 0)
        return nullptr;
    bool connected = ::connect(socketHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && errno == EINPROGRESS)
    {
        pollfd descriptor = {socketHandle, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        // A pending attempt makes the socket writable both when it succeeds and when it fails, so
        // SO_ERROR has to be read to tell them apart. A timeout gives 0 from poll and counts as
        // failure.
        connected = poll(&descriptor, 1, static_cast<int>(timeoutMilliseconds)) == 1 &&
            getsockopt(socketHandle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected)
    {
        close(socketHandle);
        return nullptr;
    }
    PxVisualDebuggerConnection* connection = KitNew<PxVisualDebuggerConnection>();
    if (!connection)
    {
        close(socketHandle);
        return nullptr;
    }
    connection->m_Manager = this;
    connection->m_Socket = socketHandle;
    connection->m_Flags = connectionFlags;
    // Stored only once everything has succeeded; the failure paths above close the socket and
    // leave the manager without a connection.
    m_Connection = connection;
    return connection;
}

void PxVisualDebugger::updateCamera(const char* name, const PxVec3& origin, const PxVec3& up, const PxVec3& target)
{
    // A null name becomes an empty one, and a long name is cut to fit the fixed buffer.
    snprintf(m_CameraName, sizeof(m_CameraName), "%s", name ? name : "");
    m_CameraOrigin = origin;
    m_CameraUp = up;
    m_CameraTarget = target;
}

void PxPhysics::release()
{
    if (PxVisualDebuggerConnection* connection = m_DebuggerConnections.getConnection())
        connection->release();
    // The materials are deleted directly and not through their release(), which would call
    // ForgetMaterial and shift the array while this loop walks it.
    for (uint32_t i = 0; i < m_MaterialCount; ++i)
        KitDelete(m_Materials[i]);
    KitFree(m_Materials);
    KitDelete(this);
}

PxMaterial* PxPhysics::createMaterial(float staticFriction, float dynamicFriction, float restitution)
{
    if (m_MaterialCount >= 65535)
        return nullptr;
    if (!Finite(staticFriction) || !Finite(dynamicFriction) || !Finite(restitution))
    {
        KIT_INVALID("createMaterial: non-finite friction or restitution.");
        return nullptr;
    }
    if (m_MaterialCount == m_MaterialCapacity)
    {
        // The list starts with 16 places and doubles when full. The new array is filled before the
        // old one is freed, so a failed allocation leaves the list as it was.
        const uint32_t capacity = m_MaterialCapacity ? m_MaterialCapacity * 2 : 16;
        PxMaterial** grown = static_cast<PxMaterial**>(KitAllocate(sizeof(PxMaterial*) * capacity));
        if (!grown)
            return nullptr;
        if (m_MaterialCount)
            memcpy(grown, m_Materials, sizeof(PxMaterial*) * m_MaterialCount);
        KitFree(m_Materials);
        m_Materials = grown;
        m_MaterialCapacity = capacity;
    }
    PxMaterial* material = KitNew<PxMaterial>();
    if (!material)
        return nullptr;
    material->m_Physics = this;
    material->m_StaticFriction = staticFriction;
    material->m_DynamicFriction = dynamicFriction;
    // Creation pulls restitution into 0..1, so 1.5 becomes 1. setRestitution differs: it refuses
    // such a value and keeps the old one.
    material->m_Restitution = std::clamp(restitution, 0.0f, 1.0f);
    m_Materials[m_MaterialCount++] = material;
    return material;
}

void PxPhysics::ForgetMaterial(PxMaterial* material)
{
    for (uint32_t i = 0; i < m_MaterialCount; ++i)
        if (m_Materials[i] == material)
        {
            // Closes the gap and keeps the order of the rest: with 5 materials, removing index 1
            // moves 3 pointers down. A paged getMaterials walk therefore shifts by one after a
            // removal.
            memmove(m_Materials + i, m_Materials + i + 1, sizeof(PxMaterial*) * (m_MaterialCount - i - 1));
            --m_MaterialCount;
            return;
        }
}

uint32_t PxPhysics::getNbMaterials() const { return m_MaterialCount; }

uint32_t PxPhysics::getMaterials(PxMaterial** out, uint32_t size, uint32_t start) const
{
    uint32_t n = 0;
    // Lets callers read the list in pages. With 10 materials, size 4 and start 8 it writes 2
    // entries and returns 2; a start past the end returns 0.
    for (uint32_t i = start; i < m_MaterialCount && n < size; ++i)
        out[n++] = m_Materials[i];
    return n;
}

uint32_t PxPhysics::getNbShapes() const { return m_ShapeCount; }

void PxMaterial::release()
{
    // Shapes that still name the material fall back to no material combine (kit defaults).
    if (m_Physics)
        m_Physics->ForgetMaterial(this);
    KitDelete(this);
}

void PxMaterial::setDynamicFriction(float value)
{
    if (!Finite(value) || value < 0.0f)
        return KIT_INVALID("PxMaterial::setDynamicFriction: invalid value.");
    m_DynamicFriction = value;
}

void PxMaterial::setStaticFriction(float value)
{
    if (!Finite(value) || value < 0.0f)
        return KIT_INVALID("PxMaterial::setStaticFriction: invalid value.");
    m_StaticFriction = value;
}

void PxMaterial::setRestitution(float value)
{
    if (!Finite(value) || value < 0.0f || value > 1.0f)
        return KIT_INVALID("PxMaterial::setRestitution: value out of range.");
    m_Restitution = value;
}

PxSceneDesc PxGetDefaultSceneDesc(const PxTolerancesScale& scale)
{
    PxSceneDesc desc(scale);
    // The threshold follows the speed scale: for a typical speed of 10 it becomes 2.
    desc.bounceThresholdVelocity = 0.2f * scale.speed;
    return desc;
}

uint32_t PxDefaultSimulationFilterShader(PxFilterObjectAttributes a0, PxFilterData, PxFilterObjectAttributes a1, PxFilterData, uint32_t& pairFlags,
    const void*, uint32_t)
{
    // A pair with a trigger on either side asks for begin and end of touch but not to be solved.
    // Ordinary pairs are solved and ask for no notification, so a scene that wants contact events
    // needs a shader of its own.
    if ((a0 | a1) & PxFilterObjectFlag::eTRIGGER)
        pairFlags = PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST | PxPairFlag::eDETECT_DISCRETE_CONTACT;
    else
        pairFlags = PxPairFlag::eSOLVE_CONTACT | PxPairFlag::eDETECT_DISCRETE_CONTACT;
    return PxFilterFlag::eDEFAULT;
}

// ---------------------------------------------------------------------------------------------------
// Scene

namespace
{
void PreTick(btDynamicsWorld* world, btScalar dt)
{
    // Called by Bullet before the internal step. createScene stores the scene data as the world's
    // user info, which makes this cast valid.
    KitSceneData* scene = static_cast<KitSceneData*>(world->getWorldUserInfo());
    for (PxRigidActor* a : scene->actors)
    {
        KitActorData* actor = a->data();
        // Kinematic bodies follow their target and must not be slowed, and sleeping bodies have
        // nothing to slow.
        if (!actor->Moving() || actor->body->getActivationState() == ISLAND_SLEEPING)
            continue;
        btRigidBody* body = actor->body;
        // Dividing by 1 + damping * dt cannot reverse the velocity, however large the damping or
        // the step. With damping 0.5 and dt 0.02, a speed of 10 becomes 10 / 1.01, about 9.90.
        body->setLinearVelocity(body->getLinearVelocity() / (1.0f + actor->linearDamping * dt));
        body->setAngularVelocity(body->getAngularVelocity() / (1.0f + actor->angularDamping * dt));
    }
}

void PostTick(btDynamicsWorld* world, btScalar)
{
    KitSceneData* scene = static_cast<KitSceneData*>(world->getWorldUserInfo());
    for (PxRigidActor* a : scene->actors)
    {
        KitActorData* actor = a->data();
        if (!actor->Moving())
            continue;
        const btVector3 w = actor->body->getAngularVelocity();
        const float length = w.length();
        // Scales the vector down and keeps its axis: with a limit of 7, a spin of 14 is halved.
        // The second test avoids a division by zero. Running after the step, it also catches spin
        // that the solver has just added.
        if (length > actor->maxAngularVelocity && length > 0.0f)
            actor->body->setAngularVelocity(w * (actor->maxAngularVelocity / length));
    }
}

// The kit's own reads see the pose as the step moves it.
PxTransform LivePose(const KitActorData& actor) { return actor.dynamic ? ToPx(actor.body->getWorldTransform()) : actor.pose; }

// World pose of a shape: the local pose is applied first and the actor's after it, so the order of
// the product matters.
btTransform ShapeWorld(const KitShapeData& shape) { return ToBt(LivePose(*shape.actor->data())) * ToBt(shape.localPose); }

void PlaceShapeObjects(KitActorData& actor)
{
    for (PxShape* s : actor.shapes)
        if (KitShapeData* shape = s->data(); shape->object)
        {
            shape->object->setWorldTransform(ShapeWorld(*shape));
            // Moving an object does not refresh its bounds in the broadphase, so queries and pairs
            // would go on using the old place. Objects that are not in the world have no bounds to
            // refresh.
            if (actor.scene && shape->object->getBroadphaseHandle())
                actor.scene->data()->world->updateSingleAabb(shape->object);
        }
}
} // namespace

PxScene* PxPhysics::createScene(const PxSceneDesc& desc)
{
    PxScene* scene = KitNew<PxScene>();
    KitSceneData* data = KitNew<KitSceneData>();
    // KitDelete accepts null, so both can be passed whichever of the two allocations failed.
    if (!scene || !data)
    {
        KitDelete(scene);
        KitDelete(data);
        return nullptr;
    }
    scene->m_Data = data;
    data->scene = scene;
    data->physics = this;
    data->desc = desc;
    data->taskManager = KitNew<PxTaskManager>(desc.cpuDispatcher);
    // Making a pool writes through every entry, so each costs resident memory from the start; pairs past
    // these, far more than a phone scene keeps touching, come from the heap.
    btDefaultCollisionConstructionInfo construction;
    construction.m_defaultMaxPersistentManifoldPoolSize = 1024;
    construction.m_defaultMaxCollisionAlgorithmPoolSize = 1024;
    data->configuration = new btDefaultCollisionConfiguration(construction);
    data->dispatcher = new KitDispatcher(data->configuration);
    data->broadphase = new btDbvtBroadphase();
    data->filter = new KitBroadphaseFilter();
    // The filter has to be in place before objects are added, since Bullet asks it when a pair is
    // about to be created.
    data->broadphase->getOverlappingPairCache()->setOverlapFilterCallback(data->filter);
    data->solver = new btSequentialImpulseConstraintSolver();
    // The world only refers to the parts passed in and does not own them, which is why
    // PxScene::release deletes each one itself.
    data->world = new KitDynamicsWorld(data->dispatcher, data->broadphase, data->solver, data->configuration);
    // Two callbacks with the same user data: damping before the internal step and the spin limit
    // after it.
    data->world->setInternalTickCallback(&PreTick, data, true);
    data->world->setInternalTickCallback(&PostTick, data, false);
    data->world->setWorldUserInfo(data);
    data->world->setGravity(ToBt(desc.gravity));
    // Approaches slower than this threshold get no bounce from the solver, which lets bodies
    // settle.
    data->world->getSolverInfo().m_restitutionVelocityThreshold = desc.bounceThresholdVelocity;
    // Switches continuous detection for the whole scene. ClampFastMotion needs it on in addition
    // to the flag of the single body.
    data->world->getDispatchInfo().m_useContinuous = (desc.flags & PxSceneFlag::eENABLE_CCD) != 0;
    if (s_SceneCount.fetch_add(1) == 0)
    {
        gContactAddedCallback = &CombineMaterials;
        gCompoundChildShapePairCallback = &ChildShapesPair;
    }
    return scene;
}

void PxScene::release()
{
    KitSceneData* data = m_Data;
    // Actors are taken from the back, so no other entry has to move. They belong to the user and
    // stay alive outside the scene.
    while (!data->actors.empty())
        removeActor(*data->actors.back(), false);
    // The world goes first because it refers to the others. The dispatcher takes its pools from
    // the configuration and therefore goes before it.
    delete data->world;
    delete data->solver;
    delete data->filter;
    delete data->broadphase;
    delete data->dispatcher;
    delete data->configuration;
    KitDelete(data->taskManager);
    KitDelete(data);
    KitDelete(this);
    if (s_SceneCount.fetch_sub(1) == 1)
    {
        gContactAddedCallback = nullptr;
        gCompoundChildShapePairCallback = nullptr;
    }
}

PxPhysics& PxScene::getPhysics() const { return *m_Data->physics; }

void PxScene::setGravity(const PxVec3& gravity)
{
    if (!Finite(gravity))
        return KIT_INVALID("PxScene::setGravity: non-finite gravity.");
    m_Data->desc.gravity = gravity;
    // The description answers getGravity while the world applies the value, so both have to be
    // updated together.
    m_Data->world->setGravity(ToBt(gravity));
}

PxVec3 PxScene::getGravity() const { return m_Data->desc.gravity; }

void PxScene::setBounceThresholdVelocity(float velocity)
{
    if (!Finite(velocity) || velocity < 0.0f)
        return KIT_INVALID("PxScene::setBounceThresholdVelocity: invalid value.");
    m_Data->desc.bounceThresholdVelocity = velocity;
    m_Data->world->getSolverInfo().m_restitutionVelocityThreshold = velocity;
}

float PxScene::getBounceThresholdVelocity() const { return m_Data->desc.bounceThresholdVelocity; }
void PxScene::setSimulationEventCallback(PxSimulationEventCallback* callback) { m_Data->desc.simulationEventCallback = callback; }
PxSimulationEventCallback* PxScene::getSimulationEventCallback() const { return m_Data->desc.simulationEventCallback; }
PxTaskManager* PxScene::getTaskManager() const { return m_Data->taskManager; }
uint32_t PxScene::getFlags() const { return m_Data->desc.flags; }

void PxScene::getSimulationStatistics(PxSimulationStatistics& out) const
{
    out = PxSimulationStatistics();
    for (PxRigidActor* a : m_Data->actors)
    {
        const KitActorData* actor = a->data();
        if (!actor->dynamic)
        {
            ++out.nbStaticBodies;
            continue;
        }
        ++out.nbDynamicBodies;
        // Kinematic bodies have deactivation disabled, so they count as active even when standing
        // still.
        if (actor->body->getActivationState() != ISLAND_SLEEPING)
            ++(actor->Kinematic() ? out.nbActiveKinematicBodies : out.nbActiveDynamicBodies);
    }
}

uint32_t PxScene::getNbActors(uint32_t types) const
{
    uint32_t n = 0;
    for (PxRigidActor* a : m_Data->actors)
        if (types & (a->data()->dynamic ? PxActorTypeFlag::eRIGID_DYNAMIC : PxActorTypeFlag::eRIGID_STATIC))
            ++n;
    return n;
}

namespace
{
void AddShapeObject(KitSceneData& scene, KitShapeData& shape)
{
    // The broadphase handle tells whether an object is in the world. Testing it makes repeated
    // adds harmless, and RemoveShapeObject uses the same sign the other way round.
    if (shape.object && !shape.object->getBroadphaseHandle())
        scene.world->addCollisionObject(shape.object);
}

void RemoveShapeObject(KitSceneData& scene, KitShapeData& shape)
{
    if (shape.object && shape.object->getBroadphaseHandle())
        scene.world->removeCollisionObject(shape.object);
}

// Touching pairs of a shape that goes away end with a removed-shape report at the next fetch.
void ForgetTouches(KitSceneData& scene, const void* shape, const void* actor)
{
    // Callers pass either a shape or an actor and null for the other. Records hold no null shapes
    // or actors, so the null argument matches nothing.
    std::vector<TouchRecord>& touching = scene.touching;
    for (size_t i = 0; i < touching.size();)
    {
        TouchRecord& t = touching[i];
        const bool removed0 = t.shape0 == shape || t.actor0 == actor;
        const bool removed1 = t.shape1 == shape || t.actor1 == actor;
        if (!removed0 && !removed1)
        {
            ++i;
            continue;
        }
        if (t.trigger)
        {
            PxTriggerPair pair;
            // The flags of the shapes are read here, so this has to run while the shapes still
            // exist; DestroyShape calls it before freeing anything.
            const bool firstIsTrigger = (t.shape0->data() && (t.shape0->data()->flags & PxShapeFlag::eTRIGGER_SHAPE));
            pair.triggerShape = firstIsTrigger ? t.shape0 : t.shape1;
            pair.otherShape = firstIsTrigger ? t.shape1 : t.shape0;
            pair.triggerActor = firstIsTrigger ? t.actor0 : t.actor1;
            pair.otherActor = firstIsTrigger ? t.actor1 : t.actor0;
            pair.status = PxPairFlag::eNOTIFY_TOUCH_LOST;
            // The removed flags are given in trigger/other order and not in record order. If the
            // trigger is shape1 and shape1 goes away, removed1 becomes the removed-trigger flag.
            pair.flags = static_cast<uint8_t>(((firstIsTrigger ? removed0 : removed1) ? PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER : 0) |
                ((firstIsTrigger ? removed1 : removed0) ? PxTriggerPairFlag::eREMOVED_SHAPE_OTHER : 0));
            scene.pendingTriggers.push_back(pair);
        }
        else if (t.pairFlags & PxPairFlag::eNOTIFY_TOUCH_LOST)
        {
            PendingContact contact;
            contact.header.actors[0] = t.actor0;
            contact.header.actors[1] = t.actor1;
            // The actor flags are set only when the whole actor leaves. Removing a single shape
            // passes a null actor and leaves them at 0.
            contact.header.flags = static_cast<uint16_t>((t.actor0 == actor ? PxContactPairHeaderFlag::eREMOVED_ACTOR_0 : 0) |
                (t.actor1 == actor ? PxContactPairHeaderFlag::eREMOVED_ACTOR_1 : 0));
            contact.pair.shapes[0] = t.shape0;
            contact.pair.shapes[1] = t.shape1;
            contact.pair.events = PxPairFlag::eNOTIFY_TOUCH_LOST;
            contact.pair.flags = static_cast<uint16_t>((removed0 ? PxContactPairFlag::eREMOVED_SHAPE_0 : 0) | (removed1 ? PxContactPairFlag::eREMOVED_SHAPE_1 : 0));
            scene.pendingContacts.push_back(std::move(contact));
        }
        // Erasing keeps the index in place, because the next record has moved into it. With the
        // record gone, BuildReports cannot report the same end of touch a second time.
        touching.erase(touching.begin() + static_cast<std::ptrdiff_t>(i));
    }
}
} // namespace

void PxScene::addActor(PxRigidActor& a)
{
    KitActorData* actor = a.data();
    if (actor->scene)
    {
        Report(PxErrorCode::eINVALID_OPERATION, __FILE__, __LINE__, "PxScene::addActor: the actor is already in a scene.");
        return;
    }
    // Set before the shapes are placed, since PlaceShapeObjects refreshes bounds only for an actor
    // that knows its scene.
    actor->scene = this;
    m_Data->actors.push_back(&a);
    if (actor->dynamic)
    {
        m_Data->world->addRigidBody(actor->body);
        // Adding a body may give it the world's gravity, so an actor that opted out has it cleared
        // afterwards.
        if (actor->actorFlags & PxActorFlag::eDISABLE_GRAVITY)
            actor->body->setGravity(btVector3(0, 0, 0));
    }
    for (PxShape* s : actor->shapes)
        AddShapeObject(*m_Data, *s->data());
    // The actor may have been moved while outside the scene, so its shape objects are brought to
    // the current pose and their bounds refreshed.
    PlaceShapeObjects(*actor);
}

void PxScene::removeActor(PxRigidActor& a, bool)
{
    KitActorData* actor = a.data();
    // An actor of another scene, or of none, is left alone.
    if (actor->scene != this)
        return;
    // Has to come before the objects leave the world: the records are turned into end-of-touch
    // reports for the next fetchResults.
    ForgetTouches(*m_Data, nullptr, &a);
    for (PxShape* s : actor->shapes)
        RemoveShapeObject(*m_Data, *s->data());
    if (actor->dynamic)
        m_Data->world->removeRigidBody(actor->body);
    m_Data->actors.erase(std::find(m_Data->actors.begin(), m_Data->actors.end(), &a));
    actor->scene = nullptr;
}

namespace
{
// Turns Bullet's contact manifolds into one record per touching pair of shapes. Two bodies share
// manifolds between many children, and one pair of shapes may appear in several, so points are
// sorted by shape pair and not by manifold.
void CollectTouches(KitSceneData& scene, std::vector<TouchRecord>& current)
{
    std::unordered_map<PairKey, size_t, PairKeyHash> index;
    btDispatcher* dispatcher = scene.world->getDispatcher();
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m)
    {
        btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        const btCollisionObject* o0 = manifold->getBody0();
        const btCollisionObject* o1 = manifold->getBody1();
        for (int p = 0; p < manifold->getNumContacts(); ++p)
        {
            const btManifoldPoint& point = manifold->getContactPoint(p);
            // Needed for each point, since points in one manifold can belong to different children
            // of a compound.
            KitShapeData* s0 = ShapeOfObject(o0, point.m_index0);
            KitShapeData* s1 = ShapeOfObject(o1, point.m_index1);
            // Bullet may keep points for shapes that are close but apart. They count as touching
            // up to the sum of the contact offsets, by default 0.02 + 0.02 = 0.04; a penetrating
            // point has a negative distance and passes.
            if (!s0 || !s1 || point.getDistance() > s0->contactOffset + s1->contactOffset)
                continue;
            uint32_t flags = 0;
            if (!ShapesPair(s0, s1, &flags))
                continue;
            const PairKey key = MakeKey(s0, s1);
            auto found = index.find(key);
            size_t slot;
            if (found == index.end())
            {
                // The first point of a pair creates its record and fixes which shape is 0 and
                // which is 1. An index and not a pointer is remembered, because current may
                // reallocate as it grows.
                slot = current.size();
                index.emplace(key, slot);
                const bool trigger = ((s0->flags | s1->flags) & PxShapeFlag::eTRIGGER_SHAPE) != 0;
                current.push_back(TouchRecord{s0->shape, s1->shape, s0->actor, s1->actor, flags, trigger, KitContactPoints()});
            }
            else
                slot = found->second;
            TouchRecord& record = current[slot];
            // Triggers report only that they touch, so their points are not collected.
            if (record.trigger)
                continue;
            // Normals point from the second shape to the first.
            const bool swapped = record.shape0 != s0->shape;
            PxContactPairPoint out;
            out.position = ToPx(swapped ? point.getPositionWorldOnA() : point.getPositionWorldOnB());
            const btVector3 normal = swapped ? -point.m_normalWorldOnB : point.m_normalWorldOnB;
            out.normal = ToPx(normal);
            out.separation = point.getDistance();
            // Bullet keeps the impulse as a number along the normal; the report wants a vector.
            out.impulse = ToPx(normal * point.getAppliedImpulse());
            record.points.points.push_back(out);
        }
    }
}

PxTriggerPair MakeTriggerPair(const TouchRecord& t, uint32_t status)
{
    // Sorts the two sides into trigger and other. Exactly one of them is a trigger, because
    // ShapesPair refuses two.
    PxTriggerPair pair;
    const bool firstIsTrigger = (t.shape0->data()->flags & PxShapeFlag::eTRIGGER_SHAPE) != 0;
    pair.triggerShape = firstIsTrigger ? t.shape0 : t.shape1;
    pair.triggerActor = firstIsTrigger ? t.actor0 : t.actor1;
    pair.otherShape = firstIsTrigger ? t.shape1 : t.shape0;
    pair.otherActor = firstIsTrigger ? t.actor1 : t.actor0;
    pair.status = status;
    return pair;
}

void QueueContact(KitSceneData& scene, const TouchRecord& t, uint32_t event, bool withPoints)
{
    // Drops an event the pair did not ask for. A pair that wants only begin of touch thus queues
    // nothing while it goes on touching.
    const uint32_t events = event & t.pairFlags;
    if (events == 0)
        return;
    PendingContact contact;
    contact.header.actors[0] = t.actor0;
    contact.header.actors[1] = t.actor1;
    contact.pair.shapes[0] = t.shape0;
    contact.pair.shapes[1] = t.shape1;
    contact.pair.events = events;
    // Points are copied only on request, since a resting pair would otherwise copy them in every
    // step.
    if (withPoints && (t.pairFlags & PxPairFlag::eNOTIFY_CONTACT_POINTS))
        contact.points = t.points;
    scene.pendingContacts.push_back(std::move(contact));
}

// Compares the touches of this step with those of the last and queues the difference. If A-B and
// A-C touched before and A-B and B-D touch now, B-D is found, A-B persists and A-C is lost.
void BuildReports(KitSceneData& scene, std::vector<TouchRecord>& current)
{
    std::unordered_map<PairKey, size_t, PairKeyHash> previous;
    // Keys are made from the PxShape pointers on both sides of the comparison. CollectTouches uses
    // KitShapeData pointers in its own map, and the two kinds must not be mixed.
    for (size_t i = 0; i < scene.touching.size(); ++i)
        previous.emplace(MakeKey(scene.touching[i].shape0, scene.touching[i].shape1), i);
    std::vector<bool> stillTouching(scene.touching.size(), false);
    for (const TouchRecord& t : current)
    {
        auto found = previous.find(MakeKey(t.shape0, t.shape1));
        const bool persists = found != previous.end();
        if (persists)
            stillTouching[found->second] = true;
        if (t.trigger)
        {
            if (!persists)
                scene.pendingTriggers.push_back(MakeTriggerPair(t, PxPairFlag::eNOTIFY_TOUCH_FOUND));
        }
        else
            QueueContact(scene, t, persists ? PxPairFlag::eNOTIFY_TOUCH_PERSISTS : PxPairFlag::eNOTIFY_TOUCH_FOUND, true);
    }
    for (size_t i = 0; i < scene.touching.size(); ++i)
    {
        if (stillTouching[i])
            continue;
        // The old record is used, as there is no new one. Its points are out of date and are
        // therefore not passed on.
        const TouchRecord& t = scene.touching[i];
        if (t.trigger)
            scene.pendingTriggers.push_back(MakeTriggerPair(t, PxPairFlag::eNOTIFY_TOUCH_LOST));
        else
            QueueContact(scene, t, PxPairFlag::eNOTIFY_TOUCH_LOST, false);
    }
    // The new touches become the basis for the next step. The old records leave with the caller's
    // vector.
    scene.touching.swap(current);
}
} // namespace

bool PxScene::simulate(float elapsedTime, PxBaseTask* completionTask, void*, uint32_t, bool)
{
    KitSceneData& scene = *m_Data;
    // Refused before anything has changed: no flag is set and the completion task is not touched.
    if (!Finite(elapsedTime) || elapsedTime <= 0.0f)
    {
        KIT_INVALID("PxScene::simulate: the elapsed time must be positive.");
        return false;
    }
    // The copies have to be complete before stepping is set, because a reader that sees the flag
    // takes the copy without further checks.
    for (PxRigidActor* a : scene.actors)
        if (a->data()->dynamic)
            a->data()->stepStartPose = LivePose(*a->data());
    scene.stepping.store(true);
    // A reader counts itself in before looking at the flag, and the flag is set before the count
    // is looked at. So either the reader sees the flag and uses the copy, or this loop sees the
    // reader and waits until it has finished with the live pose.
    while (scene.poseReaders.load() != 0)
        std::this_thread::yield();
    // Keeps the task from starting before the reports are built. Suppose its count is 1: it
    // becomes 2 here, the caller's removal makes it 1, and the removal at the end brings it to 0
    // and starts it.
    if (completionTask)
        completionTask->addReference();
    int iterations = 1;
    for (PxRigidActor* a : scene.actors)
    {
        KitActorData* actor = a->data();
        if (!actor->dynamic)
            continue;
        // Bullet has one iteration count for the whole world, so the highest wish of any dynamic
        // actor wins. With actors asking for 4, 4 and 12, each island gets 12.
        iterations = std::max(iterations, static_cast<int>(actor->positionIterations));
        if (actor->Kinematic() && actor->hasTarget)
        {
            // Only the world transform is set and not the interpolation transform. Bullet derives
            // a kinematic body's velocity from the difference, so bodies it pushes or carries feel
            // the motion.
            actor->body->setWorldTransform(ToBt(actor->target));
            actor->hasTarget = false;
        }
    }
    scene.world->getSolverInfo().m_numIterations = iterations;
    scene.stepLength = elapsedTime;
    // With 0 substeps allowed, Bullet makes one step of exactly the elapsed time and does not save
    // up remainders. The tick callbacks therefore run once per call.
    scene.world->stepSimulation(elapsedTime, 0, elapsedTime);
    // The bodies have moved, and the separate objects of their triggers and query shapes have to
    // follow. Contacts for those objects were found at the old place, so they trail the bodies by
    // one step.
    for (PxRigidActor* a : scene.actors)
        if (a->data()->dynamic)
            PlaceShapeObjects(*a->data());
    std::vector<TouchRecord> current;
    CollectTouches(scene, current);
    BuildReports(scene, current);
    // The work is already done at this point; if this was the last reference, the completion task
    // is started from here.
    if (completionTask)
        completionTask->removeReference();
    return true;
}

bool PxScene::fetchResults(bool, uint32_t* errorState)
{
    if (errorState)
        *errorState = 0;
    KitSceneData& scene = *m_Data;
    // From now on pose reads answer the result of the step. This happens before the callbacks, so
    // they see the new poses.
    scene.stepping.store(false);
    PxSimulationEventCallback* callback = scene.desc.simulationEventCallback;
    std::vector<PxTriggerPair> triggers;
    // The lists are emptied into locals first. A callback may remove actors or shapes, which
    // queues new events; those then wait for the next fetch and do not disturb the loops below.
    triggers.swap(scene.pendingTriggers);
    std::vector<PendingContact> contacts;
    contacts.swap(scene.pendingContacts);
    // Without a callback the queued events are dropped, as they have already left the scene.
    if (!callback)
        return true;
    if (!triggers.empty())
        callback->onTrigger(triggers.data(), static_cast<uint32_t>(triggers.size()));
    for (PendingContact& contact : contacts)
    {
        // Set only now, when the entry no longer moves in memory. The pointer is good for the
        // duration of the callback, after which the local list is destroyed.
        contact.pair.points = &contact.points;
        // The count is 16 bits wide, so it is capped at 65535 and cannot wrap to a small number.
        contact.pair.contactCount = static_cast<uint16_t>(std::min<size_t>(contact.points.points.size(), 0xffff));
        callback->onContact(contact.header, &contact.pair, 1);
    }
    return true;
}

uint32_t PxContactPair::extractContacts(PxContactPairPoint* buffer, uint32_t bufferSize) const
{
    if (!points)
        return 0;
    // Copies at most bufferSize points and returns how many were written, so the caller has to use
    // the result and not the buffer's size.
    const uint32_t n = std::min<uint32_t>(bufferSize, static_cast<uint32_t>(points->points.size()));
    std::copy(points->points.begin(), points->points.begin() + n, buffer);
    return n;
}

// ---------------------------------------------------------------------------------------------------
// Actors

namespace
{
PxRigidActor* CreateActor(PxPhysics* physics, const PxTransform& pose, bool dynamic)
{
    if (!ValidPose(pose))
    {
        KIT_INVALID("createRigidActor: invalid pose.");
        return nullptr;
    }
    PxRigidActor* actor = dynamic ? static_cast<PxRigidActor*>(KitNew<PxRigidDynamic>()) : static_cast<PxRigidActor*>(KitNew<PxRigidStatic>());
    KitActorData* data = KitNew<KitActorData>();
    if (!actor || !data)
    {
        KitDelete(actor);
        KitDelete(data);
        return nullptr;
    }
    actor->m_Data = data;
    data->actor = actor;
    data->physics = physics;
    data->dynamic = dynamic;
    data->pose = pose;
    if (dynamic)
    {
        // Made without Bullet's inner tree of child bounds. The compound and the empty shape
        // belong to the actor, not to the body, and are deleted after it in release().
        data->compound = new btCompoundShape(false, 0);
        data->empty = new btEmptyShape();
        // Starts with mass 1 and inertia 1 on each axis, matching the defaults in KitActorData,
        // and with the empty shape until a simulated shape is added.
        btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, data->empty, btVector3(1, 1, 1));
        info.m_startWorldTransform = ToBt(pose);
        info.m_friction = 0.5f;
        data->body = new btRigidBody(info);
        // Index and pointer go together: ActorOfObject trusts the index when it casts the pointer.
        data->body->setUserIndex(kBodyObject);
        data->body->setUserPointer(data);
        data->body->setCollisionFlags(data->body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        // The threshold is an energy per mass, v * v / 2, so 0.005 becomes a speed of 0.1. The
        // same number serves as linear and angular limit.
        const float speed = std::sqrt(2.0f * data->sleepThreshold);
        data->body->setSleepingThresholds(speed, speed);
    }
    return actor;
}

// Builds the compound anew from the actor's simulated shapes. It has to run after any change to
// the list of shapes, their flags or their collision shapes, and before an old collision shape is
// deleted, because the compound keeps bare pointers to its children.
void RebuildCompound(KitActorData& actor)
{
    if (!actor.dynamic)
        return;
    btCompoundShape* compound = actor.compound;
    // Children are taken off from the end, so no remaining child changes its index on the way.
    while (compound->getNumChildShapes() > 0)
        compound->removeChildShapeByIndex(compound->getNumChildShapes() - 1);
    for (PxShape* s : actor.shapes)
    {
        KitShapeData* shape = s->data();
        // Cleared for each shape, so one that has just lost its simulation flag no longer claims a
        // place in the compound.
        shape->childIndex = -1;
        if ((shape->flags & PxShapeFlag::eSIMULATION_SHAPE) && shape->collisionShape)
        {
            shape->childIndex = compound->getNumChildShapes();
            compound->addChildShape(ToBt(shape->localPose), shape->collisionShape);
        }
    }
    btCollisionShape* wanted = compound->getNumChildShapes() > 0 ? static_cast<btCollisionShape*>(compound) : actor.empty;
    KitSceneData* scene = actor.scene ? actor.scene->data() : nullptr;
    if (actor.body->getCollisionShape() != wanted || scene)
    {
        actor.body->setCollisionShape(wanted);
        if (scene && actor.body->getBroadphaseHandle())
        {
            // Cached pairs hold algorithms and contacts built for the old children. They are
            // thrown away so that Bullet makes new ones for the new layout.
            scene->broadphase->getOverlappingPairCache()->cleanProxyFromPairs(actor.body->getBroadphaseHandle(), scene->dispatcher);
            scene->world->updateSingleAabb(actor.body);
        }
    }
    if (actor.bodyFlags & PxRigidBodyFlag::eENABLE_CCD)
    {
        btVector3 minimum, maximum;
        wanted->getAabb(btTransform::getIdentity(), minimum, maximum);
        const btVector3 extent = (maximum - minimum) * 0.5f;
        // Half the thinnest side of the body, which is what could slip through a wall. A value of
        // 0.2 gives a motion threshold of 0.1 and a sphere radius of 0.16.
        const float smallest = std::max(0.0f, std::min(extent.x(), std::min(extent.y(), extent.z())));
        actor.body->setCcdMotionThreshold(smallest * 0.5f);
        actor.body->setCcdSweptSphereRadius(smallest * 0.8f);
    }
    else
        actor.body->setCcdMotionThreshold(0.0f);
}

// Every shape keeps a world object of its own except a simulated child of a dynamic actor.
void UpdateShapeObject(KitShapeData& shape)
{
    KitActorData& actor = *shape.actor->data();
    // A static actor has no body, so its shapes need objects of their own. On a dynamic actor that
    // holds only for shapes outside the compound, such as triggers.
    const bool needsObject = !actor.dynamic || (shape.flags & PxShapeFlag::eSIMULATION_SHAPE) == 0;
    KitSceneData* scene = actor.scene ? actor.scene->data() : nullptr;
    if (!needsObject || !shape.collisionShape)
    {
        if (shape.object)
        {
            // The object has to leave the world before it is deleted, since the world keeps a
            // pointer to it.
            if (scene)
                RemoveShapeObject(*scene, shape);
            delete shape.object;
            shape.object = nullptr;
        }
        return;
    }
    if (!shape.object)
    {
        shape.object = new btCollisionObject();
        shape.object->setUserIndex(kShapeObject);
        shape.object->setUserPointer(&shape);
    }
    int flags = btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    // Shapes carried by a dynamic actor move from step to step, so they are kinematic for Bullet
    // and not static.
    flags |= actor.dynamic ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT;
    // Contacts are still found for a shape without simulation, which is how triggers notice a
    // touch, but nothing is pushed.
    if ((shape.flags & PxShapeFlag::eSIMULATION_SHAPE) == 0)
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    shape.object->setCollisionFlags(flags);
    if (actor.dynamic)
        shape.object->setActivationState(DISABLE_DEACTIVATION);
    if (shape.object->getCollisionShape() != shape.collisionShape)
    {
        // Cached algorithms may still refer to the old shape, which the caller deletes soon after
        // this.
        if (scene && shape.object->getBroadphaseHandle())
            scene->broadphase->getOverlappingPairCache()->cleanProxyFromPairs(shape.object->getBroadphaseHandle(), scene->dispatcher);
        shape.object->setCollisionShape(shape.collisionShape);
    }
    shape.object->setWorldTransform(ShapeWorld(shape));
    if (scene)
    {
        AddShapeObject(*scene, shape);
        scene->world->updateSingleAabb(shape.object);
    }
}

btCollisionShape* MakeCollisionShape(const PxGeometry& geometry, float margin)
{
    switch (geometry.getType())
    {
    case PxGeometryType::eBOX:
    {
        const PxVec3& h = static_cast<const PxBoxGeometry&>(geometry).halfExtents;
        btBoxShape* box = new btBoxShape(btVector3(h.x, h.y, h.z));
        return box;
    }
    case PxGeometryType::eSPHERE:
        return new btSphereShape(static_cast<const PxSphereGeometry&>(geometry).radius);
    case PxGeometryType::eCAPSULE:
    {
        const PxCapsuleGeometry& c = static_cast<const PxCapsuleGeometry&>(geometry);
        // The kit's capsule axis is X.
        return new btCapsuleShapeX(c.radius, c.halfHeight * 2.0f);
    }
    case PxGeometryType::eCONVEXMESH:
    {
        const PxConvexMeshGeometry& c = static_cast<const PxConvexMeshGeometry&>(geometry);
        const KitMeshData* mesh = c.convexMesh->data();
        // Bullet copies the points into the hull and works on them without needing any faces; the
        // count is in vertices of 3 floats each.
        btConvexHullShape* hull = new btConvexHullShape(mesh->vertices.data(), static_cast<int>(mesh->vertices.size() / 3), 3 * sizeof(float));
        hull->setLocalScaling(ToBt(c.scale.scale));
        // The larger of the mesh's cooked margin and the requested one, so a caller passing 0 gets
        // the cooked value.
        hull->setMargin(std::max(mesh->margin, margin));
        return hull;
    }
    case PxGeometryType::eTRIANGLEMESH:
    {
        const PxTriangleMeshGeometry& t = static_cast<const PxTriangleMeshGeometry&>(geometry);
        // Wraps the mesh's shared tree with a scale of its own, so several shapes can use one mesh
        // at different sizes. The tree must outlive the wrapper, which the shape's reference on
        // the mesh ensures.
        return new btScaledBvhTriangleMeshShape(t.triangleMesh->data()->bvh, ToBt(t.scale.scale));
    }
    default:
        return nullptr;
    }
}

// Guards MakeCollisionShape, which reads mesh pointers without testing them. Unknown geometry
// types are refused.
bool ValidGeometry(const PxGeometry& geometry)
{
    switch (geometry.getType())
    {
    case PxGeometryType::eBOX:
    {
        const PxVec3& h = static_cast<const PxBoxGeometry&>(geometry).halfExtents;
        return Finite(h) && h.x > 0.0f && h.y > 0.0f && h.z > 0.0f;
    }
    case PxGeometryType::eSPHERE:
    {
        const float r = static_cast<const PxSphereGeometry&>(geometry).radius;
        return Finite(r) && r > 0.0f;
    }
    case PxGeometryType::eCAPSULE:
    {
        const PxCapsuleGeometry& c = static_cast<const PxCapsuleGeometry&>(geometry);
        // A half height of 0 is allowed and gives a sphere-like capsule, while the radius has to
        // be positive.
        return Finite(c.radius) && Finite(c.halfHeight) && c.radius > 0.0f && c.halfHeight >= 0.0f;
    }
    case PxGeometryType::eCONVEXMESH:
    {
        const PxConvexMeshGeometry& c = static_cast<const PxConvexMeshGeometry&>(geometry);
        const PxVec3& s = c.scale.scale;
        // Negative scale factors pass, only zero is refused, as it would flatten the mesh.
        return c.convexMesh && Finite(s) && s.x != 0.0f && s.y != 0.0f && s.z != 0.0f;
    }
    case PxGeometryType::eTRIANGLEMESH:
    {
        const PxTriangleMeshGeometry& t = static_cast<const PxTriangleMeshGeometry&>(geometry);
        const PxVec3& s = t.scale.scale;
        return t.triangleMesh && Finite(s) && s.x != 0.0f && s.y != 0.0f && s.z != 0.0f;
    }
    default:
        return false;
    }
}

void StoreGeometry(KitShapeData& shape, const PxGeometry& geometry)
{
    // Fetched before the type and geometry change, because Mesh() looks at both. For a new shape
    // the type is still invalid and this is null.
    KitMeshData* old = shape.Mesh();
    shape.type = geometry.getType();
    switch (shape.type)
    {
    case PxGeometryType::eBOX:
        shape.box = static_cast<const PxBoxGeometry&>(geometry);
        break;
    case PxGeometryType::eCAPSULE:
        shape.capsule = static_cast<const PxCapsuleGeometry&>(geometry);
        break;
    case PxGeometryType::eCONVEXMESH:
        shape.convex = static_cast<const PxConvexMeshGeometry&>(geometry);
        break;
    case PxGeometryType::eTRIANGLEMESH:
        shape.triangles = static_cast<const PxTriangleMeshGeometry&>(geometry);
        break;
    default:
        break;
    }
    // The new reference is taken before the old one is dropped. If both are the same mesh and the
    // shape holds the last reference, the other order would free it in between.
    if (KitMeshData* mesh = shape.Mesh())
        mesh->Retain();
    if (old)
        old->Release();
    btCollisionShape* previous = shape.collisionShape;
    shape.collisionShape = MakeCollisionShape(geometry, 0.0f);
    // Without this link, contacts and ray hits on the compound could not be traced to the shape.
    if (shape.collisionShape)
        shape.collisionShape->setUserPointer(&shape);
    KitActorData& actor = *shape.actor->data();
    RebuildCompound(actor);
    UpdateShapeObject(shape);
    // Only now is nothing using the old shape: RebuildCompound has replaced it in the body and
    // UpdateShapeObject in the shape's own object.
    delete previous;
}

uint64_t s_ShapeSerial = 0;

void DestroyShape(PxShape* s)
{
    KitShapeData* shape = s->data();
    KitActorData& actor = *shape->actor->data();
    if (actor.scene)
    {
        // First of all, since writing the end-of-touch reports reads the shape's flags.
        ForgetTouches(*actor.scene->data(), s, nullptr);
        RemoveShapeObject(*actor.scene->data(), *shape);
    }
    actor.shapes.erase(std::find(actor.shapes.begin(), actor.shapes.end(), s));
    // Takes the collision shape out of the compound, renumbers the remaining children and drops
    // stale pairs, all before the collision shape is deleted below.
    RebuildCompound(actor);
    delete shape->object;
    delete shape->collisionShape;
    // The mesh is released after the collision shape, which for a triangle mesh refers to the
    // mesh's tree.
    if (KitMeshData* mesh = shape->Mesh())
        mesh->Release();
    actor.physics->CountShape(-1);
    KitDelete(shape);
    KitDelete(s);
}
} // namespace

PxRigidStatic* PxPhysics::createRigidStatic(const PxTransform& pose) { return static_cast<PxRigidStatic*>(CreateActor(this, pose, false)); }
PxRigidDynamic* PxPhysics::createRigidDynamic(const PxTransform& pose) { return static_cast<PxRigidDynamic*>(CreateActor(this, pose, true)); }

void PxRigidActor::release()
{
    KitActorData* actor = m_Data;
    // Leaving the scene first queues the end-of-touch reports with the removed-actor flags and
    // takes the body out of the world.
    if (actor->scene)
        actor->scene->removeActor(*this, false);
    // The shapes go while the body still exists, because DestroyShape rebuilds the compound and
    // sets the body's shape.
    while (!actor->shapes.empty())
        DestroyShape(actor->shapes.back());
    if (actor->dynamic)
    {
        delete actor->body;
        delete actor->compound;
        delete actor->empty;
    }
    // Copied because m_Data is gone after the next line but the kind is still needed.
    const bool dynamic = actor->dynamic;
    KitDelete(actor);
    // The handle is deleted as the type it was created with, so that the matching destructor runs.
    if (dynamic)
        KitDelete(static_cast<PxRigidDynamic*>(this));
    else
        KitDelete(static_cast<PxRigidStatic*>(this));
}

uint16_t PxRigidActor::getConcreteType() const { return m_Data->dynamic ? PxConcreteType::eRIGID_DYNAMIC : PxConcreteType::eRIGID_STATIC; }
PxScene* PxRigidActor::getScene() const { return m_Data->scene; }

PxTransform PxRigidActor::getGlobalPose() const
{
    // Only a dynamic actor in a scene can be moved by a step. Other poses change solely through
    // setGlobalPose and are read directly.
    KitSceneData* scene = m_Data->dynamic && m_Data->scene ? m_Data->scene->data() : nullptr;
    if (!scene)
        return LivePose(*m_Data);
    // The count goes up before the flag is read, and this order matters: simulate sets the flag
    // and then waits for the count to reach zero. Reading the flag first would let a step begin
    // while the live pose is being copied.
    scene->poseReaders.fetch_add(1);
    const PxTransform pose = scene->stepping.load() ? m_Data->stepStartPose : LivePose(*m_Data);
    scene->poseReaders.fetch_sub(1);
    return pose;
}

void PxRigidActor::setGlobalPose(const PxTransform& pose, bool autowake)
{
    if (!ValidPose(pose))
        return KIT_INVALID("PxRigidActor::setGlobalPose: invalid pose.");
    KitActorData& actor = *m_Data;
    actor.pose = pose;
    if (actor.dynamic)
    {
        actor.body->setWorldTransform(ToBt(pose));
        // Bullet measures a kinematic body's velocity from the interpolation transform. Setting it
        // too makes this a jump without speed, where a kinematic target is meant to give speed.
        actor.body->setInterpolationWorldTransform(ToBt(pose));
        if (actor.scene)
            actor.scene->data()->world->updateSingleAabb(actor.body);
        if (autowake && !actor.Kinematic())
            actor.body->activate(true);
    }
    PlaceShapeObjects(actor);
}

PxShape* PxRigidActor::createShape(const PxGeometry& geometry, PxMaterial* const* materials, uint16_t materialCount, uint8_t shapeFlags)
{
    if (!ValidGeometry(geometry))
    {
        KIT_INVALID("PxRigidActor::createShape: invalid geometry.");
        return nullptr;
    }
    // A triangle mesh on a moving body loses its simulation flag and the shape is still created,
    // so it serves queries only. setFlags is stricter and refuses the same combination.
    if (m_Data->dynamic && !(m_Data->bodyFlags & PxRigidBodyFlag::eKINEMATIC) && geometry.getType() == PxGeometryType::eTRIANGLEMESH &&
        (shapeFlags & PxShapeFlag::eSIMULATION_SHAPE))
        shapeFlags = static_cast<uint8_t>(shapeFlags & ~PxShapeFlag::eSIMULATION_SHAPE);
    PxShape* shape = KitNew<PxShape>();
    KitShapeData* data = KitNew<KitShapeData>();
    if (!shape || !data)
    {
        KitDelete(shape);
        KitDelete(data);
        return nullptr;
    }
    // The links between shape, data and actor, and the entry in the actor's list, have to be in
    // place before StoreGeometry, which goes through them to rebuild the compound.
    shape->m_Data = data;
    data->shape = shape;
    data->actor = this;
    data->flags = shapeFlags;
    // One material per shape: the first is used and any others are ignored.
    data->material = materialCount > 0 ? materials[0] : nullptr;
    data->serial = ++s_ShapeSerial;
    m_Data->shapes.push_back(shape);
    m_Data->physics->CountShape(1);
    StoreGeometry(*data, geometry);
    return shape;
}

void PxRigidActor::detachShape(PxShape& shape, bool)
{
    if (shape.data()->actor != this)
        return;
    // A shape belongs to one actor for its whole life, so detaching destroys it and the caller's
    // reference is dead afterwards.
    DestroyShape(&shape);
}

uint32_t PxRigidActor::getNbShapes() const { return static_cast<uint32_t>(m_Data->shapes.size()); }

uint32_t PxRigidActor::getShapes(PxShape** out, uint32_t size, uint32_t start) const
{
    uint32_t n = 0;
    for (size_t i = start; i < m_Data->shapes.size() && n < size; ++i)
        out[n++] = m_Data->shapes[i];
    return n;
}

void PxRigidActor::setActorFlag(PxActorFlag::Enum flag, bool value)
{
    KitActorData& actor = *m_Data;
    actor.actorFlags = static_cast<uint8_t>(value ? (actor.actorFlags | flag) : (actor.actorFlags & ~flag));
    if (flag == PxActorFlag::eDISABLE_GRAVITY && actor.dynamic)
    {
        int flags = actor.body->getFlags();
        // The flag stops Bullet from handing the world's gravity to this body later, for example
        // when it is added to a world. The line below changes the gravity in effect right now.
        actor.body->setFlags(value ? (flags | BT_DISABLE_WORLD_GRAVITY) : (flags & ~BT_DISABLE_WORLD_GRAVITY));
        const PxVec3 gravity = actor.scene ? actor.scene->getGravity() : PxVec3();
        actor.body->setGravity(value ? btVector3(0, 0, 0) : ToBt(gravity));
    }
}

uint8_t PxRigidActor::getActorFlags() const { return m_Data->actorFlags; }

// ---------------------------------------------------------------------------------------------------
// Dynamic actors

namespace
{
void ApplyMassProperties(KitActorData& actor)
{
    // A mass of 0 gives Bullet an infinitely heavy body, so nothing can push a kinematic actor.
    // The stored mass is untouched and returns once the actor is dynamic again.
    if (actor.Kinematic())
        actor.body->setMassProps(0.0f, btVector3(0, 0, 0));
    else
        actor.body->setMassProps(actor.mass, ToBt(actor.inertia));
    actor.body->updateInertiaTensor();
}
} // namespace

void PxRigidDynamic::setMass(float mass)
{
    if (!Finite(mass) || mass < 0.0f)
        return KIT_INVALID("PxRigidDynamic::setMass: invalid mass.");
    m_Data->mass = mass;
    ApplyMassProperties(*m_Data);
}

float PxRigidDynamic::getMass() const { return m_Data->mass; }

void PxRigidDynamic::setMassSpaceInertiaTensor(const PxVec3& inertia)
{
    if (!Finite(inertia) || inertia.x < 0.0f || inertia.y < 0.0f || inertia.z < 0.0f)
        return KIT_INVALID("PxRigidDynamic::setMassSpaceInertiaTensor: invalid inertia.");
    m_Data->inertia = inertia;
    ApplyMassProperties(*m_Data);
}

PxVec3 PxRigidDynamic::getMassSpaceInertiaTensor() const { return m_Data->inertia; }

void PxRigidDynamic::setCMassLocalPose(const PxTransform& pose)
{
    if (!ValidPose(pose))
        return KIT_INVALID("PxRigidDynamic::setCMassLocalPose: invalid pose.");
    m_Data->massPose = pose;
}

PxTransform PxRigidDynamic::getCMassLocalPose() const { return m_Data->massPose; }

void PxRigidDynamic::setLinearVelocity(const PxVec3& velocity, bool autowake)
{
    if (!Finite(velocity))
        return KIT_INVALID("PxRigidDynamic::setLinearVelocity: invalid velocity.");
    m_Data->body->setLinearVelocity(ToBt(velocity));
    if (autowake && !m_Data->Kinematic())
        m_Data->body->activate(true);
}

PxVec3 PxRigidDynamic::getLinearVelocity() const { return ToPx(m_Data->body->getLinearVelocity()); }

void PxRigidDynamic::setAngularVelocity(const PxVec3& velocity, bool autowake)
{
    if (!Finite(velocity))
        return KIT_INVALID("PxRigidDynamic::setAngularVelocity: invalid velocity.");
    m_Data->body->setAngularVelocity(ToBt(velocity));
    if (autowake && !m_Data->Kinematic())
        m_Data->body->activate(true);
}

PxVec3 PxRigidDynamic::getAngularVelocity() const { return ToPx(m_Data->body->getAngularVelocity()); }

void PxRigidDynamic::setLinearDamping(float damping)
{
    if (!Finite(damping) || damping < 0.0f)
        return KIT_INVALID("PxRigidDynamic::setLinearDamping: invalid damping.");
    m_Data->linearDamping = damping;
}

float PxRigidDynamic::getLinearDamping() const { return m_Data->linearDamping; }

void PxRigidDynamic::setAngularDamping(float damping)
{
    if (!Finite(damping) || damping < 0.0f)
        return KIT_INVALID("PxRigidDynamic::setAngularDamping: invalid damping.");
    m_Data->angularDamping = damping;
}

float PxRigidDynamic::getAngularDamping() const { return m_Data->angularDamping; }

void PxRigidDynamic::setMaxAngularVelocity(float value)
{
    if (!Finite(value) || value < 0.0f)
        return KIT_INVALID("PxRigidDynamic::setMaxAngularVelocity: invalid value.");
    m_Data->maxAngularVelocity = value;
}

float PxRigidDynamic::getMaxAngularVelocity() const { return m_Data->maxAngularVelocity; }

void PxRigidDynamic::setMaxDepenetrationVelocity(float value)
{
    if (!(value > 0.0f))
        return KIT_INVALID("PxRigidDynamic::setMaxDepenetrationVelocity: invalid value.");
    m_Data->maxDepenetrationVelocity = value;
}

float PxRigidDynamic::getMaxDepenetrationVelocity() const { return m_Data->maxDepenetrationVelocity; }

void PxRigidDynamic::setSleepThreshold(float threshold)
{
    if (!Finite(threshold) || threshold < 0.0f)
        return KIT_INVALID("PxRigidDynamic::setSleepThreshold: invalid threshold.");
    m_Data->sleepThreshold = threshold;
    // The same conversion from energy to speed as on creation: 0.02 gives 0.2. It has to be
    // repeated whenever the threshold changes.
    const float speed = std::sqrt(2.0f * threshold);
    m_Data->body->setSleepingThresholds(speed, speed);
}

float PxRigidDynamic::getSleepThreshold() const { return m_Data->sleepThreshold; }

void PxRigidDynamic::setSolverIterationCounts(uint32_t positionIterations, uint32_t velocityIterations)
{
    if (positionIterations < 1 || positionIterations > 255 || velocityIterations < 1 || velocityIterations > 255)
        return KIT_INVALID("PxRigidDynamic::setSolverIterationCounts: counts must lie in 1..255.");
    m_Data->positionIterations = positionIterations;
    m_Data->velocityIterations = velocityIterations;
}

void PxRigidDynamic::getSolverIterationCounts(uint32_t& positionIterations, uint32_t& velocityIterations) const
{
    positionIterations = m_Data->positionIterations;
    velocityIterations = m_Data->velocityIterations;
}

void PxRigidDynamic::setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value)
{
    KitActorData& actor = *m_Data;
    if (flag == PxRigidBodyFlag::eKINEMATIC && !value)
    {
        // Triangle meshes simulate only on kinematic actors.
        for (PxShape* s : actor.shapes)
            if (s->data()->type == PxGeometryType::eTRIANGLEMESH && (s->data()->flags & PxShapeFlag::eSIMULATION_SHAPE))
            {
                Report(PxErrorCode::eINVALID_PARAMETER, __FILE__, __LINE__,
                    "PxRigidDynamic::setRigidBodyFlag: a triangle mesh shape needs a kinematic actor.");
                return;
            }
    }
    // Updated ahead of the rest, because Kinematic(), and with it ApplyMassProperties, reads this
    // field.
    actor.bodyFlags = static_cast<uint8_t>(value ? (actor.bodyFlags | flag) : (actor.bodyFlags & ~flag));
    if (flag == PxRigidBodyFlag::eKINEMATIC)
    {
        int flags = actor.body->getCollisionFlags();
        actor.body->setCollisionFlags(value ? (flags | btCollisionObject::CF_KINEMATIC_OBJECT) : (flags & ~btCollisionObject::CF_KINEMATIC_OBJECT));
        // An ordinary change of state is ignored by Bullet while deactivation is disabled, so
        // leaving the kinematic mode needs the forced variant.
        actor.body->forceActivationState(value ? DISABLE_DEACTIVATION : ACTIVE_TAG);
        actor.body->setActivationState(value ? DISABLE_DEACTIVATION : ACTIVE_TAG);
        if (value)
        {
            // Old speed is dropped, so the body does not shoot off with it when it becomes dynamic
            // again.
            actor.body->setLinearVelocity(btVector3(0, 0, 0));
            actor.body->setAngularVelocity(btVector3(0, 0, 0));
        }
        actor.hasTarget = false;
        ApplyMassProperties(actor);
        if (actor.scene && actor.body->getBroadphaseHandle())
        {
            // The body's kind decides which pairs exist.
            KitSceneData& scene = *actor.scene->data();
            // Bullet chooses a body's collision group when it is added, by whether it is static or
            // kinematic. Removing and adding it again renews the group and the pairs, so this has
            // to follow the new flags and mass.
            scene.world->removeRigidBody(actor.body);
            scene.world->addRigidBody(actor.body);
            if (actor.actorFlags & PxActorFlag::eDISABLE_GRAVITY)
                actor.body->setGravity(btVector3(0, 0, 0));
        }
    }
    // RebuildCompound also works out the motion threshold and the swept sphere, which depend on
    // this flag.
    if (flag == PxRigidBodyFlag::eENABLE_CCD)
        RebuildCompound(actor);
}

uint8_t PxRigidDynamic::getRigidBodyFlags() const { return m_Data->bodyFlags; }

void PxRigidDynamic::addForce(const PxVec3& force, PxForceMode::Enum mode, bool autowake)
{
    if (!Finite(force))
        return KIT_INVALID("PxRigidDynamic::addForce: invalid force.");
    KitActorData& actor = *m_Data;
    if (actor.Kinematic() || !actor.scene)
        return;
    btRigidBody* body = actor.body;
    const btVector3 f = ToBt(force);
    // With mass 2 and a vector of length 4, an impulse changes the speed by 2 and a velocity
    // change by 4. An acceleration is multiplied by the mass, so the force of 8 speeds the body up
    // by 4 per second.
    switch (mode)
    {
    case PxForceMode::eIMPULSE:
        body->applyCentralImpulse(f);
        break;
    case PxForceMode::eVELOCITY_CHANGE:
        // Added straight to the velocity, so it takes effect at once and does not depend on the
        // mass.
        body->setLinearVelocity(body->getLinearVelocity() + f);
        break;
    case PxForceMode::eACCELERATION:
        body->applyCentralForce(f * actor.mass);
        break;
    default:
        body->applyCentralForce(f);
        break;
    }
    if (autowake)
        body->activate(true);
}

bool PxRigidDynamic::isSleeping() const { return m_Data->body->getActivationState() == ISLAND_SLEEPING; }

void PxRigidDynamic::wakeUp()
{
    if (!m_Data->Kinematic())
        m_Data->body->activate(true);
}

void PxRigidDynamic::putToSleep()
{
    // A kinematic body has deactivation disabled and stays that way.
    if (m_Data->Kinematic())
        return;
    // The velocities are cleared first, so the body does not resume its old motion when it is
    // woken.
    m_Data->body->setLinearVelocity(btVector3(0, 0, 0));
    m_Data->body->setAngularVelocity(btVector3(0, 0, 0));
    m_Data->body->setActivationState(ISLAND_SLEEPING);
}

void PxRigidDynamic::setKinematicTarget(const PxTransform& destination)
{
    if (!ValidPose(destination))
        return KIT_INVALID("PxRigidDynamic::setKinematicTarget: invalid pose.");
    if (!m_Data->Kinematic() || !m_Data->scene)
        return Report(PxErrorCode::eINVALID_OPERATION, __FILE__, __LINE__, "PxRigidDynamic::setKinematicTarget: the actor is not kinematic in a scene.");
    // Calling this again before the next step replaces the target. The body itself does not move
    // until simulate.
    m_Data->target = destination;
    m_Data->hasTarget = true;
}

bool PxRigidDynamic::getKinematicTarget(PxTransform& target) const
{
    // Once a step has used the target this answers false again, and the output is not written.
    if (!m_Data->hasTarget)
        return false;
    target = m_Data->target;
    return true;
}

bool PxRigidBodyExt::setMassAndUpdateInertia(PxRigidBody& body, float mass, const PxVec3* massLocalPose, bool includeNonSimShapes)
{
    if (!Finite(mass) || mass <= 0.0f)
    {
        KIT_INVALID("PxRigidBodyExt::setMassAndUpdateInertia: invalid mass.");
        return false;
    }
    KitActorData& actor = *body.data();
    // A temporary compound used only for the calculation. It refers to the shapes' collision
    // shapes without owning them, so they survive its destruction.
    btCompoundShape shapes(false, 0);
    PxVec3 centre;
    int count = 0;
    for (PxShape* s : actor.shapes)
    {
        const KitShapeData* shape = s->data();
        const bool sim = (shape->flags & PxShapeFlag::eSIMULATION_SHAPE) != 0;
        if ((!sim && !includeNonSimShapes) || !shape->collisionShape)
            continue;
        shapes.addChildShape(ToBt(shape->localPose), shape->collisionShape);
        centre.x += shape->localPose.p.x;
        centre.y += shape->localPose.p.y;
        centre.z += shape->localPose.p.z;
        ++count;
    }
    PxVec3 inertia(1.0f, 1.0f, 1.0f);
    // With no shape to go by, the inertia stays at 1 on each axis and the centre at its initial
    // value.
    if (count > 0)
    {
        btVector3 local;
        // Bullet estimates a compound's inertia from its bounding box, as if the mass filled that
        // box evenly.
        shapes.calculateLocalInertia(mass, local);
        inertia = ToPx(local);
        // The plain average of the shape positions, not weighted by volume: shapes at x = 0 and x
        // = 2 give 1, whatever their sizes.
        centre = PxVec3(centre.x / count, centre.y / count, centre.z / count);
    }
    actor.mass = mass;
    actor.inertia = inertia;
    actor.massPose = PxTransform(massLocalPose ? *massLocalPose : centre, PxQuat());
    ApplyMassProperties(actor);
    return true;
}

void PxRigidBodyExt::addForceAtPos(PxRigidBody& body, const PxVec3& force, const PxVec3& position, PxForceMode::Enum mode, bool wakeup)
{
    if (!Finite(force) || !Finite(position))
        return KIT_INVALID("PxRigidBodyExt::addForceAtPos: invalid force or position.");
    KitActorData& actor = *body.data();
    if (actor.Kinematic() || !actor.scene)
        return;
    // Bullet expects the point as an offset from the centre of mass in world axes. The longer this
    // lever arm, the more spin the push adds.
    const btVector3 relative = ToBt(position) - actor.body->getCenterOfMassPosition();
    if (mode == PxForceMode::eIMPULSE)
        actor.body->applyImpulse(ToBt(force), relative);
    else
        actor.body->applyForce(ToBt(force), relative);
    if (wakeup)
        actor.body->activate(true);
}

// ---------------------------------------------------------------------------------------------------
// Shapes

void PxShape::setSimulationFilterData(const PxFilterData& data) { m_Data->simulation = data; }
PxFilterData PxShape::getSimulationFilterData() const { return m_Data->simulation; }
void PxShape::setQueryFilterData(const PxFilterData& data) { m_Data->query = data; }
PxFilterData PxShape::getQueryFilterData() const { return m_Data->query; }

void PxShape::setFlags(uint8_t flags)
{
    KitShapeData& shape = *m_Data;
    // The checks come before any change, so a refused call leaves the old flags in force.
    if ((flags & PxShapeFlag::eSIMULATION_SHAPE) && (flags & PxShapeFlag::eTRIGGER_SHAPE))
        return KIT_INVALID("PxShape::setFlags: a shape cannot be both a simulation and a trigger shape.");
    const KitActorData& actor = *shape.actor->data();
    if ((flags & PxShapeFlag::eSIMULATION_SHAPE) && shape.type == PxGeometryType::eTRIANGLEMESH && actor.Moving())
        return KIT_INVALID("PxShape::setFlags: triangle mesh shapes simulate only on static or kinematic actors.");
    if ((flags & PxShapeFlag::eTRIGGER_SHAPE) && shape.type == PxGeometryType::eTRIANGLEMESH)
        return KIT_INVALID("PxShape::setFlags: triangle mesh shapes cannot be triggers.");
    // The bits that differ. Switching only the scene query bit gives no rebuild, since queries
    // read the flags each time, while the other two decide how the shape is represented in Bullet.
    const uint8_t changed = static_cast<uint8_t>(shape.flags ^ flags);
    shape.flags = flags;
    if (changed & (PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eTRIGGER_SHAPE))
    {
        // The compound is put right first, then the shape's own object is made or removed, so that
        // the shape ends up in one of the two places.
        RebuildCompound(*shape.actor->data());
        UpdateShapeObject(shape);
    }
}

uint8_t PxShape::getFlags() const { return m_Data->flags; }

void PxShape::setMaterials(PxMaterial* const* materials, uint16_t count) { m_Data->material = count > 0 ? materials[0] : nullptr; }
PxMaterial* PxShape::getMaterial() const { return m_Data->material; }

void PxShape::setContactOffset(float offset)
{
    // The contact offset has to stay above the rest offset, and setRestOffset guards the same rule
    // from the other side. To go from 0.02 and 0 to 0.1 and 0.05, the contact offset must be
    // raised first.
    if (!Finite(offset) || offset <= m_Data->restOffset)
        return KIT_INVALID("PxShape::setContactOffset: the contact offset must exceed the rest offset.");
    m_Data->contactOffset = offset;
}

float PxShape::getContactOffset() const { return m_Data->contactOffset; }

void PxShape::setRestOffset(float offset)
{
    if (!Finite(offset) || offset >= m_Data->contactOffset)
        return KIT_INVALID("PxShape::setRestOffset: the rest offset must stay below the contact offset.");
    m_Data->restOffset = offset;
}

float PxShape::getRestOffset() const { return m_Data->restOffset; }

void PxShape::setLocalPose(const PxTransform& pose)
{
    if (!ValidPose(pose))
        return KIT_INVALID("PxShape::setLocalPose: invalid pose.");
    KitShapeData& shape = *m_Data;
    shape.localPose = pose;
    KitActorData& actor = *shape.actor->data();
    // The shape sits in the compound, so its entry is updated in place and no rebuild is needed.
    // The body's bounds change with it and have to be refreshed.
    if (shape.childIndex >= 0)
    {
        actor.compound->updateChildTransform(shape.childIndex, ToBt(pose), true);
        if (actor.scene && actor.body->getBroadphaseHandle())
            actor.scene->data()->world->updateSingleAabb(actor.body);
    }
    if (shape.object)
        PlaceShapeObjects(actor);
}

PxTransform PxShape::getLocalPose() const { return m_Data->localPose; }
PxRigidActor* PxShape::getActor() const { return m_Data->actor; }
PxGeometryType::Enum PxShape::getGeometryType() const { return m_Data->type; }

bool PxShape::getBoxGeometry(PxBoxGeometry& out) const
{
    if (m_Data->type != PxGeometryType::eBOX)
        return false;
    out = m_Data->box;
    return true;
}

bool PxShape::getCapsuleGeometry(PxCapsuleGeometry& out) const
{
    if (m_Data->type != PxGeometryType::eCAPSULE)
        return false;
    out = m_Data->capsule;
    return true;
}

bool PxShape::getConvexMeshGeometry(PxConvexMeshGeometry& out) const
{
    if (m_Data->type != PxGeometryType::eCONVEXMESH)
        return false;
    out = m_Data->convex;
    return true;
}

bool PxShape::getTriangleMeshGeometry(PxTriangleMeshGeometry& out) const
{
    if (m_Data->type != PxGeometryType::eTRIANGLEMESH)
        return false;
    out = m_Data->triangles;
    return true;
}

void PxShape::setGeometry(const PxGeometry& geometry)
{
    // The type of a shape is fixed on creation. Only the dimensions, scale or mesh may change.
    if (geometry.getType() != m_Data->type || !ValidGeometry(geometry))
        return KIT_INVALID("PxShape::setGeometry: invalid geometry or a change of geometry type.");
    StoreGeometry(*m_Data, geometry);
}

// ---------------------------------------------------------------------------------------------------
// Geometry queries

PxBounds3 PxGeometryQuery::getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, float inflation)
{
    PxBounds3 bounds;
    btCollisionShape* shape = ValidGeometry(geometry) ? MakeCollisionShape(geometry, 0.0f) : nullptr;
    if (!shape)
    {
        // Invalid geometry yields a box without extent at the pose's position instead of an error.
        bounds.minimum = bounds.maximum = pose.p;
        return bounds;
    }
    btVector3 minimum, maximum;
    shape->getAabb(ToBt(pose), minimum, maximum);
    delete shape;
    const btVector3 centre = (minimum + maximum) * 0.5f;
    // The inflation is a factor around the centre, not a distance: 1 keeps the box, and 1.5 turns
    // -1..1 into -1.5..1.5.
    const btVector3 extent = (maximum - minimum) * 0.5f * inflation;
    bounds.minimum = ToPx(centre - extent);
    bounds.maximum = ToPx(centre + extent);
    return bounds;
}

namespace
{
// Signed gap between a convex shape and a convex piece of the target: negative when they overlap.
struct Separation
{
    // The initial value stands for "nothing near", so the first real result replaces it.
    float distance = BT_LARGE_FLOAT;
    btVector3 normalOnTarget = btVector3(0, 1, 0); // from the target towards the sphere
    btVector3 pointOnTarget = btVector3(0, 0, 0);
};

void MeasureConvex(const btConvexShape& sphere, const btTransform& sphereWorld, const btConvexShape& piece, const btTransform& pieceWorld, Separation& best)
{
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver depth;
    // The pair detector finds the gap between separate shapes, and the penetration solver supplies
    // the depth once they overlap, so distance can go below zero.
    btGjkPairDetector detector(&sphere, &piece, &simplex, &depth);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = sphereWorld;
    input.m_transformB = pieceWorld;
    btPointCollector output;
    detector.getClosestPoints(input, output, nullptr);
    // Keeps only the smallest distance seen. Called for one triangle after another with the same
    // best, it leaves the nearest or deepest one.
    if (output.m_hasResult && output.m_distance < best.distance)
    {
        best.distance = output.m_distance;
        best.normalOnTarget = output.m_normalOnBInWorld;
        best.pointOnTarget = output.m_pointInWorld;
    }
}

// Triangles of a mesh near the sphere, each measured as its own convex piece.
class SeparationCallback : public btTriangleCallback
{
public:
    SeparationCallback(const btConvexShape& sphere, const btTransform& sphereWorld, const btTransform& meshWorld, Separation& best)
        : m_Sphere(sphere), m_SphereWorld(sphereWorld), m_MeshWorld(meshWorld), m_Best(best) {}
    void processTriangle(btVector3* triangle, int, int) override
    {
        btTriangleShape piece(triangle[0], triangle[1], triangle[2]);
        // A margin would give the flat triangle thickness and report contact too early.
        piece.setMargin(0.0f);
        MeasureConvex(m_Sphere, m_SphereWorld, piece, m_MeshWorld, m_Best);
    }

private:
    const btConvexShape& m_Sphere;
    const btTransform& m_SphereWorld;
    const btTransform& m_MeshWorld;
    Separation& m_Best;
};

Separation Measure(const btConvexShape& sphere, const btTransform& sphereWorld, const btCollisionShape& target, const btTransform& targetWorld)
{
    Separation best;
    if (target.isConvex())
        MeasureConvex(sphere, sphereWorld, static_cast<const btConvexShape&>(target), targetWorld, best);
    else if (target.isConcave())
    {
        btVector3 minimum, maximum;
        // The mesh stores its triangles in its own space, so the sphere's bounds are brought into
        // it. Only triangles near those bounds are visited; if there are none, the distance stays
        // at its large initial value.
        sphere.getAabb(targetWorld.inverse() * sphereWorld, minimum, maximum);
        SeparationCallback callback(sphere, sphereWorld, targetWorld, best);
        static_cast<const btConcaveShape&>(target).processAllTriangles(&callback, minimum, maximum);
    }
    return best;
}
} // namespace

bool PxGeometryQuery::sweep(const PxVec3& unitDir, float maxDistance, const PxGeometry& geometry0, const PxTransform& pose0, const PxGeometry& geometry1,
    const PxTransform& pose1, PxSweepHit& hit, uint32_t hitFlags, float inflation)
{
    if (geometry0.getType() != PxGeometryType::eSPHERE || !Finite(unitDir) || !Finite(maxDistance) || maxDistance < 0.0f || !Finite(inflation) ||
        !Finite(pose0.p) || !Finite(pose1.p) || !ValidGeometry(geometry1))
    {
        KIT_INVALID("PxGeometryQuery::sweep(): sweeps need a sphere, finite values and a valid target geometry.");
        return false;
    }
    // A positive inflation makes the sphere larger by that length, and a negative one is ignored.
    const float radius = static_cast<const PxSphereGeometry&>(geometry0).radius + std::max(inflation, 0.0f);
    if (!(radius > 0.0f) || !Finite(radius))
    {
        KIT_INVALID("PxGeometryQuery::sweep(): the sphere's radius must be positive and finite.");
        return false;
    }
    btCollisionShape* target = MakeCollisionShape(geometry1, 0.0f);
    if (!target)
        return false;
    btSphereShape sphere(radius);
    const btTransform from(btQuaternion::getIdentity(), ToBt(pose0.p));
    const btTransform targetWorld = ToBt(pose1);
    // A start in overlap is settled before the sweep, as a moving cast gives no dependable result
    // from inside the target.
    const Separation start = Measure(sphere, from, *target, targetWorld);
    bool found = false;
    hit = PxSweepHit();
    if (start.distance <= 0.0f)
    {
        found = true;
        hit.distance = 0.0f;
        hit.position = ToPx(start.pointOnTarget);
        // In overlap there is no surface the sphere has run into, so the normal is set against the
        // direction of motion and the distance to 0.
        hit.normal = ToPx(-ToBt(unitDir));
        if (hitFlags & PxHitFlag::eMTD)
        {
            // With eMTD the distance is the penetration itself, zero or negative: an overlap of
            // 0.1 is returned as -0.1.
            hit.distance = start.distance;
            hit.normal = ToPx(-start.normalOnTarget);
        }
    }
    else if (maxDistance > 0.0f)
    {
        const btTransform to(btQuaternion::getIdentity(), ToBt(pose0.p) + ToBt(unitDir) * maxDistance);
        btCollisionObject object;
        object.setCollisionShape(target);
        // The result callback turns the hit normal into world space with this object's transform,
        // so it has to match targetWorld.
        object.setWorldTransform(targetWorld);
        btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
        btCollisionWorld::objectQuerySingle(&sphere, from, to, &object, target, targetWorld, result, 0.0f);
        if (result.hasHit())
        {
            found = true;
            // Bullet answers a fraction of the path: 0.25 of a maximum of 8 is a distance of 2.
            hit.distance = result.m_closestHitFraction * maxDistance;
            hit.position = ToPx(result.m_hitPointWorld);
            hit.normal = ToPx(result.m_hitNormalWorld.safeNormalize());
        }
    }
    delete target;
    if (found)
        hit.flags = hitFlags & (PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE);
    return found;
}

// ---------------------------------------------------------------------------------------------------
// Scene queries

namespace
{
bool KindAllowed(const KitShapeData* shape, uint32_t queryFlags)
{
    const bool dynamic = shape->actor->data()->dynamic;
    // Both conditions are needed: the query has to ask for this kind of actor, and the shape has
    // to be open to queries. A kinematic actor counts as dynamic here.
    return (queryFlags & (dynamic ? PxQueryFlag::eDYNAMIC : PxQueryFlag::eSTATIC)) != 0 && (shape->flags & PxShapeFlag::eSCENE_QUERY_SHAPE) != 0;
}

PxQueryHitType::Enum PreFilter(const KitShapeData* shape, const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall)
{
    if (!KindAllowed(shape, filterData.flags))
        return PxQueryHitType::eNONE;
    // The callback runs only if the query asks for pre-filtering; otherwise an allowed shape
    // blocks.
    if (filterCall && (filterData.flags & PxQueryFlag::ePREFILTER))
    {
        uint32_t flags = filterData.flags;
        return filterCall->preFilter(filterData.data, shape->shape, shape->actor, flags);
    }
    return PxQueryHitType::eBLOCK;
}

// Barycentric coordinates of a point in a triangle of a mesh shape, in world space.
void TriangleBarycentric(const KitShapeData& shape, uint32_t triangle, const btVector3& point, float& u, float& v)
{
    u = v = 0.0f;
    const KitMeshData* mesh = shape.Mesh();
    // The bound is tested with the last of the triangle's three indices, so a face index that does
    // not belong to this mesh leaves u and v at 0.
    if (!mesh || mesh->convex || triangle * 3 + 2 >= mesh->indices.size())
        return;
    const btTransform world = ShapeWorld(shape);
    const btVector3 scale = ToBt(shape.triangles.scale.scale);
    btVector3 corner[3];
    for (int i = 0; i < 3; ++i)
    {
        const float* p = &mesh->vertices[mesh->indices[triangle * 3 + i] * 3];
        // The scale works in the mesh's own axes and therefore comes before the rotation and the
        // shift.
        corner[i] = world * (btVector3(p[0], p[1], p[2]) * scale);
    }
    const btVector3 e0 = corner[1] - corner[0], e1 = corner[2] - corner[0], d = point - corner[0];
    const float d00 = e0.dot(e0), d01 = e0.dot(e1), d11 = e1.dot(e1), d20 = d.dot(e0), d21 = d.dot(e1);
    const float denominator = d00 * d11 - d01 * d01;
    // A triangle without area has no such coordinates; u and v stay 0 rather than dividing by
    // zero.
    if (denominator == 0.0f)
        return;
    // u is the weight of corner 1, v that of corner 2, and corner 0 has the rest. For corners
    // (0,0,0), (2,0,0), (0,2,0) and the point (1,0.5,0), the denominator is 16, so u = 8 / 16 =
    // 0.5 and v = 4 / 16 = 0.25.
    u = (d11 * d20 - d01 * d21) / denominator;
    v = (d00 * d21 - d01 * d20) / denominator;
}

// Receives the hits of one ray in whatever order Bullet finds them. A blocking hit shortens the
// ray, while touches are collected and later cut off at the block by DeliverTouches.
struct RayCollector : btCollisionWorld::RayResultCallback
{
    const btVector3 from, to;
    const float length;
    const PxQueryFilterData& filterData;
    PxQueryFilterCallback* filterCall;
    const bool anyHit;
    // A mesh answers once per triangle: the pre-filter runs once per shape, remembered here.
    const KitShapeData* verdictShapes[4] = {};
    PxQueryHitType::Enum verdicts[4] = {};
    uint32_t verdictCount = 0;
    std::vector<std::pair<const KitShapeData*, PxQueryHitType::Enum>> moreVerdicts;
    std::vector<PxRaycastHit> touches;
    PxRaycastHit block;
    bool hasBlock = false;

    RayCollector(const btVector3& f, const btVector3& t, float l, const PxQueryFilterData& data, PxQueryFilterCallback* call)
        : from(f), to(t), length(l), filterData(data), filterCall(call), anyHit((data.flags & PxQueryFlag::eANY_HIT) != 0)
    {
    }

    PxQueryHitType::Enum Verdict(const KitShapeData* shape)
    {
        for (uint32_t i = 0; i < verdictCount && i < 4; ++i)
            if (verdictShapes[i] == shape)
                return verdicts[i];
        for (const auto& known : moreVerdicts)
            if (known.first == shape)
                return known.second;
        const PxQueryHitType::Enum verdict = PreFilter(shape, filterData, filterCall);
        // The first four shapes are remembered in place, so a ray meeting few shapes needs no heap
        // memory. Further ones go to the vector, where the lookup is linear.
        if (verdictCount < 4)
        {
            verdictShapes[verdictCount] = shape;
            verdicts[verdictCount++] = verdict;
        }
        else
            moreVerdicts.emplace_back(shape, verdict);
        return verdict;
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        // In an any-hit query one block answers the question, so the remaining objects are
        // skipped.
        if (anyHit && hasBlock)
            return false;
        const btCollisionObject* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        // Objects that are neither a shape nor a body have no user pointer that could be read as
        // one.
        return object->getUserIndex() == kShapeObject || object->getUserIndex() == kBodyObject;
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        const int child = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
        const KitShapeData* shape = result.m_collisionObject->getUserIndex() == kShapeObject
            ? static_cast<const KitShapeData*>(result.m_collisionObject->getUserPointer())
            : ShapeOfObject(result.m_collisionObject, child);
        if (!shape)
            return m_closestHitFraction;
        PxQueryHitType::Enum verdict = Verdict(shape);
        if (verdict == PxQueryHitType::eNONE)
            return m_closestHitFraction;
        PxRaycastHit hit;
        hit.shape = shape->shape;
        hit.actor = shape->actor;
        const btVector3 point = from.lerp(to, result.m_hitFraction);
        hit.position = ToPx(point);
        // Depending on the shape Bullet hands over the normal in the object's space or in the
        // world's, and the flag says which.
        const btVector3 normal = normalInWorldSpace ? result.m_hitNormalLocal : result.m_collisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        hit.normal = ToPx(normal.length2() > 0.0f ? normal.normalized() : normal);
        hit.distance = result.m_hitFraction * length;
        hit.flags = PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE;
        // Face index and coordinates are given only for meshes with an object of their own. On a
        // body the local shape info is used to find the child.
        if (shape->type == PxGeometryType::eTRIANGLEMESH && result.m_localShapeInfo && result.m_collisionObject->getUserIndex() == kShapeObject)
        {
            hit.faceIndex = static_cast<uint32_t>(result.m_localShapeInfo->m_triangleIndex);
            TriangleBarycentric(*shape, hit.faceIndex, point, hit.u, hit.v);
            hit.flags |= PxHitFlag::eUV;
        }
        // The post-filter sees the finished hit and its verdict replaces the earlier one. Unlike
        // the pre-filter it is asked for each hit and not remembered.
        if (filterCall && (filterData.flags & PxQueryFlag::ePOSTFILTER))
            verdict = filterCall->postFilter(filterData.data, hit);
        if (verdict == PxQueryHitType::eTOUCH)
            touches.push_back(hit);
        else if (verdict == PxQueryHitType::eBLOCK && (!hasBlock || hit.distance < block.distance))
        {
            block = hit;
            hasBlock = true;
            // Cuts the ray at this block, so Bullet can leave out what lies behind it. A touch
            // does not do that, as others further away may still count.
            m_closestHitFraction = result.m_hitFraction;
            m_collisionObject = result.m_collisionObject;
        }
        return m_closestHitFraction;
    }
};

template<class HitType>
bool DeliverTouches(PxHitCallback<HitType>& out, std::vector<HitType>& touches, bool hasBlock, float blockDistance)
{
    // Hits arrive unordered. The stable sort keeps hits at equal distance in the order in which
    // they were found.
    std::stable_sort(touches.begin(), touches.end(), [](const HitType& a, const HitType& b) { return a.distance < b.distance; });
    out.nbTouches = 0;
    size_t i = 0;
    // Touches behind the block are left out here, because some may have been collected before the
    // block was known.
    while (i < touches.size() && (!hasBlock || touches[i].distance <= blockDistance))
    {
        if (out.maxNbTouches == 0 || out.touches == nullptr)
            break;
        uint32_t n = 0;
        while (i < touches.size() && n < out.maxNbTouches && (!hasBlock || touches[i].distance <= blockDistance))
            out.touches[n++] = touches[i++];
        out.nbTouches = n;
        // The last batch stays in the buffer for the caller, and only full batches with more to
        // come go through processTouches. With a buffer of 2, touches at 1 to 5 and a block at
        // 4.5, the callback gets 1 and 2, the buffer keeps 3 and 4, and 5 is dropped.
        const bool more = i < touches.size() && (!hasBlock || touches[i].distance <= blockDistance);
        if (!more)
            break;
        // False from the callback ends the delivery, and the remaining touches are discarded.
        if (!out.processTouches(out.touches, n))
            return true;
        out.nbTouches = 0;
    }
    return true;
}
} // namespace

bool PxScene::raycast(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastCallback& hitCall, uint32_t hitFlags,
    const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall) const
{
    hitCall.hasBlock = false;
    hitCall.nbTouches = 0;
    // The distance is tested as "not at least 0" so that a NaN is refused too. Infinity passes and
    // is shortened below.
    if (!Finite(origin) || !Finite(unitDir) || !(distance >= 0.0f))
    {
        KIT_INVALID("PxScene::raycast: invalid ray.");
        return false;
    }
    // Bullet works on a segment; beyond this length single precision loses the hit.
    const float length = std::min(distance, 1e18f);
    const btVector3 from = ToBt(origin);
    const btVector3 to = from + ToBt(unitDir) * length;
    RayCollector collector(from, to, length, filterData, filterCall);
    // Unless both sides are asked for, triangles seen from behind are not hit.
    if ((hitFlags & PxHitFlag::eMESH_BOTH_SIDES) == 0)
        collector.m_flags = btTriangleRaycastCallback::kF_FilterBackfaces;
    {
        // The lock covers the ray test alone. The filter callbacks run inside it and must not
        // start another query, as the mutex is not recursive; the touches are delivered after it
        // is released.
        std::lock_guard<std::mutex> lock(m_Data->queries);
        m_Data->world->rayTest(from, to, collector);
    }
    if (collector.hasBlock)
    {
        hitCall.block = collector.block;
        hitCall.hasBlock = true;
    }
    DeliverTouches(hitCall, collector.touches, collector.hasBlock, collector.block.distance);
    hitCall.finalizeQuery();
    return hitCall.hasAnyHits();
}

namespace
{
// Collects objects by their bounds alone, so the list may hold objects that do not really touch
// the probe.
struct BoundsCollector : btBroadphaseAabbCallback
{
    std::vector<const btCollisionObject*> objects;
    bool process(const btBroadphaseProxy* proxy) override
    {
        objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        // True asks Bullet to go on with the search.
        return true;
    }
};

// Answers if one particular shape truly meets the probe. contactPairTest goes through an entire
// body with all its children, so contacts of other children have to be sorted out here.
struct ExactTest : btCollisionWorld::ContactResultCallback
{
    const KitShapeData* wanted;
    bool touched = false;
    explicit ExactTest(const KitShapeData* shape) : wanted(shape) {}
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* w0, int, int, const btCollisionObjectWrapper* w1, int, int) override
    {
        // Contact points also exist for shapes slightly apart; only a distance of 0 or less is an
        // overlap. The wanted shape may be on either side of the point.
        if (point.getDistance() <= 0.0f && (ShapeOfWrapper(w0) == wanted || ShapeOfWrapper(w1) == wanted))
            touched = true;
        return 0.0f;
    }
};
} // namespace

bool PxScene::overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapCallback& hitCall, const PxQueryFilterData& filterData,
    PxQueryFilterCallback* filterCall) const
{
    hitCall.hasBlock = false;
    hitCall.nbTouches = 0;
    if (!ValidGeometry(geometry) || !ValidPose(pose))
    {
        KIT_INVALID("PxScene::overlap: invalid geometry or pose.");
        return false;
    }
    btCollisionShape* probeShape = MakeCollisionShape(geometry, 0.0f);
    // The probe is a lone object that never joins the world, so the query leaves no trace in the
    // broadphase.
    btCollisionObject probe;
    probe.setCollisionShape(probeShape);
    probe.setWorldTransform(ToBt(pose));
    btVector3 minimum, maximum;
    probeShape->getAabb(probe.getWorldTransform(), minimum, maximum);
    // Held through the search and the exact tests, which share Bullet's structures with other
    // queries. Filter callbacks run under it and must not start a query themselves.
    std::unique_lock<std::mutex> lock(m_Data->queries);
    BoundsCollector candidates;
    m_Data->broadphase->aabbTest(minimum, maximum, candidates);
    std::vector<PxOverlapHit> touches;
    for (const btCollisionObject* object : candidates.objects)
    {
        std::vector<const KitShapeData*> shapes;
        if (object->getUserIndex() == kShapeObject)
            shapes.push_back(static_cast<const KitShapeData*>(object->getUserPointer()));
        else if (object->getUserIndex() == kBodyObject)
            for (PxShape* s : static_cast<const KitActorData*>(object->getUserPointer())->shapes)
                if (s->data()->childIndex >= 0)
                {
                    btVector3 childMin, childMax;
                    // A body's bounds span all its children, so each child's own box is compared
                    // first. That avoids the costly exact test and the filter call for children
                    // far from the probe.
                    s->data()->collisionShape->getAabb(ShapeWorld(*s->data()), childMin, childMax);
                    if (TestAabbAgainstAabb2(minimum, maximum, childMin, childMax))
                        shapes.push_back(s->data());
                }
        for (const KitShapeData* shape : shapes)
        {
            // The filter comes before the exact test because it is usually cheaper and can spare
            // it.
            PxQueryHitType::Enum verdict = PreFilter(shape, filterData, filterCall);
            if (verdict == PxQueryHitType::eNONE)
                continue;
            ExactTest test(shape);
            m_Data->world->contactPairTest(&probe, const_cast<btCollisionObject*>(object), test);
            if (!test.touched)
                continue;
            PxOverlapHit hit;
            hit.shape = shape->shape;
            hit.actor = shape->actor;
            if (filterCall && (filterData.flags & PxQueryFlag::ePOSTFILTER))
                verdict = filterCall->postFilter(filterData.data, hit);
            if (verdict == PxQueryHitType::eTOUCH)
                touches.push_back(hit);
            else if (verdict == PxQueryHitType::eBLOCK && !hitCall.hasBlock)
            {
                hitCall.block = hit;
                hitCall.hasBlock = true;
            }
        }
    }
    // Released before the touches are delivered, so processTouches is free to start queries.
    lock.unlock();
    delete probeShape;
    uint32_t i = 0;
    while (i < touches.size() && hitCall.touches && hitCall.maxNbTouches > 0)
    {
        uint32_t n = 0;
        // Hands out the touches in batches of the buffer's size and leaves the last batch in the
        // buffer: 5 touches with room for 2 give two callbacks and one touch left over.
        while (i < touches.size() && n < hitCall.maxNbTouches)
            hitCall.touches[n++] = touches[i++];
        hitCall.nbTouches = n;
        if (i >= touches.size() || !hitCall.processTouches(hitCall.touches, n))
            break;
    }
    hitCall.finalizeQuery();
    return hitCall.hasAnyHits();
}

// ---------------------------------------------------------------------------------------------------
// Cooking and cooked meshes

namespace
{
const char kCookedMagic[4] = {'O', 'C', 'M', 'H'};
const uint32_t kCookedVersion = 1;
const uint32_t kCookedConvex = 1;
const uint32_t kCookedTriangles = 2;
// Six fields of 4 bytes: magic, version, kind, vertex count, triangle count and margin. The cook
// functions write them in this order and ParseCookedMesh reads them at offsets 0, 4, 8, 12, 16 and
// 20.
const uint32_t kCookedHeaderSize = 24;
// The limits keep the 32-bit byte counts in ParseCookedMesh from wrapping: 2^24 vertices of 12
// bytes are 201326592 bytes.
const uint32_t kMaxCookedVertices = 1u << 24;
const uint32_t kMaxCookedTriangles = 1u << 24;

// Written as the value lies in memory, so cooked data uses the byte order of the machine that
// cooked it.
void WriteU32(PxOutputStream& stream, uint32_t value) { stream.write(&value, 4); }
void WriteF32(PxOutputStream& stream, float value) { stream.write(&value, 4); }

bool ReadPoints(const PxBoundedData& points, std::vector<float>& out)
{
    // The stride may be larger than a point, which skips other vertex data in between, but not
    // smaller than its 12 bytes.
    if (!points.data || points.count == 0 || points.stride < 12)
        return false;
    out.resize(points.count * 3u);
    for (uint32_t i = 0; i < points.count; ++i)
    {
        // Copied bytewise because the source may not be aligned for floats. The result is tightly
        // packed, 3 floats per point.
        memcpy(&out[i * 3u], static_cast<const uint8_t*>(points.data) + static_cast<size_t>(i) * points.stride, 12);
        if (!Finite(out[i * 3u]) || !Finite(out[i * 3u + 1]) || !Finite(out[i * 3u + 2]))
            return false;
    }
    return true;
}

uint32_t LoadU32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Checks a cooked mesh completely and builds the shared data from it, or returns null. The order
// matters: the header is read once its size is known, the counts are limited before they are
// multiplied, and indices are checked before Bullet builds a tree on them.
KitMeshData* ParseCookedMesh(const uint8_t* bytes, size_t size, bool convex)
{
    if (!bytes || size < kCookedHeaderSize || memcmp(bytes, kCookedMagic, 4) != 0 || LoadU32(bytes + 4) != kCookedVersion)
        return nullptr;
    const uint32_t kind = LoadU32(bytes + 8);
    const uint32_t vertexCount = LoadU32(bytes + 12);
    const uint32_t triangleCount = LoadU32(bytes + 16);
    float margin;
    memcpy(&margin, bytes + 20, 4);
    // A convex mesh must have no triangles and a triangle mesh at least one, so data of one kind
    // cannot be loaded as the other.
    if (kind != (convex ? kCookedConvex : kCookedTriangles) || vertexCount == 0 || vertexCount > kMaxCookedVertices ||
        triangleCount > kMaxCookedTriangles || !Finite(margin) || margin < 0.0f || (!convex && triangleCount == 0) ||
        (convex && triangleCount != 0))
        return nullptr;
    // The size has to match exactly, neither short nor with extra bytes. A mesh of 8 vertices and
    // 12 triangles takes 24 + 96 + 192 = 312 bytes, and a convex one with 8 vertices 120.
    const uint64_t expected = kCookedHeaderSize + uint64_t(vertexCount) * 12u + uint64_t(triangleCount) * 16u;
    if (expected != size)
        return nullptr;
    KitMeshData* mesh = KitNew<KitMeshData>();
    if (!mesh)
        return nullptr;
    mesh->convex = convex;
    mesh->margin = margin;
    mesh->vertices.resize(vertexCount * 3u);
    memcpy(mesh->vertices.data(), bytes + kCookedHeaderSize, vertexCount * 12u);
    for (float v : mesh->vertices)
        if (!Finite(v))
        {
            KitDelete(mesh);
            return nullptr;
        }
    if (!convex)
    {
        const uint8_t* cursor = bytes + kCookedHeaderSize + vertexCount * 12u;
        mesh->indices.resize(triangleCount * 3u);
        // Each triangle takes 16 bytes in total, but not interleaved: first 12 bytes of indices
        // for each triangle, then 4 bytes of remap for each.
        memcpy(mesh->indices.data(), cursor, triangleCount * 12u);
        mesh->remap.resize(triangleCount);
        memcpy(mesh->remap.data(), cursor + triangleCount * 12u, triangleCount * 4u);
        for (uint32_t index : mesh->indices)
            if (index >= vertexCount)
            {
                KitDelete(mesh);
                return nullptr;
            }
        // Refers to the mesh's own vectors without copying them; 12 is the stride in bytes of a
        // triangle and of a vertex.
        mesh->array = new btTriangleIndexVertexArray(static_cast<int>(triangleCount), reinterpret_cast<int*>(mesh->indices.data()), 12,
            static_cast<int>(vertexCount), mesh->vertices.data(), 12);
        mesh->bvh = new btBvhTriangleMeshShape(mesh->array, true, true);
    }
    return mesh;
}

std::vector<uint8_t> ReadWholeStream(PxInputStream& stream)
{
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;)
    {
        const uint32_t n = stream.read(chunk, sizeof(chunk));
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A read shorter than the chunk is taken as the end, so a stream has to fill each chunk
        // while it still has data. The second test stops a stream that never ends soon after 1
        // GiB.
        if (n < sizeof(chunk) || bytes.size() > (size_t(1) << 30))
            break;
    }
    return bytes;
}
} // namespace

bool KitReadCookedMesh(const uint8_t* bytes, size_t size, bool convex)
{
    KitMeshData* mesh = ParseCookedMesh(bytes, size, convex);
    // Parsing serves purely as a check: the mesh starts with one reference, and dropping it frees
    // the mesh again.
    if (mesh)
        mesh->Release();
    return mesh != nullptr;
}

PxConvexMesh* PxPhysics::createConvexMesh(PxInputStream& stream)
{
    const std::vector<uint8_t> bytes = ReadWholeStream(stream);
    KitMeshData* data = ParseCookedMesh(bytes.data(), bytes.size(), true);
    if (!data)
        return nullptr;
    PxConvexMesh* mesh = KitNew<PxConvexMesh>();
    mesh->m_Data = data;
    // The data owns the handle from now on and deletes it together with itself.
    data->convexHandle = mesh;
    return mesh;
}

PxTriangleMesh* PxPhysics::createTriangleMesh(PxInputStream& stream)
{
    const std::vector<uint8_t> bytes = ReadWholeStream(stream);
    KitMeshData* data = ParseCookedMesh(bytes.data(), bytes.size(), false);
    if (!data)
        return nullptr;
    PxTriangleMesh* mesh = KitNew<PxTriangleMesh>();
    mesh->m_Data = data;
    data->triangleHandle = mesh;
    return mesh;
}

// Drops the user's reference only. Data and handle live on while shapes still use the mesh, and
// its getters keep working for them.
void PxConvexMesh::release() { m_Data->Release(); }

uint32_t PxConvexMesh::getNbVertices() const { return static_cast<uint32_t>(m_Data->vertices.size() / 3); }

void PxTriangleMesh::release() { m_Data->Release(); }

// The remap has one entry per triangle, so its size is the triangle count.
uint32_t PxTriangleMesh::getNbTriangles() const { return static_cast<uint32_t>(m_Data->remap.size()); }
uint32_t PxTriangleMesh::getNbVertices() const { return static_cast<uint32_t>(m_Data->vertices.size() / 3); }
const uint32_t* PxTriangleMesh::getTrianglesRemap() const { return m_Data->remap.data(); }

PxHeightField* PxPhysics::createHeightField(const PxHeightFieldDesc& desc)
{
    // Multiplied in 64 bits, so that two large 32-bit dimensions cannot wrap around and slip below
    // the limit.
    const uint64_t count = static_cast<uint64_t>(desc.nbRows) * desc.nbColumns;
    if (desc.nbRows < 2 || desc.nbColumns < 2 || !desc.samples.data || desc.samples.stride < sizeof(PxHeightFieldSample) ||
        count > (1ull << 28))
    {
        KIT_INVALID("PxPhysics::createHeightField: invalid height field description.");
        return nullptr;
    }
    PxHeightFieldSample* samples = static_cast<PxHeightFieldSample*>(KitAllocate(static_cast<size_t>(count) * sizeof(PxHeightFieldSample)));
    if (!samples)
        return nullptr;
    const uint8_t* source = static_cast<const uint8_t*>(desc.samples.data);
    // Packs the samples without gaps: the source stride may be larger than a sample, while
    // getSample counts in whole samples.
    for (uint64_t i = 0; i < count; ++i)
        memcpy(&samples[i], source + i * desc.samples.stride, sizeof(PxHeightFieldSample));
    PxHeightField* field = KitNew<PxHeightField>();
    if (!field)
    {
        KitFree(samples);
        return nullptr;
    }
    field->m_Rows = desc.nbRows;
    field->m_Columns = desc.nbColumns;
    field->m_Samples = samples;
    return field;
}

void PxHeightField::release()
{
    KitFree(m_Samples);
    KitDelete(this);
}

PxHeightFieldSample PxHeightField::getSample(uint32_t row, uint32_t column) const
{
    // Samples lie row by row: with 10 columns, row 2 and column 3 is entry 23. Positions outside
    // the field give a default sample.
    return row < m_Rows && column < m_Columns ? m_Samples[static_cast<size_t>(row) * m_Columns + column] : PxHeightFieldSample();
}

PxCooking* PxCreateCooking(uint32_t version, PxFoundation& foundation, const PxCookingParams& params)
{
    if (version != PX_PHYSICS_VERSION || &foundation != s_Foundation)
        return nullptr;
    return KitNew<PxCooking>(params);
}

void PxCooking::release() { KitDelete(this); }

bool PxCooking::cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream) const
{
    std::vector<float> points;
    // Faces made by the caller are not accepted: the hull has to be computed here, so the flag is
    // required.
    if (!ReadPoints(desc.points, points) || (desc.flags & PxConvexFlag::eCOMPUTE_CONVEX) == 0)
        return false;
    btConvexHullComputer hull;
    // Fewer than 4 vertices cannot enclose a volume. A hull above the vertex limit is refused, not
    // simplified. The limit applies to the finished hull, so many input points are fine if few of
    // them lie on it.
    if (hull.compute(points.data(), 12, static_cast<int>(desc.points.count), 0.0f, 0.0f) < 0 || hull.vertices.size() < 4 ||
        hull.vertices.size() > desc.vertexLimit)
        return false;
    // Inflation grows the hull by the skin width, which the collision margin stands in for.
    const float margin = (desc.flags & PxConvexFlag::eINFLATE_CONVEX) ? m_Params.skinWidth : 0.0f;
    // Nothing is written before the checks have passed, so a failed cook leaves the stream
    // untouched.
    stream.write(kCookedMagic, 4);
    WriteU32(stream, kCookedVersion);
    WriteU32(stream, kCookedConvex);
    WriteU32(stream, static_cast<uint32_t>(hull.vertices.size()));
    // A convex mesh stores no triangles, and ParseCookedMesh insists on this zero.
    WriteU32(stream, 0);
    WriteF32(stream, margin);
    for (int i = 0; i < hull.vertices.size(); ++i)
    {
        WriteF32(stream, hull.vertices[i].x());
        WriteF32(stream, hull.vertices[i].y());
        WriteF32(stream, hull.vertices[i].z());
    }
    return true;
}

bool PxCooking::cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) const
{
    std::vector<float> points;
    if (!ReadPoints(desc.points, points) || !desc.triangles.data || desc.triangles.count == 0)
        return false;
    const bool sixteen = (desc.flags & PxMeshFlag::e16_BIT_INDICES) != 0;
    // Three indices take 6 bytes with 16-bit indices and 12 bytes with 32-bit ones, so a smaller
    // stride would make triangles overlap.
    if (desc.triangles.stride < (sixteen ? 6u : 12u))
        return false;
    std::vector<uint32_t> indices(desc.triangles.count * 3u);
    for (uint32_t t = 0; t < desc.triangles.count; ++t)
    {
        const uint8_t* row = static_cast<const uint8_t*>(desc.triangles.data) + static_cast<size_t>(t) * desc.triangles.stride;
        for (int i = 0; i < 3; ++i)
        {
            uint32_t index;
            if (sixteen)
            {
                uint16_t small;
                memcpy(&small, row + i * 2, 2);
                index = small;
            }
            else
                memcpy(&index, row + i * 4, 4);
            // Refused here, during cooking, and before any output. ParseCookedMesh makes the same
            // check again when loading.
            if (index >= desc.points.count)
                return false;
            indices[t * 3u + static_cast<uint32_t>(i)] = index;
        }
        if (desc.flags & PxMeshFlag::eFLIPNORMALS)
            std::swap(indices[t * 3u + 1], indices[t * 3u + 2]);
    }
    stream.write(kCookedMagic, 4);
    WriteU32(stream, kCookedVersion);
    WriteU32(stream, kCookedTriangles);
    WriteU32(stream, desc.points.count);
    WriteU32(stream, desc.triangles.count);
    WriteF32(stream, 0.0f);
    stream.write(points.data(), static_cast<uint32_t>(points.size() * 4));
    stream.write(indices.data(), static_cast<uint32_t>(indices.size() * 4));
    // The triangles keep their order, so the remap is the identity: entry 5 holds 5. It is still
    // written, because the loader expects 4 bytes per triangle for it.
    for (uint32_t t = 0; t < desc.triangles.count; ++t)
        WriteU32(stream, t);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Character controllers

PxControllerManager* PxCreateControllerManager(PxScene& scene, bool)
{
    // The manager is tied to one scene by its address. If the allocation fails the caller gets
    // null.
    PxControllerManager* manager = KitNew<PxControllerManager>();
    if (manager)
        manager->m_Scene = &scene;
    return manager;
}

void PxControllerManager::release() { KitDelete(this); }
