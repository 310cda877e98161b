#include "Modules/Particles/ParticleModules/UVModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kUVModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(UVModule, uv),
};
PARTICLE_DEFINE_MODULE_BINDINGS(UVModule, kUVModuleBindingRows)

void InstallUVModule(ParticleModuleHooks&) {}
