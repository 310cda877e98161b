#include "Modules/Particles/ParticleModules/CollisionModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kCollisionModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(CollisionModule, collision),
};
PARTICLE_DEFINE_MODULE_BINDINGS(CollisionModule, kCollisionModuleBindingRows)

void InstallCollisionModule(ParticleModuleHooks&) {}
