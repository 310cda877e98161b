#pragma once
// The live particles of one system as a structure of arrays. Every per-particle array has the particle
// count as its size; capacities are multiples of 32 and the slots up to the next multiple of 4 past the
// count may hold copies of the last particle, so four-wide loops need no tail handling. Optional
// attributes exist only while something asks for them.
//
// Threads: written by the system's update job (the main thread syncs that job first), read by geometry
// jobs after it completed. Only the reference count is touched without that ordering.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

typedef dynamic_array<float> ParticleFloatArray;

// Growable bit set; bits past the old size are clear when it grows.
class ParticleBitSet
{
public:
    ParticleBitSet() : m_Words(kMemDefault) {}
    size_t size() const { return m_BitCount; }
    bool Test(size_t i) const { return (m_Words[i >> 5] >> (i & 31)) & 1u; }
    void Set(size_t i, bool on)
    {
        uint32_t mask = 1u << (i & 31);
        m_Words[i >> 5] = on ? (m_Words[i >> 5] | mask) : (m_Words[i >> 5] & ~mask);
    }
    // False when memory ran short; the set keeps its old size then.
    bool Resize(size_t bits);
    void ClearAll();
    void Free();

private:
    dynamic_array<uint32_t> m_Words;
    size_t m_BitCount = 0;
};

// A collision of the last update, as the collision module records it.
struct ParticleCollisionEvent
{
    float intersection[3];
    float normal[3];
    float velocity[3];
    int32_t colliderInstanceID;
    // The hit collider's rigid body, the collider itself without one: the messages go to it.
    int32_t bodyInstanceID;
};

// A trigger event list entry: the particle's index in the storage.
typedef dynamic_array<uint32_t> ParticleTriggerList;

struct ParticleTrailPoint
{
    float x, y, z, w;
};

// One particle handed out whole (lights module, trail job).
struct ParticleRecord
{
    float position[3];
    float velocity[3];
    float animatedVelocity[3];
    float birthEmitterVelocity[3];
    float rotationAxis[3];
    float rotation[3];
    float angularVelocity[3];
    float size[3];
    uint32_t color;
    uint32_t randomSeed;
    float remainingLifetime;
    float startLifetime;
    float subEmitterAccumulator[2];
};
static_assert(sizeof(ParticleRecord) == 30 * 4, "a particle record is 30 32-bit fields");

class ParticleStorage
{
public:
    ParticleStorage();
    ~ParticleStorage();
    ParticleStorage(const ParticleStorage&) = delete;
    ParticleStorage& operator=(const ParticleStorage&) = delete;

    size_t GetParticleCount() const { return positionX.size(); }
    // The capacity every existing per-particle array has at least.
    size_t GetCapacity() const;

    // False when memory ran short: callers then emit only up to GetCapacity().
    bool Reserve(size_t capacity);
    // Never writes attribute values of new particles; emission does. False when memory ran short (the
    // count is then unchanged).
    bool Resize(size_t count);
    void CopyParticle(size_t to, size_t from);
    // Swap-with-last removal.
    void RemoveParticle(size_t index);

    void EnsureRotationAxis();
    void EnsureAngularVelocity();
    void Ensure3DRotation();
    void Ensure3DSize();
    void EnsureCurrentSize();
    void EnsureBirthEmitterVelocity();
    void ReleaseBirthEmitterVelocity();
    void EnsureNoiseSum();
    void EnsureNoiseValue();
    void EnsureLightBits();
    void EnsureTrails();
    void EnsureCustomData(int stream);
    void EnsureSubEmitterAccumulators(int count);
    void EnsureRotationAxisForRenderer() { if (!hasRotationAxis) EnsureRotationAxis(); }
    void SetTriggerBits(bool on);
    void SetRecordCollisionEvents(bool on);

    // Trail ring of rows x columns points; columns 0 keeps max(current, 4). The ring is capped at
    // kMaxTrailPoints points (one warning, fewer columns).
    void ResizeTrails(size_t rows, size_t columns = 0);
    // Every ring empty: head at the last column, tail 0, no points.
    void ClearAllTrails();
    static constexpr size_t kMaxTrailPoints = size_t(1) << 22;
    // The most particles one system holds, whatever its record asks: a record may claim a billion, and each
    // particle costs some hundred bytes over its arrays.
    static constexpr size_t kMaxParticles = size_t(1) << 20;
    // Sum over particles with points of count * 2 + 4.
    void UpdateTrailVertexTotal();

    void ExportParticles(ParticleRecord* records, size_t count, size_t first) const;
    void ClearEvents();
    void AddCollisionEvent(const float intersection[3], const float normal[3], const float velocity[3], int32_t colliderInstanceID,
        int32_t bodyInstanceID);
    // By body, ascending.
    void SortCollisionEvents();
    // Copies the last particle into the slots up to the next multiple of 4 (capacity permitting).
    void FillTail();

