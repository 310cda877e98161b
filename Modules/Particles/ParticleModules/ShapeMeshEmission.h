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
// Main thread, before an update: resolves the shape's mesh again when the reference or the renderer's mesh
// changed (rebuilding the cache), then takes a counted reference to the mesh's shared data for the update
// and reads the materials' colours. Nothing is done while the module still holds data from an earlier
// preparation. A mesh whose indices point past its vertices, or whose topology is neither triangles nor
// strips, counts as absent. The module joins the resolved mesh's users on behalf of `owner` (its particle
// system), so that the mesh's change messages reach it. True when it took the data now.
bool ShapeMeshPrepare(ShapeModule& shape, Object* owner);
// After the update: gives the shared data back (freeing it when this was its last holder).
void ShapeMeshRelease(ShapeModule& shape);
// Resolves the shape's mesh whatever it resolved before: joins its users, records its bounds, limits the
// sub-mesh index to it and rebuilds the cache.
void ShapeMeshRefresh(ShapeModule& shape, Object* owner);
// Builds the cache from `mesh` (null: empties it); false when the mesh is unusable.
bool ShapeMeshBuildCache(ShapeModule& shape, const Mesh* mesh);
// Places the new particles [first, count) on the shape's mesh.
void ShapeMeshPlace(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, const Matrix4x4f& emission, uint32_t flags);
