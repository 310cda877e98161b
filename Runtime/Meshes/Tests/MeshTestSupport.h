#pragma once
// Meshes built by hand for the tests, inside the object model.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"

// "OnBecameVisible" and "OnBecameInvisible" as a mesh filter received them, by name, in order; tests that
// read it clear it before and after.
std::vector<std::string>& ReceivedVisibilityMessages();

// A mesh of the channels with default formats; destroyed with DestroyObjectAndFree.
Mesh* MakeMesh(uint32_t vertexCount, uint32_t channels);
void SetPositions(Mesh& mesh, const std::vector<Vector3f>& positions);
// One sub-mesh over all indices.
void SetIndices(Mesh& mesh, const std::vector<uint16_t>& indices, int32_t topology);

struct MeshDeleter
{
    void operator()(Mesh* mesh) const { DestroyObjectAndFree(mesh); }
};

// A device that wants 32-bit vertex colours in its own byte order, for as long as the guard lives.
struct ScopedDeviceColorOrder
{
    explicit ScopedDeviceColorOrder(bool wanted) : saved(GetGraphicsCaps().usesDeviceVertexColorOrder)
    {
        GetGraphicsCaps().usesDeviceVertexColorOrder = wanted ? 1 : 0;
    }
    ~ScopedDeviceColorOrder() { GetGraphicsCaps().usesDeviceVertexColorOrder = saved; }
    uint8_t saved;
};
