#pragma once
// Draw order of particles: the geometry job sorts (index, key) records and the vertex writers visit the
// particles in record order; the particles themselves never move.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

struct ParticleSortRecord
{
    uint32_t index;
    float key; // compared by its bit pattern as an unsigned integer
};

enum ParticleSortMode : int32_t
{
    kParticleSortNone = 0,
    kParticleSortByDistance = 1,
    kParticleSortYoungestFirst = 2,
    kParticleSortOldestFirst = 3,
};

struct ParticleSortInput
{
    const float* positionX;
    const float* positionY;
    const float* positionZ;
    const float* ageNormalised;
    const float* inverseStartLifetime;
    uint32_t count;
};

// Fills records[0, count) and sorts them; the slots up to the next multiple of 4 repeat the last record.
// records holds count rounded up to 4.
void SortParticles(const Matrix4x4f& simulationToCamera, const ParticleSortInput& particles, int32_t mode, ParticleSortRecord* records);

// Introspective sorts over [first, end) with the given depth budget (the record count to start).
void SortRecordsDescending(ParticleSortRecord* first, ParticleSortRecord* end, int32_t budget);
void SortRecordsAscending(ParticleSortRecord* first, ParticleSortRecord* end, int32_t budget);

