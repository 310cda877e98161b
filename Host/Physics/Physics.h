#pragma once
// The physics kit the engine's physics module is written against: foundation, physics object, one scene
// per world, rigid static and dynamic actors, shapes with box, capsule, convex and triangle geometries,
// materials, cooked meshes, scene raycasts and overlaps, simulation event callbacks and light CPU tasks.
// Implemented over Bullet (float build); this header carries no Bullet types so engine code stays light.
//
// Choices of this kit, fixed here so that runs repeat:
// - one kit thread: a step runs on the caller of simulate(), then hands the completion task to the
//   dispatcher;
// - one friction value per material pair (the dynamic friction, combined by the larger combine code);
// - damping v <- v / (1 + damping * dt), stable for any damping >= 0;
// - the sleep threshold (energy per unit mass) maps to the speed sqrt(2 * threshold);
// - one solver iteration count for the scene, the largest any body asks for;
// - shapes touch while their distance is within the sum of their contact offsets;
// - the centre of mass of a dynamic actor is kept as a pose but bodies turn about the actor's origin.
// Invalid arguments (non-finite sizes, poses, velocities, forces) are reported through the error callback
// with eINVALID_PARAMETER and leave the object unchanged.
#include <cstddef>
#include <cstdint>

#define PX_PHYSICS_VERSION 0x03030300u

struct PxVec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    PxVec3() = default;
    PxVec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
};

struct PxQuat
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    PxQuat() = default;
    PxQuat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
};

struct PxTransform
{
    PxQuat q;
    PxVec3 p;
    PxTransform() = default;
    PxTransform(const PxVec3& position, const PxQuat& rotation) : q(rotation), p(position) {}
};

struct PxBounds3
{
    PxVec3 minimum, maximum;
};

struct PxFilterData
{
    uint32_t word0 = 0, word1 = 0, word2 = 0, word3 = 0;
};

struct PxTolerancesScale
{
    float length = 1.0f, mass = 1000.0f, speed = 10.0f;
};

struct PxErrorCode
{
    enum Enum : int32_t
    {
        eNO_ERROR = 0,
        eDEBUG_INFO = 1,
        eDEBUG_WARNING = 2,
        eINVALID_PARAMETER = 4,
        eINVALID_OPERATION = 8,
        eOUT_OF_MEMORY = 16,
        eINTERNAL_ERROR = 32,
        eABORT = 64,
        ePERF_WARNING = 128,
        eMASK_ALL = -1,
    };
};

struct PxGeometryType
{
    enum Enum : int32_t
    {
        eSPHERE = 0,
        ePLANE = 1,
        eCAPSULE = 2,
        eBOX = 3,
        eCONVEXMESH = 4,
        eTRIANGLEMESH = 5,
        eHEIGHTFIELD = 6,
        eINVALID = -1,
    };
};

struct PxConcreteType
{
    enum Enum : uint16_t
    {
        eRIGID_DYNAMIC = 5,
        eRIGID_STATIC = 6,
    };
};

struct PxShapeFlag
{
    enum Enum : uint8_t
    {
        eSIMULATION_SHAPE = 1,
        eSCENE_QUERY_SHAPE = 2,
        eTRIGGER_SHAPE = 4,
        eVISUALIZATION = 8,
    };
};

struct PxActorFlag
{
    enum Enum : uint8_t
    {
        eVISUALIZATION = 1,
        eDISABLE_GRAVITY = 2,
        eSEND_SLEEP_NOTIFIES = 4,
        eDISABLE_SIMULATION = 8,
    };
};

struct PxRigidBodyFlag
{
    enum Enum : uint8_t
    {
        eKINEMATIC = 1,
        eUSE_KINEMATIC_TARGET_FOR_SCENE_QUERIES = 2,
        eENABLE_CCD = 4,
    };
};

struct PxForceMode
{
    enum Enum : int32_t
    {
        eFORCE = 0,
        eIMPULSE = 1,
        eVELOCITY_CHANGE = 2,
        eACCELERATION = 3,
    };
};

struct PxPairFlag
{
    enum Enum : uint32_t
    {
        eSOLVE_CONTACT = 1,
        eMODIFY_CONTACTS = 2,
        eNOTIFY_TOUCH_FOUND = 4,
        eNOTIFY_TOUCH_PERSISTS = 8,
        eNOTIFY_TOUCH_LOST = 16,
        eNOTIFY_CONTACT_POINTS = 0x200,
        eDETECT_DISCRETE_CONTACT = 0x400,
        eDETECT_CCD_CONTACT = 0x800,
    };
};

struct PxFilterFlag
{
    enum Enum : uint32_t
    {
        eDEFAULT = 0,
        eKILL = 1,
        eSUPPRESS = 2,
    };
};

