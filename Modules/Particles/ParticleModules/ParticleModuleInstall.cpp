#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"

ParticleModuleHooks MakeParticleModuleHooks()
{
    ParticleModuleHooks hooks = {};
    InstallInitialModule(hooks);
    InstallShapeModule(hooks);
    InstallEmissionModule(hooks);
    InstallVelocityModules(hooks);
    InstallColorModules(hooks);
    InstallSizeModules(hooks);
    InstallRotationModules(hooks);
    InstallInheritVelocityModules(hooks);
    InstallNoiseModule(hooks);
    InstallUVModule(hooks);
    InstallCollisionModule(hooks);
    InstallTriggerModule(hooks);
    InstallSubModule(hooks);
    InstallTrailModule(hooks);
    InstallCustomDataModule(hooks);
    InstallLightsModule(hooks);
    return hooks;
}

void InstallParticleModules()
{
    const ParticleModuleHooks hooks = MakeParticleModuleHooks();
    SetParticleModuleBaseHooks(hooks);
}
