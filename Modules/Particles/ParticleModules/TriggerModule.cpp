#include "Modules/Particles/ParticleModules/TriggerModule.h"

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"

static const ParticleBindingRow kTriggerModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(TriggerModule, trigger),
};
PARTICLE_DEFINE_MODULE_BINDINGS(TriggerModule, kTriggerModuleBindingRows)

void InstallTriggerModule(ParticleModuleHooks&) {}
