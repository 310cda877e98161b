#include "Modules/Particles/ParticleModules/InheritVelocityModules.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kInheritVelocityModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(InheritVelocityModule, inheritVelocity),
};
PARTICLE_DEFINE_MODULE_BINDINGS(InheritVelocityModule, kInheritVelocityModuleBindingRows)

static const ParticleBindingRow kExternalForcesModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ExternalForcesModule, externalForces),
};
PARTICLE_DEFINE_MODULE_BINDINGS(ExternalForcesModule, kExternalForcesModuleBindingRows)

void InstallInheritVelocityModules(ParticleModuleHooks&) {}
