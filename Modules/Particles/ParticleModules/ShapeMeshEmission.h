#pragma once
// The shape module's mesh-based emission (mesh, mesh renderer and skinned mesh renderer shapes): the
// analytic shapes hand placement over to it for those shape types.
#include <cstddef>
#include <cstdint>

struct ParticleUpdateJobData;
class ParticleStorage;
struct Matrix4x4f;

// Whether `shapeType` is one of the mesh-based shapes.
bool ShapeTypeIsMesh(int32_t shapeType);
// Places the new particles [first, count) on the shape's mesh.
void ShapeMeshPlace(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, const Matrix4x4f& emission, uint32_t flags);
