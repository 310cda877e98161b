#include "Modules/Particles/ParticleModules/SubModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

void InstallSubModule(ParticleModuleHooks&) {}
