#include "Modules/Particles/ParticleModules/TrailModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kTrailModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(TrailModule, trail),
};
PARTICLE_DEFINE_MODULE_BINDINGS(TrailModule, kTrailModuleBindingRows)

void InstallTrailModule(ParticleModuleHooks&) {}
