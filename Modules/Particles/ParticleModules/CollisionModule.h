#pragma once
// The collision module: particles meet up to six planes or the physics world, bounce, lose speed and life,
// set off collision sub-emitters, push rigid bodies and record events for the collision messages.
#include <cstddef>
#include <cstdint>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Runtime/Objects/Core/PPtr.h"

class Transform;
class ParticleStorage;
class ParticleSystem;
struct ParticleUpdateJobData;
struct CollisionCache;

// A layer mask in its stored form.
struct ParticleLayerMask
{
    ORVIX_DECLARE_SERIALIZE(BitField)
    uint32_t m_Bits = 0xFFFFFFFFu;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Bits, "m_Bits");
    }
};

class CollisionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(CollisionModule)
    CollisionModule();
    ~CollisionModule() override;
    // A copy starts without a cache of its own.
    CollisionModule(const CollisionModule& other);
    CollisionModule& operator=(const CollisionModule& other);

    static constexpr int kMaxPlanes = 6;
    // The world cache: made on the first preparation in world mode at quality 1 or 2, kept from then on.
    CollisionCache* cache = nullptr;
    int32_t type = 0;          // 0 planes, 1 world
    int32_t collisionMode = 0; // 0 three-dimensional physics, 1 two-dimensional
    float colliderForce = 0.0f;
    bool multiplyColliderForceByCollisionAngle = true;
    bool multiplyColliderForceByParticleSpeed = false;
    bool multiplyColliderForceByParticleSize = false;
    MinMaxCurve m_Dampen, m_Bounce, m_EnergyLossOnCollision;
    float minKillSpeed = 0.0f;
    float maxKillSpeed = 10000.0f;
    float radiusScale = 1.0f;
    bool collidesWithDynamic = true;
    bool interiorCollisions = false;
    int32_t maxCollisionShapes = 256;
    ParticleLayerMask collidesWith;
    int32_t quality = 0; // 0 high, 1 medium, 2 low
    float voxelSize = 0.5f;
    bool collisionMessages = false;
    PPtr<Transform> planes[kMaxPlanes];
    // The response's draws; reseeded with the system's seed at its awake and restart.
    ParticleRandom4 random;
};

void CollisionModuleResetToDefaults(CollisionModule& collision);
void CollisionModuleCheckConsistency(CollisionModule& collision);
// Main thread: the cache on first need and the planes resolved into the job's data, in world space.
void CollisionModulePreparePlanes(CollisionModule& collision, ParticleUpdateJobData& job);
// In the job: the planes moved to simulation space.
void CollisionModuleTransformPlanes(ParticleUpdateJobData& job);
// The step's collisions of particles [first, count).
void CollisionModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, float dt);
// The collisions of particles [first, end): with laneDt (a group of new particles) lane k has moved for
// laneDt[k] of the step, otherwise every particle for dt.
void CollisionModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, size_t end, const float* laneDt, float dt);
// Main thread: the queued rigid-body pushes handed to physics.
void CollisionModuleApplyForces(ParticleSystem& system);
