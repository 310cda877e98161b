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
    // The chance that a particle's start rotation turns the other way.
    float randomizeRotationDirection = 0.0f;
    int32_t maxNumParticles = 1000;
    bool size3D = false;
    bool rotation3D = false;
    // The start values drawn from; reseeded with the system's seed at its awake and whenever its random
    // sequence restarts.
    ParticleRandom4 random;
    // The inherit-velocity value that stored version 1 kept here (moved to its own module on read).
    float legacyInheritVelocity = 0.0f;
    // What a parent particle hands down while a sub-emitter emits into this system; back to these values
    // afterwards.
    uint32_t inheritedColor = 0xFFFFFFFFu;
    float inheritedSize[3] = {1.0f, 1.0f, 1.0f};
    float inheritedRotation[3] = {0.0f, 0.0f, 0.0f};
    float inheritedRotationAxis[3] = {0.0f, 0.0f, 0.0f};
    float lifetimeMultiplier = 1.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The main module always runs, and is stored so.
        enabled = true;
        TransferParticleModule(*this, kModuleId, transfer);
        if constexpr (TransferFunction::IsConvertingRead())
        {
            if (transfer.IsVersionSmallerOrEqual(1))
            {
                float inheritVelocity = 0.0f;
                transfer.Transfer(inheritVelocity, "inheritVelocity");
                if (transfer.DidReadLastProperty())
                    legacyInheritVelocity = inheritVelocity;
            }
        }
    }
};