    void AddReference() { referenceCount.fetch_add(1, std::memory_order_relaxed); }
    // True for the holder that dropped the last reference: it destroys the module set and the storage.
    bool ReleaseReference() { return referenceCount.fetch_sub(1, std::memory_order_seq_cst) == 1; }

    // Position in the trail ring of point j (0 = oldest) of row `row`.
    size_t TrailIndex(size_t row, size_t j) const { return row * trailColumns + (trailStart[row] + j) % trailColumns; }

    ParticleFloatArray positionX, positionY, positionZ;
    ParticleFloatArray velocityX, velocityY, velocityZ;
    ParticleFloatArray animatedVelocityX, animatedVelocityY, animatedVelocityZ;
    ParticleFloatArray birthEmitterVelocityX, birthEmitterVelocityY, birthEmitterVelocityZ;
    ParticleFloatArray rotationAxisX, rotationAxisY, rotationAxisZ;
    ParticleFloatArray rotationX, rotationY, rotationZ;
    ParticleFloatArray angularVelocityX, angularVelocityY, angularVelocityZ;
    ParticleFloatArray sizeX, sizeY, sizeZ;
    ParticleFloatArray currentSizeX, currentSizeY, currentSizeZ;
    dynamic_array<uint32_t> color; // RGBA8, r in the low byte
    dynamic_array<uint32_t> randomSeed;
    ParticleFloatArray ageNormalised; // percent of the lifetime; dead above 100
    ParticleFloatArray inverseStartLifetime;
    ParticleFloatArray noiseSumX, noiseSumY, noiseSumZ;
    ParticleFloatArray noiseValueX, noiseValueY, noiseValueZ;
    ParticleFloatArray subEmitterAccumulator[2];
    ParticleBitSet lightBits;
    dynamic_array<ParticleCollisionEvent> collisionEvents;
    ParticleTriggerList triggerLists[4];
    ParticleBitSet insideTriggerBits;
    dynamic_array<ParticleTrailPoint, 4> trailPoints;
    dynamic_array<uint64_t> trailHead, trailStart, trailCount;
    uint64_t trailRows = 0;
    uint64_t trailColumns = 0;
    uint64_t trailVertexTotal = 0;
    ParticleFloatArray customData[2][4];

    bool hasRotationAxis = false;
    bool hasAngularVelocity = false;
    bool hasCurrentSize = false;
    bool has3DRotation = false;
    bool has3DSize = false;
    bool hasBirthEmitterVelocity = false;
    bool hasNoiseSum = false;
    bool hasNoiseValue = false;
    bool hasLightBits = false;
    bool hasTrails = false;
    bool hasCustomData[2] = {false, false};
    bool recordCollisionEvents = false;
    bool hasTriggerBits = false;
    int32_t subEmitterAccumulatorCount = 0;
    std::atomic<int32_t> referenceCount{1};
    // The label this record and its system's module set were allocated under (the component's).
    MemoryLabel blockLabel = kMemParticles;

    // Calls f(array) for every per-particle 4-byte array that exists now, in field order; the custom data
    // streams, which grow by their own rule, are not among them.
    template<class F>
    void ForEachParticleArray(F&& f);

private:
    bool m_TrailCapWarned = false;
};

template<class F>
void ParticleStorage::ForEachParticleArray(F&& f)
{
    f(positionX); f(positionY); f(positionZ);
    f(velocityX); f(velocityY); f(velocityZ);
    f(animatedVelocityX); f(animatedVelocityY); f(animatedVelocityZ);
    if (hasBirthEmitterVelocity) { f(birthEmitterVelocityX); f(birthEmitterVelocityY); f(birthEmitterVelocityZ); }
    if (hasRotationAxis) { f(rotationAxisX); f(rotationAxisY); f(rotationAxisZ); }
    if (has3DRotation) { f(rotationX); f(rotationY); }
    f(rotationZ);
    if (hasAngularVelocity && has3DRotation) { f(angularVelocityX); f(angularVelocityY); }
    if (hasAngularVelocity) f(angularVelocityZ);
    f(sizeX);
    if (has3DSize) { f(sizeY); f(sizeZ); }
    if (hasCurrentSize) f(currentSizeX);
    if (hasCurrentSize && has3DSize) { f(currentSizeY); f(currentSizeZ); }
    f(color); f(randomSeed); f(ageNormalised); f(inverseStartLifetime);
    if (hasNoiseSum) { f(noiseSumX); f(noiseSumY); f(noiseSumZ); }
    if (hasNoiseValue) { f(noiseValueX); f(noiseValueY); f(noiseValueZ); }
    for (int i = 0; i < subEmitterAccumulatorCount; ++i)
        f(subEmitterAccumulator[i]);
}
