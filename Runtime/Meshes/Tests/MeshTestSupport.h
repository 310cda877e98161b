#pragma once
// Meshes built by hand for the tests, inside the object model.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Meshes/Mesh.h"

// A mesh of the channels with default formats; destroyed with DestroyObjectAndFree.
Mesh* MakeMesh(uint32_t vertexCount, uint32_t channels);
void SetPositions(Mesh& mesh, const std::vector<Vector3f>& positions);
// One sub-mesh over all indices.
void SetIndices(Mesh& mesh, const std::vector<uint16_t>& indices, int32_t topology);

struct MeshDeleter
{
    void operator()(Mesh* mesh) const { DestroyObjectAndFree(mesh); }
};