struct PxFilterObjectFlag
{
    enum Enum : uint32_t
    {
        eKINEMATIC = 0x10,
        eTRIGGER = 0x20,
    };
};

struct PxSceneFlag
{
    enum Enum : uint32_t
    {
        eENABLE_CCD = 4,
        eADAPTIVE_FORCE = 16,
        eENABLE_PCM = 512,
    };
};

struct PxTriggerPairFlag
{
    enum Enum : uint8_t
    {
        eREMOVED_SHAPE_TRIGGER = 1,
        eREMOVED_SHAPE_OTHER = 2,
    };
};

struct PxContactPairFlag
{
    enum Enum : uint16_t
    {
        eREMOVED_SHAPE_0 = 1,
        eREMOVED_SHAPE_1 = 2,
    };
};

struct PxContactPairHeaderFlag
{
    enum Enum : uint16_t
    {
        eREMOVED_ACTOR_0 = 1,
        eREMOVED_ACTOR_1 = 2,
    };
};

struct PxQueryFlag
{
    enum Enum : uint32_t
    {
        eSTATIC = 1,
        eDYNAMIC = 2,
        ePREFILTER = 4,
        ePOSTFILTER = 8,
        eANY_HIT = 16,
    };
};

struct PxQueryHitType
{
    enum Enum : int32_t
    {
        eNONE = 0,
        eTOUCH = 1,
        eBLOCK = 2,
    };
};

struct PxHitFlag
{
    enum Enum : uint32_t
    {
        ePOSITION = 1,
        eNORMAL = 2,
        eDISTANCE = 4,
        eUV = 8,
        eMESH_BOTH_SIDES = 128,
        eMTD = 512,
    };
};

struct PxMeshFlag
{
    enum Enum : uint32_t
    {
        eFLIPNORMALS = 1,
        e16_BIT_INDICES = 2,
    };
};

struct PxConvexFlag
{
    enum Enum : uint32_t
    {
        eCOMPUTE_CONVEX = 4,
        eINFLATE_CONVEX = 8,
    };
};

typedef uint32_t PxFilterObjectAttributes;
typedef uint32_t (*PxSimulationFilterShader)(PxFilterObjectAttributes attributes0, PxFilterData filterData0,
    PxFilterObjectAttributes attributes1, PxFilterData filterData1, uint32_t& pairFlags, const void* constantBlock,
    uint32_t constantBlockSize);

class PxActor;
class PxBaseTask;
class PxConvexMesh;
class PxMaterial;
class PxPhysics;
class PxRigidActor;
class PxRigidDynamic;
class PxScene;
class PxShape;
class PxTaskManager;
class PxTriangleMesh;

// Engine-supplied services.
class PxAllocatorCallback
{
public:
    virtual ~PxAllocatorCallback() = default;
    // 16-byte aligned.
    virtual void* allocate(size_t size, const char* typeName, const char* filename, int line) = 0;
    virtual void deallocate(void* memory) = 0;
};

class PxErrorCallback
{
public:
    virtual ~PxErrorCallback() = default;
    virtual void reportError(PxErrorCode::Enum code, const char* message, const char* file, int line) = 0;
};

class PxCpuDispatcher
{
public:
    virtual void submitTask(PxBaseTask& task) = 0;
    virtual uint32_t getWorkerCount() const = 0;
    virtual ~PxCpuDispatcher() = default;
};

class PxInputStream
{
public:
    virtual uint32_t read(void* destination, uint32_t count) = 0;
    virtual ~PxInputStream() = default;
};

class PxOutputStream
{
public:
    virtual uint32_t write(const void* source, uint32_t count) = 0;
    virtual ~PxOutputStream() = default;
};

// Tasks. A light task's references go through its task manager; when the last one is dropped the task is
// handed to the scene's dispatcher, which runs it and then calls release().
class PxBaseTask
{
public:
    virtual ~PxBaseTask() = default;
    virtual void run() = 0;
    virtual const char* getName() const = 0;
    virtual void addReference() = 0;
    virtual void removeReference() = 0;
    virtual int32_t getReference() const = 0;
    virtual void release() = 0;
};

class PxTaskManager
{
public:
    explicit PxTaskManager(PxCpuDispatcher* dispatcher) : m_Dispatcher(dispatcher) {}
    void addReference(PxBaseTask& task);
    void removeReference(PxBaseTask& task);
    PxCpuDispatcher* getCpuDispatcher() const { return m_Dispatcher; }

private:
    friend class PxLightCpuTask;
    PxCpuDispatcher* m_Dispatcher;
};

