#pragma once
// Sliced and tiled sprite meshes: the sprite rectangle cut by its borders into up to 3 x 3 cells, each cell
// stretched (sliced) or repeated (tiled) to fill a requested size. Layout and counts are worked out on the
// main thread, the quadrilaterals written by a job.
#include <cstdint>

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Threads/JobQueue.h"

class Sprite;
struct SharedMeshData;

enum SpriteDrawMode : int32_t
{
    kSpriteDrawModeSimple = 0,
    kSpriteDrawModeSliced = 1,
    kSpriteDrawModeTiled = 2,
};

struct SpriteSection
{
    int32_t cell; // column + 3 x row
    Vector2f sourcePosition;
    Vector2f sourceSize;
    Vector2f destinationPosition;
    Vector2f destinationSize;
};

enum : uint32_t
{
    kMaxSpriteSections = 9,
    kMaxSlicedVertices = 0xFFFE,
    kMaxSlicedIndices = 0x2FFFC,
};

// Borders (left, bottom, right, top) and the rectangle size in units; returns the section count.
uint32_t SliceSpriteRect(const Vector4f& borders, const Vector2f& origin, const Vector2f& size, const Vector2f& rectSize,
    SpriteSection sections[kMaxSpriteSections]);
void CountSlicedOrTiledGeometry(float threshold, int32_t drawMode, bool adaptive, const SpriteSection* sections, uint32_t count,
    uint32_t& vertexCount, uint32_t& indexCount);
// Takes over the mesh reference. True when a job was scheduled on the fence; false when the single
// stretched quad was written instead (the mesh is complete on return).
bool GenerateSlicedOrTiledMesh(JobCompletionFence& fence, SharedMeshData* mesh, const Vector2f& size, int32_t drawMode, bool adaptive,
    const Sprite& sprite, float threshold);
// Keeps exactly positions and first texture coordinates, default formats.
void SharedMeshDataResizePositionUV(SharedMeshData& mesh, uint32_t vertexCount);
