#include "Modules/Particles/ParticleModules/ColorModules.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kColorModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ColorModule, color),
};
PARTICLE_DEFINE_MODULE_BINDINGS(ColorModule, kColorModuleBindingRows)

static const ParticleBindingRow kColorBySpeedModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ColorBySpeedModule, colorBySpeed),
};
PARTICLE_DEFINE_MODULE_BINDINGS(ColorBySpeedModule, kColorBySpeedModuleBindingRows)

void InstallColorModules(ParticleModuleHooks&) {}
