#pragma once
// The records the raycast service trades with other subsystems: rays and their hits, and the particle
// systems' batch queries (particles in packets of four, laid out component-wise).
#include <cstdint>

#include "Runtime/Foundation/Math/Vector3.h"

class Collider;
class Rigidbody;

struct PhysicsRay
{
    Vector3f origin;
    Vector3f direction;
};

struct RaycastHit
{
    Vector3f point;
    Vector3f normal;
    int32_t faceIndex;
    float distance;
    float u, v;
    Collider* collider;
};
static_assert(sizeof(RaycastHit) == 48, "a raycast hit is 48 bytes, as the managed value");

struct ParticleCollisionPacket
{
    int32_t particleIndex[4];
    float previousX[4], previousY[4], previousZ[4];
    float currentX[4], currentY[4], currentZ[4];
    float radius[4];
};

// Result per lane: 1 when the particle's path touches one of the colliders.
struct ParticleIntersectPacket : ParticleCollisionPacket
{
    int32_t result[4];
};

struct ParticleCollideSettings
{
    int32_t layerMask;
    int32_t maximumShapes; // 0 or less: no query
    float colliderForce;   // 0 or less: no forces
    uint8_t includeDynamic;
    uint8_t multiplyBySize;
    uint8_t multiplyBySpeed;
    uint8_t multiplyByCollisionAngle;
};

// The time each lane of every packet moved over: the step for the whole batch, or a new group's own shares.
struct ParticleCollisionContext
{
    float deltaTime[4];
};

struct ParticleCollisionHit
{
    int32_t particleIndex;
    Vector3f origin;
    Vector3f direction; // unit, or zero for a path shorter than 1e-6
    Vector3f normal;
    Vector3f position;
    int32_t colliderInstanceID;
    int32_t bodyInstanceID; // the attached body's, else the collider's
};

struct ParticleCollisionForce
{
    Vector3f force;
    Vector3f position;
    Rigidbody* body;
};
