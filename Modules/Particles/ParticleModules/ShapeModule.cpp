#include "Modules/Particles/ParticleModules/ShapeModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kShapeModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ShapeModule, shape),
};
PARTICLE_DEFINE_MODULE_BINDINGS(ShapeModule, kShapeModuleBindingRows)

void InstallShapeModule(ParticleModuleHooks&) {}
