#pragma once
// Reading and changing a mesh's vertices, indices and sub-meshes, as scripts, batchers and physics do.
// Bad input is reported with a fixed message and leaves the mesh as it was.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class Mesh;
struct Matrix4x4f;
struct ColorRGBA32;
struct ColorRGBAf;

enum MeshSetTrianglesOptions : uint32_t
{
    kMeshIndices16 = 1u << 0,
    kMeshDontRecalculateBounds = 1u << 1,
};

bool MeshSetVertices(Mesh& mesh, const float* positions, uint32_t count);
bool MeshSetNormals(Mesh& mesh, const float* normals, uint32_t count);
bool MeshSetTangents(Mesh& mesh, const float* tangents, uint32_t count);
bool MeshSetUVs(Mesh& mesh, int32_t set, const float* values, int32_t dimension, uint32_t count);
bool MeshSetColors32(Mesh& mesh, const uint32_t* colors, uint32_t count);
bool MeshSetColors(Mesh& mesh, const float* colors, uint32_t count);

// Vertex-count elements are written.
void MeshGetColors32(const Mesh& mesh, uint32_t* out);
void MeshGetColors(const Mesh& mesh, float* out);
void MeshGetPositions(const Mesh& mesh, float* out);
// Any channel as dimension floats a vertex (absent channels give zeros).
void MeshGetChannelFloats(const Mesh& mesh, int32_t channel, int32_t dimension, float* out);

bool MeshGetIndices(const Mesh& mesh, uint32_t subMesh, dynamic_array<uint32_t>& out);
void MeshGetTriangles(const Mesh& mesh, dynamic_array<uint32_t>& out);
bool MeshSetTriangles(Mesh& mesh, const void* indices, uint32_t count, uint32_t subMesh, int32_t topology, uint32_t options);
// Sub-mesh -1 first leaves one sub-mesh and sets that.
bool MeshSetTrianglesFromScript(Mesh& mesh, const int32_t* indices, uint32_t count, int32_t subMesh, int32_t topology, bool calculateBounds);
void MeshSetSubMeshCount(Mesh& mesh, uint32_t count, bool recalculateBounds);
void MeshClear(Mesh& mesh, bool keepVertexLayout);
// Replaces the whole geometry as clearing the mesh, setting each channel, the triangles of sub-mesh 0 and
// recalculating the bounds would, in one layout and one write of the vertices. channels[c] holds count
// tightly packed elements in channel c's default format, or is null for a channel the mesh drops; with no
// vertices only the position channel stays. False, with the triangle setter's errors, for bad indices.
bool MeshSetGeometry(Mesh& mesh, const void* const channels[], uint32_t count, const int32_t* indices, uint32_t indexCount);
void MeshRecalculateNormals(Mesh& mesh);
// 32-bit colours in the device's byte order or in canonical order (state bit 4). Every device here stores
// the bytes the same either way, so a conversion is a copy; the bit is still kept for the paths that ask.
void MeshRestoreColorOrder(Mesh& mesh);
void MeshApplyDeviceColorOrder(Mesh& mesh, bool convert);
void MeshCopyTransformed(Mesh& destination, const Mesh& source, const Matrix4x4f& matrix);
