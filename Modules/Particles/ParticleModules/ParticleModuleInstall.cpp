/*
 * Collects the hook entries that the modules' Install functions fill into one table and hands it
 * to the particle system. Plain settings take a second path: one shared hook looks up a reader per
 * setting in a file-wide array, which registration fills.
 */
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"

namespace
{
ParticleSettingReader s_SettingReaders[kParticleSettingCount] = {};

float ReadParticleSetting(const ParticleSystemModuleSet& modules, ParticleModuleSetting which)
{
    if (which < 0 || which >= kParticleSettingCount)
        return 0.0f;
    ParticleSettingReader reader = s_SettingReaders[which];
    // Looked up at each call, so a reader registered after the hooks were built is still found.
    return reader != nullptr ? reader(modules) : ParticleModuleSettingDefault(which);
}
} // namespace

void RegisterParticleSettingReader(ParticleModuleSetting which, ParticleSettingReader reader)
{
    // An index outside the array is ignored; registering again replaces the earlier reader.
    if (which >= 0 && which < kParticleSettingCount)
        s_SettingReaders[which] = reader;
}

ParticleModuleHooks MakeParticleModuleHooks()
{
    // Zeroed first, so an entry that no installer sets stays null.
    ParticleModuleHooks hooks = {};
    hooks.setting = &ReadParticleSetting;
    InstallInitialModule(hooks);
    InstallShapeModule(hooks);
    InstallShapeMeshEmission(hooks);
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
    InstallParticleModuleJobData(hooks);
    return hooks;
}

void InstallParticleModules()
{
    const ParticleModuleHooks hooks = MakeParticleModuleHooks();
    SetParticleModuleBaseHooks(hooks);
}
