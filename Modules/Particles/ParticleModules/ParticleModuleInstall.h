#pragma once
// The modules' entries of the operations table. Each module source fills its own rows in its Install
// function; InstallParticleModules gathers them all and makes them the hooks every system runs on.
#include "Modules/Particles/ParticleModuleHooks.h"

// Called once when the particle system class starts up.
void InstallParticleModules();
// Every module's entries, as InstallParticleModules sets them.
ParticleModuleHooks MakeParticleModuleHooks();

// The plain settings are one entry shared by all modules: each module registers a reader for its own
// settings from its Install function; a setting without one reads its default.
typedef float (*ParticleSettingReader)(const ParticleSystemModuleSet& modules);
void RegisterParticleSettingReader(ParticleModuleSetting which, ParticleSettingReader reader);

void InstallInitialModule(ParticleModuleHooks& hooks);
void InstallShapeModule(ParticleModuleHooks& hooks);
void InstallShapeMeshEmission(ParticleModuleHooks& hooks);
void InstallEmissionModule(ParticleModuleHooks& hooks);
void InstallVelocityModules(ParticleModuleHooks& hooks);
void InstallColorModules(ParticleModuleHooks& hooks);
void InstallSizeModules(ParticleModuleHooks& hooks);
void InstallRotationModules(ParticleModuleHooks& hooks);
void InstallInheritVelocityModules(ParticleModuleHooks& hooks);
void InstallNoiseModule(ParticleModuleHooks& hooks);
void InstallUVModule(ParticleModuleHooks& hooks);
void InstallCollisionModule(ParticleModuleHooks& hooks);
void InstallTriggerModule(ParticleModuleHooks& hooks);
void InstallSubModule(ParticleModuleHooks& hooks);
void InstallTrailModule(ParticleModuleHooks& hooks);
void InstallCustomDataModule(ParticleModuleHooks& hooks);
void InstallLightsModule(ParticleModuleHooks& hooks);
// The job preparation and release the periphery modules share (wind zones, collision and trigger objects).
void InstallParticleModuleJobData(ParticleModuleHooks& hooks);
