#include "Modules/Particles/ParticleModules/SizeModules.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kSizeModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(SizeModule, size),
};
PARTICLE_DEFINE_MODULE_BINDINGS(SizeModule, kSizeModuleBindingRows)

static const ParticleBindingRow kSizeBySpeedModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(SizeBySpeedModule, sizeBySpeed),
};
PARTICLE_DEFINE_MODULE_BINDINGS(SizeBySpeedModule, kSizeBySpeedModuleBindingRows)

void InstallSizeModules(ParticleModuleHooks&) {}
