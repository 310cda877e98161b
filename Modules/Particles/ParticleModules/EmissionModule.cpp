#include "Modules/Particles/ParticleModules/EmissionModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kEmissionModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(EmissionModule, emission),
};
PARTICLE_DEFINE_MODULE_BINDINGS(EmissionModule, kEmissionModuleBindingRows)

void InstallEmissionModule(ParticleModuleHooks&) {}
