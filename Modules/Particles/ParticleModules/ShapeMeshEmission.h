#pragma once
// The shape module's mesh-based emission (mesh, mesh renderer and skinned mesh renderer shapes): the
// analytic shapes hand placement over to it for those shape types.
#include <cstddef>
#include <cstdint>

struct ParticleUpdateJobData;
class ParticleStorage;
class ShapeModule;
class Mesh;
class Object;
struct Matrix4x4f;

// Whether `shapeType` is one of the mesh-based shapes.
bool ShapeTypeIsMesh(int32_t shapeType);
// Main thread, before an update: resolves the shape's mesh and rebuilds the triangle cache when the mesh
// changed. A mesh whose indices point past its vertices, or whose topology is neither triangles nor strips,
// counts as absent. The module joins the resolved mesh's users on behalf of `owner` (its particle system),
// so that the mesh's change messages reach it.
void ShapeMeshPrepare(ShapeModule& shape, Object* owner);
// Resolves the shape's mesh whatever it resolved before: joins its users, records its bounds, limits the
// sub-mesh index to it and rebuilds the cache.
void ShapeMeshRefresh(ShapeModule& shape, Object* owner);
// Builds the cache from `mesh` (null: empties it); false when the mesh is unusable.
bool ShapeMeshBuildCache(ShapeModule& shape, const Mesh* mesh);
// Places the new particles [first, count) on the shape's mesh.
void ShapeMeshPlace(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, const Matrix4x4f& emission, uint32_t flags);