class PxLightCpuTask : public PxBaseTask
{
public:
    PxLightCpuTask() = default;
    ~PxLightCpuTask() override { mTm = nullptr; }
    void setContinuation(PxTaskManager& taskManager, PxBaseTask* continuation);
    void addReference() override;
    void removeReference() override;
    int32_t getReference() const override;
    void release() override;

protected:
    friend class PxTaskManager;
    PxBaseTask* mCont = nullptr;
    int32_t mRefCount = 0;
    PxTaskManager* mTm = nullptr;
    uint16_t mEventID = 0xFFFF;
};

// Foundation: one per process, owns the allocator and error routing of every kit object.
class PxFoundation
{
public:
    void setErrorLevel(uint32_t mask) { m_ErrorMask = mask; }
    uint32_t getErrorLevel() const { return m_ErrorMask; }
    PxAllocatorCallback& getAllocator() const { return *m_Allocator; }
    PxErrorCallback& getErrorCallback() const { return *m_ErrorCallback; }
    void release();

private:
    friend PxFoundation* PxCreateFoundation(uint32_t, PxAllocatorCallback&, PxErrorCallback&);
    PxAllocatorCallback* m_Allocator = nullptr;
    PxErrorCallback* m_ErrorCallback = nullptr;
    uint32_t m_ErrorMask = static_cast<uint32_t>(PxErrorCode::eMASK_ALL);
};

PxFoundation* PxCreateFoundation(uint32_t version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback);
// The process's foundation, null before creation and after release.
PxFoundation* PxGetFoundation();

// Geometries.
class PxGeometry
{
public:
    PxGeometryType::Enum getType() const { return mType; }

protected:
    explicit PxGeometry(PxGeometryType::Enum type) : mType(type) {}
    PxGeometryType::Enum mType;
};

class PxBoxGeometry : public PxGeometry
{
public:
    PxBoxGeometry() : PxGeometry(PxGeometryType::eBOX) {}
    explicit PxBoxGeometry(const PxVec3& extents) : PxGeometry(PxGeometryType::eBOX), halfExtents(extents) {}
    PxVec3 halfExtents;
};

class PxCapsuleGeometry : public PxGeometry
{
public:
    PxCapsuleGeometry() : PxGeometry(PxGeometryType::eCAPSULE) {}
    PxCapsuleGeometry(float r, float h) : PxGeometry(PxGeometryType::eCAPSULE), radius(r), halfHeight(h) {}
    float radius = 0.0f;
    float halfHeight = 0.0f;
};

struct PxMeshScale
{
    PxVec3 scale = PxVec3(1.0f, 1.0f, 1.0f);
    PxQuat rotation;
};

class PxConvexMeshGeometry : public PxGeometry
{
public:
    PxConvexMeshGeometry() : PxGeometry(PxGeometryType::eCONVEXMESH) {}
    PxConvexMeshGeometry(PxConvexMesh* mesh, const PxMeshScale& meshScale)
        : PxGeometry(PxGeometryType::eCONVEXMESH), scale(meshScale), convexMesh(mesh) {}
    PxMeshScale scale;
    PxConvexMesh* convexMesh = nullptr;
};

class PxTriangleMeshGeometry : public PxGeometry
{
public:
    PxTriangleMeshGeometry() : PxGeometry(PxGeometryType::eTRIANGLEMESH) {}
    PxTriangleMeshGeometry(PxTriangleMesh* mesh, const PxMeshScale& meshScale)
        : PxGeometry(PxGeometryType::eTRIANGLEMESH), scale(meshScale), triangleMesh(mesh) {}
    PxMeshScale scale;
    PxTriangleMesh* triangleMesh = nullptr;
};

struct PxBoundedData
{
    uint32_t count = 0;
    uint32_t stride = 0;
    const void* data = nullptr;
};

// The kit objects that can be released on their own, whatever their kind.
class PxBase
{
public:
    virtual void release() = 0;

protected:
    virtual ~PxBase() = default;
};

// Materials: one friction and one restitution reach contacts (see the top of this header).
class PxMaterial : public PxBase
{
public:
    void release() override;
    void setDynamicFriction(float value);
    void setStaticFriction(float value);
    void setRestitution(float value);
    void setFrictionCombineMode(int32_t mode) { m_FrictionCombine = mode; }
    void setRestitutionCombineMode(int32_t mode) { m_RestitutionCombine = mode; }
    float getDynamicFriction() const { return m_DynamicFriction; }
    float getStaticFriction() const { return m_StaticFriction; }
    float getRestitution() const { return m_Restitution; }
    int32_t getFrictionCombineMode() const { return m_FrictionCombine; }
    int32_t getRestitutionCombineMode() const { return m_RestitutionCombine; }

private:
    friend class PxPhysics;
    PxPhysics* m_Physics = nullptr;
    float m_DynamicFriction = 0.5f;
    float m_StaticFriction = 0.5f;
    float m_Restitution = 0.0f;
    int32_t m_FrictionCombine = 0;
    int32_t m_RestitutionCombine = 0;
};

