#pragma once
// Velocity over lifetime, force over lifetime and limit velocity over lifetime.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class VelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(VelocityModule)
    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
};

class ForceModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ForceModule)
    ForceModule();
    MinMaxCurve x, y, z;
    // Per-step random factors while randomizePerFrame is set; reseeded with the system's seed at its awake
    // and restart.
    ParticleRandom4 random;
    bool inWorldSpace = false;
    bool randomizePerFrame = false;
};

class ClampVelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ClampVelocityModule)
    MinMaxCurve x, y, z, magnitude;
    bool inWorldSpace = false;
    bool separateAxis = false;
    bool multiplyDragByParticleSize = true;
    bool multiplyDragByParticleVelocity = true;
    // The share of the speed above the limit removed per 1/30 s; 0 turns the limit off.
    float dampen = 0.0f;
    MinMaxCurve drag;
};

struct Matrix3x3f;
struct ParticleUpdateJobData;
// Turns a vector of module values (world values when `inWorldSpace`) into the system's simulation space.
void ComputeModuleToSimulationMatrix(const ParticleUpdateJobData& job, bool inWorldSpace, Matrix3x3f& out);
