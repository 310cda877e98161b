#pragma once
// The meshes of the build: the built-in resource file's shapes, the game's shared meshes, and the first
// scene's platform drawn with the ring sector.
#include <cstdint>

class GameObject;
class Mesh;
class ObjectFileWriter;

// Returns how many meshes it wrote, 0 on failure.
int32_t AddBuiltinMeshes(ObjectFileWriter& resources);
// The ring sector (two sub-meshes), column, finish disc, ball (stored compressed), splat quad and shard,
// from local identifier firstIdentifier on; the ring sector is the first. Returns how many it wrote.
int32_t AddSharedMeshes(ObjectFileWriter& shared, int64_t firstIdentifier, Mesh** ringSector);
// A mesh filter and a mesh renderer on the game object, drawing the mesh. Returns how many objects it wrote.
int32_t AddMeshRenderer(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& go, Mesh& mesh);