struct KitShapeData;
struct KitActorData;
struct KitSceneData;
struct KitMeshData;

// Cooked meshes, shared by every shape that names them; released when the last user and the owner let go.
class PxConvexMesh : public PxBase
{
public:
    void release() override;
    uint32_t getNbVertices() const;
    KitMeshData* data() const { return m_Data; }

private:
    friend class PxPhysics;
    KitMeshData* m_Data = nullptr;
};

class PxTriangleMesh : public PxBase
{
public:
    void release() override;
    uint32_t getNbTriangles() const;
    uint32_t getNbVertices() const;
    // Cooked triangle index -> source triangle index.
    const uint32_t* getTrianglesRemap() const;
    KitMeshData* data() const { return m_Data; }

private:
    friend class PxPhysics;
    KitMeshData* m_Data = nullptr;
};

struct PxHeightFieldSample
{
    int16_t height = 0;
    uint8_t materialIndex0 = 0;
    uint8_t materialIndex1 = 0;
};

// A grid of rows x columns samples, row by row; the stride is the distance between two samples in bytes.
struct PxHeightFieldDesc
{
    uint32_t nbRows = 0;
    uint32_t nbColumns = 0;
    PxBoundedData samples;
};

// A height field's own copy of its samples. No geometry of this kit names one: it takes part in nothing.
class PxHeightField : public PxBase
{
public:
    void release() override;
    uint32_t getNbRows() const { return m_Rows; }
    uint32_t getNbColumns() const { return m_Columns; }
    PxHeightFieldSample getSample(uint32_t row, uint32_t column) const;

private:
    friend class PxPhysics;
    uint32_t m_Rows = 0;
    uint32_t m_Columns = 0;
    PxHeightFieldSample* m_Samples = nullptr;
};

class PxShape
{
public:
    void setSimulationFilterData(const PxFilterData& data);
    PxFilterData getSimulationFilterData() const;
    void setQueryFilterData(const PxFilterData& data);
    PxFilterData getQueryFilterData() const;
    void setFlags(uint8_t flags);
    uint8_t getFlags() const;
    void setMaterials(PxMaterial* const* materials, uint16_t count);
    PxMaterial* getMaterial() const;
    void setContactOffset(float offset);
    float getContactOffset() const;
    void setRestOffset(float offset);
    float getRestOffset() const;
    void setLocalPose(const PxTransform& pose);
    PxTransform getLocalPose() const;
    PxRigidActor* getActor() const;
    PxGeometryType::Enum getGeometryType() const;
    bool getBoxGeometry(PxBoxGeometry& out) const;
    bool getCapsuleGeometry(PxCapsuleGeometry& out) const;
    bool getConvexMeshGeometry(PxConvexMeshGeometry& out) const;
    bool getTriangleMeshGeometry(PxTriangleMeshGeometry& out) const;
    void setGeometry(const PxGeometry& geometry);

    void* userData = nullptr;
    KitShapeData* data() const { return m_Data; }

private:
    friend class PxRigidActor;
    KitShapeData* m_Data = nullptr;
};

class PxRigidActor : public PxBase
{
public:
    void release() override;
    uint16_t getConcreteType() const;
    PxScene* getScene() const;
    PxTransform getGlobalPose() const;
    void setGlobalPose(const PxTransform& pose, bool autowake = true);
    PxShape* createShape(const PxGeometry& geometry, PxMaterial* const* materials, uint16_t materialCount, uint8_t shapeFlags);
    void detachShape(PxShape& shape, bool wakeOnLostTouch = true);
    uint32_t getNbShapes() const;
    uint32_t getShapes(PxShape** out, uint32_t size, uint32_t start = 0) const;
    void setActorFlag(PxActorFlag::Enum flag, bool value);
    uint8_t getActorFlags() const;
    PxRigidDynamic* is() { return getConcreteType() == PxConcreteType::eRIGID_DYNAMIC ? reinterpret_cast<PxRigidDynamic*>(this) : nullptr; }

    void* userData = nullptr;
    KitActorData* data() const { return m_Data; }
    // Kit-internal.
    KitActorData* m_Data = nullptr;
};

class PxRigidStatic : public PxRigidActor
{
};

