#include "Modules/Particles/ParticleModules/VelocityModules.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kVelocityModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(VelocityModule, velocity),
};
PARTICLE_DEFINE_MODULE_BINDINGS(VelocityModule, kVelocityModuleBindingRows)

static const ParticleBindingRow kForceModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ForceModule, force),
};
PARTICLE_DEFINE_MODULE_BINDINGS(ForceModule, kForceModuleBindingRows)

static const ParticleBindingRow kClampVelocityModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ClampVelocityModule, clampVelocity),
};
PARTICLE_DEFINE_MODULE_BINDINGS(ClampVelocityModule, kClampVelocityModuleBindingRows)

void InstallVelocityModules(ParticleModuleHooks&) {}
