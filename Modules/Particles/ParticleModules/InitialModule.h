#pragma once
// The main module: the start values of new particles, their gravity and the system-level settings it
// animates.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class InitialModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_IDENTITY(InitialModule)
    InitialModule();
    MinMaxCurve startLifetime, startSpeed;
    MinMaxGradient startColor;
    MinMaxCurve startSizeX, startSizeY, startSizeZ;
    MinMaxCurve startRotationX, startRotationY, startRotationZ;
    MinMaxCurve gravityModifier;
    ParticleRandom4 random;
    // The inherit-velocity value that stored version 1 kept here (moved to its own module on read).
    float legacyInheritVelocity = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferParticleModule(*this, kModuleId, transfer);
        if constexpr (TransferFunction::IsConvertingRead())
        {
            float inheritVelocity = 0.0f;
            transfer.Transfer(inheritVelocity, "inheritVelocity");
            if (transfer.DidReadLastProperty())
                legacyInheritVelocity = inheritVelocity;
        }
    }
};
