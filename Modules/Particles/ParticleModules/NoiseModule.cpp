#include "Modules/Particles/ParticleModules/NoiseModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kNoiseModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(NoiseModule, noise),
};
PARTICLE_DEFINE_MODULE_BINDINGS(NoiseModule, kNoiseModuleBindingRows)

void InstallNoiseModule(ParticleModuleHooks&) {}
