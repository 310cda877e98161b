#pragma once
// A camera's skybox: a six-pass material drawn as the faces of a cube around the camera, one pass per
// face, any other over a subdivided unit sphere; with the sun's direction and colour and neutral ambient
// published for it. Also the cube's vertex table and the cubemap face basis that cube renders read.
// Main thread (it draws on the main device).
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Camera;
class GfxDevice;
class Material;

struct SkyboxCubeVertex
{
    Vector3f position;
    uint32_t color;
    Vector2f uv;
};
static_assert(sizeof(SkyboxCubeVertex) == 24, "a skybox cube vertex is 24 bytes");

struct SkyboxSphereVertex
{
    Vector3f position;
    uint32_t color;
    Vector3f uv;
};
static_assert(sizeof(SkyboxSphereVertex) == 28, "a skybox sphere vertex is 28 bytes");

enum : int32_t
{
    kSkyboxCubeVertexCount = 36,
};

// Faces +Z, -Z, +X, -X, +Y, -Y, two triangles each.
const SkyboxCubeVertex* GetSkyboxCubeVertices();
// Rows of each face's view rotation (right, up, backward), faces +X, -X, +Y, -Y, +Z, -Z.
struct CubemapFaceBasis
{
    Vector3f right, up, backward;
};
const CubemapFaceBasis& GetCubemapFaceBasis(int32_t face);

// The octahedron refined three times uniformly, then twice more near the horizon; a triangle list.
void BuildSkyboxSphere(dynamic_array<SkyboxSphereVertex>& out);

// The camera's projection with its near plane pulled in and its far plane at infinity (orthographic
// cameras start from the identity).
Matrix4x4f ComputeSkyboxProjection(Camera& camera);

void DrawSkybox(Material* material, Camera& camera);
void DrawSkyboxCubeFace(Material& material, int32_t face);
void DrawSkyboxSphere(Material& material);
void SetupSkyboxLighting(GfxDevice& device);
// At engine shutdown, while the device still exists.
void ReleaseSkyboxBuffers();
