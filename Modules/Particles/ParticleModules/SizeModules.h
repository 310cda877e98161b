/*
 * Holds the curves of the two size stages; y and z affect sizes only when separateAxes is set and
 * sizes are 3D.
 */
#pragma once
// Size over lifetime and size by speed.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class SizeModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(SizeModule)
    MinMaxCurve x, y, z;
    bool separateAxes = false;
};

class SizeBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(SizeBySpeedModule)
    MinMaxCurve x, y, z;
    ParticleSpeedRange range;
    bool separateAxes = false;
};
