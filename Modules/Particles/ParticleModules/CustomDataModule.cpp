#include "Modules/Particles/ParticleModules/CustomDataModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kCustomDataModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(CustomDataModule, customData),
};
PARTICLE_DEFINE_MODULE_BINDINGS(CustomDataModule, kCustomDataModuleBindingRows)

void InstallCustomDataModule(ParticleModuleHooks&) {}