class PxRigidDynamic : public PxRigidActor
{
public:
    void setMass(float mass);
    float getMass() const;
    void setMassSpaceInertiaTensor(const PxVec3& inertia);
    PxVec3 getMassSpaceInertiaTensor() const;
    void setCMassLocalPose(const PxTransform& pose);
    PxTransform getCMassLocalPose() const;
    void setLinearVelocity(const PxVec3& velocity, bool autowake = true);
    PxVec3 getLinearVelocity() const;
    void setAngularVelocity(const PxVec3& velocity, bool autowake = true);
    PxVec3 getAngularVelocity() const;
    void setLinearDamping(float damping);
    float getLinearDamping() const;
    void setAngularDamping(float damping);
    float getAngularDamping() const;
    void setMaxAngularVelocity(float value);
    float getMaxAngularVelocity() const;
    void setMaxDepenetrationVelocity(float value);
    float getMaxDepenetrationVelocity() const;
    void setSleepThreshold(float threshold);
    float getSleepThreshold() const;
    void setSolverIterationCounts(uint32_t positionIterations, uint32_t velocityIterations = 1);
    void getSolverIterationCounts(uint32_t& positionIterations, uint32_t& velocityIterations) const;
    void setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value);
    uint8_t getRigidBodyFlags() const;
    void addForce(const PxVec3& force, PxForceMode::Enum mode = PxForceMode::eFORCE, bool autowake = true);
    bool isSleeping() const;
    void wakeUp();
    void putToSleep();
    void setKinematicTarget(const PxTransform& destination);
    bool getKinematicTarget(PxTransform& target) const;
};
typedef PxRigidDynamic PxRigidBody;

struct PxRigidBodyExt
{
    // Mass from the simulation shapes (or all shapes); the centre of mass is the given point, else the
    // shapes' centroid.
    static bool setMassAndUpdateInertia(PxRigidBody& body, float mass, const PxVec3* massLocalPose = nullptr, bool includeNonSimShapes = false);
    static void addForceAtPos(PxRigidBody& body, const PxVec3& force, const PxVec3& position, PxForceMode::Enum mode = PxForceMode::eFORCE,
        bool wakeup = true);
};

// Events.
struct PxTriggerPair
{
    PxShape* triggerShape = nullptr;
    PxRigidActor* triggerActor = nullptr;
    PxShape* otherShape = nullptr;
    PxRigidActor* otherActor = nullptr;
    uint32_t status = 0;
    uint8_t flags = 0;
};

struct PxContactPairPoint
{
    PxVec3 position;
    float separation = 0.0f;
    PxVec3 normal;
    uint32_t internalFaceIndex0 = 0;
    PxVec3 impulse;
    uint32_t internalFaceIndex1 = 0;
};

struct KitContactPoints;

struct PxContactPair
{
    PxShape* shapes[2] = {nullptr, nullptr};
    uint16_t contactCount = 0;
    uint16_t flags = 0;
    uint32_t events = 0;
    const KitContactPoints* points = nullptr;
    // Copies up to bufferSize points; returns the count copied.
    uint32_t extractContacts(PxContactPairPoint* buffer, uint32_t bufferSize) const;
};

struct PxContactPairHeader
{
    PxRigidActor* actors[2] = {nullptr, nullptr};
    uint16_t flags = 0;
};

struct PxConstraintInfo
{
    void* externalReference = nullptr;
    uint32_t type = 0;
};

class PxSimulationEventCallback
{
public:
    virtual void onConstraintBreak(PxConstraintInfo* constraints, uint32_t count) = 0;
    virtual void onWake(PxActor** actors, uint32_t count) = 0;
    virtual void onSleep(PxActor** actors, uint32_t count) = 0;
    virtual void onContact(const PxContactPairHeader& pairHeader, const PxContactPair* pairs, uint32_t count) = 0;
    virtual void onTrigger(PxTriggerPair* pairs, uint32_t count) = 0;
    virtual ~PxSimulationEventCallback() = default;
};

// Queries.
struct PxQueryFilterData
{
    PxFilterData data;
    uint32_t flags = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC;
    PxQueryFilterData() = default;
    PxQueryFilterData(const PxFilterData& filterData, uint32_t queryFlags) : data(filterData), flags(queryFlags) {}
};

struct PxQueryHit
{
    PxRigidActor* actor = nullptr;
    PxShape* shape = nullptr;
    uint32_t faceIndex = 0xffffffffu;
};

struct PxLocationHit : PxQueryHit
{
    uint32_t flags = 0;
    PxVec3 position;
    PxVec3 normal;
    float distance = 0.0f;
};

struct PxRaycastHit : PxLocationHit
{
    float u = 0.0f, v = 0.0f;
};

struct PxSweepHit : PxLocationHit
{
    uint32_t padTo16Bytes = 0;
};

struct PxOverlapHit : PxQueryHit
{
};

class PxQueryFilterCallback
{
public:
    virtual PxQueryHitType::Enum preFilter(const PxFilterData& filterData, const PxShape* shape, const PxRigidActor* actor, uint32_t& queryFlags) = 0;
    virtual PxQueryHitType::Enum postFilter(const PxFilterData& filterData, const PxQueryHit& hit) = 0;
    virtual ~PxQueryFilterCallback() = default;
};

