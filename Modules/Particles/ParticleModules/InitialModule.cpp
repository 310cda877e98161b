#include "Modules/Particles/ParticleModules/InitialModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kInitialModuleBindingRows[] = {
    PARTICLE_BIND_SETTINGS("looping", kParticleBindingBool, looping),
};
PARTICLE_DEFINE_MODULE_BINDINGS(InitialModule, kInitialModuleBindingRows)

void InstallInitialModule(ParticleModuleHooks&) {}
