#include "Modules/Particles/ParticleModules/LightsModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kLightsModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(LightsModule, lights),
};
PARTICLE_DEFINE_MODULE_BINDINGS(LightsModule, kLightsModuleBindingRows)

void InstallLightsModule(ParticleModuleHooks&) {}