// A hit collector: touches arrive in batches of at most maxNbTouches; the closest blocking hit, if any,
// is in block.
template<class HitType>
class PxHitCallback
{
public:
    PxHitCallback(HitType* touchBuffer, uint32_t touchCount) : touches(touchBuffer), maxNbTouches(touchCount) {}
    // Answers whether the query may go on collecting.
    virtual bool processTouches(const HitType* buffer, uint32_t count) = 0;
    virtual void finalizeQuery() {}
    virtual ~PxHitCallback() = default;
    bool hasAnyHits() const { return hasBlock || nbTouches > 0; }

    HitType block;
    bool hasBlock = false;
    HitType* touches;
    uint32_t maxNbTouches;
    uint32_t nbTouches = 0;
};

template<class HitType>
class PxHitBuffer : public PxHitCallback<HitType>
{
public:
    explicit PxHitBuffer(HitType* touchBuffer = nullptr, uint32_t touchCount = 0) : PxHitCallback<HitType>(touchBuffer, touchCount) {}
    bool processTouches(const HitType*, uint32_t) override { return false; }
};

typedef PxHitCallback<PxRaycastHit> PxRaycastCallback;
typedef PxHitCallback<PxOverlapHit> PxOverlapCallback;
typedef PxHitBuffer<PxRaycastHit> PxRaycastBuffer;
typedef PxHitBuffer<PxOverlapHit> PxOverlapBuffer;

struct PxSimulationStatistics
{
    uint32_t nbActiveConstraints = 0;
    uint32_t nbActiveDynamicBodies = 0;
    uint32_t nbActiveKinematicBodies = 0;
    uint32_t nbStaticBodies = 0;
    uint32_t nbDynamicBodies = 0;
};

struct PxSceneDesc
{
    explicit PxSceneDesc(const PxTolerancesScale& scale) : tolerancesScale(scale) {}
    PxVec3 gravity;
    PxSimulationEventCallback* simulationEventCallback = nullptr;
    PxSimulationFilterShader filterShader = nullptr;
    const void* filterShaderData = nullptr;
    uint32_t filterShaderDataSize = 0;
    PxCpuDispatcher* cpuDispatcher = nullptr;
    uint32_t flags = 0;
    float bounceThresholdVelocity = 2.0f;
    PxTolerancesScale tolerancesScale;
};

struct PxActorTypeFlag
{
    enum Enum : uint32_t
    {
        eRIGID_STATIC = 1,
        eRIGID_DYNAMIC = 2,
    };
};

class PxScene
{
public:
    void release();
    void setGravity(const PxVec3& gravity);
    PxVec3 getGravity() const;
    void setBounceThresholdVelocity(float velocity);
    float getBounceThresholdVelocity() const;
    void setSimulationEventCallback(PxSimulationEventCallback* callback);
    PxSimulationEventCallback* getSimulationEventCallback() const;
    PxTaskManager* getTaskManager() const;
    uint32_t getFlags() const;
    void getSimulationStatistics(PxSimulationStatistics& out) const;
    uint32_t getNbActors(uint32_t types) const;
    void addActor(PxRigidActor& actor);
    void removeActor(PxRigidActor& actor, bool wakeOnLostTouch = true);
    // Runs the whole step on the calling thread; the completion task's reference is dropped at the end.
    bool simulate(float elapsedTime, PxBaseTask* completionTask = nullptr, void* scratch = nullptr, uint32_t scratchSize = 0,
        bool controlSimulation = true);
    // Delivers the step's events to the callback.
    bool fetchResults(bool block = false, uint32_t* errorState = nullptr);
    bool raycast(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastCallback& hitCall, uint32_t hitFlags,
        const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall = nullptr) const;
    bool overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapCallback& hitCall, const PxQueryFilterData& filterData,
        PxQueryFilterCallback* filterCall = nullptr) const;
    PxPhysics& getPhysics() const;
    KitSceneData* data() const { return m_Data; }

private:
    friend class PxPhysics;
    KitSceneData* m_Data = nullptr;
};

// The visual debugger. A connection is a TCP stream to the debugger's host; this kit keeps it open and
// records what it is asked to show (flags, named cameras) but transmits nothing over it.
struct PxVisualDebuggerConnectionFlag
{
    enum : uint32_t
    {
        eDEBUG = 1,
        ePROFILE = 2,
        eMEMORY = 4,
    };
};

struct PxVisualDebuggerFlag
{
    enum : uint32_t
    {
        eTRANSMIT_CONTACTS = 1,
        eTRANSMIT_SCENEQUERIES = 2,
        eTRANSMIT_CONSTRAINTS = 4,
    };
};

class PxVisualDebuggerConnectionManager;

