#pragma once
// The stored form of a ParticleSystem (version 5): the component base, the main settings, then the 22
// modules in module-list order, each one field named after its class, each followed by its check. The
// playback state is never stored. Include where the transfer is instantiated (the class registration, the
// content builder, tests).
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Objects/Core/PPtr.h"

template<class TransferFunction>
void ParticleSystemMainSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(duration, "lengthInSec");
    transfer.Transfer(simulationSpeed, "simulationSpeed");
    transfer.Transfer(stopAction, "stopAction");
    transfer.Transfer(looping, "looping");
    transfer.Transfer(prewarm, "prewarm");
    transfer.Transfer(playOnAwake, "playOnAwake");
    transfer.Transfer(useUnscaledTime, "useUnscaledTime");
    transfer.Transfer(autoRandomSeed, "autoRandomSeed");
    transfer.Transfer(useRigidbodyForVelocity, "useRigidbodyForVelocity");
    transfer.Align();

    bool oldLayout = false;     // version 1: a float start delay, no scaling mode
    bool boolSpace = false;     // up to version 4: "moveWithTransform" was a bool
    bool seedPicksAuto = false; // up to version 3: a zero seed meant an automatic one
    if constexpr (TransferFunction::IsConvertingRead())
    {
        oldLayout = transfer.IsVersionSmallerOrEqual(1);
        boolSpace = transfer.IsVersionSmallerOrEqual(4);
        seedPicksAuto = transfer.IsVersionSmallerOrEqual(3);
    }

    if (oldLayout)
    {
        float delay = 0.0f;
        transfer.Transfer(delay, "startDelay");
        ResetMinMaxCurve(startDelay, kMinMaxCurveScalar, transfer.DidReadLastProperty() ? delay : 0.0f);
    }
    else
        transfer.Transfer(startDelay, "startDelay");
    transfer.Align();

    if (boolSpace)
    {
        bool moveWithTransform = false;
        transfer.Transfer(moveWithTransform, "moveWithTransform");
        simulationSpace = transfer.DidReadLastProperty() && moveWithTransform ? kParticleSimulationLocal : kParticleSimulationWorld;
    }
    else
        transfer.Transfer(simulationSpace, "moveWithTransform");
    transfer.Align();

    transfer.Transfer(customSimulationSpace, "moveWithCustomTransform");
    if (oldLayout)
        scalingMode = kParticleScalingShape;
    else
        transfer.Transfer(scalingMode, "scalingMode");

    int32_t seed = static_cast<int32_t>(randomSeed);
    transfer.Transfer(seed, "randomSeed");
    if (seedPicksAuto)
    {
        if (!transfer.DidReadLastProperty())
            seed = 0;
        autoRandomSeed = seed == 0;
    }
    randomSeed = static_cast<uint32_t>(seed);
}

template<class TransferFunction>
void ParticleSystem::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    const int32_t scalingBefore = m_Settings->scalingMode;

    m_Settings->Transfer(transfer);
    m_Settings->CheckConsistency();
    m_State->Transfer(transfer);

    ParticleSystemMainSettings& settings = *m_Settings;
    m_Modules->ForEachInListOrder([&](auto& module, auto validates) {
        using Module = std::remove_reference_t<decltype(module)>;
        transfer.Transfer(module, Module::GetModuleName());
        if constexpr (decltype(validates)::value)
            ParticleModuleOps::checkConsistency(Module::kModuleId, module, settings);
    });

    if constexpr (TransferFunction::IsReading())
    {
        if constexpr (TransferFunction::IsConvertingRead())
        {
            // The first layout kept the inherited velocity in the initial module.
            if (transfer.IsVersionSmallerOrEqual(1) && m_Modules->initial.legacyInheritVelocity > 0.0f)
            {
                m_Modules->inheritVelocity.enabled = true;
                ResetMinMaxCurve(m_Modules->inheritVelocity.curve, kMinMaxCurveScalar, m_Modules->initial.legacyInheritVelocity);
            }
        }
        AfterRead(scalingBefore);
    }
}
