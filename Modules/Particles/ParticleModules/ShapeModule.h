#pragma once
// The shape module: where new particles are born and which way they start.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class ShapeModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ShapeModule)
    ShapeModule();
    MinMaxCurve radiusSpeed, arcSpeed;
    dynamic_array<float> meshPositions, meshNormals, meshTriangleAreas;
    // Read by the geometry jobs: mesh particles aligned to their direction turn the other way.
    bool alignToDirection = false;
};
