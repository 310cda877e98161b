#pragma once
// Merges vertices that share a position (split for rendering attributes) before a collision mesh is
// built: positions are compacted in place, in order of first occurrence, and the 16-bit triangle indices
// are rewritten through the remap.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

enum : uint32_t
{
    kWeldMaxVertices = 65536, // remap entries and indices are 16-bit
};

// True when at least one vertex was merged; the remap (one entry per input vertex) is filled either way.
// More than 65536 vertices, or an index past the vertices, is reported and leaves everything unchanged.
bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap);
