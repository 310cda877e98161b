#include "Modules/Particles/ParticleModules/RotationModules.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kRotationModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(RotationModule, rotation),
};
PARTICLE_DEFINE_MODULE_BINDINGS(RotationModule, kRotationModuleBindingRows)

static const ParticleBindingRow kRotationBySpeedModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(RotationBySpeedModule, rotationBySpeed),
};
PARTICLE_DEFINE_MODULE_BINDINGS(RotationBySpeedModule, kRotationBySpeedModuleBindingRows)

void InstallRotationModules(ParticleModuleHooks&) {}
