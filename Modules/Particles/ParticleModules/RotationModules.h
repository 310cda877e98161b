/*
 * Two module types with the same curves and axis switch; the second adds the speed range for its
 * curves.
 */
#pragma once
// Rotation over lifetime and rotation by speed.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class RotationModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(RotationModule)
    MinMaxCurve x, y, z;
    // When false, only z is applied.
    bool separateAxes = false;
};

class RotationBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(RotationBySpeedModule)
    MinMaxCurve x, y, z;
    bool separateAxes = false;
    ParticleSpeedRange range;
};