class PxVisualDebuggerConnection
{
public:
    // True while the stream is open and the peer has not closed it.
    bool isConnected() const;
    void disconnect();
    // Disconnects and frees the connection.
    void release();
    uint32_t getConnectionType() const { return m_Flags; }

private:
    friend class PxVisualDebuggerConnectionManager;
    PxVisualDebuggerConnectionManager* m_Manager = nullptr;
    int m_Socket = -1;
    uint32_t m_Flags = 0;
};

class PxVisualDebuggerConnectionManager
{
public:
    // Null when nothing accepts a connection at host:port within the timeout.
    PxVisualDebuggerConnection* connect(const char* host, int32_t port, uint32_t timeoutMilliseconds, uint32_t connectionFlags);
    bool isConnected() const { return m_Connection && m_Connection->isConnected(); }
    PxVisualDebuggerConnection* getConnection() const { return m_Connection; }
    void Forget(PxVisualDebuggerConnection* connection)
    {
        if (m_Connection == connection)
            m_Connection = nullptr;
    }

private:
    PxVisualDebuggerConnection* m_Connection = nullptr;
};

class PxVisualDebugger
{
public:
    explicit PxVisualDebugger(PxVisualDebuggerConnectionManager& manager) : m_Manager(manager) {}
    PxVisualDebuggerConnection* getPvdConnection() const { return m_Manager.getConnection(); }
    void setVisualDebuggerFlag(uint32_t flag, bool value) { m_Flags = value ? (m_Flags | flag) : (m_Flags & ~flag); }
    uint32_t getVisualDebuggerFlags() const { return m_Flags; }
    void updateCamera(const char* name, const PxVec3& origin, const PxVec3& up, const PxVec3& target);
    // The last camera update, for inspection.
    const char* getLastCameraName() const { return m_CameraName; }
    void getLastCamera(PxVec3& origin, PxVec3& up, PxVec3& target) const
    {
        origin = m_CameraOrigin;
        up = m_CameraUp;
        target = m_CameraTarget;
    }

private:
    PxVisualDebuggerConnectionManager& m_Manager;
    uint32_t m_Flags = 0;
    char m_CameraName[64] = {};
    PxVec3 m_CameraOrigin, m_CameraUp, m_CameraTarget;
};

class PxPhysics
{
public:
    void release();
    PxVisualDebuggerConnectionManager* getPvdConnectionManager() { return &m_DebuggerConnections; }
    PxVisualDebugger* getVisualDebugger() { return &m_Debugger; }
    const PxTolerancesScale& getTolerancesScale() const { return m_Scale; }
    PxScene* createScene(const PxSceneDesc& desc);
    PxRigidStatic* createRigidStatic(const PxTransform& pose);
    PxRigidDynamic* createRigidDynamic(const PxTransform& pose);
    // Null once 65535 materials exist.
    PxMaterial* createMaterial(float staticFriction, float dynamicFriction, float restitution);
    uint32_t getNbMaterials() const;
    uint32_t getMaterials(PxMaterial** out, uint32_t size, uint32_t start = 0) const;
    uint32_t getNbShapes() const;
    // Null for bytes that are not a cooked mesh of this kit.
    PxConvexMesh* createConvexMesh(PxInputStream& stream);
    PxTriangleMesh* createTriangleMesh(PxInputStream& stream);
    // Null for a grid smaller than 2 x 2 or samples that are missing or closer than one sample apart.
    PxHeightField* createHeightField(const PxHeightFieldDesc& desc);

    // Kit-internal bookkeeping.
    void ForgetMaterial(PxMaterial* material);
    void CountShape(int delta) { m_ShapeCount = static_cast<uint32_t>(static_cast<int64_t>(m_ShapeCount) + delta); }

private:
    friend PxPhysics* PxCreatePhysics(uint32_t, PxFoundation&, const PxTolerancesScale&, bool, void*);
    PxTolerancesScale m_Scale;
    PxMaterial** m_Materials = nullptr;
    uint32_t m_MaterialCount = 0;
    uint32_t m_MaterialCapacity = 0;
    uint32_t m_ShapeCount = 0;
    PxVisualDebuggerConnectionManager m_DebuggerConnections;
    PxVisualDebugger m_Debugger{m_DebuggerConnections};
};

PxPhysics* PxCreatePhysics(uint32_t version, PxFoundation& foundation, const PxTolerancesScale& scale, bool trackOutstandingAllocations = false,
    void* profileZoneManager = nullptr);
// Height fields take part in queries only; no other optional feature exists.
bool PxRegisterHeightFields(PxPhysics& physics);
bool PxInitExtensions(PxPhysics& physics);
void PxCloseExtensions();
PxSceneDesc PxGetDefaultSceneDesc(const PxTolerancesScale& scale);
uint32_t PxDefaultSimulationFilterShader(PxFilterObjectAttributes, PxFilterData, PxFilterObjectAttributes, PxFilterData, uint32_t& pairFlags,
    const void*, uint32_t);

