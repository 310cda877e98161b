#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"

#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ShapeModule.h"

bool ShapeTypeIsMesh(int32_t shapeType) { return shapeType == 6 || shapeType == 13 || shapeType == 14; }

void ShapeMeshPlace(ParticleUpdateJobData&, ParticleStorage&, size_t, const Matrix4x4f&, uint32_t) {}

void InstallShapeMeshEmission(ParticleModuleHooks&) {}
