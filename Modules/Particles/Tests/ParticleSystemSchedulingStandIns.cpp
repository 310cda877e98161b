// The update side's scheduling calls the renderer makes (sync, culling), for this test executable only
// until the update manager lands beside the geometry; remove when it does.
#include "Modules/Particles/ParticleSystem.h"

void ParticleSystem::SyncJob(bool) {}
void ParticleSystem::LeaveCulled() {}
void ParticleSystem::EnterCulled() {}