struct PxGeometryQuery
{
    static PxBounds3 getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, float inflation = 1.01f);
    // Sweeps geometry0 (a sphere; other kinds are invalid parameters) over maxDistance along unitDir against
    // geometry1. A sphere that starts overlapping hits at distance 0; with eMTD the distance is minus the
    // depth and the normal points from the sphere into geometry1, so moving back along it by the distance
    // separates them. Otherwise the normal faces the sphere. Safe beside other readers on any thread.
    static bool sweep(const PxVec3& unitDir, float maxDistance, const PxGeometry& geometry0, const PxTransform& pose0, const PxGeometry& geometry1,
        const PxTransform& pose1, PxSweepHit& hit, uint32_t hitFlags = PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE,
        float inflation = 0.0f);
};

class PxSphereGeometry : public PxGeometry
{
public:
    explicit PxSphereGeometry(float r = 0.0f) : PxGeometry(PxGeometryType::eSPHERE), radius(r) {}
    float radius;
};

// Cooking: bytes in this kit's own cooked format (magic "OCMH", version, kind, counts, then data).
struct PxCookingParams
{
    explicit PxCookingParams(const PxTolerancesScale& scale) : scale(scale) {}
    int32_t targetPlatform = 0;
    float skinWidth = 0.025f;
    float areaTestEpsilon = 0.06f;
    bool suppressTriangleMeshRemapTable = false;
    bool buildTriangleAdjacencies = false;
    PxTolerancesScale scale;
    uint32_t meshPreprocessParams = 0;
    float meshWeldTolerance = 0.0f;
    uint32_t meshCookingHint = 0;
    float meshSizePerformanceTradeOff = 0.55f;
};

struct PxConvexMeshDesc
{
    PxBoundedData points;
    uint32_t flags = 0;
    uint16_t vertexLimit = 256;
};

struct PxTriangleMeshDesc
{
    PxBoundedData points;
    PxBoundedData triangles;
    uint32_t flags = 0;
};

class PxCooking
{
public:
    void release();
    void setParams(const PxCookingParams& params) { m_Params = params; }
    const PxCookingParams& getParams() const { return m_Params; }
    bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream) const;
    bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) const;

    explicit PxCooking(const PxCookingParams& params) : m_Params(params) {}

private:
    PxCookingParams m_Params;
};

PxCooking* PxCreateCooking(uint32_t version, PxFoundation& foundation, const PxCookingParams& params);

// Cooked-mesh bytes: read and checked (magic, version, counts, indices) into a mesh record. Exposed for
// the fuzz target; false with no record for bad bytes.
bool KitReadCookedMesh(const uint8_t* bytes, size_t size, bool convex);

// Character controllers: the manager exists for its scene; no controller kinds are offered.
class PxControllerManager
{
public:
    void release();
    PxScene* getScene() const { return m_Scene; }

private:
    friend PxControllerManager* PxCreateControllerManager(PxScene&, bool);
    PxScene* m_Scene = nullptr;
};
PxControllerManager* PxCreateControllerManager(PxScene& scene, bool lockingEnabled = false);

// A character controller as its callbacks see it; this kit offers no controller kinds, so only the
// engine's callbacks (and tests) meet one.
class PxController
{
public:
    virtual ~PxController() = default;
    virtual void* getUserData() const = 0;
    virtual PxRigidDynamic* getActor() const = 0;
};

class PxControllerFilterCallback
{
public:
    virtual ~PxControllerFilterCallback() = default;
    virtual bool filter(const PxController& a, const PxController& b) = 0;
};

struct PxExtendedVec3
{
    double x = 0.0, y = 0.0, z = 0.0;
};

struct PxControllerHit
{
    PxController* controller = nullptr;
    PxExtendedVec3 worldPos;
    PxVec3 worldNormal;
    PxVec3 dir;
    float length = 0.0f;
};

struct PxControllerShapeHit : PxControllerHit
{
    PxShape* shape = nullptr;
    PxRigidActor* actor = nullptr;
    uint32_t triangleIndex = 0;
};

struct PxControllersHit : PxControllerHit
{
    PxController* other = nullptr;
};

struct PxControllerObstacleHit : PxControllerHit
{
    const void* userData = nullptr;
};

class PxUserControllerHitReport
{
public:
    virtual void onShapeHit(const PxControllerShapeHit& hit) = 0;
    virtual void onControllerHit(const PxControllersHit& hit) = 0;
    virtual void onObstacleHit(const PxControllerObstacleHit& hit) = 0;
    virtual ~PxUserControllerHitReport() = default;
};
